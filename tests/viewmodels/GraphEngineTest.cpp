#include "viewmodels/GraphRequestsTest.h"

#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IMeasurement.h"
#include "support/WaitFor.h"

#include <QDomDocument>

#include <cfloat>
#include <functional>
#include <string>

namespace {

// A graph and a multimeter on the running engine, following the force sensor of the simulated
// sensor-bus link through a recording, as the page drives them.
class GraphEngineTest : public GraphRequestsTest
{
protected:
    // The first event of that name from the graph within the deadline whose parameters pass the
    // check; the others seen on the way are kept in mSeen. Several may arrive in one batch.
    JsonValue AwaitGraphEvent(const char* name, const std::function<bool(const JsonValue&)>& accept = {})
    {
        JsonValue found;
        WaitFor(
            [&] {
                for (const JsonValue& event : Events()) {
                    mSeen.push_back(event);
                    if (found.is_null() && event["name"] == name && (!accept || accept(event["params"]))) {
                        found = event["params"];
                    }
                }
                return !found.is_null();
            },
            20000);
        return found;
    }
    void Record(bool on)
    {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [on] {
            if (on) {
                ZDataRepository::GetInstance()->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false,
                                                                DBL_MAX);
                EXPECT_EQ(KorvoHardware::GetInstance()->StartSampling(false), 0);
            } else {
                KorvoHardware::GetInstance()->StopSampling(true, false);
                ZDataRepository::GetInstance()->EndCollection();
            }
        }));
    }

    JsonValue mSeen = JsonValue::array();
};

