/*
 * Exercises the common interface base through BaseFamily, whose channels come from the shipped
 * datasheets. Many tests put an interface on the stack and call it directly; those about devices
 * let the root create it through the factory and then drive it with polls and driver events. A
 * sensor can be deleted, parked with its channels or held as unconnected, and the root's records
 * have to agree with the interface in each case. Where the root still records channels of an
 * interface on the stack, the test has the root remove that interface before it ends.
 */
#include "hardware/interfaces/InterfaceBaseFakes.h"

#include "drivers/ble/BleUsbDriver.h"
#include "hardware/api/IOutput.h"
#include "hardware/sensors/KorvoOutput.h"

#include <QDomDocument>

#include <functional>
#include <memory>

namespace {

// The result is in channel order, so an index into it is a channel index.
QVector<int32_t> ChannelTypes(const KorvoInterface& interface)
{
    QVector<int32_t> types;
    for (Halyx::IInterfaceChannel* channel : interface.GetChannels()) {
        types.append(channel->GetChannelType());
    }
    return types;
}

// QDom handles share their node, so what SaveSettings writes after the append shows in the
// document and in the returned element alike. The caller keeps the document alive while it reads
// the element.
QDomElement SaveToElement(QDomDocument& document, const KorvoInterface& interface)
{
    QDomElement element = document.createElement(QStringLiteral("Interface"));
    document.appendChild(element);
    interface.SaveSettings(element);
    return element;
}

} // namespace

// Type 13 has a sensor display order; type 3 has none, which shows as -1 on its channel. A type
// with no definition gives an interface without channels or name instead of failing.
TEST_F(InterfaceBaseTest, TheDatasheetDefinitionBuildsNamedChannelsWithTheirOutput)
{
    BaseFamily kx900(13);
    EXPECT_EQ(kx900.GetName(), QStringLiteral("KX900 Universal Interface"));
    EXPECT_TRUE(kx900.HasSensorDisplayOrder());
    const QVector<int32_t> types = ChannelTypes(kx900);
    // Fatal on a mismatch, because the next check indexes as far as 35.
    ASSERT_EQ(types.size(), 52);
    EXPECT_EQ((QVector<int32_t>{types[3], types[4], types[23], types[24], types[35]}),
              (QVector<int32_t>{3, 2, 1, 1, 4}));
    EXPECT_EQ(kx900.Channel(4)->GetName(), QStringLiteral("A"));
    EXPECT_EQ(kx900.Channel(4)->GetNameTag(), QStringLiteral("Analog 1"));
    EXPECT_EQ(kx900.Channel(0)->GetSensorDisplayOrder(), 0);
    // No channel tag: the localised qualifier names the channel.
    EXPECT_TRUE(kx900.Channel(23)->HasQualifierName());
    EXPECT_TRUE(kx900.Channel(23)->HasPlugDetect());
    EXPECT_FALSE(kx900.Channel(23)->IsSensorDetected());
    // Ordinal 0: the name tag keeps its marker and the output takes the position.
    KorvoInterfaceChannel* output = kx900.Channel(37);
    ASSERT_NE(output->GetOutput(), nullptr);
    EXPECT_EQ(output->GetNameTag(), QStringLiteral("Output %1"));
    // Channel 35 is an output as well; counted from there, 37 is the third.
    EXPECT_EQ(output->GetOrdinal(), 3);

    BaseFamily link(3);
    EXPECT_EQ(link.GetName(), QStringLiteral("Cordix Link"));
    EXPECT_FALSE(link.HasSensorDisplayOrder());
    EXPECT_EQ(ChannelTypes(link), (QVector<int32_t>{3, 3}));
    EXPECT_EQ(link.Channel(1)->GetNameTag(), QStringLiteral("Port 2"));
    EXPECT_EQ(link.Channel(1)->GetSensorDisplayOrder(), -1);

    BaseFamily unknown(99);
    EXPECT_TRUE(unknown.GetChannels().isEmpty());
    EXPECT_TRUE(unknown.GetName().isEmpty());
}

