/*
 * Connects one device, through its driver, to the application's channels and sensors.
 * PollForConnections compares the plug register with the last known state and sends each changed
 * bit through OnPlugBitChanged, which raises events and identifies or removes the sensor. The
 * channel map translates between plug bits, channel ordinals and the two models' layouts. The
 * transfer methods check the driver and the channel before they touch the device. Attaching a
 * driver clears the plug state, so polling finds the connected sensors afresh.
 */
#include "hardware/interfaces/kx900/KX900Interface.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/kx900/KX900Driver.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IInterface.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/kx900/KX900Parts.h"
#include "hardware/interfaces/kx900/KX900ScanList.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>
#include <QThread>

#include <algorithm>

namespace {

constexpr int32_t kLargeModelType = 13;
constexpr uint16_t kPlugWordRegister = 2;
constexpr int kPlugBits = 13;
constexpr int kRearPanelBit = 12;
constexpr uint32_t kPlugWordMask = (1u << kPlugBits) - 1;
// A sensor just plugged in needs a moment before its id reads back reliably.
constexpr unsigned long kSettleMs = 100;
constexpr int32_t kParallelTimer = 1128;
constexpr int32_t kAdapterTimer = 1129;
constexpr uint8_t kStatusCommand = 0x40;
constexpr uint8_t kTareCommand = 14;
constexpr uint8_t kModeCommand = 9;
constexpr int kMaxCommandBytes = 16;
constexpr int kMaxTransferBytes = 0xFFFF;

} // namespace

// Members are initialised in the order of their declaration, so mLargeModel must be declared
// before mChannelMap, which reads it.
KX900Interface::KX900Interface(int32_t type)
    : mDecoder(type == kLargeModelType), mDriver(std::make_unique<KX900Driver>()),
      mLargeModel(type == kLargeModelType), mChannelMap(KX900ChannelMap::For(mLargeModel))
{
    SetType(type);
    LoadInterfaceDefinition(type);
    LimitDigitalOutputs();
}

// The driver lets go of the device before its receive thread is joined.
KX900Interface::~KX900Interface()
{
    mDriver->SetUsbDriver(nullptr);
}

UsbDriver* KX900Interface::GetUsbDriver() const
{
    return mDriver->GetUsbDriver();
}

// Null detaches the device and counts as success. For a new device, sampling is stopped and reset
// before calibration and before the outputs are set again.
bool KX900Interface::SetUsbDriver(UsbDriver* driver)
{
    mDriver->SetUsbDriver(driver);
    mStreaming = false;
    if (driver == nullptr) {
        return true;
    }
    mUsbProductId = driver->GetProductId();
    // With no bit recorded as set, the next PollForConnections sees every occupied port as newly
    // plugged and identifies its sensor.
    mPlugStatus = 0;
    int major = 0;
    int minor = 0;
    int build = 0;
    mDriver->GetFirmwareVersion(&major, &minor, &build);
    mDriver->StopSampling();
    mDriver->ResetSampling();
    Calibrate();
    ReapplyOutputs();
    return true;
}

