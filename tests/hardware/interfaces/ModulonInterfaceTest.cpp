#include "core/events/ZEventHandlerHost.h"
#include "drivers/modulon/ModulonDriver.h"
#include "hardware/HardwareErrorLog.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/modulon/ModulonInterface.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "support/WaitFor.h"
#include "support/devices/OwnSensorDatasheet.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtEndian>

#include <algorithm>
#include <memory>

namespace {

class ModulonInterfaceTest : public BuiltServicesRootTest
{
protected:
    // Plugs the device into the bus and runs the root's scan; the interface it made, or null.
    ModulonInterface* PlugLink(const std::shared_ptr<SimulatedModulonDevice>& device)
    {
        mBus->Plug(QStringLiteral("1-4"), device);
        mRoot->PollConnections();
        return mRoot->GetInterfaces().size() == 1
                   ? dynamic_cast<ModulonInterface*>(mRoot->GetInterfaces().first())
                   : nullptr;
    }
    Halyx::ISensor* SensorOn(ModulonInterface& interface, int channel) const
    {
        return interface.GetChannels().value(channel)->GetSensor();
    }
    // A two-port link with a sensor of that id on the port, found by the scan; the sensor made for it.
    Halyx::ISensor* PlugProbe(int port, uint16_t id)
    {
        mDevice->PlugSensor(port, id);
        mLink = PlugLink(mDevice);
        return mLink != nullptr ? SensorOn(*mLink, port) : nullptr;
    }

    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(2, 2);
    ModulonInterface* mLink = nullptr; // owned by the root
};

TEST_F(ModulonInterfaceTest, APluggedLinkIsFoundSampledAndLeavesNothingWhenUnplugged)
{
    auto device = std::make_shared<SimulatedModulonDevice>(2, 2);
    device->PlugSensor(0, 4102);
    device->PlugSensor(1, 4321, OwnSensorDatasheet(4321));
    Record();
    ModulonInterface* link = PlugLink(device);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetType(), 3);
    ASSERT_EQ(link->GetChannels().size(), 2);
    ASSERT_NE(link->GetUsbDriver(), nullptr);

    // One sensor from the database, one from the datasheet it carries.
    Halyx::ISensor* probe = SensorOn(*link, 0);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->GetSensorID(), 4102);
    ASSERT_NE(SensorOn(*link, 1), nullptr);
    EXPECT_EQ(SensorOn(*link, 1)->GetSensorID(), 4321);

    // Its default 20 Hz as 50 ms, 4-byte samples.
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_EQ(device->PortState(0).configuration, QByteArray::fromHex("3200040000000100"));
    ASSERT_TRUE(device->Streaming());
    device->Advance(1000);
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollSampling();
        return probe->GetSampleIndex() >= 20;
    }));
    EXPECT_EQ(probe->GetSampleIndex(), 20);
    // The last sample's int32 spans ±20 V.
    int32_t last = 0;
    for (int k = 3; k >= 0; --k) {
        last = int32_t(uint32_t(last) << 8 | SimulatedModulonDevice::StreamByte(0, 76 + k));
    }
    Halyx::IMeasurement* raw = probe->GetMeasurementByID(1);
    ASSERT_NE(raw, nullptr);
    EXPECT_DOUBLE_EQ(raw->GetCurrentValue(), last / (2147483648.0 / 20.0));
    mRoot->StopSampling(true, false);

    // Unplugged: each sensor is announced removed once, the interface goes and no driver is left.
    Take();
    mBus->Unplug(QStringLiteral("1-4"));
    mRoot->PollConnections();
    const QStringList events = Take();
    EXPECT_EQ(events.filter(QStringLiteral("SensorRemoved")).size(), 2) << events.join('|').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("InterfaceDisconnected Cordix Link")))
        << events.join('|').toStdString();
    for (Halyx::IInterface* left : mRoot->GetInterfaces()) {
        EXPECT_EQ(left->GetUsbDriver(), nullptr);
        EXPECT_TRUE(left->GetSensors().isEmpty());
    }
}

