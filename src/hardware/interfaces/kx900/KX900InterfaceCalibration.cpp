/*
 * Corrects analog conversion with calibration data read from the device, exchanges data sheets and
 * calibration values with the memory of sensors on the sensor-bus ports, and keeps the state of
 * the rear-panel expansion port. Calibration results go into members first and are then copied
 * into the decoder's settings. Sensor transfers first turn a channel into a port, and the
 * calibration ones send a four-byte command before the data moves. The expansion port combines a
 * stored on/off flag with bit 12 of the plug word and reports changes through events on the root
 * object, which are dropped when there is no root.
 */
#include "core/xml/XmlAttributes.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/kx900/KX900Driver.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/kx900/KX900BlockDecoder.h"
#include "hardware/interfaces/kx900/KX900Calibration.h"
#include "hardware/interfaces/kx900/KX900Interface.h"

#include <QDebug>
#include <QThread>

#include <cmath>

namespace {

constexpr uint16_t kReferenceChannel = 15;
constexpr uint16_t kVoutOffsetRegister = 19;
constexpr uint16_t kVoutOffsetChannel = 8;
constexpr uint16_t kExpansionAccessoryId = 100;
// Sits just above bits 0 to 11 of the plug word, which stand for channels.
constexpr uint32_t kRearPanelPlugBit = 1u << 12;
constexpr int32_t kExpansionChannelBase = 27;
// With the pause below, a sensor that never answers properly costs four waits, 400 ms of sleep on
// the calling thread, besides the transfers themselves.
constexpr int kDatasheetAttempts = 5;
constexpr unsigned long kDatasheetRetryMs = 100;
// Sensor memory commands: the first two bytes, then the size (the factory read carries its low byte).
constexpr uint8_t kReadCommand = 0xCB;
constexpr uint8_t kWriteCommand = 0xC3;
constexpr uint8_t kFactoryArea = 0x01;
constexpr uint8_t kUserArea = 0xC5;
// Control transfers carry at most this many bytes.
constexpr int kMaxTransfer = 0xFFFF;

// The channels that exist only with the accessory, in the order their events are raised.
constexpr int32_t kExpansionChannels[] = {8, 9, 10, 45, 46, 47, 27, 28, 29, 30, 31, 32, 33, 34};

// Shared by loading and saving. Under another name, the setting in existing files would no longer
// be found and the port would load as switched off.
const QString kExpansionAttribute = QStringLiteral("ExpansionPortIsActive");

} // namespace

// ---- Analog calibration ----

bool KX900Interface::Calibrate()
{
    // Cleared first so that a failed run leaves zero offsets instead of those of an earlier
    // calibration.
    mAdcOffset[0] = mAdcOffset[1] = 0;
    // The result is held back instead of returned at once, because the decoder needs the offsets
    // after a failure too; otherwise it would go on converting with the old ones.
    const bool calibrated = mLargeModel ? CalibrateLargeModel() : CalibrateSmallModel();
    // Single reads, triggers and the next preparation all convert with the decoder's settings.
    ApplyCalibration(mDecoder.Settings());
    return calibrated;
}

// Combines a stored record with a live sample of the reference channel: ComputeLargeModel turns
// both into the reference voltage, the two ADC offsets and the choice of test gain. Without the
// record it stops before any offset is set.
bool KX900Interface::CalibrateLargeModel()
{
    uint8_t record[KX900Calibration::kLargeRecordBytes] = {};
    if (!mDriver->ReadCalibration(record, sizeof record)) {
        qDebug("KX900 Calibration failed");
        return false;
    }
    uint8_t reply[2] = {};
    int count = 0;
    if (!mDriver->ReadSample(kReferenceChannel, reply, sizeof reply, &count) || count != int(sizeof reply)) {
        qDebug("KX900 reference reading failed");
    }
    // The low byte comes first: replies 0x34, 0x12 give 0x1234.
    const uint16_t reference = uint16_t(reply[0] | reply[1] << 8);
    KX900Calibration::LargeModel result;
    KX900Calibration::ComputeLargeModel(record, sizeof record, reference, result);
    qDebug("Measured Vref at test gain of %s = %.03f", "0.24", result.vref[0]);
    if (!result.testGain) {
        qDebug("Measured Vref at test gain of %s = %.03f", "0.25", result.vref[1]);
    }
    mTestGainActive = result.testGain;
    mAdcOffset[0] = result.adcOffset[0];
    mAdcOffset[1] = result.adcOffset[1];
    for (int adc = 0; adc < 2; ++adc) {
        qDebug("ADC%d Calibration: %.3f mv", adc, mAdcOffset[adc] * 1000);
    }
    return true;
}

