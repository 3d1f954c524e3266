/*
 * Drives a table view model through JSON requests, in which a "Function" number picks the
 * operation, and checks the answers, the events the table sends and the map from its columns to
 * its inputs. The fixture makes a new table for each test and keeps its id, and its helpers put
 * that id on each request. Work on the engine's own objects is posted to the engine's worker,
 * while requests are sent from the test body. Connected data and statistics arrive later than the
 * answer to the request that asked for them, so tests poll until the wanted state shows and only
 * then compare exact values. The tests on manual sampling also set up the shared experiment
 * control, whose manual targets decide where the preview row lies.
 */
#include "viewmodels/ViewModelRequestsTest.h"

#include "core/values/ZStoredString.h"
#include "data/api/IDataBundlenD.h"
#include "data/api/IRepository.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "support/WaitFor.h"
#include "viewmodels/TableViewModel.h"
#include "viewmodels/ViewModelHandler.h"
#include "viewmodels/ViewModelText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// A table made through the dispatcher; its model is looked at on the engine's worker.
class TableViewModelTest : public ViewModelRequestsTest
{
protected:
    // The base fixture must be set up first, since creating the table goes through it. A fatal
    // failure here keeps the test body from running with an empty table id.
    void SetUp() override
    {
        ViewModelRequestsTest::SetUp();
        mTable = Create(4);
        ASSERT_FALSE(mTable.empty());
    }
    // The tests use these Function numbers: 1 inserts a column, 2 deletes columns, 3 reads
    // statistics, 4 connects a column, 5 reads a window of rows, 6 reads the last rows, 7 writes a
    // cell, 8 clears one, 9 selects cells, 10 keeps the preview row, 12 adds connected columns, 13
    // gives a column a new typed-in measurement, 14 renames that measurement and 15 sets its unit
    // name.
    JsonValue Table(JsonValue params) { return RequestTo(mTable, std::move(params)); }
    // Copies the model's map from column position to bundle input number. The copy is made on the
    // worker and written through a reference, so this relies on RunOn returning only once the
    // lambda has run.
    std::map<uint32_t, uint32_t> ColumnMap()
    {
        std::map<uint32_t, uint32_t> map;
        RunOn(DataEngineController::GetWorker(), [&] {
            auto* model = dynamic_cast<TableViewModel*>(ViewModelHandler::GetInstance()->FindViewModel(
                QUuid::fromString(QString::fromStdString(mTable))));
            // The cast gives null when no model has this id or when it is of another type. The map
            // then stays empty, which a test sees as a table without columns.
            if (model != nullptr) {
                map = model->GetColumnMap();
            }
        });
        return map;
    }
    // Builds one entry of a ConnectionInfoList, with the same keys that Function 4 takes directly.
    // With run 0 a typed-in measurement is connected to its latest run, and the answer gives that
    // run's real number.
    JsonValue Connection(uint32_t column, const std::string& id, int run)
    {
        return {
            {"ColumnIndex", column}, {"MeasurementEUID", id}, {"UnitType", UnitOf(id)}, {"RunNumber", run}};
    }
    // Plugs the force sensor, starts a recording in that recording mode and connects a new column 0 to
    // its run; the connection's answer. The force measurement's EUID goes to force (empty when none came).
    JsonValue RecordForceInColumn(int recordingMode, std::string& force)
    {
        int unit = -1;
        PlugForceMeasurement(force, unit);
        // Without a measurement there is nothing to record, so this returns a null value before
        // any recording starts. Callers check force before they look at the answer.
        if (force.empty()) {
            return JsonValue();
        }
        int run = 0;
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZExperimentControl* control = ZExperimentControl::GetInstance();
            // The mode has to be in the active settings before the recording starts. The tests
            // pass 1 for a recording that runs on by itself and 2 for manual sampling.
            control->GetActiveSettings()->SetRecordingMode(recordingMode);
            ZNumberedObjectID id;
            EXPECT_TRUE(control->StartRecording(id));
            run = id.GetNumber();
        }));
        // Function 4 refuses a column that does not exist, so column 0 is added before it is
        // connected.
        AddEmptyColumns(1);
        return Table({{"Function", 4},
                      {"ColumnIndex", 0},
                      {"MeasurementEUID", force},
                      {"UnitType", unit},
                      {"RunNumber", run}});
    }
    // Adds columns 0 .. n-1 through Function 12 (unconnected).
    void AddEmptyColumns(uint32_t n)
    {
        // The columns must be added in ascending order on an empty table: each request names the
        // current column count and so appends, while a number beyond the count is refused.
        for (uint32_t column = 0; column < n; ++column) {
            Table({{"Function", 1}, {"ColumnIndex", column}});
        }
    }
    // Reads count rows from row first on, without statistics. The mode travels with each request;
    // the manual sampling tests pass 2 to get the preview row and the kept counts.
    JsonValue Rows(int first, int count, int mode = 1)
    {
        JsonValue rows = Table({{"Function", 5},
                                {"DataIndex", first},
                                {"NumPoints", count},
                                {"RecordingMode", mode},
                                {"GetStatistics", false}});
        // The base fixture's check on the last result runs for each window read here, so a test
        // that only compares cells covers the written form of the answer too.
        ExpectLastResultWrittenAsItReads();
        return rows;
    }
    // Waits until every connected column has at least count values.
    bool WaitForRows(uint32_t count)
    {
        // Polls instead of reading once, because a column's values reach the table some time after
        // the connect request is answered. ColumnCounts holds whole column lengths, not the part
        // in the window, so counts above 1000 can be awaited as well.
        return WaitFor(
            [&] {
                const JsonValue rows = Rows(0, 1000);
                if (!rows["TableDataInfo"].is_object()) {
                    return false;
                }
                // With no columns there is nothing to compare and the wait ends at once, so a
                // column has to be connected before this is called.
                for (const JsonValue& n : rows["TableDataInfo"]["ColumnCounts"]) {
                    if (n.get<uint32_t>() < count) {
                        return false;
                    }
                }
                return true;
            },
            20000);
    }

    // Typed-in runs get their numbers from the engine, so tests look the number up on the worker
    // and compare answers with it instead of a fixed value.
    static int LatestRunNumber(const std::string& id)
    {
        int run = -1;
        RunOn(DataEngineController::GetWorker(), [&] { run = LatestRun(id)->GetDataGroupNumber(); });
        return run;
    }

    // Id of the table as text. It addresses requests and events, and is turned back into a QUuid
    // to find the model itself.
    std::string mTable;
};

