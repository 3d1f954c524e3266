#pragma once

#include <QStringList>

// Start values of the process-wide texts and tables of number, date and time formatting, and the
// boolean texts of XML attributes.
namespace FormatConstants {

constexpr char16_t kSuperscriptMinus = u'\u207B';
constexpr char16_t kSuperscriptPlus = u'\u207A';
// The superscript of digit d at index d, then superscript plus and minus.
constexpr char16_t kSuperscriptDigits[] =
    u"\u2070\u00B9\u00B2\u00B3\u2074\u2075\u2076\u2077\u2078\u2079\u207A\u207B";
constexpr char16_t kDegreeSign = u'\u00B0';
constexpr char16_t kInfinitySign = u'\u221E';

// Default range bounds of a number formatter: a tenth of the largest double (bits 0x7FB9999999999999).
constexpr double kDefaultRangeBound = 1.7976931348623158e307;

// Pattern letters of FormatDateTime; a letter's position indexes the two lists below.
constexpr char kDateTimePatternLetters[] = "dMyhHmsAa";
constexpr int kDateTimeTokenCodes[9] = {1, 5, 9, 11, 13, 15, 17, 19, 20};
constexpr int kDateTimeLongestRuns[9] = {4, 4, 4, 2, 2, 2, 2, 1, 1};

// Keys shown until the engine start replaces them with the language's names (Sunday and January first).
QStringList DefaultShortDayNames();
QStringList DefaultLongDayNames();
QStringList DefaultShortMonthNames();
QStringList DefaultLongMonthNames();
constexpr char kDefaultAmText[] = "!am!";
constexpr char kDefaultAmUpperText[] = "!AM!";
constexpr char kDefaultPmText[] = "!pm!";
constexpr char kDefaultPmUpperText[] = "!PM!";

// Dictionary ids of the names that replace the keys at engine start.
constexpr int kFirstLongDayNameId = 36000;
constexpr int kFirstShortDayNameId = 36007;
constexpr int kFirstLongMonthNameId = 36021;
constexpr int kFirstShortMonthNameId = 36033;
constexpr int kAmTextId = 36057;
constexpr int kPmTextId = 36058;
constexpr int kAmUpperTextId = 20084;
constexpr int kPmUpperTextId = 20085;

// Boolean attribute values of the experiment XML.
constexpr char kXmlTrueText[] = "TRUE";
constexpr char kXmlFalseText[] = "FALSE";

} // namespace FormatConstants