// With subtype 0 a label counts only with exactly three digits after the hyphen: xxx-001 does,
// xxx-01 and xxx-0011 do not. With subtype 2 plain abc is enough, but an empty label still does
// not count.
TEST_F(InterfaceBaseTest, ADeviceLabelCountsWithASubtypeOrAsAVirtualDeviceName)
{
    const struct
    {
        const char* label;
        int32_t subtype;
        bool has;
    } cases[] = {{"xxx-001", 0, true}, {"xxx-01", 0, false}, {"xxx-0011", 0, false},
                 {"abc", 0, false},    {"abc", 2, true},     {"", 2, false}};
    for (const auto& c : cases) {
        // Type 99 has no definition, so the label and the subtype alone decide the result.
        BaseFamily interface(99);
        interface.StoreDeviceLabel(QString::fromLatin1(c.label));
        interface.SetSubType(c.subtype);
        EXPECT_EQ(interface.HasDeviceLabel(), c.has) << c.label << " " << c.subtype;
    }
}

// Sensor 21130 has two inputs: placed on channel 23, it also takes 24 as input position 1, and
// both channels point at the same object.
TEST_F(InterfaceBaseTest, ATwoInputSensorTakesTheNextDigitalChannelAndIsListedOnce)
{
    BaseFamily kx900(13);
    Halyx::ISensor* echo = kx900.AddSensor({kx900.Channel(23)}, 21130, 0, 0);
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(kx900.Channel(24)->GetSensor(), echo);
    EXPECT_EQ(kx900.Channel(24)->GetInputPosition(), 1);
    EXPECT_EQ(echo->GetInterface(), &kx900);

    Halyx::ISensor* analog = kx900.AddSensor({kx900.Channel(4)}, 4101, 0, 0);
    ASSERT_NE(analog, nullptr);
    // Display order: the analog input shows before the digital pair.
    EXPECT_EQ(kx900.GetSensors(), (QVector<Halyx::ISensor*>{analog, echo}));
    // Three channels carry a sensor but the list has two entries, so the index counts sensors and
    // not channels. A null sensor gives -1.
    EXPECT_EQ(kx900.GetSensorIndex(echo), 1);
    EXPECT_EQ(kx900.GetSensorIndex(nullptr), -1);

    // Its first channel is connected only while both report it plugged.
    kx900.Channel(23)->SetSensorDetected(true);
    EXPECT_FALSE(kx900.IsChannelSensorConnected(kx900.Channel(23)));
    kx900.Channel(24)->SetSensorDetected(true);
    EXPECT_TRUE(kx900.IsChannelSensorConnected(kx900.Channel(23)));

    // On the last digital channel the next one is an output: nothing is placed.
    BaseFamily other(13);
    EXPECT_EQ(other.AddSensor({other.Channel(34)}, 21130, 0, 0), nullptr);
    // The failed placement must leave channel 34 empty rather than holding half a sensor.
    EXPECT_EQ(other.Channel(34)->GetSensor(), nullptr);
    // A probe only marks the channel.
    EXPECT_EQ(other.AddSensor({other.Channel(23)}, 22016, 0, 0), nullptr);
    // The null above is not a failure: a probe makes no sensor, and its id is kept on the channel
    // instead.
    EXPECT_EQ(other.Channel(23)->GetProbeType(), 22016);
}

