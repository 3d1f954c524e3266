// The calculator's line requests through the dispatcher on the running engine: parsing formulas into
// lines of the open edit, inserting and removing lines, listing them and their values, and switching
// a line's angle mode.
#include "DataEngineCalculatorFixture.h"

#include "data/api/IClockTimerMeasurement.h"

namespace DataEngineCalcLinesTest {

using Strings = std::vector<std::string>;

// Most tests here open an edit with Edit(), send formulas by line with Parse(), and then check two
// things: the reply to the request and the list read again through EditLines(). The second reading
// shows whether a change was really stored or a refused request left something behind. Lines are
// counted from 0, and a listing with formulas ends in one blank line. Placed lines carry negative
// origins (-1, -2, ...), which let a later request name the line it replaces. The last two tests
// differ: one sends the requests with no edit open, the other also applies the edit and looks at
// the resulting data sources.
class DataEngineCalcLinesTest : public CalculatorRequestsTest
{
protected:
    // The index in the reply is where the line landed, not the one sent: once a line has been
    // inserted, a second Insert(0) answers 1, one below it.
    JsonValue Insert(int index)
    {
        return Calc("InsertCalculation", {{"calcIndex", index}, {"measurementName", "x"}});
    }
    // With calcComplete false the lines of the open edit are listed, including those not applied
    // yet.
    JsonValue EditLines() { return Calc("EnumCalculations", {{"calcComplete", false}}); }

    // A clock timer that does not follow the runs, holding that many data sets of its own; its name.
    static std::string AddClockTimer(int dataSets)
    {
        // The lambda fills this local by reference and it is returned straight afterwards, so the
        // helper relies on RunOn finishing the work before it returns.
        std::string name;
        RunOn(DataEngineController::GetWorker(), [&] {
            ZDataToken token;
            ZData::GetRepository()->CreateClockTimerMeasurement(token, 0, 0);
            auto* timer = dynamic_cast<ZData::IClockTimerMeasurement*>(
                ZData::GetRepository()->GetDataSource(token.GetDataSourceID()));
            // Leaving early keeps the name empty. A caller that wraps the name in brackets then
            // gets "[]" and can test for that.
            if (timer == nullptr) {
                return;
            }
            for (int i = 0; i < dataSets; ++i) {
                QUuid id;
                timer->CreateTimerDataSet(id, QStringLiteral("Timer %1"));
            }
            // The name is handed back rather than the id because formulas refer to a measurement
            // by its name in brackets.
            name = timer->GetLongName().toStdString();
        });
        return name;
    }
};

TEST_F(DataEngineCalcLinesTest, AnUndefinedNameIsDefinedOnANewLineBelowTheFormula)
{
    Edit();
    Parse(0, "a=1");
    const JsonValue reply = Parse(1, "y=2*x", Id(2));
    EXPECT_EQ(reply["newCalcVarsInserted"], true) << reply.dump();
    EXPECT_EQ(reply["calcIndex"], 1);
    EXPECT_EQ(Equations(reply), (Strings{"a=1", "y=2*x", "x=", ""}));
    // The error name is carried by the added line, index 2, where the user has to type the value.
    EXPECT_EQ(reply["calcList"][2]["nameErrorString"], "x");

    // Defining x makes y whole again: the value list now carries it.
    Parse(2, "x=4");
    EXPECT_EQ(Equations(EditLines()), (Strings{"a=1", "y=2*x", "x=4", ""}));
    // y is 2 * 4 = 8 although x stands below it, so values do not depend on the order of the
    // lines. The closing blank line has no entry.
    EXPECT_EQ(Calc("EnumCalculationValues"),
              JsonValue::parse(R"({"calcIndices": [0, 1, 2], "calcValues": [1, 8, 4],
                                   "calcStringValues": ["", "", ""]})"));
}

TEST_F(DataEngineCalcLinesTest, ACommentInATypedFormulaIsEchoedOnStandardOutput)
{
    Edit();
    // The capture redirects the standard output of the whole process, so text written on the
    // worker thread is caught too. It starts after Edit() to hold only what the parse prints.
    testing::internal::CaptureStdout();
    const JsonValue reply = Parse(0, "a=1 // note");
    const std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply["calcInfo"]["calcValue"], 1) << reply.dump();
    EXPECT_NE(echoed.find("Found comment\n"), std::string::npos) << echoed;
}

