#include "core/events/ZEventHandlerHost.h"
#include "drivers/HardwareDrivers.h"
#include "drivers/serial/SerialPort.h"
#include "drivers/kx300/KX300Driver.h"
#include "hardware/HardwareErrorLog.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/AnalogProbeDatasheets.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/kx300/KX300Interface.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoOutput.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedKX300.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace {

// A KX300 plugged into the simulated bus and found by the root's scan.
class KX300InterfaceTest : public BuiltServicesRootTest
{
protected:
    void Plug()
    {
        mBus->Plug(QStringLiteral("1-2"), mDevice);
        mRoot->PollConnections();
        mKx = mRoot->GetInterfaces().size() == 1
                  ? dynamic_cast<KX300Interface*>(mRoot->GetInterfaces().first())
                  : nullptr;
    }
    Halyx::ISensor* Add(int channel, int32_t id)
    {
        return mKx->AddSensor({mKx->GetChannels().value(channel)}, id, 0, 0);
    }
    // Takes every sensor off, keeping the channels.
    void Clear()
    {
        for (Halyx::IInterfaceChannel* channel : mKx->GetChannels()) {
            if (channel->GetSensor() != nullptr) {
                mKx->RemoveChannelSensor(channel, false, false, nullptr);
            }
        }
    }
    QByteArray Config() const
    {
        const auto& block = mKx->LastConfiguration();
        return QByteArray(reinterpret_cast<const char*>(block.data()), int(block.size()));
    }
    double Value(Halyx::ISensor* sensor, int32_t id) const
    {
        Halyx::IMeasurement* measurement = sensor->GetMeasurementByID(id);
        return measurement != nullptr ? measurement->GetCurrentValue() : -999.0;
    }

    std::shared_ptr<SimulatedKX300Usb> mDevice = std::make_shared<SimulatedKX300Usb>();
    KX300Interface* mKx = nullptr; // owned by the root
};

TEST_F(KX300InterfaceTest, APluggedKX300IsFoundSampledAndLeavesNothingWhenUnplugged)
{
    Record();
    Plug();
    ASSERT_NE(mKx, nullptr);
    EXPECT_EQ(mKx->GetType(), 9);
    ASSERT_EQ(mKx->GetChannels().size(), 10);
    ASSERT_NE(mKx->GetUsbDriver(), nullptr);
    EXPECT_EQ(mKx->GetOutputs().size(), 1);

    // The built-in sensor reads converter inputs 5 and 4; the dual-input sensor on channel 1 reads 5 and 1,
    // but only while channel 3 is free: alone, it is read with the generator's voltage.
    Halyx::ISensor* builtIn = Add(3, 20302);
    ASSERT_NE(builtIn, nullptr);
    mDevice->Device().SetInput(5, 2.0);
    mDevice->Device().SetInput(4, 0.5);

    ASSERT_EQ(mRoot->StartSampling(false), 0);
    // Entries 5, 4 packed three bits each, the first lowest.
    const QByteArray config = mDevice->Device().Configuration();
    EXPECT_EQ(config.left(3), QByteArray::fromHex("002502"));
    EXPECT_EQ(config, Config());
    ASSERT_TRUE(mDevice->Device().IsStreaming());

    mDevice->Stream(10);
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollSampling();
        return builtIn->GetSampleIndex() >= 10;
    }));
    EXPECT_EQ(builtIn->GetSampleIndex(), 10);
    EXPECT_NEAR(Value(builtIn, 1), 2.0, 1e-3);
    EXPECT_NEAR(Value(builtIn, 2), 0.025, 1e-4);
    mRoot->StopSampling(true, false);
    EXPECT_FALSE(mDevice->Device().IsStreaming());

    // Unplugged: the driver and its thread go; nothing is left pointing at the device.
    Take();
    mBus->Unplug(QStringLiteral("1-2"));
    mRoot->PollConnections();
    const QStringList events = Take();
    EXPECT_FALSE(events.filter(QStringLiteral("InterfaceDisconnected")).isEmpty())
        << events.join('|').toStdString();
    for (Halyx::IInterface* left : mRoot->GetInterfaces()) {
        EXPECT_EQ(left->GetUsbDriver(), nullptr);
    }
}

