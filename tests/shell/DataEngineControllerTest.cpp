/*
 * Takes the data engine controller through its life in a temporary program folder: creation, start
 * on a worker thread, resets, events sent to the page, and teardown. The fixture prepares the
 * folder and a fixed locale, StartEngine waits until the worker has started the engine, and
 * OnWorker runs a test's checks on that worker, where the engine's singletons live. Fake sources,
 * hardware and services stand at the edges, so that a test can raise an event on one side and look
 * at the result on the other. Engine, page numbers, locale and installed services are shared by
 * the whole process, so what a test changes has to be put back before the next one.
 */
#include "EngineTestTools.h"
#include "ProcessTools.h"

#include "bridge/KorvoLibShim.h"
#include "calc/ZCalcManager.h"
#include "core/format/ZNumberFormatter.h"
#include "core/locale/FixedLocaleProvider.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/power/IIdleTimeSource.h"
#include "core/power/KeepAwake.h"
#include "core/power/RecordingKeepAwake.h"
#include "core/requests/JSONRPCRequest.h"
#include "core/threads/ZThreadCompletionCallback.h"
#include "data/api/IDataBundle1D.h"
#include "data/api/IDataTimer.h"
#include "data/api/ISensorMeasurement.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentfile/WorkbookElementSections.h"
#include "handlers/outputs/RovanAccessoryHandler.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "platform/installer/SimulatedInstallerLauncher.h"
#include "platform/keyboard/IKeyboardState.h"
#include "platform/locale/QtLocaleProvider.h"
#include "platform/power/LogindKeepAwake.h"
#include "platform/power/X11IdleTimeSource.h"
#include "shell/DataEngineController.h"
#include "shell/update/SoftwareUpdateStartup.h"
#include "support/FakeDataSources.h"
#include "support/FakeHardware.h"
#include "support/LogCapture.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDir>
#include <QKeyEvent>
#include <QDomDocument>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

// A data source as the controller follows it: names, unit text and display range.
template <class Interface> class FakeSource : public FakeDataMeasurement<Interface>
{
public:
    FakeSource(int type, QString name) : mType(type), mLongName(std::move(name)) {}

    QUuid GetEUID() const override { return mEuid; }
    int32_t GetDataSourceType() const override { return mType; }
    QString GetLongName() const override { return mLongName; }
    QString GetDisplayLongName() const override { return mLongName + QStringLiteral(", Ch 1"); }
    bool GetShowChannelLabel() const override { return mShowChannel; }
    QString GetUnitName() const override { return mUnitName; }
    void SetDefaultMinimumDisplayValue(double value) override { mMinimum = value; }
    void SetDefaultMaximumDisplayValue(double value) override { mMaximum = value; }

    // Kind 2 alone changes the stored long name; another kind just announces a change. Rename(1,
    // "T") on a source called "Temperature" raises the event with "Temperature" and "T", and
    // GetLongName still answers "Temperature".
    void Rename(int kind, const QString& name)
    {
        const QString old = mLongName;
        if (kind == 2) {
            mLongName = name;
        }
        ZData::ZNameChangedEventArgs args(old, name, kind);
        // The base class depends on the template parameter, so the inherited event is found only
        // through this->.
        this->NameChanged.Raise(*this, args);
    }
    void ChangeUnit(int newUnit, const QString& text)
    {
        // The text is stored before the event is raised, so a handler that asks for GetUnitName
        // already gets the new unit. The old unit in the arguments is a fixed 0.
        mUnitName = text;
        ZData::ZUnitChangedEventArgs args(0, newUnit, false);
        this->BaseUnitChanged.Raise(*this, args);
    }

    // Each fake draws its own identifier, so several can be registered in one repository without
    // clashing.
    QUuid mEuid = QUuid::createUuid();
    int mType;
    QString mLongName;
    QString mUnitName;
    bool mShowChannel = false;
    // NaN means that no limit has been set, which lets a test tell an untouched range from one set
    // to 0.
    double mMinimum = NAN;
    double mMaximum = NAN;
};

class FakeSensor : public FakeSource<ZData::ISensorMeasurement>
{
public:
    explicit FakeSensor(QString name) : FakeSource(DataMeasSourceType::SensorMeasurement, std::move(name)) {}
    Halyx::IMeasurement* GetHardwareMeasurement() override { return mHardware; }
    // Borrowed and null by default: the test owns the hardware measurement and sets it before it
    // registers the source.
    Halyx::IMeasurement* mHardware = nullptr;
};

// The data set calls do nothing; the one thing recorded beyond the base class is the data type
// that the engine assigns.
class FakeUserData : public FakeSource<ZData::IUserEnteredDataMeasurement>
{
public:
    explicit FakeUserData(QString name) : FakeSource(DataMeasSourceType::UserEnteredData, std::move(name)) {}
    void CreateUserDataSet(QUuid&, const QString&, int32_t) override {}
    ZDataSet* CreateNextUserDataSet(QUuid&, const QString&) override { return nullptr; }
    void DeleteUserDataSet(const QUuid&, bool) override {}
    void UndeleteUserDataSet(const QUuid&) override {}
    void SetUserDataType(int32_t type) override { mUserDataType = type; }
    void SetDataSetsTrackRuns(bool) override {}
    void SetDataSetCreationFollowsRuns(bool) override {}
    void SetDataSetDeletionFollowsRuns(bool) override {}
    void SetNewDataSetCopiesPriorDataSet(bool) override {}
    bool GetDataSetCreationFollowsRuns() const override { return false; }
    bool GetDataSetDeletionFollowsRuns() const override { return false; }
    bool GetNewDataSetCopiesPriorDataSet() const override { return false; }
    // Starts at 0, so a different number found after registration was put there by the engine.
    int mUserDataType = 0;
};

