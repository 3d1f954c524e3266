/*
 * Runs a wireless interface on top of a KorvoBLEDriver and reports its changes to the application
 * through Halyx events. ConnectTo creates the driver, registers this object as its event handler
 * and then sends the device its calibration, ranges and settings. ReconcileChannelSensors brings
 * the sensors on the channels in line with the IDs in mChannelSensorIDs, and CompleteConnection
 * announces the interface and its sensors. After construction, mSensorIdMutex guards
 * mChannelSensorIDs and mAwaitedSensorMask; it is held only for short accesses, never while
 * sensors are placed or events raised. mDriver is null without a link, so methods test it before
 * use.
 */
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/interfaces/ble/BLEChannelSensors.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/api/IFirmwareUpgradeDevices.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/interfaces/accessories/HardwareAccessory.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>

#include <algorithm>
#include <vector>

namespace {

// A missing attribute, or one that is not a plain decimal number, counts as 0.
int32_t DecimalAttribute(const QDomElement& element, const QString& name)
{
    bool ok = false;
    const int32_t value = element.attribute(name).toInt(&ok, 10);
    return ok ? value : 0;
}

// The root does the marking when there is one; without it the flag is set on the sensor directly,
// which works only for a KorvoSensor.
void MarkRemoved(Halyx::ISensor* sensor, bool removed)
{
    if (sensor == nullptr) {
        return;
    }
    if (IInterfaceRoot* root = IInterfaceRoot::GetInstance()) {
        root->SetSensorRemoved(sensor, removed);
    } else if (auto* korvo = dynamic_cast<KorvoSensor*>(sensor)) {
        korvo->SetRemoved(removed);
    }
}

} // namespace

BLEInterface::BLEInterface(int32_t type, int32_t subtype) : mSampleBuffer(new uint8_t[kSampleBufferSize]())
{
    SetType(type);
    SetSubType(subtype);
    if (type == 1065) {
        mMeltTemp = std::make_unique<MeltTempProfile>();
    }
    LoadInterfaceDefinition(type);
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    QDomElement element;
    if (database != nullptr && database->GetInterfaceElement(type, element)) {
        mSupportsLogging = DecimalAttribute(element, QStringLiteral("SupportsLogging")) != 0;
        for (QDomElement channel = element.firstChildElement(QStringLiteral("Channel")); !channel.isNull();
             channel = channel.nextSiblingElement(QStringLiteral("Channel"))) {
            // One entry is added per Channel element in document order, so that an entry's
            // position serves as the channel index. An unreadable ID still adds a 0, which keeps
            // later entries in place.
            mChannelSensorIDs.append(DecimalAttribute(channel, QStringLiteral("SensorID")));
        }
    }
}

BLEInterface::~BLEInterface()
{
    // Listeners hear about the accessory first, while driver, channels and accessory map still
    // exist. A connected accessory is reported as disconnected before it is reported as removed.
    if (mAccessoryKind != 0) {
        if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
            Halyx::AccessoryChangedEventArgs args(this, mAccessoryKind);
            if (mAccessoryConnected) {
                // Cleared before the event, so that a handler asking this object already sees the
                // accessory as disconnected.
                mAccessoryConnected = false;
                halyx->AccessoryDisconnected.Raise(*halyx, args);
            }
            halyx->AccessoryRemoved.Raise(*halyx, args);
        }
    }
    qInfo("BLE Interface destroyed");
    mKeepInterface = false;
    LogVerbose("BLEInterface::ResetInterface");
    mConnectionConfirmed = false;
    mDisconnectRequested = false;
    if (mDriver != nullptr) {
        // Has to run before DeleteDriver, because the firmware list is searched by the driver
        // pointer.
        ForgetFirmwareDevice();
        mAccessoryPortActive = false;
        mDetectedAccessoryKind = 0;
        // Detached first: the driver's goodbye must not ask the root to remove what is being deleted.
        DeleteDriver(false);
        for (int i = 0; i < mChannels.size(); ++i) {
            OnSensorUnplugged(i);
        }
    }
    mSampleBuffer.reset();
    // The last channel's output may also be listed in mAccessories. Its entries are taken out so
    // that DeleteAccessories does not delete an output that goes with its channel.
    if (mType == 1029 && !mChannels.isEmpty() && mChannels.last() != nullptr) {
        Halyx::IOutput* carried = mChannels.last()->GetOutput();
        for (auto it = mAccessories.begin(); it != mAccessories.end();) {
            if (it.value() != nullptr && it.value()->GetOutput() == carried && carried != nullptr) {
                it = mAccessories.erase(it);
            } else {
                ++it;
            }
        }
    }
    mMeltTemp.reset();
    // Outputs that a channel carries go with their channel; every other entry, restored fan and motor
    // outputs included, belongs to the map.
    DeleteAccessories(mAccessories, this);
}

