/*
 * Runs the KX100 interface against a simulated device on a fake USB bus, and its packet decoder on
 * raw bytes. The device is plugged into the bus, the root's poll turns it into an interface, and
 * the tests then compare the command frames it recorded with expected hex. In the other direction,
 * records put on the line are polled in and checked as sensor values, trigger state or error
 * codes. The simulated device must be started before the poll that finds it, because one still
 * without its firmware is not taken. The sensor tests share a fixture that does this in its setup,
 * so they begin with a found interface.
 */
#include "drivers/serial/KX100SerialDriver.h"
#include "hardware/HardwareErrorLog.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/AnalogProbeDatasheets.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/kx100/KX100Interface.h"
#include "hardware/interfaces/kx100/KX100Packets.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedKX100.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The root on the services the engine start builds, with the KX100 behind the bridge chip on the bus.
class KX100InterfaceTest : public BuiltServicesRootTest
{
protected:
    // Returns the first KX100 among the root's interfaces, or null when the scan took none. The
    // root keeps ownership, so the pointer must not be deleted here.
    KX100Interface* FindKX100() const
    {
        for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            if (auto* kx100 = dynamic_cast<KX100Interface*>(interface)) {
                return kx100;
            }
        }
        return nullptr;
    }

    // The test holds its own reference, so commands and stage can still be read after the bus has
    // unplugged the device.
    std::shared_ptr<FakeKX100BridgeDevice> mDevice = std::make_shared<FakeKX100BridgeDevice>();
};

TEST_F(KX100InterfaceTest, TheScanFindsARunningKX100AndSamplingCommandsReachIt)
{
    mDevice->Device().StartInMain(125000);
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    mRoot->PollConnections();

    KX100Interface* kx100 = FindKX100();
    ASSERT_NE(kx100, nullptr);
    EXPECT_EQ(kx100->GetType(), 10);
    EXPECT_EQ(kx100->GetName(), QStringLiteral("KX100"));
    EXPECT_EQ(kx100->GetChannels().size(), 5);
    ASSERT_NE(kx100->GetSerialPort(), nullptr);

    // Without sensors the configuration asks for nothing, and it reaches the device.
    ASSERT_TRUE(kx100->PrepareSampling());
    ASSERT_TRUE(kx100->StartSampling(0));
    EXPECT_TRUE(mDevice->Device().IsStreaming());
    const QVector<QByteArray> commands = mDevice->Device().Commands();
    // The first four frames come from PrepareSampling and the last, 21, from StartSampling. The
    // whole list is compared, so a stray frame sent during the scan would fail the test too.
    const QVector<QByteArray> expected = {QByteArray::fromHex("1300000000"), QByteArray::fromHex("110000"),
                                          QByteArray::fromHex("120000000000000000000000"),
                                          QByteArray::fromHex("1400"), QByteArray::fromHex("21")};
    EXPECT_EQ(commands, expected);

    // The device's overflow record stops the run and is reported.
    HardwareErrorLog errors(*mRoot);
    LogCapture log;
    // The five bytes from f0 form one record of another kind, which has to be skipped as a whole
    // for the 62 behind it to be read as a tag.
    mDevice->SendOnLine(QByteArray::fromHex("f011223344") + QByteArray::fromHex("62") +
                        QByteArray::fromHex("1000"));
    ASSERT_TRUE(WaitFor([&] {
        kx100->PollForData();
        return !errors.mCodes.isEmpty();
    }));
    // The overflow may be reported more than once, so the count of code 3 is compared with the
    // count of all codes. The wait above has already ruled out an empty list.
    EXPECT_EQ(errors.mCodes.count(3), errors.mCodes.size()) << "every error raised is the overflow";
    EXPECT_TRUE(log.Contains("KX100 hardware overflow error"));
    EXPECT_FALSE(mDevice->Device().IsStreaming());
}

