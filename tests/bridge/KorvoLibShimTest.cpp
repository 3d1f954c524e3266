// The bridge over a fake hardware root: its live lists as the root's sensor and measurement events come
// and go, the delayed removal of disconnected sensors, and the page events they cause.
#include "BridgeFixture.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// Each case plays a series of root events on one sensor and compares the bridge's whole list
// afterwards, so duplicates and leftovers show as well as omissions.
TEST_F(KorvoLibShimTest, TheSensorListFollowsTheRootsSensorEvents)
{
    enum Step
    {
        Announce,
        Connect,
        Disconnect,
        Remove,
        RemoveOther
    };
    struct Case
    {
        const char* name;
        int32_t id;
        int32_t channelType;
        // Whether the sensors are locked while the steps run. It matters only to the two cases
        // with a digital sensor.
        bool locked;
        std::vector<Step> steps;
        QStringList expected;
    };
    // Repeated events leave one entry. The adapter 2055 that connects before its announcement
    // keeps the entry made by the connection, with -1 in the middle, whereas 266, announced first,
    // gets 0. A digital sensor, channel type 1, is still listed after an unlocked disconnection
    // because its delayed removal has not come due.
    const Case cases[] = {
        {"announced twice", 100, 0, false, {Announce, Announce}, {"100:-1:1"}},
        {"adapter announced", 266, 0, false, {Announce}, {"266:0:0"}},
        {"adapter first connected", 2055, 0, false, {Connect, Announce}, {"2055:-1:0"}},
        {"connected, then announced", 100, 0, false, {Connect, Announce}, {"100:-1:1"}},
        {"announced, then removed", 100, 0, false, {Announce, Remove}, {}},
        {"another sensor removed", 100, 0, false, {Announce, RemoveOther}, {"100:-1:1"}},
        {"analog sensor disconnected", 100, 0, false, {Announce, Disconnect}, {}},
        {"digital sensor disconnected while locked", 100, 1, true, {Announce, Disconnect}, {}},
        {"digital sensor disconnected", 100, 1, false, {Announce, Disconnect}, {"100:-1:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a new bridge; gtest itself would do this only once for the whole loop.
        TearDown();
        SetUp();
        Sensor& sensor = Make(c.id, c.channelType);
        // Never announced to the bridge. Its removal must leave the tested sensor's entry alone.
        Sensor& other = Make(7);
        mBridge->SetSensorsLocked(c.locked);
        for (Step step : c.steps) {
            switch (step) {
            case Announce:
                mRoot.Raise(mRoot.SensorAnnounced, sensor);
                break;
            case Connect:
                mRoot.Raise(mRoot.SensorConnected, sensor);
                break;
            case Disconnect:
                mRoot.Raise(mRoot.SensorDisconnected, sensor);
                break;
            case Remove:
                mRoot.Raise(mRoot.SensorRemoved, sensor);
                break;
            case RemoveOther:
                mRoot.Raise(mRoot.SensorRemoved, other);
                break;
            }
        }
        EXPECT_EQ(Entries(), c.expected);
    }
}

// The wireless sensor 2080 is told its settings (custom command 1 with 30 and 1) on every connection,
// whether or not it is listed already; other sensors and a sensor without an interface are not.
TEST_F(KorvoLibShimTest, AConnectingWirelessSensorOfThatModelIsSentItsSettings)
{
    struct CommandInterface : FakeHardwareInterface
    {
        // Answers true and records the two arguments as "30,1", so the test sees both the values
        // and how often they were sent.
        bool SendMeltTempSetting(int32_t a, int32_t b) override
        {
            mSent << QStringLiteral("%1,%2").arg(a).arg(b);
            return true;
        }
        QStringList mSent;
    };
    CommandInterface wireless;
    Sensor& sensor = Make(2080);
    sensor.mInterface = &wireless;
    Sensor& other = Make(100);
    other.mInterface = &wireless;
    Sensor& alone = Make(2080);
    alone.mInterface = nullptr;
    // The first connection also lists the sensor, so the second one covers the case of a sensor
    // that is listed already.
    mRoot.Raise(mRoot.SensorConnected, sensor);
    mRoot.Raise(mRoot.SensorConnected, sensor);
    mRoot.Raise(mRoot.SensorConnected, other);
    mRoot.Raise(mRoot.SensorConnected, alone);
    // Sensor 100 shares this interface, so anything sent because of it would appear here as a
    // third entry.
    EXPECT_EQ(wireless.mSent, (QStringList{QStringLiteral("30,1"), QStringLiteral("30,1")}));
}

// Disconnections within the half second go together when the timer fires; one that happens while the
// timer's removals run waits for the next firing instead of being forgotten.
TEST_F(KorvoLibShimTest, DisconnectedDigitalSensorsGoTogetherWhenTheTimerFires)
{
    // Channel type 1 makes the sensors digital, and only those wait for the timer when they
    // disconnect.
    Sensor& a = Make(101, 1);
    Sensor& b = Make(102, 1);
    Sensor& c = Make(103, 1);
    Sensor& late = Make(104, 1);
    Sensor& gone = Make(105, 1);
    for (Sensor* sensor : {&a, &b, &c, &late, &gone}) {
        mRoot.Raise(mRoot.SensorAnnounced, *sensor);
    }
    // late is left out: it disconnects only later, from within a removal.
    for (Sensor* sensor : {&a, &b, &c, &gone}) {
        mRoot.Raise(mRoot.SensorDisconnected, *sensor);
    }
    // The root forgets one before the timer fires: it is dropped without a call.
    mRoot.mSensors.removeAll(&gone);
    mRoot.mDisconnectDuringRemoval = &late;
    // All five are still listed: a disconnection alone removes nothing before the timer fires.
    EXPECT_EQ(Entries().size(), 5);

    // Four removals need two firings: 101, 102 and 103 in the first, then 104, whose disconnection
    // arrived during that one. Waiting for three would end the test before the second firing.
    ASSERT_TRUE(WaitFor([&] { return mRoot.mRemoved.size() == 4; }));
    EXPECT_EQ(mRoot.mRemoved, (QList<int32_t>{101, 102, 103, 104}));
    // The entry of 105 remains because the root was not asked to remove it and so raised no
    // removal event for it.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("105:-1:1")});
}

// A configured adapter that disconnects for good loses its entry like any other sensor.
TEST_F(KorvoLibShimTest, AConfiguredAdapterThatDisconnectsLosesItsEntry)
{
    Sensor& adapter = *AnnounceConfiguredAdapter().first;
    mRoot.Raise(mRoot.SensorDisconnected, adapter);
    // Checked without waiting for the timer. The sensor configured on the adapter keeps its own
    // entry.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("100:-1:1")});
}

// An entry that goes takes every pointer at it along: a configured adapter forgets it.
TEST_F(KorvoLibShimTest, ADeletedEntryIsNoAdaptersConfigurationAnyMore)
{
    auto [adapterSensor, configuredSensor] = AnnounceConfiguredAdapter();
    Sensor& adapter = *adapterSensor;
    Sensor& configured = *configuredSensor;
    mRoot.Raise(mRoot.SensorRemoved, configured);
    // A configured adapter is not found by its EUID, so getting an entry here already shows that
    // the adapter counts as unconfigured again.
    const KLSSensorEntry* left = mBridge->FindSensorByEuid(adapter.GetEUID());
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->adapterConfiguration, nullptr);
}

// Adding is tried twice for the same measurement and once for an uncalibrated one; only one entry
// may result.
TEST_F(KorvoLibShimTest, TheMeasurementListKeepsCalibratedMeasurementsOnce)
{
    Measurement force;
    // The character outside ASCII shows that names pass through the bridge's list unharmed.
    force.mName = QStringLiteral("Kraft \u00b5");
    Measurement uncalibrated;
    uncalibrated.mCalibrated = false;
    Measurement other;

    AddMeasurement(force);
    AddMeasurement(uncalibrated);
    AddMeasurement(force);
    EXPECT_EQ(MeasurementNames(), QStringList{QStringLiteral("Kraft \u00b5")});

    // Removing a measurement that was never listed must leave the others in place.
    mRoot.Remove(other, false);
    EXPECT_EQ(MeasurementNames().size(), 1);
    // The flag is true here and false above; the entry has to go in this case too.
    mRoot.Remove(force, true);
    EXPECT_TRUE(MeasurementNames().isEmpty());
}

TEST_F(KorvoLibShimTest, PageEventsOfSensorsGoOutEscapedAndOnlyWhileViewModelsExist)
{
    const QString prefix = QStringLiteral("(new EventManager()).Raise('{vm}',");
    Sensor& adapter = Make(2055);
    // Both kinds of quote and a closing script tag, each of which would end the script's string or
    // the script itself if it went out as it is. The expected text has them as \" and \' and
    // <\/script>.
    adapter.mName = QStringLiteral("Ad\"ap'ter</script>");
    const QString euid = adapter.GetEUID().toString();
    Sensor& zeroable = Make(100);
    zeroable.mZeroable = true;

    mRoot.Raise(mRoot.SensorAnnounced, adapter);
    mRoot.Raise(mRoot.AdapterConfigurationRequested, adapter);
    mRoot.Raise(mRoot.SensorAnnounced, zeroable);
    zeroable.mTurnedOn = false;
    mRoot.Raise(mRoot.SensorTurnedOff, zeroable);
    // Four events in the order of their causes. The adapter's announcement gives 0, as it cannot
    // be zeroed, then comes its configuration request. The zeroable sensor turns the value to 1
    // when it is announced and back to 0 when it is switched off.
    EXPECT_EQ(mSink.Take(), (QStringList{
                                prefix + QStringLiteral("'SensorsAreZeroable',{isZeroable:0});"),
                                prefix + QStringLiteral("'AdapterConfigurationRequested',{ID:2055, "
                                                        "name:\"Ad\\\"ap\\'ter<\\/script>\", EUID:'%1'});")
                                             .arg(euid),
                                prefix + QStringLiteral("'SensorsAreZeroable',{isZeroable:1});"),
                                prefix + QStringLiteral("'SensorsAreZeroable',{isZeroable:0});"),
                            }));

    // A synced adapter never asks; without view models nothing goes out.
    mBridge->AddSyncedSensor(adapter.GetEUID());
    mRoot.Raise(mRoot.AdapterConfigurationRequested, adapter);
    EXPECT_TRUE(mSink.Take().isEmpty());
    mEvents.mViewModels = false;
    // Removing the zeroable sensor would normally raise another zeroable event, so the empty sink
    // is due to the view models being gone.
    mRoot.Raise(mRoot.SensorRemoved, zeroable);
    EXPECT_TRUE(mSink.Take().isEmpty());
}

// The permission changes with the workbook: granted before it is initialized, withheld afterwards,
// and granted again once the engine is reset.
TEST_F(KorvoLibShimTest, LostSensorsAreRemovedOnlyUntilTheWorkbookIsInitialized)
{
    Sensor& sensor = Make(100);
    // Each query starts with the opposite of the answer expected from the bridge, false here and
    // true after the initialization, so a handler that did nothing would fail.
    Halyx::SensorQueryEventArgs before(&sensor, false);
    mRoot.SensorQuery.Raise(mRoot, before);
    mBridge->OnWorkbookInitialized();
    Halyx::SensorQueryEventArgs after(&sensor, true);
    mRoot.SensorQuery.Raise(mRoot, after);
    EXPECT_TRUE(before.mMayRemove);
    EXPECT_FALSE(after.mMayRemove);
    mBridge->ResetSubsystem();
    Halyx::SensorQueryEventArgs reset(&sensor, false);
    mRoot.SensorQuery.Raise(mRoot, reset);
    EXPECT_TRUE(reset.mMayRemove);
}

TEST_F(KorvoLibShimTest, TimerIdsAndDigitalPorts)
{
    // The accepted ids lie at the ends of three runs, 23001 to 23011, 23018 to 23019 and 23050 to
    // 23053. The second loop takes the neighbours just outside them.
    for (int32_t id : {23001, 23010, 23011, 23018, 23019, 23050, 23053}) {
        EXPECT_TRUE(KorvoLibShim::IsBuiltInTimerId(id)) << id;
    }
    for (int32_t id : {23000, 23012, 23017, 23020, 23049, 23054, 0}) {
        EXPECT_FALSE(KorvoLibShim::IsBuiltInTimerId(id)) << id;
    }
    FakeHardwareInterface kx700;
    kx700.mType = 22;
    FakeHardwareInterface other;
    struct Case
    {
        const Halyx::IInterface* interface;
        int32_t channel;
        bool result;
        bool isSix;
    };
    // Only type 22 has such ports, on channels 6 and 7, and the extra output tells the two apart:
    // true for 6, false for 7. In the refused cases it is false too, even when the channel is 6,
    // and a null interface is simply refused.
    const Case cases[] = {{&kx700, 6, true, true},
                          {&kx700, 7, true, false},
                          {&kx700, 5, false, false},
                          {&other, 6, false, false},
                          {nullptr, 6, false, false}};
    for (const Case& c : cases) {
        bool isSix = false;
        EXPECT_EQ(KorvoLibShim::IsKX700DigitalPort(c.interface, c.channel, isSix), c.result) << c.channel;
        EXPECT_EQ(isSix, c.isSix) << c.channel;
    }
}

TEST_F(KorvoLibShimTest, InterfaceQueriesAndChannelAndHarvestEvents)
{
    for (int32_t type : {9, 10, 13, 20, 1, 22, 23}) {
        Halyx::InterfaceSupportQueryEventArgs query(type);
        mRoot.InterfaceSupportQuery.Raise(mRoot, query);
        // Of the types asked about, 9, 10, 13 and 20 are turned down, and 1, 22 and 23 are
        // accepted.
        EXPECT_EQ(query.mSupported, type != 9 && type != 10 && type != 13 && type != 20) << type;
    }
    Interface interface;
    Halyx::InterfaceMatchQueryEventArgs none(24, 0, QStringLiteral("dev"), {}, false);
    // The same interface stands in the list twice, so the index tells which match was taken: 0 for
    // the first, and -1 above when there is none to take.
    Halyx::InterfaceMatchQueryEventArgs two(24, 0, QStringLiteral("dev"), {&interface, &interface}, false);
    mRoot.InterfaceMatchQuery.Raise(mRoot, none);
    mRoot.InterfaceMatchQuery.Raise(mRoot, two);
    EXPECT_EQ(none.mSelection, -1);
    EXPECT_EQ(two.mSelection, 0);

    // Only an empty digital channel of an interface past type 2 asks to be configured.
    Channel digital;
    digital.mType = 1;
    digital.mChannelID = 3;
    digital.mInterface = &interface;
    Channel analog;
    analog.mInterface = &interface;
    // Its channel is digital too, but a sensor sits on it. Together with the analog channel it
    // shows that two of the three events below must stay without a script.
    Sensor sensor(100, 1);
    for (Channel* channel : {&digital, &analog, &sensor.mChannel}) {
        Halyx::ChannelEventArgs args(channel);
        mRoot.ChannelPlugged.Raise(mRoot, args);
    }
    // A cancelled harvest is told so with its next report.
    Halyx::HarvestDataProgressEventArgs first(&interface, -1, false, false);
    mRoot.HarvestDataProgress.Raise(mRoot, first);
    // The request is only remembered here. The harvest learns of it through mCancel of the next
    // progress report, so the report already answered above keeps false.
    mBridge->CancelLoggedDataImport(true);
    Halyx::HarvestDataProgressEventArgs second(&interface, 40, false, true);
    mRoot.HarvestDataProgress.Raise(mRoot, second);
    EXPECT_FALSE(first.mCancel);
    EXPECT_TRUE(second.mCancel);
    const QString prefix = QStringLiteral("(new EventManager()).Raise('{vm}',");
    // One script for the empty digital channel and one for each progress report. The second report
    // carries 40 percent, not done and with an error; the cancelled:1 in it comes from the bridge
    // and not from the report.
    EXPECT_EQ(mSink.Take(),
              (QStringList{
                  prefix + QStringLiteral("'ChannelConfigurationRequested',{digital: true, channelIndex: 3, "
                                          "channelType: 1});"),
                  prefix + QStringLiteral("'HarvestDataProgressUpdate',{EUID:'%1', percent:-1, done:0, "
                                          "cancelled:0, error:0});")
                               .arg(interface.mEUID.toString()),
                  prefix + QStringLiteral("'HarvestDataProgressUpdate',{EUID:'%1', percent:40, done:0, "
                                          "cancelled:1, error:1});")
                               .arg(interface.mEUID.toString()),
              }));
}

// A wireless device's name, as the question about harvesting its logged data shows it.
class NamedDevice : public KorvoBLEDriver
{
public:
    int GetDeviceKind() const override { return 0; }
    void SetEventHandler(IKorvoBLEDriverEvents*) override {}
    bool RequestSensorIdsQuick(int, int) override { return false; }
    // The name comes in two parts. The first contains quotes to check the escaping, and the second
    // can carry a tail beginning with ">", which the page is not shown.
    QString ReadDeviceName(int part) override { return part == 0 ? QStringLiteral("Cart \"7\"") : mSecond; }
    QString mSecond = QStringLiteral("Blue>12");
};

// Cable and wireless link are switched on separately, and a null driver means that the device is
// not reached that way. The casts are needed because the const getters return drivers that can be
// changed.
class HarvestableInterface : public Interface
{
public:
    UsbDriver* GetUsbDriver() const override { return mCable ? const_cast<UsbDriver*>(&mUsb) : nullptr; }
    KorvoBLEDriver* GetBLEDriver() const override
    {
        return mWireless ? const_cast<NamedDevice*>(&mDevice) : nullptr;
    }
    QString GetConnectionName() const override { return QStringLiteral("Cart 7 (air)"); }
    UsbDriver mUsb;
    NamedDevice mDevice;
    bool mCable = false;
    bool mWireless = false;
};

// The page is asked whether to harvest a device's logged data, naming the device by what it is reached
// through; a new question clears an earlier cancellation.
TEST_F(KorvoLibShimTest, TheHarvestQuestionNamesTheDeviceByItsConnection)
{
    struct Case
    {
        bool cable;
        bool wireless;
        const char* second;
        const char* shown;
    };
    // Without a wireless driver the interface's own name is shown, with or without a cable. With
    // both, the two name parts are joined by a space and cut at ">", so "Blue>12" and "Blue" look
    // the same. With the wireless link alone the connection name is used as it is.
    const Case cases[] = {
        {true, false, "", "Interface"},
        {false, false, "", "Interface"},
        {true, true, "Blue>12", "Cart \\\"7\\\" Blue"},
        {true, true, "Blue", "Cart \\\"7\\\" Blue"},
        {false, true, "Blue", "Cart 7 (air)"},
    };
    for (const Case& c : cases) {
        HarvestableInterface interface;
        interface.mCable = c.cable;
        interface.mWireless = c.wireless;
        interface.mDevice.mSecond = QString::fromLatin1(c.second);
        // Leaves a cancellation behind, which the question raised next has to clear. The progress
        // report at the end of the pass checks that it did.
        mBridge->CancelLoggedDataImport(true);
        Halyx::ConnectAndHarvestDataQueryEventArgs query(&interface);
        mRoot.ConnectAndHarvestDataQuery.Raise(mRoot, query);
        EXPECT_EQ(mSink.Take(),
                  QStringList{
                      QStringLiteral("(new EventManager()).Raise('{vm}','ShouldConnectAndHarvestData',{ID:7, "
                                     "name:'%1', EUID:'%2', usbConnected: %3});")
                          .arg(QString::fromLatin1(c.shown), interface.mEUID.toString())
                          .arg(c.cable ? 1 : 0)});
        Halyx::HarvestDataProgressEventArgs progress(&interface, 10, false, false);
        mRoot.HarvestDataProgress.Raise(mRoot, progress);
        EXPECT_FALSE(progress.mCancel);
        // Discards the progress report's script, so the next case finds only its own question in
        // the sink.
        mSink.Take();
    }
    mEvents.mViewModels = false;
    HarvestableInterface interface;
    Halyx::ConnectAndHarvestDataQueryEventArgs query(&interface);
    mRoot.ConnectAndHarvestDataQuery.Raise(mRoot, query);
    EXPECT_TRUE(mSink.Take().isEmpty());
}

// A matched wireless device is connected to its interface, made by the root when the match brought none;
// an interface that cannot connect and serves nothing else is removed.
TEST_F(KorvoLibShimTest, AMatchedWirelessDeviceIsConnectedOrItsInterfaceRemoved)
{
    // given says whether the match brings an interface, rootMakes whether the root can make one,
    // connects and inUse how the interface behaves, and the last two what is expected. connected
    // means that a connection was tried, not that it succeeded.
    struct Case
    {
        const char* name;
        int32_t type;
        bool given;
        bool rootMakes;
        bool connects;
        bool inUse;
        bool connected;
        bool removed;
    };
    // Type 3 is not wireless and is left alone. A failed attempt leads to removal only if the
    // interface is not in use: 24 stays, 29 goes. When the match brings none and the root cannot
    // make one, nothing is tried and nothing removed.
    const Case cases[] = {
        {"not wireless", 3, true, false, true, false, false, false},
        {"connects", 1024, true, false, true, false, true, false},
        {"fails while in use", 24, true, false, false, true, true, false},
        {"fails unused", 29, true, false, false, false, true, true},
        {"made by the root", 1051, false, true, true, false, true, false},
        {"root makes none", 1051, false, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface interface;
        interface.mConnects = c.connects;
        interface.mInUse = c.inUse;
        // Null makes the root unable to create an interface, whatever it is asked for.
        mRoot.mCreatable = c.rootMakes ? &interface : nullptr;
        mRoot.mRemovedInterfaces.clear();
        Halyx::InterfaceMatchCompleteEventArgs args(c.type, 0, QStringLiteral("Device 1"),
                                                    c.given ? &interface : nullptr);
        mRoot.InterfaceMatchComplete.Raise(mRoot, args);
        // The attempt is recorded with the device's name even when it fails, which is why both
        // failing cases expect it.
        EXPECT_EQ(interface.mConnectedTo,
                  c.connected ? QStringList{QStringLiteral("Device 1")} : QStringList());
        EXPECT_EQ(mRoot.mRemovedInterfaces.size(), c.removed ? 1 : 0);
    }
}

// A pooled worker reads the lists while the root's events change them.
TEST_F(KorvoLibShimTest, ListsReadFromAnotherThreadWhileEventsChangeThem)
{
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!stop.load()) {
            // The entries are used only inside the callback: the other thread keeps removing them,
            // so a pointer kept beyond it could not be relied on.
            mBridge->ReadLists([](const QList<KLSSensorEntry*>& sensors, const QList<KLSMeasurement*>& ms) {
                for (const KLSSensorEntry* entry : sensors) {
                    (void)entry->name.size();
                }
                for (const KLSMeasurement* entry : ms) {
                    (void)entry->unitScale;
                }
            });
            reads.fetch_add(1);
        }
    }));
    reader->start();
    Sensor& sensor = Make(100);
    Measurement measurement;
    // At least 200 rounds, and more until the reader has finished ten passes, so the two threads
    // overlap even if the reader starts late.
    for (int i = 0; i < 200 || reads.load() < 10; ++i) {
        mRoot.Raise(mRoot.SensorAnnounced, sensor);
        AddMeasurement(measurement);
        mRoot.Remove(measurement, false);
        // Each round undoes what it added, so the lists have to be empty at the end, however the
        // threads interleaved.
        mRoot.Raise(mRoot.SensorRemoved, sensor);
    }
    // Has to come before the wait, as the reader's loop ends only on this flag. The wait in turn
    // has to come before the QThread object is destroyed, which must not happen while it runs.
    stop.store(true);
    reader->wait();
    EXPECT_TRUE(Entries().isEmpty());
}

} // namespace

