/*
 * Identifies a wireless cart or actuator by connecting to it, collecting what it reports and
 * asking ZBLEHardwareMatcher which saved interface it is. ConnectTo or SetUsbDriver creates the
 * driver and sends the first questions; answers arrive on the transport thread and are stored
 * under mReportMutex. PollForConnections brings up the link, copies those reports, puts the
 * accessory in place and calls RunMatch once enough is known. RunMatch then lets the driver go and
 * raises the match-complete event, unless the matcher returns 7. Driver, channels and accessory
 * objects are handled on the polling side, so the callbacks only store values, or ask the root to
 * remove this object.
 */
#include "hardware/interfaces/ble/BLEInterfaceMatcher.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/IFirmwareUpgradeDevices.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "hardware/interfaces/accessories/HardwareAccessory.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/matching/ZBLEHardwareMatcher.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoOutput.h"

#include <QDebug>
#include <QDomElement>
#include <QMutexLocker>

namespace {

// The two interface types treated specially here: 1029 is asked for its sub-type and accessory
// port, 1057 for its sensor ids. Other types are asked neither.
constexpr int32_t kCartType = 1029;
constexpr int32_t kActuatorType = 1057;
// Passed to the device's Connect during the poll, so the polling thread can be held up for about
// this long.
constexpr int kLinkTimeoutMs = 5000;
constexpr uint8_t kAccessoryQuery = 0xA5;
// Accessory types a device may report; anything above counts as none.
constexpr int32_t kLastAccessoryType = 5;
// The two accessories that are outputs: the fan and the motor.
constexpr int32_t kFanAccessory = 1;
constexpr int32_t kMotorAccessory = 4;

bool IsOutputAccessory(int32_t type)
{
    return type == kFanAccessory || type == kMotorAccessory;
}

// Channel bits wrap: channel 32 shares bit 0.
uint32_t ChannelBit(int channel)
{
    // The modulo keeps the shift below 32, since shifting a 32-bit value by 32 or more is
    // undefined. Channel 3 gives 8, and channel 33 gives 2, the same as channel 1.
    return 1u << (static_cast<uint32_t>(channel) % 32u);
}

} // namespace

BLEInterfaceMatcher::BLEInterfaceMatcher(int32_t interfaceType, int32_t subType, const QString& address,
                                         bool queryFlag)
    : mAddress(address), mQueryFlag(queryFlag)
{
    SetType(interfaceType);
    SetSubType(subType);
    // The loop below walks mChannels, so the definition has to be loaded first. Its mask later
    // tells the poll which channels must have reported before a match: plug detection on channels
    // 0, 1 and 2 gives 7.
    LoadInterfaceDefinition(interfaceType);
    for (int i = 0; i < mChannels.size(); ++i) {
        const auto* channel = dynamic_cast<const KorvoInterfaceChannel*>(mChannels[i]);
        if (channel != nullptr && channel->HasPlugDetect()) {
            mPlugDetectChannels |= ChannelBit(i);
        }
    }
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    QDomElement element;
    if (database != nullptr && database->GetInterfaceElement(interfaceType, element)) {
        // One id is stored per Channel element, in document order, so the position in mSensorIds
        // is the channel number. A missing or non-numeric id becomes 0 rather than being skipped,
        // which would shift the later channels. The list's length is also the limit OnSensorID
        // checks against, so without a definition sensor reports are dropped.
        for (QDomElement e = element.firstChildElement(QStringLiteral("Channel")); !e.isNull();
             e = e.nextSiblingElement(QStringLiteral("Channel"))) {
            bool ok = false;
            const int32_t id = e.attribute(QStringLiteral("SensorID")).toInt(&ok);
            mSensorIds.append(ok ? id : 0);
        }
    }
}

BLEInterfaceMatcher::~BLEInterfaceMatcher()
{
    mDestroying = true;
    // The driver must go explicitly here. Members are destroyed in reverse order of declaration,
    // so mDriver would otherwise outlive the report mutex and the accessory map, and a late
    // callback would use destroyed members.
    DropDriver();
    // The root may have released the channels, and the outputs on them, before deleting the placeholder:
    // output entries are never looked at here. Plain accessories are always the placeholder's own.
    for (auto entry = mAccessories.cbegin(); entry != mAccessories.cend(); ++entry) {
        if (!IsOutputAccessory(entry.key())) {
            delete entry.value();
        }
    }
    mAccessories.clear();
}

