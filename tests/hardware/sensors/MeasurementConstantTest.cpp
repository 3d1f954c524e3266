/*
 * Checks what KorvoMeasurement does once a sensor has built it from XML: constants, ranges,
 * periods, zeroing, single readings and triggers. Each test feeds measurement elements to a
 * MeasurementTestSensor, takes the measurements by position and, where hardware matters, places
 * the sensor on a fake interface and channel. The fake writes its traffic to a journal and
 * supplies the bytes and answers for reads, so the tests can tell a value held by the macro from
 * one fetched from the device. Several tests ask the same question before and after placing the
 * sensor, because the answer depends on that step.
 */
#include "hardware/sensors/MeasurementFakes.h"

#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/sensors/SensorOpsFakes.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>
#include <limits>

namespace {

// Build makes a new sensor each time, so pointers taken from the previous one, including the
// result of Constant(), must not be used after it. At() counts from 0 while the IDs here start at
// 1, so At(0) is measurement 1.
class MeasurementConstant : public MeasurementDatasheetTest
{
protected:
    // A sensor with a constant (measurement 1), a user calibration (2) and a range constant (3).
    void Build(int32_t sensorID, const QString& constantAttributes)
    {
        mSensor = std::make_unique<MeasurementTestSensor>(sensorID);
        mSensor->AddMeasurements(
            QStringLiteral("<Sensor><Measurement ID=\"1\" Type=\"Constant\" Value=\"5\" %1/>"
                           "<Measurement ID=\"2\" Type=\"UserCal\" Params=\"0,0,2,6\" Inputs=\"1\"/>"
                           "<Measurement ID=\"3\" Type=\"Constant\" Value=\"20\" IsRange=\"1\" "
                           "Values=\"Force:10:Position:20\"/>"
                           "</Sensor>")
                .arg(constantAttributes));
    }
    KorvoMeasurement* Constant() const { return mSensor->At(0); }

