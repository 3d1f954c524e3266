/*
 * Checks how KorvoInterfaceChannel answers for its slot on an interface, using fakes that write
 * each call they take as a line in a journal. Questions the channel cannot settle itself go to its
 * ChannelInterface together with the channel ID, and land in mInterface.mJournal. Changes of
 * sensor, probe, event or output are announced through the root, and land in mEvents.mJournal. The
 * tests compare whole journals, so the order and the number of calls matter as much as the
 * answers. Tests whose setup makes calls of its own clear the journals before the step they
 * examine.
 */
#include "hardware/sensors/ChannelFakes.h"

#include <gtest/gtest.h>

namespace {

// Gives each test a channel with ID 3 on the fake interface, which is why the journals below speak
// of channel 3.
class InterfaceChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mChannel.SetInterface(&mInterface);
        mChannel.SetChannelID(3);
    }

    // The event journal is built from the root, so the root must stay declared before it: members
    // are constructed in declaration order.
    ChannelRoot mRoot;
    ChannelEventJournal mEvents{mRoot};
    ChannelInterface mInterface;
    KorvoInterfaceChannel mChannel;
};

TEST_F(InterfaceChannelTest, ForwardingOperationsAnswerNeutrallyWithoutInterface)
{
    // This channel has an ID, a type and a name but no interface, so whatever needs forwarding
    // must fall back to false, null or -1, while its own name is still answered.
    KorvoInterfaceChannel loose;
    loose.SetChannelID(8);
    loose.SetChannelType(KorvoInterfaceChannel::kAnalogChannel);
    loose.SetName(QStringLiteral("CH 8"), true, false);
    QVector<int32_t> ids;
    QStringList names;
    // An arbitrary start value: it must still be 77 after GetDigitalAdapter finds nothing, which
    // shows that the output argument is left alone on failure.
    int32_t port = 77;

    EXPECT_EQ(loose.GetInterface(), nullptr);
    EXPECT_FALSE(loose.IsSensorConnected());
    EXPECT_FALSE(loose.GetSensorChoices(ids, names, true));
    EXPECT_TRUE(ids.isEmpty());
    EXPECT_TRUE(names.isEmpty());
    EXPECT_EQ(loose.SetSensorID(4101), nullptr);
    EXPECT_FALSE(loose.IsGainInput(1, 2));
    EXPECT_EQ(loose.ReadSensorId(1, 2), -1);
    EXPECT_FALSE(loose.WriteChannelWord(1, 2));
    // The kinds table further down counts ID 8 with channel type 2 as auxiliary on an interface of
    // type 13. The kind therefore depends on the interface, and without one the answer is false.
    EXPECT_FALSE(loose.IsKX900AuxiliaryChannel());
    EXPECT_FALSE(loose.IsAnalogInputChannel());
    EXPECT_EQ(loose.GetDigitalAdapter(port), nullptr);
    EXPECT_EQ(port, 77);
    EXPECT_EQ(loose.GetName(), QStringLiteral("CH 8"));
    EXPECT_FALSE(loose.WithdrawOutput());
    EXPECT_FALSE(loose.RestoreOutput());
    // Withdrawing and restoring were refused above, so neither may have announced an output.
    EXPECT_TRUE(mEvents.mJournal.isEmpty());
}

TEST_F(InterfaceChannelTest, ForwardingOperationsPassTheChannelIdToTheInterface)
{
    // The fake hands this sensor back when asked to add one, so SetSensorID can be seen to return
    // the interface's own result.
    ChannelSensor made;
    mInterface.mAddedSensor = &made;

    EXPECT_TRUE(mChannel.IsSensorConnected());
    EXPECT_TRUE(mChannel.IsGainInput(1, 2));
    EXPECT_EQ(mChannel.ReadSensorId(4, 5), 4101);
    EXPECT_TRUE(mChannel.WriteChannelWord(6, 7));
    EXPECT_EQ(mChannel.SetSensorID(4102), &made);
    // Turning the fake's answer round shows that the channel passes on a fresh reply and does not
    // remember the earlier true. The second question also appears in the journal.
    mInterface.mAnswer = false;
    EXPECT_FALSE(mChannel.IsSensorConnected());

    // The first number in each entry is the channel ID, put in by the channel. The caller's
    // arguments follow in the order given, so swapped arguments would show here.
    EXPECT_EQ(
        mInterface.mJournal,
        (QStringList{"IsChannelSensorConnected 3", "IsGainInput 3 1 2", "ReadSensorId 3 4 5",
                     "WriteChannelWord 3 6 7", "AddSensorToChannel 3 4102 0", "IsChannelSensorConnected 3"}));
}

