#include "AlignTestBundle.h"

#include "data/bundles/ZInterpolationController.h"
#include "data/storage/ZIntervalCache.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace BundleAlignmentTest {

using namespace AlignTestBundle;
constexpr double E = std::numeric_limits<double>::quiet_NaN();

// Compares columns with empty entries (NaN) in place.
::testing::AssertionResult SameColumn(const std::vector<double>& actual, const std::vector<double>& expected)
{
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i) {
        same =
            (std::isnan(actual[i]) && std::isnan(expected[i])) || std::fabs(actual[i] - expected[i]) < 1e-9;
    }
    if (same) {
        return ::testing::AssertionSuccess();
    }
    auto text = [](const std::vector<double>& values) {
        std::string out;
        for (double v : values) {
            out += std::isnan(v) ? std::string("E ") : std::to_string(v) + " ";
        }
        return out;
    };
    return ::testing::AssertionFailure() << "got " << text(actual) << "want " << text(expected);
}

std::vector<double> Plus(const std::vector<double>& times, double base)
{
    std::vector<double> values;
    for (size_t i = 0; i < times.size(); ++i) {
        values.push_back(base + static_cast<double>(i));
    }
    return values;
}

class BundleAlignment : public AlignBundleTest
{
protected:
    // A registered measurement whose runs are time-based data sets, but that plots them by index.
    ZSenseAndControlMeasurement* AddIndexRunMeasurement()
    {
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, kTimeType, 2);
        mRepository->AddDataSource(source->GetDataSourceInterface());
        return source;
    }
    // A run of the measurement on a computed time axis of that interval, with values 0, 1, 2, ...
    ZDataSet* AddUniformRun(ZSenseAndControlMeasurement* source, double interval, int count)
    {
        const QUuid id = QUuid::createUuid();
        source->CreateDataSetWithStorages(kRunGroup, 1, id, QStringLiteral("Run 1"), kTimeType, false,
                                          ZDataRepository::CreateIntervalCache(interval),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        ZDataSet* dataSet = source->GetDataSet(id);
        for (int i = 0; dataSet != nullptr && i < count; ++i) {
            EXPECT_EQ(dataSet->AppendValue(ZStoredValue(i * interval), ZStoredValue(i)), 0u);
        }
        return dataSet;
    }
};

struct ModeCase
{
    const char* name;
    int32_t inputs;
    int32_t mode;
    int32_t active;
    // Of the first input's data set.
    int32_t parameterKind = 0;
};

class ActiveMode : public BundleAlignment, public ::testing::WithParamInterface<ModeCase>
{
};

TEST_P(ActiveMode, FollowsTheTimeBasedInputs)
{
    for (int32_t i = 0; i < GetParam().inputs; ++i) {
        ZDataSet* dataSet = AddSeries({0, 1}, {1, 2});
        if (i == 0) {
            dataSet->SetParameterKind(GetParam().parameterKind);
        }
        Connect(dataSet);
    }
    mBundle->mAlignmentMode = GetParam().mode;
    mBundle->RefreshAlignmentMode();
    EXPECT_EQ(mBundle->GetActiveAlignmentMode(), GetParam().active);
}

