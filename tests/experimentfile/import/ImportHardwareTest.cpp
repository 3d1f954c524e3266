/*
 * Builds interface records with sensors, probes, adapters and outputs, writes them as XML under a
 * Hardware element, and checks the elements and attributes that come out. The last test also goes
 * the other way: it loads the written section into the engine's hardware and looks the objects up
 * by EUID. The tests lean on state that outlives a single test, namely the datasheets, the label
 * formats and a table of sample periods by sensor EUID. The fixture therefore clears or puts back
 * what a test changes there.
 */
#include "experimentfile/import/ImportHardware.h"

#include "core/format/SharedFormatTexts.h"
#include "core/strings/LabelFormats.h"
#include "experimentfile/import/ImportTestSupport.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <functional>

using namespace ImportHelper;

namespace {

constexpr int32_t kTemperatureProbe = 4101;
constexpr int32_t kVoltageProbe = 4102;
// The reader test relies on this sensor covering two neighbouring channels: placed on 5, it is
// also found on 6.
constexpr int32_t kRotaryMotion = 21131;
constexpr int32_t kCustomTimer = 21000;
constexpr int32_t kOutputVoltageSensor = 20300;
constexpr int32_t kMicrophone = 2014;
constexpr int32_t kAccelerometer = 2012;

// Public: the checks of the case tables read the written section through it.
class ImportHardwareTest : public ::testing::Test
{
public:
    // Runs once, before the first test, because the sensor names, measurements and defaults
    // expected below come from the datasheets.
    static void SetUpTestSuite() { LoadShippedImportDatasheets(); }
    void SetUp() override
    {
        // Adding a sensor to an interface records its period in a table shared by the process.
        // Entries left by another test would spoil the exact size expected in the period test.
        ClearSensorPeriods();
        // Has to be read before the shared texts are installed, so that TearDown can put back the
        // formats that were in force earlier.
        mFormats = GetLabelFormats();
        InstallSharedFormatTexts();
        mHardware = mDocument.createElement(QStringLiteral("Hardware"));
        mHardware.setAttribute(QStringLiteral("Version"), 1);
        mDocument.appendChild(mHardware);
    }
    void TearDown() override
    {
        ClearSensorPeriods();
        SetLabelFormats(mFormats);
        // Does nothing unless the test extended the group, since mGroup22 is then still empty.
        SetGroup22(mGroup22);
    }

    // The on-board sensors join datasheet group 22 for this test, as in the databases that list them there.
    void AddOnBoardSensorsToGroup22()
    {
        const QString ids = Group22().attribute(QStringLiteral("SensorIDs"));
        // Keeps the list as it was before the change. A second call in the same test would save
        // the extended list instead, and TearDown would restore that.
        mGroup22 = ids;
        // The list takes ranges as well as single ids, so this adds both the accelerometer (2012)
        // and the microphone (2014).
        SetGroup22(ids + QStringLiteral(",2012-2015"));
    }
    static QDomElement Group22()
    {
        // A QDomElement is a handle to a shared node, so an attribute set on the returned group
        // changes the datasheet document itself. A null element comes back when no group has the
        // ID 22.
        const QDomElement groups =
            ZDatasheetDatabase::GetInstance()->GetDocument().documentElement().firstChildElement(
                QStringLiteral("SensorGroups"));
        for (const QDomElement& group : ElementsNamed(groups, QStringLiteral("Group"))) {
            if (group.attribute(QStringLiteral("ID")) == QLatin1String("22")) {
                return group;
            }
        }
        return QDomElement();
    }
    static void SetGroup22(const QString& ids)
    {
        // An empty list means that nothing was saved, so the group is left alone and the database
        // is not loaded again.
        if (ids.isEmpty()) {
            return;
        }
        QDomElement group = Group22();
        group.setAttribute(QStringLiteral("SensorIDs"), ids);
        // Setting the attribute changes just the document. The database is loaded again so that it
        // works from the new list.
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
    }