TEST_F(ModulonInterfaceTest, ABrokenStreamIsReportedOncePerStart)
{
    auto device = std::make_shared<SimulatedModulonDevice>(2, 2);
    device->PlugSensor(0, 4102);
    ModulonInterface* link = PlugLink(device);
    ASSERT_NE(link, nullptr);
    HardwareErrorLog errors(*mRoot);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_EQ(mRoot->StartSampling(false), 0);
        device->FailNextStreamRead();
        device->Advance(100);
        ASSERT_TRUE(WaitFor([&] { return !link->GetModulonDriver()->IsStreaming(); }));
        mRoot->PollSampling();
        mRoot->PollSampling();
        EXPECT_EQ(errors.mCodes, QVector<int32_t>(start, 2));
        mRoot->StopSampling(true, false);
    }
}

// A sensor told its sample rate hears the whole samples a second of its period.
TEST_F(ModulonInterfaceTest, TheRateCommandCarriesWholeSamplesASecond)
{
    Halyx::ISensor* probe = PlugProbe(0, 4107);
    ASSERT_NE(probe, nullptr);
    const struct Case
    {
        double period;
        QByteArray configuration;
        QByteArray rate; // of command 65
    } cases[] = {
        {0.01, QByteArray::fromHex("0a00020000000100"), QByteArray::fromHex("64000000")},
        {0.001, QByteArray::fromHex("0100020000000100"), QByteArray::fromHex("e8030000")},
        // One sample in two seconds is less than one a second: a rate of 0.
        {2.0, QByteArray::fromHex("d007020000000100"), QByteArray::fromHex("00000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        mDevice->SetMemory(0, 65, QByteArray());
        probe->SetSamplePeriod(c.period);
        ASSERT_DOUBLE_EQ(probe->GetSamplePeriod(true), c.period);
        ASSERT_EQ(mRoot->StartSampling(false), 0);
        EXPECT_EQ(mDevice->PortState(0).configuration, c.configuration);
        EXPECT_EQ(mDevice->PortState(0).memory.value(65), c.rate);
        mRoot->StopSampling(true, false);
    }
}

// Tare, the data port, the user calibration block and the battery reach the device; without one each fails.
TEST_F(ModulonInterfaceTest, SensorAccessReachesItsPortAndFailsWithoutADevice)
{
    auto device = std::make_shared<SimulatedModulonDevice>(2, 2);
    device->PlugSensor(1, 4102);
    device->SetStorage(1, 197, QByteArray::fromHex("0102030405"));
    device->SetBattery(77, 0x02);
    ModulonInterface* link = PlugLink(device);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetBatteryLevel(), -1) << "not read yet";
    // What the page is told, through the engine's view of the interface.
    const Halyx::IInterface& seen = *link;
    EXPECT_EQ(seen.GetBatteryPercent(), -1);

    EXPECT_TRUE(link->ResetSensor(1));
    EXPECT_EQ(device->PortState(1).commands, QVector<uint16_t>{14});
    const uint8_t written[] = {9, 8, 7};
    EXPECT_TRUE(link->WriteSensorPort(1, 3, written));
    uint8_t read[3] = {};
    EXPECT_TRUE(link->ReadSensorPort(1, 3, read));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(read), 3), QByteArray::fromHex("090807"));
    QByteArray calibration;
    EXPECT_TRUE(link->ReadUserCalibration(1, 5, calibration));
    EXPECT_EQ(calibration, QByteArray::fromHex("0102030405"));
    EXPECT_FALSE(link->ReadUserCalibration(1, 8, calibration)) << "fewer bytes than asked";
    EXPECT_TRUE(link->WriteUserCalibration(1, 3, written));
    EXPECT_EQ(device->PortState(1).storage.value(197), QByteArray::fromHex("090807"));
    link->RefreshBatteryStatus();
    bool charging = true;
    bool full = false;
    EXPECT_EQ(link->GetBatteryLevel(&charging, &full), 77);
    EXPECT_FALSE(charging);
    EXPECT_TRUE(full);
    EXPECT_EQ(seen.GetBatteryPercent(), 77);
    EXPECT_FALSE(link->ResetSensor(5)) << "no such channel";

    ModulonInterface detached(3);
    EXPECT_FALSE(detached.ResetSensor(1));
    EXPECT_FALSE(detached.WriteSensorPort(1, 3, written));
    EXPECT_FALSE(detached.ReadSensorPort(1, 3, read));
    EXPECT_FALSE(detached.ReadUserCalibration(1, 5, calibration));
    EXPECT_FALSE(detached.WriteUserCalibration(1, 3, written));
    detached.RefreshBatteryStatus();
    EXPECT_EQ(detached.GetBatteryLevel(), -1);
}

