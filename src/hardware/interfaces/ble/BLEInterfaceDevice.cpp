/*
 * Answers status queries and sends device commands for a BLE interface, mostly by passing them to
 * the driver and turning its raw replies into the interface's types. Calls that need the driver
 * give an empty or failed result when there is none. Several commands depend on the interface type
 * or the sensor ID and do nothing for other devices. The channel list serves the sensor lookups,
 * while the battery level and the sync flag are shared with the event handlers on the driver's
 * transport thread. CheckOvercurrent is meant to be called repeatedly and limits its own polling.
 */
#include "hardware/interfaces/ble/BLEInterface.h"

#include "core/util/TickCount.h"
#include "drivers/api/IFirmwareUpgradeDevices.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "platform/keyboard/IKeyboardState.h"

#include <QDebug>

#include <vector>

namespace {

// Three digits at least, zeros in front.
QString Padded(uint32_t value)
{
    return QStringLiteral("%1").arg(value, 3, 10, QLatin1Char('0'));
}

bool IsCombinableOn1057(int32_t id)
{
    return id == 2082 || id == 2501 || id == 2502 || id == 2504 || id == 2505;
}

} // namespace

QString BLEInterface::GetSerialNumber() const
{
    if (mDriver == nullptr) {
        return QString();
    }
    ConnectionInfo info;
    mDriver->GetConnectionInfo(info);
    // The last three digits form the second group: uid 1234567 gives "1234-567" and uid 5042 gives
    // "005-042".
    return Padded(info.uid / 1000) + QLatin1Char('-') + Padded(info.uid % 1000);
}

QString BLEInterface::GetStatistics() const
{
    ConnectionInfo info;
    if (mDriver == nullptr || !mDriver->GetConnectionInfo(info)) {
        return QString();
    }
    return QStringLiteral("tx/rx=%1/%2 interval=%3ms heap=%4")
        .arg(info.tx)
        .arg(info.rx)
        .arg(info.intervalMs)
        .arg(info.heap);
}

QString BLEInterface::GetFirmwareVersion() const
{
    if (mDriver == nullptr) {
        return QString();
    }
    // The registry reads the device's components for the text; without one the driver's own version.
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (IFirmwareUpgradeDevices* firmware = root != nullptr ? root->GetFirmwareDevices() : nullptr) {
        return firmware->ReadVersionText(mDriver->GetUsbDriver(), mDriver);
    }
    int major = 0;
    int minor = 0;
    QString text;
    if (!mDriver->GetFirmwareVersion(major, minor, &text)) {
        return QString();
    }
    // The driver's own text wins; otherwise the minor number gets two digits, so 2 and 5 become
    // "2.05".
    return text.isEmpty() ? QStringLiteral("%1.%2").arg(major).arg(minor, 2, 10, QLatin1Char('0')) : text;
}

// Neither out parameter is written, so a caller that passes them must set them beforehand.
int32_t BLEInterface::GetBatteryLevel(bool* charging, bool* full) const
{
    if (charging != nullptr) {
        qDebug("Charging has not been defined in the firmware yet.");
    }
    if (full != nullptr) {
        qDebug("Full has not been defined in the firmware yet.");
    }
    // This is the last level OnBatteryInfo stored from the transport thread; no request goes to
    // the device here.
    return static_cast<int32_t>(mBatteryLevel.load());
}

// True when at least one sensor succeeded. With storeCalibration the outcome of saving counts
// instead of the outcome of clearing.
bool BLEInterface::ClearSensorZeros(bool storeCalibration)
{
    bool result = false;
    for (int32_t i = 0; i < mChannels.size(); ++i) {
        Halyx::ISensor* sensor = mChannels[i] != nullptr ? mChannels[i]->GetSensor() : nullptr;
        if (sensor == nullptr) {
            continue;
        }
        const bool cleared = sensor->ClearZero();
        // The new outcome stands left of the ||, so a success on an earlier channel doesn't keep
        // later channels from being saved.
        result = (storeCalibration ? SaveUserCalibration(i) : cleared) || result;
    }
    return result;
}

bool BLEInterface::CalibrateCO2Zero()
{
    if (mDriver == nullptr) {
        return false;
    }
    // The module's own zero-point calibration frame, then the bridge's sub-command 11.
    const uint8_t frame[10] = {0xFF, 0x01, 0x87, 0x00, 0x00, 0x00, 0x00, 0x00, 0x78, 0x00};
    // Only this frame decides the return value; the sub-command after it is sent either way.
    const bool sent = mDriver->SerialBridge(0, frame, 10);
    mDriver->SerialBridge(11, nullptr, 0);
    return sent;
}

