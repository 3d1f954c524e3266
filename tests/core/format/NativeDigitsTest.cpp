#include "core/format/FormattingState.h"
#include "core/locale/LocaleTestPeer.h"

#include <climits>
#include <cstdlib>

namespace {

// Arabic-Indic text from a Western one: digits mapped, "." to the Arabic decimal separator.
QString Native(const char* western)
{
    QString text = QString::fromUtf8(western);
    const QString digits = ArabicIndicDigits();
    for (QChar& c : text) {
        if (c >= '0' && c <= '9') {
            c = digits.at(c.unicode() - '0');
        } else if (c == '.') {
            c = QChar(0x066B);
        }
    }
    return text;
}

class NativeDigitsTest : public FormattingTest
{
protected:
    void SetUp() override { ResetFormattingState(ArabicProvider()); }
};

TEST_F(NativeDigitsTest, FormatterTextsCarryNativeDigits)
{
    ZNumberFormatter f;
    EXPECT_EQ(f.Format(3.14159), Native("3.14"));
    EXPECT_EQ(f.Format(-3.14159), Native("-3.14"));
    // Times form: placeholders replaced as plain text, the power mark after the exponent.
    f.SetSuperscriptExponent(false);
    EXPECT_EQ(f.Format(4.5678e7), Native("4.57x107^"));
    f.SetSuperscriptExponent(true);
    EXPECT_EQ(f.Format(4.5678e7), Native("4.57x10") + QString::fromUtf8("⁷"));
    ZNumberFormatter latitude;
    latitude.SetOutputFormatMode(5);
    latitude.SetRangeUpper(90);
    EXPECT_EQ(latitude.Format(45.7), Native("N 45°42.00"));
}

TEST_F(NativeDigitsTest, FormatFixedPutsTheSignAfterTheNumber)
{
    EXPECT_EQ(ZNumberFormatter::FormatFixed(-2.5, true, 2, false, true), Native("2.5-"));
    EXPECT_EQ(ZNumberFormatter::FormatFixed(-2.5, true, 2, true, true), Native("-2.5"));
    EXPECT_EQ(ZNumberFormatter::FormatFixed(2.0, true, 2, false, true), Native("2"));
    EXPECT_EQ(ZNumberFormatter::FormatFixed(0, true, 2, false, true), Native("0"));
}

TEST_F(NativeDigitsTest, FormatIntegerPlacesSigns)
{
    EXPECT_EQ(ZNumberFormatter::FormatInteger(-17), Native("17-"));
    EXPECT_EQ(ZNumberFormatter::FormatInteger(-17, true), Native("-17"));
    EXPECT_EQ(ZNumberFormatter::FormatInteger(INT_MIN, true), Native("2147483648-"));
    EXPECT_EQ(ZNumberFormatter::FormatInteger(5, false, true), Native("5+"));
    EXPECT_EQ(ZNumberFormatter::FormatInteger(0), Native("0"));
}

TEST_F(NativeDigitsTest, Utf8ConversionAndCharacterChecks)
{
    char* converted = reinterpret_cast<char*>(1);
    ASSERT_TRUE(ZNumberFormatter::ToNativeDigitsUtf8("12.5", &converted));
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(QString::fromUtf8(converted), Native("12.5"));
    std::free(converted);
    converted = reinterpret_cast<char*>(1);
    EXPECT_FALSE(ZNumberFormatter::ToNativeDigitsUtf8("abc", &converted));
    EXPECT_EQ(converted, nullptr);
    converted = reinterpret_cast<char*>(1);
    EXPECT_FALSE(ZNumberFormatter::ToNativeDigitsUtf8(nullptr, &converted));
    EXPECT_EQ(converted, nullptr) << "a null text still clears the result";
    EXPECT_FALSE(ZNumberFormatter::ToNativeDigitsUtf8("1", nullptr));

    EXPECT_FALSE(ZNumberFormatter::ContainsNonNumericCharacters(Native("12.5").toUtf8().constData()));
    EXPECT_TRUE(ZNumberFormatter::ContainsNonNumericCharacters("12"));
    EXPECT_FALSE(ZNumberFormatter::ContainsNonNumericCharacters(nullptr));
    // A decimal point of more than one character is not accepted as the decimal character.
    ZLocaleSettings::GetInstance().SetDecimalPoint("..");
    EXPECT_TRUE(
        ZNumberFormatter::ContainsNonNumericCharacters(Native("1").append(QChar('.')).toUtf8().constData()));
}

TEST_F(NativeDigitsTest, ParsingReadsNativeDigits)
{
    bool error = true;
    EXPECT_EQ(ZNumberFormatter::StringToDouble(Native("12.5"), &error), 12.5);
    EXPECT_FALSE(error);
}

TEST_F(FormattingTest, WesternChecksAndRightToLeftMark)
{
    EXPECT_FALSE(ZNumberFormatter::ContainsNonNumericCharacters("12.5"));
    EXPECT_TRUE(ZNumberFormatter::ContainsNonNumericCharacters("12,5"));
    char* converted = nullptr;
    EXPECT_FALSE(ZNumberFormatter::ToNativeDigitsUtf8("12.5", &converted));

    ZLocaleSettingsTestPeer::CurrentLanguage(ZLocaleSettings::GetInstance()).mRightToLeft = true;
    const QString mark(QChar(0x200E));
    EXPECT_EQ(ZNumberFormatter::FormatInteger(-17), mark + "-17");
    EXPECT_EQ(ZNumberFormatter::FormatInteger(17), "17");
    EXPECT_EQ(ZNumberFormatter::FormatFixed(-2.5, true, 2, true, true), mark + "-2.5");
    EXPECT_EQ(ZNumberFormatter::FormatFixed(-2.5, true, 2, false, true), "-2.5");
}

} // namespace
