// Measurement availability from plug detection and parts masks, moving a sensor onto other channels,
// showing and hiding measurements, custom timers and removal queries.
#include "SensorOpsFakes.h"

#include <gtest/gtest.h>

using namespace SensorOpsFakes;

namespace {

const QString kThreeMeasurements = QStringLiteral(R"(
    <Measurement ID="1" Type="RawDigital" DataSize="2" Visible="1"/>
    <Measurement ID="2" Type="RawDigital" DataSize="2" Internal="1"/>
    <Measurement ID="3" Type="LinearConv" Inputs="2" Params="1,0" Visible="1"/>)");

} // namespace

TEST(SensorAvailabilityTest, AChannelWithoutItsPluggedSensorMakesEveryMeasurementUnavailable)
{
    Root root;
    Interface interface;
    Sensor sensor;
    sensor.Build(kThreeMeasurements);
    Channel* first = interface.AddChannel(1);
    Channel* second = interface.AddChannel(2);
    second->SetPlugDetect(true);
    second->SetSensorDetected(false);
    sensor.mChannels = {first, second};
    sensor.UpdateMeasurementAvailability();
    for (KorvoMeasurement* measurement : sensor.GetKorvoMeasurements()) {
        EXPECT_FALSE(measurement->IsAvailable());
    }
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
    sensor.Build(kThreeMeasurements + QStringLiteral(R"(<SupportedCmd ID="64" Size="2"/>)"));
    ASSERT_EQ(sensor.GetStatusReadSize(), 2);
    Channel* channel = interface.AddChannel(1);
    channel->SetSensor(&sensor);
    sensor.mChannels = {channel};
    interface.mStatus = 3;
    sensor.RefreshPartsMask();
    EXPECT_EQ(sensor.GetPartsMask(), 3u);
    EXPECT_EQ(root.mAvailable.size(), 2);
    for (KorvoMeasurement* measurement : sensor.GetKorvoMeasurements()) {
        EXPECT_TRUE(measurement->IsAvailable());
    }

    root.mAvailable.clear();
    interface.mStatus = 1;
    sensor.UpdatePartsAvailability();
    EXPECT_TRUE(sensor.FindMeasurement(1)->IsAvailable());
    EXPECT_FALSE(sensor.FindMeasurement(2)->IsAvailable());
    EXPECT_FALSE(sensor.FindMeasurement(3)->IsAvailable());
    EXPECT_EQ(root.mUnavailable, QVector<Halyx::IMeasurement*>{sensor.FindMeasurement(3)});
    sensor.UpdatePartsAvailability();
    EXPECT_EQ(root.mUnavailable.size(), 1);

    // An unreadable mask (-1) counts every part as present.
    interface.mStatus = -1;
    sensor.UpdatePartsAvailability();
    EXPECT_TRUE(sensor.FindMeasurement(3)->IsAvailable());
    EXPECT_EQ(root.mAvailable, QVector<Halyx::IMeasurement*>{sensor.FindMeasurement(3)});

    // Unplugged, the sensor is not asked.
    interface.mStatus = 0;
    interface.mUnplugged.insert(channel);
    sensor.UpdatePartsAvailability();
    EXPECT_EQ(sensor.GetPartsMask(), 0xFFFFFFFFu);
}

TEST(SensorAvailabilityTest, ReplacedChannelsTakeTheSensorAndItsProbes)
{
    Root root;
    Interface interface;
    Sensor sensor;
    sensor.Build(kThreeMeasurements);
    Channel* a = interface.AddChannel(1);
    Channel* b = interface.AddChannel(2);
    Channel* c = interface.AddChannel(3);
    Channel* d = interface.AddChannel(4);
    a->SetSensor(&sensor);
    b->SetSensor(&sensor);
    b->SetProbeType(4101);
    sensor.mChannels = {a, b};

    EXPECT_FALSE(sensor.ReplaceChannels({b}, {d, c}));
    EXPECT_FALSE(sensor.ReplaceChannels({}, {}));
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

TEST(SensorAvailabilityTest, MeasurementStatesRaiseTheirEvents)
{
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
        Root root;
        Sensor sensor;
        sensor.Build(kThreeMeasurements);
        EXPECT_TRUE(sensor.SetMeasurementState(c.id, c.enabled, c.visible, c.notify, 1)) << c.name;
        KorvoMeasurement* measurement = sensor.FindMeasurement(c.id);
        EXPECT_EQ(measurement->IsInternal(), !c.visible) << c.name;
        EXPECT_EQ(measurement->IsEnabled(), c.enabled) << c.name;
        EXPECT_EQ(root.mAdded.size(), c.added) << c.name;
        EXPECT_EQ(root.mAnnounced.size(), c.announced) << c.name;
        EXPECT_EQ(root.mRemoved.size(), c.removed) << c.name;
        if (c.added != 0) {
            EXPECT_TRUE(root.mAdded[0].second) << c.name;
        }
        EXPECT_FALSE(sensor.SetMeasurementState(9, true, true, false, 0)) << c.name;
    }
}

