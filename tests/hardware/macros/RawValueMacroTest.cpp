/*
 * Checks how raw field macros turn the bytes of a sample into values, and how several fields share
 * one sample. Each field takes its bytes after those of the macros before it in the list, so a
 * field's size decides where the later ones read. The table covers one field at a time; the tests
 * after it cover field order, sizes that yield nothing, incomplete samples and floats that are not
 * finite.
 */
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMacroRawValue.h"

#include "MacroFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Gives the bytes lowest first, whatever the byte order of the machine: -1.5 has the bits
// 0xBFC00000 and becomes 00 00 C0 BF. The bits are copied with memcpy because reading a float
// through an integer pointer is undefined.
std::vector<uint8_t> FloatBytes(float number)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

std::vector<uint8_t> DoubleBytes(double number)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(uint8_t(bits >> (8 * i)));
    }
    return bytes;
}

// The width is the number of bytes the field takes up, which can differ from the DataSize
// attribute: DataSize 5 has width 4.
struct RawCase
{
    const char* attributes;
    int32_t kind;
    int32_t width;
    std::vector<uint8_t> bytes;
    double value;
};

class RawFieldTest : public ::testing::TestWithParam<RawCase>
{
};

TEST_P(RawFieldTest, OneSampleDecodesToItsValue)
{
    const RawCase& c = GetParam();
    MacroBench bench;
    KorvoMeasurementMacro* macro = bench.AddFromDatasheet(1, QString::fromLatin1(c.attributes));
    ASSERT_TRUE(bench.Resolve());
    EXPECT_EQ(macro->GetKind(), c.kind);
    EXPECT_EQ(macro->GetDataSize(), c.width);
    EXPECT_EQ(bench.mList.GetSampleSize(), c.width);

    // The block holds a single sample, so its time is the start time 2.0 and the interval does not
    // matter.
    bench.Block(c.bytes, 0.5, 2.0);
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{2.0, c.value}}));
}

// Digital fields of two bytes are unsigned unless TwosComp is set, while four bytes are signed
// without it; DataSize 5 means a 32-bit float and 8 a double. Analog scales differ by width: one
// byte gives 255 * 5 / 256 = 4.98046875, two unsigned bytes give 10 at 0x8000, and four signed
// bytes give 10 at 0x40000000 and -10 at 0xC0000000. Direct is a signed number with 16 fraction
// bits: 0x00018000 / 65536 = 1.5.
INSTANTIATE_TEST_SUITE_P(
    RawMacros, RawFieldTest,
    ::testing::Values(
        RawCase{"Type='RawDigital' DataSize='1'", 2, 1, {0xFF}, 255.0},
        RawCase{"Type='RawDigital' DataSize='2'", 2, 2, {0x34, 0x12}, 4660.0},
        RawCase{"Type='RawDigital' DataSize='2'", 2, 2, {0xFF, 0xFF}, 65535.0},
        RawCase{"Type='RawDigital' DataSize='2' TwosComp='1'", 2, 2, {0xFF, 0xFF}, -1.0},
        RawCase{"Type='RawDigital' DataSize='2' TwosComp='1'", 2, 2, {0x00, 0x80}, -32768.0},
        RawCase{"Type='RawDigital' DataSize='4'", 2, 4, {0xFF, 0xFF, 0xFF, 0xFF}, -1.0},
        RawCase{"Type='RawDigital' DataSize='4'", 2, 4, {0x01, 0x00, 0x00, 0x80}, -2147483647.0},
        RawCase{"Type='RawDigital' DataSize='5'", 2, 4, FloatBytes(-1.5F), -1.5},
        RawCase{"Type='RawDigital' DataSize='8'", 2, 8, DoubleBytes(1234.5678), 1234.5678},
        RawCase{"Type='RawAnalog' DataSize='1'", 1, 1, {0x00}, 0.0},
        RawCase{"Type='RawAnalog' DataSize='1'", 1, 1, {0xFF}, 4.98046875},
        RawCase{"Type='RawAnalog' DataSize='2'", 1, 2, {0x00, 0x80}, 10.0},
        RawCase{"Type='RawAnalog' DataSize='2'", 1, 2, {0xFF, 0xFF}, 65535.0 * 32768.0 / 107374182.4},
        RawCase{"Type='RawAnalog' DataSize='4'", 1, 4, {0x00, 0x00, 0x00, 0x40}, 10.0},
        RawCase{"Type='RawAnalog' DataSize='4'", 1, 4, {0x00, 0x00, 0x00, 0xC0}, -10.0},
        RawCase{"Type='Direct'", 0, 4, {0x00, 0x80, 0x01, 0x00}, 1.5},
        RawCase{"Type='Direct'", 0, 4, {0x00, 0x00, 0xFF, 0xFF}, -1.0}));