// The program's folder as the controller sees it: the English dictionary, and the datasheet
// database when asked for.
class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString resources = folder.filePath(QStringLiteral("data/BundleResources"));
        QDir().mkpath(resources + QStringLiteral("/Strings"));
        // The Sensors folder stays empty here. CreateInstance then finds no datasheets and leaves
        // the engine unstarted, which the test of the deferred start relies on; the others call
        // AddDatasheets first.
        QDir().mkpath(resources + QStringLiteral("/Sensors"));
        // QFile::copy does not create folders, so the paths have to be made before this.
        ASSERT_TRUE(QFile::copy(QStringLiteral(LUMORA_RESOURCES_DIR "/Strings/Tavik_enu.json"),
                                resources + QStringLiteral("/Strings/Tavik_enu.json")));
        // Has to be set before a test creates the controller, which looks for its resources below
        // this folder.
        DataEngineController::SetApplicationFolder(folder.path());
        // English (United States) whatever the machine's locale, as a test brings its own.
        mOtherProvider = SetLocaleProvider(std::make_unique<FixedLocaleProvider>());
    }
    void TearDown() override
    {
        // Some tests have destroyed the engine themselves by now; a repeated call is accepted. The
        // engine goes before the locale provider is exchanged, so it does not see the change.
        DataEngineController::DestroyInstance();
        // The page numbers the engine took outlive it in the process; the next test's engine starts at 1.
        ZNumberedObjectID::ClearAll();
        SetLocaleProvider(std::move(mOtherProvider));
    }

    void AddDatasheets()
    {
        // The shipped datasheets, so that the started root can make their sensors.
        const QString target = folder.filePath(QStringLiteral("data/BundleResources/Sensors/datasheets.xml"));
        // QFile::copy refuses to overwrite, so an earlier copy is removed first and the helper can
        // be called more than once.
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(QStringLiteral(LUMORA_RESOURCES_DIR "/Sensors/datasheets.xml"), target));
    }
    void StartEngine()
    {
        AddDatasheets();
        DataEngineController::CreateInstance();
        // CreateInstance may return before the worker has finished starting, so the flag is polled
        // for up to 20 seconds.
        ASSERT_TRUE(WaitFor([] { return DataEngineController::IsEngineStarted(); }, 20000));
    }
    // Needs a living worker, so it belongs between CreateInstance and DestroyInstance. The tests
    // capture locals by reference and read them right afterwards, which is sound because the call
    // returns after the work has run.
    bool OnWorker(std::function<void()> work)
    {
        return RunOn(DataEngineController::GetWorker(), std::move(work));
    }
    // Index of the first line containing each text, in order; -1 where one is missing.
    static std::vector<int> Positions(const QStringList& lines, const QStringList& texts)
    {
        std::vector<int> positions;
        for (const QString& text : texts) {
            // The inner loop stops at the first hit, so a repeated log line counts by its earliest
            // place. For the lines b, a, b the texts a, b, c give 1, 0, -1.
            int found = -1;
            for (int i = 0; i < lines.size() && found < 0; ++i) {
                if (lines.at(i).contains(text)) {
                    found = i;
                }
            }
            positions.push_back(found);
        }
        return positions;
    }
    // The positions must rise strictly: 0, 3, 5 passes, while 0, 3, 3 fails because two texts
    // share a line, and 0, -1, 5 fails because one is missing.
    static bool InOrder(const std::vector<int>& positions)
    {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (positions[i] < 0 || (i > 0 && positions[i] <= positions[i - 1])) {
                return false;
            }
        }
        return true;
    }

    QTemporaryDir folder;
    // Owns whatever provider was installed before SetUp until TearDown hands it back.
    std::unique_ptr<ILocaleProvider> mOtherProvider;
};

TEST_F(ControllerTest, EngineStartCreatesTheSubsystemsInOrderOnTheWorker)
{
    // Capturing begins before the engine is created, since the first lines looked for are written
    // while the subsystems are being made.
    LogCapture log;
    // A formatter made before the start, under the system's decimal comma.
    ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral(","));
    // Made while the comma is in force and used after the start, to show that an existing
    // formatter follows a later change of the decimal point.
    ZNumberFormatter first;
    StartEngine();
    const QStringList order = {QStringLiteral("KorvoHardware created"),
                               QStringLiteral("KorvoLibShim created"),
                               QStringLiteral("ZDataRepository created"),
                               QStringLiteral("ZCalcManager created"),
                               QStringLiteral("ZCalcManager::Reset"),
                               QStringLiteral("ZExperimentControl::Start"),
                               QStringLiteral("KorvoHardware::Reset"),
                               QStringLiteral("DataEngineController: data engine started")};
    // On failure the whole captured log is printed, so the real order can be read from the test's
    // output.
    EXPECT_TRUE(InOrder(Positions(log.Lines(), order))) << log.Lines().join(QLatin1Char('\n')).toStdString();

    OnWorker([&first] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        // A failing ASSERT inside the lambda leaves just the lambda; the checks after OnWorker
        // still run.
        ASSERT_NE(control->GetActiveSettings(), nullptr);
        EXPECT_EQ(control->GetActiveSettings()->GetId(), 1);
        EXPECT_FALSE(control->GetActiveSettings()->GetUseCommonRate());
        EXPECT_TRUE(control->IsAutoSelectSensor());
        ZCalcFunctionTable& functions = ZCalcManager::GetInstance()->GetFunctionCatalogue();
        // The value is 1024 + 9 = 1033, the language identifier of English (United States):
        // sublanguage 1 shifted by ten bits, with primary language 9 below it.
        EXPECT_EQ(functions.mLanguageId, (1 << 10) | 9);
        EXPECT_EQ(functions.GetLocalizedNameUtf8(4), QByteArray("<"));
        EXPECT_EQ(functions.GetLocalizedNameUtf8(5), QByteArray(">"));
        // The start's reset registered the functions and made the scopes of the calculations.
        ZCalcManager* calculations = ZCalcManager::GetInstance();
        EXPECT_EQ(ZDataRepository::GetInstance()->GetRepositoryObserver(),
                  calculations->GetCalculationServices());
        EXPECT_NE(calculations->GetParser()->LookUpName("sin"), nullptr);
        EXPECT_EQ(calculations->GetParser()->LookUpName("neg"), nullptr);
        EXPECT_NE(calculations->GetScopeContainer(1), nullptr);
        EXPECT_NE(calculations->GetScopeContainer(2)->FindLocalSymbol("e"), nullptr);
        // The comma set before the start has been replaced by the point of the fixture's locale.
        EXPECT_EQ(ZLocaleSettings::GetInstance().GetDecimalPoint(), QStringLiteral("."));
        // Numbers are written and read with the locale's point.
        EXPECT_EQ(first.Format(2.5), QStringLiteral("2.50"));
        EXPECT_EQ(ZLocaleSettings::GetInstance().GetDateComponentOrder(), QStringLiteral("MM_DD_YYYY"));
        // The repository has its master time measurement, so the run-name template is the language's.
        EXPECT_EQ(ZDataRepository::GetInstance()->GetRunNameTemplate(), QStringLiteral("Run %1"));
        EXPECT_NE(ZDataParameterManager::GetInstance(), nullptr);
        // The started root makes sensors of the datasheets the start loaded.
        Halyx::ISensor* sensor = KorvoHardware::GetInstance()->CreateSensorById(4101);
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->GetSensorID(), 4101);
        EXPECT_FALSE(sensor->GetMeasurements(false).isEmpty());
    });
    EXPECT_NE(KorvoHardware::GetInstance(), nullptr);
    // Interface and singleton lead to the same object, so tests may raise hardware events through
    // either.
    EXPECT_EQ(Halyx::GetHalyx(), KorvoHardware::GetInstance());

    // A second creation and a second start change nothing.
    DataEngineController* controller = DataEngineController::GetInstance();
    DataEngineController::CreateInstance();
    EXPECT_EQ(DataEngineController::GetInstance(), controller);
    // On a started engine the call still returns true; the single log line counted next shows that
    // it did not start anything again.
    OnWorker([] { EXPECT_TRUE(DataEngineController::StartDeferred()); });
    EXPECT_EQ(log.Count(QStringLiteral("DataEngineController: data engine started")), 1);
}

