#include "core/format/ZNumberFormatter.h"

#include "core/format/DateTimeFormat.h"
#include "core/format/DecimalDigits.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/strings/Placeholders.h"
#include "core/strings/TextHelpers.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kMaxDigitCount = 15;
// Magnitudes from 10^308 show as infinity, below 10^-307 as zero.
constexpr int kOverflowExponent = 308;
constexpr int kZeroExponent = -307;

int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

const ZLocaleSettings& Locale()
{
    return ZLocaleSettings::GetInstance();
}

// Appends the digits of places high..low (high >= low) and returns whether any was not 0.
bool AppendPlaces(QString& text, const DecimalDigits& digits, int high, int low)
{
    bool nonZero = false;
    for (int place = high; place >= low; --place) {
        const int d = digits.At(place);
        nonZero = nonZero || d != 0;
        text += QChar('0' + d);
    }
    return nonZero;
}
} // namespace

// The validated value taken apart: its shortest decimal digits and exponent, and the flags of the
// cases that never reach the digit writer.
struct ZNumberFormatter::ValueParts
{
    DecimalDigits digits; // count 0 for zero
    int exponent = 0;
    bool negative = false;
    bool inZeroBand = false;
    bool overflow = false;
    bool notANumber = false;

    ValueParts(double v, double zeroLower, double zeroUpper)
    {
        if (std::isnan(v)) {
            notANumber = true;
            return;
        }
        negative = v < 0;
        const double a = std::fabs(v);
        if (std::isinf(a)) {
            overflow = true;
            return;
        }
        inZeroBand = zeroLower <= v && v <= zeroUpper;
        if (a != 0) {
            digits = DecimalDigits(a);
            exponent = digits.exponent;
        }
        if (a == 0 || exponent < kZeroExponent) {
            digits = DecimalDigits();
            exponent = 0;
            negative = false;
            inZeroBand = true;
        } else if (exponent >= kOverflowExponent) {
            exponent = kOverflowExponent;
            overflow = true;
        }
    }
};

ZNumberFormatter::ZNumberFormatter()
    : mRangeLower(-FormatConstants::kDefaultRangeBound), mRangeUpper(FormatConstants::kDefaultRangeBound)
{
    InitialiseShared();
    mLocalizeDigits = !Locale().GetUseWesternDigits();
}

ZNumberFormatter::ZNumberFormatter(double value) : ZNumberFormatter()
{
    SetValue(value);
}

ZNumberFormatter::ZNumberFormatter(double value, int mode, int digits) : ZNumberFormatter()
{
    SetValue(value);
    mOutputFormatMode = mode;
    switch (mode) {
    case kScientific:
        mRadedudoroNotation = Clamp(digits, 1, kMaxDigitCount);
        break;
    case kFixedDecimals:
        mFixedDecimals = Clamp(digits, 0, kMaxDigitCount);
        break;
    case kSignificantFigures:
        mSignificantFigures = Clamp(digits, 1, kMaxDigitCount);
        break;
    case kEngineering:
        mEngineeringNotation = Clamp(digits, 0, kMaxDigitCount);
        break;
    default:
        break;
    }
}

ZNumberFormatter::ZNumberFormatter(const ZNumberFormatter& other) : ZNumberFormatter()
{
    *this = other;
    mModified = false;
    mStale = true;
}

ZNumberFormatter& ZNumberFormatter::operator=(const ZNumberFormatter& other)
{
    mOutputFormatMode = other.mOutputFormatMode;
    mSignificantFigures = other.mSignificantFigures;
    mFixedDecimals = other.mFixedDecimals;
    mRadedudoroNotation = other.mRadedudoroNotation;
    mEngineeringNotation = other.mEngineeringNotation;
    mSNThresholdAllowed = other.mSNThresholdAllowed;
    mSNLowerExponent = other.mSNLowerExponent;
    mSNUpperExponent = other.mSNUpperExponent;
    mExponentFormat = other.mExponentFormat;
    mSuperscriptExponent = other.mSuperscriptExponent;
    mNegativeNumberFormat = other.mNegativeNumberFormat;
    mDateTimeFormatIndex = other.mDateTimeFormatIndex;
    mDurationMode = other.mDurationMode;
    mNumericOutput = other.mNumericOutput;
    mZeroThresholdAllowed = other.mZeroThresholdAllowed;
    mZeroLowerValue = other.mZeroLowerValue;
    mZeroUpperValue = other.mZeroUpperValue;
    mPerformRangeValidation = other.mPerformRangeValidation;
    mRangeValidationAction = other.mRangeValidationAction;
    mRangeLower = other.mRangeLower;
    mRangeUpper = other.mRangeUpper;
    mResolution = other.mResolution;
    mModified = other.mModified;
    mStale = true;
    return *this;
}

