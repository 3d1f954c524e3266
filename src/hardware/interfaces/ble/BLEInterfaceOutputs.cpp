/*
 * Turns output settings and device commands into the byte commands the connected interface type
 * takes, choosing the form by the number GetType returns. ApplyOutputSettings is the entry for a
 * whole output and calls the waveform, frequency, voltage and duty cycle setters, which check
 * their own preconditions and so can also be called alone. Methods that talk to the device go
 * through mDriver and return false when it is null. The last group keeps mChannelSensorIDs and
 * mAwaitedSensorMask, guarded by mSensorIdMutex, in step with sensor changes before KorvoInterface
 * carries them out.
 */
#include "hardware/interfaces/ble/BLEInterface.h"

#include "core/util/TickCount.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/KorvoWireFormats.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ble/BLECommandValues.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoOutput.h"
#include "hardware/sensors/KorvoSensor.h"

#include <vector>

using KorvoWire::PutF32;
using KorvoWire::PutU16;
using KorvoWire::PutU32;

namespace {

using Bytes = std::vector<uint8_t>;

// The device's code for a wave type of the function-generator modules; 0 for a type they lack.
uint8_t DeviceWaveCode(int32_t waveType)
{
    switch (waveType) {
    case kWaveSine:
        return 2;
    case kWaveSquare:
        return 1;
    case kWaveTriangle:
        return 3;
    case kWaveRampUp:
        return 5;
    case kWaveRampDown:
        return 6;
    case kWavePosSquare:
        return 7;
    case kWavePosRampUp:
        return 10;
    case kWavePosRampDown:
        return 11;
    case kWaveDC:
        return 4;
    default:
        return 0;
    }
}

// Both types share the waveform, frequency, amplitude and on/off commands below; only 1073 also
// takes a duty cycle.
bool IsGeneratorType(int32_t type)
{
    return type == 1051 || type == 1073;
}

// The amplitude the device is to drive: the output's when it is on, else 0.
double DrivenAmplitude(const KorvoOutput* output)
{
    return output->IsEnabled() ? output->GetAmplitude() : 0.0;
}

// Truncates toward zero and limits the value before the cast, because converting an out-of-range
// double to an integer is undefined. 2.9 gives 2 and 5e9 gives 0xFFFFFFFF.
uint32_t ClampToU32(double value)
{
    // The negated test also catches NaN, which compares false with everything, so NaN gives 0 just
    // as zero and negative values do.
    if (!(value > 0.0)) {
        return 0;
    }
    return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

} // namespace

// ---- Outputs ----

bool BLEInterface::ApplyOutputSettings(KorvoOutput* output)
{
    // Gives false for an interface type not listed, and for an output kind that the listed type
    // does not drive.
    if (mDriver == nullptr || output == nullptr) {
        return false;
    }
    const uint32_t kind = output->GetOutputType();
    switch (GetType()) {
    case 1029:
    case 1054:
    case 1064:
        return SetOutputVoltage(output);
    case 1037:
        mDriver->SetLightSource(16, 1);
        return SetOutputVoltage(output);
    case 1051:
    case 1073:
        // The results of these four calls are dropped: SetOutputDutyCycle, for one, returns false
        // on a 1051, which is no failure. The enable command follows the settings and alone
        // decides the return value.
        SetOutputWaveform(output);
        SetOutputFrequency(output);
        SetOutputVoltage(output);
        SetOutputDutyCycle(output);
        return mDriver->SetOutputEnabled(output->IsEnabled());
    case 1056:
        // On a 1056 the output kind picks the command: 13 is driven by amplitude and 14 by
        // frequency.
        return kind == 13 ? SetOutputVoltage(output) : (kind == 14 ? SetOutputFrequency(output) : false);
    case 1057:
        return kind == 14 && SetOutputFrequency(output);
    case 1065:
        return (kind == 16 || kind == 17 || kind == 18) && SetOutputVoltage(output);
    default:
        return false;
    }
}

bool BLEInterface::SetOutputWaveform(KorvoOutput* output)
{
    if (mDriver == nullptr || output == nullptr || !IsGeneratorType(GetType())) {
        return false;
    }
    const uint8_t code = DeviceWaveCode(output->GetWaveType());
    // Code 0 marks a wave the device lacks; no command is sent for it.
    return code != 0 && mDriver->SetOutputWaveType(code);
}

// Generator types get the frequency whether or not the output is enabled, since SetOutputEnabled
// switches them. The other two types are turned off by sending frequency 0.
bool BLEInterface::SetOutputFrequency(KorvoOutput* output)
{
    if (mDriver == nullptr || output == nullptr) {
        return false;
    }
    if (IsGeneratorType(GetType())) {
        // Sent in thousandths, so 440.5 goes out as 440500; anything finer is cut off.
        return mDriver->SetOutputFrequency(2, ClampToU32(output->GetFrequency() * 1000.0));
    }
    const uint32_t frequency = output->IsEnabled() ? ClampToU32(output->GetFrequency()) : 0;
    if (GetType() == 1056 && output->GetOutputType() == 14) {
        return mDriver->SetOutputFrequency(4, frequency);
    }
    if (GetType() == 1057 && output->GetOutputType() == 14) {
        return mDriver->SetOutputFrequency(10, frequency);
    }
    return false;
}

bool BLEInterface::SetOutputDutyCycle(KorvoOutput* output)
{
    if (mDriver == nullptr || output == nullptr || GetType() != 1073) {
        return false;
    }
    // Braces make a one-byte vector holding 9; parentheses would make nine zero bytes. The other
    // commands built this way rely on the same rule.
    Bytes command{9};
    // Scales 0 to 100 percent onto the whole 32-bit range, as 42949672.95 is 4294967295 / 100. A
    // duty cycle of 50 becomes 2147483647.
    PutU32(command, ClampToU32(output->GetDutyCycle() * 42949672.95));
    return mDriver->SendCustomCommand(command, true);
}

// Builds one command per interface type. Cases that fill the command vector break to the shared
// send at the end; the accessory and light cases use other driver calls and return by themselves.
// Except on the generator types, a disabled output is sent as amplitude 0.
bool BLEInterface::SetOutputVoltage(KorvoOutput* output)
{
    if (mDriver == nullptr || output == nullptr) {
        return false;
    }
    const double amplitude = DrivenAmplitude(output);
    const uint32_t kind = output->GetOutputType();
    Bytes command;
    switch (GetType()) {
    case 1029:
        // The accessory found on the port and the one the output is meant for must agree,
        // otherwise nothing is sent and the result is false.
        if (mDetectedAccessoryKind == 1 && output->GetAccessoryType() == 1) {
            // One signed byte in whole units, limited to -100 to 100: -50.7 truncates to -50 and
            // goes out as 0xCE.
            uint8_t bytes[2] = {0xA6, static_cast<uint8_t>(static_cast<int8_t>(
                                          TruncToInt(Clamp(TruncToInt(amplitude), -100.0, 100.0))))};
            return mDriver->SendAccessoryCommand(bytes, 2);
        }
        if (mDetectedAccessoryKind == 4 && output->GetAccessoryType() == 4) {
            // Tenths in a signed 16-bit value, low byte first, limited to -1000 to 1000. An
            // amplitude of 12.34 becomes 123, sent as 7B 00; -50 becomes -500, sent as 0C FE.
            const auto value = static_cast<int16_t>(Clamp(TruncToInt(10.0 * amplitude), -1000.0, 1000.0));
            uint8_t bytes[3] = {0xB1, static_cast<uint8_t>(value & 0xFF),
                                static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xFF)};
            return mDriver->SendAccessoryCommand(bytes, 3);
        }
        return false;
    case 1037: {
        if (mChannels.size() < 3) {
            return false;
        }
        const Halyx::IInterfaceChannel* channel = FindChannelByOutput(output);
        // The position among the first three channels picks the light sources; a channel that is
        // neither the second nor the third counts as the first.
        const uint8_t n = channel == mChannels[1] ? 1 : (channel == mChannels[2] ? 2 : 0);
        // Each channel uses two sources: n + 1 is set to 255 and n + 4 takes the level, so the
        // third channel uses 3 and 6.
        const bool on = mDriver->SetLightSource(static_cast<uint8_t>(n + 1), 255);
        const auto level = static_cast<uint8_t>(Clamp(TruncToInt(amplitude), 0.0, 255.0));
        // The driver call stands before "&& on" so that the level is sent even when the first
        // command failed.
        return mDriver->SetLightSource(static_cast<uint8_t>(n + 4), level) && on;
    }
    case 1051:
    case 1073:
        // Millivolts, not gated by the enabled flag: switching is its own command.
        command = {3};
        // An amplitude of 2.5 goes out as 2500. A negative one keeps its two's complement bits
        // through the cast.
        PutU32(command, static_cast<uint32_t>(TruncToInt(output->GetAmplitude() * 1000.0)));
        break;
    case 1054:
        // Ordinals count from 1 while the device counts from 0, so the first output is sent as 0.
        command = {2, static_cast<uint8_t>(output->GetOrdinal() - 1)};
        PutU16(command, 0xB2);
        PutU16(command, static_cast<uint32_t>(TruncToInt(amplitude)));
        PutU16(command, 0);
        break;
    case 1056:
        if (kind != 13) {
            return false;
        }
        // Shares command 2 with SetLedPixel, whose indexes run from 0 to 24; adding 24 puts
        // ordinal 1 at index 25, just past the pixels.
        command = {2, static_cast<uint8_t>(output->GetOrdinal() + 24),
                   static_cast<uint8_t>(TruncToInt(amplitude))};
        break;
    case 1064:
        // The same command 1 that SetCounterSettings sends with two separate numbers. Here both
        // fields carry the amplitude, so this call replaces those settings on the device.
        command = {1};
        PutU16(command, static_cast<uint32_t>(TruncToInt(amplitude)));
        PutU16(command, static_cast<uint32_t>(TruncToInt(amplitude)));
        break;
    case 1065:
        // The output kind selects the command number and the width: 17 sends command 3 with a
        // single byte, 18 sends command 2 and 16 sends command 4, both with a 16-bit value.
        if (kind == 17) {
            command = {3, static_cast<uint8_t>(TruncToInt(amplitude))};
        } else if (kind == 18 || kind == 16) {
            command = {static_cast<uint8_t>(kind == 18 ? 2 : 4)};
            PutU16(command, static_cast<uint32_t>(TruncToInt(amplitude)));
        } else {
            return false;
        }
        break;
    default:
        return false;
    }
    return mDriver->SendCustomCommand(command, true);
}