// The engine start gives the repository its group names and the time measurements their labels in
// place of the placeholders.
TEST_F(ControllerTest, EngineStartNamesTheRepositorysGroupsAndLabels)
{
    StartEngine();
    OnWorker([] {
        ZDataRepository* repository = ZDataRepository::GetInstance();
        ASSERT_NE(repository, nullptr);
        EXPECT_EQ(repository->GetSpecialName(ZDataRepository::kIndexName), QStringLiteral("Index"));
        EXPECT_EQ(repository->GetSpecialName(ZDataRepository::kCalculationsName),
                  QStringLiteral("Calculations"));
        EXPECT_EQ(repository->GetSpecialName(ZDataRepository::kSenseAndControlName),
                  QStringLiteral("Sense and Control"));
        for (int index = 0; index < 4; ++index) {
            EXPECT_EQ(ZTimeMeasurement::GetTimeLabel(index), QStringLiteral("Time")) << index;
        }
        EXPECT_EQ(ZTimeMeasurement::GetTimeSymbolLabel(), QStringLiteral("t"));
        // A clock timer takes its name from the localised pattern.
        ZDataToken token;
        // The call fills the token, and the token's data source ID then leads to the new timer.
        repository->CreateClockTimerMeasurement(token, 1, 0);
        ZData::IDataSource* clock = repository->GetDataSource(token.GetDataSourceID());
        ASSERT_NE(clock, nullptr);
        // Only the fixed beginning is compared, so what the pattern puts after it does not matter
        // here.
        EXPECT_TRUE(clock->GetLongName().startsWith(QStringLiteral("Clock Time ")))
            << clock->GetLongName().toStdString();
    });
}

TEST_F(ControllerTest, WithoutDatasheetsTheWorkerWaitsForADeferredStart)
{
    LogCapture log;
    DataEngineController::CreateInstance();
    // The worker exists although the engine has not started, which is what makes the deferred
    // start below possible.
    ASSERT_NE(DataEngineController::GetWorker(), nullptr);
    // Read without waiting, so the message has to be logged before CreateInstance returns.
    EXPECT_TRUE(log.Contains(QStringLiteral("DataEngineController:: datasheets.xml not found")));
    // Starts as true, so the false expected afterwards can come only from the lambda having run
    // and found no repository.
    bool repository = true;
    OnWorker([&] { repository = ZData::GetRepository() != nullptr; });
    EXPECT_FALSE(repository);
    EXPECT_FALSE(DataEngineController::IsEngineStarted());

    // The datasheets are still missing at this point: asked for directly, the start succeeds
    // without them.
    OnWorker([] { EXPECT_TRUE(DataEngineController::StartDeferred()); });
    EXPECT_TRUE(DataEngineController::IsEngineStarted());
}

