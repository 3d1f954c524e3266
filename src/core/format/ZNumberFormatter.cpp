#include "core/format/ZNumberFormatter.h"

#include "core/format/DateTimeFormat.h"
#include "core/locale/ZLocaleSettings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <algorithm>
#include <atomic>
#include <cfloat>

namespace {
// Guards the shared date/time patterns: a language switch rebuilds them while other threads format.
QRecursiveMutex& PatternLock()
{
    static QRecursiveMutex lock;
    return lock;
}

// The date order and clock the shared patterns were built with (the separators are in the list itself).
struct PatternConventions
{
    QString mDateComponentOrder;
    bool m24HourClock = false;
};

PatternConventions& BuiltWith()
{
    static PatternConventions conventions;
    return conventions;
}
} // namespace

ZNumberFormatter::ZNumberFormatter()
    : mRangeLower(-FormatConstants::kDefaultRangeBound), mRangeUpper(FormatConstants::kDefaultRangeBound)
{
    InitialiseShared();
    mLocalizeDigits = !ZLocaleSettings::GetInstance().GetUseWesternDigits();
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
        mRadedudoroNotation = std::clamp(digits, 1, kMaxDigitCount);
        break;
    case kFixedDecimals:
        mFixedDecimals = std::clamp(digits, 0, kMaxDigitCount);
        break;
    case kSignificantFigures:
        mSignificantFigures = std::clamp(digits, 1, kMaxDigitCount);
        break;
    case kEngineering:
        mEngineeringNotation = std::clamp(digits, 0, kMaxDigitCount);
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
           mNumericOutput != other.mNumericOutput || mZeroThresholdAllowed != other.mZeroThresholdAllowed ||
           !(mZeroLowerValue == other.mZeroLowerValue) || !(mZeroUpperValue == other.mZeroUpperValue) ||
           mPerformRangeValidation != other.mPerformRangeValidation ||
           mRangeValidationAction != other.mRangeValidationAction || !(mRangeLower == other.mRangeLower) ||
           !(mRangeUpper == other.mRangeUpper) || !(mResolution == other.mResolution);
}

void ZNumberFormatter::MarkChanged()
{
    mModified = true;
    mStale = true;
}

bool ZNumberFormatter::StoreDigitCount(int& setting, int count, int lowest)
{
    setting = std::clamp(count, lowest, kMaxDigitCount);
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

void ZNumberFormatter::SetNegativeNumberFormat(int format)
{
    mNegativeNumberFormat = format;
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
    // The first formatter takes the date conventions of the language current at that moment.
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
        UpdateDateTimeFormatsAndSeparators();
    }
    ready.store(true, std::memory_order_release);
}

QString CurrentDateTimePattern(int index)
{
    const ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    QMutexLocker locker(&PatternLock());
    const DateTimePatterns& shared = ZNumberFormatter::SharedDateTimePatterns();
    const PatternConventions& built = BuiltWith();
    if (shared.mPatterns.isEmpty() || built.mDateComponentOrder != locale.GetDateComponentOrder() ||
        built.m24HourClock != locale.Is24HourClock() ||
        shared.mNumericDateSeparator != locale.GetNumericDateSeparator() ||
        shared.mHoursMinutesSeparator != locale.GetHoursMinutesSeparator() ||
        shared.mMinutesSecondsSeparator != locale.GetMinutesSecondsSeparator()) {
        ZNumberFormatter::UpdateDateTimeFormatsAndSeparators();
    }
    return shared.mPatterns.value(index);
}

void ZNumberFormatter::UpdateDateTimeFormatsAndSeparators()
{
    const ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    QMutexLocker locker(&PatternLock());
    DateTimePatterns& shared = SharedDateTimePatterns();
    BuiltWith() = {locale.GetDateComponentOrder(), locale.Is24HourClock()};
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