bool ZNumberFormatter::operator!=(const ZNumberFormatter& other) const
{
    // Doubles compare by value, so a NaN setting makes two formatters differ.
    return mSuperscriptExponent != other.mSuperscriptExponent || mModified != other.mModified ||
           mStale != other.mStale || mOutputFormatMode != other.mOutputFormatMode ||
           mSignificantFigures != other.mSignificantFigures || mFixedDecimals != other.mFixedDecimals ||
           mRadedudoroNotation != other.mRadedudoroNotation ||
           mEngineeringNotation != other.mEngineeringNotation ||
           mSNThresholdAllowed != other.mSNThresholdAllowed || mSNLowerExponent != other.mSNLowerExponent ||
           mSNUpperExponent != other.mSNUpperExponent || mExponentFormat != other.mExponentFormat ||
           mNegativeNumberFormat != other.mNegativeNumberFormat ||
           mDateTimeFormatIndex != other.mDateTimeFormatIndex || mDurationMode != other.mDurationMode ||
           mZeroThresholdAllowed != other.mZeroThresholdAllowed ||
           !(mZeroLowerValue == other.mZeroLowerValue) || !(mZeroUpperValue == other.mZeroUpperValue) ||
           mPerformRangeValidation != other.mPerformRangeValidation ||
           mRangeValidationAction != other.mRangeValidationAction || !(mRangeLower == other.mRangeLower) ||
           !(mRangeUpper == other.mRangeUpper) || !(mResolution == other.mResolution);
}

// ---- Settings ----

void ZNumberFormatter::MarkChanged()
{
    mModified = true;
    mStale = true;
}

bool ZNumberFormatter::StoreDigitCount(int& setting, int count, int lowest)
{
    setting = Clamp(count, lowest, kMaxDigitCount);
    MarkChanged();
    return setting == count;
}

void ZNumberFormatter::SetOutputFormatMode(int mode)
{
    mOutputFormatMode = mode;
    MarkChanged();
}

bool ZNumberFormatter::SetFixedDecimals(int count)
{
    return StoreDigitCount(mFixedDecimals, count, 0);
}

bool ZNumberFormatter::SetSignificantFigures(int count)
{
    return StoreDigitCount(mSignificantFigures, count, 1);
}

bool ZNumberFormatter::SetRadedudoroNotation(int count)
{
    return StoreDigitCount(mRadedudoroNotation, count, 1);
}

bool ZNumberFormatter::SetEngineeringNotation(int count)
{
    return StoreDigitCount(mEngineeringNotation, count, 0);
}

bool ZNumberFormatter::SetDigitCount(int count)
{
    switch (mOutputFormatMode) {
    case kScientific:
        return SetRadedudoroNotation(count);
    case kFixedDecimals:
        return SetFixedDecimals(count);
    case kSignificantFigures:
        return SetSignificantFigures(count);
    case kEngineering:
        return SetEngineeringNotation(count);
    default:
        return false;
    }
}

int ZNumberFormatter::GetDigitCount() const
{
    switch (mOutputFormatMode) {
    case kScientific:
        return mRadedudoroNotation;
    case kFixedDecimals:
        return mFixedDecimals;
    case kSignificantFigures:
        return mSignificantFigures;
    case kEngineering:
        return mEngineeringNotation;
    default:
        return 0;
    }
}

void ZNumberFormatter::SetDefaultDigitCounts()
{
    mSignificantFigures = 3;
    mFixedDecimals = 2;
    mRadedudoroNotation = 3;
    mEngineeringNotation = 3;
    MarkChanged();
}

void ZNumberFormatter::SetSNThresholdAllowed(bool allowed)
{
    mSNThresholdAllowed = allowed;
    MarkChanged();
}

void ZNumberFormatter::SetSNLowerExponent(int exponent)
{
    mSNLowerExponent = exponent;
    MarkChanged();
}

void ZNumberFormatter::SetSNUpperExponent(int exponent)
{
    mSNUpperExponent = exponent;
    MarkChanged();
}