bool BLEInterface::ReadStepperInfo(int32_t& stepsToGo1, int32_t& stepsToGo2, int32_t& speed1, int32_t& speed2)
{
    // The driver fills a local array, so the caller's four values stay unchanged when the read
    // fails.
    int32_t values[4] = {};
    if (mDriver == nullptr || !mDriver->ReadStepperInfo(values)) {
        return false;
    }
    stepsToGo1 = values[0];
    stepsToGo2 = values[1];
    speed1 = values[2];
    speed2 = values[3];
    return true;
}

bool BLEInterface::ReadServoInfo(bool& busy1, bool& busy2)
{
    return mDriver != nullptr && mDriver->ReadServoInfo(busy1, busy2);
}

// The program number travels as one byte and has to lie between 0 and 255.
bool BLEInterface::ExecuteKorvocode(bool run, int32_t program)
{
    if (mDriver == nullptr) {
        return false;
    }
    const bool sent = mDriver->ExecuteKorvocode(run ? 1 : 0, static_cast<uint8_t>(program));
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        // Handlers hear 3 for a start and 4 for a stop as soon as the command was issued, whatever
        // the send returned. The device's own reports arrive separately through OnKorvocodeEvent.
        Halyx::KorvocodeStatusChangedEventArgs args(this, run ? 3 : 4);
        halyx->KorvocodeStatusChanged.Raise(*halyx, args);
    }
    return sent;
}

// Without a driver code becomes -1; after a failed read it keeps the value the caller gave it.
bool BLEInterface::ReadKorvocodeStatus(bool& running, int32_t& code, bool& flag)
{
    if (mDriver == nullptr) {
        code = -1;
        return false;
    }
    uint8_t status = 0;
    if (!mDriver->ReadKorvocodeStatus(running, status, flag)) {
        return false;
    }
    code = status;
    return true;
}

// Holding Shift and Ctrl forces the value of the two device commands below (a service aid).
bool BLEInterface::SendDeviceCommand1(int32_t value)
{
    if (mDriver == nullptr) {
        return false;
    }
    if (GetKeyboardState().AreShiftAndControlHeld()) {
        value = 1;
    }
    return mDriver->SendCustomCommand(std::vector<uint8_t>{1, static_cast<uint8_t>(value)}, true);
}

bool BLEInterface::ReadDeviceState(bool& flag)
{
    if (mDriver == nullptr || GetType() != 1064) {
        return false;
    }
    // A negative result stands for a failed read, so flag is written only from a real byte.
    const int32_t state = mDriver->ReadCustomByte(4);
    if (state < 0) {
        return false;
    }
    flag = state != 0;
    return true;
}

bool BLEInterface::ReadOdoProbeInfo(int32_t& version1, int32_t& version2, QString& serial)
{
    if (mDriver == nullptr || GetType() != 1045) {
        return false;
    }
    uint16_t first = 0;
    uint16_t second = 0;
    if (!mDriver->ReadOdoVersions(first, second, serial)) {
        return false;
    }
    version1 = first;
    version2 = second;
    return true;
}

bool BLEInterface::SendDeviceCommand2(int32_t flag)
{
    if (mDriver == nullptr) {
        return false;
    }
    // The held keys can only force the flag on, and they are not consulted when it is already set.
    return mDriver->SetCustomFlagValue(flag != 0 || GetKeyboardState().AreShiftAndControlHeld());
}

void BLEInterface::SendKeepAlive()
{
    if (mDriver != nullptr && mConnectionConfirmed) {
        mDriver->SendNop();
    }
}