// Writes each text once with WriteViewModelText and once with the general JSON writer and requires
// the same bytes. The general writer is the reference, so no escaped form is spelled out here.
TEST(TableCellText, CellTextsAreWrittenAsTheJsonWriterWritesThem)
{
    // These cover an empty text, an exponent, a quote, a backslash, control characters, characters
    // of two, three and four UTF-8 bytes, and a high surrogate with no partner.
    const QString cases[] = {QStringLiteral("1.5"),
                             QString(),
                             QStringLiteral("-2.5E-07"),
                             QStringLiteral("say \"hi\""),
                             QStringLiteral("a\\b"),
                             QStringLiteral("line\nbreak\x01"),
                             QString::fromUtf8("25 \xC2\xB5m \xE2\x88\x92 \xF0\x9F\x98\x80"),
                             QString(QChar(0xD800))};
    std::vector<QString> texts(std::begin(cases), std::end(cases));
    // Texts are narrowed four units at a time: each unit that needs escaping or is not ASCII, at every
    // place of a group and in the tail, and plain texts at the edge of the short path's room.
    const ushort units[] = {'"', '\\', 0x1F, 0x7F, 0x80, 0xFF, 0x100, 0x122, 0x15C, 0x2028, 0xD800};
    for (const ushort unit : units) {
        // The text has nine units, so places 0 to 3 and 4 to 7 fill two groups of four and place 8
        // is the tail.
        for (int at = 0; at < 9; ++at) {
            QString text = QStringLiteral("-12345.67");
            text[at] = QChar(unit);
            texts.push_back(text);
        }
    }
    // Lengths 3 to 9 give tails of zero to three units around one and two full groups; 61 to 64
    // lie around the room of the short path.
    for (int length : {3, 4, 5, 6, 7, 8, 9, 61, 62, 63, 64}) {
        QString text;
        for (int i = 0; i < length; ++i) {
            // The literal has 14 characters, so the remainder never reaches its terminating zero.
            text += QChar("-0123456789.E+"[i % 14]);
        }
        texts.push_back(text);
    }
    for (const QString& text : texts) {
        // Both outputs start with the same character, so a writer that replaced the string while
        // the other appended to it would show up as a difference.
        std::string ours = "x";
        WriteViewModelText(text, ours);
        std::string writer = "x";
        ASSERT_TRUE(WriteJson(JsonValue(ViewModelText(text)), writer));
        EXPECT_EQ(ours, writer) << text.toStdString();
    }
}

TEST_F(TableViewModelTest, ColumnsInsertAndDeleteThroughTheMapWithoutRenumberingInputs)
{
    AddEmptyColumns(3);
    EXPECT_EQ(Table({{"Function", 1}, {"ColumnIndex", 0}}), JsonValue({{"ColumnIndex", 0}}));
    // The new column takes the next free input, 3, and the old columns move one place to the right
    // but keep inputs 0, 1 and 2.
    EXPECT_EQ(ColumnMap(), (std::map<uint32_t, uint32_t>{{0, 3}, {1, 0}, {2, 1}, {3, 2}}));
    EXPECT_EQ(Table({{"Function", 2}, {"ColumnIndex", 1}, {"NumColumns", 1}}),
              JsonValue({{"success", true}, {"columnIndex", 1}}));
    // Column 1 was on input 0. With that input gone the higher ones close up by one, so the inputs
    // 3, 1 and 2 that remain become 2, 0 and 1.
    EXPECT_EQ(ColumnMap(), (std::map<uint32_t, uint32_t>{{0, 2}, {1, 0}, {2, 1}}));
    // The last column on the input of its own number leaves the others alone.
    Table({{"Function", 1}, {"ColumnIndex", 3}});
    Table({{"Function", 2}, {"ColumnIndex", 3}, {"NumColumns", 1}});
    EXPECT_EQ(ColumnMap(), (std::map<uint32_t, uint32_t>{{0, 2}, {1, 0}, {2, 1}}));
    // Deleting no columns counts as a success and changes nothing.
    EXPECT_EQ(Table({{"Function", 2}, {"ColumnIndex", 0}, {"NumColumns", 0}}),
              JsonValue({{"success", true}, {"columnIndex", 0}}));
    // A count past the end is cut to the columns there are.
    EXPECT_EQ(Table({{"Function", 2}, {"ColumnIndex", 1}, {"NumColumns", 50}}),
              JsonValue({{"success", true}, {"columnIndex", 1}}));
    // Columns 1 and 2, on inputs 0 and 1, are gone, so the column left on input 2 closes up to
    // input 0.
    EXPECT_EQ(ColumnMap(), (std::map<uint32_t, uint32_t>{{0, 0}}));
}

