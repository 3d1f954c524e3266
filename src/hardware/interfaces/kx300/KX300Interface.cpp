/*
 * Drives one KX300 device, from describing a run in a 32-byte block to turning the returned byte
 * stream into sensor samples and digital events. PrepareSampling readies the sensors and has
 * BuildConfiguration fill both the block and a table of scan entries; StartSampling then starts
 * the device, and PollForData appends what arrives to a buffer that DecodeBuffer empties packet by
 * packet. Sample packets carry no sensor identity, so decoding relies on the entry table still
 * matching the block that was sent. The signal generator is set directly through the driver,
 * outside the block. Serial and USB drivers share one slot, and the code that sends or reads
 * checks that it is filled.
 */
#include "hardware/interfaces/kx300/KX300Interface.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/ISerialPort.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/kx300/KX300Driver.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/DigitalInputSupport.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/sampling/KorvoDigitalEvent.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoOutput.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Channels 0 to 2 are the inputs with gain, 3 the built-in sensor, 4 the fourth analog input, 5 to
// 8 the digital inputs and 9 the generator. Digital input k in the configuration bits is channel 5
// + k.
constexpr int kBuiltInChannel = 3;
constexpr int kFirstDigitalChannel = 5;
constexpr int kOutputChannel = 9;
constexpr int32_t kBuiltInSensor = 20302;
constexpr int32_t kDualInputSensor = 20129;
constexpr int32_t kPairedEchoSensor = 21130;
// Full scale of a signed 16-bit reading is 10 V: 32768 / 3276.8 = 10, so a raw 16384 means 5 V.
constexpr double kCountsPerVolt = 3276.8;
constexpr int kCommandAttempts = 3;
constexpr uint8_t kOverflowTag = 0x62;

// How each digital input is used in a run. Count and rotary inputs get a scan entry and arrive
// inside sample packets, while edge and echo inputs have packets of their own. BuildConfiguration
// chooses the mode and translates it to bits in bytes 4, 5 and 16; DecodeBuffer consults it again
// to accept edges.
enum DigitalMode : uint32_t
{
    kDigitalOff,
    kDigitalEdges,
    kDigitalCount,
    kDigitalEcho,
    kDigitalRotaryLow,
    kDigitalRotaryHigh,
};

// Yields 0 for an empty channel, so callers can compare against a sensor ID without a null check
// of their own.
int32_t IdOf(const Halyx::ISensor* sensor)
{
    return sensor != nullptr ? sensor->GetSensorID() : 0;
}

// Also false when the datasheet database is not available, so group-based rules then match
// nothing.
bool InSensorGroup(const Halyx::ISensor* sensor, int32_t group)
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    return sensor != nullptr && database != nullptr &&
           database->IsSensorInGroup(sensor->GetSensorID(), group);
}

// The gain selection of an analog input: index 1 is x10, index 2 is x100.
double GainScale(const Halyx::ISensor* sensor)
{
    const int32_t gain = sensor != nullptr ? sensor->GetGain() : 0;
    return gain == 1 ? 10.0 : gain == 2 ? 100.0 : 1.0;
}

// The two-bit code for configuration byte 3. It must accept the same selections as GainScale, or
// the decoder would divide by a factor the device did not apply; other selections mean x1 in both.
uint8_t GainBits(const Halyx::ISensor* sensor)
{
    const int32_t gain = sensor != nullptr ? sensor->GetGain() : 0;
    return (gain == 1 || gain == 2) ? uint8_t(gain) : 0;
}

// Rounds to the nearest microsecond and saturates, since converting an out-of-range double to an
// integer is undefined. NaN and negative periods become 0, which BuildConfiguration treats as no
// period; anything above 4294967295 µs becomes the largest 32-bit value.
uint32_t Microseconds(double seconds)
{
    const double us = std::round(seconds * 1e6);
    return (std::isnan(us) || us < 0.0) ? 0u : us > 4294967295.0 ? 0xFFFFFFFFu : uint32_t(us);
}

void PutBig32(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// The cast through uint16_t to int16_t restores the sign: bytes FF FE give -2.
int16_t Big16(const uint8_t* at)
{
    return int16_t(uint16_t(at[0] << 8 | at[1]));
}

uint32_t Big32(const uint8_t* at)
{
    // Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

// Only the low 3 bits of the echo pair code count; the device knows the two pairs as 1, 2 and 5.
uint8_t NormaliseEchoPairs(uint8_t code)
{
    code &= 7;
    return code == 3 ? 1 : code == 6 ? 2 : code == 7 ? 5 : code;
}

} // namespace

// The root keeps delegates that point to this object, so every handler added here needs its
// matching removal in the destructor.
KX300Interface::KX300Interface() : mRxBuffer(new uint8_t[kRxBufferBytes])
{
    SetType(kType);
    LoadInterfaceDefinition(kType);
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->SensorAdded.AddHandler(MakeDelegate(this, &KX300Interface::OnSensorAdded));
        root->SensorRemoved.AddHandler(MakeDelegate(this, &KX300Interface::OnSensorRemoved));
    }
}