TEST(SensorAvailabilityTest, CustomTimersTakeTheNextIdsAndDefaultNames)
{
    Root root;
    Sensor sensor;
    sensor.Build(kThreeMeasurements);
    KorvoMeasurement* fourth = sensor.AddCustomTimerMeasurement(QString(), true);
    KorvoMeasurement* fifth = sensor.AddCustomTimerMeasurement(QString(), false);
    KorvoMeasurement* named = sensor.AddCustomTimerMeasurement(QStringLiteral("Swing"), false);
    EXPECT_EQ(fourth->GetID(), 4);
    EXPECT_EQ(fifth->GetID(), 5);
    EXPECT_EQ(fourth->GetName(), QStringLiteral("Custom Timer #4"));
    EXPECT_EQ(fifth->GetName(), QStringLiteral("Custom Timer #5"));
    EXPECT_EQ(named->GetName(), QStringLiteral("Swing"));
    EXPECT_EQ(root.mAdded.size(), 1);
    EXPECT_EQ(sensor.GetMacroList()->FindByMeasurementId(5), fifth->GetMacro());
    EXPECT_EQ(sensor.GetSampleSize(), 4);

    EXPECT_TRUE(sensor.RemoveMeasurement(fifth, true));
    EXPECT_TRUE(fifth->IsInternal());
    EXPECT_TRUE(sensor.ShowMeasurement(fifth));
    EXPECT_FALSE(fifth->IsInternal());
    EXPECT_EQ(root.mAnnounced.size(), 1);
    EXPECT_TRUE(sensor.RemoveMeasurement(fifth, false));
    EXPECT_EQ(sensor.FindMeasurement(5), nullptr);
    EXPECT_EQ(sensor.GetMacroList()->FindByMeasurementId(5), nullptr);
    EXPECT_FALSE(sensor.RemoveMeasurement(fifth, false));
    EXPECT_FALSE(sensor.ShowMeasurement(nullptr));
}

TEST(SensorAvailabilityTest, RemovalIsRefusedWhileInUsePinnedOrRefusedByAHandler)
{
    Root root;
    Sensor sensor;
    sensor.IncrementUsageCount();
    EXPECT_FALSE(sensor.CanRemove());
    EXPECT_EQ(root.mQueries, 0);
    sensor.DecrementUsageCount();
    EXPECT_TRUE(sensor.CanRemove());
    EXPECT_EQ(root.mQueries, 1);
    root.mRefuseRemoval = true;
    EXPECT_FALSE(sensor.CanRemove());
    root.mRefuseRemoval = false;
    sensor.SetPinned(true);
    EXPECT_FALSE(sensor.CanRemove());
    EXPECT_EQ(root.mQueries, 2);
}

TEST(SensorAvailabilityTest, DisplayOrderComesFromTheChannelsThatHoldTheSensor)
{
    Root root;
    Interface interface(1030);
    Sensor sensor;
    EXPECT_EQ(sensor.GetDisplayOrder(), -1);
    EXPECT_FALSE(sensor.IsFirstInDisplayOrder());
    EXPECT_TRUE(sensor.IsFirstSensorOnInterface());
    Channel* first = interface.AddChannel(1);
    Channel* second = interface.AddChannel(2);
    second->SetSensor(&sensor);
    sensor.mChannels = {second};
    second->SetSensorDisplayOrder(0);
    first->SetSensorDisplayOrder(1);
    EXPECT_EQ(sensor.GetDisplayOrder(), -1);
    EXPECT_TRUE(sensor.IsFirstInDisplayOrder());
    EXPECT_FALSE(sensor.IsFirstSensorOnInterface());
    interface.mDisplayOrder = true;
    EXPECT_EQ(sensor.GetDisplayOrder(), 0);
    EXPECT_TRUE(sensor.IsFirstSensorOnInterface());
    second->SetSensorDisplayOrder(-1);
    interface.mSensorIndex = 2;
    EXPECT_FALSE(sensor.IsFirstInDisplayOrder());
    interface.mSensorIndex = 0;
    EXPECT_TRUE(sensor.IsFirstInDisplayOrder());
}
