#include "core/values/ZStoredString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(StoredString, TextStateAndFlags)
{
    ZStoredString cell(QStringLiteral("abc"));
    EXPECT_EQ(cell.GetAttribute(), 2u);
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
    std::vector<unsigned char> buffer(cell.GetRecordLength() + 4, 0xEE);
    const int written = cell.WriteRecord(buffer.data());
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
    EXPECT_EQ(back.ReadRecord(small, sizeof small), 8);
    EXPECT_TRUE(back.GetText().isEmpty());
}

TEST(StoredString, RecordsThatDoNotFitAreRefused)
{
    ZStoredString cell(QStringLiteral("abcd"));
    std::vector<unsigned char> buffer(cell.GetRecordLength());
    cell.WriteRecord(buffer.data());
    ZStoredString back(QStringLiteral("old"));
    EXPECT_EQ(back.ReadRecord(buffer.data(), buffer.size() - 1), 0);
    EXPECT_TRUE(back.IsEmpty());
    EXPECT_EQ(back.ReadRecord(buffer.data(), 7), 0);
    // A length field far beyond the bytes present.
    buffer[7] = 0x7F;
    EXPECT_EQ(back.ReadRecord(buffer.data(), buffer.size()), 0);
}

} // namespace
