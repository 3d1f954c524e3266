#include "viewmodels/GraphRequestsTest.h"

#include "data/api/IDataBundle.h"
#include "data/api/IRepository.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IMeasurement.h"
#include "support/WaitFor.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Attribute words of appended values: the state byte and the flags the read looks at.
constexpr uint32_t kReadPlain = 1;
constexpr uint32_t kReadSelected = 0x10001;
constexpr uint32_t kReadPreRecording = 0x401;
constexpr uint32_t kReadEmpty = 0;

struct ReadSample
{
    uint32_t word;
    double y;
};

QUuid ReadIdOf(const std::string& text)
{
    return QUuid::fromString(QString::fromStdString(text));
}

// A graph with one typed-in run on a time axis (drawn by index, 1, 2, 3, ...) in one plot area; the
// run's values are appended on the engine's worker.
class GraphReadDataTest : public GraphRequestsTest
{
protected:
    void Build(double xMinimum, double xMaximum, int width, double yMinimum, double yMaximum, int height)
    {
        mMeasurement = TypedIn("Distance");
        std::string timeId;
        int timeUnit = 0;
        RunOn(DataEngineController::GetWorker(), [&] {
            const ZDataToken time = ZData::GetRepository()->GetMasterTimeToken();
            timeId = time.GetDataSourceID().toString().toStdString();
            timeUnit = time.GetUnitType();
            mRun = LatestRun(mMeasurement)->GetDataGroupNumber();
        });
        mPlot = AddPlotArea(width, height);
        mXAxis = SetIndependentAxis(timeId, timeUnit);
        mAxis = AddDependentAxis(mMeasurement, UnitOf(mMeasurement), mPlot);
        SetBounds(mXAxis, xMinimum, xMaximum);
        SetBounds(mAxis, yMinimum, yMaximum);
        // Locked, so that new data never moves the bounds the cases are computed from.
        Request({{"Function", 18}, {"AxisID", mXAxis}, {"AxisLocked", true}});
        Request({{"Function", 18}, {"AxisID", mAxis}, {"AxisLocked", true}});
        mInterface = Connect(mAxis, mRun);
        ASSERT_FALSE(mInterface.empty());
    }
    void AppendSamples(const std::vector<ReadSample>& samples)
    {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            std::vector<ZStoredValue> xs;
            std::vector<ZStoredValue> ys;
            for (const ReadSample& sample : samples) {
                xs.emplace_back(static_cast<double>(xs.size()));
                ys.push_back(ZStoredValue::FromRaw(sample.word, sample.y));
            }
            EXPECT_EQ(LatestRun(mMeasurement)->AppendData(xs, ys), 0u);
        }));
        mCount += static_cast<int>(samples.size());
        // The bundle aligns on the worker's loop; the page would wait for the data-changed event.
        ASSERT_TRUE(WaitFor([&] {
            int aligned = -1;
            RunOn(DataEngineController::GetWorker(),
                  [&] { aligned = Object()->GetDataInterface(ReadIdOf(mInterface))->GetAlignedCount(); });
            return aligned == mCount;
        }));
    }
    JsonValue Read(int begin = 0, int pixelPointCount = 5000, int lastX = -1, int lastY = -1)
    {
        return ReadPixels(mAxis, mInterface, begin, pixelPointCount, lastX, lastY);
    }
    // Reads the run page by page as the page does, each read seeded with the last pixel of the one
    // before, into the pixels joined without the seeds; the NextDataPointIndex of each read.
    std::vector<int> ReadPageByPage(int pageSize, JsonValue& xs, JsonValue& ys)
    {
        xs = JsonValue::array();
        ys = JsonValue::array();
        std::vector<int> nexts;
        int begin = 0;
        int lastX = -1;
        int lastY = -1;
        for (bool more = true; more && nexts.size() < 10;) {
            const JsonValue page = Read(begin, pageSize, lastX, lastY);
            const JsonValue& pageXs = page["XPixels"];
            // A continued read starts with the seeded last pixel.
            for (std::size_t i = begin == 0 ? 0 : 1; i < pageXs.size(); ++i) {
                xs.push_back(pageXs[i]);
                ys.push_back(page["YPixels"][i]);
            }
            if (!pageXs.empty()) {
                lastX = pageXs.back();
                lastY = page["YPixels"].back();
            }
            begin = page["NextDataPointIndex"];
            nexts.push_back(begin);
            more = page["MoreDataToGet"];
        }
        return nexts;
    }

    std::string mMeasurement;
    std::string mPlot;
    std::string mXAxis;
    std::string mAxis;
    std::string mInterface;
    int mRun = 0;
    int mCount = 0;
};