// ---- Reports from the transport thread ----

void BLEInterfaceMatcher::OnSensorID(int channel, uint16_t sensorId)
{
    QMutexLocker lock(&mReportMutex);
    if (channel < 0 || channel >= mSensorIds.size()) {
        return;
    }
    // An id of 0 is stored as well and still sets the bit: that is how a port reported as empty
    // differs from one not heard of yet. Both are written under one lock, so the poll cannot see
    // the bit without its id.
    mSensorIds[channel] = sensorId;
    mReportedChannels |= ChannelBit(channel);
    qDebug("Sensor ID: %d", static_cast<int>(sensorId));
}

void BLEInterfaceMatcher::OnInterfaceDisconnected(int)
{
    // The firmware-upgrade manager hears of it on the polling thread, which owns the driver.
    mLinkDropped = true;
}

void BLEInterfaceMatcher::OnInterfaceRemoved()
{
    // After a declined match RunMatch takes the object off the root's list itself, and during
    // destruction the root must not be called, so the report is ignored in both cases.
    if (mDeclined || mDestroying) {
        return;
    }
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->RemoveInterface(this, false, false);
    }
}

void BLEInterfaceMatcher::OnAccessoryDetect(bool present)
{
    QMutexLocker lock(&mReportMutex);
    mAccessoryCapable = present;
    // Set even when nothing is present: knowing there is no accessory is enough for a cart to be
    // matched.
    mAccessoryTypeKnown = true;
}

// Copies all four values at once, so that the poll works on one consistent state without holding
// the lock while it talks to the device. QMutex is not recursive by default, so this and the small
// setters below must not be called with mReportMutex already held.
BLEInterfaceMatcher::Reports BLEInterfaceMatcher::TakeReports() const
{
    QMutexLocker lock(&mReportMutex);
    return Reports{mSensorIds, mReportedChannels, mAccessoryCapable, mAccessoryTypeKnown};
}

QVector<int32_t> BLEInterfaceMatcher::GetReportedSensorIds() const
{
    QMutexLocker lock(&mReportMutex);
    return mSensorIds;
}

uint32_t BLEInterfaceMatcher::GetReportedChannels() const
{
    QMutexLocker lock(&mReportMutex);
    return mReportedChannels;
}

void BLEInterfaceMatcher::SetAccessoryCapable(bool capable)
{
    QMutexLocker lock(&mReportMutex);
    mAccessoryCapable = capable;
}

void BLEInterfaceMatcher::SetAccessoryTypeKnown()
{
    QMutexLocker lock(&mReportMutex);
    mAccessoryTypeKnown = true;
}

// ---- Connection ----

bool BLEInterfaceMatcher::ConnectTo(const QString& address)
{
    if (mDriver != nullptr) {
        mInUse = false;
        qDebug("BLEInterface disconnecting via ConnectTo Hardware");
        mDriver->Disconnect();
        ResetInterface();
    }
    if (address.isEmpty()) {
        SetAccessoryCapable(false);
        mAccessoryType = 0;
        mInUse = false;
        // The lock is taken only after SetAccessoryCapable has released it. At most the first
        // three ids are cleared, fewer when the list is shorter; the reported-channel bits are
        // left as they are.
        if (mType == kActuatorType) {
            QMutexLocker lock(&mReportMutex);
            for (int i = 0; i < qMin(3, mSensorIds.size()); ++i) {
                mSensorIds[i] = 0;
            }
        }
        return false;
    }
    mDriver = std::make_unique<KorvoBLEDriver>();
    // The handler is set before Connect, so reports raised while connecting already have a
    // receiver.
    mDriver->SetEventHandler(this);
    if (!mDriver->Connect(address)) {
        SetAccessoryCapable(false);
        mAccessoryType = 0;
        mInUse = false;
        // DeleteDriver is enough here, because the firmware-upgrade manager has not been told of
        // this driver yet.
        DeleteDriver();
        return false;
    }
    mAddress = address;
    mDriver->ReadDeviceName(0);
    if (GetUsbDriver() == nullptr) {
        bool logging = false;
        bool configured = false;
        int32_t loggedBytes = 0;
        int32_t capacity = 0;
        // The device is offered for firmware upgrade only when its log status can be read, it is
        // not logging, and it holds no data from a configured log. With 512 logged bytes and
        // configured true it is left out; with configured false it is added.
        if (mDriver->GetLogStatus(logging, configured, loggedBytes, capacity) && !logging &&
            (loggedBytes == 0 || !configured)) {
            FirmwareAddDevice();
        }
    }
    for (int i = 0; i < mChannels.size(); ++i) {
        ApplyFactoryCalibration(i);
    }
    AskDevice();
    return true;
}

