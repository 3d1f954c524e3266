#include "platform/locale/QtLocaleProvider.h"
#include "platform/locale/ZSystemLocale.h"

#include "core/locale/ILocaleProvider.h"

#include <gtest/gtest.h>

#include <memory>

namespace systemlocaletest {

TEST(SystemLocale, InterfaceLanguageAsPrimaryAndSubLanguageIds)
{
    const struct
    {
        QLocale locale;
        int primary, sub;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 9, 1},
        {QLocale(QLocale::German, QLocale::Germany), 7, 1},
        {QLocale(QLocale::German, QLocale::Austria), 7, 3},
        {QLocale(QLocale::Chinese, QLocale::China), 4, 2},
        {QLocale(QLocale::Spanish, QLocale::Spain), 10, 3},
        {QLocale::c(), 9, 1},
        // A language without an identifier of its own falls back to English (United States).
        {QLocale(QLocale::Welsh, QLocale::UnitedKingdom), 9, 1},
    };
    std::unique_ptr<ILocaleProvider> previous;
    bool swapped = false;
    for (const auto& c : cases) {
        auto old = SetLocaleProvider(std::make_unique<QtLocaleProvider>(c.locale));
        if (!swapped) {
            previous = std::move(old);
            swapped = true;
        }
        ZSystemLocale::LanguagePair language{-1, -1};
        const ZSystemLocale::LanguagePair answer = ZSystemLocale::GetInstance()->GetUserUILanguage(language);
        EXPECT_EQ(language, answer);
        EXPECT_EQ(answer, ZSystemLocale::LanguagePair(c.primary, c.sub)) << c.locale.name().toStdString();
    }
    SetLocaleProvider(std::move(previous));
}

TEST(SystemLocale, SplitOfALanguageIdentifier)
{
    const struct
    {
        uint16_t id;
        int primary, sub;
    } cases[] = {{0x0409, 9, 1},   {0x0407, 7, 1},        {0x0804, 4, 2},
                 {0x5C0A, 10, 23}, {0xFFFF, 0x3FF, 0x3F}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ZSystemLocale::SplitLanguageId(c.id), ZSystemLocale::LanguagePair(c.primary, c.sub))
            << c.id;
    }
}

} // namespace systemlocaletest
