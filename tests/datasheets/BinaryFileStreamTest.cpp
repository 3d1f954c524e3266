#include "datasheets/BinaryFileStream.h"
#include "datasheets/Printed.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Utf16Bytes(const std::vector<char16_t>& units)
{
    Bytes bytes;
    for (char16_t unit : units) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

// count letters of the alphabet, over and over, then the tail.
std::vector<char16_t> Letters(int count, std::vector<char16_t> tail = {})
{
    std::vector<char16_t> units;
    for (int i = 0; i < count; ++i) {
        units.push_back(static_cast<char16_t>('a' + i % 26));
    }
    units.insert(units.end(), tail.begin(), tail.end());
    return units;
}

std::string LettersUtf8(int count)
{
    const std::vector<char16_t> units = Letters(count);
    return std::string(units.begin(), units.end());
}

TEST(BinaryFileStreamTest, MemoryModeRefusesMissingBlocksAndShortReadsWithoutMoving)
{
    BinaryFileStream stream;
    std::uint16_t value = 7;
    EXPECT_FALSE(stream.OpenMemory(nullptr, 4));
    EXPECT_FALSE(stream.ReadUInt16(value));
    unsigned char empty[1] = {0};
    EXPECT_FALSE(stream.OpenMemory(empty, 0));
    EXPECT_FALSE(stream.ReadUInt16(value));
    EXPECT_EQ(value, 7);

    unsigned char block[3] = {0x34, 0x12, 0x00};
    ASSERT_TRUE(stream.OpenMemory(block, sizeof block));
    ASSERT_TRUE(stream.ReadUInt16(value));
    EXPECT_EQ(value, 0x1234);
    EXPECT_FALSE(stream.ReadUInt16(value));
    EXPECT_EQ(stream.GetPosition(), 2u);
    std::uint32_t count = 9;
    unsigned char two[2];
    EXPECT_FALSE(stream.ReadBytes(two, 2, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stream.GetPosition(), 2u);
    // The failed reads left the failure flag clear: a text read of exactly its maximum still succeeds.
    char text[2];
    EXPECT_TRUE(stream.ReadText8(text, 1));
}

TEST(BinaryFileStreamTest, IntegersAndFixedPointAreLittleEndianBothWays)
{
    Bytes block(15, 0xEE);
    BinaryFileStream stream;
    ASSERT_TRUE(stream.OpenMemory(block.data(), block.size()));
    ASSERT_TRUE(stream.WriteUInt8(0xAB));
    ASSERT_TRUE(stream.WriteUInt16(0x1234));
    ASSERT_TRUE(stream.WriteUInt32(0x89ABCDEF));
    ASSERT_TRUE(stream.WriteFixed(-1.5));
    ASSERT_TRUE(stream.WriteFixed(1e12));
    EXPECT_FALSE(stream.WriteUInt8(1));
    EXPECT_EQ(block, (Bytes{0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0xFF,
                            0xFF, 0x7F}));

    ASSERT_TRUE(stream.OpenMemory(block.data(), block.size()));
    std::uint8_t byte = 0;
    std::uint16_t word = 0;
    std::uint32_t longWord = 0;
    double fixed = 0;
    ASSERT_TRUE(stream.ReadUInt8(byte) && stream.ReadUInt16(word) && stream.ReadUInt32(longWord));
    EXPECT_EQ(byte, 0xAB);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(longWord, 0x89ABCDEFu);
    ASSERT_TRUE(stream.ReadFixed(fixed));
    EXPECT_EQ(fixed, -1.5);
    // Four bytes are not left: the value still comes out, from nothing read.
    ASSERT_TRUE(stream.Seek(12, false));
    EXPECT_FALSE(stream.ReadFixed(fixed));
    EXPECT_EQ(fixed, 0.0);
}

TEST(BinaryFileStreamTest, WritingFixedPointOutsideItsRangeStaysAtTheLimits)
{
    struct Case
    {
        double value;
        Bytes expected;
    } cases[] = {
        {1e12, {0xFF, 0xFF, 0xFF, 0x7F}},
        {-1e12, {0x00, 0x00, 0x00, 0x80}},
        {std::nan(""), {0x00, 0x00, 0x00, 0x00}},
        {2.75, {0x00, 0xC0, 0x02, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes block(4, 0xEE);
        BinaryFileStream stream;
        ASSERT_TRUE(stream.OpenMemory(block.data(), block.size()));
        EXPECT_TRUE(stream.WriteFixed(c.value));
        EXPECT_EQ(block, c.expected) << c.value;
    }
}

TEST(BinaryFileStreamTest, EightBitTextsAreCutAtTheirMaximumAndReadPast)
{
    Bytes block(70, 'x');
    block.push_back(0);
    block.push_back('y');
    BinaryFileStream stream;
    ASSERT_TRUE(stream.OpenMemory(block.data(), block.size()));
    char text[65];
    int count = 0;
    EXPECT_TRUE(stream.ReadText8(text, 64, &count));
    EXPECT_EQ(count, 64);
    EXPECT_EQ(std::string(text), std::string(64, 'x'));
    EXPECT_EQ(stream.GetPosition(), 71u);

    // The last text has no terminator; after it nothing is left to read.
    std::string printed = Printed([&] { EXPECT_TRUE(stream.ReadText8(text, 64, &count)); });
    EXPECT_EQ(printed, "WARNING: Reached end of file");
    EXPECT_EQ(std::string(text), "y");
    EXPECT_EQ(count, 1);
    printed = Printed([&] { EXPECT_FALSE(stream.ReadText8(text, 64, &count)); });
    EXPECT_EQ(printed, "WARNING: Unable to read past the end of the file: 72");

    // Without a count, a text shorter than the maximum marks the stream failed for later texts.
    const char shortText[] = "ab\0cd";
    ASSERT_TRUE(stream.OpenMemory(reinterpret_cast<unsigned char*>(const_cast<char*>(shortText)), 6));
    EXPECT_FALSE(stream.ReadText8(text, 64));
    EXPECT_EQ(std::string(text), "ab");
    EXPECT_FALSE(stream.ReadText8(text, 3));
}

TEST(BinaryFileStreamTest, Utf16TextsAreConvertedAndCutAtWholeCodePoints)
{
    struct Case
    {
        const char* name;
        std::vector<char16_t> units;
        std::string expected;
        int expectedCount;
    } cases[] = {
        {"forty units", Letters(40), LettersUtf8(40), 41},
        {"a hundred units", Letters(100), LettersUtf8(64), 64},
        {"accent and surrogate pair", {0x00E9, 0xD83D, 0xDE00}, "\xC3\xA9\xF0\x9F\x98\x80", 7},
        {"high surrogate as the 64th unit", Letters(63, {0xD83D, 0xDE00}), LettersUtf8(63), -2},
        {"high surrogate before a plain unit", {'a', 0xD83D, 'b'}, "a", -1},
    };
    for (const Case& c : cases) {
        std::vector<char16_t> units = c.units;
        units.push_back(0);
        units.push_back('z');
        Bytes bytes = Utf16Bytes(units);
        BinaryFileStream stream;
        ASSERT_TRUE(stream.OpenMemory(bytes.data(), bytes.size()));
        char text[3 * 128 / 2 + 1];
        int count = 0;
        stream.ReadText16(text, 128, &count);
        EXPECT_EQ(std::string(text), c.expected) << c.name;
        EXPECT_EQ(count, c.expectedCount) << c.name;
        EXPECT_EQ(stream.GetPosition(), (c.units.size() + 1) * 2) << c.name;
    }
}

TEST(BinaryFileStreamTest, Utf16TextRunningIntoTheEndDropsAnOddLastByte)
{
    Bytes bytes = Utf16Bytes({'o', 'k'});
    bytes.push_back('!');
    BinaryFileStream stream;
    ASSERT_TRUE(stream.OpenMemory(bytes.data(), bytes.size()));
    char text[3 * 128 / 2 + 1];
    int count = 0;
    const std::string printed = Printed([&] { EXPECT_TRUE(stream.ReadText16(text, 128, &count)); });
    EXPECT_EQ(printed, "WARNING: Reached end of file");
    EXPECT_EQ(std::string(text), "ok");
    EXPECT_EQ(count, 2);
}

TEST(BinaryFileStreamTest, TextLengthsStopAt512AndSkippingMovesPastTexts)
{
    for (const std::size_t letters : {511u, 512u}) {
        Bytes bytes(letters, 'q');
        bytes.push_back(0);
        bytes.push_back(0);
        BinaryFileStream stream;
        ASSERT_TRUE(stream.OpenMemory(bytes.data(), bytes.size()));
        EXPECT_EQ(stream.GetTextLength(), letters == 511 ? 511 : 0);
        EXPECT_EQ(stream.GetPosition(), 0u);
    }

    Bytes bytes = {'a', 'b', 0, 'c', 0, 1, 2, 3};
    BinaryFileStream stream;
    ASSERT_TRUE(stream.OpenMemory(bytes.data(), bytes.size()));
    EXPECT_FALSE(stream.Skip(0));
    EXPECT_EQ(stream.GetPosition(), 3u);
    EXPECT_TRUE(stream.Skip(4));
    EXPECT_EQ(stream.GetPosition(), 7u);
    EXPECT_FALSE(stream.Skip(1));
    EXPECT_EQ(stream.GetPosition(), 7u);
    EXPECT_FALSE(BinaryFileStream().Skip(1));
}

TEST(BinaryFileStreamTest, SeekingInMemoryStaysBelowTheLength)
{
    Bytes bytes(8, 0);
    BinaryFileStream stream;
    ASSERT_TRUE(stream.OpenMemory(bytes.data(), bytes.size()));
    EXPECT_FALSE(stream.Seek(8, false));
    EXPECT_TRUE(stream.Seek(7, false));
    EXPECT_TRUE(stream.Seek(-3, true));
    EXPECT_EQ(stream.GetPosition(), 4u);
    EXPECT_FALSE(stream.Seek(-5, true));
    EXPECT_FALSE(stream.Seek(4, true));
    EXPECT_EQ(stream.GetPosition(), 4u);
    EXPECT_FALSE(BinaryFileStream().Seek(0, false));
}

TEST(BinaryFileStreamTest, BlocksWriteTheirSizeAfterTheirBody)
{
    struct Case
    {
        std::uint16_t tag;
        std::uint32_t bodyStart;
    } cases[] = {{0x0001, 14}, {0x8001, 16}};
    for (const Case& c : cases) {
        Bytes bytes(64, 0xEE);
        BinaryFileStream stream;
        ASSERT_TRUE(stream.OpenMemory(bytes.data(), bytes.size()));
        ASSERT_TRUE(stream.Seek(10, false));
        std::uint32_t sizeField = 0;
        ASSERT_TRUE(stream.BeginBlock(c.tag, sizeField));
        EXPECT_EQ(sizeField, 12u);
        EXPECT_EQ(stream.GetPosition(), c.bodyStart);
        const Bytes body(20, 0x55);
        ASSERT_TRUE(stream.WriteBytes(body.data(), 20));
        std::uint32_t size = 0;
        ASSERT_TRUE(stream.EndBlock(sizeField, &size));
        EXPECT_EQ(size, 20u);
        EXPECT_EQ(stream.GetPosition(), c.bodyStart + 20);

        ASSERT_TRUE(stream.Seek(10, false));
        std::uint16_t tag = 0;
        ASSERT_TRUE(stream.ReadBlockHeader(tag, size));
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(size, 20u);
        EXPECT_EQ(stream.GetPosition(), c.bodyStart);
    }
}

TEST(BinaryFileStreamTest, AShortBlockTooLargeForItsSizeFieldIsRefused)
{
    Bytes bytes(2 + 2 + 65529 + 1, 0);
    BinaryFileStream stream;
    ASSERT_TRUE(stream.OpenMemory(bytes.data(), bytes.size()));
    std::uint32_t sizeField = 0;
    ASSERT_TRUE(stream.BeginBlock(0x0002, sizeField));
    ASSERT_TRUE(stream.Seek(65529, true));
    EXPECT_FALSE(stream.EndBlock(sizeField));
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(stream.GetPosition(), sizeField);
    EXPECT_FALSE(stream.EndBlock(1));
}

class BinaryFileStreamFileTest : public testing::Test
{
protected:
    std::string PathOf(const char* name) const { return mFolder.filePath(name).toStdString(); }

    QTemporaryDir mFolder;
};

TEST_F(BinaryFileStreamFileTest, FilesRoundTripAndAShortReadFailsEveryLaterRead)
{
    const std::string path = PathOf("stream.bin");
    BinaryFileStream stream;
    ASSERT_TRUE(stream.OpenFile(path, false));
    std::uint32_t sizeField = 0;
    ASSERT_TRUE(stream.BeginBlock(0x0003, sizeField));
    ASSERT_TRUE(stream.WriteText("name"));
    ASSERT_TRUE(stream.WriteUInt32(0xDEADBEEF));
    std::uint32_t size = 0;
    ASSERT_TRUE(stream.EndBlock(sizeField, &size));
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(stream.GetLength(), 13u);
    EXPECT_EQ(stream.GetPosition(), 13u);
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(BinaryFileStream::GetFileSize(path), 13u);

    ASSERT_TRUE(stream.OpenFile(path, true));
    std::uint16_t tag = 0;
    ASSERT_TRUE(stream.ReadBlockHeader(tag, size));
    EXPECT_EQ(tag, 3);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(stream.GetTextLength(), 4);
    char text[9];
    int count = 0;
    ASSERT_TRUE(stream.ReadText8(text, 8, &count));
    EXPECT_EQ(std::string(text), "name");
    std::uint32_t value = 0;
    ASSERT_TRUE(stream.ReadUInt32(value));
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_FALSE(stream.ReadUInt32(value));
    EXPECT_TRUE(stream.AtEnd());

    ASSERT_TRUE(stream.Seek(0, false));
    EXPECT_FALSE(stream.ReadUInt16(tag));
    ASSERT_TRUE(stream.Skip(2));
    EXPECT_TRUE(stream.ReadUInt16(tag));
    stream.Close();

    EXPECT_TRUE(BinaryFileStream::DeleteFile(path));
    EXPECT_TRUE(BinaryFileStream::DeleteFile(path));
    EXPECT_EQ(BinaryFileStream::GetFileSize(path), 0u);
    EXPECT_FALSE(stream.OpenFile(path, true));
}

TEST_F(BinaryFileStreamFileTest, CopyingTakesTheWholeSourceAndKeepsItsPosition)
{
    Bytes source(300);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<unsigned char>(i * 7);
    }
    BinaryFileStream memory;
    ASSERT_TRUE(memory.OpenMemory(source.data(), source.size()));
    ASSERT_TRUE(memory.Seek(17, false));
    const std::string path = PathOf("copy.bin");
    BinaryFileStream file;
    ASSERT_TRUE(file.OpenFile(path, false));
    ASSERT_TRUE(file.CopyFrom(memory));
    EXPECT_EQ(memory.GetPosition(), 17u);
    EXPECT_EQ(file.GetLength(), 300u);

    Bytes back(300, 0);
    BinaryFileStream target;
    ASSERT_TRUE(target.OpenMemory(back.data(), back.size()));
    ASSERT_TRUE(file.Seek(5, false));
    ASSERT_TRUE(target.CopyFrom(file));
    EXPECT_EQ(file.GetPosition(), 5u);
    EXPECT_EQ(back, source);

    // A target without room takes the chunks that fit and reports the rest missing.
    Bytes small(200, 0);
    ASSERT_TRUE(target.OpenMemory(small.data(), small.size()));
    EXPECT_FALSE(target.CopyFrom(memory));
    EXPECT_TRUE(std::equal(small.begin(), small.begin() + 128, source.begin()));
    EXPECT_EQ(small[128], 0);
    EXPECT_EQ(memory.GetPosition(), 17u);
    EXPECT_FALSE(target.CopyFrom(*std::make_unique<BinaryFileStream>()));
}

} // namespace
