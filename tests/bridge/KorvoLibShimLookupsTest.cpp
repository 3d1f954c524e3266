// The bridge's lookups: entries and measurements by EUID, the sensors the tool views pick, interfaces by
// type, the calibration-prompt search, photogate channel choice and the associated-sensor list.
#include "BridgeFixture.h"

#include "core/json/Json.h"

#include <QDomDocument>

#include <gtest/gtest.h>

namespace lookupstest {
using namespace bridgetest;

// An interface channel owned by an adapter sensor, with or without plug detection.
class AdapterChannel : public FakeInterfaceChannel
{
public:
    // The port comes back as 0 for any adapter, so tests built on this channel can tell adapters
    // apart by the returned sensor only.
    Halyx::ISensor* GetDigitalAdapter(int32_t& port) const override
    {
        // Written before the return even when mAdapter is null, so a caller never reads an unset
        // port.
        port = 0;
        return mAdapter;
    }
    bool LacksPlugDetect() const override { return mLacksPlugDetect; }
    // Borrowed, not owned: the sensor belongs to the test. Null, the default, makes this a channel
    // that no adapter claims.
    Halyx::ISensor* mAdapter = nullptr;
    bool mLacksPlugDetect = false;
};

// Lets a test state a sensor's partners directly. The pointers are borrowed, and a link counts in
// one direction only: linking A to B leaves B's own list empty.
class LinkedSensor : public Sensor
{
public:
    using Sensor::Sensor;
    QVector<Halyx::ISensor*> GetLinkedSensors() const override { return mLinked; }
    QVector<Halyx::ISensor*> mLinked;
};

// Reports a cooldown unconditionally, so the bridge's answer in a test depends only on whether the
// sensor currently sits on this interface.
class CoolingInterface : public Interface
{
public:
    bool IsMeltTempCoolingDown() const override { return true; }
};

class KorvoLibShimLookupsTest : public KorvoLibShimTest
{
protected:
    // Makes the sensor and raises the event that gives it an entry in the bridge. Lookups over the
    // bridge's entries need this, while searches such as FindPairableSensor are tested below with
    // Make alone.
    Sensor& Announce(int32_t id)
    {
        Sensor& sensor = Make(id);
        mRoot.Raise(mRoot.SensorAnnounced, sensor);
        return sensor;
    }
    // Interfaces land in the root's list in the order of the calls, and the tests of "first match"
    // searches rely on that order.
    Interface& MakeInterface(int32_t type, bool connected = true)
    {
        mInterfaces.push_back(std::make_unique<Interface>());
        mInterfaces.back()->mType = type;
        mInterfaces.back()->mConnected = connected;
        // The root gets a raw pointer while the fixture keeps ownership. Because the vector holds
        // unique_ptrs, this address and the returned reference stay valid when later calls make
        // the vector grow.
        mRoot.mInterfaces << mInterfaces.back().get();
        return *mInterfaces.back();
    }
    std::vector<std::unique_ptr<Interface>> mInterfaces;
};

// A configured adapter is no longer live: the sensor made on it answers for it.
TEST_F(KorvoLibShimLookupsTest, ConfiguredAdaptersAreNotFoundByTheirEuid)
{
    Sensor& adapter = Announce(266);
    Announce(100);
    // Found before it is configured, so the null below can only come from the configuration and
    // not from an adapter that was never listed.
    ASSERT_NE(mBridge->FindSensorByEuid(adapter.GetEUID()), nullptr);
    mBridge->ReadLists([](const QList<KLSSensorEntry*>& sensors, const QList<KLSMeasurement*>&) {
        // Entries stand in announcement order: index 0 is the adapter 266 and index 1 the sensor
        // 100 that now answers for it.
        sensors[0]->adapterConfiguration = sensors[1];
    });
    EXPECT_EQ(mBridge->FindSensorByEuid(adapter.GetEUID()), nullptr);
    // A null EUID is an ordinary miss and must not match some entry.
    EXPECT_EQ(mBridge->FindSensorByEuid(QUuid()), nullptr);
}

// Measurements are found through the sensor that lists them, by id or by their own EUID.
TEST_F(KorvoLibShimLookupsTest, MeasurementsAreFoundThroughTheirSensor)
{
    Sensor& first = Announce(100);
    Sensor& second = Announce(101);
    // Both sensors have a measurement of the same id.
    auto own = [](Sensor& sensor) {
        // The sensor owns the measurement through a unique_ptr, so the raw pointer returned here
        // stays good as long as the sensor keeps it.
        sensor.mOwned.push_back(std::make_unique<Measurement>());
        sensor.mOwned.back()->mID = 3;
        return sensor.mOwned.back().get();
    };
    FakeHardwareMeasurement* ofFirst = own(first);
    FakeHardwareMeasurement* ofSecond = own(second);
    AddMeasurement(*ofFirst);
    AddMeasurement(*ofSecond);

    // The first sensor's measurement was added earlier and has id 3 as well, so a lookup that went
    // by id alone would return the wrong one here.
    const KLSMeasurement* found = mBridge->FindMeasurementBySensorEuid(second.GetEUID(), 3);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->measurement, ofSecond);
    // Both halves of the key have to match: first a known sensor with an unused id, then a used id
    // with an unknown sensor.
    EXPECT_EQ(mBridge->FindMeasurementBySensorEuid(second.GetEUID(), 4), nullptr);
    EXPECT_EQ(mBridge->FindMeasurementBySensorEuid(QUuid::createUuid(), 3), nullptr);