// Two kinds of bad request are told apart: a well-formed one that names a missing column is
// answered with a ConnectError, while one with an unusable or missing parameter gets no result at
// all. Neither may touch the columns.
TEST_F(TableViewModelTest, RequestsNamingMissingColumnsOrBadNumbersAreRefusedAndChangeNothing)
{
    const std::string id = TypedIn("Height");
    AddEmptyColumns(2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only columns 0 and 1 exist, so 2 is the first missing one. The index -1 is still a whole
    // 32-bit number, which is why it is refused here and not ignored like the list below.
    const JsonValue refused[] = {
        {{"Function", 1}, {"ColumnIndex", 5}},
        {{"Function", 4}, {"ColumnIndex", 7}, {"MeasurementEUID", id}, {"UnitType", 0}, {"RunNumber", 0}},
        {{"Function", 7}, {"ColumnIndex", 9}, {"DataIndex", 0}, {"StringValue", "x"}},
        {{"Function", 8}, {"ColumnIndex", -1}, {"DataIndex", 0}},
        {{"Function", 14}, {"ColumnIndex", 2}, {"MeasurementEUID", id}, {"MeasurementName", "n"}},
    };
    for (const JsonValue& params : refused) {
        const JsonValue answer = Table(params);
        EXPECT_TRUE(answer.is_object() && answer.contains("ConnectError")) << params.dump() << answer.dump();
    }
    // Integer keys that are not whole 32-bit numbers count as missing: no result.
    const JsonValue ignored[] = {
        {{"Function", 1}, {"ColumnIndex", nan}},
        {{"Function", 1}, {"ColumnIndex", 4294967296.0}},
        {{"Function", 2}, {"ColumnIndex", "0"}, {"NumColumns", 1}},
        {{"Function", 5}, {"DataIndex", 0}, {"NumPoints", 10}, {"RecordingMode", 1}},
    };
    for (const JsonValue& params : ignored) {
        const JsonValue answer = Table(params);
        EXPECT_FALSE(answer.is_object() && (answer.contains("ColumnIndex") || answer.contains("success") ||
                                            answer.contains("TableDataInfo")))
            << params.dump() << answer.dump();
    }
    EXPECT_EQ(ColumnMap(), (std::map<uint32_t, uint32_t>{{0, 0}, {1, 1}}));
    // A list holding something other than objects is malformed as a whole.
    const JsonValue list = Table({{"Function", 12}, {"ConnectionInfoList", {Connection(2, id, 0), 3}}});
    EXPECT_TRUE(list.contains("ConnectError")) << list.dump();
    EXPECT_EQ(ColumnMap().size(), 2u);
}

TEST_F(TableViewModelTest, AddColumnsNeedsTheNextColumnNumbersAndConnectsThem)
{
    const std::string a = TypedIn("Mass", "g");
    const std::string b = TypedIn("Volume", "mL");
    // On an empty table the entries must be numbered from 0 without gaps. Each entry gets its own
    // result, in the order of the list.
    JsonValue added =
        Table({{"Function", 12}, {"ConnectionInfoList", {Connection(0, a, 0), Connection(1, b, 0)}}});
    ASSERT_EQ(added["success"], true) << added.dump();
    ASSERT_EQ(added["ColumnResults"].size(), 2u);
    EXPECT_EQ(added["ColumnResults"][1]["MeasurementEUID"], b);
    EXPECT_EQ(added["ColumnResults"][1]["RunNumber"], LatestRunNumber(b));
    // Typed-in measurements are answered with this source type; the answer for a sensor column has
    // no such key.
    EXPECT_EQ(added["ColumnResults"][1]["DataSourceType"], 1001);
    EXPECT_EQ(added["ColumnResults"][1]["success"], true);

    // With two columns present, column 2 is the right next number but 4 leaves out 3. The request
    // as a whole reports failure without any ColumnResults, while the column added before the bad
    // entry stays, so the table ends with three.
    added = Table({{"Function", 12}, {"ConnectionInfoList", {Connection(2, a, 0), Connection(4, b, 0)}}});
    EXPECT_EQ(added, JsonValue({{"success", false}}));
    EXPECT_EQ(ColumnMap().size(), 3u);
}

TEST_F(TableViewModelTest, TypedInCellsAreWrittenClearedAndReadBackAsRows)
{
    const std::string id = TypedIn("Length");
    ASSERT_EQ(Table({{"Function", 12}, {"ConnectionInfoList", {Connection(0, id, 0)}}})["success"], true);
    JsonValue changed;
    // The event comes after the answer to the connect request. The value is kept outside the
    // lambda, so an event found in one poll is still there after the loop; it stays null, and the
    // wait goes on, until one arrives.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const JsonValue& event : EventsOf(mTable, "InputDataSetChanged")) {
                changed = event["params"];
            }
            return changed.is_object();
        },
        20000));
    EXPECT_EQ(changed, JsonValue({{"ColumnIndex", 0}, {"RunNumber", LatestRunNumber(id)}}));
    JsonValue written =
        Table({{"Function", 7}, {"ColumnIndex", 0}, {"DataIndex", 0}, {"StringValue", "1.5"}});
    // Row 1 is the next empty row once row 0 is written, so the column grows by one value at a
    // time.
    Table({{"Function", 7}, {"ColumnIndex", 0}, {"DataIndex", 1}, {"StringValue", "2.5"}});
    EXPECT_EQ(written, JsonValue({{"dataError", 0},
                                  {"StringValue", "1.5"},
                                  {"MeasurementEUID", id},
                                  {"RunNumber", LatestRunNumber(id)},
                                  {"dataIndex", 0}}));
    ASSERT_TRUE(WaitForRows(2));
    JsonValue rows = Rows(0, 10);
    EXPECT_EQ(rows["TableDataInfo"]["DataExists"], true);
    // The window asks for ten rows but the column has two, so the last index is cut to row 1.
    EXPECT_EQ(rows["TableDataInfo"]["LastDataIndex"], 1);
    ASSERT_EQ(rows["TableDataInfo"]["TableData"].size(), 1u);
    ASSERT_EQ(rows["TableDataInfo"]["TableData"][0].size(), 2u);

    // Clearing answers like writing, but without a StringValue.
    const JsonValue cleared = Table({{"Function", 8}, {"ColumnIndex", 0}, {"DataIndex", 1}});
    EXPECT_EQ(cleared, JsonValue({{"dataError", 0},
                                  {"MeasurementEUID", id},
                                  {"RunNumber", LatestRunNumber(id)},
                                  {"dataIndex", 1}}));
}