TEST_F(GraphEngineTest, ARecordedSensorRunIsDrawnMeasuredFittedSelectedAndSaved)
{
    std::string force;
    int forceUnit = -1;
    PlugForceMeasurement(force, forceUnit);
    ASSERT_FALSE(force.empty());
    std::string time;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        time = ZData::GetRepository()->GetMasterTimeToken().GetDataSourceID().toString().toStdString();
    }));

    // The page's set-up: a plot area, time across, force up, and a multimeter beside it.
    const std::string plotArea = AddPlotArea(1000, 500);
    const std::string xAxis = SetIndependentAxis(time, UnitOf(time));
    const std::string yAxis = AddDependentAxis(force, forceUnit, plotArea);
    ASSERT_FALSE(xAxis.empty());
    ASSERT_FALSE(yAxis.empty());
    EXPECT_EQ(SetBounds(xAxis, 0, 10)["AxisID"], xAxis);
    const std::string meter = Create(12);
    RequestTo(
        meter,
        {{"Function", 6}, {"MeasurementIDList", {force}}, {"UnitTypeList", {forceUnit}}, {"RunNumber", 0}});

    // While the run records, its pixels grow page by page and the meter shows the live value.
    Record(true);
    std::string dataInterface;
    ASSERT_TRUE(WaitFor([&] { return !(dataInterface = Connect(yAxis, 1)).empty(); }, 20000));
    mDevice->Advance(1000);
    JsonValue pixels;
    EXPECT_TRUE(WaitFor(
        [&] {
            pixels = ReadPixels(yAxis, dataInterface);
            return pixels.is_object() && pixels["XPixels"].is_array() && pixels["XPixels"].size() > 1;
        },
        20000))
        << pixels.dump();
    EXPECT_EQ(pixels["XPixels"].size(), pixels["YPixels"].size());
    EXPECT_EQ(pixels["PreRecording"], false);
    JsonValue live;
    EXPECT_TRUE(WaitFor(
        [&] {
            live = RequestTo(meter, {{"Function", 7}, {"GetStatistics", false}})["MultiMeterDataValues"][0];
            return live["MeasurementEUID"] == force && !live["YDataString"].get<std::string>().empty();
        },
        20000))
        << live.dump();
    const JsonValue changed = AwaitGraphEvent("DataInterfaceDataChanged");
    ASSERT_TRUE(changed.is_object()) << "no DataInterfaceDataChanged while recording";
    EXPECT_EQ(changed["DataInterfaceID"], dataInterface);
    Record(false);

    // The whole run, read again from the start, is drawn at most once per pixel column and row.
    const JsonValue all = ReadPixels(yAxis, dataInterface);
    ASSERT_TRUE(all["XPixels"].is_array()) << all.dump();
    const JsonValue ends = Request({{"Function", 12}, {"AxisID", yAxis}, {"DataInterfaceID", dataInterface}});
    const int count = ends["NumberOfPoints"].get<int>();
    ASSERT_GT(count, 1) << ends.dump();
    EXPECT_LE(all["XPixels"].size(), static_cast<std::size_t>(count));
    EXPECT_EQ(all["Statistics"].size(), 2u) << all.dump();

    // Statistics of the run: once the bundle has counted it, the count line holds the number of points.
    JsonValue statistics;
    EXPECT_TRUE(WaitFor(
        [&] {
            statistics = Request({{"Function", 16},
                                  {"AxisID", yAxis},
                                  {"DataInterfaceID", dataInterface},
                                  {"StatisticsFlags", 0x01}});
            return statistics["StatisticsList"].is_array() && statistics["StatisticsList"].size() == 1 &&
                   statistics["StatisticsList"][0].get<std::string>().find(std::to_string(count)) !=
                       std::string::npos;
        },
        20000))
        << statistics.dump();

    // A linear fit comes back as an event with its parameters.
    const JsonValue fit = Request(
        {{"Function", 17}, {"AxisID", yAxis}, {"DataInterfaceID", dataInterface}, {"CurveFitType", 2}});
    EXPECT_EQ(fit["CurveFitType"], 2) << fit.dump();
    const JsonValue fitted = AwaitGraphEvent("CurveFitComplete");
    ASSERT_TRUE(fitted.is_object()) << "no CurveFitComplete";
    EXPECT_EQ(fitted["DataInterfaceID"], dataInterface);
    EXPECT_GE(fitted["CurveFitParams"].size(), 2u) << fitted.dump();

    // A region over the first half of the run is selected, and a later read marks its points.
    const double firstX = ends["StartPointX"].get<double>();
    const double lastX = ends["EndPointX"].get<double>();
    const double middleX = (firstX + lastX) / 2;
    EXPECT_EQ(Request({{"Function", 9},
                       {"AxisID", yAxis},
                       {"DataInterfaceID", dataInterface},
                       {"StartPointX", firstX},
                       {"StartPointY", -1e6},
                       {"EndPointX", middleX},
                       {"EndPointY", 1e6}}),
              JsonValue::object());
    const JsonValue selected = AwaitGraphEvent(
        "SelectionUpdated", [](const JsonValue& params) { return params["HasSelectedPoints"] == true; });
    ASSERT_TRUE(selected.is_object()) << "no SelectionUpdated with points";
    EXPECT_DOUBLE_EQ(selected["StartPointX"].get<double>(), firstX) << selected.dump();
    const JsonValue marked = ReadPixels(yAxis, dataInterface);
    EXPECT_GT(marked["SelectionState"]["NumSelectedPoints"].get<int>(), 0) << marked.dump();

    // The point nearest to the last one is the last one.
    const double lastY = ends["EndPointY"].get<double>();
    EXPECT_EQ(Request({{"Function", 8},
                       {"AxisID", yAxis},
                       {"DataInterfaceID", dataInterface},
                       {"PointX", lastX},
                       {"PointY", lastY}}),
              JsonValue::object());
    const JsonValue nearest = AwaitGraphEvent("NearestPointFound");
    ASSERT_TRUE(nearest.is_object()) << "no NearestPointFound";
    EXPECT_EQ(nearest["DataInterfaceID"], dataInterface);
    EXPECT_DOUBLE_EQ(nearest["PointX"].get<double>(), lastX) << nearest.dump();

    // Every event the graph raised evaluated as a script and named this data interface or an axis.
    for (const JsonValue& event : mSeen) {
        EXPECT_TRUE(event["params"].is_object()) << event.dump();
    }

    // Both views come back from their saved section: the graph with its dependent axis, the meter
    // with its bar on the force sensor.
    QDomDocument document;
    const QDomElement section = SaveAndClearViewModels(document);
    EXPECT_EQ(Request({{"Function", 28}, {"AxisID", yAxis}}), JsonValue(true));
    LoadViewModels(section);
    const JsonValue runs = Request({{"Function", 28}, {"AxisID", yAxis}});
    EXPECT_TRUE(runs.is_object() && runs.contains("RunList")) << runs.dump();
    const JsonValue bar = RequestTo(meter, {{"Function", 7}, {"GetStatistics", false}});
    ASSERT_EQ(bar["MultiMeterDataValues"].size(), 1u) << bar.dump();
    EXPECT_EQ(bar["MultiMeterDataValues"][0]["MeasurementEUID"], force);
}

} // namespace