    found = mBridge->FindMeasurementByEuids(first.GetEUID(), ofFirst->GetEUID());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->measurement, ofFirst);
    // The measurement is listed, but under the other sensor. Its EUID being right is not enough
    // when the sensor's EUID does not go with it.
    EXPECT_EQ(mBridge->FindMeasurementByEuids(second.GetEUID(), ofFirst->GetEUID()), nullptr);

    // What left the lists since an earlier lookup is not found any more.
    mRoot.Remove(*ofSecond, false);
    EXPECT_EQ(mBridge->FindMeasurementBySensorEuid(second.GetEUID(), 3), nullptr);
    // The namesake with id 3 under the first sensor must survive the removal of the second one's
    // measurement.
    ASSERT_NE(mBridge->FindMeasurementBySensorEuid(first.GetEUID(), 3), nullptr);
    // Only the sensor is removed here, with no removal event for its measurement. The lookup
    // starts from the sensor, so the measurement becomes unreachable with it.
    mRoot.Raise(mRoot.SensorRemoved, first);
    EXPECT_EQ(mBridge->FindMeasurementBySensorEuid(first.GetEUID(), 3), nullptr);
}

// The tool views take the first sensor of their model that sits on an interface.
TEST_F(KorvoLibShimLookupsTest, ToolSensorsArePickedInListOrderAmongThoseOnAnInterface)
{
    // Announced first, so it would win if the search went by model and order alone. Without an
    // interface it has to be passed over.
    Sensor& loose = Announce(2079);
    loose.mInterface = nullptr;
    Sensor& first = Announce(2079);
    Announce(2079);
    // The argument is both input and output: null asks for a choice, and the chosen sensor's EUID
    // is written back.
    QUuid euid;
    ASSERT_TRUE(mBridge->ResolveToolSensorByModel(euid));
    EXPECT_EQ(euid, first.GetEUID());
    // The argument now holds the EUID written by the previous call, and a EUID that names a listed
    // tool sensor is accepted as it is.
    EXPECT_TRUE(mBridge->ResolveToolSensorByModel(euid));
    // A EUID that is set but unknown is refused; the search does not fall back to the first tool
    // sensor.
    QUuid unknown = QUuid::createUuid();
    EXPECT_FALSE(mBridge->ResolveToolSensorByModel(unknown));

    QUuid meltTemp;
    // The three listed 2079 sensors do not qualify, so there is nothing to pick yet.
    EXPECT_FALSE(mBridge->ResolveMeltTempSensor(meltTemp));
    Sensor& apparatus = Announce(5000);
    // Set after the announcement, so the search has to read the interface's type when it is asked
    // and cannot rely on what was known when the sensor was listed.
    apparatus.mInterfaceOf.mType = 1065;
    EXPECT_TRUE(mBridge->ResolveMeltTempSensor(meltTemp));
    EXPECT_EQ(meltTemp, apparatus.GetEUID());
}