void ZNumberFormatter::SetExponentFormat(int format)
{
    mExponentFormat = format;
    MarkChanged();
}

void ZNumberFormatter::SetSuperscriptExponent(bool on)
{
    mSuperscriptExponent = on;
    MarkChanged();
}

void ZNumberFormatter::SetDateTimeFormatIndex(int index)
{
    mDateTimeFormatIndex = index;
    MarkChanged();
}

void ZNumberFormatter::SetDurationMode(bool on)
{
    mDurationMode = on;
    MarkChanged();
}

void ZNumberFormatter::SetNumericOutput(bool on)
{
    mNumericOutput = on;
    MarkChanged();
}

void ZNumberFormatter::SetZeroThresholdAllowed(bool allowed)
{
    mZeroThresholdAllowed = allowed;
    MarkChanged();
}

void ZNumberFormatter::SetZeroLowerValue(double lower)
{
    mZeroLowerValue = lower;
    MarkChanged();
}

void ZNumberFormatter::SetZeroUpperValue(double upper)
{
    mZeroUpperValue = upper;
    MarkChanged();
}

void ZNumberFormatter::SetZeroBand(double lower, double upper)
{
    mZeroLowerValue = lower;
    mZeroUpperValue = upper;
    MarkChanged();
}

void ZNumberFormatter::GetZeroBand(double& lower, double& upper) const
{
    lower = mZeroLowerValue;
    upper = mZeroUpperValue;
}

void ZNumberFormatter::SetPerformRangeValidation(bool on)
{
    mPerformRangeValidation = on;
    MarkChanged();
    ApplyValue(mValue);
}

void ZNumberFormatter::SetRangeValidation(bool on, int action)
{
    mPerformRangeValidation = on;
    ApplyValue(mValue);
    mRangeValidationAction = action;
    MarkChanged();
    ApplyValue(mValue);
}

void ZNumberFormatter::GetRangeValidation(bool& on, int& action) const
{
    on = mPerformRangeValidation;
    action = mRangeValidationAction;
}

void ZNumberFormatter::SetRangeLower(double lower)
{
    if (lower < -DBL_MAX) {
        lower = -FormatConstants::kDefaultRangeBound;
    }
    if (lower < mRangeUpper) {
        mRangeLower = lower;
        MarkChanged();
    }
    ApplyValue(mValue);
}

void ZNumberFormatter::SetRangeUpper(double upper)
{
    if (upper > DBL_MAX) {
        upper = FormatConstants::kDefaultRangeBound;
    }
    if (upper > mRangeLower) {
        mRangeUpper = upper;
        MarkChanged();
    }
    ApplyValue(mValue);
}

void ZNumberFormatter::GetRange(double& lower, double& upper) const
{
    lower = mRangeLower;
    upper = mRangeUpper;
}

void ZNumberFormatter::SetResolution(double resolution)
{
    mResolution = resolution;
    MarkChanged();
}

void ZNumberFormatter::SetValue(double value)
{
    ApplyValue(value);
    // A stored value must never be answered with the cached text of the value before it.
    mStale = true;
}

void ZNumberFormatter::ApplyValue(double value)
{
    mValue = value;
    mValidatedValue = value;
    mRangeStatus = 0;
    const bool clamp = mPerformRangeValidation && mRangeValidationAction == 3;
    if (value > mRangeUpper) {
        mRangeStatus = 2;
        if (clamp) {
            mValidatedValue = mRangeUpper;
        }
    } else if (value < mRangeLower) {
        mRangeStatus = 3;
        if (clamp) {
            mValidatedValue = mRangeLower;
        }
    }
}

// ---- Formatting ----

QString ZNumberFormatter::FormatValue(double value)
{
    if (!mStale && value == mValue && !mText.isEmpty()) {
        return mText;
    }
    ApplyValue(value);
    mStale = false;
    mText = TextOf(mValidatedValue, mRangeStatus, mExponentFormat, mSuperscriptExponent);
    return mText;
}

QString ZNumberFormatter::FormatDirect(double value) const
{
    const bool arabic = Locale().IsArabic();
    return TextOf(value, mRangeStatus, arabic ? 2 : 0, arabic);
}

