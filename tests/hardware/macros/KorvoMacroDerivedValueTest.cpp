/*
 * Checks the macros that turn counts, echo times, voltages or several inputs at once into
 * positions, distances, temperatures and combined values. Each test wires input macros to the
 * macro under test, feeds a value, calls Compute and compares validity, value and time stamp. The
 * combination and temperature macros are checked on one reading at a time, while the rotary
 * position and the fast echo correction carry state from one Compute to the next, so there the
 * order of readings and the calls to Reset decide the result.
 */
#include "hardware/macros/KorvoMacroDerivedCombination.h"
#include "hardware/macros/KorvoMacroDerivedPosition.h"
#include "hardware/macros/KorvoMacroDerivedTemperature.h"

#include "hardware/macros/DerivedFakes.h"
#include "support/LogCapture.h"
#include "support/NaN.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace DerivedFakes;

constexpr double kInf = std::numeric_limits<double>::infinity();

// One input value and what the macro should make of it; valid false: nothing.
struct Reading
{
    double input;
    bool valid;
    double value;
};

class RotaryTest : public ::testing::Test
{
protected:
    RotaryTest() { mMeasurement.mSensor = &mSensor; }

    // Feeds the readings in order, with their index as the time. It does not call Reset, so the
    // position goes on from one call to the next unless the test resets the macro in between. A
    // failed ASSERT leaves only this helper, and the calling test continues.
    void Expect(Wired<KorvoMacroRotaryPos>& macro, const std::vector<Reading>& readings)
    {
        KorvoMeasurementMacro input;
        macro.Wire({&input});
        int index = 0;
        for (const Reading& reading : readings) {
            Feed(input, index, reading.input);
            macro.Compute();
            ASSERT_EQ(macro.IsValid(), reading.valid) << index;
            if (reading.valid) {
                EXPECT_DOUBLE_EQ(macro.GetValue(), reading.value) << index;
                EXPECT_EQ(macro.GetX(), index);
            }
            ++index;
        }
    }

    DerivedSensor mSensor;
    DerivedMeasurement mMeasurement;
};

TEST_F(RotaryTest, CountsAccumulateIntoAPositionThatResetsUnlessKept)
{
    ScopedMacroContext context(0.1);
    Wired<KorvoMacroRotaryPos> macro(&mMeasurement);
    macro.Params({360.0, 1440.0});
    macro.Reset();
    // Each count is worth 360 / 1440 = 0.25, and the results are running sums: 4 counts give 1.0,
    // -8 take off 2.0 and leave -1.0, 0 changes nothing, and 1440 add 360 to reach 359.0. A zero
    // count is still reported with this sensor.
    Expect(macro, {{4, true, 1.0}, {-8, true, -1.0}, {0, true, -1.0}, {1440, true, 359.0}});
    EXPECT_TRUE(macro.IsPeriodic());

    macro.Reset();
    EXPECT_EQ(macro.GetPosition(), 0.0);
    Expect(macro, {{4, true, 1.0}});
    // Must come before the Reset it is to affect. The position of 1.0 then survives, and four more
    // counts bring it to 2.0.
    macro.SetZeroOnReset(false);
    macro.Reset();
    Expect(macro, {{4, true, 2.0}});
}

TEST_F(RotaryTest, SensorsThatReportOnlyMovesSkipRepeatedZeros)
{
    for (int32_t id : {207, 21013, 2050}) {
        SCOPED_TRACE(id);
        // Set before the macro is built, so that the macro sees this id from the start.
        mSensor.mSensorID = id;
        Wired<KorvoMacroRotaryPos> macro(&mMeasurement);
        macro.Params({1.0, 4.0});
        EXPECT_FALSE(macro.IsPeriodic());
        {
            ScopedMacroContext context(0.1);
            macro.Reset();
            // Only the first zero after Reset gives a value. The zero after the move of 5 is
            // skipped as well, so a zero need not follow another zero to be dropped.
            Expect(macro, {{0, true, 0.0}, {0, false, 0}, {5, true, 1.25}, {0, false, 0}});
        }
        // A single reading is never skipped.
        ScopedMacroContext single(0.1, true);
        // No Reset comes in between, so the position of 5 / 4 = 1.25 is still there, and a zero
        // count reports it unchanged.
        Expect(macro, {{0, true, 1.25}});
    }
}

