#include "core/format/FormattingState.h"
#include "support/NaN.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const QString kInfinity(QChar(0x221E));

struct Layout
{
    int mode;
    int digits;
    int exponentFormat;
    bool superscript;
    double value;
    const char* expected; // UTF-8
};

QString Formatted(const Layout& c)
{
    ZNumberFormatter f;
    f.SetOutputFormatMode(c.mode);
    f.SetDigitCount(c.digits);
    f.SetExponentFormat(c.exponentFormat);
    f.SetSuperscriptExponent(c.superscript);
    return f.FormatValue(c.value);
}

class LayoutTest : public FormattingTest, public ::testing::WithParamInterface<Layout>
{
};

TEST_P(LayoutTest, WritesTheExpectedText)
{
    const Layout& c = GetParam();
    EXPECT_EQ(Formatted(c), QString::fromUtf8(c.expected))
        << "mode " << c.mode << " digits " << c.digits << " value " << c.value;
}

// The defaults: fixed mode, 2 decimals, switch at -4 and 7, times form with superscripts.
INSTANTIATE_TEST_SUITE_P(
    Defaults, LayoutTest,
    ::testing::Values(Layout{1, 2, 2, true, 3.14159, "3.14"}, Layout{1, 2, 2, true, -3.14159, "-3.14"},
                      Layout{1, 2, 2, true, -0.001, "0.00"}, Layout{1, 2, 2, true, 0, "0.00"},
                      Layout{1, 2, 2, true, 4.5678e7, "4.57x10⁷"},
                      Layout{1, 2, 2, true, 0.00045, "4.50x10⁻⁴"},
                      Layout{1, 0, 2, true, 9999999.6, "10000000"}, Layout{1, 2, 2, true, 0.001, "0.00"},
                      Layout{1, 2, 2, true, -12345.678, "-12345.68"}));

INSTANTIATE_TEST_SUITE_P(
    SignificantFigures, LayoutTest,
    ::testing::Values(Layout{2, 3, 2, true, 45678, "45700"}, Layout{2, 3, 2, true, 456.78, "457"},
                      Layout{2, 3, 2, true, 4.5678, "4.57"}, Layout{2, 3, 2, true, 0.045678, "0.0457"},
                      Layout{2, 3, 2, true, 9.996, "10.0"}, Layout{2, 3, 2, true, 0, "0.00"},
                      Layout{2, 1, 2, true, 0.96, "1"}, Layout{2, 3, 2, true, -0.0001, "-1.00x10⁻⁴"}));

INSTANTIATE_TEST_SUITE_P(Engineering, LayoutTest,
                         ::testing::Values(Layout{3, 3, 0, false, 45678, "45.678E+3"},
                                           Layout{3, 3, 0, false, 0.045678, "45.678E-3"},
                                           Layout{3, 3, 0, false, 456.78, "456.780"},
                                           Layout{3, 3, 0, false, 0.00045678, "456.780E-6"},
                                           Layout{3, 3, 0, false, 0.0045678, "4.568E-3"},
                                           Layout{3, 3, 0, false, 999.9996, "1.000E+3"},
                                           Layout{3, 3, 0, false, 0.0099996, "10.000E-3"},
                                           Layout{3, 3, 0, false, 0, "0.000"},
                                           Layout{3, 0, 0, false, 45678, "46E+3"},
                                           Layout{3, 2, 2, true, 4.5678e9, "4.57x10⁹"},
                                           Layout{3, 3, 0, false, 4.5678e10, "45.678E+9"}));

INSTANTIATE_TEST_SUITE_P(
    Scientific, LayoutTest,
    ::testing::Values(Layout{0, 3, 0, false, 0, "0.00E0"}, Layout{0, 3, 0, false, 4567, "4.57E+3"},
                      Layout{0, 3, 0, false, 0.012345, "1.23E-2"}, Layout{0, 3, 0, true, 12345, "1.23E+⁴"},
                      Layout{0, 3, 0, true, 0.00012345, "1.23E⁻⁴"},
                      Layout{0, 3, 1, false, 12345, "1.23*10^4"}, Layout{0, 3, 1, true, 12345, "1.23*10⁴"},
                      Layout{0, 3, 2, false, 12345, "1.23x10^4"},
                      Layout{0, 3, 2, false, 0.00012345, "1.23x10^-4"},
                      Layout{0, 3, 2, true, 1.5, "1.50x10⁰"}, Layout{0, 3, 3, false, 12345, "1.23"},
                      Layout{0, 1, 0, false, 45678, "5E+4"}, Layout{0, 3, 0, false, 9.996, "1.00E+1"},
                      Layout{0, 3, 0, false, -4567, "-4.57E+3"}));

