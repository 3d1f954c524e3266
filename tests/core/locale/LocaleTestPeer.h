#pragma once

#include "core/locale/ZLocaleSettings.h"

// Reaches the language records of the locale settings, which only a language list can otherwise set.
class ZLocaleSettingsTestPeer
{
public:
    static ZAvailableLanguageResource& CurrentLanguage(ZLocaleSettings& settings)
    {
        return settings.mCurrentLanguage;
    }
    static ZAvailableLanguageResource& SystemLanguage(ZLocaleSettings& settings)
    {
        return settings.mSystemLanguage;
    }
    static std::int64_t CurrentIndex(const ZLocaleSettings& settings) { return settings.mCurrentIndex; }
};
