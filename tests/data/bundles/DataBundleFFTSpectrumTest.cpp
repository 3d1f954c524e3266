#include "core/ids/SharedEnums.h"
#include "core/numerics/ZRealFFT.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/analysis/SelectionEventArgs.h"
#include "data/bundles/FFTBundleFixture.h"
#include "support/LogCapture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace DataBundleFFTSpectrumTest {

using SpectrumTest = FFTBundleTest;

// The times of 100 points 0.01 s apart, the last one at the time given.
std::vector<double> StepTimes(double last)
{
    std::vector<double> times;
    for (int i = 0; i < 99; ++i) {
        times.push_back(i * 0.01);
    }
    times.push_back(last);
    return times;
}

// 100 values of a sine.
std::vector<double> Samples()
{
    std::vector<double> values;
    for (int i = 0; i < 100; ++i) {
        values.push_back(std::sin(i * 0.3));
    }
    return values;
}

// A recorded sine of a whole number of periods in N samples, transformed through the real repository.
struct SineCase
{
    const char* name;
    uint32_t size;
    double fs;
    uint32_t bin;
    double amplitude;
    double offset;
    bool normalize;
};

void PrintTo(const SineCase& c, std::ostream* out)
{
    *out << c.name;
}

class ExactBinSineTest : public SpectrumTest, public ::testing::WithParamInterface<SineCase>
{
};

TEST_P(ExactBinSineTest, TheSpectrumOfARecordedSinePeaksAtItsBinWithItsAmplitude)
{
    const SineCase& c = GetParam();
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(bundle->SetIdealSampleRequired(c.size));
    bundle->SetNormalization(c.normalize);
    ZDataSet* run = RecordSine(c.size + 10, c.fs, c.bin, c.size, c.amplitude, c.offset);
    ASSERT_TRUE(Connect(*bundle, run));

    // Bins 1 .. N/2 - 2 are published; point i holds bin i + 1 at (i + 1/2) delta f.
    ASSERT_EQ(bundle->GetAlignedCount(), static_cast<int32_t>(c.size / 2 - 2));
    EXPECT_NEAR(bundle->GetSamplingFrequency(), c.fs, c.fs * 1e-9);
    const double df = c.fs / c.size;
    EXPECT_NEAR(bundle->GetIndependentInterval(), df, df * 1e-9);
    const std::vector<double> amplitudes = Amplitudes(*bundle);
    const double peak = c.normalize ? 1.0 : c.amplitude;
    for (size_t i = 0; i < amplitudes.size(); ++i) {
        EXPECT_NEAR(amplitudes[i], i + 1 == c.bin ? peak : 0.0, 1e-9) << "point " << i;
    }
    ZStoredValue x;
    ZStoredValue y;
    ASSERT_EQ(bundle->GetDataPoint(c.bin - 1, x, y), 0u);
    EXPECT_NEAR(x.GetValue(), (c.bin - 0.5) * df, df * 1e-9);
    EXPECT_NEAR(y.GetValue(), peak, 1e-9);

    ZStoredValue minimum;
    ZStoredValue maximum;
    bool fromSource = false;
    bundle->GetInputStatsRange(0, minimum, maximum, fromSource);
    EXPECT_NEAR(maximum.GetValue(), c.fs / 2, c.fs * 1e-9);
    bundle->GetInputStatsRange(1, minimum, maximum, fromSource);
    EXPECT_NEAR(maximum.GetValue(), peak, 1e-9);
    EXPECT_FALSE(fromSource);
}