bool KX900Interface::CalibrateSmallModel()
{
    uint8_t block[KX900Calibration::kSmallBlockBytes] = {};
    KX900Calibration::SmallModel values;
    if (!mDriver->ReadCalibrationBlock(block) ||
        !KX900Calibration::ParseSmallModel(block, sizeof block, values)) {
        qDebug("Failed to read KX700 calibration data");
        return false;
    }
    qDebug("KX700 calibration data: mux0=%.1fmV mux1=%.1fmV Vout=%.1fmV Iout=%.1fmV", values.mux0 * 1000,
           values.mux1 * 1000, values.vout * 1000, values.iout * 1000);
    // Checked before anything is stored or sent, so implausible data leaves the ADC offsets at 0
    // and the device's output offset register untouched.
    if (!KX900Calibration::IsPlausible(values)) {
        qDebug("Invalid KX700 calibration data");
        return false;
    }
    mAdcOffset[0] = values.mux0;
    mAdcOffset[1] = values.mux1;
    // The register takes whole microvolts, rounded to nearest. A negative offset travels as its
    // two's complement bit pattern: -0.0005 V becomes -500 and is sent as 0xFFFFFE0C.
    const auto microvolts = int32_t(std::lround(values.vout * 1e6));
    // A refused write is only logged; the ADC and output-current offsets remain usable, so
    // calibration still succeeds.
    if (!mDriver->SetRegister(kVoutOffsetRegister, kVoutOffsetChannel, uint32_t(microvolts))) {
        qDebug("Failed to write KX700 Vout calibration offset voltage");
    }
    mIoutOffset = values.iout;
    return true;
}

void KX900Interface::ApplyCalibration(KX900AnalogSettings& settings) const
{
    settings.adcOffset[0] = mAdcOffset[0];
    settings.adcOffset[1] = mAdcOffset[1];
    settings.ioutOffset = mIoutOffset;
    settings.testGain = mTestGainActive;
}

// ---- Data kept on the sensors of the sensor-bus ports ----

int32_t KX900Interface::SensorBusPort(int32_t channel) const
{
    // The port number is the channel ordinal itself. Callers must test for -1 before casting to
    // uint16_t, where it would turn into port 65535.
    return GetUsbDriver() != nullptr && mChannelMap.IsSensorBusPort(channel) ? channel : -1;
}

bool KX900Interface::SendSensorMemoryCommand(int32_t port, uint8_t first, uint8_t second, uint16_t size)
{
    // The size goes low byte first: 300 (0x012C) is sent as 0x2C, 0x01.
    const uint8_t command[4] = {first, second, uint8_t(size & 0xFF), uint8_t(size >> 8)};
    return mDriver->WriteMemory(uint16_t(port), command, sizeof command);
}

