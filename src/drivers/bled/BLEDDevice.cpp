/*
 * Drives one peripheral through commands sent by its scanner and events the scanner hands back.
 * Connect sends a request, then sleeps on mSignalCondition until an event handler sets the flag it
 * waits for; meanwhile the handlers fill the service and characteristic tables, from which the
 * client calls later turn a 32-bit id into an attribute handle. mConnection is the dongle's number
 * for the link, with -1 for none. The tables and the step flags have separate mutexes, so filling
 * a table does not hold up a waiter.
 */
#include "drivers/bled/BLEDDevice.h"

#include "drivers/ble/common/BLENames.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "drivers/bled/BGAPICodec.h"
#include "drivers/bled/BLEDScanner.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

namespace {

// The three reasons after which OnLinkDown leaves the device listed; any other reason has the
// scanner delete it.
constexpr uint16_t kReasonLocalHost = 0x0216;
constexpr uint16_t kReasonNotEstablished = 0x023E;
constexpr uint16_t kReasonRemoteUser = 0x0213;
constexpr int kPasses = 4;

// The first test admits a whole range by its top byte: 0x4A5C0001 >> 24 is 0x4A and passes. The
// other ids must match exactly.
bool AcceptedService(uint32_t id)
{
    return (id >> 24) == 0x4A || id == 0x0D18 || id == 0xE0FF || id == 0x70C399CD;
}

bool AcceptedCharacteristic(const QByteArray& uuid, uint32_t id)
{
    // The maker's own 128-bit characteristics start with 4A 5C in display order (last two reported bytes).
    if (uuid.size() == 16 && uint8_t(uuid[15]) == 0x4A && uint8_t(uuid[14]) == 0x5C) {
        return true;
    }
    return id == 0x6EC399CD || id == 0x372A || id == 0xE1FF;
}

} // namespace

BLEDDevice::BLEDDevice(BLEDScanner& scanner, const QByteArray& address, bool publicAddress,
                       const IBLETickSource* ticks)
    : IBLEDevice(ticks), mScanner(scanner), mAddress(address.left(6)), mPublicAddress(publicAddress)
{
}

// The link-down wait is left out here: its event would need the list lock the deleting caller holds.
BLEDDevice::~BLEDDevice()
{
    if (mConnection != -1) {
        mScanner.SendCommand(BGAPI::Disconnect(uint8_t(mConnection.load())));
    }
    mConnected = false;
    ClearTables();
    mLastSeenMs = NowMs();
    QMutexLocker locker(&mSignalMutex);
    mSignalCondition.wakeAll();
}

// Reverses a copy, so bytes reported as 37 2A go in as 2A 37 and the caller's array keeps its
// order.
uint32_t BLEDDevice::IdFromReportedUuid(const QByteArray& uuid)
{
    QByteArray ordered = uuid;
    std::reverse(ordered.begin(), ordered.end());
    return CharacteristicIdFromUuid(reinterpret_cast<const uint8_t*>(ordered.constData()), ordered.size());
}

void BLEDDevice::ClearTables()
{
    QMutexLocker locker(&mTableMutex);
    mServices.clear();
    mCharacteristics.clear();
}

// The deadline is fixed once, so a wake with the flag still clear does not extend the wait. A flag
// set beforehand returns at once.
bool BLEDDevice::WaitForStep(const bool& flag, int timeoutMs)
{
    QMutexLocker locker(&mSignalMutex);
    QDeadlineTimer deadline(timeoutMs);
    while (!flag) {
        if (!mSignalCondition.wait(&mSignalMutex, deadline)) {
            break;
        }
    }
    return flag;
}

// Repeated events, such as one per service found, wake the waiter just once until Connect clears
// the flag again.
void BLEDDevice::Signal(bool& flag)
{
    QMutexLocker locker(&mSignalMutex);
    if (!flag) {
        flag = true;
        mSignalCondition.wakeOne();
    }
}

