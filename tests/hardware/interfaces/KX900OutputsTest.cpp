/*
 * Checks the register traffic between a universal interface's outputs and a simulated device. A
 * test plugs the device into the bus, finds a KorvoOutput by channel ordinal and changes it; the
 * simulator logs the resulting writes and keeps the register values. The log is cleared before a
 * step that is compared, because plugging in already writes the outputs' state. Overcurrent runs
 * the other way: the test sets a register, polls the root and reads the events gathered in
 * mOvercurrents. Time moves when a test changes mTicks.
 */
#include "core/events/ZEventHandlerHost.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/IOutput.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/KX900RootFixture.h"
#include "hardware/interfaces/kx900/KX900Interface.h"
#include "hardware/sensors/KorvoOutput.h"
#include "support/devices/SimulatedKX900.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <tuple>

namespace {

using KX900Write = std::tuple<int, int, uint32_t>;

// Copies the write log into tuples that compare with == and keep the log's order, so a missing,
// extra or swapped write fails a test.
QVector<KX900Write> KX900WritesOf(const SimulatedKX900& device)
{
    QVector<KX900Write> writes;
    for (const SimulatedKX900::RegisterWrite& w : device.RegisterWrites()) {
        writes.append({w.reg, w.channel, w.value});
    }
    return writes;
}

// A universal interface found by the root's USB scan, on the root's clock that the test sets.
class KX900OutputsTest : public KX900RootTest, public ZEventHandlerHost
{
public:
    void OnOvercurrent(Halyx::IOutput&, Halyx::OvercurrentChangedEventArgs& args)
    {
        mOvercurrents.append(args.mOvercurrent);
    }

protected:
    void AddServices(KorvoHardwareServices& services) override
    {
        KX900RootTest::AddServices(services);
        // Set after the base has filled in its services, so that this clock is the one that
        // stands. It reads mTicks at the call, which lets a test move the time while the root
        // runs.
        services.tickCount = [this] { return mTicks.load(); };
    }