// Every way the base deletes a sensor leaves the root nothing that points at it, its special sensor
// included.
TEST_F(InterfaceBaseTest, ASensorTheBaseDeletesLeavesNoRootReferenceBehind)
{
    const struct
    {
        const char* name;
        std::function<void(BaseFamily&)> remove;
    } cases[] = {
        {"unplugged", [](BaseFamily& i) { EXPECT_TRUE(i.OnSensorUnplugged(0)); }},
        {"removed",
         [](BaseFamily& i) { EXPECT_TRUE(i.RemoveChannelSensor(i.Channel(0), false, false, nullptr)); }},
        {"probes cleared",
         [](BaseFamily& i) { EXPECT_TRUE(i.RemoveSensorClearingProbes(i.Channel(0), false)); }},
        {"reset", [](BaseFamily& i) { i.ResetInterface(); }},
        {"released", [](BaseFamily& i) { i.ReleaseChannels(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh interface, since releasing, for one, leaves it without channels.
        BaseFamily link(3);
        Halyx::ISensor* marks = link.AddSensor({link.Channel(0)}, 33002, 0, 0);
        ASSERT_NE(marks, nullptr);
        // The root must know the sensor before the removal, or the null afterwards would prove
        // nothing.
        ASSERT_EQ(mRoot->FindSensorById(33002), marks);
        c.remove(link);
        EXPECT_EQ(mRoot->FindSensorById(33002), nullptr);
        // By now marks points at a deleted sensor; it serves only as an address to look up and
        // must not be dereferenced.
        EXPECT_FALSE(mAccess->IsParked(marks));
    }
}

TEST_F(InterfaceBaseTest, AKeptSensorIsParkedWithItsChannelsAndNotDeleted)
{
    BaseFamily link(3);
    Halyx::ISensor* sensor = link.AddSensor({link.Channel(1)}, 4101, 0, 0);
    ASSERT_NE(sensor, nullptr);
    // The first flag asks for the sensor to be kept. It leaves the channel but lives on, recorded
    // together with the channels it was on, which is what lets it return to them later.
    EXPECT_TRUE(link.RemoveChannelSensor(link.Channel(1), true, false, nullptr));
    EXPECT_EQ(link.Channel(1)->GetSensor(), nullptr);
    EXPECT_EQ(mAccess->ParkedChannels(sensor), Halyx::ChannelList{link.Channel(1)});
    // The parked sensor goes with the root; the interface's channels must not stay recorded.
    mRoot->RemoveInterface(&link, false, false);
}

// The user's choice on a channel makes the sensor there; taken off and kept, it comes back onto its
// channel through the root.
TEST_F(InterfaceBaseTest, AChosenSensorIsPlacedAndAKeptOneReturnsToItsChannel)
{
    BaseFamily link(3);
    Halyx::ISensor* sensor = link.Channel(1)->SetSensorID(4101);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetSensorID(), 4101);
    EXPECT_EQ(link.Channel(1)->GetSensor(), sensor);

    ASSERT_TRUE(link.RemoveChannelSensor(link.Channel(1), true, false, nullptr));
    ASSERT_EQ(link.Channel(1)->GetSensor(), nullptr);
    // The same object goes back on the channel, so pointers to it stay valid through the removal
    // and the return.
    EXPECT_TRUE(mRoot->ReconnectSensor(sensor));
    EXPECT_EQ(link.Channel(1)->GetSensor(), sensor);
    EXPECT_FALSE(mRoot->GetUnconnectedSensors().contains(sensor));
    // The interface is on the stack and ends with the test, so the root has to let go of it first.
    mRoot->RemoveInterface(&link, false, false);
}

// The sensor is written once, under its first channel; the second channel holds only a reference
// to index 23. On opening, that reference must lead to the same object and not to a second sensor.
TEST_F(InterfaceBaseTest, SettingsPutATwoChannelSensorBackOnBothChannels)
{
    BaseFamily saved(13);
    Halyx::ISensor* echo = saved.AddSensor({saved.Channel(23)}, 21130, 0, 0);
    ASSERT_NE(echo, nullptr);
    QDomDocument document;
    const QDomElement element = SaveToElement(document, saved);
    const QDomNodeList channels = element.elementsByTagName(QStringLiteral("Channel"));
    // Channels without a sensor are written too, so a position in this list equals the channel
    // index.
    ASSERT_EQ(channels.size(), 52);
    EXPECT_FALSE(channels.at(23).firstChildElement(QStringLiteral("Sensor")).isNull());
    EXPECT_EQ(channels.at(24).toElement().attribute(QStringLiteral("DuplicateSensorIndex")),
              QStringLiteral("23"));
    EXPECT_FALSE(channels.at(4).toElement().hasAttribute(QStringLiteral("ProbeID")));
    EXPECT_FALSE(channels.at(35).firstChildElement(QStringLiteral("Output")).isNull());

    BaseFamily opened(13);
    EXPECT_TRUE(opened.OpenSettings(element));
    EXPECT_EQ(opened.GetEUID(), saved.GetEUID());
    Halyx::ISensor* restored = opened.Channel(23)->GetSensor();
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetSensorID(), 21130);
    EXPECT_EQ(opened.Channel(24)->GetSensor(), restored);
    // The restored sensor is a new object but keeps the saved identity.
    EXPECT_EQ(restored->GetEUID(), echo->GetEUID());
}

// Interface elements of any shape from a file open without harm and place nothing they cannot.
TEST_F(InterfaceBaseTest, MalformedInterfaceElementsPlaceNothing)
{
    // All of these are well-formed XML; what is wrong is the content: a missing, negative,
    // non-numeric or too large index, a missing or unknown sensor id, an invalid EUID, and a
    // reference to channel 77 where the indices end at 51.
    const char* elements[] = {
        "<Interface Type='13'><Channel><Sensor ID='4101'/></Channel></Interface>",
        "<Interface Type='13'><Channel Index='99'><Sensor ID='4101'/></Channel></Interface>",
        "<Interface Type='13'><Channel Index='-5'><Sensor ID='4101'/></Channel></Interface>",
        "<Interface Type='13'><Channel Index='abc'><Sensor ID='4101'/></Channel></Interface>",
        "<Interface Type='13'><Channel Index='0'><Sensor/></Channel></Interface>",
        "<Interface Type='13'><Channel Index='0'><Sensor ID='999999'/></Channel></Interface>",
        "<Interface Type='13'><Channel Index='0'><Sensor ID='-3'/></Channel></Interface>",
        "<Interface Type='13' EUID='not a uuid' SubType='x'><Channel Index='5'><Output ID='0'/></Channel>"
        "<Channel Index='3' DuplicateSensorIndex='77'/></Interface>",
    };
    for (const char* text : elements) {
        SCOPED_TRACE(text);
        QDomDocument document;
        ASSERT_TRUE(document.setContent(QByteArray(text)));
        BaseFamily interface(13);
        // Opening still answers true: parts that cannot be used are passed over, and the 52
        // channels of the definition stay.
        EXPECT_TRUE(interface.OpenSettings(document.documentElement()));
        EXPECT_TRUE(interface.GetSensors().isEmpty());
        EXPECT_EQ(interface.GetChannels().size(), 52);
    }
}

TEST_F(InterfaceBaseTest, FirmwareQueriesReadTheDeviceEntry)
{
    FakeUsbDriver device(0x0945, 2);
    BaseFamily link(3);
    // With no driver set there is no entry to ask, so the version is empty and the registration is
    // turned down.
    EXPECT_TRUE(link.GetFirmwareVersion().isEmpty());
    EXPECT_FALSE(link.RegisterFirmwareDevice());
    link.SetUsbDriver(&device);
    // The fake entry and the interface are given the same driver, which ties them together.
    mFirmware.mEntryDriver = &device;
    mFirmware.mEntry.mVersionText = QStringLiteral("1.2.3");
    FirmwareComponent component;
    component.current = {1, 2, 3, 4};
    component.available = {1, 2, 3, 4};
    mFirmware.mEntry.mComponents.components = {component};
    mFirmware.mEntry.mComponents.tunnelled = true;
    EXPECT_EQ(link.GetFirmwareVersion(), QStringLiteral("1.2.3"));
    EXPECT_FALSE(link.IsFirmwareUpdateAvailable());
    // The first part that differs decides.
    mFirmware.mEntry.mComponents.components[0].current = {1, 2, 2, 9};
    // Compared from the left, 1 and 2 match and then 2 is below 3, so there is an update; the last
    // part, 9 against 4, no longer matters.
    EXPECT_TRUE(link.IsFirmwareUpdateAvailable());
    mFirmware.mEntry.mComponents.components[0].current = {2, 0, 0, 0};
    // Here the first part settles it: 2 is above 1, so the device is ahead and nothing is offered.
    EXPECT_FALSE(link.IsFirmwareUpdateAvailable());
    FirmwareComponentList components;
    EXPECT_TRUE(link.GetFirmwareComponents(components));
    EXPECT_TRUE(components.tunnelled);
    // Only an idle entry is asked to start.
    EXPECT_TRUE(link.RegisterFirmwareDevice());
    EXPECT_EQ(mFirmware.mEntry.mState, FirmwareUpdateState::StartRequested);
    // The first call moved the entry to StartRequested, so it is no longer idle and the second
    // call is turned down.
    EXPECT_FALSE(link.RegisterFirmwareDevice());
}

// A device plugged in reaches a base-family interface through the root; its special sensor goes with
// it when the device leaves.
TEST_F(InterfaceBaseTest, ADeviceThroughTheRootLeavesNoSensorBehindWhenItGoes)
{
    Record();
    FakeUsbDriver device(0x0945, 2);
    ASSERT_TRUE(mRoot->OnUsbDriverArrived(&device));
    BaseFamily* link = mBaseFactory->mLast;
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{link});
    EXPECT_EQ(link->GetType(), 3);
    // BaseFamily reports itself connected by default. With the flag off, IsConnected rests on the
    // base class's answer, so the loss of the device can take effect.
    link->mConnected = false;
    // The poll places these pairs of channel index and sensor id and then empties the list, so a
    // later poll does not add them again.
    link->mPlugged = {{0, 4101}, {1, 33002}};
    mRoot->PollConnections();
    ASSERT_NE(mRoot->FindSensorById(33002), nullptr);
    EXPECT_EQ(link->GetSensors().size(), 2);
    // The user removes the special sensor through the root.
    EXPECT_TRUE(mRoot->RemoveSensor(mRoot->FindSensorById(33002), false, false));
    EXPECT_EQ(mRoot->FindSensorById(33002), nullptr);
    EXPECT_EQ(link->GetSensors().size(), 1);
    // Only the special sensor is plugged back in; 4101 is still on channel 0.
    link->mPlugged = {{1, 33002}};
    mRoot->PollConnections();
    ASSERT_NE(mRoot->FindSensorById(33002), nullptr);

    mRoot->OnUsbDriverRemoved(&device);
    // The interface is gone after the reset, so link must not be used from here on.
    mRoot->Reset();
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    EXPECT_EQ(mRoot->FindSensorById(33002), nullptr);
    // Three removals: 33002 by the user, then 4101 and the second 33002 when the device goes.
    EXPECT_EQ(Take().filter(QStringLiteral("SensorRemoved")).size(), 3);
}