// ---- Device commands ----

bool BLEInterface::SetLedPixel(int32_t column, int32_t row, int32_t value)
{
    // The pixels form a 5 by 5 grid numbered row by row, so column 3 in row 2 is index 13. The
    // bounds check keeps the index within 0 to 24, since higher ones address outputs on a 1056.
    if (mDriver == nullptr || column < 0 || column > 4 || row < 0 || row > 4) {
        return false;
    }
    return mDriver->SendCustomCommand(
        Bytes{2, static_cast<uint8_t>(column + 5 * row), static_cast<uint8_t>(value)}, true);
}

// A 1056 receives the colour as one 32-bit number followed by the value byte. A 1037 receives
// separate colour bytes and ignores the value.
bool BLEInterface::SetLedColor(uint32_t color, int32_t value)
{
    if (mDriver == nullptr) {
        return false;
    }
    if (GetType() == 1056) {
        Bytes command{3};
        PutU32(command, color);
        command.push_back(static_cast<uint8_t>(value));
        return mDriver->SendCustomCommand(command, true);
    }
    if (GetType() == 1037) {
        // Three fixed 0xFF bytes come first, then the colour from its lowest byte up: 0x112233
        // ends the block as 33 22 11.
        const uint8_t bytes[6] = {0xFF,
                                  0xFF,
                                  0xFF,
                                  static_cast<uint8_t>(color & 0xFF),
                                  static_cast<uint8_t>((color >> 8) & 0xFF),
                                  static_cast<uint8_t>((color >> 16) & 0xFF)};
        return mDriver->SetLightSourceData(13, bytes, 6);
    }
    return false;
}