KX300Interface::~KX300Interface()
{
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->SensorAdded.RemoveHandler(MakeDelegate(this, &KX300Interface::OnSensorAdded));
        root->SensorRemoved.RemoveHandler(MakeDelegate(this, &KX300Interface::OnSensorRemoved));
    }
}

// Inverted sum of bytes 0 to 30, so all 32 bytes of a finished block add up to 0xFF modulo 256. It
// has to be computed last, after the other bytes are final.
uint8_t KX300Interface::Checksum(const uint8_t* block)
{
    uint8_t sum = 0;
    for (int i = 0; i < kConfigBytes - 1; ++i) {
        sum = uint8_t(sum + block[i]);
    }
    return uint8_t(~sum);
}

// The bounds check lets callers loop over fixed channel numbers even when the interface definition
// supplied fewer channels. The result is borrowed from the channel, not owned.
Halyx::ISensor* KX300Interface::SensorOn(int channel) const
{
    if (channel < 0 || channel >= mChannels.size() || mChannels[channel] == nullptr) {
        return nullptr;
    }
    return mChannels[channel]->GetSensor();
}

KorvoOutput* KX300Interface::GeneratorOutput() const
{
    if (kOutputChannel >= mChannels.size() || mChannels[kOutputChannel] == nullptr) {
        return nullptr;
    }
    return dynamic_cast<KorvoOutput*>(mChannels[kOutputChannel]->GetOutput());
}

bool KX300Interface::HasSensorOnAnalogInputs(int32_t id) const
{
    for (int c = 0; c < 3; ++c) {
        if (IdOf(SensorOn(c)) == id) {
            return true;
        }
    }
    return false;
}

QVector<Halyx::IOutput*> KX300Interface::GetOutputs() const
{
    return CollectChannelOutputs();
}

bool KX300Interface::ConnectTo(const QString&)
{
    return mDriver != nullptr && mDriver->Connect();
}

// The cast tells the transports apart: null means either no driver or a serial one. GetSerialPort
// works the same way for the other side.
UsbDriver* KX300Interface::GetUsbDriver() const
{
    auto* usb = dynamic_cast<KX300USBDriver*>(mDriver.get());
    return usb != nullptr ? usb->GetUsbDriver() : nullptr;
}

bool KX300Interface::SetUsbDriver(UsbDriver* driver)
{
    // The old driver is destroyed before the new one is built, so two drivers never exist at once.
    // This also drops a serial driver, since both transports use mDriver; a null argument leaves
    // the interface without a driver.
    mDriver.reset();
    if (driver != nullptr) {
        mDriver = std::make_unique<KX300USBDriver>(driver);
    }
    return true;
}

ISerialPort* KX300Interface::GetSerialPort() const
{
    auto* serial = dynamic_cast<KX300SerialDriver*>(mDriver.get());
    return serial != nullptr ? serial->GetPort() : nullptr;
}

bool KX300Interface::SetSerialPort(ISerialPort* port)
{
    mDriver.reset();
    if (port != nullptr) {
        mDriver = std::make_unique<KX300SerialDriver>(port);
    }
    return true;
}

// Lets the generator's voltage limit follow the dual-input sensor: 10 V when one is added, 5 V
// when one is removed. SetOutputVoltage sends half the requested amplitude while that sensor is on
// an analog input, so a setting of 10 V still asks the driver for only 5 V.
void KX300Interface::SetOutputLimitFor(Halyx::SensorEventArgs& args, double volts)
{
    if (IdOf(args.mSensor) != kDualInputSensor) {
        return;
    }
    if (KorvoOutput* output = GeneratorOutput()) {
        output->SetVoltageLimitMaximum(volts, true);
    }
}

void KX300Interface::OnSensorAdded(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    SetOutputLimitFor(args, 10.0);
}

void KX300Interface::OnSensorRemoved(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    SetOutputLimitFor(args, 5.0);
}

// Appends to the caller's list without clearing it. The built-in channel offers its one fixed
// sensor, with an empty name if the resources are missing; the other analog and the digital
// channels offer a datasheet group. The generator channel adds nothing, yet the result is still
// true.
bool KX300Interface::ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                                        bool) const
{
    const auto appendGroup = [&](int32_t group) {
        if (const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance()) {
            QList<QPair<QString, int32_t>> members;
            database->GetGroupSensorList(group, members);
            for (const QPair<QString, int32_t>& member : members) {
                sensors.append(member);
            }
        }
    };
    if (channelID == kBuiltInChannel) {
        const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
        const QString name = strings != nullptr ? strings->GetSensorName(kBuiltInSensor) : QString();
        sensors.append({name, kBuiltInSensor});
    } else if ((channelID >= 0 && channelID <= 2) || channelID == 4) {
        appendGroup(6);
    } else if (channelID >= kFirstDigitalChannel && channelID <= 8) {
        appendGroup(8);
    }
    return true;
}

