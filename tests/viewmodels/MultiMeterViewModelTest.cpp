/*
 * Sends JSON requests with a numeric "Function" key to one multimeter view model and compares both
 * the direct replies and the page events it raises. Each test starts with a fresh meter, and the
 * request and event helpers default to its id. Events gather in a shared sink and are used up by
 * reading them, so a bare Events() call marks the point from which the next expectation counts.
 * The tests go from malformed requests on an empty meter, through typed-in values and axis bounds,
 * to a sampled run with a save and reload.
 */
#include "viewmodels/ViewModelRequestsTest.h"

#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IMeasurement.h"
#include "viewmodels/MultiMeterViewModel.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace {

// Equals the id reported for a bar without a measurement, and also the id that an unparsable id
// text turns into.
const std::string kNullId = QUuid().toString().toStdString();

// The multimeter on the running engine, with bars on typed-in measurements and the force sensor of
// the simulated sensor-bus link.
class MultiMeterViewModelTest : public ViewModelRequestsTest
{
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before a view model can be created. A fatal assertion
        // in SetUp makes the framework skip the test body, so no test runs with an empty id.
        ViewModelRequestsTest::SetUp();
        mMeter = Create();
        ASSERT_FALSE(mMeter.empty());
    }

    // This overload hides the base class's Create, hence the qualified call. The type number 12 is
    // also what the saved section must carry as its ViewModelType.
    std::string Create() { return ViewModelRequestsTest::Create(12); }
    // An empty meter id stands for the fixture's own meter.
    JsonValue Request(JsonValue params, const std::string& meter = std::string())
    {
        return RequestTo(meter.empty() ? mMeter : meter, std::move(params));
    }
    // GetStatistics has to be sent even when false: without the key, function 7 answers connect
    // error 11.
    JsonValue Read(const std::string& meter = std::string())
    {
        return Request({{"Function", 7}, {"GetStatistics", false}}, meter);
    }
    // The unit list may hold one unit for all bars, or it must cover the bars: one unit for three
    // ids connects, while two units for three ids are refused with 2000.
    JsonValue Connect(const JsonValue& ids, const JsonValue& units, int run = 0)
    {
        return Request(
            {{"Function", 6}, {"MeasurementIDList", ids}, {"UnitTypeList", units}, {"RunNumber", run}});
    }
    // A null name returns the events of every kind. Reading with a name still uses up the events,
    // so take them unfiltered when several kinds are to be checked.
    JsonValue Events(const char* only = nullptr) { return EventsOf(mMeter, only); }
    // Builds the complete expected event, with a list of exactly one axis, so that comparing whole
    // arrays also catches an extra or missing event.
    JsonValue AxisEvent(const std::string& axis, double minimum, double maximum)
    {
        return {{"name", "AxisBoundsChanged"},
                {"params",
                 {{"AxisBoundsChangedInfoList",
                   {{{"AxisID", axis}, {"AxisBoundsMinimum", minimum}, {"AxisBoundsMaximum", maximum}}}}}}};
    }
    // The value stays numeric while the text is the formatted form; a bar with nothing to show has
    // 0 and an empty text.
    static JsonValue Bar(const std::string& id, const JsonValue& value, const std::string& text,
                         const std::string& statistic = std::string())
    {
        return {{"MeasurementEUID", id},
                {"YDataString", text},
                {"YDataValue", value},
                {"YStatString", statistic}};
    }

    // Id of the meter made in SetUp. It stays valid across a save and load, because the loaded
    // meter answers to the same id.
    std::string mMeter;
};

