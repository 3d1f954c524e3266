// Gain selection rewires a sensor's voltage macros onto the raw macro of the chosen gain, found by the
// names of their measurements.
#include "SensorOpsFakes.h"

#include "hardware/macros/KorvoMeasurementMacro.h"

#include <gtest/gtest.h>

using namespace SensorOpsFakes;

namespace {

// The measurement whose macro is the first input of measurement id's macro; 0 when there is none.
int32_t FirstInputOf(const KorvoSensor& sensor, int32_t id)
{
    const KorvoMeasurementMacro* input = sensor.FindMeasurement(id)->GetMacro()->GetInput(0);
    return input != nullptr && input->GetMeasurement() != nullptr ? input->GetMeasurement()->GetID() : 0;
}

// Raw fields of the three gains and one more, a lower-case decoy and the voltage reading the extra field.
const QString kSingleInput = QStringLiteral(R"(
    <Measurement ID="1" Name="V1X" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="2" Name="V10X" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="3" Name="V100X" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="4" Name="Zero" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="5" Name="voltage" Type="LinearConv" Inputs="4" Params="1,0" Visible="1"/>
    <Measurement ID="6" Name="Voltage" Type="LinearConv" Inputs="4" Params="1,0" Visible="1"/>)");

} // namespace

TEST(GainSelectionTest, Group6VoltageReadsTheRawFieldOfTheGain)
{
    const QString rawVoltageFirst =
        QStringLiteral(R"(<Measurement ID="9" Name="Raw Voltage" Type="RawDigital" DataSize="2"/>)") +
        kSingleInput;
    QString withoutGainFields = kSingleInput;
    withoutGainFields.replace(QStringLiteral("\"V10X\""), QStringLiteral("\"Gain ten\""));
    struct Case
    {
        const char* name;
        QString xml;
        QSet<int32_t> groups;
        int32_t gain;
        int32_t input; // of the measurement named "Voltage"
    } cases[] = {
        {"1x", kSingleInput, {6}, 0, 1},
        {"10x", kSingleInput, {6}, 1, 2},
        {"100x", kSingleInput, {6}, 2, 3},
        {"1000x reads the 1x field", kSingleInput, {6}, 3, 1},
        {"no field of the gain", withoutGainFields, {6}, 1, 4},
        {"first voltage macro has no input", rawVoltageFirst, {6}, 1, 4},
        {"not in group 6", kSingleInput, {3}, 1, 4},
    };
    for (const Case& c : cases) {
        Root root;
        Sensor sensor(9001, c.groups);
        sensor.BuildNamed(c.xml);
        sensor.SetGain(c.gain);
        EXPECT_TRUE(sensor.ApplyGainSelection()) << c.name;
        EXPECT_EQ(FirstInputOf(sensor, 6), c.input) << c.name;
        // Names are compared case-sensitively.
        EXPECT_EQ(FirstInputOf(sensor, 5), 4) << c.name;
    }

    // The voltage then computes from the gain's field.
    Root root;
    Sensor sensor(9001, {6});
    sensor.BuildNamed(kSingleInput);
    sensor.SetGain(2);
    sensor.ApplyGainSelection();
    DeliveredPairs voltage(sensor.FindMeasurement(6));
    sensor.PrepareForSampling();
    Feed(sensor, Samples16({10, 20, 30, 40}));
    ASSERT_EQ(voltage.mPairs.size(), 1u);
    EXPECT_EQ(voltage.mPairs[0].second, 30);
}

namespace {

// Two inputs: a simple calibration named for input 2 that cannot be rewired comes first in the macro
// list, a conversion named for input 1 that is no simple calibration comes before the real one, and
// input 2 has no field of its 100x gain.
const QString kTwoInputs = QStringLiteral(R"(
    <Measurement ID="1" Name="Voltage 2 spare" Type="UserCal" Params="0,0,1,1"/>
    <Measurement ID="2" Name="11x" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="3" Name="110x" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="4" Name="1100x" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="5" Name="21x" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="6" Name="210x" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="7" Name="Voltage 1 scaled" Type="LinearConv" Inputs="10" Params="1,0"/>
    <Measurement ID="8" Name="Voltage 1" Type="UserCal" Inputs="10" Params="0,0,1,1" Visible="1"/>
    <Measurement ID="9" Name="Voltage 2" Type="UserCal" Inputs="10" Params="0,0,1,1" Visible="1"/>
    <Measurement ID="10" Name="Offset" Type="RawDigital" DataSize="2" Internal="1"/>)");

} // namespace

TEST(GainSelectionTest, TwoInputSensorsRewireEachInputOnItsOwn)
{
    struct Case
    {
        const char* name;
        int32_t id;
        QSet<int32_t> groups;
        int32_t gain1;
        int32_t gain2;
        int32_t input1; // of "Voltage 1"
        int32_t input2; // of "Voltage 2"
    } cases[] = {
        {"both at 1x", 243, {3}, 0, 0, 2, 5},           {"10x and 1x", 243, {3}, 1, 0, 3, 5},
        {"100x and 10x", 235, {3}, 2, 1, 4, 6},         {"input 2 has no 100x field", 243, {3}, 1, 2, 3, 10},
        {"1000x reads 1x", 243, {3}, 3, 3, 2, 5},       {"other group 3 sensor", 244, {3}, 1, 1, 10, 10},
        {"243 outside group 3", 243, {}, 1, 1, 10, 10},
    };
    for (const Case& c : cases) {
        Root root;
        Sensor sensor(c.id, c.groups);
        sensor.BuildNamed(kTwoInputs);
        sensor.SetGain(c.gain1);
        sensor.SetSecondGain(c.gain2);
        EXPECT_TRUE(sensor.ApplyGainSelection()) << c.name;
        EXPECT_EQ(FirstInputOf(sensor, 8), c.input1) << c.name;
        EXPECT_EQ(FirstInputOf(sensor, 9), c.input2) << c.name;
        EXPECT_EQ(FirstInputOf(sensor, 7), 10) << c.name;
    }
}

TEST(GainSelectionTest, ASensorWithoutMeasurementsHasNothingToRewire)
{
    Root root;
    Sensor empty(243, {3, 6});
    EXPECT_TRUE(empty.ApplyGainSelection());
}