// Finds the sensors tied to this one. A paired echo sensor has at most one partner, the first
// other one on the digital channels. A sensor of group 6 or 17 is joined with the others of those
// groups and with the built-in sensor, which matches the single scan period BuildConfiguration
// uses for all entries.
QVector<Halyx::ISensor*> KX300Interface::GetPartnerSensors(const Halyx::ISensor* sensor) const
{
    QVector<Halyx::ISensor*> partners;
    if (sensor == nullptr || FindChannelBySensor(sensor) == nullptr) {
        return partners;
    }
    if (sensor->GetSensorID() == kPairedEchoSensor) {
        for (int c = kFirstDigitalChannel; c <= 8; ++c) {
            Halyx::ISensor* other = SensorOn(c);
            if (other != nullptr && other != sensor && other->GetSensorID() == kPairedEchoSensor) {
                partners.append(other);
                break;
            }
        }
        return partners;
    }
    if (!InSensorGroup(sensor, 6) && !InSensorGroup(sensor, 17)) {
        return partners;
    }
    for (int c = 0; c <= 8; ++c) {
        Halyx::ISensor* other = SensorOn(c);
        // A sensor can be found on more than one channel, so one already listed is skipped.
        if (other == nullptr || other == sensor || partners.contains(other)) {
            continue;
        }
        if (other->GetSensorID() == kBuiltInSensor || InSensorGroup(other, 6) || InSensorGroup(other, 17)) {
            partners.append(other);
        }
    }
    return partners;
}

// Fits a requested period to what the device can do: at least 4 µs, or 10 µs once two of channels
// 0 to 2 are occupied, and at most 3600 s. Returns 0 for a sensor that is not on this interface.
double KX300Interface::GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool) const
{
    if (sensor == nullptr || FindChannelBySensor(sensor) == nullptr) {
        return 0.0;
    }
    int analogSensors = 0;
    for (int c = 0; c < 3; ++c) {
        analogSensors += SensorOn(c) != nullptr ? 1 : 0;
    }
    const double minimum = analogSensors > 1 ? 10e-6 : 4e-6;
    double p = std::isnan(period) ? minimum : std::min(std::max(period, minimum), 3600.0);
    // With paired echo sensors on both channels 5 and 7, each of those two is held to 25 ms or
    // slower. Other sensors keep the general minimum.
    const bool pairedEcho = IdOf(SensorOn(5)) == kPairedEchoSensor && IdOf(SensorOn(7)) == kPairedEchoSensor;
    if (p < 0.025 && pairedEcho && (sensor == SensorOn(5) || sensor == SensorOn(7))) {
        p = 0.025;
    }
    // Cuts down to whole microseconds, the unit of the configuration block: 12.7 µs becomes 12 µs.
    // The added 0.001 keeps a product such as 9.9999999 from dropping to 9 when 10 was meant.
    return std::floor(p * 1e6 + 0.001) / 1e6;
}

// The answers are fixed and do not query the device: reading 0 gives 1.0 and reading 1 gives 0.0.
// For other readings value is left untouched.
bool KX300Interface::GetOutputStatus(const KorvoOutput*, int32_t reading, double& value) const
{
    if (reading == 0 || reading == 1) {
        value = reading == 0 ? 1.0 : 0.0;
        return true;
    }
    return false;
}

bool KX300Interface::SetOutputWaveform(KorvoOutput* output)
{
    if (mDriver == nullptr || output == nullptr || output != GeneratorOutput() || !output->IsEnabled()) {
        return false;
    }
    const int32_t wave = output->GetWaveType();
    // Wave types 1 to 8 map to driver codes 0 to 7. Type 9 is a constant level, which has no
    // waveform and goes through SetOutputVoltage, so it gives false here.
    return wave >= 1 && wave <= 8 && mDriver->SetOutputWaveform(wave - 1);
}

bool KX300Interface::SetOutputFrequency(KorvoOutput* output)
{
    if (mDriver == nullptr || output == nullptr || output != GeneratorOutput() || !output->IsEnabled()) {
        return false;
    }
    // The waveform is sent again after each frequency change, so with wave type 9 the result is
    // false even if the driver took the frequency.
    return mDriver->SetOutputFrequency(output->GetFrequency()) && SetOutputWaveform(output);
}

bool KX300Interface::SetOutputVoltage(KorvoOutput* output)
{
    if (mDriver == nullptr || output == nullptr || output != GeneratorOutput() || !output->IsEnabled()) {
        return false;
    }
    // The dual-input sensor reads the output through a divider of two.
    double volts = output->GetAmplitude();
    if (HasSensorOnAnalogInputs(kDualInputSensor)) {
        volts /= 2.0;
    }
    return output->GetWaveType() == 9 ? mDriver->SetOutputDcLevel(volts) : mDriver->SetOutputAmplitude(volts);
}

// Brings the generator fully in line with the output object. A disabled output is switched off
// here, whereas the three single setters refuse to act on one.
bool KX300Interface::ApplyOutputSettings(KorvoOutput* output)
{
    if (mDriver == nullptr || output == nullptr || output != GeneratorOutput()) {
        return false;
    }
    if (!output->IsEnabled()) {
        return mDriver->SetOutputOff();
    }
    bool sent = SetOutputVoltage(output);
    if (output->GetWaveType() != 9) {
        // The earlier result is tested last on purpose: with && stopping at the first false,
        // putting it first would skip frequency and waveform whenever the voltage command failed.
        sent = mDriver->SetOutputFrequency(output->GetFrequency()) && SetOutputWaveform(output) && sent;
    }
    return sent;
}