// Does nothing without a driver. It can block for a while, because each sensor newly identified
// costs a settling delay.
void KX900Interface::PollForConnections()
{
    if (GetUsbDriver() == nullptr) {
        return;
    }
    const uint32_t word = mDriver->ReadRegister(kPlugWordRegister, 0) & kPlugWordMask;
    // Only changed bits are handled: a stored 0b0101 and a new 0b0110 leave 0b0011, an unplug on
    // bit 0 and a plug on bit 1.
    uint32_t pending = word ^ mPlugStatus;
    // Stored before the bits are handled, since the loop below reads the new state from here.
    mPlugStatus = word;
    for (int bit = 0; bit < kPlugBits; ++bit) {
        if ((pending & (1u << bit)) == 0) {
            continue;
        }
        if (OnPlugBitChanged(bit, (mPlugStatus & (1u << bit)) != 0)) {
            // The answers to a question about a sensor may have changed what the bits still to come
            // stand for: each of them that is set is handled again. Unplugs still to come stay
            // pending, or their sensors would never leave.
            pending |= mPlugStatus;
        }
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    for (int32_t port = mChannelMap.sensorBusFirst; root != nullptr && port <= mChannelMap.sensorBusLast;
         ++port) {
        if (Halyx::ISensor* sensor = SensorOn(port)) {
            root->UpdateSensorParts(sensor);
        }
    }
    PollOvercurrent();
}

// Bits 0-3 are sensor-bus ports, 4-7 gain inputs and 8 upwards digital ports. Bit 9 is channel 24
// on the large model and 7 on the small one. Bits for ports a model lacks give -1, such as bit 2
// on the small model.
int32_t KX900Interface::PlugBitChannel(int bit) const
{
    int32_t channel = -1;
    if (bit < 4) {
        channel = mChannelMap.sensorBusFirst + bit;
        return channel <= mChannelMap.sensorBusLast ? channel : -1;
    }
    if (bit < 8) {
        channel = mChannelMap.gainFirst + bit - 4;
        return channel <= mChannelMap.gainLast ? channel : -1;
    }
    channel = mChannelMap.digitalFirst + bit - 8;
    return channel <= mChannelMap.digitalPortLast ? channel : -1;
}

// Returns true only when identifying the sensor raised a query, which tells the poll loop to
// handle the remaining set bits again.
bool KX900Interface::OnPlugBitChanged(int bit, bool set)
{
    if (bit == kRearPanelBit) {
        const int64_t id =
            set ? int64_t(mDriver->ReadStableRearPanelID()) : int64_t(mDriver->ReadRearPanelID());
        qDebug("Detected KX900 rear port accessory: id=0x%04x", unsigned(id & 0xFFFF));
        OnRearPanelAccessory(uint16_t(id & 0xFFFF), set);
        return false;
    }
    const int32_t index = PlugBitChannel(bit);
    // An index of -1 yields null here, so bits without a port end at the check below.
    Halyx::IInterfaceChannel* channel = mChannels.value(index);
    if (channel == nullptr) {
        return false;
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (root != nullptr && root->HasPlugDetect(channel)) {
        channel->SetSensorDetected(set);
    }
    if (KorvoDigitalInterface* digital = KX900Parts::DigitalInterface()) {
        digital->UpdateMeasurementAvailability();
    }
    Halyx::ISensor* present = channel->GetSensor();
    if (root != nullptr && present != nullptr && channel->GetChannelType() == 1) {
        root->UpdateSensorMeasurementAvailability(present);
    }
    // Raised before OnSensorUnplugged runs, so that the disconnect event can still name the sensor
    // on the channel.
    RaiseChannelEvents(channel, set);
    // Digital ports lie above the analog range on both models. They have no id to read, so
    // identification stops here.
    if (index > mChannelMap.analogLast) {
        return false;
    }
    bool queryRaised = false;
    if (set) {
        QThread::msleep(kSettleMs);
        IdentifySensor(index, int32_t(mDriver->ReadStableSensorId(uint16_t(index))), false, true,
                       &queryRaised);
    } else {
        OnSensorUnplugged(index);
    }
    return queryRaised;
}

// A channel without a sensor raises only the channel event; otherwise the sensor event comes
// first.
void KX900Interface::RaiseChannelEvents(Halyx::IInterfaceChannel* channel, bool plugged)
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (halyx == nullptr) {
        return;
    }
    if (Halyx::ISensor* sensor = channel->GetSensor()) {
        Halyx::SensorEventArgs args(sensor);
        (plugged ? halyx->SensorConnected : halyx->SensorDisconnected).Raise(*halyx, args);
    }
    Halyx::ChannelEventArgs args(channel);
    (plugged ? halyx->ChannelPlugged : halyx->ChannelUnplugged).Raise(*halyx, args);
}

// ---- Channels and the sensors on them ----

Halyx::ISensor* KX900Interface::SensorOn(int32_t channel) const
{
    const Halyx::IInterfaceChannel* held =
        channel >= 0 && channel < mChannels.size() ? mChannels[channel] : nullptr;
    return held != nullptr ? held->GetSensor() : nullptr;
}

// Null both for an empty channel and for a sensor of another class.
KorvoSensor* KX900Interface::KorvoSensorOn(int32_t channel) const
{
    return dynamic_cast<KorvoSensor*>(SensorOn(channel));
}

uint64_t KX900Interface::SensorChannelMask() const
{
    uint64_t mask = 0;
    // Stops at 64 because the mask has one bit per channel.
    for (int32_t c = 0; c < mChannels.size() && c < 64; ++c) {
        if (SensorOn(c) != nullptr) {
            mask |= KX900ScanList::Bit(c);
        }
    }
    return mask;
}

// Callers take a negative result as "not on this interface"; a null sensor gives -1.
int32_t KX900Interface::ChannelOf(const Halyx::ISensor* sensor) const
{
    return sensor != nullptr ? int32_t(mChannels.indexOf(FindChannelBySensor(sensor))) : -1;
}

// The first matching branch wins, so their order matters. The result is true even when nothing is
// appended, as for an ordinal out of range or channel 14 of the large model.
bool KX900Interface::ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                                        bool) const
{
    if (channelID < 0 || channelID >= mChannels.size()) {
        return true;
    }
    const auto appendGroup = [&](int32_t group) { AppendGroupSensors(group, sensors); };
    const auto appendSensor = [&](int32_t id) { AppendNamedSensor(id, sensors); };
    const int32_t c = channelID;
    const Halyx::ISensor* present = SensorOn(c);
    const auto in = [c](int32_t first, int32_t last) { return KX900ChannelMap::In(c, first, last); };
    // Comes first because a sensor already present that uses the range command decides the list,
    // whatever kind of channel it sits on.
    if (present != nullptr && present->UsesRangeCommand()) {
        appendGroup(6);
    } else if (mChannelMap.IsSensorBusPort(c)) {
        appendGroup(1);
    } else if (mChannelMap.IsGainInput(c)) {
        appendGroup(6);
    } else if (mLargeModel && in(8, 10)) {
        appendSensor(20128);
    } else if (in(mChannelMap.digitalPortFirst, mChannelMap.digitalPortLast)) {
        appendGroup(8);
    } else if (mLargeModel && in(27, 34)) {
        appendSensor(21022);
    } else if (in(mChannelMap.builtInFirst, mChannelMap.builtInLast)) {
        appendSensor(20303);
    } else if (!mLargeModel && c == mChannelMap.mirrorLast) {
        appendSensor(20306);
    } else if (mChannelMap.IsMirror(c)) {
        appendSensor(20304);
    } else if (!mLargeModel && (c == 4 || c == 5)) {
        appendSensor(c == 4 ? 20300 : 20305);
    } else if (mLargeModel && c == 11) {
        appendSensor(20302);
    } else if (mLargeModel && (c == 12 || c == 13)) {
        appendSensor(20300);
    }
    return true;
}