bool BLEInterface::SendDeviceCommand3()
{
    return mDriver != nullptr && mDriver->SendCustomCommand(Bytes{9}, true);
}

bool BLEInterface::SendAccessoryCommand(int32_t mask, int32_t values)
{
    return mDriver != nullptr &&
           mDriver->SendChannelAccessoryCommand(static_cast<uint8_t>(mask), static_cast<uint8_t>(values));
}

// Bit 0 of mode selects the servo, 0 for the first and 1 for the second. Bits 1 and 2 select how
// angleOrSpeed is read: 0 as an angle, 2 as a speed, 4 as no drive at all; the combination 6 is
// refused.
bool BLEInterface::SetServo(int32_t mode, double angleOrSpeed, double seconds)
{
    if (mDriver == nullptr) {
        return false;
    }
    // Milliseconds, limited to 0 to 60000. NaN fails both comparisons and becomes 0 in ClampToU32.
    const uint32_t time = seconds < 0.0 ? 0 : (seconds > 60.0 ? 60000 : ClampToU32(1000.0 * seconds));
    int32_t pulse = 0;
    uint32_t period = 0;
    switch (mode & 6) {
    case 0:
        // The pulse is centred on 150 and falls as the angle grows: 90 gives 60 and -90 gives 240.
        pulse = TruncToInt(150.0 - Clamp(angleOrSpeed, -90.0, 90.0));
        period = 2000;
        break;
    case 2:
        // Speed moves the pulse by at most 20 either side of 150: 100 gives 130, -100 gives 170
        // and 0 stays at the centre.
        pulse = TruncToInt(150.0 - 0.2 * Clamp(angleOrSpeed, -100.0, 100.0));
        period = 2000;
        break;
    // Pulse and period both stay 0.
    case 4:
        break;
    default:
        return false;
    }
    const bool second = (mode & 1) != 0;
    // The second byte names the servo, 1 or 2. The fields follow in a fixed order: pulse and
    // period of the first, pulse and period of the second, then the two times. Fields of the servo
    // not addressed are 0.
    Bytes command{3, static_cast<uint8_t>(second ? 2 : 1)};
    PutU16(command, second ? 0 : static_cast<uint32_t>(pulse));
    PutU16(command, second ? 0 : period);
    PutU16(command, second ? static_cast<uint32_t>(pulse) : 0);
    PutU16(command, second ? period : 0);
    PutU16(command, second ? 0 : time);
    PutU16(command, second ? time : 0);
    return mDriver->SendCustomCommand(command, true);
}