// Reports success whatever the base class does, as this class has no settings of its own to add.
bool KX300Interface::SaveSettings(QDomElement& element) const
{
    KorvoInterface::SaveSettings(element);
    return true;
}

// ---- Sampling ----

bool KX300Interface::PrepareSampling()
{
    if (mDriver == nullptr) {
        return false;
    }
    SwitchSamplingOutputs(kOutputChannel, kOutputChannel, true);
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    for (int c = 0; c <= 8 && c < mChannels.size(); ++c) {
        Halyx::ISensor* sensor = SensorOn(c);
        if (sensor == nullptr) {
            continue;
        }
        if (sensor->GetZeroOnStart()) {
            sensor->Zero();
        }
        if (root != nullptr) {
            root->PrepareSensorForSampling(sensor, 0);
        }
        if (c >= kFirstDigitalChannel && IsEchoTimingSensorID(sensor->GetSensorID())) {
            // The echo sensor's first value of a run is a real one.
            if (auto* korvo = dynamic_cast<KorvoSensor*>(sensor)) {
                korvo->SetSampleIndex(1);
            }
            // The channel after an echo sensor is passed over as well, so a sensor seen on both is
            // not prepared twice.
            ++c;
        }
    }
    if (!BuildConfiguration()) {
        qDebug() << "KX300: the sensors need more scan entries than the device has";
        return false;
    }
    return SendConfiguration(mConfig.data());
}

