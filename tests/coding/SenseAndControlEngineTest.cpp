// The block-coding view model on the running engine: made by the registry's factory for the page's
// create request, named by the workbook, joined to the repository's and the hardware root's events
// while it lives, and kept with the workbook through its save and open.
#include "experimentfile/WorkbookTestBase.h"
#include "viewmodels/ViewModelRequestsTest.h"

#include "coding/SenseAndControlViewModel.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZDataToken.h"
#include "hardware/api/IHalyx.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

namespace {

// Fixture that looks at a block-coding model from two sides. Page requests go in through Workbook,
// Create and RequestTo, while Model, Variable and HandlerCounts reach the repository, the registry
// and the hardware root directly. Those direct looks belong on the engine's worker: Variable and
// HandlerCounts hop there themselves through RunOn, whereas Model leaves the hop to its caller.
class SenseAndControlEngineTest : public ViewModelRequestsTest
{
protected:
    // The session name is read from mSession at each call, so assigning a new name there moves all
    // later workbook requests to that session.
    JsonValue Workbook(const char* method, const JsonValue& params = JsonValue::object())
    {
        return Ask("WorkbookHandler", method, params, mSession.c_str());
    }
    // The model of that id in the registry; call on the engine's worker.
    static SenseAndControlViewModel* Model(const std::string& id)
    {
        ViewModelHandler* registry = ViewModelHandler::GetInstance();
        // Null stands for three cases alike: no registry, no model of that id, or a model of
        // another kind, which the cast turns down.
        return registry == nullptr ? nullptr
                                   : dynamic_cast<SenseAndControlViewModel*>(registry->FindViewModel(
                                         QUuid::fromString(QString::fromStdString(id))));
    }
    // A block variable made in the repository as the block editor has it made; its EUID.
    static std::string Variable(const char* name)
    {
        std::string id;
        // The job fills the local id by reference, and the id is read from the token within the
        // same job. EXPECT is used because an ASSERT cannot return from a function with a result;
        // a failed hop therefore shows up as a test failure, and the caller gets whatever id
        // holds, at first the empty string.
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZDataToken token;
            ZData::GetRepository()->CreateSenseAndControlMeasurement(token, QString::fromUtf8(name), 1, 1, 1,
                                                                     QUuid());
            id = token.GetDataSourceID().toString().toStdString();
        }));
        return id;
    }

    // The hardware description's entry of the measurement of that name; null when it lists none.
    JsonValue DescribedVariable(const std::string& model, const char* name)
    {
        const JsonValue described = RequestTo(model, {{"Function", 0}});
        for (const JsonValue& entry : described["measurements"]) {
            // The empty default lets an entry without a name be passed over instead of throwing.
            if (entry.value("MeasurementName", std::string()) == name) {
                return entry;
            }
        }
        return JsonValue();
    }

    // The number of handlers on each event a block-coding model joins, and on the per-source events of
    // the measurements given; read on the engine's worker.
    static std::vector<int> HandlerCounts(const std::vector<std::string>& measurements)
    {
        std::vector<int> counts;
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZData::IRepository* repository = ZData::GetRepository();
            Halyx::IHalyx* root = Halyx::GetHalyx();
            // The order is fixed, because the expected differences in
            // AModelJoinsTheEngineWhileItLives are matched by position: 2 repository events, then
            // 18 of the hardware root, in slots 0 to 19.
            counts = {
                repository->DataSourceAdded.HandlerCount(), repository->DataSourceDeleted.HandlerCount(),
                root->InterfaceAdded.HandlerCount(),        root->InterfaceRemoved.HandlerCount(),
                root->InterfaceConnected.HandlerCount(),    root->InterfaceDisconnected.HandlerCount(),
                root->InterfaceRenamed.HandlerCount(),      root->SensorAdded.HandlerCount(),
                root->SensorRemoved.HandlerCount(),         root->SensorConnected.HandlerCount(),
                root->SensorChanged.HandlerCount(),         root->SensorTurnedOn.HandlerCount(),
                root->SensorTurnedOff.HandlerCount(),       root->OutputAdded.HandlerCount(),
                root->OutputRemoved.HandlerCount(),         root->OutputRenamed.HandlerCount(),
                root->AccessoryAdded.HandlerCount(),        root->AccessoryRemoved.HandlerCount(),
                root->AccessoryRenamed.HandlerCount(),      root->KorvocodeStatusChanged.HandlerCount()};
            for (const std::string& id : measurements) {
                ZData::IDataMeasurement* measurement = Measurement(id);
                // This ASSERT leaves only the lambda, so after a missing measurement the function
                // still returns, with a shorter vector.
                ASSERT_NE(measurement, nullptr) << id;
                // Seven slots for each measurement, in the order given: name, unit and source
                // change first, then the four data-set events. Two measurements make 20 + 2 * 7 =
                // 34 slots.
                for (const int count :
                     {measurement->NameChanged.HandlerCount(), measurement->UnitChanged.HandlerCount(),
                      measurement->DataSourceChanged.HandlerCount(), measurement->DataSetAdded.HandlerCount(),
                      measurement->DataSetDeleted.HandlerCount(),
                      measurement->DataSetUndeleted.HandlerCount(),
                      measurement->DataSetRestored.HandlerCount()}) {
                    counts.push_back(count);
                }
            }
        }));
        return counts;
    }

    // As a member it is built before SetUp runs and goes only after TearDown, so an archive saved
    // below it is still there after an engine restart within a test.
    KnownFoldersBelowHome mHome; // the workbook's folders; the engine starts on them
    std::string mSession = NextSession();
    static std::string NextSession()
    {
        // The counter is shared by all tests of the process, so a name is not used twice:
        // "coding1", then "coding2", and so on.
        static int sessions = 0;
        return "coding" + std::to_string(++sessions);
    }
};

