// The experiment XML of a workbook on the running engine: view models, the order in which the
// sections are read, and what the load fixes up, through the page's requests.
#include "experimentfile/WorkbookTestBase.h"
#include "DataEngineCalculatorFixture.h"

#include "core/format/ZNumberFormatter.h"
#include "data/api/RepositoryEventArgs.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentfile/WorkbookElementSections.h"
#include "experimentfile/WorkbookManager.h"
#include "files/FileAdapter.h"
#include "platform/folders/ZRootedKnownFolders.h"
#include "platform/folders/ZStandardKnownFolders.h"
#include "viewmodels/ViewModelBase.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDomDocument>
#include <QFile>
#include <QTextStream>

#include <map>
#include <string>
#include <vector>

namespace {

// Adds a workbook session with its own temporary folders to the calculator requests. Tests save
// the experiment with updateExperimentXml, may edit main.xml on disk, and load it again with
// reloadExperimentXml.
class WorkbookXmlEngineTest : public CalculatorRequestsTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mHome.isValid());
        // Has to come before the base SetUp, which starts the engine, so that the working folder
        // lies below the temporary home.
        UseKnownFoldersBelow(mHome.path());
        static int next = 0;
        mSession = "xmlengine" + std::to_string(++next);
        CalculatorRequestsTest::SetUp();
        ASSERT_EQ(Workbook("clearWorkingFolder"), true);
        mManager = FindWorkbookManagerForSession(QString::fromStdString(mSession));
        ASSERT_NE(mManager, nullptr);
    }
    void TearDown() override
    {
        // The engine goes down while its folders are still those of the temporary home; the
        // standard ones return after that.
        CalculatorRequestsTest::TearDown();
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
    }

    JsonValue Workbook(const char* method, const JsonValue& params = JsonValue::object())
    {
        return Ask("WorkbookHandler", method, params, mSession.c_str());
    }
    // Gives an empty text when the reply holds no id, which callers check before they use it.
    std::string CreateViewModel(int type)
    {
        const JsonValue made = Ask("ViewModelHandler", "CreateViewModel", {{"Type", type}});
        return made.is_object() && made["ViewModelID"].is_string() ? made["ViewModelID"].get<std::string>()
                                                                   : std::string();
    }
    // Id text -> type of every view model the registry holds, as the worker sees it.
    std::map<std::string, int> ViewModels()
    {
        std::map<std::string, int> models;
        RunOn(DataEngineController::GetWorker(), [&] {
            // Without a handler the map stays empty, so a test that looks for an id fails rather
            // than crashes.
            if (const ViewModelHandler* handler = ViewModelHandler::GetInstance()) {
                for (ViewModelBase* model : handler->GetViewModels()) {
                    models[model->GetViewModelID().toString().toStdString()] = model->GetViewModelType();
                }
            }
        });
        return models;
    }
    std::string MainXmlPath() const { return mManager->GetConfigFolder() + "/main.xml"; }
    // The element handed back belongs to the caller's document, which is why the document is
    // passed in and has to be kept while the element is used.
    QDomElement ReadMainXml(QDomDocument& document) const
    {
        QFile file(QString::fromStdString(MainXmlPath()));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(document.setContent(file.readAll()));
        return document.documentElement();
    }
    void WriteMainXml(const QDomDocument& document) const
    {
        QFile file(QString::fromStdString(MainXmlPath()));
        // Truncating matters because the edited document may be shorter than the file it replaces,
        // and leftover bytes would break the XML.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(document.toByteArray(1));
    }
    static QStringList ChildNames(const QDomElement& element)
    {
        QStringList names;
        // Visits element children only, in document order, so the joined names also check the
        // order in which sections were written.
        for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            names << e.tagName();
        }
        return names;
    }
    // The element with all it contains as text, so two saves can be compared as a whole.
    static QString Text(const QDomElement& element)
    {
        QString text;
        QTextStream stream(&text);
        element.save(stream, 1);
        return text;
    }
    // Also false when the source does not exist, so a test that expects false has to show
    // separately that the source is there.
    bool ZeroThresholdAllowed(const std::string& id)
    {
        bool allowed = false;
        RunOn(DataEngineController::GetWorker(), [&] {
            if (ZData::IDataSource* source =
                    ZData::GetRepository()->GetDataSource(QUuid::fromString(QString::fromStdString(id)))) {
                allowed = source->GetNumberFormatter().GetZeroThresholdAllowed();
            }
        });
        return allowed;
    }

    QTemporaryDir mHome;
    std::string mSession;
    WorkbookManager* mManager = nullptr;
};