// The engine start registers every source class the repository makes by itself: its masters, the
// clock timers of its factory and the sensor measurements of hardware events.
TEST_F(ControllerTest, TheStartedRepositoryMakesItsMastersAndItsSourcesThroughTheRegisteredClasses)
{
    StartEngine();
    OnWorker([] {
        ZDataRepository* repository = ZDataRepository::GetInstance();
        ASSERT_NE(repository, nullptr);
        // One row for each built-in source: the token leads to the source, and kind and hidden are
        // what it must report. The wavelength is the one hidden row.
        struct Master
        {
            const char* name;
            ZDataToken token;
            int32_t kind;
            bool hidden;
        };
        const Master masters[] = {
            {"wavelength", repository->GetWavelengthToken(), DataMeasSourceType::Wavelength, true},
            {"time", repository->GetMasterTimeToken(), DataMeasSourceType::Time, false},
            {"date-time", repository->GetMasterDateTimeToken(), DataMeasSourceType::Time, false},
            {"index", repository->GetIndexToken(), DataMeasSourceType::Index, false},
        };
        for (const Master& master : masters) {
            // Adds the row's name to a failure message, as the checks in the loop are the same for
            // every row.
            SCOPED_TRACE(master.name);
            ZData::IDataSource* source = repository->GetDataSetSource(master.token.GetDataSourceID());
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(source->GetDataSourceType(), master.kind);
            EXPECT_EQ(source->IsHidden(), master.hidden);
        }
        ASSERT_NE(repository->GetDataTimer(), nullptr);
        EXPECT_EQ(repository->GetDataTimer()->GetDataSourceType(), DataMeasSourceType::DataTimer);
        EXPECT_NE(repository->GetReplayControl(), nullptr);

        ZDataToken clock;
        repository->CreateClockTimerMeasurement(clock, 0, 0);
        ZData::IDataSource* timer = repository->GetDataSource(clock.GetDataSourceID());
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->GetDataSourceType(), DataMeasSourceType::ClockTimer);

        // A measurement the hardware root announces becomes a sensor measurement fed by it, and goes
        // with it.
        Halyx::IHalyx* root = Halyx::GetHalyx();
        ASSERT_NE(root, nullptr);
        // The sensor and its measurement live on this stack frame, so the removal has to be raised
        // before the lambda ends; otherwise the repository would be left with a pointer to a
        // destroyed object.
        FakeHardwareSensor sensor(1);
        FakeHardwareMeasurement& hardware = sensor.At(0);
        Halyx::MeasurementAddedEventArgs added(&hardware, false);
        // Raised on the real root, so the event takes the path of real hardware. The lookup
        // follows at once, without a wait, because the handlers run inside Raise.
        root->MeasurementAdded.Raise(*root, added);
        ZData::ISensorMeasurement* measurement = repository->GetSensorMeasurement(hardware.mEUID);
        ASSERT_NE(measurement, nullptr);
        EXPECT_EQ(measurement->GetHardwareMeasurement(), &hardware);
        Halyx::MeasurementRemovedEventArgs removed(&hardware, false);
        root->MeasurementRemoved.Raise(*root, removed);
        EXPECT_EQ(repository->GetSensorMeasurement(hardware.mEUID), nullptr);
    });
}

TEST_F(ControllerTest, TheStartedRepositoryMakesTheOneInputAndNInputBundles)
{
    StartEngine();
    OnWorker([] {
        ZDataRepository* repository = ZDataRepository::GetInstance();
        ASSERT_NE(repository, nullptr);
        ZData::IDataBundle* one = repository->CreateDataBundle1D(nullptr);
        ZData::IDataBundle* many = repository->CreateDataBundleND(nullptr);
        ASSERT_NE(one, nullptr);
        ASSERT_NE(many, nullptr);
        // The one-input bundle is checked for its interface as well as its type number; 0 and 2
        // are the types of the two bundles made here.
        EXPECT_NE(dynamic_cast<ZData::IDataBundle1D*>(one), nullptr);
        EXPECT_EQ(one->GetBundleType(), 0);
        EXPECT_EQ(one->GetInputCount(), 1u);
        EXPECT_EQ(many->GetBundleType(), 2);
        EXPECT_EQ(repository->FindDataBundle(one->GetBundleId()), one);
        repository->DeleteDataBundle(one);
        repository->DeleteDataBundle(many);
        EXPECT_EQ(repository->FindDataBundle(one->GetBundleId()), nullptr);
    });
}

TEST_F(ControllerTest, ResetRestartsNumberingAndTellsThePage)
{
    StartEngine();
    // Records the scripts sent to the page. It exists before the first reset, so an event sent too
    // early would be noticed.
    RecordingSink page;
    OnWorker([] {
        // Two page numbers are used up first, so finding settings with ID 1 after the reset shows
        // that the count began again.
        ZNumberedObjectID::Create(QStringLiteral("WorkbookPage"));
        ZNumberedObjectID::Create(QStringLiteral("WorkbookPage"));
        ZCalcManager* calculations = ZCalcManager::GetInstance();
        ASSERT_NE(calculations->GetScopeContainer(1)->FindOrCreateSymbol("x"), nullptr);
        // Does its work before it returns, so the next lines can already look at the result. It is
        // called on the worker, where the subsystems live.
        DataEngineController::ResetSubsystemsNow();
        // The calculations of the experiment went with it.
        EXPECT_EQ(calculations->GetScopeContainer(1)->FindLocalSymbol("x"), nullptr);
        EXPECT_EQ(ZExperimentControl::GetInstance()->GetActiveSettings()->GetId(), 1);
        // The reset asks for the common rate, but a page without sensor settings cannot take one.
        EXPECT_FALSE(ZExperimentControl::GetInstance()->GetActiveSettings()->GetUseCommonRate());
    });
    EXPECT_TRUE(page.Scripts().isEmpty()) << "no view-model registry, no page event";

    // The first view-model request makes the registry; a reset posted from elsewhere then tells the page.
    OnWorker([] { ViewModelHandler::HandleRequest(JSONRPCRequest(), ZCallbackOut1<HandlerArgs>()); });
    // Posted from the test's thread, this merely queues the reset; its outcome has to be waited
    // for.
    DataEngineController::PostResetSubsystems();
    // The built-in sources that the reset replaces are announced as removed before it.
    const QString reset = QStringLiteral(
        "(new EventManager()).Raise('{00000000-0000-0000-0000-000000000000}','SubsytemReset',{});");
    // The wait looks for the script itself and not for a number of scripts, because the removal
    // announcements come first.
    ASSERT_TRUE(WaitFor([&] { return page.Scripts().contains(reset); }));
    // Exactly one: the reset made before the registry existed is not delivered late.
    EXPECT_EQ(page.Scripts().count(reset), 1);
}

