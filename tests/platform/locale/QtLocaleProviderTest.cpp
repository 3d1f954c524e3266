#include "platform/locale/LocaleIdTable.h"
#include "platform/locale/QtLocaleProvider.h"

#include "core/locale/ZLocaleSettings.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(QtLocaleProviderTest, GermanConventions)
{
    const QtLocaleProvider provider(QLocale(QLocale::German, QLocale::Austria));
    EXPECT_EQ(provider.GetLocaleInfo(LocaleInfoKind::AbbreviatedLanguageName), "DEA");
    EXPECT_EQ(provider.GetUserDefaultLcid(), 3079u);
    EXPECT_EQ(provider.GetLocaleInfo(LocaleInfoKind::DecimalPoint), ",");
    EXPECT_EQ(provider.GetLocaleInfo(LocaleInfoKind::ListSeparator), ";");
    EXPECT_EQ(provider.GetLocaleInfo(LocaleInfoKind::NativeDigits), "0123456789");
    EXPECT_EQ(provider.GetLocaleInfo(LocaleInfoKind::LanguageName), "German (Austria)");
    EXPECT_EQ(provider.GetUiLanguages().value(0), "de-AT");
    EXPECT_EQ(provider.GetUserDefaultUiLanguage(), 3079);
    const QString time = provider.GetLocaleInfo(LocaleInfoKind::LongTimeFormat);
    EXPECT_EQ(time.at(time.indexOf('m') - 1), ':');
}

TEST(QtLocaleProviderTest, EnglishAndTheCLocale)
{
    const QtLocaleProvider english(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(english.GetLocaleInfo(LocaleInfoKind::AbbreviatedLanguageName), "ENU");
    EXPECT_EQ(english.GetUserDefaultLcid(), 1033u);
    EXPECT_EQ(english.GetLocaleInfo(LocaleInfoKind::DecimalPoint), ".");
    EXPECT_EQ(english.GetLocaleInfo(LocaleInfoKind::GroupSeparator), ",");
    EXPECT_EQ(english.GetLocaleInfo(LocaleInfoKind::ListSeparator), ",");
    const QtLocaleProvider c(QLocale::c());
    EXPECT_EQ(c.GetUserDefaultLcid(), 1033u);
    EXPECT_EQ(c.GetLocaleInfo(LocaleInfoKind::DecimalPoint), ".");
}

TEST(QtLocaleProviderTest, NativeDigitsOfArabic)
{
    const QtLocaleProvider provider(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QString digits = provider.GetLocaleInfo(LocaleInfoKind::NativeDigits);
    ASSERT_EQ(digits.size(), 10);
    EXPECT_EQ(digits.at(0).unicode(), 0x0660);
    EXPECT_EQ(digits.at(9).unicode(), 0x0669);
    EXPECT_EQ(provider.GetUserDefaultLcid(), 3073u);
}

TEST(QtLocaleProviderTest, TableFallbacks)
{
    EXPECT_EQ(LookUpLocaleId(QLocale::German, QLocale::Brazil).mLcid, 1031u);
    EXPECT_EQ(LookUpLocaleId(QLocale::Danish, QLocale::Denmark).mAbbreviation, "DAN");
    EXPECT_EQ(LookUpLocaleId(QLocale::Chinese, QLocale::Taiwan).mLcid, 1028u);
    EXPECT_EQ(LookUpLocaleId(QLocale::Spanish, QLocale::UnitedStates).mLcid, 21514u);
    const LocaleIdEntry unknown = LookUpLocaleId(QLocale::Welsh, QLocale::AnyCountry);
    EXPECT_EQ(unknown.mLcid, 0x1000u);
    EXPECT_EQ(unknown.mAbbreviation, "ZZZ");
}

TEST(QtLocaleProviderTest, FeedsTheLocaleSettings)
{
    std::unique_ptr<ILocaleProvider> previous =
        SetLocaleProvider(std::make_unique<QtLocaleProvider>(QLocale(QLocale::French, QLocale::Canada)));
    ZLocaleSettings settings;
    settings.UseSystemLocale();
    EXPECT_EQ(settings.GetLanguageAbbreviation(), "frc");
    EXPECT_EQ(settings.GetPrimaryLanguageId(), 12);
    EXPECT_EQ(settings.GetSubLanguageId(), 3);
    EXPECT_EQ(settings.GetDecimalPoint(), ",");
    EXPECT_TRUE(settings.GetUseWesternDigits());
    SetLocaleProvider(std::move(previous));
}

} // namespace
