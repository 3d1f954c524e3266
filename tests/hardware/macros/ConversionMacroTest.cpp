/*
 * Drives conversion macros from raw bytes and checks what comes out: linear scaling, absorbance,
 * two-point calibration, input selection, constants and a type the datasheet factory does not
 * know. Most tests add measurements to a bench, resolve the list, push blocks of bytes and compare
 * the (time, value) pairs delivered for a measurement id. A block takes its bytes, then the sample
 * period, the start time and a single-read flag; period 1 and start 0 apply when left out.
 * Delivered pairs pile up over blocks and survive ResetAll, so a later expectation also covers the
 * earlier blocks of its test.
 */
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMacroRawValue.h"

#include "MacroFakes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A one-byte raw input (measurement 1) under a conversion macro (measurement 2).
class ConversionTest : public ::testing::Test
{
protected:
    // Parameters go in by position from index 0 and before the list is resolved. The bench takes
    // the macro over, so the returned pointer is only for further calls on it. The check on
    // Resolve is an EXPECT because ASSERT macros need a function returning void.
    template <class T> T* Over(std::unique_ptr<T> conversion, std::initializer_list<double> params = {})
    {
        bench.Add(1, std::make_unique<KorvoMacroRawDigital1>(nullptr));
        T* macro = bench.Add(2, std::move(conversion), {1});
        int index = 0;
        for (const double p : params) {
            macro->SetParam(index++, p);
        }
        EXPECT_TRUE(bench.Resolve());
        return macro;
    }
    // Drops the times, for tests where only the converted numbers matter.
    std::vector<double> Values(int32_t id) const
    {
        std::vector<double> values;
        for (const auto& pair : bench.Delivered(id)) {
            values.push_back(pair.second);
        }
        return values;
    }

    MacroBench bench;
};

TEST_F(ConversionTest, LinearConversionScalesAndShiftsItsInput)
{
    // Parameter 0 is the factor and parameter 1 the offset: 3 gives 2 x 3 + 1 = 7. The results are
    // small whole numbers, which doubles hold exactly, so plain equality is enough.
    Over(std::make_unique<KorvoMacroLinearConv>(nullptr), {2.0, 1.0});
    bench.Block({0, 3, 250});
    EXPECT_EQ(Values(2), (std::vector<double>{1.0, 7.0, 501.0}));
}

TEST_F(ConversionTest, AbsorbanceOfPercentTransmittanceIsClampedToItsRange)
{
    // The raw byte b stands for b / 2 percent, through a linear stage.
    bench.Add(1, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    KorvoMeasurementMacro* percent = bench.Add(2, std::make_unique<KorvoMacroLinearConv>(nullptr), {1});
    percent->SetParam(0, 0.5);
    bench.Add(3, std::make_unique<KorvoMacroAbsorbance>(nullptr), {2});
    ASSERT_TRUE(bench.Resolve());

    struct Case
    {
        uint8_t raw;
        double absorbance;
    };
    // Absorbance is 2 - log10(percent). Raw 20 is 10 percent and gives 1. Raw 0 would give
    // infinity and is held at 3; raw 255 is 127.5 percent, which would be about -0.11 and is held
    // at 0. Raw 1, at 0.5 percent, gives about 2.30 and is not clamped.
    const Case cases[] = {{200, 0.0}, {20, 1.0}, {2, 2.0}, {0, 3.0}, {1, 2.0 - std::log10(0.5)}, {255, 0.0}};
    std::vector<uint8_t> bytes;
    for (const Case& c : cases) {
        bytes.push_back(c.raw);
    }
    bench.Block(bytes);
    const std::vector<double> values = Values(3);
    // Stops here on a mismatch, because the loop indexes the cases by the number of values.
    ASSERT_EQ(values.size(), std::size(cases));
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(values[i], cases[i].absorbance, 1e-12) << "raw " << int(cases[i].raw);
    }
}

