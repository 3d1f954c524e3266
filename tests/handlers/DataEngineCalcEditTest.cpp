// The calculator's edit of the calculations through the dispatcher on the running engine: opening an
// edit, committing it into the calculations with their data sources, cancelling, and syncing from a
// list the page sends.
#include "DataEngineCalculatorFixture.h"

namespace DataEngineCalcEditTest {

using Strings = std::vector<std::string>;

// Tests mostly run Edit to open an edit, Parse to fill a line, and Apply to commit.
// EnumCalculations then lists the committed calculations when calcComplete is true and the open
// edit when it is false. CancelCalculations answers true only if it closed an edit, so many tests
// use it to ask whether one is open.
class DataEngineCalcEditTest : public CalculatorRequestsTest
{
protected:
    // A complete, valid line for SyncCalculations. It carries no originIndex; a test that needs
    // one adds it through With.
    static JsonValue SyncLine(int index, const std::string& equation, const std::string& id,
                              const std::string& name)
    {
        return {{"calcUsesDegrees", false},
                {"calcIndex", index},
                {"calcEquation", equation},
                {"measurementEUID", id},
                {"calcName", name}};
    }
    // Works on its own copy of the line. A member in changes replaces one of the same name or is
    // added if the line has none.
    static JsonValue With(JsonValue line, const JsonValue& changes)
    {
        line.update(changes);
        return line;
    }
};

TEST_F(DataEngineCalcEditTest, ParsedLinesAreCommittedAndTheCalculationsListTheirValues)
{
    const JsonValue opened = Edit();
    // An edit of no calculations still has one line, the blank one that ends each list. This is
    // why the expected equations below finish with an empty string.
    ASSERT_EQ(opened["calcList"].size(), 1u) << opened.dump();
    EXPECT_EQ(opened["calcList"][0]["calcValidity"], 4);
    EXPECT_FALSE(opened["calcList"][0].contains("measurementEUID"));
    EXPECT_TRUE(opened["sensorDataList"].is_array());
    EXPECT_TRUE(opened["userDataList"].is_array());

    const JsonValue c = Parse(0, "c=3", Id(1))["calcInfo"];
    EXPECT_EQ(c["calcName"], "c");
    EXPECT_EQ(c["calcValue"], 3);
    // New lines are numbered downwards from -1 in the order they are made, so y gets -2. A line
    // that came from the calculations has its index there, from 0 up.
    EXPECT_EQ(c["originIndex"], -1);
    EXPECT_EQ(c["measurementEUID"], Id(1)) << "a new line is described with the page's id";
    const JsonValue y = Parse(1, "y=2*c", Id(2))["calcInfo"];
    EXPECT_EQ(y["calcValue"], 6);
    EXPECT_EQ(y["originIndex"], -2);

    EXPECT_EQ(Apply({Id(1), Id(2)}), JsonValue::parse(R"({"success": true})"));

    const JsonValue main = Calc("EnumCalculations", {{"calcComplete", true}});
    EXPECT_EQ(Equations(main), (Strings{"c=3", "y=2*c", ""})) << main.dump();
    EXPECT_EQ(main["calcList"][0]["calcValue"], 3);
    EXPECT_EQ(main["calcList"][1]["calcValue"], 6);
    EXPECT_EQ(main["calcList"][1]["measurementEUID"], Id(2));
    EXPECT_EQ(main["calcList"][1]["unitName"], "units");

    // y depends on c and gets an immediate calculation; the constant c takes no data source.
    const SourceFacts ySource = Source(Id(2));
    EXPECT_EQ(ySource.type, 101);
    EXPECT_EQ(ySource.name, "y");
    EXPECT_EQ(ySource.unit, "units");
    // Type -1 is what Source reports for an id that has no data source.
    EXPECT_EQ(Source(Id(1)).type, -1);

    EXPECT_EQ(Calc("CancelCalculations"), false) << "the commit closed the edit";
}

TEST_F(DataEngineCalcEditTest, ApplyKeepsAssignmentsAndMakesTheSourceEachResultNeeds)
{
    AddUserData("Temp");
    Edit();
    // "5+3" assigns to no name and is dropped at the commit, so the lines after it move up: m is
    // parsed at index 2 but listed at index 1.
    const char* lines[] = {"k=3", "5+3", "m=2*k", "v=2*[Temp]", "w=3*[Temp]", "r={0 .. 10; 5}"};
    for (int i = 0; i < int(std::size(lines)); ++i) {
        Parse(i, lines[i]);
    }
    // Kept lines k, m, v, w, r: ids for the first three only.
    const JsonValue applied = Apply({Id(1), Id(2), Id(3)});
    EXPECT_EQ(applied["success"], true);

    const JsonValue main = Calc("EnumCalculations", {{"calcComplete", true}});
    ASSERT_EQ(Equations(main), (Strings{"k=3", "m=2*k", "v=2*[Temp]", "w=3*[Temp]", "r={0 .. 10; 5}", ""}))
        << main.dump();
    const JsonValue& list = main["calcList"];
    struct Case
    {
        int line;
        std::string id; // empty: one of its own
        int type;
    };
    // The type follows from what the equation uses: a result built on a constant gives 101, one
    // built on the measurement Temp gives 1007, and a range gives 1005. The ids for w and r are
    // left open because Apply was given none for them.
    const Case cases[] = {{1, Id(2), 101}, {2, Id(3), 1007}, {3, "", 1007}, {4, "", 1005}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string id = list[c.line].value("measurementEUID", std::string());
        if (!c.id.empty()) {
            EXPECT_EQ(id, c.id);
        }
        EXPECT_EQ(Source(id).type, c.type);
        EXPECT_EQ(list[c.line]["calcIsMeasurement"], c.type == 1007);
    }
    EXPECT_EQ(Source(Id(1)).type, -1) << "the constant took the first id but needs no source";
}

TEST_F(DataEngineCalcEditTest, UnitsFromThePageAndOriginsForSyncReachTheCommittedLines)
{
    AddUserData("Temp");
    Edit();
    const JsonValue parsed = Parse(0, "v=2*[Temp]", Id(1), {{"unitName", "m/s"}});
    EXPECT_EQ(parsed["calcInfo"]["unitName"], "m/s") << "the parse's unit is shown before the commit";
    Parse(1, "w=3*[Temp]", Id(2));
    Parse(2, "u=4*[Temp]", Id(3));

    // The entries match the lines by position. Only the second names a unit, so w is committed
    // with N while u falls back to "units".
    JsonValue infos = JsonValue::array({{{"measurementEUID", Id(1)}},
                                        {{"measurementEUID", Id(2)}, {"unitName", "N"}},
                                        {{"measurementEUID", Id(3)}}});
    const JsonValue applied =
        Calc("ApplyCalculations",
             {{"calcPropertiesMap", JsonValue::object()}, {"parseCalcInfo", infos}, {"prepForSync", true}});
    EXPECT_EQ(applied["success"], true);
    // prepForSync puts the lines' origins into the reply. The first three are the new lines in
    // order, and the fourth belongs to the blank line at the end.
    EXPECT_EQ(Origins(applied), (std::vector<int>{-1, -2, -3, -1000000})) << applied.dump();

    EXPECT_EQ(Source(Id(2)).unit, "N");
    EXPECT_EQ(Source(Id(3)).unit, "units");
    const JsonValue main = Calc("EnumCalculations", {{"calcComplete", true}});
    EXPECT_EQ(main["calcList"][1]["unitName"], "N");
}

TEST_F(DataEngineCalcEditTest, TheLastParsedCalculationWithASourceIsDescribedAfterTheCommit)
{
    Edit();
    Parse(0, "k=3");
    Parse(1, "m=2*k", Id(2));
    Parse(2, "j=5");
    // j is parsed last but is a constant without a source, so the description has to come from the
    // line before it.
    const JsonValue applied = Apply({Id(1), Id(2), Id(3)}, {{"returnCalcInfo", true}});
    EXPECT_TRUE(applied.contains("calcMeasurementInfo")) << "m has a source, the later j has none";

    // A new edit forgets the names parsed before.
    Edit();
    // k, m and j fill indexes 0 to 2, so z goes into the blank line at 3. m still has its source
    // but was not parsed in this edit, so nothing is described.
    Parse(3, "z=1");
    const JsonValue constantOnly = Apply({Id(1), Id(2), Id(3), Id(4)}, {{"returnCalcInfo", true}});
    EXPECT_EQ(constantOnly, JsonValue::parse(R"({"success": true})"));
}

TEST_F(DataEngineCalcEditTest, AnEditedLineSpeaksForItsCommittedSourceAndFlagsAChangedKindOfResult)
{
    AddUserData("Temp");
    Edit();
    Parse(0, "v=2*[Temp]", Id(1));
    ASSERT_EQ(
        Calc("ApplyCalculations", {{"calcPropertiesMap", JsonValue::object()},
                                   {"parseCalcInfo", {{{"measurementEUID", Id(1)}, {"unitName", "K"}}}}})
            .value("success", false),
        true);

    Edit();
    // Origin 0 ties the line to the committed v. The id passed is empty and no unit is given, so
    // the id and K in the reply can only come from the committed source.
    const JsonValue same = Parse(0, "v=3*[Temp]", "", {{"originIndex", 0}})["calcInfo"];
    EXPECT_EQ(same["measurementEUID"], Id(1)) << same.dump();
    EXPECT_EQ(same["calcValidity"], 0);
    EXPECT_EQ(same["unitName"], "K");
    // A single value cannot live in the committed measurement.
    const JsonValue single = Parse(0, "v=5", "", {{"originIndex", 0}})["calcInfo"];
    EXPECT_EQ(single["measurementEUID"], Id(1)) << single.dump();
    // The line keeps the committed id although the result no longer fits; the validity changes
    // from 0 to 47 to flag it.
    EXPECT_EQ(single["calcValidity"], 47);
}

TEST_F(DataEngineCalcEditTest, CancelLeavesTheCalculationsAsTheyWere)
{
    Edit();
    Parse(0, "a=1");
    ASSERT_EQ(Apply({Id(1)})["success"], true);

    const JsonValue reopened = Edit();
    EXPECT_EQ(Equations(reopened), (Strings{"a=1", ""}));
    EXPECT_EQ(reopened["calcList"][0]["originIndex"], 0);
    EXPECT_EQ(Parse(0, "a=5", Id(1), {{"originIndex", 0}})["calcInfo"]["originIndex"], 0)
        << "a formula typed over a line keeps its origin";
    EXPECT_EQ(Calc("CancelCalculations"), true);
    EXPECT_EQ(Calc("CancelCalculations"), false);
    // The calculations still hold a=1, so the a=5 parsed above went away with the edit.
    EXPECT_EQ(Equations(Calc("EnumCalculations", {{"calcComplete", true}})), (Strings{"a=1", ""}));
    EXPECT_EQ(Calc("EnumCalculations", {{"calcComplete", false}}), JsonValue::parse(R"({"calcList": []})"));
    // Well-formed parameters without an open edit answer success false. Malformed ones answer
    // null.
    EXPECT_EQ(Apply({Id(1)}), JsonValue::parse(R"({"success": false})")) << "no edit is open";
}

TEST_F(DataEngineCalcEditTest, ASecondEditWhileOneIsOpenKeepsItsLinesAndRestartsTheCounters)
{
    Edit();
    Parse(0, "a=1");
    // a=1 took -1, so the inserted line gets -2. After the second Edit the same insertion gets -1
    // again, although the lines were kept.
    EXPECT_EQ(
        Calc("InsertCalculation", {{"calcIndex", 0}, {"measurementName", ""}})["calcInfo"]["originIndex"],
        -2);
    const JsonValue again = Edit();
    EXPECT_EQ(Equations(again), (Strings{"a=1", ""})) << "the open edit goes on";
    EXPECT_EQ(
        Calc("InsertCalculation", {{"calcIndex", 0}, {"measurementName", ""}})["calcInfo"]["originIndex"],
        -1);
}

TEST_F(DataEngineCalcEditTest, SyncReplacesTheCalculationsWithTheListItIsSent)
{
    const std::string temp = AddUserData("Temp");
    Edit();
    Parse(0, "old=1");
    // Commits a line that the synced list lacks, to show that a sync replaces the calculations and
    // does not add to them.
    ASSERT_EQ(Apply({})["success"], true);

    const JsonValue list = {SyncLine(0, "a=2", Id(1), "a"), SyncLine(1, "b=2*[Temp]", Id(2), "b")};
    EXPECT_EQ(Calc("SyncCalculations", {{"calcList", list}}), JsonValue::parse(R"({"success": true})"));
    const JsonValue main = Calc("EnumCalculations", {{"calcComplete", true}});
    EXPECT_EQ(Equations(main), (Strings{"a=2", "b=2*[Temp]", ""})) << main.dump();
    EXPECT_EQ(main["calcList"][1]["measurementEUID"], Id(2));
    EXPECT_EQ(Source(Id(2)).type, 1007);
    EXPECT_EQ(Source(Id(2)).name, "b");
    EXPECT_EQ(Source(Id(1)).type, -1) << "a constant takes no measurement";
    // A sync opens and commits an edit of its own, so none may be left open here.
    EXPECT_EQ(Calc("CancelCalculations"), false);

    // Malformed lists open nothing.
    EXPECT_TRUE(Calc("SyncCalculations", {{"calcList", "a=1"}}).is_null());
    EXPECT_EQ(Calc("CancelCalculations"), false);
}

TEST_F(DataEngineCalcEditTest, ASyncThatFailsPartWayLeavesNoEditOpenAndNothingHalfMade)
{
    AddUserData("Temp");
    Edit();
    Parse(0, "a=1");
    ASSERT_EQ(Apply({})["success"], true);

    struct Case
    {
        const char* what;
        JsonValue bad;
    };
    // Each entry is the second line of a list whose first line is valid, so the sync fails only
    // after it has begun work. The last entry uses Temp and so needs a measurement, but it has no
    // calcName to give it.
    const Case cases[] = {
        {"not an object", "c=1"},
        {"no equation", {{"calcUsesDegrees", false}, {"calcIndex", 1}, {"measurementEUID", Id(4)}}},
        {"index of another kind", With(SyncLine(1, "d=1", Id(4), "d"), {{"calcIndex", "1"}})},
        {"origin of another kind", With(SyncLine(1, "d=5*[Temp]", Id(4), "d"), {{"originIndex", "0"}})},
        {"a new measurement without a name",
         {{"calcUsesDegrees", false},
          {"calcIndex", 1},
          {"calcEquation", "d=5*[Temp]"},
          {"measurementEUID", Id(4)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const JsonValue list = {SyncLine(0, "b=3*[Temp]", Id(3), "b"), c.bad};
        EXPECT_TRUE(Calc("SyncCalculations", {{"calcList", list}}).is_null());
        EXPECT_EQ(Calc("CancelCalculations"), false) << "the sync's edit was closed";
        EXPECT_EQ(Source(Id(3)).type, -1) << "the measurement made for the first line is gone";
        EXPECT_EQ(Source(Id(4)).type, -1);
        // Edit is used here to read the calculations, so the edit it opens has to be cancelled
        // before the next round.
        EXPECT_EQ(Equations(Edit()), (Strings{"a=1", ""})) << "the next edit starts from the calculations";
        EXPECT_EQ(Calc("CancelCalculations"), true);
    }
}

TEST_F(DataEngineCalcEditTest, ValuesThatAreNotFiniteAreListedWithTheirText)
{
    Edit();
    const char* lines[] = {"p=exp(1000)", "q=-exp(1000)", "n=sqrt(-1)", "f=1.5"};
    for (int i = 0; i < int(std::size(lines)); ++i) {
        Parse(i, lines[i]);
    }
    // Read from the open edit, since nothing is committed in this test.
    const JsonValue list = Calc("EnumCalculations", {{"calcComplete", false}})["calcList"];
    struct Case
    {
        int line;
        double value;
        const char* text; // null: no text member
    };
    // JSON has no number for infinity or NaN. Infinity is sent as the largest double with its
    // sign, and NaN as 0, with the text telling them from real values. exp(1000) overflows a
    // double, which ends near exp(709).
    const Case cases[] = {{0, 1.7976931348623157e308, "\xE2\x88\x9E"},
                          {1, -1.7976931348623157e308, "-\xE2\x88\x9E"},
                          {2, 0, "NaN"},
                          {3, 1.5, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(list[c.line]["calcValue"], c.value);
        if (c.text != nullptr) {
            EXPECT_EQ(list[c.line]["calcStringValue"], c.text);
        } else {
            EXPECT_FALSE(list[c.line].contains("calcStringValue"));
        }
    }
    // The three arrays run in parallel, so the finite value needs an empty string here, where the
    // list above leaves the member out.
    EXPECT_EQ(Calc("EnumCalculationValues"), JsonValue::parse(R"({
        "calcIndices": [0, 1, 2, 3],
        "calcValues": [1.7976931348623157e308, -1.7976931348623157e308, 0, 1.5],
        "calcStringValues": ["\u221e", "-\u221e", "NaN", ""]})"));
}

TEST_F(DataEngineCalcEditTest, BadParametersAnswerNullAndChangeNothing)
{
    Edit();
    Parse(0, "a=1");
    // In turn: both members missing, a map that is an array, an entry without an id, an id that is
    // a number, and an entry that is not an object.
    const JsonValue cases[] = {
        JsonValue::object(),
        {{"calcPropertiesMap", JsonValue::array()}, {"parseCalcInfo", JsonValue::array()}},
        {{"calcPropertiesMap", JsonValue::object()}, {"parseCalcInfo", {{{"unitName", "m"}}}}},
        {{"calcPropertiesMap", JsonValue::object()}, {"parseCalcInfo", {{{"measurementEUID", 7}}}}},
        {{"calcPropertiesMap", JsonValue::object()}, {"parseCalcInfo", {"x"}}},
    };
    for (const JsonValue& params : cases) {
        SCOPED_TRACE(params.dump());
        EXPECT_TRUE(Calc("ApplyCalculations", params).is_null());
    }
    EXPECT_EQ(Equations(Calc("EnumCalculations", {{"calcComplete", false}})), (Strings{"a=1", ""}))
        << "the edit is still open and unchanged";
}

TEST_F(DataEngineCalcEditTest, OptionalFlagsOfAnotherTypeCommitAsIfNotGiven)
{
    Edit();
    Parse(0, "a=1");
    // Unlike the required members in the test above, a flag of the wrong type does not refuse the
    // request. The reply holds success alone, so neither 1 nor "yes" was taken as true.
    const JsonValue applied = Calc("ApplyCalculations", {{"calcPropertiesMap", JsonValue::object()},
                                                         {"parseCalcInfo", JsonValue::array()},
                                                         {"prepForSync", 1},
                                                         {"returnCalcInfo", "yes"}});
    EXPECT_EQ(applied, JsonValue({{"success", true}}));
    EXPECT_EQ(Equations(Calc("EnumCalculations", {{"calcComplete", true}})), (Strings{"a=1", ""}));
}

} // namespace DataEngineCalcEditTest
