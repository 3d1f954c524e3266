// Measurement availability from plug detection and parts masks, moving a sensor onto other channels,
// showing and hiding measurements, custom timers and removal queries.
#include "SensorOpsFakes.h"

#include <gtest/gtest.h>

using namespace SensorOpsFakes;

namespace {

// Measurements 1 and 3 are visible and 2 is internal, which is why many event counts below are two
// for three measurements. Measurement 3 is computed from 2, so it depends on the availability of
// 2.
const QString kThreeMeasurements = QStringLiteral(R"(
    <Measurement ID="1" Type="RawDigital" DataSize="2" Visible="1"/>
    <Measurement ID="2" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="3" Type="LinearConv" Inputs="2" Params="1,0" Visible="1"/>)");

// A sensor with three measurements on channels 1 and 2 of an interface.
struct SensorOnTwoChannels
{
    // The link is made in both directions, channel to sensor and sensor to channel list, because
    // the operations below read both sides.
    SensorOnTwoChannels()
    {
        sensor.Build(kThreeMeasurements);
        a = interface.AddChannel(1);
        b = interface.AddChannel(2);
        a->SetSensor(&sensor);
        b->SetSensor(&sensor);
        sensor.mChannels = {a, b};
    }
    // Members are built in this order and destroyed in reverse, so the root exists before the
    // interface and the sensor and outlasts them both.
    Root root;
    Interface interface;
    Sensor sensor;
    Channel* a = nullptr;
    Channel* b = nullptr;
};

} // namespace

TEST(SensorAvailabilityTest, AChannelWithoutItsPluggedSensorMakesEveryMeasurementUnavailable)
{
    Root root;
    Interface interface;
    Sensor sensor;
    sensor.Build(kThreeMeasurements);
    Channel* first = interface.AddChannel(1);
    Channel* second = interface.AddChannel(2);
    // A channel blocks the sensor when it detects plugs and sees none. The first channel is left
    // without such a setting, so the second alone takes away all three measurements.
    second->SetPlugDetect(true);
    second->SetSensorDetected(false);
    sensor.mChannels = {first, second};
    sensor.UpdateMeasurementAvailability();
    for (KorvoMeasurement* measurement : sensor.GetKorvoMeasurements()) {
        EXPECT_FALSE(measurement->IsAvailable());
    }
    // The internal measurement changes its state too but raises no event, hence two notices for
    // three changes.
    EXPECT_EQ(root.mUnavailable.size(), 2);
    EXPECT_TRUE(root.mAvailable.isEmpty());

    second->SetSensorDetected(true);
    sensor.UpdateMeasurementAvailability();
    EXPECT_TRUE(sensor.FindMeasurement(2)->IsAvailable());
    EXPECT_EQ(root.mAvailable.size(), 2);
}

TEST(SensorAvailabilityTest, PartsThatGoAndComeChangeOnlyTheMeasurementsThatNeedThem)
{
    Root root;
    Interface interface;
    Sensor sensor;
    // The added command gives the sensor a status read of 2 bytes, from which the parts mask
    // comes.
    sensor.Build(kThreeMeasurements + QStringLiteral(R"(<SupportedCmd ID="64" Size="2"/>)"));
    ASSERT_EQ(sensor.GetStatusReadSize(), 2);
    Channel* channel = interface.AddChannel(1);
    channel->SetSensor(&sensor);
    sensor.mChannels = {channel};
    // Bits 0 and 1 are set, which is enough for all three measurements; measurement 3 needs no bit
    // of its own.
    interface.mStatus = 3;
    sensor.RefreshPartsMask();
    EXPECT_EQ(sensor.GetPartsMask(), 3u);
    EXPECT_EQ(root.mAvailable.size(), 2);
    for (KorvoMeasurement* measurement : sensor.GetKorvoMeasurements()) {
        EXPECT_TRUE(measurement->IsAvailable());
    }

    root.mAvailable.clear();
    // Bit 1 is gone. Measurement 2 loses its part, and 3 goes with it because 2 is its input,
    // while 1 keeps bit 0.
    interface.mStatus = 1;
    sensor.UpdatePartsAvailability();
    EXPECT_TRUE(sensor.FindMeasurement(1)->IsAvailable());
    EXPECT_FALSE(sensor.FindMeasurement(2)->IsAvailable());
    EXPECT_FALSE(sensor.FindMeasurement(3)->IsAvailable());
    EXPECT_EQ(root.mUnavailable, QVector<Halyx::IMeasurement*>{sensor.FindMeasurement(3)});
    // A second update with the same mask changes no state, so no further notice is raised.
    sensor.UpdatePartsAvailability();
    EXPECT_EQ(root.mUnavailable.size(), 1);

    // An unreadable mask (-1) counts every part as present.
    interface.mStatus = -1;
    sensor.UpdatePartsAvailability();
    EXPECT_TRUE(sensor.FindMeasurement(3)->IsAvailable());
    EXPECT_EQ(root.mAvailable, QVector<Halyx::IMeasurement*>{sensor.FindMeasurement(3)});

    // Unplugged, the sensor is not asked.
    interface.mStatus = 0;
    // The status of 0 would clear the mask if it were read. The mask becomes all ones instead, so
    // an unplugged sensor counts its parts as present.
    interface.mUnplugged.insert(channel);
    sensor.UpdatePartsAvailability();
    EXPECT_EQ(sensor.GetPartsMask(), 0xFFFFFFFFu);
}

