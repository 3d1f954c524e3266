/*
 * Checks that ZUnitConverter turns stored values from a base unit into a converter unit and back,
 * and leaves them alone when it cannot or need not convert. A converter takes the base unit first,
 * then the converter unit, and changes values in place. The units come from a table loaded once
 * for the whole suite, before its first test; the last test loads a small table of its own.
 */
#include "data/UnitTableFixture.h"
#include "data/analysis/ZUnitConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A code is the group number times 256 plus the unit's ID in that group, as the last test spells
// out. Celsius is 7 * 256 + 1 = 1793, so the three temperatures share group 7, the lengths group
// 5, and the second is in group 1.
constexpr UnitType kKelvin = 1792;
constexpr UnitType kCelsius = 1793;
constexpr UnitType kFahrenheit = 1794;
constexpr UnitType kMetre = 1280;
constexpr UnitType kCentimetre = 1281;
constexpr UnitType kSecond = 256;

class UnitConverterTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { LoadFixtureUnitTable(); }

    // Wraps a plain number because the converter works on a ZStoredValue in place.
    static double ToConverter(const ZUnitConverter& c, double v)
    {
        ZStoredValue value(v);
        c.ConvertFromBaseUnit(value);
        return value.GetValue();
    }
    static double ToBase(const ZUnitConverter& c, double v)
    {
        ZStoredValue value(v);
        c.ConvertToBaseUnit(value);
        return value.GetValue();
    }
};

TEST_F(UnitConverterTest, ConvertsBothWaysWithinAGroup)
{
    // The temperature pairs need both a scale and an offset: 100 * 1.8 + 32 = 212, and -40 is
    // where the two scales meet. Metre to centimetre needs a scale only, 1.5 * 100 = 150.
    struct Case
    {
        UnitType base;
        UnitType shown;
        double baseValue;
        double shownValue;
    } cases[] = {
        {kCelsius, kFahrenheit, 100.0, 212.0}, {kCelsius, kFahrenheit, -40.0, -40.0},
        {kKelvin, kCelsius, 273.15, 0.0},      {kFahrenheit, kKelvin, 32.0, 273.15},
        {kMetre, kCentimetre, 1.5, 150.0},
    };
    for (const Case& c : cases) {
        ZUnitConverter converter;
        EXPECT_EQ(converter.SetBaseUnit(c.base), ZUnitConverter::Done);
        EXPECT_EQ(converter.SetConverterUnit(c.shown), ZUnitConverter::Done);
        EXPECT_FALSE(converter.IsIdentity());
        // The tolerance absorbs floating-point rounding in the scale and offset arithmetic.
        EXPECT_NEAR(ToConverter(converter, c.baseValue), c.shownValue, 1e-9) << c.base << "->" << c.shown;
        EXPECT_NEAR(ToBase(converter, c.shownValue), c.baseValue, 1e-9) << c.shown << "->" << c.base;
    }
}

TEST_F(UnitConverterTest, NewAndHalfSetConvertersConvertNothing)
{
    ZUnitConverter converter;
    EXPECT_EQ(ToConverter(converter, 5.0), 5.0);
    EXPECT_EQ(converter.SetBaseUnit(kCelsius), ZUnitConverter::Done);
    // Setting the base unit on a new converter also sets the converter unit, so a half-set
    // converter maps Celsius to Celsius.
    EXPECT_EQ(converter.GetConverterUnit(), kCelsius);
    EXPECT_TRUE(converter.IsIdentity());
    EXPECT_EQ(ToConverter(converter, 5.0), 5.0);
    // Setting the same unit again changes nothing.
    EXPECT_EQ(converter.SetConverterUnit(kCelsius), ZUnitConverter::Done);
    EXPECT_FALSE(converter.IsConverting());
}