// The experiment control as the engine runs it: started on the root's events, reset with the
// subsystems (its experiment's subscribers dropped), and destroyed by the teardown so that the next
// control starts fresh.
TEST_F(ControllerTest, ExperimentControlFollowsTheEngineFromStartToShutdown)
{
    // The handlers are empty because only the subscriptions matter; the base class lets the test
    // ask which events the watcher is still joined to.
    class Watcher : public ZEventHandlerHost
    {
    public:
        void OnMode(ExperimentControls::IExperimentControl&,
                    const ExperimentControls::ZExperimentControlEventArgs&)
        {
        }
        void OnFileOpen(ExperimentControls::IExperimentControl&, const ZEventArgs&) {}
    };
    Watcher watcher;
    RecordingKeepAwake keepAwake;
    // Installed before the start, so the engine keeps this recorder and does not put its own
    // service in place.
    InstallKeepAwakeService(&keepAwake);
    StartEngine();
    ZExperimentControl* started = nullptr;
    OnWorker([&] {
        started = ZExperimentControl::GetInstance();
        // The first page's settings are active (its number depends on the tests run before).
        EXPECT_NE(started->GetActiveSettingsId(), 0u);
        EXPECT_TRUE(started->HasSettings(started->GetActiveSettingsId()));
        EXPECT_TRUE(started->IsAutoSelectSensor());
        // The root's end of sampling reaches the control, which lets the computer sleep again.
        Halyx::IHalyx* root = Halyx::GetHalyx();
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(started->HasJoined(&root->SamplingStopped));
        root->SamplingStopped.Raise(*root, ZEventArgs());
        // The list holds a single entry, so nothing was recorded before the sampling stopped.
        EXPECT_EQ(keepAwake.modes, std::vector<KeepAwakeMode>{kKeepAwakeNone});
        EXPECT_TRUE(started->IsIdle());
        // Two subscriptions with different fates: the reset drops the one to ModeChanged and keeps
        // the one to FileOpenStarted.
        started->ModeChanged.AddHandler(MakeDelegate(&watcher, &Watcher::OnMode));
        started->FileOpenStarted.AddHandler(MakeDelegate(&watcher, &Watcher::OnFileOpen));
        // An extra page's settings, there to vanish: after the reset 7 must be gone and 1 must be
        // active.
        started->CreateSettings(7, false);

        DataEngineController::ResetSubsystemsNow();
        EXPECT_EQ(ZExperimentControl::GetInstance(), started);
        EXPECT_FALSE(started->HasSettings(7));
        EXPECT_EQ(started->GetActiveSettingsId(), 1u);
        EXPECT_FALSE(watcher.HasJoined(&started->ModeChanged));
        EXPECT_TRUE(watcher.HasJoined(&started->FileOpenStarted));
        // The reset clears the control's subscribers but not the control's own subscription to the
        // root, without which it would miss the end of the next sampling.
        EXPECT_TRUE(started->HasJoined(&root->SamplingStopped));
    });

    DataEngineController::DestroyInstance();
    // The control went with the engine, before the root: nothing of it is left subscribed.
    EXPECT_EQ(watcher.JoinedEventCount(), 0);
    // With the old control destroyed, this call makes a new one. No subscriptions, no settings and
    // active ID 0 show that nothing was carried over.
    ZExperimentControl* fresh = ZExperimentControl::GetInstance();
    EXPECT_EQ(fresh->JoinedEventCount(), 0);
    EXPECT_FALSE(fresh->HasSettings(1));
    EXPECT_EQ(fresh->GetActiveSettingsId(), 0u);
    EXPECT_EQ(fresh->ModeChanged.HandlerCount(), 0);
    // The engine is already gone, so the test itself shuts down the control that its GetInstance
    // call made.
    fresh->Shutdown();
    // The recorder is a local object and has to be uninstalled before it goes out of scope.
    InstallKeepAwakeService(nullptr);
}

TEST_F(ControllerTest, TeardownDeletesInOrderAndEndsTheWorker)
{
    StartEngine();
    // Begins after the start, so that the log holds the lines of the teardown and not those of the
    // creation.
    LogCapture log;
    DataEngineController::DestroyInstance();
    const QStringList order = {
        QStringLiteral("ZExperimentControl::Shutdown"), QStringLiteral("KorvoHardware destroyed"),
        QStringLiteral("KorvoLibShim destroyed"), QStringLiteral("ZCalcManager destroyed"),
        QStringLiteral("ZDataRepository destroyed")};
    EXPECT_TRUE(InOrder(Positions(log.Lines(), order))) << log.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(DataEngineController::GetWorker(), nullptr);
    EXPECT_EQ(KorvoHardware::GetInstance(), nullptr);
    EXPECT_EQ(ZData::GetRepository(), nullptr);
    EXPECT_EQ(ZDataParameterManager::GetInstance(), nullptr);
    EXPECT_EQ(Halyx::GetHalyx(), nullptr);
    // With nothing left to destroy, a second teardown must simply return.
    DataEngineController::DestroyInstance();
}

// Takes a value on the thread that made it.
class GuiReceiver
{
public:
    void Take(int value) { taken = value; }
    // Needs no lock: the value arrives on the test's own thread while that thread is inside
    // DestroyInstance.
    int taken = 0;
};

TEST_F(ControllerTest, TeardownWaitsWithoutBlockingAWorkerThatWaitsForThisThread)
{
    _ThreadWithMessageQueueQT guiQueue;
    // This thread gets a message queue before the completion is made, because the value has to be
    // delivered back to this thread through it.
    guiQueue.AttachToThread(QThread::currentThread());
    StartEngine();
    GuiReceiver receiver;
    // The posted work owns the completion and deletes it once Invoke has returned, so the test
    // must not use it after posting.
    auto* completion = new ZThreadCompletionCallback<int>(&receiver, &GuiReceiver::Take, true);
    // Work ahead of the teardown that blocks the worker until this thread has taken its value.
    DataEngineController::PostWork(ZCallback(new LambdaCallback([completion] {
        completion->Invoke(42);
        delete completion;
    })));
    // The worker is waiting for this thread while this thread waits for the worker to end. A plain
    // blocking wait would lock both up, so the teardown has to go on handling this thread's
    // messages, and the value 42 arrives during it.
    DataEngineController::DestroyInstance();
    EXPECT_EQ(receiver.taken, 42);
    EXPECT_EQ(DataEngineController::GetWorker(), nullptr);
}

