/*
 * Checks text cells that carry an attribute word beside their text, with state 2 in the low bits
 * for text and flags above it. The first tests cover assignment and the packed record, whose
 * reader must refuse data that is too short. The later ones convert between numbers and text in
 * both directions, where the state changes between 1 and 2 and the flags go along.
 */
#include "core/format/FormattingState.h"
#include "core/values/ZStoredString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(StoredString, TextStateAndFlags)
{
    ZStoredString cell(QStringLiteral("abc"));
    EXPECT_EQ(cell.GetAttribute(), 2u);
    // This overwrites the whole word, state included, so the 2 seen after the next assignment
    // comes from that assignment.
    cell.SetAttribute(0x400);
    cell = QStringLiteral("x");
    EXPECT_EQ(cell.GetAttribute(), 0x402u) << "the state becomes 2, the flags stay";
    cell.Clear();
    EXPECT_TRUE(cell.IsEmpty());
    EXPECT_TRUE(cell.GetText().isEmpty());
}

TEST(StoredString, PackedRecordRoundTrip)
{
    ZStoredString cell(QStringLiteral("Grüße \u03bc"));
    cell.SetAttribute(0x10000402);
    // Four extra bytes of 0xEE stand behind the record to reveal a write past its end.
    std::vector<unsigned char> buffer(cell.GetRecordLength() + 4, 0xEE);
    const int written = cell.WriteRecord(buffer.data());
    // The header is 8 bytes, the attribute word and then the text length in bytes; the 7 UTF-16
    // units add 14.
    EXPECT_EQ(written, 8 + 2 * 7);
    EXPECT_EQ(buffer[4], 14);
    EXPECT_EQ(buffer[8], 'G');
    EXPECT_EQ(buffer[written], 0xEE) << "nothing past the record";

    ZStoredString back;
    EXPECT_EQ(back.ReadRecord(buffer.data(), buffer.size()), written);
    EXPECT_EQ(back.GetText(), cell.GetText());
    EXPECT_EQ(back.GetAttribute(), cell.GetAttribute());

    ZStoredString empty;
    unsigned char small[8];
    EXPECT_EQ(empty.WriteRecord(small), 8);
    EXPECT_EQ(small[4], 0);
    // The target still holds the earlier text, so this also shows that an empty record replaces
    // it.
    EXPECT_EQ(back.ReadRecord(small, sizeof small), 8);
    EXPECT_TRUE(back.GetText().isEmpty());
}

TEST(StoredString, RecordsThatDoNotFitAreRefused)
{
    ZStoredString cell(QStringLiteral("abcd"));
    std::vector<unsigned char> buffer(cell.GetRecordLength());
    cell.WriteRecord(buffer.data());
    ZStoredString back(QStringLiteral("old"));
    // One missing byte is enough for a refusal. The result is 0 and the old text is gone, so a
    // caller cannot count on the previous content after a failure.
    EXPECT_EQ(back.ReadRecord(buffer.data(), buffer.size() - 1), 0);
    EXPECT_TRUE(back.IsEmpty());
    // Seven bytes do not even hold the header.
    EXPECT_EQ(back.ReadRecord(buffer.data(), 7), 0);
    // A length field far beyond the bytes present.
    buffer[7] = 0x7F;
    // Byte 7 is the top of the little-endian length, which turns 8 into 0x7F000008.
    EXPECT_EQ(back.ReadRecord(buffer.data(), buffer.size()), 0);
}

} // namespace

namespace {

// Number texts need the formatter's shared texts and decimal point, which the engine start installs.
using StoredStringText = FormattingTest;

TEST_F(StoredStringText, NumbersAsText)
{
    struct Case
    {
        ZStoredValue value;
        const char* text;
        uint32_t attribute;
    };
    // At least eight decimals are written, and further digits are kept when the number has them.
    // The state goes from 1 to 2 while 0x400 stays; an empty number gives an empty cell, not a
    // text of state 2.
    const Case cases[] = {
        {0.1, "0.10000000", 2},
        {0.1234567891, "0.1234567891", 2},
        {ZStoredValue::FromRaw(0x401, -2.5), "-2.50000000", 0x402},
        {ZStoredValue(), "", 0},
    };
    for (const Case& c : cases) {
        const ZStoredString cell(c.value);
        EXPECT_EQ(cell.GetText(), QLatin1String(c.text)) << c.text;
        EXPECT_EQ(cell.GetAttribute(), c.attribute) << c.text;
    }
}

TEST_F(StoredStringText, SetFromValueLeavesAnEmptyNumberEmpty)
{
    ZNumberFormatter formatter;
    ZStoredString cell(QStringLiteral("old"));
    cell.SetFromValue(ZStoredValue(), formatter);
    EXPECT_TRUE(cell.IsEmpty());
    EXPECT_TRUE(cell.GetText().isEmpty()) << "not the text of 0";
    cell.SetFromValue(ZStoredValue::FromRaw(0x201, 1.5), formatter);
    EXPECT_EQ(cell.GetText(), QStringLiteral("1.50"));
    EXPECT_EQ(cell.GetAttribute(), 0x202u);
}

TEST_F(StoredStringText, TextToNumber)
{
    ZStoredString flagged(QStringLiteral("12.5"));
    flagged.SetAttribute(0x402);
    const ZStoredValue v(flagged);
    // A readable number turns state 2 back into 1 and keeps the flag 0x400.
    EXPECT_EQ(v.GetAttribute(), 0x401u);
    EXPECT_EQ(v.GetValue(), 12.5);
    ZStoredString word(QStringLiteral("abc"));
    word.SetAttribute(0x402);
    EXPECT_EQ(ZStoredValue(word).GetAttribute(), 0u) << "not a number: empty, the flags lost";
    EXPECT_TRUE(ZStoredValue(ZStoredString()).IsEmpty());
    EXPECT_TRUE(ZStoredValue(ZStoredString(QString())).IsEmpty()) << "a blank text is no 0";
    EXPECT_TRUE(ZStoredValue(ZStoredString(QStringLiteral("  "))).IsEmpty());
}

} // namespace