TEST(RawMacros, FieldsOfASampleFollowEachOtherInListOrder)
{
    MacroBench bench;
    bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='0'"));
    bench.AddFromDatasheet(2, QStringLiteral("Type='RawDigital' DataSize='2'"));
    bench.AddFromDatasheet(3, QStringLiteral("Type='RawDigital' DataSize='1'"));
    ASSERT_TRUE(bench.Resolve());
    EXPECT_EQ(bench.mList.GetSampleSize(), 3);

    // Two samples of three bytes. The field of size 0 takes no bytes but still delivers 0 for each
    // sample; the second field reads bytes 0 and 1, the third reads byte 2.
    bench.Block({0x01, 0x00, 0x07, 0x02, 0x00, 0x08}, 0.25, 1.0);
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{1.0, 0.0}, {1.25, 0.0}}));
    EXPECT_EQ(bench.Delivered(2), (MacroPairs{{1.0, 1.0}, {1.25, 2.0}}));
    EXPECT_EQ(bench.Delivered(3), (MacroPairs{{1.0, 7.0}, {1.25, 8.0}}));
}

TEST(RawMacros, AnUnsupportedFieldSizeYieldsNothingButKeepsTheLaterFieldsInPlace)
{
    MacroBench bench;
    KorvoMeasurementMacro* odd = bench.AddFromDatasheet(1, QStringLiteral("Type='RawAnalog' DataSize='3'"));
    bench.AddFromDatasheet(2, QStringLiteral("Type='RawDigital' DataSize='1'"));
    ASSERT_TRUE(bench.Resolve());
    // A size that cannot be decoded gets a macro that yields nothing, yet it keeps its kind and
    // its three bytes. Without them the next field would read 1 instead of 9.
    EXPECT_NE(dynamic_cast<KorvoMacroNone*>(odd), nullptr);
    EXPECT_EQ(odd->GetKind(), 1);
    EXPECT_EQ(bench.mList.GetSampleSize(), 4);

    bench.Block({1, 2, 3, 9, 4, 5, 6, 10});
    EXPECT_TRUE(bench.Delivered(1).empty());
    EXPECT_EQ(bench.Delivered(2), (MacroPairs{{0.0, 9.0}, {1.0, 10.0}}));
}

TEST(RawMacros, ABlockIsReadOnlyUpToItsLastWholeSample)
{
    MacroBench bench;
    bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='2'"));
    ASSERT_TRUE(bench.Resolve());

    // Five bytes hold two whole samples. The odd byte is dropped, not kept for the next block: the
    // single byte sent below completes no sample with it.
    bench.Block({0x01, 0x00, 0x02, 0x00, 0x03});
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{0.0, 1.0}, {1.0, 2.0}}));

    // Shorter than one sample: nothing at all.
    bench.Block({0x04});
    EXPECT_EQ(bench.Delivered(1).size(), 2U);
}

TEST(RawMacros, ANegativeFieldSizeReadsNoBytes)
{
    MacroBench bench;
    KorvoMeasurementMacro* macro =
        bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='-4'"));
    bench.AddFromDatasheet(2, QStringLiteral("Type='RawDigital' DataSize='1'"));
    ASSERT_TRUE(bench.Resolve());
    // The negative size becomes 0. Taken as it stands, it would move the next field in front of
    // the sample.
    EXPECT_EQ(macro->GetDataSize(), 0);
    bench.Block({5, 6});
    EXPECT_EQ(bench.Delivered(2), (MacroPairs{{0.0, 5.0}, {1.0, 6.0}}));
}

TEST(RawMacros, NonFiniteFloatsPassThroughAsDoubles)
{
    MacroBench bench;
    bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='5'"));
    ASSERT_TRUE(bench.Resolve());
    std::vector<uint8_t> bytes = FloatBytes(std::numeric_limits<float>::infinity());
    const std::vector<uint8_t> nan = FloatBytes(std::numeric_limits<float>::quiet_NaN());
    bytes.insert(bytes.end(), nan.begin(), nan.end());
    bench.Block(bytes);
    const MacroPairs pairs = bench.Delivered(1);
    ASSERT_EQ(pairs.size(), 2U);
    EXPECT_EQ(pairs[0].second, std::numeric_limits<double>::infinity());
    // NaN is not equal to itself, so the pair cannot be compared as a whole like in the other
    // tests.
    EXPECT_TRUE(std::isnan(pairs[1].second));
}

} // namespace