// All rows run against the same meter, one after the other, so a row that changed its state would
// show up in the checks after the loop.
TEST_F(MultiMeterViewModelTest, RequestsAnswerTheirKeysOrTheirConnectErrors)
{
    // A meter with nothing connected still reports one placeholder bar, not an empty list.
    const JsonValue emptyBar = Bar(kNullId, 0, "");
    EXPECT_EQ(Read(), JsonValue({{"MultiMeterDataValues", {emptyBar}}}));

    // Function 1 without an AxisID hands out the meter's own axis id, which the rows below need to
    // get past the id check.
    const JsonValue first = Request({{"Function", 1}});
    const std::string axis = first["AxisID"];
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(axis)).isNull());
    EXPECT_EQ(axis.front(), '{');
    const std::string given = "{6b1d8d3e-5c1e-4a59-9b2f-2d0f6a9e0d11}";
    // A connect error reply repeats the function number next to the code, so equal codes from
    // different functions remain distinguishable.
    const auto error = [](int function, int code) {
        return JsonValue({{"ConnectError", code}, {"ConnectErrorFunction", function}});
    };
    // Three outcomes are told apart: true when the request is ignored, an object with a result or
    // connect error, and null when reading a key fails. Fractions are cut towards zero, so 3.9
    // gives 3 and -3.9 gives -3, not -4. Numbers too large for an integer, such as 4e10 as the
    // function, count as unusable. For function 6 a missing run number is error 4, missing units
    // are error 3 and missing measurements are error 2000.
    const struct
    {
        JsonValue params;
        JsonValue result;
    } cases[] = {
        // Without a usable function nothing happens.
        {JsonValue::object(), true},
        {{{"Function", "7"}}, true},
        {{{"Function", 4e10}}, true},
        {{{"Function", 42}}, true},
        {{{"Function", 9}, {"AxisID", given}, {"Horizontal", true}}, {{"AxisID", given}}},
        {{{"Function", 9}, {"AxisID", "not an id"}, {"Horizontal", false}}, {{"AxisID", kNullId}}},
        {{{"Function", 13}, {"GenericIntValue", 3.9}}, {{"GenericIntValue", 3}}},
        {{{"Function", 13}, {"GenericIntValue", -3.9}}, {{"GenericIntValue", -3}}},
        {{{"Function", 13}, {"GenericIntValue", "3"}}, true},
        {{{"Function", 13}, {"GenericIntValue", 1e12}}, true},
        {{{"Function", 5}, {"AxisBoundsMinimum", 1}, {"AxisBoundsMaximum", 2}}, error(5, 6)},
        {{{"Function", 5}, {"AxisID", axis}, {"AxisBoundsMaximum", 2}}, error(5, 19)},
        {{{"Function", 5}, {"AxisID", axis}, {"AxisBoundsMinimum", 1}}, error(5, 20)},
        {{{"Function", 5}, {"AxisID", 3}, {"AxisBoundsMinimum", 1}, {"AxisBoundsMaximum", 2}},
         error(5, 2000)},
        {{{"Function", 5}, {"AxisID", axis}, {"AxisBoundsMinimum", "1"}, {"AxisBoundsMaximum", 2}},
         error(5, 2000)},
        {{{"Function", 7}}, error(7, 11)},
        {{{"Function", 7}, {"GetStatistics", 1}}, error(7, 2000)},
        {{{"Function", 18}, {"AxisLocked", true}}, error(18, 6)},
        {{{"Function", 18}, {"AxisID", 1}, {"AxisLocked", true}}, error(18, 6)},
        {{{"Function", 18}, {"AxisID", axis}, {"AxisLocked", "yes"}}, error(18, 16)},
        {{{"Function", 18}, {"AxisID", given}, {"AxisLocked", true}}, error(18, 18)},
        {{{"Function", 6}, {"MeasurementIDList", JsonValue::array()}, {"UnitTypeList", {0}}}, error(6, 4)},
        {{{"Function", 6}, {"MeasurementIDList", JsonValue::array()}, {"RunNumber", 0}}, error(6, 3)},
        {{{"Function", 6}, {"UnitTypeList", {0}}, {"RunNumber", 0}}, error(6, 2000)},
        {{{"Function", 6}, {"MeasurementIDList", "x"}, {"UnitTypeList", {0}}, {"RunNumber", 0}},
         error(6, 2000)},
        {{{"Function", 6}, {"MeasurementIDList", {given}}, {"UnitTypeList", {0}}, {"RunNumber", 1e10}},
         error(6, 2000)},
        {{{"Function", 6},
          {"MeasurementIDList", {given}},
          {"UnitTypeList", {0}},
          {"RunNumber", 0},
          {"Initialization", 1}},
         error(6, 2000)},
        // Every bar needs a unit: an empty list or too few for the bars are refused, not indexed.
        {{{"Function", 6},
          {"MeasurementIDList", {given}},
          {"UnitTypeList", JsonValue::array()},
          {"RunNumber", 0}},
         error(6, 2000)},
        {{{"Function", 6},
          {"MeasurementIDList", {given, given, given}},
          {"UnitTypeList", {0, 0}},
          {"RunNumber", 0}},
         error(6, 2000)},
        // Keys read without a check refuse the request: the frame answers null.
        {{{"Function", 1}, {"AxisID", 5}}, JsonValue()},
        {{{"Function", 9}}, JsonValue()},
        {{{"Function", 9}, {"Horizontal", "no"}}, JsonValue()},
        {{{"Function", 6}, {"MeasurementIDList", {7}}, {"UnitTypeList", {0}}, {"RunNumber", 0}}, JsonValue()},
        {{{"Function", 6}, {"MeasurementIDList", {given}}, {"UnitTypeList", {"cm"}}, {"RunNumber", 0}},
         JsonValue()},
    };
    // The dumped parameters identify the failing row, since the rows have no names.
    for (const auto& item : cases) {
        EXPECT_EQ(Request(item.params), item.result) << item.params.dump();
    }
    // None of them moved the stored axis id; a matching one locks the axis.
    EXPECT_EQ(Request({{"Function", 18}, {"AxisID", axis}, {"AxisLocked", true}}), JsonValue::object());
    // Unlike locking, which refuses a foreign axis id with error 18, setting bounds accepts one
    // and echoes it. A minimum above the maximum is accepted as well.
    EXPECT_EQ(
        Request({{"Function", 5}, {"AxisID", given}, {"AxisBoundsMinimum", 10}, {"AxisBoundsMaximum", 0}}),
        JsonValue({{"AxisID", given}}));

    // Function 17 on a meter with nothing connected still succeeds. Index, unit and symbol use -1
    // for "none", because 0 is a real bar index.
    const JsonValue empty = {{"MultiMeterDataInfoValues",
                              {{{"MeasurementEUID", kNullId},
                                {"YDataString", ""},
                                {"YDataValue", 0},
                                {"YStatString", ""},
                                {"MultiMeterDataColor", "#000000"},
                                {"MultiMeterDataSymbol", -1}}}},
                             {"ConnectedIndex", -1},
                             {"GenericMeasName", ""},
                             {"UnitType", -1},
                             {"RunNumber", 0}};
    EXPECT_EQ(Request({{"Function", 17}}), empty);
    EXPECT_EQ(Read(), JsonValue({{"MultiMeterDataValues", {emptyBar}}}));
}