TEST_F(SenseAndControlEngineTest, ThePageCreatesBlockCodingModelsAndTheWorkbookNamesOne)
{
    EXPECT_EQ(Workbook("getSenseAndControlEUID"), JsonValue()) << "no model: the id stays unanswered";
    const std::string first = Create(15);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Workbook("getSenseAndControlEUID"), first);
    const std::string second = Create(15);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first) << "every create request makes a model of its own";
    bool made = false;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // The cast in Model confirms that kind 15 gives a block-coding model, and comparing the
        // pointers shows two objects, not just two ids.
        made = Model(first) != nullptr && Model(second) != nullptr && Model(first) != Model(second);
    }));
    EXPECT_TRUE(made);

    EXPECT_EQ(Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", first}}), true);
    // With the first model gone the workbook names the one that remains, and null again once that
    // is deleted too.
    EXPECT_EQ(Workbook("getSenseAndControlEUID"), second);
    EXPECT_EQ(Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", second}}), true);
    EXPECT_EQ(Workbook("getSenseAndControlEUID"), JsonValue());
}

// A model follows the block measurements that exist when it is made, without a page event, and every
// subscription goes with it.
TEST_F(SenseAndControlEngineTest, AModelJoinsTheEngineWhileItLives)
{
    const std::string typedIn = TypedIn("Height");
    const std::string variable = Variable("count");
    ASSERT_FALSE(typedIn.empty());
    const std::vector<std::string> measurements = {typedIn, variable};
    // Counted after both measurements exist, so handlers that were attached while they were made
    // are part of the baseline.
    const std::vector<int> before = HandlerCounts(measurements);
    mSink.Take();

    const std::string model = Create(15);
    ASSERT_FALSE(model.empty());
    const std::vector<int> joined = HandlerCounts(measurements);
    // The loop below indexes both vectors by the size of the first, so a difference in length has
    // to end the test here.
    ASSERT_EQ(joined.size(), before.size());
    std::vector<int> added(before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        added[i] = joined[i] - before[i];
    }
    // 20 events of the repository and the root; name, unit and change of both measurements; the
    // data-set events of the typed-in measurement only.
    const std::vector<int> expected = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(added, expected);
    EXPECT_EQ(EventsOf(model), JsonValue::array()) << "measurements that exist raise nothing";

    EXPECT_EQ(Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", model}}), true);
    // The absolute counts are compared, so a single handler left behind would make its slot one
    // too high.
    EXPECT_EQ(HandlerCounts(measurements), before);
}

TEST_F(SenseAndControlEngineTest, TheBlockProgramAndItsVariablesSurviveSaveAndOpenOfTheWorkbook)
{
    ASSERT_EQ(Workbook("clearWorkingFolder"), true);
    const std::string model = Create(15);
    ASSERT_FALSE(model.empty());
    // The text holds an apostrophe, a %2 and an entity, which SQL quoting, QString::arg and XML
    // decoding would each treat specially, and a closing script tag without an opening one, so it
    // is not well-formed XML.
    const std::string program = "<xml><variables><variable id=\"v1\">count</variable></variables>"
                                "<comment pinned=\"true\">O'Brien's \"%2\" &amp; </script></comment></xml>";
    // From here to request 66 the model is given the state that is read back after the archive is
    // opened: 26 is answered by 27, 37 by 38 and 66 by 68.
    EXPECT_EQ(RequestTo(model, {{"Function", 26}, {"BlocklyXML", program}}), JsonValue::object());
    EXPECT_EQ(RequestTo(model, {{"Function", 37}, {"enabled", false}}), JsonValue::object());
    EXPECT_EQ(RequestTo(model, {{"Function", 3}, {"name", "count"}}), JsonValue({{"result", true}}));
    EXPECT_EQ(RequestTo(model, {{"Function", 66}, {"name", "cat.png"}, {"id", 42}}),
              JsonValue({{"result", true}}));
    // The whole entry is kept, since the one described after opening must equal it in all its
    // fields, id and unit included.
    const JsonValue variable = DescribedVariable(model, "count");
    ASSERT_TRUE(variable.is_object());
    const std::string id = variable["MeasurementEUID"];
    // The description gives the unit as text, while request 39 is sent a number.
    const int unit = std::stoi(variable["DefaultUnit"].get<std::string>());
    // The script writes its variables while a run records.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] {
        ZDataRepository::GetInstance()->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false,
                                                        DBL_MAX);
    }));
    EXPECT_EQ(RequestTo(model, {{"Function", 4}, {"measurementEUID", id}, {"value", 7.5}, {"time", 1500}}),
              JsonValue({{"result", true}}));
    ASSERT_TRUE(
        RunOn(DataEngineController::GetWorker(), [] { ZDataRepository::GetInstance()->EndCollection(); }));
    const JsonValue value = {{"cmdResult", true}, {"ReturnValue", 7.5}};
    // Read once before saving, so that a wrong value after opening points to the save or the open
    // and not to the write.
    EXPECT_EQ(RequestTo(model, {{"Function", 39}, {"measurementEUID", id}, {"unitType", unit}}), value);

    const std::string archive = QDir(mHome.path()).filePath("work/blocks.lmx").toStdString();
    ASSERT_EQ(Workbook("saveExperiment",
                       {{"filePath", archive}, {"shouldClearAssessmentData", false}, {"appVersion", "5.1"}}),
              true);
    // A new start of the program opens it.
    RestartEngine();
    mSession = NextSession();
    // Null here shows that no model was carried over in memory, so what is read further down comes
    // from the archive.
    EXPECT_EQ(Workbook("getSenseAndControlEUID"), JsonValue()) << "the new engine starts without one";
    ASSERT_EQ(Workbook("open", {{"filePath", archive}, {"appVersion", "5.1"}}), true);
    EXPECT_EQ(Workbook("getSenseAndControlEUID"), model);

    const std::string unpinned =
        SenseAndControlViewModel::UnpinComments(QString::fromStdString(program)).toStdString();
    // Guards the next check: had unpinning left the text alone, comparing with it would not tell
    // an unpinned program from the stored one.
    EXPECT_NE(unpinned, program);
    EXPECT_EQ(RequestTo(model, {{"Function", 27}}), JsonValue({{"BlocklyXML", unpinned}}));
    EXPECT_EQ(RequestTo(model, {{"Function", 38}}), JsonValue({{"enabled", false}}));
    EXPECT_EQ(RequestTo(model, {{"Function", 68}})["sprites"].size(), 1u);
    EXPECT_EQ(DescribedVariable(model, "count"), variable);
    EXPECT_EQ(RequestTo(model, {{"Function", 39}, {"measurementEUID", id}, {"unitType", unit}}), value);
    // The same request succeeded before the save; now it is refused, because the name came back
    // with the variable.
    EXPECT_EQ(RequestTo(model, {{"Function", 3}, {"name", "count"}}),
              JsonValue({{"result", false}, {"numeric", true}, {"Name", "count"}}))
        << "the opened variable holds its name";
}

} // namespace