TEST_F(RotaryTest, AZeroResolutionOrAnUnusableStepKeepsThePosition)
{
    ScopedMacroContext context(0.1);
    Wired<KorvoMacroRotaryPos> macro(&mMeasurement);
    macro.Params({1.0, 1.0});
    macro.Reset();
    Expect(macro, {{3, true, 3.0}});
    macro.Params({1.0, 0.0});
    // A resolution of 0 would mean dividing by zero, so the count of 3 is dropped and the position
    // stays at 3.0.
    Expect(macro, {{3, false, 0}});
    macro.Params({1.0, 1.0});
    // An infinite or NaN step must not be added, because no later count could bring the sum back
    // to a finite number. That the next count gives 3 + 1 = 4.0 shows that both were left out.
    Expect(macro, {{kInf, false, 0}, {kNaN, false, 0}, {1, true, 4.0}});
    // No input at all.
    macro.Wire({});
    macro.Compute();
    EXPECT_FALSE(macro.IsValid());
}

TEST(USoundTest, EchoTimesBecomeDistances)
{
    const double speed = 343.0;
    {
        // Slow runs: half the round trip at the input's time.
        ScopedMacroContext context(1.0);
        Wired<KorvoMacroUSoundPos> macro(nullptr);
        macro.Params({speed});
        KorvoMeasurementMacro input;
        macro.Wire({&input});
        macro.Reset();
        Feed(input, 3.0, 5882);
        macro.Compute();
        ASSERT_TRUE(macro.IsValid());
        // The echo time is in microseconds: 343 x 0.005882 / 2 = 1.008763. Dividing by two leaves
        // the way in one direction.
        EXPECT_DOUBLE_EQ(macro.GetValue(), 1.008763);
        EXPECT_EQ(macro.GetX(), 3.0);
        EXPECT_TRUE(macro.IsPeriodic());
        EXPECT_TRUE(macro.IsZeroable());
    }
    {
        // A single reading is stamped when the echo returned.
        ScopedMacroContext context(0.05, true);
        Wired<KorvoMacroUSoundPos> macro(nullptr);
        macro.Params({speed});
        KorvoMeasurementMacro input;
        macro.Wire({&input});
        Feed(input, 0.0, 5882);
        macro.Compute();
        ASSERT_TRUE(macro.IsValid());
        // The stamp is the input's time of 0 plus half of the 5882 microseconds.
        EXPECT_DOUBLE_EQ(macro.GetX(), 0.002941);
        EXPECT_DOUBLE_EQ(macro.GetValue(), 1.008763);
    }
    {
        // Fast runs lag by one sample and correct for the motion between echoes.
        ScopedMacroContext context(0.05);
        Wired<KorvoMacroUSoundPos> macro(nullptr);
        macro.Params({speed});
        KorvoMeasurementMacro input;
        macro.Wire({&input});
        macro.Reset();
        // The first echo gives nothing, as there is none before it. After that the value is speed
        // x previous echo x period / (2 x period + echo - previous echo), stamped with the time of
        // the previous sample. At 0.05 s this is 343 x 0.005 x 0.05 / (0.1 + 0.0051 - 0.005) =
        // 0.85664. With equal echoes it comes down to half the round trip.
        const struct
        {
            double time;
            double echo;
            bool valid;
            double x;
            double value;
        } steps[] = {{0.0, 5000, false, 0, 0},
                     {0.05, 5100, true, 0.0, 0.8566433566433567},
                     {0.10, 4900, true, 0.05, 0.8764028056112226}};
        for (const auto& step : steps) {
            Feed(input, step.time, step.echo);
            macro.Compute();
            ASSERT_EQ(macro.IsValid(), step.valid) << step.time;
            if (step.valid) {
                EXPECT_EQ(macro.GetX(), step.x);
                EXPECT_NEAR(macro.GetValue(), step.value, 1e-12);
            }
        }
        // A new run starts without a previous echo.
        macro.Reset();
        // An echo kept from the last run would make this first sample valid.
        Feed(input, 0.0, 5000);
        macro.Compute();
        EXPECT_FALSE(macro.IsValid());
    }
}

TEST(USoundTest, EchoesThatCancelTheSamplePeriodYieldNothing)
{
    ScopedMacroContext context(0.25);
    Wired<KorvoMacroUSoundPos> macro(nullptr);
    macro.Params({343.0});
    KorvoMeasurementMacro input;
    macro.Wire({&input});
    macro.Reset();
    // 2 x 0.25 + 0.25 - 0.75 = 0.
    Feed(input, 0.0, 750000);
    macro.Compute();
    Feed(input, 0.25, 250000);
    macro.Compute();
    EXPECT_FALSE(macro.IsValid());
    // The echo still becomes the previous one.
    Feed(input, 0.5, 250000);
    macro.Compute();
    // Now both echoes are 0.25 s and the divisor is 0.5. Had the refused step not stored its echo,
    // the previous one would still be 0.75 s, and the sum would cancel to zero again.
    EXPECT_TRUE(macro.IsValid());
    EXPECT_EQ(macro.GetX(), 0.25);
}