bool BLEInterfaceMatcher::SetUsbDriver(UsbDriver* usbDriver)
{
    if (mDriver != nullptr) {
        mInUse = false;
        // The cable driver is detached before the wireless driver that used it is deleted.
        mDriver->SetUsbDriver(nullptr, false);
        DeleteDriver();
    }
    if (usbDriver == nullptr) {
        mLinked = false;
        SetAccessoryCapable(false);
        mAccessoryType = 0;
        return true;
    }
    mInUse = false;
    mDriver = std::make_unique<KorvoBLEDriver>();
    mDriver->SetUsbDriver(usbDriver, false);
    mDriver->SetEventHandler(this);
    int major = 0;
    int minor = 0;
    mDriver->GetFirmwareVersion(major, minor, nullptr);
    mDriver->RequestBatteryInfo();
    IFirmwareUpgradeDevices* firmware = FirmwareDevices();
    if (IFirmwareDeviceEntry* entry =
            firmware != nullptr ? firmware->FindDeviceByUsbDriver(usbDriver) : nullptr) {
        entry->SetBleDriver(mDriver.get());
    }
    AskDevice();
    return true;
}

// A cart says its sub-type and whether it has an accessory port; an actuator which sensors it holds.
void BLEInterfaceMatcher::AskDevice()
{
    if (mType == kCartType) {
        int32_t record = 0;
        // Record value 1 means sub-type 1 and another non-zero value means 2. A failed read or a 0
        // keeps the sub-type given to the constructor.
        if (mDriver->ReadNvr(10, record) && record != 0) {
            mSubType = record == 1 ? 1 : 2;
        }
        const int32_t port = mDriver->SetAccessoryPort(0);
        // Only results from 0 to 127 count as a port: -1 and 128 both make the cart one without
        // accessories, and the poll then skips the accessory query.
        SetAccessoryCapable(port >= 0 && port <= 127);
    } else if (mType == kActuatorType) {
        mDriver->RequestSensorIds(0);
    }
}

bool BLEInterfaceMatcher::RequestDisconnect()
{
    mDisconnectRequested = true;
    return true;
}

// True as soon as a driver exists, even before the poll has brought up the link.
bool BLEInterfaceMatcher::IsConnected() const
{
    return GetUsbDriver() != nullptr || mDriver != nullptr;
}

UsbDriver* BLEInterfaceMatcher::GetUsbDriver() const
{
    return mDriver != nullptr ? mDriver->GetUsbDriver() : nullptr;
}

QString BLEInterfaceMatcher::GetConnectionName() const
{
    IBLEDevice* device = mDriver != nullptr ? mDriver->GetDevice() : nullptr;
    return device != nullptr ? device->mName : QString();
}

QString BLEInterfaceMatcher::GetStatistics() const
{
    ConnectionInfo info;
    if (mDriver == nullptr || !mDriver->GetConnectionInfo(info)) {
        return QString();
    }
    return QStringLiteral("tx/rx=%1/%2 interval=%3ms heap=%4")
        .arg(QString::number(info.tx), QString::number(info.rx), QString::number(info.intervalMs),
             QString::number(info.heap));
}

// ---- The connection poll ----

