/*
 * Drives the graph's axis requests (units, bounds, locks, deletion, point lookup, saving) and
 * checks three things against one another: the JSON answer, the events raised and the axis state
 * left behind. Effects beyond the plain answer, such as a converted range or released runs, arrive
 * through Events(). Reading Events() empties the queue, so set-up steps call it and drop the
 * result before the step whose events matter. Calls on the view model through Object() are made on
 * the engine's worker with RunOn.
 */
#include "viewmodels/GraphRangeTest.h"

#include <QDomDocument>

#include <cmath>
#include <limits>

namespace {

// The unit test relies on the factor of ten between these two: 0…100 in the first becomes 0…1000
// in the second.
constexpr int kCentimetres = 1281;
constexpr int kMillimetres = 1282;

// Adds the two lock requests and a three-axis set-up to the range fixture. Both lock helpers hand
// back the raw answer, an empty object on success, so a test can compare it directly.
class GraphAxesTest : public GraphRangeTest
{
protected:
    JsonValue Lock(const std::string& axis, bool locked)
    {
        return Request({{"Function", 18}, {"AxisID", axis}, {"AxisLocked", locked}});
    }
    JsonValue LockOrigin(bool locked) { return Request({{"Function", 27}, {"OriginLocked", locked}}); }
    // Three axes on one measurement with distinct bounds 0…10, 20…30, 40…50.
    std::vector<std::string> ThreeAxes(const std::string& measurement)
    {
        std::vector<std::string> axes;
        // The ids must ascend with n: the origin lock picks its leader by id, and the loaded axes
        // are compared in map order.
        for (int n = 1; n <= 3; ++n) {
            axes.push_back(AxisId(n));
            SetAxis(axes.back(), measurement, kCentimetres, mPlotArea);
            SetBounds(axes.back(), 20.0 * (n - 1), 20.0 * (n - 1) + 10);
        }
        // Drops what the set-up raised, so a test's first Events() shows its own effects alone.
        Events();
        return axes;
    }
};

TEST_F(GraphAxesTest, UnitChangeConvertsTheBoundsWhileMeasurementOrQuickCalcChangesDropTheRuns)
{
    const std::string length = TypedIn("Length");
    AppendRows(length, {3.0});
    const std::string width = TypedIn("Width");
    AppendRows(width, {4.0});
    const std::string axis = AxisId(1);

    const JsonValue made = SetAxis(axis, length, kCentimetres, mPlotArea);
    // RunList is copied from the answer itself, so this comparison covers the other fields; the
    // next check makes sure the list holds something.
    EXPECT_EQ(made, JsonValue({{"AxisID", axis},
                               {"MeasurementChanged", true},
                               {"UnitChanged", true},
                               {"QCChanged", false},
                               {"AppliedQC", -1},
                               {"RunList", made["RunList"]}}));
    EXPECT_FALSE(made["RunList"].empty());
    EXPECT_EQ(SetBounds(axis, 0, 100), JsonValue({{"AxisID", axis}}));
    Events();

    // The same axis in millimetres: bounds converted and reported.
    EXPECT_EQ(SetAxis(axis, length, kMillimetres, mPlotArea), JsonValue({{"AxisID", axis},
                                                                         {"MeasurementChanged", false},
                                                                         {"UnitChanged", true},
                                                                         {"QCChanged", false},
                                                                         {"AppliedQC", -1},
                                                                         {"RunList", JsonValue::array()}}));
    // Same measurement, new unit: 0…100 cm times ten is 0…1000 mm. The answer carries no bounds,
    // so the page learns them from this event.
    EXPECT_EQ(Events(), JsonValue::array({BoundsEvent({{axis, 0, 1000}})}));

    // Nothing new: nothing changes and nothing is raised.
    const JsonValue same = SetAxis(axis, length, kMillimetres, mPlotArea);
    EXPECT_EQ(same["MeasurementChanged"], false);
    EXPECT_EQ(same["UnitChanged"], false);
    EXPECT_EQ(same["QCChanged"], false);
    EXPECT_EQ(same["RunList"], JsonValue::array());
    EXPECT_EQ(Events(), JsonValue::array());

    // Another measurement in another unit keeps the bounds and releases the axis's runs.
    const std::string first = Connect(axis, RunOf(length));
    ASSERT_FALSE(first.empty());
    // Measurement and unit change together here. The old numbers belong to another quantity, so
    // they are not converted even though the unit goes from millimetres back to centimetres.
    const JsonValue moved = SetAxis(axis, width, kCentimetres, mPlotArea);
    EXPECT_EQ(moved["MeasurementChanged"], true);
    EXPECT_EQ(moved["UnitChanged"], true);
    EXPECT_FALSE(moved["RunList"].empty());
    // The event lists the ids of the released data interfaces, here the single one connected
    // above.
    EXPECT_EQ(Only(Events(), "DataInterfacesDeleted"),
              JsonValue::array({{{"name", "DataInterfacesDeleted"},
                                 {"params", {{"AxisID", axis}, {"DataInterfaces", {first}}}}}}));
    // Still 0…1000; a conversion back to centimetres would have given 0…100.
    EXPECT_EQ(Axis(axis).minimum, 0);
    EXPECT_EQ(Axis(axis).maximum, 1000);

    // A quick calculation alone counts as a new measurement.
    const std::string second = Connect(axis, RunOf(width));
    ASSERT_FALSE(second.empty());
    // The trailing 1 is the quick calculation; the calls without it answered AppliedQC -1.
    // MeasurementChanged stays false, yet the axis's run is released and a run list is returned as
    // for a real change.
    const JsonValue calculated = SetAxis(axis, width, kCentimetres, mPlotArea, 1);
    EXPECT_EQ(calculated["MeasurementChanged"], false);
    EXPECT_EQ(calculated["QCChanged"], true);
    EXPECT_EQ(calculated["AppliedQC"], 1);
    EXPECT_EQ(calculated["RunList"], moved["RunList"]);
    EXPECT_EQ(Only(Events(), "DataInterfacesDeleted").size(), 1u);
}

TEST_F(GraphAxesTest, IndependentUnitChangeConvertsItsBounds)
{
    ASSERT_FALSE(mX.empty());
    SetBounds(mX, 0, 2);
    Events();
    // The independent axis has its own request, but follows the same rule: with the measurement
    // unchanged, 0…2 is converted, here by a factor of 1000.
    const JsonValue changed =
        Request({{"Function", 1}, {"MeasurementEUID", MasterTimeId()}, {"UnitType", 257}, {"AxisID", mX}});
    EXPECT_EQ(
        changed,
        JsonValue(
            {{"MeasurementChanged", false}, {"UnitChanged", true}, {"QCChanged", false}, {"AxisID", mX}}));
    EXPECT_EQ(Events(), JsonValue::array({BoundsEvent({{mX, 0, 2000}})}));
    // The scale follows the converted bounds: a span of 2000 times 0.5 gives 1000.
    EXPECT_DOUBLE_EQ(Axis(mX).scale, 0.5);
}

TEST_F(GraphAxesTest, BoundsSetTheScaleButAnEmptyOrTinyChangeKeepsIt)
{
    const std::string axis = AddDependentAxis(TypedIn("Height"), kCentimetres, mPlotArea);
    const std::string unknown = AxisId(9);
    // An unknown axis gets the same answer as a known one, so the answer alone does not show
    // whether bounds were stored.
    EXPECT_EQ(SetBounds(unknown, 0, 1), JsonValue({{"AxisID", unknown}}));
    SetBounds(axis, 0, 100);
    // Span times scale is 100 × 5.0 = 500.
    EXPECT_DOUBLE_EQ(Axis(axis).scale, 5.0);

    // Equal or crossed bounds are stored but have no scale.
    SetBounds(axis, 5, 5);
    EXPECT_EQ(Axis(axis).minimum, 5);
    // The span is now 0, which would mean dividing by zero, so the 5.0 from 0…100 stays.
    EXPECT_DOUBLE_EQ(Axis(axis).scale, 5.0);
    // The span is -10 here; the last usable scale is kept rather than a negative one.
    SetBounds(axis, 10, 0);
    EXPECT_DOUBLE_EQ(Axis(axis).scale, 5.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each from the bounds 0 … 1.
    const struct
    {
        double minimum;
        double maximum;
        bool changed;
    } cases[] = {
        {0, 1, false},
        {-1, 1, true},
        {1e-17, 1, false},                    // below 2^-52
        {0, 1 + 2.220446049250313e-16, true}, // exactly 2^-52 away
        {nan, 1, false},                      // not a number keeps the bound
        {0, std::numeric_limits<double>::infinity(), false},
    };
    const QUuid id = QUuid::fromString(QString::fromStdString(axis));
    for (const auto& c : cases) {
        bool changed = false;
        RunOn(DataEngineController::GetWorker(), [&] {
            // Puts the axis back to 0…1 first, since an accepted case would otherwise shift the
            // starting point of the next. Both calls share one worker job, and the result of this
            // one is ignored.
            Object()->SetAxisRangeById(id, 0, 1);
            changed = Object()->SetAxisRangeById(id, c.minimum, c.maximum);
        });
        EXPECT_EQ(changed, c.changed) << c.minimum << " " << c.maximum;
    }
    // The last case offered an infinite maximum, so finding exactly 0…1 shows that the refused
    // value was not stored.
    EXPECT_EQ(Axis(axis).minimum, 0);
    EXPECT_EQ(Axis(axis).maximum, 1);
}

TEST_F(GraphAxesTest, LockedOriginSharesOneRangeAmongTheUnlockedAxes)
{
    // Starts from a[0] at 0…10, a[1] at 20…30 and a[2] at 40…50, with the ids in ascending order.
    const std::vector<std::string> a = ThreeAxes(TypedIn("Depth"));
    const auto none = JsonValue::array();

    // Locking an axis while the origin is free moves no bounds.
    EXPECT_EQ(Lock(a[1], true), JsonValue::object());
    EXPECT_EQ(Events(), none);
    // The locked axis is the reference.
    EXPECT_EQ(LockOrigin(true), JsonValue::object());
    EXPECT_EQ(Events(), JsonValue::array({BoundsEvent({{a[0], 20, 30}, {a[2], 20, 30}})}));

    // Bounds of one axis go to the other unlocked ones; the axis itself is not reported.
    SetBounds(a[1], 1, 2);
    EXPECT_EQ(Events(), JsonValue::array({BoundsEvent({{a[0], 1, 2}, {a[2], 1, 2}})}));
    SetBounds(a[0], 3, 4);
    EXPECT_EQ(Events(), JsonValue::array({BoundsEvent({{a[2], 3, 4}})}));
    // a[1] is locked, so it keeps 1…2 while a[0] and a[2] share 3…4.
    EXPECT_EQ(Axis(a[1]).minimum, 1);

    // A newly locked axis leads; the others already follow it.
    EXPECT_EQ(Lock(a[0], true), JsonValue::object());
    EXPECT_EQ(Events(), none);

    // Locking the origin again: the locked axis of the greatest id leads, not the greatest axis.
    EXPECT_EQ(LockOrigin(false), JsonValue::object());
    SetBounds(a[2], 9, 10);
    EXPECT_EQ(Events(), none);
    // Locked are a[0] at 3…4 and a[1] at 1…2. The greater id, a[1], wins, so a[2] goes from 9…10
    // to 1…2, while a[0] keeps its own range.
    EXPECT_EQ(LockOrigin(true), JsonValue::object());
    EXPECT_EQ(Events(), JsonValue::array({BoundsEvent({{a[2], 1, 2}})}));

    // Unlocking leaves the last locked axis in charge.
    EXPECT_EQ(Lock(a[1], false), JsonValue::object());
    EXPECT_EQ(Events(), JsonValue::array({BoundsEvent({{a[1], 3, 4}, {a[2], 3, 4}})}));

    // Without the origin lock each axis keeps its own bounds.
    EXPECT_EQ(LockOrigin(false), JsonValue::object());
    SetBounds(a[1], 9, 10);
    EXPECT_EQ(Events(), none);
    EXPECT_EQ(Axis(a[2]).minimum, 3);
}

TEST_F(GraphAxesTest, LockRequestsCheckTheirKeys)
{
    const std::string axis = AddDependentAxis(TypedIn("Mass"), kCentimetres, mPlotArea);
    // A key of the wrong type is answered like a missing one, and the number 1 does not pass for
    // true. An id that does not read and one that names no axis share code 18. The independent
    // axis can be locked too.
    const struct
    {
        JsonValue params;
        JsonValue answer;
    } cases[] = {
        {{{"Function", 18}, {"AxisLocked", true}}, ConnectError(18, 6)},
        {{{"Function", 18}, {"AxisID", 7}, {"AxisLocked", true}}, ConnectError(18, 6)},
        {{{"Function", 18}, {"AxisID", axis}}, ConnectError(18, 16)},
        {{{"Function", 18}, {"AxisID", axis}, {"AxisLocked", 1}}, ConnectError(18, 16)},
        {{{"Function", 18}, {"AxisID", AxisId(9)}, {"AxisLocked", true}}, ConnectError(18, 18)},
        {{{"Function", 18}, {"AxisID", "not an id"}, {"AxisLocked", true}}, ConnectError(18, 18)},
        {{{"Function", 18}, {"AxisID", mX}, {"AxisLocked", true}}, JsonValue::object()},
        {{{"Function", 18}, {"AxisID", axis}, {"AxisLocked", true}}, JsonValue::object()},
        {{{"Function", 27}}, ConnectError(27, 17)},
        {{{"Function", 27}, {"OriginLocked", "yes"}}, ConnectError(27, 17)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Request(c.params), c.answer) << c.params.dump();
    }
    // Success is an empty object that says nothing about the state, so the flags are read back.
    EXPECT_TRUE(Axis(mX).axisLocked);
    EXPECT_TRUE(Axis(axis).axisLocked);
}

TEST_F(GraphAxesTest, PlotAreasInUseStayAndDeletedAxesReleaseTheirRuns)
{
    const std::string length = TypedIn("Span");
    AppendRows(length, {1.0});
    const std::string axis = AddDependentAxis(length, kCentimetres, mPlotArea);
    const std::string run = Connect(axis, RunOf(length));
    ASSERT_FALSE(run.empty());
    Events();

    // An axis still uses the plot area, so deletion is refused. An unreadable id has its own code,
    // while a readable id that names nothing counts as success, as it does for deleting an axis
    // below.
    EXPECT_EQ(Request({{"Function", 40}, {"PlotAreaID", mPlotArea}}), ConnectError(40, 36));
    EXPECT_EQ(Request({{"Function", 40}, {"PlotAreaID", "garbage"}}), ConnectError(40, 35));
    EXPECT_EQ(Request({{"Function", 40}, {"PlotAreaID", AxisId(9)}}), JsonValue::object());

    EXPECT_EQ(Request({{"Function", 35}, {"AxisID", AxisId(9)}}), JsonValue::object());
    EXPECT_EQ(Request({{"Function", 35}, {"AxisID", axis}}), JsonValue::object());
    // Deleting the axis reports its data interfaces in the same event that a change of measurement
    // raises.
    EXPECT_EQ(Only(Events(), "DataInterfacesDeleted"),
              JsonValue::array({{{"name", "DataInterfacesDeleted"},
                                 {"params", {{"AxisID", axis}, {"DataInterfaces", {run}}}}}}));
    RunOn(DataEngineController::GetWorker(), [&] {
        EXPECT_TRUE(Object()->GetDependentAxes().isEmpty());
        EXPECT_EQ(Object()->GetDataInterface(QUuid::fromString(QString::fromStdString(run))), nullptr);
    });
    // The same request that was refused above succeeds once the axis is gone, so axes have to be
    // deleted before their plot area.
    EXPECT_EQ(Request({{"Function", 40}, {"PlotAreaID", mPlotArea}}), JsonValue::object());
    RunOn(DataEngineController::GetWorker(), [&] { EXPECT_TRUE(Object()->GetPlotAreas().isEmpty()); });
}

TEST_F(GraphAxesTest, GettingAPointOutsideTheBoundsWidensThemByAMargin)
{
    const std::string length = TypedIn("Reach");
    AppendRows(length, {50.0});
    const std::string axis = AddDependentAxis(length, kCentimetres, mPlotArea);
    const std::string run = Connect(axis, RunOf(length));
    // The run's first data reach the graph before the test sets its bounds.
    EventsUntil("DataInterfaceDataChanged");
    SetBounds(axis, 0, 10);
    // The point's x has to lie below 100 for the minimum to move; its y of 50 lies above the
    // maximum of 10.
    SetBounds(mX, 100, 200);
    Events();
    const JsonValue point = Request({{"Function", 14},
                                     {"AxisID", axis},
                                     {"DataInterfaceID", run},
                                     {"BeginDataIndex", 0},
                                     {"RescaleIfOutOfBounds", true},
                                     {"GetSlope", false},
                                     {"XAxisLocked", false},
                                     {"YAxisLocked", false}});
    ASSERT_TRUE(point.contains("PointX")) << point.dump();
    const double x = point["PointX"];
    // The margin is 5% of the old span, added on the side that was crossed: 5 on the x span of
    // 100, and 0.5 on the y span of 10, giving 50.5. The other ends stay, and one event carries
    // both axes.
    EXPECT_EQ(Events(), JsonValue::array({BoundsEvent({{mX, x - 5, 200}, {axis, 0, 50.5}})})) << "x " << x;
}

TEST_F(GraphAxesTest, SavedAxisListRestoresTheAxesAndSkipsIdsThatDoNotRead)
{
    const std::string measurement = TypedIn("Angle");
    const std::vector<std::string> axes = ThreeAxes(measurement);
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("ViewModels"));
    document.appendChild(section);
    RunOn(DataEngineController::GetWorker(),
          [&] { ViewModelHandler::GetInstance()->SaveViewModels(section); });
    const QDomElement saved = section.firstChildElement(QStringLiteral("ViewModel"));
    // A QDomElement refers to the node it was taken from, so items appended to this list later are
    // also in the section that gets loaded.
    QDomElement list = saved.firstChildElement(QStringLiteral("YAxisList"));
    std::vector<std::string> written;
    for (QDomElement item = list.firstChildElement(QStringLiteral("YAxisItem")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("YAxisItem"))) {
        written.push_back(item.attribute(QStringLiteral("AxisID")).toStdString());
    }
    // The items are written in ascending id order, the order in which ThreeAxes made them.
    EXPECT_EQ(written, axes);

    // Items a file may hold that name no axis.
    for (const char* bad : {"", "not-a-uuid", "{00000000-0000-0000-0000-000000000000}"}) {
        QDomElement item = document.createElement(QStringLiteral("YAxisItem"));
        if (*bad != '\0') {
            item.setAttribute(QStringLiteral("AxisID"), QString::fromLatin1(bad));
        }
        list.appendChild(item);
    }
    // An element of another name inside the list must not become an axis either.
    list.appendChild(document.createElement(QStringLiteral("Other")));
    RunOn(DataEngineController::GetWorker(), [&] {
        // Clearing first means that whatever is found afterwards was read from the section.
        ViewModelHandler::GetInstance()->ClearViewModels();
        ViewModelHandler::GetInstance()->LoadViewModels(section);
    });
    Events();
    RunOn(DataEngineController::GetWorker(), [&] {
        // A failed ASSERT inside the lambda leaves just the lambda; it protects the reads below
        // it, and the test body carries on.
        ASSERT_NE(Object(), nullptr);
        const QMap<QUuid, GraphAxis>& loaded = Object()->GetDependentAxes();
        std::vector<std::string> ids;
        for (const GraphAxis& axis : loaded) {
            ids.push_back(axis.id.toString().toStdString());
            EXPECT_EQ(axis.lastAutoRangedIndex, -1);
            // A loaded axis has its id but no measurement yet, so its token is null.
            EXPECT_TRUE(axis.token.GetDataSourceID().isNull());
        }
        EXPECT_EQ(ids, axes);
    });
    // The page attaches the measurement again.
    EXPECT_EQ(SetAxis(axes[0], measurement, kCentimetres, mPlotArea)["MeasurementChanged"], true);
}

} // namespace