TEST_F(ConversionTest, TwoPointCalibrationFollowsTheLineThroughBothPoints)
{
    // The parameters are two pairs of measured and real value, (1, 10) and (3, 30), so the slope
    // is 10 and the intercept 0. Inputs 0 and 5 lie outside the points and are still converted on
    // the same line.
    Over(std::make_unique<KorvoMacroSimpleCal>(nullptr, false), {1.0, 10.0, 3.0, 30.0});
    bench.Block({2, 0, 5});
    EXPECT_EQ(Values(2), (std::vector<double>{20.0, 0.0, 50.0}));
}

TEST_F(ConversionTest, TwoPointsWithOneMeasuredValueDropTheSamples)
{
    // Both points have the measured value 2, so the slope would be 20 / 0. Even an input of
    // exactly 2 gives no value, and the line query reports failure.
    KorvoMacroSimpleCal* cal =
        Over(std::make_unique<KorvoMacroSimpleCal>(nullptr, false), {2.0, 10.0, 2.0, 30.0});
    bench.Block({2, 3});
    EXPECT_TRUE(bench.Delivered(2).empty());
    double slope = 0.0;
    double intercept = 0.0;
    EXPECT_FALSE(cal->GetCalibrationLine(slope, intercept));
}

TEST_F(ConversionTest, ALaggingCalibrationYieldsThePreviousInputAtTheCurrentTime)
{
    // The points (0, 0) and (1, 1) make the calibration the identity, so the delivered values show
    // the lag alone.
    KorvoMacroSimpleCal* cal =
        Over(std::make_unique<KorvoMacroSimpleCal>(nullptr, false), {0.0, 0.0, 1.0, 1.0});
    cal->SetLagOneSample(true);
    bench.mList.ResetAll();
    // The sample 5 at time 0 has no predecessor and yields nothing; 5 then comes out at time 1 and
    // 6 at time 2, while 7 stays held.
    bench.Block({5, 6, 7});
    EXPECT_EQ(bench.Delivered(2), (MacroPairs{{1.0, 5.0}, {2.0, 6.0}}));

    // A new run forgets the held input; a single read does not lag at all.
    bench.mList.ResetAll();
    bench.Block({9}, 1.0, 10.0, true);
    EXPECT_EQ(cal->GetValue(), 9.0);
    bench.Block({8}, 1.0, 11.0);
    // The count is still that of the first run: the single read adds no pair, and 8 is again the
    // first sample of a lagging run.
    EXPECT_EQ(bench.Delivered(2).size(), 2U);
}

TEST_F(ConversionTest, FactoryAndUserCalibrationsCarryTheirKinds)
{
    KorvoMacroSimpleCal user(nullptr, false);
    KorvoMacroSimpleCal factory(nullptr, true);
    EXPECT_EQ(user.GetKind(), 7);
    EXPECT_FALSE(user.IsFactoryCal());
    EXPECT_EQ(factory.GetKind(), 3);
    EXPECT_TRUE(factory.IsFactoryCal());
    EXPECT_FALSE(user.GetCalFlag(4));
    EXPECT_FALSE(user.GetCalFlag(-1));
}