// A measurement read while not sampling: the channel at 100 ms, one sample, its value.
TEST_F(ModulonInterfaceTest, AOneShotReadFeedsOneSampleOfTheSensor)
{
    Halyx::ISensor* probe = PlugProbe(1, 4102);
    ASSERT_NE(probe, nullptr);
    Halyx::IMeasurement* raw = probe->GetMeasurementByID(1);
    ASSERT_NE(raw, nullptr);
    // 0x08000000 of the int32 range of ±20 V is 1.25 V.
    mDevice->SetSample(1, QByteArray::fromHex("00000008"));
    EXPECT_DOUBLE_EQ(raw->GetCurrentValue(), 1.25);
    EXPECT_EQ(mDevice->PortState(1).configuration, QByteArray::fromHex("6400040000000100"));
    // A short answer feeds nothing: the last value stands.
    mDevice->SetSample(1, QByteArray::fromHex("000000"));
    EXPECT_DOUBLE_EQ(raw->GetCurrentValue(), 1.25);
    EXPECT_FALSE(ModulonInterface(3).ReadSingleValue(raw)) << "not its sensor, no device";
}

// A port of the link offers the plug-in sensors by name; a channel it does not have offers nothing.
TEST_F(ModulonInterfaceTest, APortOffersThePlugInSensors)
{
    ModulonInterface* link = PlugLink(mDevice);
    ASSERT_NE(link, nullptr);
    QVector<int32_t> ids;
    QStringList names;
    ASSERT_TRUE(link->GetChannels().value(1)->GetSensorChoices(ids, names, false));
    // In the database's order, by name.
    std::sort(ids.begin(), ids.end());
    // The plug-in sensors and the adapters that plug into a port.
    EXPECT_EQ(
        ids, (QVector<int32_t>{266, 1129, 2055, 4101, 4102, 4103, 4104, 4105, 4106, 4107, 4110, 4111, 4112}));
    EXPECT_TRUE(names.contains(QStringLiteral("Voltage Probe"))) << names.join('|').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("Photogate Adapter"))) << names.join('|').toStdString();
    QVector<QPair<QString, int32_t>> none;
    EXPECT_TRUE(link->ListChannelSensors(2, none, false));
    EXPECT_TRUE(none.isEmpty());
}

// ---- Hardware trigger ----

// The root's hardware-trigger events.
class TriggerListener : public ZEventHandlerHost
{
public:
    explicit TriggerListener(Halyx::IHalyx& root)
    {
        root.TriggerOccurred.AddHandler(MakeDelegate(this, &TriggerListener::On));
    }
    void On(int) { ++mFired; }
    int mFired = 0;
};

// Port 0 holds the trigger probe (three 4-byte raw fields: voltage, current, reference), port 1 a
// plain voltage probe; both sample every millisecond.
class ModulonTriggerTest : public ModulonInterfaceTest
{
protected:
    void SetUp() override
    {
        ModulonInterfaceTest::SetUp();
        mDevice->PlugSensor(1, 4102);
        mProbe = PlugProbe(0, 4110);
        ASSERT_NE(mProbe, nullptr);
        mPlain = SensorOn(*mLink, 1);
        ASSERT_NE(mPlain, nullptr);
        ASSERT_EQ(mProbe->SetSamplePeriod(0.001), 0);
        ASSERT_EQ(mPlain->SetSamplePeriod(0.001), 0);
    }
    KorvoTriggerState& Trigger() { return *dynamic_cast<KorvoTriggerState*>(mRoot->GetTriggerState()); }
    // The requests of the sensor's memory command on port 0, IN or OUT.
    QVector<SimulatedModulonDevice::Request> CommandRequests(uint16_t command, bool in) const
    {
        QVector<SimulatedModulonDevice::Request> found;
        for (const SimulatedModulonDevice::Request& request : mDevice->Requests()) {
            if (request.request == 0xC6 && request.value == command && request.in == in &&
                (request.index & 0xFF) == 0) {
                found.append(request);
            }
        }
        return found;
    }

    Halyx::ISensor* mProbe = nullptr;
    Halyx::ISensor* mPlain = nullptr;
};

