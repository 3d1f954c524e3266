// The records a second-generation package's experiment.json is read into: number formats of unit lists,
// and the values that fall back to their defaults or fail the conversion.
#include "bridge/KorvoLibShim.h"
#include "experimentfile/import/ImportJson.h"
#include "experimentfile/import/QRV2PackageJson.h"

#include <gtest/gtest.h>

namespace qrv2_package_json_test {

// Feeds small JSON literals to the free functions of QRV2Package and checks the records they
// return or fill. Input that is not as expected ends in one of three ways: a bad or absent single
// value is replaced by a default, a sensor entry without units is answered with false, and a
// malformed element of a unit list raises ImportFormatError. MapUnit is the unit mapping handed to
// ReadSensorNumberFormat; it goes through the shim, not through a table made up for the test. The
// tests share no data and can run in any order.
int MapUnit(int unit)
{
    return KorvoLibShim::StandardToHardwareUnit(unit);
}

TEST(QRV2PackageJsonTest, NumberFormatsTakeTheirKeysOrDefaults)
{
    const QRV2Package::NumberFormat defaults = QRV2Package::ReadNumberFormat(JsonValue::object());
    // The threshold of 2000000 is not taken and leaves an upper bound of 0, mode 9 falls back to
    // the default mode, and the text for accuracy gives 0.1. The number 0 counts as false, and the
    // 4 is an ordinary value that must survive next to the bad ones.
    const QRV2Package::NumberFormat odd =
        QRV2Package::ReadNumberFormat({{"upperZeroDetectionThreshold", 2000000},
                                       {"numericOutputFormatMode", 9},
                                       {"accuracy", "x"},
                                       {"allowTransitionToRadedudoroNotation", 0},
                                       {"fixedPrecisionDigitsCount", 4}});
    double lower = 0.0;
    double upper = 0.0;
    odd.formatter.GetZeroBand(lower, upper);
    EXPECT_EQ(upper, 0.0);
    EXPECT_EQ(odd.formatter.GetOutputFormatMode(), defaults.formatter.GetOutputFormatMode());
    EXPECT_EQ(odd.accuracy, 0.1);
    EXPECT_FALSE(odd.formatter.GetSNThresholdAllowed());
    // The default is true, so the false above can only come from the 0 in the input.
    EXPECT_TRUE(defaults.formatter.GetSNThresholdAllowed());
    EXPECT_EQ(odd.formatter.GetFixedDecimals(), 4);
    EXPECT_EQ(defaults.minimum, -10.0);
    EXPECT_EQ(defaults.maximum, 10.0);
}

TEST(QRV2PackageJsonTest, ASensorTakesTheFormatOfTheFirstUnitOfAGroup)
{
    struct Case
    {
        const char* name;
        JsonValue entry;
        bool read;
        // Compared only when the read succeeds; the 0 in the rows that return false is a filler.
        int fixedDecimals;
    } const cases[] = {
        {"no unit list", JsonValue::object(), false, 0},
        {"an empty unit list", {{"unitList", JsonValue::array()}}, false, 0},
        // 257 (minutes) is not the first of its group, 256 (seconds) is.
        {"the second unit is the first of its group",
         {{"unitList", JsonValue::array({{{"unitId", 257}, {"fixedPrecisionDigitsCount", 5}},
                                         {{"unitId", 256}, {"fixedPrecisionDigitsCount", 3}}})}},
         true,
         3},
        {"no unit is the first of its group",
         {{"unitList", JsonValue::array({{{"unitId", 257}, {"fixedPrecisionDigitsCount", 5}}})}},
         true,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so that decimals read for an earlier row cannot satisfy this
        // one.
        QRV2Package::NumberFormat format;
        ASSERT_EQ(QRV2Package::ReadSensorNumberFormat(c.entry, MapUnit, format), c.read);
        if (c.read) {
            EXPECT_EQ(format.formatter.GetFixedDecimals(), c.fixedDecimals);
        }
    }
    QRV2Package::NumberFormat format;
    // Elements must be objects with a unitId: the number 1 and the empty object both throw,
    // whereas an absent or empty list only returns false.
    EXPECT_THROW(QRV2Package::ReadSensorNumberFormat({{"unitList", JsonValue::array({1})}}, MapUnit, format),
                 ImportFormatError);
    EXPECT_THROW(QRV2Package::ReadSensorNumberFormat({{"unitList", JsonValue::array({JsonValue::object()})}},
                                                     MapUnit, format),
                 ImportFormatError);
    std::string unit;
    EXPECT_THROW(QRV2Package::ReadCustomUnitFormat({{"unitList", JsonValue::array({{{"unitName", 3}}})}},
                                                   unit, format),
                 ImportFormatError);
}

TEST(QRV2PackageJsonTest, CalculationVariablesReadTheirIndexAsNumberOrText)
{
    const JsonValue entry = {
        {"calculationInformation",
         {{"infixExpression", "a+b"},
          {"variableList", JsonValue::array({{{"variableName", "a"}, {"experimentMeasurementIndex", 4.7}},
                                             {{"variableName", "b"}, {"experimentMeasurementIndex", "3"}},
                                             {{"variableName", "c"}, {"experimentMeasurementIndex", "x"}},
                                             {{"variableName", "d"}}})}}}};
    const QRV2Package::Calculation calculation = QRV2Package::ReadCalculation(entry);
    // The entry gives neither a name nor an angle mode, so both values are defaults.
    EXPECT_EQ(calculation.name, "Calc");
    EXPECT_EQ(calculation.angleMode, 2);
    ASSERT_EQ(calculation.variables.size(), 4u);
    // 4.7 is cut to 4, not rounded to 5.
    EXPECT_EQ(calculation.variables[0].measurementIndex, 4);
    EXPECT_EQ(calculation.variables[0].numericIndex, std::optional<int32_t>(4));
    EXPECT_EQ(calculation.variables[1].measurementIndex, 3);
    // Text is converted for measurementIndex but leaves numericIndex empty, which keeps "3" apart
    // from a numeric 3.
    EXPECT_FALSE(calculation.variables[1].numericIndex.has_value());
    // Text that is no number and a missing key both end as -1.
    EXPECT_EQ(calculation.variables[2].measurementIndex, -1);
    EXPECT_EQ(calculation.variables[3].measurementIndex, -1);
}

} // namespace qrv2_package_json_test
