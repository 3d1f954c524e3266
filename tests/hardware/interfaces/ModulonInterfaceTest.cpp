#include "core/events/ZEventHandlerHost.h"
#include "drivers/modulon/ModulonDriver.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/modulon/ModulonInterface.h"
#include "support/WaitFor.h"
#include "support/devices/OwnSensorDatasheet.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The HardwareError events the root raised, as their error codes.
class ErrorListener : public ZEventHandlerHost
{
public:
    explicit ErrorListener(Halyx::IHalyx& root)
    {
        root.HardwareError.AddHandler(MakeDelegate(this, &ErrorListener::On));
    }
    void On(Halyx::IHalyx&, Halyx::ErrorEventArgs& args) { mCodes.append(args.mErrorCode); }
    QVector<int32_t> mCodes;
};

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
    ErrorListener errors(*mRoot);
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

// A sensor told its sample rate hears it only when the period gives a whole number of samples a second.
TEST_F(ModulonInterfaceTest, TheRateCommandIsSentOnlyForARateTheSensorCanTake)
{
    Halyx::ISensor* probe = PlugProbe(0, 4107);
    ASSERT_NE(probe, nullptr);
    const struct Case
    {
        double period;
        QByteArray configuration;
        QByteArray rate; // empty: no command 65
    } cases[] = {
        {0.01, QByteArray::fromHex("0a00020000000100"), QByteArray::fromHex("64000000")},
        {0.0004, QByteArray::fromHex("9001020000000000"), QByteArray::fromHex("c4090000")},
        // One sample in two seconds is no whole rate: the sensor keeps its own.
        {2.0, QByteArray::fromHex("d007020000000100"), QByteArray()},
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
    EXPECT_EQ(ids, (QVector<int32_t>{4101, 4102, 4103, 4104, 4105, 4106}));
    EXPECT_TRUE(names.contains(QStringLiteral("Voltage Probe"))) << names.join('|').toStdString();
    QVector<QPair<QString, int32_t>> none;
    EXPECT_TRUE(link->ListChannelSensors(2, none, false));
    EXPECT_TRUE(none.isEmpty());
}

} // namespace
