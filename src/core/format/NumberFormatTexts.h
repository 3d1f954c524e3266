#pragma once

#include "core/format/FormatConstants.h"

#include <QString>
#include <QStringList>

// The texts every number formatter shares. The engine start and the hardware bridge fill them
// (InstallSharedFormatTexts); until then signs, templates and the infinity and not-a-number texts are empty.
// The decimal point is not among them: formatters read the locale's at each use, so numbers are written
// and read with the point the typed-in columns and the calculation parser use, also after a language switch.
struct NumberFormatTexts
{
    QString mPositiveSign;
    QString mNegativeSign;
    QString mExponentLetter; // parsing
    QString mTimesSign;      // parsing
    QString mStar;           // parsing
    QString mPositiveInfinity;
    QString mNegativeInfinity;
    QString mNotANumber;
    QString mExponentTemplates[3]; // letter, star and times form: "%1E%2", "%1*10%2", "%1x10%2"
    QString mPowerMark;
    QString mSuperscriptMinus = QString(QChar(FormatConstants::kSuperscriptMinus));
    QString mSuperscriptPlus = QString(QChar(FormatConstants::kSuperscriptPlus));
    QString mSuperscriptDigits = QString::fromUtf16(FormatConstants::kSuperscriptDigits);
    QString mDegreeSign = QString(QChar(FormatConstants::kDegreeSign));
};

// The date/time patterns of the formatter's date modes (index = date/time format index) and the
// separators they were built with; built once, by the first formatter.
struct DateTimePatterns
{
    QStringList mPatterns;
    QString mHoursMinutesSeparator;
    QString mMinutesSecondsSeparator;
    QString mNumericDateSeparator;
};
