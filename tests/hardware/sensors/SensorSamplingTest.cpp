// Raw blocks cut into time-stamped samples, decimation, pre-trigger indices, period limits and
// setting, zeroing, one-off readings and the report of lost data.
#include "SensorOpsFakes.h"

#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/SensorFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace SensorOpsFakes;

namespace {

// Drives a sensor with hand-made byte blocks and canned interface answers, then compares what
// comes out with values worked out by hand. Build turns a measurement description into macros,
// PrepareForSampling resets the run state, and Feed pushes bytes through them to the
// DeliveredPairs listener as time and value pairs. The root fake holds state shared with the
// sensor, such as the sampling flag, burst mode, reported errors and run restarts. The interface
// fake logs its calls in order and supplies queued one-off readings. State that a run resets, such
// as the sample index, has to be set after PrepareForSampling, not before it.
const QString kOneRawField =
    QStringLiteral(R"(<Measurement ID="1" Type="RawDigital" DataSize="2" Visible="1"/>)");
// Two raw fields (2 and 4 bytes) and a conversion of the first: 6 bytes a sample.
const QString kTwoRawFields = QStringLiteral(R"(
    <Measurement ID="1" Type="RawDigital" DataSize="2" Visible="1"/>
    <Measurement ID="2" Type="RawDigital" DataSize="4" Visible="1"/>
    <Measurement ID="3" Type="LinearConv" Inputs="1" Params="2,1" Visible="1"/>)");

// A raw step count and the rotary position that adds the steps up.
const QString kRotary = QStringLiteral(R"(
    <Measurement ID="1" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="2" Type="RotaryPos" Inputs="1" Params="1,1" Visible="1"/>)");

// An interface whose sensors combine with partners.
class PartnerInterface : public Interface
{
public:
    // The sensor asked about is ignored, so a test fills mPartners itself with exactly the sensors
    // that should follow a period change.
    QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor*) const override { return mPartners; }
    QVector<Halyx::ISensor*> mPartners;
};

// The sensor takes its one-off readings through the interface.
void ReadThrough(Sensor& sensor, Interface& interface)
{
    // The link has to go both ways: the sensor asks the interface for a reading, and the interface
    // fake needs mSensor to know which sensor the queued bytes belong to.
    sensor.SetInterfaceOnly(&interface);
    interface.mSensor = &sensor;
}

// The first half of a delivered pair is the time in seconds and the second half is the value;
// splitting them lets a test check timing and conversion separately.
std::vector<double> Times(const DeliveredPairs& pairs)
{
    std::vector<double> times;
    for (const auto& pair : pairs.mPairs) {
        times.push_back(pair.first);
    }
    return times;
}

std::vector<double> Values(const DeliveredPairs& pairs)
{
    std::vector<double> values;
    for (const auto& pair : pairs.mPairs) {
        values.push_back(pair.second);
    }
    return values;
}

void ExpectNear(const std::vector<double>& actual, const std::vector<double>& expected, const char* what)
{
    // The size check comes first so the loop cannot index past the shorter vector. A failed ASSERT
    // leaves only this helper, so the calling test carries on with its next checks.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << what << " at " << i;
    }
}

} // namespace

TEST(SensorSamplingTest, BlocksOfWholeSamplesAreStampedByIndexPeriodAndFirstSampleTime)
{
    struct Case
    {
        const char* name;
        double period;
        double firstSampleTime;
        bool firstSampleAtT1;
        std::vector<QByteArray> blocks;
        std::vector<double> times;
        std::vector<double> values;
        // The index of the next sample, not the number delivered: with the first sample at T1, two
        // samples are delivered but the index ends at 3 because it began at 1.
        int32_t finalIndex;
    } cases[] = {
        {"two blocks",
         0.1,
         0.0,
         false,
         {Samples16({1, 2, 3}), Samples16({4, 5})},
         {0, 0.1, 0.2, 0.3, 0.4},
         {1, 2, 3, 4, 5},
         5},
        {"first sample at T1", 0.1, 0.0, true, {Samples16({7, 8})}, {0.1, 0.2}, {7, 8}, 3},
        {"staggered start",
         0.5,
         0.25,
         false,
         {Samples16({9}), Samples16({10, 11})},
         {0.25, 0.75, 1.25},
         {9, 10, 11},
         3},
        {"empty block", 0.1, 0.0, false, {QByteArray(), Samples16({1})}, {0}, {1}, 1},
        {"trailing half sample",
         0.1,
         0.0,
         false,
         {Samples16({1, 2}) + QByteArray(1, '\x7f'), Samples16({3})},
         {0, 0.1, 0.2},
         {1, 2, 3},
         3},
        {"less than a sample", 0.1, 0.0, false, {QByteArray(1, '\x05'), Samples16({6})}, {0}, {6}, 1},
    };
    for (const Case& c : cases) {
        // Declared before the sensor and so destroyed after it. The sensor is never handed the
        // root, yet its errors and rate changes arrive there, so the root has to outlive it.
        Root root;
        Sensor sensor;
        sensor.Build(kOneRawField, c.period, c.firstSampleTime);
        // Must be set before PrepareForSampling, which reads it to choose the starting index and
        // also returns it. Starting at 1 with a period of 0.1 stamps the first sample 0.1 instead
        // of 0.
        sensor.mFirstSampleAtT1 = c.firstSampleAtT1;
        ASSERT_EQ(sensor.GetSampleSize(), 2) << c.name;
        DeliveredPairs pairs(sensor.GetKorvoMeasurements().first());
        EXPECT_EQ(sensor.PrepareForSampling(), c.firstSampleAtT1) << c.name;
        for (const QByteArray& block : c.blocks) {
            // An empty block or one shorter than a sample still counts as success. Left-over bytes
            // are dropped, not joined to the next block: the stray 0x7f after samples 1 and 2 does
            // not shift the 3 that follows.
            EXPECT_TRUE(Feed(sensor, block)) << c.name;
        }
        // A time is the first sample time plus index times period. In the staggered case the third
        // sample gets 0.25 + 2 x 0.5 = 1.25, although it arrives in the second block.
        ExpectNear(Times(pairs), c.times, c.name);
        ExpectNear(Values(pairs), c.values, c.name);
        EXPECT_EQ(sensor.GetSampleIndex(), c.finalIndex) << c.name;
    }
}