TEST_F(TableViewModelTest, ACellFarPastItsColumnsEndIsRefusedBeforeTheRunGrows)
{
    const std::string id = TypedIn("Length");
    ASSERT_EQ(Table({{"Function", 12}, {"ConnectionInfoList", {Connection(0, id, 0)}}})["success"], true);
    ASSERT_EQ(
        Table({{"Function", 7}, {"ColumnIndex", 0}, {"DataIndex", 0}, {"StringValue", "1"}})["dataError"], 0);
    // The limit is measured from the column's end, so the first value must have reached the table
    // before the far rows are tried.
    ASSERT_TRUE(WaitForRows(1));
    struct Case
    {
        int function;
        int row;
        int error;
    };
    // The next empty rows a table shows may be typed into; a row far out never pads the run.
    const Case cases[] = {{7, 49999999, 2}, {8, 50000000, 2}, {7, 2147483647, 2}, {7, 1001, 0}, {7, 3003, 2}};
    for (const Case& c : cases) {
        JsonValue params = {{"Function", c.function}, {"ColumnIndex", 0}, {"DataIndex", c.row}};
        if (c.function == 7) {
            params["StringValue"] = "2";
        }
        EXPECT_EQ(Table(params)["dataError"], c.error) << c.row;
    }
    ASSERT_TRUE(WaitForRows(1002));
    // The exact count shows that the refused rows added nothing: rows 0 to 1001 make 1002.
    EXPECT_EQ(Rows(0, 10)["TableDataInfo"]["ColumnCounts"], JsonValue({1002}));
}

TEST_F(TableViewModelTest, EmptyTableAndWindowsOfTheLastRows)
{
    // A table without columns still answers with every part present. DataExists is false,
    // DataIsEmpty is false as well, and the arrays are empty rather than missing.
    JsonValue rows = Rows(0, 10);
    EXPECT_EQ(rows["TableDataInfo"]["DataExists"], false);
    EXPECT_EQ(rows["TableDataInfo"]["DataIsEmpty"], false);
    EXPECT_EQ(rows["TableDataInfo"]["ColumnCounts"], JsonValue::array());
    EXPECT_EQ(rows["TableDataInfo"]["TableData"], JsonValue::array());

    const std::string id = TypedIn("Speed");
    for (int i = 0; i < 25; ++i) {
        Append(id, i * 2.0);
    }
    Table({{"Function", 12}, {"ConnectionInfoList", {Connection(0, id, 0)}}});
    ASSERT_TRUE(WaitForRows(25));
    struct Case
    {
        int points;
        int first;
    } cases[] = {{10, 15}, {30, 0}, {25, 0}};
    // With 25 values the window starts at 25 less the points asked for, but not below 0: 10 points
    // start at row 15, while 30 and 25 points start at row 0. The last row is 24 each time.
    for (const Case& c : cases) {
        const JsonValue last =
            Table({{"Function", 6}, {"NumPoints", c.points}, {"RecordingMode", 1}, {"GetStatistics", true}});
        EXPECT_EQ(last["TableDataInfo"]["FirstDataIndex"], c.first) << c.points;
        EXPECT_EQ(last["TableDataInfo"]["LastDataIndex"], 24) << c.points;
        ExpectLastResultWrittenAsItReads();
        // Statistics asked for along with the rows come as one entry per column.
        EXPECT_EQ(last["TableDataStats"].size(), 1u);
    }
}

// Columns are read a block of rows at a time: windows that start and end at the blocks' edges and past
// the column's end show each row as the row's own read does.
TEST_F(TableViewModelTest, WindowsAcrossReadBlocksShowEachRowAsItsOwnReadDoes)
{
    // 130 values put two rows beyond row 128, so windows can cross the edges at 64 and 128 and
    // also run past the end.
    constexpr int kValues = 130;
    const std::string id = TypedIn("Depth");
    for (int i = 0; i < kValues; ++i) {
        // Neighbouring rows differ by 0.75, so a window that is off by one row shows other values.
        Append(id, i * 0.75 - 40.0);
    }
    Table({{"Function", 12}, {"ConnectionInfoList", {Connection(0, id, 0)}}});
    ASSERT_TRUE(WaitForRows(kValues));
    std::vector<std::string> expected;
    // The expected texts are read straight from the bundle, one row at a time, on the worker, so
    // they do not depend on the window reading under test.
    RunOn(DataEngineController::GetWorker(), [&] {
        auto* model = dynamic_cast<TableViewModel*>(ViewModelHandler::GetInstance()->FindViewModel(
            QUuid::fromString(QString::fromStdString(mTable))));
        // A fatal check inside a lambda leaves only the lambda. The size check after it is what
        // ends the test when the model was not found.
        ASSERT_NE(model, nullptr);
        // The bundle is addressed by input number, not by column position, so column 0 has to be
        // looked up in the map first.
        const uint32_t input = model->GetColumnMap().at(0);
        for (uint32_t row = 0; row < kValues; ++row) {
            ZStoredString text;
            EXPECT_EQ(model->GetBundle()->GetInputValueText(input, row, text), 0u) << row;
            expected.push_back(text.GetText().toStdString());
        }
    });
    ASSERT_EQ(expected.size(), static_cast<size_t>(kValues));
    struct Case
    {
        int first;
        int count;
    } cases[] = {{0, 200}, {0, 130}, {0, 64},   {0, 65},  {0, 128}, {0, 129},  {63, 2}, {64, 64},
                 {64, 66}, {66, 64}, {127, 10}, {129, 1}, {130, 5}, {500, 10}, {0, 0},  {5, 0}};
    for (const Case& c : cases) {
        const JsonValue info = Rows(c.first, c.count)["TableDataInfo"];
        // Rows that exist inside the window. From row 127, 10 rows give min(10, 3) = 3; from row
        // 500 the difference is -370, which becomes 0.
        const int shown = std::max(0, std::min(c.count, kValues - c.first));
        // The start is held at 130 so that a window such as 500+10 gives an empty range at the end
        // instead of an iterator beyond it.
        std::vector<std::string> want(expected.begin() + std::min(c.first, kValues),
                                      expected.begin() + std::min(c.first, kValues) + shown);
        std::vector<std::string> got;
        // Even a window with no rows keeps one entry for the column, which is then empty.
        ASSERT_EQ(info["TableData"].size(), 1u) << c.first << "+" << c.count;
        for (const JsonValue& cell : info["TableData"][0]) {
            got.push_back(cell.get<std::string>());
        }
        EXPECT_EQ(got, want) << c.first << "+" << c.count;
        EXPECT_EQ(info["DataExists"], shown > 0) << c.first << "+" << c.count;
        EXPECT_EQ(info["DataIsEmpty"], false) << c.first << "+" << c.count;
        // For 127+10 three rows are shown and the last is 127 + 3 - 1 = 129. An empty window
        // reports 0, so this value means a row only when DataExists is true.
        EXPECT_EQ(info["LastDataIndex"], shown > 0 ? c.first + shown - 1 : 0) << c.first << "+" << c.count;
        EXPECT_EQ(info["ColumnCounts"], JsonValue({kValues})) << c.first << "+" << c.count;
    }
}