// Half a unit of the last kept place is added to the magnitude of the value as written.
INSTANTIATE_TEST_SUITE_P(
    Rounding, LayoutTest,
    ::testing::Values(Layout{1, 2, 2, true, 2.675, "2.68"}, Layout{1, 2, 2, true, 1.005, "1.01"},
                      Layout{1, 2, 2, true, 0.125, "0.13"}, Layout{1, 2, 2, true, -0.125, "-0.13"},
                      Layout{1, 0, 2, true, 2.5, "3"}, Layout{1, 0, 2, true, -2.5, "-3"},
                      Layout{1, 0, 2, true, 0.5, "1"}, Layout{1, 0, 2, true, 0.3, "0"},
                      Layout{1, 2, 2, true, 9.995, "10.00"}, Layout{1, 2, 2, true, 0.0096, "0.01"},
                      Layout{1, 2, 2, true, 0.0045, "0.00"}, Layout{1, 2, 2, true, -0.0049, "0.00"},
                      Layout{1, 15, 2, true, 1.0 / 3.0, "0.333333333333333"},
                      Layout{1, 15, 2, true, 0.1, "0.100000000000000"},
                      Layout{1, 3, 2, true, 1234567.8915, "1234567.892"},
                      Layout{2, 3, 2, true, 0.0012345, "0.00123"}, Layout{2, 2, 2, true, 0.0125, "0.013"}));

TEST_F(FormattingTest, NotANumberAndInfinitiesHaveTheirOwnTexts)
{
    ZNumberFormatter f;
    EXPECT_EQ(f.FormatValue(kNaN), "NAN");
    EXPECT_EQ(f.FormatValue(kInf), kInfinity);
    EXPECT_EQ(f.FormatValue(-kInf), "-" + kInfinity);
    EXPECT_EQ(f.FormatValue(1e308), kInfinity);
    EXPECT_EQ(f.FormatValue(-DBL_MAX), "-" + kInfinity);
    // Below 10^-307 a value counts as zero, without a sign.
    EXPECT_EQ(f.FormatValue(1e-308), "0.00");
    EXPECT_EQ(f.FormatValue(-4.9e-324), "0.00");
    EXPECT_EQ(f.FormatValue(-0.0), "0.00");
}

TEST_F(FormattingTest, TextsBeforeInstallationAreEmpty)
{
    NumberFormatTexts& texts = ZNumberFormatter::SharedTexts();
    texts.mNotANumber.clear();
    texts.mPositiveInfinity.clear();
    texts.mNegativeSign.clear();
    texts.mExponentTemplates[2].clear();
    ZNumberFormatter f;
    EXPECT_EQ(f.FormatValue(kNaN), "");
    EXPECT_EQ(f.FormatValue(kInf), "");
    EXPECT_EQ(f.FormatValue(-2.5), "2.50");
    EXPECT_EQ(f.FormatValue(4.5678e7), "");
}

TEST_F(FormattingTest, ZeroBandWritesZerosOnly)
{
    struct Case
    {
        int mode;
        int digits;
        const char* expected;
    } cases[] = {{1, 2, "0.00"}, {2, 3, "0.00"}, {3, 3, "0.000"}, {0, 3, "0.00"}, {1, 0, "0"}, {2, 1, "0"}};
    for (const Case& c : cases) {
        for (double v : {0.0005, -0.0005, 0.001, -0.001}) {
            ZNumberFormatter f;
            f.SetOutputFormatMode(c.mode);
            f.SetDigitCount(c.digits);
            f.SetZeroThresholdAllowed(true);
            f.SetZeroBand(-0.001, 0.001);
            EXPECT_EQ(f.FormatValue(v), c.expected) << c.mode << " " << v;
        }
    }
    ZNumberFormatter f;
    f.SetZeroThresholdAllowed(true);
    f.SetZeroBand(-0.001, 0.001);
    EXPECT_EQ(f.FormatValue(0.0011), "0.00");
    EXPECT_EQ(f.FormatValue(-0.0051), "-0.01");
}

