/*
 * Checks how number texts are read into doubles and what the parser reports about the way they
 * were written. A table of rows drives one parameterised test over the overload with all the
 * outputs. The fixture tests after it use the shorter overloads for exact rounding, overflow, the
 * decimal point setting, cleared marks, round trips through the formatter and a C locale with a
 * decimal comma. Two of them change shared settings or texts in place, and their bodies do not put
 * them back.
 */
#include "core/format/FormattingState.h"

#include "support/CommaDecimalLocale.h"

#include <cmath>
#include <limits>

namespace {

// One row: the input and the outputs it must produce. The rows are filled by position, so a new
// field has to go at the same place in each of them.
struct Parse
{
    const char* text; // UTF-8
    // Also UTF-8 and possibly more than one byte, as in the row with Arabic digits.
    const char* decimalPoint;
    // On an error this is what was read before the parser stopped: "4,5" with a "." point gives 4.
    double value;
    bool error;
    // Counts digits as written, trailing zeros included: "007.50" gives 2.
    int fractionDigits;
    // Held within -308 to 308, so "1E400" reports 308; 0 when no exponent was read.
    int exponent;
    // True for "1.2E", where the digits are missing, but false for "2x10", which has no power
    // after the ten.
    bool exponentSeen;
    // Digits before the exponent on both sides of the point, 3 for "2.50x10^-4"; stays 0 when no
    // exponent was seen, however many digits the text has.
    int mantissaDigits;
    // Narrower than error: "1.2E" sets both, while "2x10" sets only error.
    bool incompleteExponent;
    // 0 for the letter E, 1 for "*10^", 2 for "x10" and 3 for no exponent mark. A broken "2x1"
    // still reports 2.
    int notation;
};

class StringToDoubleTest : public FormattingTest, public ::testing::WithParamInterface<Parse>
{
};

TEST_P(StringToDoubleTest, ReadsValueAndHowItWasWritten)
{
    const Parse& c = GetParam();
    // Each output starts at a value the row does not expect, so one the parser never writes fails
    // the test. A row expecting an exponent of -1 would lose that protection.
    bool error = !c.error;
    int fractionDigits = -1;
    int exponent = -1;
    bool exponentSeen = !c.exponentSeen;
    int mantissaDigits = -1;
    bool incomplete = !c.incompleteExponent;
    int notation = -1;
    const double value = ZNumberFormatter::StringToDouble(
        QString::fromUtf8(c.text), QString::fromUtf8(c.decimalPoint), &error, &fractionDigits, &exponent,
        &exponentSeen, &mantissaDigits, &incomplete, &notation);
    SCOPED_TRACE(c.text);
    // Infinity is compared exactly because EXPECT_DOUBLE_EQ allows 4 units in the last place,
    // which would let the largest finite double pass for it.
    if (std::isinf(c.value)) {
        EXPECT_EQ(value, c.value);
    } else {
        EXPECT_DOUBLE_EQ(value, c.value);
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fractionDigits, c.fractionDigits);
    EXPECT_EQ(exponent, c.exponent);
    EXPECT_EQ(exponentSeen, c.exponentSeen);
    EXPECT_EQ(mantissaDigits, c.mantissaDigits);
    EXPECT_EQ(incomplete, c.incompleteExponent);
    EXPECT_EQ(notation, c.notation);
}

// Blank texts are 0 without an error, spaces between digits are skipped, and a second decimal
// point is ignored, so "1.2.3" reads as 1.23. A second exponent is an error that keeps the first:
// "1E5E3" gives 1e5. Exponents too large even for an integer are clamped like the others.
INSTANTIATE_TEST_SUITE_P(Texts, StringToDoubleTest,
                         ::testing::Values(Parse{"1.5E3", ".", 1500, false, 1, 3, true, 2, false, 0},
                                           Parse{"2x10³", ".", 2000, false, 0, 3, true, 1, false, 2},
                                           Parse{"1.2E", ".", 1.2, true, 1, 0, true, 2, true, 0},
                                           Parse{"4,5", ".", 4, true, 0, 0, false, 0, false, 3},
                                           Parse{"", ".", 0, false, 0, 0, false, 0, false, 3},
                                           Parse{"   ", ".", 0, false, 0, 0, false, 0, false, 3},
                                           Parse{"-2.5e2", ".", -250, false, 1, 2, true, 2, false, 0},
                                           Parse{"1.5E-3", ".", 0.0015, false, 1, -3, true, 2, false, 0},
                                           Parse{"1.5E⁻³", ".", 0.0015, false, 1, -3, true, 2, false, 0},
                                           Parse{"2*10^3", ".", 2000, false, 0, 3, true, 1, false, 1},
                                           Parse{"2.50x10^-4", ".", 2.5e-4, false, 2, -4, true, 3, false, 2},
                                           Parse{"2x1", ".", 2, true, 0, 0, false, 0, false, 2},
                                           Parse{"2x10", ".", 2, true, 0, 0, false, 0, false, 2},
                                           Parse{"1E5E3", ".", 1e5, true, 0, 5, true, 1, false, 0},
                                           Parse{"1E400", ".", 1e308, false, 0, 308, true, 1, false, 0},
                                           Parse{"1E-400", ".", 1e-308, false, 0, -308, true, 1, false, 0},
                                           Parse{"1E99999999999999999999", ".", 1e308, false, 0, 308, true, 1,
                                                 false, 0},
                                           Parse{"12 345", ".", 12345, false, 0, 0, false, 0, false, 3},
                                           Parse{"+7", ".", 7, false, 0, 0, false, 0, false, 3},
                                           Parse{"1,5", ",", 1.5, false, 1, 0, false, 0, false, 3},
                                           Parse{"1.2.3", ".", 1.23, false, 2, 0, false, 0, false, 3},
                                           Parse{"007.50", ".", 7.5, false, 2, 0, false, 0, false, 3},
                                           Parse{"abc", ".", 0, true, 0, 0, false, 0, false, 3},
                                           Parse{"٣٫٥", "٫", 3.5, false, 1, 0, false, 0, false, 3}));

// Compares with EXPECT_EQ, since the tolerance of EXPECT_DOUBLE_EQ would hide an error in the last
// bit. Scaling an already rounded 1.1 by a rounded 0.1, for example, can miss the double nearest
// to 0.11.
TEST_F(FormattingTest, ParsedValuesAreCorrectlyRounded)
{
    EXPECT_EQ(ZNumberFormatter::StringToDouble("0.3"), 0.3);
    EXPECT_EQ(ZNumberFormatter::StringToDouble("1.1E-1"), 0.11);
    EXPECT_EQ(ZNumberFormatter::StringToDouble("123456789.123456789"), 123456789.123456789);
    EXPECT_EQ(ZNumberFormatter::StringToDouble("-0.000001"), -0.000001);
    // Beyond the range of a double the digits themselves decide between infinity and zero.
    const QString manyDigits = "1" + QString(400, '0');
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ZNumberFormatter::StringToDouble(manyDigits), inf);
    // The exponent does not rescue the value: 10^400 times 10^-5 is 10^395, still far above the
    // largest double.
    EXPECT_EQ(ZNumberFormatter::StringToDouble("-" + manyDigits + "E-5"), -inf);
    // The 1 stands at the 401st decimal place, so with E5 the value is 10^-396, below the smallest
    // subnormal double.
    EXPECT_EQ(ZNumberFormatter::StringToDouble("0." + QString(400, '0') + "1E5"), 0.0);
}