// Checks first-match order with two interfaces of type 22, the earlier one offline. The flag of
// FindKX700Interface decides whether the offline one may be returned: false gives the first of the
// type, true gives the first that is connected.
TEST_F(KorvoLibShimLookupsTest, InterfacesAreFoundByTypeInTheRootsOrder)
{
    // With no interfaces at all both searches answer null.
    EXPECT_EQ(mBridge->FindKX700Interface(false), nullptr);
    EXPECT_EQ(mBridge->FindModulonDigitalInterface(), nullptr);
    // Matches neither search and stands first, so returning simply the first interface would fail.
    MakeInterface(7);
    Interface& offline = MakeInterface(22, false);
    Interface& online = MakeInterface(22);
    Interface& digital = MakeInterface(1);
    EXPECT_EQ(mBridge->FindKX700Interface(false), &offline);
    EXPECT_EQ(mBridge->FindKX700Interface(true), &online);
    EXPECT_EQ(mBridge->FindModulonDigitalInterface(), &digital);

    // Only a device with a heater reports a cooldown.
    Sensor& plain = Announce(100);
    EXPECT_FALSE(mBridge->IsCooldownActive(plain.GetEUID()));
    CoolingInterface heater;
    Sensor& heated = Announce(2079);
    heated.mInterface = &heater;
    EXPECT_TRUE(mBridge->IsCooldownActive(heated.GetEUID()));
    // A listed sensor that has lost its interface answers false; the missing interface must not be
    // followed.
    heated.mInterface = nullptr;
    EXPECT_FALSE(mBridge->IsCooldownActive(heated.GetEUID()));
}

// Ready, switched-on sensors of the three models are offered once per interface name; the id output
// holds the last sensor looked at.
TEST_F(KorvoLibShimLookupsTest, ThePairableSensorSearchTakesReadySensorsOfTheCalibratableModels)
{
    Sensor& off = Make(2041);
    off.mTurnedOn = false;
    Sensor& other = Make(100);
    QUuid euid;
    int32_t id = 0;
    // Neither sensor fits: 2041 is switched off and 100 is not one of the calibratable models.
    // Both are looked at in turn, so id ends at 100 although nothing was found, while the EUID
    // stays null.
    EXPECT_FALSE(mBridge->FindPairableSensor(QUuid(), euid, id));
    EXPECT_EQ(id, 100);
    EXPECT_TRUE(euid.isNull());

    Sensor& ready = Make(2097);
    EXPECT_TRUE(mBridge->FindPairableSensor(QUuid(), euid, id));
    EXPECT_EQ(euid, ready.GetEUID());
    EXPECT_EQ(id, 2097);
    // Only on the interface asked for.
    Interface home;
    ready.mInterface = &home;
    // The sensor is ready and of a fitting model, but a EUID other than its interface's excludes
    // it. The null EUID used elsewhere in this test means any interface.
    EXPECT_FALSE(mBridge->FindPairableSensor(QUuid::createUuid(), euid, id));
    EXPECT_TRUE(mBridge->FindPairableSensor(home.mEUID, euid, id));
    // Not connected counts as not ready, even for the sensor that was found a moment ago.
    ready.mConnected = false;
    EXPECT_FALSE(mBridge->FindPairableSensor(QUuid(), euid, id));
    (void)other;
}