TEST_F(ControllerTest, SourceChangesBecomeEscapedPageEvents)
{
    StartEngine();
    RecordingSink page;
    FakeHardwareMeasurement hardware;
    hardware.mMinimum = -5.0;
    hardware.mMaximum = 25.0;
    // Registered sources belong to the repository, which destroys them at the engine's teardown.
    auto* registeredSensor = new FakeSensor(QStringLiteral("Temperature"));
    auto* registeredTyped = new FakeUserData(QStringLiteral("Typed"));
    // The references serve to raise events and read results. They are valid until the engine's
    // teardown deletes the objects, so all checks on them come before that.
    FakeSensor& sensor = *registeredSensor;
    FakeUserData& typed = *registeredTyped;
    sensor.mHardware = &hardware;
    OnWorker([&] {
        // The first view-model request makes the registry; without it the changes below would not
        // be sent to the page.
        ViewModelHandler::HandleRequest(JSONRPCRequest(), ZCallbackOut1<HandlerArgs>());
        ZDataRepository* repository = ZDataRepository::GetInstance();
        repository->AddDataSource(registeredSensor);
        repository->AddDataSource(registeredTyped);
        // Six events are raised from here on and three scripts are expected. Names of kind 1 and 3
        // and the plain unit 7 give none; the long name, the custom unit and the general source
        // change give one each, in that order.
        sensor.Rename(1, QStringLiteral("T"));
        sensor.Rename(3, QStringLiteral("t"));
        sensor.Rename(2, QStringLiteral("Water's \"hot\" </script>"));
        sensor.ChangeUnit(7, QStringLiteral("K"));
        sensor.ChangeUnit(UnitCode::Custom, QStringLiteral("drops'"));
        // With the channel label switched on, the last event has to carry the display name, which
        // ends in ", Ch 1".
        sensor.mShowChannel = true;
        sensor.DataSourceChanged.Raise(sensor);
    });
    // The range comes from the hardware measurement, set before the sensor was registered. The
    // typed-in source has no hardware, so its minimum stays NaN.
    EXPECT_EQ(sensor.mMinimum, -5.0);
    EXPECT_EQ(sensor.mMaximum, 25.0);
    EXPECT_EQ(typed.mUserDataType, 3);
    EXPECT_TRUE(std::isnan(typed.mMinimum));

    const QString id = QStringLiteral("'{00000000-0000-0000-0000-000000000000}'");
    const QString euid = sensor.mEuid.toString();
    ASSERT_TRUE(WaitFor([&] { return page.Scripts().size() == 3; }))
        << page.Scripts().join('\n').toStdString();
    // The apostrophe, both double quotes and the slash of the closing tag each get a backslash.
    // Unescaped, a quote would end the string inside the script, and the tag would end a script
    // element that contains it.
    EXPECT_EQ(
        page.Scripts().at(0),
        QStringLiteral("(new EventManager()).Raise(%1,'SourceNameChanged',{sourceEUID: '%2', sourceName: "
                       "\"Water\\'s \\\"hot\\\" <\\/script>\"});")
            .arg(id, euid));
    // The unit name stands in single quotes, so "drops'" has to arrive as 'drops\''.
    EXPECT_EQ(
        page.Scripts().at(1),
        QStringLiteral(
            "(new EventManager()).Raise(%1,'UnitNameChanged',{sourceEUID: '%2', unitName: 'drops\\''});")
            .arg(id, euid));
    // The display name goes through the same escaping, and the channel follows the escaped tag.
    EXPECT_TRUE(page.Scripts().at(2).contains(QStringLiteral("<\\/script>, Ch 1\"")));
}

TEST_F(ControllerTest, TheStartedRepositoryFollowsTheHardwareRootUntilTheTeardown)
{
    StartEngine();
    int measurementHandlers = 0;
    int sensorQueryHandlers = 0;
    OnWorker([&] {
        KorvoHardware* root = KorvoHardware::GetInstance();
        ASSERT_NE(root, nullptr);
        // Exact counts are compared below, so another subsystem that subscribes to either event
        // during the start changes the numbers expected here. They are read on the worker and
        // checked after it has finished.
        measurementHandlers = root->MeasurementAdded.HandlerCount();
        sensorQueryHandlers = root->SensorQuery.HandlerCount();
    });
    // The bridge and the repository; the experiment control follows the sensor queries too.
    EXPECT_EQ(measurementHandlers, 2);
    EXPECT_EQ(sensorQueryHandlers, 3);
    // The root goes before the repository; the repository's teardown then finds it gone.
    DataEngineController::DestroyInstance();
    EXPECT_EQ(ZDataRepository::GetInstance(), nullptr);
    EXPECT_EQ(KorvoHardware::GetInstance(), nullptr);
}

TEST_F(ControllerTest, RemovedSourcesAreRememberedUntilTheNextReset)
{
    StartEngine();
    RecordingSink page;
    // A typed-in measurement, which the user may delete; the repository owns it once registered.
    const QUuid id = QUuid::createUuid();
    bool removed = false;
    OnWorker([&] {
        // The repository takes the new object over, so the test does not delete it.
        ZDataRepository::GetInstance()->AddDataSource(new ZUserEnteredDataMeasurement(id, 1, 2, false, true));
        ZDataRepository::GetInstance()->DeleteDataSource(id, true);
        // Asked right after the deletion and in the same piece of work: the controller notes the
        // removal while DeleteDataSource runs, not later.
        removed = DataEngineController::IsRemovedDataSource(id);
    });
    EXPECT_TRUE(removed);
    EXPECT_TRUE(page.Scripts().isEmpty()) << "no view-model registry, no page event";
    OnWorker([&] {
        DataEngineController::ResetSubsystemsNow();
        // The variable is still true from the first round, so the false expected next has to come
        // from this call.
        removed = DataEngineController::IsRemovedDataSource(id);
    });
    EXPECT_FALSE(removed);
}

