/*
 * Runs the matcher against fake hardware and checks what it writes into a mapper and which number
 * Match returns. A description is loaded first, then Match tries to pair it, from strict to loose,
 * and may create what is missing if a constructor was set. In these tests 1 stands for a strict
 * pairing, 2 for one that ignores the channel, 3 for looser pairing such as by score, 4 and 5 for
 * results that needed creation, and 0 for gaps with nothing created. Finished descriptions leave
 * the matcher, while unfinished ones stay and can be inspected.
 */
#include "hardware/FakeMatchHardware.h"
#include "hardware/matching/MatchingTestTools.h"
#include "hardware/matching/ZHardwareMapper.h"
#include "hardware/matching/ZHardwareMatcher.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSet>

namespace {

// A matcher as the block-program import derives it: it notes the descriptions it cannot create.
class NotingMatcher : public ZHardwareMatcher, public ZEventHandlerHost
{
public:
    NotingMatcher()
    {
        // The matcher subscribes to its own events, so errors and creations land in one list, in
        // the order in which they were raised.
        ErrorEvent.AddHandler(MakeDelegate(this, &NotingMatcher::OnError));
        CreateEvent.AddHandler(MakeDelegate(this, &NotingMatcher::OnCreate));
    }
    void OnInterfaceNotCreatable(InterfaceDescription& description) override
    {
        mNotCreatable.append(description.EUID);
    }
    void OnError(ZHardwareMatcher&, const ZHardwareMatcherErrorEventArgs& args)
    {
        mEvents << QStringLiteral("error %1 type %2").arg(args.Code).arg(args.InterfaceType);
    }
    void OnCreate(ZHardwareMatcher&, const ZHardwareMatcherCreateEventArgs& args)
    {
        mEvents << QStringLiteral("created %1").arg(args.InterfaceType);
        mCreatedIds.append(args.InterfaceEUID);
    }

    QVector<QUuid> mNotCreatable;
    QStringList mEvents;
    QVector<QUuid> mCreatedIds;
};

// Connected hardware, a matcher over it and its mapper, for tests that compare several set-ups.
struct Scene
{
    // Members are built in this order and destroyed in reverse. The root and the constructor are
    // given the world, so it must come first.
    MatchWorld world;
    MatchRoot root{world};
    MatchConstructor constructor{world};
    ZHardwareMatcher matcher;
    ZHardwareMapper mapper;

    // Reads the description and matches it, through the constructor when creation is allowed.
    int Match(const QString& children, bool create)
    {
        // Without a constructor Match can pair but not create, so missing parts stay missing.
        if (create) {
            matcher.SetHardwareConstructor(&constructor);
        }
        QDomDocument document;
        matcher.LoadRequiredHardware(HardwareElement(document, children));
        return matcher.Match(mapper);
    }
};

class ZHardwareMatcherTest : public ::testing::Test, public ZEventHandlerHost
{
protected:
    ZHardwareMatcherTest()
    {
        // This event arrives through the root, not the matcher, so the notes check a second path
        // by which created interfaces are announced.
        mRoot.InterfaceMatchFailed.AddHandler(MakeDelegate(this, &ZHardwareMatcherTest::OnMatchFailed));
    }

    void OnMatchFailed(Halyx::IHalyx&, Halyx::InterfaceMatchFailedEventArgs& args)
    {
        mFailed << QStringLiteral("%1/%2 %3").arg(args.mType).arg(args.mSubType).arg(args.mTypeName);
        mFailedInterfaces.append(args.mInterface);
    }

    int Match(const QString& children)
    {
        QDomDocument document;
        mMatcher.LoadRequiredHardware(HardwareElement(document, children));
        return mMatcher.Match(mMapper);
    }

    void UseConstructor() { mMatcher.SetHardwareConstructor(&mConstructor); }