TEST(SensorAvailabilityTest, ReplacedChannelsTakeTheSensorAndItsProbes)
{
    SensorOnTwoChannels on;
    Sensor& sensor = on.sensor;
    Channel* a = on.a;
    Channel* b = on.b;
    Channel* c = on.interface.AddChannel(3);
    Channel* d = on.interface.AddChannel(4);
    // A probe type on one channel shows that the probe travels with its own pair, from b to d, and
    // that the old channel is reset to 0.
    b->SetProbeType(4101);

    // Old and new channels are paired by position, so lists of unequal length are refused, and so
    // are empty ones.
    EXPECT_FALSE(sensor.ReplaceChannels({b}, {d, c}));
    EXPECT_FALSE(sensor.ReplaceChannels({}, {}));
    // The pairs are b to d and a to c. Each new channel takes the place of its old one in the
    // sensor's list, so {a, b} becomes {c, d} whatever the order of the arguments.
    EXPECT_TRUE(sensor.ReplaceChannels({b, a}, {d, c}));
    EXPECT_EQ(sensor.GetChannels(), (QVector<Halyx::IInterfaceChannel*>{c, d}));
    EXPECT_EQ(c->GetSensor(), &sensor);
    EXPECT_EQ(d->GetSensor(), &sensor);
    EXPECT_EQ(a->GetSensor(), nullptr);
    EXPECT_EQ(b->GetSensor(), nullptr);
    EXPECT_EQ(d->GetProbeType(), 4101);
    EXPECT_EQ(b->GetProbeType(), 0);

    // Two channels of the sensor that change places both keep it.
    EXPECT_TRUE(sensor.ReplaceChannels({c, d}, {d, c}));
    EXPECT_EQ(sensor.GetChannels(), (QVector<Halyx::IInterfaceChannel*>{d, c}));
    EXPECT_EQ(c->GetSensor(), &sensor);
    EXPECT_EQ(d->GetSensor(), &sensor);
}

// Each old channel is emptied once its replacement holds the sensor, so a handler of the emptied channel
// finds the sensor already placed anew.
TEST(SensorAvailabilityTest, AnOldChannelIsEmptiedAfterItsReplacementTookTheSensor)
{
    // Records, at each cleared event, which watched channels hold a sensor at that moment: one
    // character per channel, S for held and a dash for empty. The end state alone could not show
    // the order of the steps.
    struct ClearedWatcher : ZEventHandlerHost
    {
        explicit ClearedWatcher(Root& root)
        {
            root.SensorCleared.AddHandler(MakeDelegate(this, &ClearedWatcher::On));
        }
        void On(Halyx::IHalyx&, Halyx::SensorClearedEventArgs&)
        {
            QString seen;
            for (Channel* channel : watched) {
                seen += channel->GetSensor() != nullptr ? QLatin1Char('S') : QLatin1Char('-');
            }
            snapshots.append(seen);
        }
        QVector<Channel*> watched;
        QStringList snapshots;
    };
    SensorOnTwoChannels on;
    Channel* c = on.interface.AddChannel(3);
    Channel* d = on.interface.AddChannel(4);
    // Declared after the fixture whose root it subscribes to, so it is destroyed before that root.
    ClearedWatcher watcher(on.root);
    // The order here fixes the positions in each snapshot: a, b, c, d.
    watcher.watched = {on.a, on.b, c, d};
    EXPECT_TRUE(on.sensor.ReplaceChannels({on.a, on.b}, {c, d}));
    // A then B emptied; C holds the sensor when A goes, D when B goes.
    EXPECT_EQ(watcher.snapshots, (QStringList{"-SS-", "--SS"}));
}