// Two view models are kept and one is deleted before saving, so the file must hold exactly two.
// Both ways of reloading must bring back the same ids with the same types, and a second save must
// give the same section text.
TEST_F(WorkbookXmlEngineTest, ViewModelsComeBackAfterAReload)
{
    const std::string graph = CreateViewModel(10);
    const std::string meter = CreateViewModel(5);
    const std::string gone = CreateViewModel(4);
    ASSERT_FALSE(graph.empty());
    ASSERT_FALSE(meter.empty());
    EXPECT_EQ(Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", gone}}), true);
    ASSERT_EQ(Workbook("updateExperimentXml"), true);

    QDomDocument saved;
    const QDomElement root = ReadMainXml(saved);
    EXPECT_EQ(ChildNames(root).join(","),
              "NameFactory,Hardware,DataRepository,CalculationManager,ExperimentControl,Workbook");
    // The engine has no accessory state set and never writes the old fan state.
    EXPECT_EQ(ChildNames(root.firstChildElement("Workbook")).join(","), "ViewModels,SigGenState");
    const QDomElement section = root.firstChildElement("Workbook").firstChildElement("ViewModels");
    EXPECT_EQ(ChildNames(section).join(","), "ViewModel,ViewModel");

    // The second round reloads on top of the first, so it also shows that an earlier load does not
    // disturb the next.
    for (const bool persist : {false, true}) {
        ASSERT_EQ(Workbook("reloadExperimentXml", {{"persistDataFiles", persist}}), true);
        const std::map<std::string, int> models = ViewModels();
        // The count is tested before at(), which would throw for a missing id; a lost model shows
        // up as type 0 instead.
        EXPECT_EQ(models.count(graph) == 1 ? models.at(graph) : 0, 10);
        EXPECT_EQ(models.count(meter) == 1 ? models.at(meter) : 0, 5);
        EXPECT_EQ(models.count(gone), 0u);
    }
    // Saved again, the models write what they wrote before the reloads.
    ASSERT_EQ(Workbook("updateExperimentXml"), true);
    // A second document, since the section from the first save is still needed for the comparison.
    QDomDocument again;
    EXPECT_EQ(Text(ReadMainXml(again).firstChildElement("Workbook").firstChildElement("ViewModels")),
              Text(section));
}

TEST_F(WorkbookXmlEngineTest, ViewModelsDirectlyUnderTheRootLoadAndNoWorkbookStateIsTouched)
{
    const std::string graph = CreateViewModel(10);
    ASSERT_EQ(Workbook("updateExperimentXml"), true);
    QDomDocument document;
    QDomElement root = ReadMainXml(document);
    QDomElement workbook = root.firstChildElement("Workbook");
    // Appending a node that already has a parent moves it, so ViewModels is out of Workbook before
    // Workbook is removed.
    root.appendChild(workbook.firstChildElement("ViewModels"));
    root.removeChild(workbook);
    WriteMainXml(document);

    std::vector<std::string> calls;
    // A copy of the engine's functions, while the next line takes a reference to the installed
    // ones and changes them in place.
    const WorkbookElementSections engineSections = WorkbookElementSections::Installed();
    WorkbookElementSections& sections = WorkbookElementSections::Installed();
    sections.openSigGenState = [&](const QDomElement&) { calls.push_back("SigGenState"); };
    sections.openVentiqState = [&](const QDomElement&) { calls.push_back("VentiqState"); };
    sections.clearVentiqState = [&] { calls.push_back("clear VentiqState"); };
    sections.openAccessoryState = [&](const QDomElement&) { calls.push_back("RovanAccessoryState"); };
    const JsonValue reloaded = Workbook("reloadExperimentXml", {{"persistDataFiles", false}});
    // Put back before the first check, because the replacements refer to the local list of calls
    // and must not stay installed after this test.
    WorkbookElementSections::Installed() = engineSections;

    EXPECT_EQ(reloaded, true);
    EXPECT_EQ(ViewModels().count(graph), 1u);
    // The front entry is read only if the check fails, and then the list is not empty.
    EXPECT_TRUE(calls.empty()) << calls.front();
}

// Records which of the experiment control and the repository had opened their section first.
struct WorkbookXmlOpenOrder : ZEventHandlerHost
{
    void OnControlOpened(ExperimentControls::IExperimentControl&, const ZEventArgs&)
    {
        order.push_back("ExperimentControl");
    }
    void OnSourceAdded(ZData::IRepository&, ZData::ZDataSourceEventArgs&)
    {
        // Sources opened in a row make one entry, so the number of sources does not matter. A
        // source opened before the control and another after it would give DataRepository,
        // ExperimentControl, DataRepository.
        if (order.empty() || order.back() != "DataRepository") {
            order.push_back("DataRepository");
        }
    }
    std::vector<std::string> order;
};

TEST_F(WorkbookXmlEngineTest, TheExperimentControlIsReadBeforeTheRepository)
{
    // At least one source has to be in the file, or the repository would raise no DataSourceAdded
    // event and leave no trace in the order.
    const std::string typed = CreateTypedIn("Typed");
    ASSERT_FALSE(typed.empty());
    ASSERT_EQ(Workbook("updateExperimentXml"), true);

    WorkbookXmlOpenOrder watch;
    bool loaded = false;
    RunOn(DataEngineController::GetWorker(), [&] {
        // The load itself, after the reset that would drop the repository's handlers.
        GetDataEngineController()->ResetNow();
        ZExperimentControl::GetInstance()->FileOpenCompleted.AddHandler(
            MakeDelegate(&watch, &WorkbookXmlOpenOrder::OnControlOpened));
        ZData::GetRepository()->DataSourceAdded.AddHandler(
            MakeDelegate(&watch, &WorkbookXmlOpenOrder::OnSourceAdded));
        loaded = mManager->loadExperimentXml();
        // Both handlers point at the local watch object, so they are taken off within the same
        // worker task, before it goes out of scope.
        ZExperimentControl::GetInstance()->FileOpenCompleted.RemoveHandlersOf(&watch);
        ZData::GetRepository()->DataSourceAdded.RemoveHandlersOf(&watch);
    });
    EXPECT_TRUE(loaded);
    EXPECT_EQ(watch.order, (std::vector<std::string>{"ExperimentControl", "DataRepository"}));
}

// A workbook written without the experiment control's section still opens with the page settings the
// engine made for it after the reset.
TEST_F(WorkbookXmlEngineTest, AWorkbookWithoutTheExperimentControlSectionKeepsTheEnginesPageSettings)
{
    ASSERT_EQ(Workbook("updateExperimentXml"), true);
    QDomDocument document;
    QDomElement root = ReadMainXml(document);
    root.removeChild(root.firstChildElement("ExperimentControl"));
    WriteMainXml(document);

    ASSERT_EQ(Workbook("reloadExperimentXml", {{"persistDataFiles", false}}), true);
    // Zero and false are the failing values, so the checks cannot pass if the worker's part did
    // not run.
    uint32_t active = 0;
    bool present = false;
    RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        active = control->GetActiveSettingsId();
        present = control->HasSettings(active);
    });
    EXPECT_NE(active, 0u);
    EXPECT_TRUE(present);
}