// The timeout argument is ignored in favour of the scanner's timings. The events that end the
// waits are handled under the scanner's list lock, so a caller holding that lock would make them
// time out.
bool BLEDDevice::Connect(int /*timeoutMs*/)
{
    if (mConnection != -1) {
        mConnected = true;
        mLastSeenMs = NowMs();
        return true;
    }
    const BLEDTimings& t = mScanner.Timings();
    const bool wasScanning = mScanner.IsScanning();
    bool result = false;
    for (int pass = 0; pass < kPasses && !result; ++pass) {
        qDebug().noquote() << QStringLiteral("Connect request: pass=%1").arg(pass);
        ClearTables();
        {
            // Cleared before the command goes out: the event may arrive while SendCommand still
            // waits for its response, and a later reset would lose it.
            QMutexLocker locker(&mSignalMutex);
            mStepDone = false;
        }
        mScanner.SendCommand(BGAPI::ConnectDirect(mAddress, mPublicAddress));
        if (!WaitForStep(mStepDone, t.connectMs)) {
            qDebug().noquote() << QStringLiteral("Timed out waiting for connection: pass %1").arg(pass);
            mScanner.RestartDiscovery(wasScanning);
            continue;
        }
        {
            QMutexLocker locker(&mSignalMutex);
            mStepDone = false;
            mServiceSeen = false;
        }
        mScanner.SendCommand(BGAPI::ReadByGroupType(uint8_t(mConnection.load())));
        if (!WaitForStep(mServiceSeen, t.serviceEventMs)) {
            qDebug() << "Timed out waiting for service event";
            continue;
        }
        if (!WaitForStep(mStepDone, t.discoveryMs)) {
            qDebug() << "Timed out waiting for service discovery";
            mScanner.RestartDiscovery(wasScanning);
            continue;
        }
        // Works on a copy, because OnInformationFound needs the table lock while this loop waits.
        QVector<ServiceEntry> services;
        {
            QMutexLocker locker(&mTableMutex);
            services = mServices;
        }
        for (const ServiceEntry& service : services) {
            {
                QMutexLocker locker(&mSignalMutex);
                mStepDone = false;
            }
            mScanner.SendCommand(BGAPI::FindInformation(
                uint8_t(mConnection.load()), uint16_t(service.startHandle), uint16_t(service.endHandle)));
            // One query at a time, since they share mStepDone. A timeout moves on to the next
            // service and keeps the characteristics already listed.
            if (!WaitForStep(mStepDone, t.discoveryMs)) {
                qDebug() << "Timed out waiting for characteristic discovery";
                mScanner.RestartDiscovery(wasScanning);
            }
        }
        mDiscovered = true;
        result = true;
    }
    if (wasScanning) {
        mScanner.SendCommand(BGAPI::Discover());
    }
    mLastSeenMs = NowMs();
    // A device that never connected must not look connected to the sweep or to callers.
    mConnected = result;
    return result;
}

// Polls until OnLinkDown resets mConnection, at most disconnectPolls times. Without a link it
// sends nothing and the loop ends at once.
bool BLEDDevice::Disconnect()
{
    if (mConnection != -1) {
        mScanner.SendCommand(BGAPI::Disconnect(uint8_t(mConnection.load())));
    }
    mConnected = false;
    ClearTables();
    const BLEDTimings& t = mScanner.Timings();
    for (int i = 0; i < t.disconnectPolls && mConnection != -1; ++i) {
        QThread::msleep(unsigned(t.disconnectPollMs));
    }
    mLastSeenMs = NowMs();
    return true;
}

// mConnection is set while Connect is still discovering, so it is not enough by itself.
bool BLEDDevice::IsConnected()
{
    return mConnection != -1 && mConnected;
}

uint32_t BLEDDevice::FindHandle(uint32_t charId) const
{
    QMutexLocker locker(&mTableMutex);
    for (const CharacteristicEntry& entry : mCharacteristics) {
        if (entry.charId == charId) {
            return entry.handle;
        }
    }
    // Attribute handles start at 1, which leaves 0 free to mean not found.
    return 0;
}

QVector<uint32_t> BLEDDevice::ServiceIds() const
{
    QMutexLocker locker(&mTableMutex);
    QVector<uint32_t> ids;
    for (const ServiceEntry& entry : mServices) {
        ids.append(entry.serviceId);
    }
    return ids;
}

QVector<uint32_t> BLEDDevice::CharacteristicIds() const
{
    QMutexLocker locker(&mTableMutex);
    QVector<uint32_t> ids;
    for (const CharacteristicEntry& entry : mCharacteristics) {
        ids.append(entry.charId);
    }
    return ids;
}