// The list is built from the root's sensors, and the result is compared as parsed JSON, so spacing
// and key order do not matter.
TEST_F(KorvoLibShimLookupsTest, TheAssociatedSensorListHoldsOnlySensorsWithPartners)
{
    JsonValue list = JsonValue::array();
    mBridge->GetAssociatedSensorList(list);
    EXPECT_EQ(list, JsonValue::array());

    // Built by hand because Make yields plain sensors, which cannot be given partners.
    auto left = std::make_unique<LinkedSensor>(2001);
    auto right = std::make_unique<LinkedSensor>(2001);
    Sensor& alone = Make(100);
    // One direction only: right is named as a partner of left but has no partners of its own, so
    // it gets no object of its own in the list.
    left->mLinked = {right.get()};
    mRoot.mSensors = {left.get(), &alone, right.get()};
    mBridge->GetAssociatedSensorList(list);
    const JsonValue expected =
        JsonValue::parse(QStringLiteral(R"([{"sensorEUID":"%1","associatedSensors":["%2"]}])")
                             .arg(left->GetEUID().toString(), right->GetEUID().toString())
                             .toStdString());
    EXPECT_EQ(list, expected);
    // left and right are destroyed when the test body ends, whereas the root lives on in the
    // fixture. Its raw pointers to them have to go first.
    mRoot.mSensors.clear();
}

// Which of an adapter's three channels a photogate-type sensor takes, from its datasheet's
// "BeamletChannels"; a plugged partner adapter lends its channel for the third.
TEST_F(KorvoLibShimLookupsTest, PhotogateSensorsTakeTheChannelsTheirDatasheetNames)
{
    struct Case
    {
        const char* attribute; // null: no attribute
        int32_t count;
        int32_t adapterChannels;
        // Each digit is an index into the adapter's channels, in the order taken: "02" is the
        // first and the third. Empty means that nothing was taken.
        const char* taken; // positions
        // Not the same as taken being non-empty: asking for 0 channels succeeds with none taken,
        // while asking for 2 of 2 fails with none taken.
        bool chosen;
    };
    // "1" names position 0 and "2" names position 2, so "1,2" with a count of 2 gives "02". An
    // empty part, as in "1,,2", is skipped. If the attribute names another number of channels than
    // the count, it is ignored and the first ones are taken: "2" with a count of 2 gives "01".
    // Without a partner, 3 channels need an adapter with 4.
    const Case cases[] = {
        {nullptr, 1, 3, "0", true},  {"2", 1, 3, "2", true},       {"1,2", 1, 3, "0", true},
        {nullptr, 2, 3, "01", true}, {"1,2", 2, 3, "02", true},    {"1,,2", 2, 3, "02", true},
        {"2", 2, 3, "01", true},     {nullptr, 3, 4, "012", true}, {nullptr, 0, 3, "", true},
        {nullptr, 2, 2, "", false},  {nullptr, 3, 3, "", false},
    };
    Sensor& adapter = Make(266);
    for (const Case& c : cases) {
        // Declared inside the loop, so each case works on new channels and the pointers in
        // channels and result refer to this case only.
        std::vector<std::unique_ptr<AdapterChannel>> owned;
        QVector<Halyx::IInterfaceChannel*> channels;
        for (int32_t i = 0; i < c.adapterChannels; ++i) {
            owned.push_back(std::make_unique<AdapterChannel>());
            owned.back()->mAdapter = &adapter;
            owned.back()->mLacksPlugDetect = true;
            channels << owned.back().get();
        }
        QDomDocument document;
        QDomElement element = document.createElement(QStringLiteral("Sensor"));
        // A null leaves the attribute off the element altogether, which is the case of a datasheet
        // that says nothing.
        if (c.attribute != nullptr) {
            element.setAttribute(QStringLiteral("BeamletChannels"), QString::fromLatin1(c.attribute));
        }
        QVector<Halyx::IInterfaceChannel*> result;
        // Starts as a valid sensor on purpose. Only then does the null expected below show that
        // the call clears this output when no partner lends a channel.
        Halyx::ISensor* partner = &adapter;
        const bool chosen =
            mBridge->SelectBeamletChannels(&adapter, element, channels, c.count, result, &partner);
        QString taken;
        for (Halyx::IInterfaceChannel* channel : result) {
            // Turns each returned pointer back into its index; a channel that is not the adapter's
            // own would show up as -1.
            taken += QString::number(channels.indexOf(channel));
        }
        EXPECT_EQ(taken, QString::fromLatin1(c.taken)) << c.count << " " << (c.attribute ? c.attribute : "-");
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(partner, nullptr);
    }
}