// Works in two reads per attempt: the header yields the data sheet's size, then a buffer of
// exactly that size is filled and parsed into the element. A failure at any stage starts over from
// the header, since the size itself may have been misread.
bool KX900Interface::ReadSensorDatasheet(int32_t channelIndex, QDomElement& sensorElement)
{
    const int32_t port = SensorBusPort(channelIndex);
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    if (port < 0 || database == nullptr) {
        return false;
    }
    for (int attempt = 0; attempt < kDatasheetAttempts; ++attempt) {
        if (attempt > 0) {
            QThread::msleep(kDatasheetRetryMs);
        }
        uint8_t header[KX900Calibration::kDatasheetHeaderBytes] = {};
        int count = 0;
        if (!mDriver->ReadDatasheetBytes(uint16_t(port), header, sizeof header, &count) ||
            count != int(sizeof header)) {
            qDebug("Failed to read the sensor id and data sheet size.");
            continue;
        }
        const int size = KX900Calibration::DatasheetSize(header, count);
        // Zero is how DatasheetSize reports a header it does not accept.
        if (size == 0) {
            qDebug("Invalid DS header info");
            continue;
        }
        QByteArray image(size, '\0');
        // A short image would be parsed with zeros in place of what the sensor did not send.
        if (!mDriver->ReadDatasheetBytes(uint16_t(port), reinterpret_cast<uint8_t*>(image.data()), size,
                                         &count) ||
            count != size) {
            qDebug("Failed to read the sensor data sheet.");
            continue;
        }
        if (!database->ConvertRawDatasheet(QString(), image, sensorElement)) {
            qDebug("Failed to parse the sensor data sheet.");
            continue;
        }
        return true;
    }
    return false;
}

bool KX900Interface::ReadFactoryCalibration(int32_t channelIndex, int32_t count, QVector<double>& parameters)
{
    const int32_t port = SensorBusPort(channelIndex);
    // Dividing the limit, instead of multiplying the count, keeps the check free of overflow and
    // guarantees that the size computed below fits one transfer.
    if (port < 0 || count <= 0 || count > kMaxTransfer / KX900Calibration::kFactoryRecordBytes) {
        return false;
    }
    const int size = count * KX900Calibration::kFactoryRecordBytes;
    // The command carries only the size's low byte; what the sensor makes of more is its own affair.
    if (!SendSensorMemoryCommand(port, kReadCommand, kFactoryArea, uint16_t(size & 0xFF))) {
        return false;
    }
    QByteArray bytes(size, '\0');
    int actual = 0;
    // Values the sensor did not send would be read as zeros.
    if (!mDriver->ReadMemory(uint16_t(port), reinterpret_cast<uint8_t*>(bytes.data()), size, &actual) ||
        actual != size) {
        qDebug("Failed to read factory calibration data from the sensor");
        return false;
    }
    const Halyx::IInterfaceChannel* channel = mChannels.value(channelIndex);
    const Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
    // A channel without a sensor is decoded with id 0 instead of being refused.
    return KX900Calibration::DecodeFactoryValues(sensor != nullptr ? sensor->GetSensorID() : 0,
                                                 reinterpret_cast<const uint8_t*>(bytes.constData()), size,
                                                 parameters);
}

// After a short read the bytes that did arrive are kept, yet the result is false: asked for 32 and
// given 20, the array holds 20. Arguments or a command that fail leave the array as it was.
bool KX900Interface::ReadUserCalibration(int32_t channelID, int32_t length, QByteArray& bytes)
{
    const int32_t port = SensorBusPort(channelID);
    if (port < 0 || length <= 0 || length > kMaxTransfer ||
        !SendSensorMemoryCommand(port, kReadCommand, kUserArea, uint16_t(length))) {
        return false;
    }
    bytes.resize(length);
    int actual = 0;
    const bool read =
        mDriver->ReadMemory(uint16_t(port), reinterpret_cast<uint8_t*>(bytes.data()), length, &actual);
    bytes.resize(read ? actual : 0);
    if (!read) {
        qDebug("Failed to read user calibration data from the sensor");
    }
    return read && actual == length;
}

// The command announces the length, then the payload follows as a second write to the same port,
// so the order matters. Nothing is read back: true means only that the driver reported both writes
// as done.
bool KX900Interface::WriteUserCalibration(int32_t channelID, int32_t length, const uint8_t* bytes)
{
    const int32_t port = SensorBusPort(channelID);
    if (port < 0 || bytes == nullptr || length <= 0 || length > kMaxTransfer ||
        !SendSensorMemoryCommand(port, kWriteCommand, kUserArea, uint16_t(length))) {
        return false;
    }
    if (!mDriver->WriteMemory(uint16_t(port), bytes, length)) {
        qDebug("Failed to write user calibration data from the sensor");
        return false;
    }
    return true;
}

