/*
 * Checks how equation macros and calibrations behave inside a whole macro list fed with raw data.
 * Each test builds measurements from datasheet attributes, resolves the list so that references
 * become pointers and dependent macros move behind what they read, then sends a block of bytes and
 * compares the delivered time and value pairs. Resolving has to come before the first block, and
 * the order it produces also decides which byte belongs to which raw measurement. The calibration
 * tests fix the order of scaling, offset, sign and polynomial correction.
 */
#include "hardware/macros/KorvoMacroCalc.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMacroRawValue.h"
#include "hardware/macros/LinearCalibration.h"
#include "hardware/macros/PolynomialCalibrationSet.h"

#include "MacroFakes.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(MacroEquationInputs, AnEquationReadsTheMeasurementsItRefersTo)
{
    MacroBench bench;
    // The sum is added before the measurements it reads, so it can end up last in the list only if
    // Resolve reorders it.
    KorvoMeasurementMacro* sum = bench.AddFromDatasheet(3, QStringLiteral("Equation='[1] + [2] * 2'"));
    bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    bench.AddFromDatasheet(2, QStringLiteral("Type='RawDigital' DataSize='1'"));
    ASSERT_NE(sum->GetEquation(), nullptr);
    ASSERT_TRUE(bench.Resolve());
    EXPECT_EQ(sum->GetInputIds(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(bench.mList.GetMacros().back(), sum);

    // The bytes are interleaved by sample: (1, 10) gives 1 + 10 * 2 = 21 and (2, 20) gives 2 + 20
    // * 2 = 42.
    bench.Block({1, 10, 2, 20});
    EXPECT_EQ(bench.Delivered(3), (MacroPairs{{0, 21.0}, {1, 42.0}}));
}

TEST(MacroEquationInputs, AnEquationNamingAnAbsentMeasurementFailsToResolve)
{
    MacroBench bench;
    bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    bench.AddFromDatasheet(2, QStringLiteral("Equation='[1] + [9]'"));
    EXPECT_FALSE(bench.Resolve());
}

TEST(MacroEquationInputs, AnEquationThatDoesNotParseIsDroppedAndLogged)
{
    LogCapture log;
    MacroBench bench;
    KorvoMeasurementMacro* macro = bench.AddFromDatasheet(1, QStringLiteral("Equation='(('"));
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to parse macro equation '(('")));
    EXPECT_EQ(macro->GetEquation(), nullptr);
    // The failed equation does not fall back to a typed macro: the kind stays at -1, and the list
    // still resolves and runs without a value for it.
    EXPECT_EQ(macro->GetKind(), -1);
    ASSERT_TRUE(bench.Resolve());
    bench.Block({0});
    EXPECT_TRUE(bench.Delivered(1).empty());
    EXPECT_FALSE(macro->SetEquation(QStringLiteral("1 +")));
    // A constant equation refers to no measurement, so it works in the next block without another
    // Resolve. That block starts at time 3.0, which becomes the time of the value.
    EXPECT_TRUE(macro->SetEquation(QStringLiteral("4 * 2")));
    bench.Block({0}, 1.0, 3.0);
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{3.0, 8.0}}));
}

TEST(MacroEquationInputs, ReferencesAreScannedUpToTheirClosingBracket)
{
    MacroBench bench;
    KorvoMeasurementMacro* macro = bench.Add(5, std::make_unique<KorvoMeasurementMacro>(nullptr));
    // A two-digit id shows that the scan takes all digits up to the bracket; stopping early would
    // look for measurement 1.
    bench.AddFromDatasheet(12, QStringLiteral("Type='Constant' Value='1'"));
    // The equation object itself is what the text parses into; the scan reads the text.
    ASSERT_TRUE(macro->SetEquation(QStringLiteral("[12]*2")));
    ASSERT_TRUE(bench.Resolve());
    EXPECT_EQ(macro->GetInputIds(), (std::vector<int32_t>{12}));
    // Each resolve appends the references again, which changes no result.
    ASSERT_TRUE(bench.Resolve());
    EXPECT_EQ(macro->GetInputIds(), (std::vector<int32_t>{12, 12}));
}

