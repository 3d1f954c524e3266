/*
 * Takes a root with a simulated universal interface through sampling, from preparing its channels
 * to delivering data and events. The rig plugs in the device and its sensors, StartSampling writes
 * the channel setup to registers, and a test then queues stream blocks, which the sampling poll
 * turns into samples, triggers or errors. Queued data may need several polls to arrive, so tests
 * wait with WaitFor and poll inside its condition. One fixture has a repository for complete runs;
 * the other can be restarted between the cases of a table.
 */
#include "core/events/ZEventHandlerHost.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "drivers/kx900/KX900Driver.h"
#include "hardware/DeviceFakes.h"
#include "hardware/HardwareIdleThread.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/KX900RunFixture.h"
#include "hardware/interfaces/kx900/KX900Interface.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "support/WaitFor.h"
#include "support/devices/KX900StreamParts.h"
#include "support/devices/SimulatedKX900.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The root's events a test looks at.
class KX900SampEvents : public ZEventHandlerHost
{
public:
    // The handlers are attached to this one root, so a root created later has to be watched anew.
    void Watch(Halyx::IHalyx& root)
    {
        root.HardwareError.AddHandler(MakeDelegate(this, &KX900SampEvents::OnError));
        root.ChannelPlugged.AddHandler(MakeDelegate(this, &KX900SampEvents::OnPlugged));
        root.DigitalEventReceived.AddHandler(MakeDelegate(this, &KX900SampEvents::OnDigital));
    }
    void OnError(Halyx::IHalyx&, Halyx::ErrorEventArgs& args) { mErrors.append(args.mErrorCode); }
    void OnPlugged(Halyx::IHalyx&, Halyx::ChannelEventArgs& args) { mPlugged.append(args.mChannel); }
    void OnDigital(Halyx::IHalyx&, Halyx::DigitalEventArgs& args) { mDigital.append(args.mChannelOrdinal); }

    // One entry per event, in order of arrival; tests compare the whole list, so a repeated event
    // fails them as well.
    QVector<int32_t> mErrors;
    QVector<Halyx::IInterfaceChannel*> mPlugged;
    QVector<int32_t> mDigital;
};

// A universal interface on the simulated bus of a root, and the sensors the test puts on it.
class KX900SampRig
{
public:
    // Keeps references to the fixture's own pointers. When a restart puts a new root and bus into
    // them, the rig follows without being rebuilt; copies would leave it working on the old ones.
    KX900SampRig(KorvoHardware*& root, std::shared_ptr<FakeUsbBus>& bus) : mRoot(root), mBus(bus) {}

    // Replaces the rig's device and scans for it. The result is null unless the root then has
    // exactly one interface and it is a KX900Interface, so a second one left over from before
    // would show up here.
    KX900Interface* Plug(uint16_t product)
    {
        mDevice = std::make_shared<SimulatedKX900>(product);
        mBus->Plug(QStringLiteral("1-4"), mDevice);
        mRoot->PollConnections();
        return mRoot->GetInterfaces().size() == 1
                   ? dynamic_cast<KX900Interface*>(mRoot->GetInterfaces().first())
                   : nullptr;
    }
    // A sensor of the id found on the port or input by the plug word, as the connection poll finds it.
    KorvoSensor* PlugSensor(KX900Interface& universal, int channel, int bit, uint16_t id)
    {
        // The device keeps the id with its low byte first: 4107 is 0x100B and becomes 0x0B, 0x10.
        const char record[2] = {char(id & 0xFF), char(id >> 8)};
        mDevice->SetSensorRecord(channel, QByteArray(record, 2));
        // The new bit is added to the current plug word, so sensors plugged earlier, or the
        // accessory bit, stay reported. Bit and channel are separate arguments because they can
        // differ by model: bit 5 is channel 3 on the small one.
        mDevice->SetPlugWord(mDevice->Register(2, 0) | 1u << bit);
        mRoot->PollConnections();
        return dynamic_cast<KorvoSensor*>(universal.GetChannels().value(channel)->GetSensor());
    }
    // Puts a sensor on the channel by hand, with no plug bit and no poll. Null when the interface
    // gives no sensor or one of another class.
    KorvoSensor* Place(KX900Interface& universal, int channel, int32_t id)
    {
        return dynamic_cast<KorvoSensor*>(
            universal.AddSensorToChannel(universal.GetChannels().value(channel), id, 0));
    }
    void Poll() { mRoot->PollSampling(); }