TEST_F(KX100InterfaceTest, AConfigurationTheDeviceDidNotGetIsReportedAsFailed)
{
    mDevice->Device().StartInMain(125000);
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    mRoot->PollConnections();
    KX100Interface* kx100 = FindKX100();
    ASSERT_NE(kx100, nullptr);
    ASSERT_TRUE(kx100->PrepareSampling());

    const int before = mDevice->Device().Commands().size();
    // The root is not polled after this, since that poll is where an unplugged interface can be
    // removed, and kx100 is still needed below.
    mBus->Unplug(QStringLiteral("1-4"));
    EXPECT_FALSE(kx100->PrepareSampling());
    EXPECT_FALSE(kx100->StartSampling(0));
    // An unchanged count shows that the two refused calls left no frame at the device, not even
    // part of the configuration.
    EXPECT_EQ(mDevice->Device().Commands().size(), before);
}

TEST_F(KX100InterfaceTest, AKX100WithoutItsFirmwareIsNotTakenWhenNoImagesShip)
{
    LogCapture log;
    // StartInMain is left out here, so the device is plugged in while still in its Rom stage and
    // the scan has to try the download.
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    mRoot->PollConnections();
    EXPECT_EQ(FindKX100(), nullptr);
    EXPECT_TRUE(log.Contains("Failed to download KX100 patch code")) << log.Lines().join('\n').toStdString();
    EXPECT_EQ(mDevice->Device().GetStage(), SimulatedKX100::Stage::Rom);
}

// A running KX100 found by the root's scan, with the analog probe in the datasheets.
class KX100SensorsTest : public WithAnalogProbe<KX100InterfaceTest>
{
protected:
    // A fatal assertion in SetUp keeps the test body from running, so the tests use mKx without
    // checking it again.
    void SetUp() override
    {
        KX100InterfaceTest::SetUp();
        mDevice->Device().StartInMain(125000);
        mBus->Plug(QStringLiteral("1-4"), mDevice);
        mRoot->PollConnections();
        mKx = FindKX100();
        ASSERT_NE(mKx, nullptr);
    }
    // The tests use channels 0 to 2 for analog probes and 3 and 4 for the digital inputs. A period
    // of 0 leaves the sensor at its own default, and null comes back when the interface does not
    // accept the sensor.
    Halyx::ISensor* Add(int channel, int32_t id, double period = 0.0)
    {
        Halyx::ISensor* sensor = mKx->AddSensor({mKx->GetChannels().value(channel)}, id, 0, 0);
        if (sensor != nullptr && period > 0.0) {
            sensor->SetSamplePeriod(period);
        }
        return sensor;
    }
    void Clear()
    {
        for (Halyx::IInterfaceChannel* channel : mKx->GetChannels()) {
            // The sensor is looked up again for each channel, so a channel already emptied by an
            // earlier removal is passed over.
            if (channel->GetSensor() != nullptr) {
                mKx->RemoveChannelSensor(channel, false, false, nullptr);
            }
        }
    }
    // The command frames the device took since the count of earlier ones, as hex.
    QStringList FramesSince(int earlier) const
    {
        // Passing 0 gives every frame since the device was created; a count equal to the current
        // size gives an empty list.
        QStringList frames;
        const QVector<QByteArray> commands = mDevice->Device().Commands();
        for (int i = earlier; i < commands.size(); ++i) {
            frames << QString::fromLatin1(commands[i].toHex());
        }
        return frames;
    }
    KorvoTriggerState& Trigger() const { return *dynamic_cast<KorvoTriggerState*>(mRoot->GetTriggerState()); }
    static double Value(Halyx::ISensor* sensor, int32_t id)
    {
        Halyx::IMeasurement* measurement = sensor->GetMeasurementByID(id);
        // The value -999 stands for a missing measurement. It keeps waits for a positive value
        // waiting and fails the comparisons instead of dereferencing null.
        return measurement != nullptr ? measurement->GetCurrentValue() : -999.0;
    }

    KX100Interface* mKx = nullptr; // owned by the root
};