// Forgets the entries for an output that its channel gives up, so that later walks over
// mAccessories do not reach it. Since erase returns the next entry, the iterator is advanced only
// when nothing was erased.
void BLEInterface::OnChannelOutputReleased(const Halyx::IOutput* output)
{
    for (auto entry = mAccessories.begin(); entry != mAccessories.end();) {
        if (entry.value() != nullptr && entry.value()->GetOutput() == output) {
            entry = mAccessories.erase(entry);
        } else {
            ++entry;
        }
    }
}

namespace {
// These switches are shared by all interfaces of the process; being atomic, they can be flipped on
// one thread while another reads them.
std::atomic<bool> gVerboseWireless{false};
std::atomic<bool> gErrorLogging{true};
std::atomic<bool> gRawDataLogging{false};
} // namespace

void BLEInterface::SetErrorLogging(bool on)
{
    gErrorLogging = on;
}

bool BLEInterface::IsErrorLogging()
{
    return gErrorLogging.load();
}

void BLEInterface::SetRawDataLogging(bool on)
{
    gRawDataLogging = on;
}

bool BLEInterface::IsRawDataLogging()
{
    return gRawDataLogging.load();
}

void BLEInterface::SetVerboseLogging(bool on)
{
    gVerboseWireless = on;
}

bool BLEInterface::IsVerboseLogging()
{
    return gVerboseWireless.load();
}

void BLEInterface::LogVerbose(const char* text)
{
    if (gVerboseWireless.load()) {
        // The text is passed as an argument, not as the format, so a percent sign in it is printed
        // as it stands.
        qInfo("%s", text);
    }
}

// The label's first letter is the only mark of a virtual device. SaveSettings relies on it to
// decide whether the name is written.
bool BLEInterface::IsVirtualDevice() const
{
    return mDeviceLabel.startsWith(QLatin1Char('x'));
}

void BLEInterface::SetDeviceLabel(const QString& label)
{
    mDeviceLabel = label;
    StoreDeviceLabel(label);
}

bool BLEInterface::IsCableLink() const
{
    return mDriver != nullptr && mDriver->GetUsbDriver() != nullptr;
}

// Deletes the driver, if there is one; without a driver nothing is announced either.
void BLEInterface::DeleteDriver(bool announce)
{
    KorvoBLEDriver* driver = mDriver;
    if (driver == nullptr) {
        return;
    }
    // Both pointers are cleared and the handler detached before the delete, so a call coming back
    // during the driver's destruction finds no driver and no event arrives here.
    mDriver = nullptr;
    mNotifyingDriver = nullptr;
    driver->SetEventHandler(nullptr);
    delete driver;
    if (announce) {
        // Comes last: no member is touched after the announcement.
        OnInterfaceRemoved();
    }
}

void BLEInterface::RegisterWithFirmwareManager()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    IFirmwareUpgradeDevices* firmware = root != nullptr ? root->GetFirmwareDevices() : nullptr;
    if (firmware != nullptr && mDriver != nullptr) {
        firmware->AddDevice(mDriver->GetUsbDriver(), mDriver);
    }
}