TEST_F(GraphReadDataTest, PointsAreThinnedToOnePerPixelAndReadOnPageByPage)
{
    // 1000 samples at one height over 10 pixel columns: (x - 1) * 10 / 1100 rounds to 0 ... 9.
    Build(1, 1101, 10, 0, 500, 500);
    AppendSamples(std::vector<ReadSample>(1000, ReadSample{kReadPlain, 250}));
    const JsonValue whole = Read();
    EXPECT_EQ(whole["XPixels"], JsonValue({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(whole["YPixels"], JsonValue(std::vector<int>(10, 250)));
    EXPECT_EQ(whole["NextDataPointIndex"], 1000);
    EXPECT_EQ(whole["MoreDataToGet"], false);
    EXPECT_EQ(whole["PreRecording"], false);
    EXPECT_EQ(whole["BeginDataIndex"], 0);
    EXPECT_FALSE(whole.contains("SelectionState"));
    EXPECT_TRUE(whole["Statistics"].is_array());

    // Paged as the page does: each read starts from the last pixel of the one before.
    JsonValue xs;
    JsonValue ys;
    EXPECT_EQ(ReadPageByPage(300, xs, ys), std::vector<int>({300, 600, 900, 1000}));
    EXPECT_EQ(xs, whole["XPixels"]);
}

TEST_F(GraphReadDataTest, SelectedPointsComeInBlocksOfEmittedPositions)
{
    // Samples 1 and 2 share a pixel column, so do 3 and 4, and so on; y maps to 500 - y. Every case has
    // an even number of samples, so the next one starts on a fresh column.
    struct Case
    {
        const char* name;
        std::vector<ReadSample> samples;
        JsonValue xPixels;
        JsonValue selection;
    };
    const Case cases[] = {
        {"two selected samples on one pixel give one position; an unselected point closes the block",
         {{kReadSelected, 10}, {kReadSelected, 10}, {kReadPlain, 20}, {kReadSelected, 30}},
         {1, 2, 2},
         {{"SelectionBlocks", {{0}, {2}}}, {"NumSelectedPoints", 2}}},
        {"a selected sample on an unselected point's pixel opens a block there",
         {{kReadPlain, 10}, {kReadSelected, 10}, {kReadSelected, 20}, {kReadSelected, 20}},
         {1, 2},
         {{"SelectionBlocks", {{0, 1}}}, {"NumSelectedPoints", 2}}},
        {"an empty value is skipped and keeps the block open",
         {{kReadSelected, 10}, {kReadSelected, 20}, {kReadEmpty, 30}, {kReadSelected, 40}},
         {1, 1, 2},
         {{"SelectionBlocks", {{0, 1, 2}}}, {"NumSelectedPoints", 3}}},
        {"nothing selected", {{kReadPlain, 10}, {kReadPlain, 20}}, {1, 1}, nullptr},
    };
    Build(0, 2000, 1000, 0, 500, 500);
    int begin = 0;
    for (const Case& c : cases) {
        AppendSamples(c.samples);
        // Reading from the case's first sample; the pixel before lies off the plot.
        const JsonValue read = Read(begin, 5000, -1, -1);
        begin += static_cast<int>(c.samples.size());
        JsonValue xPixels = c.xPixels;
        // Each case starts where the one before ended; columns move on by half a sample each.
        for (JsonValue& x : xPixels) {
            x = x.get<int>() + (begin - static_cast<int>(c.samples.size())) / 2;
        }
        EXPECT_EQ(read["XPixels"], xPixels) << c.name;
        if (c.selection.is_null()) {
            EXPECT_FALSE(read.contains("SelectionState")) << c.name;
        } else {
            EXPECT_EQ(read["SelectionState"], c.selection) << c.name;
        }
    }
}

TEST_F(GraphReadDataTest, RepeatsArePassedOverOnlyWhileTheyCutToTheSamePixel)
{
    // x pixels are trunc((x - 200) / 100 + 0.5) for the run's index x = 1, 2, ...: -1 up to x = 50, then 0.
    // y pixels are 500 - trunc(y + 0.5). The cut goes toward zero, so pixel 0 spans (-1, 1) and every
    // other pixel one unit, closed on the side of zero; each case starts a read of its own samples.
    struct Case
    {
        const char* name;
        std::vector<double> ys;
        JsonValue xPixels;
        JsonValue yPixels;
    };
    const Case cases[] = {
        // Each edge is met from the pixel beside it and followed by a third pixel, so that a sample
        // wrongly passed over as a repeat would be missing.
        {"rows on both sides of zero",
         {0.4, -1.4, -1.5, 1.5, 2.4999, 0.5, 0.49, 0.5, 1.5, -2.5, -1.5, -0.5, -2.5, -3.5, 0.4},
         JsonValue(std::vector<int>(13, -1)),
         {500, 501, 498, 499, 500, 499, 498, 502, 501, 500, 502, 503, 500}},
        {"a column below zero gives way to column 0", std::vector<double>(60, 0.4), {-1, 0}, {500, 500}},
    };
    Build(200, 1200, 10, 0, 500, 500);
    int begin = 0;
    for (const Case& c : cases) {
        std::vector<ReadSample> samples;
        for (const double y : c.ys) {
            samples.push_back({kReadPlain, y});
        }
        AppendSamples(samples);
        const JsonValue read = Read(begin, 5000, -1, -1);
        begin += static_cast<int>(samples.size());
        EXPECT_EQ(read["XPixels"], c.xPixels) << c.name;
        EXPECT_EQ(read["YPixels"], c.yPixels) << c.name;
        EXPECT_EQ(read["NextDataPointIndex"], begin) << c.name;
    }
}

TEST_F(GraphReadDataTest, ALongReadGivesThePixelsOfTheSameRunReadPageByPage)
{
    // 20 samples per pixel column and a wave of 40 pixel rows; one read asks for all of them at once,
    // far more than a page.
    Build(0, 20000, 1000, -10, 10, 500);
    std::vector<ReadSample> samples;
    for (int i = 0; i < 20000; ++i) {
        samples.push_back({kReadPlain, std::sin(i * 0.001) * 1.6});
    }
    AppendSamples(samples);
    const JsonValue whole = Read(0, 20000);
    EXPECT_EQ(whole["NextDataPointIndex"], 20000);

    JsonValue xs;
    JsonValue ys;
    EXPECT_EQ(ReadPageByPage(5000, xs, ys).back(), 20000);
    EXPECT_GT(xs.size(), 1000u);
    EXPECT_EQ(whole["XPixels"], xs);
    EXPECT_EQ(whole["YPixels"], ys);
}

TEST_F(GraphReadDataTest, AContinuedReadStartsWithTheLastPixelOnlyWhenThatPixelIsUsable)
{
    // Pixels (1, 490), (2, 480), (3, 470), ...
    Build(0, 1000, 1000, 0, 500, 500);
    AppendSamples({{kReadPlain, 10}, {kReadPlain, 20}, {kReadPlain, 30}, {kReadPlain, 40}});
    const int unset = std::numeric_limits<int32_t>::max();
    const struct
    {
        const char* name;
        int begin;
        int lastX;
        int lastY;
        JsonValue xPixels;
    } cases[] = {
        {"from the start, never seeded", 0, 7, 9, {1, 2, 3, 4}},
        {"seeded", 2, 7, 9, {7, 3, 4}},
        {"off the plot: not seeded", 2, -1, 9, {3, 4}},
        {"the unset pixel: not seeded", 2, unset, unset, {3, 4}},
        {"the first point on the seeded pixel is not sent again", 2, 3, 470, {3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.begin, 5000, c.lastX, c.lastY)["XPixels"], c.xPixels) << c.name;
    }

    // Past the end: only the seed, the index stays, and no statistics.
    const JsonValue past = Read(10, 5000, 7, 9);
    EXPECT_EQ(past["XPixels"], JsonValue({7}));
    EXPECT_EQ(past["NextDataPointIndex"], 10);
    EXPECT_EQ(past["MoreDataToGet"], false);
    EXPECT_FALSE(past.contains("Statistics"));
    EXPECT_EQ(past["BeginDataIndex"], 10);
}

TEST_F(GraphReadDataTest, PreRecordedDataIsFlaggedAndNeverSeeded)
{
    Build(0, 1000, 1000, 0, 500, 500);
    AppendSamples({{kReadPreRecording, 10}});
    const JsonValue single = Read();
    EXPECT_EQ(single["PreRecording"], true);
    // One point: nothing more to get.
    EXPECT_EQ(single["MoreDataToGet"], false);
    AppendSamples({{kReadPreRecording, 20}, {kReadPreRecording, 30}});
    EXPECT_EQ(Read(1, 5000, 7, 9)["XPixels"], JsonValue({2, 3}));
}

TEST_F(GraphReadDataTest, FarOffValuesAreHeldInsideThirtyTwoBitPixels)
{
    // One pixel per 1e-300 units: every value but 0 lies far outside the 32-bit pixel range.
    Build(0, 1000, 1000, 0, 1e-300, 500);
    AppendSamples({{kReadPlain, 1}, {kReadPlain, -1}, {kReadPlain, 0}});
    const JsonValue read = Read();
    const int64_t top = 500 - static_cast<int64_t>(std::numeric_limits<int32_t>::max());
    EXPECT_EQ(read["XPixels"], JsonValue({1, 2, 3}));
    EXPECT_EQ(read["YPixels"], JsonValue({top, std::numeric_limits<int32_t>::max(), 500}));
}

TEST_F(GraphReadDataTest, UnknownAxesInterfacesAndPlotAreasAnswerAnEmptyRead)
{
    Build(0, 1000, 1000, 0, 500, 500);
    AppendSamples({{kReadPlain, 10}});
    EXPECT_EQ(ReadPixels(mAxis, "{00000000-0000-0000-0000-0000000000a1}"),
              JsonValue({{"BeginDataIndex", 0}}));
    // The axis's plot area is gone once the page moves the axis to an area that does not exist.
    const JsonValue moved = Request({{"Function", 3},
                                     {"AxisID", mAxis},
                                     {"MeasurementEUID", mMeasurement},
                                     {"UnitType", UnitOf(mMeasurement)},
                                     {"PlotAreaID", "{00000000-0000-0000-0000-0000000000b2}"},
                                     {"AppliedQC", -1}});
    EXPECT_FALSE(moved.contains("ConnectError")) << moved.dump();
    EXPECT_EQ(Read(), JsonValue({{"BeginDataIndex", 0}}));
}

TEST_F(GraphReadDataTest, DataChangesAndDeletedRunsReachThePage)
{
    Build(0, 1000, 1000, 0, 500, 500);
    Events();
    AppendSamples({{kReadPlain, 10}, {kReadPlain, 20}});
    // Idle, every change is announced.
    ASSERT_TRUE(WaitFor([&] {
        for (const JsonValue& event : Events("DataInterfaceDataChanged")) {
            const JsonValue& params = event["params"];
            if (params["DataInterfaceID"] == mInterface && params["ModifiedData"] == 0 &&
                params["PreRecording"] == 0 && params["Count"].is_number()) {
                return true;
            }
        }
        return false;
    }));

    // Deleting the run takes the data interface away and tells the page which one.
    Ask("DataEngineHandler", "DeleteNonProtectedUEDRuns", {{"runNumber", mRun}, {"highestRunNumber", mRun}});
    ASSERT_TRUE(WaitFor([&] {
        bool gone = false;
        RunOn(DataEngineController::GetWorker(),
              [&] { gone = Object()->GetDataInterface(ReadIdOf(mInterface)) == nullptr; });
        return gone;
    }));
    EXPECT_EQ(Events("DataInterfacesDeleted"),
              JsonValue({{{"name", "DataInterfacesDeleted"},
                          {"params", {{"AxisID", mAxis}, {"DataInterfaces", {mInterface}}}}}}));
    RunOn(DataEngineController::GetWorker(),
          [&] { EXPECT_EQ(ZDataRepository::GetInstance()->FindDataBundle(ReadIdOf(mInterface)), nullptr); });
    EXPECT_EQ(Read(), JsonValue({{"BeginDataIndex", 0}}));
}

TEST_F(GraphReadDataTest, RecordingChangesResetWhatAutoRangingSawAndAnnounceTheStart)
{
    Build(0, 1000, 1000, 0, 500, 500);
    Events();
    RunOn(DataEngineController::GetWorker(), [&] {
        GraphViewModel* graph = Object();
        ZExperimentControl* control = ZExperimentControl::FindInstance();
        ASSERT_NE(control, nullptr);
        graph->OnExperimentControlChanged(
            *control, ExperimentControls::ZExperimentControlEventArgs({}, 1, 2, 0, 0, false));
        graph->OnExperimentControlChanged(
            *control, ExperimentControls::ZExperimentControlEventArgs({}, 0, 1, 0, 0, false));
        graph->OnExperimentControlChanged(
            *control, ExperimentControls::ZExperimentControlEventArgs({}, 2, 0, 0, 0, false));
        const GraphAxis& axis = graph->GetDependentAxes().value(ReadIdOf(mAxis));
        EXPECT_EQ(axis.dataMinimum.GetValue(), 1.7976931348623157e308);
        EXPECT_EQ(axis.dataMaximum.GetValue(), -1.7976931348623157e308);
        EXPECT_EQ(axis.lastAutoRangedIndex, -1);
        EXPECT_EQ(graph->GetIndependentAxis().dataMinimum.GetValue(), 1.7976931348623157e308);
    });
    EXPECT_EQ(Events("RecordingStateChanged"),
              JsonValue({{{"name", "RecordingStateChanged"},
                          {"params", {{"RecordingState", 2}, {"PreviousRecordingState", 1}}}}}));
}

TEST_F(GraphReadDataTest, ManualSamplingRereadsFromTheStartWithoutASeed)
{
    // A recording needs a sensor.
    ASSERT_FALSE(PlugForceSensor().empty());
    Build(0, 1000, 1000, 0, 500, 500);
    AppendSamples({{kReadPlain, 10}, {kReadPlain, 20}});
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        control->GetActiveSettings()->SetRecordingMode(2);
        ZNumberedObjectID run;
        EXPECT_TRUE(control->StartRecording(run));
    }));
    const JsonValue read = Read(1, 5000, 7, 9);
    EXPECT_EQ(read["XPixels"], JsonValue({2}));
    EXPECT_EQ(read["NextDataPointIndex"], 0);
    EXPECT_EQ(read["MoreDataToGet"], true);
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] { ZExperimentControl::GetInstance()->Stop(); }));
    const JsonValue idle = Read(1, 5000, 7, 9);
    EXPECT_EQ(idle["XPixels"], JsonValue({7, 2}));
    EXPECT_EQ(idle["NextDataPointIndex"], 2);
    EXPECT_EQ(idle["MoreDataToGet"], false);
}