TEST_F(DataEngineCalcLinesTest, FormulasLandOnTheLineTheyAreSentFor)
{
    Edit();
    Parse(0, "a=1");
    Parse(1, "b=2");
    // Past the end: blank lines pad up to it.
    const JsonValue far = Parse(5, "c=3", Id(3));
    EXPECT_EQ(far["calcInfo"]["calcIndex"], 5) << far.dump();
    EXPECT_EQ(far["calcInfo"]["originIndex"], -3);
    EXPECT_EQ(Equations(EditLines()), (Strings{"a=1", "b=2", "", "", "", "c=3", ""}));

    // Into a blank line between formulas without an origin: a new line there.
    const JsonValue between = Parse(3, "d=4");
    EXPECT_EQ(between["calcInfo"]["originIndex"], -4);
    // Over a formula: it is replaced and keeps its origin.
    const JsonValue over = Parse(1, "b=7", "", {{"originIndex", -2}});
    EXPECT_EQ(over["calcInfo"]["originIndex"], -2);
    EXPECT_EQ(over["calcInfo"]["calcValue"], 7);
    EXPECT_EQ(Equations(EditLines()), (Strings{"a=1", "b=7", "", "d=4", "", "", "c=3", ""}));

    // A formula after a blank line is still replaced, not inserted once more.
    const JsonValue later = Parse(6, "c=9", "", {{"originIndex", -3}});
    EXPECT_EQ(later["calcInfo"]["calcIndex"], 6) << later.dump();
    EXPECT_EQ(Equations(EditLines()), (Strings{"a=1", "b=7", "", "d=4", "", "", "c=9", ""}));
}

TEST_F(DataEngineCalcLinesTest, DirectionMarksAndOddIndicesAreHandled)
{
    Edit();
    // The literal is split because a hex escape takes in every hex digit that follows: "\x8F"
    // directly before "a", or "\x8E" before "5", would be read as one longer escape.
    const JsonValue marked = Parse(0, "\xE2\x80\x8F"
                                      "a\xE2\x80\x8F=\xE2\x80\x8E"
                                      "5");
    EXPECT_EQ(marked["calcInfo"]["calcName"], "a") << marked.dump();
    EXPECT_EQ(marked["calcInfo"]["calcValue"], 5);

    // Negative and huge lines place nothing.
    EXPECT_TRUE(Parse(-1, "b=1").is_null());
    EXPECT_TRUE(Parse(2147483647, "b=1").is_null());
    // The extra member replaces the index Parse() filled in, with a number too large for a 32-bit
    // int.
    EXPECT_TRUE(Parse(0, "b=1", "", {{"calcIndex", 1e12}}).is_null());
    EXPECT_EQ(Equations(EditLines()), (Strings{"a=5", ""}));

    // Members missing or of another kind: no parse.
    for (const JsonValue& info :
         {JsonValue{{"calcIndex", 0}, {"calcEquation", "b=1"}}, JsonValue{{"calcIndex", 0},
                                                                          {"calcUsesDegrees", false},
                                                                          {"measurementEUID", ""},
                                                                          {"calcEquation", "b=1"},
                                                                          {"unitName", 3}}}) {
        // The first object lacks calcUsesDegrees and measurementEUID. The second has both but
        // gives unitName as a number; Parse() leaves unitName out altogether, so it may be absent
        // but not mistyped.
        SCOPED_TRACE(info.dump());
        EXPECT_TRUE(Calc("ParseCalculation", {{"parseCalcInfo", info}}).is_null());
    }
    EXPECT_TRUE(Calc("ParseCalculation", {{"parseCalcInfo", "b=1"}}).is_null());
    EXPECT_EQ(Equations(EditLines()), (Strings{"a=5", ""}));
}