void BLEInterface::ForgetFirmwareDevice()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    IFirmwareUpgradeDevices* firmware = root != nullptr ? root->GetFirmwareDevices() : nullptr;
    // Only a driver without a USB side is taken off the list, which matches ConnectTo, where only
    // such a link is registered.
    if (firmware != nullptr && mDriver != nullptr && mDriver->GetUsbDriver() == nullptr) {
        firmware->RemoveDevice(nullptr, mDriver);
    }
}

// Closes an existing link before anything else, then opens one to the address. An empty address is
// a request to disconnect and returns false, as does a failed connection; true means that the new
// link is up and set up.
bool BLEInterface::ConnectTo(const QString& address)
{
    if (mDriver != nullptr) {
        mKeepInterface = false;
        qInfo("BLEInterface disconnecting via ConnectTo Hardware");
        mDriver->Disconnect();
        // A new address follows at once: the interface stays with the root meanwhile.
        mReconnecting = !address.isEmpty();
        ResetInterface();
        mReconnecting = false;
    }
    if (address.isEmpty()) {
        mAccessoryPortActive = false;
        mDetectedAccessoryKind = 0;
        mKeepInterface = false;
        // With the first three IDs at 0, a later reconciliation expects no sensors there and
        // SaveChannelSettings writes no RequestedID for them.
        if (mType == 1057) {
            std::lock_guard<std::mutex> lock(mSensorIdMutex);
            for (int i = 0; i < std::min(3, static_cast<int>(mChannelSensorIDs.size())); ++i) {
                mChannelSensorIDs[i] = 0;
            }
        }
        return false;
    }
    mDriver = new KorvoBLEDriver();
    // Set before Connect, so that events raised while the link is being made already reach this
    // object.
    mDriver->SetEventHandler(this);
    mNotifyingDriver = mDriver;
    if (!mDriver->Connect(address)) {
        mAccessoryPortActive = false;
        mDetectedAccessoryKind = 0;
        mKeepInterface = false;
        // Nobody was told of this link, so the driver goes without an announcement.
        DeleteDriver(false);
        return false;
    }
    mSyncBase = -1;
    mDriver->RequestBatteryInfo();
    mDriver->ReadDeviceName(0);
    if (mDriver->GetUsbDriver() == nullptr) {
        bool logging = false;
        bool newData = false;
        int32_t logLength = 0;
        int32_t capacity = 0;
        // A status that cannot be read counts as no log at all, so the firmware registration below
        // still takes place.
        if (!mDriver->GetLogStatus(logging, newData, logLength, capacity)) {
            logging = newData = false;
            logLength = capacity = 0;
        }
        mLogMemorySize = capacity;
        // A device that is logging or holds unread log data is kept off the firmware list. A log
        // length of 500 without new data is registered; the same length with new data is not.
        if (!logging && (logLength == 0 || !newData)) {
            RegisterWithFirmwareManager();
        }
    }
    for (int i = 0; i < mChannels.size(); ++i) {
        ApplyFactoryCalibration(i);
    }
    if (mType == 1029) {
        ApplyCartSubtype();
    }
    RestoreStoredConstant();
    if (mType == 1029) {
        const int32_t port = mDriver->SetAccessoryPort(0);
        // A negative result or one with bit 7 set leaves the port inactive: 0x05 counts as active,
        // 0x85 does not.
        mAccessoryPortActive = port >= 0 && (port & 0x80) == 0;
    }
    // Type 1024 gets no ranges here. Instead, a digital timing sensor on its first channel has its
    // own sample period set again.
    if (mType != 1024) {
        ReapplyRanges();
    } else if (KorvoSensor* sensor = mChannels.isEmpty() ? nullptr : BLEChannelSensor(mChannels.first())) {
        if (sensor->IsDigitalTimingSensor()) {
            sensor->SetSamplePeriod(sensor->GetSamplePeriod(true));
        }
    }
    if (mType == 1036) {
        mDeclinationPending = true;
    } else if (mType == 1056) {
        mDriver->EnableRawData(2, 15);
    } else if (mType == 1064) {
        SetCounterSettings(mDeviceSetting1, mDeviceSetting2);
    }
    qInfo().noquote() << "BLEInterface successfully connected to " + address;
    // Dating the last sync 1000 seconds back makes any shorter sync interval count as already
    // elapsed.
    mLastSyncTime = QDateTime::currentDateTime().addSecs(-1000);
    if (mDriver != nullptr) {
        AdoptDeviceName(mDriver->ReadDeviceName(0));
    }
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        halyx->OnInterfaceSettingsChanged(this, true);
    }
    if (mType == 1057 && mDriver != nullptr) {
        mDriver->RequestSensorIds(0);
    }
    return true;
}