// Gain inputs and mirror channels exclude each other: one sensor on any mirror makes all gain
// inputs unavailable. Other channels are not restricted here.
bool KX900Interface::IsChannelAvailable(int32_t channelIndex) const
{
    if (!mChannelMap.IsGainInput(channelIndex)) {
        return true;
    }
    for (int32_t c = mChannelMap.mirrorFirst; c <= mChannelMap.mirrorLast; ++c) {
        if (SensorOn(c) != nullptr) {
            return false;
        }
    }
    return true;
}

bool KX900Interface::IsGainInput(int32_t channelID, int32_t, int32_t) const
{
    return mChannelMap.IsGainInput(channelID);
}

// Partners are the other sensors in the analog range. A sensor outside that range, or not found at
// all (-1), has none.
QVector<Halyx::ISensor*> KX900Interface::GetPartnerSensors(const Halyx::ISensor* sensor) const
{
    QVector<Halyx::ISensor*> partners;
    const int32_t own = ChannelOf(sensor);
    if (!mChannelMap.IsAnalog(own)) {
        return partners;
    }
    for (int32_t c = mChannelMap.analogFirst; c <= mChannelMap.analogLast; ++c) {
        Halyx::ISensor* other = SensorOn(c);
        // A sensor may occupy two channels, so the sensor itself and those already listed are
        // skipped by identity and not just by channel.
        if (c != own && other != nullptr && other != sensor && !partners.contains(other)) {
            partners.append(other);
        }
    }
    return partners;
}

// ---- Sensor-port and channel transfers ----