TEST_F(InterfaceChannelTest, SensorChoicesKeepTheInterfaceOrderAndAnswer)
{
    mInterface.mChoices = {{QStringLiteral("Voltage"), 4102}, {QStringLiteral("Temperature"), 4101}};
    // Both lists start with an entry so that the test can tell appending from replacing.
    QVector<int32_t> ids{1};
    QStringList names{QStringLiteral("kept")};

    EXPECT_TRUE(mChannel.GetSensorChoices(ids, names, true));
    // The choices stay in the order the interface gave, 4102 before 4101, not sorted by ID. IDs
    // and names must keep matching positions.
    EXPECT_EQ(ids, (QVector<int32_t>{1, 4102, 4101}));
    EXPECT_EQ(names, (QStringList{"kept", "Voltage", "Temperature"}));
    EXPECT_EQ(mInterface.mJournal, QStringList{"ListChannelSensors 3 1"});

    mInterface.mAnswer = false;
    EXPECT_FALSE(mChannel.GetSensorChoices(ids, names, false));
    // A false answer does not stop the lists from being filled: three entries from before plus the
    // same two choices make five.
    EXPECT_EQ(ids.size(), 5);
}

TEST_F(InterfaceChannelTest, NameJoinsTheDevicePrefixOnlyWhereItTellsChannelsApart)
{
    ScopedChannelTexts texts;
    // With both texts present the result is "prefix: name"; if one is empty, the other stands
    // alone. Subtype 1 gives the prefix alone even though there is a name, and type 1057 gives the
    // name alone. Type 1048 depends on the root's digital interface: the prefix is joined only
    // when that interface exists and says the timing sensor cannot be used. Type 5 ignores both of
    // those settings.
    struct Case
    {
        int32_t type;
        int32_t subtype;
        const char* prefix;
        const char* name;
        bool canUseTiming;
        const char* expected;
        // Rows that leave this out get a root with a digital interface; the last two rows turn it
        // off.
        bool rootHasDigitalInterface = true;
    } cases[] = {
        {5, 0, "", "CH 1", false, "CH 1"},
        {5, 1, "KX-7A3", "CH 1", false, "KX-7A3"},
        {5, 0, "KX-7A3", "", false, "KX-7A3"},
        {5, 0, "KX-7A3", "CH 1", false, "KX-7A3: CH 1"},
        {1057, 0, "KX-7A3", "CH 1", false, "CH 1"},
        {1048, 0, "KX-7A3", "CH 1", true, "CH 1"},
        {1048, 0, "KX-7A3", "CH 1", false, "KX-7A3: CH 1"},
        // Nobody to say the timing sensor cannot be used: the name stays alone.
        {1048, 0, "KX-7A3", "CH 1", false, "CH 1", false},
        {5, 0, "KX-7A3", "CH 1", true, "KX-7A3: CH 1", false},
    };
    for (const Case& c : cases) {
        ChannelInterface interface(c.type);
        interface.mSubType = c.subtype;
        interface.StoreDeviceLabel(QLatin1String(c.prefix));
        // The root is shared by all rows, so both settings are written each time; otherwise a row
        // would inherit them from the one before.
        mRoot.mDigital.mCanUse = c.canUseTiming;
        mRoot.mHasDigital = c.rootHasDigitalInterface;
        KorvoInterfaceChannel channel;
        channel.SetInterface(&interface);
        channel.SetName(QLatin1String(c.name), true, false);
        EXPECT_EQ(channel.GetName(), QLatin1String(c.expected)) << c.type << " " << c.prefix << " " << c.name;
    }
}