    std::unique_ptr<MeasurementTestSensor> mSensor;
    // The channel takes the address of the interface and therefore comes after it. Its ID 7 is the
    // first number in the journal entries for writes, reads and ranges.
    MeasurementTestInterface mInterface;
    MeasurementTestChannel mChannel{&mInterface, 7};
};

TEST_F(MeasurementConstant, ValuesAreClampedIntoTheLimitsWhenTheyAreARange)
{
    // With limits 0 to 10, 50 is stored as 10 and -1 as 0. Without limits, or with a minimum above
    // the maximum, there is no range to clamp into and 50 stays 50.
    const struct
    {
        const char* limits;
        double value;
        double stored;
    } cases[] = {
        {"Minimum=\"0\" Maximum=\"10\"", 50.0, 10.0},
        {"Minimum=\"0\" Maximum=\"10\"", -1.0, 0.0},
        {"", 50.0, 50.0},
        {"Minimum=\"10\" Maximum=\"0\"", 50.0, 50.0},
    };
    for (const auto& c : cases) {
        Build(100, QLatin1String(c.limits));
        // Clamping is not a failure: the call answers true even when the stored value differs from
        // the one given.
        EXPECT_TRUE(Constant()->SetConstantValue(c.value)) << c.limits;
        EXPECT_EQ(Constant()->GetConstantValue(), c.stored) << c.limits;
    }
}

TEST_F(MeasurementConstant, ValuesThatAreNotNumbersAreRefused)
{
    Build(100, QString());
    EXPECT_FALSE(Constant()->SetConstantValue(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(Constant()->SetConstantValue(std::numeric_limits<double>::infinity()));
    // A refused value leaves the 5 from the XML in place.
    EXPECT_EQ(Constant()->GetConstantValue(), 5.0);
    // A measurement that was never attached to a sensor must still take these calls, refusing the
    // value and answering 0.
    KorvoMeasurement unattached;
    EXPECT_FALSE(unattached.SetConstantValue(1.0));
    EXPECT_EQ(unattached.GetConstantValue(), 0.0);
}

TEST_F(MeasurementConstant, WiredModelsWriteAndReadTheirConstantAsASingleFloat)
{
    for (int32_t sensorID : {236, 267}) {
        mInterface.mJournal.clear();
        // The previous pass ends with reads failing, so this has to be set again for each model.
        mInterface.mReadable = true;
        Build(sensorID, QString());
        mSensor->PlaceOn(mInterface, mChannel);
        EXPECT_TRUE(Constant()->SetConstantValue(1.5));
        // A write is one command byte followed by the value as a little-endian float: 1.5 is
        // 0x3fc00000, sent as 00 00 c0 3f.
        EXPECT_EQ(mInterface.mJournal,
                  (QStringList{QStringLiteral("write 7 33"), QStringLiteral("write 7 0000c03f")}))
            << sensorID;

        mInterface.mJournal.clear();
        // The same layout in the other direction: 00 00 20 40 is 0x40200000, which is 2.5. It
        // differs from the 1.5 just written, so the answer must come from the device.
        mInterface.mPortBytes = QByteArray::fromHex("00002040");
        EXPECT_EQ(Constant()->GetConstantValue(), 2.5) << sensorID;
        // Reading takes two steps, a different command byte and then four bytes from the port.
        EXPECT_EQ(mInterface.mJournal,
                  (QStringList{QStringLiteral("write 7 36"), QStringLiteral("read 7 4")}))
            << sensorID;

        // A failed read keeps the value the macro holds instead of 0.
        mInterface.mReadable = false;
        // The answer is 1.5 and not 2.5, so the earlier successful read did not replace the value
        // set before it.
        EXPECT_EQ(Constant()->GetConstantValue(), 1.5) << sensorID;
    }
}

TEST_F(MeasurementConstant, StoredConstantsOfWirelessModelsGoToTheDevice)
{
    // Model and kind of constant must fit together: 2049 stores Salinity, 2033 and 2090 store
    // TDSConst. The crossed pairs and model 100 keep the value to themselves.
    const struct
    {
        int32_t sensorID;
        const char* kind;
        bool stored;
    } cases[] = {
        {2049, "Salinity", true},  {2033, "TDSConst", true},  {2090, "TDSConst", true},
        {2049, "TDSConst", false}, {2033, "Salinity", false}, {100, "Salinity", false},
    };
    for (const auto& c : cases) {
        Build(c.sensorID, QStringLiteral("ConstType=\"%1\"").arg(QLatin1String(c.kind)));
        mInterface.mJournal.clear();
        Constant()->SetConstantValue(3.25);
        EXPECT_EQ(mInterface.mJournal.contains(QStringLiteral("store 3.25")), false) << "no channel";
        mSensor->PlaceOn(mInterface, mChannel);
        // The same 3.25 is set again on purpose: now that the sensor has a channel, it must reach
        // the device even though the value has not changed.
        Constant()->SetConstantValue(3.25);
        EXPECT_EQ(mInterface.mJournal.contains(QStringLiteral("store 3.25")), c.stored)
            << c.sensorID << c.kind;
    }

    Build(2049, QStringLiteral("ConstType=\"Salinity\""));
    mSensor->PlaceOn(mInterface, mChannel);
    // These models answer with an eight-byte little-endian double, unlike the four-byte float of
    // the wired ones.
    uint8_t bytes[8];
    qToLittleEndian(35.5, bytes);
    mInterface.mPortBytes = QByteArray(reinterpret_cast<const char*>(bytes), 8);
    EXPECT_EQ(Constant()->GetConstantValue(), 35.5);
    mInterface.mReadable = false;
    // With reads failing, the answer falls back to the value from the XML, not to 0 or to the last
    // reading.
    EXPECT_EQ(Constant()->GetConstantValue(), 5.0);
}

// A constant with a calibration id is the standard-per-measured factor of that measurement's point 2.
TEST_F(MeasurementConstant, CalibrationConstantsWorkThroughTheOtherMeasurement)
{
    Build(100, QStringLiteral("CalibrationID=\"2\""));
    KorvoMeasurementMacro* calibrated = mSensor->At(1)->GetMacro();
    // Measurement 2 was built with the parameters 0,0,2,6, so its second point is measured 2
    // against standard 6, and the factor is 6 / 2 = 3. The constant's own value of 5 plays no
    // part.
    EXPECT_EQ(Constant()->GetConstantValue(), 3.0);
    // Setting the factor moves the measured side and keeps the standard: 6 / 4 = 1.5.
    Constant()->SetConstantValue(4.0);
    EXPECT_EQ(calibrated->GetParam(2), 1.5);
    EXPECT_EQ(Constant()->GetConstantValue(), 4.0);
    // A factor of 0 would need a division by zero, so it is ignored and the calibration stays as
    // it was.
    Constant()->SetConstantValue(0.0);
    EXPECT_EQ(calibrated->GetParam(2), 1.5);
    // A measured value of 0 leaves no factor to work out, and the answer is 0 instead of infinity.
    calibrated->SetParam(2, 0.0);
    EXPECT_EQ(Constant()->GetConstantValue(), 0.0);

    // No measurement has ID 9, and the answer is then 0, not the constant's own 5.
    Build(100, QStringLiteral("CalibrationID=\"9\""));
    EXPECT_EQ(Constant()->GetConstantValue(), 0.0);
}

TEST_F(MeasurementConstant, RangeConstantsSelectTheRangeOnTheInterface)
{
    Build(100, QString());
    KorvoMeasurement* range = mSensor->At(2);
    // The range list pairs labels with values, so 10 is index 0 and 20 is index 1. The constant
    // starts at 20; one that is not a range constant answers -1.
    EXPECT_EQ(range->GetRangeIndex(), 1);
    EXPECT_EQ(Constant()->GetRangeIndex(), -1);
    // The sensor has no interface yet, so there is nobody to tell about the range.
    range->SetConstantValue(10.0);
    EXPECT_TRUE(mInterface.mJournal.isEmpty());

    mSensor->PlaceOn(mInterface, mChannel);
    range->SetConstantValue(10.0);
    // 15 matches none of the listed values. The value is still accepted, and the interface is told
    // index -1.
    range->SetConstantValue(15.0);
    EXPECT_EQ(mInterface.mJournal,
              (QStringList{QStringLiteral("range 7 0 0"), QStringLiteral("range 7 0 -1")}));
    EXPECT_EQ(range->GetRangeIndex(), -1);
}

// A range chosen by its constant gives the measurements that follow that range their display digits.
TEST_F(MeasurementConstant, ChoosingARangeGivesItsFollowersTheirDigits)
{
    MeasurementTestSensor sensor(100);
    // The text before the bar is the ID of the range constant to follow, and the digits after it
    // are listed by range index. Measurement 4 follows constant 3 and gets 1 digit at index 0 and
    // 4 at index 1. Measurement 5 names constant 9, which this sensor does not have, so its
    // precision stays at 2.
    sensor.AddMeasurements(QStringLiteral(
        "<Sensor><Measurement ID=\"3\" Type=\"Constant\" Value=\"20\" IsRange=\"1\" "
        "Values=\"Force:10:Position:20\"/>"
        "<Measurement ID=\"4\" Type=\"Direct\" RangeSettingsDigitsCounts=\"3|1:4\"/>"
        "<Measurement ID=\"5\" Type=\"Direct\" RangeSettingsDigitsCounts=\"9|1:4\"/></Sensor>"));
    KorvoMeasurement* range = sensor.At(0);
    // The steps run in order on one sensor: 15 selects no range, so the follower keeps the 4
    // digits it got from the step before.
    const struct
    {
        double value;
        double followerDigits;
    } steps[] = {{10.0, 1.0}, {20.0, 4.0}, {15.0, 4.0}};
    for (const auto& step : steps) {
        EXPECT_TRUE(range->SetConstantValue(step.value));
        EXPECT_EQ(sensor.At(1)->GetPrecision(), step.followerDigits) << step.value;
        EXPECT_EQ(sensor.At(2)->GetPrecision(), 2.0) << "follows another range";
    }
}

TEST_F(MeasurementConstant, DatasheetValueComesFromTheDatabase)
{
    // Sensor 4104 of the shipped database has its speed of sound, 343, as measurement 4.
    MeasurementTestSensor sensor(4104);
    // The XML says 300 on purpose, so that it can be told from the database value. The database is
    // not consulted for the current value until ResetConstantValue copies 343 over it.
    sensor.AddMeasurements(QStringLiteral("<Sensor><Measurement ID=\"4\" Type=\"Constant\" "
                                          "Value=\"300\"/><Measurement ID=\"1\" Type=\"Direct\"/></Sensor>"));
    KorvoMeasurement* speed = sensor.At(0);
    EXPECT_EQ(speed->GetConstantValue(), 300.0);
    EXPECT_EQ(speed->GetDatasheetConstantValue(), 343.0);
    speed->ResetConstantValue();
    EXPECT_EQ(speed->GetConstantValue(), 343.0);
    // A measurement that is not a constant has no datasheet value and answers 0.
    EXPECT_EQ(sensor.At(1)->GetDatasheetConstantValue(), 0.0);
}

class MeasurementOnSensor : public MeasurementDatasheetTest
{
};

TEST_F(MeasurementOnSensor, PeriodFollowsTheSensorForPeriodicMacros)
{
    MeasurementTestSensor sensor(100);
    sensor.SetPeriod(0.05);
    sensor.AddMeasurements(QStringLiteral("<Sensor><Measurement ID=\"1\" Type=\"Direct\"/>"
                                          "<Measurement ID=\"2\" Type=\"Constant\" Value=\"1\"/></Sensor>"));
    KorvoMeasurement* direct = sensor.At(0);
    EXPECT_TRUE(direct->IsPeriodic());
    EXPECT_EQ(direct->GetSamplePeriod(), 0.05);
    // One hundredth of the sensor's period: 0.05 / 100 = 0.0005.
    EXPECT_EQ(direct->GetPeriodHundredth(), 0.0005);
    // Switching the periodic flag off makes the period 0, although the sensor still has 0.05.
    direct->SetPeriodic(false);
    EXPECT_FALSE(direct->IsPeriodic());
    EXPECT_EQ(direct->GetSamplePeriod(), 0.0);
    EXPECT_EQ(KorvoMeasurement().GetSamplePeriod(), 0.0);
    EXPECT_EQ(KorvoMeasurement().GetPeriodHundredth(), 0.0);
}

// The photogate timer's first measurement takes its period from the sensor's first constant.
TEST_F(MeasurementOnSensor, PhotogateTimerPeriodIsItsFirstConstant)
{
    MeasurementTestSensor sensor(23008);
    sensor.SetPeriod(0.05);
    sensor.AddMeasurements(
        QStringLiteral("<Sensor><Measurement ID=\"0\" Type=\"Direct\"/>"
                       "<Measurement ID=\"5\" Type=\"Constant\" Value=\"0.25\"/></Sensor>"));
    // The constant's 0.25 wins over the sensor's 0.05, but just for the first measurement; the
    // constant itself still reports the sensor's period.
    EXPECT_EQ(sensor.At(0)->GetSamplePeriod(), 0.25);
    EXPECT_EQ(sensor.At(1)->GetSamplePeriod(), 0.05);
}

TEST_F(MeasurementOnSensor, ZeroingNeedsNoAveragingAndASensorStartingAtZero)
{
    MeasurementTestSensor sensor(100);
    sensor.AddMeasurements(QStringLiteral("<Sensor><Measurement ID=\"1\" Type=\"Direct\" OffsetZero=\"1\"/>"
                                          "<Measurement ID=\"2\" Type=\"Direct\"/></Sensor>"));
    KorvoMeasurement* zeroable = sensor.At(0);
    EXPECT_TRUE(zeroable->IsZeroable());
    // Averaging over 4 samples rules out zeroing, and setting it back to 0 allows it again, so the
    // answer follows the current setting.
    EXPECT_TRUE(zeroable->SetAveraging(4));
    EXPECT_FALSE(zeroable->IsZeroable());
    zeroable->SetAveraging(0);
    EXPECT_TRUE(zeroable->IsZeroable());
    // A first sample at 0.5 instead of 0 rules out zeroing as well, even with averaging off.
    sensor.SetFirstSampleTime(0.5);
    EXPECT_FALSE(zeroable->IsZeroable());
    EXPECT_TRUE(KorvoMeasurement().IsZeroable());
    EXPECT_FALSE(KorvoMeasurement().SetAveraging(3));

    // The tare offset is kept only by a zeroable measurement, and the answer is false either way.
    EXPECT_FALSE(zeroable->SetZeroOffset(1.25));
    // The sensor still starts at 0.5, so IsZeroable answers false at this point, yet the offset is
    // kept. What sets this measurement apart from the second one is its OffsetZero attribute.
    EXPECT_EQ(zeroable->GetZeroOffset(), 1.25);
    EXPECT_FALSE(sensor.At(1)->SetZeroOffset(1.25));
    EXPECT_EQ(sensor.At(1)->GetZeroOffset(), 0.0);
    EXPECT_EQ(sensor.At(1)->GetMacro()->GetOffset(), 0.0);
}

TEST_F(MeasurementOnSensor, MacroDecidesKindFirstInputAndCalibrationKinds)
{
    MeasurementTestSensor sensor(100);
    sensor.AddMeasurements(
        QStringLiteral("<Sensor><Measurement ID=\"1\" Type=\"RawAnalog\" DataSize=\"2\"/>"
                       "<Measurement ID=\"2\" Type=\"UserCal\" Inputs=\"1\" Params=\"1,2,3,4\" "
                       "CanChangeSign=\"1\" UserCalType=\"Ysi\"/>"
                       "<Measurement ID=\"3\" Type=\"Direct\" UserCalType=\"Polynomial:1\"/>"
                       "<Measurement ID=\"4\" Type=\"Direct\" UserCalType=\"Polynomial\"/>"
                       "<Measurement ID=\"5\" Type=\"Constant\" UserCalType=\"::Constant:\"/></Sensor>"));
    EXPECT_EQ(sensor.At(0)->GetMacroType(), 1);
    EXPECT_EQ(sensor.At(1)->GetMacroType(), 7);
    // The third and fourth values of Params, 3 and 4, can also be read at indexes 6 and 7.
    EXPECT_EQ(sensor.At(1)->GetMacro()->GetParam(6), 3.0);
    EXPECT_EQ(sensor.At(1)->GetMacro()->GetParam(7), 4.0);
    EXPECT_TRUE(sensor.At(1)->GetMacro()->GetCanChangeSign());
    // The sample buffer must point back to the measurement that owns the macro.
    EXPECT_EQ(sensor.At(1)->GetMacro()->GetSampleBuffer()->GetMeasurement(), sensor.At(1));
    // "Polynomial:1" creates a polynomial calibration; the bare word without a number after it
    // does not.
    EXPECT_NE(sensor.At(2)->GetMacro()->GetPolynomialCal(), nullptr);
    EXPECT_EQ(sensor.At(3)->GetMacro()->GetPolynomialCal(), nullptr);
    // Empty parts around the colons are tolerated: the measurement still gets its macro.
    EXPECT_NE(sensor.At(4)->GetMacro(), nullptr);
    EXPECT_EQ(KorvoMeasurement().GetFirstInput(), nullptr);
}

// While the root samples, the answer is the latest value of the pipeline; otherwise the sensor reads once.
TEST_F(MeasurementOnSensor, CurrentValueIsTheLatestSampleOrAOneOffReading)
{
    SensorOpsFakes::Root root;
    MeasurementTestInterface interface;
    MeasurementTestChannel channel(&interface, 3);
    MeasurementTestSensor sensor(100);
    sensor.AddMeasurements(QStringLiteral("<Sensor><Measurement ID=\"1\" Type=\"Direct\"/></Sensor>"));
    sensor.PlaceOn(interface, channel);
    KorvoMeasurement* m = sensor.At(0);
    // The pipeline value and the one-off reading differ, so each answer shows which source it came
    // from.
    m->GetMacro()->SetValue(4.5);
    interface.mSingleValue = 6.25;

    root.mSampling = true;
    EXPECT_EQ(m->GetCurrentValue(), 4.5);
    // While sampling runs, the question must not cause any extra traffic to the device.
    EXPECT_TRUE(interface.mJournal.isEmpty());
    root.mSampling = false;
    // Asked through the calibration interface, the same measurement takes the same path and
    // triggers one reading.
    EXPECT_EQ(static_cast<Halyx::ICalibrationInfo*>(m)->GetCurrentValue(), 6.25);
    EXPECT_EQ(interface.mJournal, QStringList{QStringLiteral("single 1")});

    KorvoMeasurement unattached;
    EXPECT_EQ(unattached.GetCurrentValue(), 0.0);
    root.mSampling = true;
    // Without a sensor the answer is 0 whether or not the root is sampling, since neither source
    // exists.
    EXPECT_EQ(unattached.GetCurrentValue(), 0.0);
}

TEST_F(MeasurementOnSensor, HardwareTriggerIsAskedOfTheInterfaceOnlyWhenSupported)
{
    MeasurementTestInterface interface;
    MeasurementTestChannel channel(&interface, 1);
    MeasurementTestSensor sensor(100);
    sensor.AddMeasurements(
        QStringLiteral("<Sensor><Measurement ID=\"1\" Type=\"Direct\" SupportsTrigger=\"1\"/>"
                       "<Measurement ID=\"2\" Type=\"Direct\"/></Sensor>"));
    // Starts as true so that the false below proves the call writes its output argument even when
    // it refuses.
    bool fast = true;
    EXPECT_FALSE(sensor.At(0)->CanUseHardwareTrigger(fast));
    EXPECT_FALSE(fast);
    sensor.PlaceOn(interface, channel);
    interface.mVeryFast = true;
    EXPECT_TRUE(sensor.At(0)->CanUseHardwareTrigger(fast));
    EXPECT_TRUE(fast);
    // The interface still reports very fast, but this measurement lacks SupportsTrigger, so the
    // answer is false and the flag is reset.
    EXPECT_FALSE(sensor.At(1)->CanUseHardwareTrigger(fast));
    EXPECT_FALSE(fast);
}

} // namespace