TEST(SensorSamplingTest, FieldsOfSeveralRawMacrosMakeOneSample)
{
    Root root;
    Sensor sensor;
    sensor.Build(kTwoRawFields);
    // Only raw macros take bytes from the block: 2 + 4 = 6. The conversion works on the value of
    // measurement 1 and adds nothing to the sample size.
    ASSERT_EQ(sensor.GetSampleSize(), 6);
    DeliveredPairs first(sensor.FindMeasurement(1));
    DeliveredPairs second(sensor.FindMeasurement(2));
    DeliveredPairs converted(sensor.FindMeasurement(3));
    sensor.PrepareForSampling();
    // Two whole samples and four bytes of a third that must not be read.
    QByteArray block = Samples16({0x1234}) + Samples16({5, 0}) + Samples16({3}) + Samples16({-2, -1});
    // Makes the block 16 bytes long, which is two samples of 6 bytes and 4 bytes over. Those 4
    // bytes would fill the first field of a third sample but not the second, so no field of it may
    // be delivered.
    block += Samples16({77, 88});
    EXPECT_TRUE(Feed(sensor, block));
    ExpectNear(Values(first), {0x1234, 3}, "first field");
    // The 4-byte field is built from two 16-bit words with the low word first and is read as
    // signed: words 5 and 0 give 5, and words -2 and -1 give 0xFFFFFFFE, which is -2.
    ExpectNear(Values(second), {5, -2}, "second field");
    // Params 2,1 mean slope 2 and offset 1, so the second sample's 3 becomes 2 x 3 + 1 = 7.
    ExpectNear(Values(converted), {2.0 * 0x1234 + 1, 7}, "conversion");
    ExpectNear(Times(converted), {0, 0.1}, "conversion times");
    EXPECT_EQ(sensor.GetSampleIndex(), 2);
}

// The position in the decimation cycle has to survive from one block to the next. With a
// decimation of 3 and blocks of 2, 2 and 3 samples, 1, 4 and 7 are kept; a count restarted per
// block would keep 1, 3 and 5.
TEST(SensorSamplingTest, DecimationKeepsEveryNthRawSampleAcrossBlocks)
{
    struct Case
    {
        int32_t decimation;
        std::vector<std::vector<int>> blocks;
        std::vector<double> values;
    } cases[] = {
        {3, {{1, 2}, {3, 4}, {5, 6, 7}}, {1, 4, 7}},
        {2, {{1}, {2}, {3}, {4}, {5}}, {1, 3, 5}},
        {1, {{1, 2}, {3}}, {1, 2, 3}},
        {4, {{1, 2, 3}}, {1}},
    };
    for (const Case& c : cases) {
        Root root;
        Sensor sensor;
        sensor.Build(kOneRawField, 0.5);
        sensor.SetDecimation(c.decimation);
        DeliveredPairs pairs(sensor.GetKorvoMeasurements().first());
        sensor.PrepareForSampling();
        for (const std::vector<int>& values : c.blocks) {
            QByteArray block;
            for (const int value : values) {
                block += Samples16({value});
            }
            EXPECT_TRUE(Feed(sensor, block));
        }
        ExpectNear(Values(pairs), c.values, "kept samples");
        std::vector<double> times;
        for (size_t i = 0; i < c.values.size(); ++i) {
            // The period is the spacing of kept samples, not raw ones. With a decimation of 3 the
            // value 7 is the seventh raw sample but the third kept, so its time is 2 x 0.5 = 1.0.
            times.push_back(0.5 * static_cast<double>(i));
        }
        ExpectNear(Times(pairs), times, "times of kept samples");
        EXPECT_EQ(sensor.GetSampleIndex(), static_cast<int32_t>(c.values.size()));
    }
}

TEST(SensorSamplingTest, PrepareForSamplingRestartsTheDecimationCycle)
{
    Root root;
    Sensor sensor;
    sensor.Build(kOneRawField);
    sensor.SetDecimation(3);
    DeliveredPairs pairs(sensor.GetKorvoMeasurements().first());
    sensor.PrepareForSampling();
    EXPECT_TRUE(Feed(sensor, Samples16({1, 2})));
    // Two of three samples in the cycle are used up by now. Without the restart the 3 would be
    // skipped and the 4 kept; with it the 3 is kept at time 0 and the next kept sample is the 6.
    sensor.PrepareForSampling();
    EXPECT_TRUE(Feed(sensor, Samples16({3, 4, 5, 6})));
    ExpectNear(Values(pairs), {1, 3, 6}, "kept samples");
    ExpectNear(Times(pairs), {0, 0, 0.1}, "times");
}