TEST_F(MultiMeterViewModelTest, BarsShowTheLatestValuesAndWidenTheAxisUntilItIsLocked)
{
    // Quotes and a closing script tag would end a string or a script early if the name reached
    // page script unescaped.
    const std::string height = TypedIn("Height \"h\"</script>");
    const std::string width = TypedIn("Width");
    const int cm = UnitOf(height);
    const std::string axis = Request({{"Function", 2}})["AxisID"];
    // Drops whatever was raised while the meter and the measurements were being made, so the
    // checks below start from the connection.
    mSink.Take();

    // The third id cannot be parsed. It does not fail the request but keeps its place as a
    // placeholder bar, and the single unit serves all three.
    const JsonValue connected = Connect({height, width, "not an id"}, {cm});
    ASSERT_TRUE(connected.is_object()) << connected.dump();
    // The size is asserted before indexing, so a short reply ends the test instead of reading
    // elements that are not there.
    ASSERT_EQ(connected["MultiMeterDataInfoValues"].size(), 3u) << connected.dump();
    EXPECT_EQ(connected["ConnectedIndex"], 0);
    EXPECT_EQ(connected["UnitType"], cm);
    // Run 0 was asked for, yet the reply names the run actually shown, which is positive for
    // typed-in data.
    EXPECT_GT(connected["RunNumber"].get<int>(), 0);
    EXPECT_EQ(connected["MultiMeterDataInfoValues"][0]["MeasurementEUID"], height);
    EXPECT_EQ(connected["MultiMeterDataInfoValues"][1]["MeasurementEUID"], width);
    // Seven characters are a hash sign and six digits, the same form as the placeholder's
    // "#000000".
    EXPECT_EQ(connected["MultiMeterDataInfoValues"][1]["MultiMeterDataColor"].get<std::string>().size(), 7u);
    EXPECT_EQ(connected["MultiMeterDataInfoValues"][2]["MeasurementEUID"], kNullId);
    EXPECT_EQ(connected["MultiMeterDataInfoValues"][2]["MultiMeterDataSymbol"], -1);
    // Only the first bar is followed, so the last such event must name the height even though the
    // width was connected too.
    const JsonValue followed = Events("DataInterfaceMeasurementChanged");
    ASSERT_FALSE(followed.empty());
    EXPECT_EQ(followed.back()["params"]["MeasurementEUID"], height);
    EXPECT_EQ(followed.back()["params"]["RunNumber"], connected["RunNumber"]);
    // Kept for the end of the test: the disconnect event must still carry this id although its
    // measurement is gone by then.
    const JsonValue bundle = followed.back()["params"]["DataInterfaceID"];

    // A first value moves only the maximum, a lower one only the minimum; a value inside moves nothing.
    const struct
    {
        double value;
        JsonValue events;
    } steps[] = {{5.0, JsonValue::array({AxisEvent(axis, 0, 5)})},
                 {-2.0, JsonValue::array({AxisEvent(axis, -2, 5)})},
                 {1.0, JsonValue::array()}};
    // Gathered over all steps, because reading the events uses them up and a single step need not
    // raise statistics.
    JsonValue statistics = JsonValue::array();
    for (const auto& step : steps) {
        // The order matters: the bounds are widened while the values are read, so the events are
        // taken only after Read.
        Append(height, step.value);
        const JsonValue values = Read()["MultiMeterDataValues"];
        ASSERT_EQ(values.size(), 3u) << values.dump();
        EXPECT_EQ(values[0]["YDataValue"], step.value);
        EXPECT_FALSE(values[0]["YDataString"].get<std::string>().empty());
        EXPECT_EQ(values[1]["MeasurementEUID"], width);
        // The width has no values yet, so its bar keeps its own id with the value 0, unlike the
        // placeholder, which has the null id.
        EXPECT_EQ(values[1]["YDataValue"], 0);
        EXPECT_EQ(values[2], Bar(kNullId, 0, ""));
        const JsonValue events = Events();
        EXPECT_EQ(EventsNamed(events, "AxisBoundsChanged"), step.events) << step.value;
        for (const JsonValue& event : EventsNamed(events, "StatisticsChanged")) {
            statistics.push_back(event);
        }
    }
    // Each bar's statistics come as nine texts, the count (8) a whole number.
    ASSERT_FALSE(statistics.empty());
    for (const JsonValue& event : statistics) {
        ASSERT_EQ(event["params"]["Statistics"].size(), 9u) << event.dump();
        const std::string count = event["params"]["Statistics"][8];
        EXPECT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << event.dump();
        // Indexes 0 and 1 are the two real bars; the placeholder at index 2 must not report
        // statistics.
        EXPECT_LT(event["params"]["BarIndex"].get<int>(), 2) << event.dump();
    }
    // A reversed range takes the value and one more.
    Request({{"Function", 5}, {"AxisID", axis}, {"AxisBoundsMinimum", 10}, {"AxisBoundsMaximum", 0}});
    Request({{"Function", 3}, {"AxisID", axis}});
    // Connecting replaces the earlier three bars with this one, which is why one value is expected
    // from here on.
    Connect({height}, {cm});
    Append(height, 5);
    // Clears the events of connecting and appending, so the bounds event checked next can only
    // come from the Read that follows. With the range 10 to 0 and the value 5, the axis becomes 5
    // to 6.
    Events();
    Read();
    EXPECT_EQ(Events("AxisBoundsChanged"), JsonValue::array({AxisEvent(axis, 5, 6)}));

    // Statistics: an index outside the nine gives an empty text.
    const JsonValue withStatistics =
        Request({{"Function", 7}, {"GetStatistics", true}, {"StatisticType", 99}});
    ASSERT_EQ(withStatistics["MultiMeterDataValues"].size(), 1u) << withStatistics.dump();
    EXPECT_EQ(withStatistics["MultiMeterDataValues"][0]["YStatString"], "");

    // Locked, the axis is left alone.
    EXPECT_EQ(Request({{"Function", 18}, {"AxisID", axis}, {"AxisLocked", true}}), JsonValue::object());
    // 100 lies far above the maximum of 6 and would widen an unlocked axis. The bar must show it
    // all the same, since the lock concerns the bounds only.
    Append(height, 100);
    EXPECT_EQ(Read()["MultiMeterDataValues"][0]["YDataValue"], 100);
    EXPECT_EQ(Events("AxisBoundsChanged"), JsonValue::array());

    // Disconnecting tells the page the followed bar has no measurement now.
    Request({{"Function", 17}});
    EXPECT_EQ(
        Events("DataInterfaceMeasurementChanged"),
        JsonValue::array(
            {{{"name", "DataInterfaceMeasurementChanged"},
              {"params", {{"DataInterfaceID", bundle}, {"MeasurementEUID", kNullId}, {"RunNumber", 0}}}}}));
}