int ZNumberFormatter::EffectiveMode() const
{
    const int mode = mOutputFormatMode;
    if (mNumericOutput && (mode == kDateTimeSeconds || mode == kDateTimeMilliseconds)) {
        return kFixedDecimals;
    }
    // Modes no setter checks for are laid out as fixed decimals.
    return (mode < kScientific || mode > kDateTimeMilliseconds) ? kFixedDecimals : mode;
}

QString ZNumberFormatter::TextOf(double value, int rangeStatus, int exponentFormat, bool superscript) const
{
    const NumberFormatTexts& texts = SharedTexts();
    const ValueParts parts(value, mZeroLowerValue, mZeroUpperValue);
    if (parts.notANumber) {
        return texts.mNotANumber;
    }
    if (parts.overflow) {
        return parts.negative ? texts.mNegativeInfinity : texts.mPositiveInfinity;
    }
    const int mode = EffectiveMode();
    if (mode == kLatitudeLongitude) {
        return LatitudeLongitudeText(value);
    }
    if (mode == kDateTimeSeconds || mode == kDateTimeMilliseconds) {
        return DateTimeText(value, mode);
    }
    return NumberText(parts, mode, rangeStatus, exponentFormat, superscript);
}

namespace {
// The exponent with superscript digits, or as a plain signed integer.
QString ExponentText(int exponent, bool superscript, bool localize)
{
    const NumberFormatTexts& texts = ZNumberFormatter::SharedTexts();
    const QString magnitude = QString::number(exponent < 0 ? -exponent : exponent);
    if (!superscript) {
        QString text = exponent < 0 ? texts.mNegativeSign + magnitude : magnitude;
        if (localize) {
            ZNumberFormatter::ToNativeDigits(text);
        }
        return text;
    }
    QString text = exponent < 0 ? texts.mSuperscriptMinus : QString();
    for (const QChar c : magnitude) {
        const int d = c.unicode() - '0';
        text += d < texts.mSuperscriptDigits.size() ? texts.mSuperscriptDigits.at(d) : c;
    }
    return text;
}

QString WithExponent(const QString& text, int exponent, int format, bool superscript, bool localize)
{
    if (format < 0 || format > 2) {
        return text;
    }
    const NumberFormatTexts& texts = ZNumberFormatter::SharedTexts();
    QString exponentText = ExponentText(exponent, superscript, localize);
    const QString& pattern = texts.mExponentTemplates[format];
    if (format == 0) {
        if (exponent > 0) {
            exponentText.prepend(texts.mPositiveSign);
        }
        return FillPlaceholders(pattern, text, exponentText);
    }
    if (ZLocaleSettings::GetInstance().GetUseWesternDigits()) {
        return FillPlaceholders(pattern, text, superscript ? exponentText : texts.mPowerMark + exponentText);
    }
    QString result = pattern;
    result.replace(QLatin1String("%1"), text);
    result.replace(QLatin1String("%2"), superscript ? exponentText : exponentText + texts.mPowerMark);
    return result;
}

QString WithSign(const QString& text, int negativeFormat)
{
    const QString& sign = ZNumberFormatter::SharedTexts().mNegativeSign;
    switch (negativeFormat) {
    case 0:
        return "(" + text + ")";
    case 1:
        return sign + text;
    case 2:
        return sign + " " + text;
    case 3:
        return text + sign;
    case 4:
        return text + " " + sign;
    default:
        return text;
    }
}
} // namespace