TEST(SensorAvailabilityTest, ChannelsOutsideTheOldListStayAndForeignChannelsAreRefused)
{
    SensorOnTwoChannels on;
    Sensor& sensor = on.sensor;
    Channel* a = on.a;
    Channel* b = on.b;
    Channel* c = on.interface.AddChannel(3);
    c->SetProbeType(7);

    // This channel does not come from the sensor's interface. The refusal has to leave both the
    // channel list and the old channel's link untouched.
    FakeInterfaceChannel foreign;
    EXPECT_FALSE(sensor.ReplaceChannels({a}, {&foreign}));
    EXPECT_EQ(sensor.GetChannels(), (QVector<Halyx::IInterfaceChannel*>{a, b}));
    EXPECT_EQ(a->GetSensor(), &sensor);

    // A channel without a probe leaves the new channel's probe as it was; a new channel that waits for
    // its plug makes the measurements unavailable.
    c->SetPlugDetect(true);
    c->SetSensorDetected(false);
    EXPECT_TRUE(sensor.ReplaceChannels({a}, {c}));
    // Channel b is not in the old list, so it keeps its second place while c moves into the place
    // of a.
    EXPECT_EQ(sensor.GetChannels(), (QVector<Halyx::IInterfaceChannel*>{c, b}));
    EXPECT_EQ(c->GetSensor(), &sensor);
    EXPECT_EQ(c->GetProbeType(), 7);
    EXPECT_EQ(b->GetSensor(), &sensor);
    EXPECT_EQ(a->GetSensor(), nullptr);
    // No update is called here; ReplaceChannels refreshes the availability itself, and the two
    // visible measurements are announced.
    EXPECT_FALSE(sensor.FindMeasurement(1)->IsAvailable());
    EXPECT_EQ(on.root.mUnavailable.size(), 2);

    sensor.RemoveChannel(b);
    // Removing a channel that is no longer in the list changes nothing.
    sensor.RemoveChannel(b);
    EXPECT_EQ(sensor.GetChannels(), QVector<Halyx::IInterfaceChannel*>{c});
}

