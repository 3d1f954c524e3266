#pragma once

#include "core/locale/ILocaleProvider.h"

// A provider that answers from stored values: the built-in default before the platform's provider is
// installed, and the provider that tests inject.
class FixedLocaleProvider : public ILocaleProvider
{
public:
    // English (United States), as a Windows machine in that locale reports it.
    FixedLocaleProvider();

    QString GetLocaleInfo(LocaleInfoKind::Enum kind) const override;
    std::uint32_t GetUserDefaultLcid() const override { return mLcid; }
    std::uint16_t GetUserDefaultUiLanguage() const override { return mUiLanguage; }
    QStringList GetUiLanguages() const override { return mUiLanguages; }

    QString mAbbreviatedLanguageName;
    QString mLanguageName;
    QString mDecimalPoint;
    QString mGroupSeparator;
    QString mListSeparator;
    QString mNativeDigits;
    QString mLongTimeFormat;
    std::uint32_t mLcid;
    std::uint16_t mUiLanguage;
    QStringList mUiLanguages;
};