TEST(SensorSamplingTest, PreTriggerSamplesFedBelowIndexZeroGetNegativeTimes)
{
    Root root;
    Sensor sensor;
    sensor.Build(kOneRawField, 0.25, 1.0);
    DeliveredPairs pairs(sensor.GetKorvoMeasurements().first());
    sensor.PrepareForSampling();
    // Has to follow PrepareForSampling, which puts the index back to 0. From index -3 the first
    // time is 1.0 - 3 x 0.25 = 0.25, and after five samples the index stands at 2.
    sensor.SetSampleIndex(-3);
    EXPECT_TRUE(Feed(sensor, Samples16({1, 2, 3, 4, 5})));
    sensor.SetPreTriggerDelivered(true);
    ExpectNear(Times(pairs), {0.25, 0.5, 0.75, 1.0, 1.25}, "times");
    EXPECT_EQ(sensor.GetSampleIndex(), 2);
    EXPECT_TRUE(sensor.IsPreTriggerDelivered());
    // A new run clears both the delivered flag and the index, so pre-trigger state from the last
    // run cannot leak into the next.
    sensor.PrepareForSampling();
    EXPECT_FALSE(sensor.IsPreTriggerDelivered());
    EXPECT_EQ(sensor.GetSampleIndex(), 0);
}

TEST(SensorSamplingTest, TimesStayPositivePastTwoToTheThirtyOneSamples)
{
    Root root;
    Sensor sensor;
    sensor.Build(kOneRawField, 0.001);
    DeliveredPairs pairs(sensor.GetKorvoMeasurements().first());
    sensor.PrepareForSampling();
    // Some 25 days at 1 kHz.
    constexpr int64_t kStart = (int64_t{1} << 31) - 2;
    // The start is 2147483646, so the first block ends on the largest 32-bit signed index and the
    // second block begins one past it. An index held in 32 bits would wrap there and turn the
    // times negative.
    sensor.SetSampleIndex(kStart);
    EXPECT_TRUE(Feed(sensor, Samples16({1, 2})));
    EXPECT_TRUE(Feed(sensor, Samples16({3, 4})));
    EXPECT_EQ(sensor.GetSampleIndex(), kStart + 4);
    const std::vector<double> times = Times(pairs);
    ASSERT_EQ(times.size(), 4u);
    for (size_t i = 0; i < times.size(); ++i) {
        // The tolerance is wider than in ExpectNear because neighbouring doubles near 2147483 lie
        // about 5e-10 apart, so 1e-12 could not be met after rounding.
        EXPECT_NEAR(times[i], static_cast<double>(kStart + static_cast<int64_t>(i)) * 0.001, 1e-6) << i;
    }
}

// A rate over a gate of whole samples: ten samples of 0.1 s fill a gate of 1 s, however the period rounds.
TEST(SensorSamplingTest, ARateGateClosesAfterTheSamplesThatFillIt)
{
    const QString rate = kOneRawField + QStringLiteral(R"(
        <Measurement ID="2" Type="Rate" Inputs="1" Params="1,1" Visible="1"/>)");
    for (const double period : {0.1, 0.05, 0.2, 0.01}) {
        SCOPED_TRACE(period);
        Root root;
        Sensor sensor;
        sensor.Build(rate, period);
        DeliveredPairs rates(sensor.GetKorvoMeasurements().at(1));
        sensor.PrepareForSampling();
        // Rounded rather than truncated, since a quotient such as 1.0 / period may land just below
        // the whole number and lose a sample from the gate.
        const int perGate = static_cast<int>(std::lround(1.0 / period));
        for (int gate = 0; gate < 3; ++gate) {
            for (int i = 0; i < perGate; ++i) {
                EXPECT_TRUE(Feed(sensor, Samples16({5})));
            }
        }
        // Each gate holds perGate counts of 5: 1 / (period x 5 x perGate x period) per second.
        const double expected = 1.0 / (period * 5.0 * perGate * period);
        ExpectNear(Values(rates), {expected, expected, expected}, "rates");
        // A gate's rate carries the time of the last sample in the gate, not of its end: with a
        // period of 0.1 the first gate holds indices 0 to 9 and is stamped 0.9.
        ExpectNear(Times(rates),
                   {(perGate - 1) * period, (2 * perGate - 1) * period, (3 * perGate - 1) * period},
                   "gate ends");
    }
}