// Translates the sensors on the channels into mConfig and into the tables DecodeBuffer reads. The
// stages depend on each other: analog entries come first because digital ones are stored behind
// them, the timing needs the digital modes, and the checksum needs everything. On false, mConfig
// holds no finished block and must not be sent.
bool KX300Interface::BuildConfiguration()
{
    mConfig.fill(0);
    // One array holds three things: slots 0 to 4 are the analog input codes, slot 5 is the number
    // of digital entries and slots 6 to 9 are their input numbers.
    mEntryCodes.fill(0);
    mEntryScale.fill(1.0);
    mEntrySensor.fill(nullptr);
    mDigitalMode.fill(kDigitalOff);
    mAnalogCount = 0;
    mTickPeriodUs = 0;

    bool overfull = false;
    const auto appendAnalog = [&](int32_t code, double scale, Halyx::ISensor* sensor) {
        // Channels 0 to 2 plus the built-in sensor's two entries fill the five slots exactly.
        // Dual-input sensors on all three of those channels would need six, which makes the build
        // fail rather than write past the tables.
        if (mAnalogCount >= uint32_t(kMaxAnalogEntries)) {
            overfull = true;
            return;
        }
        mEntryCodes[mAnalogCount] = code;
        mEntryScale[mAnalogCount] = scale;
        // The pointer is borrowed and used for each sample packet of the run, so the sensor has to
        // outlive it.
        mEntrySensor[mAnalogCount] = sensor;
        ++mAnalogCount;
    };
    // The first sensor with a non-zero period, in channel order with analog before digital, sets
    // the scan period for all entries.
    const auto takePeriod = [&](const Halyx::ISensor* sensor) {
        if (mTickPeriodUs == 0) {
            mTickPeriodUs = Microseconds(sensor->GetSamplePeriod(true));
        }
    };

    bool dualInputMet = false;
    for (int c = 0; c <= 4; ++c) {
        // The dual-input sensor already takes converter input 5, so channels 3 and 4 are left out
        // once one is found. Any remaining channel up to 2 is still scanned.
        if (dualInputMet && c > 2) {
            break;
        }
        Halyx::ISensor* sensor = SensorOn(c);
        if (sensor == nullptr) {
            continue;
        }
        takePeriod(sensor);
        if (c == kBuiltInChannel) {
            appendAnalog(5, 1.0, sensor);
            appendAnalog(4, 1.0, sensor);
            break; // channel 4 shares the built-in sensor's converter input
        }
        if (sensor->GetSensorID() == kDualInputSensor && c <= 2) {
            dualInputMet = true;
            // This extra entry goes directly in front of the sensor's own channel entry.
            // DecodeBuffer depends on the two being neighbours in this order to form one pair of
            // values.
            appendAnalog(5, 1.0, sensor);
        }
        appendAnalog(c, GainScale(sensor), sensor);
    }

    int digitalCount = 0;
    uint32_t echoPeriodUs = 0;
    const bool wantsEdges = FreeInputsReportEdges(RootDigitalInterface());
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    for (int k = 0; k < 4; ++k) {
        Halyx::ISensor* sensor = SensorOn(kFirstDigitalChannel + k);
        const auto appendDigital = [&]() {
            if (digitalCount >= kMaxDigitalEntries) {
                overfull = true;
                return;
            }
            mEntrySensor[mAnalogCount + uint32_t(digitalCount)] = sensor;
            mEntryCodes[6 + digitalCount] = k;
            ++digitalCount;
            takePeriod(sensor);
        };
        if (sensor == nullptr) {
            // A free input still reports edges when the digital interface asks for them.
            mDigitalMode[k] = wantsEdges ? kDigitalEdges : kDigitalOff;
        } else if (IsRotarySensorID(sensor->GetSensorID())) {
            // A resolution of up to 360 selects the low rotary mode, 361 and above the high one.
            mDigitalMode[k] = sensor->GetResolution() < 361 ? kDigitalRotaryLow : kDigitalRotaryHigh;
            appendDigital();
        } else if (IsEchoTimingSensorID(sensor->GetSensorID())) {
            // No scan entry is added: echo results come in their own packets, timed by the
            // separate echo period in bytes 14 and 15.
            mDigitalMode[k] = kDigitalEcho;
            if (echoPeriodUs == 0) {
                echoPeriodUs = Microseconds(sensor->GetSamplePeriod(true));
            }
        } else if (root != nullptr && root->IsDigitalCounterSensor(sensor)) {
            mDigitalMode[k] = kDigitalCount;
            appendDigital();
        } else {
            mDigitalMode[k] = kDigitalEdges;
        }
    }
    mEntryCodes[5] = digitalCount;
    if (overfull) {
        return false;
    }

    // Packs three bits per entry with entry 0 lowest, which is why the loop runs backwards. The
    // built-in sensor alone has codes 5 and 4, giving 4 << 3 | 5 = 0x25.
    uint16_t codes = 0;
    for (int i = int(mAnalogCount) - 1; i >= 0; --i) {
        codes = uint16_t(codes << 3 | (mEntryCodes[i] & 7));
    }
    mConfig[0] = uint8_t(codes >> 8);
    mConfig[1] = uint8_t(codes);
    mConfig[2] = uint8_t(mAnalogCount);
    for (uint32_t i = 0; i < mAnalogCount; ++i) {
        if (mEntryCodes[i] < 3) {
            // Two gain bits per input, placed by input code and not by entry position: x100 on
            // input 1 gives 2 << 2 = 8. Codes 3 and above have no gain bits.
            mConfig[3] |= uint8_t(GainBits(mEntrySensor[i]) << (2 * mEntryCodes[i]));
        }
    }
    for (int k = 0; k < 4; ++k) {
        switch (mDigitalMode[k]) {
        case kDigitalEcho:
            mConfig[5] |= uint8_t(1 << k);
            break;
        case kDigitalCount:
            mConfig[4] |= uint8_t(1 << (k + 4));
            break;
        case kDigitalRotaryLow:
            mConfig[4] |= uint8_t(1 << (k + 4));
            mConfig[16] |= uint8_t(1 << k);
            break;
        case kDigitalRotaryHigh:
            mConfig[4] |= uint8_t(1 << (k + 4));
            mConfig[16] |= uint8_t(1 << k | 1 << (k + 4));
            break;
        case kDigitalEdges:
            mConfig[4] |= uint8_t(1 << k);
            break;
        default:
            break;
        }
        mConfig[5] = NormaliseEchoPairs(mConfig[5]);
    }

    // With no period taken from an entry, the scan period falls back to 100 ms.
    if (mTickPeriodUs == 0) {
        mTickPeriodUs = 100000;
    }
    const bool anyEntry = mAnalogCount > 0 || digitalCount > 0;
    uint32_t tick = 0;
    uint32_t ticks = 0;
    // Edges and echoes need a 100 µs base tick, so the scan period becomes a multiple of it: 10 ms
    // is 10000 / 100 = 100 ticks. Otherwise the tick is the scan period itself with a multiple of
    // 1. Without entries the multiple stays 0.
    if ((mConfig[4] & 0x0F) != 0 || mConfig[5] != 0) {
        tick = 100;
        ticks = anyEntry ? mTickPeriodUs / 100 : 0;
    } else if (anyEntry) {
        tick = mTickPeriodUs;
        ticks = 1;
    }
    PutBig32(&mConfig[6], tick);
    PutBig32(&mConfig[10], ticks);
    // The echo period is stored in steps of 200 µs plus one, so 25 ms gives 25000 / 200 + 1 = 126.
    // The cap keeps a long period from wrapping in the 16-bit field.
    const uint32_t echoField = std::min<uint32_t>(echoPeriodUs / 200 + 1, 0xFFFF);
    mConfig[14] = uint8_t(echoField >> 8);
    mConfig[15] = uint8_t(echoField);

    if (KorvoTriggerState* trigger = RootTriggerState()) {
        // Disarmed first, so a trigger armed for an earlier run does not stay armed when the
        // conditions below fail.
        trigger->SetHardwareTriggerArmed(false);
        const Halyx::IMeasurement* measurement = trigger->GetTriggerMeasurement();
        const int32_t mode = trigger->GetTriggerMode();
        const Halyx::ISensor* source = measurement != nullptr ? measurement->GetSensor() : nullptr;
        int entry = -1;
        for (uint32_t i = 0; source != nullptr && i < mAnalogCount; ++i) {
            if (mEntrySensor[i] == source) {
                entry = int(i);
                break;
            }
        }
        double slope = 0.0;
        double intercept = 0.0;
        // The device watches the level itself only if the trigger's sensor has an analog entry,
        // samples at 100 µs or faster and has a linear map back to raw volts. The small tolerance
        // lets a period of exactly 100 µs pass despite rounding.
        if ((mode == 2 || mode == 3) && entry >= 0 && source->GetSamplePeriod(true) <= 100e-6 + 1e-12 &&
            root != nullptr && root->GetRawLinearMap(measurement, slope, intercept) != nullptr) {
            // The trigger level is converted to raw volts and then to counts: with slope 1 and
            // intercept 0, a level of 2 gives 6553, sent as 0x19 0x99. The clamp on the next line
            // must come before the conversion to 16 bits, or a level out of range would not
            // convert properly.
            const double level = std::trunc((slope * trigger->GetTriggerLevel() + intercept) * 3276.7);
            const int16_t code = int16_t(std::isnan(level) ? 0.0 : std::clamp(level, -32768.0, 32767.0));
            // Stored counting from one, so byte 17 stays 0 when no hardware trigger is set.
            mConfig[17] = uint8_t(entry + 1);
            mConfig[18] = mode == 2 ? 1 : 0;
            mConfig[19] = uint8_t(uint16_t(code) >> 8);
            mConfig[20] = uint8_t(uint16_t(code));
            trigger->SetHardwareTriggerArmed(true);
        }
    }
    mConfig[31] = Checksum(mConfig.data());
    return true;
}

