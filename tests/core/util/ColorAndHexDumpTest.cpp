/*
 * Covers small utilities: conversion of colors to and from hex text and channels, the layout of
 * hex dump lines, and the millisecond tick count. The color tests compare packed values whose top
 * byte is alpha, followed by red, green and blue. The dump tests read the logged lines back
 * through a LogCapture created before each group of calls.
 */
#include "core/util/LogHexDump.h"
#include "core/util/TickCount.h"
#include "core/util/ZColor.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ColorTest, HexText)
{
    EXPECT_EQ(ZColor().GetValue(), 0xFFFFFFFFu);
    // Alpha is left out of the text: 0x80FF8000 gives only its lower six digits.
    EXPECT_EQ(ZColor(0x80FF8000).ToHexString(), "#ff8000");
    EXPECT_EQ(ZColor(1).ToHexString(), "#000001");
    struct Case
    {
        const char* text;
        std::uint32_t value;
    } cases[] = {{"#ff8000", 0xFFFF8000},   {"#ff800080", 0x80FF8000},
                 {"#FF8000", 0xFFFF8000},   {"#ff80008", 0x08FF8000},
                 {"#ff80zz", 0xFFFFFFFF},   {"ff8000", 0xFFFFFFFF},
                 {"#ff80", 0xFFFFFFFF},     {"#ff8000801", 0xFFFFFFFF},
                 {"#ff8000zz", 0xFFFFFFFF}, {"#+f8000", 0xFFFFFFFF},
                 {"", 0xFFFFFFFF}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZColor::FromHexString(c.text).GetValue(), c.value) << c.text;
    }
}

TEST(ColorTest, Channels)
{
    ZColorChannels channels{255, 1, 2, 3};
    // Each full 8 bits of depth takes one more channel, in the order alpha, red, green, blue: 24
    // leaves blue at 0, 15 takes alpha alone and 7 takes nothing.
    const std::pair<ZColor, int> partial = ZColor::FromChannels(channels, 24);
    EXPECT_EQ(partial.first.GetValue(), 0xFF010200u);
    EXPECT_EQ(partial.second, 24);
    const std::pair<ZColor, int> full = ZColor::FromChannels(channels, 32);
    EXPECT_EQ(full.first.GetValue(), 0xFF010203u);
    EXPECT_EQ(full.second, 32);
    EXPECT_EQ(ZColor::FromChannels(channels, 7).second, 0);
    EXPECT_EQ(ZColor::FromChannels(channels, 7).first.GetValue(), 0u);
    EXPECT_EQ(ZColor::FromChannels(channels, 15).first.GetValue(), 0xFF000000u);
    ZColorChannels odd{256.9, -1, std::numeric_limits<double>::quiet_NaN(), 1e300};
    // Channels are cut to their low byte: 256.9 becomes 256 and then 0, -1 becomes 0xFF, while NaN
    // and 1e300 give 0.
    EXPECT_EQ(ZColor::FromChannels(odd, 64).first.GetValue(), 0x00FF0000u);

    ZColorChannels out{7, 7, 7, 7};
    // Below 32 bits nothing is written, so the 7 stays.
    EXPECT_EQ(ZColor::ToChannels(ZColor(0x80FF4001), out, 31), 0);
    EXPECT_EQ(out.mAlpha, 7);
    EXPECT_EQ(ZColor::ToChannels(ZColor(0x80FF4001), out, 32), 32);
    EXPECT_EQ(out.mAlpha, 0x80);
    EXPECT_EQ(out.mRed, 0xFF);
    EXPECT_EQ(out.mGreen, 0x40);
    EXPECT_EQ(out.mBlue, 1);
}

TEST(HexDumpTest, LinesOfSixteenBytes)
{
    LogCapture log;
    const unsigned char three[] = {0x41, 0x00, 0x7F};
    LogHexDump(three, sizeof three);
    ASSERT_EQ(log.Lines().size(), 1);
    // Each of the 13 absent bytes is padded with three blanks in the hex part and one in the text
    // part, which keeps the columns aligned.
    EXPECT_EQ(log.Lines().at(0), "0000: 41 00 7f " + QString(39, ' ') + "A.." + QString(13, ' '));

    LogCapture second;
    unsigned char seventeen[17];
    for (int i = 0; i < 17; ++i) {
        seventeen[i] = static_cast<unsigned char>('a' + i);
    }
    LogHexDump(seventeen, sizeof seventeen);
    ASSERT_EQ(second.Lines().size(), 2);
    EXPECT_TRUE(second.Lines().at(0).endsWith("abcdefghijklmnop"));
    // The 17th byte is 'a' + 16, which is 0x71, at offset 0x10.
    EXPECT_TRUE(second.Lines().at(1).startsWith("0010: 71    "));
    EXPECT_EQ(second.Lines().at(1).size(), 6 + 64);

    LogCapture none;
    LogHexDump(nullptr, 5);
    LogHexDump(three, 0);
    EXPECT_TRUE(none.Lines().isEmpty());
}

TEST(TickCountTest, SleepAdvancesTheTickCount)
{
    const std::uint32_t before = GetTickCountMs();
    SleepMs(20);
    // Unsigned subtraction gives the right interval even if the counter wraps to 0 in between.
    const std::uint32_t elapsed = GetTickCountMs() - before;
    EXPECT_GE(elapsed, 20u);
}

} // namespace