// Texts of a text column go into the answer as the JSON writer writes them, short plain ones and others
// alike, on both sides of a read block's edge.
TEST_F(TableViewModelTest, TextCellsThatNeedEscapingAreWrittenAmongPlainOnes)
{
    const std::string id = TypedIn("Notes");
    ASSERT_EQ(Table({{"Function", 12}, {"ConnectionInfoList", {Connection(0, id, 0)}}})["success"], true);
    // The five kinds take turns and each gets its row number, so all cells differ. Row 64, just
    // past the edge, holds the 70-character text, too long for the short path.
    const std::string kinds[] = {"plain", "say \"hi\"", "25 \xC2\xB5m", "back\\slash", std::string(70, 'w')};
    std::vector<std::string> typed;
    for (int row = 0; row < 68; ++row) {
        typed.push_back(kinds[row % 5] + " " + std::to_string(row));
        ASSERT_EQ(Table({{"Function", 7},
                         {"ColumnIndex", 0},
                         {"DataIndex", row},
                         {"StringValue", typed.back()}})["dataError"],
                  0)
            << row;
    }
    ASSERT_TRUE(WaitForRows(68));
    // Comparing the parsed cells shows that no text was changed; the check inside Rows covers how
    // they were written.
    const JsonValue info = Rows(0, 100)["TableDataInfo"];
    ASSERT_EQ(info["TableData"].size(), 1u) << info.dump();
    EXPECT_EQ(info["TableData"][0], JsonValue(typed));
}

TEST_F(TableViewModelTest, StatisticsArriveAsAnEventAndOnRequest)
{
    const std::string id = TypedIn("Width");
    for (double value : {4.0, 1.0, 7.0}) {
        Append(id, value);
    }
    Table({{"Function", 12}, {"ConnectionInfoList", {Connection(0, id, 0)}}});
    JsonValue stats;
    // The wait asks for a text under "1" and not just for DataExists, because the values are
    // parsed below and std::stod throws on an empty text.
    ASSERT_TRUE(WaitFor(
        [&] {
            stats = Table({{"Function", 3}});
            return stats["TableDataStats"].size() == 1 && stats["TableDataStats"][0]["DataExists"] == true &&
                   stats["TableDataStats"][0]["1"] != "";
        },
        20000))
        << stats.dump();
    const JsonValue& column = stats["TableDataStats"][0];
    ASSERT_FALSE(column["0"].get<std::string>().empty()) << stats.dump();
    // Key "0" holds the smallest value and "1" the largest, so 4, 1 and 7 give 1 and 7. Both are
    // texts formatted for display.
    EXPECT_DOUBLE_EQ(std::stod(column["0"].get<std::string>()), 1.0);
    EXPECT_DOUBLE_EQ(std::stod(column["1"].get<std::string>()), 7.0);
    for (const char* key : {"2", "3", "4"}) {
        EXPECT_TRUE(column[key].is_string()) << key;
    }
    JsonValue events;
    // Events are gathered over all polls and the last one is compared, since statistics may be
    // completed more than once while the values come in.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const JsonValue& event : EventsOf(mTable, "StatisticsComplete")) {
                events.push_back(event);
            }
            return !events.empty();
        },
        20000));
    const JsonValue& params = events.back()["params"];
    EXPECT_EQ(params["ColumnIndex"], 0);
    EXPECT_EQ(params["ColumnDataStats"]["DataExists"], true);
    // The event and the requested answer must show the same text for the same column.
    EXPECT_EQ(params["ColumnDataStats"]["1"], column["1"]);
}

// A column that exists but is unconnected gets a new measurement through Function 13. The second
// one is named "Data Set 2" because the first already holds "Data Set 1".
TEST_F(TableViewModelTest, UserEnteredColumnsGetFreeNamesAndCanBeRenamed)
{
    AddEmptyColumns(2);
    const JsonValue first = Table({{"Function", 13}, {"ColumnIndex", 0}});
    const JsonValue second = Table({{"Function", 13}, {"ColumnIndex", 1}});
    EXPECT_EQ(first["MeasurementName"], "Data Set 1") << first.dump();
    EXPECT_EQ(second["MeasurementName"], "Data Set 2");
    EXPECT_EQ(first["UnitName"], "units");
    EXPECT_EQ(first["RunNumber"], 1);
    EXPECT_EQ(first["DataSourceType"], 1001);
    const std::string id = first["MeasurementEUID"].get<std::string>();
    // A number typed into the new column shows three decimals.
    ASSERT_EQ(
        Table({{"Function", 7}, {"ColumnIndex", 0}, {"DataIndex", 0}, {"StringValue", "1.5"}})["dataError"],
        0);
    JsonValue cells;
    EXPECT_TRUE(WaitFor([&] {
        cells = Rows(0, 1)["TableDataInfo"]["TableData"][0];
        return !cells.empty();
    }));
    EXPECT_EQ(cells, JsonValue({"1.500"}));

    // A measurement may be given the name it already has, but not an empty one or that of another
    // measurement. Quotes are allowed in names.
    struct Case
    {
        const char* name;
        bool success;
    } cases[] = {{"Data Set 1", true}, {"", false}, {"Data Set 2", false}, {"Pressure \"x\"", true}};
    for (const Case& c : cases) {
        const JsonValue answer = Table(
            {{"Function", 14}, {"ColumnIndex", 0}, {"MeasurementEUID", id}, {"MeasurementName", c.name}});
        EXPECT_EQ(answer["success"], c.success) << c.name;
        // The Error key is there exactly when the renaming failed.
        EXPECT_EQ(answer.contains("Error"), !c.success) << c.name;
    }
    EXPECT_EQ(Table({{"Function", 15}, {"ColumnIndex", 1}, {"MeasurementEUID", id}, {"UnitName", "kPa"}}),
              JsonValue({{"success", true}}));
}