TEST_F(KX300InterfaceTest, TheConfigurationBlockFollowsTheSensorsOnItsChannels)
{
    Plug();
    ASSERT_NE(mKx, nullptr);

    // An analog input with gain x100 alone.
    Halyx::ISensor* probe = Add(1, 20128);
    ASSERT_NE(probe, nullptr);
    probe->SetGain(2);
    ASSERT_TRUE(mKx->PrepareSampling());
    EXPECT_EQ(Config().left(4), QByteArray::fromHex("00010108"));
    EXPECT_EQ(uint8_t(Config()[31]), KX300Interface::Checksum(mKx->LastConfiguration().data()));
    Clear();

    // Two echo sensors on inputs 5-6 and 7-8 make both pairs, counted in 100 us ticks.
    ASSERT_NE(Add(5, 21130), nullptr);
    ASSERT_NE(Add(7, 21130), nullptr);
    ASSERT_TRUE(mKx->PrepareSampling());
    EXPECT_EQ(uint8_t(Config()[2]), 0);
    EXPECT_EQ(uint8_t(Config()[5]), 5);
    EXPECT_EQ(Config().mid(6, 4), QByteArray::fromHex("00000064"));
    Clear();

    // The built-in sensor takes two converter inputs; channel 4 then has none left.
    ASSERT_NE(Add(3, 20302), nullptr);
    ASSERT_NE(Add(4, 20128), nullptr);
    ASSERT_TRUE(mKx->PrepareSampling());
    EXPECT_EQ(Config().left(3), QByteArray::fromHex("002502"));
    Clear();
}

TEST_F(KX300InterfaceTest, MoreEntriesThanTheBlockHoldsFailThePreparation)
{
    Plug();
    ASSERT_NE(mKx, nullptr);
    // Each of these takes two converter entries: six do not fit the five slots.
    for (int channel = 0; channel < 3; ++channel) {
        ASSERT_NE(Add(channel, 20129), nullptr);
    }
    const int sent = mDevice->Device().Commands().size();
    EXPECT_FALSE(mKx->PrepareSampling());
    EXPECT_EQ(mDevice->Device().Commands().size(), sent);
    EXPECT_EQ(mDevice->Device().Configuration(), QByteArray(32, '\0'));
}

TEST_F(KX300InterfaceTest, ARefusedBlockIsTriedThreeTimes)
{
    Plug();
    ASSERT_NE(mKx, nullptr);
    ASSERT_NE(Add(0, 20128), nullptr);
    mDevice->Device().RefuseConfigurations(2);
    EXPECT_TRUE(mKx->PrepareSampling());
    mDevice->Device().RefuseConfigurations(3);
    EXPECT_FALSE(mKx->PrepareSampling());
}

TEST_F(KX300InterfaceTest, TheStreamDecoderKeepsCutPacketsSkipsUnknownTagsAndReportsOverflow)
{
    Plug();
    ASSERT_NE(mKx, nullptr);
    Halyx::ISensor* probe = Add(0, 20129);
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    // A packet cut inside its first value, noise between packets and an ignored 5-byte record.
    mKx->DecodeReceived(reinterpret_cast<const uint8_t*>("\x10\x0c"), 2);
    EXPECT_EQ(probe->GetSampleIndex(), 0);
    const QByteArray rest = QByteArray::fromHex("cd00000033f000000000101000f333");
    mKx->DecodeReceived(reinterpret_cast<const uint8_t*>(rest.constData()), rest.size());
    EXPECT_EQ(probe->GetSampleIndex(), 2);
    // The first value doubled, the second as it came.
    EXPECT_NEAR(Value(probe, 1), 2 * 0x1000 / 3276.8, 1e-9);
    EXPECT_NEAR(Value(probe, 2), -0x0ccd / 3276.8, 1e-9);

    HardwareErrorLog errors(*mRoot);
    const uint8_t overflow = 0x62;
    mKx->DecodeReceived(&overflow, 1);
    EXPECT_EQ(errors.mCodes, QVector<int32_t>{3});
    EXPECT_FALSE(mDevice->Device().IsStreaming());
    mRoot->StopSampling(true, false);
}

TEST_F(KX300InterfaceTest, PeriodsAreThoseTheDeviceCanSample)
{
    Plug();
    ASSERT_NE(mKx, nullptr);
    Halyx::ISensor* first = Add(0, 20128);
    ASSERT_NE(Add(1, 20128), nullptr);
    EXPECT_DOUBLE_EQ(mKx->GetSupportedSamplePeriod(first, 1e-6, false), 10e-6);
    EXPECT_DOUBLE_EQ(mKx->GetSupportedSamplePeriod(first, 5000.0, false), 3600.0);
    EXPECT_DOUBLE_EQ(mKx->GetSupportedSamplePeriod(first, 0.0123456789, false), 0.012345);
    Halyx::ISensor* echo = Add(5, 21130);
    ASSERT_NE(Add(7, 21130), nullptr);
    EXPECT_DOUBLE_EQ(mKx->GetSupportedSamplePeriod(echo, 0.010, false), 0.025);
    EXPECT_DOUBLE_EQ(mKx->GetSupportedSamplePeriod(first, 0.010, false), 0.010);
}