// Writes 01 00, little-endian 1 for notifications on; with the value at handle 0x0021 it goes to
// 0x0022. True means a handle was found, and a refusal comes later through OnRequestResult.
bool BLEDDevice::EnableNotifications(uint32_t charId, int /*enable*/)
{
    const uint32_t handle = FindHandle(charId);
    if (handle == 0) {
        return false;
    }
    // The client configuration descriptor follows the value attribute.
    mScanner.SendCommand(
        BGAPI::WriteCommand(uint8_t(mConnection.load()), uint16_t(handle + 1), QByteArray::fromHex("0100")));
    return true;
}

bool BLEDDevice::SendData(uint32_t charId, const uint8_t* bytes, int size)
{
    if (!mConnected) {
        return false;
    }
    const uint32_t handle = FindHandle(charId);
    // The link can drop on the event thread during the lookup, hence the second look at
    // mConnected. A null pointer is accepted with size 0.
    if (handle == 0 || !mConnected || mConnection == -1 || size < 0 || (bytes == nullptr && size > 0)) {
        return false;
    }
    mScanner.SendCommand(BGAPI::WriteCommand(uint8_t(mConnection.load()), uint16_t(handle),
                                             QByteArray(reinterpret_cast<const char*>(bytes), size)));
    return true;
}

// Only sends the request; the value arrives later through OnAttributeValue.
bool BLEDDevice::RecvDataReq(uint32_t charId, int /*size*/)
{
    const uint32_t handle = FindHandle(charId);
    if (handle == 0) {
        return false;
    }
    mScanner.SendCommand(BGAPI::ReadByHandle(uint8_t(mConnection.load()), uint16_t(handle)));
    return true;
}

void BLEDDevice::OnConnectionStatus(uint8_t connection, uint8_t flags)
{
    // Stored before the signal, because Connect uses the number as soon as it wakes.
    mConnection = connection;
    // Connected (bit 0) and completed (bit 2).
    if ((flags & 0x05) == 0x05) {
        Signal(mStepDone);
    }
}

// For 0x0216 the sink hears 0 and the device stays; for 0x0213 it hears 531 and the device stays;
// for 0x0208 it hears 520 and the device goes.
bool BLEDDevice::OnLinkDown(uint16_t reason)
{
    mConnection = -1;
    mConnected = false;
    DeliverToSink(
        [&](IBLEDeviceEvents& sink) { sink.OnDisconnected(reason == kReasonLocalHost ? 0 : int(reason)); });
    return reason != kReasonLocalHost && reason != kReasonNotEstablished && reason != kReasonRemoteUser;
}

void BLEDDevice::OnGroupFound(uint16_t start, uint16_t end, const QByteArray& uuid)
{
    const uint32_t id = IdFromReportedUuid(uuid);
    // Listed before the waiter wakes, so it sees the service.
    if (AcceptedService(id)) {
        QMutexLocker locker(&mTableMutex);
        mServices.append({id, start, end});
    }
    // Signalled for unaccepted services too: the waiter only needs to know that the peer answers.
    Signal(mServiceSeen);
}

void BLEDDevice::OnInformationFound(uint16_t handle, const QByteArray& uuid)
{
    const uint32_t id = IdFromReportedUuid(uuid);
    if (AcceptedCharacteristic(uuid, id)) {
        QMutexLocker locker(&mTableMutex);
        mCharacteristics.append({id, handle});
    }
}

void BLEDDevice::OnProcedureCompleted()
{
    Signal(mStepDone);
}

// The id is copied out and the table lock released before the sink is called. A handle that is not
// in the table is dropped.
void BLEDDevice::OnAttributeValue(uint16_t handle, const QByteArray& value)
{
    uint32_t charId = 0;
    bool found = false;
    {
        QMutexLocker locker(&mTableMutex);
        for (const CharacteristicEntry& entry : mCharacteristics) {
            if (entry.handle == handle) {
                charId = entry.charId;
                found = true;
                break;
            }
        }
    }
    if (found) {
        DeliverToSink([&](IBLEDeviceEvents& sink) {
            sink.OnData(charId, reinterpret_cast<const uint8_t*>(value.constData()), value.size());
        });
    }
}

void BLEDDevice::OnRequestResult(uint16_t result)
{
    if (result != 0) {
        DeliverToSink([&](IBLEDeviceEvents& sink) { sink.OnLinkError(result); });
    }
}

void BLEDDevice::MarkLost()
{
    // Reset first, so that Disconnect neither sends a command nor polls for an event that cannot
    // come.
    mConnection = -1;
    Disconnect();
    DeliverToSink([](IBLEDeviceEvents& sink) { sink.OnDisconnected(-1); });
}
