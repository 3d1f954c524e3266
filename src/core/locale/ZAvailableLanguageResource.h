#pragma once

#include <QString>

#include <cstdint>

// One interface language and its number, time and date conventions: read from a language string file,
// or built from the operating system's locale (then the file path is empty).
class ZAvailableLanguageResource
{
public:
    virtual ~ZAvailableLanguageResource() = default;

    // Sub-language id << 10 | primary id, each taken as 16 bits, as in Windows language ids.
    int GetLanguageId() const;

    void SetPrimaryLanguageId(std::int32_t id) { mPrimaryLanguageId = id; }
    void SetSubLanguageId(std::int32_t id) { mSubLanguageId = id; }
    // Both ids equal.
    bool SameLanguage(const ZAvailableLanguageResource& other) const
    {
        return mPrimaryLanguageId == other.mPrimaryLanguageId && mSubLanguageId == other.mSubLanguageId;
    }
    bool SamePrimaryLanguage(const ZAvailableLanguageResource& other) const
    {
        return mPrimaryLanguageId == other.mPrimaryLanguageId;
    }
    // Copies decimal point, numeric and argument separators and the digits; always true.
    bool CopyNumberFormat(const ZAvailableLanguageResource& other);

    QString mFilePath;
    std::int32_t mPrimaryLanguageId = 0;
    std::int32_t mSubLanguageId = 0;
    QString mNativeDescription;
    QString mNativeDescription2;
    QString mAbbreviation;
    QString mDecimalPoint;
    QString mNumericSeparator;
    QString mFunctionArgumentSeparator;
    QString mHoursMinutesSeparator;
    QString mMinutesSecondsSeparator;
    QString mNumericDateSeparator;
    QString mDefaultDateComponentOrder;
    bool m24HourClock = false;
    bool mUseWesternDigits = true;
    QString mNativeDigits;
    bool mRightToLeft = false;
};