TEST_F(KX300InterfaceTest, TheGeneratorHalvesItsAmplitudeForTheDualInputSensor)
{
    Plug();
    ASSERT_NE(mKx, nullptr);
    auto* output = dynamic_cast<KorvoOutput*>(mKx->GetOutputs().value(0));
    ASSERT_NE(output, nullptr);
    output->SetWaveType(1);
    output->SetAmplitude(4.0);
    EXPECT_FALSE(mKx->SetOutputVoltage(output)); // off: nothing is sent
    ASSERT_TRUE(output->SetEnabled(true));
    const auto lastCdb = [&] { return mDevice->Device().Commands().last().cdb.left(3); };
    ASSERT_TRUE(mKx->SetOutputVoltage(output));
    EXPECT_EQ(lastCdb(), QByteArray::fromHex("0e0ccc"));
    ASSERT_NE(Add(0, 20129), nullptr);
    ASSERT_TRUE(mKx->SetOutputVoltage(output));
    EXPECT_EQ(lastCdb(), QByteArray::fromHex("0e0666"));
    output->SetEnabled(false);
    ASSERT_TRUE(mKx->ApplyOutputSettings(output));
    EXPECT_EQ(lastCdb(), QByteArray::fromHex("100000"));
}

// The serial KX300: the probe's connection identifies it on the line, and the interface samples over it.
TEST_F(KX300InterfaceTest, OnASerialLineTheProbeConnectsAndThePollReadsTheStream)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SimulatedKX300Line line(folder.path(), QStringLiteral("ttyKX1"));
    ASSERT_TRUE(line.IsValid());
    SimulatedSerialPorts ports(folder.path());
    SerialPort port(ports, QString(), QStringLiteral("ttyKX1"));
    ASSERT_TRUE(port.Open());
    HardwareDrivers drivers;
    ASSERT_TRUE(drivers.ConnectKX300(port));

    KX300Interface kx;
    ASSERT_TRUE(kx.SetSerialPort(&port));
    EXPECT_EQ(kx.GetSerialPort(), &port);
    EXPECT_EQ(kx.GetUsbDriver(), nullptr);
    ASSERT_TRUE(kx.ConnectTo(port.GetPortName()));
    Halyx::ISensor* builtIn = kx.AddSensor({kx.GetChannels().value(3)}, 20302, 0, 0);
    ASSERT_NE(builtIn, nullptr);
    ASSERT_TRUE(kx.PrepareSampling());
    EXPECT_EQ(line.Device().Configuration(),
              QByteArray(reinterpret_cast<const char*>(kx.LastConfiguration().data()), 32));
    ASSERT_TRUE(kx.StartSampling(0));
    // The line's thread takes the start command in its own time; a device not yet streaming sends nothing.
    ASSERT_TRUE(WaitFor([&] { return line.Device().IsStreaming(); }));
    line.Stream(5);
    ASSERT_TRUE(WaitFor([&] {
        kx.PollForData();
        return builtIn->GetSampleIndex() >= 5;
    }));
    EXPECT_EQ(builtIn->GetSampleIndex(), 5);
    kx.StopSampling();
    EXPECT_TRUE(WaitFor([&] { return !line.Device().IsStreaming(); }));
    kx.SetSerialPort(nullptr);
    EXPECT_FALSE(kx.ConnectTo(port.GetPortName()));
}

TEST_F(KX300InterfaceTest, ASingleReadConfiguresOneSampleAndFeedsIt)
{
    Plug();
    ASSERT_NE(mKx, nullptr);
    Halyx::ISensor* builtIn = Add(3, 20302);
    ASSERT_NE(builtIn, nullptr);
    mDevice->Device().SetInput(4, 0.75);
    mDevice->Device().SetInput(5, 1.25);
    ASSERT_TRUE(mKx->ReadSingleValue(builtIn->GetMeasurementByID(1)));
    // Converter inputs 4 then 5, one sample every 10 ms; then the one-sample read.
    const auto commands = mDevice->Device().Commands();
    ASSERT_GE(commands.size(), 2);
    const QByteArray block = commands[commands.size() - 2].data;
    EXPECT_EQ(block.left(3), QByteArray::fromHex("002c02"));
    EXPECT_EQ(block.mid(6, 8), QByteArray::fromHex("0000271000000001"));
    EXPECT_EQ(commands.last().cdb.left(2), QByteArray::fromHex("0820"));
    EXPECT_NEAR(Value(builtIn, 1), 0.75, 1e-3);
    EXPECT_NEAR(Value(builtIn, 2), 1.25, 1e-3);

    // A sensor of another interface, or none, reads nothing.
    EXPECT_FALSE(mKx->ReadSingleValue(nullptr));
    mBus->Unplug(QStringLiteral("1-2"));
    mRoot->PollConnections();
    // In use, the interface stays with its sensor, without a device.
    ASSERT_TRUE(mRoot->GetInterfaces().contains(mKx));
    ASSERT_EQ(mKx->GetChannels().value(3)->GetSensor(), builtIn);
    EXPECT_EQ(mKx->GetUsbDriver(), nullptr);
    EXPECT_FALSE(mKx->ReadSingleValue(builtIn->GetMeasurementByID(1)));
}