// A sensor the root disconnects is held as unconnected, its channel emptied; one the root detaches
// from its interface is taken off and, not kept, deleted.
TEST_F(InterfaceBaseTest, TheRootsDisconnectHoldsTheSensorAndItsDetachTakesItOff)
{
    FakeUsbDriver device(0x0945, 2);
    ASSERT_TRUE(mRoot->OnUsbDriverArrived(&device));
    BaseFamily* link = mBaseFactory->mLast;
    ASSERT_NE(link, nullptr);
    link->mConnected = false;
    link->mPlugged = {{0, 4101}, {1, 33002}};
    mRoot->PollConnections();
    Halyx::ISensor* held = link->Channel(0)->GetSensor();
    ASSERT_NE(held, nullptr);
    ASSERT_NE(link->Channel(1)->GetSensor(), nullptr);

    EXPECT_TRUE(mRoot->DisconnectSensor(held, true, false));
    EXPECT_EQ(link->Channel(0)->GetSensor(), nullptr);
    EXPECT_TRUE(mRoot->GetUnconnectedSensors().contains(held));
    // Unconnected and parked are separate records. A sensor the root disconnects belongs to the
    // first only, unlike one kept when its channel gives it up.
    EXPECT_FALSE(mAccess->IsParked(held));

    EXPECT_TRUE(mRoot->DetachSensorFromInterface(link->Channel(1)->GetSensor(), false));
    EXPECT_EQ(link->Channel(1)->GetSensor(), nullptr);
    EXPECT_EQ(mRoot->FindSensorById(33002), nullptr);

    mRoot->OnUsbDriverRemoved(&device);
    mRoot->Reset();
}