// Takes the subtype from the device's stored value 10. A failed read or 0 keeps the current
// subtype, 1 gives subtype 1, and anything else gives 2: with subtype 1 in place, a stored 5
// changes it to 2 and raises the event with old 1 and new 2.
void BLEInterface::ApplyCartSubtype()
{
    int32_t value = 0;
    if (mDriver == nullptr || !mDriver->ReadNvr(10, value) || value == 0) {
        return;
    }
    const int32_t subtype = value == 1 ? 1 : 2;
    const int32_t old = mSubType;
    if (subtype == old) {
        return;
    }
    // Set before the root and the listeners are called, so that they find the new subtype when
    // they ask.
    mSubType = subtype;
    StoreDeviceLabel(QStringLiteral("?"));
    if (IInterfaceRoot* root = IInterfaceRoot::GetInstance()) {
        root->UpdateInterfaceQualifiers(3, false);
    }
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::InterfaceSubtypeChangedEventArgs args(this, old, subtype);
        halyx->InterfaceSubtypeChanged.Raise(*halyx, args);
    }
}

void BLEInterface::AdoptDeviceName(const QString& name)
{
    // The comparison uses the shortened label, so names that differ only after the seventh
    // character count as the same and raise no rename event.
    const QString label = name.left(7);
    if (label == mDeviceLabel) {
        return;
    }
    SetDeviceLabel(label);
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::InterfaceEventArgs args(this);
        halyx->InterfaceRenamed.Raise(*halyx, args);
    }
}

void BLEInterface::ReapplyRanges()
{
    for (int c = 0; c < mChannels.size(); ++c) {
        KorvoSensor* sensor = BLEChannelSensor(mChannels[c]);
        if (sensor == nullptr) {
            continue;
        }
        for (int i = 0; i < sensor->CountRangeMeasurements(); ++i) {
            // Sends the current choice again. GetRangeIndex gives -1 when the measurement's value
            // matches none of its labels, and SetRange then receives that -1.
            SetRange(c, i, GetRangeIndex(c, i));
        }
    }
}

// Only notes the request; the link is still up when this returns, and true does not mean
// disconnected.
bool BLEInterface::RequestDisconnect()
{
    mDisconnectRequested = true;
    return true;
}

bool BLEInterface::IsConnected() const
{
    return GetUsbDriver() != nullptr || GetBLEDriver() != nullptr;
}

UsbDriver* BLEInterface::GetUsbDriver() const
{
    return mDriver != nullptr ? mDriver->GetUsbDriver() : nullptr;
}

Halyx::ISensor* BLEInterface::AddSensor(const QVector<Halyx::IInterfaceChannel*>& channels, int32_t sensorID,
                                        int32_t userChoice, int32_t internal)
{
    Halyx::ISensor* sensor = KorvoInterface::AddSensor(channels, sensorID, userChoice, internal);
    // Internal additions leave the requested IDs alone, so they are neither saved nor awaited as a
    // choice of the user.
    if (internal != 0) {
        return sensor;
    }
    std::lock_guard<std::mutex> lock(mSensorIdMutex);
    // A sensor that spans several channels has its ID recorded for each of them. Channels outside
    // the list are skipped.
    for (const Halyx::IInterfaceChannel* channel : channels) {
        const int32_t index = channel != nullptr ? channel->GetChannelID() : -1;
        if (index < 0 || index >= mChannelSensorIDs.size()) {
            continue;
        }
        mChannelSensorIDs[index] = sensorID;
        // The mask has 32 bits, and shifting by 32 or more would be undefined. Channel 2 sets 0x4.
        if (userChoice != 0 && index < 32) {
            mAwaitedSensorMask |= 1u << index;
        }
    }
    return sensor;
}