TEST_F(InterfaceChannelTest, PlacingASensorTellsItsInterfaceAndClearingTellsTheRoot)
{
    ChannelSensor sensor;
    mChannel.SetSensor(&sensor);
    EXPECT_EQ(mChannel.GetSensor(), &sensor);
    EXPECT_EQ(sensor.mInterface, &mInterface);
    EXPECT_EQ(mChannel.GetAssignedSensors(), QVector<Halyx::ISensor*>{&sensor});
    // The null entry in front shows that the search steps over empty places in the list.
    EXPECT_EQ(KorvoInterfaceChannel::FindChannelWithSensor({nullptr, &mChannel}, &sensor), &mChannel);
    // Placing a sensor is silent towards the root; the journal gets its first entry only when the
    // sensor is cleared below.
    EXPECT_TRUE(mEvents.mJournal.isEmpty());

    // A sensor of another library cannot be told its interface: the channel keeps what it holds.
    ForeignSensor foreign;
    mChannel.SetSensor(&foreign);
    EXPECT_EQ(mChannel.GetSensor(), &sensor);
    EXPECT_TRUE(mEvents.mJournal.isEmpty());

    mChannel.SetSensor(nullptr);
    EXPECT_EQ(mChannel.GetSensor(), nullptr);
    EXPECT_TRUE(mChannel.GetAssignedSensors().isEmpty());
    EXPECT_EQ(mEvents.mJournal, QStringList{"SensorCleared"});
    EXPECT_EQ(KorvoInterfaceChannel::FindChannelWithSensor({&mChannel}, &sensor), nullptr);
    // The channel holds no sensor by now, yet searching for null must not match it.
    EXPECT_EQ(KorvoInterfaceChannel::FindChannelWithSensor({&mChannel}, nullptr), nullptr);
    EXPECT_EQ(KorvoInterfaceChannel::FindChannelWithSensor({}, &sensor), nullptr);
}

TEST_F(InterfaceChannelTest, ClearingTheSensorForTheRootRaisesNothing)
{
    ChannelSensor sensor;
    mChannel.SetSensor(&sensor);
    // Leaves the channel as empty as SetSensor(nullptr) does, but without the SensorCleared event,
    // so the two calls are not interchangeable.
    mChannel.ClearSensor();
    EXPECT_EQ(mChannel.GetSensor(), nullptr);
    EXPECT_TRUE(mEvents.mJournal.isEmpty());
}

TEST_F(InterfaceChannelTest, PlugDetectionDecidesWhetherASensorCountsAsDetected)
{
    // Without plug detection a sensor counts as detected from the start. Once detection is on, the
    // flag given to SetSensorDetected decides, and that flag begins as false.
    EXPECT_TRUE(mChannel.IsSensorDetected());
    mChannel.SetPlugDetect(true);
    EXPECT_TRUE(mChannel.HasPlugDetect());
    EXPECT_FALSE(mChannel.IsSensorDetected());
    mChannel.SetSensorDetected(true);
    EXPECT_TRUE(mChannel.IsSensorDetected());
    mChannel.SetPlugDetect(false);
    EXPECT_TRUE(mChannel.IsSensorDetected());
}

TEST_F(InterfaceChannelTest, ProbeChangesNameTheProbeAndRaiseOnlyOnChange)
{
    ScopedChannelTexts texts;
    mChannel.SetName(QStringLiteral("DIG 1"), true, false);

    // A new channel already has probe type 0, so this is no change and must raise nothing.
    mChannel.SetProbeType(0);
    EXPECT_TRUE(mEvents.mJournal.isEmpty());

    mChannel.SetProbeType(4101);
    EXPECT_EQ(mChannel.GetProbeType(), 4101);
    EXPECT_EQ(mChannel.GetProbeName(),
              ZHWResourceInfo::GetInstance()->GetSensorName(4101) + QStringLiteral(", Ch DIG 1"));
    // Repeating 4101 is ignored, while going back to 0 removes the probe and empties its name. The
    // four calls in this test therefore make two changes, and each one gives one event and one
    // scan list update.
    mChannel.SetProbeType(4101);
    mChannel.SetProbeType(0);
    EXPECT_EQ(mChannel.GetProbeType(), 0);
    EXPECT_TRUE(mChannel.GetProbeName().isEmpty());

    EXPECT_EQ(mEvents.mJournal, (QStringList{"ProbeChanged 4101 on 3", "ProbeChanged 0 on 3"}));
    EXPECT_EQ(mInterface.mJournal, (QStringList{"UpdateScanList", "UpdateScanList"}));
}

