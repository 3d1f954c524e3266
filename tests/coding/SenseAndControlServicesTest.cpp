// The small computations behind the block editor's device requests: the Actuon's upload image, the
// Brixel's LED mask and brightness curve, and the number of a stored value.
#include "coding/SenseAndControlViewModel.h"

#include "core/values/ZStoredValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

QByteArray ImageBytes(std::initializer_list<uint8_t> values)
{
    QByteArray bytes;
    for (const uint8_t value : values) {
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

TEST(SenseAndControlUploadImage, TheHeaderCarriesMagicLengthAndOnesComplementSum)
{
    struct Case
    {
        QByteArray code;
        QByteArray image;
    };
    QByteArray large(70000, static_cast<char>(0xFF));
    // Length and sum keep their low 16 bits: 70000 is 0x11170, 70000 * 255 is 0x1105E90.
    QByteArray largeImage = ImageBytes({0x5C, 0x4A, 0x70, 0x11, 0x00, 0x00, 0x6F, 0xA1, 0x00, 0x00}) + large;
    const Case cases[] = {
        {ImageBytes({0x01, 0x02, 0x03}),
         ImageBytes({0x5C, 0x4A, 0x03, 0x00, 0x00, 0x00, 0xF9, 0xFF, 0x00, 0x00, 0x01, 0x02, 0x03})},
        {QByteArray(), ImageBytes({0x5C, 0x4A, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00})},
        {large, largeImage},
    };
    for (const Case& c : cases) {
        QByteArray image = ImageBytes({0xAA, 0xBB});
        SenseAndControlViewModel::PackUploadImage(c.code, true, image);
        EXPECT_EQ(image.toHex().toStdString(), c.image.toHex().toStdString());
    }
}

TEST(SenseAndControlUploadImage, WithoutHeaderTheCodeIsAppended)
{
    QByteArray image = ImageBytes({0xAA});
    SenseAndControlViewModel::PackUploadImage(ImageBytes({0x01, 0x02}), false, image);
    EXPECT_EQ(image, ImageBytes({0xAA, 0x01, 0x02}));
}

TEST(SenseAndControlLeds, CoordinatePairsSetTheBitsOfTheGrid)
{
    struct Case
    {
        const char* text;
        uint32_t mask;
    };
    const Case cases[] = {
        {"0,0", 0x100000},
        {"4,4", 0x10},
        {"0,0;4,4", 0x100010},
        {"00 44", 0x100010},
        {"0 0", 0x100000},
        {"5,5", 0},
        {"9", 0},
        {"", 0},
        {"1,2;3", 1u << 11},
        {"x4y0", 1u << 24},
        {"4,0", 1u << 24},
        {"0,4", 1u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SenseAndControlViewModel::ParseLedCoordinates(QString::fromLatin1(c.text)), c.mask)
            << c.text;
    }
}

TEST(SenseAndControlLeds, IntensitiesFollowTheBrightnessCurve)
{
    struct Case
    {
        double intensity;
        int byte;
    };
    const Case cases[] = {
        {-1, 0},  {0, 0},    {0.2, 0},    {1, 5},       {2, 17},  {5, 75},
        {9, 213}, {10, 255}, {10.5, 255}, {1e300, 255}, {NAN, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SenseAndControlViewModel::LedIntensityToByte(c.intensity), c.byte) << c.intensity;
    }
}

TEST(SenseAndControlValues, AnImaginaryValueReadsAsNaN)
{
    EXPECT_EQ(SenseAndControlViewModel::GetValueOrNaN(ZStoredValue(2.5)), 2.5);
    EXPECT_EQ(SenseAndControlViewModel::GetValueOrNaN(ZStoredValue()), 0.0);
    ZStoredValue imaginary(7.0);
    imaginary.SetAttribute(ZStoredValue::StateImaginary);
    EXPECT_TRUE(std::isnan(SenseAndControlViewModel::GetValueOrNaN(imaginary)));
}

} // namespace