void BLEInterfaceMatcher::PollForConnections()
{
    // Exchange reads and clears the flag in one step, so a drop reported meanwhile on the
    // transport thread is not lost but kept for the next poll.
    if (mLinkDropped.exchange(false)) {
        FirmwareRemoveDevice();
    }
    if (mDisconnectRequested) {
        ConnectTo(QString());
        return;
    }
    // Runs until the link is up, once per driver in the good case. A failed link deletes the
    // driver, so later polls do not retry until ConnectTo or SetUsbDriver makes a new one.
    if (!mLinked && mDriver != nullptr) {
        IBLEDevice* device = mDriver->GetDevice();
        mLinked = device != nullptr && device->Connect(kLinkTimeoutMs);
        qDebug("BLEInterfaceMatcher: Connection %s", mLinked ? "succeeded" : "failed");
        if (!mLinked) {
            SetAccessoryCapable(false);
            mAccessoryType = 0;
            DeleteDriver();
            return;
        }
        if (mType == kActuatorType) {
            // AskDevice requested the ids before the link was up, so they are requested once more
            // now.
            mDriver->RequestSensorIds(0);
        }
    }

    Reports reports = TakeReports();
    // The channels learn here, on the polling thread, whether the device reported a sensor on them.
    for (int i = 0; i < mChannels.size() && i < reports.sensorIds.size(); ++i) {
        if ((reports.reportedChannels & ChannelBit(i)) != 0 && mChannels[i] != nullptr) {
            mChannels[i]->SetSensorDetected(reports.sensorIds[i] != 0);
        }
    }

    // The accessory is queried only while its type is 0; afterwards the known one is just kept
    // active. Losing the capability resets the type, so a later accessory is queried afresh.
    if (reports.accessoryCapable) {
        if (mAccessoryType == 0) {
            QueryAccessory();
        } else {
            MaterializeAccessory();
        }
    } else {
        mAccessoryType = 0;
    }

    // Copied again because QueryAccessory may just have marked the type as known, which lets a
    // cart be matched in this same poll.
    reports = TakeReports();
    // A cart can go ahead once its accessory type is known. Otherwise the reported channels must
    // equal the plug-detect mask exactly: with mask 7, reports from channels 0 and 2 give 5 and
    // wait, and channel 1 completes it.
    if ((reports.accessoryTypeKnown && mType == kCartType) ||
        reports.reportedChannels == mPlugDetectChannels) {
        RunMatch();
    }
}

void BLEInterfaceMatcher::QueryAccessory()
{
    QByteArray reply(4, '\0');
    const bool answered = mDriver != nullptr && mDriver->SendAccessoryCommand(kAccessoryQuery, reply);
    // The type is the second byte of the reply. No answer counts as type 0 and still marks the
    // type as known, so a silent port does not hold up a cart. A value above 5 also becomes 0 but
    // leaves the known flag alone, and the next poll asks again.
    int32_t type = answered ? static_cast<uint8_t>(reply.at(1)) : 0;
    if (type > kLastAccessoryType) {
        type = 0;
    } else {
        SetAccessoryTypeKnown();
    }
    mAccessoryType = type;
    if (type != 0) {
        MaterializeAccessory();
    }
}

