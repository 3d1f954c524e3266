/*
 * Checks the macros that derive a slope, a value per peak or a rate from a series of samples. Feed
 * puts one sample into an input macro, Compute makes the macro under test take it in, and IsValid,
 * GetValue and GetX tell what came of it. Results depend on samples held from earlier calls, so
 * the order of the feeds matters and Reset separates two runs. The derivative tests get span and
 * method from a fixture with settings and a sensor, while the period and rate tests pass no
 * measurement and take the sample period from a ScopedMacroContext.
 */
#include "hardware/macros/KorvoMacroDerivedSignal.h"

#include "hardware/macros/DerivedFakes.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using namespace DerivedFakes;

// Links the measurement to the sensor, so a macro given only the measurement can still reach the
// sample period. The link is a plain pointer, and both ends are members, so it holds for the whole
// test.
class DerivativeTest : public ::testing::Test
{
protected:
    DerivativeTest() { mMeasurement.mSensor = &mSensor; }

    // Holds the settings that Reset reads. The tests never pass it to a macro, so it has to exist
    // before a macro is reset.
    DerivedRoot mRoot;
    DerivedSensor mSensor;
    DerivedMeasurement mMeasurement;
};

TEST_F(DerivativeTest, ResetChoosesSpanAndMethodFromTheSettingsAndTheSampleRate)
{
    struct Case
    {
        double period;
        bool automatic;
        int settingsSpan;
        int settingsAlgorithm;
        bool haveSensor;
        int span;
        int algorithm;
        const char* log;
    };
    // The automatic rows all carry a settings span of 3, and none expects 3, which shows that the
    // span comes from the rate alone. A period of 0.005 s gives 1 / 0.005 = 200 and span 9. The
    // step between 5 and 9 lies at 100: a rate of 99.9 still gets 5, while exactly 100 gets 9.
    // Without a sensor the period of 0.1 s is not seen, so the rate is 50 and not 10. The rows
    // with automatic off take the span of 7 as it stands, and the unknown method 9 falls back to
    // averaging.
    const Case cases[] = {
        {0.005, true, 3, 0, true, 9, kDerivativeAveraging, "Derivative Averaging, span=9, sampleRate=200"},
        {0.002, true, 3, 0, true, 13, kDerivativeAveraging, "span=13, sampleRate=500"},
        {0.004, true, 3, 0, true, 11, kDerivativeAveraging, "span=11, sampleRate=250"},
        {1 / 99.9, true, 3, 0, true, 5, kDerivativeAveraging, "span=5, sampleRate=99.9"},
        {0.01, true, 3, 0, true, 9, kDerivativeAveraging, "span=9, sampleRate=100"},
        {0.1, true, 3, 0, false, 5, kDerivativeAveraging, "span=5, sampleRate=50"},
        // A device-given period of zero, or one that is not a number, leaves the default rate.
        {0.0, true, 3, 0, true, 5, kDerivativeAveraging, "sampleRate=50"},
        {std::numeric_limits<double>::quiet_NaN(), true, 3, 0, true, 5, kDerivativeAveraging,
         "sampleRate=50"},
        {-0.01, true, 3, 0, true, 5, kDerivativeAveraging, "sampleRate=50"},
        {0.001, false, 7, 1, true, 7, kDerivativeSavitzkyGolay, "Derivative Savitsky-Golay, span=7"},
        {0.001, false, 7, 2, true, 7, kDerivativeDivavev, "Derivative Divavev, span=7"},
        {0.001, false, 7, 3, true, 7, kDerivativeKorvoLegacy, "Derivative Korvo Legacy, span=7"},
        {0.001, false, 7, 4, true, 7, kDerivativeKorvoCalculatorLegacy, "Korvo Calculator Legacy, span=7"},
        {0.001, false, 7, 9, true, 7, kDerivativeAveraging, "Derivative Averaging, span=7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        mSensor.mSamplePeriod = c.period;
        mRoot.mSettings.SetIsAdaptive(c.automatic);
        mRoot.mSettings.SetSpan(c.settingsSpan);
        mRoot.mSettings.SetAlgorithm(c.settingsAlgorithm);
        // Built anew for each row, so that no span or method is left from the row before. The log
        // capture starts after the construction and therefore holds what Reset writes.
        KorvoMacroDerivative macro(c.haveSensor ? &mMeasurement : nullptr, false);
        LogCapture log;
        macro.Reset();
        EXPECT_EQ(macro.GetSpan(), c.span);
        EXPECT_EQ(macro.GetAlgorithm(), c.algorithm);
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
    }

    // Without settings of the root the stored defaults stand: averaging over 5 points.
    mRoot.mHasSettings = false;
    KorvoMacroDerivative macro(&mMeasurement, false);
    macro.Reset();
    // The last row left a span of 7 in the settings, so a 5 here cannot have been read from them.
    EXPECT_EQ(macro.GetSpan(), 5);
    EXPECT_EQ(macro.GetAlgorithm(), kDerivativeAveraging);
}

TEST_F(DerivativeTest, SlopeOfALineThenTheTailWhenFinishing)
{
    ScopedMacroContext context(0.1);
    mRoot.mSettings.SetAlgorithm(3);
    mRoot.mSettings.SetSpan(5);
    for (bool acceleration : {false, true}) {
        SCOPED_TRACE(acceleration ? "acceleration" : "velocity");
        Wired<KorvoMacroDerivative> macro(&mMeasurement, acceleration);
        KorvoMeasurementMacro input;
        macro.Wire({&input});
        macro.Reset();
        // Ten samples give seven values: one at i = 2 with three points, none at i = 3 because
        // four is even, then one for each i from 4 to 9 with the window full.
        int produced = 0;
        for (int i = 0; i < 10; ++i) {
            // The line has an offset of 1.0, which must drop out: only the slope of 2.0 may reach
            // the result.
            Feed(input, i * 0.1, 2.0 * i * 0.1 + 1.0);
            macro.Compute();
            if (macro.IsValid()) {
                ++produced;
                EXPECT_NEAR(macro.GetValue(), 2.0, 1e-9);
            }
        }
        // Adaptive: odd partial windows of 3 points yield before the window of 5 is full.
        EXPECT_EQ(produced, 7);

        // Settling: no new input; the four held points finish a velocity once, an acceleration never.
        input.SetValid(false);
        int tail = 0;
        macro.SetFinishing(true);
        // The limit of ten rounds ends the test even if the macro never ran dry; the count of the
        // tail would then be 10 and fail the check below.
        for (int round = 0; round < 10; ++round) {
            macro.Compute();
            if (!macro.IsValid()) {
                break;
            }
            EXPECT_NEAR(macro.GetValue(), 2.0, 1e-9);
            ++tail;
        }
        macro.SetFinishing(false);
        EXPECT_EQ(tail, acceleration ? 0 : 1);

        // Without finishing an invalid input yields nothing.
        macro.Compute();
        EXPECT_FALSE(macro.IsValid());
    }
}

TEST_F(DerivativeTest, ResetStartsTheWindowAfresh)
{
    mRoot.mSettings.SetAlgorithm(3);
    mRoot.mSettings.SetSpan(5);
    Wired<KorvoMacroDerivative> macro(&mMeasurement, false);
    KorvoMeasurementMacro input;
    macro.Wire({&input});
    macro.Reset();
    for (int i = 0; i < 5; ++i) {
        Feed(input, i * 0.1, 2.0 * i * 0.1);
        macro.Compute();
    }
    // The window must be full here, or the second run would have no old points to get rid of and
    // would prove nothing.
    ASSERT_TRUE(macro.IsValid());

    // The points of the previous run are gone: three new ones are needed, and they alone give the slope.
    macro.Reset();
    const bool yields[] = {false, false, true};
    for (int i = 0; i < 3; ++i) {
        // The values 0, -0.3 and -0.6 at 1.0, 1.1 and 1.2 s fall by 3 per second. The first run
        // rose by 2 per second, so an old point left in the window would pull the slope away from
        // -3, or make a value appear too early.
        Feed(input, 1.0 + i * 0.1, -3.0 * i * 0.1);
        macro.Compute();
        ASSERT_EQ(macro.IsValid(), yields[i]) << i;
    }
    EXPECT_NEAR(macro.GetValue(), -3.0, 1e-9);
}

TEST_F(DerivativeTest, PointsAtOneTimeOrAMissingInputYieldNothing)
{
    mRoot.mSettings.SetAlgorithm(3);
    mRoot.mSettings.SetSpan(3);
    Wired<KorvoMacroDerivative> macro(&mMeasurement, false);
    // Nothing is wired yet, so Compute has no input to read. Finishing changes nothing about that,
    // because no point has been held that could still be used up.
    macro.Reset();
    macro.Compute();
    EXPECT_FALSE(macro.IsValid());
    macro.SetFinishing(true);
    macro.Compute();
    EXPECT_FALSE(macro.IsValid());
    macro.SetFinishing(false);

    KorvoMeasurementMacro input;
    macro.Wire({&input});
    for (int i = 0; i < 5; ++i) {
        // The values differ while the time stays at 1.0, so a slope would mean dividing by a time
        // span of zero. Five points are fed to go past the window of three.
        Feed(input, 1.0, i);
        macro.Compute();
        EXPECT_FALSE(macro.IsValid()) << i;
    }
}

TEST_F(DerivativeTest, ZeroableWhenTheWholePartOfP0IsOdd)
{
    // The fraction is cut off before the test for odd, so 3.7 counts as 3, and the sign does not
    // matter. Huge values, infinity and NaN must give a plain no, since they have no whole part
    // that fits an ordinary integer.
    const struct
    {
        double p0;
        bool zeroable;
    } cases[] = {{1.0, true},
                 {3.7, true},
                 {-1.0, true},
                 {2.0, false},
                 {0.0, false},
                 {1e300, false},
                 {std::numeric_limits<double>::quiet_NaN(), false},
                 {std::numeric_limits<double>::infinity(), false}};
    for (const auto& c : cases) {
        Wired<KorvoMacroDerivative> macro(&mMeasurement, false);
        macro.Params({c.p0});
        EXPECT_EQ(macro.IsZeroable(), c.zeroable) << c.p0;
    }
}

// Runs a period macro over values sampled every 0.01 s and returns what each sample yielded.
std::vector<std::optional<std::pair<double, double>>> RunPeriod(Wired<KorvoMacroPeriod>& macro,
                                                                const std::vector<double>& values)
{
    // Lives only as long as this call, so a macro used again afterwards must be wired to a new
    // input before its next Compute.
    KorvoMeasurementMacro input;
    macro.Wire({&input});
    std::vector<std::optional<std::pair<double, double>>> out;
    for (size_t k = 0; k < values.size(); ++k) {
        Feed(input, static_cast<double>(k) * 0.01, values[k]);
        macro.Compute();
        // Samples without a value are stored too, so that the index in the result stays the index
        // of the sample.
        out.push_back(macro.IsValid() ? std::make_optional(std::make_pair(macro.GetX(), macro.GetValue()))
                                      : std::nullopt);
    }
    return out;
}

// A pulse train: `cycle` samples per period, low for ten, then high with a peak four samples in.
std::vector<double> Pulses(int cycle, int samples)
{
    std::vector<double> values;
    for (int k = 0; k < samples; ++k) {
        const int phase = k % cycle;
        // With a cycle of 20 the phase never reaches 20, and the next low part follows at once. A
        // cycle of 30 adds ten more low samples. The peaks are at samples 14, 34 and 54 in the
        // first case, at 14 and 44 in the second.
        values.push_back(phase < 10 || phase >= 20 ? 0.0 : (phase == 14 ? 2.0 : 1.0));
    }
    return values;
}

TEST(PeriodTest, PeaksYieldTheNumeratorOverTheTimeSinceTheirReference)
{
    const struct
    {
        const char* name;
        int cycle;
        int samples;
        double window;
        // Indexes of the samples at which a value appears, each one past its peak, because a peak
        // shows only when the next sample is lower. The values are 1 / 0.2 = 5 in the first case
        // and 1 / (0.14 - 0.06) = 12.5 in the second, where the ten samples up to number 15 begin
        // at number 6.
        std::vector<size_t> yielding;
        double value;
    } cases[] = {
        // The peaks at 0.14 s and 0.34 s lie inside the first 0.5 s: they are only references, and
        // the first value comes at 0.54 s, 0.2 s after the last of them.
        {"references", 20, 120, 0.5, {55, 75, 95, 115}, 5.0},
        // Peaks further apart than the window: each is measured from the window start (0.14 s after
        // 0.06 s, 0.44 s after 0.36 s), not from the previous peak.
        {"window start", 30, 70, 0.1, {15, 45}, 12.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMacroContext context(0.01);
        Wired<KorvoMacroPeriod> macro(nullptr);
        macro.Params({10, 10, c.window, 1});
        macro.Reset();
        const auto out = RunPeriod(macro, Pulses(c.cycle, c.samples));
        // The window is given in seconds and kept in samples: 0.5 / 0.01 = 50 and 0.1 / 0.01 = 10.
        // Rounding keeps a quotient just below a whole number from losing a sample.
        EXPECT_EQ(macro.GetWindowLength(), static_cast<int>(std::lround(c.window / 0.01)));
        std::vector<size_t> yielding;
        for (size_t k = 0; k < out.size(); ++k) {
            if (out[k]) {
                yielding.push_back(k);
                EXPECT_NEAR(out[k]->second, c.value, 1e-9);
                // The peak is the sample before the one that ends it.
                EXPECT_NEAR(out[k]->first, static_cast<double>(k - 1) * 0.01, 1e-12);
            }
        }
        EXPECT_EQ(yielding, c.yielding);
    }
}

TEST(PeriodTest, WindowsOfTenThousandSamplesOrAZeroPeriodKeepThePreviousLength)
{
    // One macro serves all three parts, since the last part checks that the length of 50 set in
    // the second survives. The order of the parts therefore matters.
    Wired<KorvoMacroPeriod> macro(nullptr);
    {
        // Never a window: no value ever.
        ScopedMacroContext context(0.01);
        // 100 / 0.01 is 10000 samples, the first length that is refused, so the length stays at
        // its starting value of 0.
        macro.Params({10, 10, 100.0, 1});
        macro.Reset();
        const auto out = RunPeriod(macro, Pulses(20, 100));
        EXPECT_EQ(macro.GetWindowLength(), 0);
        for (const auto& value : out) {
            EXPECT_FALSE(value.has_value());
        }
    }
    {
        ScopedMacroContext context(0.01);
        macro.Params({10, 10, 0.5, 1});
        macro.Reset();
        RunPeriod(macro, Pulses(20, 10));
        EXPECT_EQ(macro.GetWindowLength(), 50);
    }
    // With the window still at 0.5 s these periods would give no finite length, 50000 samples and
    // -50 samples. None is usable, so the 50 from before stays in force.
    for (double period : {0.0, 0.00001, -0.01}) {
        ScopedMacroContext context(period);
        macro.Reset();
        RunPeriod(macro, Pulses(20, 10));
        EXPECT_EQ(macro.GetWindowLength(), 50) << period;
    }
}

TEST(PeriodTest, PeakTimesThatDoNotAdvanceYieldNothing)
{
    ScopedMacroContext context(0.01);
    Wired<KorvoMacroPeriod> macro(nullptr);
    macro.Params({10, 10, 0.1, 1});
    macro.Reset();
    KorvoMeasurementMacro input;
    macro.Wire({&input});
    // The same pulses and window give values at samples 15 and 45 when time advances. Here each
    // peak lies 5.0 - 5.0 = 0 s after its reference, and there is nothing to divide by.
    const std::vector<double> values = Pulses(30, 70);
    for (double value : values) {
        // A device that stamps every sample alike.
        Feed(input, 5.0, value);
        macro.Compute();
        EXPECT_FALSE(macro.IsValid());
    }
}

TEST(RateTest, CountsOverAGateGiveARateAndALowCountGivesZero)
{
    ScopedMacroContext context(0.25);
    Wired<KorvoMacroRate> macro(nullptr);
    macro.Params({1.0, 2.0});
    macro.Reset();
    KorvoMeasurementMacro input;
    macro.Wire({&input});
    // A gate of 1.0 s at 0.25 s per sample takes four samples, and the fourth one yields. The
    // divisor is the sum of the counts times the square of the period, so larger counts give a
    // smaller rate: the last gate sums to 16 and gives 2 / (0.0625 x 16) = 2.0. One low count is
    // enough to turn its gate to zero, but it does not reach into the next gate.
    const struct
    {
        double value;
        bool valid;
        double rate;
    } steps[] = {
        {5, false, 0}, {5, false, 0}, {5, false, 0}, {5, true, 1.6}, // 1 x 2 / (0.0625 x 20)
        {5, false, 0}, {2, false, 0}, {5, false, 0}, {5, true, 0.0}, // a count below 3 in the gate
        {4, false, 0}, {4, false, 0}, {4, false, 0}, {4, true, 2.0},
    };
    int index = 0;
    for (const auto& step : steps) {
        Feed(input, index * 0.25, step.value);
        macro.Compute();
        ASSERT_EQ(macro.IsValid(), step.valid) << index;
        if (step.valid) {
            EXPECT_NEAR(macro.GetValue(), step.rate, 1e-12) << index;
            // The value carries the time of the sample that closes the gate, not that of its
            // start.
            EXPECT_EQ(macro.GetX(), index * 0.25);
        }
        ++index;
    }
    EXPECT_FALSE(macro.IsPeriodic());
}

TEST(RateTest, ResetDropsAGateBegunInTheRunBefore)
{
    ScopedMacroContext context(0.25);
    Wired<KorvoMacroRate> macro(nullptr);
    macro.Params({1.0, 2.0});
    KorvoMeasurementMacro input;
    macro.Wire({&input});
    macro.Reset();
    // Half a gate with a low count.
    Feed(input, 0.0, 2);
    macro.Compute();
    Feed(input, 0.25, 5);
    macro.Compute();

    macro.Reset();
    // If the two samples from before were kept, the gate would close at i = 1, and the count of 2
    // among them would turn the rate to zero.
    for (int i = 0; i < 4; ++i) {
        Feed(input, 1.0 + i * 0.25, 5);
        macro.Compute();
        ASSERT_EQ(macro.IsValid(), i == 3) << i;
    }
    EXPECT_NEAR(macro.GetValue(), 1.6, 1e-12);
}

TEST(RateTest, ZeroDivisorsFromTheDeviceYieldNothing)
{
    const struct
    {
        double period;
        double gate;
        double factor;
    } cases[] = {{0.25, 0.0, 2.0}, {0.25, 1.0, 0.0}, {0.0, -1.0, 2.0}};
    // A factor of zero must give no value at all, which is different from the valid rate of zero
    // that a low count gives.
    for (const auto& c : cases) {
        ScopedMacroContext context(c.period);
        Wired<KorvoMacroRate> macro(nullptr);
        macro.Params({c.gate, c.factor});
        KorvoMeasurementMacro input;
        macro.Wire({&input});
        // Eight samples are two full gates of 1 s at 0.25 s, so a value that came only at the end
        // of a gate would be noticed.
        for (int i = 0; i < 8; ++i) {
            Feed(input, i, 5.0);
            macro.Compute();
            EXPECT_FALSE(macro.IsValid()) << c.period << " " << c.gate << " " << c.factor;
        }
    }
}

} // namespace