// An entry runs on the datasheet and timer of the built-in id map and is named by the bridge, or by the
// sensor itself where the bridge knows no name; the description builders ask the bridge while it lives.
TEST_F(KorvoLibShimTest, EntriesTakeTheMappedDatasheetAndTheBridgesName)
{
    // Taken from the resources instead of being written out, since the text belongs to them. The
    // check that it is not empty keeps the comparison below from passing on two empty names.
    const QString gateState = ZHWResourceInfo::GetInstance()->GetSensorName(23050);
    ASSERT_FALSE(gateState.isEmpty());
    struct Case
    {
        int32_t id;
        int32_t datasheetId;
        int32_t timerType;
        QString name;
    };
    // 23050 runs on datasheet 1128 with timer type 50 and has a name in the bridge. 23012 runs on
    // datasheet 21130 but falls back to the sensor's own name. 2041 is not mapped and keeps its
    // own id.
    const Case cases[] = {
        {23050, 1128, 50, gateState},
        {23012, 21130, 0, QStringLiteral("Own name")},
        {2041, 2041, 0, QStringLiteral("Own name")},
    };
    for (const Case& c : cases) {
        Sensor& sensor = Make(c.id);
        // Set on all three, so for 23050 it also shows that the bridge's name wins over the
        // sensor's.
        sensor.mName = QStringLiteral("Own name");
        mRoot.Raise(mRoot.SensorAnnounced, sensor);
    }
    mBridge->ReadLists([&](const QList<KLSSensorEntry*>& entries, const QList<KLSMeasurement*>&) {
        // A failed ASSERT leaves only this lambda, not the test. Here it prevents the loop from
        // reading past the end of a list that is too short.
        ASSERT_EQ(entries.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const KLSSensorEntry& entry = *entries[static_cast<int>(i)];
            EXPECT_EQ(entry.datasheetId, cases[i].datasheetId) << cases[i].id;
            EXPECT_EQ(entry.timerType, cases[i].timerType) << cases[i].id;
            EXPECT_EQ(QString::fromUtf8(entry.name), cases[i].name) << cases[i].id;
        }
    });

    IDescriptionBridge* bridge = GetDescriptionBridge();
    // The description builders see the bridge itself through its interface, not a copy, so what
    // the test sets on the root shows in their answers.
    ASSERT_EQ(bridge, mBridge);
    mRoot.mPairedId = 2041;
    EXPECT_TRUE(bridge->HasTwoPairedSensors(2041));
    EXPECT_FALSE(bridge->HasTwoPairedSensors(23050));
    EXPECT_EQ(bridge->GetSensorName(23050), gateState);
    // Destroyed here by hand to show that the bridge withdraws itself; a builder asking later must
    // get null and not a stale pointer.
    KorvoLibShim::DestroyInstance();
    EXPECT_EQ(GetDescriptionBridge(), nullptr);
}