// Describes the device to the matcher as it stands now, so it must run before the driver is
// dropped, which resets the accessory type. It is the last step of the poll because the object may
// be taken off the root's list here.
void BLEInterfaceMatcher::RunMatch()
{
    ZBLEHardwareMatcher matcher(mQueryFlag);
    const QUuid euid = GetEUID();
    matcher.AddInterface(euid, mType, mSubType);
    const Reports reports = TakeReports();
    ZExperimentUIDManager* ids = ZExperimentUIDManager::GetInstance();
    for (int i = 0; i < mChannels.size(); ++i) {
        const Halyx::IInterfaceChannel* channel = mChannels[i];
        if (const Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr) {
            // A sensor object on the channel is described under its own id; otherwise the reported
            // or default sensor id gets a newly created one. A channel that has neither reported
            // nor has a non-zero default is left out.
            matcher.AddSensor(euid, sensor->GetEUID(), sensor->GetSensorID(), i);
        } else if (i < reports.sensorIds.size() &&
                   ((reports.reportedChannels & ChannelBit(i)) != 0 || reports.sensorIds[i] != 0)) {
            // A reported empty port (id 0) is described too: the saved interface must have it empty.
            matcher.AddSensor(euid, ids->CreateUID(), reports.sensorIds[i], i);
        }
    }
    Halyx::IHalyx* root = Halyx::GetHalyx();
    for (Halyx::IOutput* output : GetOutputs()) {
        Halyx::IInterfaceChannel* channel = root != nullptr ? root->FindChannelOfOutput(output) : nullptr;
        if (channel != nullptr) {
            matcher.AddOutput(euid, output->GetEUID(), static_cast<int32_t>(output->GetOutputType()),
                              mChannels.indexOf(channel));
        }
    }
    if (mType == kCartType) {
        matcher.AddAccessory(euid, mType, mSubType, mAccessoryType);
    }

    Halyx::IInterface* matched = nullptr;
    const int result = matcher.Match(mAddress, &matched);
    if (result == 7) {
        // Set before the removal so that a removal report arriving meanwhile does not ask the root
        // a second time. No member is used after the call.
        mDeclined = true;
        if (root != nullptr) {
            root->RemoveInterface(this, true, false);
        }
        return;
    }
    if (mDriver != nullptr) {
        // The driver's removal report takes the placeholder off the root's list.
        ResetInterface();
    } else if (root != nullptr) {
        // Without a device nothing would report it: it leaves the list here.
        root->RemoveInterface(this, false, false);
    }
    // Members are still read and written from here on, so the object has to survive both ways of
    // leaving the list above.
    mDisconnectRequested = true;
    if (root != nullptr) {
        // The matched interface can be null here, so listeners must check it.
        Halyx::InterfaceMatchCompleteEventArgs args(mType, mSubType, mAddress, matched);
        root->InterfaceMatchComplete.Raise(*root, args);
    }
    // Outputs stay with the channels and accessories with whoever uses them; an idle plain accessory
    // that nobody took would be lost, so it goes now.
    for (auto entry = mAccessories.cbegin(); entry != mAccessories.cend(); ++entry) {
        Halyx::IHardwareAccessory* accessory = entry.value();
        if (!IsOutputAccessory(entry.key()) && accessory != nullptr &&
            accessory->GetHardwareAsset()->GetUsageCount() == 0) {
            delete accessory;
        }
    }
    // Forgetting the entries keeps the destructor from deleting accessories that are in use
    // elsewhere or were just deleted.
    mAccessories.clear();
}

// ---- Letting the device go ----

void BLEInterfaceMatcher::ResetInterface()
{
    mLinked = false;
    DropDriver();
}

void BLEInterfaceMatcher::DropDriver()
{
    if (mDriver == nullptr) {
        return;
    }
    if (GetUsbDriver() == nullptr) {
        // Must come before DeleteDriver: the manager is given the driver's pointer, which is null
        // afterwards.
        FirmwareRemoveDevice();
    }
    SetAccessoryCapable(false);
    mAccessoryType = 0;
    DeleteDriver();
    for (int i = 0; i < mChannels.size(); ++i) {
        OnSensorUnplugged(i);
    }
}

void BLEInterfaceMatcher::DeleteDriver()
{
    // Null before the delete: the removal report it raises must find no driver here.
    std::unique_ptr<KorvoBLEDriver> driver = std::move(mDriver);
    driver.reset();
    // A link drop the poll has not passed on yet was the old driver's, not that of the next one.
    mLinkDropped = false;
}

// ---- What the placeholder offers ----

QVector<Halyx::IHardwareAccessory*> BLEInterfaceMatcher::GetAccessories(int32_t type) const
{
    const auto entry = mAccessories.find(type);
    // Only the accessory plugged in now is offered. After a change from fan to motor the map can
    // hold entries for both 1 and 4, but asking for 1 returns nothing.
    if (type == 0 || type != mAccessoryType || entry == mAccessories.end()) {
        return {};
    }
    return {entry.value()};
}

// Outputs are read from the channels rather than from mAccessories, so displaced ones do not
// appear.
QVector<Halyx::IOutput*> BLEInterfaceMatcher::GetOutputs() const
{
    QVector<Halyx::IOutput*> outputs;
    for (const Halyx::IInterfaceChannel* channel : mChannels) {
        if (Halyx::IOutput* output = channel != nullptr ? channel->GetOutput() : nullptr) {
            outputs.append(output);
        }
    }
    return outputs;
}