TEST_F(TableViewModelTest, SensorColumnsAreNotEditableAndShowARecordingAsItArrives)
{
    std::string force;
    const JsonValue connected = RecordForceInColumn(1, force);
    ASSERT_FALSE(force.empty());
    EXPECT_EQ(connected["MeasurementEUID"], force) << connected.dump();
    EXPECT_FALSE(connected.contains("DataSourceType"));
    // The result is dropped on purpose: events raised by connecting are taken out here, so the
    // check for data-changed events below sees only those of the recording.
    EventsOf(mTable);
    // The device delivers values only when it is advanced, and this has to follow the connection
    // to show data arriving in a live column.
    mDevice->Advance(1000);
    JsonValue rows;
    ASSERT_TRUE(WaitFor(
        [&] {
            rows = Table({{"Function", 6}, {"NumPoints", 5}, {"RecordingMode", 1}, {"GetStatistics", false}});
            // More than ten values are awaited, so that the last five rows surely fill the window.
            return rows["TableDataInfo"]["ColumnCounts"].size() == 1 &&
                   rows["TableDataInfo"]["ColumnCounts"][0].get<int>() > 10;
        },
        20000))
        << rows.dump();
    EXPECT_EQ(rows["TableDataInfo"]["TableData"][0].size(), 5u);
    // While recording the page polls; no data-changed events reach it.
    EXPECT_EQ(EventsOf(mTable, "BundleDataChanged"), JsonValue::array());
    // Both writing and clearing are refused with just the error, without the measurement or run
    // that an accepted edit names.
    for (const JsonValue& params :
         {JsonValue({{"Function", 7}, {"ColumnIndex", 0}, {"DataIndex", 0}, {"StringValue", "1"}}),
          JsonValue({{"Function", 8}, {"ColumnIndex", 0}, {"DataIndex", 0}})}) {
        EXPECT_EQ(Table(params), JsonValue({{"dataError", 2}})) << params.dump();
    }
    // The recording belongs to the shared experiment control and not to the table, so the test
    // ends it itself, on the worker.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] { ZExperimentControl::GetInstance()->Stop(); }));
}

TEST_F(TableViewModelTest, TypeChangesOfATypedInColumnReachThePage)
{
    const std::string id = TypedIn("Colour");
    Table({{"Function", 12}, {"ConnectionInfoList", {Connection(0, id, 0)}}});
    // Events from connecting the column are taken out first, so the count of one below belongs to
    // the typed text alone.
    EventsOf(mTable);
    // Text in a column whose values were numbers turns the measurement into a text measurement.
    ASSERT_EQ(
        Table({{"Function", 7}, {"ColumnIndex", 0}, {"DataIndex", 0}, {"StringValue", "abc"}})["dataError"],
        0);
    JsonValue events = AwaitEventsOf(mTable, "UEDDataTypeChanged");
    ASSERT_FALSE(events.empty());
    // Exactly one event is expected, so a change reported twice for the same column fails the
    // test.
    ASSERT_EQ(events.size(), 1u) << events.dump();
    EXPECT_EQ(events[0]["params"]["MeasurementEUID"], id);
    EXPECT_TRUE(events[0]["params"]["measurementDataType"].is_number());
    // Once the column reads another measurement, that measurement's changes arrive.
    const std::string other = TypedIn("Shade");
    // The column is pointed at another measurement in place, without being deleted; the table must
    // then follow the new one.
    Table({{"Function", 4},
           {"ColumnIndex", 0},
           {"MeasurementEUID", other},
           {"UnitType", UnitOf(other)},
           {"RunNumber", 0}});
    EventsOf(mTable);
    ASSERT_EQ(
        Table({{"Function", 7}, {"ColumnIndex", 0}, {"DataIndex", 0}, {"StringValue", "xyz"}})["dataError"],
        0);
    events = AwaitEventsOf(mTable, "UEDDataTypeChanged");
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.size(), 1u) << events.dump();
    EXPECT_EQ(events[0]["params"]["MeasurementEUID"], other);
}

TEST_F(TableViewModelTest, SelectingCellsAndKeepingAPreviewRowWithoutTargets)
{
    const std::string id = TypedIn("Depth");
    for (double value : {1.0, 2.0, 3.0, 4.0}) {
        Append(id, value);
    }
    Table({{"Function", 12}, {"ConnectionInfoList", {Connection(0, id, 0)}}});
    ASSERT_TRUE(WaitForRows(4));
    // Polls until the column's smallest and largest values match. The recalculation runs apart
    // from the request, so old figures may still be read at first.
    const auto statsAre = [&](double minimum, double maximum) {
        JsonValue stats;
        const bool arrived = WaitFor(
            [&] {
                stats = Table({{"Function", 3}});
                const JsonValue& column = stats["TableDataStats"][0];
                // The order of the tests matters: the value must be a text before it is read as
                // one, and "0" must not be empty before std::stod parses it.
                return column["DataExists"] == true && column["0"].is_string() && column["1"].is_string() &&
                       !column["0"].get<std::string>().empty() &&
                       std::stod(column["0"].get<std::string>()) == minimum &&
                       std::stod(column["1"].get<std::string>()) == maximum;
            },
            20000);
        EXPECT_TRUE(arrived) << "wanted " << minimum << ".." << maximum << ": " << stats.dump();
    };
    statsAre(1.0, 4.0);
    EXPECT_EQ(Table({{"Function", 9},
                     {"ColumnIndex", 0},
                     {"RowIndex", 1},
                     {"NumColumns", 1},
                     {"NumRows", 2},
                     {"GetStatistics", false}}),
              JsonValue({{"success", true}}));
    // The first selection of a column makes its selection, and the statistics follow it.
    statsAre(2.0, 3.0);
    // A selection of no columns and no rows is accepted, and with GetStatistics the answer still
    // has one entry for the column.
    const JsonValue cleared = Table({{"Function", 9},
                                     {"ColumnIndex", 0},
                                     {"RowIndex", 0},
                                     {"NumColumns", 0},
                                     {"NumRows", 0},
                                     {"GetStatistics", true}});
    EXPECT_EQ(cleared["TableDataStats"].size(), 1u) << cleared.dump();
    // Without a manual target there is no preview row to keep, so the answer is a bare failure
    // without any row numbers.
    EXPECT_EQ(Table({{"Function", 10}, {"DataIndex", 0}}), JsonValue({{"success", false}}));
}