// The low byte of the 11 frame adds up by input use: 10 for the counter on the first input and 08
// for edges on the second make 18, while 04 and 08 make 0c when both inputs report edges.
TEST_F(KX100SensorsTest, TheDigitalInputsAreSetUpForTheirSensors)
{
    // The timing frame holds a tick in microseconds (four bytes), a count of ticks (four bytes),
    // the echo code (two bytes) and a last byte. For 0.5 s with a photogate, 00000064 is 100 us
    // and 00001388 is 5000 ticks. For 10 ms analog, 00002710 is 10000 us and the count is 1. The
    // echo code 01f3 is 499.
    struct Case
    {
        const char* what;
        QVector<QPair<int, int32_t>> sensors; // channel, sensor id
        double period;
        QStringList frames; // channel selection, timing, rotary resolution
    } cases[] = {
        {"echo timing on both inputs, 50 ms: echo code 499, edge timing",
         {{3, 21130}},
         0.05,
         {"110080",
          "1200000064000000000"
          "1f300",
          "1400"}},
        {"drop counter: a periodic count every second",
         {{3, 1133}},
         1.0,
         {"110010",
          "12000f4240000000010000"
          "00",
          "1400"}},
        {"rotary motion on both inputs: counted every 50 ms at its resolution",
         {{3, 21131}},
         0.05,
         {"110030",
          "120000c350000000010000"
          "00",
          "1401"}},
        {"photogate on the second input: its edges, and the free input's for the timing probe",
         {{4, 1132}},
         0.0,
         {"11000c",
          "1200000064000000000000"
          "00",
          "1400"}},
        {"counter and photogate: counts every 0.5 s in 100 us ticks",
         {{3, 1133}, {4, 1132}},
         0.5,
         {"110018",
          "1200000064000013880000"
          "00",
          "1400"}},
        {"two analog probes at 10 ms, the first at gain 10",
         {{0, AnalogProbeDatasheet::kId}, {2, AnalogProbeDatasheet::kId}},
         0.01,
         {"111200", "120000271000000001000000", "1400"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        for (const auto& [channel, id] : c.sensors) {
            Halyx::ISensor* sensor = Add(channel, id, c.period);
            ASSERT_NE(sensor, nullptr) << id;
            // Gain index 1 means gain 10. Only channel 0 gets it, so the analog case proves that
            // the two probes' gains are sent separately.
            sensor->SetGain(channel == 0 ? 1 : 0);
        }
        // Read after the sensors are in place, so that only the frames of the PrepareSampling
        // below are compared.
        const int earlier = mDevice->Device().Commands().size();
        ASSERT_TRUE(mKx->PrepareSampling());
        // No trigger measurement is set, so each configuration opens with the all-zero 13 frame.
        EXPECT_EQ(FramesSince(earlier), QStringList{QStringLiteral("1300000000")} + c.frames);
    }

    // Free inputs report their edges while a custom timer wants them.
    Clear();
    auto* digital = dynamic_cast<KorvoDigitalInterface*>(mRoot->GetDigitalInterface());
    ASSERT_NE(digital, nullptr);
    ASSERT_NE(digital->AddCustomTimer(QStringLiteral("Timer")), nullptr);
    const int earlier = mDevice->Device().Commands().size();
    ASSERT_TRUE(mKx->PrepareSampling());
    // mid(1, 2) skips the trigger frame and leaves out the rotary one. With no sensor attached, 0c
    // still asks for the edges of both inputs, timed in 100 us ticks.
    EXPECT_EQ(FramesSince(earlier).mid(1, 2), (QStringList{"11000c", "120000006400000000000000"}));
}

TEST_F(KX100SensorsTest, AnalogSamplesReachTheProbesScaledByTheirGain)
{
    // Gain index 2 is more than the inputs have: input 0 takes gain 10, input 2 gain 1.
    Halyx::ISensor* first = Add(0, AnalogProbeDatasheet::kId, 0.01);
    Halyx::ISensor* third = Add(2, AnalogProbeDatasheet::kId, 0.01);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    first->SetGain(2);
    third->SetGain(2);
    // Raw codes for inputs 0 to 2. At 3276.8 codes per unit, 16384 is 5.0, which gain 10 brings to
    // 0.5, and -8192 at gain 1 is -2.5.
    mDevice->Device().SetInputs({16384, 0, -8192});

    ASSERT_EQ(mRoot->StartSampling(false), 0);
    // The gain index itself is corrected on the sensor by the start, so code reading it later sees
    // the gain really in use.
    EXPECT_EQ(first->GetGain(), 1);
    EXPECT_EQ(third->GetGain(), 0);
    EXPECT_TRUE(FramesSince(0).contains(QStringLiteral("111200")));
    mDevice->StreamSamples(4);
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollSampling();
        return third->GetSampleIndex() >= 4;
    }));
    mRoot->StopSampling(true, false);
    EXPECT_EQ(first->GetSampleIndex(), 4);
    EXPECT_NEAR(Value(first, 1), 16384 / 3276.8 / 10, 1e-9);
    EXPECT_NEAR(Value(third, 1), -8192 / 3276.8, 1e-9);
}