TEST_F(GraphReadDataTest, WhileRecordingNewSensorDataIsReadWithoutBeingAnnounced)
{
    std::string force;
    int forceUnit = -1;
    PlugForceMeasurement(force, forceUnit);
    ASSERT_FALSE(force.empty());
    std::string timeId;
    int timeUnit = -1;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        const ZDataToken time = ZData::GetRepository()->GetMasterTimeToken();
        timeId = time.GetDataSourceID().toString().toStdString();
        timeUnit = time.GetUnitType();
    }));
    const std::string plot = AddPlotArea();
    SetIndependentAxis(timeId, timeUnit);
    const std::string axis = AddDependentAxis(force, forceUnit, plot);
    int run = 0;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        control->GetActiveSettings()->SetRecordingMode(1);
        ZNumberedObjectID id;
        EXPECT_TRUE(control->StartRecording(id));
        run = id.GetNumber();
    }));
    const std::string dataInterface = Connect(axis, run);
    ASSERT_FALSE(dataInterface.empty());
    Events();
    mDevice->Advance(1000);
    JsonValue read;
    ASSERT_TRUE(WaitFor(
        [&] {
            read = ReadPixels(axis, dataInterface);
            return read["NextDataPointIndex"].is_number() && read["NextDataPointIndex"].get<int>() > 10;
        },
        20000))
        << read.dump();
    EXPECT_EQ(Events("DataInterfaceDataChanged"), JsonValue::array());
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] { ZExperimentControl::GetInstance()->Stop(); }));
}

