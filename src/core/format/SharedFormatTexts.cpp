#include "core/format/SharedFormatTexts.h"

#include "core/format/FormatConstants.h"
#include "core/format/ZNumberFormatter.h"
#include "core/strings/LabelFormats.h"

void InstallSharedFormatTexts()
{
    NumberFormatTexts& texts = ZNumberFormatter::SharedTexts();
    const QString infinity{QChar(FormatConstants::kInfinitySign)};
    texts.mPositiveSign = QStringLiteral("+");
    texts.mNegativeSign = QStringLiteral("-");
    texts.mExponentLetter = QStringLiteral("E");
    texts.mTimesSign = QStringLiteral("x");
    texts.mStar = QStringLiteral("*");
    texts.mPositiveInfinity = infinity;
    texts.mNegativeInfinity = "-" + infinity;
    texts.mNotANumber = QStringLiteral("NAN");
    texts.mExponentTemplates[0] = QStringLiteral("%1E%2");
    texts.mExponentTemplates[1] = QStringLiteral("%1*10%2");
    texts.mExponentTemplates[2] = QStringLiteral("%1x10%2");
    texts.mPowerMark = QStringLiteral("^");

    LabelFormatTexts formats;
    formats.mUnitsFormat = QStringLiteral("%1 (%2)");
    formats.mTwoLineUnitsFormat = QStringLiteral("%1\n(%2)");
    formats.mPortFormat = QStringLiteral("%1, Port %2");
    formats.mChannelFormat = QStringLiteral("%1, Ch %2");
    formats.mFreePartFormat = QStringLiteral("%1, %2");
    formats.mLabelFormat = QStringLiteral("%1, %2");
    formats.mPairFormat = QStringLiteral("%1, %2");
    formats.mBracketFormat = QStringLiteral("(%1)");
    SetLabelFormats(formats);
}