// Returns -1 when there is no driver, no channel for the sensor or no reply. Sensors 2055 and 1128
// have their own reads; the others use the status size that the registry knows for them.
int32_t BLEInterface::ReadSensorStatus(const Halyx::ISensor* sensor)
{
    const Halyx::IInterfaceChannel* channel = sensor != nullptr ? FindChannelBySensor(sensor) : nullptr;
    if (mDriver == nullptr || channel == nullptr) {
        return -1;
    }
    const int32_t n = channel->GetChannelID();
    const int32_t id = sensor->GetSensorID();
    if (id == 2055) {
        const int32_t word = mDriver->ReadCustomWord();
        if (word < 0) {
            return -1;
        }
        // Bit 4 of the word picks between the two status values: 0x10 gives 15 and 0x00 gives 11.
        return (word & 0x10) != 0 ? 15 : 11;
    }
    if (id == 1128) {
        uint8_t sample[7] = {};
        // The status sits in bits 4 and 5 of the fifth byte, so 0x25 gives 2.
        return mDriver->ReadOneSample(n, sample, 7) ? (sample[4] >> 4) & 3 : -1;
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    IInterfaceRoot::SensorSampling facts;
    if (root == nullptr || !root->GetSensorSampling(sensor, facts) || facts.statusReadSize <= 0) {
        return -1;
    }
    const int32_t size = facts.statusReadSize;
    // The buffer holds the full reply because the transfer is asked for size bytes, even though at
    // most four of them are used below.
    std::vector<uint8_t> reply(static_cast<size_t>(size), 0);
    const uint8_t request = 64;
    if (!mDriver->XferModulonSpiData(n, &request, 1, reply.data(), size)) {
        return -1;
    }
    uint32_t value = 0;
    // The lowest byte comes first: a reply of 0x34 0x12 gives 0x1234. Stopping at four bytes keeps
    // the shift inside 32 bits.
    for (int32_t i = 0; i < size && i < 4; ++i) {
        value |= static_cast<uint32_t>(reply[static_cast<size_t>(i)]) << (8 * i);
    }
    if (id == 1129) {
        value = (value >> 4) & 3;
    }
    return static_cast<int32_t>(value);
}

bool BLEInterface::ListChannelSensors(int32_t channelIndex, QVector<QPair<QString, int32_t>>& sensors,
                                      bool) const
{
    // Group 0 means nothing to append; the method still returns true, so an unchanged list is no
    // failure.
    int32_t group = 0;
    const bool onDevice = channelIndex >= 0 && channelIndex < mChannels.size();
    if (GetType() == 1024 && onDevice) {
        const Halyx::ISensor* sensor =
            mChannels[channelIndex] != nullptr ? mChannels[channelIndex]->GetSensor() : nullptr;
        // An empty channel gets group 1, like a sensor without a range command.
        group = sensor != nullptr && sensor->UsesRangeCommand() ? 6 : 1;
    } else if (GetType() == 1057 && onDevice) {
        // Channels 0 and 1 share group 28, channel 2 has group 29, and later channels have none.
        group = channelIndex <= 1 ? 28 : (channelIndex == 2 ? 29 : 0);
    }
    if (group != 0) {
        AppendGroupSensors(group, sensors);
    }
    return true;
}

QVector<Halyx::ISensor*> BLEInterface::GetPartnerSensors(const Halyx::ISensor* sensor) const
{
    QVector<Halyx::ISensor*> partners;
    if (sensor == nullptr) {
        return partners;
    }
    const int32_t type = GetType();
    if (type == 1047) {
        // On this type only the first two channels can pair, and only while both sensors are
        // active; a sensor from elsewhere gets no partner.
        if (mChannels.size() > 1 && mChannels[0] != nullptr && mChannels[1] != nullptr) {
            Halyx::ISensor* a = mChannels[0]->GetSensor();
            Halyx::ISensor* b = mChannels[1]->GetSensor();
            if (a != nullptr && b != nullptr && a->IsActive() && b->IsActive()) {
                if (sensor == a) {
                    partners.append(b);
                } else if (sensor == b) {
                    partners.append(a);
                }
            }
        }
        return partners;
    }
    if (type != 1050 && type != 1056 && type != 1077 && type != 1057) {
        return partners;
    }
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        Halyx::ISensor* other = channel != nullptr ? channel->GetSensor() : nullptr;
        if (other == nullptr || other == sensor) {
            continue;
        }
        // Both sides must be combinable: 2082 pairs with 2501, but neither pairs with an ID
        // outside the list.
        if (type == 1057 &&
            !(IsCombinableOn1057(other->GetSensorID()) && IsCombinableOn1057(sensor->GetSensorID()))) {
            continue;
        }
        partners.append(other);
    }
    return partners;
}

bool BLEInterface::RequestTimeSync()
{
    if (mDriver == nullptr) {
        return false;
    }
    // An interface with a USB driver reports success without sending any sync events.
    if (GetUsbDriver() != nullptr) {
        return true;
    }
    // Set before sending, since OnSyncComplete clears it from another thread and a quick
    // completion would otherwise be overwritten.
    mSyncInProgress = true;
    mLastSyncTime = QDateTime::currentDateTime();
    return mDriver->SendSyncEvents(200, 31000, 0);
}

void BLEInterface::CheckOvercurrent()
{
    if (GetType() != 1073) {
        return;
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    const uint32_t now = root != nullptr ? root->GetTickCount() : GetTickCountMs();
    if (now - mLastOvercurrentPoll < 1000) {
        return;
    }
    // Stored before the output is looked up, so an interface without that output also waits a
    // second before the next try.
    mLastOvercurrentPoll = now;
    Halyx::IOutput* output =
        mChannels.size() > 2 && mChannels[2] != nullptr ? mChannels[2]->GetOutput() : nullptr;
    if (output == nullptr || mDriver == nullptr) {
        return;
    }
    const bool overcurrent = mDriver->ReadOvercurrentState();
    // The event is raised on a change only, and the new state is stored first so that a handler
    // calling back in doesn't see the old one.
    if (overcurrent != mOvercurrent) {
        mOvercurrent = overcurrent;
        Halyx::OvercurrentChangedEventArgs args(overcurrent);
        output->OvercurrentChanged.Raise(*output, args);
    }
}