// A listed measurement converts from its datasheet unit to its current unit, and from the reference
// unit of the current unit's standard group, which need not be the hardware group's first unit.
TEST_F(KorvoLibShimTest, MeasurementsConvertFromTheirDatasheetUnitAndTheirStandardGroupsReference)
{
    // The conversions come from the datasheet database, so it has to be loaded before the
    // measurements are added.
    LoadShippedDatasheets();
    struct Case
    {
        int32_t datasheetUnit;
        int32_t currentUnit;
        double unitScale;
        double unitOffset;
        double groupScale;
        double groupOffset;
    };
    // Scale and offset give current = value * scale + offset: 100 C is 100 * 1.8 + 32 = 212 F. For
    // feet the group's scale is 1000 times the unit's, since it starts from metres and the values
    // are in millimetres. For 2048 it is about 9.80665, one g in m/s2, although the value itself
    // needs no conversion.
    const Case cases[] = {
        {512, 513, 1.8, 32.0, 1.8, 32.0},                       // degrees C to F; the group's reference is C
        {1282, 1284, 0.003280839895, 0.0, 3.280839895, 0.0},    // mm to ft; the reference is m
        {2048, 2048, 1.0, 0.0, 1.0 / 0.10197162129779283, 0.0}, // m/s2; the standard reference is g
        {0x8000, 0x8000, 1.0, 0.0, 1.0, 0.0},                   // a custom unit has no group
    };
    // Holds pointers so that the measurements keep their addresses when the vector grows, since
    // the bridge goes on using those it was given.
    std::vector<std::unique_ptr<Measurement>> measurements;
    for (const Case& c : cases) {
        measurements.push_back(std::make_unique<Measurement>());
        measurements.back()->mNativeUnit = c.datasheetUnit;
        measurements.back()->mUnitType = c.currentUnit;
        AddMeasurement(*measurements.back());
    }
    mBridge->ReadLists([&](const QList<KLSSensorEntry*>&, const QList<KLSMeasurement*>& list) {
        ASSERT_EQ(list.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const KLSMeasurement& entry = *list[static_cast<int>(i)];
            const Case& c = cases[i];
            // Compared with a tolerance because the expected factors are rounded decimals.
            EXPECT_NEAR(entry.unitScale, c.unitScale, 1e-9) << c.currentUnit;
            EXPECT_NEAR(entry.unitOffset, c.unitOffset, 1e-9) << c.currentUnit;
            EXPECT_NEAR(entry.groupScale, c.groupScale, 1e-9) << c.currentUnit;
            EXPECT_NEAR(entry.groupOffset, c.groupOffset, 1e-9) << c.currentUnit;
        }
    });
}

