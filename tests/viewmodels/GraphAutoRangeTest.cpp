/*
 * Tests how a graph moves its axis bounds when rows arrive and when the page asks for scale to
 * fit. A typed-in run is connected to an axis as a data interface, and the tests wait until
 * alignment and statistics have caught up before they rely on them. They then append rows, call
 * the data-changed handler directly or send a request, and compare the exact AxisBoundsChanged
 * events with margins worked out by hand. Graph state is reached through GraphRangeAccess inside
 * RunOn on the engine's worker. Reading Events() just before the step under test keeps earlier
 * bounds changes out of the comparison.
 */
#include "viewmodels/GraphRangeTest.h"

#include "data/analysis/ZDataStatsCalculation.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/IDataBundle.h"

#include <QDateTime>

namespace {

constexpr int kRangeCentimetres = 1281;

// Helpers shared by the tests below. Their lambdas write to locals of the calling function by
// reference, so they depend on RunOn returning only after the lambda has run on the worker.
class GraphAutoRangeTest : public GraphRangeTest
{
protected:
    // A typed-in run with those values on a new axis; the data interface, once aligned.
    std::string ShowValues(const std::string& axis, const char* name, const std::vector<double>& ys)
    {
        // The order matters: the axis needs the measurement before a run of it can be connected,
        // and the rows are appended with the data interface already in place, so that they reach
        // the graph as a data change.
        const std::string measurement = TypedIn(name);
        SetAxis(axis, measurement, kRangeCentimetres, mPlotArea);
        const std::string dataInterface = Connect(axis, RunOf(measurement));
        AppendRows(measurement, ys, dataInterface);
        // Waiting for the statistics here lets a test send scale to fit straight after this call.
        // Reading the events up to the data change then takes this append's notification out of
        // the way.
        Settle(dataInterface, ys.size());
        EventsUntil("DataInterfaceDataChanged");
        return dataInterface;
    }
    // Waits until the data interface has no alignment pass left (the pass a connection starts, if still
    // queued, would tell rows appended after it a second time) and, given rows, until the statistics
    // of its values cover them: scale to fit reads those, and a thread of their own works them out.
    void Settle(const std::string& dataInterface, size_t rows = 0)
    {
        // ASSERT_TRUE leaves just this function when the wait fails; the calling test runs on,
        // with the data interface's id in the failure message to tell which one did not settle.
        const QUuid id = QUuid::fromString(QString::fromStdString(dataInterface));
        ASSERT_TRUE(WaitFor([&] {
            bool settled = false;
            RunOn(DataEngineController::GetWorker(), [&] {
                // A bundle that cannot be found counts as not settled yet, so the wait polls again
                // instead of failing at once.
                ZData::IDataBundle* bundle = Object()->GetDataInterface(id);
                if (bundle == nullptr || !bundle->IsAlignmentIdle()) {
                    return;
                }
                if (rows == 0) {
                    settled = true;
                    return;
                }
                ZDataStatsResult result;
                // Input 1 holds the dependent values; input 0, read in IndependentEnds, holds the
                // independent ones.
                bundle->GetInputStatistics(1, result);
                const auto& s = result.mStatistics;
                // A complete result alone is not enough, since it may cover fewer rows than were
                // appended; the count has to equal rows. After appending three values, a finished
                // result with a count of 2 keeps the wait going. A count that reads as NaN
                // compares unequal and does the same.
                settled = result.mComplete && s.size() == ZDataStatsResult::kStatisticsCount &&
                          s[StatisticsSlot::Minimum].IsValid() && s[StatisticsSlot::Maximum].IsValid() &&
                          s[StatisticsSlot::Count].IsValid() &&
                          s[StatisticsSlot::Count].GetValue().GetRealOrNaN() == static_cast<double>(rows);
            });
            return settled;
        })) << dataInterface;
    }
    // The first and last independent values of the data interface.
    std::pair<double, double> IndependentEnds(const std::string& dataInterface)
    {
        std::pair<double, double> ends;
        RunOn(DataEngineController::GetWorker(), [&] {
            ZData::IDataBundle* bundle =
                Object()->GetDataInterface(QUuid::fromString(QString::fromStdString(dataInterface)));
            ZStoredValue first;
            ZStoredValue last;
            bundle->GetInputValue(0, 0, first);
            // Needs at least one aligned row, because the count minus one is cast to an unsigned
            // index. With three rows the last index is 2.
            bundle->GetInputValue(0, static_cast<uint32_t>(bundle->GetAlignedCount() - 1), last);
            ends = {first.GetValue(), last.GetValue()};
        });
        return ends;
    }
    // The handler as the bundle calls it, for rows first…last of the data interface.
    void RaiseDataChanged(const std::string& dataInterface, uint32_t first, uint32_t last, int32_t kind)
    {
        RunOn(DataEngineController::GetWorker(), [&] {
            ZData::IDataBundle* bundle =
                Object()->GetDataInterface(QUuid::fromString(QString::fromStdString(dataInterface)));
            // No row is added here: the arguments merely name rows the data interface already
            // holds, so a test can repeat the same change with other axis settings or another
            // kind.
            ZData::ZBundleDataChangedEventArgs args(first, last, static_cast<int32_t>(last), kind,
                                                    DataChangeReason::Undefined, kind, false);
            Object()->OnDataInterfaceDataChanged(*bundle, args);
        });
    }
    void SetThrottleTime(const std::string& axis, int64_t time)
    {
        RunOn(DataEngineController::GetWorker(), [&] {
            // Replaces the time of the axis's last expansion, in milliseconds since the epoch. A
            // time in the future holds expansion back and 0 lets the next data change through, so
            // the tests need no sleeps.
            GraphRangeAccess::Dependent(*Object())[QUuid::fromString(QString::fromStdString(axis))]
                .lastAutoRangeTime = time;
        });
    }
    JsonValue ScaleToFit(const JsonValue& data, const std::string& activeRun = std::string(),
                         const JsonValue& prediction = JsonValue())
    {
        // Function 13 is the scale to fit request. Without an active run the id sent is AxisId(0),
        // so the parameter is present in either case, whereas null prediction bounds leave their
        // parameter out altogether.
        JsonValue params = {{"Function", 13},
                            {"ScaleToFitData", data},
                            {"ActiveRunInterfaceID", activeRun.empty() ? AxisId(0) : activeRun}};
        if (!prediction.is_null()) {
            params["PredictionBounds"] = prediction;
        }
        return Request(params);
    }
    static JsonValue Entry(const std::string& axis, const JsonValue& dataInterfaces)
    {
        return {{"AxisID", axis}, {"DataInterfaceList", dataInterfaces}};
    }
};

// Follows one axis through its three states: waiting for a first value, held back by the throttle,
// and expanding again. The expected events depend on the order of the appends, as each starts from
// the bounds the previous one left.
TEST_F(GraphAutoRangeTest, FirstValueCentresANewAxisAndLaterDataWidenItAtMostFourTimesASecond)
{
    const std::string measurement = TypedInWithoutRuns("Force");
    const std::string axis = AddDependentAxis(measurement, kRangeCentimetres, mPlotArea);
    EXPECT_TRUE(Axis(axis).pendingInitialScale);
    NextRun(measurement);
    const std::string dataInterface = Connect(axis, RunOf(measurement));
    ASSERT_FALSE(dataInterface.empty());
    Settle(dataInterface);
    Events();

    // The first value is centred with 1 on each side, so 4.2 gives 3.2 to 5.2. The independent
    // axis is absent from this event.
    AppendRows(measurement, {4.2}, dataInterface);
    EXPECT_EQ(Only(EventsUntil("DataInterfaceDataChanged"), "AxisBoundsChanged"),
              JsonValue::array({BoundsEvent({{axis, 3.2, 5.2}})}));
    EXPECT_FALSE(Axis(axis).pendingInitialScale);

    // Within a quarter second of the last expansion nothing moves.
    SetThrottleTime(axis, QDateTime::currentMSecsSinceEpoch() + 60000);
    AppendRows(measurement, {100}, dataInterface);
    EXPECT_EQ(Only(EventsUntil("DataInterfaceDataChanged"), "AxisBoundsChanged"), JsonValue::array());

    // The next expansion scans every row since the last one: 100 is seen too.
    SetThrottleTime(axis, 0);
    // The value 7 alone would end the axis near 7.19. The expected 104.84 comes from the skipped
    // 100: the range from the kept minimum 3.2 to 100 is 96.8, and 5 % of it, 4.84, is added
    // above. The minimum stays at 3.2 because no new value lies below it.
    AppendRows(measurement, {7}, dataInterface);
    const JsonValue events = Only(EventsUntil("DataInterfaceDataChanged"), "AxisBoundsChanged");
    ASSERT_EQ(events.size(), 1u) << events.dump();
    // Plain variables rather than a structured binding: lambdas capture them.
    const auto ends = IndependentEnds(dataInterface);
    const double xFirst = ends.first;
    const double xLast = ends.second;
    // A time axis gets no lower margin and a quarter of the range above.
    EXPECT_EQ(events[0], BoundsEvent({{mX, xFirst, xLast + 0.25 * (xLast - xFirst)}, {axis, 3.2, 104.84}}));
    // Zero-based index of the last row scanned: 4.2, 100 and 7 are rows 0 to 2, so the next
    // expansion can start after them.
    EXPECT_EQ(Axis(axis).lastAutoRangedIndex, 2);
}

// Runs once with the origin locked and once with just the axis locked, each on its own axis and
// measurement. The value 4.2 lies outside the bounds 0 to 1, so an axis that was free to move
// would show up in the events.
TEST_F(GraphAutoRangeTest, LockedAxesAndTheLockedOriginAreNotCentred)
{
    for (const bool lockOrigin : {true, false}) {
        const std::string measurement = TypedInWithoutRuns(lockOrigin ? "Pull" : "Push");
        const std::string axis = AxisId(lockOrigin ? 1 : 2);
        SetAxis(axis, measurement, kRangeCentimetres, mPlotArea);
        SetBounds(axis, 0, 1);
        Request(lockOrigin ? JsonValue{{"Function", 27}, {"OriginLocked", true}}
                           : JsonValue{{"Function", 18}, {"AxisID", axis}, {"AxisLocked", true}});
        NextRun(measurement);
        const std::string dataInterface = Connect(axis, RunOf(measurement));
        Settle(dataInterface);
        Events();
        AppendRows(measurement, {4.2}, dataInterface);
        // Neither centred nor widened in that event.
        EXPECT_EQ(Only(EventsUntil("DataInterfaceDataChanged"), "AxisBoundsChanged"), JsonValue::array())
            << lockOrigin;
        EXPECT_EQ(Axis(axis).maximum, 1) << lockOrigin;
        // The pending first centring is used up although nothing moved, so it is not left waiting
        // for a later row.
        EXPECT_FALSE(Axis(axis).pendingInitialScale) << lockOrigin;
        // Unlocks the origin again; otherwise the second pass would not show that the axis lock is
        // enough by itself.
        Request({{"Function", 27}, {"OriginLocked", false}});
    }
}

// The data run from 0 to 100, so a relative margin of 5 % gives -5 to 105 and an absolute one of 1
// gives -1 to 101. The margin setting is chosen per axis, which is why the cases set x and y
// separately.
TEST_F(GraphAutoRangeTest, NewDataWidenEachAxisByItsKindOfMargin)
{
    const std::string axis = AxisId(1);
    const std::string dataInterface = ShowValues(axis, "Speed", {0, 50, 100});
    // Plain variables rather than a structured binding: lambdas capture them.
    const auto ends = IndependentEnds(dataInterface);
    const double xFirst = ends.first;
    const double xLast = ends.second;
    const double span = xLast - xFirst;
    const struct
    {
        bool timeLike;
        bool xAbsolute;
        bool yAbsolute;
        double xMinimum;
        double xMaximum;
        double yMinimum;
        double yMaximum;
    } cases[] = {
        {true, false, false, xFirst, xLast + 0.25 * span, -5, 105},
        {true, true, true, xFirst, xLast + 1, -1, 101},
        {false, false, false, xFirst - 0.05 * span, xLast + 0.05 * span, -5, 105},
        // Absolute margins on an axis that is not time-like: 1 below and 0.05 above, in data units.
        {false, true, false, xFirst - 1, xLast + 0.05, -5, 105},
    };
    for (const auto& c : cases) {
        RunOn(DataEngineController::GetWorker(), [&] {
            GraphAxis& x = GraphRangeAccess::Independent(*Object());
            GraphAxis& y =
                GraphRangeAccess::Dependent(*Object())[QUuid::fromString(QString::fromStdString(axis))];
            // Both axes start strictly inside the data, so each of their ends has to move and
            // every margin becomes visible in the event.
            x.minimum = xFirst + 0.25 * span;
            x.maximum = xLast - 0.25 * span;
            y.minimum = 40;
            y.maximum = 60;
            x.timeLike = c.timeLike;
            x.absoluteMargins = c.xAbsolute;
            y.absoluteMargins = c.yAbsolute;
            // Clearing the throttle and setting the last scanned index to -1 makes the handler
            // look at all rows again, from row 0. Without this, the state left by the previous
            // case could suppress the expansion.
            y.lastAutoRangeTime = 0;
            y.lastAutoRangedIndex = -1;
        });
        Events();
        RaiseDataChanged(dataInterface, 0, 2, DataChangeKind::Appended);
        EXPECT_EQ(
            Only(Events(), "AxisBoundsChanged"),
            JsonValue::array({BoundsEvent({{mX, c.xMinimum, c.xMaximum}, {axis, c.yMinimum, c.yMaximum}})}))
            << c.timeLike << c.xAbsolute << c.yAbsolute;
    }
}

// ModifiedData is 1 for the Modified kind and 0 for appended or inserted rows. Count is 3 although
// the change names just rows 1 and 2, so it is not the number of changed rows.
TEST_F(GraphAutoRangeTest, EveryDataChangeTellsThePageWhetherRowsWereModified)
{
    const std::string dataInterface = ShowValues(AxisId(1), "Flow", {1, 2, 3});
    for (const auto& [kind, modified] : {std::pair{DataChangeKind::Appended, 0},
                                         {DataChangeKind::Inserted, 0},
                                         {DataChangeKind::Modified, 1}}) {
        RaiseDataChanged(dataInterface, 1, 2, kind);
        // The last event is this call's; an earlier one may still come from the run's own rows.
        const JsonValue raised = Only(Events(), "DataInterfaceDataChanged");
        // Stops the test before back() is called on an empty array.
        ASSERT_FALSE(raised.empty());
        EXPECT_EQ(raised.back(), JsonValue({{"name", "DataInterfaceDataChanged"},
                                            {"params",
                                             {{"DataInterfaceID", dataInterface},
                                              {"ModifiedData", modified},
                                              {"PreRecording", 0},
                                              {"Count", 3}}}}))
            << kind;
    }
}

// The margin is 5 % of the fitted range on each side: 5 to 10 gives 0.25, hence 4.75 to 10.25. For
// the flat run a range of 1 gives 0.05, hence 6.95 to 7.05.
TEST_F(GraphAutoRangeTest, ScaleToFitSetsEachAxisToItsDataWithMargins)
{
    const std::string axis = AxisId(1);
    const std::string dataInterface = ShowValues(axis, "Voltage", {5, 7, 10});
    const std::string flat = AxisId(2);
    const std::string flatInterface = ShowValues(flat, "Current", {7, 7, 7});
    // x is held: on a time axis typed-in runs are drawn by index, whose statistics are not the rows'.
    Request({{"Function", 18}, {"AxisID", mX}, {"AxisLocked", true}});
    // The y bounds take in the data's 5 to 10, so the fit covers 0 to 20 plus a margin of 1. The x
    // bounds have no effect here because x is locked while the origin is not. With includesZero
    // the range is 0 to 10 instead, giving -0.5 to 10.5.
    const JsonValue prediction = {{"AxisID", axis}, {"xMin", -10}, {"xMax", 10}, {"yMin", 0}, {"yMax", 20}};
    const struct
    {
        const char* name;
        JsonValue data;
        JsonValue prediction;
        bool includesZero;
        std::vector<Bounds> bounds;
    } cases[] = {
        {"data", JsonValue::array({Entry(axis, {dataInterface})}), nullptr, false, {{axis, 4.75, 10.25}}},
        // Equal values count as a range of 1.
        {"flat", JsonValue::array({Entry(flat, {flatInterface})}), nullptr, false, {{flat, 6.95, 7.05}}},
        {"both",
         {Entry(axis, {dataInterface}), Entry(flat, {flatInterface})},
         nullptr,
         false,
         {{axis, 4.75, 10.25}, {flat, 6.95, 7.05}}},
        {"prediction", JsonValue::array({Entry(axis, {dataInterface})}), prediction, false, {{axis, -1, 21}}},
        {"zero", JsonValue::array({Entry(axis, {dataInterface})}), nullptr, true, {{axis, -0.5, 10.5}}},
        // Unknown axes and data interfaces are passed over.
        {"unknown", {Entry(AxisId(7), {dataInterface}), Entry(axis, {AxisId(8)})}, nullptr, false, {}},
    };
    // Taken before the requests and compared after them: looking up an unknown id must not leave a
    // new data interface behind.
    int interfaces = 0;
    RunOn(DataEngineController::GetWorker(),
          [&] { interfaces = GraphRangeAccess::DataInterfaceCount(*Object()); });
    for (const auto& c : cases) {
        // Known bounds that differ from every expected result, so each case has to raise its own
        // event and does not depend on the case before it.
        SetBounds(axis, 0, 1);
        SetBounds(flat, 0, 1);
        RunOn(DataEngineController::GetWorker(),
              [&] { GraphRangeAccess::IncludesZero(*Object()) = c.includesZero; });
        Events();
        EXPECT_EQ(ScaleToFit(c.data, std::string(), c.prediction), JsonValue::object()) << c.name;
        EXPECT_EQ(Only(Events(), "AxisBoundsChanged"),
                  c.bounds.empty() ? JsonValue::array() : JsonValue::array({BoundsEvent(c.bounds)}))
            << c.name;
    }
    RunOn(DataEngineController::GetWorker(),
          [&] { EXPECT_EQ(GraphRangeAccess::DataInterfaceCount(*Object()), interfaces); });
}

// With a selected region on the active run, the fit uses the region instead of the data: x 1 to 2
// becomes 0.95 to 2.05, and y 6 to 9 becomes 5.85 to 9.15. The other axis shares the plot area but
// is left alone, which its maximum of 1 confirms.
TEST_F(GraphAutoRangeTest, ScaleToFitToTheActiveRunsSelectionDecidesItsPlotArea)
{
    const std::string axis = AxisId(1);
    const std::string selected = ShowValues(axis, "Torque", {5, 7, 10});
    const std::string other = AxisId(2);
    const std::string otherInterface = ShowValues(other, "Spin", {20, 30});
    SetBounds(other, 0, 1);
    // The region the page selected on the active run, as the selection tool leaves it.
    RunOn(DataEngineController::GetWorker(), [&] {
        auto* pair = new ZSelectionPair();
        pair->xSelection.SetValueRange(ZStoredValue(1.0), ZStoredValue(2.0));
        pair->ySelection.SetValueRange(ZStoredValue(6.0), ZStoredValue(9.0));
        // The entry is keyed by the data interface's id, the same id the request sends as the
        // active run; that is how the fit finds the region.
        GraphRangeAccess::Selections(*Object()).insert(QUuid::fromString(QString::fromStdString(selected)),
                                                       pair);
    });
    Events();
    EXPECT_EQ(
        ScaleToFit(JsonValue::array({Entry(axis, {selected}), Entry(other, {otherInterface})}), selected),
        JsonValue::object());
    EXPECT_EQ(Only(Events(), "AxisBoundsChanged"),
              JsonValue::array({BoundsEvent({{mX, 0.95, 2.05}, {axis, 5.85, 9.15}})}));
    EXPECT_EQ(Axis(other).maximum, 1);

    // A selection without value ranges is no region: every listed run is fitted.
    RunOn(DataEngineController::GetWorker(),
          [&] { **GraphRangeAccess::Selections(*Object()).begin() = ZSelectionPair(); });
    // With x locked, the expected event holds the two dependent axes alone: 5 to 10 becomes 4.75
    // to 10.25, and 20 to 30 becomes 19.5 to 30.5.
    Request({{"Function", 18}, {"AxisID", mX}, {"AxisLocked", true}});
    EXPECT_EQ(
        ScaleToFit(JsonValue::array({Entry(axis, {selected}), Entry(other, {otherInterface})}), selected),
        JsonValue::object());
    EXPECT_EQ(Only(Events(), "AxisBoundsChanged"),
              JsonValue::array({BoundsEvent({{axis, 4.75, 10.25}, {other, 19.5, 30.5}})}));
}

// One axis has data and prediction bounds in the first plot area; the other sits in a second plot
// area with an empty list of data interfaces.
TEST_F(GraphAutoRangeTest, ScaleToFitTouchesEachAxisOnlyWithItsOwnPlotArea)
{
    const std::string axis = AxisId(1);
    const std::string dataInterface = ShowValues(axis, "Lift", {5, 7, 10});
    const std::string lower = AddPlotArea(1000, 200);
    const std::string empty = AxisId(2);
    SetAxis(empty, TypedIn("Drag"), kRangeCentimetres, lower);
    // From 0 to 1, a single 5 % margin gives -0.05 to 1.05. Applied a second time it would give
    // -0.105 to 1.105, so the expected event shows that the axis was handled once.
    SetBounds(empty, 0, 1);
    Request({{"Function", 18}, {"AxisID", mX}, {"AxisLocked", true}});
    Events();
    const JsonValue prediction = {{"AxisID", axis}, {"xMin", 0}, {"xMax", 1}, {"yMin", 0}, {"yMax", 20}};
    EXPECT_EQ(ScaleToFit(JsonValue::array({Entry(axis, {dataInterface}), Entry(empty, JsonValue::array())}),
                         std::string(), prediction),
              JsonValue::object());
    // The axis without data keeps its bounds with one margin, not one per other plot area.
    EXPECT_EQ(Only(Events(), "AxisBoundsChanged"),
              JsonValue::array({BoundsEvent({{axis, -1, 21}, {empty, -0.05, 1.05}})}));
}

// The dependent axis is listed without data interfaces, so the run's own values 1 and 2 play no
// part. Without prediction bounds it is missing from the event and x alone moves; with them, x
// from -10 to 10 becomes -11 to 11 and y from 0 to 20 becomes -1 to 21.
TEST_F(GraphAutoRangeTest, ScaleToFitWidensAnUnlockedIndependentAxisByItsMargins)
{
    const std::string axis = AxisId(1);
    ShowValues(axis, "Charge", {1, 2});
    const JsonValue none = JsonValue::array();
    const struct
    {
        bool absolute;
        JsonValue prediction;
        std::vector<Bounds> bounds;
    } cases[] = {
        // Nothing gathered for x: its own bounds with 5 % each side.
        {false, nullptr, {{mX, -0.05, 1.05}}},
        {false,
         {{"AxisID", axis}, {"xMin", -10}, {"xMax", 10}, {"yMin", 0}, {"yMax", 20}},
         {{mX, -11, 11}, {axis, -1, 21}}},
        // Absolute margins: the margin itself, above only.
        {true, nullptr, {{mX, 0, 1.05}}},
    };
    for (const auto& c : cases) {
        // Every case starts from 0 to 1 again, because the fit widens the bounds it finds and
        // would otherwise build on the previous case.
        SetBounds(mX, 0, 1);
        SetBounds(axis, 0, 1);
        RunOn(DataEngineController::GetWorker(),
              [&] { GraphRangeAccess::Independent(*Object()).absoluteMargins = c.absolute; });
        Events();
        EXPECT_EQ(ScaleToFit(JsonValue::array({Entry(axis, none)}), std::string(), c.prediction),
                  JsonValue::object());
        EXPECT_EQ(Only(Events(), "AxisBoundsChanged"), JsonValue::array({BoundsEvent(c.bounds)}))
            << c.absolute;
    }
}

// With the origin locked, the dependent axes share the union of their ranges: 0 to 10 and 20 to 30
// give 0 to 30, and 5 % of that, 1.5, is added at both ends.
TEST_F(GraphAutoRangeTest, ScaleToFitWithTheOriginLockedSharesOneRangeUnlessAnAxisIsLocked)
{
    const std::string low = AxisId(1);
    const std::string lowInterface = ShowValues(low, "Left", {0, 5, 10});
    const std::string high = AxisId(2);
    const std::string highInterface = ShowValues(high, "Right", {20, 25, 30});
    const JsonValue data = {Entry(low, {lowInterface}), Entry(high, {highInterface})};
    Request({{"Function", 27}, {"OriginLocked", true}});
    // A held x axis moves only to prediction bounds.
    Request({{"Function", 18}, {"AxisID", mX}, {"AxisLocked", true}});
    SetBounds(mX, 0, 1);
    Events();

    EXPECT_EQ(ScaleToFit(data), JsonValue::object());
    EXPECT_EQ(Only(Events(), "AxisBoundsChanged"),
              JsonValue::array({BoundsEvent({{low, -1.5, 31.5}, {high, -1.5, 31.5}})}));
    // The y bounds extend the shared range to -10 to 30, so the margin is 2 and both axes get -12
    // to 32, though the prediction names just one of them. The locked x axis takes 2 to 4 with a
    // margin of 0.1; its old bounds 0 to 1 are replaced, not merged.
    const JsonValue prediction = {{"AxisID", low}, {"xMin", 2}, {"xMax", 4}, {"yMin", -10}, {"yMax", 10}};
    EXPECT_EQ(ScaleToFit(data, std::string(), prediction), JsonValue::object());
    EXPECT_EQ(Only(Events(), "AxisBoundsChanged"),
              JsonValue::array({BoundsEvent({{mX, 1.9, 4.1}, {low, -12, 32}, {high, -12, 32}})}));

    // One locked dependent axis stops the whole fit, as a shared range cannot be kept if one axis
    // must stay. The same request that moved three axes above now raises no bounds event, not even
    // for the prediction's x.
    Request({{"Function", 18}, {"AxisID", high}, {"AxisLocked", true}});
    SetBounds(high, 0, 1);
    Events();
    EXPECT_EQ(ScaleToFit(data, std::string(), prediction), JsonValue::object());
    EXPECT_EQ(Only(Events(), "AxisBoundsChanged"), JsonValue::array());
    EXPECT_EQ(Axis(high).maximum, 1);
}

} // namespace
