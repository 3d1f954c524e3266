// Gain options, range commands, rotary presets and scales, timing configurations, cap and ozone
// calibration commands and the numbers a sensor passes to its macros.
#include "SensorOpsFakes.h"

#include "hardware/KorvoHardware.h"
#include "hardware/RootFakes.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/KorvoSensorModels.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

using namespace SensorOpsFakes;

namespace {

// Builds a block that checks out on its own: the bytes 1 to 16, a big-endian word and a closing
// checksum byte, returned as 42 hex digits. The cap tests rely on its layout.
QByteArray CapHex()
{
    QByteArray bytes;
    for (int i = 0; i < 16; ++i) {
        bytes.append(static_cast<char>(i + 1));
    }
    // Three packed numbers: 12 in the top four bits, 25 from bit 20 and 4711 at the bottom, which
    // gives 0xC1901267. The wired cap test expects them back as the text 25M004711, with the 12 as
    // the letter M, counting A as 0.
    const uint32_t word = 12u << 28 | 25u << 20 | 4711u;
    // Highest byte first, so the block continues with C1 90 12 67.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.append(static_cast<char>((word >> shift) & 0xFF));
    }
    uint8_t sum = 0;
    for (const char c : bytes) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    // The two's complement of the sum makes all 21 bytes add up to zero modulo 256. Here the sum
    // is 0x52, so the last byte is 0xAE.
    bytes.append(static_cast<char>(static_cast<uint8_t>(-sum)));
    return bytes.toHex();
}

// A parse error is recorded as a test failure but does not stop the helper, which still returns
// whatever root element the document has.
QDomElement Element(QDomDocument& document, const QString& xml)
{
    EXPECT_TRUE(document.setContent(xml));
    return document.documentElement();
}

// The timing configuration from a Sensor element given as text.
void ApplyTiming(KorvoSensor& sensor, const QString& datasheet, int32_t type, int32_t mask)
{
    QDomDocument document;
    KorvoSensorModels::ApplyTimingConfiguration(sensor, Element(document, datasheet), type, mask);
}

} // namespace

