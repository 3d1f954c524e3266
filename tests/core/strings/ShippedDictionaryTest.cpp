/*
 * Parses the shipped English dictionary directly, without the process-wide instance, and checks
 * that every number in a fixed list is present as a JSON string.
 */
#include "core/strings/ZLocalizedStrings.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The English dictionary shipped with the program carries every string the engine reads by number.
TEST(ShippedDictionary, EnglishHasTheNumberedStringsTheEngineReads)
{
    QFile file(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources/Strings/Tavik_enu.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string error;
    const ZLocalizedStrings::Members members =
        ZLocalizedStrings::ParseLanguageFile(file.readAll().toStdString(), error);
    EXPECT_EQ(error, "");
    std::vector<int> numbers = {0,     1,     3,     4,     6,     7,     8,     9,     10,    11100, 15077,
                                15080, 15143, 15144, 20084, 20085, 20202, 20617, 32005, 36057, 36058};
    // Both ranges include their ends; 36014 to 36020 are not checked.
    for (int n = 36000; n <= 36013; ++n) {
        numbers.push_back(n);
    }
    for (int n = 36021; n <= 36044; ++n) {
        numbers.push_back(n);
    }
    for (int n : numbers) {
        const auto it = members.find(std::to_string(n));
        // Fatal, because the next line dereferences the iterator, which is not allowed for end().
        ASSERT_NE(it, members.end()) << n;
        EXPECT_TRUE(it->second.is_string()) << n;
    }
    EXPECT_EQ(members.at("3"), "enu");
    // Only the placeholder is required, so the words around it may change.
    EXPECT_NE(members.at("20202").get<std::string>().find("%d"), std::string::npos);
}

} // namespace