    KorvoHardware*& mRoot;
    std::shared_ptr<FakeUsbBus>& mBus;
    std::shared_ptr<SimulatedKX900> mDevice;
};

// The root on the services the engine start builds; each case of a table gets a fresh one.
class KX900SamplingTest : public BuiltServicesRootTest
{
protected:
    void SetUp() override
    {
        // The base creates the root that Watch needs, so it has to come first.
        BuiltServicesRootTest::SetUp();
        mEvents = std::make_unique<KX900SampEvents>();
        mEvents->Watch(*mRoot);
    }
    void TearDown() override
    {
        // The listener is dropped while the root it watches still exists, and the rig gives up its
        // share of the device before the root goes.
        mEvents.reset();
        mRig.mDevice.reset();
        BuiltServicesRootTest::TearDown();
    }
    // Gives the next case a new root and an empty bus, so no register, sensor or event of the last
    // case carries over. Interface and sensor pointers taken before the call must not be used
    // after it. The framework's own TearDown later ends the last root made here.
    void Restart()
    {
        TearDown();
        mBus = std::make_shared<FakeUsbBus>();
        SetUp();
    }

    KX900SampRig mRig{mRoot, mBus};
    std::unique_ptr<KX900SampEvents> mEvents;
};

// The same with the engine's repository, so that samples become a run.
class KX900RunTest : public KX900RunRootTest
{
protected:
    void SetUp() override
    {
        KX900RunRootTest::SetUp();
        mEvents.Watch(*mRoot);
    }

    KX900SampRig mRig{mRoot, mBus};
    KX900SampEvents mEvents;
};

TEST_F(KX900RunTest, APortSensorFoundByTheScanSamplesIntoARun)
{
    KX900Interface* universal = mRig.Plug(SimulatedKX900::kKX900ProductId);
    ASSERT_NE(universal, nullptr);
    KorvoSensor* probe = mRig.PlugSensor(*universal, 1, 1, 4107);
    ASSERT_NE(probe, nullptr) << "the plug word's port got no sensor";
    EXPECT_EQ(probe->GetSensorID(), 4107);
    // The lambda runs once sampling has started and before any data is queued, so it sees the
    // registers as the preparation left them.
    const Pairs values = RecordKX900VoltageRun(*mRepository, *mRoot, *probe, *mRig.mDevice, [&] {
        EXPECT_TRUE(universal->IsStreaming());
        EXPECT_TRUE(mRig.mDevice->Sampling());
        // 100 Hz as 10 ms in ns, 2-byte samples, all in one batch.
        EXPECT_EQ(mRig.mDevice->Register(4, 1), 10000000u);
        EXPECT_EQ(mRig.mDevice->Register(5, 1), 2u);
        EXPECT_GT(mRig.mDevice->LastBatchWords(), 0);
    });
    EXPECT_FALSE(universal->IsStreaming());
    EXPECT_FALSE(mRig.mDevice->Sampling());
    // The codes are divided by 3276.8: 16384 gives 5 V, 8192 gives 2.5 V, and 6554 in the second
    // block gives just over 2 V, hence the tolerance. The fourth sample lies 3 x 10 ms = 0.03 s
    // after the first, so time runs on across the two blocks.
    ExpectKX900VoltageRun(values);
    EXPECT_TRUE(mEvents.mErrors.isEmpty());
}

