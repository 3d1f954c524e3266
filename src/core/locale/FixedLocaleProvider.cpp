#include "core/locale/FixedLocaleProvider.h"

FixedLocaleProvider::FixedLocaleProvider()
    : mAbbreviatedLanguageName("ENU"), mLanguageName("English (United States)"), mDecimalPoint("."),
      mGroupSeparator(","), mListSeparator(","), mNativeDigits("0123456789"), mLongTimeFormat("h:mm:ss tt"),
      mLcid(1033), mUiLanguage(1033), mUiLanguages({"en-US"})
{
}

QString FixedLocaleProvider::GetLocaleInfo(LocaleInfoKind::Enum kind) const
{
    switch (kind) {
    case LocaleInfoKind::AbbreviatedLanguageName:
        return mAbbreviatedLanguageName;
    case LocaleInfoKind::LanguageName:
        return mLanguageName;
    case LocaleInfoKind::DecimalPoint:
        return mDecimalPoint;
    case LocaleInfoKind::GroupSeparator:
        return mGroupSeparator;
    case LocaleInfoKind::ListSeparator:
        return mListSeparator;
    case LocaleInfoKind::NativeDigits:
        return mNativeDigits;
    case LocaleInfoKind::LongTimeFormat:
        return mLongTimeFormat;
    }
    return QString();
}