    // Null when the ordinal is out of range, the channel has no output or the output is of another
    // class: value() gives a null pointer past the end, and dynamic_cast passes null through.
    static KorvoOutput* OutputOn(KX900Interface* universal, int ordinal)
    {
        Halyx::IInterfaceChannel* channel = universal->GetChannels().value(ordinal);
        return channel != nullptr ? dynamic_cast<KorvoOutput*>(channel->GetOutput()) : nullptr;
    }
    // An output of our own on a channel whose definition has none.
    static KorvoOutput* AddOutputTo(KX900Interface* universal, int ordinal)
    {
        auto* output = new KorvoOutput(3);
        output->SetInterface(universal);
        IInterfaceRoot::GetInstance()->SetChannelOutput(universal->GetChannels().value(ordinal), output);
        return output;
    }
    // Shared with the bus, so the registers can still be read after the root has been destroyed.
    std::shared_ptr<SimulatedKX900> mDevice = std::make_shared<SimulatedKX900>();
    // Counts milliseconds as far as the polls are concerned: a step of 1000 is the second between
    // two overcurrent reads. Atomic, so a read from another thread during a store is well defined.
    std::atomic<uint32_t> mTicks{100};
    QVector<bool> mOvercurrents;
};

TEST_F(KX900OutputsTest, SwitchingOnSendsEverySettingThenTheSwitchAndOffSendsOnlyTheSwitch)
{
    KX900Interface* universal = PlugUniversal(mDevice);
    ASSERT_NE(universal, nullptr);
    KorvoOutput* output = OutputOn(universal, 35);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(universal->GetOutputs(),
              (QVector<Halyx::IOutput*>{output, OutputOn(universal, 36), OutputOn(universal, 37)}));

    mDevice->ClearRegisterWrites();
    output->SetWaveType(kWaveSquare);
    output->SetFrequency(250.5);
    output->SetDutyCycle(25.0);
    output->SetPhase(90.0);
    output->SetAmplitude(2.5);
    output->SetOffset(-1.25);
    output->SetCurrentLimitType(1);
    output->SetSweepType(2);
    output->SetSweepInitFrequency(10.0);
    output->SetSweepFinalFrequency(100.0);
    output->SetSweepStepFrequency(5.0);
    output->SetSweepDuration(7.9);
    EXPECT_TRUE(mDevice->RegisterWrites().isEmpty()) << "an output that is off sends nothing";

    ASSERT_TRUE(output->SetEnabled(true));
    // Frequencies go out in thousandths of a hertz, 250.5 becoming 250500, and voltages in
    // millionths of a volt, negative ones in two's complement. Duty cycle and phase are fractions
    // of 4294967295, cut to whole numbers: 25 % gives 1073741823, and 90 degrees is sent as the
    // remaining 270, so 0.75 of the range gives 3221225471. The duration 7.9 is cut to 7. Switch
    // register 110 appears twice because the sweep type in 112 is followed by one write of it and
    // another closes the sequence.
    const QVector<KX900Write> on{{119, 35, 0},
                                 {106, 35, 1},
                                 {101, 35, 250500},
                                 {120, 35, 1073741823},
                                 {118, 35, 3221225471u},
                                 {107, 35, 2500000},
                                 {108, 35, uint32_t(-1250000)},
                                 {111, 35, 1100},
                                 {112, 35, 2},
                                 {110, 35, 1},
                                 {114, 35, 10000},
                                 {115, 35, 100000},
                                 {116, 35, 5000},
                                 {113, 35, 7},
                                 {110, 35, 1}};
    EXPECT_EQ(KX900WritesOf(*mDevice), on);

    mDevice->ClearRegisterWrites();
    EXPECT_TRUE(output->SetFrequency(1000.0));
    EXPECT_EQ(KX900WritesOf(*mDevice), (QVector<KX900Write>{{101, 35, 1000000}}));

    mDevice->ClearRegisterWrites();
    // Switching off writes 0 to 119 as well as to the switch 110, and no setting is sent again.
    output->SetEnabled(false);
    EXPECT_EQ(KX900WritesOf(*mDevice), (QVector<KX900Write>{{119, 35, 0}, {110, 35, 0}}));
}

TEST_F(KX900OutputsTest, EachSettingIsEncodedHeldToItsRegisterOrRefused)
{
    KX900Interface* universal = PlugUniversal(mDevice);
    ASSERT_NE(universal, nullptr);
    KorvoOutput* output = OutputOn(universal, 35);
    KorvoOutput* second = OutputOn(universal, 36);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(output->SetEnabled(true));
    ASSERT_TRUE(second->SetEnabled(true));

    // The cases share one output and keep their settings, so their order matters: the DC case
    // leaves DC selected, and the next one returns to sine before it tries sweep 4. For DC a sweep
    // is accepted but goes out as 0. Phases are reduced to one turn and inverted, so 450 acts as
    // 90, and -90 becomes a quarter of the range. A frequency of 5e6 Hz would need 5000000000,
    // more than 32 bits hold, and is held to 0xFFFFFFFF.
    const struct
    {
        const char* name;
        std::function<bool()> change;
        bool accepted;
        QVector<KX900Write> writes;
    } cases[] = {
        {"sine", [&] { return output->SetWaveType(kWaveSine); }, true, {{106, 35, 0}}},
        {"positive square", [&] { return output->SetWaveType(kWavePosSquare); }, true, {{106, 35, 7}}},
        {"positive ramp down", [&] { return output->SetWaveType(kWavePosRampDown); }, true, {{106, 35, 10}}},
        {"external has no code", [&] { return output->SetWaveType(kWaveExternal); }, false, {}},
        {"DC never sweeps",
         [&] { return output->SetWaveType(kWaveDC) && output->SetSweepType(3); },
         true,
         {{106, 35, 5}, {112, 35, 0}, {110, 35, 1}}},
        {"unknown sweep",
         [&] { return output->SetWaveType(kWaveSine) && output->SetSweepType(4); },
         false,
         {{106, 35, 0}}},
        {"phase 0", [&] { return output->SetPhase(0.0); }, true, {{118, 35, 0}}},
        {"phase -90", [&] { return output->SetPhase(-90.0); }, true, {{118, 35, 1073741823}}},
        {"phase a turn and 90", [&] { return output->SetPhase(450.0); }, true, {{118, 35, 3221225471u}}},
        {"phase ten thousand turns on",
         [&] { return output->SetPhase(3600090.0); },
         true,
         {{118, 35, 3221225471u}}},
        {"duty 50 %", [&] { return output->SetDutyCycle(50.0); }, true, {{120, 35, 2147483647}}},
        {"limit 0.55 A", [&] { return output->SetCurrentLimitType(0); }, true, {{111, 35, 550}}},
        {"limit 1.5 A", [&] { return output->SetCurrentLimitType(2); }, true, {{111, 35, 1500}}},
        {"unknown limit", [&] { return output->SetCurrentLimitType(3); }, false, {}},
        {"limit on output 2", [&] { return second->SetCurrentLimitType(1); }, false, {}},
        {"frequency too high", [&] { return output->SetFrequency(5e6); }, true, {{101, 35, 0xFFFFFFFFu}}},
        {"negative frequency", [&] { return output->SetFrequency(-5.0); }, true, {{101, 35, 0}}},
        {"sweep duration too long",
         [&] { return output->SetSweepDuration(1e12); },
         true,
         {{113, 35, 0xFFFFFFFFu}}},
        {"amplitude beyond the word",
         [&] {
             // Raised first so that the register's own bound holds the value: 5000 V is 5000000000
             // millionths, above the signed maximum 0x7FFFFFFF. The raise itself must cause no
             // write.
             output->SetVoltageLimit(1e6);
             return output->SetAmplitude(5000.0);
         },
         true,
         {{107, 35, 0x7FFFFFFFu}}},
        {"negative offset", [&] { return output->SetOffset(-2.5); }, true, {{108, 35, uint32_t(-2500000)}}},
    };
    for (const auto& c : cases) {
        mDevice->ClearRegisterWrites();
        EXPECT_EQ(c.change(), c.accepted) << c.name;
        EXPECT_EQ(KX900WritesOf(*mDevice), c.writes) << c.name;
    }
}

TEST_F(KX900OutputsTest, OutputsOnDigitalAndGainChannels)
{
    KX900Interface* universal = PlugUniversal(mDevice);
    ASSERT_NE(universal, nullptr);
    KorvoOutput* auxiliary = AddOutputTo(universal, 27);
    KorvoOutput* onGain = AddOutputTo(universal, 4);
    // The added output is listed after the built-in ones at 35 to 37 in spite of its lower
    // ordinal, and the one on 4, though added later, does not follow it.
    EXPECT_EQ(universal->GetOutputs().last(), auxiliary);
    EXPECT_FALSE(universal->IsAnyOutputEnabled());

    // Only the amplitude and the switch reach an output on a digital channel.
    auxiliary->SetAmplitude(3.0);
    mDevice->ClearRegisterWrites();
    ASSERT_TRUE(auxiliary->SetEnabled(true));
    EXPECT_EQ(KX900WritesOf(*mDevice), (QVector<KX900Write>{{110, 27, 1}, {107, 27, 3000000}, {110, 27, 1}}));
    EXPECT_TRUE(universal->IsAnyOutputEnabled());

    mDevice->ClearRegisterWrites();
    // On a gain input switching on succeeds although no register is written, so the result alone
    // does not show that anything reached the device.
    EXPECT_TRUE(onGain->SetEnabled(true));
    EXPECT_TRUE(mDevice->RegisterWrites().isEmpty());

    // Closing down takes the auxiliary outputs to 0 V before the device is let go.
    mAccess.reset();
    KorvoHardware::DestroyInstance();
    // The register has held 3000000 since the output was switched on, so the 0 comes from closing
    // down.
    EXPECT_EQ(mDevice->Register(107, 27), 0u);
}

TEST_F(KX900OutputsTest, FollowingOutputsArePoweredForTheRunUnlessFastMonitoring)
{
    KX900Interface* universal = PlugUniversal(mDevice);
    ASSERT_NE(universal, nullptr);
    // The two bytes are the sensor id with the low byte first, 0x100B or 4107. Bit 1 of the plug
    // word reports it on channel 1, and the poll then creates the sensor there.
    mDevice->SetSensorRecord(1, QByteArray("\x0b\x10", 2));
    mDevice->SetPlugWord(0x0002);
    mRoot->PollConnections();
    ASSERT_NE(universal->GetChannels().value(1)->GetSensor(), nullptr);
    KorvoOutput* output = OutputOn(universal, 35);
    ASSERT_NE(output, nullptr);

    output->SetOutputMode(kOutputFollowsSampling);
    EXPECT_EQ(mDevice->Register(119, 35), 1u);
    EXPECT_EQ(mDevice->Register(110, 35), 0u);

    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_TRUE(output->IsEnabled());
    EXPECT_EQ(mDevice->Register(110, 35), 1u);
    mRoot->StopSampling(false, false);
    EXPECT_FALSE(output->IsEnabled());
    EXPECT_EQ(mDevice->Register(110, 35), 0u);

    // With fast monitoring on, the switch still goes to 1 but 119 falls back to 0, the same pair
    // that switching the output on by hand leaves. The call is made directly, without a run.
    mRoot->GetTriggerState()->SetFastMonitor(true);
    universal->SwitchSamplingOutputs(35, 37, true);
    EXPECT_EQ(mDevice->Register(119, 35), 0u);
    EXPECT_EQ(mDevice->Register(110, 35), 1u);
}

TEST_F(KX900OutputsTest, OvercurrentIsReportedOncePerChange)
{
    KX900Interface* universal = PlugUniversal(mDevice);
    ASSERT_NE(universal, nullptr);
    KorvoOutput* output = OutputOn(universal, 35);
    ASSERT_NE(output, nullptr);
    output->OvercurrentChanged.AddHandler(MakeDelegate(this, &KX900OutputsTest::OnOvercurrent));

    mDevice->SetRegister(117, 35, 1);
    mRoot->PollConnections();
    mRoot->PollConnections();
    EXPECT_EQ(mOvercurrents, QVector<bool>{true});
    double reading = 0.0;
    EXPECT_TRUE(output->GetOutputReading(1, reading));
    EXPECT_EQ(reading, 1.0);
    EXPECT_FALSE(output->GetOutputReading(2, reading));
    EXPECT_FALSE(OutputOn(universal, 36)->GetOutputReading(1, reading));

    // While sampling the data poll reads it at most once a second.
    mDevice->SetSensorRecord(1, QByteArray("\x0b\x10", 2));
    mDevice->SetPlugWord(0x0002);
    mRoot->PollConnections();
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    mDevice->SetRegister(117, 35, 0);
    // The clock stood at 100 until now, so a read is due at 5000. At 5999 just 999 have passed and
    // the change back to 1 goes unnoticed; at 6000 the full 1000 have passed and it is reported,
    // late but not lost.
    mTicks = 5000;
    mRoot->PollSampling();
    EXPECT_EQ(mOvercurrents, (QVector<bool>{true, false}));
    mDevice->SetRegister(117, 35, 1);
    mTicks = 5999;
    mRoot->PollSampling();
    EXPECT_EQ(mOvercurrents.size(), 2);
    mTicks = 6000;
    mRoot->PollSampling();
    EXPECT_EQ(mOvercurrents, (QVector<bool>{true, false, true}));
    mRoot->StopSampling(false, false);
}

TEST_F(KX900OutputsTest, TheSmallModelHasOneOutputAndNoOvercurrentWatch)
{
    auto device = std::make_shared<SimulatedKX900>(SimulatedKX900::kKX700ProductId);
    KX900Interface* universal = PlugUniversal(device);
    ASSERT_NE(universal, nullptr);
    KorvoOutput* output = OutputOn(universal, 8);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(universal->GetOutputs(), QVector<Halyx::IOutput*>{output});
    output->OvercurrentChanged.AddHandler(MakeDelegate(this, &KX900OutputsTest::OnOvercurrent));
    device->SetRegister(117, 35, 1);
    mRoot->PollConnections();
    EXPECT_TRUE(mOvercurrents.isEmpty());

    output->SetAmplitude(1.5);
    ASSERT_TRUE(output->SetEnabled(true));
    EXPECT_EQ(device->Register(107, 8), 1500000u);
    EXPECT_EQ(device->Register(110, 8), 1u);
}

TEST_F(KX900OutputsTest, WithoutItsDeviceNothingIsSentAndTheNextDeviceGetsTheSettings)
{
    KX900Interface* universal = PlugUniversal(mDevice);
    ASSERT_NE(universal, nullptr);
    KorvoOutput* output = OutputOn(universal, 35);
    ASSERT_NE(output, nullptr);
    output->SetFrequency(40.0);
    ASSERT_TRUE(output->SetEnabled(true));

    mBus->Unplug(QStringLiteral("1-4"));
    mRoot->PollConnections();
    // The interface stays in the root's list as the same object, now without a driver, so pointers
    // to it and to its outputs remain usable while the device is away.
    ASSERT_EQ(mRoot->GetInterfaces().value(0), universal);
    ASSERT_EQ(universal->GetUsbDriver(), nullptr);
    EXPECT_FALSE(universal->SetOutputFrequency(output));
    EXPECT_FALSE(universal->SetOutputVoltage(output));
    EXPECT_FALSE(universal->SetOutputPowerMode(output));
    double reading = 0.0;
    EXPECT_FALSE(output->GetOutputReading(1, reading));
    // Applying the settings without a device counts as success, and the stored values go out at
    // the next attach; a null output is refused.
    EXPECT_TRUE(universal->ApplyOutputSettings(output));
    EXPECT_FALSE(universal->ApplyOutputSettings(nullptr));

    auto next = std::make_shared<SimulatedKX900>();
    mBus->Plug(QStringLiteral("1-4"), next);
    mRoot->PollConnections();
    ASSERT_EQ(universal->GetUsbDriver() != nullptr, true);
    EXPECT_EQ(next->Register(101, 35), 40000u);
    EXPECT_EQ(next->Register(110, 35), 1u);
    EXPECT_EQ(next->Register(110, 36), 0u);
    EXPECT_TRUE(next->HasRegister(110, 36)) << "every output is sent its state on attach";
}

TEST_F(KX900OutputsTest, ExpansionChannelsServeOnlyWithTheAccessoryOnAnActivePort)
{
    KX900Interface* universal = PlugUniversal(mDevice);
    ASSERT_NE(universal, nullptr);
    const QVector<Halyx::IInterfaceChannel*> channels = universal->GetChannels();
    EXPECT_FALSE(universal->IsOutputUsable(nullptr));
    // These are the edges of the ranges 8 to 10, 27 to 34 and 45 to 47, which are closed without
    // the accessory. The next loop takes their direct neighbours, which must stay open, so a range
    // that is off by one fails.
    for (int ordinal : {8, 10, 27, 34, 45, 47}) {
        EXPECT_FALSE(universal->IsOutputUsable(channels.value(ordinal))) << ordinal;
    }
    for (int ordinal : {7, 11, 26, 35, 44, 48}) {
        EXPECT_TRUE(universal->IsOutputUsable(channels.value(ordinal))) << ordinal;
    }

    mDevice->SetRearPanelId(100);
    mDevice->SetPlugWord(1u << 12);
    mRoot->PollConnections();
    ASSERT_TRUE(universal->IsExpansionPortActive());
    EXPECT_TRUE(universal->IsOutputUsable(channels.value(27)));

    // The accessory taken off while the port stays switched on.
    mDevice->SetRearPanelId(0xFFFF);
    // No poll runs in between, so the answer depends on the panel id at the time of the call and
    // not just on the port's active state.
    EXPECT_FALSE(universal->IsOutputUsable(channels.value(27)));
}

} // namespace