TEST_F(KX100SensorsTest, PeriodsAreThoseTheDeviceCanSample)
{
    Halyx::ISensor* first = Add(0, AnalogProbeDatasheet::kId);
    ASSERT_NE(first, nullptr);
    // One analog probe can go down to 50 us. Adding a second raises the floor to 100 us, so the 60
    // us asked for below becomes 100 us.
    EXPECT_DOUBLE_EQ(mKx->GetSupportedSamplePeriod(first, 20e-6, false), 50e-6);
    ASSERT_NE(Add(1, AnalogProbeDatasheet::kId), nullptr);
    EXPECT_DOUBLE_EQ(mKx->GetSupportedSamplePeriod(first, 60e-6, false), 100e-6);
    EXPECT_DOUBLE_EQ(mKx->GetSupportedSamplePeriod(first, 5000.0, false), 3600.0);
    // Periods are cut to whole microseconds, not rounded: 12345.6789 us becomes 12345 us, where
    // rounding would give 12346.
    EXPECT_DOUBLE_EQ(mKx->GetSupportedSamplePeriod(first, 0.0123456789, false), 0.012345);
}

TEST_F(KX100SensorsTest, EdgeRecordsReachTheSensorOnTheirInput)
{
    // Time in the gate: from the input's fall to its rise, in the device's 100 us units.
    Halyx::ISensor* gate = Add(3, 1132);
    ASSERT_NE(gate, nullptr);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    // The falls are at 0x64 = 100 and 0xc8 = 200 ticks, the rise at 0x12c = 300. The time runs
    // from the first fall, 300 - 100 = 200 ticks of 100 us, or 0.02 s; restarting at the second
    // record would give 0.01 s.
    mDevice->SendOnLine(QByteArray::fromHex("2200000064") + QByteArray::fromHex("22000000c8") +
                        QByteArray::fromHex("210000012c"));
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollSampling();
        return Value(gate, 1) > 0.0;
    }));
    mRoot->StopSampling(true, false);
    EXPECT_NEAR(Value(gate, 1), 0.02, 1e-9);
}