// Sends a finished block, checksum included, trying up to three times. The caller must have
// checked mDriver.
bool KX300Interface::SendConfiguration(const uint8_t* block)
{
    const uint8_t cdb[KX300Driver::kCdbSize] = {0x0A, 0x80, 0, 0, kConfigBytes, 0};
    uint8_t data[kConfigBytes];
    for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
        // SendCommand takes a writable buffer, so each attempt starts from a fresh copy and the
        // caller's block stays unchanged.
        std::memcpy(data, block, kConfigBytes);
        if (mDriver->SendCommand(cdb, true, data, kConfigBytes, nullptr, 1000)) {
            return true;
        }
    }
    return false;
}

bool KX300Interface::StartSampling(int32_t)
{
    if (mDriver == nullptr) {
        return false;
    }
    // All four inputs are assumed high at the start, so the first edge packet produces an event
    // for each edge input that is low. Bytes left from an earlier run are dropped, since they
    // would be decoded with the new entry table.
    mDigitalStates = 15;
    mRxLength = 0;
    const uint8_t cdb[KX300Driver::kCdbSize] = {0x02, 0, 0, 0, 0, 0};
    mSampling = mDriver->SendCommand(cdb, true, nullptr, 0, nullptr, 0);
    return mSampling;
}

// Also reached from inside DecodeBuffer through ReportOverflow. The outputs and the base class are
// handled even when there is no driver.
void KX300Interface::StopSampling()
{
    mSampling = false;
    if (mDriver != nullptr) {
        const uint8_t cdb[KX300Driver::kCdbSize] = {0x05, 0, 0, 0, 0, 0};
        mDriver->SendCommand(cdb, true, nullptr, 0, nullptr, 0);
    }
    SwitchSamplingOutputs(kOutputChannel, kOutputChannel, false);
    KorvoInterface::StopSampling();
}

// Takes one reading outside a run, using a local block so that mConfig and the entry tables still
// describe the last prepared run. Channel 4, and digital sensors other than the paired echo type,
// are not supported and give false.
bool KX300Interface::ReadSingleValue(Halyx::IMeasurement* measurement)
{
    Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    const int channel = mChannels.indexOf(FindChannelBySensor(sensor));
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mDriver == nullptr || sensor == nullptr || channel < 0 || root == nullptr) {
        return false;
    }
    uint8_t block[kConfigBytes] = {};
    if (channel <= 2) {
        block[1] = uint8_t(channel);
        block[2] = 1;
        block[3] = uint8_t(GainBits(sensor) << (2 * channel));
        // One tick of 10000 µs, so the single scan comes at 10 ms.
        PutBig32(&block[6], 10000);
        PutBig32(&block[10], 1);
    } else if (channel == kBuiltInChannel) {
        block[1] = 0x2C; // entries 4 then 5
        block[2] = 2;
        PutBig32(&block[6], 10000);
        PutBig32(&block[10], 1);
    } else if (channel >= kFirstDigitalChannel && channel <= 8 &&
               sensor->GetSensorID() == kPairedEchoSensor) {
        // The channel becomes one bit of the pair code: channel 6 gives 1 << 1 = 2.
        block[5] = NormaliseEchoPairs(uint8_t(1 << (channel - kFirstDigitalChannel)));
        PutBig32(&block[6], 100);
        block[14] = uint8_t(10000 >> 8);
        block[15] = uint8_t(10000 & 0xFF);
    } else {
        return false;
    }
    block[31] = Checksum(block);
    if (!SendConfiguration(block)) {
        return false;
    }
    const uint8_t readCdb[KX300Driver::kCdbSize] = {0x08, 0x20, 0, 0, kConfigBytes, 0};
    uint8_t reply[kConfigBytes] = {};
    int actual = 0;
    if (!mDriver->SendCommand(readCdb, false, reply, kConfigBytes, &actual, 1000)) {
        return false;
    }
    if (actual >= 5 && reply[0] >= 0x10 && reply[0] <= 0x1F) {
        const double values[2] = {Big16(reply + 1) / kCountsPerVolt, Big16(reply + 3) / kCountsPerVolt};
        // The built-in sensor takes both doubles, 16 bytes; the other analog sensors take only the
        // first 8.
        return root->FeedSensorSamples(sensor, reinterpret_cast<const uint8_t*>(values),
                                       channel == kBuiltInChannel ? 16 : 8, true);
    }
    if (actual >= 3 && reply[0] >= 0x50 && reply[0] <= 0x5F) {
        const int32_t count = int32_t(uint16_t(reply[1] << 8 | reply[2]));
        return root->FeedSensorSamples(sensor, reinterpret_cast<const uint8_t*>(&count), 4, true);
    }
    return false;
}