TEST(SensorSamplingTest, BlocksThatCannotBeSamplesAreRefused)
{
    Root root;
    Sensor constants;
    constants.Build(QStringLiteral(R"(<Measurement ID="1" Type="Constant" Value="3" Visible="1"/>)"));
    // A constant takes no bytes, so the sample size is 0 and there is nothing to divide a block
    // by. Such a block is refused and the index stays put.
    ASSERT_EQ(constants.GetSampleSize(), 0);
    EXPECT_FALSE(Feed(constants, Samples16({1, 2})));
    EXPECT_EQ(constants.GetSampleIndex(), 0);

    Sensor sensor;
    sensor.Build(kOneRawField);
    DeliveredPairs pairs(sensor.GetKorvoMeasurements().first());
    sensor.PrepareForSampling();
    const uint8_t bytes[2] = {1, 0};
    EXPECT_FALSE(sensor.ProcessRawData(bytes, -2, false));
    // A null pointer is refused only when bytes are promised. With a length of 0 it is an ordinary
    // empty block and succeeds, as the next line checks.
    EXPECT_FALSE(sensor.ProcessRawData(nullptr, 2, false));
    EXPECT_TRUE(sensor.ProcessRawData(nullptr, 0, false));
    EXPECT_TRUE(pairs.mPairs.empty());
    EXPECT_EQ(sensor.GetSampleIndex(), 0);
}

TEST(SensorSamplingTest, SingleReadsComputeWithoutDelivering)
{
    Root root;
    Sensor sensor;
    sensor.Build(kOneRawField);
    KorvoMeasurement* measurement = sensor.GetKorvoMeasurements().first();
    DeliveredPairs pairs(measurement);
    sensor.PrepareForSampling();
    // The last argument marks a one-off read: the macro computes its value, so GetValue gives 42,
    // but listeners receive nothing.
    EXPECT_TRUE(Feed(sensor, Samples16({42}), true));
    EXPECT_TRUE(pairs.mPairs.empty());
    EXPECT_EQ(measurement->GetMacro()->GetValue(), 42);
    // The immediate state must not outlast the read, or it would carry over into the blocks of a
    // later run.
    EXPECT_FALSE(measurement->GetMacro()->IsImmediate());
}

TEST(SensorSamplingTest, OneOffReadingsGoThroughTheInterfaceAndKeepTheLastValueWhenTheyFail)
{
    Root root;
    Interface interface;
    Sensor sensor;
    sensor.Build(kOneRawField);
    ReadThrough(sensor, interface);
    KorvoMeasurement* measurement = sensor.GetKorvoMeasurements().first();
    interface.mSingleReads = {Samples16({12})};
    EXPECT_EQ(sensor.ReadMeasurementValue(measurement), 12);
    // No sample queued: the reading fails and the value read before stands.
    EXPECT_EQ(sensor.ReadMeasurementValue(measurement), 12);
    root.mSampling = true;
    interface.mSingleReads = {Samples16({13})};
    // While the root is sampling the answer is 0 and the queued 13 is left untouched. The read
    // count below therefore stays at 2: the successful reading and the one that found an empty
    // queue.
    EXPECT_EQ(sensor.ReadMeasurementValue(measurement), 0);
    EXPECT_EQ(interface.mCalls.count(QStringLiteral("read")), 2);
    EXPECT_EQ(sensor.ReadMeasurementValue(nullptr), 0);
}

// The interface type picks the error code, and the error is recorded as code and type. Types 3 and
// 1073 have no code of their own here and fall back to 1.
TEST(SensorSamplingTest, LostDataIsReportedOncePerRunWithTheInterfacesCode)
{
    struct Case
    {
        int32_t type;
        int32_t code;
    } cases[] = {{1059, 7}, {1060, 8}, {1072, 9}, {1074, 10}, {3, 1}, {1073, 1}};
    for (const Case& c : cases) {
        Root root;
        Interface interface(c.type);
        Sensor sensor;
        // Without an interface nothing is reported, and the once-per-run allowance is not used up
        // either: the first call after attaching one still reports.
        sensor.ReportDataOverflow();
        EXPECT_TRUE(root.mErrors.isEmpty());
        sensor.SetInterfaceOnly(&interface);
        sensor.ReportDataOverflow();
        sensor.ReportDataOverflow();
        ASSERT_EQ(root.mErrors.size(), 1) << c.type;
        EXPECT_EQ(root.mErrors[0], qMakePair(c.code, c.type));
        sensor.PrepareForSampling();
        sensor.ReportDataOverflow();
        EXPECT_EQ(root.mErrors.size(), 2) << c.type;
        // Allows another report in the same run, which otherwise only PrepareForSampling does.
        sensor.ClearOverflowReported();
        sensor.ReportDataOverflow();
        EXPECT_EQ(root.mErrors.size(), 3) << c.type;
    }
}

TEST(SensorSamplingTest, ValuesBeyondAWarningLimitReportLostDataOncePerRun)
{
    Root root;
    Interface interface(1059);
    Sensor sensor;
    sensor.Build(QStringLiteral(
        R"(<Measurement ID="1" Type="RawDigital" DataSize="2" Visible="1" WarningLimitMax="6"/>)"));
    sensor.SetInterfaceOnly(&interface);
    KorvoMeasurement* measurement = sensor.GetKorvoMeasurements().first();
    // NewData takes time and value alternately, and its count is in pairs, so four doubles make 2.
    // The value 6.0 equals the limit and is still within it.
    const double within[] = {0.0, 1.0, 0.1, 6.0};
    measurement->NewData(within, 2);
    EXPECT_TRUE(root.mErrors.isEmpty());
    // Two values over the limit in one block, then another block: one report in the run.
    const double beyond[] = {0.2, 7.0, 0.3, 8.0};
    measurement->NewData(beyond, 2);
    measurement->NewData(beyond, 2);
    ASSERT_EQ(root.mErrors.size(), 1);
    EXPECT_EQ(root.mErrors[0], qMakePair(7, 1059));
}

