// Typed-in data through the data-engine requests on the running engine: creating the measurements and
// their runs, storing and clearing cells, and the unprotected ones losing their runs with the
// experiment's.
#include "DataEngineTestSources.h"
#include "SensorBusEngineRequests.h"

#include "core/values/ZStoredString.h"
#include "data/api/IDataRead.h"
#include "data/api/IRepository.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/api/MeasurementEventArgs.h"
#include "data/sets/ZDataSet.h"
#include "support/StoredDataSets.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace DataEngineUserDataTest {

// What a measurement's runs hold, read on the worker: per data set its group number and cell count.
struct RunShape
{
    int32_t number;
    uint32_t count;
    // Lets whole vectors of runs be compared with EXPECT_EQ, so order, group numbers and cell
    // counts are checked at once.
    bool operator==(const RunShape& other) const { return number == other.number && count == other.count; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunShape; without it a failed comparison would print raw bytes.
void PrintTo(const RunShape& run, std::ostream* out)
{
    *out << "run " << run.number << " with " << run.count << " cells";
}

// Writes go through the dispatcher as requests, while Runs and Cell read the repository directly
// on the worker, so a test compares the answer with what was really stored.
class DataEngineUserDataTest : public SensorBusRequestsTest
{
protected:
    // A new typed-in measurement; its id, empty when none was made.
    std::string CreateUserData(const char* name, bool protect)
    {
        // The prior-data flag is false, so a cell found in a later run was typed there and not
        // carried over.
        JsonValue created = Ask("DataEngineHandler", "CreateUEDMeasurement",
                                {{"measurementName", name},
                                 {"unitName", "cm"},
                                 {"getNewSetGetsPriorSetDataBool", false},
                                 {"protectDataFromRunDeletion", protect}});
        // A refused request answers null, so the shape is checked before the text is taken out.
        return created.is_object() && created["measurementEUID"].is_string()
                   ? created["measurementEUID"].get<std::string>()
                   : std::string();
    }

    // Returns the raw answer: true for a stored or cleared cell, false for a refused one. Rows
    // count from 0.
    JsonValue Type(const std::string& id, int run, int index, const char* text)
    {
        return Ask(
            "DataEngineHandler", "SetUserEnteredDataValue",
            {{"measurementEUID", id}, {"runNumber", run}, {"dataIndex", index}, {"stringValue", text}});
    }

    // Lists the runs in the order StoredDataSets gives them. An id that is unknown or not a
    // measurement also gives an empty list, so a test that expects no runs must know that the
    // measurement exists.
    std::vector<RunShape> Runs(const std::string& id)
    {
        std::vector<RunShape> shape;
        RunOn(DataEngineController::GetWorker(), [&] {
            auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(
                ZData::GetRepository()->GetDataSource(QUuid(QString::fromStdString(id))));
            if (measurement == nullptr) {
                return;
            }
            const QList<ZDataSet*> dataSets = StoredDataSets(*measurement, 13);
            for (ZDataSet* dataSet : dataSets) {
                shape.push_back({dataSet->GetDataGroupNumber(), dataSet->GetCount()});
            }
        });
        return shape;
    }

    // The text stays a null QString when the measurement, the run or the cell cannot be read. Qt
    // compares null and empty strings as equal, so a cleared cell and a missing one look alike
    // here.
    QString Cell(const std::string& id, int run, uint32_t index)
    {
        QString text;
        RunOn(DataEngineController::GetWorker(), [&] {
            auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(
                ZData::GetRepository()->GetDataSource(QUuid(QString::fromStdString(id))));
            ZDataSet* dataSet = measurement != nullptr ? StoredDataSet(*measurement, 1, run) : nullptr;
            ZStoredString cell;
            // GetText returns 0 on success, and only then is the cell's text taken.
            if (dataSet != nullptr && dataSet->GetText(index, cell) == 0) {
                text = cell.GetText();
            }
        });
        return text;
    }
};

// Both measurements get the same three runs of two cells, so the protection flag alone explains
// why their shapes differ in the end.
TEST_F(DataEngineUserDataTest, DeletingEveryRunLeavesUnprotectedDataWithOneEmptyFirstRun)
{
    const std::string loose = CreateUserData("Height", false);
    const std::string kept = CreateUserData("Mass", true);
    ASSERT_FALSE(loose.empty());
    ASSERT_FALSE(kept.empty());
    for (const std::string& id : {loose, kept}) {
        // A new measurement already has run 1, so the first request for a next run gives 2.
        EXPECT_EQ(Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", id}})["runNumber"],
                  JsonValue(2));
        EXPECT_EQ(Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", id}})["runNumber"],
                  JsonValue(3));
        for (int run = 1; run <= 3; ++run) {
            EXPECT_EQ(Type(id, run, 0, "1.5"), JsonValue(true));
            EXPECT_EQ(Type(id, run, 1, "2.5"), JsonValue(true));
        }
    }
    // A run past the highest one that the experiment knows goes as well.
    EXPECT_EQ(Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", loose}})["runNumber"],
              JsonValue(4));
    // Only the unprotected measurement has run 4, while the request below names 3 as the highest
    // run; this cell would show up if run 4 were left over.
    EXPECT_EQ(Type(loose, 4, 0, "9"), JsonValue(true));
    // Checked before the deletion, so that the empty result afterwards cannot come from cells that
    // were never stored.
    EXPECT_EQ(Cell(loose, 2, 1), QStringLiteral("2.5"));
    EXPECT_EQ(Ask("DataEngineHandler", "GetNonProtectedUEDList"), JsonValue::array({loose}));

    // Run number 0 means every run here, not a run of its own.
    EXPECT_EQ(
        Ask("DataEngineHandler", "DeleteNonProtectedUEDRuns", {{"runNumber", 0}, {"highestRunNumber", 3}}),
        JsonValue(true));

    // Runs 1 to 4 are gone and a new run 1 with no cells stands in their place, so the measurement
    // is never left without a run.
    EXPECT_EQ(Runs(loose), (std::vector<RunShape>{{1, 0}}));
    EXPECT_EQ(Runs(kept), (std::vector<RunShape>{{1, 2}, {2, 2}, {3, 2}}));
}

// Only run 2 gets a cell, so run 1 counts 0 cells in both measurements from the start.
TEST_F(DataEngineUserDataTest, DeletingOneRunTakesItFromUnprotectedDataOnly)
{
    const std::string loose = CreateUserData("Height", false);
    const std::string kept = CreateUserData("Mass", true);
    for (const std::string& id : {loose, kept}) {
        Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", id}});
        EXPECT_EQ(Type(id, 2, 0, "7"), JsonValue(true));
    }

    EXPECT_EQ(
        Ask("DataEngineHandler", "DeleteNonProtectedUEDRuns", {{"runNumber", 2}, {"highestRunNumber", 2}}),
        JsonValue(true));
    // Run 2 goes with its cell and the empty run 1 stays; the protected measurement keeps both,
    // with the one cell in run 2.
    EXPECT_EQ(Runs(loose), (std::vector<RunShape>{{1, 0}}));
    EXPECT_EQ(Runs(kept), (std::vector<RunShape>{{1, 0}, {2, 1}}));

    // Its last run gone, the unprotected measurement gets its first run back.
    EXPECT_EQ(
        Ask("DataEngineHandler", "DeleteNonProtectedUEDRuns", {{"runNumber", 1}, {"highestRunNumber", 1}}),
        JsonValue(true));
    // The shape is the same as before the request, since the run taken away was empty as well; an
    // empty list here would mean that no new first run was made.
    EXPECT_EQ(Runs(loose), (std::vector<RunShape>{{1, 0}}));
    EXPECT_EQ(Runs(kept), (std::vector<RunShape>{{1, 0}, {2, 1}}));

    // Missing numbers do nothing.
    EXPECT_EQ(Ask("DataEngineHandler", "DeleteNonProtectedUEDRuns", {{"runNumber", 1}}), JsonValue());
}

// Covers both sides of the rule: a restore with no run missing changes nothing, and one after a
// measurement lost all its runs gives back a single empty run.
TEST_F(DataEngineUserDataTest, RestoringGivesARunOnlyWhenOneHasNone)
{
    const std::string loose = CreateUserData("Height", false);
    const std::string other = CreateUserData("Width", false);
    Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", loose}});

    // Both measurements still have runs, so neither the two runs of the first nor the one of the
    // second may change.
    Ask("DataEngineHandler", "RestoreUEDDataSets");
    EXPECT_EQ(Runs(loose), (std::vector<RunShape>{{1, 0}, {2, 0}}));
    EXPECT_EQ(Runs(other), (std::vector<RunShape>{{1, 0}}));

    // Removes the runs directly on the measurement, because the delete request would put a first
    // run back and there would be nothing to restore.
    RunOn(DataEngineController::GetWorker(), [&] {
        auto* measurement = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(
            ZData::GetRepository()->GetDataSource(QUuid(QString::fromStdString(other))));
        QList<QUuid> ids;
        // The ids are collected into a separate list first, so the loop does not walk the
        // measurement's own data sets while it deletes them.
        measurement->GetDataSetIDs(ids, 13);
        for (const QUuid& id : ids) {
            measurement->DeleteUserDataSet(id, false);
        }
    });
    // Without this the restore below could pass with nothing to do.
    ASSERT_TRUE(Runs(other).empty());
    EXPECT_TRUE(Ask("DataEngineHandler", "RestoreUEDDataSets").is_object());
    EXPECT_EQ(Runs(other), (std::vector<RunShape>{{1, 0}}));
    // The measurement that still had runs gets no extra one while the other is restored.
    EXPECT_EQ(Runs(loose), (std::vector<RunShape>{{1, 0}, {2, 0}}));
}

// Tells three answers apart: true for a stored or cleared cell, false for a well-formed request
// that has no place to write, and null for a missing or wrongly typed parameter.
TEST_F(DataEngineUserDataTest, CellsAreStoredOnlyInRunsOfTypedInData)
{
    const std::string id = CreateUserData("Height", false);
    const std::string calculation = CreateCalculationOnEngine();
    ASSERT_EQ(Type(id, 1, 0, "4.25"), JsonValue(true));
    // Row 1 is left out on purpose of the request: rows need not be filled in order, and text is
    // accepted next to a number.
    ASSERT_EQ(Type(id, 1, 2, "x"), JsonValue(true));

    struct Case
    {
        const char* what;
        JsonValue params;
        // An empty pair of braces makes a null value, the answer to malformed parameters.
        JsonValue result;
    } const cases[] = {
        {"an empty text clears the cell",
         {{"measurementEUID", id}, {"runNumber", 1}, {"dataIndex", 0}, {"stringValue", ""}},
         true},
        {"a run the measurement does not have",
         {{"measurementEUID", id}, {"runNumber", 4}, {"dataIndex", 0}, {"stringValue", "1"}},
         false},
        {"a negative row",
         {{"measurementEUID", id}, {"runNumber", 1}, {"dataIndex", -1}, {"stringValue", "1"}},
         false},
        {"a calculated measurement",
         {{"measurementEUID", calculation}, {"runNumber", 1}, {"dataIndex", 0}, {"stringValue", "1"}},
         false},
        {"no such measurement",
         {{"measurementEUID", "{00000000-0000-0000-0000-000000000001}"},
          {"runNumber", 1},
          {"dataIndex", 0},
          {"stringValue", "1"}},
         false},
        {"a number for the text",
         {{"measurementEUID", id}, {"runNumber", 1}, {"dataIndex", 0}, {"stringValue", 1}},
         {}},
        {"no row", {{"measurementEUID", id}, {"runNumber", 1}, {"stringValue", "1"}}, {}},
    };
    // The first case clears row 0 and a later one aims at the same cell with a number for its
    // text, so the cases must run in this order.
    for (const Case& item : cases) {
        EXPECT_EQ(Ask("DataEngineHandler", "SetUserEnteredDataValue", item.params), item.result) << item.what;
    }
    // Still empty after the refused requests, so none of them wrote into the cleared cell.
    EXPECT_EQ(Cell(id, 1, 0), QString());
    EXPECT_EQ(Cell(id, 1, 2), QStringLiteral("x"));
}

// The cases share one run and the accepted ones make it longer, so each limit depends on the rows
// stored before it.
TEST_F(DataEngineUserDataTest, ARowFarPastTheColumnsEndIsRefusedBeforeTheRunGrows)
{
    const std::string id = CreateUserData("Height", false);
    ASSERT_EQ(Type(id, 1, 0, "1"), JsonValue(true));
    // Row 1 stays empty but counts: with row 2 as the last one, the run has 3 cells.
    ASSERT_EQ(Type(id, 1, 2, "3"), JsonValue(true));
    struct Case
    {
        const char* what;
        int index;
        const char* text;
        bool stored;
        // The highest stored row plus one: row 3 gives 4 and row 1004 gives 1005. Row 1004 lies
        // 1000 past the count of 4 and is taken; row 2006 lies 1001 past the count of 1005 and is
        // refused. Refusals leave the count at 1005, and row 1005 then makes it 1006.
        uint32_t countAfter;
    } const cases[] = {
        {"the next empty row", 3, "4", true, 4},
        {"a row among the empty rows the table shows below the data", 1004, "5", true, 1005},
        {"a row past them", 2006, "6", false, 1005},
        {"a row just below fifty million", 49999999, "7", false, 1005},
        {"row fifty million", 50000000, "8", false, 1005},
        {"the largest row", 2147483647, "9", false, 1005},
        {"clearing a row far out", 49999999, "", false, 1005},
        {"the next empty row after the refusals", 1005, "10", true, 1006},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(Type(id, 1, item.index, item.text), JsonValue(item.stored)) << item.what;
        // Checked after every case, because a refused row must not lengthen the run even for a
        // moment that the next case could hide.
        EXPECT_EQ(Runs(id), (std::vector<RunShape>{{1, item.countAfter}})) << item.what;
    }
    EXPECT_EQ(Cell(id, 1, 1004), QStringLiteral("5"));
    EXPECT_EQ(Cell(id, 1, 1005), QStringLiteral("10"));
}

// Follows one measurement with an id chosen by the caller through creation, description and its
// next run, with refused requests in between.
TEST_F(DataEngineUserDataTest, CreatingAndDescribingTypedInMeasurements)
{
    const std::string chosen = "{6b1f3c2e-0d4a-4c47-9a57-2f1e8b9d0c11}";
    JsonValue created = Ask("DataEngineHandler", "CreateUEDMeasurement",
                            {{"measurementName", "Height"},
                             {"unitName", "cm"},
                             {"getNewSetGetsPriorSetDataBool", true},
                             {"protectDataFromRunDeletion", true},
                             {"measurementEUID", chosen}});
    ASSERT_TRUE(created.is_object()) << created.dump();
    // A valid id given as text is taken over as it stands, braces included.
    EXPECT_EQ(created["measurementEUID"], JsonValue(chosen));
    EXPECT_TRUE(created["runList"].is_array());
    // The first run exists right after creation and is empty, as there is no earlier run to copy
    // from.
    EXPECT_EQ(Runs(chosen), (std::vector<RunShape>{{1, 0}}));
    RunOn(DataEngineController::GetWorker(), [&] {
        auto* measurement = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(
            ZData::GetRepository()->GetDataSource(QUuid(QString::fromStdString(chosen))));
        // A failure here leaves only the lambda; the rest of the test still runs.
        ASSERT_NE(measurement, nullptr);
        // The request's flag is stored the other way round: protected data means that deletion
        // does not follow the runs.
        EXPECT_FALSE(measurement->GetDataSetDeletionFollowsRuns());
        EXPECT_TRUE(measurement->GetNewDataSetCopiesPriorDataSet());
        EXPECT_EQ(measurement->GetUnitName(), QStringLiteral("cm"));
    });

    // An id that is not text is ignored: the measurement gets one of its own.
    JsonValue numbered = Ask("DataEngineHandler", "CreateUEDMeasurement",
                             {{"measurementName", "Width"},
                              {"unitName", "cm"},
                              {"getNewSetGetsPriorSetDataBool", false},
                              {"protectDataFromRunDeletion", false},
                              {"measurementEUID", 12}});
    ASSERT_TRUE(numbered["measurementEUID"].is_string()) << numbered.dump();
    EXPECT_FALSE(QUuid(QString::fromStdString(numbered["measurementEUID"].get<std::string>())).isNull());

    // Leaving out the protection flag refuses the request with null; no default is put in its
    // place.
    EXPECT_EQ(
        Ask("DataEngineHandler", "CreateUEDMeasurement",
            {{"measurementName", "Depth"}, {"unitName", "cm"}, {"getNewSetGetsPriorSetDataBool", false}}),
        JsonValue());
    // The protected measurement is absent, and so is any trace of the refused one; only the one
    // with its own new id is listed.
    EXPECT_EQ(Ask("DataEngineHandler", "GetNonProtectedUEDList"),
              JsonValue::array({numbered["measurementEUID"]}));

    JsonValue described = Ask("DataEngineHandler", "GetDefaultUEDMeasurement", {{"measurementEUID", chosen}});
    EXPECT_EQ(described["measurementEUID"], JsonValue(chosen)) << described.dump();
    // A description carries no run list, unlike the answers that create a measurement or a run.
    EXPECT_FALSE(described.contains("runList"));
    // A calculation exists in the repository but is not typed-in data, so the answer is null, as
    // it is for the next run below.
    EXPECT_EQ(Ask("DataEngineHandler", "GetDefaultUEDMeasurement",
                  {{"measurementEUID", CreateCalculationOnEngine()}}),
              JsonValue());

    JsonValue next = Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", chosen}});
    EXPECT_EQ(next["runNumber"], JsonValue(2)) << next.dump();
    EXPECT_TRUE(next["runList"].is_array());
    EXPECT_EQ(
        Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", CreateCalculationOnEngine()}}),
        JsonValue());
}

// Notes the changes of type that a typed-in measurement announces.
class TypedDataNotices : public ZEventHandlerHost
{
public:
    // The delegate points at this object, so it must stay at one address while notices arrive; the
    // test keeps it behind a unique_ptr.
    explicit TypedDataNotices(ZData::IUserEnteredDataMeasurement& measurement)
    {
        measurement.DataTypeChanged.AddHandler(MakeDelegate(this, &TypedDataNotices::OnType));
    }
    void OnType(ZData::IUserEnteredDataMeasurement&, ZData::ZDataTypeChangedEventArgs& args)
    {
        // Old type first, then new, as in "0 to 1", the form the test's steps are compared with.
        mNotes.push_back(QStringLiteral("%1 to %2").arg(args.mOldType).arg(args.mNewType));
    }
    // Hands over the notes and leaves the list empty, so each call gives only the changes since
    // the last one.
    QStringList Take() { return std::exchange(mNotes, {}); }

    QStringList mNotes;
};

// The type belongs to the whole column: 0 before anything is typed, 1 while its cells are numbers,
// 2 as soon as one of them is a word.
TEST_F(DataEngineUserDataTest, TypedCellsDecideWhetherTheColumnHoldsNumbersOrText)
{
    const std::string id = CreateUserData("Height", false);
    ASSERT_FALSE(id.empty());
    std::unique_ptr<TypedDataNotices> notices;
    int type = -1;
    // Looks the measurement up anew on each call and is used only inside RunOn, so the repository
    // is read on its own worker.
    const auto measurement = [&id] {
        return dynamic_cast<ZData::IUserEnteredDataMeasurement*>(
            ZData::GetRepository()->GetDataSource(QUuid(QString::fromStdString(id))));
    };
    RunOn(DataEngineController::GetWorker(), [&] {
        // The handler is in place before the first cell is typed, so the change from 0 to 1 is
        // noted too.
        notices = std::make_unique<TypedDataNotices>(*measurement());
        type = measurement()->GetDataType();
    });
    // Nothing typed yet: nothing evaluated.
    EXPECT_EQ(type, 0);

    struct Step
    {
        const char* what;
        int index;
        const char* text;
        int type;
        // Empty where the type stays the same: a notice is due only for a change. Clearing "abc"
        // still leaves "def", so the type stays 2; replacing "def" with 5 leaves 1.5, 2.125, 4 and
        // 5, and the column goes back to 1.
        QStringList notes;
    } const steps[] = {
        {"a first number", 0, "1.5", 1, {"0 to 1"}},
        {"a second number", 1, "2.125", 1, {}},
        {"a word", 2, "abc", 2, {"1 to 2"}},
        {"a number beside the word", 3, "4", 2, {}},
        {"a second word", 4, "def", 2, {}},
        {"the first word cleared, the second left", 2, "", 2, {}},
        {"the last word replaced by a number", 4, "5", 1, {"2 to 1"}},
    };
    // Each step works on the cells left by the ones before, so the order of the table matters.
    for (const Step& step : steps) {
        ASSERT_EQ(Type(id, 1, step.index, step.text), JsonValue(true)) << step.what;
        QStringList notes;
        RunOn(DataEngineController::GetWorker(), [&] {
            // Notes and type are read in the same call on the worker, so both describe the column
            // after this step.
            notes = notices->Take();
            type = measurement()->GetDataType();
        });
        EXPECT_EQ(type, step.type) << step.what;
        EXPECT_EQ(notes, step.notes) << step.what;
    }
    // Released on the worker that made it, while the engine is still running, and not at the end
    // of the test on the test's thread.
    RunOn(DataEngineController::GetWorker(), [&] { notices.reset(); });
}

} // namespace DataEngineUserDataTest
