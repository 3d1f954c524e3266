#include "datasheets/raw/ByteBufferCursor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

ByteBufferCursor Over(std::vector<uint8_t>& bytes)
{
    return ByteBufferCursor(bytes.data(), bytes.size());
}

TEST(ByteBufferCursorTest, ReadsThatDoNotFitSetTheFlagAndLeaveThePosition)
{
    std::vector<uint8_t> bytes{0x01, 0x02, 0x03, 0x04};
    ByteBufferCursor cursor = Over(bytes);
    EXPECT_EQ(cursor.ReadUInt16(), 0x0201);
    EXPECT_EQ(cursor.ReadUInt16(), 0x0403);
    EXPECT_EQ(cursor.ReadUInt16(), 0);
    EXPECT_TRUE(cursor.HasOverflowed());
    EXPECT_EQ(cursor.Offset(), 4u);

    std::vector<uint8_t> five{0xAA, 0x01, 0x02, 0x03, 0x04};
    ByteBufferCursor second = Over(five);
    second.ReadInt8();
    second.ReadUInt16();
    EXPECT_EQ(second.ReadUInt32(), 0u);
    EXPECT_EQ(second.Offset(), 3u);
    // A later read that fits still works; the flag stays.
    EXPECT_EQ(second.ReadUInt16(), 0x0403);
    EXPECT_TRUE(second.HasOverflowed());
    EXPECT_EQ(second.Offset(), 5u);
}

TEST(ByteBufferCursorTest, NumbersHaveTheirByteForms)
{
    std::vector<uint8_t> bytes{0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0x3F};
    ByteBufferCursor cursor = Over(bytes);
    EXPECT_EQ(cursor.ReadFixed(), 1.5);
    EXPECT_EQ(cursor.ReadFixed(), -1.0);
    EXPECT_EQ(cursor.ReadInt8(), -1);
    EXPECT_EQ(cursor.ReadFloat(), 1.5);
    EXPECT_FALSE(cursor.HasOverflowed());

    struct Case
    {
        double value;
        uint32_t stored;
    } cases[] = {
        {-1.5, 0xFFFE8000u},
        {2.99999, 0x0002FFFFu},
        {1.99999, 0x0001FFFFu},
        // Values outside the fixed-point range saturate instead of wrapping.
        {1e12, 0x7FFFFFFFu},
        {-1e12, 0x80000000u},
        {std::nan(""), 0u},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(4);
        ByteBufferCursor writer = Over(out);
        writer.WriteFixed(c.value);
        ByteBufferCursor reader = Over(out);
        EXPECT_EQ(reader.ReadUInt32(), c.stored) << c.value;
    }
}

TEST(ByteBufferCursorTest, OffsetWritesPatchEarlierBytes)
{
    std::vector<uint8_t> bytes(24);
    ByteBufferCursor cursor = Over(bytes);
    for (int i = 0; i < 20; ++i) {
        cursor.WriteUInt8(0xEE);
    }
    cursor.WriteUInt16(0x1234, 4);
    EXPECT_EQ(cursor.Offset(), 20u);
    EXPECT_EQ(bytes[4], 0x34);
    EXPECT_EQ(bytes[5], 0x12);
    EXPECT_EQ(bytes[6], 0xEE);
    cursor.WriteUInt32(1, 22);
    EXPECT_TRUE(cursor.HasOverflowed());
    EXPECT_EQ(bytes[22], 0);
}

TEST(ByteBufferCursorTest, WriteStringStopsWhereTheTerminatorWouldNotFit)
{
    std::vector<uint8_t> three(3, 0xEE);
    ByteBufferCursor small = Over(three);
    small.WriteString(QStringLiteral("abc"));
    EXPECT_TRUE(small.HasOverflowed());
    EXPECT_EQ(three, (std::vector<uint8_t>{'a', 'b', 0xEE}));

    std::vector<uint8_t> four(4, 0xEE);
    ByteBufferCursor fits = Over(four);
    fits.WriteString(QStringLiteral("abc"));
    EXPECT_FALSE(fits.HasOverflowed());
    EXPECT_EQ(four, (std::vector<uint8_t>{'a', 'b', 'c', 0}));

    std::vector<uint8_t> none;
    ByteBufferCursor empty = Over(none);
    empty.WriteString(QString());
    EXPECT_TRUE(empty.HasOverflowed());
}

TEST(ByteBufferCursorTest, ReadStringTakesAtMost1023Characters)
{
    std::vector<uint8_t> bytes(1100, 'x');
    bytes.push_back(0);
    ByteBufferCursor cursor = Over(bytes);
    QString text;
    cursor.ReadString(text);
    EXPECT_EQ(text.size(), 1023);
    EXPECT_EQ(cursor.Offset(), 1024u);
    EXPECT_FALSE(cursor.HasOverflowed());
}

TEST(ByteBufferCursorTest, ReadStringDecodesUtf8AndStopsAtTheEnd)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        QString text;
        bool overflowed;
        size_t offset;
    } cases[] = {
        {{0xC2, 0xB5, 0x00}, QString(QChar(0xB5)), false, 3},
        {{0x00}, QString(), false, 1},
        {{}, QString(), true, 0},
        // No terminator: the characters before the last byte are kept and the flag is set.
        {{'a', 'b', 'c'}, QStringLiteral("ab"), true, 2},
    };
    for (Case& c : cases) {
        ByteBufferCursor cursor = Over(c.bytes);
        QString text;
        cursor.ReadString(text);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(cursor.HasOverflowed(), c.overflowed);
        EXPECT_EQ(cursor.Offset(), c.offset);
    }
    std::vector<uint8_t> latin{0xB5, 0x00};
    ByteBufferCursor cursor = Over(latin);
    QString text;
    cursor.ReadString(text);
    EXPECT_NE(text, QString(QChar(0xB5)));
}

TEST(ByteBufferCursorTest, WideStringsRoundTripAndNeedTheirTerminator)
{
    const QString text = QStringLiteral("Temp\u00e9rature \u03a9");
    std::vector<uint8_t> bytes(2 * (text.size() + 1));
    ByteBufferCursor writer = Over(bytes);
    writer.WriteWideString(text);
    EXPECT_FALSE(writer.HasOverflowed());
    ByteBufferCursor reader = Over(bytes);
    QString back;
    reader.ReadWideString(back);
    EXPECT_EQ(back, text);
    EXPECT_EQ(reader.Offset(), bytes.size());

    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
    ByteBufferCursor short_ = Over(cut);
    short_.ReadWideString(back);
    EXPECT_TRUE(short_.HasOverflowed());
    std::vector<uint8_t> room(2 * text.size());
    ByteBufferCursor full = Over(room);
    full.WriteWideString(text);
    EXPECT_TRUE(full.HasOverflowed());
}

} // namespace