TEST(SensorSamplingTest, PeriodLimitsComeFromTheDatasheetAndTheInterface)
{
    Root root;
    Sensor plain;
    // The arguments are the normal minimum, the burst minimum, the maximum and the default period.
    // A maximum of 0 means the datasheet sets none.
    plain.SetLimits(0.02, 0.001, 0.0, 0.5);
    EXPECT_EQ(plain.GetMaximumPeriod(), 0.0);
    EXPECT_EQ(plain.GetMinimumPeriod(true, false), 0.02);
    EXPECT_EQ(plain.GetMinimumPeriod(false, true), 0.001);

    Interface interface;
    interface.mSupported = [](double period, bool burst) {
        return burst ? period * 2 : std::min(period, 3600.0);
    };
    plain.SetInterfaceOnly(&interface);
    // With no datasheet maximum the sensor asks the interface for a huge period of 1000000 outside
    // burst mode and takes what it is cut down to: min(1000000, 3600) = 3600.
    EXPECT_EQ(plain.GetMaximumPeriod(), 3600.0);
    EXPECT_EQ(interface.mPeriodQueries.last(), qMakePair(1000000.0, false));
    // The first argument says whether to ask the interface, the second whether burst mode is
    // meant. Asked, the interface doubles the burst minimum from 0.001 to 0.002; unasked, the
    // datasheet value stands.
    EXPECT_EQ(plain.GetMinimumPeriod(true, true), 0.002);
    EXPECT_EQ(plain.GetMinimumPeriod(false, true), 0.001);
    plain.SetLimits(0.02, 0.001, 60.0, 0.5);
    EXPECT_EQ(plain.GetMaximumPeriod(), 60.0);

    // For this group, and for the sensor with id 20302 below, the minimum is 1e-7 in place of the
    // limits just set.
    Sensor group6(9002, {6});
    group6.SetLimits(0.02, 0.001, 0.0, 0.5);
    EXPECT_EQ(group6.GetMinimumPeriod(false, false), 1e-7);
    Sensor fast(20302);
    fast.SetLimits(0.02, 0.001, 0.0, 0.5);
    EXPECT_EQ(fast.GetMinimumPeriod(false, true), 1e-7);
}

TEST(SensorSamplingTest, SetSamplePeriodFollowsTheModelTheInterfaceAndTheRun)
{
    Root root;
    Sensor group3(9003, {3});
    group3.SetLimits(0.02, 0.005, 0.0, 0.5);
    // A period below the minimum is raised, not refused: 0.001 becomes 0.02, or 0.005 once burst
    // mode selects the other minimum.
    EXPECT_EQ(group3.SetSamplePeriod(0.001), 0);
    EXPECT_EQ(group3.GetSamplePeriod(false), 0.02);
    EXPECT_EQ(group3.GetSamplePeriod(true), 0.02);
    root.mTrigger.SetFastMonitor(true);
    EXPECT_EQ(group3.SetSamplePeriod(0.001), 0);
    EXPECT_EQ(group3.GetSamplePeriod(false), 0.005);
    root.mTrigger.SetFastMonitor(false);

    Sensor fixed(23008);
    // This model has one fixed period. Asking for 0.25 succeeds but both periods read 1.0.
    EXPECT_EQ(fixed.SetSamplePeriod(0.25), 0);
    EXPECT_EQ(fixed.GetSamplePeriod(true), 1.0);
    EXPECT_EQ(fixed.GetSamplePeriod(false), 1.0);

    // The interface rounds to what it can do; 0 means it cannot, and the default stands.
    Interface interface;
    interface.mSupported = [](double period, bool) {
        return period > 100 ? 0.0 : std::round(period * 100) / 100;
    };
    Sensor sensor;
    sensor.SetLimits(0.01, 0.01, 0.0, 0.5);
    sensor.SetInterfaceOnly(&interface);
    EXPECT_EQ(sensor.SetSamplePeriod(0.123), 0);
    // Passing false gives the period asked for, true the one in force: 0.123 was asked and the
    // interface rounded it to 0.12.
    EXPECT_EQ(sensor.GetSamplePeriod(false), 0.123);
    EXPECT_EQ(sensor.GetSamplePeriod(true), 0.12);
    // The periods set on group3 and fixed left no entry here; those sensors have no interface.
    EXPECT_EQ(root.mRateChanged, QVector<Halyx::ISensor*>{&sensor});
    EXPECT_EQ(sensor.SetSamplePeriod(500), 0);
    EXPECT_EQ(sensor.GetSamplePeriod(true), 0.5);
    // A sensor that is switched off keeps the interface's answer.
    sensor.mTurnedOn = false;
    EXPECT_EQ(sensor.SetSamplePeriod(500), 0);
    EXPECT_EQ(sensor.GetSamplePeriod(true), 0.0);
    sensor.mTurnedOn = true;

    // While sampling outside burst mode nothing changes.
    root.mSampling = true;
    // The root is already sampling, but the sensor has no channel yet, so the period is still
    // taken. Once it sits on a channel, the next attempt returns 1 and 0.12 remains.
    sensor.SetSamplePeriod(0.12);
    Channel* channel = interface.AddChannel(1);
    channel->SetSensor(&sensor);
    sensor.mChannels = {channel};
    EXPECT_EQ(sensor.SetSamplePeriod(0.3), 1);
    EXPECT_EQ(sensor.GetSamplePeriod(true), 0.12);
}