// Goes from the object's own knowledge to outside opinions: usage count, channels, root and
// accessories first, and only then the listeners of WirelessInterfaceQuery.
bool BLEInterface::IsInUse() const
{
    if (GetUsageCount() != 0) {
        return true;
    }
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    bool inUse = false;
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (channel == nullptr) {
            continue;
        }
        if (Halyx::ISensor* sensor = channel->GetSensor()) {
            if (!sensor->CanRemove()) {
                inUse = true;
            }
            // A channel that has a sensor is judged by the sensor alone; its output is not looked
            // at.
            continue;
        }
        Halyx::IOutput* output = channel->GetOutput();
        auto* asset = dynamic_cast<Halyx::IHardwareAsset*>(output);
        if (output == nullptr) {
            continue;
        }
        if (asset != nullptr && asset->GetUsageCount() >= 1) {
            inUse = true;
            continue;
        }
        if (halyx != nullptr) {
            // The query starts out as unused, and a listener that needs the output clears mUnused.
            // An earlier claim stays in force through the or.
            Halyx::OutputQueryEventArgs args(output, true);
            halyx->OutputQuery.Raise(*halyx, args);
            inUse = inUse || !args.mUnused;
        }
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (inUse || (root != nullptr && root->IsReattachingInterface()) || mKeepInterface ||
        !AccessoriesRemovable()) {
        return true;
    }
    // Without Halyx there is no one left to claim the interface, so it counts as free.
    if (halyx == nullptr) {
        return false;
    }
    Halyx::InterfaceQueryEventArgs args(const_cast<BLEInterface*>(this), true);
    halyx->WirelessInterfaceQuery.Raise(*halyx, args);
    return !args.mUnused;
}

bool BLEInterface::AccessoriesRemovable() const
{
    const Halyx::IOutput* lastOutput =
        mChannels.isEmpty() || mChannels.last() == nullptr ? nullptr : mChannels.last()->GetOutput();
    return AreAccessoriesIdle(mAccessories, const_cast<BLEInterface*>(this), lastOutput);
}

// mKeepInterface makes IsInUse answer true, so a restored interface is held even before anything
// uses it. ConnectTo clears the flag when it drops an old link, fails, or gets an empty address.
void BLEInterface::OnRestored()
{
    LogVerbose("BLE Interface Restored");
    mKeepInterface = true;
}

QString BLEInterface::GetConnectionName() const
{
    return mDriver != nullptr ? mDriver->GetAddress() : QString();
}

bool BLEInterface::OpenIdentity(const QDomElement& element)
{
    if (element.hasAttribute(QStringLiteral("VirtualDeviceName"))) {
        SetDeviceLabel(element.attribute(QStringLiteral("VirtualDeviceName")));
    }
    return KorvoInterface::OpenIdentity(element);
}

bool BLEInterface::OpenSettings(const QDomElement& element)
{
    // The label is set before the base class opens its part, so code running there already sees
    // the stored name.
    if (element.hasAttribute(QStringLiteral("VirtualDeviceName"))) {
        SetDeviceLabel(element.attribute(QStringLiteral("VirtualDeviceName")));
    }
    const bool opened = KorvoInterface::OpenSettings(element);
    if (mType == 1029) {
        OpenAccessorySettings(element);
    }
    return opened;
}