// A current unit of another family than the values' own unit is put back into that family; one of the
// family stays, and the default unit is never touched.
TEST_F(KorvoLibShimTest, ACurrentUnitOutsideTheValuesFamilyIsPutBackIntoIt)
{
    LoadShippedDatasheets();
    Measurement inFamily;
    inFamily.mNativeUnit = 512;
    inFamily.mUnitType = 513;
    Measurement stray;
    stray.mNativeUnit = 512;
    // Values in a temperature unit with a current unit of length: no conversion between them makes
    // sense, so the bridge has to replace the current unit.
    stray.mUnitType = 1282;
    // Out of the family as well, to show that the correction stops at the current unit.
    stray.mDefaultUnit = 1282;
    // Without a current unit of its own it takes one of the values' family too.
    Measurement unitless;
    unitless.mNativeUnit = 512;
    unitless.mUnitType = -1;
    AddMeasurement(inFamily);
    AddMeasurement(stray);
    AddMeasurement(unitless);
    EXPECT_EQ(inFamily.mUnitType, 513);
    // The test does not say which unit is chosen, only that a foreign unit and an absent one lead
    // to the same choice.
    EXPECT_EQ(unitless.mUnitType, stray.mUnitType);
    // Standard ids are compared by their high byte, which stands for the group; the low byte only
    // tells the units within a group apart.
    const int32_t group = KorvoLibShim::HardwareToStandardUnit(512) & 0xFF00;
    EXPECT_EQ(KorvoLibShim::HardwareToStandardUnit(stray.mUnitType) & 0xFF00, group) << stray.mUnitType;
    EXPECT_EQ(stray.mDefaultUnit, 1282);
    mBridge->ReadLists([&](const QList<KLSSensorEntry*>&, const QList<KLSMeasurement*>& list) {
        ASSERT_EQ(list.size(), 3);
        // Its conversion runs from the values' unit to the unit it was put back to.
        double scale = 0.0;
        double offset = 0.0;
        // The expected factor is worked out from the unit the bridge chose, so it holds for any
        // unit of the family. Index 1 is the stray measurement, the second one added.
        ZDatasheetDatabase::GetInstance()->GetUnitConversion(512, stray.mUnitType, scale, offset);
        EXPECT_DOUBLE_EQ(list[1]->unitScale, scale);
    });
}