TEST_F(InterfaceChannelTest, ProbesOnTheTimingAdapterPortsTakeTheProbeNamePattern)
{
    ScopedChannelTexts texts;
    // The pattern is static and so shared by all channels, which is why the test resets it at the
    // end.
    KorvoInterfaceChannel::SetProbeNamePattern(QStringLiteral("Photogate (%1)"));
    struct Case
    {
        int32_t adapterID;
        int32_t port;
        // On adapter 266 the pattern applies to ports 0 and 1 but not to port 2. Port 1 of adapter
        // 1128 shows that the port number alone is not enough.
        bool patterned;
    } cases[] = {{266, 1, true}, {266, 0, true}, {266, 2, false}, {1128, 1, false}};
    for (const Case& c : cases) {
        ChannelSensor adapterSensor(c.adapterID);
        ChannelAdapters adapters;
        adapters.mAdapter.mSensor = &adapterSensor;
        adapters.mPort = c.port;
        KorvoInterfaceChannel channel;
        channel.SetInterface(&adapters);
        channel.SetName(QStringLiteral("DIG 1"), true, false);
        channel.SetProbeType(4101);
        const QString plain =
            ZHWResourceInfo::GetInstance()->GetSensorName(4101) + QStringLiteral(", Ch DIG 1");
        // The pattern wraps the whole plain probe name, so the result has the form "Photogate
        // (<sensor name>, Ch DIG 1)", not just the sensor name in brackets.
        EXPECT_EQ(channel.GetProbeName(), c.patterned ? QStringLiteral("Photogate (%1)").arg(plain) : plain)
            << c.adapterID << " port " << c.port;

        // Starts at a value none of the rows uses, so a match proves that the call wrote the port.
        int32_t port = -1;
        EXPECT_EQ(channel.GetDigitalAdapter(port), &adapterSensor);
        EXPECT_EQ(port, c.port);
    }
    // Without this reset, later tests in the same process would see patterned probe names.
    KorvoInterfaceChannel::SetProbeNamePattern(QString());
}

TEST_F(InterfaceChannelTest, DigitalEventsAreListedOnceAndRemovedByIdentity)
{
    MovedEvent first;
    MovedEvent second;
    EXPECT_FALSE(mChannel.HasDigitalEvents());
    EXPECT_TRUE(mChannel.AddDigitalEvent(&first));
    // Adding an event twice is answered with true, as the event is listed afterwards, but the list
    // still holds it once.
    EXPECT_TRUE(mChannel.AddDigitalEvent(&first));
    EXPECT_TRUE(mChannel.AddDigitalEvent(&second));
    EXPECT_EQ(mChannel.GetDigitalEvents(), (QVector<Halyx::ICustomTimer*>{&first, &second}));
    // No sensor was placed on this channel, so the events alone are enough for it to have a value.
    EXPECT_TRUE(mChannel.HasValue());

    EXPECT_TRUE(mChannel.RemoveDigitalEvent(&first));
    // The event is already gone, so a second removal answers false and leaves the other event in
    // place.
    EXPECT_FALSE(mChannel.RemoveDigitalEvent(&first));
    EXPECT_EQ(mChannel.GetDigitalEvents(), QVector<Halyx::ICustomTimer*>{&second});
    mChannel.ClearDigitalEvents();
    EXPECT_FALSE(mChannel.HasDigitalEvents());
}

TEST_F(InterfaceChannelTest, TakingOverMovesTheProbeAndEveryDigitalEvent)
{
    ScopedChannelTexts texts;
    KorvoInterfaceChannel other;
    other.SetInterface(&mInterface);
    other.SetChannelID(5);
    other.SetProbeType(4101);
    MovedEvent first;
    MovedEvent second;
    MovedEvent own;
    other.AddDigitalEvent(&first);
    other.AddDigitalEvent(&second);
    mChannel.AddDigitalEvent(&own);
    // Setting the probe on the other channel has already raised an event, which must not mix with
    // those of the takeover.
    mEvents.mJournal.clear();

    mChannel.TakeOverFrom(&other);

    EXPECT_EQ(mChannel.GetProbeType(), 4101);
    EXPECT_EQ(other.GetProbeType(), 0);
    EXPECT_FALSE(other.HasDigitalEvents());
    // Events taken over go behind those already here and keep their own order.
    EXPECT_EQ(mChannel.GetDigitalEvents(), (QVector<Halyx::ICustomTimer*>{&own, &first, &second}));
    for (const MovedEvent* event : {&first, &second}) {
        // An assertion that ends the test, because first() on an empty list would be invalid.
        ASSERT_EQ(event->mMoves.size(), 1);
        // Each moved event is told once, with the ID of the channel it left and a pointer to the
        // channel it joined.
        EXPECT_EQ(event->mMoves.first().first, 5);
        EXPECT_EQ(event->mMoves.first().second, &mChannel);
    }
    // An event that was here all along has not moved and must not be told anything.
    EXPECT_TRUE(own.mMoves.isEmpty());
    // The order is part of the check: this channel gets the probe first, then the other one loses
    // it, and then one swap is announced per moved event. Listeners thus hear of the new probe
    // before the old one goes.
    EXPECT_EQ(mEvents.mJournal, (QStringList{"ProbeChanged 4101 on 3", "ProbeChanged 0 on 5",
                                             "ChannelSwapped 5 to 3", "ChannelSwapped 5 to 3"}));
}