// The trigger block carries the level in raw units, the clamped counts and the measurement's raw field;
// only the sensor whose measurement triggers is armed and streams its trigger state.
TEST_F(ModulonTriggerTest, ArmingWritesTheTriggerBlockTheSensorTakes)
{
    const QByteArray streaming = QByteArray::fromHex("01000c0000000100");
    const QByteArray triggerState = QByteArray::fromHex("0100010000010100");
    const struct Case
    {
        const char* name;
        int port; // whose measurement triggers
        int32_t measurement;
        int32_t mode;
        double level;
        double pre;
        double post;
        QByteArray block;
        QByteArray configuration;
    } cases[] = {
        // Voltage is a tenth of the raw value; 300 + 300 samples are held at 512.
        {"rising", 0, 4, 2, 2.5, 0.3, 0.3, QByteArray::fromHex("19002c01d400ffff3000"), triggerState},
        // More than 512 samples before the trigger leave none after it.
        {"any sample", 0, 4, 1, -1.0, 0.6, 0.1, QByteArray::fromHex("f6ff00020000ffff9000"), triggerState},
        // Current falls as its raw value rises: rising becomes falling, on the second raw field.
        {"inverted", 0, 5, 2, 0.5, 0.01, 0.02, QByteArray::fromHex("ceff0a001400ffff1100"), triggerState},
        {"no trigger", 0, 4, 0, 2.5, 0.3, 0.3, QByteArray::fromHex("000000000000ffff0000"), streaming},
        {"another sensor", 1, 2, 2, 2.5, 0.3, 0.3, QByteArray::fromHex("000000000000ffff0000"), streaming},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Halyx::ISensor* owner = c.port == 0 ? mProbe : mPlain;
        ASSERT_TRUE(Trigger().ConfigureTrigger(c.mode, owner->GetMeasurementByID(c.measurement), true,
                                               c.level, c.pre, c.post));
        ASSERT_EQ(mRoot->StartSampling(false), 0);
        EXPECT_EQ(mDevice->PortState(0).memory.value(10), c.block);
        EXPECT_EQ(mDevice->PortState(0).configuration, c.configuration);
        EXPECT_EQ(Trigger().IsHardwareTriggerArmed(), c.configuration == triggerState);
        mRoot->StopSampling(true, false);
    }
}

// A trigger on another sensor's measurement that no linear map leads to leaves the probe disarmed,
// and the run starts.
TEST_F(ModulonTriggerTest, AnotherSensorsDerivedTriggerLeavesTheProbeDisarmed)
{
    mDevice->UnplugSensor(1);
    mRoot->PollConnections();
    mDevice->PlugSensor(1, 4104);
    mRoot->PollConnections();
    Halyx::ISensor* motion = SensorOn(*mLink, 1);
    ASSERT_NE(motion, nullptr);
    ASSERT_EQ(motion->GetSensorID(), 4104);
    ASSERT_TRUE(Trigger().ConfigureTrigger(2, motion->GetMeasurementByID(2), true, 0.5, 0.1, 0.1));
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_EQ(mDevice->PortState(0).memory.value(10), QByteArray::fromHex("000000000000ffff0000"));
    EXPECT_FALSE(Trigger().IsHardwareTriggerArmed());
    mRoot->StopSampling(true, false);
}