// Plays one long series of interface events and checks after each which output the generator
// holds, whether it counts as connected and whether the page heard of an ignored one. The steps
// build on each other, so their order matters.
TEST_F(KorvoLibShimTest, TheSignalGeneratorStaysWithTheFirstInterfaceThatProvidesOne)
{
    GeneratorInterface& first = MakeGenerator(22, 6);
    GeneratorInterface& second = MakeGenerator(22, 6);
    GeneratorInterface& wireless = MakeGenerator(1051, 9);
    // Each of these two fails on one point only: here the interface type is right and the second
    // number is not, and in the next line it is the other way round.
    GeneratorInterface& unknownKind = MakeGenerator(22, 99);
    GeneratorInterface& noGeneratorType = MakeGenerator(7, 6);
    struct Step
    {
        InterfaceEvent event;
        GeneratorInterface* interface;
        GeneratorInterface* attached;
        bool connected;
        GeneratorInterface* ignored; // whose output the page hears of as "OutputIgnored"
    };
    // Being lost only disconnects: first stays attached and is connected again when it is added
    // anew. Being removed detaches it, and only then can wireless take its place. The first
    // attachment leaves the generator unconnected until a reconnection. Events of an interface
    // that is not attached change nothing, but adding one that could serve is reported as ignored.
    const Step steps[] = {
        {Added, &unknownKind, nullptr, false, nullptr},
        {Added, &noGeneratorType, nullptr, false, nullptr},
        {Added, &first, &first, false, nullptr},
        {Added, &second, &first, false, &second},
        {Reconnected, &first, &first, true, nullptr},
        {Lost, &second, &first, true, nullptr},
        {Reconnected, &second, &first, true, nullptr},
        {Lost, &first, &first, false, nullptr},
        {Added, &first, &first, true, nullptr},
        {Removed, &second, &first, true, nullptr},
        {Removed, &first, nullptr, false, nullptr},
        {Added, &wireless, &wireless, false, nullptr},
        {Reconnected, &wireless, &wireless, true, nullptr},
        {Added, &first, &wireless, true, &first},
    };
    // Kept for the whole series: attaching and detaching change this object and do not replace it.
    const KLSSigGenOutput& generator = *mBridge->GetSignalGeneratorOutput();
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        Raise(step.event, *step.interface);
        // Compared by address, because the generator uses the interface's own output object.
        EXPECT_EQ(generator.GetAttachedOutput(), step.attached != nullptr ? &step.attached->mOutput : nullptr)
            << i;
        EXPECT_EQ(generator.IsConnected(), step.connected) << i;
        // Emptied after each step, so a script found here was caused by this step.
        const QStringList scripts = mSink.Take();
        if (step.ignored == nullptr) {
            EXPECT_TRUE(scripts.isEmpty()) << i << scripts.join('|').toStdString();
            continue;
        }
        ASSERT_EQ(scripts.size(), 1) << i;
        EXPECT_TRUE(scripts[0].contains(QStringLiteral("OutputIgnored"))) << scripts[0].toStdString();
        EXPECT_TRUE(scripts[0].contains(step.ignored->mOutput.mEUID.toString())) << scripts[0].toStdString();
    }
    // wireless is still attached, so second is ignored again, but this time the page is not told.
    mEvents.mViewModels = false;
    Raise(Added, second);
    EXPECT_TRUE(mSink.Take().isEmpty());
}