    MatchWorld mWorld;
    MatchRoot mRoot{mWorld};
    MatchConstructor mConstructor{mWorld};
    ZHardwareMapper mMapper;
    NotingMatcher mMatcher;
    QStringList mFailed;
    QVector<Halyx::IInterface*> mFailedInterfaces;
};

TEST_F(ZHardwareMatcherTest, AnEmptyDescriptionMatchesAtOnceAndWritesNothing)
{
    mWorld.AddInterface(7).AddChannels(3, 2, 1);
    UseConstructor();

    EXPECT_EQ(Match(QString()), 1);
    EXPECT_FALSE(mMapper.HasAny());
    EXPECT_TRUE(mConstructor.mCalls.isEmpty());
}

TEST_F(ZHardwareMatcherTest, ExactPairingRecordsEveryObjectAsTheOriginal)
{
    // This interface comes first but has subtype 1 and its sensor on channel 1, so a match on type
    // alone would pick the wrong one.
    MatchInterface& other = mWorld.AddInterface(7, 1);
    other.AddChannels(3, 2, 1);
    other.PlugSensor(100, {1});
    MatchInterface& live = mWorld.AddInterface(7, 0);
    live.AddChannels(3, 2, 1);
    MatchSensor& sensor = live.PlugSensor(100, {2});
    // It has the same number 1 as the next measurement but is added with the flag set; description
    // 21 must pass it over and land on the one after it.
    sensor.AddMeasurement(1, true);
    MatchMeasurement& first = sensor.AddMeasurement(1);
    MatchMeasurement& second = sensor.AddMeasurement(2);
    MatchOutput& output = live.AddOutput(14, 5);

    // The measurements are described as 2, then 1, the reverse of the sensor's own order, so
    // pairing by position would swap them.
    const int result = Match(InterfaceXml(1, 7, 0) + SensorXml(10, 1, 100, 2) + MeasurementXml(20, 10, 2) +
                             MeasurementXml(21, 10, 1) + OutputXml(30, 1, 14, 5));

    EXPECT_EQ(result, 1);
    EXPECT_EQ(mMapper.GetInterface(Id(1)), &live);
    EXPECT_EQ(mMapper.GetSensorMap().value(Id(10)), &sensor);
    EXPECT_EQ(mMapper.GetMeasurementMap().value(Id(20)), &second);
    EXPECT_EQ(mMapper.GetMeasurementMap().value(Id(21)), &first);
    EXPECT_EQ(mMapper.GetOutputMap().value(Id(30)), &output);
    for (uint id : {1u, 10u, 20u, 21u, 30u}) {
        EXPECT_FALSE(mMapper.IsSubstitute(Id(id))) << id;
    }
    // A complete pairing takes its descriptions out of the matcher, which leaves nothing for a
    // later stage.
    EXPECT_TRUE(mMatcher.GetInterfaceDescriptions().isEmpty());
}

TEST_F(ZHardwareMatcherTest, TheChannelDecidesWhichPassPairsASensor)
{
    struct Case
    {
        const char* name;
        QVector<int32_t> liveChannels; // channels the live sensor occupies
        int describedChannel;
        int result;
    };
    // A live sensor on channels {1, 2} passes the strict stage for described channel -1, which
    // fits anywhere, but not for channel 1, since the sensor occupies more than that one channel.
    // The stage without the channel check then accepts it, and the result is 2.
    const Case cases[] = {
        {"one channel, same number", {2}, 2, 1},
        {"unknown channel", {1, 2}, -1, 1},
        {"two channels pair only without the channel check", {1, 2}, 1, 2},
        {"another channel pairs only without the channel check", {3}, 2, 2},
    };
    for (const Case& c : cases) {
        Scene scene;
        MatchInterface& live = scene.world.AddInterface(7);
        live.AddChannels(3, 3, 1);
        MatchSensor& sensor = live.PlugSensor(100, c.liveChannels);

        EXPECT_EQ(scene.Match(InterfaceXml(1, 7) + SensorXml(10, 1, 100, c.describedChannel), false),
                  c.result)
            << c.name;
        EXPECT_EQ(scene.mapper.GetSensorMap().value(Id(10)), &sensor) << c.name;
        // Pairing without the channel check still counts as finding the original sensor, so the
        // flag stays false for result 2 as well.
        EXPECT_FALSE(scene.mapper.IsSubstitute(Id(10))) << c.name;
    }
}

TEST_F(ZHardwareMatcherTest, AnInterfaceDescribedWithoutOutputsPairsWithOneThatHasOutputsOnlyByScore)
{
    MatchInterface& live = mWorld.AddInterface(7);
    live.AddChannels(3, 2, 1);
    MatchSensor& sensor = live.PlugSensor(100, {1});
    live.AddOutput(14, 5);

    // The live output 14 has no counterpart in the description, so the stricter stages refuse the
    // interface although type and sensor agree. Scoring accepts it, at the price of the substitute
    // flag on both interface and sensor.
    EXPECT_EQ(Match(InterfaceXml(1, 7) + SensorXml(10, 1, 100, 1)), 3);
    EXPECT_EQ(mMapper.GetInterface(Id(1)), &live);
    EXPECT_EQ(mMapper.GetSensorMap().value(Id(10)), &sensor);
    EXPECT_TRUE(mMapper.IsSubstitute(Id(1)));
    EXPECT_TRUE(mMapper.IsSubstitute(Id(10)));
}

TEST_F(ZHardwareMatcherTest, TheHighestScoreWinsAndTiesGoToTheEarlierInterface)
{
    // Neither carries the described sensor, both have a free sensor channel: equal scores.
    MatchInterface& first = mWorld.AddInterface(7, 2);
    first.AddChannels(3, 2, 1);
    first.AddOutput(14, 9);
    MatchInterface& second = mWorld.AddInterface(7, 2);
    second.AddChannels(3, 2, 1);
    second.AddOutput(14, 9);
    // Another subtype, but the described sensor: 150 more than the subtype's 10.
    MatchInterface& third = mWorld.AddInterface(7, 3);
    third.AddChannels(3, 2, 1);
    third.PlugSensor(300, {1});
    third.AddOutput(14, 9);

    // Sensor 999 is nowhere among the hardware, which keeps both descriptions incomplete. For
    // description 2 the subtype speaks for the first two interfaces, but sensor 300 on the third
    // outweighs it.
    const int result = Match(InterfaceXml(1, 7, 2) + SensorXml(10, 1, 999, 1) + OutputXml(11, 1, 14, 9) +
                             InterfaceXml(2, 7, 2) + SensorXml(20, 2, 300, 1) + SensorXml(21, 2, 999, 2) +
                             OutputXml(22, 2, 14, 9));

    // Nothing is complete and nothing may be created.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(mMapper.GetInterface(Id(1)), &first);
    EXPECT_EQ(mMapper.GetInterface(Id(2)), &third);
    EXPECT_FALSE(mMapper.ContainsSensor(Id(10)));
    EXPECT_TRUE(mMapper.IsSubstitute(Id(20)));
    EXPECT_EQ(mMatcher.GetInterfaceDescriptions().size(), 2);
    // An incomplete description stays in the matcher but remembers its partner, so that creation
    // can fill the gaps on that interface instead of making another one.
    EXPECT_EQ(mMatcher.GetInterfaceDescriptions().value(Id(1)).Paired, &first);
}

TEST_F(ZHardwareMatcherTest, AnAccessoryPairsExactlyOrWithTheLastCartWithoutAccessory)
{
    MatchInterface& fitted = mWorld.AddInterface(1029, 1);
    // Accessory 5 is not asked for by a description, so this cart fits neither the exact rule nor
    // the one for bare carts.
    fitted.mAccessoryDeviceType = 5;
    MatchInterface& bare = mWorld.AddInterface(1029, 1);
    MatchInterface& lastBare = mWorld.AddInterface(1029, 2);
    MatchInterface& exact = mWorld.AddInterface(1029, 2);
    exact.mAccessoryDeviceType = 7;
    UseConstructor();

    const int result =
        Match(AccessoryXml(1, 1029, 2, 7) + InterfaceXml(1, 1029, 2) + AccessoryXml(2, 1029, 1, 3));

    EXPECT_EQ(result, 3);
    EXPECT_EQ(mMapper.GetInterface(Id(1)), &exact);
    // The description asks for subtype 1, yet the later bare cart with subtype 2 gets it: the
    // fallback does not insist on the subtype and takes the last free cart. The pairing is read
    // back through GetInterface, although it came from an accessory description.
    EXPECT_EQ(mMapper.GetInterface(Id(2)), &lastBare);
    EXPECT_FALSE(mMapper.IsSubstitute(Id(2)));
    EXPECT_EQ(lastBare.mAccessoryDeviceType, 3);
    EXPECT_EQ(bare.mAccessoryDeviceType, 0);
    EXPECT_EQ(mConstructor.mCalls, QStringList{QStringLiteral("accessory 3 on 1029")});
    EXPECT_FALSE(mMapper.ContainsAccessory(Id(1)));
}

TEST_F(ZHardwareMatcherTest, AWirelessActuonWhosePortHoldsAnotherSensorIsNeverChosenByScore)
{
    MatchInterface& actuon = mWorld.AddInterface(1057, 0);
    actuon.AddChannels(3, 2, 0);
    actuon.PlugSensor(5, {0});
    actuon.AddOutput(14, 4);

    // Type and output agree and would otherwise earn a score. The port holds sensor 5 while sensor
    // 2 is described, and that alone rules the interface out.
    EXPECT_EQ(Match(InterfaceXml(1, 1057) + SensorXml(10, 1, 2, 0) + OutputXml(11, 1, 14, 4)), 0);
    EXPECT_FALSE(mMapper.HasAny());
    EXPECT_EQ(mMatcher.GetInterfaceDescriptions().value(Id(1)).Paired, nullptr);
}

TEST_F(ZHardwareMatcherTest, PartialPairingsWithNothingCreatedGiveZeroAndWithCreationFour)
{
    for (const bool create : {false, true}) {
        Scene scene;
        MatchInterface& live = scene.world.AddInterface(7);
        live.AddChannels(3, 2, 1);
        MatchSensor& sensor = live.PlugSensor(100, {1});

        // Sensor 200 has no live counterpart. Without creation the partial pairing gives 0, yet
        // its mapper entries remain, so a caller must not take 0 to mean an empty mapper.
        EXPECT_EQ(
            scene.Match(InterfaceXml(1, 7) + SensorXml(10, 1, 100, 1) + SensorXml(11, 1, 200, 2), create),
            create ? 4 : 0);
        const ZHardwareMapper& mapper = scene.mapper;
        EXPECT_EQ(mapper.GetInterface(Id(1)), &live);
        EXPECT_EQ(mapper.GetSensorMap().value(Id(10)), &sensor);
        EXPECT_FALSE(mapper.IsSubstitute(Id(10)));
        if (create) {
            // The missing sensor goes on its described channel of the partly paired interface.
            EXPECT_EQ(scene.constructor.mCalls, QStringList{QStringLiteral("sensor 200 on 2 (2)")});
            EXPECT_EQ(mapper.GetSensorMap().value(Id(11)), live.FindChannel(2)->mSensor);
            EXPECT_TRUE(mapper.IsSubstitute(Id(11)));
        } else {
            EXPECT_FALSE(mapper.ContainsSensor(Id(11)));
        }
    }
}

TEST_F(ZHardwareMatcherTest, WithNoHardwareEverythingCreatableIsCreatedAndReported)
{
    UseConstructor();
    // Gives a created interface channels 1 and 2 for sensors and channel 5 for an output, so that
    // the described parts find a place.
    mConstructor.mLayout = [](MatchInterface& interface) {
        interface.AddChannels(2, 2, 1);
        interface.AddChannels(4, 1, 5);
    };
    mConstructor.mMeasurementsOf[100] = {1, 2};

    const int result = Match(
        AccessoryXml(1, 1029, 1, 3) + InterfaceXml(1, 1029, 1) + // a cart and its accessory
        InterfaceXml(2, 7) + SensorXml(20, 2, 100, 2) + MeasurementXml(21, 20, 2) + OutputXml(22, 2, 14, 5) +
        InterfaceXml(3, 3) + SensorXml(30, 3, 300, 1) + SensorXml(31, 3, 301, -1) + // wired, no outputs
        InterfaceXml(4, 1058, 0));                                                  // wireless, no outputs

    EXPECT_EQ(result, 5);
    EXPECT_EQ(mConstructor.mCalls,
              QStringList({QStringLiteral("interface 1029/1"), QStringLiteral("accessory 3 on 1029"),
                           QStringLiteral("interface 7/0"), QStringLiteral("sensor 100 on 2 (2)"),
                           QStringLiteral("output 14"), QStringLiteral("sensor 300 on none (0)"),
                           QStringLiteral("sensor 301 on none (0)"), QStringLiteral("interface 1058/0")}));
    // The cart is absent from these events and from the root's notes: creating one for an
    // accessory description is not announced, in contrast to interfaces 7 and 1058.
    EXPECT_EQ(mMatcher.mEvents, QStringList({QStringLiteral("created 7"), QStringLiteral("created 1058")}));
    EXPECT_EQ(mFailed, QStringList({QStringLiteral("7/0 IFace #7"), QStringLiteral("1058/0 IFace #1058")}));
    ASSERT_EQ(mFailedInterfaces.size(), 2);
    // The event carries the id of the live interface that the root reported, which ties the two
    // notifications to one object.
    EXPECT_EQ(mMatcher.mCreatedIds[0], mFailedInterfaces[0]->GetEUID());

    MatchInterface& cart = *mWorld.mInterfaces[0];
    MatchInterface& wired = *mWorld.mInterfaces[1];
    EXPECT_EQ(mMapper.GetInterface(Id(1)), &cart);
    EXPECT_TRUE(mMapper.IsSubstitute(Id(1)));
    EXPECT_EQ(cart.mConnectionPolls, 1);
    EXPECT_EQ(mMapper.GetInterface(Id(2)), &wired);
    EXPECT_EQ(mMapper.GetSensorMap().value(Id(20)), wired.FindChannel(2)->mSensor);
    // Measurement 2 sits at index 1 because the fake sensor lists 1 and 2; the lookup has to go by
    // number.
    EXPECT_EQ(mMapper.GetMeasurementMap().value(Id(21)), wired.mSensors[0]->mMeasurements[1].get());
    EXPECT_EQ(mMapper.GetOutputMap().value(Id(22)), wired.FindChannel(5)->mOutput);
    // A wired interface without outputs is not created: its sensors become free ones.
    EXPECT_FALSE(mMapper.ContainsInterface(Id(3)));
    EXPECT_EQ(mMapper.GetSensorMap().value(Id(30)), mWorld.mFreeSensors[0].get());
    EXPECT_TRUE(mMapper.IsSubstitute(Id(31)));
    // Index 2 in the world is the wireless interface, which shows that nothing was added there for
    // description 3.
    EXPECT_EQ(mMapper.GetInterface(Id(4)), mWorld.mInterfaces[2].get());
    EXPECT_EQ(mMatcher.GetInterfaceDescriptions().keys(), QList<QUuid>{Id(3)});
    EXPECT_TRUE(mMatcher.GetAccessoryDescriptions().isEmpty());
}

TEST_F(ZHardwareMatcherTest, ABarredTypeWithOutputsIsReportedAndLeftWhileTheRestGoesOn)
{
    UseConstructor();
    mMatcher.AddNonCreatableType(9);
    mMatcher.AddNonCreatableType(11);

    // Three outcomes in one run: type 9 is barred and has an output, so it raises an error; type
    // 11 is barred without outputs and passes silently; type 16 is created. The result is still 5,
    // so a caller has to look at the remaining descriptions to learn what was left out.
    const int result = Match(InterfaceXml(1, 9) + OutputXml(10, 1, 14, 4) + InterfaceXml(2, 11) +
                             InterfaceXml(3, 16) + OutputXml(30, 3, 14, 4));

    EXPECT_EQ(result, 5);
    EXPECT_EQ(mMatcher.mEvents,
              QStringList({QStringLiteral("error 0 type 9"), QStringLiteral("created 16")}));
    EXPECT_EQ(mMatcher.mNotCreatable, QVector<QUuid>{Id(1)});
    EXPECT_EQ(mConstructor.mCalls,
              QStringList({QStringLiteral("interface 16/0"), QStringLiteral("output 14")}));
    EXPECT_EQ(mMatcher.GetInterfaceDescriptions().keys(), QList<QUuid>({Id(1), Id(2)}));
}

TEST_F(ZHardwareMatcherTest, MissingSensorsGoOnTheirChannelThenTheLowestFreeOneThenNowhere)
{
    // Two analog channels; the second is taken by a sensor no description wants.
    MatchInterface& live = mWorld.AddInterface(7);
    live.AddChannels(2, 2, 1);
    live.PlugSensor(900, {2});
    live.AddOutput(14, 5);
    UseConstructor();

    // Channel 2 is taken, so sensor 100 moves to channel 1, the lowest free one. Sensor 101 then
    // finds both channels taken and is created as a free sensor with -1. Sensor 102 names channel
    // 77, which the interface lacks, and becomes a free sensor with 0.
    const int result = Match(InterfaceXml(1, 7) + OutputXml(10, 1, 14, 5) + SensorXml(11, 1, 100, 2) +
                             SensorXml(12, 1, 101, 2) + SensorXml(13, 1, 102, 77));

    // The score pass paired the interface but not all its sensors, so only creation counts.
    EXPECT_EQ(result, 5);
    // No interface had to be created, so the root reports nothing even though sensors were
    // missing.
    EXPECT_TRUE(mFailed.isEmpty());
    EXPECT_EQ(mConstructor.mCalls,
              QStringList({QStringLiteral("sensor 100 on 1 (1)"), QStringLiteral("sensor 101 on none (-1)"),
                           QStringLiteral("sensor 102 on none (0)")}));
    EXPECT_EQ(mMapper.GetSensorMap().value(Id(11)), live.FindChannel(1)->mSensor);
    EXPECT_EQ(mMapper.GetSensorMap().value(Id(12)), mWorld.mFreeSensors[0].get());
    EXPECT_EQ(mMapper.GetSensorMap().value(Id(13)), mWorld.mFreeSensors[1].get());
    EXPECT_TRUE(mMapper.IsSubstitute(Id(13)));
}

TEST_F(ZHardwareMatcherTest, SensorsOfAPairedWirelessInterfaceAreNotHandedToAnotherDescription)
{
    for (const int32_t type : {1058, 7}) {
        Scene scene;
        MatchInterface& live = scene.world.AddInterface(type);
        live.AddChannels(3, 1, 0);
        MatchSensor& held = live.PlugSensor(5, {0});

        // Description 1 pairs with the live interface but names no sensor, which leaves sensor 5
        // unclaimed. Description 2 has no interface to pair with and wants sensor 5 on an unknown
        // channel. With type 7 it gets the held sensor; with wireless type 1058 that sensor is
        // withheld and a free one is created. The result is 3 either way.
        EXPECT_EQ(scene.Match(InterfaceXml(1, type) + InterfaceXml(2, 3) + SensorXml(20, 2, 5, -1), true), 3)
            << type;
        const ZHardwareMapper& mapper = scene.mapper;
        EXPECT_EQ(mapper.GetInterface(Id(1)), &live) << type;
        if (type == 7) {
            EXPECT_EQ(mapper.GetSensorMap().value(Id(20)), &held);
            EXPECT_FALSE(mapper.IsSubstitute(Id(20)));
            EXPECT_TRUE(scene.constructor.mCalls.isEmpty());
        } else {
            ASSERT_EQ(scene.world.mFreeSensors.size(), 1u);
            EXPECT_EQ(mapper.GetSensorMap().value(Id(20)), scene.world.mFreeSensors[0].get());
            EXPECT_TRUE(mapper.IsSubstitute(Id(20)));
            EXPECT_EQ(scene.constructor.mCalls, QStringList{QStringLiteral("sensor 5 on none (0)")});
        }
    }
}

TEST_F(ZHardwareMatcherTest, ACartPairedAsAnInterfaceGetsItsDescribedAccessoryFittedWhenCreationIsAllowed)
{
    for (const bool create : {false, true}) {
        Scene scene;
        MatchInterface& cart = scene.world.AddInterface(1029, 1);

        // With creation allowed, the accessory is fitted to the paired cart, its description is
        // used up and the interface counts as a substitute. Without it the cart is still paired,
        // unflagged, and the accessory description stays in the matcher.
        EXPECT_EQ(scene.Match(AccessoryXml(1, 1029, 1, 3) + InterfaceXml(1, 1029, 1), create), 3) << create;
        EXPECT_EQ(scene.mapper.GetInterface(Id(1)), &cart) << create;
        EXPECT_EQ(scene.mapper.IsSubstitute(Id(1)), create);
        EXPECT_EQ(cart.mAccessoryDeviceType, create ? 3 : 0);
        EXPECT_EQ(scene.matcher.GetAccessoryDescriptions().size(), create ? 0 : 1);
        // The cart was already connected, so it is not polled, unlike a newly created cart, which
        // is polled once.
        EXPECT_EQ(cart.mConnectionPolls, 0);
    }
}

TEST_F(ZHardwareMatcherTest, OnlyTheFirstDigitalAndAnalogChannelsOfAnInterfaceTakeMissingSensors)
{
    struct Case
    {
        int32_t type;
        int32_t kind;
        int32_t channel;
        const char* call;
    };
    // Four channels of a kind count, two on an interface of type 22; sensor-bus ports all count.
    const Case cases[] = {
        {7, 1, 4, "sensor 100 on 4 (4)"},     {7, 1, 5, "sensor 100 on none (0)"},
        {22, 1, 2, "sensor 100 on 2 (2)"},    {22, 1, 3, "sensor 100 on none (0)"},
        {22, 2, 3, "sensor 100 on none (0)"}, {22, 3, 5, "sensor 100 on 5 (5)"},
    };
    for (const Case& c : cases) {
        Scene scene;
        MatchInterface& live = scene.world.AddInterface(c.type);
        live.AddChannels(c.kind, 5, 1);
        live.AddOutput(14, 9);

        // The matching output lets scoring pair the interface, so creation works on its live
        // channels. For type 7 and kind 1, channel 5 exists but is past the fourth, so the sensor
        // becomes a free one even though channels 1 to 4 are empty: going past the limit does not
        // lead to the lowest free channel.
        scene.Match(InterfaceXml(1, c.type) + OutputXml(10, 1, 14, 9) + SensorXml(11, 1, 100, c.channel),
                    true);
        EXPECT_EQ(scene.constructor.mCalls, QStringList{QLatin1String(c.call)}) << c.type << " " << c.channel;
    }
}

TEST_F(ZHardwareMatcherTest, ArbitraryDescriptionsNeverCrashTheMatcher)
{
    const char* names[] = {"Interface", "HWAccessory", "Sensor", "Measurement", "Output", "Other"};
    // Per attribute the values that may pair with the hardware below, then values that never do.
    struct Attribute
    {
        const char* name;
        QStringList plausible;
    };
    const Attribute attributes[] = {
        {"EUID", {IdText(1), IdText(2), IdText(3), IdText(4)}},
        {"IEUID", {IdText(1), IdText(2), IdText(3)}},
        {"SEUID", {IdText(2), IdText(3), IdText(4)}},
        {"Type", {QStringLiteral("7"), QStringLiteral("1057"), QStringLiteral("1029")}},
        {"SubType", {QStringLiteral("0"), QStringLiteral("1")}},
        {"ID", {QStringLiteral("3"), QStringLiteral("7"), QStringLiteral("14")}},
        {"Channel", {QStringLiteral("-1"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("4")}},
        {"AccessoryDeviceType", {QStringLiteral("0"), QStringLiteral("3")}},
    };
    const QString junk[] = {QStringLiteral("2147483647"), QStringLiteral("-2147483648"), QStringLiteral("x"),
                            QString(), QStringLiteral("{not-an-id}")};
    // The fixed seed gives the same sequence on each run, so a failure can be repeated. Adding or
    // reordering a draw shifts the later rounds and can change which results are reached.
    QRandomGenerator random(27);
    QSet<int> results;
    for (int round = 0; round < 2000; ++round) {
        Scene scene;
        for (int i = 0; i < 3; ++i) {
            MatchInterface& interface =
                scene.world.AddInterface(random.bounded(3) == 0 ? 1057 : 7, random.bounded(2));
            interface.AddChannels(1 + random.bounded(4), 1 + random.bounded(3), random.bounded(3) - 1);
            interface.PlugSensor(random.bounded(2) == 0 ? 7 : 3, {random.bounded(3)});
            if (random.bounded(3) == 0) {
                interface.AddOutput(random.bounded(2) == 0 ? 14 : 7, 4);
            }
        }
        scene.world.AddFreeSensor(3);
        QString children;
        for (int e = 1 + random.bounded(8); e > 0; --e) {
            children += QStringLiteral("<%1").arg(QLatin1String(names[random.bounded(6)]));
            // Each attribute at most once, so that the element stays well-formed.
            for (const Attribute& attribute : attributes) {
                // One draw in twelve omits the attribute and one gives junk. The other ten take a
                // plausible value, since descriptions made mostly of junk would rarely pair and
                // would leave the later stages untouched.
                const int pick = random.bounded(12);
                if (pick == 0) {
                    continue;
                }
                const QString value = pick == 1
                                          ? junk[random.bounded(5)]
                                          : attribute.plausible[random.bounded(attribute.plausible.size())];
                children += QStringLiteral(" %1='%2'").arg(QLatin1String(attribute.name), value);
            }
            children += QStringLiteral("/>");
        }
        scene.constructor.mLayout = [](MatchInterface& interface) { interface.AddChannels(3, 2, 0); };
        QDomDocument document;
        // A malformed string would load as nothing and the round would pass without testing
        // anything, so this is asserted first.
        ASSERT_FALSE(HardwareElement(document, children).isNull()) << children.toStdString();
        const int result = scene.Match(children, round % 2 == 0);
        ASSERT_GE(result, 0) << children.toStdString();
        ASSERT_LE(result, 5) << children.toStdString();
        results.insert(result);
    }
    // The rounds reach every pass and the creation step, not only the early answers.
    EXPECT_EQ(results.size(), 6);
}

} // namespace