INSTANTIATE_TEST_SUITE_P(
    Sines, ExactBinSineTest,
    ::testing::Values(SineCase{"Bin10Of512", 512, 1024.0, 10, 1.0, 0.0, false},
                      SineCase{"Bin1Of512", 512, 1024.0, 1, 2.5, 0.0, false},
                      SineCase{"LastPublishedBinOf16", 16, 100.0, 6, 1.0, 0.0, false},
                      SineCase{"Bin1000Of8192", 8192, 8192.0, 1000, 0.5, 0.0, false},
                      SineCase{"OffsetStaysOutOfTheSpectrum", 512, 1024.0, 20, 1.0, 5.0, false},
                      SineCase{"NormalisedPeakIsOne", 512, 1000.0, 50, 3.0, 0.0, true}),
    [](const ::testing::TestParamInfo<SineCase>& info) { return std::string(info.param.name); });

// The amplitudes of the recorded sine's samples first .. last (of RecordSine with N = 512) zero-padded
// to 512 and transformed.
std::vector<double> ReferenceAmplitudes(uint32_t bin, uint32_t first, uint32_t last)
{
    std::vector<double> buffer(513, 0.0);
    for (uint32_t i = first; i <= last; ++i) {
        buffer[i - first + 1] = std::sin(2.0 * M_PI * bin * i / 512);
    }
    ZRealFFT::Transform(buffer.data(), 512);
    return std::vector<double>(buffer.begin() + 2, buffer.begin() + 256);
}

void ExpectSameAmplitudes(const std::vector<double>& published, const std::vector<double>& expected)
{
    ASSERT_EQ(published.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(published[i], expected[i], 1e-12) << "point " << i;
    }
}

TEST_F(SpectrumTest, AShortReadIsZeroPaddedNotMixedWithWhatTheLastTransformLeft)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    // Bin 230: the last transform leaves large values in the upper half of the work array.
    ZDataSet* run = RecordSine(600, 1024.0, 230, 512, 1.0);
    ASSERT_TRUE(Connect(*bundle, run));
    ASSERT_EQ(bundle->GetAlignedCount(), 254);

    // A report past the recorded points: the latest block reads only the 412 points from 188 on.
    ZData::ZBundleDataChangedEventArgs report(0, 700, 700, DataChangeKind::Modified,
                                              DataChangeReason::MeasurementDataChanged, 0, false);
    bundle->GetTimeBundle()->BundleDataChangedEvent.Raise(*bundle->GetTimeBundle(), report);

    ExpectSameAmplitudes(Amplitudes(*bundle), ReferenceAmplitudes(230, 188, 599));
}

TEST_F(SpectrumTest, NoSpectrumIsPublishedWhenTheLastTimeIntervalIsNotPositive)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    // The times repeat from point 99 on: the interval between the last two read is 0.
    ZDataSet* run = AddSeries(StepTimes(0.98), Samples());
    BundleEventLog log;
    log.Watch(*bundle);
    bundle->SetInputSource(1, TokenOf(run));
    ASSERT_TRUE(Pump(*bundle->GetTimeBundle()));
    ZStoredValue t98;
    ZStoredValue t99;
    ZStoredValue unused;
    const uint32_t aligned = static_cast<uint32_t>(bundle->GetTimeBundle()->GetAlignedCount());
    ASSERT_GE(aligned, 2u);
    bundle->GetTimeBundle()->GetDataPoint(aligned - 2, t98, unused);
    bundle->GetTimeBundle()->GetDataPoint(aligned - 1, t99, unused);
    ASSERT_EQ(t98.GetValue(), t99.GetValue()) << "the time bundle kept the repeated time";

    ZData::ZBundleDataChangedEventArgs report(0, aligned, static_cast<int32_t>(aligned),
                                              DataChangeKind::Appended,
                                              DataChangeReason::MeasurementDataChanged, 0, false);
    log.Clear();
    bundle->GetTimeBundle()->BundleDataChangedEvent.Raise(*bundle->GetTimeBundle(), report);
    EXPECT_TRUE(log.TakeChanges().empty());
    EXPECT_TRUE(std::isfinite(bundle->GetSamplingFrequency()));
    EXPECT_TRUE(std::isfinite(bundle->GetFrequencyResolution()));
}

