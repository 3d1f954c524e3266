#pragma once

#include <QChar>
#include <QString>

// Small text helpers: date-format building, style-text conversion, identifier checks for user-typed names.

// Joins the parts of an order such as "M_D_Y" with separator: "D" gives dd or d, "M" MM or M, "Y" yyyy or yy;
// other parts add nothing but their separator.
QString BuildDateFormat(const QString& order, const QString& separator, bool twoDigitDay, bool twoDigitMonth,
                        bool fourDigitYear);
// Rewrites every "font-size:<n>pt;" of a style text as whole pixels at the given dots per inch.
void ConvertFontSizesToPixels(QString& style, double dotsPerInch);
// True when the text holds an ASCII digit.
bool ContainsDigit(const QString& text);
bool ContainsAnyOf(const QString& text, const QString& characters);
// Appends to result the input without the characters an identifier may not hold (a non-letter first
// character, any later non-identifier character); true when something was left out.
bool SanitizeIdentifier(const QString& input, QString& result);
bool IsInvalidIdentifierChar(QChar c, bool strict);
bool IsInvalidIdentifier(const QString& text, bool allowEmpty);
// Bytes of the text's UTF-16 form.
int GetStringByteSize(const QString& text);
