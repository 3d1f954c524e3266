#pragma once

#include "core/locale/ZAvailableLanguageResource.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Receives the notifications of the locale settings; not owned by them.
class ILocaleSettingsListener
{
public:
    virtual ~ILocaleSettingsListener() = default;
    virtual void OnSettingsChanged() = 0;
    virtual void OnLanguageChanged() = 0;
};

// The process-wide conventions of the current interface language: decimal point, separators, date
// order, clock, digits, writing direction and language code. Written during the engine start and when
// a language list is loaded, read from any thread afterwards; no lock.
class ZLocaleSettings
{
public:
    ZLocaleSettings();

    static ZLocaleSettings& GetInstance();

    QString GetDecimalPoint() const { return mCurrentLanguage.mDecimalPoint; }
    QString GetNumericSeparator() const { return mCurrentLanguage.mNumericSeparator; }
    QString GetFunctionArgumentSeparator() const { return mCurrentLanguage.mFunctionArgumentSeparator; }
    QString GetHoursMinutesSeparator() const { return mCurrentLanguage.mHoursMinutesSeparator; }
    QString GetMinutesSecondsSeparator() const { return mCurrentLanguage.mMinutesSecondsSeparator; }
    QString GetNumericDateSeparator() const { return mCurrentLanguage.mNumericDateSeparator; }
    QString GetDateComponentOrder() const { return mCurrentLanguage.mDefaultDateComponentOrder; }
    bool Is24HourClock() const { return mCurrentLanguage.m24HourClock; }
    bool GetUseWesternDigits() const { return mCurrentLanguage.mUseWesternDigits; }
    QString GetNativeDigits() const { return mCurrentLanguage.mNativeDigits; }
    bool IsRightToLeft() const { return mCurrentLanguage.mRightToLeft; }
    QString GetLanguageAbbreviation() const { return mCurrentLanguage.mAbbreviation; }
    QString GetLanguageFilePath() const { return mCurrentLanguage.mFilePath; }
    int GetPrimaryLanguageId() const { return mCurrentLanguage.mPrimaryLanguageId; }
    int GetSubLanguageId() const { return mCurrentLanguage.mSubLanguageId; }
    int GetLanguageId() const { return mCurrentLanguage.GetLanguageId(); }
    QString GetTwoLetterAbbreviation() const;
    QString GetLanguageVariantLetter() const;
    QString GetQtLocaleName() const;
    bool IsArabic() const;
    bool IsFrenchFrance() const;
    bool GetUseStoredNames() const { return mUseStoredNames; }
    QString GetNotImplementedText() const;

    void SetDecimalPoint(const QString& text) { mCurrentLanguage.mDecimalPoint = text; }
    void SetFunctionArgumentSeparator(const QString& text)
    {
        mCurrentLanguage.mFunctionArgumentSeparator = text;
    }
    void SetHoursMinutesSeparator(const QString& text) { mCurrentLanguage.mHoursMinutesSeparator = text; }
    void SetMinutesSecondsSeparator(const QString& text) { mCurrentLanguage.mMinutesSecondsSeparator = text; }
    void SetNumericDateSeparator(const QString& text) { mCurrentLanguage.mNumericDateSeparator = text; }
    void SetDateComponentOrder(const QString& text) { mCurrentLanguage.mDefaultDateComponentOrder = text; }
    void Set24HourClock(bool on) { mCurrentLanguage.m24HourClock = on; }
    void SetLanguage(const QString& abbreviation, int primaryLanguageId, int subLanguageId);
    void SetUseStoredNames(bool on) { mUseStoredNames = on; }

    // Reads the user's locale through the installed locale provider into the system language record.
    void RefreshSystemLocale();
    // RefreshSystemLocale, then the system record becomes the current language (the index is kept).
    void UseSystemLocale();

    void AddListener(ILocaleSettingsListener* listener);
    void RemoveListener(ILocaleSettingsListener* listener);
    // Kinds 0-2 reach OnLanguageChanged, kind 3 OnSettingsChanged; other kinds reach nobody.
    void NotifyListeners(int kind);

    // Replaces each occurrence of digits (ASCII digits) in text by the language's native digits; with
    // skipBeforePi an occurrence whose first character is followed by U+03C0 stays. True when changed.
    bool LocalizeDigits(QString& text, const QString& digits, bool skipBeforePi) const;

    // The language list, read from the language string files of the resource path's "Strings"
    // folder, and the selection among its entries (index arguments are list positions).
    void LoadLanguages(const QString& preferredCode, bool useSystemNumberFormat);
    static bool ReadLanguageFile(const QString& path, ZAvailableLanguageResource& record);
    bool SelectLanguageByIndex(std::int64_t index);
    bool SelectLanguageByAbbreviation(const QString& code);
    bool SelectLanguageByDescription(const QString& text);
    bool SelectLanguageWithFallback(const QString& code);
    bool SelectPreferredLanguage(const QString& code);
    // Replaces names with the entries' native descriptions; returns the current index.
    std::int64_t GetLanguageNames(QStringList& names, bool useDescription2) const;
    QString GetAbbreviationAt(std::int64_t index) const;
    QString GetDescriptionAt(std::int64_t index) const;
    int GetLanguageIdsAt(std::int64_t index, int& subLanguageId) const;
    bool FindLanguage(int primaryLanguageId, int subLanguageId, ZAvailableLanguageResource& record) const;
    QString GetAbbreviationFor(int primaryLanguageId, int subLanguageId) const;
    bool IsLanguageAvailable(const ZAvailableLanguageResource& record) const;
    bool NotifyIfAvailable(const QString& code);
    bool NotifyIfIndexValid(std::int64_t index);

    struct LanguageCatalogueEntry
    {
        QString code;
        QString nativeName; // HTML character references, as stored
        QString dictionaryFile;
    };
    static LanguageCatalogueEntry GetLanguageCatalogueEntry(int primaryLanguageId, int subLanguageId);

private:
    friend class ZLocaleSettingsTestPeer;

    ZAvailableLanguageResource mSystemLanguage;
    std::vector<ZAvailableLanguageResource> mAvailableLanguages;
    std::int64_t mCurrentIndex = -1;
    ZAvailableLanguageResource mCurrentLanguage;
    std::vector<ILocaleSettingsListener*> mListeners; // not owned
    bool mUseStoredNames = true;
};