TEST_F(FormattingTest, RangeValidationActions)
{
    struct Case
    {
        int action;
        double value;
        const char* expected;
    } cases[] = {{0, 11, "11.00"}, {1, 11, "***"}, {2, 11, "11.00 >"}, {3, 11, "10.00"}, {2, -1, "-1.00 <"},
                 {3, -1, "0.00"},  {1, -1, "***"}, {2, 5, "5.00"},     {2, 10, "10.00"}, {1, 1e9, "***"}};
    for (const Case& c : cases) {
        ZNumberFormatter f;
        f.SetRangeLower(0);
        f.SetRangeUpper(10);
        f.SetRangeValidation(true, c.action);
        EXPECT_EQ(f.FormatValue(c.value), c.expected) << "action " << c.action << " value " << c.value;
    }
}

TEST_F(FormattingTest, RangeStatusIsKeptWithoutValidation)
{
    ZNumberFormatter f;
    f.SetRangeLower(0);
    f.SetRangeUpper(10);
    EXPECT_EQ(f.FormatValue(11), "11.00");
    EXPECT_EQ(f.GetRangeStatus(), 2);
    EXPECT_EQ(f.GetValidatedValue(), 11);
    // Switching validation on re-applies the stored value at once.
    f.SetRangeValidation(true, 3);
    EXPECT_EQ(f.GetValidatedValue(), 10);
    EXPECT_EQ(f.FormatValue(11), "10.00");
    f.FormatValue(-3);
    EXPECT_EQ(f.GetRangeStatus(), 3);
    EXPECT_EQ(f.GetValidatedValue(), 0);
}

TEST_F(FormattingTest, RangeBoundsKeepLowerBelowUpper)
{
    ZNumberFormatter f;
    double lower = 0;
    double upper = 0;
    f.GetRange(lower, upper);
    EXPECT_EQ(lower, -FormatConstants::kDefaultRangeBound);
    EXPECT_EQ(upper, FormatConstants::kDefaultRangeBound);
    f.SetRangeLower(5);
    f.SetRangeUpper(3); // not above the lower bound: ignored
    f.GetRange(lower, upper);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, FormatConstants::kDefaultRangeBound);
    f.SetRangeUpper(kInf);
    f.SetRangeLower(-kInf);
    f.SetRangeLower(kNaN);
    f.GetRange(lower, upper);
    EXPECT_EQ(lower, -FormatConstants::kDefaultRangeBound);
    EXPECT_EQ(upper, FormatConstants::kDefaultRangeBound);
}

TEST_F(FormattingTest, NegativeNumberFormats)
{
    const char* expected[] = {"(3.14)", "-3.14", "- 3.14", "3.14-", "3.14 -", "3.14"};
    for (int format = 0; format <= 5; ++format) {
        ZNumberFormatter f;
        f.SetNegativeNumberFormat(format);
        EXPECT_EQ(f.FormatValue(-3.14159), expected[format]) << format;
    }
}

TEST_F(FormattingTest, LatitudeAndLongitude)
{
    struct Case
    {
        double upper;
        double value;
        const char* expected;
    } cases[] = {{90, 45.7, "N 45°42.00"},
                 {90, 45.05, "N 45°03.00"},
                 {180, -122.25, "W 122°15.00"},
                 {90, 45.999, "N 45°59.94"},
                 {90, -0.5, "S 0°30.00"},
                 {180, 12.5, "E 12°30.00"},
                 {1000, 45.7, "+ 45°42.00"},
                 {1000, -45.7, "- 45°42.00"},
                 // The zero goes in front only while the rounded minutes have one digit.
                 {90, 45.16665, "N 45°10.00"},
                 {90, 45.999999, "N 45°60.00"}};
    for (const Case& c : cases) {
        ZNumberFormatter f;
        f.SetOutputFormatMode(5);
        f.SetRangeUpper(c.upper);
        EXPECT_EQ(f.FormatValue(c.value), QString::fromUtf8(c.expected)) << c.value;
    }
    ZNumberFormatter noDecimals;
    noDecimals.SetOutputFormatMode(5);
    noDecimals.SetRangeUpper(90);
    noDecimals.SetFixedDecimals(0);
    EXPECT_EQ(noDecimals.FormatValue(45.7), QString::fromUtf8("N 45°42"));
}