TEST_F(KX100SensorsTest, AHardwareTriggerIsArmedAndItsMarkEndsThePreTriggerCapture)
{
    Halyx::ISensor* probe = Add(0, AnalogProbeDatasheet::kId, 0.01);
    Halyx::ISensor* input = Add(3, 21022, 1e-3);
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_DOUBLE_EQ(input->GetSamplePeriod(true), 1e-3);
    // Measurement, mode and level all have to be set before PrepareSampling, which turns them into
    // the arming frame.
    Trigger().SetTriggerMeasurement(input->GetMeasurementByID(0));
    Trigger().SetTriggerMode(2);
    Trigger().SetTriggerLevel(0.5);

    ASSERT_TRUE(mKx->PrepareSampling());
    // Entry 1 (after the one analog entry), rising, at the raw code of 0.5.
    EXPECT_EQ(FramesSince(0).last(), QStringLiteral("1301010066"));
    EXPECT_TRUE(Trigger().IsHardwareTriggerArmed());
    ASSERT_TRUE(mKx->StartSampling(0));

    // The first bytes after arming mean the trigger fired; the mark that follows is no overflow.
    HardwareErrorLog errors(*mRoot);
    mDevice->StreamSamples(2);
    ASSERT_TRUE(WaitFor([&] {
        mKx->PollForData();
        return probe->GetSampleIndex() >= 2;
    }));
    EXPECT_TRUE(Trigger().IsTriggered());
    EXPECT_EQ(Trigger().GetTriggerTime(), 0.0);
    // The trigger has fired, but the pre-trigger capture stays open until the device's mark
    // arrives, so the two states must be kept apart.
    EXPECT_FALSE(dynamic_cast<KorvoSensor*>(probe)->IsPreTriggerDelivered());
    mDevice->SendOnLine(QByteArray::fromHex("62") + QByteArray::fromHex("10"));
    ASSERT_TRUE(WaitFor([&] {
        mKx->PollForData();
        return dynamic_cast<KorvoSensor*>(probe)->IsPreTriggerDelivered();
    }));
    EXPECT_TRUE(errors.mCodes.isEmpty());
    EXPECT_TRUE(mDevice->Device().IsStreaming());

    // Without the trigger the same mark is the device's overflow.
    Trigger().SetTriggerMeasurement(nullptr);
    mDevice->SendOnLine(QByteArray::fromHex("62"));
    ASSERT_TRUE(WaitFor([&] {
        mKx->PollForData();
        return !errors.mCodes.isEmpty();
    }));
    // Exactly one report is expected, and the run stops with it, unlike after the same mark while
    // the trigger was armed.
    EXPECT_EQ(errors.mCodes, QVector<int32_t>{3});
    EXPECT_FALSE(mDevice->Device().IsStreaming());
}

TEST(KX100Packets, DecodesWholePacketsAndKeepsAPartialOne)
{
    // Entries is the number of two-byte values behind a sample tag, so two entries make a packet
    // of 1 + 2 * 2 = 5 bytes. Consumed is how many bytes the decoder is done with; the rest must
    // be offered again with more data. In 61500007 the 61 is used up, while the count starting at
    // 50 needs seven bytes and has three, so 1 is returned.
    struct Case
    {
        const char* what;
        QByteArray bytes;
        int entries;
        int consumed;
        QString kinds;
    } cases[] = {
        {"sample of two entries", QByteArray::fromHex("1000017fff"), 2, 5, "S"},
        {"partial sample kept", QByteArray::fromHex("10000100"), 2, 0, ""},
        {"edges, count, other", QByteArray::fromHex("2301000000055000070000000065f0000000001f"), 0, 20,
         "EOCOOS"},
        {"partial count kept", QByteArray::fromHex("61500007"), 0, 1, "O"},
        {"overflow stops", QByteArray::fromHex("6210"), 0, 1, "V"},
        {"no entries: the tag alone", QByteArray::fromHex("1010"), 0, 2, "SS"},
    };
    for (const Case& c : cases) {
        QString kinds;
        const int used = DecodeKX100Packets(reinterpret_cast<const uint8_t*>(c.bytes.constData()),
                                            c.bytes.size(), c.entries, [&kinds](const KX100Packet& packet) {
                                                // Indexed by the numeric value of the packet kind,
                                                // so the letters must stay in the order of the Kind
                                                // enumerators.
                                                const char letters[] = {'S', 'E', 'C', 'V', 'O'};
                                                kinds += QLatin1Char(letters[int(packet.kind)]);
                                                // Returning false ends the decoding. The overflow
                                                // byte still counts as consumed, so 6210 gives 1 and
                                                // the 10 is left unread.
                                                return packet.kind != KX100Packet::Kind::Overflow;
                                            });
        EXPECT_EQ(used, c.consumed) << c.what;
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }
}

} // namespace
