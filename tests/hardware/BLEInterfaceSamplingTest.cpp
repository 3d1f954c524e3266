// A wireless sensor's samples recorded into a run of the data engine's repository, and the commands
// the interface sends to set a run up.
#include "core/settings/ApplicationPaths.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/BLEInterfaceRootFixture.h"
#include "hardware/RepositoryRunMixin.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoSensor.h"
#include "support/DataSetPairs.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

uint32_t BLESamplingU32(const QByteArray& bytes, int at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    }
    return value;
}

class BLESamplingTest : public BLEInterfaceRootTest
{
protected:
    BLEInterface* Connect(const QString& name, int32_t type, uint16_t id)
    {
        mDevice = AddLinkedSensor(name, type, {id});
        if (mRefuseClockSync) {
            mDevice->SetCommandError(48, 1);
        }
        BLEInterface* interface = ConnectThroughRoot(name);
        if (interface != nullptr) {
            ReportSensorIds(*mDevice, {id});
        }
        if (interface != nullptr && !WaitForChannelSensor(*interface, 0, id)) {
            return nullptr;
        }
        return interface;
    }
    KorvoSensor* FirstSensor(const BLEInterface& interface) const
    {
        return dynamic_cast<KorvoSensor*>(interface.GetChannels().value(0)->GetSensor());
    }
    // The root's trigger set rising through 0.5 on the sensor's measurement 2, 10 ms before and 20 ms after.
    void SetRisingTrigger(KorvoSensor& sensor, KorvoTriggerState*& trigger)
    {
        trigger = dynamic_cast<KorvoTriggerState*>(mRoot->GetTriggerState());
        ASSERT_NE(trigger, nullptr);
        ASSERT_TRUE(trigger->SetTriggerMeasurement(sensor.GetMeasurementByID(2)));
        ASSERT_TRUE(trigger->SetTriggerMode(2));
        ASSERT_TRUE(trigger->SetTriggerLevel(0.5));
        ASSERT_TRUE(trigger->SetPreTriggerTime(0.01));
        ASSERT_TRUE(trigger->SetPostTriggerTime(0.02));
    }
    // The sample-period commands the device saw on its first channel, as (microseconds, size).
    QVector<QPair<uint32_t, int>> PeriodCommands() const
    {
        QVector<QPair<uint32_t, int>> periods;
        for (const QByteArray& params : mDevice->Commands(1)) {
            if (params.size() >= 5) {
                periods.append({BLESamplingU32(params, 0), static_cast<uint8_t>(params.at(4))});
            }
        }
        return periods;
    }

    SimulatedWirelessSensor* mDevice = nullptr;
    // Set before Connect: the device then refuses clock synchronisation.
    bool mRefuseClockSync = false;
};

using BLERepositoryRunTest = WithRepositoryRun<BLESamplingTest>;

// The root starts the run, the device streams its samples, and the root's data polls carry them
// through the interface and the sensor's macros into the run.
TEST_F(BLERepositoryRunTest, StreamedSamplesAreRecordedIntoARun)
{
    // Without a synchronised clock the device starts at once.
    mRefuseClockSync = true;
    BLEInterface* interface = Connect(QStringLiteral("Temp 111-222"), 1040, 4101);
    ASSERT_NE(interface, nullptr);
    KorvoSensor* sensor = FirstSensor(*interface);
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->SetSamplePeriod(0.1), 0);
    Halyx::IMeasurement* temperature = sensor->GetMeasurementByID(2);
    ASSERT_NE(temperature, nullptr);

    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
    const QUuid run = ZDataParameterManager::GetInstance()->GetRunId(1);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_EQ(PeriodCommands(), (QVector<QPair<uint32_t, int>>{{100000u, 2}}));
    ASSERT_EQ(mDevice->Commands(6).size(), 1);
    EXPECT_EQ(mDevice->Commands(6).first().left(2), QByteArray::fromHex("feff"));

    // 8192 counts are 2.5 V, which the probe's calibration (0.5 V -40 C, 4.5 V 135 C) makes 47.5 C.
    const QByteArray sample = QByteArray::fromHex("0020");
    for (int packet = 0; packet < 4; ++packet) {
        mDevice->SendSamplePacket(0, sample + sample + sample);
    }
    ASSERT_TRUE(mDevice->WaitIdle());
    Pairs recorded;
    EXPECT_TRUE(WaitFor([&] {
        mRoot->PollSampling();
        ZDataMeasurement* source = ZDataRepository::ToDataMeasurementObject(
            mRepository->GetSensorMeasurement(temperature->GetEUID()));
        const ZDataSet* set = source != nullptr ? source->GetDataSet(run) : nullptr;
        recorded = set != nullptr ? PairsOf(*set) : Pairs();
        return recorded.size() >= 12;
    })) << recorded.size();
    mRoot->StopSampling(true, false);
    mRepository->EndCollection();
    EXPECT_EQ(mDevice->Commands(7).size(), 1);
    ASSERT_EQ(recorded.size(), 12u);
    for (size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_NEAR(recorded[i].first, 0.1 * double(i), 1e-9) << i;
        EXPECT_NEAR(recorded[i].second, 47.5, 1e-6) << i;
    }
}