// Reads the ID of the sensor that the saved document expects on this channel. Indexes from 32 up
// are refused because the mask below has one bit per channel; an unreadable ID leaves the entry as
// it was.
void BLEInterface::OpenChannelSettings(int32_t index, const QDomElement& element)
{
    if (index < 0 || index >= 32 || !element.hasAttribute(QStringLiteral("RequestedID"))) {
        return;
    }
    bool ok = false;
    const int32_t id = element.attribute(QStringLiteral("RequestedID")).toInt(&ok, 10);
    if (!ok) {
        qWarning().noquote() << "BLEInterface: ignoring an unreadable RequestedID of channel" << index;
        return;
    }
    std::lock_guard<std::mutex> lock(mSensorIdMutex);
    if (mChannelSensorIDs.size() < index + 1) {
        // The added entries are 0, which means that no sensor is expected there.
        mChannelSensorIDs.resize(index + 1);
    }
    mChannelSensorIDs[index] = id;
    if (mType == 1057 && index < 3) {
        mAwaitedSensorMask |= 1u << index;
    }
}

bool BLEInterface::SaveSettings(QDomElement& element) const
{
    const bool saved = KorvoInterface::SaveSettings(element);
    if (IsVirtualDevice()) {
        element.setAttribute(QStringLiteral("VirtualDeviceName"), mDeviceLabel);
    }
    if (mType == 1029) {
        SaveAccessorySettings(element);
    }
    return saved;
}

void BLEInterface::SaveChannelSettings(int32_t index, QDomElement& element) const
{
    std::lock_guard<std::mutex> lock(mSensorIdMutex);
    // An ID of 0 is not written; on opening, the missing attribute then makes OpenChannelSettings
    // leave the entry alone.
    if (index >= 0 && index < mChannelSensorIDs.size() && mChannelSensorIDs[index] != 0) {
        element.setAttribute(QStringLiteral("RequestedID"), QString::number(mChannelSensorIDs[index]));
    }
}

// Compares each channel's sensor with its expected ID. A match brings back a sensor marked as
// removed; a mismatch takes the old sensor off and places the expected one, if any. Channels
// beyond the end of the ID list are left alone.
void BLEInterface::ReconcileChannelSensors(bool connecting)
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    bool lastPlacedSensor = false;
    for (int n = 0; n < mChannels.size(); ++n) {
        int32_t expected = 0;
        {
            // The lock covers just the copy. StoreChannelSensorID, called further down, locks the
            // same mutex, and a std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> lock(mSensorIdMutex);
            if (n >= mChannelSensorIDs.size()) {
                break;
            }
            expected = mChannelSensorIDs[n];
        }
        Halyx::IInterfaceChannel* channel = mChannels[n];
        if (channel == nullptr) {
            continue;
        }
        Halyx::ISensor* present = channel->GetSensor();
        const int32_t current = present != nullptr ? present->GetSensorID() : 0;
        // An expected 221 is met by any sensor of group 4. The present sensor's own ID replaces
        // 221 in the list, so the next pass matches directly.
        if (expected == 221 && current != 0 && database != nullptr && database->IsSensorInGroup(current, 4)) {
            expected = current;
            StoreChannelSensorID(n, current);
        }
        // An empty channel with 0 expected also ends here, with nothing to do.
        if (current == expected) {
            if (present != nullptr && present->IsRemoved() && expected != 0) {
                MarkRemoved(present, false);
                IdentifySensor(n, expected, false, false);
                ReapplyChannelRanges(n);
            }
            continue;
        }
        bool takenOff = false;
        // A sensor whose own ID is 0 stays on the channel when some sensor is expected; it is
        // taken off only when none is.
        if (present != nullptr && !present->IsRemoved() && (expected == 0 || current != 0)) {
            OnSensorUnplugged(n);
            takenOff = true;
            // Unplugging can leave the sensor object on its channel. It is then marked as removed,
            // so that it can be brought back when its ID is expected again.
            if (Halyx::ISensor* kept = channel->GetSensor()) {
                MarkRemoved(kept, true);
            }
        }
        if (expected != 0) {
            MarkRemoved(channel->GetSensor(), false);
            // A new sensor is forced except on type 1024 and on the first three channels of type
            // 1057. For those, the last argument is true unless the pass is part of connecting.
            const bool forceNew = !(mType == 1024 || (mType == 1057 && n <= 2));
            IdentifySensor(n, expected, forceNew, !forceNew && !connecting);
            // Overwritten by each placement, so after the loop it tells whether the last attempt
            // put a sensor on its channel.
            lastPlacedSensor = channel->GetSensor() != nullptr;
            if (KorvoSensor* placed = BLEChannelSensor(channel)) {
                SettlePlacedSensor(n, placed);
            } else if (channel->GetSensor() == nullptr) {
                // Nothing could be placed, so the request is dropped; otherwise every later pass
                // would try the same ID again.
                StoreChannelSensorID(n, 0);
            }
        }
        // A sensor that stayed through a mismatch re-reads which of its parts are fitted.
        if (mType == 1024 && present != nullptr && !takenOff && channel->GetSensor() == present) {
            std::unique_lock<std::mutex> lock(mSensorIdMutex);
            const bool wanted = n < mChannelSensorIDs.size() && mChannelSensorIDs[n] != 0;
            // Released by hand because the sensor call that follows must run without the mutex.
            lock.unlock();
            if (auto* korvo = dynamic_cast<KorvoSensor*>(present); korvo != nullptr && wanted) {
                korvo->UpdatePartsAvailability();
            }
        }
    }
    // Of channels that exclude each other only the first stays on, whichever one was just filled.
    if (lastPlacedSensor && mMutuallyExclusive) {
        for (int n = 0; n < mChannels.size(); ++n) {
            if (Halyx::ISensor* sensor = mChannels[n] != nullptr ? mChannels[n]->GetSensor() : nullptr) {
                sensor->SetTurnedOn(n == 0);
            }
        }
    }
}