INSTANTIATE_TEST_SUITE_P(Modes, ActiveMode,
                         ::testing::Values(ModeCase{"OneInputInterpolatedIsIndex", 1, 3, 1},
                                           ModeCase{"TwoInputsInterpolated", 2, 3, 3},
                                           ModeCase{"TwoInputsInterleaved", 2, 2, 2},
                                           ModeCase{"TwoInputsByIndex", 2, 1, 1},
                                           ModeCase{"Undefined", 2, 0, 0},
                                           ModeCase{"UnknownModeAlignsByIndex", 2, 7, 1},
                                           ModeCase{"ParameterDataInterpolatedIsIndex", 2, 3, 1, 2},
                                           ModeCase{"ParameterDataInterleavedIsIndex", 2, 2, 1, 2},
                                           ModeCase{"OtherParameterKindKeepsTheMode", 2, 3, 3, 1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BundleAlignment, AnUnknownModeNeverHangsTheSynchronousCompletion)
{
    Connect(AddSeries({0, 1}, {1, 2}));
    Connect(AddSeries({0, 1}, {1, 2}));
    mBundle->AlignAll(TimeBaseKind::Index);
    // As a mode read from a file would stand before any refresh.
    mBundle->mActiveAlignmentMode = 7;
    mBundle->QueueAlignmentRequest(0, ZDataBundle::kToEnd, DataChangeReason::UserRequested, 0, -1, 0);
    mBundle->CompleteAlignmentNow();
    mBundle->CompleteAlignment(2, false);
    EXPECT_FALSE(mBundle->GetAlignmentRequests().empty());
}

struct InterleavedCase
{
    const char* name;
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> merged;
    std::vector<double> columnA;
    std::vector<double> columnB;
};

class Interleaved : public BundleAlignment, public ::testing::WithParamInterface<InterleavedCase>
{
};

TEST_P(Interleaved, RowsAreTheUnionOfTheInputsTimes)
{
    const InterleavedCase& c = GetParam();
    Connect(AddSeries(c.a, Plus(c.a, 10)));
    Connect(AddSeries(c.b, Plus(c.b, 20)));
    ZDataSet* merged = AddSeries(c.merged, c.merged);
    mBundle->UseTimeBase(SourceOf(merged), merged->GetDataSetID());
    mBundle->AlignAll(TimeBaseKind::Time_Interleaved);
    EXPECT_EQ(mBundle->GetActiveAlignmentMode(), TimeBaseKind::Time_Interleaved);
    EXPECT_TRUE(SameColumn(mBundle->Column(0), c.columnA));
    EXPECT_TRUE(SameColumn(mBundle->Column(1), c.columnB));
    EXPECT_TRUE(mBundle->IsAlignmentIdle());
}

INSTANTIATE_TEST_SUITE_P(
    Times, Interleaved,
    ::testing::Values(
        // The row at 2 s waits: the second input's last time lies before it.
        InterleavedCase{
            "Alternating", {0, 1, 2}, {0.5, 1.5}, {0, 0.5, 1, 1.5, 2}, {10, E, 11, E}, {E, 20, E, 21}},
        InterleavedCase{"SharedTimes", {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {10, 11, 12}, {20, 21, 22}},
        InterleavedCase{"FirstEndsEarlier", {0, 1}, {0.5, 1, 2}, {0, 0.5, 1, 2}, {10, E, 11}, {E, 20, 21}}),
    [](const auto& info) { return info.param.name; });

TEST_F(BundleAlignment, AWaitingInterleavedRowIsAlignedWhenTheLateInputCatchesUp)
{
    Connect(AddSeries({0, 1, 2}, {10, 11, 12}));
    ZDataSet* b = AddSeries({0.5, 1.5}, {20, 21});
    Connect(b);
    ZDataSet* merged = AddSeries({0, 0.5, 1, 1.5, 2}, {0, 0.5, 1, 1.5, 2});
    mBundle->UseTimeBase(SourceOf(merged), merged->GetDataSetID());
    mBundle->AlignAll(TimeBaseKind::Time_Interleaved);
    ASSERT_EQ(mBundle->GetAlignedCount(), 4);
    mRecorder.Take();
    Append(*merged, {2.5}, {2.5});
    Append(*b, {2.5}, {22});
    mBundle->CompleteAlignmentNow();
    EXPECT_TRUE(SameColumn(mBundle->Column(0), {10, E, 11, E, 12}));
    EXPECT_TRUE(SameColumn(mBundle->Column(1), {E, 20, E, 21, E}));
    const std::vector<Report> reports = mRecorder.Take();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().last, 4u);
    EXPECT_EQ(reports.back().kind, DataChangeKind::Appended);
}

TEST_F(BundleAlignment, DeletedRowsAreReportedBeforeTheRowsAlignedAgain)
{
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) {
        times.push_back(i);
    }
    ZDataSet* a = AddSeries(times, Plus(times, 100));
    Connect(a);
    Connect(AddSeries(times, Plus(times, 200)));
    mBundle->AlignAll(TimeBaseKind::Index);
    ASSERT_EQ(mBundle->GetAlignedCount(), 30);
    mRecorder.Take();
    QUuid id;
    ASSERT_EQ(a->DeleteData(id, 20, 29, false), 0u);
    Append(*a, {20, 21, 22, 23, 24}, {500, 501, 502, 503, 504});
    mBundle->CompleteAlignmentNow();
    const std::vector<Report> reports = mRecorder.Take();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().kind, DataChangeKind::Deleted);
    EXPECT_EQ(reports.front().first, 20u);
    EXPECT_EQ(reports.front().last, 29u);
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].kind, DataChangeKind::Appended);
        EXPECT_LE(reports[i].first, 20u);
    }
    EXPECT_EQ(reports.back().last, 24u);
    EXPECT_EQ(mBundle->GetAlignedCount(), 25);
    EXPECT_EQ(mBundle->ValueAt(0, 20), 500);
    EXPECT_EQ(mBundle->ValueAt(0, 24), 504);
}