// Typed-in columns connected in one request: separate measurements, or one measurement twice.
struct TableTypedInCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only characters that
    // GoogleTest allows there.
    const char* name;
    bool sameMeasurement;
};

// The parameter comes in through WithParamInterface because the fixture already derives from the
// GoogleTest base class; TestWithParam would bring that base in a second time.
class TableTypedInColumnsTest : public TableViewModelTest,
                                public ::testing::WithParamInterface<TableTypedInCase>
{
};

TEST_P(TableTypedInColumnsTest, TypedInColumnsAlignAnnounceTheirRowsAndShowTheirValues)
{
    const std::string first = TypedIn("Mass", "g");
    const std::string second = GetParam().sameMeasurement ? first : TypedIn("Volume", "mL");
    for (double value : {1.5, 2.5, 3.5}) {
        Append(first, value);
    }
    // When both columns read one measurement its values are already there, and appending more
    // would lengthen both columns.
    if (second != first) {
        for (double value : {10.0, 20.0, 30.0, 40.0}) {
            Append(second, value);
        }
    }
    // Takes out earlier events, so the BundleDataChanged awaited below was raised by connecting
    // the columns.
    EventsOf(mTable);
    const JsonValue added = Table(
        {{"Function", 12}, {"ConnectionInfoList", {Connection(0, first, 0), Connection(1, second, 0)}}});
    ASSERT_EQ(added["success"], true) << added.dump();
    EXPECT_FALSE(AwaitEventsOf(mTable, "BundleDataChanged").empty());

    const JsonValue info = Rows(0, 10)["TableDataInfo"];
    const std::vector<double> firstValues{1.5, 2.5, 3.5};
    const std::vector<double> secondValues =
        GetParam().sameMeasurement ? firstValues : std::vector<double>{10, 20, 30, 40};
    // The aligned size is 3 in both cases, although the second column of the first case has four
    // values; ColumnCounts still reports each column's full length, 3 and 4.
    EXPECT_EQ(info["AlignedSize"], 3) << info.dump();
    EXPECT_EQ(info["ColumnCounts"], JsonValue({firstValues.size(), secondValues.size()})) << info.dump();
    ASSERT_EQ(info["TableData"].size(), 2u) << info.dump();
    const std::vector<double>* expected[] = {&firstValues, &secondValues};
    for (size_t column = 0; column < 2; ++column) {
        std::vector<double> shown;
        for (const JsonValue& cell : info["TableData"][column]) {
            // Cells are compared as numbers, so the test does not depend on how many decimals a
            // measurement shows.
            shown.push_back(std::stod(cell.get<std::string>()));
        }
        EXPECT_EQ(shown, *expected[column]) << "column " << column << ": " << info.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, TableTypedInColumnsTest,
                         ::testing::Values(TableTypedInCase{"TwoMeasurements", false},
                                           TableTypedInCase{"OneMeasurementTwice", true}),
                         [](const ::testing::TestParamInfo<TableTypedInCase>& info) {
                             return std::string(info.param.name);
                         });

// Two measurements recorded at different rates in one run: the table's rows are the times of both, and
// each column shows its value at its own times, nothing between them.
TEST_F(TableViewModelTest, ColumnsRecordedAtDifferentRatesShareTheRowsOfEveryTime)
{
    // Column 0 every second, column 1 every two seconds, each the time times its column number plus one.
    std::string ids[2];
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // Both recordings get the same run id, which puts them into one run and lets their times
        // be merged into shared rows.
        const QUuid run = QUuid::createUuid();
        EXPECT_NE(RecordRun(run, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, ids[0]), nullptr);
        EXPECT_NE(RecordRun(run, {0, 2, 4}, {0, 4, 8}, ids[1]), nullptr);
    }));
    const JsonValue connected = Table(
        {{"Function", 12}, {"ConnectionInfoList", {Connection(0, ids[0], 1), Connection(1, ids[1], 1)}}});
    ASSERT_EQ(connected["success"], true) << connected.dump();
    // This waits for both columns to count five rows. Column 1 has only three values of its own,
    // so its count includes the rows where its cell is empty.
    ASSERT_TRUE(WaitForRows(5));

    const JsonValue info = Rows(0, 10)["TableDataInfo"];
    EXPECT_EQ(info["AlignedSize"], 5) << info.dump();
    ASSERT_EQ(info["TableData"].size(), 2u) << info.dump();
    // The times 0, 1, 2, 3 and 4 give five rows. Column 1 has values at 0, 2 and 4, so its cells
    // in rows 1 and 3 are empty texts and the row positions still match.
    const std::vector<std::string> expected[] = {{"0.00", "1.00", "2.00", "3.00", "4.00"},
                                                 {"0.00", "", "4.00", "", "8.00"}};
    for (size_t column = 0; column < 2; ++column) {
        std::vector<std::string> shown;
        for (const JsonValue& cell : info["TableData"][column]) {
            shown.push_back(cell.get<std::string>());
        }
        EXPECT_EQ(shown, expected[column]) << "column " << column << ": " << info.dump();
    }
}

