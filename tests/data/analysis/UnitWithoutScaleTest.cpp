/*
 * Checks that a unit without a scale is refused at three levels: the unit converter, a data input
 * reading from a constant, and the constant itself. Each test first loads the same small unit
 * table, because the unit tokens mean nothing until their groups are known. A refusal must leave
 * the earlier state usable, so the tests go on to a unit with a scale and expect 2.5 to become
 * 2500.
 */
#include "data/adapters/ZDataInput.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/sources/ZExperimentalConstant.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDomDocument>

namespace {

// Group 41: a reference unit, a unit listed without a scale and a usable one. Group 42: a reference
// unit without a scale.
void LoadUnitsWithoutScale()
{
    // The helper returns void because ASSERT_TRUE leaves a function with a plain return.
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QStringLiteral("<Datasheets><Units>"
                                              "<UnitGroup ID=\"41\" Tag=\"Lengths\">"
                                              "<Unit ID=\"0\" Tag=\"l0\" Scale=\"1\" Offset=\"0\"/>"
                                              "<Unit ID=\"1\" Tag=\"l1\" Offset=\"0\"/>"
                                              "<Unit ID=\"2\" Tag=\"l2\" Scale=\"1000\" Offset=\"0\"/>"
                                              "</UnitGroup><UnitGroup ID=\"42\" Tag=\"Broken\">"
                                              "<Unit ID=\"0\" Tag=\"b0\"/>"
                                              "<Unit ID=\"1\" Tag=\"b1\" Scale=\"2\" Offset=\"0\"/>"
                                              "<Unit ID=\"2\" Tag=\"b2\" Scale=\"4\" Offset=\"0\"/>"
                                              "</UnitGroup></Units></Datasheets>")));
    LoadUnitTable(doc);
}

// A unit token is the group ID times 256 plus the unit ID, so 41 * 256 + 2 = 10498 names l2 of
// group 41.
constexpr UnitType kReference = 41 * 256;
constexpr UnitType kNoScale = 41 * 256 + 1;
constexpr UnitType kThousandth = 41 * 256 + 2;

TEST(UnitWithoutScale, IsRefusedAndConvertsNothing)
{
    LoadUnitsWithoutScale();
    // The scale is missing in turn from the shown unit, from the base unit and from the group's
    // reference unit. In the last case b1 and b2 both have scales of their own, yet the pair is
    // still refused.
    struct Case
    {
        UnitType base;
        UnitType shown;
    } cases[] = {{kReference, kNoScale}, {kNoScale, kThousandth}, {42 * 256 + 1, 42 * 256 + 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << "->" << c.shown);
        // Created anew for each case and before the units are set, so the message found must come
        // from this refusal.
        LogCapture log;
        ZUnitConverter converter;
        converter.SetBaseUnit(c.base);
        EXPECT_EQ(converter.SetConverterUnit(c.shown), ZUnitConverter::UnitWithoutScale);
        EXPECT_FALSE(converter.IsConverting());
        EXPECT_TRUE(log.Contains(QStringLiteral("has no usable scale")));
        ZStoredValue value(2.5);
        converter.ConvertFromBaseUnit(value);
        converter.ConvertToBaseUnit(value);
        // Compared exactly, since a value that no conversion touches has no rounding to allow for.
        EXPECT_EQ(value.GetValue(), 2.5);
    }
    // The usable units of the group still convert.
    ZUnitConverter converter;
    converter.SetBaseUnit(kReference);
    EXPECT_EQ(converter.SetConverterUnit(kThousandth), ZUnitConverter::Done);
    ZStoredValue value(2.5);
    converter.ConvertFromBaseUnit(value);
    // Going from the base unit multiplies by the scale: 2.5 * 1000 = 2500.
    EXPECT_DOUBLE_EQ(value.GetValue(), 2500.0);
}

// A data input keeps reading in its unit when asked for one that cannot be converted to.
TEST(UnitWithoutScale, ADataInputKeepsItsUnit)
{
    LoadUnitsWithoutScale();
    ZExperimentalConstant constant(QUuid::createUuid(), true);
    constant.ApplyGenericTypeAndBaseUnit(5, kReference, true, false, false);
    constant.SetValue(2.5);
    ZDataInput input(nullptr, 0);
    input.SetDataSource(&constant, QUuid());
    // The input starts in the constant's base unit; the refusal below must fall back to this.
    ASSERT_EQ(input.GetUnit(), kReference);

    EXPECT_FALSE(input.SetUnit(kNoScale));
    EXPECT_EQ(input.GetUnit(), kReference);
    ZStoredValue value;
    ASSERT_EQ(input.GetValue(0, value), 0u);
    // The reading must match the unit still reported, so the refused call may not leave a
    // half-changed conversion behind.
    EXPECT_EQ(value.GetValue(), 2.5);

    EXPECT_TRUE(input.SetUnit(kThousandth));
    ASSERT_EQ(input.GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 2500.0);
    input.SetDataSource(nullptr, QUuid());
}

// A constant shown in a unit without a scale neither takes nor shows values as if they were in it.
TEST(UnitWithoutScale, AConstantShownInItRefusesTypedValuesAndShowsNone)
{
    LoadUnitsWithoutScale();
    ZExperimentalConstant constant(QUuid::createUuid(), true);
    constant.ApplyGenericTypeAndBaseUnit(5, kReference, true, false, false);
    constant.SetValue(2.5);
    constant.SetUnit(kNoScale);

    // These calls return 0 on success, so any other result is a refusal.
    EXPECT_NE(constant.SetValueInCurrentUnit(ZStoredValue(7.0)), 0);
    EXPECT_NE(constant.SetValueInUnit(ZStoredValue(7.0), kNoScale), 0);
    ZStoredValue stored;
    constant.GetValue(stored);
    EXPECT_EQ(stored.GetValue(), 2.5);

    // Starts out filled, so that finding it empty shows that the failed call cleared it.
    ZStoredValue shown(1.0);
    EXPECT_NE(constant.GetValueInCurrentUnit(shown), 0);
    EXPECT_TRUE(shown.IsEmpty());

    // The stored 2.5 was never altered, so a usable unit shows it at once as 2500.
    constant.SetUnit(kThousandth);
    ASSERT_EQ(constant.GetValueInCurrentUnit(shown), 0);
    EXPECT_DOUBLE_EQ(shown.GetValue(), 2500.0);
}

} // namespace