QString ZNumberFormatter::NumberText(const ValueParts& parts, int mode, int rangeStatus, int exponentFormat,
                                     bool superscript) const
{
    const NumberFormatTexts& texts = SharedTexts();
    const int g = Clamp(mFixedDecimals, 0, kMaxDigitCount);
    const int f = mSignificantFigures;
    const int s = mRadedudoroNotation;
    const int engineeringDigits = mEngineeringNotation;

    QString text;
    text.reserve(24);
    bool nonZero = false;
    bool showExponent = false;
    bool exponentAlways = false;
    int shownExponent = 0;

    if (mZeroThresholdAllowed && parts.inZeroBand) {
        const int zeros = mode == kFixedDecimals        ? g
                          : mode == kSignificantFigures ? f - 1
                          : mode == kEngineering        ? engineeringDigits
                                                        : s - 1;
        text += QChar('0');
        if (zeros > 0) {
            text += texts.mDecimalPoint;
            text += QString(zeros, QChar('0'));
        }
    } else {
        DecimalDigits digits = parts.digits;
        int e = parts.exponent;
        const bool switched =
            mSNThresholdAllowed && mode != kEngineering && (e >= mSNUpperExponent || e <= mSNLowerExponent);
        if (mode == kScientific || switched) {
            const int k = mode == kFixedDecimals ? g : (mode == kSignificantFigures ? f - 1 : s - 1);
            digits.RoundAt(e - k);
            e = digits.IsZero() ? 0 : digits.exponent;
            nonZero = AppendPlaces(text, digits, e, e);
            if (k > 0) {
                text += texts.mDecimalPoint;
                nonZero = AppendPlaces(text, digits, e - 1, e - k) || nonZero;
            }
            showExponent = true;
            exponentAlways = true;
            shownExponent = e;
        } else if (mode == kFixedDecimals) {
            digits.RoundAt(-g);
            const int high = (!digits.IsZero() && digits.exponent > 0) ? digits.exponent : 0;
            nonZero = AppendPlaces(text, digits, high, 0);
            if (g > 0) {
                text += texts.mDecimalPoint;
                nonZero = AppendPlaces(text, digits, -1, -g) || nonZero;
            }
        } else if (mode == kSignificantFigures) {
            digits.RoundAt(e - f + 1);
            e = digits.IsZero() ? 0 : digits.exponent;
            const int low = e - f + 1 < 0 ? e - f + 1 : 0;
            nonZero = AppendPlaces(text, digits, e > 0 ? e : 0, 0);
            if (low < 0) {
                text += texts.mDecimalPoint;
                nonZero = AppendPlaces(text, digits, -1, low) || nonZero;
            }
        } else {
            // Engineering: the exponent is a multiple of three; the rounding place follows the layout.
            const int r = std::abs(e) % 3;
            const int p = e > 0 ? -r - engineeringDigits
                                : (r == 1 ? -engineeringDigits - 2
                                          : (r == 2 ? -engineeringDigits - 1 : -engineeringDigits));
            digits.RoundAt(e + p);
            if (!digits.IsZero() && digits.exponent > e) {
                e = digits.exponent;
            }
            const int r2 = std::abs(e) % 3;
            const int integerDigits = e < 0 ? (r2 == 0 ? 1 : (r2 == 1 ? 3 : 2)) : r2 + 1;
            shownExponent = e < 0 ? ((e - 2) / 3) * 3 : e - r2;
            nonZero = AppendPlaces(text, digits, e, e - integerDigits + 1);
            if (engineeringDigits > 0) {
                text += texts.mDecimalPoint;
                nonZero = AppendPlaces(text, digits, e - integerDigits,
                                       e - integerDigits - engineeringDigits + 1) ||
                          nonZero;
            }
            showExponent = true;
            exponentAlways = e < 0;
        }
    }

    const bool outside = mPerformRangeValidation && (rangeStatus == 2 || rangeStatus == 3);
    if (outside && mRangeValidationAction == 1) {
        return QStringLiteral("***");
    }
    if (parts.negative && nonZero) {
        text = WithSign(text, mNegativeNumberFormat);
    }
    if (showExponent && (exponentAlways || shownExponent != 0)) {
        text = WithExponent(text, shownExponent, exponentFormat, superscript, mLocalizeDigits);
    }
    if (outside && mRangeValidationAction == 2) {
        text += rangeStatus == 2 ? QStringLiteral(" >") : QStringLiteral(" <");
    }
    if (mLocalizeDigits) {
        ToNativeDigits(text);
    }
    return text;
}

QString ZNumberFormatter::LatitudeLongitudeText(double value) const
{
    const NumberFormatTexts& texts = SharedTexts();
    QString label;
    if (mRangeUpper <= 90) {
        label = value >= 0 ? QStringLiteral("N") : QStringLiteral("S");
    } else if (mRangeUpper <= 180) {
        label = value >= 0 ? QStringLiteral("E") : QStringLiteral("W");
    } else {
        label = value >= 0 ? texts.mPositiveSign : texts.mNegativeSign;
    }
    const double a = std::fabs(value);
    const double degrees = std::trunc(a);
    ZNumberFormatter minutesFormatter;
    minutesFormatter.mOutputFormatMode = kFixedDecimals;
    minutesFormatter.mFixedDecimals = Clamp(mFixedDecimals, 0, kMaxDigitCount);
    minutesFormatter.mSNThresholdAllowed = false;
    QString minutes = minutesFormatter.FormatValue((a - degrees) * 60.0);
    // Two minute digits: the zero goes in front of the rounded text, so 9.999 shows as 10.00, not 010.00.
    int integerDigits = 0;
    while (integerDigits < minutes.size() && minutes.at(integerDigits).digitValue() >= 0) {
        ++integerDigits;
    }
    if (integerDigits == 1) {
        minutes.prepend(QChar('0'));
    }
    QString text = label + " " + DecimalDigits::WholeNumberText(degrees) + texts.mDegreeSign + minutes;
    if (mLocalizeDigits) {
        ToNativeDigits(text);
    }
    return text;
}