TEST_F(KX900RunTest, AStreamErrorStopsSamplingAndRaisesItsCode)
{
    // The cases run one after another on the same interface and sensor, so they also show that
    // sampling can be started again after an error. The first stream is written out by hand
    // because its start is meant to be invalid.
    const struct
    {
        const char* name;
        std::vector<uint8_t> stream;
        int32_t code;
    } cases[] = {
        {"bad marker", {0x3C, 0x04, 0x04, 0x00, 0, 0, 0, 0}, 3},
        {"device overflow", KX900Stream::Block(8, {}), 3},
        {"sensor disconnected", KX900Stream::Block(12, KX900Stream::Words({2})), 2},
    };
    KX900Interface* universal = mRig.Plug(SimulatedKX900::kKX700ProductId);
    ASSERT_NE(universal, nullptr);
    ASSERT_NE(mRig.PlugSensor(*universal, 0, 0, 4107), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mEvents.mErrors.clear();
        ASSERT_EQ(mRoot->StartSampling(false), 0);
        mRig.mDevice->QueueStream(KX900Stream::AsBytes(c.stream));
        ASSERT_TRUE(WaitFor([&] {
            mRig.Poll();
            return !mEvents.mErrors.isEmpty();
        }));
        // Comparing the whole list also shows that the error was raised once, even if several
        // polls ran before the wait ended.
        EXPECT_EQ(mEvents.mErrors, QVector<int32_t>{c.code});
        EXPECT_FALSE(universal->IsStreaming());
        EXPECT_FALSE(mRig.mDevice->Sampling());
        // The interface has already stopped by itself; the root's run is still closed before the
        // next case starts another.
        mRoot->StopSampling(false, false);
    }
}

struct KX900SampRegister
{
    uint16_t reg;
    uint16_t channel;
    uint32_t value;
};

