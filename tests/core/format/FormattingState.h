#pragma once

#include "core/format/DateTimeFormat.h"
#include "core/format/FormatConstants.h"
#include "core/format/SharedFormatTexts.h"
#include "core/format/ZNumberFormatter.h"
#include "core/locale/FixedLocaleProvider.h"
#include "core/locale/ZLocaleSettings.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>

// Arabic-Indic digits 0..9 and the Arabic decimal separator.
inline QString ArabicIndicDigits()
{
    QString digits;
    for (ushort u = 0x0660; u <= 0x0669; ++u) {
        digits += QChar(u);
    }
    return digits;
}

inline FixedLocaleProvider ArabicProvider()
{
    FixedLocaleProvider provider;
    provider.mAbbreviatedLanguageName = "ARA";
    provider.mLanguageName = "Arabic (Saudi Arabia)";
    provider.mDecimalPoint = QString(QChar(0x066B));
    provider.mGroupSeparator = QString(QChar(0x066C));
    provider.mListSeparator = ";";
    provider.mNativeDigits = ArabicIndicDigits();
    provider.mLcid = 1025;
    return provider;
}

inline FixedLocaleProvider GermanProvider()
{
    FixedLocaleProvider provider;
    provider.mAbbreviatedLanguageName = "DEU";
    provider.mLanguageName = "Deutsch (Deutschland)";
    provider.mDecimalPoint = ",";
    provider.mGroupSeparator = ".";
    provider.mListSeparator = ";";
    provider.mLongTimeFormat = "HH:mm:ss";
    provider.mLcid = 1031;
    provider.mUiLanguage = 1031;
    provider.mUiLanguages = QStringList{"de-DE"};
    return provider;
}

// Installs the provider as the system locale, makes it the current language and sets the date
// conventions that the engine start takes from the dictionary.
inline ZLocaleSettings& UseFixedLocale(const FixedLocaleProvider& provider, const char* dateOrder,
                                       const char* dateSeparator, bool twentyFourHour)
{
    SetLocaleProvider(std::make_unique<FixedLocaleProvider>(provider));
    ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    locale = ZLocaleSettings();
    locale.UseSystemLocale();
    locale.SetDateComponentOrder(dateOrder);
    locale.SetNumericDateSeparator(dateSeparator);
    locale.SetHoursMinutesSeparator(":");
    locale.SetMinutesSecondsSeparator(":");
    locale.Set24HourClock(twentyFourHour);
    return locale;
}

// Puts the process-wide locale, formatter texts, patterns and name tables into a known state: the
// given system locale, English dates (MM_dd_yyyy, "/", 12-hour clock), the installed standard texts and
// the program time zone at UTC.
inline void ResetFormattingState(const FixedLocaleProvider& provider = FixedLocaleProvider())
{
    ZLocaleSettings& locale = UseFixedLocale(provider, "MM_dd_yyyy", "/", false);
    // The first formatter of the process takes its texts once; set them again for this test.
    ZNumberFormatter first;
    InstallSharedFormatTexts();
    ZNumberFormatter::UpdateDateTimeFormatsAndSeparators();
    SetShortDayNames(FormatConstants::DefaultShortDayNames());
    SetLongDayNames(FormatConstants::DefaultLongDayNames());
    SetShortMonthNames(FormatConstants::DefaultShortMonthNames());
    SetLongMonthNames(FormatConstants::DefaultLongMonthNames());
    SetAmText(FormatConstants::kDefaultAmText);
    SetAmUpperText(FormatConstants::kDefaultAmUpperText);
    SetPmText(FormatConstants::kDefaultPmText);
    SetPmUpperText(FormatConstants::kDefaultPmUpperText);
    SetProgramTimeZoneOffset(0);
}

class FormattingTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetFormattingState(); }
    void TearDown() override { ResetFormattingState(); }
};

// Superscript text of a signed exponent, for readable expectations.
inline QString Sup(const QString& plain)
{
    QString text;
    for (const QChar c : plain) {
        if (c == '-') {
            text += QChar(FormatConstants::kSuperscriptMinus);
        } else {
            text += QChar(FormatConstants::kSuperscriptDigits[c.unicode() - '0']);
        }
    }
    return text;
}