TEST_F(InterfaceChannelTest, TakingOverEventsWithoutAProbeKeepsThisChannelsProbe)
{
    ScopedChannelTexts texts;
    mChannel.SetName(QStringLiteral("DIG 1"), true, false);
    mChannel.SetProbeType(4102);
    const QString probeName = mChannel.GetProbeName();
    KorvoInterfaceChannel other;
    other.SetInterface(&mInterface);
    other.SetChannelID(5);
    MovedEvent first;
    MovedEvent second;
    other.AddDigitalEvent(&first);
    other.AddDigitalEvent(&second);
    mEvents.mJournal.clear();
    // The earlier SetProbeType call updated the scan list, so this journal must be emptied too for
    // the last check to mean anything.
    mInterface.mJournal.clear();

    mChannel.TakeOverFrom(&other);

    // Probe type 0 on the other channel means there is nothing to take over. Copying it blindly
    // would wipe out probe 4102 here.
    EXPECT_EQ(mChannel.GetProbeType(), 4102);
    EXPECT_EQ(mChannel.GetProbeName(), probeName);
    EXPECT_EQ(other.GetProbeType(), 0);
    EXPECT_EQ(mChannel.GetDigitalEvents(), (QVector<Halyx::ICustomTimer*>{&first, &second}));
    EXPECT_FALSE(other.HasDigitalEvents());
    EXPECT_EQ(first.mMoves.size(), 1);
    EXPECT_EQ(second.mMoves.size(), 1);
    EXPECT_EQ(mEvents.mJournal, (QStringList{"ChannelSwapped 5 to 3", "ChannelSwapped 5 to 3"}));
    // Moving events alone does not touch the scan list; that update belongs to a change of probe.
    EXPECT_TRUE(mInterface.mJournal.isEmpty());
}

TEST_F(InterfaceChannelTest, TakingOverAChannelWithoutProbeOrEventsChangesNothing)
{
    mChannel.SetProbeType(4102);
    KorvoInterfaceChannel other;
    other.SetChannelID(5);
    mEvents.mJournal.clear();

    mChannel.TakeOverFrom(&other);
    // Taking over from itself must not drop the probe, as a plain copy followed by clearing the
    // source would. Null is accepted as well and does nothing.
    mChannel.TakeOverFrom(&mChannel);
    mChannel.TakeOverFrom(nullptr);

    EXPECT_EQ(mChannel.GetProbeType(), 4102);
    EXPECT_TRUE(mEvents.mJournal.isEmpty());
}