TEST(SensorAvailabilityTest, MeasurementStatesRaiseTheirEvents)
{
    // Each row gives the requested state and the number of events of each kind it should raise.
    // Added belongs to an internal measurement becoming visible, announced to the notify request,
    // and removed to a measurement both disabled and hidden. Disabling or hiding alone changes the
    // flags without an event.
    struct Case
    {
        const char* name;
        int32_t id;
        bool enabled;
        bool visible;
        bool notify;
        int added;
        int announced;
        int removed;
    } cases[] = {
        {"internal shown", 2, true, true, false, 1, 0, 0},
        {"visible shown", 1, true, true, false, 0, 0, 0},
        {"shown with notice", 1, true, true, true, 0, 1, 0},
        {"disabled and hidden", 1, false, false, false, 0, 0, 1},
        {"disabled but visible", 1, false, true, false, 0, 0, 0},
        {"enabled but hidden", 1, true, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh root and sensor for each row keep the event lists from adding up across rows.
        Root root;
        Sensor sensor;
        sensor.Build(kThreeMeasurements);
        // The caller's value reaches the removal notice as it is.
        EXPECT_TRUE(sensor.SetMeasurementState(c.id, c.enabled, c.visible, c.notify, 7)) << c.name;
        KorvoMeasurement* measurement = sensor.FindMeasurement(c.id);
        EXPECT_EQ(measurement->IsInternal(), !c.visible) << c.name;
        EXPECT_EQ(measurement->IsEnabled(), c.enabled) << c.name;
        EXPECT_EQ(root.mAdded.size(), c.added) << c.name;
        EXPECT_EQ(root.mAnnounced.size(), c.announced) << c.name;
        EXPECT_EQ(root.mRemoved.size(), c.removed) << c.name;
        // Builds a list with one 7 for each expected removal, so it is empty for rows that raise
        // none.
        EXPECT_EQ(root.mRemovedFlags, QVector<int32_t>(c.removed, 7)) << c.name;
        if (c.added != 0) {
            // The event carries true when a hidden measurement is shown; a new custom timer raises
            // the same event with false.
            EXPECT_TRUE(root.mAdded[0].second) << c.name;
        }
        // Id 9 does not exist, so the call reports failure.
        EXPECT_FALSE(sensor.SetMeasurementState(9, true, true, false, 0)) << c.name;
    }
}

TEST(SensorAvailabilityTest, AnIonSelectiveMeasurementIsDefaultWhileVisible)
{
    Root root;
    Sensor sensor;
    sensor.Build(
        kThreeMeasurements +
        QStringLiteral(R"(<Measurement ID="4" Type="LinearConv" Inputs="1" Params="1,0" IsISE="1"/>)"));
    KorvoMeasurement* ion = sensor.FindMeasurement(4);
    ASSERT_TRUE(ion->IsISE());
    EXPECT_TRUE(sensor.SetMeasurementState(4, true, true, false, 0));
    EXPECT_TRUE(ion->IsDefaultMeasurement());
    EXPECT_TRUE(sensor.SetMeasurementState(4, false, false, false, 0));
    EXPECT_FALSE(ion->IsDefaultMeasurement());
    // The flag is false although the measurement stays in the sensor, so it does not by itself
    // tell that the measurement was deleted.
    EXPECT_EQ(root.mRemoved, (QVector<QPair<Halyx::IMeasurement*, bool>>{{ion, false}}));
    // Other measurements keep their default flag.
    const bool wasDefault = sensor.FindMeasurement(1)->IsDefaultMeasurement();
    sensor.SetMeasurementState(1, false, false, false, 0);
    EXPECT_EQ(sensor.FindMeasurement(1)->IsDefaultMeasurement(), wasDefault);
}

TEST(SensorAvailabilityTest, CustomTimersTakeTheNextIdsAndDefaultNames)
{
    Root root;
    Sensor sensor;
    sensor.Build(kThreeMeasurements);
    // The second argument decides whether the added event is raised: of the three timers only this
    // one reaches mAdded. The id follows the highest present, 3, and an empty name is filled in
    // from that id.
    KorvoMeasurement* fourth = sensor.AddCustomTimerMeasurement(QString(), true);
    KorvoMeasurement* fifth = sensor.AddCustomTimerMeasurement(QString(), false);
    KorvoMeasurement* named = sensor.AddCustomTimerMeasurement(QStringLiteral("Swing"), false);
    EXPECT_EQ(fourth->GetID(), 4);
    EXPECT_EQ(fifth->GetID(), 5);
    EXPECT_EQ(fourth->GetName(), QStringLiteral("Custom Timer #4"));
    EXPECT_EQ(fifth->GetName(), QStringLiteral("Custom Timer #5"));
    EXPECT_EQ(named->GetName(), QStringLiteral("Swing"));
    EXPECT_EQ(root.mAdded.size(), 1);
    EXPECT_EQ(root.mAdded[0], qMakePair(static_cast<Halyx::IMeasurement*>(fourth), false));
    EXPECT_EQ(fourth->GetMeasurementType(), 1);
    EXPECT_EQ(fourth->GetUnitType(), 256);
    EXPECT_EQ(fourth->GetDefaultUnit(), 256);
    EXPECT_TRUE(fourth->IsVisible());
    EXPECT_EQ(sensor.GetMacroList()->FindByMeasurementId(5), fifth->GetMacro());
    // Two raw measurements of 2 bytes each make 4; the timers add nothing to the sample.
    EXPECT_EQ(sensor.GetSampleSize(), 4);

    // With true the measurement is hidden but kept: it turns internal and can be shown again. With
    // false, further down, it leaves both the sensor and the macro list.
    EXPECT_TRUE(sensor.RemoveMeasurement(fifth, true));
    EXPECT_TRUE(fifth->IsInternal());
    EXPECT_EQ(root.mRemoved.last(), qMakePair(static_cast<Halyx::IMeasurement*>(fifth), true));
    // Hiding it again still succeeds but raises no second event, so the count stays at one.
    EXPECT_TRUE(sensor.RemoveMeasurement(fifth, true));
    EXPECT_EQ(root.mRemoved.size(), 1);
    EXPECT_TRUE(sensor.ShowMeasurement(fifth));
    EXPECT_FALSE(fifth->IsInternal());
    EXPECT_EQ(root.mAnnounced.size(), 1);
    EXPECT_TRUE(sensor.RemoveMeasurement(fifth, false));
    EXPECT_EQ(root.mRemoved.size(), 2);
    EXPECT_FALSE(root.mRemoved.last().second);
    EXPECT_EQ(sensor.FindMeasurement(5), nullptr);
    EXPECT_EQ(sensor.GetMacroList()->FindByMeasurementId(5), nullptr);
    // A measurement the sensor no longer lists is refused, as is a null one.
    EXPECT_FALSE(sensor.RemoveMeasurement(fifth, false));
    EXPECT_FALSE(sensor.ShowMeasurement(nullptr));
}

TEST(SensorAvailabilityTest, TheWholeListIsAnnouncedOrRemovedInOrder)
{
    Root root;
    Sensor sensor;
    sensor.Build(kThreeMeasurements);
    // A copy, because the sensor's own list is emptied below. After that its pointers are compared
    // but not followed.
    const QVector<KorvoMeasurement*> list = sensor.GetKorvoMeasurements();
    sensor.RaiseMeasurementEvents();
    // The internal measurement is passed over when announcing, yet the removals below include it.
    EXPECT_EQ(root.mAnnounced, (QVector<Halyx::IMeasurement*>{list[0], list[2]}));

    sensor.RemoveMeasurements(true);
    EXPECT_EQ(root.mRemoved, (QVector<QPair<Halyx::IMeasurement*, bool>>{
                                 {list[0], true}, {list[1], true}, {list[2], true}}));
    // Removal with true announces each measurement but leaves the list as it was; with false the
    // list and the macros are emptied as well.
    EXPECT_EQ(sensor.GetKorvoMeasurements(), list);

    root.mRemoved.clear();
    sensor.RemoveMeasurements(false);
    EXPECT_EQ(root.mRemoved, (QVector<QPair<Halyx::IMeasurement*, bool>>{
                                 {list[0], false}, {list[1], false}, {list[2], false}}));
    EXPECT_TRUE(sensor.GetKorvoMeasurements().isEmpty());
    EXPECT_EQ(sensor.GetMacroList()->FindByMeasurementId(1), nullptr);
}

TEST(SensorAvailabilityTest, ARangeSettingSetsTheDigitsOfTheMeasurementsThatFollowIt)
{
    Root root;
    Sensor sensor;
    // Values pairs labels with values: Low 1, Mid 10, High 100. In RangeSettingsDigitsCounts the
    // number before the bar is the id of the range measurement to follow, and the rest gives the
    // digits for each setting in turn. Measurement 3 follows id 1; measurement 4 names id 7, which
    // is not there, and keeps its 2 digits.
    sensor.Build(QStringLiteral(R"(
        <Measurement ID="1" Type="Constant" Value="10" IsRange="1" Values="Low:1:Mid:10:High:100"/>
        <Measurement ID="2" Type="Constant" Value="5"/>
        <Measurement ID="3" Type="RawDigital" DataSize="2" OutputFormatMode="4" Precision="2"
                     RangeSettingsDigitsCounts="1|1:2:3" Visible="1"/>
        <Measurement ID="4" Type="RawDigital" DataSize="2" OutputFormatMode="4" Precision="2"
                     RangeSettingsDigitsCounts="7|1:2:3" Visible="1"/>)"));
    KorvoMeasurement* range = sensor.FindMeasurement(1);
    KorvoMeasurement* constant = sensor.FindMeasurement(2);
    ASSERT_TRUE(range->IsRange());

    // The value 100 is the third setting, so measurement 3 takes the third count, 3.
    EXPECT_TRUE(range->SetConstantValue(100));
    EXPECT_EQ(sensor.FindMeasurement(3)->GetPrecision(), 3.0);
    EXPECT_EQ(sensor.FindMeasurement(4)->GetPrecision(), 2.0);
    EXPECT_EQ(root.mConstantChanged, QVector<Halyx::IMeasurement*>{range});
    EXPECT_EQ(root.mRangeChanged, QVector<Halyx::IMeasurement*>{range});

    // A value outside the list keeps the digits.
    EXPECT_TRUE(range->SetConstantValue(50));
    EXPECT_EQ(sensor.FindMeasurement(3)->GetPrecision(), 3.0);
    // The first setting selects the first count, 1.
    EXPECT_TRUE(range->SetConstantValue(1));
    EXPECT_EQ(sensor.FindMeasurement(3)->GetPrecision(), 1.0);

    EXPECT_TRUE(constant->SetConstantValue(6));
    // Three changes of the range and one of the plain constant. The range event was raised three
    // times, so the unlisted value 50 raised it too.
    EXPECT_EQ(root.mConstantChanged.size(), 4);
    EXPECT_EQ(root.mConstantChanged.last(), constant);
    EXPECT_EQ(root.mRangeChanged.size(), 3);

    // Measurements of other sensors are not announced.
    KorvoMeasurement stranger;
    sensor.NotifyConstantChanged(&stranger);
    sensor.NotifyConstantChanged(nullptr);
    EXPECT_EQ(root.mConstantChanged.size(), 4);
}

TEST(SensorAvailabilityTest, RemovalIsRefusedWhileInUsePinnedOrRefusedByAHandler)
{
    Root root;
    Sensor sensor;
    sensor.IncrementUsageCount();
    EXPECT_FALSE(sensor.CanRemove());
    // Being in use is decided before the handlers are asked, so no query is raised.
    EXPECT_EQ(root.mQueries, 0);
    sensor.DecrementUsageCount();
    EXPECT_TRUE(sensor.CanRemove());
    EXPECT_EQ(root.mQueries, 1);
    root.mRefuseRemoval = true;
    // This refusal comes from the handler and so counts as the second query; the pinned sensor
    // below is refused without a third.
    EXPECT_FALSE(sensor.CanRemove());
    root.mRefuseRemoval = false;
    sensor.SetPinned(true);
    EXPECT_FALSE(sensor.CanRemove());
    EXPECT_EQ(root.mQueries, 2);
}

TEST(SensorAvailabilityTest, APhotogateTimerIsRemovableOnlyFromAnExpansionPort)
{
    // The two rows of type 13 differ only in the channel id, 1 against 45, so the interface type
    // alone does not decide whether the timer can go.
    struct Case
    {
        const char* name;
        int32_t interfaceType;
        int32_t channelID;
        int32_t channelKind;
        bool removable;
    } cases[] = {
        {"sensor-bus port", 3, 1, 2, false},
        {"universal interface port", 13, 1, 2, false},
        {"auxiliary analog input", 13, 45, 2, true},
        {"on no channel", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        Root root;
        Interface interface(c.interfaceType);
        Sensor timer;
        timer.BuildElement(QStringLiteral(" IsPhotogateTimer=\"1\""), QString(), 0.1, 0.0);
        ASSERT_TRUE(timer.IsPhotogateTimer()) << c.name;
        // Type 0 stands for a timer attached to nothing; the interface object exists but is not
        // linked to it.
        if (c.interfaceType != 0) {
            timer.SetInterfaceOnly(&interface);
            timer.mChannels = {interface.AddChannel(c.channelID, c.channelKind)};
        }
        EXPECT_EQ(timer.CanRemove(), c.removable) << c.name;
        // The handlers are asked once in every row, including those where the port makes the
        // answer no.
        EXPECT_EQ(root.mQueries, 1) << c.name;
    }
}

TEST(SensorAvailabilityTest, DisplayOrderComesFromTheChannelsThatHoldTheSensor)
{
    Root root;
    Interface interface(1030);
    Sensor sensor;
    // Without an interface the sensor has no order and is not first in it, yet it does count as
    // the first sensor on its interface.
    EXPECT_EQ(sensor.GetDisplayOrder(), -1);
    EXPECT_FALSE(sensor.IsFirstInDisplayOrder());
    EXPECT_TRUE(sensor.IsFirstSensorOnInterface());
    Channel* first = interface.AddChannel(1);
    Channel* second = interface.AddChannel(2);
    second->SetSensor(&sensor);
    sensor.mChannels = {second};
    second->SetSensorDisplayOrder(0);
    first->SetSensorDisplayOrder(1);
    // The interface does not use a display order yet, so -1 is reported although the channel holds
    // 0. IsFirstInDisplayOrder reads the channel's order regardless of that switch.
    EXPECT_EQ(sensor.GetDisplayOrder(), -1);
    EXPECT_TRUE(sensor.IsFirstInDisplayOrder());
    // While the switch is off, the position of the channel counts, and the sensor sits on the
    // second one.
    EXPECT_FALSE(sensor.IsFirstSensorOnInterface());
    interface.mDisplayOrder = true;
    EXPECT_EQ(sensor.GetDisplayOrder(), 0);
    EXPECT_TRUE(sensor.IsFirstSensorOnInterface());
    // With no order on the channel, the sensor's index on the interface decides instead: 2 is not
    // first, 0 is.
    second->SetSensorDisplayOrder(-1);
    interface.mSensorIndex = 2;
    EXPECT_FALSE(sensor.IsFirstInDisplayOrder());
    interface.mSensorIndex = 0;
    EXPECT_TRUE(sensor.IsFirstInDisplayOrder());
}

TEST(SensorAvailabilityTest, ASensorOnSeveralChannelsTakesTheOrderOfItsChannels)
{
    Root root;
    Interface interface(1030);
    interface.mDisplayOrder = true;
    Sensor sensor;
    sensor.SetInterfaceOnly(&interface);
    Channel* first = interface.AddChannel(1);
    Channel* second = interface.AddChannel(2);
    first->SetSensor(&sensor);
    second->SetSensor(&sensor);
    first->SetSensorDisplayOrder(2);
    second->SetSensorDisplayOrder(1);
    // The reverse of the interface's channel order, so the two lookups below start from different
    // channels.
    sensor.mChannels = {second, first};
    // The display order is that of the interface's first channel holding the sensor ...
    EXPECT_EQ(sensor.GetDisplayOrder(), 2);
    // ... while the first place is decided in the sensor's own channel order.
    EXPECT_FALSE(sensor.IsFirstInDisplayOrder());
    second->SetSensorDisplayOrder(-1);
    first->SetSensorDisplayOrder(0);
    EXPECT_TRUE(sensor.IsFirstInDisplayOrder());
    first->SetSensor(nullptr);
    second->SetSensor(nullptr);
    // The sensor still lists both channels, but neither holds it any more, and the lookup goes by
    // what the channels hold.
    EXPECT_EQ(sensor.GetDisplayOrder(), -1);
}

TEST(SensorAvailabilityTest, OnlyWirelessInterfacesHaveASensorThatIsNotFirst)
{
    // Types 1024 and 1279 count as wireless and 1280 no longer does; 24 and 29 behave like
    // wireless ones. Other types always answer true. Without a display order the sensor must sit
    // on the first channel, or the interface must have just one. With a display order the holding
    // channel must have order 0, so a sensor on the first channel with order 1 is not first.
    struct Case
    {
        const char* name;
        int32_t type;
        int channels;
        int holding; // index of the channel holding the sensor, -1 for none
        bool displayOrder;
        int32_t order; // of the holding channel
        bool first;
    } cases[] = {
        {"sensor bus, second channel", 3, 2, 1, false, 0, true},
        {"after the wireless range", 1280, 2, 1, false, 0, true},
        {"wireless, one channel", 1030, 1, -1, false, 0, true},
        {"wireless, no channel", 1030, 0, -1, false, 0, false},
        {"type 24, no channel", 24, 0, -1, false, 0, false},
        {"type 29, second channel", 29, 2, 1, false, 0, false},
        {"wireless, first channel", 1279, 2, 0, false, 0, true},
        {"wireless, ordered first", 1024, 2, 1, true, 0, true},
        {"wireless, ordered second", 1024, 2, 0, true, 1, false},
        {"wireless, ordered, held by none", 1024, 2, -1, true, 0, false},
    };
    for (const Case& c : cases) {
        Root root;
        Interface interface(c.type);
        interface.mDisplayOrder = c.displayOrder;
        Sensor sensor;
        sensor.SetInterfaceOnly(&interface);
        for (int i = 0; i < c.channels; ++i) {
            Channel* channel = interface.AddChannel(i + 1);
            // Channels that do not hold the sensor get 5, so an order of 0 can come only from the
            // holding one.
            channel->SetSensorDisplayOrder(i == c.holding ? c.order : 5);
            if (i == c.holding) {
                channel->SetSensor(&sensor);
            }
        }
        EXPECT_EQ(sensor.IsFirstSensorOnInterface(), c.first) << c.name;
        // The sensor is destroyed before the interface declared above it, so the channels let go
        // of it while it still exists.
        for (auto& channel : interface.mChannels) {
            channel->SetSensor(nullptr);
        }
    }
}