void KX300Interface::PollForData()
{
    if (mDriver == nullptr) {
        return;
    }
    int count = 0;
    const int room = kRxBufferBytes - int(mRxLength);
    // Only the byte count decides what follows: zero or less means nothing to decode. Reading
    // starts behind the unfinished packet kept from the previous poll.
    mDriver->ReadStreamData(mRxBuffer.get() + mRxLength, room, &count);
    if (count <= 0) {
        return;
    }
    mRxLength += uint32_t(std::min(count, room));
    if (KorvoTriggerState* trigger = RootTriggerState()) {
        // While the hardware trigger is armed, the first bytes to arrive count as the trigger
        // having fired, at time 0. This is set before decoding so that the samples in these bytes
        // are already handled as triggered.
        if (trigger->GetTriggerMeasurement() != nullptr && trigger->IsHardwareTriggerArmed() &&
            !trigger->IsTriggered()) {
            trigger->SetTriggered(true);
            trigger->SetTriggerTime(0.0);
        }
    }
    DecodeBuffer();
}

void KX300Interface::DecodeReceived(const uint8_t* bytes, int length)
{
    while (bytes != nullptr && length > 0) {
        // Input larger than the free space is taken in pieces, and decoding after each piece makes
        // room for the next.
        const int room = kRxBufferBytes - int(mRxLength);
        const int take = std::min(room, length);
        std::memcpy(mRxBuffer.get() + mRxLength, bytes, size_t(take));
        mRxLength += uint32_t(take);
        bytes += take;
        length -= take;
        DecodeBuffer();
        if (take == 0) {
            mRxLength = 0; // a buffer full of one unfinished packet cannot be one
        }
    }
}

void KX300Interface::FeedSample(Halyx::ISensor* sensor, const void* bytes, int length)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (root != nullptr && sensor != nullptr) {
        root->FeedSensorSamples(sensor, static_cast<const uint8_t*>(bytes), length, false);
    }
}