QString ZNumberFormatter::DateTimeText(double value, int mode) const
{
    if (mDurationMode) {
        return FormatDuration(value, mode == kDateTimeMilliseconds, SharedTexts().mNegativeSign);
    }
    // Seconds beyond what a date can hold in milliseconds give no date.
    if (!(std::fabs(value) < 9.0e15)) {
        return QString();
    }
    const QStringList& patterns = SharedDateTimePatterns().mPatterns;
    const QString pattern = patterns.value(mDateTimeFormatIndex);
    return FormatDateTime(FromSecsSinceEpoch(static_cast<std::int64_t>(std::trunc(value))), pattern);
}

QString ZNumberFormatter::FormatFixed(double value, bool trimZeros, int decimals, bool localeNegative,
                                      bool allowSwitch)
{
    const ZLocaleSettings& locale = Locale();
    const bool native = !locale.GetUseWesternDigits();
    ZNumberFormatter formatter;
    formatter.mOutputFormatMode = kFixedDecimals;
    formatter.mFixedDecimals = Clamp(decimals, 0, kMaxDigitCount);
    formatter.mSNThresholdAllowed = allowSwitch;
    if (native) {
        formatter.mNegativeNumberFormat = 3;
    }
    if (value == 0) {
        QString zero(QChar('0'));
        if (native) {
            ToNativeDigits(zero);
        }
        return zero;
    }
    bool negated = false;
    if (localeNegative && value < 0 && native) {
        value = -value;
        negated = true;
    }
    QString text = formatter.FormatValue(value);
    QString point = SharedTexts().mDecimalPoint;
    if (formatter.mLocalizeDigits) {
        ToNativeDigits(point);
    }
    const int pointAt = point.isEmpty() ? -1 : text.indexOf(point);
    if (trimZeros && pointAt > 0) {
        const NumberFormatTexts& texts = SharedTexts();
        // A trailing sign (negative format 3) stays at the end.
        QString suffix;
        if (!texts.mNegativeSign.isEmpty() && text.endsWith(texts.mNegativeSign)) {
            suffix = texts.mNegativeSign;
            text.chop(suffix.size());
        }
        QString zeroText(QChar('0'));
        if (formatter.mLocalizeDigits) {
            ToNativeDigits(zeroText);
        }
        const QChar zero = zeroText.at(0);
        const int fractionStart = pointAt + point.size();
        int end = text.size();
        while (end > fractionStart && text.at(end - 1) == zero) {
            --end;
        }
        text.truncate(end == fractionStart ? pointAt : end);
        text += suffix;
    }
    if (localeNegative && (negated || value < 0)) {
        if (negated) {
            text.prepend(SharedTexts().mNegativeSign);
        } else if (locale.IsRightToLeft() && ContainsDigit(text)) {
            text.prepend(QChar(0x200E));
        }
    }
    return text;
}

QString ZNumberFormatter::FormatInteger(int value, bool localeNegative, bool showPlus)
{
    const ZLocaleSettings& locale = Locale();
    const NumberFormatTexts& texts = SharedTexts();
    const bool native = !locale.GetUseWesternDigits();
    const long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    QString text = QString::number(magnitude);
    if (value > 0 && showPlus) {
        text = native ? text + texts.mPositiveSign : texts.mPositiveSign + text;
    } else if (value < 0) {
        if (localeNegative && native && value != INT_MIN) {
            text.prepend(texts.mNegativeSign);
        } else if (native) {
            text += texts.mNegativeSign;
        } else {
            text.prepend(texts.mNegativeSign);
            if (locale.IsRightToLeft() && ContainsDigit(text)) {
                text.prepend(QChar(0x200E));
            }
        }
    }
    if (native) {
        const QString digits = locale.GetNativeDigits();
        if (digits.size() >= 10) {
            for (QChar& c : text) {
                if (c >= '0' && c <= '9') {
                    c = digits.at(c.unicode() - '0');
                }
            }
        }
    }
    return text;
}

