/*
 * Feeds a synthetic cuff pressure to the blood pressure detector, first directly and then through
 * parsed equations. The direct tests check the pulse, the three pressures and their order in time.
 * In the equation tests one macro's equation holds the detector, and a second equation, bound to
 * that macro, reads a single result from it. At each sample the holder is evaluated before the
 * reader, so the reader sees the detector's state for that sample. Estimates are checked against
 * loose bounds, window effects against exact counts.
 */
#include "hardware/macros/EquationFakes.h"

#include "hardware/macros/operations/KorvoMacroOpBloodPressure.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A cuff held at 180 mmHg for 2 s, then let down by 3 mmHg/s to 50; the pulse (72 per minute) shows
// as an oscillation whose amplitude peaks at 95 mmHg.
double CuffPressure(int k)
{
    // Samples are 10 ms apart, so a beat at 1.2 Hz spans about 83 of them. The ramp passes 95 mmHg
    // at 2 + 85 / 3 = 30.3 s; at 115 or 75 mmHg the amplitude is down to 0.9 / e, about 0.33.
    const double t = k * 0.01;
    const double trend = t < 2.0 ? 180.0 : std::max(50.0, 180.0 - 3.0 * (t - 2.0));
    const double envelope = 0.9 * std::exp(-std::pow((trend - 95.0) / 20.0, 2.0));
    return trend + envelope * std::sin(2.0 * M_PI * 1.2 * t);
}

// 48 s of signal. The ramp reaches 50 mmHg at 45.3 s, so the whole deflation is covered; a much
// shorter run would lose the diastolic side, which comes last.
constexpr int kCuffSamples = 4800;

TEST(MacroBloodPressureTest, DeflationGivesPulseAndPressuresInOrder)
{
    LogCapture log;
    BloodPressureDetector detector;
    detector.Reset(50, 20);
    // Half of both windows together: (50 + 20) / 2 = 35 samples of 0.01 s.
    EXPECT_DOUBLE_EQ(detector.GetDelay(), 0.35);
    for (int k = 0; k < kCuffSamples; ++k) {
        detector.AddSample(CuffPressure(k));
    }
    EXPECT_TRUE(detector.IsDeflating());
    ASSERT_GT(detector.GetPeaks().size(), 10u);
    EXPECT_TRUE(log.Contains(QStringLiteral("PulseRate ")));
    EXPECT_GT(detector.GetMap(), 85.0);
    EXPECT_LT(detector.GetMap(), 105.0);
    EXPECT_GT(detector.GetSystolic(), detector.GetMap());
    EXPECT_LT(detector.GetDiastolic(), detector.GetMap());
    EXPECT_GT(detector.GetDiastolic(), 60.0);
    EXPECT_LT(detector.GetSystolic(), 130.0);
    // The pressure falls throughout the ramp, so the higher pressure must also be the earlier one.
    EXPECT_LT(detector.GetSystolicTime(), detector.GetMapTime());
    EXPECT_GT(detector.GetDiastolicTime(), detector.GetMapTime());
    // Every raw sample is kept until the reset.
    EXPECT_EQ(detector.GetTrend().size(), static_cast<size_t>(kCuffSamples - 49));
    // A reset must clear the results as well as the windows, or the next measurement would start
    // with old pressures.
    detector.Reset(50, 20);
    EXPECT_TRUE(detector.GetPeaks().empty());
    EXPECT_EQ(detector.GetSystolic(), 0.0);
    EXPECT_FALSE(detector.IsDeflating());
}

TEST(MacroBloodPressureTest, AHeldCuffNeverDeflates)
{
    BloodPressureDetector detector;
    detector.Reset(50, 20);
    for (int k = 0; k < 3000; ++k) {
        // A swing of 1 mmHg about every 84 samples, close to the pulse above, around a level that
        // stays at 150. A beat alone must not count as deflation.
        detector.AddSample(150.0 + std::sin(k * 0.075));
    }
    EXPECT_FALSE(detector.IsDeflating());
    EXPECT_TRUE(detector.GetPeaks().empty());
    EXPECT_EQ(detector.GetPulseRate(), 0.0);
}

// The pressure measurement's equation holds the detector; the readers are equations of other
// measurements that name it.
TEST(MacroBloodPressureTest, ReadersReportEachPressureOncePerRun)
{
    LogCapture log;
    EquationHarness cuff(QStringLiteral("bloodpressure([1])"), 0.01);
    ASSERT_TRUE(cuff.Parsed());
    KorvoMeasurementMacro pressureMacro;
    pressureMacro.SetEquationPart(MakeMacroPart<KorvoMacroCalc>(nullptr));
    ASSERT_TRUE(pressureMacro.GetEquation()->Parse(QStringLiteral("bloodpressure([1])")));
    // The equation has no sensor to look its reference up in, so the input is bound by hand.
    pressureMacro.GetEquation()->GetInputOps().front()->Bind(cuff.Input(1));

    struct Reader
    {
        const char* text;
        // -1 marks a reader that reports repeatedly; it is checked for more than 10 values instead
        // of an exact count.
        int expectedValues;
    } readers[] = {{"systolic([2])", 1},
                   {"diastolic([2])", 1},
                   {"bpmap([2])", 1},
                   {"bppeak([2])", -1},
                   {"bppulse([2])", -1}};
    for (const Reader& reader : readers) {
        KorvoMacroCalc calc(nullptr);
        ASSERT_TRUE(calc.Parse(QString::fromLatin1(reader.text)));
        calc.GetInputOps().front()->Bind(&pressureMacro);
        // The second run shows that Reset lets a reader that reports once report again.
        for (int run = 0; run < 2; ++run) {
            pressureMacro.GetEquation()->Reset();
            calc.Reset();
            int values = 0;
            // Filling the 50-sample window and then the 20-sample one costs 49 + 19 = 68 samples
            // before the first oscillation value.
            int oscillations = 0;
            for (int k = 0; k < kCuffSamples; ++k) {
                cuff.Input(1)->SetValid(true);
                cuff.Input(1)->SetX(k * 0.01);
                cuff.Input(1)->SetValue(CuffPressure(k));
                double x = k * 0.01;
                double value = 0.0;
                if (pressureMacro.GetEquation()->Evaluate(x, value)) {
                    ++oscillations;
                    EXPECT_NEAR(x, k * 0.01 - 0.35, 1e-9);
                }
                // Evaluate has moved x back by the detector's delay, so the reader needs the
                // sample time set again.
                x = k * 0.01;
                if (calc.Evaluate(x, value)) {
                    ++values;
                    EXPECT_GT(value, 0.0);
                }
            }
            // The smoothed oscillation starts once both windows are full.
            EXPECT_EQ(oscillations, kCuffSamples - 68) << reader.text;
            if (reader.expectedValues >= 0) {
                EXPECT_EQ(values, reader.expectedValues) << reader.text << " run " << run;
            } else {
                EXPECT_GT(values, 10) << reader.text << " run " << run;
            }
        }
    }
}

TEST(MacroBloodPressureTest, ReadersWithoutADetectorYieldNothing)
{
    // The operands are a plain measurement, a constant and a sum, none of which holds a detector.
    // Parsing accepts them all; the lack shows up as a missing value on evaluation.
    for (const char* text : {"systolic([1])", "bppulse([1])", "bppeak(2)", "bpmap([1]+1)"}) {
        EquationHarness harness(QString::fromLatin1(text));
        ASSERT_TRUE(harness.Parsed()) << text;
        EXPECT_FALSE(harness.Step(0.0, {120.0}).has_value()) << text;
    }
}

} // namespace