// Sensors of a lost interface are removed or adopted at once, without the timer, and not at all
// while the sensors are locked.
TEST_F(KorvoLibShimTest, ALostInterfaceLetsGoOfItsDigitalSensorsAndAdaptersUnlessLocked)
{
    struct Case
    {
        int32_t sensorId;
        int32_t channelType;
        bool locked;
        QList<int32_t> removed;
        QList<int32_t> adopted;
    };
    // 221 is of datasheet group 6 (taken off even from an analog channel) but carries no sensors.
    const Case cases[] = {
        {100, 1, false, {100}, {}},   {101, 2, false, {}, {}},      {1129, 2, false, {}, {1129}},
        {2055, 1, false, {}, {2055}}, {1128, 2, false, {}, {1128}}, {221, 2, false, {221}, {}},
        {100, 1, true, {}, {}},       {1129, 2, true, {}, {}},
    };
    LoadShippedDatasheets();
    for (const Case& c : cases) {
        // Type 3 with 0 provides no generator, so this is simply an interface that can be lost.
        GeneratorInterface& lost = MakeGenerator(3, 0);
        Sensor& sensor = Make(c.sensorId, c.channelType);
        // The sensor is found through the lost interface's channels, so its channel has to be hung
        // there before the event.
        lost.mChannels = {&sensor.mChannel};
        mBridge->SetSensorsLocked(c.locked);
        Raise(Lost, lost);
        EXPECT_EQ(mRoot.mRemoved, c.removed) << c.sensorId << " locked " << c.locked;
        EXPECT_EQ(mRoot.mAdopted, c.adopted) << c.sensorId << " locked " << c.locked;
        // The root is shared by all cases. Its records and sensors are cleared so that each
        // comparison sees only its own case.
        mRoot.mRemoved.clear();
        mRoot.mAdopted.clear();
        mRoot.mSensors.clear();
    }
}