// An idle source with nothing to report; the test uses its address to see whether the controller
// leaves an installed source in place.
class NoInput : public IIdleTimeSource
{
public:
    bool GetLastInputTick(uint32_t&) override { return false; }
    uint32_t GetTickCount() override { return 0; }
};

TEST_F(ControllerTest, StartInstallsThePlatformServicesAndTheTeardownTakesThemBack)
{
    // Takes the fixture's provider out, because the controller leaves an installed one alone.
    // TearDown later puts back the provider from before SetUp, so this one can end with the test.
    const std::unique_ptr<ILocaleProvider> fixed = SetLocaleProvider(nullptr);
    DataEngineController::CreateInstance();
    EXPECT_NE(dynamic_cast<const QtLocaleProvider*>(&GetLocaleProvider()), nullptr);
    // The cast checks the concrete type and that something is installed at once, since casting a
    // null pointer gives null.
    EXPECT_NE(dynamic_cast<X11IdleTimeSource*>(GetIdleTimeSource()), nullptr);
    EXPECT_NE(dynamic_cast<LogindKeepAwake*>(GetKeepAwakeService()), nullptr);
    // Letting the computer sleep needs neither a bus nor logind.
    EXPECT_TRUE(SetSystemKeepAwake(kKeepAwakeNone));
    // Letter keys pressed in the program's windows reach the keyboard state from now on.
    QObject window;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    // The receiver is a plain QObject that does nothing with keys, so the keyboard state can have
    // learnt of the press only by watching the application's events. sendEvent delivers before it
    // returns, so no wait is needed.
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_TRUE(GetKeyboardState().IsLetterHeld('K'));

    DataEngineController::DestroyInstance();
    EXPECT_FALSE(IsLocaleProviderInstalled());
    EXPECT_EQ(GetIdleTimeSource(), nullptr);
    EXPECT_EQ(GetKeepAwakeService(), nullptr);
    // No release event was sent for K, so the teardown itself has to make the keyboard state
    // forget the held key.
    EXPECT_FALSE(GetKeyboardState().IsLetterHeld('K'));
}

TEST_F(ControllerTest, ServicesThatATestInstalledAreKept)
{
    // The address is enough for the comparison: the same object must be installed after the start
    // and after the teardown.
    const ILocaleProvider* provider = &GetLocaleProvider();
    NoInput idle;
    RecordingKeepAwake keepAwake;
    InstallIdleTimeSource(&idle);
    InstallKeepAwakeService(&keepAwake);
    DataEngineController::CreateInstance();
    EXPECT_EQ(&GetLocaleProvider(), provider);
    EXPECT_EQ(GetIdleTimeSource(), &idle);
    // The call goes through the program's own function and must end in the recorder, which shows
    // that the installed service is in use and not just stored.
    EXPECT_TRUE(SetSystemKeepAwake(kKeepAwakeSystemAndDisplay));
    EXPECT_EQ(keepAwake.modes, std::vector<KeepAwakeMode>{kKeepAwakeSystemAndDisplay});

    DataEngineController::DestroyInstance();
    EXPECT_EQ(&GetLocaleProvider(), provider);
    EXPECT_EQ(GetIdleTimeSource(), &idle);
    EXPECT_EQ(GetKeepAwakeService(), &keepAwake);
    // The controller leaves services it did not install, so the test has to take these local
    // objects out before they are destroyed.
    InstallIdleTimeSource(nullptr);
    InstallKeepAwakeService(nullptr);
}

// The engine as the program starts it, for a user whose environment is German, in a process of its own
// (Qt reads the user's locale once per process): numbers and times for the user take the decimal comma
// and the interface language is German, while numbers for the page and in JSON keep the point although
// the C library writes a comma.
TEST_F(ControllerTest, AGermanUserGetsTheDecimalCommaAndMachineNumbersKeepThePoint)
{
    AddDatasheets();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These variables take precedence over LANG, so any of them left from the machine's
    // environment could override the German setting made below.
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LC_MESSAGES", "LANGUAGE"}) {
        environment.remove(QLatin1String(name));
    }
    environment.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    // The child gets the fixture's folder as its program folder, which is why the datasheets were
    // copied there first.
    ChildProcess probe(QStringLiteral(LUMORA_SHELL_PROBE), {QStringLiteral("engine"), folder.path()},
                       environment);
    ASSERT_TRUE(probe.WaitForExit(60000));
    ASSERT_EQ(probe.ExitCode(), 0) << probe.Output().toStdString() << probe.Errors().toStdString();
    QMap<QString, QString> values;
    for (const QString& line : probe.Output().split(QLatin1Char('\n'))) {
        // Each line is split at its first equals sign, so "json=[1234.5,0.25]" gives the name json
        // and the rest as its value. Lines without a name in front of the sign are skipped.
        const int at = line.indexOf(QLatin1Char('='));
        if (at > 0) {
            values.insert(line.left(at), line.mid(at + 1));
        }
    }
    // The C library's "1,5" proves that the German locale really took hold in the child; without
    // it the points in page-number and json would prove nothing. The list separator is a semicolon
    // since the comma now belongs to the numbers.
    const std::pair<const char*, const char*> expected[] = {
        {"c-library", "1,5"},        {"user-number", "1234,50"}, {"user-time", "00:01:05,250"},
        {"argument-separator", ";"}, {"ui-language", "7 1"},     {"page-number", "1234.5"},
        {"json", "[1234.5,0.25]"},
    };
    for (const auto& [name, text] : expected) {
        // A name the child did not print yields an empty string, so a missing line fails under its
        // own name.
        EXPECT_EQ(values.value(QLatin1String(name)).toStdString(), text) << name;
    }
}

// Takes every state change with the thread it was raised on.
class StateThreads : public ZEventHandlerHost
{
public:
    void OnStateChanged(ZUpdateManager&, SoftwareUpdateState::Enum state)
    {
        // The handler may run on the worker while the test polls Seen from its own thread, hence
        // the lock on both sides.
        QMutexLocker locker(&mLock);
        mSeen.emplace_back(state, QThread::currentThread());
    }
    std::vector<std::pair<int, QThread*>> Seen()
    {
        QMutexLocker locker(&mLock);
        // Returns a copy made under the lock, so the caller can examine it while further states
        // arrive.
        return mSeen;
    }

private:
    QMutex mLock;
    std::vector<std::pair<int, QThread*>> mSeen;
};