// In burst mode the period may change during a run, which then restarts to take it up; the same period
// handed back, or a period set while a restart is under way, restarts nothing.
TEST(SensorSamplingTest, ABurstPeriodSetDuringARunRestartsTheRun)
{
    struct Case
    {
        const char* name;
        bool burst;
        bool sampling;
        bool withInterface;
        double period;
        bool restarting;
        QStringList runChanges;
    } const cases[] = {
        {"burst, sampling", true, true, true, 0.2, false, {"stop", "start"}},
        {"burst, sampling, no interface", true, true, false, 0.2, false, {"stop", "start"}},
        {"burst, sampling, same period", true, true, true, 0.5, false, {}},
        {"burst, sampling, restart under way", true, true, true, 0.2, true, {}},
        {"burst, not sampling", true, false, true, 0.2, false, {}},
        {"no burst, not sampling", false, false, true, 0.2, false, {}},
    };
    for (const Case& c : cases) {
        Root root;
        Interface interface;
        Sensor sensor;
        sensor.SetLimits(0.01, 0.01, 0.0, 0.5);
        // Set before burst mode and sampling are switched on, so this first period cannot cause a
        // restart and every case begins from 0.5.
        EXPECT_EQ(sensor.SetSamplePeriod(0.5), 0) << c.name;
        if (c.withInterface) {
            sensor.SetInterfaceOnly(&interface);
        }
        root.mTrigger.SetFastMonitor(c.burst);
        root.mTrigger.SetRestarting(c.restarting);
        root.mSampling = c.sampling;
        EXPECT_EQ(sensor.SetSamplePeriod(c.period), 0) << c.name;
        EXPECT_EQ(sensor.GetSamplePeriod(false), c.period) << c.name;
        // The new period is taken even while a restart is under way, as the check above shows;
        // only the stop and start are left out, which keeps one restart from setting off another.
        EXPECT_EQ(root.mRunChanges, c.runChanges) << c.name;
    }
}

TEST(SensorSamplingTest, PeriodsThatAreNotFiniteOrNegativeAreRefused)
{
    Root root;
    Sensor sensor;
    sensor.SetSamplePeriod(0.2);
    // NaN needs its own case because every ordering comparison with it is false, so a plain range
    // check would let it through. A refusal returns 1 and leaves both the asked and the actual
    // period at 0.2.
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), -0.1}) {
        EXPECT_EQ(sensor.SetSamplePeriod(bad), 1) << bad;
        EXPECT_EQ(sensor.GetSamplePeriod(true), 0.2) << bad;
        EXPECT_EQ(sensor.GetSamplePeriod(false), 0.2) << bad;
    }
}

TEST(SensorSamplingTest, TimingSensorsHaveThePeriodOfTheirTransport)
{
    struct Case
    {
        int32_t id;
        int usbKind; // -1: no USB driver
        bool wireless;
        double period;
    } cases[] = {
        {1129, 1, false, 0.002}, {1128, -1, false, 0.002}, {1129, 2, false, 0.005}, {1129, -1, true, 0.01},
        {266, -1, true, 0.02},   {2055, -1, true, 0.02},   {2055, 2, true, 0.005},
    };
    for (const Case& c : cases) {
        Root root;
        Usb usb(c.usbKind);
        Wireless wireless;
        Interface interface;
        // A null pointer is how the sensor sees that a transport is absent.
        interface.mUsb = c.usbKind >= 0 ? &usb : nullptr;
        interface.mWireless = c.wireless ? &wireless : nullptr;
        Sensor sensor(c.id);
        sensor.SetInterfaceOnly(&interface);
        EXPECT_EQ(sensor.SetSamplePeriod(0.5), 0) << c.id;
        // The 0.5 asked for is accepted but not used. USB goes before wireless: sensor 2055 has
        // 0.02 over wireless alone, but 0.005 when a USB driver of kind 2 is there as well.
        EXPECT_EQ(sensor.GetSamplePeriod(true), c.period) << c.id << " " << c.usbKind;
        EXPECT_EQ(sensor.GetSamplePeriod(false), c.period) << c.id << " " << c.usbKind;
    }
}

TEST(SensorSamplingTest, ZeroTellsTheInterfaceWhatTheDatasheetAsks)
{
    struct Case
    {
        const char* name;
        bool tare;
        bool immediately;
        bool zeroOnRead;
        QStringList calls;
    } cases[] = {
        {"plain", false, false, false, {"channel 0", "accessory 0 0"}},
        {"tare command", true, false, false, {"channel 0", "reset 4", "accessory 0 0"}},
        {"sent at once", false, true, false, {"channel 0", "user calibration 4 0", "accessory 0 0"}},
        {"zero on read", false, false, true, {"channel 0", "read", "accessory 0 0"}},
    };
    for (const Case& c : cases) {
        Root root;
        Interface interface;
        Sensor sensor;
        EXPECT_FALSE(sensor.Zero());
        sensor.Build(kOneRawField);
        // Measurements alone are not enough; without an interface there is nothing to zero
        // through.
        EXPECT_FALSE(sensor.Zero());
        sensor.SetInterfaceOnly(&interface);
        sensor.mChannels = {interface.AddChannel(4)};
        sensor.mSupportsTareCmd = c.tare;
        sensor.mSendZeroImmediately = c.immediately;
        sensor.mZeroOnRead = c.zeroOnRead;
        EXPECT_TRUE(sensor.Zero()) << c.name;
        // The list is compared in order: the channel call comes first, the datasheet's extra step
        // in the middle and the accessory call last. In the zero on read case no reading is
        // queued, yet Zero still returns true.
        EXPECT_EQ(interface.mCalls, c.calls) << c.name;
    }
}