// Both sources are saved with the zero threshold allowed, so a difference after the reload comes
// from the load: the typed-in column loses the setting and the calculation keeps it.
TEST_F(WorkbookXmlEngineTest, TypedInDataLosesItsZeroThresholdOnLoadAndCalculationsKeepTheirs)
{
    const std::string typed = CreateTypedIn("Typed");
    Edit();
    Parse(0, "v=2*[Typed]", Id(1));
    ASSERT_EQ(Apply({Id(1)})["success"], true);
    ASSERT_EQ(Source(Id(1)).type, 1007);
    RunOn(DataEngineController::GetWorker(), [&] {
        for (const std::string& id : {typed, Id(1)}) {
            ZData::IDataSource* source =
                ZData::GetRepository()->GetDataSource(QUuid::fromString(QString::fromStdString(id)));
            ASSERT_NE(source, nullptr) << id;
            // The formatter is changed as a local copy and has to be set back on the source to
            // take effect.
            ZNumberFormatter formatter = source->GetNumberFormatter();
            formatter.SetZeroThresholdAllowed(true);
            source->SetNumberFormatter(formatter);
        }
    });
    ASSERT_EQ(Workbook("updateExperimentXml"), true);
    ASSERT_EQ(Workbook("reloadExperimentXml", {{"persistDataFiles", true}}), true);

    // Shows that the typed-in source came back, since the next check would also hold for a missing
    // one.
    ASSERT_EQ(Source(typed).name, "Typed");
    EXPECT_FALSE(ZeroThresholdAllowed(typed));
    EXPECT_TRUE(ZeroThresholdAllowed(Id(1)));
}

// Loads the same file twice with no sensor connected. The list of waiting measurements has to be
// built anew by each load: if the first lists 2, the second must list 2 again and not 4.
TEST_F(WorkbookXmlEngineTest, SensorMeasurementsRestoredWithoutTheirSensorWaitForAMatchAfterEachLoad)
{
    ASSERT_FALSE(PlugForceSensor().empty());
    ASSERT_EQ(Workbook("updateExperimentXml"), true);
    // Unplugged after saving, so the file names sensor measurements whose sensor is gone when it
    // is loaded.
    mBus->Unplug(QStringLiteral("1-4"));
    ASSERT_TRUE(AwaitNoSensors());

    std::size_t waiting = 0;
    for (int load = 0; load < 2; ++load) {
        ASSERT_EQ(Workbook("reloadExperimentXml", {{"persistDataFiles", false}}), true);
        std::size_t now = 0;
        std::size_t known = 0;
        RunOn(DataEngineController::GetWorker(), [&] {
            const std::vector<ZData::IDataSource*>& list = mManager->GetUnmatchedSensorMeasurements();
            now = list.size();
            // A list that kept the sources of the previous load would name deleted objects.
            if (load == 1 && now != waiting) {
                return;
            }
            for (ZData::IDataSource* source : list) {
                // Looks each source up by its id and compares addresses, so an entry counts only
                // if it is the very object the repository holds now.
                known += ZData::GetRepository()->GetDataSource(source->GetEUID()) == source ? 1 : 0;
            }
        });
        // Each load lists the sources it restored, never those of the load before.
        EXPECT_GT(now, 0u) << load;
        EXPECT_EQ(known, now) << load;
        if (load == 1) {
            EXPECT_EQ(now, waiting);
        }
        // The first load's count becomes the measure for the second; in the first round there is
        // nothing to compare with yet.
        waiting = now;
    }
}

} // namespace
