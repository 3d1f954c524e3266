#include "platform/locale/ZSystemLocale.h"

#include "core/locale/ILocaleProvider.h"

namespace {
constexpr ZSystemLocale::LanguagePair kEnglishUnitedStates{9, 1};
}

ZSystemLocale* ZSystemLocale::GetInstance()
{
    static ZSystemLocale instance; // made once, thread-safe; never deleted
    return &instance;
}

ZSystemLocale::LanguagePair ZSystemLocale::SplitLanguageId(uint16_t languageId)
{
    return {languageId & 0x3FF, (languageId >> 10) & 0x3F};
}

ZSystemLocale::LanguagePair ZSystemLocale::GetUserUILanguage(LanguagePair& language) const
{
    // The installed locale provider maps the user's interface language to its identifier; a language
    // it has no identifier for comes back as a custom one, whose primary id is 0.
    const LanguagePair split = SplitLanguageId(GetLocaleProvider().GetUserDefaultUiLanguage());
    language = split.first == 0 ? kEnglishUnitedStates : split;
    return language;
}