TEST_F(InterfaceChannelTest, ChannelKindsFollowInterfaceTypeChannelTypeAndId)
{
    // On interface type 13 the rows give analog inputs at IDs 4, 5 and 7, with 3 and 8 just
    // outside. Auxiliary analog channels need channel type 2 and appear at 8, 10, 45 and 47, but
    // not at 11 or 44. Auxiliary digital ones need channel type 1 and run from 27 to 34, with 26
    // and 35 outside. Type 22 has analog inputs at 2 and 3. On types 9 and 10 the name tag tells
    // inputs from outputs.
    struct Case
    {
        int32_t interfaceType;
        int32_t channelType;
        int32_t id;
        const char* nameTag;
        bool analogInput;
        bool auxAnalog;
        bool auxDigital;
    } cases[] = {
        {13, 2, 5, "", true, false, false},         {13, 2, 8, "", false, true, false},
        {13, 2, 47, "", false, true, false},        {13, 2, 11, "", false, false, false},
        {13, 1, 27, "", false, false, true},        {13, 1, 34, "", false, false, true},
        {13, 1, 35, "", false, false, false},       {13, 2, 27, "", false, false, false},
        {22, 2, 2, "", true, false, false},         {22, 2, 4, "", false, false, false},
        {22, 2, 8, "", false, false, false},        {9, 2, 0, "Input A", true, false, false},
        {9, 2, 1, "Output A", false, false, false}, {10, 1, 0, "Input A", false, false, false},
        {10, 2, 6, "Analog", true, false, false},   {5, 2, 5, "", false, false, false},
        {13, 1, 4, "", true, false, false},         {13, 2, 7, "", true, false, false},
        {13, 2, 3, "", false, false, false},        {13, 2, 10, "", false, true, false},
        {13, 2, 44, "", false, false, false},       {13, 2, 45, "", false, true, false},
        {13, 1, 26, "", false, false, false},       {22, 2, 3, "", true, false, false},
        {22, 1, 27, "", false, false, false},       {10, 2, 7, "Output B", false, false, false},
    };
    for (const Case& c : cases) {
        ChannelInterface interface(c.interfaceType);
        KorvoInterfaceChannel channel;
        channel.SetInterface(&interface);
        channel.SetChannelType(c.channelType);
        channel.SetChannelID(c.id);
        channel.SetNameTag(QLatin1String(c.nameTag));
        const QString where =
            QStringLiteral("type %1 channel %2/%3").arg(c.interfaceType).arg(c.channelType).arg(c.id);
        EXPECT_EQ(channel.IsAnalogInputChannel(), c.analogInput) << where.toStdString();
        EXPECT_EQ(channel.IsKX900AuxiliaryAnalogChannel(), c.auxAnalog) << where.toStdString();
        EXPECT_EQ(channel.IsKX900AuxiliaryDigitalChannel(), c.auxDigital) << where.toStdString();
        // The general question is true exactly when one of the two narrower ones is, so a new
        // auxiliary kind would have to be added to this check too.
        EXPECT_EQ(channel.IsKX900AuxiliaryChannel(), c.auxAnalog || c.auxDigital) << where.toStdString();
    }
}

TEST_F(InterfaceChannelTest, ExpansionPortsAndAnalogOutputsAreToldByIdAndName)
{
    // Both ends, 41 and 44, belong to the range; 40 and 45 are the nearest IDs outside it.
    for (int32_t id : {40, 41, 44, 45}) {
        mChannel.SetChannelID(id);
        EXPECT_EQ(mChannel.IsChannelID41To44(), id >= 41 && id <= 44) << id;
    }
    mChannel.SetChannelType(KorvoInterfaceChannel::kAnalogChannel);
    mChannel.SetName(QStringLiteral("Analog Output"), true, false);
    EXPECT_TRUE(mChannel.IsAnalogOutputChannel());
    // The name is compared with its case, so lower case does not count as an analog output. The
    // last argument is true here, and HasQualifierName then answers true.
    mChannel.SetName(QStringLiteral("analog output"), true, true);
    EXPECT_FALSE(mChannel.IsAnalogOutputChannel());
    EXPECT_TRUE(mChannel.HasQualifierName());
    mChannel.SetChannelType(KorvoInterfaceChannel::kOutputChannel);
    mChannel.SetName(QStringLiteral("Output"), true, false);
    EXPECT_FALSE(mChannel.IsAnalogOutputChannel());
}

TEST_F(InterfaceChannelTest, WithdrawingAndRestoringTheOutputSwitchItAndAnnounceIt)
{
    KorvoOutput output(3);
    output.SetInterface(&mInterface);
    output.SetName(QStringLiteral("Power"));
    mChannel.SetOutput(&output);
    // Drops whatever the setup above recorded, so that the lists below hold only the restore and
    // the withdrawal.
    mEvents.mJournal.clear();

    EXPECT_EQ(mChannel.GetOutput(), &output);
    EXPECT_TRUE(mChannel.RestoreOutput());
    EXPECT_TRUE(output.IsEnabled());
    EXPECT_TRUE(mChannel.WithdrawOutput());
    EXPECT_FALSE(output.IsEnabled());

    // The two directions mirror each other. Restoring announces the output while it is still off
    // and then switches it on; withdrawing switches it off first and then announces its removal.
    // An output is therefore never on while the root does not know it.
    EXPECT_EQ(mEvents.mJournal, (QStringList{"OutputAdded Power on interface false",
                                             "OutputSettingsChanged Power on interface true",
                                             "OutputSettingsChanged Power on interface false",
                                             "OutputRemoved Power on interface false"}));
    EXPECT_EQ(mInterface.mJournal, (QStringList{"ApplyOutputSettings on", "ApplyOutputSettings off"}));
}

} // namespace
