#include "platform/locale/QtLocaleProvider.h"

#include "platform/locale/LocaleIdTable.h"

QtLocaleProvider::QtLocaleProvider() : QtLocaleProvider(QLocale::system()) {}

QtLocaleProvider::QtLocaleProvider(const QLocale& locale) : mLocale(locale) {}

QString QtLocaleProvider::GetLocaleInfo(LocaleInfoKind::Enum kind) const
{
    switch (kind) {
    case LocaleInfoKind::AbbreviatedLanguageName:
        return LookUpLocaleId(mLocale.language(), mLocale.country()).mAbbreviation;
    case LocaleInfoKind::LanguageName:
        if (mLocale.language() == QLocale::C) {
            return QStringLiteral("English (United States)");
        }
        return QLocale::languageToString(mLocale.language()) + " (" +
               QLocale::countryToString(mLocale.country()) + ")";
    case LocaleInfoKind::DecimalPoint:
        return QString(mLocale.decimalPoint());
    case LocaleInfoKind::GroupSeparator:
        return QString(mLocale.groupSeparator());
    case LocaleInfoKind::ListSeparator:
        // Qt has no list separator; locales with a decimal comma separate lists with ";".
        return mLocale.decimalPoint() == ',' ? QStringLiteral(";") : QStringLiteral(",");
    case LocaleInfoKind::NativeDigits: {
        // Decimal digits are ten consecutive code points in every Unicode script.
        const QChar zero = mLocale.zeroDigit();
        QString digits;
        for (ushort i = 0; i < 10; ++i) {
            digits += QChar(static_cast<ushort>(zero.unicode() + i));
        }
        return digits;
    }
    case LocaleInfoKind::LongTimeFormat:
        return mLocale.timeFormat(QLocale::LongFormat);
    }
    return QString();
}

std::uint32_t QtLocaleProvider::GetUserDefaultLcid() const
{
    return LookUpLocaleId(mLocale.language(), mLocale.country()).mLcid;
}

std::uint16_t QtLocaleProvider::GetUserDefaultUiLanguage() const
{
    const QStringList languages = GetUiLanguages();
    const QLocale ui = languages.isEmpty() ? mLocale : QLocale(languages.first());
    return static_cast<std::uint16_t>(LookUpLocaleId(ui.language(), ui.country()).mLcid & 0xFFFF);
}

QStringList QtLocaleProvider::GetUiLanguages() const
{
    return mLocale.uiLanguages();
}