bool BLEInterfaceMatcher::ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                                             bool) const
{
    if (mType == kActuatorType && channelID >= 0 && channelID < mChannels.size()) {
        // Channels 0 and 1 take sensor group 28, later ones group 29. For other types or a channel
        // out of range the list stays unchanged and the result is still true.
        AppendGroupSensors(channelID < 2 ? 28 : 29, sensors);
    }
    return true;
}

// ---- The firmware-upgrade manager ----

IFirmwareUpgradeDevices* BLEInterfaceMatcher::FirmwareDevices() const
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    return root != nullptr ? root->GetFirmwareDevices() : nullptr;
}

void BLEInterfaceMatcher::FirmwareAddDevice()
{
    if (IFirmwareUpgradeDevices* firmware = FirmwareDevices()) {
        firmware->AddDevice(nullptr, mDriver.get());
    }
}

void BLEInterfaceMatcher::FirmwareRemoveDevice()
{
    if (IFirmwareUpgradeDevices* firmware = FirmwareDevices()) {
        firmware->RemoveDevice(nullptr, mDriver.get());
    }
}

// ---- Accessories ----

std::unique_ptr<KorvoOutput> BLEInterfaceMatcher::TakeDisplacedOutput(KorvoOutput* output)
{
    // Matches by address and hands over ownership, erasing the entry so that no output has two
    // owners. Null matches nothing.
    for (auto it = mDisplacedOutputs.begin(); it != mDisplacedOutputs.end(); ++it) {
        if (output != nullptr && it->get() == output) {
            std::unique_ptr<KorvoOutput> taken = std::move(*it);
            mDisplacedOutputs.erase(it);
            return taken;
        }
    }
    return nullptr;
}

// Idempotent: a poll that finds the accessory again only marks it active.
void BLEInterfaceMatcher::MaterializeAccessory()
{
    const int32_t type = mAccessoryType;
    if (!IsOutputAccessory(type)) {
        const auto entry = mAccessories.find(type);
        if (entry == mAccessories.end()) {
            auto* accessory = new HardwareAccessory(this, type);
            mAccessories[type] = accessory;
            accessory->SetActive(true);
        } else if (auto* accessory = dynamic_cast<HardwareAccessory*>(entry.value())) {
            accessory->SetActive(true);
        }
        return;
    }
    const uint32_t kind = type == kFanAccessory ? 7 : 12;
    const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
    const QString tag =
        type == kFanAccessory ? QStringLiteral("VentiqAccessory") : QStringLiteral("RoteloAccessory");
    const QString name = strings != nullptr ? strings->GetInterfaceString(tag) : tag;

    // The last channel carries the accessory's output. Suppose a fan is plugged in, then a motor,
    // then the fan again: the fan's output is created on the channel, moves to mDisplacedOutputs
    // when the motor's is made, and is taken back from there while the motor's is displaced.
    // Reusing it keeps pointers to the first fan output valid.
    auto* last = mChannels.isEmpty() ? nullptr : dynamic_cast<KorvoInterfaceChannel*>(mChannels.last());
    KorvoOutput* output = last != nullptr ? last->GetKorvoOutput() : nullptr;
    if (output == nullptr) {
        AddChannelOutput(static_cast<int32_t>(kind), false);
        last = mChannels.isEmpty() ? nullptr : dynamic_cast<KorvoInterfaceChannel*>(mChannels.last());
        output = last != nullptr ? last->GetKorvoOutput() : nullptr;
        if (output == nullptr) {
            // Without a channel that can carry an output there is nothing to register, and the map
            // gets no entry.
            return;
        }
        output->SetName(name);
        mAccessories[type] = output;
    } else if (output->GetOutputType() != kind) {
        std::unique_ptr<KorvoOutput> accessory = TakeDisplacedOutput(FindAccessoryOutput(mAccessories, type));
        if (accessory == nullptr) {
            accessory = std::make_unique<KorvoOutput>(kind);
            accessory->SetInterface(this);
            accessory->SetName(name);
            mAccessories[type] = accessory.get();
        }
        // The channel deletes the output it carries; the one it carried before is the placeholder's now.
        mDisplacedOutputs.emplace_back(output);
        // Ownership passes to the channel, so the local pointer must give the output up; otherwise
        // it would be deleted at the end of this block.
        output = accessory.release();
        last->SetOutput(output);
    }
    output->SetPresent(true);
}