// A block that starts inside the run is read from its start for as many points as the last index
// names; the sampling frequency comes from the last two times of that read, which reaches the newest
// point: here the times step by 0.01 s up to point 98 and by 0.02 s to point 99.
TEST_F(SpectrumTest, ABlockInsideTheRunTakesItsRateFromTheNewestTwoTimes)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, AddSeries(StepTimes(1.0), Samples())));
    bundle->CycleUpdateMode();
    ASSERT_EQ(bundle->GetUpdateMode(), 0u);
    ZData::IDataBundle2D& time = *bundle->GetTimeBundle();
    const auto report = [&](uint32_t last, int32_t kind) {
        ZData::ZBundleDataChangedEventArgs args(0, last, static_cast<int32_t>(last), kind,
                                                DataChangeReason::MeasurementDataChanged, 0, false);
        time.BundleDataChangedEvent.Raise(time, args);
    };
    report(0, DataChangeKind::Deleted);
    report(50, DataChangeKind::Appended);
    EXPECT_NEAR(bundle->GetSamplingFrequency(), 100.0, 1e-9);
    // The block count starts over at point 50: the next block is points 50 to 98.
    bundle->RestartSpectrum();
    report(99, DataChangeKind::Appended);
    EXPECT_EQ(bundle->GetLastBuffPos(), 99u);
    EXPECT_NEAR(bundle->GetSamplingFrequency(), 50.0, 1e-9);
}

// GetDataAtFrequency over the spectrum of N = 512 at fs = 1024 Hz (points at 1, 3, 5 ... Hz).
struct FrequencyCase
{
    const char* name;
    double frequency;
    uint32_t code;
    double x;
};

void PrintTo(const FrequencyCase& c, std::ostream* out)
{
    *out << c.name;
}

class DataAtFrequencyTest : public SpectrumTest, public ::testing::WithParamInterface<FrequencyCase>
{
};

TEST_P(DataAtFrequencyTest, AnswersThePointAtTheFrequencyInHertz)
{
    const FrequencyCase& c = GetParam();
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, RecordSine(600, 1024.0, 10, 512, 1.0)));
    // Another axis unit changes what GetDataPoint gives, not this.
    ASSERT_EQ(bundle->SetInputUnit(0, 7937), 0u);
    ZStoredValue x(-1.0);
    ZStoredValue y(-1.0);
    LogCapture log;
    EXPECT_EQ(bundle->GetDataAtFrequency(c.frequency, x, y), c.code);
    // The same trace on the way in and on the way out, whatever the answer.
    const QString traced =
        QString::asprintf("GetDataAtFrequency indexFrequency =%f, IndexAtFreq = ", c.frequency);
    EXPECT_EQ(log.Count(QStringLiteral("-") + traced), 1);
    EXPECT_EQ(log.Count(QStringLiteral("+") + traced), 1);
    if (c.code == 0) {
        EXPECT_TRUE(log.Contains(QString::asprintf("IndexAtFreq = %d, mSamplingFrequency =%10f, "
                                                   "mFFTIdealSampleRequired =512",
                                                   static_cast<int>(c.x / 2.0), 1024.0)));
    }
    if (c.code == 0) {
        EXPECT_DOUBLE_EQ(x.GetValue(), c.x);
    } else {
        EXPECT_TRUE(x.IsEmpty());
        EXPECT_TRUE(y.IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frequencies, DataAtFrequencyTest,
    ::testing::Values(FrequencyCase{"Zero", 0.0, 0, 1.0}, FrequencyCase{"Bin10", 21.0, 0, 21.0},
                      FrequencyCase{"LastPoint", 507.9, 0, 507.0},
                      FrequencyCase{"PastThePoints", 508.0, DataErrorCode::InvalidIndex, 0.0},
                      FrequencyCase{"Negative", -3.0, DataErrorCode::InvalidIndex, 0.0},
                      FrequencyCase{"Infinite", std::numeric_limits<double>::infinity(),
                                    DataErrorCode::InvalidIndex, 0.0},
                      FrequencyCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(),
                                    DataErrorCode::InvalidValue, 0.0}),
    [](const ::testing::TestParamInfo<FrequencyCase>& info) { return std::string(info.param.name); });