// Converts speed, acceleration and distance of both motors to steps and sends them in one command.
// Both motors share unitIndex, so a call always carries new values for the two of them.
bool BLEInterface::SetStepper(bool on1, double speed1, double acceleration1, double distance1, bool on2,
                              double speed2, double acceleration2, double distance2, int32_t unitIndex)
{
    // Factors to degrees: degrees, radians, revolutions per minute (1 rpm is 6 degrees per second)
    // and revolutions.
    static const double kUnitFactors[4] = {1.0, 57.2958, 6.0, 360.0};
    if (mDriver == nullptr || unitIndex < 0 || unitIndex > 3) {
        return false;
    }
    const double unit = kUnitFactors[unitIndex];
    struct Motor
    {
        double speed;
        double acceleration;
        double distance;
        int32_t s = 0;
        uint32_t c = 0;
        uint32_t d = 0;
    } motors[2] = {{speed1, acceleration1, distance1}, {speed2, acceleration2, distance2}};
    constexpr double kStepsPerDegree = 960.0 / 360.0;
    for (int k = 0; k < 2; ++k) {
        Motor& m = motors[k];
        const Halyx::ISensor* sensor =
            mChannels.size() >= 2 && mChannels[k] != nullptr ? mChannels[k]->GetSensor() : nullptr;
        // Motor k belongs to channel k. With sensor 2502 on that channel every quantity is scaled
        // by a further 6; with fewer than two channels the plain factor is used.
        const double factor = sensor != nullptr && sensor->GetSensorID() == 2502 ? unit * 6.0 : unit;
        // For unit 2 the factor 6 fits speeds only; the extra 60 makes one revolution 360 degrees.
        // A distance of 90 degrees is 240 steps.
        double d = factor * m.distance * kStepsPerDegree * (unitIndex == 2 ? 60.0 : 1.0);
        // The upper limit stays below 2^24, as the command carries the distance in 24 bits.
        d = Clamp(d, 0.0, 16000000.0);
        // A nonzero distance that comes to less than one step is sent as 2, so that it does not
        // turn into 0.
        if (m.distance != 0.0 && d < 1.0) {
            d = 2.0;
        }
        // Speed is in tenths of a step: 90 degrees per second gives 2400. The limit of 19200 fits
        // a signed 16-bit field and equals 720 degrees per second.
        double s = Clamp(factor * m.speed * 10.0 * kStepsPerDegree, -19200.0, 19200.0);
        // A speed that is not 0 is raised to at least 960 with its sign kept, which is 36 degrees
        // per second; exactly 0 stays 0.
        if (s > 0.0 && s < 960.0) {
            s = 960.0;
        } else if (s < 0.0 && s > -960.0) {
            s = -960.0;
        }
        double c = Clamp(factor * m.acceleration * kStepsPerDegree, 0.0, 65535.0);
        // Accelerations above 48000 steps, or 18000 in degrees, are sent as 0 instead of being
        // held at the limit.
        if (c > 48000.0) {
            c = 0.0;
        }
        m.s = TruncToInt(s);
        m.c = ClampToU32(c);
        m.d = ClampToU32(d);
    }
    Bytes command{4, static_cast<uint8_t>((on1 ? 1 : 0) | (on2 ? 2 : 0))};
    for (const Motor& m : motors) {
        PutU16(command, static_cast<uint32_t>(m.s));
        PutU16(command, m.c);
        PutU16(command, m.d & 0xFFFF);
    }
    // Bits 16 to 23 of the two distances come at the end of the command, after both motors' 16-bit
    // fields.
    command.push_back(static_cast<uint8_t>((motors[0].d >> 16) & 0xFF));
    command.push_back(static_cast<uint8_t>((motors[1].d >> 16) & 0xFF));
    return mDriver->SendCustomCommand(command, true);
}