// Short periods go to the device as microseconds; a period beyond a minute on a probe that may sample
// more slowly than an hour runs the device every 10 s and keeps every n-th sample.
TEST_F(BLESamplingTest, SamplePeriodsReachTheDeviceAsItCanTakeThem)
{
    struct Case
    {
        const char* what;
        int32_t sensorId;
        double period;
        QVector<QPair<uint32_t, int>> commands;
        int32_t decimation;
    };
    const Case cases[] = {
        {"100 ms", 4101, 0.1, {{100000u, 2}}, 0},
        {"60 s", WirelessInterfaceDatasheets::kSlowProbe, 60.0, {{60000000u, 2}}, 0},
        {"120 s on a slow probe", WirelessInterfaceDatasheets::kSlowProbe, 120.0, {{10000000u, 2}}, 12},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("Temp 222-%1").arg(++serial, 3, 10, QLatin1Char('0'));
        BLEInterface* interface = Connect(name, 1046, static_cast<uint16_t>(c.sensorId));
        ASSERT_NE(interface, nullptr);
        KorvoSensor* sensor = FirstSensor(*interface);
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->SetSamplePeriod(c.period), 0);
        ASSERT_EQ(sensor->GetSamplePeriod(true), c.period);
        EXPECT_TRUE(interface->PrepareSampling());
        EXPECT_EQ(PeriodCommands(), c.commands);
        EXPECT_EQ(sensor->GetDecimation(), c.decimation);
        mRoot->RemoveInterface(interface, true, false);
    }
}

// Over the air without a synchronised clock the device starts at once; an interface without a
// device or without channels starts nothing.
TEST_F(BLESamplingTest, StartWithoutClockSynchronisationStartsAtOnce)
{
    // The device refuses the synchronisation the first connection poll asks for.
    mRefuseClockSync = true;
    BLEInterface* interface = Connect(QStringLiteral("Temp 111-222"), 1040, 4101);
    ASSERT_NE(interface, nullptr);
    ASSERT_TRUE(interface->PrepareSampling());
    ASSERT_TRUE(interface->StartSampling(100));
    ASSERT_EQ(mDevice->Commands(6).size(), 1);
    EXPECT_EQ(mDevice->Commands(6).first().left(2), QByteArray::fromHex("feff"));
    EXPECT_FALSE(interface->IsTimeSyncInProgress());

    BLEInterface bare(1047, 0);
    EXPECT_FALSE(bare.PrepareSampling());
    EXPECT_FALSE(bare.StartSampling(100));
}

// One data poll hands a channel at most the 4096-byte buffer, cut to whole samples; the rest waits
// for the next poll.
TEST_F(BLESamplingTest, ADataPollTakesWholeSamplesUpToItsBuffer)
{
    BLEInterface* interface = Connect(QStringLiteral("Fast 555-666"), 1031, 4110);
    ASSERT_NE(interface, nullptr);
    KorvoSensor* sensor = FirstSensor(*interface);
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->GetSampleSize(), 12);
    ASSERT_TRUE(interface->PrepareSampling());
    ASSERT_TRUE(interface->StartSampling(0xFFFE));
    KorvoBLEDriver* driver = interface->GetBLEDriver();
    ASSERT_NE(driver, nullptr);
    // 4100 bytes in 19-byte packets (the packet's first byte is its sequence number).
    QByteArray stream(4100, '\x11');
    for (int at = 0; at < stream.size(); at += 19) {
        mDevice->SendSamplePacket(0, stream.mid(at, 19));
    }
    ASSERT_TRUE(WaitFor([&] { return driver->GetAvailableBytes(0) == 4100; }));
    interface->PollForData();
    EXPECT_EQ(driver->GetAvailableBytes(0), 8);
    interface->PollForData();
    EXPECT_EQ(driver->GetAvailableBytes(0), 8);
}