TEST(SensorSamplingTest, OffsetZeroTaresOnTwoFreshReadingsOutsideARun)
{
    Root root;
    Interface interface;
    Sensor sensor;
    sensor.Build(QStringLiteral(R"(
        <Measurement ID="1" Type="RawDigital" DataSize="2" Internal="1"/>
        <Measurement ID="2" Type="LinearConv" Inputs="1" Params="1,0" OffsetZero="1" Visible="1"/>)"));
    sensor.SetInterfaceOnly(&interface);
    sensor.mOffsetZero = true;
    interface.mSensor = &sensor;
    // Two different readings show which one counts: with 30 as the zero, raw 30 and 35 become 0
    // and 5, while 100 would give -70 and -65.
    interface.mSingleReads = {Samples16({100}), Samples16({30})};
    DeliveredPairs pairs(sensor.FindMeasurement(2));
    EXPECT_TRUE(sensor.Zero());
    EXPECT_EQ(interface.mCalls.count(QStringLiteral("read")), 2);
    EXPECT_EQ(sensor.GetSampleIndex(), 0);
    EXPECT_TRUE(pairs.mPairs.empty());
    // The second reading is the zero.
    sensor.PrepareForSampling();
    Feed(sensor, Samples16({30, 35}));
    ExpectNear(Values(pairs), {0, 5}, "tared values");

    // During a run the latest values become the zero, and no one-off reading is taken.
    root.mSampling = true;
    // The latest raw value, 35, is now the zero, so 40 comes out as 5. After ClearZero the same 40
    // comes out unchanged.
    EXPECT_TRUE(sensor.Zero());
    EXPECT_EQ(interface.mCalls.count(QStringLiteral("read")), 2);
    Feed(sensor, Samples16({40}));
    ExpectNear(Values(pairs), {0, 5, 5}, "tared again");
    EXPECT_TRUE(sensor.ClearZero());
    Feed(sensor, Samples16({40}));
    ExpectNear(Values(pairs), {0, 5, 5, 40}, "offset cleared");
    EXPECT_EQ(interface.mCalls.count(QStringLiteral("channel 1")), 1);
}

TEST(SensorSamplingTest, ZeroFromSingleReadOnlyReadsForZeroOnReadSensors)
{
    Root root;
    Interface interface;
    Sensor sensor;
    EXPECT_FALSE(sensor.ZeroFromSingleRead());
    sensor.Build(kOneRawField);
    EXPECT_FALSE(sensor.ZeroFromSingleRead());
    sensor.SetInterfaceOnly(&interface);
    // For a sensor that is not zeroed on read this succeeds without doing anything, so callers
    // need not check the kind of sensor first.
    EXPECT_TRUE(sensor.ZeroFromSingleRead());
    EXPECT_TRUE(interface.mCalls.isEmpty());
    sensor.mZeroOnRead = true;
    EXPECT_TRUE(sensor.ZeroFromSingleRead());
    EXPECT_EQ(interface.mCalls, QStringList{QStringLiteral("read")});
    EXPECT_FALSE(Sensor().ClearZero());
}

TEST(SensorSamplingTest, LinkedSensorsTakeThePeriodTheInterfaceGave)
{
    Root root;
    PartnerInterface interface;
    interface.mSupported = [](double period, bool) { return std::round(period * 100) / 100; };
    Sensor sensor;
    Sensor partner(9002);
    partner.SetSamplePeriod(2.0);
    sensor.SetInterfaceOnly(&interface);
    interface.mPartners = {&partner};
    EXPECT_EQ(sensor.SetSamplePeriod(0.123), 0);
    // The partner gets the rounded 0.12 as both its asked and its actual period, not the 0.123
    // asked of the first sensor, and its own earlier 2.0 is overwritten.
    EXPECT_EQ(partner.GetSamplePeriod(true), 0.12);
    EXPECT_EQ(partner.GetSamplePeriod(false), 0.12);
    EXPECT_EQ(root.mRateChanged, (QVector<Halyx::ISensor*>{&sensor, &partner}));
}

// The transport fixes a timing sensor's period unless a rotary sensor sits on one of its adapter inputs.
TEST_F(SensorTest, TimingSensorsWithARotarySensorOnAnInputTakeTheAskedPeriod)
{
    auto* adapters = new AdapterInputs; // owned by the root
    mAccess->SetModulonDigitalInterface(adapters);
    Interface bus;
    Channel* inputs[] = {bus.AddChannel(1), bus.AddChannel(2)};
    struct Case
    {
        int32_t held; // 0: nothing on the input
        double period;
    } const cases[] = {{0, 0.002}, {4102, 0.002}, {21130, 0.25}, {23012, 0.25}, {21131, 0.25}, {23013, 0.25}};
    for (const Case& c : cases) {
        Sensor gate(1129);
        adapters->mInputs[&gate] = {inputs[0], inputs[1]};
        // Built even for id 0, but then never put on the input, so the first case tests an empty
        // input. Sensor 4102 shows that an occupied input alone does not free the period.
        Sensor held(c.held);
        inputs[1]->SetSensor(c.held != 0 ? &held : nullptr);
        EXPECT_EQ(gate.SetSamplePeriod(0.25), 0) << c.held;
        EXPECT_EQ(gate.GetSamplePeriod(true), c.period) << c.held;
        EXPECT_EQ(gate.GetSamplePeriod(false), c.period) << c.held;
        // The inputs and the adapter map outlive this pass of the loop, while gate and held do
        // not. Both links are cut here so that no pointer to a destroyed sensor is left for the
        // next case.
        inputs[1]->SetSensor(nullptr);
        adapters->mInputs.clear();
    }
}

TEST(SensorSamplingTest, ClearZeroSendsTheClearedZeroAtOnceWhenTheDatasheetAsks)
{
    struct Case
    {
        const char* name;
        bool immediately;
        bool channel;
        QStringList calls;
    } const cases[] = {
        {"plain", false, true, {"channel 1"}},
        {"sent at once", true, true, {"channel 1", "user calibration 4 0"}},
        {"sent at once without a channel", true, false, {"channel 1"}},
    };
    for (const Case& c : cases) {
        Root root;
        Interface interface;
        Sensor sensor;
        sensor.Build(kOneRawField);
        sensor.SetInterfaceOnly(&interface);
        // The calibration command is addressed to a channel number. With no channel it is skipped,
        // but the zero is still cleared and the call succeeds.
        if (c.channel) {
            sensor.mChannels = {interface.AddChannel(4)};
        }
        sensor.mSendZeroImmediately = c.immediately;
        EXPECT_TRUE(sensor.ClearZero()) << c.name;
        EXPECT_EQ(interface.mCalls, c.calls) << c.name;
    }
}

TEST(SensorSamplingTest, ZeroOnStartDecidesWhetherARunStartsTheRotaryPositionAtZero)
{
    for (const bool zeroOnStart : {true, false}) {
        Root root;
        Sensor sensor;
        sensor.Build(kRotary);
        sensor.SetZeroOnStart(zeroOnStart);
        DeliveredPairs pairs(sensor.FindMeasurement(2));
        sensor.PrepareForSampling();
        Feed(sensor, Samples16({2, 3}));
        // The second run start is what matters: the position stands at 2 + 3 = 5, so the next step
        // of 1 gives 1 if zeroed and 6 if kept.
        sensor.PrepareForSampling();
        Feed(sensor, Samples16({1}));
        ExpectNear(Values(pairs), {2, 5, zeroOnStart ? 1.0 : 6.0}, zeroOnStart ? "zeroed" : "kept");
    }
}

// The fresh reading becomes the zero; the position macros keep the zero-on-start setting of the user.
TEST(SensorSamplingTest, ZeroFromSingleReadZeroesThePositionOnce)
{
    Root root;
    Interface interface;
    Sensor sensor;
    sensor.Build(kRotary);
    ReadThrough(sensor, interface);
    sensor.mZeroOnRead = true;
    sensor.SetZeroOnStart(false);
    DeliveredPairs pairs(sensor.FindMeasurement(2));
    sensor.PrepareForSampling();
    Feed(sensor, Samples16({2, 3}));
    interface.mSingleReads = {Samples16({4})};
    // The reading of 4 is used up as the zero and is not added as steps, so the next step of 1
    // gives 1 rather than 6 or 5. It works although zero on start is off, and that setting must
    // still be off afterwards.
    EXPECT_TRUE(sensor.ZeroFromSingleRead());
    Feed(sensor, Samples16({1}));
    ExpectNear(Values(pairs), {2, 5, 1}, "positions");
    EXPECT_FALSE(sensor.GetMacroList()->GetRotaryZeroOnReset());
}

// Interfaces that deliver a sample in pieces hold the output until the last piece is in.
TEST(SensorSamplingTest, HeldOutputIsDeliveredWhenReleased)
{
    Root root;
    Sensor sensor;
    sensor.Build(kOneRawField);
    KorvoMeasurement* measurement = sensor.GetKorvoMeasurements().first();
    DeliveredPairs pairs(measurement);
    sensor.PrepareForSampling();
    // The root gives every macro its output buffer when a run starts.
    measurement->GetMacro()->SetupSampleBuffer(64, true);
    sensor.SetHoldOutput(true);
    Feed(sensor, Samples16({1, 2}));
    Feed(sensor, Samples16({3}));
    EXPECT_TRUE(pairs.mPairs.empty());
    // Letting go delivers the three samples of both blocks at once, with the times of their
    // indices rather than of the release.
    sensor.SetHoldOutput(false);
    ExpectNear(Values(pairs), {1, 2, 3}, "released");
    ExpectNear(Times(pairs), {0, 0.1, 0.2}, "times");
    EXPECT_TRUE(measurement->HasReceivedData());
    // The received flag stays set until it is cleared here; reading it does not reset it.
    sensor.ClearNewDataFlags();
    EXPECT_FALSE(measurement->HasReceivedData());
}