    // A channel of -1 stands for a sensor that is not plugged into a channel.
    static SensorInfo Sensor(int32_t id, int32_t channel)
    {
        SensorInfo sensor(id);
        sensor.mChannelIndex = channel;
        return sensor;
    }
    QDomElement Interface() const { return mHardware.firstChildElement(QStringLiteral("Interface")); }
    QDomElement Channel(int index) const
    {
        // QList::value gives a null element for an index out of range, so a missing channel shows
        // up as a failed expectation and not as a crash.
        return ElementsNamed(Interface(), QStringLiteral("Channel")).value(index);
    }
    QDomElement Unconnected() const
    {
        return mHardware.firstChildElement(QStringLiteral("UnconnectedSensor"));
    }

    QDomDocument mDocument;
    // A handle into mDocument. Whoever replaces the document must create and append this element
    // again, as the case loop below does.
    QDomElement mHardware;
    LabelFormatTexts mFormats;
    // The sensor list of group 22 before the test changed it; empty while the test has left the
    // group alone.
    QString mGroup22;
};

TEST_F(ImportHardwareTest, InterfacesPlaceTheirSensorsProbesAdaptersAndOutputs)
{
    // Taken from the resource data, so the expected probe name follows whatever name sensor 5 has
    // there.
    const QString sensorName5 = ZHWResourceInfo::GetInstance()->GetSensorName(5);
    struct Case
    {
        const char* name;
        std::function<void(InterfaceInfo&)> build;
        // The checks are lambdas, so a failing ASSERT leaves that one check and the cases after it
        // still run.
        std::function<void(const ImportHardwareTest&)> check;
    } const cases[] = {
        {"type 0: only an unconnected sensor",
         [](InterfaceInfo& i) { i.AddSensor(Sensor(kTemperatureProbe, -1)); },
         [](const ImportHardwareTest& t) {
             // A new InterfaceInfo has type 0 until SetType is called, and that type writes no
             // Interface element of its own.
             EXPECT_EQ(ChildElementNames(t.mHardware), QStringList{"UnconnectedSensor"});
             const QList<QDomElement> sensors = ElementsNamed(t.Unconnected(), "Sensor");
             ASSERT_EQ(sensors.size(), 1);
             EXPECT_EQ(sensors[0].attribute("ID"), "4101");
         }},
        {"type 0: channels and outputs have no interface to go into",
         [](InterfaceInfo& i) {
             // Even with a channel count set by hand, type 0 has no Interface element to hold a
             // channel. The sensor on channel 1, the output and the adapter are dropped, while the
             // empty UnconnectedSensor element is still written.
             i.mChannelCount = 3;
             i.AddSensor(Sensor(kTemperatureProbe, 1));
             i.AddOutput(OutputInfo(0));
             i.AddAdapter(Sensor(kVoltageProbe, -1));
         },
         [](const ImportHardwareTest& t) {
             EXPECT_EQ(ChildElementNames(t.mHardware), QStringList{"UnconnectedSensor"});
             EXPECT_TRUE(ElementsNamed(t.Unconnected(), "Sensor").isEmpty());
         }},
        {"type 9: ten channels, a probe named with its channel number",
         [](InterfaceInfo& i) {
             // The type has to be set before anything is added, because SetType overwrites the
             // channel count that later additions may raise.
             i.SetType(9);
             i.AddProbe(5, 6);
             // Type 9 has the indexes 0 to 9, so 10 is one past the end and -1 lies before the
             // start. Both probes must vanish without adding a channel.
             i.AddProbe(5, 10);
             i.AddProbe(5, -1);
         },
         [sensorName5](const ImportHardwareTest& t) {
             EXPECT_EQ(ChildElementNames(t.mHardware), (QStringList{"UnconnectedSensor", "Interface"}));
             EXPECT_EQ(t.Interface().attribute("Type"), "9");
             EXPECT_FALSE(QUuid(t.Interface().attribute("EUID")).isNull());
             const QList<QDomElement> channels = ElementsNamed(t.Interface(), "Channel");
             ASSERT_EQ(channels.size(), 10);
             for (int index = 0; index < channels.size(); ++index) {
                 EXPECT_EQ(channels[index].attribute("Index"), QString::number(index));
                 EXPECT_EQ(channels[index].hasAttribute("ProbeID"), index == 6) << index;
             }
             EXPECT_EQ(channels[6].attribute("ProbeID"), "5");
             // Type 9 numbers its probe channels differently from the next case: index 6 is shown
             // as channel 2, where index + 2 would give 8.
             EXPECT_EQ(channels[6].attribute("ProbeName"), sensorName5 + ", Ch 2");
         }},
        {"probe channels of other types count from index + 2",
         [](InterfaceInfo& i) {
             i.SetType(6);
             i.AddProbe(kTemperatureProbe, 0);
         },
         [](const ImportHardwareTest& t) {
             EXPECT_EQ(ElementsNamed(t.Interface(), "Channel").size(), 8);
             // Index 0 gives 0 + 2 = 2 in the name.
             EXPECT_EQ(t.Channel(0).attribute("ProbeName"), "Temperature Probe, Ch 2");
         }},
        {"a sensor on three inputs marks the two channels after its own",
         [](InterfaceInfo& i) {
             i.SetType(9);
             SensorInfo wide = Sensor(kVoltageProbe, 2);
             QDomDocument datasheet;
             // A made-up datasheet element replaces the shipped one, so the sensor has three
             // inputs whatever its real entry says.
             wide.mDatasheetElement = datasheet.createElement("Sensor");
             wide.mDatasheetElement.setAttribute("NumInputs", 3);
             i.AddSensor(wide);
             // At the last channel the marks stop at the interface's end.
             SensorInfo last = Sensor(kVoltageProbe, 9);
             // Shares the element with three inputs. From channel 9 the marks would fall on 10 and
             // 11, which a ten-channel interface does not have.
             last.mDatasheetElement = wide.mDatasheetElement;
             i.AddSensor(last);
         },
         [](const ImportHardwareTest& t) {
             EXPECT_EQ(ElementsNamed(t.Channel(2), "Sensor").size(), 1);
             // The sensor's own channel holds the Sensor element and no mark. With three inputs
             // from channel 2, the marks go on 3 and 4 and name channel 2 as their source.
             EXPECT_FALSE(t.Channel(2).hasAttribute("DuplicateSensorIndex"));
             EXPECT_EQ(t.Channel(3).attribute("DuplicateSensorIndex"), "2");
             EXPECT_EQ(t.Channel(4).attribute("DuplicateSensorIndex"), "2");
             EXPECT_FALSE(t.Channel(5).hasAttribute("DuplicateSensorIndex"));
             EXPECT_EQ(ElementsNamed(t.Channel(9), "Sensor").size(), 1);
             EXPECT_EQ(ElementsNamed(t.Interface(), "Channel").size(), 10);
         }},
        {"sensors off the channels: -1 unconnected, others not written",
         [](InterfaceInfo& i) {
             // Type 10 has five channels, 0 to 4, so a sensor on 5 is just past the end. Of the
             // numbers outside that range tried here, -1 alone means unconnected; 5 and -2 are
             // left out of the section.
             i.SetType(10);
             i.AddSensor(Sensor(kTemperatureProbe, -1));
             i.AddSensor(Sensor(kTemperatureProbe, 5));
             i.AddSensor(Sensor(kTemperatureProbe, -2));
         },
         [](const ImportHardwareTest& t) {
             EXPECT_EQ(ElementsNamed(t.Unconnected(), "Sensor").size(), 1);
             for (const QDomElement& channel : ElementsNamed(t.Interface(), "Channel")) {
                 EXPECT_TRUE(ElementsNamed(channel, "Sensor").isEmpty());
             }
         }},
        {"adapters follow the channels with their list index",
         [](InterfaceInfo& i) {
             i.SetType(3);
             i.AddAdapter(Sensor(kTemperatureProbe, -1));
             i.AddAdapter(Sensor(kVoltageProbe, -1));
         },
         [](const ImportHardwareTest& t) {
             // Type 3 has one channel, which comes first. The Index of an adapter counts the
             // adapters from 0 and has nothing to do with the channel number.
             EXPECT_EQ(ChildElementNames(t.Interface()), (QStringList{"Channel", "Adapter", "Adapter"}));
             const QList<QDomElement> adapters = ElementsNamed(t.Interface(), "Adapter");
             EXPECT_EQ(adapters[0].attribute("Index"), "0");
             EXPECT_EQ(adapters[1].attribute("Index"), "1");
             EXPECT_FALSE(QUuid(adapters[1].attribute("EUID")).isNull());
         }},
        {"type 22: an output of kind 4 on channel 8; one of kind 1 has no channel there",
         [](InterfaceInfo& i) {
             i.SetType(22);
             // Kind 4 brings its own channel, 8, which lies within the 14 of type 22. Kind 1 wants
             // channel 35 and is therefore not written.
             i.AddOutput(OutputInfo(4));
             i.AddOutput(OutputInfo(1));
         },
         [](const ImportHardwareTest& t) {
             EXPECT_EQ(ElementsNamed(t.Interface(), "Channel").size(), 14);
             for (int index = 0; index < 14; ++index) {
                 EXPECT_EQ(ElementsNamed(t.Channel(index), "Output").size(), index == 8 ? 1 : 0) << index;
             }
             const QDomElement output = t.Channel(8).firstChildElement("Output");
             EXPECT_EQ(output.attribute("OutputName"), "Output 1");
             // Nothing was set on the output after its construction, so these are the defaults
             // that OutputInfo starts with.
             EXPECT_EQ(output.attribute("WaveType"), "1");
             EXPECT_EQ(output.attribute("Frequency"), "1000");
             EXPECT_EQ(output.attribute("Scale"), "1");
             EXPECT_EQ(output.attribute("DCVoltage"), "1");
         }},
        {"types 1 and 15 grow a channel per sensor, type 1 per probe",
         [](InterfaceInfo& i) {
             // Type 1 starts with no channels. The sensor adds the first and the probe the second,
             // which is why the indexes 0 and 1 are valid by the time the interface is written.
             // Growth for type 15 is checked in the next test.
             i.SetType(1);
             i.AddSensor(Sensor(kTemperatureProbe, 0));
             i.AddProbe(kVoltageProbe, 1);
         },
         [](const ImportHardwareTest& t) {
             EXPECT_EQ(ElementsNamed(t.Interface(), "Channel").size(), 2);
             EXPECT_EQ(ElementsNamed(t.Channel(0), "Sensor").size(), 1);
             EXPECT_EQ(t.Channel(1).attribute("ProbeName"), "Voltage Probe, Ch 3");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document per case keeps the elements of the previous one out of the lookups, which
        // take the first Interface or UnconnectedSensor they find.
        mDocument = QDomDocument();
        mHardware = mDocument.createElement(QStringLiteral("Hardware"));
        mDocument.appendChild(mHardware);
        InterfaceInfo interface;
        c.build(interface);
        WriteInterface(interface, mHardware);
        c.check(*this);
    }
}

TEST_F(ImportHardwareTest, ChannelCountsOfTheInterfaceTypes)
{
    // Type 0 and the unknown type -4 have no channels. Types 1, 15 and 23 start with none too, but
    // the first two gain channels as sensors are added.
    const struct
    {
        int32_t type;
        int32_t channels;
    } cases[] = {{0, 0},   {1, 0},  {3, 1},   {6, 8},  {9, 10}, {10, 5},
                 {13, 52}, {15, 0}, {22, 14}, {23, 0}, {-4, 0}};
    for (const auto& c : cases) {
        InterfaceInfo interface;
        // An impossible count, to show that SetType replaces the old value even when the type
        // itself has no channels.
        interface.mChannelCount = 99;
        interface.SetType(c.type);
        EXPECT_EQ(interface.mChannelCount, c.channels) << c.type;
        interface.AddSensor(SensorInfo(kTemperatureProbe));
        interface.AddProbe(kTemperatureProbe, 0);
        // Type 1 grows for the sensor and for the probe, giving 2; type 15 grows for the sensor
        // alone, giving 1. The other types keep their count, so type 9 stays at 10.
        const int32_t grown = c.type == 1 ? 2 : c.type == 15 ? 1 : 0;
        EXPECT_EQ(interface.mChannelCount, c.channels + grown) << c.type;
    }
}

TEST_F(ImportHardwareTest, SensorElementsCarryTheirMeasurementsAndSettings)
{
    SensorInfo probe(kTemperatureProbe);
    probe.mSamplePeriod = 0.05;
    probe.mGain = 10;
    // The suffix is appended to the sensor's name and to the name of its temperature measurement,
    // but not to the raw one.
    probe.mNameSuffix = QStringLiteral(" (2)");
    probe.mNameId = QStringLiteral("second");
    const QUuid temperature = QUuid::createUuid();
    probe.SetMeasurementEUID(2, QUuid::createUuid());
    // Set twice for the same measurement on purpose: the later EUID replaces the first and is the
    // one written.
    probe.SetMeasurementEUID(2, temperature);
    probe.SetMeasurementValue(2, 21.5);
    QDomElement element = mDocument.createElement(QStringLiteral("Sensor"));
    WriteSensor(probe, element);

    EXPECT_EQ(element.attribute("Name"), "Temperature Probe (2)");
    EXPECT_EQ(element.attribute("ID"), "4101");
    EXPECT_EQ(element.attribute("SamplePeriod"), "0.05");
    EXPECT_EQ(QUuid(element.attribute("EUID")), probe.mEUID);
    EXPECT_EQ(element.attribute("SensorNameID"), "second");
    EXPECT_EQ(element.attribute("SensorGain"), "10");
    // Settings that do not apply to this sensor are still written, with 0 or FALSE, unlike the
    // name id, which is left out when empty.
    EXPECT_EQ(element.attribute("SensorResolution"), "0");
    EXPECT_EQ(element.attribute("DistanceForFullRotation"), "0");
    EXPECT_EQ(element.attribute("SensorZeroOnStart"), "FALSE");
    const QList<QDomElement> measurements = ElementsNamed(element, "Measurement");
    ASSERT_EQ(measurements.size(), 2);
    // The internal raw measurement keeps its tag; a fresh EUID that is not kept.
    EXPECT_EQ(measurements[0].attribute("ID"), "1");
    EXPECT_EQ(measurements[0].attribute("Name"), "RawVoltage");
    EXPECT_FALSE(QUuid(measurements[0].attribute("EUID")).isNull());
    EXPECT_FALSE(probe.mMeasurementEUIDs.contains(1));
    EXPECT_FALSE(measurements[0].hasAttribute("Value"));
    EXPECT_EQ(measurements[1].attribute("Name"), "Temperature (2)");
    EXPECT_EQ(QUuid(measurements[1].attribute("EUID")), temperature);
    EXPECT_EQ(measurements[1].attribute("Value"), "21.5");

    // Without a name id the attribute is left out; the rotary sensor has its resolution and distance.
    SensorInfo rotary(kRotaryMotion);
    QDomElement rotaryElement = mDocument.createElement(QStringLiteral("Sensor"));
    WriteSensor(rotary, rotaryElement);
    EXPECT_FALSE(rotaryElement.hasAttribute("SensorNameID"));
    EXPECT_EQ(rotaryElement.attribute("SensorResolution"), "360");
    EXPECT_EQ(rotaryElement.attribute("DistanceForFullRotation"), "0.15");
    // Sensor 1131 starts with the same distance as 21131 but has no resolution of its own.
    EXPECT_EQ(SensorInfo(1131).mDistanceForFullRotation, 0.15);
    EXPECT_EQ(SensorInfo(1131).mResolution, 0);
}

TEST_F(ImportHardwareTest, TheCustomTimerWritesItsEventsOnlyWithADatasheet)
{
    SensorInfo timer(kCustomTimer);
    // Without a datasheet element the timer writes no measurement, so the rest of the test would
    // have nothing to look at.
    ASSERT_FALSE(timer.mDatasheetElement.isNull());
    // The first number of a pair is the event's index and the second its type: {2, 1} is written
    // as Index 2 with EventType 1.
    timer.mTimerEvents = {{0, 3}, {2, 1}};
    QDomElement element = mDocument.createElement(QStringLiteral("Sensor"));
    WriteSensor(timer, element);
    const QList<QDomElement> measurements = ElementsNamed(element, "Measurement");
    ASSERT_EQ(measurements.size(), 1);
    EXPECT_EQ(measurements[0].attribute("ID"), "1");
    EXPECT_EQ(measurements[0].attribute("Name"), "CustomTimer");
    EXPECT_EQ(QUuid(measurements[0].attribute("EUID")), QUuid());
    // WriteSensor changes the record it is given. The written EUID reads as null, yet the timer
    // now has an entry for measurement 1, in contrast to the raw voltage above, which leaves none
    // behind.
    ASSERT_TRUE(timer.mMeasurementEUIDs.contains(1));
    const QList<QDomElement> events =
        ElementsNamed(measurements[0].firstChildElement("EventList"), QStringLiteral("Event"));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].attribute("EventType"), "3");
    EXPECT_EQ(events[0].attribute("Index"), "0");
    EXPECT_EQ(events[1].attribute("EventType"), "1");
    EXPECT_EQ(events[1].attribute("Index"), "2");

    for (int32_t id : {kCustomTimer, 99999}) {
        SensorInfo bare(id);
        // Takes the datasheet away from the known timer too, so both ids go through the path
        // without a datasheet: no Measurement element and no new EUID in the record.
        bare.mDatasheetElement = QDomElement();
        QDomElement written = mDocument.createElement(QStringLiteral("Sensor"));
        WriteSensor(bare, written);
        EXPECT_TRUE(ElementsNamed(written, "Measurement").isEmpty()) << id;
        EXPECT_TRUE(bare.mMeasurementEUIDs.isEmpty()) << id;
    }
}

TEST_F(ImportHardwareTest, GroupedSensorsTakeTheirSlotsTheLaterOneWinning)
{
    SensorInfo first = Sensor(kMicrophone, -1);
    SensorInfo later = Sensor(kMicrophone, -1);
    SensorInfo accelerometer = Sensor(kAccelerometer, -1);
    SensorInfo other = Sensor(kTemperatureProbe, -1);
    // The slot follows from the sensor id and not from the position in the list: the accelerometer
    // goes to channel 0 and the microphone to channel 1. The list order matters where two sensors
    // want the same slot. The temperature probe has no slot and appears on none of the channels.
    WriteGroupedSensorInterface({&first, &accelerometer, &later, &other}, mHardware);

    const QDomElement interface = Interface();
    EXPECT_EQ(interface.attribute("Type"), "23");
    EXPECT_EQ(interface.attribute("SubType"), "0");
    const QList<QDomElement> channels = ElementsNamed(interface, "Channel");
    // Type 23 has no channels by itself, as the table of counts shows; these four come from
    // writing the group, empty slots included.
    ASSERT_EQ(channels.size(), 4);
    EXPECT_EQ(QUuid(channels[0].firstChildElement("Sensor").attribute("EUID")), accelerometer.mEUID);
    const QList<QDomElement> microphones = ElementsNamed(channels[1], "Sensor");
    // The later microphone replaces the first one; the two are not written side by side.
    ASSERT_EQ(microphones.size(), 1);
    EXPECT_EQ(QUuid(microphones[0].attribute("EUID")), later.mEUID);
    EXPECT_TRUE(channels[2].firstChildElement("Sensor").isNull());
    EXPECT_TRUE(channels[3].firstChildElement("Sensor").isNull());
}

// Through a type-0 interface: the on-board sensors of group 22 go to their own interface; a sensor of the
// group that has no slot there stays an unconnected sensor instead of being lost.
TEST_F(ImportHardwareTest, GroupSensorsOfATypeZeroInterfaceGetTheirInterfaceOthersStayUnconnected)
{
    // Has to come before the interface is written, because group membership decides which sensors
    // leave the unconnected list.
    AddOnBoardSensorsToGroup22();
    InterfaceInfo interface;
    SensorInfo microphone = Sensor(kMicrophone, -1);
    microphone.mNameSuffix = QStringLiteral(" 2");
    interface.AddSensor(microphone);
    interface.AddSensor(Sensor(kOutputVoltageSensor, -1));
    interface.AddSensor(Sensor(kTemperatureProbe, -1));
    WriteInterface(interface, mHardware);

    // The interface is of type 0, so the Interface element here exists only for the microphone
    // that belongs to the group.
    EXPECT_EQ(ChildElementNames(mHardware), (QStringList{"UnconnectedSensor", "Interface"}));
    QStringList unconnected;
    for (const QDomElement& sensor : ElementsNamed(Unconnected(), "Sensor")) {
        unconnected.append(sensor.attribute("ID"));
    }
    // Sensors that stay behind keep the order in which they were added.
    EXPECT_EQ(unconnected, (QStringList{"20300", "4101"}));
    EXPECT_EQ(Interface().attribute("Type"), "23");
    const QDomElement placed = Channel(1).firstChildElement("Sensor");
    EXPECT_EQ(QUuid(placed.attribute("EUID")), microphone.mEUID);
    // Its name suffix was cleared before writing.
    EXPECT_EQ(placed.attribute("Name"), ZHWResourceInfo::GetInstance()->GetSensorName(kMicrophone));
}

TEST_F(ImportHardwareTest, OutputsOfEachKind)
{
    // The channel is fixed by the kind: 9 is the last channel of type 9, 8 lies within type 22,
    // and 35 to 37 need the 52 channels of type 13. The unknown kinds 5 and -1 get channel -1 and
    // no name.
    const struct
    {
        int32_t kind;
        int32_t channel;
        const char* name;
    } cases[] = {{0, 9, "Output 1"}, {1, 35, "Output 1"}, {2, 36, "Output 2"}, {3, 37, "Output 3"},
                 {4, 8, "Output 1"}, {5, -1, ""},         {-1, -1, ""}};
    for (const auto& c : cases) {
        const OutputInfo output(c.kind);
        EXPECT_EQ(output.mChannelIndex, c.channel) << c.kind;
        EXPECT_EQ(output.mOutputName, QString::fromLatin1(c.name)) << c.kind;
        EXPECT_FALSE(output.mEUID.isNull());
        QDomElement element = mDocument.createElement(QStringLiteral("Output"));
        WriteOutput(output, element);
        // An empty name is left out of the element and not written as an empty attribute.
        EXPECT_EQ(element.hasAttribute("OutputName"), c.name[0] != '\0') << c.kind;
    }
}

TEST_F(ImportHardwareTest, SensorPeriodsByEuidAndFindingSensors)
{
    InterfaceInfo interface;
    SensorInfo first(kTemperatureProbe);
    first.mSamplePeriod = 0.5;
    SensorInfo second(kVoltageProbe);
    second.mSamplePeriod = 0.1;
    interface.AddSensor(first);
    interface.AddSensor(second);
    // The interface holds copies, so changing this record does not touch the sensor added before.
    // Adding it again gives a second entry with the same EUID in the list but overwrites the
    // single entry in the period table.
    first.mSamplePeriod = 2.0;
    interface.AddSensor(first);
    QMap<QUuid, double> periods = GetSensorPeriods();
    EXPECT_EQ(periods.size(), 2);
    EXPECT_EQ(periods.value(first.mEUID), 2.0);
    EXPECT_EQ(periods.value(second.mEUID), 0.1);

    SensorInfo found;
    EXPECT_TRUE(FindSensor(interface.mSensors, first.mEUID, found));
    // The list now holds 0.5 and 2.0 under this EUID. FindSensor returns the first match, whereas
    // the table has the latest period.
    EXPECT_EQ(found.mSamplePeriod, 0.5);
    EXPECT_EQ(found.mSensorId, kTemperatureProbe);
    EXPECT_FALSE(FindSensor(interface.mSensors, QUuid::createUuid(), found));
    // A failed search resets the output record, so the probe found before does not linger in it.
    EXPECT_EQ(found.mSensorId, 0);
    EXPECT_TRUE(found.mDatasheetElement.isNull());
    EXPECT_FALSE(found.mZeroOnStart);

    ClearSensorPeriods();
    EXPECT_TRUE(GetSensorPeriods().isEmpty());
}

// The engine's hardware reader rebuilds what was written: the sensors on their channels with the EUIDs
// the converter gave them and their measurements', the unconnected sensors of both interfaces and the
// output.
TEST_F(ImportHardwareTest, TheHardwareReaderRebuildsTheWrittenInterface)
{
    InterfaceInfo interface;
    interface.SetType(9);
    SensorInfo probe = Sensor(kTemperatureProbe, 0);
    probe.mSamplePeriod = 0.25;
    const QUuid temperature = QUuid::createUuid();
    probe.SetMeasurementEUID(2, temperature);
    interface.AddSensor(probe);
    SensorInfo rotary = Sensor(kRotaryMotion, 5);
    interface.AddSensor(rotary);
    SensorInfo loose = Sensor(kVoltageProbe, -1);
    interface.AddSensor(loose);
    OutputInfo output(0);
    output.mFrequency = 250.0;
    interface.AddOutput(output);
    WriteInterface(interface, mHardware);
    // A second interface's unconnected sensor joins the same element.
    InterfaceInfo second;
    SensorInfo other = Sensor(kTemperatureProbe, -1);
    second.AddSensor(other);
    WriteInterface(second, mHardware);
    EXPECT_EQ(ChildElementNames(mHardware), (QStringList{"UnconnectedSensor", "Interface"}));

    // The services have to be in place before the hardware instance is created.
    KorvoHardware::SetServices(BuildHardwareServices(HardwareBackends()));
    KorvoHardware::CreateInstance(false);
    KorvoHardware* root = KorvoHardware::GetInstance();
    // A result of 0 means success. The lookups below need a loaded section, so the test stops here
    // otherwise.
    ASSERT_EQ(root->LoadSettings(mHardware), 0);

    Halyx::ISensor* loadedProbe = root->FindSensorByUuid(probe.mEUID);
    ASSERT_NE(loadedProbe, nullptr);
    EXPECT_EQ(loadedProbe->GetSensorID(), kTemperatureProbe);
    EXPECT_DOUBLE_EQ(loadedProbe->GetSamplePeriod(true), 0.25);
    bool foundTemperature = false;
    for (Halyx::IMeasurement* measurement : loadedProbe->GetMeasurements(true)) {
        foundTemperature = foundTemperature || measurement->GetEUID() == temperature;
    }
    EXPECT_TRUE(foundTemperature);
    // Two interface records were written, but the one of type 0 left just its sensor, so a single
    // interface is loaded.
    ASSERT_EQ(root->GetInterfaces().size(), 1);
    Halyx::IInterface* loaded = root->GetInterfaces().first();
    EXPECT_EQ(loaded->GetType(), 9);
    const QVector<Halyx::IInterfaceChannel*> channels = loaded->GetChannels();
    // At least the ten written channels are needed for the indexes used below; the engine may have
    // more.
    ASSERT_GE(channels.size(), 10);
    EXPECT_EQ(channels[0]->GetSensor(), loadedProbe);
    Halyx::ISensor* loadedRotary = root->FindSensorByUuid(rotary.mEUID);
    ASSERT_NE(loadedRotary, nullptr);
    EXPECT_EQ(channels[5]->GetSensor(), loadedRotary);
    EXPECT_EQ(channels[6]->GetSensor(), loadedRotary);
    ASSERT_NE(channels[9]->GetOutput(), nullptr);
    // Kind 0 places its output on channel 9, the last one of type 9.
    EXPECT_EQ(channels[9]->GetOutput()->GetEUID(), output.mEUID);
    Halyx::ISensor* loadedLoose = root->FindSensorByUuid(loose.mEUID);
    ASSERT_NE(loadedLoose, nullptr);
    EXPECT_TRUE(root->GetUnconnectedSensors().contains(loadedLoose));
    Halyx::ISensor* loadedOther = root->FindSensorByUuid(other.mEUID);
    ASSERT_NE(loadedOther, nullptr);
    EXPECT_TRUE(root->GetUnconnectedSensors().contains(loadedOther));

    // The instance goes first, since it was created with the services that the next line takes
    // away.
    KorvoHardware::DestroyInstance();
    KorvoHardware::SetServices({});
}

} // namespace
