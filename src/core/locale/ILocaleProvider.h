#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// What the operating system says about the user's locale, in the terms the locale settings read it.
struct LocaleInfoKind
{
    enum Enum
    {
        AbbreviatedLanguageName, // three letters, e.g. "ENU", "DEU"
        LanguageName,            // e.g. "English (United States)"
        DecimalPoint,
        GroupSeparator,
        ListSeparator,
        NativeDigits,   // the ten digit characters 0..9
        LongTimeFormat, // e.g. "h:mm:ss AP"
    };
};

// The user's locale as the operating system reports it. The engine installs the platform's
// implementation at start-up; tests install a fixed one.
class ILocaleProvider
{
public:
    virtual ~ILocaleProvider() = default;
    virtual QString GetLocaleInfo(LocaleInfoKind::Enum kind) const = 0;
    // Windows-style locale id of the user's locale (1033 for English, United States).
    virtual std::uint32_t GetUserDefaultLcid() const = 0;
    // Language id of the user's interface language: primary id in the low 10 bits, sub-language above.
    virtual std::uint16_t GetUserDefaultUiLanguage() const = 0;
    // The user's interface languages as BCP 47 tags, preferred first ("de-AT", "de").
    virtual QStringList GetUiLanguages() const = 0;
};

// The provider in use; until one is installed, a fixed English (United States) one answers.
const ILocaleProvider& GetLocaleProvider();
// Whether a provider is installed (the built-in one is not).
bool IsLocaleProviderInstalled();
// Installs a provider and returns the previous one (null when the built-in one was in use).
std::unique_ptr<ILocaleProvider> SetLocaleProvider(std::unique_ptr<ILocaleProvider> provider);