// Reads the tag, derives the packet length from it and stops at the first packet that is not
// complete. The longest packet is 1 + 2 * 9 = 19 bytes, so at most 18 bytes are carried over.
void KX300Interface::DecodeBuffer()
{
    const uint8_t* buffer = mRxBuffer.get();
    const uint32_t digitalCount = uint32_t(std::clamp(mEntryCodes[5], 0, kMaxDigitalEntries));
    const uint32_t entries = mAnalogCount + digitalCount;
    uint32_t at = 0;
    while (at < mRxLength) {
        const uint8_t tag = buffer[at];
        // Unknown tags count as one byte, so the decoder moves ahead a byte at a time until it
        // meets a tag it knows.
        uint32_t length = 1;
        if (tag >= 0x10 && tag <= 0x1F) {
            // The length of a sample packet is not in the stream. It follows from the entry
            // counts, so an entry table that differs from the device's configuration would put
            // every later packet out of step.
            length = 1 + 2 * entries;
        } else if ((tag >= 0x20 && tag <= 0x2F) || tag >= 0xF0) {
            length = 5;
        } else if (tag >= 0x50 && tag <= 0x5F) {
            length = 7;
        }
        if (mRxLength - at < length) {
            break;
        }
        const uint8_t* packet = buffer + at;
        at += length;
        if (tag >= 0x10 && tag <= 0x1F) {
            for (uint32_t i = 0; i < entries; ++i) {
                const int16_t d = Big16(packet + 1 + 2 * i);
                const bool hasNext = i + 1 < entries;
                const int16_t next = hasNext ? Big16(packet + 3 + 2 * i) : 0;
                Halyx::ISensor* sensor = mEntrySensor[i];
                if (sensor == nullptr) {
                    continue;
                }
                if (i < mAnalogCount) {
                    // Undoes the gain: a raw 16384 is 5 V at the converter and 0.5 V at the input
                    // with x10.
                    double pair[2] = {d / kCountsPerVolt / mEntryScale[i], 0.0};
                    const int32_t id = sensor->GetSensorID();
                    // These sensors own two neighbouring entries, fed as one pair of doubles. The
                    // extra ++i below then keeps the second entry from being decoded again as a
                    // sample of its own.
                    if ((id == kBuiltInSensor || id == kDualInputSensor) && i + 1 < mAnalogCount) {
                        if (id == kDualInputSensor) {
                            // Undoes the divider of two in front of this input, so a raw 8192, 2.5
                            // V at the converter, becomes 5 V.
                            pair[0] *= 2.0;
                            pair[1] = next / kCountsPerVolt;
                        } else {
                            pair[1] = next * 0.05 / kCountsPerVolt;
                        }
                        FeedSample(sensor, pair, 16);
                        ++i;
                    } else {
                        FeedSample(sensor, pair, 8);
                    }
                } else if (hasNext && mEntrySensor[i + 1] == sensor) {
                    // A sensor that spans two digital inputs gets the difference of their counts,
                    // 120 and 20 giving 100. It is computed in 32 bits because two 16-bit counts
                    // can differ by more than 16 bits hold.
                    const int32_t difference = int32_t(d) - int32_t(next);
                    FeedSample(sensor, &difference, 4);
                    ++i;
                } else if (sensor->GetSampleIndex() == 0) {
                    // The first count of a run is what the counter held before it.
                    if (auto* korvo = dynamic_cast<KorvoSensor*>(sensor)) {
                        korvo->SetSampleIndex(1);
                    }
                } else {
                    FeedSample(sensor, &d, 2);
                }
            }
        } else if (tag >= 0x20 && tag <= 0x2F) {
            const uint8_t states = tag & 0x0F;
            // Device time runs in steps of 100 µs, so 25000 becomes 2.5 s.
            const double time = Big32(packet + 1) / 1e4;
            KorvoDigitalInterface* digital = RootDigitalInterface();
            for (int k = 0; k < 4; ++k) {
                // The packet carries the states of all four inputs, so the changed ones are found
                // by comparing with the last packet. From 15 to 14 only bit 0 differs, and channel
                // 5 gets an event of kind 1 for going low.
                const bool changed = ((mDigitalStates ^ states) >> k & 1) != 0;
                const int channel = kFirstDigitalChannel + k;
                if (!changed || mDigitalMode[k] != kDigitalEdges || digital == nullptr ||
                    channel >= mChannels.size()) {
                    continue;
                }
                KorvoDigitalEvent event;
                event.mTime = time;
                event.mChannel = mChannels[channel];
                event.mKind = (states >> k & 1) != 0 ? 2 : 1;
                digital->ProcessDigitalEvent(event);
            }
            // Stored even if no event was sent, so the next comparison is made against the latest
            // states.
            mDigitalStates = states;
        } else if (tag >= 0x50 && tag <= 0x5F) {
            // The low three tag bits name the echo input and the highest one set wins: 0x54
            // selects channel 7, and 0x50 selects none and is dropped.
            const int select = (tag & 4) != 0 ? 2 : (tag & 2) != 0 ? 1 : (tag & 1) != 0 ? 0 : -1;
            if (select >= 0) {
                const int32_t value = int32_t(uint16_t(packet[1] << 8 | packet[2]));
                FeedSample(SensorOn(kFirstDigitalChannel + select), &value, 4);
            }
        } else if (tag == kOverflowTag) {
            const KorvoTriggerState* trigger = RootTriggerState();
            // The same tag has two meanings. With a trigger measurement set it is taken as the
            // trigger point, and the analog sensors are marked as having their pre-trigger data;
            // otherwise it is an overflow that ends the run.
            if (trigger != nullptr && trigger->GetTriggerMeasurement() != nullptr) {
                for (uint32_t i = 0; i < mAnalogCount; ++i) {
                    if (auto* korvo = dynamic_cast<KorvoSensor*>(mEntrySensor[i])) {
                        korvo->SetPreTriggerDelivered(true);
                    }
                }
                mRxLength = 0;
                // Returning here is required: the length is now 0, and the code after the loop
                // would compute the unsigned mRxLength - at and wrap around.
                return;
            }
            // Emptied before reporting, because the error handlers and StopSampling run inside
            // that call.
            mRxLength = 0;
            ReportOverflow();
            return;
        }
    }
    // Keep the unfinished packet for the next read.
    if (at > 0) {
        // The source and target can overlap, which memmove allows and memcpy does not.
        std::memmove(mRxBuffer.get(), buffer + at, mRxLength - at);
        mRxLength -= at;
    }
}

// Handlers of the error event run before the device is told to stop, so they still see the run as
// active.
void KX300Interface::ReportOverflow()
{
    qDebug() << "KX300 hardware overflow error";
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::ErrorEventArgs args(3, 0, true);
        halyx->HardwareError.Raise(*halyx, args);
    }
    StopSampling();
}