TEST(MacroEquationInputs, ATimerTestMacroIsNeitherPeriodicNorZeroable)
{
    MacroBench bench;
    KorvoMeasurementMacro* macro = bench.AddFromDatasheet(1, QStringLiteral("TimerTest='B0U0'"));
    ASSERT_NE(macro->GetTimerTest(), nullptr);
    ASSERT_TRUE(bench.Resolve());
    EXPECT_FALSE(macro->IsPeriodic());
    EXPECT_FALSE(macro->IsZeroable());
    // Raw blocks never give a timer test a value.
    bench.Block({0});
    EXPECT_FALSE(macro->IsValid());
}

TEST(MacroCalibrations, TaringMakesTheNextEqualReadingZeroWithOrWithoutChangeOfSign)
{
    for (const bool changeSign : {false, true}) {
        MacroBench bench;
        KorvoMeasurementMacro* raw =
            bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
        // Differs from the first measurement in having no linear record, and the tare below leaves
        // its offset at 0.
        KorvoMeasurementMacro* plain =
            bench.AddFromDatasheet(2, QStringLiteral("Type='RawDigital' DataSize='1'"));
        raw->SetLinearCal(MakeMacroPart<LinearCalibration>());
        raw->SetChangeSign(changeSign);
        raw->SetOffset(2.0);
        ASSERT_TRUE(bench.Resolve());
        bench.Block({5, 5});
        // The offset is subtracted before the sign changes: 5 - 2 = 3, or -3 with the sign
        // changed.
        EXPECT_EQ(raw->GetValue(), changeSign ? -3.0 : 3.0);

        // The tare has to move the offset from 2 to 5 in both cases. Adding the delivered value
        // would be wrong with a changed sign: 2 + (-3) = -1 would turn the next 5 into -6 instead
        // of 0.
        EXPECT_TRUE(bench.mList.TareCurrentValues());
        EXPECT_EQ(plain->GetOffset(), 0.0);
        bench.Block({5, 5, 6, 6}, 1.0, 1.0);
        EXPECT_EQ(bench.Delivered(1),
                  (MacroPairs{{0, changeSign ? -3.0 : 3.0}, {1, 0.0}, {2, changeSign ? -1.0 : 1.0}}))
            << "change sign " << changeSign;
    }
}

TEST(MacroCalibrations, ALinearRecordScalesBeforeTheOffset)
{
    MacroBench bench;
    KorvoMeasurementMacro* raw = bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    auto linear = MakeMacroPart<LinearCalibration>();
    linear->mSlope = 2.0;
    linear->mIntercept = 1.0;
    raw->SetLinearCal(std::move(linear));
    raw->SetOffset(0.5);
    ASSERT_TRUE(bench.Resolve());
    // 3 * 2 + 1 = 7, less the offset 0.5, gives 6.5. Taking the offset off first would give 2.5 *
    // 2 + 1 = 6.
    bench.Block({3});
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{0, 6.5}}));
}

TEST(MacroCalibrations, APolynomialCorrectionRunsAfterItsIndependentMeasurement)
{
    MacroBench bench;
    KorvoMeasurementMacro* corrected =
        bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    bench.AddFromDatasheet(2, QStringLiteral("Type='RawDigital' DataSize='1'"));
    auto set = MakeMacroPart<PolynomialCalibrationSet>();
    // The id is all that is set here; Resolve turns it into the macro pointer checked below.
    set->mIndependentMeasurementID = 2;
    set->mOwnerMacro = corrected;
    set->mCoefficientCount = 2;
    // Coefficients are stored from the constant term upwards. With an independent value of 4 the
    // correction is 1 + 0.5 * 4 = 3, which is subtracted from the reading: 10 - 3 = 7.
    set->mCoefficients[0] = 1.0;
    set->mCoefficients[1] = 0.5;
    // The set's ownership moves to the macro on the next line, so a plain pointer is kept to
    // inspect it after Resolve.
    PolynomialCalibrationSet* raw = set.get();
    corrected->SetPolynomialCal(std::move(set));
    ASSERT_TRUE(bench.Resolve());
    EXPECT_EQ(raw->mIndependentMacro, bench.Measurement(2)->GetMacro());
    // The corrected macro waits for its independent one, though it reads no input.
    EXPECT_EQ(bench.mList.GetMacros().back(), corrected);

    // Fields in list order: the independent measurement's byte comes first.
    bench.Block({4, 10});
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{0, 10.0 - (1.0 + 0.5 * 4.0)}}));
}

} // namespace