TEST(CombinationTest, CombosAndVectorMagnitudes)
{
    // Shared by all the cases. Every case feeds all three anew, including their validity, so
    // nothing is left from the case before, even where the macro reads only two of them.
    KorvoMeasurementMacro a;
    KorvoMeasurementMacro b;
    KorvoMeasurementMacro c;
    struct Case
    {
        const char* name;
        std::vector<double> params;
        double i1, i2, i3;
        bool valid1, valid2, valid3;
        bool valid;
        double value;
    };
    // The combo is p0 x i1 x i2 + p1 x i1 + p2 x i2, so the first row gives 2 x 1 x 2 + 3 x 1 + 4
    // x 2 = 15. A fourth parameter of 1 turns the -6 into 6. The vectors are roots of summed
    // squares: 9 + 16 gives 5, and 4 + 9 + 36 gives 7. One invalid input that the macro reads is
    // enough to yield nothing.
    const Case cases[] = {
        {"combo", {2, 3, 4, 0}, 1, 2, 0, true, true, true, true, 2 * 2 + 3 + 8},
        {"combo negative", {1, 0, 0, 0}, -2, 3, 0, true, true, true, true, -6},
        {"combo made positive", {1, 0, 0, 1}, -2, 3, 0, true, true, true, true, 6},
        {"combo missing", {1, 0, 0, 0}, 1, 2, 0, true, false, true, false, 0},
        {"vector2", {}, 3, 4, 0, true, true, true, true, 5},
        {"vector2 missing", {}, 3, 4, 0, false, true, true, false, 0},
        {"vector3", {}, 2, 3, 6, true, true, true, true, 7},
        {"vector3 missing", {}, 2, 3, 6, true, true, false, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The three inputs get different times, so that the check for 1.5 below proves that the
        // result takes the time of the first input.
        Feed(a, 1.5, k.i1, k.valid1);
        Feed(b, 2.5, k.i2, k.valid2);
        Feed(c, 3.5, k.i3, k.valid3);
        const std::string name = k.name;
        std::unique_ptr<KorvoMeasurementMacro> macro;
        // The start of the name selects the macro, so a new case must begin with combo or vector2;
        // any other name is treated as a vector of three.
        if (name.rfind("combo", 0) == 0) {
            auto* combo = new Wired<KorvoMacro2InCombo>(nullptr);
            combo->Wire({&a, &b});
            for (size_t i = 0; i < k.params.size(); ++i) {
                combo->SetParam(static_cast<int>(i), k.params[i]);
            }
            // Ownership passes to the unique_ptr only here, because Wire and SetParam are called
            // through the pointer to the concrete type.
            macro.reset(combo);
        } else if (name.rfind("vector2", 0) == 0) {
            auto* vector = new Wired<KorvoMacro2InVector>(nullptr);
            vector->Wire({&a, &b});
            macro.reset(vector);
        } else {
            auto* vector = new Wired<KorvoMacro3InVector>(nullptr);
            vector->Wire({&a, &b, &c});
            macro.reset(vector);
        }
        EXPECT_EQ(macro->GetKind(), kMacroKindCombination);
        macro->Compute();
        ASSERT_EQ(macro->IsValid(), k.valid);
        if (k.valid) {
            EXPECT_DOUBLE_EQ(macro->GetValue(), k.value);
            EXPECT_EQ(macro->GetX(), 1.5);
        }
    }

    // Fewer inputs than the macro reads.
    Wired<KorvoMacro3InVector> vector(nullptr);
    // Both inputs are valid, so the missing third one is the only reason for getting no value.
    vector.Wire({&a, &b});
    Feed(a, 0, 1);
    Feed(b, 0, 1);
    vector.Compute();
    EXPECT_FALSE(vector.IsValid());
}

TEST(TemperatureTest, SupplyFixesThresholdsAndReadingsFollowTheirCurve)
{
    // The supply is given in volts and kept in thousandths, the same unit as the readings: 5.0
    // becomes 5000.
    Wired<KorvoMacroTemperature> macro(nullptr, 5.0);
    EXPECT_EQ(macro.GetSupply(), 5000);
    EXPECT_EQ(macro.GetThreshold(1), 3830);
    EXPECT_EQ(macro.GetThreshold(2), 1324);
    EXPECT_EQ(macro.GetThreshold(3), 319);
    KorvoMeasurementMacro input;
    macro.Wire({&input});
    // Each threshold belongs to the curve above it: 319 is not below threshold 3 and already uses
    // the next one. The limits of the range are excluded as well, so 0 and 5000 both give nothing.
    // Higher readings mean lower temperatures.
    const Reading readings[] = {
        {100, true, 146.28173043377853},     // below threshold 3
        {319, true, 100.08151728594163},     // at threshold 3: the next curve
        {1000, true, 59.89997487357249},     // below threshold 2
        {2500, true, 25.000091976321926},    // below threshold 1
        {3830, true, 0.0012449733486050718}, // at threshold 1: the last curve
        {4500, true, -18.56724065036545},
        // Outside the divider's range: at or beyond the supply, at or below zero.
        {5000, false, 0},
        {6000, false, 0},
        {0, false, 0},
        {-5, false, 0},
        {kNaN, false, 0},
        {kInf, false, 0},
    };
    for (const Reading& reading : readings) {
        Feed(input, 2.0, reading.input);
        macro.Compute();
        ASSERT_EQ(macro.IsValid(), reading.valid) << reading.input;
        if (reading.valid) {
            EXPECT_NEAR(macro.GetValue(), reading.value, 1e-9) << reading.input;
            EXPECT_EQ(macro.GetX(), 2.0);
        }
    }
}

TEST(TemperatureTest, SuppliesBeyondThirtyTwoBitsAreRefusedAndLargeOnesWrapTheirThresholds)
{
    // The thresholds' products are 32-bit and divided unsigned.
    KorvoMacroTemperature large(nullptr, 200.0);
    EXPECT_EQ(large.GetSupply(), 200000);
    // In proportion to 3830 of 5000 the threshold would be about 153200. The 32-bit product wraps
    // before the division, and 52714 remains.
    EXPECT_EQ(large.GetThreshold(1), 52714);
    KorvoMacroTemperature truncated(nullptr, 4.9999);
    // 4.9999 x 1000 = 4999.9 is cut off, not rounded up to 5000.
    EXPECT_EQ(truncated.GetSupply(), 4999);

    // 3e6 volts are 3e9 thousandths, above the 2147483647 that a signed 32-bit number can hold.
    for (double supply : {kNaN, kInf, -kInf, 3e6}) {
        // Has to exist before the macro, because the message is written while the macro is being
        // built.
        LogCapture log;
        Wired<KorvoMacroTemperature> macro(nullptr, supply);
        EXPECT_EQ(macro.GetSupply(), 0) << supply;
        EXPECT_TRUE(log.Contains(QStringLiteral("Temperature: supply"))) << supply;
        KorvoMeasurementMacro input;
        macro.Wire({&input});
        // With a supply of 0 no reading can lie above zero and below the supply, so values on both
        // sides of zero and zero itself are refused.
        for (double v : {-1.0, 0.0, 1.0}) {
            Feed(input, 0, v);
            macro.Compute();
            EXPECT_FALSE(macro.IsValid()) << supply << " " << v;
        }
    }
}

TEST(TemperatureTest, QZReadingsInRatioAndAbsoluteForm)
{
    // A p0 of 0 and of 1 read the voltage with opposite sign: 5 in the first form and -5 in the
    // second give the same 19.12. The divisor accordingly becomes zero at 10 in one form and at
    // -10 in the other. Inputs of 0 and -3 end at the same 612.12, because both are raised to the
    // smallest ratio.
    const struct
    {
        double p0;
        double v;
        bool valid;
        double value;
    } cases[] = {
        {0, 5, true, 19.124931987017078},
        {0, 2, true, 52.718558448278486},
        {0, 0, true, 612.1247944599322}, // ratio clamped to 0.0001
        {0, -3, true, 612.1247944599322},
        {1, -5, true, 19.124931987017078},
        {1, 0.5, true, 67.37666154754385}, // absolute form
        {1, 20, true, -1.5004322151439737},
        // The reference voltage itself divides by zero.
        {0, 10, false, 0},
        {1, -10, false, 0},
        {0, kNaN, false, 0},
        {1, kInf, false, 0},
    };
    KorvoMeasurementMacro input;
    for (const auto& c : cases) {
        // A new macro for every case, so that the form chosen by p0 cannot carry over to the next
        // one.
        Wired<KorvoMacroQZTemperature> macro(nullptr);
        macro.Params({c.p0});
        macro.Wire({&input});
        Feed(input, 4.0, c.v);
        macro.Compute();
        ASSERT_EQ(macro.IsValid(), c.valid) << c.p0 << " " << c.v;
        if (c.valid) {
            EXPECT_NEAR(macro.GetValue(), c.value, 1e-9) << c.p0 << " " << c.v;
            EXPECT_EQ(macro.GetX(), 4.0);
        }
    }
}

} // namespace