TEST_F(SpectrumTest, FrequenciesAreReadInTheAxisUnit)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, RecordSine(600, 1024.0, 10, 512, 1.0)));
    struct
    {
        UnitType unit;
        double scale;
    } const units[] = {{7937, 1e3}, {7938, 1e6}, {7939, 1e9}, {1, 1e9}, {7936, 1.0}};
    for (const auto& u : units) {
        ASSERT_EQ(bundle->SetInputUnit(0, u.unit), 0u);
        EXPECT_EQ(bundle->GetInputUnit(0), u.unit);
        ZStoredValue x;
        ZStoredValue y;
        ASSERT_EQ(bundle->GetDataPoint(9, x, y), 0u);
        EXPECT_DOUBLE_EQ(x.GetValue(), 19.0 / u.scale) << u.unit;
        uint32_t count = 2;
        std::vector<ZStoredValue> xs;
        std::vector<ZStoredValue> ys;
        ASSERT_EQ(bundle->GetDataRange(9, count, xs, ys), 0u);
        ASSERT_EQ(xs.size(), 2u);
        EXPECT_DOUBLE_EQ(xs[1].GetValue(), 21.0 / u.scale);
        EXPECT_DOUBLE_EQ(bundle->GetIndependentInterval(), 2.0 / u.scale);
    }
    ZStoredValue x;
    ZStoredValue y;
    EXPECT_EQ(bundle->GetDataPoint(254, x, y), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    uint32_t count = 1;
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    EXPECT_EQ(bundle->GetDataRange(254, count, xs, ys), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    ASSERT_EQ(bundle->GetLastDataPoint(x, y), 0u);
    EXPECT_DOUBLE_EQ(x.GetValue(), 507.0);
}

TEST_F(SpectrumTest, ASilentRunNormalisedPublishesZerosNotNaN)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    bundle->SetNormalization(true);
    ASSERT_TRUE(Connect(*bundle, RecordSine(600, 1024.0, 10, 512, 0.0)));
    const std::vector<double> amplitudes = Amplitudes(*bundle);
    ASSERT_EQ(amplitudes.size(), 254u);
    for (double a : amplitudes) {
        EXPECT_EQ(a, 0.0);
    }
}

// Live gathering in update mode 0: the time bundle reports its last index as a run grows.
struct LiveStep
{
    uint32_t last;
    int32_t kind;
    bool published;
    uint32_t currentRequired;
    bool refining;
};