// Two inputs at the same times, one value apart, interpolated; the step budget runs on a clock that
// moves one millisecond each time it is read.
class BudgetTest : public BundleAlignment
{
protected:
    void SetUpInputs(int rows)
    {
        std::vector<double> times;
        std::vector<double> shifted;
        for (int i = 0; i < rows; ++i) {
            times.push_back(i);
            shifted.push_back(i + 0.5);
        }
        Connect(AddBulk(times, Plus(times, 0)));
        Connect(AddBulk(shifted, Plus(shifted, 0)));
        mBundle->SetAlignClock([this] { return mNow += 1.0; });
        mBundle->mAlignmentMode = TimeBaseKind::Time_Interpolated;
        mBundle->ResetAlignment(DataChangeReason::AlignmentModeChanged, 0, false);
    }
    double mNow = 0.0;
};

TEST_F(BudgetTest, AStepOutOfTimeResumesAtTheNextRowWithoutGapOrOverlap)
{
    SetUpInputs(400);
    std::vector<double> budgets;
    for (int tick = 0; tick < 1000 && !mBundle->IsAlignmentIdle(); ++tick) {
        mBundle->AlignStep();
        budgets.push_back(mBundle->GetAlignTimeBudgetMs());
    }
    ASSERT_TRUE(mBundle->IsAlignmentIdle());
    const std::vector<Report> reports = mRecorder.Take();
    ASSERT_GT(reports.size(), 2u);
    EXPECT_EQ(reports.front().first, 0u);
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].first, reports[i - 1].last + 1) << "report " << i;
        EXPECT_EQ(reports[i].kind, DataChangeKind::Appended);
    }
    // The driving input ends first: the other one has no value after its last time.
    EXPECT_EQ(reports.back().last, static_cast<uint32_t>(mBundle->GetAlignedCount() - 1));
    EXPECT_GE(mBundle->GetAlignedCount(), 399);
    // Short steps double the budget below 100 ms and add 10 ms above; a finished one goes back to 10.
    ASSERT_GE(budgets.size(), 5u);
    EXPECT_EQ(std::vector<double>(budgets.begin(), budgets.begin() + 4),
              (std::vector<double>{20, 40, 80, 160}));
    EXPECT_EQ(budgets.back(), 50.0);
}