// Only the KX700 whose output the generator holds may switch the recording sensors. A second one
// of the same type comes and goes without effect.
TEST_F(KorvoLibShimTest, TheRecordingSensorsFollowTheGeneratorsKX700)
{
    GeneratorInterface& kx700 = MakeGenerator(22, 6);
    GeneratorInterface& otherKx700 = MakeGenerator(22, 6);
    Raise(Added, kx700);
    std::vector<Sensor*> sensors;
    // 20300 and 20305 are the recording sensors. 100 is an ordinary one that has to stay on
    // throughout.
    for (int32_t id : {20300, 20305, 100}) {
        sensors.push_back(&Make(id));
        sensors.back()->mTurnedOn = true;
        mRoot.Raise(mRoot.SensorAnnounced, *sensors.back());
    }
    // Takes the on states in the order of the ids above, so {false, false, true} means that just
    // the two recording sensors are off.
    const auto states = [&] {
        QList<bool> on;
        for (const Sensor* sensor : sensors) {
            on << sensor->mTurnedOn;
        }
        return on;
    };
    // This interface was never added, so the generator is not attached to it and its loss changes
    // nothing.
    Raise(Lost, otherKx700);
    EXPECT_EQ(states(), (QList<bool>{true, true, true}));
    Raise(Lost, kx700);
    EXPECT_EQ(states(), (QList<bool>{false, false, true}));
    Raise(Reconnected, otherKx700);
    EXPECT_EQ(states(), (QList<bool>{false, false, true}));
    Raise(Reconnected, kx700);
    EXPECT_EQ(states(), (QList<bool>{true, true, true}));
}