TEST_F(FormattingTest, DurationsDropSecondsAfterRounding)
{
    struct Case
    {
        int mode;
        double value;
        const char* expected;
    } cases[] = {{4, -90, "-00:01"},
                 {4, 59.6, "00:01"},
                 {4, 93784, "1d 02:03"},
                 {6, 93784000, "1d 02:03"},
                 {6, 59999, "00:00"},
                 {4, 0, "00:00"},
                 {4, 1e300, "106751991167300d 15:30"}};
    for (const Case& c : cases) {
        ZNumberFormatter f;
        f.SetOutputFormatMode(c.mode);
        f.SetDurationMode(true);
        EXPECT_EQ(f.FormatValue(c.value), c.expected) << c.value;
    }
}

TEST_F(FormattingTest, DateModesUseThePatternList)
{
    SetProgramTimeZoneOffset(3600);
    ZNumberFormatter f;
    f.SetOutputFormatMode(4);
    f.SetDateTimeFormatIndex(8);
    EXPECT_EQ(f.FormatValue(0), "01/01/1970");
    f.SetDateTimeFormatIndex(1);
    EXPECT_EQ(f.FormatValue(0.9), "01/01/1970 01:00:00 !am!");
    f.SetDateTimeFormatIndex(0);
    EXPECT_EQ(f.FormatValue(0), "");
    f.SetDateTimeFormatIndex(42);
    EXPECT_EQ(f.FormatValue(0), "");
    EXPECT_EQ(f.FormatValue(1e300), "");

    ZLocaleSettings::GetInstance().Set24HourClock(true);
    ZNumberFormatter::UpdateDateTimeFormatsAndSeparators();
    f.SetDateTimeFormatIndex(5);
    EXPECT_EQ(f.FormatValue(0), "01:00:00");
    // Numeric output lays a date value out as a plain number.
    f.SetNumericOutput(true);
    EXPECT_EQ(f.FormatValue(1234.5), "1234.50");
}

TEST_F(FormattingTest, TextCacheFollowsValueAndSettings)
{
    ZNumberFormatter f;
    EXPECT_EQ(f.Format(1), "1.00");
    EXPECT_EQ(f.Format(1), "1.00");
    f.SetFixedDecimals(3);
    EXPECT_EQ(f.Format(1), "1.000");
    f.SetValue(2);
    EXPECT_EQ(f.Format(2), "2.000");
    EXPECT_EQ(f.Format(kNaN), "NAN");
    EXPECT_EQ(f.Format(-2), "-2.000");
    f.SetNegativeNumberFormat(0);
    EXPECT_EQ(f.Format(-2), "(2.000)");
}

TEST_F(FormattingTest, DigitCountSettersClamp)
{
    ZNumberFormatter f;
    EXPECT_FALSE(f.SetFixedDecimals(20));
    EXPECT_EQ(f.GetFixedDecimals(), 15);
    EXPECT_FALSE(f.SetFixedDecimals(-1));
    EXPECT_EQ(f.GetFixedDecimals(), 0);
    EXPECT_FALSE(f.SetSignificantFigures(0));
    EXPECT_EQ(f.GetSignificantFigures(), 1);
    EXPECT_FALSE(f.SetRadedudoroNotation(16));
    EXPECT_EQ(f.GetRadedudoroNotation(), 15);
    EXPECT_FALSE(f.SetEngineeringNotation(-3));
    EXPECT_EQ(f.GetEngineeringNotation(), 0);
    EXPECT_TRUE(f.SetEngineeringNotation(4));
    f.SetOutputFormatMode(2);
    EXPECT_TRUE(f.SetDigitCount(5));
    EXPECT_EQ(f.GetSignificantFigures(), 5);
    f.SetOutputFormatMode(5);
    EXPECT_FALSE(f.SetDigitCount(5));
    EXPECT_EQ(f.GetDigitCount(), 0);
    f.SetDefaultDigitCounts();
    EXPECT_EQ(f.GetSignificantFigures(), 3);
    EXPECT_EQ(f.GetFixedDecimals(), 2);

    ZNumberFormatter scientific(1.5, 0, 20);
    EXPECT_EQ(scientific.GetOutputFormatMode(), 0);
    EXPECT_EQ(scientific.GetRadedudoroNotation(), 15);
    ZNumberFormatter fixed(1.5, 1, -2);
    EXPECT_EQ(fixed.GetFixedDecimals(), 0);
    EXPECT_EQ(fixed.GetValue(), 1.5);
}