bool BLEInterface::SendDeviceData(int32_t a, int32_t b, const QByteArray& bytes)
{
    if (mDriver == nullptr) {
        return false;
    }
    Bytes command{5, static_cast<uint8_t>(a)};
    PutU16(command, static_cast<uint32_t>(b));
    // The payload is always eight bytes: a shorter array is filled up with zeros and anything past
    // the eighth byte is dropped.
    for (int i = 0; i < 8; ++i) {
        command.push_back(i < bytes.size() ? static_cast<uint8_t>(bytes.at(i)) : 0);
    }
    return mDriver->SendCustomCommand(command, true);
}

// Sends the line that turns raw readings into display values, scaled so that the given full scale
// maps to 5.5. It applies only to a 1029 with accessory kind 3 and sensors on its first two
// channels.
bool BLEInterface::SetAccessoryCalibration(int32_t mode, double value)
{
    if (mDriver == nullptr || GetType() != 1029 || mDetectedAccessoryKind != 3 || mChannels.size() <= 3 ||
        mChannels[0] == nullptr || mChannels[0]->GetSensor() == nullptr || mChannels[1] == nullptr ||
        mChannels[1]->GetSensor() == nullptr) {
        return false;
    }
    // Mode 0 keeps the stored mode and value and sends them again, with the line worked out afresh
    // from the current calibration.
    if (mode != 0) {
        mCalibrationMode = mode;
        mCalibrationValue = value;
    }
    const int32_t m = mCalibrationMode;
    const double x = mCalibrationValue;
    // A zero full scale would send infinities to the display.
    if (x == 0.0 || std::isnan(x)) {
        return false;
    }
    double slope = 1.0;
    double intercept = 0.0;
    if (m == 1 || m == 2) {
        // Mode 1 uses measurement 1 on the first channel, mode 2 measurement 3 on the second. When
        // the measurement is not found, the slope of 1 and intercept of 0 remain.
        auto* sensor = dynamic_cast<KorvoSensor*>(mChannels[m == 1 ? 0 : 1]->GetSensor());
        KorvoMeasurement* measurement = sensor != nullptr ? sensor->FindMeasurement(m == 1 ? 1 : 3) : nullptr;
        if (measurement != nullptr) {
            const KorvoMeasurementMacro* macro = measurement->GetMacro();
            if (macro == nullptr) {
                return false;
            }
            // In mode 1 the zero offset is kept by measurement 4 of the same sensor; in mode 2 the
            // measurement holds its own.
            const KorvoMeasurement* tare = m == 1 ? sensor->FindMeasurement(4) : measurement;
            const double offset = tare != nullptr ? tare->GetZeroOffset() : 0.0;
            const double p0 = macro->GetParam(0);
            const double p1 = macro->GetParam(1);
            const double p2 = macro->GetParam(2);
            const double p3 = macro->GetParam(3);
            // The macro holds two calibration points, (p0, p1) and (p2, p3). Points (1, 5) and (3,
            // 9) give slope 2 and intercept (14 - 4 * 2) / 2 = 3, from which the zero offset is
            // then taken.
            slope = (p3 - p1) / (p2 - p0);
            intercept = ((p3 + p1) - (p2 + p0) * slope) / 2.0 - offset;
        }
    } else if (m == 3 || m == 4) {
        slope = 0.000001;
    }
    // Modes count from 1 here and from 0 on the device.
    Bytes command{4, static_cast<uint8_t>(m - 1)};
    PutF32(command, static_cast<float>(slope * 5.5 / x));
    PutF32(command, static_cast<float>(intercept * 5.5 / x));
    return mDriver->SendCustomCommand(command, true);
}

