/*
 * Checks how a wireless interface keeps calibrations in the simulated device's numbered records.
 * CalibratedTemperature puts known values into a measurement, TemperatureBlock spells out the
 * bytes that stand for them, and the tests compare the two in both directions: save and look at
 * the record, or plant a record and restore. The records in a block are applied in order, so a
 * damaged one does not undo those ahead of it. Factory points and a single stored constant have
 * records of their own.
 */
#include "hardware/interfaces/BLELogFixture.h"

#include <QVector>

namespace {

using Bytes = std::vector<uint8_t>;

class BLECalibrationStorageTest : public BLELogTest
{
protected:
    // The temperature measurement calibrated with (1, 10) and (2, 20) and zeroed at 0.5.
    KorvoMeasurement* CalibratedTemperature()
    {
        KorvoMeasurement* temperature = Measurement(0, 2);
        // The numbers used here and in the blocks below are exact as 32-bit floats, so they can be
        // compared exactly after a trip through the record.
        EXPECT_TRUE(temperature->SetCalibrationPoint1(1.0, 10.0));
        EXPECT_TRUE(temperature->SetCalibrationPoint2(2.0, 20.0));
        temperature->SetZeroOffset(0.5); // stored, though it answers false
        return temperature;
    }
    static std::pair<double, double> Point1(KorvoMeasurement* measurement)
    {
        std::pair<double, double> point;
        measurement->GetCalibrationPoint1(point.first, point.second);
        return point;
    }
    // Type 3 (input), type 1 (points) and type 2 (offset) records of the calibrated temperature.
    static Bytes TemperatureBlock(uint8_t input)
    {
        // Each record starts with its type and the measurement's ID, 2. The sizes add up to 5 + 16
        // + 2 + 4 = 27 bytes, the length the write command carries.
        return BLELogBytesOf(
            {{3, 2, input, 1, 2}, BLELogFloats({1, 10, 2, 20}), {2, 2}, BLELogFloats({0.5f})});
    }
};

TEST_F(BLECalibrationStorageTest, UserCalibrationIsStoredInTheChannelsRecord)
{
    CalibratedTemperature();
    ASSERT_TRUE(mInterface->SaveUserCalibration(0));

    EXPECT_EQ(Extras().Record(12), TemperatureBlock(1));
    ASSERT_EQ(Sent(14).size(), 1u);
    EXPECT_EQ(Sent(14)[0], (Bytes{0x03, 12, 0, 0, 0, 27, 0}));
    EXPECT_FALSE(mInterface->SaveUserCalibration(5));
}

TEST_F(BLECalibrationStorageTest, RestoreKeepsPointsOnlyForTheInputTheyWereMadeWith)
{
    struct Case
    {
        const char* name;
        uint8_t input;
        std::pair<double, double> point1;
    } cases[] = {
        {"same input", 1, {1.0, 10.0}},
        {"another input puts the factory calibration back", 7, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KorvoMeasurement* temperature = Measurement(0, 2);
        // Start from factory points and no offset, so the 0.5 read back can come from the record
        // alone.
        temperature->RestoreFactoryCalibration();
        temperature->SetZeroOffset(0.0);
        Extras().SetRecord(12, TemperatureBlock(c.input));

        ASSERT_TRUE(mInterface->RestoreUserCalibration(0));
        EXPECT_EQ(Point1(temperature), c.point1);
        // The offset does not depend on the input: input 7 loses the points but still gets 0.5.
        EXPECT_DOUBLE_EQ(temperature->GetZeroOffset(), 0.5);
    }
}

TEST_F(BLECalibrationStorageTest, DamagedRecordsFailAfterTheRecordsBeforeThem)
{
    // In the first case the points record has 3 bytes left of the 16 its four floats need; the
    // offset ahead of it has already been applied.
    struct Case
    {
        const char* name;
        Bytes record;
        double offset; // the zero offset afterwards
    } cases[] = {
        {"a record crossing the end", BLELogBytesOf({{2, 2}, BLELogFloats({0.25f}), {1, 2, 0, 0, 128}}),
         0.25},
        {"an unknown type", BLELogBytesOf({{2, 2}, BLELogFloats({0.75f}), {9, 2, 0}}), 0.75},
        {"an unknown measurement", BLELogBytesOf({{2, 9}, BLELogFloats({0.5f})}), 0.0},
        {"an empty record", {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Extras().SetRecord(12, c.record);
        // Clear the offset left by the previous case; 0.0 afterwards then means that nothing was
        // applied.
        Measurement(0, 2)->SetZeroOffset(0.0);
        EXPECT_FALSE(mInterface->RestoreUserCalibration(0));
        EXPECT_DOUBLE_EQ(Measurement(0, 2)->GetZeroOffset(), c.offset);
    }
    // No record at all fails the same way; the stored calibrations as a whole still restore.
    EXPECT_FALSE(mInterface->RestoreUserCalibration(1));
    EXPECT_TRUE(mInterface->RestoreStoredCalibrations());
}

TEST_F(BLECalibrationStorageTest, FactoryPointsAreCheckedBeforeUse)
{
    Extras().SetRecord(2, BLELogFloats({0, 0, 1000, 1}));
    QVector<double> values;
    ASSERT_TRUE(mInterface->ReadFactoryCalibration(0, 1, values));
    EXPECT_EQ(values, QVector<double>({0, 0, 1000, 1}));
    EXPECT_EQ(Sent(14).back(), (Bytes{0x83, 2, 0, 0, 0, 16, 0}));

    // Both points have 1 as their first value, so no line with a finite slope runs through them.
    Extras().SetRecord(3, BLELogFloats({1, 5, 1, 9}));
    QVector<double> none;
    EXPECT_FALSE(mInterface->ReadFactoryCalibration(1, 1, none));
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(BLECalibrationStorageTest, StoredConstantRoundTripsThroughItsRecord)
{
    ASSERT_TRUE(mInterface->WriteStoredConstant(-3.25));
    Bytes expected(8);
    const double value = -3.25;
    // The record is the double's eight bytes as they lie in memory, not a float like the
    // calibration values.
    std::memcpy(expected.data(), &value, 8);
    EXPECT_EQ(Extras().Record(28), expected);

    uint8_t read[8] = {};
    ASSERT_TRUE(mInterface->ReadStoredConstant(read));
    EXPECT_EQ(Bytes(read, read + 8), expected);
    ASSERT_TRUE(mInterface->DeleteStoredConstant());
    EXPECT_FALSE(Extras().HasRecord(28));
    EXPECT_FALSE(mInterface->ReadStoredConstant(read));
}

// What a measurement calls to keep its calibration on the device (no bytes: the interface builds the
// block) and to drop it.
TEST_F(BLECalibrationStorageTest, StoringWithoutBytesWritesTheMeasurementsBlock)
{
    CalibratedTemperature();
    const int32_t channelID = mInterface->GetChannels()[0]->GetChannelID();
    ASSERT_TRUE(mInterface->WriteUserCalibration(channelID, 0, nullptr));
    EXPECT_EQ(Extras().Record(12), TemperatureBlock(1));
    ASSERT_TRUE(mInterface->DeleteUserCalibration(channelID));
    EXPECT_FALSE(Extras().HasRecord(12));
    // A store the device did not take is reported as failed.
    Extras().CorruptWriteChecksum(true);
    EXPECT_FALSE(mInterface->WriteUserCalibration(channelID, 0, nullptr));
    // The record was deleted above, so its absence shows that the failed write left nothing
    // behind.
    EXPECT_FALSE(Extras().HasRecord(12));
}

} // namespace