TEST_F(DataEngineCalcLinesTest, InsertedLinesTakeTheNextNegativeOrigins)
{
    Edit();
    const JsonValue first = Insert(0);
    EXPECT_EQ(first["index"], 0) << "an empty calculator inserts at the top";
    EXPECT_EQ(first["inserted"], true);
    EXPECT_EQ(first["calcInfo"]["originIndex"], -1);
    // Validity 4 is what a line without a formula reports.
    EXPECT_EQ(first["calcInfo"]["calcValidity"], 4);
    const JsonValue second = Insert(0);
    EXPECT_EQ(second["index"], 1);
    EXPECT_EQ(second["calcInfo"]["originIndex"], -2);

    // Three blank lines at the end are listed as one.
    EXPECT_EQ(Equations(EditLines()), (Strings{""}));
    Parse(0, "a=1");
    EXPECT_EQ(Equations(EditLines()), (Strings{"a=1", ""}));

    // The whole reply is compared, so a refusal must not carry a calcInfo member either.
    for (const int index : {-2, 100, 2147483647}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Insert(index), JsonValue::parse(R"({"inserted": false, "index": -1})"));
    }
    EXPECT_EQ(Equations(EditLines()), (Strings{"a=1", ""})) << "a refused insertion adds no line";
}

TEST_F(DataEngineCalcLinesTest, RemovingADefinitionThatOthersUseAnswersTheWholeList)
{
    Edit();
    Parse(0, "a=1");
    Parse(1, "b=a+1");
    Parse(2, "c=5");

    EXPECT_EQ(Calc("RemoveCalculation", {{"calcIndex", 2}}), JsonValue::parse(R"({"removed": true})"));
    const JsonValue removed = Calc("RemoveCalculation", {{"calcIndex", 0}});
    EXPECT_EQ(Equations(removed), (Strings{"b=a+1", ""})) << removed.dump();
    for (const int index : {-1, 3, 2147483647}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Calc("RemoveCalculation", {{"calcIndex", index}}),
                  JsonValue::parse(R"({"removed": false})"));
    }
}

TEST_F(DataEngineCalcLinesTest, TheValueListHoldsUsableSingleValuesOnly)
{
    // The measurement has to exist before the formula naming [Temp] is parsed.
    AddUserData("Temp");
    Edit();
    const char* lines[] = {"a=2", "v=2*[Temp]", "b=a*", "c=a+1", "f=sqrt(-1)"};
    for (int i = 0; i < int(std::size(lines)); ++i) {
        Parse(i, lines[i]);
    }
    const JsonValue list = EditLines()["calcList"];
    EXPECT_EQ(list[1]["calcIsMeasurement"], true) << list.dump();
    EXPECT_GE(list[2]["calcValidity"], 2) << list.dump();
    EXPECT_EQ(Calc("EnumCalculationValues"),
              JsonValue::parse(R"({"calcIndices": [0, 3, 4], "calcValues": [2, 3, 0],
                                   "calcStringValues": ["", "", "NaN"]})"));
}

TEST_F(DataEngineCalcLinesTest, TheAngleModeOfALineChangesItsValue)
{
    Edit();
    // Parse() sends calcUsesDegrees as false, so the line starts in radians and the first switch
    // is a real change.
    Parse(0, "s=sin(90)");
    const JsonValue degrees =
        Calc("ChangeCalculationAngleMode", {{"calcIndex", 0}, {"calcUsesDegrees", true}});
    EXPECT_EQ(degrees, JsonValue::parse(R"({"success": true, "calcUsesDegrees": true, "calcValue": 1})"));
    EXPECT_EQ(EditLines()["calcList"][0]["calcUsesDegrees"], true);
    const JsonValue radians =
        Calc("ChangeCalculationAngleMode", {{"calcIndex", 0}, {"calcUsesDegrees", false}});
    // 90 is now taken as radians, which gives about 0.894 instead of 1.
    EXPECT_NEAR(radians["calcValue"].get<double>(), std::sin(90.0), 1e-12);

    for (const int index : {1, -1, 2147483647}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Calc("ChangeCalculationAngleMode", {{"calcIndex", index}, {"calcUsesDegrees", true}}),
                  JsonValue::parse(R"({"success": false})"));
    }
}