TEST(SelectMacro, PassesThroughTheChosenInputOnly)
{
    MacroBench bench;
    bench.Add(1, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    bench.Add(2, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    auto* select = bench.Add(3, std::make_unique<KorvoMacroSelect>(nullptr, 4), {1, 2});
    ASSERT_TRUE(bench.Resolve());
    EXPECT_EQ(select->GetAssociatedRangeIndex(), 4);

    // Before any choice it yields nothing.
    bench.Block({10, 20});
    EXPECT_TRUE(bench.Delivered(3).empty());

    // The choice is a zero-based position among the inputs, not a measurement id: 1 means
    // measurement 2.
    select->SelectInput(1);
    bench.Block({11, 21}, 1.0, 1.0);
    // With two inputs, 2 and -1 are out of range and leave the earlier choice in place, hence 22
    // at time 2.
    select->SelectInput(2);
    select->SelectInput(-1);
    bench.Block({12, 22}, 1.0, 2.0);
    select->SelectInput(0);
    bench.Block({13, 23}, 1.0, 3.0);
    EXPECT_EQ(bench.Delivered(3), (MacroPairs{{1.0, 21.0}, {2.0, 22.0}, {3.0, 13.0}}));
    EXPECT_EQ(select->GetSelectedIndex(), 0);
}

TEST(SelectMacro, AnInvalidChosenInputYieldsNothingForThatSample)
{
    MacroBench bench;
    bench.Add(1, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    auto* cal = bench.Add(2, std::make_unique<KorvoMacroSimpleCal>(nullptr, false), {1});
    // Only the second point is set; with the first left at (0, 0) the calibration passes its input
    // through.
    cal->SetParam(2, 1.0);
    cal->SetParam(3, 1.0);
    cal->SetLagOneSample(true);
    auto* select = bench.Add(3, std::make_unique<KorvoMacroSelect>(nullptr, 0), {2});
    ASSERT_TRUE(bench.Resolve());
    select->SelectInput(0);
    bench.mList.ResetAll();
    // The lagging calibration has no value at time 0, so the selection skips that sample and
    // resumes with 4 at time 1.
    bench.Block({4, 5});
    EXPECT_EQ(bench.Delivered(3), (MacroPairs{{1.0, 4.0}}));
}

TEST(SelectMacro, AChoiceFollowsItsIndexWhenTheListIsResolvedAgain)
{
    MacroBench bench;
    bench.Add(1, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    bench.Add(2, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    auto* select = bench.Add(3, std::make_unique<KorvoMacroSelect>(nullptr, 0), {1, 2});
    ASSERT_TRUE(bench.Resolve());
    select->SelectInput(1);
    // Resolving again must not lose the choice: index 1 still leads to the macro of measurement 2.
    ASSERT_TRUE(bench.Resolve());
    EXPECT_EQ(select->GetSelected(), bench.Measurement(2)->GetMacro());
}

TEST(ConstantMacro, YieldsItsValueAtTheSampleTimeOncePerBlockWithoutRawData)
{
    MacroBench bench;
    KorvoMeasurementMacro* constant =
        bench.AddFromDatasheet(5, QStringLiteral("Type='Constant' Value='343.5'"));
    ASSERT_TRUE(bench.Resolve());
    // Nothing in this list reads raw data, so four bytes still count as one evaluation, at the
    // block's start time.
    bench.Block({1, 2, 3, 4}, 0.1, 7.0);
    EXPECT_EQ(bench.Delivered(5), (MacroPairs{{7.0, 343.5}}));
    // An empty block is not evaluated at all.
    bench.Block({}, 0.1, 8.0);
    EXPECT_EQ(bench.Delivered(5).size(), 1U);

    MacroElement other(QStringLiteral("Type='Constant' Value='12'"));
    EXPECT_TRUE(constant->ReloadConstant(other.Get()));
    EXPECT_EQ(constant->GetValue(), 12.0);
    MacroElement notConstant(QStringLiteral("Type='LinearConv' Value='99'"));
    // An element of another type is refused and its value is not taken over, so the constant stays
    // at 12.
    EXPECT_FALSE(constant->ReloadConstant(notConstant.Get()));
    EXPECT_EQ(constant->GetValue(), 12.0);
}

TEST(NoneMacro, NeverYieldsAValue)
{
    MacroBench bench;
    // An unknown type does not make the list fail to resolve. It also takes no bytes of the
    // sample: both bytes reach measurement 2, as two samples.
    bench.AddFromDatasheet(1, QStringLiteral("Type='NoSuchType'"));
    bench.AddFromDatasheet(2, QStringLiteral("Type='RawDigital' DataSize='1'"));
    ASSERT_TRUE(bench.Resolve());
    bench.Block({1, 2});
    EXPECT_TRUE(bench.Delivered(1).empty());
    EXPECT_EQ(bench.Delivered(2).size(), 2U);
}

} // namespace