TEST_F(FormattingTest, IsNumberUsesTheLanguagesDecimalPoint)
{
    EXPECT_TRUE(ZNumberFormatter::IsNumber("3.5"));
    // Agrees with the table, where an empty text is read without an error.
    EXPECT_TRUE(ZNumberFormatter::IsNumber(""));
    EXPECT_FALSE(ZNumberFormatter::IsNumber("3,5"));
    EXPECT_FALSE(ZNumberFormatter::IsNumber("1,000.5"));
    // Changes the shared settings, which IsNumber and the overload without a decimal point
    // argument consult on the calls below.
    ZLocaleSettings::GetInstance().SetDecimalPoint(",");
    EXPECT_TRUE(ZNumberFormatter::IsNumber("3,5"));
    bool error = false;
    EXPECT_EQ(ZNumberFormatter::StringToDouble("3,5", &error), 3.5);
    EXPECT_FALSE(error);
}

// An empty string is a prefix of every text, so a parser that compared cleared marks without a
// check would find a sign or exponent everywhere.
TEST_F(FormattingTest, EmptyMarksNeverMatch)
{
    // A reference to the shared object, not a copy, so clearing the marks here reaches the static
    // parser.
    NumberFormatTexts& texts = ZNumberFormatter::SharedTexts();
    texts.mPositiveSign.clear();
    texts.mNegativeSign.clear();
    texts.mExponentLetter.clear();
    bool error = false;
    EXPECT_EQ(ZNumberFormatter::StringToDouble("12", QString(), &error), 12);
    EXPECT_FALSE(error);
    // With the negative sign cleared, "-" is just an unknown character. Only the error flag is
    // checked, not the value.
    ZNumberFormatter::StringToDouble("-12", QString(), &error);
    EXPECT_TRUE(error);
}

TEST_F(FormattingTest, RoundTripOfFormattedTexts)
{
    for (double v : {3.14159, -2.5e-7, 6.02e23, 0.0, -12345.678}) {
        ZNumberFormatter f;
        f.SetOutputFormatMode(0);
        f.SetRadedudoroNotation(15);
        const QString text = f.Format(v);
        // Starts as true so that the parser has to clear it.
        bool error = true;
        EXPECT_DOUBLE_EQ(ZNumberFormatter::StringToDouble(text, &error), v) << text.toStdString();
        EXPECT_FALSE(error);
    }
}

// Machine-readable numbers of these helpers do not follow the C library's decimal comma.
TEST_F(FormattingTest, CommaCLocaleChangesNothing)
{
    CommaDecimalLocale comma;
    // Stops here if the locale could not be set, because the checks below would then pass without
    // testing anything.
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    ZNumberFormatter f;
    EXPECT_EQ(f.Format(3.14159), "3.14");
    EXPECT_EQ(f.Format(0.00045), QString::fromUtf8("4.50x10⁻⁴"));
    EXPECT_EQ(ZNumberFormatter::FormatFixed(2.5, true, 6, false, true), "2.5");
    EXPECT_EQ(ZNumberFormatter::StringToDouble("0.3"), 0.3);
    EXPECT_EQ(ZNumberFormatter::StringToDouble("1.5E3"), 1500);
    bool error = false;
    // The comma is still refused: the decimal point comes from the application's settings, not
    // from the C locale.
    ZNumberFormatter::StringToDouble("1,5", &error);
    EXPECT_TRUE(error);
    ZNumberFormatter latitude;
    latitude.SetOutputFormatMode(5);
    latitude.SetRangeUpper(90);
    // The fraction of a degree becomes minutes: 0.7 x 60 = 42.00.
    EXPECT_EQ(latitude.Format(45.7), QString::fromUtf8("N 45°42.00"));
}

} // namespace