// In manual sampling a live column shows its latest value as a preview row at the row the next manual
// sample goes to, which the experiment control's first manual target holds.
TEST_F(TableViewModelTest, ManualSamplingShowsThePreviewRowWhereTheNextSampleGoes)
{
    std::string force;
    RecordForceInColumn(2, force);
    ASSERT_FALSE(force.empty());
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        // Three samples fill rows 0, 1 and 2, so the first target then points at row 3.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(control->RecordManualSample(), 0);
        }
        // Taking the first element of an empty vector is not allowed, so this check must leave the
        // lambda before the next line.
        ASSERT_FALSE(control->GetActiveManualTargets().isEmpty());
        EXPECT_EQ(control->GetActiveManualTargets().first().GetPointIndex(), 3);
    }));
    JsonValue info;
    ASSERT_TRUE(WaitFor(
        [&] {
            // The device is advanced in each poll, because the preview needs a live value and none
            // arrives while the device stands still.
            mDevice->Advance(100);
            info = Rows(0, 10, 2)["TableDataInfo"];
            return info["DataExists"] == true;
        },
        20000))
        << info.dump();
    // Row 3 lies in the windows that start at 0 and 3 but not in the one that starts at 4. The
    // preview index and the sizes stay the same for each window; only the cell and its colour
    // depend on it.
    const struct
    {
        int first;
        bool shown;
    } windows[] = {{0, true}, {3, true}, {4, false}};
    for (const auto& window : windows) {
        SCOPED_TRACE(window.first);
        info = Rows(window.first, 10, 2)["TableDataInfo"];
        EXPECT_EQ(info["PreviewDataIndex"], 3) << info.dump();
        EXPECT_EQ(info["NumKeptPoints"], 0) << info.dump();
        // The preview row counts towards the size: row 3 is the last row, which makes four.
        EXPECT_EQ(info["MaximumSize"], 4) << info.dump();
        ASSERT_EQ(info["TableData"].size(), 1u) << info.dump();
        EXPECT_EQ(info["TableData"][0].size(), window.shown ? 1u : 0u) << info.dump();
        EXPECT_EQ(info["colorArray"][0] != "#000000", window.shown) << info.dump();
    }
    // Keeping the preview row keeps the first target alone, at its row.
    EXPECT_EQ(
        Table({{"Function", 10}, {"DataIndex", 3}}),
        JsonValue(
            {{"NumKeptPoints", 0}, {"OldPreviewDataIndex", 3}, {"PreviewDataIndex", 3}, {"success", true}}));
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] { ZExperimentControl::GetInstance()->Stop(); }));
}

// A window of kept rows in manual sampling with the first manual target at a row (-1: no target), and
// what the answer must hold.
struct TableKeptCase
{
    int target;
    int first;
    // The target's row, or the row after the kept ones when there is no target.
    int preview;
    // The larger of the five kept rows and the preview row plus one: 6 for preview row 5, 5 for
    // row 2 and 8 for row 7.
    int maximumSize;
    std::vector<std::string> cells;
};

// Five kept rows whose live value cannot be read (no collection runs): the preview row follows the
// target, the rows are sent only when it lies outside the window, and the kept count counts whatever
// the window.
TEST_F(TableViewModelTest, KeptRowsFollowTheManualTargetsRow)
{
    std::string id;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        EXPECT_NE(RecordRun(QUuid::createUuid(), {0, 1, 2, 3, 4}, {10, 11, 12, 13, 14}, id), nullptr);
    }));
    Table({{"Function", 12}, {"ConnectionInfoList", {Connection(0, id, 1)}}});
    ASSERT_TRUE(WaitForRows(5));
    // The recorded run is marked live only after its five rows have arrived. It then counts as a
    // recording in progress although no device delivers values.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] { LatestRun(id)->SetLiveRecording(true); }));
    const QUuid source = QUuid::fromString(QString::fromStdString(id));
    // Replaces the whole list of manual targets on the worker, and a negative row leaves it empty.
    // The target names the measurement under test, and only its point index changes between cases.
    const auto target = [&](int row) {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            QVector<ZDataToken> targets;
            if (row >= 0) {
                targets.push_back(ZDataToken(source, QUuid(), DataMeasSourceType::UserEnteredData, -1));
                targets.back().SetPointIndex(row);
            }
            ZExperimentControl::GetInstance()->SetActiveManualTargets(targets);
        }));
    };
    const std::vector<std::string> all = {"10.00", "11.00", "12.00", "13.00", "14.00"};
    const TableKeptCase cases[] = {
        {-1, 0, 5, 6, all},               // no target: the row after the kept ones, past the window
        {2, 0, 2, 5, {}},                 // in the window, its live text unread: nothing is sent
        {2, 3, 2, 5, {"13.00", "14.00"}}, // before the window
        {7, 5, 7, 8, {}},                 // a window past the kept rows
    };
    for (const TableKeptCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " " + std::to_string(c.first));
        target(c.target);
        // Four rows are asked for, yet the window from row 0 expects all five kept cells when no
        // target is set.
        const JsonValue info = Rows(c.first, 4, 2)["TableDataInfo"];
        EXPECT_EQ(info["PreviewDataIndex"], c.preview) << info.dump();
        EXPECT_EQ(info["NumKeptPoints"], 5) << info.dump();
        EXPECT_EQ(info["MaximumKept"], 5) << info.dump();
        EXPECT_EQ(info["MaximumSize"], c.maximumSize) << info.dump();
        // The count stays at 6, one more than the five kept rows, wherever the target or the
        // window lies.
        EXPECT_EQ(info["ColumnCounts"], JsonValue({6})) << info.dump();
        EXPECT_EQ(info["TableData"], JsonValue::array({JsonValue(c.cells)})) << info.dump();
    }
    // Keeping the row changes neither the five kept points nor the preview row, which stays at the
    // target's row 7 even though rows 5 and 6 are empty.
    target(7);
    EXPECT_EQ(
        Table({{"Function", 10}, {"DataIndex", 7}}),
        JsonValue(
            {{"NumKeptPoints", 5}, {"OldPreviewDataIndex", 7}, {"PreviewDataIndex", 7}, {"success", true}}));
    // The targets are held by the shared experiment control and not by the table, so they are
    // cleared at the end of the test.
    target(-1);
}

} // namespace