// Finishes a sensor that was just placed: sample period, stored calibrations and constant, then
// the ranges of its channel.
void BLEInterface::SettlePlacedSensor(int32_t n, KorvoSensor* placed)
{
    if (placed->IsDigitalTimingSensor()) {
        placed->SetSamplePeriod(placed->GetSamplePeriod(true));
    }
    RestoreStoredCalibrations();
    RestoreStoredConstant();
    ReapplyChannelRanges(n);
    const int32_t id = placed->GetSensorID();
    // On type 1057, sensors 2501 and 2502 on the first two channels share their usage. If the
    // other one has a count of 3, the new one is incremented three times, so it is held as firmly
    // as its partner.
    if (mType == 1057 && (n == 0 || n == 1) && (id == 2501 || id == 2502)) {
        Halyx::ISensor* other = mChannels.size() > 1 ? mChannels[1 - n]->GetSensor() : nullptr;
        const int32_t otherId = other != nullptr ? other->GetSensorID() : 0;
        if ((otherId == 2501 || otherId == 2502) && other != placed) {
            auto* otherAsset = dynamic_cast<Halyx::IHardwareAsset*>(other);
            auto* asset = dynamic_cast<Halyx::IHardwareAsset*>(placed);
            const uint32_t count = otherAsset != nullptr ? otherAsset->GetUsageCount() : 0;
            for (uint32_t i = 0; asset != nullptr && i < count; ++i) {
                asset->IncrementUsageCount();
            }
        }
    }
}

// Does for one channel what ReapplyRanges does for all; an index outside the list or a channel
// without a KorvoSensor is ignored.
void BLEInterface::ReapplyChannelRanges(int32_t n)
{
    KorvoSensor* sensor = n >= 0 && n < mChannels.size() ? BLEChannelSensor(mChannels[n]) : nullptr;
    if (sensor == nullptr) {
        return;
    }
    for (int i = 0; i < sensor->CountRangeMeasurements(); ++i) {
        SetRange(n, i, GetRangeIndex(n, i));
    }
}

