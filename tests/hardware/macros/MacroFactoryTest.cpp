/*
 * Checks how datasheet attributes become macro objects: which class, kind and data width a type
 * gives, and how lists, numbers and flags are read. A bench creates each macro from an attribute
 * string, and most tests inspect it straight away, without resolving or sending data. Malformed or
 * surplus items do not stop creation; they are skipped, read as zero or logged, depending on the
 * attribute. Numbers use a decimal point whatever the locale, since the comma separates list
 * items.
 */
#include "hardware/macros/KorvoMacroCustomTimer.h"
#include "hardware/macros/KorvoMacroDerivedCombination.h"
#include "hardware/macros/KorvoMacroDerivedSignal.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMacroRawValue.h"

#include "MacroFakes.h"
#include "support/CommaDecimalLocale.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <typeindex>

namespace {

struct TypeCase
{
    const char* attributes;
    // A type_index can be stored and compared by value, which a type_info, not being copyable,
    // does not allow.
    std::type_index type;
    int32_t kind;
    // The data size the macro reports, which can differ from the DataSize attribute: 5 selects the
    // 4-byte float and reports 4.
    int32_t width;
};

class MacroFactoryTypeTest : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(MacroFactoryTypeTest, TheTypeChoosesClassKindAndWidth)
{
    const TypeCase& c = GetParam();
    MacroBench bench;
    KorvoMeasurementMacro* macro = bench.AddFromDatasheet(1, QString::fromLatin1(c.attributes));
    // Compares the exact dynamic type. A dynamic_cast would also accept a derived class and so
    // miss a wrong choice between related ones.
    EXPECT_EQ(std::type_index(typeid(*macro)), c.type) << typeid(*macro).name();
    EXPECT_EQ(macro->GetKind(), c.kind);
    EXPECT_EQ(macro->GetDataSize(), c.width);
    EXPECT_EQ(macro->GetMeasurement(), bench.Measurement(1));
}

// Some rows fix less obvious rules. An unsupported size gives the empty macro but keeps the kind
// and the size asked for, as with RawDigital and 3. A size that is no number reads as 0. Type
// names are case-sensitive, so "direct" is unknown. A derivative that is not visible gets the
// empty macro. An Equation or TimerTest attribute outranks the type: the result is the plain base
// macro with kind -1 and width 0, even where a DataSize is given.
INSTANTIATE_TEST_SUITE_P(
    MacroFactory, MacroFactoryTypeTest,
    ::testing::Values(
        TypeCase{"Type='Direct'", typeid(KorvoMacroDirect4), 0, 4},
        TypeCase{"Type='RawAnalog' DataSize='1'", typeid(KorvoMacroRawAnalog1), 1, 1},
        TypeCase{"Type='RawAnalog' DataSize='2'", typeid(KorvoMacroRawAnalog2), 1, 2},
        TypeCase{"Type='RawAnalog' DataSize='4'", typeid(KorvoMacroRawAnalog4), 1, 4},
        TypeCase{"Type='RawAnalog' DataSize='8'", typeid(KorvoMacroNone), 1, 8},
        TypeCase{"Type='RawDigital' DataSize='0'", typeid(KorvoMacroRawDigital0), 2, 0},
        TypeCase{"Type='RawDigital' DataSize='1'", typeid(KorvoMacroRawDigital1), 2, 1},
        TypeCase{"Type='RawDigital' DataSize='2'", typeid(KorvoMacroRawDigital2), 2, 2},
        TypeCase{"Type='RawDigital' DataSize='2' TwosComp='1'", typeid(KorvoMacroRaw2sComp2), 2, 2},
        TypeCase{"Type='RawDigital' DataSize='4'", typeid(KorvoMacroRawDigital4), 2, 4},
        TypeCase{"Type='RawDigital' DataSize='5'", typeid(KorvoMacroRawFloat4), 2, 4},
        TypeCase{"Type='RawDigital' DataSize='8'", typeid(KorvoMacroRawFloat8), 2, 8},
        TypeCase{"Type='RawDigital' DataSize='3'", typeid(KorvoMacroNone), 2, 3},
        TypeCase{"Type='RawDigital' DataSize='x'", typeid(KorvoMacroRawDigital0), 2, 0},
        TypeCase{"Type='UserCal'", typeid(KorvoMacroSimpleCal), 7, 0},
        TypeCase{"Type='FactoryCal'", typeid(KorvoMacroSimpleCal), 3, 0},
        TypeCase{"Type='Absorbance'", typeid(KorvoMacroAbsorbance), 4, 0},
        TypeCase{"Type='LinearConv'", typeid(KorvoMacroLinearConv), 4, 0},
        TypeCase{"Type='Select'", typeid(KorvoMacroSelect), 4, 0},
        TypeCase{"Type='Constant'", typeid(KorvoMacroConstant), 4, 0},
        TypeCase{"Type='Derivative'", typeid(KorvoMacroDerivative), 4, 0},
        TypeCase{"Type='Derivative' Visible='0'", typeid(KorvoMacroNone), 4, 0},
        TypeCase{"Type='TwoInputCombo'", typeid(KorvoMacro2InCombo), 8, 0},
        TypeCase{"Type='CustomTimer'", typeid(KorvoMacroCustomTimer), 4, 0},
        TypeCase{"Type='direct'", typeid(KorvoMacroNone), 4, 0}, TypeCase{"", typeid(KorvoMacroNone), 4, 0},
        TypeCase{"Type='Constant' Equation='[2] + 1'", typeid(KorvoMeasurementMacro), -1, 0},
        TypeCase{"Type='RawDigital' DataSize='2' TimerTest='B0U0'", typeid(KorvoMeasurementMacro), -1, 0}));

TEST(MacroFactory, AnUnknownTypeIsLoggedAndYieldsNothing)
{
    LogCapture log;
    MacroBench bench;
    bench.AddFromDatasheet(1, QStringLiteral("Type='Bogus' Inputs='2'"));
    // Gives input 2 of the unknown measurement something to refer to, so that the list resolves
    // and the missing value is due to the type alone.
    bench.AddFromDatasheet(2, QStringLiteral("Type='Constant' Value='1'"));
    EXPECT_TRUE(log.Contains(QStringLiteral("Unrecognized measurement type 'Bogus'")));
    ASSERT_TRUE(bench.Resolve());
    bench.Block({0});
    EXPECT_TRUE(bench.Delivered(1).empty());
}

TEST(MacroFactory, InputsParamsAndLimitsAreReadInOrder)
{
    MacroBench bench;
    // Empty items are skipped and do not hold a place: "4,,2" gives the inputs 4 and 2, and "3e2"
    // lands in parameter 2, not 3. The inputs keep their written order. Of the limits the first
    // two count and the 9 is ignored.
    KorvoMeasurementMacro* macro = bench.AddFromDatasheet(
        1, QStringLiteral("Type='LinearConv' Inputs='4,,2' Params='1.5,-2,,3e2' Limits='-1,5,9'"));
    EXPECT_EQ(macro->GetInputIds(), (std::vector<int32_t>{4, 2}));
    EXPECT_EQ(macro->GetParam(0), 1.5);
    EXPECT_EQ(macro->GetParam(1), -2.0);
    EXPECT_EQ(macro->GetParam(2), 300.0);
    EXPECT_EQ(macro->GetParam(3), 0.0);
    EXPECT_TRUE(macro->AreLimitsEnabled());
    EXPECT_EQ(macro->GetLowerLimit(), -1.0);
    EXPECT_EQ(macro->GetUpperLimit(), 5.0);

    KorvoMeasurementMacro* one = bench.AddFromDatasheet(2, QStringLiteral("Type='LinearConv' Limits='7'"));
    // A single limit is not enough to switch the limits on.
    EXPECT_FALSE(one->AreLimitsEnabled());
}

TEST(MacroFactory, ParametersPastTheSixteenthAreIgnoredAndLogged)
{
    LogCapture log;
    MacroBench bench;
    QStringList params;
    for (int i = 1; i <= 18; ++i) {
        params << QString::number(i);
    }
    KorvoMeasurementMacro* macro = bench.AddFromDatasheet(
        1, QStringLiteral("ID='1' Type='LinearConv' Params='%1'").arg(params.join(',')));
    // Parameter n is stored at index n - 1, so index 15 holds the sixteenth. Index 16 is out of
    // range: reading it gives 0 and writing it is refused.
    EXPECT_EQ(macro->GetParam(15), 16.0);
    EXPECT_EQ(macro->GetParam(16), 0.0);
    EXPECT_FALSE(macro->SetParam(16, 1.0));
    EXPECT_TRUE(log.Contains(QStringLiteral("those past 16 are ignored")));
}

TEST(MacroFactory, NumbersAreReadWithADecimalPointWhateverTheLocale)
{
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    MacroBench bench;
    // The comma in the limits must still separate two numbers here, although it is the locale's
    // decimal sign.
    KorvoMeasurementMacro* macro = bench.AddFromDatasheet(
        1, QStringLiteral("Type='Constant' Value='2.5' Params='0.25' Limits='0.5,1.5'"));
    EXPECT_EQ(macro->GetValue(), 2.5);
    EXPECT_EQ(macro->GetParam(0), 0.25);
    EXPECT_EQ(macro->GetUpperLimit(), 1.5);
}

TEST(MacroFactory, CalibrationFlagsNeedExactlyFourItems)
{
    struct Case
    {
        const char* flags;
        std::array<bool, 4> expected;
    };
    // Any nonzero item counts as set, including 2 and -1. A list of three or five items is ignored
    // as a whole, leaving all four flags off.
    for (const Case& c :
         {Case{"1,0,1,1", {true, false, true, true}}, Case{"0,2,0,-1", {false, true, false, true}},
          Case{"1,1,1", {false, false, false, false}}, Case{"1,1,1,1,1", {false, false, false, false}}}) {
        MacroBench bench;
        auto* cal = dynamic_cast<KorvoMacroSimpleCal*>(bench.AddFromDatasheet(
            1, QStringLiteral("Type='UserCal' CalFlags='%1'").arg(QLatin1String(c.flags))));
        ASSERT_NE(cal, nullptr);
        EXPECT_EQ(cal->GetCalFlags(), c.expected) << c.flags;
    }
}

TEST(MacroFactory, TheUserCalibrationOfTwoSensorsLagsOneSample)
{
    // Two sensor ids turn the lag on; 208, right next to one of them, shows that neighbouring ids
    // are not affected.
    for (const int32_t id : {207, 21013, 208}) {
        MacroBench bench(id);
        auto* cal =
            dynamic_cast<KorvoMacroSimpleCal*>(bench.AddFromDatasheet(1, QStringLiteral("Type='UserCal'")));
        ASSERT_NE(cal, nullptr);
        EXPECT_EQ(cal->IsLagOneSample(), id != 208) << "sensor " << id;
    }
}

TEST(MacroFactory, SelectorsAndConstantsTakeTheirAttributes)
{
    MacroBench bench;
    auto* select = dynamic_cast<KorvoMacroSelect*>(
        bench.AddFromDatasheet(1, QStringLiteral("Type='Select' AssociatedRangeIndex='3'")));
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->GetAssociatedRangeIndex(), 3);
    // Nothing is selected after creation alone; the list has not been resolved here.
    EXPECT_EQ(select->GetSelected(), nullptr);
    // A value that is no number reads as 0.
    EXPECT_EQ(bench.AddFromDatasheet(2, QStringLiteral("Type='Constant' Value='abc'"))->GetValue(), 0.0);
}

} // namespace