TEST_F(BudgetTest, CompleteAlignmentOf250000RowsRunsInChunksWithProgress)
{
    SetUpInputs(250001);
    mBundle->CompleteAlignment(250000, true);
    EXPECT_EQ(mBundle->GetAlignedCount(), 250000);
    int32_t starts = 0;
    int32_t chunks = 0;
    int32_t ends = 0;
    for (const auto& [stage, value] : mRecorder.mProgress) {
        starts += stage == 1 ? 1 : 0;
        chunks += stage == 2 ? 1 : 0;
        ends += stage == 3 ? 1 : 0;
        if (stage == 1) {
            EXPECT_EQ(value, 26);
        }
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(chunks, 26);
    EXPECT_EQ(ends, 1);
}

TEST_F(BudgetTest, CompleteAlignmentOfOneRowAlignsThatRow)
{
    SetUpInputs(10);
    mBundle->CompleteAlignment(1, true);
    EXPECT_GE(mBundle->GetAlignedCount(), 1);
    EXPECT_TRUE(mRecorder.mProgress.empty());
}

struct FrameCase
{
    const char* name;
    int32_t mode;
    bool scratchEnded;
    int32_t requestKind;
    bool reported;
    int32_t changeKind;
};

class CompleteFrame : public BundleAlignment, public ::testing::WithParamInterface<FrameCase>
{
};

TEST_P(CompleteFrame, RowsWaitForAWholeFrame)
{
    const FrameCase& c = GetParam();
    Connect(AddSeries({0, 1, 2}, {10, 11, 12}));
    Connect(AddSeries({0, 1, 2}, {20, 21, 22}));
    mBundle->CompleteAlignmentNow();
    mRecorder.Take();
    mBundle->mBurstMode = ZDataBundle::CompleteFrame;
    mBundle->mAlignmentMode = c.mode;
    mBundle->ResetAlignment(DataChangeReason::Undefined, 0, false);
    mBundle->mAllInputsScratchEnded = c.scratchEnded;
    mBundle->QueueAlignmentRequest(0, ZDataBundle::kToEnd, DataChangeReason::MeasurementDataChanged,
                                   c.requestKind, -1, 0);
    mBundle->CompleteAlignmentNow();
    const std::vector<Report> reports = mRecorder.Take();
    ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
    if (c.reported) {
        EXPECT_EQ(reports[0].kind, c.changeKind);
        EXPECT_EQ(reports[0].last, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CompleteFrame,
    ::testing::Values(
        FrameCase{"PlainChangeWaits", TimeBaseKind::Index, true, DataChangeKind::Appended, false, 0},
        FrameCase{"ScratchRunningWaits", TimeBaseKind::Index, false, DataChangeKind::FrameComplete, false, 0},
        FrameCase{"FrameInIndexModeIsAppended", TimeBaseKind::Index, true, DataChangeKind::FrameComplete,
                  true, DataChangeKind::Appended},
        FrameCase{"FrameInTimeModeIsFrameComplete", TimeBaseKind::Time_Interpolated, true,
                  DataChangeKind::FrameComplete, true, DataChangeKind::FrameComplete}),
    [](const auto& info) { return info.param.name; });

TEST_F(BundleAlignment, InFrameModeTheCountIsTheFirstInputsShownFrame)
{
    Connect(AddSeries({0, 1, 2, 3}, {10, 11, 12, 13}));
    mBundle->mBurstMode = ZDataBundle::CompleteFrame;
    EXPECT_EQ(mBundle->GetAlignedCount(), 4);
}

// Two runs recorded at different rates, aligned by time: every row reads back as the neighbours of
// each run give it directly.
TEST_F(BundleAlignment, TwoRunsAtDifferentRatesReadBackAsComputedDirectly)
{
    std::vector<double> slowTimes;
    std::vector<double> slowValues;
    for (int i = 0; i <= 30; ++i) {
        slowTimes.push_back(i / 3.0);
        slowValues.push_back(std::sin(i / 3.0));
    }
    std::vector<double> fastTimes;
    std::vector<double> fastValues;
    for (int i = 0; i <= 95; ++i) {
        fastTimes.push_back(i * 0.1);
        fastValues.push_back(i * 0.1 * i * 0.1);
    }
    Connect(AddSeries(slowTimes, slowValues));
    Connect(AddSeries(fastTimes, fastValues));
    mBundle->AlignAll(TimeBaseKind::Time_Interpolated);
    ASSERT_EQ(mBundle->GetActiveAlignmentMode(), TimeBaseKind::Time_Interpolated);
    const ZDataInput* driving = mBundle->GetDrivingInput();
    ASSERT_NE(driving, nullptr);
    const bool slowDrives = driving == mBundle->GetInputAt(0);
    const std::vector<double>& rowTimes = slowDrives ? slowTimes : fastTimes;
    const std::vector<double>& otherTimes = slowDrives ? fastTimes : slowTimes;
    const std::vector<double>& otherValues = slowDrives ? fastValues : slowValues;
    const std::vector<double>& ownValues = slowDrives ? slowValues : fastValues;
    const uint32_t other = slowDrives ? 1 : 0;
    const uint32_t own = slowDrives ? 0 : 1;
    // Rows run to the last row time that the other run reaches.
    const auto rows = static_cast<int32_t>(
        std::upper_bound(rowTimes.begin(), rowTimes.end(), otherTimes.back() + 1e-8) - rowTimes.begin());
    ASSERT_EQ(mBundle->GetAlignedCount(), rows);
    for (int32_t row = 0; row < rows; ++row) {
        const double t = rowTimes[row];
        const size_t upper =
            std::lower_bound(otherTimes.begin(), otherTimes.end(), t - 1e-12) - otherTimes.begin();
        double expected = otherValues[upper];
        if (std::fabs(otherTimes[upper] - t) > 1e-12) {
            const size_t lower = upper - 1;
            expected = otherValues[lower] + (t - otherTimes[lower]) *
                                                (otherValues[upper] - otherValues[lower]) /
                                                (otherTimes[upper] - otherTimes[lower]);
        }
        EXPECT_NEAR(mBundle->ValueAt(other, static_cast<uint32_t>(row)), expected, 1e-9) << "row " << row;
        EXPECT_EQ(mBundle->ValueAt(own, static_cast<uint32_t>(row)), ownValues[row]) << "row " << row;
    }
}

TEST_F(BundleAlignment, TheAlignmentIntervalIsTheDrivingInputsOrOne)
{
    EXPECT_EQ(mBundle->GetAlignmentInterval(), 1.0);
    EXPECT_EQ(mBundle->GetNominalInterval(), 0.0);
}

} // namespace BundleAlignmentTest

namespace BundleAlignmentTest {

// Rows asked for up to the last unsigned index, or from it: alignment stops at the data's end.
TEST_F(BudgetTest, RequestsToTheLastIndexStopAtTheEndOfTheData)
{
    SetUpInputs(50);
    mBundle->CompleteAlignment(ZDataBundle::kToEnd, false);
    EXPECT_EQ(mBundle->GetAlignedCount(), 50);
    mBundle->QueueAlignmentRequest(ZDataBundle::kToEnd, ZDataBundle::kToEnd, DataChangeReason::UserRequested,
                                   0, -1, 0);
    mBundle->CompleteAlignmentNow();
    EXPECT_TRUE(mBundle->IsAlignmentIdle());
    EXPECT_EQ(mBundle->GetAlignedCount(), 50);
}

} // namespace BundleAlignmentTest

namespace BundleAlignmentTest {

// Inputs of several read windows' length, on a quarter-step grid: one at the first one's times,
// one with a gap, one that ends early, one that starts before the others. Up to eight of them.
struct WalkInput
{
    double offset;
    uint32_t count;
    uint32_t gapFrom;
    uint32_t gapTo;
};

constexpr WalkInput kWalkInputs[] = {
    {0.0, 6000, 0, 0},  {0.0, 6000, 0, 0},   {0.25, 6000, 0, 0},      {0.5, 6000, 2500, 2900},
    {0.75, 3100, 0, 0}, {-0.25, 6000, 0, 0}, {0.5, 6000, 4090, 4100}, {0.25, 6000, 10, 2100},
};

struct Series
{
    std::vector<double> times;
    std::vector<double> values;
};

Series WalkSeries(const WalkInput& in, size_t k)
{
    Series s;
    for (uint32_t i = 0; i < in.count; ++i) {
        if (i >= in.gapFrom && i < in.gapTo) {
            continue;
        }
        const double t = in.offset + i;
        s.times.push_back(t);
        s.values.push_back(std::sin(t * 0.01) * 100.0 + static_cast<double>(k));
    }
    return s;
}

// The value at t as the alignment defines it, by a search of the whole series: a stored time answers
// its value, a time before the first extrapolates from the first two points, any other lies on the
// line between its neighbours. False when t lies past the last time.
bool ReferenceAt(const Series& s, double t, bool interleaved, double& out)
{
    if (t > s.times.back() + 1e-9) {
        return false;
    }
    const size_t upper = std::lower_bound(s.times.begin(), s.times.end(), t - 1e-9) - s.times.begin();
    if (upper < s.times.size() && std::fabs(s.times[upper] - t) < 1e-9) {
        out = s.values[upper];
        return true;
    }
    if (interleaved) {
        out = E;
        return true;
    }
    const size_t hi = upper == 0 ? 1 : upper;
    const size_t lo = hi - 1;
    const double slope = (s.values[hi] - s.values[lo]) / (s.times[hi] - s.times[lo]);
    out = s.values[lo] + (t - s.times[lo]) * slope;
    return true;
}

struct WalkCase
{
    const char* name;
    int32_t mode;
    size_t inputs;
};

class AlignmentWalk : public BundleAlignment, public ::testing::WithParamInterface<WalkCase>
{
};

// Every row of every input against the plain search, over window refills, gaps, shared times and an
// input that ends first (the rows stop at its last time).
TEST_P(AlignmentWalk, EveryRowIsWhatASearchOfTheWholeSeriesGives)
{
    const WalkCase& c = GetParam();
    const bool interleaved = c.mode == TimeBaseKind::Time_Interleaved;
    std::vector<Series> series;
    for (size_t k = 0; k < c.inputs; ++k) {
        series.push_back(WalkSeries(kWalkInputs[k], k));
        Connect(AddBulk(series.back().times, series.back().values));
    }
    std::vector<double> rowTimes;
    if (interleaved) {
        for (int i = -1; i < 4 * 6000; ++i) {
            rowTimes.push_back(i * 0.25);
        }
        const ZDataSet* axis = AddBulk(rowTimes, Plus(rowTimes, 0));
        mBundle->UseTimeBase(SourceOf(axis), axis->GetDataSetID());
    }
    mBundle->AlignAll(c.mode);
    ASSERT_EQ(mBundle->GetActiveAlignmentMode(), c.mode);
    if (!interleaved) {
        const ZDataInput* driving = mBundle->GetDrivingInput();
        ASSERT_NE(driving, nullptr);
        for (size_t k = 0; k < c.inputs; ++k) {
            if (driving == mBundle->GetInputAt(static_cast<uint32_t>(k))) {
                rowTimes = series[k].times;
            }
        }
        ASSERT_FALSE(rowTimes.empty());
    }
    std::vector<std::vector<double>> expected(c.inputs);
    bool reached = true;
    for (size_t row = 0; row < rowTimes.size() && reached; ++row) {
        std::vector<double> values(c.inputs);
        for (size_t k = 0; k < c.inputs && reached; ++k) {
            reached = ReferenceAt(series[k], rowTimes[row], interleaved, values[k]);
        }
        for (size_t k = 0; k < c.inputs && reached; ++k) {
            expected[k].push_back(values[k]);
        }
    }
    ASSERT_GT(expected[0].size(), 3000u);
    ASSERT_EQ(mBundle->GetAlignedCount(), static_cast<int32_t>(expected[0].size()));
    for (size_t k = 0; k < c.inputs; ++k) {
        EXPECT_TRUE(SameColumn(mBundle->Column(static_cast<uint32_t>(k)), expected[k])) << "input " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, AlignmentWalk,
                         ::testing::Values(WalkCase{"InterpolatedTwo", TimeBaseKind::Time_Interpolated, 2},
                                           WalkCase{"InterpolatedFive", TimeBaseKind::Time_Interpolated, 5},
                                           WalkCase{"InterpolatedEight", TimeBaseKind::Time_Interpolated, 8},
                                           WalkCase{"InterleavedThree", TimeBaseKind::Time_Interleaved, 3},
                                           WalkCase{"InterleavedEight", TimeBaseKind::Time_Interleaved, 8}),
                         [](const auto& info) { return info.param.name; });

} // namespace BundleAlignmentTest

namespace BundleAlignmentTest {

struct MasterCase
{
    const char* name;
    bool firstRunsByIndex;
    bool secondIsMasterTimeBase;
    uint32_t driving;
};

class InterpolationMaster : public BundleAlignment, public ::testing::WithParamInterface<MasterCase>
{
};

TEST_P(InterpolationMaster, DrivesTheInterpolatedRows)
{
    const MasterCase& c = GetParam();
    ZSenseAndControlMeasurement* first = c.firstRunsByIndex ? AddIndexRunMeasurement() : AddMeasurement();
    ZSenseAndControlMeasurement* second = AddMeasurement();
    second->SetMasterTimeBase(c.secondIsMasterTimeBase);
    // Uniform runs: the first one's wider interval makes it the best candidate when nothing else decides.
    Connect(AddUniformRun(first, 2.0, 3));
    Connect(AddUniformRun(second, 1.0, 3));
    ASSERT_TRUE(mBundle->mInputs[0]->GetDataInfo()->HasFixedIndependentInterval());
    mBundle->mAlignmentMode = TimeBaseKind::Time_Interpolated;
    mBundle->GetAlignmentInterval();
    EXPECT_EQ(mBundle->GetActiveAlignmentMode(), TimeBaseKind::Time_Interpolated);
    EXPECT_EQ(mBundle->GetDrivingInput(), mBundle->mInputs[c.driving]);
}

INSTANTIATE_TEST_SUITE_P(Inputs, InterpolationMaster,
                         ::testing::Values(MasterCase{"TheWiderIntervalLeads", false, false, 0},
                                           MasterCase{"AMasterTimeBaseLeadsAtOnce", false, true, 1},
                                           MasterCase{"ARunPlottedByIndexIsSkipped", true, false, 1}),
                         [](const auto& info) { return info.param.name; });

struct TimeLimitCase
{
    const char* name;
    bool timeBaseRunsByIndex;
    bool masterTimeBase;
    // Progress notices of stage 2: one at the start and one per chunk asked for.
    int32_t chunkNotices;
};

class CompletionTimeLimit : public BundleAlignment, public ::testing::WithParamInterface<TimeLimitCase>
{
};

// The second input ends at half the time axis: with the time limit the completion stops after the
// first chunk; without it, it asks for the second one as well, which aligns nothing.
TEST_P(CompletionTimeLimit, ComesFromATimeDrivenAxisOnly)
{
    const TimeLimitCase& c = GetParam();
    constexpr int kRows = 20000;
    std::vector<double> times;
    std::vector<double> halves;
    for (int i = 0; i < kRows; ++i) {
        times.push_back(i);
        halves.push_back(i * 0.5);
    }
    Connect(AddBulk(times, Plus(times, 0)));
    Connect(AddBulk(halves, Plus(halves, 0)));
    ZSenseAndControlMeasurement* axis = c.timeBaseRunsByIndex ? AddIndexRunMeasurement() : AddMeasurement();
    axis->SetMasterTimeBase(c.masterTimeBase);
    ZDataSet* merged = AddRun(axis, 1, {}, {});
    Append(*merged, times, times);
    mBundle->UseTimeBase(axis->GetDataSourceInterface(), merged->GetDataSetID());
    mBundle->mLengthMode = 1;
    mBundle->mAlignmentMode = TimeBaseKind::Time_Interleaved;
    mBundle->ResetAlignment(DataChangeReason::Undefined, DataChangeKind::Undefined, false);
    mBundle->CompleteAlignment(kRows, true);
    EXPECT_EQ(mBundle->GetAlignedCount(), kRows / 2);
    EXPECT_EQ(std::count_if(mRecorder.mProgress.begin(), mRecorder.mProgress.end(),
                            [](const auto& notice) { return notice.first == 2; }),
              c.chunkNotices);
}

INSTANTIATE_TEST_SUITE_P(Axes, CompletionTimeLimit,
                         ::testing::Values(TimeLimitCase{"TimeRunsSetTheLimit", false, false, 2},
                                           TimeLimitCase{"IndexRunsSetNone", true, false, 3},
                                           TimeLimitCase{"AMasterTimeBaseSetsIt", true, true, 2}),
                         [](const auto& info) { return info.param.name; });

// Whatever runs inside a step may leave the queue empty (a reset, removed inputs): the step still
// reports the rows it aligned and ends idle.
TEST_F(BudgetTest, AStepWhoseQueueEmptiedReportsItsRowsAndEndsIdle)
{
    SetUpInputs(20);
    ASSERT_FALSE(mBundle->mAlignmentRequests.empty());
    const int32_t reason = mBundle->mAlignmentRequests.front().mReason;
    mBundle->SetAlignClock([this] {
        std::vector<ZDataBundle::AlignmentRequest>().swap(mBundle->mAlignmentRequests);
        return 0.0;
    });
    mBundle->AlignStep();
    EXPECT_TRUE(mBundle->IsAlignmentIdle());
    const std::vector<Report> reports = mRecorder.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 0u);
    EXPECT_EQ(reports[0].last, static_cast<uint32_t>(mBundle->GetAlignedCount() - 1));
    EXPECT_EQ(reports[0].reason, reason);
}

} // namespace BundleAlignmentTest