// ---- Expansion port ----

bool KX900Interface::IsExpansionAccessoryPresent()
{
    // The id is asked from the device on each call, while the plug bit comes from the stored plug
    // word; both must agree.
    const bool accessory = mDriver->ReadRearPanelID() == kExpansionAccessoryId;
    return accessory && (mPlugStatus & kRearPanelPlugBit) != 0;
}

void KX900Interface::SetExpansionPortActive(bool active)
{
    // Stored before the event goes out, so subscribers that query the port see the new state.
    // Setting the same value again raises the event again.
    mExpansionPortActive = active;
    RaiseExpansionPortEvent(active, (mPlugStatus & kRearPanelPlugBit) != 0);
}

int32_t KX900Interface::GetExpansionChannelBase() const
{
    return kExpansionChannelBase;
}

// An arriving accessory with another id changes nothing, while on removal the id is not looked at.
// When the port is off, SetExpansionPortActive takes the accessory's presence from the stored plug
// word, so the caller must update that word first.
void KX900Interface::OnRearPanelAccessory(uint16_t id, bool present)
{
    if (present && id == kExpansionAccessoryId) {
        if (mExpansionPortActive) {
            RaiseExpansionPortEvent(true, true);
        } else {
            SetExpansionPortActive(true);
        }
        // Follows the port event, so subscribers hear of the port before the sensors on its
        // channels.
        RaiseExpansionChannelEvents(true);
        return;
    }
    // The port stays switched on while the accessory is away and is reported so when it returns.
    if (!present && mExpansionPortActive) {
        RaiseExpansionPortEvent(mExpansionPortActive, false);
        RaiseExpansionChannelEvents(false);
    }
}

void KX900Interface::RaiseExpansionPortEvent(bool active, bool accessoryPresent, bool restored)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return;
    }
    Halyx::ExpansionPortActivatedEventArgs args(this, active, accessoryPresent);
    if (restored) {
        root->ExpansionPortRestored.Raise(*root, args);
    } else {
        root->ExpansionPortActivated.Raise(*root, args);
    }
}

// Only announces; the sensors stay on their channels, so those still there are announced again
// when the accessory returns. Empty channels are skipped, and the sensor event precedes its
// channel event in both directions.
void KX900Interface::RaiseExpansionChannelEvents(bool arrived)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    // Only the large model has the rear-panel channels.
    if (root == nullptr || !mLargeModel) {
        return;
    }
    for (int32_t index : kExpansionChannels) {
        Halyx::IInterfaceChannel* channel = mChannels.value(index);
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        if (sensor == nullptr) {
            continue;
        }
        Halyx::SensorEventArgs sensorArgs(sensor);
        Halyx::ChannelEventArgs channelArgs(channel);
        if (arrived) {
            root->SensorConnected.Raise(*root, sensorArgs);
            root->ChannelPlugged.Raise(*root, channelArgs);
        } else {
            root->SensorDisconnected.Raise(*root, sensorArgs);
            root->ChannelUnplugged.Raise(*root, channelArgs);
        }
    }
}

// ---- Experiment file ----

bool KX900Interface::OpenSettings(const QDomElement& element)
{
    bool active = false;
    // A file without a readable attribute switches the port off, whatever its state before
    // loading.
    if (!ReadBoolAttribute(element, kExpansionAttribute, active)) {
        active = false;
    }
    SetExpansionPortActive(active);
    RaiseExpansionPortEvent(active, false, true);
    if (active) {
        RaiseExpansionPortEvent(active, false);
    }
    // Runs last, so the port flag already has its loaded value while the base class reads its
    // settings.
    return KorvoInterface::OpenSettings(element);
}

bool KX900Interface::SaveSettings(QDomElement& element) const
{
    WriteBoolAttribute(element, kExpansionAttribute, mExpansionPortActive);
    return KorvoInterface::SaveSettings(element);
}
