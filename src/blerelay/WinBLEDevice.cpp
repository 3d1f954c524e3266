/*
 * Connect opens a link through the radio, walks its services and builds a table from
 * characteristic ids to handles, which EnableNotifications and SendData then look up. Value
 * changes and a lost link arrive as calls from the link and go on to the event sink. mWriteMutex
 * guards the links and the table, mNotifyMutex the subscribed handles, and no method here holds
 * both at once. Links are moved out under the lock and destroyed after it is released.
 */
#include "blerelay/WinBLEDevice.h"

#include "drivers/ble/common/BLENames.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>
#include <QUuid>

namespace {

// Generic access, generic attribute and device information carry nothing the program reads.
bool IsSkippedService(const QByteArray& uuid)
{
    if (uuid.size() < 4) {
        return false;
    }
    // The first four bytes are read big-endian, so 00 00 18 0A gives 0x180A and the service is
    // skipped. The remaining bytes are not compared.
    const uint32_t first = (uint32_t(uint8_t(uuid[0])) << 24) | (uint32_t(uint8_t(uuid[1])) << 16) |
                           (uint32_t(uint8_t(uuid[2])) << 8) | uint32_t(uint8_t(uuid[3]));
    return first == 0x1800 || first == 0x1801 || first == 0x180A;
}

uint32_t CharacteristicIdOf(const QByteArray& uuid)
{
    return CharacteristicIdFromUuid(reinterpret_cast<const uint8_t*>(uuid.constData()), uuid.size());
}

QString UuidText(const QByteArray& uuid)
{
    // Two bytes 18 0F, for example, come out as "180f".
    return uuid.size() == 16 ? QUuid::fromRfc4122(uuid).toString() : QString::fromLatin1(uuid.toHex());
}

int Remaining(const QDeadlineTimer& deadline)
{
    // Discovery calls share one deadline: if 12 s have passed, the next gets 18000 ms. Once it has
    // expired they get 0.
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

} // namespace

WinBLEDevice::WinBLEDevice(IBleRadio& radio, uint64_t address, const IBLETickSource* ticks)
    : IBLEDevice(ticks), mRadio(radio), mAddress(address)
{
    mStaleAfterMs = kStaleAfterMs;
}

WinBLEDevice::~WinBLEDevice()
{
    // Detached first, so the teardown is not reported to the sink.
    SetEventSink(nullptr);
    std::unique_ptr<IBleLink> retired;
    std::unique_ptr<IBleLink> link;
    {
        QMutexLocker locker(&mWriteMutex);
        mConnected = false;
        link = TakeLinksLocked(retired);
    }
    link.reset();
    retired.reset();
    qDebug().noquote() << "WinBLEDevice::~WinBLEDevice Device has been deleted." << mName;
}

std::unique_ptr<IBleLink> WinBLEDevice::TakeLinksLocked(std::unique_ptr<IBleLink>& retired)
{
    // Handles belong to the link they were discovered on, so the table goes with it. Either link
    // may be null.
    mCharacteristics.clear();
    retired = std::move(mRetiredLink);
    return std::move(mLink);
}

bool WinBLEDevice::Connect(int /*timeoutMs*/)
{
    if (mConnected) {
        mLastSeenMs = NowMs();
        return true;
    }
    const QDeadlineTimer deadline(kConnectLimitMs);
    std::unique_ptr<IBleLink> retired;
    std::unique_ptr<IBleLink> earlier;
    {
        QMutexLocker locker(&mWriteMutex);
        earlier = TakeLinksLocked(retired);
    }
    earlier.reset();
    retired.reset();
    {
        QMutexLocker locker(&mNotifyMutex);
        // Subscriptions do not survive a reconnect; notifications have to be enabled again
        // afterwards.
        mSubscribed.clear();
    }

    std::unique_ptr<IBleLink> fresh = mRadio.OpenLink(mAddress);
    if (!fresh) {
        qWarning() << "WinBLEDevice::Connect Failed to get Device" << -1;
        return false;
    }
    fresh->SetEvents(this);
    // Only this thread releases links, so the pointer stays valid while a callback retires it.
    IBleLink* link = fresh.get();
    {
        QMutexLocker locker(&mWriteMutex);
        mLink = std::move(fresh);
    }

    QVector<QByteArray> services;
    int error = 0;
    if (!link->DiscoverServices(Remaining(deadline), services, error)) {
        qWarning() << "WinBLEDevice::Connect Failed to get Gatt Services" << error;
        return false;
    }
    if (services.isEmpty()) {
        qWarning() << "WinBLEDevice::Connect We don't have any GATT services";
    }
    QVector<CharacteristicEntry> table;
    for (const QByteArray& service : services) {
        if (IsSkippedService(service)) {
            continue;
        }
        QVector<BleCharacteristicInfo> characteristics;
        if (!link->DiscoverCharacteristics(service, Remaining(deadline), characteristics, error)) {
            qWarning().noquote()
                << "WinBLEDevice::Connect Failed to get Characteristics for Gatt service id ="
                << UuidText(service) << error;
            // One unreadable service fails the whole Connect, so a partial table is not published.
            // The new link stays in mLink until the next Connect or the destructor takes it.
            return false;
        }
        for (const BleCharacteristicInfo& characteristic : characteristics) {
            table.append({CharacteristicIdOf(characteristic.uuid), characteristic.handle});
        }
    }
    if (table.isEmpty()) {
        return false;
    }
    // The status is read under the lock a loss report takes, so a loss either fails this Connect
    // or is reported once as a disconnection.
    QMutexLocker locker(&mWriteMutex);
    if (mLink.get() != link) {
        return false;
    }
    // Until this assignment EnableNotifications and SendData find no entry for any id.
    mCharacteristics = table;
    const bool connected = link->IsConnected();
    mConnected = connected;
    if (!connected) {
        qWarning() << "WinBLEDevice::Connect Connection Status =" << 0;
    }
    return connected;
}

bool WinBLEDevice::Disconnect()
{
    std::unique_ptr<IBleLink> retired;
    std::unique_ptr<IBleLink> link;
    {
        QMutexLocker locker(&mWriteMutex);
        if (!mConnected) {
            return true;
        }
        mConnected = false;
        link = TakeLinksLocked(retired);
    }
    {
        QMutexLocker locker(&mNotifyMutex);
        mSubscribed.clear();
    }
    link.reset();
    retired.reset();
    // Sent after both locks are released. 0 marks a requested disconnect, -1 a lost link.
    DeliverToSink([](IBLEDeviceEvents& sink) { sink.OnDisconnected(0); });
    return true;
}

bool WinBLEDevice::IsConnected()
{
    return mConnected;
}

bool WinBLEDevice::EnableNotifications(uint32_t charId, int enable)
{
    IBleLink* link = nullptr;
    int handle = 0;
    {
        QMutexLocker locker(&mWriteMutex);
        for (const CharacteristicEntry& entry : qAsConst(mCharacteristics)) {
            if (entry.charId == charId) {
                handle = entry.handle;
                link = mLink.get();
                break;
            }
        }
    }
    if (!link) {
        return true;
    }
    {
        QMutexLocker locker(&mNotifyMutex);
        if (enable) {
            // The set changes before the descriptor write: a first value that arrives during the
            // write is then delivered, and on disabling, late values are already dropped.
            mSubscribed.insert(handle);
        } else {
            mSubscribed.remove(handle);
        }
    }
    // Runs without mWriteMutex, as it may take up to kNotifyLimitMs. The bare pointer holds only
    // if this is the thread that connects and disconnects. If the write fails, the handle stays as
    // set above.
    const BleStatus status = link->SetNotify(handle, enable != 0, kNotifyLimitMs);
    if (status != BleStatus::Success) {
        qDebug() << "WinBLEDevice::EnableNotifications descriptor write failed" << int(status) << mName;
    }
    return true;
}

bool WinBLEDevice::SendData(uint32_t charId, const uint8_t* bytes, int size)
{
    QMutexLocker locker(&mWriteMutex);
    if (size < 0 || (size > 0 && !bytes)) {
        return false;
    }
    const QByteArray data(reinterpret_cast<const char*>(bytes), size);
    int handle = 0;
    for (const CharacteristicEntry& entry : qAsConst(mCharacteristics)) {
        if (entry.charId == charId) {
            handle = entry.handle;
            break;
        }
    }
    // Handle 0 stands for an id that is not in the table.
    if (handle == 0 || EventSink() == nullptr || !mLink) {
        return false;
    }
    switch (mLink->WriteWithoutResponse(handle, data, kWriteLimitMs)) {
    case BleStatus::Success:
        return true;
    case BleStatus::Unreachable:
        // Of the failures, this one alone is also reported to the sink, with mWriteMutex still
        // held.
        DeliverToSink([](IBLEDeviceEvents& sink) { sink.OnLinkError(1); });
        return false;
    case BleStatus::Failed:
    case BleStatus::TimedOut:
        return false;
    }
    return false;
}

void WinBLEDevice::OnValueChanged(const BleCharacteristicInfo& characteristic, const QByteArray& value)
{
    // Clearing the set in Disconnect waits for a delivery in progress, and later values are
    // dropped. OnData must not call back into methods that take this mutex.
    QMutexLocker locker(&mNotifyMutex);
    if (!mSubscribed.contains(characteristic.handle)) {
        return;
    }
    DeliverToSink([&](IBLEDeviceEvents& sink) {
        sink.OnData(CharacteristicIdOf(characteristic.uuid),
                    reinterpret_cast<const uint8_t*>(value.constData()), value.size());
    });
}

void WinBLEDevice::OnConnectionLost()
{
    {
        QMutexLocker locker(&mWriteMutex);
        // During Connect the flag is still false, so a loss then ends here and Connect learns of
        // it from IsConnected. After a Disconnect this avoids a second report.
        if (!mConnected) {
            return;
        }
        mConnected = false;
        mCharacteristics.clear();
        if (mLink) {
            // The retired link may live on until the next Connect, so it is cut off from this
            // object first.
            mLink->SetEvents(nullptr);
            mRetiredLink = std::move(mLink);
        }
    }
    {
        QMutexLocker locker(&mNotifyMutex);
        mSubscribed.clear();
    }
    DeliverToSink([](IBLEDeviceEvents& sink) { sink.OnDisconnected(-1); });
}