namespace {

// Records the amplitude each voltage change sends to the device.
class OutputFamily : public BaseFamily
{
public:
    // Type 9 has an output on channel 9, which the output test below relies on.
    OutputFamily() : BaseFamily(9) {}
    bool ApplyOutputSettings(KorvoOutput*) override { return true; }
    // Stores the amplitude as it is at the moment of the call, so later changes to the output do
    // not alter the record.
    bool SetOutputVoltage(KorvoOutput* output) override
    {
        mSent.append(output->GetAmplitude());
        return true;
    }
    QVector<double> mSent;
};

} // namespace

TEST_F(InterfaceBaseTest, OneSensorOfAMutuallyExclusiveInterfaceIsOnAtATime)
{
    BaseFamily kx300(9);
    ASSERT_TRUE(kx300.IsMutuallyExclusive());
    QVector<Halyx::ISensor*> sensors;
    for (int i = 0; i < 3; ++i) {
        sensors.append(kx300.AddSensor({kx300.Channel(i)}, 4101 + i, 0, 0));
        ASSERT_NE(sensors.last(), nullptr);
        // Set directly, all three stay on together; the exclusion acts on the SensorTurnedOn
        // event, which is raised further down.
        sensors.last()->SetTurnedOn(true);
    }
    // The same type as kx300, so the only difference is which interface holds the sensor.
    BaseFamily other(9);
    Halyx::ISensor* elsewhere = other.AddSensor({other.Channel(0)}, 4104, 0, 0);
    ASSERT_NE(elsewhere, nullptr);
    // Raises the event without touching the sensor's own state.
    const auto turnOn = [this](Halyx::ISensor* sensor) {
        Halyx::SensorEventArgs args(sensor);
        mRoot->SensorTurnedOn.Raise(*mRoot, args);
    };
    turnOn(elsewhere);
    for (Halyx::ISensor* sensor : sensors) {
        EXPECT_TRUE(sensor->IsTurnedOn());
    }
    turnOn(sensors[1]);
    EXPECT_FALSE(sensors[0]->IsTurnedOn());
    EXPECT_TRUE(sensors[1]->IsTurnedOn());
    EXPECT_FALSE(sensors[2]->IsTurnedOn());
}