// Trigger-state bytes without bit 0 move nothing; the first with it stops the streams and brings the
// samples around the trigger, cut to whole samples of the poll buffer, into the sensor.
TEST_F(ModulonTriggerTest, AFiredTriggerBringsTheSamplesAroundIt)
{
    // 512 samples of 12 bytes would need 6144 bytes: 341 fit the 4096-byte buffer.
    QByteArray history;
    for (int k = 0; k < 6144; ++k) {
        history.append(char(k * 13 + (k >> 5)));
    }
    const uint32_t lastSample = 5000;
    mDevice->SetTriggerCapture(0, 150, lastSample, history);
    ASSERT_TRUE(Trigger().ConfigureTrigger(2, mProbe->GetMeasurementByID(4), true, 0.5, 0.3, 0.3));
    TriggerListener fired(*mRoot);
    ASSERT_EQ(mRoot->StartSampling(false), 0);

    // 100 trigger-state bytes with bit 0 clear; the plain probe's samples come after them.
    mDevice->Advance(100);
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollSampling();
        return mPlain->GetSampleIndex() >= 100;
    }));
    EXPECT_EQ(fired.mFired, 0);
    EXPECT_FALSE(Trigger().IsTriggered());
    EXPECT_EQ(mProbe->GetSampleIndex(), 0);
    EXPECT_TRUE(CommandRequests(11, true).isEmpty());

    mDevice->Advance(100);
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollSampling();
        return fired.mFired > 0;
    }));
    EXPECT_EQ(fired.mFired, 1);
    EXPECT_TRUE(Trigger().IsTriggered());
    EXPECT_FALSE(mDevice->Streaming()) << "every stream stops at the trigger";
    ASSERT_EQ(CommandRequests(11, true).size(), 1);
    const QVector<SimulatedModulonDevice::Request> rewinds = CommandRequests(12, false);
    ASSERT_EQ(rewinds.size(), 1);
    EXPECT_EQ(rewinds.first().data, QByteArray::fromHex("04f0fc0f"));
    ASSERT_EQ(CommandRequests(0, true).size(), 1);
    EXPECT_EQ(CommandRequests(0, true).first().length, 4092);

    // The 212 samples after the trigger end at the sensor's last sample.
    EXPECT_DOUBLE_EQ(Trigger().GetTriggerTime(), 0.001 * (lastSample - 212));
    EXPECT_EQ(mProbe->GetSampleIndex(), int64_t(lastSample));
    const auto field = [&](int offset) {
        return qFromLittleEndian<qint32>(history.constData() + history.size() - 12 + offset) / 107374182.4;
    };
    EXPECT_DOUBLE_EQ(mProbe->GetMeasurementByID(1)->GetCurrentValue(), field(0));
    EXPECT_DOUBLE_EQ(mProbe->GetMeasurementByID(2)->GetCurrentValue(), field(4));
    mRoot->StopSampling(true, false);
}

// A capture request the device refuses ends the poll: no later channel is read, no event is raised.
TEST_F(ModulonTriggerTest, AFailedCaptureEndsThePoll)
{
    mDevice->SetTriggerCapture(0, 0, 100, QByteArray(120, '\x11'));
    ASSERT_TRUE(Trigger().ConfigureTrigger(2, mProbe->GetMeasurementByID(4), true, 0.5, 0.01, 0.0));
    TriggerListener fired(*mRoot);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    mDevice->Refuse(0xC6);
    mDevice->Advance(20);
    int64_t before = 0;
    ASSERT_TRUE(WaitFor([&] {
        before = mPlain->GetSampleIndex();
        mRoot->PollSampling();
        return Trigger().IsTriggered();
    }));
    EXPECT_EQ(mPlain->GetSampleIndex(), before);
    EXPECT_EQ(fired.mFired, 0);
    EXPECT_EQ(mProbe->GetSampleIndex(), 0);
    mRoot->StopSampling(true, false);
}

// A trigger probe in burst mode takes the device's burst series; every other period is whole
// milliseconds, and a sensor on none of the interface's channels gets none.
TEST_F(ModulonTriggerTest, PeriodsAreThoseTheDeviceCanSample)
{
    const struct Case
    {
        bool burst;
        bool trigger; // the trigger probe, else the plain one
        double asked;
        double supported;
    } cases[] = {
        {true, true, 0.000003, 0.000004}, {true, true, 0.00003, 0.00004}, {true, true, 0.5, 0.1},
        {false, true, 0.000003, 0.001},   {false, true, 0.0123, 0.012},   {true, false, 0.0004, 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked << (c.burst ? " burst" : ""));
        Trigger().SetFastMonitor(c.burst);
        Halyx::ISensor* sensor = c.trigger ? mProbe : mPlain;
        ASSERT_EQ(sensor->SetSamplePeriod(c.asked), 0);
        EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), c.supported);
    }
    // 4 us goes to the device in microseconds.
    Trigger().SetFastMonitor(true);
    ASSERT_EQ(mProbe->SetSamplePeriod(0.000003), 0);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_EQ(mDevice->PortState(0).configuration, QByteArray::fromHex("04000c0000000000"));
    mRoot->StopSampling(true, false);
    EXPECT_EQ(ModulonInterface(3).GetSupportedSamplePeriod(mProbe, 0.01, false), 0.0);
}

// ---- Gain, parts status, factory calibration and the commands the adapters send ----

