/*
 * Checks the exact bytes that BLE accessories are sent when output settings are applied or device
 * calls are made. The first test walks a table of device types and output settings, each on an
 * interface of its own; the last one runs a table of direct calls on one shared device, then a few
 * on a counter. Sent returns the frames gathered since its last call, so it also serves to throw
 * away what the preparation sent. A case passes only if both the returned flag and the frames
 * match.
 */
#include "hardware/interfaces/BLEAccessoriesFixture.h"

#include "hardware/sensors/KorvoOutput.h"

#include <functional>

namespace {

using BleOutputSetup = std::function<void(KorvoOutput&)>;
using BleOutputOp = bool (BLEInterface::*)(KorvoOutput*);

TEST_F(BleAccTest, OutputSettingsBecomeTheDeviceCommandsOfEachType)
{
    const BleOutputSetup none = [](KorvoOutput&) {};
    // Builds the setup of an output that is on. The inner lambda copies the amplitude because it
    // runs after this call has returned.
    const auto on = [](double amplitude) {
        return [amplitude](KorvoOutput& o) {
            o.SetAmplitude(amplitude);
            o.SetEnabled(true);
        };
    };
    // Generator frequencies and amplitudes go out in thousandths as 32 bits, low byte first: 2.5
    // Hz is 2500, 0x09C4, sent as c4 09 00 00. A duty cycle is a share of the full 32-bit range,
    // so 50 percent is 0x7FFFFFFF. The counter takes whole 16-bit numbers: 300 is 0x012C, sent as
    // 2c 01 twice.
    struct Case
    {
        const char* what;
        int32_t type;
        int32_t kind;
        BleOutputSetup setup;
        BleOutputOp op;
        bool result;
        QStringList sent;
    } cases[] = {
        {"ramp up",
         1073,
         1,
         [](KorvoOutput& o) { o.SetWaveType(kWaveRampUp); },
         &BLEInterface::SetOutputWaveform,
         true,
         {"0: 37 01 05"}},
        {"modulated sine is refused",
         1073,
         1,
         [](KorvoOutput& o) { o.SetWaveType(kWaveModSine); },
         &BLEInterface::SetOutputWaveform,
         false,
         {}},
        {"generator frequency in mHz",
         1051,
         1,
         [](KorvoOutput& o) { o.SetFrequency(2.5); },
         &BLEInterface::SetOutputFrequency,
         true,
         {"0: 37 02 c4 09 00 00"}},
        {"half duty cycle",
         1073,
         1,
         [](KorvoOutput& o) { o.SetDutyCycle(50.0); },
         &BLEInterface::SetOutputDutyCycle,
         true,
         {"0: 37 09 ff ff ff 7f"}},
        {"no duty cycle on the smaller generator",
         1051,
         1,
         none,
         &BLEInterface::SetOutputDutyCycle,
         false,
         {}},
        {"generator amplitude in mV, on or off",
         1073,
         1,
         [](KorvoOutput& o) { o.SetAmplitude(1.5); },
         &BLEInterface::SetOutputVoltage,
         true,
         {"0: 37 03 dc 05 00 00"}},
        {"counter voltage twice",
         1064,
         1,
         on(300.0),
         &BLEInterface::SetOutputVoltage,
         true,
         {"0: 37 01 2c 01 2c 01"}},
        {"an output that is off drives 0",
         1064,
         1,
         [](KorvoOutput& o) { o.SetAmplitude(300.0); },
         &BLEInterface::SetOutputVoltage,
         true,
         {"0: 37 01 00 00 00 00"}},
        {"heater byte", 1065, 17, on(80.0), &BLEInterface::SetOutputVoltage, true, {"0: 37 03 50"}},
        {"heater word", 1065, 18, on(80.0), &BLEInterface::SetOutputVoltage, true, {"0: 37 02 50 00"}},
        {"fan word", 1065, 16, on(80.0), &BLEInterface::SetOutputVoltage, true, {"0: 37 04 50 00"}},
        {"other melt outputs", 1065, 15, none, &BLEInterface::ApplyOutputSettings, false, {}},
        {"LED by ordinal", 1056, 13, on(9.0), &BLEInterface::SetOutputVoltage, true, {"0: 37 02 19 09"}},
        {"buzzer below 3 Hz is silent",
         1056,
         14,
         [](KorvoOutput& o) {
             o.SetFrequency(2.0);
             o.SetEnabled(true);
         },
         &BLEInterface::SetOutputFrequency,
         true,
         {"0: 37 04 00 00"}},
        {"tone",
         1057,
         14,
         [](KorvoOutput& o) {
             // 440 is 0x01B8, so the frame ends in b8 01; the 2 Hz of the case before is sent as 0
             // although that output is on.
             o.SetFrequency(440.0);
             o.SetEnabled(true);
         },
         &BLEInterface::SetOutputFrequency,
         true,
         {"0: 37 0a b8 01"}},
        {"power supply",
         1054,
         1,
         on(5.0),
         &BLEInterface::SetOutputVoltage,
         true,
         {"0: 37 02 00 b2 00 05 00 00 00"}},
        {"a sensor without outputs", 1040, 1, none, &BLEInterface::ApplyOutputSettings, false, {}},
        {"switching a generator on sends everything",
         1051,
         1,
         [](KorvoOutput& o) {
             // 1.0 Hz and 2.0 V become 1000 and 2000, e8 03 and d0 07. The switch frame comes
             // last, so the generator is set up before it starts.
             o.SetWaveType(kWaveSine);
             o.SetFrequency(1.0);
             o.SetAmplitude(2.0);
             o.SetEnabled(true);
         },
         &BLEInterface::ApplyOutputSettings,
         true,
         {"0: 37 01 02", "0: 37 02 e8 03 00 00", "0: 37 03 d0 07 00 00", "0: 37 04 01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BleAccInterface& device = MakeInterface(c.type, 1, c.kind);
        KorvoOutput* output = device.LastOutput();
        ASSERT_NE(output, nullptr);
        c.setup(*output);
        // The setters may already have sent frames of their own; dropping them leaves those of the
        // call under test.
        Sent();
        EXPECT_EQ((device.*c.op)(output), c.result);
        EXPECT_EQ(Sent(), c.sent);
    }
}

TEST_F(BleAccTest, TheLightSourceDrivesTheLevelOfTheOutputsChannel)
{
    BleAccInterface& light = MakeInterface(1037, 2, 1);
    light.AddChannels(1);
    // An empty list gives null here and the cast passes null on, so the next line catches a
    // missing output as well as one of another class.
    KorvoOutput* second = dynamic_cast<KorvoOutput*>(light.GetOutputs().value(0));
    ASSERT_NE(second, nullptr);
    // 300 does not fit the level byte and is capped at 255, ff, instead of wrapping to 2c.
    second->SetAmplitude(300.0);
    Sent();
    EXPECT_TRUE(second->SetEnabled(true));
    // The colour goes out low byte first as 33 22 11; the 7 does not show in this frame, unlike in
    // the colour frame of type 1056 below.
    EXPECT_TRUE(light.SetLedColor(0x00112233u, 7));
    EXPECT_EQ(Sent(),
              (QStringList{"0: 36 10 01", "0: 36 02 ff", "0: 36 05 ff", "0: 36 0d ff ff ff 33 22 11"}));
}

TEST_F(BleAccTest, DeviceCommandsAreSentByteForByte)
{
    BleAccInterface& device = MakeInterface(1056, 2);
    struct Case
    {
        const char* what;
        std::function<bool()> op;
        bool result;
        // Pixel 4,4 is number 4 * 5 + 4 = 24, 0x18, and a first coordinate of 5 is refused. A
        // servo time of 1.5 s is 1500 ms, dc 05, while 70 s is capped at 60000 ms, 60 ea. Port
        // data is filled up with zeros to eight bytes, so abc is followed by five of them. An
        // empty list can also go with true, as for the trigger.
        QStringList sent;
    } cases[] = {
        {"pixel 4,4", [&] { return device.SetLedPixel(4, 4, 9); }, true, {"0: 37 02 18 09"}},
        {"pixel off the grid", [&] { return device.SetLedPixel(5, 0, 1); }, false, {}},
        {"colour", [&] { return device.SetLedColor(0x00112233u, 7); }, true, {"0: 37 03 33 22 11 00 07"}},
        {"servo angle",
         [&] { return device.SetServo(0, 45, 1.5); },
         true,
         {"0: 37 03 01 69 00 d0 07 00 00 00 00 dc 05 00 00"}},
        {"servo speed, second servo, time capped",
         [&] { return device.SetServo(3, 50, 70); },
         true,
         {"0: 37 03 02 00 00 00 00 8c 00 d0 07 00 00 60 ea"}},
        {"servo mode unknown", [&] { return device.SetServo(6, 0, 0); }, false, {}},
        {"stepper in turns",
         [&] { return device.SetStepper(true, 0.01, 0, 1, false, 0, 0, 0, 3); },
         true,
         {"0: 37 04 01 c0 03 00 00 c0 03 00 00 00 00 00 00 00 00"}},
        {"stepper far, fast and slow",
         [&] { return device.SetStepper(true, 1e6, 20000, 1e6, true, -1, 100, 0.0001, 0); },
         true,
         {"0: 37 04 03 00 4b 00 00 aa b0 40 fc 0a 01 02 00 28 00"}},
        {"stepper unit unknown",
         [&] { return device.SetStepper(true, 1, 1, 1, false, 0, 0, 0, 4); },
         false,
         {}},
        {"stop outputs", [&] { return device.SendDeviceCommand3(); }, true, {"0: 37 09"}},
        {"accessory arguments",
         [&] { return device.SendAccessoryCommand(5, 6); },
         true,
         {"3: 2a 64 00 b7 05 06"}},
        {"port data",
         [&] { return device.SendDeviceData(1, 0x203, QByteArray("abc")); },
         true,
         {"0: 37 05 01 03 02 61 62 63 00 00 00 00 00"}},
        {"trigger kept for sampling", [&] { return device.SetAccessoryTrigger(2, 1.5); }, true, {}},
        {"counter settings belong to the counter",
         [&] { return device.SetCounterSettings(1, 2); },
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(), c.result);
        EXPECT_EQ(Sent(), c.sent);
    }

    BleAccInterface& counter = MakeInterface(1064, 1);
    EXPECT_FALSE(counter.SetCounterSettings(10.7, 500)) << "stored and sent, yet answered false";
    EXPECT_TRUE(counter.SendCounterCommand(1));
    // 10.7 loses its fraction and goes out as 0a 00; 500 is 0x01F4, sent as f4 01.
    EXPECT_EQ(Sent(), (QStringList{"0: 37 01 0a 00 f4 01", "0: 37 02 01"}));

    // With the driver gone, each call below must fail without recording a frame.
    counter.DropDriver();
    EXPECT_FALSE(counter.SendCounterCommand(1));
    EXPECT_FALSE(counter.SetLedPixel(0, 0, 1));
    EXPECT_FALSE(counter.SetServo(0, 0, 0));
    EXPECT_FALSE(counter.SendDeviceCommand3());
    EXPECT_TRUE(Sent().isEmpty());
}

} // namespace