TEST_F(InterfaceBaseTest, OutputsFollowSamplingAndAreLeftAtZeroVolts)
{
    OutputFamily kx300;
    Halyx::IOutput* output = kx300.Channel(9)->GetOutput();
    ASSERT_NE(output, nullptr);
    output->SetOutputMode(2);
    output->SetAuxFlag(true);
    // A voltage other than zero, so the zero read after the switch must have been set by the
    // interface.
    output->SetAmplitude(2.5);
    kx300.SwitchSamplingOutputs(0, 9, true);
    EXPECT_TRUE(output->IsEnabled());
    EXPECT_EQ(output->GetAmplitude(), 0.0);
    kx300.SwitchSamplingOutputs(0, 9, false);
    EXPECT_FALSE(output->IsEnabled());

    output->SetAmplitude(2.5);
    // Drops what was sent during sampling, so the list shows just what the release sends: a single
    // zero.
    kx300.mSent.clear();
    // The channels go with this call, so output must not be used after it.
    kx300.ReleaseChannels();
    EXPECT_EQ(kx300.mSent, QVector<double>{0.0});
    EXPECT_TRUE(kx300.GetChannels().isEmpty());
}

// Until a colour is set GetColor answers false, so a caller has to look at the result before using
// the value.
TEST_F(InterfaceBaseTest, AColourIsTheInterfacesOnceSet)
{
    BaseFamily link(3);
    ZColor color;
    EXPECT_FALSE(link.GetColor(color));
    link.SetColor(ZColor(0xFF112233u));
    EXPECT_TRUE(link.GetColor(color));
    EXPECT_EQ(color.GetValue(), 0xFF112233u);
}

// A channel is ready while the device is attached and, where it detects plugs, a sensor is plugged.
TEST_F(InterfaceBaseTest, AChannelIsReadyOnlyWithItsDeviceAndItsSensorPlugged)
{
    BaseFamily kx900(13);
    KorvoInterfaceChannel* digital = kx900.Channel(23);   // detects plugs
    KorvoInterfaceChannel* expansion = kx900.Channel(27); // does not
    EXPECT_FALSE(kx900.IsChannelReady(digital));
    EXPECT_TRUE(kx900.IsChannelReady(expansion));
    digital->SetSensorDetected(true);
    EXPECT_TRUE(kx900.IsChannelReady(digital));
    // Without the device neither channel is ready, even though a sensor is still reported as
    // plugged on channel 23.
    kx900.mConnected = false;
    EXPECT_FALSE(kx900.IsChannelReady(digital));
    EXPECT_FALSE(kx900.IsChannelReady(expansion));
    BaseFamily other(13);
    // Index 27 exists in both interfaces; the channel is refused because the object belongs to the
    // other one.
    EXPECT_FALSE(kx900.IsChannelReady(other.Channel(27)));
    EXPECT_FALSE(kx900.IsChannelReady(nullptr));
    EXPECT_EQ(kx900.GetDigitalAdapterPort(nullptr), -1);
    EXPECT_TRUE(kx900.GetHardwareSerialNumber().isEmpty());
}

// Only requests carried over Bluetooth LE make a Bluetooth connection; the wireless dongle's link, which
// is tunnelled too, does not.
TEST_F(InterfaceBaseTest, ABluetoothConnectionIsOneOverBluetoothLE)
{
    // The last argument is the driver kind that the table expects back. Dongle and tunnel share
    // kind 2, so the kind alone cannot tell a Bluetooth link.
    FakeUsbDriver direct(0x0945, 12, 1);
    FakeUsbDriver dongle(0x0945, 11, 2);
    BleUsbDriver tunnel;
    const struct
    {
        const char* name;
        UsbDriver* driver;
        int32_t kind;
        bool bluetooth;
    } cases[] = {{"none", nullptr, 0, false},
                 {"direct", &direct, 1, false},
                 {"dongle", &dongle, 2, false},
                 {"tunnel", &tunnel, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BaseFamily interface(13);
        interface.mUsb = c.driver;
        EXPECT_EQ(interface.GetUsbDriverKind(), c.kind);
        EXPECT_EQ(interface.IsBluetoothConnection(), c.bluetooth);
        // The drivers belong to the test, so the pointer is cleared before the interface is
        // destroyed.
        interface.mUsb = nullptr;
    }
}