// Takes the mutex itself, so a caller must not already hold it.
void BLEInterface::StoreChannelSensorID(int32_t n, int32_t id)
{
    std::lock_guard<std::mutex> lock(mSensorIdMutex);
    if (n >= 0 && n < mChannelSensorIDs.size()) {
        mChannelSensorIDs[n] = id;
    }
}

// Announces the interface before its sensors, so listeners know the interface when a sensor of it
// is reported. The return value is that of restoring the stored calibrations.
bool BLEInterface::CompleteConnection()
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (halyx != nullptr) {
        Halyx::InterfaceEventArgs args(this);
        halyx->InterfaceConnected.Raise(*halyx, args);
    }
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        if (sensor == nullptr) {
            continue;
        }
        // Where a channel can detect a plug but finds none, its sensor is marked as removed and no
        // SensorConnected is raised for it.
        if (!channel->LacksPlugDetect() && IInterfaceRoot::GetInstance() != nullptr &&
            IInterfaceRoot::GetInstance()->HasPlugDetect(channel) && !channel->IsSensorDetected()) {
            MarkRemoved(sensor, true);
            continue;
        }
        if (halyx != nullptr) {
            Halyx::SensorEventArgs args(sensor);
            halyx->SensorConnected.Raise(*halyx, args);
        }
    }
    if ((mType == 1026 || mType == 1069) && !mChannels.isEmpty() && mChannels.first() != nullptr &&
        mChannels.first()->GetSensor() != nullptr && mDriver != nullptr) {
        int32_t value = 0;
        // Stores the measurement ID only when value 29 cannot be read from the device; a readable
        // value is left as it is.
        if (!mDriver->ReadNvr(29, value)) {
            StoreISEMeasurementID();
        }
    }
    return RestoreStoredCalibrations();
}

// Finds the position of the measurement's current value among its labelled values, or -1. With
// values 5, 10 and 30, a current 10 gives 1. The comparison is exact, so 10.5 gives -1.
int32_t BLEInterface::GetRangeIndex(int32_t channelIndex, int32_t rangeIndex) const
{
    if (mChannels.isEmpty() || channelIndex < 0 || channelIndex >= mChannels.size()) {
        return -1;
    }
    const KorvoSensor* sensor = BLEChannelSensor(mChannels[channelIndex]);
    if (sensor == nullptr || !sensor->SupportsRange()) {
        return -1;
    }
    const KorvoMeasurement* measurement = sensor->GetRangeMeasurement(rangeIndex);
    if (measurement == nullptr) {
        return -1;
    }
    QStringList labels;
    std::vector<double> values;
    bool custom = false;
    if (!measurement->GetValueLabels(labels, values, custom)) {
        return -1;
    }
    const double current = measurement->GetConstantValue();
    const auto found = std::find(values.begin(), values.end(), current);
    return found == values.end() ? -1 : static_cast<int32_t>(found - values.begin());
}

void BLEInterface::RaisePendingGMEvent()
{
    // Reading and resetting in one atomic step means that each noted event is raised at most once,
    // and one noted just afterwards waits for the next call. The event is used up even when Halyx
    // is absent.
    const int32_t event = mPendingGMEvent.exchange(-1);
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (event < 0 || halyx == nullptr) {
        return;
    }
    if (event == 0) {
        Halyx::InterfaceEventArgs args(this);
        halyx->InterfaceActivity.Raise(*halyx, args);
    } else if (event == 1 || event == 2) {
        // Event 1 reports the state as true and 2 as false; higher numbers are dropped.
        Halyx::InterfaceStateChangedEventArgs args(this, event == 1);
        halyx->InterfaceStateChanged.Raise(*halyx, args);
    }
}

// Returns a copy made under the lock, so the caller can go through the IDs without holding the
// mutex; later changes do not show in it.
QVector<int32_t> BLEInterface::GetChannelSensorIDs() const
{
    std::lock_guard<std::mutex> lock(mSensorIdMutex);
    return mChannelSensorIDs;
}