// The wireless layer's log switches, restored when a test ends.
struct BLELogSwitches
{
    BLELogSwitches(bool errors, bool rawData)
    {
        BLEInterface::SetErrorLogging(errors);
        BLEInterface::SetRawDataLogging(rawData);
    }
    ~BLELogSwitches()
    {
        BLEInterface::SetErrorLogging(true);
        BLEInterface::SetRawDataLogging(false);
    }
};

// By default a link error that resets the interface says so and the data poll logs no sample bytes;
// the raw-data switch dumps each channel's bytes, and the error switch off leaves the reset unlogged.
TEST_F(BLESamplingTest, TheLogSwitchesSayWhatThePollsDo)
{
    struct Case
    {
        bool errors, rawData;
    } cases[] = {{true, false}, {false, true}};
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rawData);
        BLELogSwitches switches(c.errors, c.rawData);
        const QString name = QStringLiteral("Fast 555-%1").arg(++serial, 3, 10, QLatin1Char('0'));
        BLEInterface* interface = Connect(name, 1031, 4110);
        ASSERT_NE(interface, nullptr);
        ASSERT_TRUE(interface->PrepareSampling());
        ASSERT_TRUE(interface->StartSampling(0xFFFE));
        KorvoBLEDriver* driver = interface->GetBLEDriver();
        mDevice->SendSamplePacket(0, QByteArray(12, '\x2A'));
        ASSERT_TRUE(WaitFor([&] { return driver->GetAvailableBytes(0) == 12; }));
        LogCapture log;
        interface->PollForData();
        EXPECT_EQ(log.Contains(QStringLiteral("PollForData: Process 12 bytes:")), c.rawData);
        EXPECT_EQ(log.Contains(QStringLiteral("2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a")), c.rawData);

        mDevice->RaiseLinkError(1);
        ASSERT_TRUE(mDevice->WaitIdle());
        interface->PollForConnections();
        EXPECT_EQ(
            log.Contains(QStringLiteral("BLEInterface::PollForConnections deleting driver due to error")),
            c.errors);
        EXPECT_EQ(log.Contains(QStringLiteral("BLEInterface::ResetInterface")), c.errors);
    }
}

// The periods the devices can sample at, for bursts of trigger-capable sensors and for plain runs.
TEST_F(BLESamplingTest, SupportedSamplePeriods)
{
    BLEInterface fast(1031, 0);
    BLEInterface adapter(1024, 0);
    BLEInterface plain(1040, 0);
    Halyx::ISensor* burstSensor = fast.GetChannels().value(0)->GetSensor();
    if (burstSensor == nullptr) {
        burstSensor = fast.AddSensor({fast.GetChannels().value(0)}, 4110, 0, 1);
    }
    Halyx::ISensor* adapterSensor = adapter.AddSensor({adapter.GetChannels().value(0)}, 4101, 0, 1);
    Halyx::ISensor* plainSensor = plain.AddSensor({plain.GetChannels().value(0)}, 4110, 0, 1);
    ASSERT_NE(burstSensor, nullptr);
    ASSERT_NE(adapterSensor, nullptr);
    ASSERT_NE(plainSensor, nullptr);
    ASSERT_LE(plainSensor->GetMinimumPeriod(false, true), 0.0001);

    struct Case
    {
        const char* what;
        const BLEInterface* interface;
        const Halyx::ISensor* sensor;
        double period;
        bool burst;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"fast type, 3 us burst", &fast, burstSensor, 0.000003, true, 0.00001},
        {"fast type, 123.4 us burst", &fast, burstSensor, 0.0001234, true, 0.000123},
        {"ladder, 130 us burst", &plain, plainSensor, 0.00013, true, 0.0002},
        {"ladder, 2.2 ms burst", &plain, plainSensor, 0.0022, true, 0.0025},
        {"ladder, above 100 ms", &plain, plainSensor, 0.5, true, 0.1},
        {"adapter, whole milliseconds", &adapter, adapterSensor, 0.01237, false, 0.012},
        {"adapter, at least 1 ms", &adapter, adapterSensor, 0.0002, false, 0.001},
        {"others, 50 us steps", &plain, plainSensor, 0.01237, false, 0.01235},
        {"others, at least 50 us", &plain, plainSensor, 0.00001, false, 0.00005},
        {"zero stays", &plain, plainSensor, 0.0, false, 0.0},
        {"not a number", &plain, plainSensor, nan, false, 0.0},
        {"not on this interface", &plain, burstSensor, 0.01, false, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.interface->GetSupportedSamplePeriod(c.sensor, c.period, c.burst), c.expected, 1e-12)
            << c.what;
    }
}

} // namespace