bool BLEInterface::SetAccessoryTrigger(int32_t source, double value)
{
    // Only stores the choice. PrepareSampling sends it at the start of the next run, so a change
    // during a run has no effect on the device until then.
    mTriggerSource = source;
    mTriggerValue = value;
    return true;
}

bool BLEInterface::SetCounterSettings(double a, double b)
{
    if (mDriver == nullptr || GetType() != 1064) {
        return false;
    }
    // Kept in members so that SetUsbDriver can send them again to a newly attached device.
    mDeviceSetting1 = TruncToInt(a);
    mDeviceSetting2 = TruncToInt(b);
    Bytes command{1};
    PutU16(command, static_cast<uint32_t>(mDeviceSetting1));
    PutU16(command, static_cast<uint32_t>(mDeviceSetting2));
    mDriver->SendCustomCommand(command, true);
    return false;
}

bool BLEInterface::SendCounterCommand(int32_t value)
{
    return mDriver != nullptr && GetType() == 1064 &&
           mDriver->SendCustomCommand(Bytes{2, static_cast<uint8_t>(value)}, true);
}

bool BLEInterface::SendChannelCommand(Halyx::ISensor* sensor, int32_t value)
{
    // The device addresses a sensor by its channel's position in mChannels; a sensor that is not
    // on this interface gives -1 and is refused below.
    const int32_t index = mChannels.indexOf(FindChannelBySensor(sensor));
    if (mDriver == nullptr || sensor == nullptr || index < 0) {
        return false;
    }
    return mDriver->SendCommand89(static_cast<uint8_t>(index), static_cast<uint8_t>(value));
}

// Zeroes the sensor on the device itself. On a 1068 this blocks the calling thread for at least
// half a second.
bool BLEInterface::ResetSensor(int32_t channelID)
{
    if (mDriver == nullptr) {
        return false;
    }
    if (GetType() == 1068) {
        const bool sent = mDriver->SendCustomCommand(Bytes{1}, true, 2000);
        // The sensor settles before its zeroed reading is taken.
        SleepMs(500);
        uint8_t sample[2] = {};
        Halyx::ISensor* sensor =
            !mChannels.isEmpty() && mChannels[0] != nullptr ? mChannels[0]->GetSensor() : nullptr;
        IInterfaceRoot* root = IInterfaceRoot::GetInstance();
        // The fresh reading is passed on at once so that the zeroed value shows. If it cannot be
        // read, the result still tells whether the reset command was sent.
        if (mDriver->ReadOneSample(0, sample, 2) && sensor != nullptr && root != nullptr) {
            root->FeedSensorSamples(sensor, sample, 2, true);
        }
        return sent;
    }
    if (GetType() == 1024) {
        const uint8_t tare = 0x0E;
        return mDriver->XferModulonSpiData(channelID, &tare, 1, nullptr, 0);
    }
    return false;
}