TEST_F(FormattingTest, CopiesCompareBySettingsAndMarkers)
{
    ZNumberFormatter a;
    ZNumberFormatter b;
    EXPECT_FALSE(a != b);
    a.SetFixedDecimals(4);
    EXPECT_TRUE(a.GetModified());
    ZNumberFormatter copy(a);
    EXPECT_EQ(copy.GetFixedDecimals(), 4);
    EXPECT_FALSE(copy.GetModified());
    // A copy's modified marker is cleared, so it differs from its source.
    EXPECT_TRUE(a != copy);
    copy.SetModified(true);
    EXPECT_FALSE(a != copy);
    // Formatting clears the stale marker, which also takes part.
    copy.Format(1);
    EXPECT_TRUE(a != copy);

    ZNumberFormatter assigned;
    assigned.Format(7);
    assigned = a;
    EXPECT_TRUE(assigned.GetModified());
    EXPECT_EQ(assigned.Format(7), "7.0000");
    EXPECT_EQ(ZNumberFormatter(a).GetValue(), 0);

    ZNumberFormatter withNaN;
    withNaN.SetResolution(kNaN);
    ZNumberFormatter otherNaN;
    otherNaN.SetResolution(kNaN);
    EXPECT_TRUE(withNaN != otherNaN);

    // Both set the switch, so only its value differs.
    ZNumberFormatter numeric;
    numeric.SetNumericOutput(true);
    ZNumberFormatter forReading;
    forReading.SetNumericOutput(false);
    EXPECT_TRUE(numeric != forReading);
    forReading.SetNumericOutput(true);
    EXPECT_FALSE(numeric != forReading);
}

TEST_F(FormattingTest, FormatDirectLeavesTheStoredValue)
{
    ZNumberFormatter f;
    f.SetRangeLower(0);
    f.SetRangeUpper(10);
    f.SetRangeValidation(true, 2);
    EXPECT_EQ(f.Format(11), "11.00 >");
    // The marker follows the stored value's status; the exponent is in letter form.
    EXPECT_EQ(f.FormatDirect(5), "5.00 >");
    EXPECT_EQ(f.FormatDirect(12345678), "1.23E+7 >");
    EXPECT_EQ(f.GetValue(), 11);
    EXPECT_EQ(f.Format(11), "11.00 >");

    ZLocaleSettings::GetInstance().SetLanguage("arx", 1, 3);
    ZNumberFormatter arabic;
    EXPECT_EQ(arabic.FormatDirect(12345678), QString::fromUtf8("1.23x10⁷"));
}

TEST_F(FormattingTest, FormatFixedTrimsZeros)
{
    struct Case
    {
        double value;
        bool trim;
        int decimals;
        const char* expected;
    } cases[] = {{2.5, true, 6, "2.5"},      {2.0, true, 6, "2"},
                 {0, true, 6, "0"},          {0, false, 6, "0"},
                 {2.5, false, 3, "2.500"},   {-2.5, true, 6, "-2.5"},
                 {100, true, 2, "100"},      {-0.0001, true, 2, "-1.00x10⁻⁴"},
                 {1e8, true, 2, "1.00x10⁸"}, {3.14159, true, 20, "3.14159"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZNumberFormatter::FormatFixed(c.value, c.trim, c.decimals, false, true),
                  QString::fromUtf8(c.expected))
            << c.value;
    }
    EXPECT_EQ(ZNumberFormatter::FormatFixed(1e8, true, 2, false, false), "100000000");
}