// ---- Digits ----

void ZNumberFormatter::ToNativeDigits(QString& text)
{
    const ZLocaleSettings& locale = Locale();
    const QString point = locale.GetDecimalPoint();
    const QString digits = locale.GetNativeDigits();
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == '.') {
            result += point;
        } else if (c >= '0' && c <= '9' && digits.size() >= 10) {
            result += digits.at(c.unicode() - '0');
        } else {
            result += c;
        }
    }
    text = result;
}

void ZNumberFormatter::ToNativeDigitsIfNeeded(QString& text)
{
    if (!Locale().GetUseWesternDigits()) {
        ToNativeDigits(text);
    }
}

bool ZNumberFormatter::ToNativeDigitsUtf8(const char* text, char** newText)
{
    if (text == nullptr || newText == nullptr) {
        return false;
    }
    *newText = nullptr;
    const QString original = QString::fromUtf8(text);
    QString converted = original;
    ToNativeDigits(converted);
    if (converted == original) {
        return false;
    }
    const QByteArray bytes = converted.toUtf8();
    char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes.size()) + 1));
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    *newText = copy;
    return true;
}

bool ZNumberFormatter::ContainsNonNumericCharacters(const char* text)
{
    if (text == nullptr) {
        return false;
    }
    const ZLocaleSettings& locale = Locale();
    const bool western = locale.GetUseWesternDigits();
    const QString digits = western ? QStringLiteral("0123456789") : locale.GetNativeDigits();
    QChar point = QChar('.');
    if (!western) {
        const QString localePoint = locale.GetDecimalPoint();
        point = localePoint.size() == 1 ? localePoint.at(0) : QChar();
    }
    for (const QChar c : QString::fromUtf8(text)) {
        if (!digits.contains(c) && !(c == point && !point.isNull())) {
            return true;
        }
    }
    return false;
}

// ---- Shared state ----

NumberFormatTexts& ZNumberFormatter::SharedTexts()
{
    static NumberFormatTexts texts;
    return texts;
}

DateTimePatterns& ZNumberFormatter::SharedDateTimePatterns()
{
    static DateTimePatterns patterns;
    return patterns;
}

void ZNumberFormatter::InitialiseShared()
{
    // The first formatter takes the conventions of the language current at that moment.
    static std::atomic<bool> ready{false};
    if (ready.load(std::memory_order_acquire)) {
        return;
    }
    static QMutex lock;
    QMutexLocker locker(&lock);
    if (SharedDateTimePatterns().mPatterns.isEmpty()) {
        NumberFormatTexts& texts = SharedTexts();
        texts.mSuperscriptMinus = QChar(FormatConstants::kSuperscriptMinus);
        texts.mSuperscriptPlus = QChar(FormatConstants::kSuperscriptPlus);
        texts.mDecimalPoint = Locale().GetDecimalPoint();
        UpdateDateTimeFormatsAndSeparators();
    }
    ready.store(true, std::memory_order_release);
}

void ZNumberFormatter::UpdateDateTimeFormatsAndSeparators()
{
    const ZLocaleSettings& locale = Locale();
    DateTimePatterns& shared = SharedDateTimePatterns();
    shared.mPatterns.clear();
    shared.mHoursMinutesSeparator = locale.GetHoursMinutesSeparator();
    shared.mMinutesSecondsSeparator = locale.GetMinutesSecondsSeparator();
    shared.mNumericDateSeparator = locale.GetNumericDateSeparator();
    const QString order = locale.GetDateComponentOrder();
    const QString dateTime =
        BuildDateTimePattern(order, shared.mNumericDateSeparator, locale.Is24HourClock(),
                             shared.mHoursMinutesSeparator, shared.mMinutesSecondsSeparator);
    const int blank = dateTime.indexOf(' ');
    const QString datePart = blank < 0 ? dateTime : dateTime.left(blank);
    const QString timePart = blank < 0 ? QString() : dateTime.mid(blank + 1);
    shared.mPatterns << QString() << dateTime << QStringLiteral("yyyy") << QStringLiteral("MMM")
                     << QStringLiteral("ddd") << timePart << QStringLiteral("MMM yyyy") << "ddd " + datePart
                     << BuildDatePattern(order, shared.mNumericDateSeparator);
}