TEST_F(SpectrumTest, InModeZeroTheSpectrumRefinesFromSixteenPointsToN)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, RecordSine(2000, 1024.0, 10, 512, 1.0)));
    bundle->CycleUpdateMode();
    ASSERT_EQ(bundle->GetUpdateMode(), 0u);
    ZData::IDataBundle2D& time = *bundle->GetTimeBundle();
    BundleEventLog log;
    log.Watch(*bundle);
    const auto report = [&](uint32_t last, int32_t kind) {
        ZData::ZBundleDataChangedEventArgs args(0, last, static_cast<int32_t>(last), kind,
                                                DataChangeReason::MeasurementDataChanged, 0, false);
        time.BundleDataChangedEvent.Raise(time, args);
    };
    // A deletion starts over: outputs emptied, the event relayed.
    report(0, DataChangeKind::Deleted);
    EXPECT_EQ(bundle->GetAlignedCount(), 0);
    const std::vector<BundleDataChange> relayed = log.TakeChanges();
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].mKind, DataChangeKind::Deleted);
    // Refining starts again from the smallest requirement.
    bundle->RestartSpectrum();
    EXPECT_TRUE(log.TakeChanges().empty());

    const int32_t kAppended = DataChangeKind::Appended;
    const LiveStep steps[] = {
        {10, kAppended, false, 16, true},
        {17, kAppended, true, 32, true},
        {30, kAppended, false, 32, true},
        {33, kAppended, true, 64, true},
        {65, kAppended, true, 128, true},
        {129, kAppended, true, 256, true},
        {257, kAppended, true, 512, true},
        {400, kAppended, false, 512, true},
        {513, kAppended, true, 512, false},
        {1000, kAppended, false, 512, false},
        {1026, kAppended, true, 512, false},
        // A backward jump restarts the block count without a spectrum.
        {900, kAppended, false, 512, false},
        {1400, kAppended, false, 512, false},
        {1413, kAppended, true, 512, false},
    };
    for (const LiveStep& step : steps) {
        report(step.last, step.kind);
        EXPECT_EQ(!log.TakeChanges().empty(), step.published) << "last " << step.last;
        EXPECT_EQ(bundle->GetCurrentSampleRequired(), step.currentRequired) << "last " << step.last;
        EXPECT_EQ(bundle->IsRefining(), step.refining) << "last " << step.last;
        EXPECT_EQ(bundle->GetLastBuffPos(), step.last);
    }
    // The first spectra were of the points gathered so far, zero-padded: all 254 points exist.
    EXPECT_EQ(bundle->GetAlignedCount(), 254);
}

TEST_F(SpectrumTest, InModeThreeEveryChangeRepublishesFromTheLatestPoints)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, RecordSine(600, 1024.0, 10, 512, 1.0)));
    ZData::IDataBundle2D& time = *bundle->GetTimeBundle();
    BundleEventLog log;
    log.Watch(*bundle);
    ZData::ZBundleDataChangedEventArgs deleted(0, 0, 0, DataChangeKind::Deleted, 0, 0, false);
    time.BundleDataChangedEvent.Raise(time, deleted);
    log.Clear();
    // Ten points before index 10, zero-padded to N.
    ZData::ZBundleDataChangedEventArgs appended(0, 10, 10, DataChangeKind::Appended,
                                                DataChangeReason::MeasurementDataChanged, 0, false);
    time.BundleDataChangedEvent.Raise(time, appended);
    const std::vector<BundleDataChange> changes = log.TakeChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].mKind, DataChangeKind::Appended);
    EXPECT_EQ(changes[0].mLast, 253u);
    ExpectSameAmplitudes(Amplitudes(*bundle), ReferenceAmplitudes(10, 0, 9));
    // The same again: the points are modified, not appended.
    time.BundleDataChangedEvent.Raise(time, appended);
    const std::vector<BundleDataChange> again = log.TakeChanges();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].mKind, DataChangeKind::Modified);
}

TEST_F(SpectrumTest, TheFrequencyAxisFollowsN)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, RecordSine(600, 1024.0, 10, 512, 1.0)));
    // N, published points, the frequency of point 9 (delta f = 1024 Hz / N).
    const struct
    {
        void (ZDataBundleFFT::*change)();
        uint32_t size;
        int32_t points;
        double x;
    } steps[] = {{&ZDataBundleFFT::IncreaseSampleSize, 1024, 510, 9.5},
                 {&ZDataBundleFFT::DecreaseSampleSize, 512, 254, 19.0},
                 {&ZDataBundleFFT::DecreaseSampleSize, 256, 126, 38.0},
                 {&ZDataBundleFFT::RecomputeSpectrum, 256, 126, 38.0}};
    for (const auto& step : steps) {
        (bundle->*step.change)();
        ASSERT_EQ(bundle->GetIdealSampleRequired(), step.size);
        EXPECT_EQ(bundle->GetAlignedCount(), step.points) << step.size;
        ZStoredValue x;
        ZStoredValue y;
        ASSERT_EQ(bundle->GetDataPoint(9, x, y), 0u);
        EXPECT_DOUBLE_EQ(x.GetValue(), step.x) << step.size;
        ASSERT_EQ(bundle->GetLastDataPoint(x, y), 0u);
        EXPECT_DOUBLE_EQ(x.GetValue(), (step.points - 0.5) * 1024.0 / step.size) << step.size;
    }
}