// Same request as the table's case of 3 channels out of 4, but with a second adapter on the
// interface. The third place then goes to that adapter's channel instead of the own channel at
// position 2.
TEST_F(KorvoLibShimLookupsTest, APluggedPartnerAdapterLendsItsChannelForTheThird)
{
    Sensor& adapter = Make(266);
    Sensor& partner = Make(2055);
    Interface& digital = MakeInterface(1);
    AdapterChannel own[3];
    AdapterChannel lent;
    for (AdapterChannel& channel : own) {
        channel.mAdapter = &adapter;
    }
    lent.mAdapter = &partner;
    // The lent channel is reachable only through this list, since it is not among the channels
    // handed to the call below. Its index here, 3, is the position expected at the end.
    digital.mChannels = {&own[0], &own[1], &own[2], &lent};
    QVector<Halyx::IInterfaceChannel*> result;
    Halyx::ISensor* found = nullptr;
    // The last own channel is passed twice to bring the list to four entries. The null element has
    // no attribute, so the default choice applies.
    ASSERT_TRUE(mBridge->SelectBeamletChannels(&adapter, QDomElement(), {&own[0], &own[1], &own[2], &own[2]},
                                               3, result, &found));
    EXPECT_EQ(result, (QVector<Halyx::IInterfaceChannel*>{&own[0], &own[1], &lent}));
    EXPECT_EQ(found, &partner);

    QVector<int32_t> positions;
    // Filters the interface's channels by the adapter that owns them and reports where they stand:
    // only index 3 of the four belongs to the partner.
    EXPECT_EQ(KorvoLibShim::GetAdapterChannels(&digital, &partner, positions, false),
              (QVector<Halyx::IInterfaceChannel*>{&lent}));
    EXPECT_EQ(positions, (QVector<int32_t>{3}));
}

// With no adapter waiting, both a real channel and a null one are answered with false.
TEST_F(KorvoLibShimLookupsTest, AChannelNoAdapterWaitsForChangesNothing)
{
    AdapterChannel channel;
    EXPECT_FALSE(mBridge->ResolvePendingDigitalChannel(&channel));
    EXPECT_FALSE(mBridge->ResolvePendingDigitalChannel(nullptr));
}

// Plain TEST without the fixture: these predicates are static and need neither a bridge nor a
// root. The refused ids 1128 and 2040 lie right next to accepted ones, so a check widened to a
// range would fail.
TEST(KorvoLibShimPredicates, ConfigurationPredicatesByModelAndAbility)
{
    for (int32_t id : {221, 266, 1129, 2055}) {
        EXPECT_TRUE(KorvoLibShim::NeedsChannelConfiguration(id)) << id;
    }
    EXPECT_FALSE(KorvoLibShim::NeedsChannelConfiguration(1128));
    for (int32_t id : {2041, 2042, 2097}) {
        EXPECT_TRUE(KorvoLibShim::CanRecommendCalibration(id)) << id;
    }
    EXPECT_FALSE(KorvoLibShim::CanRecommendCalibration(2040));
    Sensor ozone(2084);
    Sensor plain(100);
    EXPECT_TRUE(KorvoLibShim::IsConfigurableSensor(ozone));
    EXPECT_FALSE(KorvoLibShim::IsConfigurableSensor(plain));
}

} // namespace lookupstest
