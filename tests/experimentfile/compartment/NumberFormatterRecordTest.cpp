/*
 * Checks that number formatter settings survive a trip through a compartment record, and what the
 * readers and writers return when there is nothing to work on. Settings travel either straight
 * into a record object or through a parent compartment that is finalized before it is read. Other
 * tests build the bytes by hand with RawCompartmentWriter, open them from memory and load them
 * into a fresh formatter. That lets them leave out tags or store bounds the formatter does not
 * have by default.
 */
#include "core/format/ZNumberFormatter.h"
#include "experimentfile/compartment/Compartment.h"
#include "experimentfile/compartment/classes/CompartmentClasses.h"
#include "experimentfile/compartment/classes/NumberFormatterRecord.h"
#include "support/RawCompartmentWriter.h"

#include <gtest/gtest.h>

#include <memory>

namespace number_formatter_record_test {

// A failed open is reported with EXPECT_EQ because the fatal ASSERT macros cannot be used in a
// function that returns a value. The caller therefore gets the compartment even when opening
// failed, and its own checks run on it.
std::unique_ptr<Compartment> OpenBytes(const QByteArray& bytes)
{
    auto compartment = std::make_unique<Compartment>();
    EXPECT_EQ(compartment->OpenFromMemory(bytes.constData(), static_cast<quint32>(bytes.size())), 0);
    return compartment;
}

ZNumberFormatter Changed()
{
    ZNumberFormatter formatter;
    formatter.SetOutputFormatMode(ZNumberFormatter::kSignificantFigures);
    formatter.SetSignificantFigures(5);
    formatter.SetFixedDecimals(4);
    formatter.SetRadedudoroNotation(6);
    formatter.SetEngineeringNotation(2);
    formatter.SetSNThresholdAllowed(false);
    formatter.SetSNLowerExponent(-6);
    formatter.SetSNUpperExponent(9);
    formatter.SetExponentFormat(1);
    formatter.SetNegativeNumberFormat(3);
    formatter.SetZeroThresholdAllowed(true);
    formatter.SetZeroBand(-0.25, 0.5);
    formatter.SetRangeValidation(true, 3);
    formatter.SetRangeUpper(2000);
    formatter.SetRangeLower(1000);
    formatter.SetResolution(0.125);
    formatter.SetRangeStatus(2);
    formatter.SetValidatedValue(1999);
    return formatter;
}

// A formatter stored in a record object and read back has the same settings and change marker.
TEST(NumberFormatterRecordTest, SettingsSurviveARecordObject)
{
    // The default formatter shows that untouched settings are stored faithfully, and the changed
    // one that a loaded value comes from the record and not from the constructor.
    for (const ZNumberFormatter& original : {ZNumberFormatter(), Changed()}) {
        ZNumberFormatterCompartment record;
        ASSERT_NE(record.GetCompartment(), nullptr);
        EXPECT_EQ(WriteNumberFormatter(original, record), 0);
        ZNumberFormatter direct;
        EXPECT_EQ(ReadNumberFormatter(direct, record), 0);
        EXPECT_FALSE(direct != original);
        // The change marker is compared separately, so the test does not depend on whether
        // operator!= takes it into account.
        EXPECT_EQ(direct.GetModified(), original.GetModified());

        Compartment parent;
        ASSERT_EQ(parent.CreateTemporary(), 0);
        EXPECT_EQ(WriteNumberFormatterRecord(original, &parent), 0);
        // The parent is finalized after the write and before the read, so the record is read from
        // a completed compartment.
        parent.Finalize();
        ZNumberFormatter loaded;
        EXPECT_EQ(ReadNumberFormatterRecord(loaded, &parent), 0);
        EXPECT_FALSE(loaded != original);
        EXPECT_EQ(loaded.GetModified(), original.GetModified());
    }
}

TEST(NumberFormatterRecordTest, MissingTagsKeepTheirDefaults)
{
    RawCompartmentWriter writer;
    // Only some tags of record 23 are present. Tag 3 comes back as the output mode, 6 as the
    // Radedudoro notation, 17 as the range action, and 18 and 19 as the lower and upper range
    // bounds.
    writer.Begin(23)
        .Bool(2, true)
        .Int32(3, ZNumberFormatter::kScientific)
        .Int32(6, 5)
        .Bool(13, true)
        .Bool(16, true)
        .Int32(17, 1)
        .Double(18, -5)
        .Double(19, 5)
        .End();
    auto holder = OpenBytes(writer.Finish());
    ZNumberFormatter loaded;
    ReadNumberFormatterRecord(loaded, holder.get());
    const ZNumberFormatter defaults;
    // These start at 1 and the default pair at 0, so a getter that left its arguments alone would
    // make the comparison fail.
    double lower = 1;
    double upper = 1;
    loaded.GetZeroBand(lower, upper);
    double defaultLower = 0;
    double defaultUpper = 0;
    defaults.GetZeroBand(defaultLower, defaultUpper);
    EXPECT_EQ(lower, defaultLower);
    EXPECT_EQ(upper, defaultUpper);
    EXPECT_TRUE(loaded.GetZeroThresholdAllowed());
    EXPECT_EQ(loaded.GetOutputFormatMode(), ZNumberFormatter::kScientific);
    EXPECT_EQ(loaded.GetRadedudoroNotation(), 5);
    EXPECT_EQ(loaded.GetFixedDecimals(), defaults.GetFixedDecimals());
    bool validate = false;
    int action = 0;
    loaded.GetRangeValidation(validate, action);
    EXPECT_TRUE(validate);
    EXPECT_EQ(action, 1);
    loaded.GetRange(lower, upper);
    EXPECT_EQ(lower, -5);
    EXPECT_EQ(upper, 5);
    EXPECT_TRUE(loaded.GetModified());
}

// Bounds stored above the default upper one are both taken whatever order they are applied in.
TEST(NumberFormatterRecordTest, RangeAboveTheDefaultBoundsIsTaken)
{
    const ZNumberFormatter defaults;
    double lower = 0;
    double upper = 0;
    defaults.GetRange(lower, upper);
    RawCompartmentWriter writer;
    // If the default upper bound were 10, the record would hold 20 and 40. Applying the lower
    // bound first would then put 20 above an upper bound that is still 10, yet both must arrive
    // unchanged.
    writer.Begin(23).Double(18, upper * 2).Double(19, upper * 4).End();
    auto holder = OpenBytes(writer.Finish());
    ZNumberFormatter loaded;
    ReadNumberFormatterRecord(loaded, holder.get());
    double loadedLower = 0;
    double loadedUpper = 0;
    loaded.GetRange(loadedLower, loadedUpper);
    EXPECT_EQ(loadedLower, upper * 2);
    EXPECT_EQ(loadedUpper, upper * 4);
}

TEST(NumberFormatterRecordTest, NoRecordOrNoCompartment)
{
    RawCompartmentWriter writer;
    // Tag 3 stands at the top level with no record 23 around it, so it must not be taken as a
    // setting. The result is 101, and the formatter still equals a default one.
    writer.Int32(3, 1);
    auto holder = OpenBytes(writer.Finish());
    ZNumberFormatter loaded;
    EXPECT_EQ(ReadNumberFormatterRecord(loaded, holder.get()), 101);
    EXPECT_EQ(ReadNumberFormatterRecord(loaded, holder.get(), 2), 101);
    EXPECT_FALSE(loaded != ZNumberFormatter());
    EXPECT_EQ(ReadNumberFormatterRecord(loaded, nullptr), -1);
    // A record object around a null compartment gives -1 for reading and writing alike, distinct
    // from the 101 of a compartment without the record.
    ZNumberFormatterCompartment none(nullptr);
    EXPECT_EQ(ReadNumberFormatter(loaded, none), -1);
    EXPECT_EQ(WriteNumberFormatter(loaded, none), -1);
    EXPECT_EQ(WriteNumberFormatterRecord(loaded, nullptr), -1);
}

} // namespace number_formatter_record_test