TEST_F(UnitConverterTest, RefusesUnitsOfAnotherGroupOrUnset)
{
    ZUnitConverter converter;
    converter.SetBaseUnit(kCelsius);
    // Seconds are in group 1 and Celsius in group 7, so no conversion exists. After a refusal the
    // converter passes values through unchanged.
    EXPECT_EQ(converter.SetConverterUnit(kSecond), ZUnitConverter::DifferentGroups);
    EXPECT_FALSE(converter.IsConverting());
    EXPECT_EQ(ToConverter(converter, 5.0), 5.0);
    EXPECT_EQ(converter.SetConverterUnit(UnitCode::None), ZUnitConverter::UnitUnset);
    EXPECT_EQ(ToBase(converter, 5.0), 5.0);
}

TEST_F(UnitConverterTest, EmptyAndImaginaryValuesStayUnchanged)
{
    ZUnitConverter converter;
    converter.SetBaseUnit(kCelsius);
    converter.SetConverterUnit(kFahrenheit);
    ZStoredValue empty;
    converter.ConvertFromBaseUnit(empty);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetValue(), 0.0);
    // The extra flag 0x400 shows that the whole attribute is preserved, not just the state.
    ZStoredValue imaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary | 0x400, 4.0);
    converter.ConvertFromBaseUnit(imaginary);
    converter.ConvertToBaseUnit(imaginary);
    EXPECT_EQ(imaginary.GetAttribute(), ZStoredValue::StateImaginary | 0x400);
    EXPECT_EQ(imaginary.GetValue(), 4.0);
    // Flags of a converted value survive.
    ZStoredValue flagged(0x400, 100.0);
    converter.ConvertFromBaseUnit(flagged);
    // StateValid was not passed in; a value built from a number carries it in addition to the
    // given flags.
    EXPECT_EQ(flagged.GetAttribute(), 0x400u | ZStoredValue::StateValid);
    EXPECT_NEAR(flagged.GetValue(), 212.0, 1e-9);
}

TEST_F(UnitConverterTest, OneSidedConversionsGoThroughTheReferenceUnit)
{
    ZUnitConverter converter;
    converter.SetBaseUnit(kCelsius);
    converter.SetConverterUnit(kFahrenheit);
    // One value is carried through the four steps, each starting from the previous result: 300 K -
    // 273.15 = 26.85 °C, back to 300 K, then 26.85 * 1.8 + 32 = 80.33 °F, and back again. The
    // value does not record its unit, so the caller must pick the matching step.
    ZStoredValue v(300.0); // kelvin
    converter.BaseFromReference(v);
    EXPECT_NEAR(v.GetValue(), 26.85, 1e-9);
    converter.ReferenceFromBase(v);
    EXPECT_NEAR(v.GetValue(), 300.0, 1e-9);
    converter.ConverterFromReference(v);
    EXPECT_NEAR(v.GetValue(), 80.33, 1e-9);
    converter.ReferenceFromConverter(v);
    EXPECT_NEAR(v.GetValue(), 300.0, 1e-9);
}

TEST_F(UnitConverterTest, UnitsWithTheSameCoefficientsAreAnIdentity)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QStringLiteral("<Datasheets><Units><UnitGroup ID=\"40\" Tag=\"Twins\">"
                                              "<Unit ID=\"0\" Tag=\"a\" Scale=\"1\" Offset=\"0\"/>"
                                              "<Unit ID=\"1\" Tag=\"b\" Scale=\"2\" Offset=\"1\"/>"
                                              "<Unit ID=\"2\" Tag=\"c\" Scale=\"2\" Offset=\"1\"/>"
                                              "</UnitGroup></Units></Datasheets>")));
    LoadUnitTable(doc);
    ZUnitConverter converter;
    // Units 1 and 2 of group 40 have the codes 10241 and 10242, with the same scale of 2 and
    // offset of 1.
    converter.SetBaseUnit(40 * 256 + 1);
    converter.SetConverterUnit(40 * 256 + 2);
    // IsConverting is true because the two codes differ, whereas IsIdentity looks at the effect on
    // a value. Both can therefore hold at once.
    EXPECT_TRUE(converter.IsConverting());
    EXPECT_TRUE(converter.IsIdentity());
    // Unit 0 has scale 1 and offset 0, so the coefficients now differ and values would change.
    converter.SetConverterUnit(40 * 256);
    EXPECT_FALSE(converter.IsIdentity());
}

} // namespace