// The KX300 with the analog probe in the datasheets.
class KX300SensorsTest : public WithAnalogProbe<KX300InterfaceTest>
{
protected:
    KorvoTriggerState& Trigger() const { return *dynamic_cast<KorvoTriggerState*>(mRoot->GetTriggerState()); }
};

TEST_F(KX300SensorsTest, EdgesOfAnInputInEdgeModeReachTheSensorOnIt)
{
    Plug();
    ASSERT_NE(mKx, nullptr);
    // Time in the gate: from the input's fall to its rise, in the device's 100 us units; the record
    // between changes nothing.
    Halyx::ISensor* gate = Add(6, 1132);
    ASSERT_NE(gate, nullptr);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_EQ(uint8_t(Config()[4]) & 0x0F, 0x0F); // the free inputs follow the timing probe
    mDevice->StreamBytes(SimulatedKX300::EdgePacket(0x0D, 100) + SimulatedKX300::EdgePacket(0x0D, 200) +
                         SimulatedKX300::EdgePacket(0x0F, 300));
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollSampling();
        return Value(gate, 1) > 0.0;
    }));
    mRoot->StopSampling(true, false);
    EXPECT_NEAR(Value(gate, 1), 0.02, 1e-9);
}

TEST_F(KX300SensorsTest, AFastAnalogTriggerIsArmedInTheDeviceAndItsMarkEndsThePreTriggerCapture)
{
    Plug();
    ASSERT_NE(mKx, nullptr);
    Halyx::ISensor* probe = Add(1, AnalogProbeDatasheet::kId);
    ASSERT_NE(probe, nullptr);
    Trigger().SetTriggerMeasurement(probe->GetMeasurementByID(1));
    Trigger().SetTriggerMode(3);
    Trigger().SetTriggerLevel(1.5);

    // Sampled slower than every 100 us, the trigger stays with the sample buffers.
    probe->SetSamplePeriod(0.01);
    ASSERT_TRUE(mKx->PrepareSampling());
    EXPECT_EQ(Config().mid(17, 4), QByteArray(4, '\0'));
    EXPECT_FALSE(Trigger().IsHardwareTriggerArmed());

    // Entry 0 + 1, falling, 1.5 V as the device's code.
    probe->SetSamplePeriod(100e-6);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_EQ(Config().mid(17, 4), QByteArray::fromHex("01001333"));
    EXPECT_EQ(mDevice->Device().Configuration(), Config());
    EXPECT_TRUE(Trigger().IsHardwareTriggerArmed());

    // The first bytes mean the device's trigger fired; the mark after the pre-trigger samples is no
    // overflow.
    HardwareErrorLog errors(*mRoot);
    mDevice->Device().SetInput(1, 1.0);
    mDevice->Stream(3);
    ASSERT_TRUE(WaitFor([&] {
        mKx->PollForData();
        return probe->GetSampleIndex() >= 3;
    }));
    EXPECT_TRUE(Trigger().IsTriggered());
    EXPECT_EQ(Trigger().GetTriggerTime(), 0.0);
    EXPECT_NEAR(Value(probe, 1), 1.0, 1e-3);
    auto* korvo = dynamic_cast<KorvoSensor*>(probe);
    ASSERT_NE(korvo, nullptr);
    EXPECT_FALSE(korvo->IsPreTriggerDelivered());
    mDevice->StreamBytes(QByteArray::fromHex("62") + mDevice->Device().Samples(1));
    ASSERT_TRUE(WaitFor([&] {
        mKx->PollForData();
        return korvo->IsPreTriggerDelivered();
    }));
    EXPECT_TRUE(errors.mCodes.isEmpty());
    EXPECT_TRUE(mDevice->Device().IsStreaming());
    mRoot->StopSampling(true, false);
}

} // namespace