// Each row sets a gain index first and then builds the options, so the test covers both the list
// that is chosen and what happens to an index that no longer fits it.
TEST(SensorCommandsTest, GainOptionsFollowTheInterfaceTypeChannelAndSensorGroup)
{
    struct Case
    {
        const char* name;
        int32_t id;
        QSet<int32_t> groups;
        int32_t interfaceType; // 0: no interface
        int32_t channelID;     // -1: the sensor is on no channel
        int32_t channelKind;
        // An index into the options, not a gain factor: 1 in the list {1, 10} means 10x.
        int32_t gainBefore;
        QList<int32_t> options;
        // The last and largest option, or 0 when there are none.
        int32_t maximum;
        // An index past the end moves to the last option, so 2 becomes 1 with {1, 10} and 0 with
        // {1}. With an empty list the index stays as it was.
        int32_t gainAfter;
        int32_t inputs;
    } cases[] = {
        {"type 10, channel 2", 9001, {6}, 10, 2, 2, 2, {1}, 1, 0, 0},
        {"type 10, analog", 9001, {}, 10, 1, 2, 2, {1, 10}, 10, 1, 0},
        {"type 10, analog at 10x", 9001, {}, 10, 1, 2, 1, {1, 10}, 10, 1, 0},
        {"type 10, digital", 9001, {6}, 10, 1, 1, 2, {}, 0, 2, 0},
        {"type 10, on no channel", 9001, {6}, 10, -1, 2, 2, {}, 0, 2, 0},
        {"group 6 on type 13", 9001, {6}, 13, 1, 2, 0, {1, 10, 100, 1000}, 1000, 0, 0},
        {"group 6 on type 3", 9001, {6}, 3, 1, 3, 0, {1, 10, 100}, 100, 0, 0},
        {"group 6 without interface", 9001, {6}, 0, -1, 0, 0, {1, 10, 100}, 100, 0, 0},
        {"group 3, id 243", 243, {3}, 3, 1, 3, 0, {1, 10, 100}, 100, 0, 2},
        {"group 3, id 235", 235, {3}, 0, -1, 0, 0, {1, 10, 100}, 100, 0, 2},
        {"group 3, other id", 244, {3}, 3, 1, 3, 0, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Root root;
        Interface interface(c.interfaceType);
        // Declared after the interface, so it is destroyed first and never outlives the interface
        // it points to.
        Sensor sensor(c.id, c.groups);
        sensor.SetGainIndex(c.gainBefore);
        if (c.interfaceType != 0) {
            sensor.SetInterfaceOnly(&interface);
        }
        // Type 10 with channel -1 has an interface but no channel, which must give no options.
        // That differs from group 6 without an interface, which still gets three.
        if (c.channelID >= 0) {
            interface.AddChannel(c.channelID, c.channelKind)->SetSensor(&sensor);
        }
        // Must follow the interface and channel setup, because the same sensor gets different
        // options depending on both.
        sensor.BuildGainOptions();
        EXPECT_EQ(sensor.GetGainOptions(), c.options) << c.name;
        EXPECT_EQ(sensor.SupportsGain(), !c.options.isEmpty()) << c.name;
        EXPECT_EQ(sensor.GetMaximumGain(), c.maximum) << c.name;
        EXPECT_EQ(sensor.GetGain(), c.gainAfter) << c.name;
        EXPECT_EQ(sensor.GetGainInputCount(), c.inputs) << c.name;
    }
}

// The rows sit on both sides of each limit, so a change to the interface types or auxiliary
// channels that count as the sensor bus shows up as a named case.
TEST(SensorCommandsTest, RangeCommandsGoToGroup6SensorsOnTheSensorBus)
{
    struct Case
    {
        const char* name;
        int32_t id;
        // Puts the sensor in group 6 or in no group. Sensor 221 is accepted without the group and
        // without an interface.
        bool group6;
        int32_t interfaceType; // 0: no interface
        // On type 13 the number alone does not decide: channel 9 is refused as kind 2 but accepted
        // as kind 1.
        int32_t channelID;
        int32_t channelKind;
        bool uses;
    } cases[] = {
        {"sensor 221 alone", 221, false, 0, 0, 0, true},
        {"sensor-bus interface", 9001, true, 3, 1, 3, true},
        {"wireless sensor bus", 9001, true, 1030, 1, 3, true},
        {"universal interface port", 9001, true, 13, 1, 3, true},
        {"auxiliary analog input", 9001, true, 13, 45, 2, false},
        {"auxiliary channel 9", 9001, true, 13, 9, 2, false},
        {"digital channel 9", 9001, true, 13, 9, 1, true},
        {"not the sensor bus", 9001, true, 9, 1, 2, false},
        {"last wired sensor-bus type", 9001, true, 28, 1, 3, true},
        {"last of the wireless range", 9001, true, 1279, 1, 3, true},
        {"after the wireless range", 9001, true, 1280, 1, 3, false},
        {"before the wireless range", 9001, true, 1023, 1, 3, false},
        {"not group 6", 9001, false, 3, 1, 3, false},
        {"no interface", 9001, true, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        Root root;
        Interface interface(c.interfaceType);
        Sensor sensor(c.id, c.group6 ? QSet<int32_t>{6} : QSet<int32_t>{});
        if (c.interfaceType != 0) {
            sensor.SetInterfaceOnly(&interface);
            // The channel is entered in the sensor's own list here, whereas the gain test links
            // the two from the channel's side with SetSensor.
            sensor.mChannels = {interface.AddChannel(c.channelID, c.channelKind)};
        }
        EXPECT_EQ(sensor.UsesRangeCommand(), c.uses) << c.name;
    }
}

// Follows the distance per rotation and the counts per rotation into the macros: measurement 7
// takes the distance scale and measurement 11 the degrees per count. The table covers the model
// defaults, and the code after it changes the values by hand.
TEST(SensorCommandsTest, RotaryModelsGetPresetsResolutionAndDistanceScales)
{
    const QString rotary = QStringLiteral(R"(
        <Measurement ID="1" Type="RawDigital" DataSize="4" Internal="1"/>
        <Measurement ID="7" Type="RotaryPos" Inputs="1" Params="1,1" Visible="1"/>
        <Measurement ID="11" Type="RotaryPos" Inputs="1" Params="1,1" Visible="1"/>)");
    struct Case
    {
        int32_t id;
        bool presets;
        bool resolution;
        // Sensor 2047 reports a distance of 0.15 yet leaves the macro at its original 1, so a
        // distance alone does not mean that the scale is applied.
        double distance;
        double distanceScale; // p0 of measurement 7's macro after the defaults
    } cases[] = {
        {1131, true, false, 0.15, 0.15},
        {21131, true, true, 0.15, 0.15 / 360},
        {23013, true, true, 0.15, 0.15 / 360},
        {2047, false, false, 0.15, 1},
        {9001, false, false, 0, 1},
    };
    for (const Case& c : cases) {
        Root root;
        Sensor sensor(c.id);
        sensor.Build(rotary);
        sensor.ApplyModelDefaults();
        EXPECT_EQ(sensor.HasRotationPresets(), c.presets) << c.id;
        EXPECT_EQ(sensor.SupportsResolution(), c.resolution) << c.id;
        EXPECT_EQ(sensor.GetResolution(), c.resolution ? 360 : 0) << c.id;
        EXPECT_EQ(sensor.GetDistanceForFullRotation(), c.distance) << c.id;
        // Models with a resolution get the distance per degree, 0.15 / 360, and sensor 1131 gets
        // the whole 0.15.
        EXPECT_DOUBLE_EQ(sensor.FindMeasurement(7)->GetMacro()->GetParam(0), c.distanceScale) << c.id;
        // Index 3 is the preset for 0.15. Index 5 is the answer when no preset matches, which is
        // also what models without presets report.
        EXPECT_EQ(sensor.GetRotationPresetIndex(), c.presets ? 3 : 5) << c.id;
    }

    Root root;
    Sensor sensor(23013);
    sensor.Build(rotary);
    sensor.ApplyModelDefaults();
    // 0.1 lies between the presets 0.09 and 0.15 and is not rounded to either of them.
    sensor.SetDistanceForFullRotation(0.1);
    EXPECT_EQ(sensor.GetRotationPresetIndex(), 5);
    sensor.SetDistanceForFullRotation(0.09);
    EXPECT_EQ(sensor.GetRotationPresetIndex(), 2);
    sensor.SetDistanceForFullRotation(0.36);
    // 0.36 / 360 degrees gives 0.001.
    EXPECT_DOUBLE_EQ(sensor.FindMeasurement(7)->GetMacro()->GetParam(0), 0.001);
    // A value that is not a number is refused outright, so both the stored distance and the macro
    // keep the results of 0.36.
    sensor.SetDistanceForFullRotation(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(sensor.GetDistanceForFullRotation(), 0.36);
    EXPECT_DOUBLE_EQ(sensor.FindMeasurement(7)->GetMacro()->GetParam(0), 0.001);

    // Degrees per count; a count that would divide by zero is refused.
    sensor.SetResolution(720);
    EXPECT_EQ(sensor.GetResolution(), 720);
    // 360 degrees / 720 counts gives 0.5 degrees per count.
    EXPECT_DOUBLE_EQ(sensor.FindMeasurement(11)->GetMacro()->GetParam(0), 0.5);
    // Zero and negative counts leave both the resolution and the macro parameter untouched.
    for (const int32_t bad : {0, -360}) {
        sensor.SetResolution(bad);
        EXPECT_EQ(sensor.GetResolution(), 720);
        EXPECT_DOUBLE_EQ(sensor.FindMeasurement(11)->GetMacro()->GetParam(0), 0.5);
    }
    // Sensor 1131 has presets but no resolution, so the setter is ignored: the resolution stays 0
    // and the macro keeps the 1 from its Params.
    Sensor other(1131);
    other.Build(rotary);
    other.SetResolution(720);
    EXPECT_EQ(other.GetResolution(), 0);
    EXPECT_DOUBLE_EQ(other.FindMeasurement(11)->GetMacro()->GetParam(0), 1);
}

TEST(SensorCommandsTest, EveryRotationPresetIsFoundByItsDistance)
{
    Root root;
    Sensor sensor(1131);
    sensor.ApplyModelDefaults();
    // The position in this array is the expected preset index. The closing 0.0 shares index 5 with
    // distances that match nothing.
    const double distances[] = {0.0789, 0.03, 0.09, 0.15, 0.175, 0.0};
    for (int32_t index = 0; index < 6; ++index) {
        // The 0.0 has to be stored like the others. Were it refused, 0.175 would remain and the
        // index would still be 4.
        sensor.SetDistanceForFullRotation(distances[index]);
        EXPECT_EQ(sensor.GetRotationPresetIndex(), index) << distances[index];
    }
    // Presets match exactly.
    sensor.SetDistanceForFullRotation(0.0789000001);
    EXPECT_EQ(sensor.GetRotationPresetIndex(), 5);
}

// For this model the distance lives in the value of measurement 1 rather than in a macro scale.
// Starting from 0.1 shows that the setter really writes the constant and that the getter agrees
// with it.
TEST(SensorCommandsTest, DistancePerRevolutionOfSensor2047IsItsConstant)
{
    Root root;
    Sensor sensor(2047);
    sensor.Build(QStringLiteral(
        R"(<Measurement ID="1" Type="Constant" Value="0.1" ConstType="RMSLinear" Minimum="0" Maximum="10"/>)"));
    sensor.SetDistanceForFullRotation(0.25);
    EXPECT_EQ(sensor.FindMeasurement(1)->GetConstantValue(), 0.25);
    EXPECT_EQ(sensor.GetDistanceForFullRotation(), 0.25);
}

// A datasheet entry names a measurement by its position and lists in UKTimingMask the
// configurations that use it, bit n for type n. The mask argument then picks the kinds to show.
// Entries that fail either test hide their measurement.
TEST(SensorCommandsTest, TimingConfigurationsShowAndHideTheMeasurementsOfTheirMask)
{
    const QString measurements = QStringLiteral(R"(
        <Measurement ID="0" Type="Constant" Value="0" Visible="1"/>
        <Measurement ID="1" Type="Constant" Value="0" Internal="1"/>
        <Measurement ID="2" Type="Constant" Value="0" Visible="1"/>)");
    // Position 1: a speed shown by configuration 3; position 2: a time shown by configuration 2.
    const QString datasheet = QStringLiteral(R"(<Sensor ID="266">
        <Measurement ID="1" UKTimingMask="8" MeasType="Speed"/>
        <Measurement ID="2" UKTimingMask="4" MeasType="Time"/>
        <Measurement ID="7" UKTimingMask="8" MeasType="Time"/>
        <Measurement ID="x" UKTimingMask="8" MeasType="Time"/>
        <Measurement ID="0" MeasType="Time"/></Sensor>)");
    struct Case
    {
        int32_t type;
        int32_t mask;
        bool internal1;
        bool internal2;
        // Counts real changes only. Type 2 with mask 1 shows position 2 and hides position 1, but
        // both are already in that state, so nothing is reported.
        int added;
        int removed;
    } cases[] = {
        {3, 2, false, true, 1, 1}, {3, 1, true, true, 0, 1},   {3, 6, false, true, 1, 1},
        {2, 1, true, false, 0, 0}, {35, 2, false, true, 1, 1}, {-29, 2, false, true, 1, 1},
    };
    for (const Case& c : cases) {
        Root root;
        Sensor sensor(266);
        sensor.Build(measurements);
        ApplyTiming(sensor, datasheet, c.type, c.mask);
        const QVector<KorvoMeasurement*>& list = sensor.GetKorvoMeasurements();
        // Also guards against reading the ID x as 0, which would hide this measurement for type 3
        // with mask 2.
        EXPECT_FALSE(list[0]->IsInternal()) << c.type << "/" << c.mask;
        EXPECT_EQ(list[1]->IsInternal(), c.internal1) << c.type << "/" << c.mask;
        EXPECT_EQ(list[1]->IsVisible(), !c.internal1) << c.type << "/" << c.mask;
        EXPECT_EQ(list[2]->IsInternal(), c.internal2) << c.type << "/" << c.mask;
        EXPECT_EQ(root.mAdded.size(), c.added) << c.type << "/" << c.mask;
        EXPECT_EQ(root.mRemoved.size(), c.removed) << c.type << "/" << c.mask;
    }
}

// The mask bits are 1 for time, 2 for speed or velocity and 4 for acceleration. A measurement of
// any other kind, such as Position, is shown by none of the masks tried.
TEST(SensorCommandsTest, TimingKindsAreTimeSpeedOrVelocityAndAcceleration)
{
    const QString measurements = QStringLiteral(R"(
        <Measurement ID="0" Type="Constant" Value="0" Internal="1"/>
        <Measurement ID="1" Type="Constant" Value="0" Internal="1"/>
        <Measurement ID="2" Type="Constant" Value="0" Internal="1"/>
        <Measurement ID="3" Type="Constant" Value="0" Internal="1"/>)");
    const QString datasheet = QStringLiteral(R"(<Sensor ID="266">
        <Measurement ID="0" UKTimingMask="1" MeasType="Time"/>
        <Measurement ID="1" UKTimingMask="1" MeasType="Velocity"/>
        <Measurement ID="2" UKTimingMask="1" MeasType="Acceleration"/>
        <Measurement ID="3" UKTimingMask="1" MeasType="Position"/></Sensor>)");
    struct Case
    {
        int32_t mask;
        std::array<bool, 4> shown;
    } cases[] = {
        {1, {true, false, false, false}}, {2, {false, true, false, false}},  {4, {false, false, true, false}},
        {7, {true, true, true, false}},   {8, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        Root root;
        Sensor sensor(266);
        sensor.Build(measurements);
        // Type 0 tests bit 1 of UKTimingMask, which each of the four entries sets, so the kind
        // alone decides.
        ApplyTiming(sensor, datasheet, 0, c.mask);
        int shown = 0;
        for (int k = 0; k < 4; ++k) {
            KorvoMeasurement* measurement = sensor.GetKorvoMeasurements()[k];
            EXPECT_EQ(!measurement->IsInternal(), c.shown[k]) << c.mask << " " << k;
            EXPECT_EQ(measurement->IsVisible(), c.shown[k]) << c.mask << " " << k;
            // All four start out internal, so each one shown must account for exactly one added
            // event.
            shown += c.shown[k] ? 1 : 0;
        }
        ASSERT_EQ(root.mAdded.size(), shown) << c.mask;
        for (const auto& added : root.mAdded) {
            EXPECT_FALSE(added.second) << c.mask;
        }
    }
}

namespace {

// Counts what a real root raises about measurements.
class MeasurementEventCounter : public ZEventHandlerHost
{
public:
    explicit MeasurementEventCounter(Halyx::IHalyx& root)
    {
        root.MeasurementAdded.AddHandler(MakeDelegate(this, &MeasurementEventCounter::OnAdded));
        root.MeasurementRemoved.AddHandler(MakeDelegate(this, &MeasurementEventCounter::OnRemoved));
    }
    int mAdded = 0;
    // One entry for each removal, holding its keep flag, so the size of the list is the number of
    // removals.
    QVector<bool> mRemovedKeep;

private:
    void OnAdded(Halyx::IHalyx&, Halyx::MeasurementAddedEventArgs&) { ++mAdded; }
    void OnRemoved(Halyx::IHalyx&, Halyx::MeasurementRemovedEventArgs& a) { mRemovedKeep.append(a.mKeep); }
};

} // namespace

// Needs the real root, because the loading state is what suppresses the added event. Hiding a
// measurement is still announced in that state.
TEST(SensorCommandsTest, TimingMeasurementsShownWhileSettingsLoadAreNotAnnounced)
{
    KorvoHardware::CreateInstance(true);
    KorvoHardware* hardware = KorvoHardware::GetInstance();
    KorvoHardwareTestAccess(*hardware).SetLoadingSettings(true);
    MeasurementEventCounter events(*hardware);
    {
        // The inner block ends the sensor's life before DestroyInstance removes the root it was
        // used with.
        Sensor sensor(266);
        sensor.Build(QStringLiteral(R"(
            <Measurement ID="0" Type="Constant" Value="0" Internal="1"/>
            <Measurement ID="1" Type="Constant" Value="0" Visible="1"/>)"));
        // Type 0 with mask 1 shows measurement 0. Measurement 1 lists only configuration 1, bit 2,
        // and is hidden.
        ApplyTiming(sensor, QStringLiteral(R"(<Sensor ID="266">
            <Measurement ID="0" UKTimingMask="1" MeasType="Time"/>
            <Measurement ID="1" UKTimingMask="2" MeasType="Time"/></Sensor>)"),
                    0, 1);
        EXPECT_FALSE(sensor.GetKorvoMeasurements()[0]->IsInternal());
        EXPECT_TRUE(sensor.GetKorvoMeasurements()[1]->IsInternal());
        EXPECT_EQ(events.mAdded, 0);
        // Exactly one removal, with keep false. It is checked inside the block, before the
        // sensor's destruction could add events of its own.
        EXPECT_EQ(events.mRemovedKeep, QVector<bool>{false});
    }
    KorvoHardware::DestroyInstance();
}

// Without a datasheet entry there is nothing to say which measurements belong to the
// configuration, so type and mask are stored while visibility and events stay unchanged.
TEST(SensorCommandsTest, ATimingConfigurationIsKeptWithoutADatasheet)
{
    Root root;
    Sensor sensor(987654);
    sensor.Build(QStringLiteral(R"(<Measurement ID="0" Type="Constant" Value="0" Visible="1"/>)"));
    sensor.SetTimingConfiguration(3, 6);
    EXPECT_EQ(sensor.GetTimingConfigurationType(), 3);
    EXPECT_EQ(sensor.GetTimingConfigurationMask(), 6);
    EXPECT_FALSE(sensor.GetKorvoMeasurements()[0]->IsInternal());
    EXPECT_TRUE(root.mAdded.isEmpty());
    EXPECT_TRUE(root.mRemoved.isEmpty());
}

// Covers the error numbers of the wired path: 0 for success, -1 for no interface or a failed
// write, -2 for the wrong model and -3 for text that does not decode.
TEST(SensorCommandsTest, WiredCapCoefficientsAreSentAfterTheCapCommand)
{
    Root root;
    Interface interface;
    Sensor sensor(236);
    int32_t error = 99;
    // The text is valid here, so the -1 comes from the missing interface alone. Starting error at
    // 99 shows that it is set.
    EXPECT_FALSE(sensor.SetCapCoefficients(QString::fromLatin1(CapHex()), error));
    EXPECT_EQ(error, -1);
    sensor.SetInterfaceOnly(&interface);
    sensor.mChannels = {interface.AddChannel(5)};

    EXPECT_TRUE(sensor.SetCapCoefficients(QString::fromLatin1(CapHex()), error));
    EXPECT_EQ(error, 0);
    ASSERT_EQ(interface.mPortWrites.size(), 2);
    EXPECT_EQ(interface.mPortWrites[0], qMakePair(5, QByteArray(1, '\x34')));
    // The nine characters after the first 16 bytes are the packed word from CapHex written out as
    // text, with 4711 padded to six digits.
    EXPECT_EQ(interface.mPortWrites[1].second.mid(16), QByteArray("25M004711"));

    QByteArray bad = CapHex();
    bad[3] = 'x';
    EXPECT_FALSE(sensor.SetCapCoefficients(QString::fromLatin1(bad), error));
    EXPECT_EQ(error, -3);
    // The text is checked before anything is sent, so bad input does not leave a lone cap command
    // on the port.
    EXPECT_EQ(interface.mPortWrites.size(), 2);

    // One call makes two writes, so 3 can be reached only because the count runs on from the
    // earlier successful call.
    interface.mFailPortWriteAt = 3;
    EXPECT_FALSE(sensor.SetCapCoefficients(QString::fromLatin1(CapHex()), error));
    EXPECT_EQ(error, -1);

    // This sensor has no interface either, yet the result is -2 and not -1: the model is checked
    // first.
    Sensor notOdo(235);
    EXPECT_FALSE(notOdo.SetCapCoefficients(QString::fromLatin1(CapHex()), error));
    EXPECT_EQ(error, -2);
}

// The wireless text holds nine numbers and a checksum. The test computes the checksum itself, over
// the hex digits of the float bits rather than over the decimal text.
TEST(SensorCommandsTest, WirelessCapCoefficientsGoToTheDriver)
{
    Root root;
    QByteArray bitText;
    QStringList items;
    for (int i = 1; i <= 9; ++i) {
        // Quarters are exact in binary, so the decimal text converts back to the same bits and the
        // checksum matches. The first, 0.25, becomes 3E800000.
        const float value = static_cast<float>(i) / 4;
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        bitText.append(QByteArray::number(bits, 16).rightJustified(8, '0').toUpper());
        items.append(QString::number(value));
    }
    const uint16_t crc = KorvoSensorModels::Crc16Modbus(bitText);
    // The checksum is expected with its two bytes exchanged, both in the text and in what the
    // driver receives.
    const uint16_t swapped = static_cast<uint16_t>((crc >> 8) | (crc << 8));
    items.append(QString::number(swapped, 16));

    Interface interface(1049);
    Wireless wireless;
    Sensor sensor(2049);
    sensor.SetInterfaceOnly(&interface);
    int32_t error = 99;
    // Complete, valid text still gives -1 as long as the interface has no wireless driver.
    EXPECT_FALSE(sensor.SetCapCoefficients(items.join(' '), error));
    EXPECT_EQ(error, -1);
    interface.mWireless = &wireless;
    EXPECT_TRUE(sensor.SetCapCoefficients(items.join(' '), error));
    EXPECT_EQ(error, 0);
    ASSERT_EQ(wireless.mCap.size(), 9u);
    EXPECT_EQ(wireless.mCap[8], 2.25F);
    EXPECT_EQ(wireless.mCapChecksum, swapped);
    // Dropping the checksum leaves nine items, which is reported as -7 rather than accepted
    // unchecked.
    items.removeLast();
    EXPECT_FALSE(sensor.SetCapCoefficients(items.join(' '), error));
    EXPECT_EQ(error, -7);
}

// The last argument sets the direction. With nullptr the buffer is sent after the header; with a
// length pointer the buffer receives the reply and the pointer receives the number of bytes
// copied.
TEST(SensorCommandsTest, DissolvedOxygenCommandsExchangeHeaderDataAndResponse)
{
    Root root;
    Interface interface;
    Sensor sensor(236);
    uint8_t data[4] = {9, 8, 7, 6};
    EXPECT_FALSE(sensor.ExecuteODOWriteCmd(0x1234, data, 4, nullptr));
    sensor.SetInterfaceOnly(&interface);
    sensor.mChannels = {interface.AddChannel(3)};

    // A response header is a data length followed by a code, low byte first: no data, and the
    // command 0x1234 echoed.
    interface.mPortReplies = {QByteArray("\x00\x34\x12", 3)};
    EXPECT_TRUE(sensor.ExecuteODOWriteCmd(0x1234, data, 4, nullptr));
    ASSERT_EQ(interface.mPortWrites.size(), 2);
    // The header is 0x37, the number of data bytes and the command, low byte first. The data
    // follows as a write of its own.
    EXPECT_EQ(interface.mPortWrites[0].second, QByteArray("\x37\x04\x34\x12", 4));
    EXPECT_EQ(interface.mPortWrites[1].second, QByteArray("\x09\x08\x07\x06", 4));

    struct Case
    {
        const char* name;
        QList<QByteArray> replies;
        int32_t length;
        bool ok;
        QByteArray copied;
    } cases[] = {
        {"longer reply", {QByteArray("\x03\x01\x00", 3), QByteArray("abc")}, 2, true, QByteArray("ab")},
        {"shorter reply", {QByteArray("\x02\x02\x01", 3), QByteArray("xy")}, 4, true, QByteArray("xy")},
        {"reply too long", {QByteArray("\x21\x01\x00", 3)}, 4, false, QByteArray()},
        {"wrong code", {QByteArray("\x00\x05\x00", 3)}, 4, false, QByteArray()},
        {"no reply", {}, 4, false, QByteArray()},
        {"reply data missing", {QByteArray("\x02\x01\x00", 3)}, 4, false, QByteArray()},
        {"request too long", {QByteArray("\x00\x01\x00", 3)}, 33, false, QByteArray()},
        {"negative length", {QByteArray("\x00\x01\x00", 3)}, -1, false, QByteArray()},
    };
    for (const Case& c : cases) {
        interface.mPortWrites.clear();
        interface.mPortReplies = c.replies;
        uint8_t buffer[40] = {};
        // An impossible length, so the failing rows can show that the caller's value is left
        // alone.
        int32_t length = -5;
        EXPECT_EQ(sensor.ExecuteODOWriteCmd(0x0102, buffer, c.length, &length), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(length, c.copied.size()) << c.name;
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer), length), c.copied) << c.name;
            // When reading, the header announces 0 data bytes whatever size the caller's buffer
            // has.
            EXPECT_EQ(interface.mPortWrites[0].second, QByteArray("\x37\x00\x02\x01", 4)) << c.name;
        } else {
            EXPECT_EQ(length, -5) << c.name;
        }
    }
}

// Setting a calibration writes record 34 and reads it back, so either direction can make it fail.
// A missing driver and a failed exchange share the code -1, while faults in the text and the wrong
// model have codes of their own.
TEST(SensorCommandsTest, OzoneCalibrationIsWrittenReadBackAndVerified)
{
    Root root;
    Interface interface(1080);
    Wireless wireless;
    Sensor sensor(2084);
    sensor.SetInterfaceOnly(&interface);
    int32_t error = 99;
    const QString text = QStringLiteral("-50.00 2012 21036");
    EXPECT_FALSE(sensor.SetO3Calibration(text, error));
    EXPECT_EQ(error, -1);
    interface.mWireless = &wireless;

    QString stored = QStringLiteral("kept");
    // Nothing has been written yet, so the read fails and the caller's text must survive.
    EXPECT_FALSE(sensor.GetO3Calibration(stored));
    EXPECT_EQ(stored, QStringLiteral("kept"));
    EXPECT_TRUE(sensor.SetO3Calibration(text, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(wireless.mRecords.value(34).size(), 6);
    EXPECT_TRUE(sensor.GetO3Calibration(stored));
    // The third number of the input serves only the check on entry and is not part of what is read
    // back.
    EXPECT_EQ(stored, QStringLiteral("-50.00 2012"));

    // All three numbers are present here, so the refusal is -6, distinct from the -7 given when
    // the third one is missing.
    EXPECT_FALSE(sensor.SetO3Calibration(QStringLiteral("-50.00 2013 21039"), error));
    EXPECT_EQ(error, -6);
    EXPECT_FALSE(sensor.SetO3Calibration(QStringLiteral("-50.00 2012"), error));
    EXPECT_EQ(error, -7);
    wireless.mCorruptWrites = true;
    EXPECT_FALSE(sensor.SetO3Calibration(text, error));
    EXPECT_EQ(error, -1);
    wireless.mCorruptWrites = false;
    wireless.mFailWrites = true;
    EXPECT_FALSE(sensor.SetO3Calibration(text, error));
    EXPECT_EQ(error, -1);
    wireless.mFailWrites = false;
    // Writing works again at this point. The setter still fails because it cannot read the record
    // back to compare it.
    wireless.mFailReads = true;
    EXPECT_FALSE(sensor.SetO3Calibration(text, error));
    EXPECT_EQ(error, -1);
    // A failed read keeps what the caller had.
    stored = QStringLiteral("-40.00 2101");
    EXPECT_FALSE(sensor.GetO3Calibration(stored));
    EXPECT_EQ(stored, QStringLiteral("-40.00 2101"));

    // Reads are still set to fail, so -5 instead of -1 shows that the model is checked before the
    // driver is used.
    Sensor notOzone(2083);
    notOzone.SetInterfaceOnly(&interface);
    EXPECT_FALSE(notOzone.SetO3Calibration(text, error));
    EXPECT_EQ(error, -5);
}

// Each simple calibration takes four numbers, in measurement order, and factory calibrations are
// passed over. The second half covers choosing the input of a Select macro.
TEST(SensorCommandsTest, SelectorsAndSimpleCalibrationsTakeTheirNumbersInOrder)
{
    Root root;
    Sensor sensor;
    sensor.Build(QStringLiteral(R"(
        <Measurement ID="1" Type="RawDigital" DataSize="2" Internal="1"/>
        <Measurement ID="2" Type="RawDigital" DataSize="2" Internal="1"/>
        <Measurement ID="3" Type="UserCal" Inputs="1" Params="0,0,1,1" Visible="1"/>
        <Measurement ID="4" Type="FactoryCal" Inputs="1" Params="0,0,1,1" Visible="1"/>
        <Measurement ID="5" Type="UserCal" Inputs="2" Params="0,0,1,1" Visible="1"/>
        <Measurement ID="6" Type="Select" Inputs="1,2" AssociatedRangeIndex="2" Visible="1"/>)"));
    EXPECT_EQ(sensor.CountCalibratableSimpleCals(), 2);
    // Enough for three calibrations, so the refusal of a count of 3 comes from the sensor having
    // two, not from a short array.
    const double numbers[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_TRUE(sensor.SetSimpleCalibrations(2, numbers));
    EXPECT_EQ(sensor.FindMeasurement(3)->GetMacro()->GetParam(3), 4);
    // Still the 1 from its Params: the factory calibration used up no numbers, so measurement 5
    // starts at 5.
    EXPECT_EQ(sensor.FindMeasurement(4)->GetMacro()->GetParam(3), 1);
    EXPECT_EQ(sensor.FindMeasurement(5)->GetMacro()->GetParam(0), 5);
    EXPECT_FALSE(sensor.SetSimpleCalibrations(3, numbers));
    // Fewer calibrations than the sensor has are allowed, and the first one then gets 9 to 12.
    EXPECT_TRUE(sensor.SetSimpleCalibrations(1, numbers + 8));
    EXPECT_EQ(sensor.FindMeasurement(3)->GetMacro()->GetParam(0), 9);
    EXPECT_FALSE(sensor.SetSimpleCalibrations(-1, numbers));
    EXPECT_FALSE(sensor.SetSimpleCalibrations(1, nullptr));

    DeliveredPairs selected(sensor.FindMeasurement(6));
    // The second argument must match the macro's AssociatedRangeIndex, which is 2, so 3 finds no
    // macro to change.
    EXPECT_FALSE(sensor.SelectMacroInput(1, 3));
    EXPECT_TRUE(sensor.SelectMacroInput(1, 2));
    sensor.PrepareForSampling();
    Feed(sensor, Samples16({10, 20}));
    // Selecting between two feeds takes effect without preparing again. The input index 2 is
    // accepted as well, and the value delivered is still that of the second input.
    EXPECT_TRUE(sensor.SelectMacroInput(2, 2));
    Feed(sensor, Samples16({30, 40}));
    ASSERT_EQ(selected.mPairs.size(), 2u);
    EXPECT_EQ(selected.mPairs[0].second, 20);
    EXPECT_EQ(selected.mPairs[1].second, 40);
}

TEST(SensorCommandsTest, TheMacroParameterReachesTheEquations)
{
    Root root;
    Sensor sensor;
    // The xml delimiter is needed because the equation contains a closing parenthesis followed by
    // a quote, which would end a plain raw string early.
    sensor.Build(QStringLiteral(R"xml(
        <Measurement ID="1" Type="RawDigital" DataSize="2" Internal="1"/>
        <Measurement ID="2" Equation="gmIntervalCount([1])" Visible="1"/>)xml"),
                 0.5);
    // Counts per interval of one second at two samples a second.
    sensor.SetMacroParameter(1.0);
    DeliveredPairs counts(sensor.FindMeasurement(2));
    sensor.PrepareForSampling();
    Feed(sensor, Samples16({1, 1, 1, 1, 1}));
    std::vector<double> values;
    for (const auto& pair : counts.mPairs) {
        values.push_back(pair.second);
    }
    // With 0.5 seconds between samples, a one-second interval holds two, so the count starts over
    // at every second sample and the fifth begins a third interval.
    EXPECT_EQ(values, (std::vector<double>{1, 2, 1, 2, 1}));
}

// The refresh works the flags out again from the measurements that remain. Its return value says
// whether there are any, not whether the sensor can be calibrated.
TEST(SensorCommandsTest, CalibrationFlagsFollowTheMeasurementsLeft)
{
    Root root;
    Sensor sensor;
    sensor.Build(QStringLiteral(R"(
        <Measurement ID="1" Type="RawDigital" DataSize="2" Internal="1"/>
        <Measurement ID="2" Type="UserCal" Inputs="1" Params="0,0,1,1" Visible="1"/>)"));
    ASSERT_TRUE(sensor.IsCalibratable());
    EXPECT_TRUE(sensor.RefreshCalibrationFlags());
    EXPECT_TRUE(sensor.IsCalibratable());
    EXPECT_FALSE(sensor.IsPolynomialCalibratable());
    EXPECT_TRUE(sensor.RemoveMeasurement(sensor.FindMeasurement(2), false));
    // The raw measurement is left, so the refresh succeeds even though the flag it sets is now
    // false.
    EXPECT_TRUE(sensor.RefreshCalibrationFlags());
    EXPECT_FALSE(sensor.IsCalibratable());
    sensor.RemoveMeasurements(false);
    EXPECT_FALSE(sensor.RefreshCalibrationFlags());
}