TEST_F(SpectrumTest, ASelectionOfTheMeasuredDataShowsTheSpectrumOfTheSelectedPoints)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, RecordSine(600, 1024.0, 10, 512, 1.0)));
    const std::vector<double> live = Amplitudes(*bundle);
    auto* time = dynamic_cast<ZDataBundle2D*>(bundle->GetTimeBundle());
    ASSERT_NE(time, nullptr);
    // Rows 100 .. 355 of the measured input selected through the FFT bundle's forwarding.
    bundle->SetSelectionScope(QUuid::createUuid());
    ASSERT_FALSE(time->GetInputSelectionSetId(1).isNull());
    time->UpdateInputSelection(time->GetInputAt(1));
    const ZSelection selection = bundle->GetInputSelectionAt(1, 100, 355);
    ASSERT_TRUE(bundle->HasActiveSelection());

    // The time bundle tells its owner of the new selection.
    ZData::ZSelectionEventArgs added(selection, ZSelection());
    time->SelectionAddedEvent.Raise(*time, added);
    EXPECT_TRUE(bundle->ShowsSelectionSpectrum());
    ExpectSameAmplitudes(Amplitudes(*bundle), ReferenceAmplitudes(10, 100, 355));

    // Another bundle's selection event changes nothing; the removal brings the live spectrum back.
    ZDataBundle2D* other = dynamic_cast<ZDataBundle2D*>(mRepository->CreateDataBundle2D(&mOwner));
    ASSERT_NE(other, nullptr);
    mBundles.push_back(other);
    ZData::ZSelectionEventArgs removed(selection, ZSelection());
    time->SelectionRemovedEvent.Raise(*other, removed);
    EXPECT_TRUE(bundle->ShowsSelectionSpectrum());
    time->SelectionRemovedEvent.Raise(*time, removed);
    EXPECT_FALSE(bundle->ShowsSelectionSpectrum());
    ExpectSameAmplitudes(Amplitudes(*bundle), live);
}

// Notes the nearest points a bundle reports.
class NearestLog : public ZEventHandlerHost
{
public:
    void OnFound(ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs& args) { mFound.push_back(args); }
    std::vector<ZData::ZFindNearestPointEventArgs> mFound;
};

TEST_F(SpectrumTest, TheNearestPointIsSearchedAmongTheSpectrumPoints)
{
    // The asking thread has a queue, as the data-engine worker has: the result comes back through it.
    _ThreadWithMessageQueueQT queue;
    queue.AttachToThread(QThread::currentThread());
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, RecordSine(600, 1024.0, 10, 512, 1.0)));
    NearestLog log;
    bundle->FindNearestPointEvent.AddHandler(MakeDelegate(&log, &NearestLog::OnFound));
    // The peak of bin 10 lies at 19 Hz, amplitude 1; every other point has amplitude 0.
    bundle->StartNearestPointSearch(19.4, 0.9, 1.0, 1.0, false);
    ASSERT_TRUE(WaitFor([&] { return !log.mFound.empty(); }));
    EXPECT_TRUE(log.mFound.back().mFound);
    EXPECT_EQ(log.mFound.back().mIndex, 9);
    EXPECT_DOUBLE_EQ(log.mFound.back().mPointX, 19.0);
    bundle->StopNearestPointSearch();
    bundle->FindNearestPointEvent.RemoveHandler(MakeDelegate(&log, &NearestLog::OnFound));
}

} // namespace DataBundleFFTSpectrumTest
