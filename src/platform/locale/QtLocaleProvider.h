#pragma once

#include "core/locale/ILocaleProvider.h"

#include <QLocale>

// The user's locale from Qt: decimal point, separators, native digits, time format and interface
// languages of QLocale::system() (or a given locale), with Windows-style ids from our own table.
class QtLocaleProvider : public ILocaleProvider
{
public:
    QtLocaleProvider();
    explicit QtLocaleProvider(const QLocale& locale);

    QString GetLocaleInfo(LocaleInfoKind::Enum kind) const override;
    std::uint32_t GetUserDefaultLcid() const override;
    std::uint16_t GetUserDefaultUiLanguage() const override;
    QStringList GetUiLanguages() const override;

private:
    QLocale mLocale;
};
