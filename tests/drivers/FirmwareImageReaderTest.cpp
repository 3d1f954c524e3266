#include "drivers/firmware/FirmwareImageReader.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

namespace {

QString FirmwareFixture(const char* name)
{
    return QStringLiteral(LUMORA_FIXTURES_DIR "/firmware/") + QLatin1String(name);
}

QByteArray FirmwareBytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values) {
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

struct FirmwareWindowCase
{
    const char* file;
    uint32_t base;
    uint32_t maxLength;
    int expectedSize;
    // (offset, byte) pairs that must hold; everything else keeps the 0xFF fill.
    std::vector<std::pair<int, int>> bytes;
};

class FirmwareImageWindows : public ::testing::TestWithParam<FirmwareWindowCase>
{
};

TEST_P(FirmwareImageWindows, CopiesOnlyTheWindowAndCutsAfterTheHighestByte)
{
    const FirmwareWindowCase& c = GetParam();
    FirmwareImageReader reader;
    QByteArray image(static_cast<int>(c.maxLength), static_cast<char>(0xFF));
    ASSERT_TRUE(reader.ReadFile(FirmwareFixture(c.file), image, c.base, c.maxLength));
    EXPECT_EQ(reader.GetError(), FirmwareImageReader::NoError);
    ASSERT_EQ(image.size(), c.expectedSize);
    QByteArray expected(c.expectedSize, static_cast<char>(0xFF));
    for (const auto& [offset, value] : c.bytes) {
        expected[offset] = static_cast<char>(value);
    }
    EXPECT_EQ(image.toHex(), expected.toHex());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FirmwareImageWindows,
    ::testing::Values(
        // A record straddling the window's start gives only its inner bytes; a record after the end
        // record is not read.
        FirmwareWindowCase{"image.hex", 0x200, 0x100, 4, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        FirmwareWindowCase{"image.hex",
                           0,
                           0x400,
                           0x204,
                           {{0x1FE, 0xAA}, {0x1FF, 0xBB}, {0x200, 1}, {0x201, 2}, {0x202, 3}, {0x203, 4}}},
        // Extended linear, then extended segment addresses.
        FirmwareWindowCase{"image.hex", 0x10000, 0x20, 0x11, {{0, 0x11}, {1, 0x22}, {0x10, 0x33}}},
        // S1, S2 and S3 addresses; the S8 end record stops the read.
        FirmwareWindowCase{"image.s28",
                           0x200,
                           0x4000,
                           0x201,
                           {{0, 0xA1}, {1, 0xA2}, {0x10, 0xB0}, {0x11, 0xB1}, {0x200, 0xC0}}},
        // Rows of array 0 land at row x length; array 1 is elsewhere.
        FirmwareWindowCase{
            "image.cyacd", 0, 16, 12, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {8, 9}, {9, 8}, {10, 7}, {11, 6}}},
        // Nothing inside the window: an empty image and no error.
        FirmwareWindowCase{"image.s28", 0x8000, 0x100, 0, {}}));

struct FirmwareMalformedCase
{
    const char* text;
    int line;
};

class FirmwareImageMalformed : public ::testing::TestWithParam<FirmwareMalformedCase>
{
};

TEST_P(FirmwareImageMalformed, RefusesTheLineAndNamesIt)
{
    FirmwareImageReader reader;
    QByteArray image;
    EXPECT_FALSE(reader.ReadText(QByteArray(GetParam().text), image, 0x200, 0x100));
    EXPECT_EQ(reader.GetError(), FirmwareImageReader::Malformed);
    EXPECT_EQ(reader.GetErrorLine(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FirmwareImageMalformed,
    ::testing::Values(FirmwareMalformedCase{":020200000102F9\n:020200000102F8\n", 2}, // checksum
                      FirmwareMalformedCase{":020200000102F\n", 1},                   // odd digit count
                      FirmwareMalformedCase{":02020000010ZF9\n", 1},                  // not hex
                      FirmwareMalformedCase{":030200000102F8\n", 1}, // count larger than the data
                      FirmwareMalformedCase{":00000006FA\n", 1},     // unknown record type
                      FirmwareMalformedCase{":020200000102F9\nS10502000102F5\n", 2}, // formats mixed
                      FirmwareMalformedCase{"S10502000102F4\n", 1},                  // S-record checksum
                      FirmwareMalformedCase{"S40502000102F5\n", 1},                  // S4 does not exist
                      FirmwareMalformedCase{"S1\n", 1},                              // nothing after the type
                      FirmwareMalformedCase{"1E96\n:000080000201027B\n", 1},         // short cyacd header
                      FirmwareMalformedCase{"1E9602AA0100\n:000080000201027C\n", 2}, // cyacd checksum
                      FirmwareMalformedCase{"1E9602AA0100\n:0000800002\n", 2},       // cyacd row cut short
                      FirmwareMalformedCase{"\n\nhello\n", 3}));

TEST(FirmwareImageReader, ReportsAFileThatCannotBeOpened)
{
    FirmwareImageReader reader;
    QByteArray image(16, '\0');
    EXPECT_FALSE(reader.ReadFile(FirmwareFixture("absent.s28"), image, 0, 16));
    EXPECT_EQ(reader.GetError(), FirmwareImageReader::CannotOpen);
}

TEST(FirmwareImageReader, GrowsATooSmallBufferAndClearsTheErrorOnTheNextRead)
{
    FirmwareImageReader reader;
    QByteArray image;
    EXPECT_FALSE(reader.ReadText("S1\n", image, 0, 16));
    // Two records read before a bad one stay in the array.
    EXPECT_FALSE(reader.ReadText(":020200000102F9\n:02", image, 0x200, 0x100));
    EXPECT_EQ(image, FirmwareBytes({1, 2}));
    EXPECT_TRUE(reader.ReadText(":020200000102F9\n", image, 0x1FF, 0x100));
    EXPECT_EQ(reader.GetError(), FirmwareImageReader::NoError);
    EXPECT_EQ(image.size(), 3);
    EXPECT_EQ(image.mid(1), FirmwareBytes({1, 2}));
}

} // namespace