TEST_F(KX900SamplingTest, PreparationConfiguresEachKindOfChannel)
{
    // Register 4 takes the period in nanoseconds, 50 ms being 50000000, and register 3 in
    // milliseconds: the 90 s sensor puts 1000 there and must leave register 4 unwritten. A mirror
    // placed alone also sets up a gain channel, so 41 brings writes on channel 4 and, on the small
    // model, 11 brings writes on channel 2. The pairs in unwritten are a register and its channel.
    // The scan list is compared in full, so an empty one demands that none was set.
    const struct
    {
        const char* name;
        uint16_t product;
        std::function<KorvoSensor*(KX900SampRig&, KX900Interface&)> place;
        std::vector<KX900SampRegister> expected;
        std::vector<std::pair<uint16_t, uint16_t>> unwritten;
        QByteArray scanList;
    } cases[] = {
        {"a port sensor of 90 s runs at 1 s",
         SimulatedKX900::kKX900ProductId,
         [](KX900SampRig& t, KX900Interface& u) {
             KorvoSensor* s = t.PlugSensor(u, 0, 0, 4107);
             s->SetSamplePeriod(90.0);
             return s;
         },
         {{3, 0, 1000}, {5, 0, 2}, {7, 0, 0}},
         {{4, 0}},
         QByteArray()},
        {"an echo sensor takes two digital channels",
         SimulatedKX900::kKX900ProductId,
         [](KX900SampRig& t, KX900Interface& u) { return t.Place(u, 23, 21130); },
         {{201, 23, 10}, {201, 24, 5}, {4, 23, 50000000}, {4, 24, 50000000}},
         {{201, 27}},
         QByteArray()},
        {"a rotary sensor sends its resolution on its first channel",
         SimulatedKX900::kKX700ProductId,
         [](KX900SampRig& t, KX900Interface& u) { return t.Place(u, 6, 21131); },
         {{208, 6, 360}, {201, 6, 1}, {201, 7, 1}},
         {{208, 7}},
         QByteArray()},
        {"gain index 2 on a gain input",
         SimulatedKX900::kKX900ProductId,
         [](KX900SampRig& t, KX900Interface& u) {
             KorvoSensor* s = t.Place(u, 5, 20304);
             s->SetGain(2);
             return s;
         },
         {{6, 5, 100}, {4, 5, 10000000}, {11, 4, 2000}, {12, 4, 2000}},
         {{18, 4}},
         QByteArray("\x05\x16", 2)},
        {"a mirror alone on the large model",
         SimulatedKX900::kKX900ProductId,
         [](KX900SampRig& t, KX900Interface& u) { return t.Place(u, 41, 20304); },
         {{18, 4, 1}, {4, 4, 1000}, {4, 41, 10000000}},
         {},
         QByteArray("\x04\x16", 2)},
        {"a mirror alone on the small model",
         SimulatedKX900::kKX700ProductId,
         [](KX900SampRig& t, KX900Interface& u) { return t.Place(u, 11, 20304); },
         {{18, 2, 1}, {4, 2, 2000}, {4, 11, 10000000}},
         {},
         QByteArray("\x03", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KX900Interface* universal = mRig.Plug(c.product);
        ASSERT_NE(universal, nullptr);
        KorvoSensor* sensor = c.place(mRig, *universal);
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(mRoot->StartSampling(false), 0);
        for (const KX900SampRegister& r : c.expected) {
            // Presence is checked apart from the value, so that an expected 0 has to be really
            // written.
            EXPECT_TRUE(mRig.mDevice->HasRegister(r.reg, r.channel)) << r.reg << " on " << r.channel;
            EXPECT_EQ(mRig.mDevice->Register(r.reg, r.channel), r.value) << r.reg << " on " << r.channel;
        }
        for (const auto& r : c.unwritten) {
            EXPECT_FALSE(mRig.mDevice->HasRegister(r.first, r.second)) << r.first << " on " << r.second;
        }
        EXPECT_EQ(mRig.mDevice->ScanList(), c.scanList);
        // Meant for the 90 s sensor: the device samples it at 1 s, so a decimation of 90 brings
        // the rate back to the requested period.
        if (sensor->GetSamplePeriod(true) >= 60.0) {
            EXPECT_EQ(sensor->GetDecimation(), 90);
            // Its rate command: less than one sample a second is 0.
            EXPECT_TRUE(mRig.mDevice->MemoryWrites(0).contains(QByteArray("A\0\0\0\0", 5)));
        }
        // Gain index 2 is a factor of 100. The sensor is on channel 5, the second gain input after
        // 4, so its gain is entry 1.
        if (sensor->GetGain() == 2) {
            EXPECT_EQ(universal->AnalogSettings().gain[1], 100.0);
        }
        mRoot->StopSampling(false, false);
        Restart();
    }
}

TEST_F(KX900SamplingTest, PlugBitsConcernTheirModelsChannels)
{
    // The same bit can mean different channels: 5 is channel 3 on the small model and channel 5 on
    // the large one, while 9 is the digital channel 24.
    const struct
    {
        uint16_t product;
        int bit;
        int channel;
    } cases[] = {
        {SimulatedKX900::kKX700ProductId, 5, 3},
        {SimulatedKX900::kKX900ProductId, 5, 5},
        {SimulatedKX900::kKX900ProductId, 9, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        KX900Interface* universal = mRig.Plug(c.product);
        ASSERT_NE(universal, nullptr);
        // Forgets what plugging in the interface raised, so that the list below holds just the
        // events of the plug word.
        mEvents->mPlugged.clear();
        mRig.mDevice->SetRearPanelId(0x0064);
        mRig.mDevice->SetPlugWord(1u << 12);
        mRoot->PollConnections();
        EXPECT_TRUE(mEvents->mPlugged.isEmpty()) << "the accessory bit touched a channel";
        Halyx::IInterfaceChannel* channel = universal->GetChannels().value(c.channel);
        // Channels up to 5 get a sensor from the id in their record. Channel 24 gets no record
        // here, so its case checks detection and the event but no sensor.
        if (c.channel <= 5) {
            mRig.PlugSensor(*universal, c.channel, c.bit, 4111);
            ASSERT_NE(channel->GetSensor(), nullptr);
            EXPECT_EQ(channel->GetSensor()->GetSensorID(), 4111);
        } else {
            // Bit 12 is repeated because SetPlugWord replaces the whole word; leaving it out would
            // report the accessory as gone in the same poll.
            mRig.mDevice->SetPlugWord(1u << 12 | 1u << c.bit);
            mRoot->PollConnections();
        }
        EXPECT_EQ(mEvents->mPlugged, QVector<Halyx::IInterfaceChannel*>{channel});
        EXPECT_TRUE(channel->IsSensorDetected());
        Restart();
    }
}

TEST_F(KX900RunTest, UnpluggingDuringARunLeavesNothingBehind)
{
    KX900Interface* universal = mRig.Plug(SimulatedKX900::kKX900ProductId);
    ASSERT_NE(universal, nullptr);
    KorvoSensor* probe = mRig.PlugSensor(*universal, 2, 2, 4107);
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    mRig.mDevice->QueueStream(KX900Stream::AsBytes(KX900Stream::Block(2, KX900Stream::Halves({100, 200}))));
    // Waits for both samples, so the device is pulled out in the middle of a run that already
    // holds data.
    ASSERT_TRUE(WaitFor([&] {
        mRig.Poll();
        return probe->GetSampleIndex() >= 2;
    }));

    // The stream breaks: sampling stops with a read error, and the root then lets the device go.
    mBus->Unplug(QStringLiteral("1-4"));
    ASSERT_TRUE(WaitFor([&] {
        mRig.Poll();
        return !mEvents.mErrors.isEmpty();
    }));
    EXPECT_EQ(mEvents.mErrors, QVector<int32_t>{2});
    EXPECT_FALSE(universal->IsStreaming());
    mRoot->StopSampling(false, false);
    mRoot->PollConnections();
    // Accepts both outcomes, an interface that is gone from the list and one that stays without a
    // driver.
    for (Halyx::IInterface* left : mRoot->GetInterfaces()) {
        EXPECT_EQ(left->GetUsbDriver(), nullptr);
    }
    // Polling and a full start and stop without a device must neither fail nor raise a second
    // error, so the list still holds the one from the unplug.
    mRig.Poll();
    EXPECT_EQ(mRoot->StartSampling(false), 0);
    mRoot->StopSampling(false, false);
    EXPECT_EQ(mEvents.mErrors, QVector<int32_t>{2});
}

TEST_F(KX900SamplingTest, SingleValuesAreConvertedByTheirChannel)
{
    const struct
    {
        const char* name;
        uint16_t product;
        int channel;
        int32_t id;
        QByteArray sample;
        double expected;
    } cases[] = {
        // 10 - 4096 / 16384 x 20 = 5 V, doubled by the large model's input stage.
        {"large gain input", SimulatedKX900::kKX900ProductId, 4, 20304, QByteArray("\x00\x10", 2), 10.0},
        // A sum of 1000 codes of 12288: 10 - 0.75 x 20 = -5 V.
        {"small gain input", SimulatedKX900::kKX700ProductId, 2, 20304, QByteArray("\x00\x80\xBB\x00", 4),
         -5.0},
        // The output's voltage channel has no single read.
        {"large output voltage", SimulatedKX900::kKX900ProductId, 11, 20304, QByteArray(), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KX900Interface* universal = mRig.Plug(c.product);
        ASSERT_NE(universal, nullptr);
        KorvoSensor* sensor = mRig.Place(*universal, c.channel, c.id);
        ASSERT_NE(sensor, nullptr);
        Halyx::IMeasurement* measurement = sensor->GetMeasurementByID(1);
        ASSERT_NE(measurement, nullptr);
        // An empty sample marks a case whose channel must refuse the read, so no value is
        // compared.
        if (c.sample.isEmpty()) {
            EXPECT_FALSE(universal->ReadSingleValue(measurement)) << "a channel without single reads";
        } else {
            mRig.mDevice->SetChannelSample(c.channel, c.sample);
            ASSERT_TRUE(universal->ReadSingleValue(measurement));
            EXPECT_DOUBLE_EQ(measurement->GetCurrentValue(), c.expected);
        }
        // The interface and its measurement outlive the device, so the same call can be made again
        // and must now report failure instead of the old value.
        mBus->Unplug(QStringLiteral("1-4"));
        mRoot->PollConnections();
        EXPECT_FALSE(universal->ReadSingleValue(measurement)) << "read without a device";
        Restart();
    }
}

TEST_F(KX900SamplingTest, ChannelsOfferTheirSensorsAndAnswerForTheirNeighbours)
{
    KX900Interface* universal = mRig.Plug(SimulatedKX900::kKX900ProductId);
    ASSERT_NE(universal, nullptr);
    // Drops the names and keeps the ids in list order, so a channel with a single choice can be
    // compared exactly.
    const auto offered = [&](int channel) {
        QVector<QPair<QString, int32_t>> list;
        universal->ListChannelSensors(channel, list, false);
        QVector<int32_t> ids;
        for (const auto& entry : list) {
            ids.append(entry.second);
        }
        return ids;
    };
    EXPECT_TRUE(offered(0).contains(4107));
    EXPECT_TRUE(offered(4).contains(4111));
    EXPECT_EQ(offered(11), QVector<int32_t>{20302});
    EXPECT_EQ(offered(39), QVector<int32_t>{20303});
    EXPECT_EQ(offered(45), QVector<int32_t>{20304});
    // The last gain input and the first channel after it.
    EXPECT_TRUE(universal->IsGainInput(7, 0, 0));
    EXPECT_FALSE(universal->IsGainInput(8, 0, 0));

    KorvoSensor* first = mRig.Place(*universal, 4, 20304);
    KorvoSensor* second = mRig.Place(*universal, 12, 20300);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(universal->GetPartnerSensors(first), QVector<Halyx::ISensor*>{second});
    EXPECT_TRUE(universal->IsChannelAvailable(5));
    ASSERT_NE(mRig.Place(*universal, 44, 20304), nullptr);
    // The sensor just placed on 44 uses up channel 5, which was available a moment ago, while
    // channel 8 stays free.
    EXPECT_FALSE(universal->IsChannelAvailable(5));
    EXPECT_TRUE(universal->IsChannelAvailable(8));
    // A 1 ms request with channels 4 and 12 in two scan pairs.
    EXPECT_GT(universal->GetSupportedSamplePeriod(first, 0.001, false), 0.0);
    EXPECT_EQ(universal->GetSupportedSamplePeriod(nullptr, 0.001, false), 0.0);
}

TEST_F(KX900SamplingTest, AnAnalogTriggerIsArmedAndPlacesTheRunOnItsPosition)
{
    KX900Interface* universal = mRig.Plug(SimulatedKX900::kKX900ProductId);
    ASSERT_NE(universal, nullptr);
    KorvoSensor* sensor = mRig.Place(*universal, 5, 20304);
    ASSERT_NE(sensor, nullptr);
    sensor->SetGain(1);
    sensor->SetSamplePeriod(0.0005);
    // The positions and times below are counted in samples of 0.5 ms, so the test ends here if the
    // sensor settles on another period.
    ASSERT_DOUBLE_EQ(sensor->GetSamplePeriod(true), 0.0005);
    auto* trigger = dynamic_cast<KorvoTriggerState*>(mRoot->GetTriggerState());
    ASSERT_NE(trigger, nullptr);
    // Single shot: the root ends the run once the pre-trigger samples are in.
    ASSERT_TRUE(trigger->ConfigureTrigger(2, sensor->GetMeasurementByID(1), true, 0.5, 0.001, 0.002));

    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_TRUE(trigger->IsHardwareTriggerArmed());
    // Source channel 5; 0.5 V at gain 10 through the large model's half-scale stage is 2.5 V.
    const std::vector<KX900SampRegister> expected = {
        {15, 5, 0}, {8, 0, 6144}, {9, 0, 3}, {10, 0, 5}, {7, 0, 2}};
    // 6144 is the 2.5 V threshold as a code of the falling scale, where 10 V is 0: (10 - 2.5) / 20
    // x 16384 = 6144. A wrong gain or a missing half-scale step would change it.
    for (const KX900SampRegister& r : expected) {
        EXPECT_EQ(mRig.mDevice->Register(r.reg, r.channel), r.value) << r.reg << " on " << r.channel;
    }

    // Block 6 carries the trigger's position, counted in samples, and block 7 has no payload. Both
    // are queued before the first poll.
    mRig.mDevice->QueueStream(KX900Stream::AsBytes(KX900Stream::Block(6, KX900Stream::Words({10}))));
    mRig.mDevice->QueueStream(KX900Stream::AsBytes(KX900Stream::Block(7, {})));
    ASSERT_TRUE(WaitFor([&] {
        mRig.Poll();
        return trigger->IsTriggered();
    }));
    // Position 10 x 0.0005 s = 0.005 s. The 1 ms before the trigger is two samples, so the
    // sensor's index stands at 10 - 2 = 8.
    EXPECT_DOUBLE_EQ(trigger->GetTriggerTime(), 0.005);
    EXPECT_EQ(sensor->GetSampleIndex(), 8);
    EXPECT_TRUE(sensor->IsPreTriggerDelivered());
    mRoot->StopSampling(false, false);
}

TEST_F(KX900SamplingTest, DigitalWordsReachTheirSensorsAndTheRootsEdgeEvents)
{
    KX900Interface* universal = mRig.Plug(SimulatedKX900::kKX900ProductId);
    ASSERT_NE(universal, nullptr);
    KorvoSensor* echo = mRig.Place(*universal, 23, 21130);
    ASSERT_NE(echo, nullptr);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    // Taken after the start, so the check below counts the step made by the stream and does not
    // rely on where the index begins.
    const int64_t before = echo->GetSampleIndex();
    // The first word belongs to the echo sensor on 23 and moves its index by one. The second names
    // input 2, which is ordinal 23 + 2 = 25; that channel has no sensor, and its edge goes out as
    // a root event.
    mRig.mDevice->QueueStream(KX900Stream::AsBytes(KX900Stream::Block(
        5, KX900Stream::Words({KX900Stream::Digital(2000, 0, 3), KX900Stream::Digital(1500000, 2, 1)}))));
    // The edge word is the later of the two, so once its event is in, the echo sensor's word has
    // been handled too.
    ASSERT_TRUE(WaitFor([&] {
        mRig.Poll();
        return !mEvents->mDigital.isEmpty();
    }));
    EXPECT_EQ(mEvents->mDigital, QVector<int32_t>{25});
    EXPECT_EQ(echo->GetSampleIndex(), before + 1);
    mRoot->StopSampling(false, false);
}

TEST_F(KX900SamplingTest, AFiredPortTriggerBringsTheSamplesAroundIt)
{
    KX900Interface* universal = mRig.Plug(SimulatedKX900::kKX900ProductId);
    ASSERT_NE(universal, nullptr);
    KorvoSensor* probe = mRig.PlugSensor(*universal, 0, 0, 4110);
    ASSERT_NE(probe, nullptr);
    probe->SetSamplePeriod(0.001);
    ASSERT_DOUBLE_EQ(probe->GetSamplePeriod(true), 0.001);
    const int32_t sampleSize = probe->GetSampleSize();
    // The capture below is sized as 64 samples of this size, so a size of 0 would leave it empty.
    ASSERT_GT(sampleSize, 0);
    // What the device hands over after the trigger: its sample index, 100, and the bytes of 64
    // samples.
    mRig.mDevice->SetTriggerCapture(0, 100, QByteArray(64 * sampleSize, '\x01'));
    auto* trigger = dynamic_cast<KorvoTriggerState*>(mRoot->GetTriggerState());
    ASSERT_TRUE(trigger->ConfigureTrigger(2, probe->GetMeasurementByID(4), true, 0.5, 0.002, 0.003));

    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_TRUE(trigger->IsHardwareTriggerArmed());
    // The armed probe streams its one-byte trigger state every 10 ms.
    EXPECT_EQ(mRig.mDevice->Register(5, 0), 1u);
    EXPECT_EQ(mRig.mDevice->Register(4, 0), 10000000u);
    EXPECT_EQ(mRig.mDevice->Register(13, 0), 1u);
    const QVector<QByteArray> armed = mRig.mDevice->MemoryWrites(0);
    ASSERT_FALSE(armed.isEmpty());
    EXPECT_EQ(armed.last().size(), 11);
    EXPECT_EQ(uint8_t(armed.last()[0]), 0x0A);
    EXPECT_EQ(uint8_t(armed.last()[9]) & 0x30, 0x30) << "rising edge, trigger flag";

    // Four one-byte trigger states, the third of them set, which is what reports the trigger as
    // fired.
    mRig.mDevice->QueueStream(KX900Stream::AsBytes(KX900Stream::Block(0, {0, 0, 1, 0})));
    ASSERT_TRUE(WaitFor([&] {
        mRig.Poll();
        return probe->IsPreTriggerDelivered();
    }));
    EXPECT_TRUE(trigger->IsTriggered());
    EXPECT_FALSE(mRig.mDevice->Sampling());
    // Firing must bring two more commands to the probe, in this order, so they are looked up from
    // the end of the list.
    const QVector<QByteArray> commands = mRig.mDevice->MemoryWrites(0);
    ASSERT_GE(commands.size(), 2);
    EXPECT_EQ(commands[commands.size() - 2], QByteArray("\x0B", 1));
    EXPECT_EQ(uint8_t(commands.last()[0]), 0x0C);
    // The trigger sits in the run where its post-trigger samples end at the device's index.
    EXPECT_GE(trigger->GetTriggerTime(), 0.097 - 1e-9);
    // The device's index is 100 and the 3 ms after the trigger are three samples, which puts the
    // trigger at sample 97, or 0.097 s. One more sample of 1 ms is allowed above that, and the
    // 1e-9 covers rounding.
    EXPECT_LE(trigger->GetTriggerTime(), 0.098 + 1e-9);
    EXPECT_GT(probe->GetSampleIndex(), 90);
    mRoot->StopSampling(false, false);
}

TEST_F(KX900SamplingTest, SensorPortTransfersReachTheDeviceAndFailWithoutIt)
{
    KX900Interface* universal = mRig.Plug(SimulatedKX900::kKX700ProductId);
    ASSERT_NE(universal, nullptr);
    KorvoSensor* timer = mRig.PlugSensor(*universal, 1, 1, 1128);
    ASSERT_NE(timer, nullptr);
    KorvoSensor* ranged = mRig.Place(*universal, 2, 4111);
    ASSERT_NE(ranged, nullptr);
    // The rig holds a share of the device, so the reference stays valid after the unplug below.
    SimulatedKX900& device = *mRig.mDevice;

    // The two-input timer tells its parts in bits 4-5 of its fifth sample byte.
    device.SetChannelSample(1, QByteArray("\0\0\0\0\x20\0\0", 7));
    // The fifth byte is 0x20, and its bits 4 and 5 read as 2.
    EXPECT_EQ(universal->ReadSensorStatus(timer), 2);
    device.SetChannelSample(1, QByteArray("\0\0\0", 3));
    EXPECT_EQ(universal->ReadSensorStatus(timer), -1) << "a short answer is no status";
    EXPECT_EQ(universal->ReadSensorId(1, 0, 0), 1128);
    // An id of 0 stands for no answer, both for a channel that is not a port and, at the end, for
    // a device that is gone.
    EXPECT_EQ(universal->ReadSensorId(4, 0, 0), 0) << "not a port";

    const uint8_t bytes[3] = {1, 2, 3};
    ASSERT_TRUE(universal->WriteSensorPort(1, 3, bytes));
    uint8_t back[3] = {};
    ASSERT_TRUE(universal->ReadSensorPort(1, 3, back));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(back), 3), QByteArray("\x01\x02\x03", 3));
    ASSERT_TRUE(universal->ResetSensor(1));
    // The sensor memory shows the latest write alone: the three bytes from before are replaced by
    // the single reset byte.
    EXPECT_EQ(device.SensorMemory(1), QByteArray("\x0E", 1));
    // The command byte 0x09 is followed by the value in three bytes, low byte first: 0x0302
    // becomes 02 03 00.
    ASSERT_TRUE(universal->SendSensorCommand(timer, 0x0302, 3));
    EXPECT_EQ(device.SensorMemory(1), QByteArray("\x09\x02\x03\x00", 4));
    EXPECT_TRUE(universal->WriteChannelWord(2, 0x1234, 0));
    EXPECT_EQ(device.PortWrites(2), QVector<uint16_t>{0x1234});
    EXPECT_FALSE(universal->WriteChannelWord(4, 1, 0)) << "not a gain input";
    // A negative length is refused even while the device is there.
    EXPECT_FALSE(universal->WriteSensorPort(1, -1, bytes));

    mBus->Unplug(QStringLiteral("1-4"));
    mRoot->PollConnections();
    // With the device gone the interface object still answers, and each kind of call has its own
    // failure value: -1 for a status, false for a transfer and 0 for an id.
    EXPECT_EQ(universal->ReadSensorStatus(ranged), -1);
    EXPECT_FALSE(universal->WriteSensorPort(1, 3, bytes));
    EXPECT_FALSE(universal->ReadSensorPort(1, 3, back));
    EXPECT_FALSE(universal->ReadChannel(1, 3, back));
    EXPECT_EQ(universal->ReadSensorId(1, 0, 0), 0);
}

} // namespace