// The two resets reach differently far: the hardware's restores only the maximum frequency, while
// the engine's also detaches the output and puts the frequency back.
TEST_F(KorvoLibShimTest, ResetsPutTheSignalGeneratorBack)
{
    GeneratorInterface& kx700 = MakeGenerator(22, 6);
    Raise(Added, kx700);
    KLSSigGenOutput& generator = *mBridge->GetSignalGeneratorOutput();
    // Stored whatever the output answers.
    generator.SetMaximumFrequency(100.0);
    generator.SetFrequency(50.0);

    mRoot.HardwareReset.Raise(mRoot);
    // The maximum is back at 20000, but the output and the frequency of 50 set above are kept.
    EXPECT_EQ(generator.GetMaximumFrequency(), 20000.0);
    EXPECT_EQ(generator.GetAttachedOutput(), &kx700.mOutput);
    EXPECT_EQ(generator.GetFrequency(), 50.0);

    // Lowered once more, because the hardware reset has restored it already and the second reset
    // would otherwise have nothing to show.
    generator.SetMaximumFrequency(100.0);
    mBridge->ResetSubsystem();
    EXPECT_FALSE(generator.HasOutput());
    EXPECT_EQ(generator.GetFrequency(), 1000.0);
    EXPECT_EQ(generator.GetMaximumFrequency(), 20000.0);
    // Detached: the next generator interface attaches.
    GeneratorInterface& next = MakeGenerator(1073, 19);
    Raise(Added, next);
    EXPECT_EQ(generator.GetAttachedOutput(), &next.mOutput);
}

// Checks that a request made on one thread is carried out on the thread where the bridge was
// created.
TEST_F(KorvoLibShimTest, RecordingSensorsAskedForFromAnotherThreadAreCreatedOnTheDataEngineWorker)
{
    // The fixture has made its bridge on the test's thread, which is the wrong one here. From this
    // line on mBridge is stale, so the test goes through GetInstance.
    KorvoLibShim::DestroyInstance();
    _ThreadWithMessageQueueQT engine;
    engine.Start();
    // Runs work on the engine's thread and waits until it is done. The flag is set after the work,
    // so once the wait succeeds its effects can be seen here. The result is false if the wait gave
    // up.
    const auto onEngine = [&engine](std::function<void()> work) {
        std::atomic<bool> done{false};
        engine.PostWork(ZCallback(new EngineWork([&] {
            work();
            done.store(true);
        })));
        return WaitFor([&] { return done.load(); });
    };
    GeneratorInterface& kx700 = MakeGenerator(22, 6);
    RecordingChannel voltage;
    voltage.mInterface = &kx700;
    // The voltage recording is asked for on this channel; the channel has to be in the interface's
    // list before the interface is added.
    voltage.mChannelID = 4;
    kx700.mChannels = {&voltage};
    // Creation and attachment both happen on the engine's worker, which makes it the thread that
    // later requests have to be passed to.
    ASSERT_TRUE(onEngine([&] {
        KorvoLibShim::CreateInstanceOver(mRoot);
        Raise(Added, kx700);
    }));
    KLSSigGenOutput& generator = *KorvoLibShim::GetInstance()->GetSignalGeneratorOutput();

    // The request side's thread.
    generator.SetRecordVoltage(true);
    // The request returns before the sensor has been asked for, so the test waits until the
    // channel has noted the thread that asked.
    ASSERT_TRUE(WaitFor([&] { return voltage.mAskedOn.load() != nullptr; }));
    EXPECT_EQ(voltage.mAskedOn.load(), engine.Thread());
    EXPECT_EQ(voltage.mAskedId.load(), 20300);
    // The generator remembers the setting itself, whichever thread created the sensor.
    EXPECT_TRUE(generator.GetRecordVoltage());
    // The bridge is taken down on the thread that made it, and before engine goes out of scope at
    // the end of the test.
    ASSERT_TRUE(onEngine([] { KorvoLibShim::DestroyInstance(); }));
}