// The force sensor's live value on a bar while a run records; the meter's section saved and loaded
// back gives the same bar again, and only the first bar of three comes back.
TEST_F(MultiMeterViewModelTest, TheForceSensorsLiveValueAndTheSavedSection)
{
    // Both are filled in by PlugForceMeasurement; the unit's number is checked further down, where
    // the conversions depend on it.
    std::string force;
    int unit = -1;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    // Connected before any run exists, so the bar starts on run 0 and its later move to run 1 can
    // be observed.
    const JsonValue connected = Connect({force}, {unit});
    EXPECT_EQ(connected["ConnectedIndex"], 0) << connected.dump();
    EXPECT_FALSE(connected["GenericMeasName"].get<std::string>().empty()) << connected.dump();

    // The repository and the hardware are driven on the engine's worker, not on the test's thread.
    // The run is opened before sampling starts, so the samples have a run to go to.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] {
        ZDataRepository::GetInstance()->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false,
                                                        DBL_MAX);
        EXPECT_EQ(KorvoHardware::GetInstance()->StartSampling(false), 0);
    }));
    // The count of 20 expected below depends on this amount of simulated time; change them
    // together.
    mDevice->Advance(1000);
    JsonValue live;
    // Values arrive asynchronously, so the meter is polled. The last reply is kept outside the
    // lambda to be printed if the wait runs out.
    EXPECT_TRUE(WaitFor(
        [&] {
            live = Read()["MultiMeterDataValues"][0];
            return live["MeasurementEUID"] == force && !live["YDataString"].get<std::string>().empty();
        },
        20000))
        << live.dump();
    // The reverse of the start: sampling stops before the run is closed.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] {
        KorvoHardware::GetInstance()->StopSampling(true, false);
        ZDataRepository::GetInstance()->EndCollection();
    }));
    // This looks at the scripts without using them up, so Events() below still receives everything
    // raised since the connection.
    ASSERT_TRUE(WaitFor(
        [&] { return mSink.Scripts().join('\n').contains(QStringLiteral("'DataInterfaceDataChanged'")); }));
    const JsonValue events = Events();
    EXPECT_FALSE(EventsNamed(events, "DataInterfaceDataChanged").empty());
    // Connected before the run, the bar moves to run 1 as it starts.
    const JsonValue followed = EventsNamed(events, "DataInterfaceMeasurementChanged");
    ASSERT_FALSE(followed.empty());
    // The front event is the one from connecting, with run 0. The move to run 1 comes as a
    // different event, and the equal DataInterfaceID shows that the same bundle was moved, not
    // replaced.
    EXPECT_EQ(followed.front()["params"]["MeasurementEUID"], force);
    EXPECT_EQ(followed.front()["params"]["RunNumber"], 0);
    const JsonValue moved = EventsNamed(events, "DataInterfaceDataSetChanged");
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved.back()["params"]["DataInterfaceID"], followed.front()["params"]["DataInterfaceID"]);
    EXPECT_EQ(moved.back()["params"]["MeasurementEUID"], force);
    EXPECT_EQ(moved.back()["params"]["RunNumber"], 1);

    // The count (statistic 4) is written as a whole number; the minimum in the measurement's own format.
    const auto statistic = [&](int index) {
        return Request({{"Function", 7},
                        {"GetStatistics", true},
                        {"StatisticType", index}})["MultiMeterDataValues"][0]["YStatString"]
            .get<std::string>();
    };
    // The text stays empty until the statistics have been worked out, so wait before comparing.
    ASSERT_TRUE(WaitFor([&] { return !statistic(4).empty(); }));
    EXPECT_EQ(statistic(4), "20");
    EXPECT_NE(statistic(0).find('.'), std::string::npos) << statistic(0);

    // Newton to pound-force on a locked axis converts the ends and announces them all the same; to a
    // unit of another group, nothing.
    ASSERT_EQ(unit, 1536);
    const std::string axis = Request({{"Function", 1}})["AxisID"];
    // The bounds are set before the axis is locked, giving the conversion a known range of 0 to
    // 10.
    Request({{"Function", 5}, {"AxisID", axis}, {"AxisBoundsMinimum", 0}, {"AxisBoundsMaximum", 10}});
    Request({{"Function", 18}, {"AxisID", axis}, {"AxisLocked", true}});
    Events();
    Connect({force}, {1537});
    const JsonValue rescaled = Events("AxisBoundsChanged");
    ASSERT_EQ(rescaled.size(), 1u);
    const JsonValue bounds = rescaled[0]["params"]["AxisBoundsChangedInfoList"][0];
    EXPECT_EQ(bounds["AxisID"], axis);
    EXPECT_EQ(bounds["AxisBoundsMinimum"], 0);
    // 10 newtons times 0.224809 is 2.24809 pound-force, while the lower end of 0 stays 0 in either
    // unit.
    EXPECT_NEAR(bounds["AxisBoundsMaximum"].get<double>(), 2.24809, 1e-5);
    Connect({force}, {7936});
    EXPECT_EQ(Events("AxisBoundsChanged"), JsonValue::array());
    // Back to the original unit before the bars are saved and compared.
    Connect({force}, {unit});

    // Three bars save three bundles; the meter loaded from them has its one bar back on the force.
    Connect({force, force, force}, {unit});
    // Taken before clearing, as the reference for the reloaded bar.
    const JsonValue shown = Read()["MultiMeterDataValues"];
    ASSERT_EQ(shown.size(), 3u);
    QDomDocument document;
    const QDomElement section = SaveAndClearViewModels(document);
    const QDomElement saved = section.firstChildElement(QStringLiteral("ViewModel"));
    EXPECT_EQ(saved.attribute(QStringLiteral("ViewModelType")), QStringLiteral("12"));
    EXPECT_EQ(saved.elementsByTagName(QStringLiteral("DataBundle")).size(), 3);
    // With the view models cleared, no meter answers to this id and the reply is the plain true.
    EXPECT_EQ(Read(), JsonValue(true));
    LoadViewModels(section);
    const JsonValue loaded = Read();
    ASSERT_EQ(loaded["MultiMeterDataValues"].size(), 1u) << loaded.dump();
    // Value, text and id must all match what was shown before saving, so the bar is connected to
    // its data again and not just listed.
    EXPECT_EQ(loaded["MultiMeterDataValues"][0], shown[0]);
    EXPECT_EQ(shown[0]["MeasurementEUID"], force);
}

} // namespace