namespace {

struct BLETriggerLog : ZEventHandlerHost
{
    void OnTrigger(int) { ++fired; }
    int fired = 0;
};

// A hardware trigger on the fast device's own measurement: the run's set-up arms the channel with
// the raw level and sample counts; the data poll hands the burst on, reports the trigger once and
// marks the pre-trigger data delivered.
TEST_F(BLESamplingTest, AHardwareTriggerArmsTheChannelAndDeliversTheBurst)
{
    BLEInterface* interface =
        Connect(QStringLiteral("Fast 555-666"), 1031, WirelessInterfaceDatasheets::kBurstProbe);
    ASSERT_NE(interface, nullptr);
    KorvoSensor* sensor = FirstSensor(*interface);
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->SetSamplePeriod(0.001), 0);
    ASSERT_GE(sensor->GetMaxBurstSamples(), 30);
    KorvoTriggerState* trigger = nullptr;
    ASSERT_NO_FATAL_FAILURE(SetRisingTrigger(*sensor, trigger));
    BLETriggerLog log;
    mRoot->TriggerOccurred.AddHandler(MakeDelegate(&log, &BLETriggerLog::OnTrigger));

    ASSERT_TRUE(interface->PrepareSampling());
    const QVector<QByteArray> armed = mDevice->Commands(41);
    ASSERT_EQ(armed.size(), 1);
    // Mode 2 (rising), level 0.5 V through the 10:1 calibration = 5, 10 samples before, 20 after.
    EXPECT_EQ(armed.first().left(8), QByteArray::fromHex("0200"
                                                         "0500"
                                                         "0a00"
                                                         "1400"));
    EXPECT_TRUE(trigger->IsHardwareTriggerArmed());
    ASSERT_TRUE(interface->StartSampling(0xFFFE));

    mDevice->SendBurstBegin(0, 1234);
    mDevice->SendSamplePacket(0, QByteArray(8, '\x01'));
    mDevice->SendBurstEnd(0);
    ASSERT_TRUE(mDevice->WaitIdle());
    interface->PollForData();
    EXPECT_EQ(log.fired, 1);
    EXPECT_TRUE(trigger->IsTriggered());
    EXPECT_TRUE(sensor->IsPreTriggerDelivered());
    EXPECT_NEAR(trigger->GetTriggerTime(), 0.01, 1e-12);
    interface->PollForData();
    EXPECT_EQ(log.fired, 1);
    interface->StopSampling();
    EXPECT_FALSE(sensor->IsPreTriggerDelivered());
    mRoot->TriggerOccurred.RemoveHandler(MakeDelegate(&log, &BLETriggerLog::OnTrigger));
}

} // namespace

namespace {

// On the sensor-bus adapter the armed channel streams one trigger-state byte a millisecond: bytes
// without bit 0 are dropped, and the first with it stops the run and asks the sensor where it fired.
TEST_F(BLESamplingTest, TheAdapterFiresAtTheFirstTriggerStateByte)
{
    BLEInterface* interface =
        Connect(QStringLiteral("Adapter 777-888"), 1024, WirelessInterfaceDatasheets::kBurstProbe);
    ASSERT_NE(interface, nullptr);
    KorvoSensor* sensor = FirstSensor(*interface);
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->SetSamplePeriod(0.001), 0);
    KorvoTriggerState* trigger = nullptr;
    ASSERT_NO_FATAL_FAILURE(SetRisingTrigger(*sensor, trigger));
    ASSERT_TRUE(interface->PrepareSampling());
    EXPECT_TRUE(trigger->IsHardwareTriggerArmed());
    // The armed channel samples one state byte every millisecond.
    EXPECT_EQ(PeriodCommands().last(), (QPair<uint32_t, int>{1000u, 1}));
    ASSERT_TRUE(interface->StartSampling(0xFFFE));
    const int spiBefore = mDevice->Commands(15).size();

    mDevice->SendSamplePacket(0, QByteArray::fromHex("0002"));
    ASSERT_TRUE(mDevice->WaitIdle());
    interface->PollForData();
    EXPECT_FALSE(trigger->IsTriggered());
    EXPECT_TRUE(mDevice->Commands(7).isEmpty());

    mDevice->SendSamplePacket(0, QByteArray::fromHex("000203"));
    ASSERT_TRUE(mDevice->WaitIdle());
    interface->PollForData();
    EXPECT_TRUE(trigger->IsTriggered());
    EXPECT_EQ(mDevice->Commands(7).size(), 1);
    EXPECT_GT(mDevice->Commands(15).size(), spiBefore);
}

} // namespace