int32_t KX900Interface::ReadSensorStatus(const Halyx::ISensor* sensor)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    const int32_t c = ChannelOf(sensor);
    if (GetUsbDriver() == nullptr || root == nullptr || c < 0) {
        return -1;
    }
    const uint16_t ch = uint16_t(c);
    const int32_t id = sensor->GetSensorID();
    // This timer's state comes from a sample and not from its memory: bits 4-5 of the fifth byte,
    // so 0x20 gives 2. A sample shorter than seven bytes counts as a failure.
    if (id == kParallelTimer) {
        uint8_t bytes[7] = {};
        int count = 0;
        if (!mDriver->ReadSample(ch, bytes, int(sizeof bytes), &count) || count < int(sizeof bytes)) {
            return -1;
        }
        return (bytes[4] >> 4) & 3;
    }
    IInterfaceRoot::SensorSampling facts;
    if (!root->GetSensorSampling(sensor, facts) || facts.statusReadSize <= 0) {
        return -1;
    }
    const uint8_t command = kStatusCommand;
    uint8_t bytes[256] = {};
    int count = 0;
    // The status command must be written before the read that fetches its answer. The read is
    // capped at the local buffer's size.
    if (!mDriver->WriteMemory(ch, &command, 1) ||
        !mDriver->ReadMemory(ch, bytes, std::min(facts.statusReadSize, int(sizeof bytes)), &count)) {
        return -1;
    }
    // The status word is the first four bytes that came, zero-filled.
    uint32_t status = 0;
    // Runs from the last byte to the first because the word is little-endian. If only 0x34 and
    // 0x12 arrive, the status is 0x1234.
    for (int i = std::min(count, 4) - 1; i >= 0; --i) {
        status = status << 8 | bytes[i];
    }
    // The adapter timer keeps its state in bits 4-5 of the word: 0x30 gives 3.
    return id == kAdapterTimer ? int32_t((status >> 4) & 3) : int32_t(status);
}

// Returns 0 without a driver or for a channel that is not a sensor-bus port.
int32_t KX900Interface::ReadSensorId(int32_t channelID, int32_t, int32_t)
{
    if (GetUsbDriver() == nullptr || !mChannelMap.IsSensorBusPort(channelID)) {
        return 0;
    }
    return int32_t(mDriver->ReadStableSensorId(uint16_t(channelID)));
}

// Reads the sensor's memory, whereas ReadChannel below fetches a sample. The buffer must hold
// length bytes; lengths of 0 or above 0xFFFF are refused.
bool KX900Interface::ReadSensorPort(int32_t channelID, int32_t length, uint8_t* bytes)
{
    if (GetUsbDriver() == nullptr || channelID < 0 || channelID >= mChannels.size() || bytes == nullptr ||
        length <= 0 || length > kMaxTransferBytes) {
        return false;
    }
    return mDriver->ReadMemory(uint16_t(channelID), bytes, length);
}

bool KX900Interface::WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes)
{
    if (GetUsbDriver() == nullptr || channelID < 0 || channelID >= mChannels.size() || bytes == nullptr ||
        length <= 0 || length > kMaxTransferBytes) {
        return false;
    }
    return mDriver->WriteMemory(uint16_t(channelID), bytes, length);
}

bool KX900Interface::ReadChannel(int32_t channelID, int32_t length, uint8_t* bytes)
{
    if (GetUsbDriver() == nullptr || channelID < 0 || channelID >= mChannels.size() || bytes == nullptr ||
        length <= 0 || length > kMaxTransferBytes) {
        return false;
    }
    return mDriver->ReadSample(uint16_t(channelID), bytes, length);
}

// Sends the one-byte tare command; WriteSensorPort does the driver and channel checks.
bool KX900Interface::ResetSensor(int32_t channelID)
{
    const uint8_t tare = kTareCommand;
    return WriteSensorPort(channelID, 1, &tare);
}

// Only gain inputs accept a word, and only its low 16 bits are sent: 65537 goes out as 1.
bool KX900Interface::WriteChannelWord(int32_t channelID, int32_t value, int32_t)
{
    if (GetUsbDriver() == nullptr || !mChannelMap.IsGainInput(channelID)) {
        return false;
    }
    return mDriver->WritePortValue(uint16_t(channelID), uint16_t(value));
}

// byteCount counts the parameter bytes after the command byte. A parameter of 0x1234 with a count
// of 2 sends 9, 0x34, 0x12.
bool KX900Interface::SendSensorCommand(Halyx::ISensor* sensor, int32_t parameter, int32_t byteCount)
{
    const int32_t c = ChannelOf(sensor);
    if (c < 0 || byteCount < 0) {
        return false;
    }
    uint8_t command[kMaxCommandBytes] = {kModeCommand, uint8_t(parameter & 0xFF),
                                         uint8_t((parameter >> 8) & 0xFF)};
    // Only two parameter bytes are filled in, so a larger count sends zeros after them. The cap
    // keeps the write within the command buffer.
    return WriteSensorPort(c, std::min(byteCount + 1, kMaxCommandBytes), command);
}
