#pragma once

#include "core/format/NumberFormatTexts.h"

#include <QString>
#include <QStringList>

// Display settings of a measurement's numbers and the text of a value in those settings: fixed decimals,
// significant figures, scientific or engineering notation, zero band, range validation, latitude and
// longitude, dates and durations. A plain value object: copied, assigned and compared by value.
class ZNumberFormatter
{
public:
    enum OutputFormatMode
    {
        kScientific = 0,
        kFixedDecimals = 1,
        kSignificantFigures = 2,
        kEngineering = 3,
        kDateTimeSeconds = 4,
        kLatitudeLongitude = 5,
        kDateTimeMilliseconds = 6,
    };

    ZNumberFormatter();
    explicit ZNumberFormatter(double value);
    // mode 0..3 with the digit count of that mode (clamped to its range).
    ZNumberFormatter(double value, int mode, int digits);
    // Settings and change markers of other, then modified cleared and stale set; the value is not copied.
    ZNumberFormatter(const ZNumberFormatter& other);
    // Settings and change markers of other (not its value or text), then stale set.
    ZNumberFormatter& operator=(const ZNumberFormatter& other);
    // Any setting or change marker differs; the value and its text take no part.
    bool operator!=(const ZNumberFormatter& other) const;

    QString Format(double value) { return FormatValue(value); }
    // The text of value in these settings; the text of an unchanged value comes from the cache.
    QString FormatValue(double value);
    // The text of value without storing it; the exponent in letter form (times form with superscripts
    // in Arabic); range markers follow the stored value's status.
    QString FormatDirect(double value) const;
    static QString FormatFixed(double value, bool trimZeros, int decimals, bool localeNegative,
                               bool allowSwitch);
    static QString FormatInteger(int value, bool localeNegative = false, bool showPlus = false);

    void SetOutputFormatMode(int mode);
    int GetOutputFormatMode() const { return mOutputFormatMode; }
    bool SetFixedDecimals(int count);
    bool SetSignificantFigures(int count);
    bool SetRadedudoroNotation(int count);
    bool SetEngineeringNotation(int count);
    int GetFixedDecimals() const { return mFixedDecimals; }
    int GetSignificantFigures() const { return mSignificantFigures; }
    int GetRadedudoroNotation() const { return mRadedudoroNotation; }
    int GetEngineeringNotation() const { return mEngineeringNotation; }
    // The digit count of the current mode (0..3); other modes: false, and 0 from the getter.
    bool SetDigitCount(int count);
    int GetDigitCount() const;
    void SetDefaultDigitCounts();

    void SetSNThresholdAllowed(bool allowed);
    void SetSNLowerExponent(int exponent);
    void SetSNUpperExponent(int exponent);
    bool GetSNThresholdAllowed() const { return mSNThresholdAllowed; }
    int GetSNLowerExponent() const { return mSNLowerExponent; }
    int GetSNUpperExponent() const { return mSNUpperExponent; }
    // 0 letter form "1.23E+4", 1 star form "1.23*10^4", 2 times form "1.23x10^4", 3 no exponent text.
    void SetExponentFormat(int format);
    int GetExponentFormat() const { return mExponentFormat; }
    void SetSuperscriptExponent(bool on);
    bool GetSuperscriptExponent() const { return mSuperscriptExponent; }
    void SetDateTimeFormatIndex(int index);
    int GetDateTimeFormatIndex() const { return mDateTimeFormatIndex; }
    void SetDurationMode(bool on);
    bool GetDurationMode() const { return mDurationMode; }
    // In the date/time modes 4 and 6, true lays values out as plain numbers with the fixed decimals.
    void SetNumericOutput(bool on);
    bool GetNumericOutput() const { return mNumericOutput; }

    void SetZeroThresholdAllowed(bool allowed);
    void SetZeroLowerValue(double lower);
    void SetZeroUpperValue(double upper);
    void SetZeroBand(double lower, double upper);
    bool GetZeroThresholdAllowed() const { return mZeroThresholdAllowed; }
    void GetZeroBand(double& lower, double& upper) const;

    void SetPerformRangeValidation(bool on);
    // action: 0 none, 1 "***", 2 " >" or " <" appended, 3 the nearest range bound shown.
    void SetRangeValidation(bool on, int action);
    void GetRangeValidation(bool& on, int& action) const;
    void SetRangeLower(double lower);
    void SetRangeUpper(double upper);
    void GetRange(double& lower, double& upper) const;
    void SetResolution(double resolution);
    double GetResolution() const { return mResolution; }