TEST_F(GraphReadDataTest, RunsAndMeasurementsAreFoundThroughTheirAxes)
{
    Build(0, 1000, 1000, 0, 500, 500);
    const std::string second = AddDependentAxis(mMeasurement, UnitOf(mMeasurement), mPlot);
    EXPECT_EQ(Request({{"Function", 30}, {"RunNumber", mRun}, {"AxisID", mAxis}}),
              JsonValue({{"DataInterfaceID", mInterface}}));
    EXPECT_EQ(Request({{"Function", 30}, {"RunNumber", mRun + 1}, {"AxisID", mAxis}}), JsonValue::object());
    EXPECT_EQ(Request({{"Function", 30}, {"RunNumber", mRun}, {"AxisID", second}}), JsonValue::object());
    RunOn(DataEngineController::GetWorker(), [&] {
        const GraphViewModel* graph = Object();
        EXPECT_EQ(graph->CountAxesUsingMeasurement(ReadIdOf(mMeasurement)), 2);
        EXPECT_EQ(graph->CountAxesUsingMeasurement(QUuid()), 0);
        EXPECT_EQ(graph->FindAxisOfDataInterface(ReadIdOf(mInterface)), ReadIdOf(mAxis));
        EXPECT_EQ(graph->FindDataInterface(ReadIdOf(mAxis), mRun),
                  graph->GetDataInterface(ReadIdOf(mInterface)));
        QUuid locked;
        int32_t count = 0;
        EXPECT_TRUE(graph->GetLockedAxis(locked, count));
        EXPECT_EQ(locked, ReadIdOf(mAxis));
        EXPECT_EQ(count, 1);
    });
}

TEST_F(GraphReadDataTest, DeletingTheGraphReleasesItsBundles)
{
    Build(0, 1000, 1000, 0, 500, 500);
    AppendSamples({{kReadPlain, 10}, {kReadPlain, 20}, {kReadPlain, 35}});
    // A fit that may still run when the graph goes.
    const JsonValue fit =
        Request({{"Function", 17}, {"AxisID", mAxis}, {"DataInterfaceID", mInterface}, {"CurveFitType", 1}});
    EXPECT_FALSE(fit.contains("ConnectError")) << fit.dump();
    RunOn(DataEngineController::GetWorker(),
          [&] { EXPECT_NE(ZDataRepository::GetInstance()->FindDataBundle(ReadIdOf(mInterface)), nullptr); });
    Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", mGraph}});
    RunOn(DataEngineController::GetWorker(),
          [&] { EXPECT_EQ(ZDataRepository::GetInstance()->FindDataBundle(ReadIdOf(mInterface)), nullptr); });
}

} // namespace