// Stands in for the Qt downloader: the test completes each download on its own (the GUI) thread.
class HeldDownloader : public IFileDownloader
{
public:
    bool StartDownload(const QUrl&, const QString& filePath) override
    {
        // Called on the worker in the first part of the test, while the path is read on the test's
        // thread.
        QMutexLocker locker(&mLock);
        mFilePath = filePath;
        return true;
    }
    void Cancel() override {}
    bool IsDownloading() override { return false; }
    void Fail()
    {
        // FilePath takes the lock and lets it go again before the event is raised. QMutex is not
        // recursive, so a handler that started another download while Fail held it would block
        // forever.
        DownloadCompleteEventArgs args(false, QString(), FilePath());
        mDownloadComplete.Raise(args);
    }
    QString FilePath()
    {
        QMutexLocker locker(&mLock);
        return mFilePath;
    }

private:
    QMutex mLock;
    QString mFilePath;
};

TEST_F(ControllerTest, TheProgramsUpdateResultsAreHandledOnTheEngineWorker)
{
    // No datasheets are copied, so the engine itself stays unstarted; the worker that handles the
    // results exists all the same.
    DataEngineController::CreateInstance();
    HeldDownloader downloader;
    SimulatedInstallerLauncher launcher;
    // Begins with the program's own services and replaces just the folder, the downloader and the
    // launcher, so that the handing over of results is tested as the program does it.
    ZUpdateManager::Services services = ProgramUpdateServices();
    services.downloadFolder = folder.path();
    services.downloader = &downloader;
    services.installerLauncher = &launcher;
    ASSERT_TRUE(InitializeSoftwareUpdates(nullptr,
                                          {QStringLiteral("request-update-url=https://u.example.invalid")},
                                          VersionNumber{1, 0, 0, 0}, QStringLiteral("p"), services));
    ZUpdateManager* manager = ZUpdateManager::GetInstance();
    StateThreads states;
    manager->StateChanged().AddHandler(MakeDelegate(&states, &StateThreads::OnStateChanged));
    // Kept as a bare pointer for comparison while the worker is alive; it is not dereferenced
    // later.
    QThread* worker = DataEngineController::GetWorker()->Thread();

    // The page's request runs on the worker; the failed download arrives on this thread.
    OnWorker([manager] { manager->CheckForUpdates(); });
    // A path shows that the check got as far as StartDownload before OnWorker returned, so there
    // is a download to fail.
    ASSERT_FALSE(downloader.FilePath().isEmpty());
    downloader.Fail();
    // The failure is raised on this thread but handled on the worker, so the second state can
    // arrive after Fail has returned.
    ASSERT_TRUE(WaitFor([&] { return states.Seen().size() == 2; }));
    EXPECT_EQ(states.Seen().at(0), std::make_pair(int(SoftwareUpdateState::CheckingForUpdates), worker));
    EXPECT_EQ(states.Seen().at(1), std::make_pair(int(SoftwareUpdateState::Idle), worker));

    // Without an engine there is no other thread: a result is handled where it arrives.
    DataEngineController::DestroyInstance();
    manager->CheckForUpdates();
    downloader.Fail();
    // Two more states, checking and idle, join the first two. They are counted without a wait
    // because everything now happens on this thread, and index 3 is the last of them.
    ASSERT_EQ(states.Seen().size(), 4u);
    EXPECT_EQ(states.Seen().at(3), std::make_pair(int(SoftwareUpdateState::Idle), QThread::currentThread()));
    // The manager was given pointers to the local downloader and launcher, so it has to go before
    // they do.
    ZUpdateManager::DestroyInstance();
}

} // namespace

TEST_F(ControllerTest, TheStartedEngineKeepsTheAccessorySettingsForTheBridgeAndTheWorkbook)
{
    RovanAccessoryHandler& accessories = RovanAccessoryHandler::Instance();
    // A reference, not a copy: the same object is read after the start, when its callbacks are
    // set, and after the teardown, when they must be empty again.
    const WorkbookElementSections& sections = WorkbookElementSections::Installed();
    StartEngine();
    OnWorker([&] {
        // Gives the registry something to keep; with no settings there would be no state to report
        // or save.
        accessories.ConfigureCartTrigger(5, 1, 0.25, 1.0);
        // The callbacks are tested for being set before any is called, and a missing one ends the
        // lambda here.
        ASSERT_TRUE(sections.hasAccessoryState && sections.saveAccessoryState &&
                    sections.openAccessoryState && sections.openVentiqState && sections.clearVentiqState);
        EXPECT_TRUE(sections.hasAccessoryState());
        QDomDocument document;
        QDomElement element = document.createElement(QStringLiteral("RovanAccessoryState"));
        // Writes the dropper settings below the element. The same element is opened again after
        // the reset, so this also tests the way out and back.
        sections.saveAccessoryState(element);
        EXPECT_EQ(element.firstChildElement().tagName(), QStringLiteral("RovanDropperState"));

        // A new experiment: the bridge's reset reaches the registry.
        DataEngineController::ResetSubsystemsNow();
        EXPECT_FALSE(accessories.HasDropperSettings());
        EXPECT_FALSE(sections.hasAccessoryState());
        // The settings were cleared just above, so finding them again shows that they were read
        // from the saved element.
        sections.openAccessoryState(element);
        EXPECT_TRUE(accessories.HasDropperSettings());
    });
    DataEngineController::DestroyInstance();
    EXPECT_FALSE(sections.hasAccessoryState);
    EXPECT_FALSE(sections.openAccessoryState);
    // The registry outlives the engine and still holds the settings opened above, which would
    // otherwise reach the next test.
    accessories.ResetStates();
}