TEST_F(FormattingTest, FormatInteger)
{
    EXPECT_EQ(ZNumberFormatter::FormatInteger(-17), "-17");
    EXPECT_EQ(ZNumberFormatter::FormatInteger(-17, false, false), "-17");
    EXPECT_EQ(ZNumberFormatter::FormatInteger(INT_MIN), "-2147483648");
    EXPECT_EQ(ZNumberFormatter::FormatInteger(0, false, true), "0");
    EXPECT_EQ(ZNumberFormatter::FormatInteger(42, false, true), "+42");
    EXPECT_EQ(ZNumberFormatter::FormatInteger(INT_MAX), "2147483647");
}

TEST_F(FormattingTest, CommaDecimalPoint)
{
    ResetFormattingState(GermanProvider());
    ZNumberFormatter f;
    EXPECT_EQ(f.Format(3.14159), "3,14");
    EXPECT_EQ(f.Format(-1234.5), "-1234,50");
    EXPECT_EQ(f.Format(0.00045), QString::fromUtf8("4,50x10⁻⁴"));
    f.SetOutputFormatMode(3);
    f.SetExponentFormat(0);
    f.SetSuperscriptExponent(false);
    EXPECT_EQ(f.Format(45678), "45,678E+3");
    EXPECT_EQ(ZNumberFormatter::FormatFixed(2.5, true, 6, false, true), "2,5");
    EXPECT_EQ(ZNumberFormatter::FormatFixed(2.0, true, 6, false, true), "2");
    EXPECT_EQ(ZNumberFormatter::StringToDouble("4,5"), 4.5);
    ZNumberFormatter latitude;
    latitude.SetOutputFormatMode(5);
    latitude.SetRangeUpper(90);
    EXPECT_EQ(latitude.Format(45.7), QString::fromUtf8("N 45°42,00"));
}

} // namespace

namespace {

// Runs in a fresh process under ctest; skipped when another test already made the first formatter.
TEST(FirstFormatterTest, TakesTheLanguageCurrentAtThatMoment)
{
    if (!ZNumberFormatter::SharedDateTimePatterns().mPatterns.isEmpty()) {
        GTEST_SKIP() << "a formatter was made earlier in this process";
    }
    ZLocaleSettings& locale = UseFixedLocale(GermanProvider(), "dd_MM_yyyy", ".", true);
    InstallSharedFormatTexts();
    ZNumberFormatter first;
    EXPECT_EQ(ZNumberFormatter::SharedDateTimePatterns().mPatterns.value(1), "dd.MM.yyyy HH:mm:ss");
    EXPECT_EQ(first.Format(2.5), "2,50");
    // A later change of the decimal point reaches every formatter, the first one too.
    locale.SetDecimalPoint(".");
    EXPECT_EQ(ZNumberFormatter().Format(2.5), "2.50");
    EXPECT_EQ(first.FormatDirect(2.5), "2.50");
    ResetFormattingState();
}

TEST_F(FormattingTest, InstallerReplacesTheDictionarySigns)
{
    NumberFormatTexts& texts = ZNumberFormatter::SharedTexts();
    texts.mPositiveSign = "plus";
    texts.mNegativeSign = "minus";
    InstallSharedFormatTexts();
    EXPECT_EQ(texts.mPositiveSign, "+");
    EXPECT_EQ(texts.mNegativeSign, "-");
    EXPECT_EQ(texts.mExponentTemplates[0], "%1E%2");
    EXPECT_EQ(texts.mExponentTemplates[1], "%1*10%2");
    EXPECT_EQ(texts.mExponentTemplates[2], "%1x10%2");
    EXPECT_EQ(texts.mNegativeInfinity, "-" + kInfinity);
    EXPECT_EQ(texts.mPowerMark, "^");
    EXPECT_EQ(texts.mStar, "*");
    EXPECT_EQ(texts.mTimesSign, "x");
    EXPECT_EQ(texts.mExponentLetter, "E");
}

} // namespace