bool BLEInterface::SendSensorCommand(Halyx::ISensor* sensor, int32_t value, int32_t byteCount)
{
    if (mDriver == nullptr || sensor == nullptr) {
        return false;
    }
    if (GetType() == 1024) {
        const int32_t index = mChannels.indexOf(FindChannelBySensor(sensor));
        if (index < 0) {
            return false;
        }
        Bytes command{0x09};
        // Appends the value low byte first and at most four bytes: 0x1234 with byteCount 2 gives
        // 09 34 12. A byteCount of 0 sends the command byte alone.
        for (int32_t i = 0; i < byteCount && i < 4; ++i) {
            command.push_back(static_cast<uint8_t>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
        }
        return mDriver->XferModulonSpiData(index, command.data(), static_cast<int>(command.size()), nullptr,
                                           0);
    }
    if (GetType() == 1048) {
        Bytes command{2};
        PutU16(command, static_cast<uint32_t>(value));
        return mDriver->SendCustomCommand(command, true);
    }
    return false;
}

// PrepareChannel calls this at the start of a run, once for each gain input in use.
bool BLEInterface::SendSensorGain(Halyx::ISensor* sensor, int32_t gain, bool secondInput)
{
    if (mDriver == nullptr || sensor == nullptr) {
        return false;
    }
    Bytes command{0x09, static_cast<uint8_t>(gain)};
    // Sensor 243 needs a third byte that tells its two inputs apart. A different sensor gets two
    // bytes if it takes a range command, and otherwise nothing is sent and the call counts as a
    // success.
    if (sensor->GetSensorID() == 243) {
        command.push_back(secondInput ? 1 : 0);
    } else if (!sensor->UsesRangeCommand()) {
        return true;
    }
    const int32_t index = mChannels.indexOf(FindChannelBySensor(sensor));
    return index >= 0 &&
           mDriver->XferModulonSpiData(index, command.data(), static_cast<int>(command.size()), nullptr, 0);
}

// ---- Sensors the user chose, as the device is to report them ----

bool BLEInterface::ForgetRequestedSensor(const Halyx::IInterfaceChannel* channel)
{
    // Gate for removing and replacing a sensor: false, for a null channel or an ID outside
    // mChannelSensorIDs, makes the callers stop before they change anything.
    if (channel == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mSensorIdMutex);
    const int32_t id = channel->GetChannelID();
    if (id < 0 || id >= mChannelSensorIDs.size()) {
        return false;
    }
    // On these types the device reports sensor IDs. Both the remembered ID and the awaited bit are
    // cleared, so that neither outlives the sensor. Other types pass through unchanged.
    if (GetType() == 1024 || GetType() == 1057) {
        mChannelSensorIDs[id] = 0;
        mAwaitedSensorMask &= ~(1u << id);
    }
    return true;
}

bool BLEInterface::RemoveChannelSensor(Halyx::IInterfaceChannel* channel, bool keepMeasurements,
                                       bool holdOnly, Halyx::IInterfaceChannel* probeChannel)
{
    if (!ForgetRequestedSensor(channel)) {
        return false;
    }
    // The mutex was released when ForgetRequestedSensor returned, so the base class runs without
    // it. It is not recursive, and holding it here would block a nested call that locks it again.
    return KorvoInterface::RemoveChannelSensor(channel, keepMeasurements, holdOnly, probeChannel);
}

bool BLEInterface::ReplaceChannelSensor(Halyx::IInterfaceChannel* channel, Halyx::ISensor* replacement,
                                        bool keepMeasurements)
{
    if (!ForgetRequestedSensor(channel)) {
        return false;
    }
    return KorvoInterface::ReplaceChannelSensor(channel, replacement, keepMeasurements);
}

bool BLEInterface::MoveSensor(Halyx::ISensor* sensor, const QVector<Halyx::IInterfaceChannel*>& channels)
{
    // Records the sensor's ID for its new channel before the base class moves it. This is done
    // only on a 1057 and only for a move to a single channel; the inner block ends the lock before
    // the base call.
    if (GetType() == 1057 && channels.size() == 1 && channels.first() != nullptr && sensor != nullptr) {
        std::lock_guard<std::mutex> lock(mSensorIdMutex);
        const int32_t id = channels.first()->GetChannelID();
        if (id >= 0 && id < mChannelSensorIDs.size()) {
            mChannelSensorIDs[id] = sensor->GetSensorID();
        }
    }
    return KorvoInterface::MoveSensor(sensor, channels);
}