// A range-by-command sensor is told its gain factor as it starts.
TEST_F(ModulonInterfaceTest, ARangedSensorHearsItsGainAtTheStart)
{
    Halyx::ISensor* ranged = PlugProbe(0, 4111);
    ASSERT_NE(ranged, nullptr);
    ASSERT_TRUE(ranged->SupportsGain());
    const struct Case
    {
        int32_t gain;
        uint16_t command; // 9 and the factor
    } cases[] = {{0, 0x0901}, {1, 0x090A}, {2, 0x0964}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        ranged->SetGain(c.gain);
        const int before = mDevice->PortState(0).commands.size();
        ASSERT_EQ(mRoot->StartSampling(false), 0);
        EXPECT_EQ(mDevice->PortState(0).commands.mid(before), QVector<uint16_t>{c.command});
        mRoot->StopSampling(true, false);
    }
}

// The parts a sensor reports follow its status read of the datasheet's size, of which four bytes count.
TEST_F(ModulonInterfaceTest, ASensorsPartsFollowItsStatus)
{
    mDevice->SetMemory(0, 64, QByteArray::fromHex("010000000202"));
    Halyx::ISensor* dual = PlugProbe(0, 4112);
    ASSERT_NE(dual, nullptr);
    Halyx::IMeasurement* first = dual->GetMeasurementByID(3);
    Halyx::IMeasurement* second = dual->GetMeasurementByID(4);
    EXPECT_TRUE(first->IsAvailable());
    EXPECT_FALSE(second->IsAvailable());
    for (const SimulatedModulonDevice::Request& request : mDevice->Requests()) {
        if (request.request == 0xC6 && request.value == 64) {
            EXPECT_EQ(request.length, 6);
        }
    }
    mDevice->SetMemory(0, 64, QByteArray::fromHex("030000000000"));
    mRoot->PollConnections();
    EXPECT_TRUE(first->IsAvailable());
    EXPECT_TRUE(second->IsAvailable());
    EXPECT_EQ(mLink->ReadSensorStatus(dual), 3);
    EXPECT_EQ(mLink->ReadSensorStatus(SensorOn(*mLink, 1)), -1) << "no sensor there";
    EXPECT_EQ(ModulonInterface(3).ReadSensorStatus(dual), -1);
}

// The calibration records a sensor stores become its calibration when it is identified.
TEST_F(ModulonInterfaceTest, TheFactoryCalibrationOnTheSensorIsApplied)
{
    const auto fixed = [](const std::vector<double>& values) {
        QByteArray bytes;
        for (double value : values) {
            char word[4];
            qToLittleEndian<qint32>(qint32(value * 65536), word);
            bytes.append(word, 4);
        }
        return bytes;
    };
    // Raw 0 V reads 0, raw 10 V reads 20: twice the raw voltage.
    mDevice->SetStorage(1, 1, fixed({0, 0, 10, 20}));
    Halyx::ISensor* probe = PlugProbe(1, 4102);
    ASSERT_NE(probe, nullptr);
    mDevice->SetSample(1, QByteArray::fromHex("00000008"));
    EXPECT_DOUBLE_EQ(probe->GetMeasurementByID(2)->GetCurrentValue(), 2.5);

    const struct Case
    {
        QByteArray stored;
        int32_t records;
        bool read;
        int values;
    } cases[] = {
        {fixed({1, 2, 3, 4, -0.5, 0, 0, 1}), 2, true, 8},
        {fixed({1, 2, 3, 4, -0.5, 0, 0}), 2, false, 0}, // a record cut short
        {fixed({1, 2, 3, 4}), 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        mDevice->SetStorage(1, 1, c.stored);
        QVector<double> values;
        EXPECT_EQ(mLink->ReadFactoryCalibration(1, c.records, values), c.read);
        ASSERT_EQ(values.size(), c.values);
        if (c.values == 8) {
            EXPECT_EQ(values.mid(3, 2), (QVector<double>{4, -0.5}));
        }
    }
}

// What the digital adapters send through the port that hosts them.
TEST_F(ModulonInterfaceTest, AdapterCommandsReachTheHostPort)
{
    Halyx::ISensor* probe = PlugProbe(1, 4102);
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(mLink->SendSensorCommand(probe, 0x1234, 2));
    EXPECT_EQ(mDevice->PortState(1).memory.value(0), QByteArray::fromHex("093412"));
    EXPECT_TRUE(mLink->SendSensorCommand(probe, 0x1234, 1));
    EXPECT_EQ(mDevice->PortState(1).memory.value(0), QByteArray::fromHex("0934"));
    EXPECT_FALSE(mLink->SendSensorCommand(probe, 0x1234, 3)) << "a parameter has two bytes";
    EXPECT_FALSE(mLink->SendSensorCommand(nullptr, 0x1234, 1));

    // The first link firmware reads a sample only from a configured channel.
    mDevice->SetSample(1, QByteArray::fromHex("0a0b0c"));
    uint8_t sample[3] = {};
    EXPECT_TRUE(mLink->ReadChannel(1, 3, sample));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(sample), 3), QByteArray::fromHex("0a0b0c"));
    EXPECT_EQ(mDevice->PortState(1).configuration, QByteArray::fromHex("6400030000000100"));
    EXPECT_FALSE(ModulonInterface(3).ReadChannel(1, 3, sample));
}