TEST_F(DataEngineCalcLinesTest, WithoutAnOpenEditTheLineRequestsFindNothing)
{
    struct Case
    {
        const char* method;
        JsonValue params;
        // The expected reply as JSON text, so that bare answers such as null and false fit the
        // same table as objects.
        const char* answer;
    };
    const Case cases[] = {
        {"ParseCalculation",
         {{"parseCalcInfo",
           {{"calcIndex", 0}, {"calcUsesDegrees", false}, {"measurementEUID", ""}, {"calcEquation", "a=1"}}}},
         "{}"},
        {"InsertCalculation",
         {{"calcIndex", 0}, {"measurementName", ""}},
         R"({"inserted": false, "index": -1})"},
        {"RemoveCalculation", {{"calcIndex", 0}}, R"({"removed": false})"},
        {"ChangeCalculationAngleMode",
         {{"calcIndex", 0}, {"calcUsesDegrees", true}},
         R"({"success": false})"},
        {"EnumCalculationValues", JsonValue::object(),
         R"({"calcIndices": [], "calcValues": [], "calcStringValues": []})"},
        {"EnumCalculations", {{"calcComplete", false}}, R"({"calcList": []})"},
        {"EnumCalculations", {{"calcComplete", true}}, R"({"calcList": []})"},
        {"EnumCalculations", {{"calcComplete", "yes"}}, "null"},
        {"CancelCalculations", JsonValue::object(), "false"},
    };
    // A well-formed request gets an empty answer of its usual shape, while calcComplete given as
    // text gets null.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(Calc(c.method, c.params), JsonValue::parse(c.answer));
    }
}

TEST_F(DataEngineCalcLinesTest, ALiveSensorBesideAMeasurementOfSeveralDataSetsIsRefused)
{
    ASSERT_FALSE(PlugForceSensor().empty());
    const std::string several = "[" + AddClockTimer(2) + "]";
    const std::string single = "[" + AddClockTimer(1) + "]";
    ASSERT_NE(several, "[]");
    ASSERT_NE(single, "[]");
    Edit();

    // The live force readings cannot be paired with one of several data sets, none of them chosen.
    const struct
    {
        std::string equation;
        int validity;
    } cases[] = {{"v=[Force]+" + several, 42},
                 {"w=[Force]*" + several, 42},
                 {"a=[Force]+" + single, 0},
                 {"b=2*" + several, 0},
                 {"c=[Force]*2", 0}};
    // Each line gets its own id, Id(1) to Id(5), by which its data source is looked up after the
    // edit is applied.
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].equation);
        const JsonValue reply = Parse(i, cases[i].equation, Id(i + 1));
        EXPECT_EQ(reply["calcInfo"]["calcValidity"], cases[i].validity) << reply.dump();
        EXPECT_EQ(EditLines()["calcList"][i]["calcValidity"], cases[i].validity);
    }

    // A refused line gets no data source when the edit is applied; the usable ones do.
    EXPECT_EQ(Apply({Id(1), Id(2), Id(3), Id(4), Id(5)})["success"], true);
    EXPECT_EQ(Source(Id(1)).type, -1);
    EXPECT_EQ(Source(Id(2)).type, -1);
    EXPECT_EQ(Source(Id(3)).type, 1007);
    EXPECT_EQ(Source(Id(4)).type, 1007);
    EXPECT_EQ(Source(Id(5)).type, 1007);

    // A committed calculation over the sensor follows its runs: beside the timer it is refused too.
    Edit();
    // The formula does not name the sensor; it is reached only through c, which is [Force]*2 from
    // the first edit.
    const JsonValue following = Parse(5, "d=c+" + several);
    EXPECT_EQ(following["calcInfo"]["calcValidity"], 42) << following.dump();
    // The same c without the timer is accepted, so it is the pairing that is refused and not the
    // use of c.
    EXPECT_EQ(Parse(6, "g=c*2")["calcInfo"]["calcValidity"], 0);
}

} // namespace DataEngineCalcLinesTest