    // Stores the value, its range status and the clamped value, and marks the text stale.
    void SetValue(double value);
    double GetValue() const { return mValue; }

    // Plain access to state that stored records carry as it is; nothing is re-applied.
    bool GetModified() const { return mModified; }
    void SetModified(bool modified) { mModified = modified; }
    int GetNegativeNumberFormat() const { return mNegativeNumberFormat; }
    void SetNegativeNumberFormat(int format);
    // 0 inside the range, 2 above the upper bound, 3 below the lower bound.
    int GetRangeStatus() const { return mRangeStatus; }
    void SetRangeStatus(int status) { mRangeStatus = status; }
    double GetValidatedValue() const { return mValidatedValue; }
    void SetValidatedValue(double value) { mValidatedValue = value; }

    // Parses a number written with decimalPoint, signs, "E", "x10" or "*10" exponents and superscript
    // digits; grouping separators are not accepted. Every output is optional. notation: 0 "E", 1 "*",
    // 2 "x", 3 none.
    static double StringToDouble(const QString& text, const QString& decimalPoint, bool* error = nullptr,
                                 int* fractionDigits = nullptr, int* exponent = nullptr,
                                 bool* exponentSeen = nullptr, int* mantissaDigits = nullptr,
                                 bool* incompleteExponent = nullptr, int* notation = nullptr);
    // The same with the current language's decimal point.
    static double StringToDouble(const QString& text, bool* error = nullptr, int* fractionDigits = nullptr,
                                 int* exponent = nullptr, bool* exponentSeen = nullptr,
                                 int* mantissaDigits = nullptr, bool* incompleteExponent = nullptr,
                                 int* notation = nullptr);
    static bool IsNumber(const QString& text);
    // "." becomes the language's decimal point and every ASCII digit the language's native digit.
    static void ToNativeDigits(QString& text);
    static void ToNativeDigitsIfNeeded(QString& text);
    // On a change, *newText is a malloc'ed zero-terminated UTF-8 copy (free it) and the result true.
    static bool ToNativeDigitsUtf8(const char* text, char** newText);
    static bool ContainsNonNumericCharacters(const char* text);

    // Rebuilds the shared date/time pattern list and separators from the current locale settings.
    static void UpdateDateTimeFormatsAndSeparators();
    // Process-wide texts of every formatter; written during the engine start only.
    static NumberFormatTexts& SharedTexts();
    static DateTimePatterns& SharedDateTimePatterns();

private:
    struct ValueParts;
    static constexpr int kMaxDigitCount = 15;

    void MarkChanged();
    bool StoreDigitCount(int& setting, int count, int lowest);
    void ApplyValue(double value);
    int EffectiveMode() const;
    QString TextOf(double value, int rangeStatus, int exponentFormat, bool superscript) const;
    QString NumberText(const ValueParts& parts, int mode, int rangeStatus, int exponentFormat,
                       bool superscript) const;
    QString LatitudeLongitudeText(double value) const;
    QString DateTimeText(double value, int mode) const;
    static void InitialiseShared();

    // Settings.
    int mOutputFormatMode = kFixedDecimals;
    int mSignificantFigures = 3;
    int mFixedDecimals = 2;
    int mRadedudoroNotation = 3;
    int mEngineeringNotation = 3;
    bool mSNThresholdAllowed = true;
    int mSNLowerExponent = -4;
    int mSNUpperExponent = 7;
    int mExponentFormat = 2;
    bool mSuperscriptExponent = true;
    int mNegativeNumberFormat = 1;
    int mDateTimeFormatIndex = 1;
    bool mDurationMode = false;
    bool mNumericOutput = false;
    bool mZeroThresholdAllowed = false;
    double mZeroLowerValue = -0.0;
    double mZeroUpperValue = 0.0;
    bool mPerformRangeValidation = false;
    int mRangeValidationAction = 2;
    double mRangeLower;
    double mRangeUpper;
    double mResolution = 0;

    // State.
    double mValue = 0;
    double mValidatedValue = 0;
    int mRangeStatus = 0;
    bool mLocalizeDigits = false;
    QString mText;
    bool mModified = false;
    bool mStale = true;
};