// A sensor the application holds keeps its interface, with it, after the device has gone.
TEST_F(ModulonInterfaceTest, AHeldSensorKeepsItsInterfaceWhenTheDeviceGoes)
{
    Halyx::ISensor* probe = PlugProbe(0, 4102);
    ASSERT_NE(probe, nullptr);
    EXPECT_FALSE(mLink->IsInUse());
    probe->SetPinned(true);
    EXPECT_TRUE(mLink->IsInUse());
    mBus->Unplug(QStringLiteral("1-4"));
    mRoot->PollConnections();
    ASSERT_TRUE(mRoot->GetInterfaces().contains(mLink));
    EXPECT_EQ(mLink->GetUsbDriver(), nullptr);
    EXPECT_EQ(SensorOn(*mLink, 0), probe);
}

// Held on a link that went, the sensor plugged into another link moves there; the old link, now empty and
// without its device, leaves the root's list.
TEST_F(ModulonInterfaceTest, AHeldSensorPluggedIntoAnotherLinkTakesItsEmptyOldLinkAway)
{
    Halyx::ISensor* probe = PlugProbe(0, 4102);
    ASSERT_NE(probe, nullptr);
    auto second = std::make_shared<SimulatedModulonDevice>(2, 2);
    mBus->Plug(QStringLiteral("1-5"), second);
    mRoot->PollConnections();
    ASSERT_EQ(mRoot->GetInterfaces().size(), 2);
    auto* other = dynamic_cast<ModulonInterface*>(mRoot->GetInterfaces().at(1));
    ASSERT_NE(other, nullptr);
    probe->SetPinned(true);
    mBus->Unplug(QStringLiteral("1-4"));
    mRoot->PollConnections();
    ASSERT_TRUE(mRoot->GetInterfaces().contains(mLink));

    Record();
    second->PlugSensor(1, 4102);
    mRoot->PollConnections();
    EXPECT_EQ(SensorOn(*other, 1), probe);
    EXPECT_EQ(probe->GetInterface(), other);
    EXPECT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{other});
    const QStringList events = Take();
    EXPECT_TRUE(events.contains(QStringLiteral("InterfaceRemoved while running Cordix Link")))
        << events.join('|').toStdString();
    // The old link is deleted once the poll has returned; the moved sensor lives on.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(Take().contains(QStringLiteral("SensorRemoved ") + probe->GetName()));
    EXPECT_EQ(mRoot->FindSensorByUuid(probe->GetEUID()), probe);
}

} // namespace

namespace {

// A held sensor whose link went away and that is plugged into another link moves there; the first
// link, with nothing left to keep it, leaves the root's list.
TEST_F(ModulonInterfaceTest, AHeldSensorThatMovesToAnotherLinkTakesTheOldLinkOutOfTheList)
{
    Halyx::ISensor* probe = PlugProbe(0, 4102);
    ASSERT_NE(probe, nullptr);
    probe->SetPinned(true);
    mBus->Unplug(QStringLiteral("1-4"));
    mRoot->PollConnections();
    ASSERT_TRUE(mRoot->GetInterfaces().contains(mLink));

    // A power link (a type of its own, so the root does not hand it the waiting interface).
    auto second = std::make_shared<SimulatedModulonDevice>(5, 1);
    second->PlugSensor(0, 4102);
    mBus->Plug(QStringLiteral("1-5"), second);
    mRoot->PollConnections();
    const QVector<Halyx::IInterface*> interfaces = mRoot->GetInterfaces();
    ASSERT_EQ(interfaces.size(), 1);
    auto* other = dynamic_cast<ModulonInterface*>(interfaces.first());
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other, mLink);
    EXPECT_EQ(other->GetType(), 4);
    EXPECT_EQ(SensorOn(*other, 0), probe);
    EXPECT_EQ(probe->GetInterface(), other);
}

} // namespace
