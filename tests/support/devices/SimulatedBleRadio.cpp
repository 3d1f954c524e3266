/*
 * Plays a Bluetooth LE radio in memory: peripherals are added to a table, links opened on them
 * register themselves with the radio, and advertisements, notifications and link losses are raised
 * on the thread that triggers them. mLock guards the peripherals, the list of links and each
 * link's state. Separate gates guard the watch handler and each link's event receiver. Callbacks
 * run with mLock released but, except for write handlers, with their gate held, so a gate is taken
 * before mLock and not the other way round. Links refer to the radio, which must outlive them.
 */
#include "support/devices/SimulatedBleRadio.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QSet>

namespace {

// Who receives a link's events; outlives the link, so a delivery already under way finds it cleared.
struct SimulatedLinkGate
{
    // Recursive, so a receiver may call SetEvents on its own link from inside an event without
    // locking itself out.
    std::recursive_mutex lock;
    IBleLinkEvents* events = nullptr;
};

} // namespace

QByteArray SimulatedBleUuid16(uint16_t shortUuid)
{
    // The Bluetooth base UUID with the short one in bytes 2 and 3, high byte first: 0x2902 gives
    // 00002902-0000-1000-8000-00805F9B34FB.
    QByteArray uuid = QByteArray::fromHex("0000000000001000800000805F9B34FB");
    uuid[2] = char(shortUuid >> 8);
    uuid[3] = char(shortUuid & 0xFF);
    return uuid;
}

QByteArray SimulatedBleSensorUuid(uint8_t service, uint8_t role)
{
    QByteArray uuid = QByteArray::fromHex("4A0000000000A5B2C3D4E5F601234567");
    // Service 1 with role 2 gives a UUID that begins 4A000001-0002; role 0 serves as the UUID of
    // the service itself.
    uuid[3] = char(service);
    uuid[5] = char(role);
    return uuid;
}

// One opened link. It starts unconnected, and a successful DiscoverServices is what connects it.
class SimulatedBleLink : public IBleLink
{
public:
    SimulatedBleLink(SimulatedBleRadio& radio, uint64_t address) : mRadio(radio), mAddress(address) {}
    ~SimulatedBleLink() override
    {
        // The order matters: clearing the receiver first waits for an event under way on another
        // thread, and only then does the link leave the radio's list. Deliveries that already hold
        // the shared gate find no receiver, and later ones no longer find the link.
        SetEvents(nullptr);
        QMutexLocker locker(&mRadio.mLock);
        mRadio.mLinks.removeOne(this);
    }

    void SetEvents(IBleLinkEvents* events) override
    {
        // Waits while another thread is delivering an event, so once SetEvents(nullptr) returns
        // the old receiver is not called again.
        std::lock_guard<std::recursive_mutex> locker(mGate->lock);
        mGate->events = events;
    }
    bool IsConnected() const override
    {
        QMutexLocker locker(&mRadio.mLock);
        return mConnected;
    }

    bool DiscoverServices(int, QVector<QByteArray>& services, int& error) override
    {
        QMutexLocker locker(&mRadio.mLock);
        const SimulatedBleRadio::PeripheralState* state = mRadio.FindLocked(mAddress);
        // An unknown peripheral and an unreachable one look the same to the caller.
        if (!state || !state->reachable) {
            error = 1;
            return false;
        }
        if (state->peripheral.failServices) {
            error = 2;
            return false;
        }
        mConnected = true;
        mTable.clear();
        services.clear();
        for (const auto& service : state->peripheral.services) {
            services.append(service.first);
            for (const QByteArray& characteristic : service.second) {
                // Handles count from 1 across all services, so a handle is its table index plus 1:
                // with five characteristics per service, the second service starts at handle 6.
                // This leaves 0 free to mean "none".
                mTable.append({service.first, {mTable.size() + 1, characteristic}});
            }
        }
        return true;
    }

    bool DiscoverCharacteristics(const QByteArray& serviceUuid, int,
                                 QVector<BleCharacteristicInfo>& characteristics, int& error) override
    {
        QMutexLocker locker(&mRadio.mLock);
        const SimulatedBleRadio::PeripheralState* state = mRadio.FindLocked(mAddress);
        if (!mConnected || !state) {
            error = 1;
            return false;
        }
        if (state->peripheral.failCharacteristicsOf == serviceUuid) {
            error = 3;
            return false;
        }
        characteristics.clear();
        // A service that is not in the table gives an empty list and still succeeds.
        for (const auto& entry : qAsConst(mTable)) {
            if (entry.first == serviceUuid) {
                characteristics.append(entry.second);
            }
        }
        return true;
    }

    BleStatus SetNotify(int handle, bool enable, int) override
    {
        QMutexLocker locker(&mRadio.mLock);
        if (!mConnected) {
            return BleStatus::Unreachable;
        }
        if (handle < 1 || handle > mTable.size()) {
            return BleStatus::Failed;
        }
        if (enable) {
            mSubscribed.insert(handle);
        } else {
            mSubscribed.remove(handle);
        }
        return BleStatus::Success;
    }

    BleStatus WriteWithoutResponse(int handle, const QByteArray& data, int timeoutMs) override
    {
        SimulatedBleRadio::WriteHandler handler;
        QByteArray uuid;
        const BleStatus status = WriteLocked(handle, data, timeoutMs, handler, uuid);
        // Called without the radio's lock, so the handler can answer at once through Notify, which
        // takes that lock. It is a copy, so replacing the handler meanwhile does not disturb this
        // call, and the old one may still finish after SetWriteHandler returns.
        if (status == BleStatus::Success && handler) {
            handler(uuid, data);
        }
        return status;
    }

    // Takes the radio's lock itself, unlike the other methods with this ending. Fills handler and
    // uuid only on success.
    BleStatus WriteLocked(int handle, const QByteArray& data, int timeoutMs,
                          SimulatedBleRadio::WriteHandler& handler, QByteArray& uuid)
    {
        QMutexLocker locker(&mRadio.mLock);
        QDeadlineTimer deadline(timeoutMs);
        // Waiting releases the lock, so HoldWrites and other calls can go on. The loop checks
        // again because HoldWrites wakes the waiters even when it turns holding on; the one
        // deadline covers all the rounds.
        while (mRadio.mHoldWrites) {
            if (!mRadio.mWritesReleased.wait(&mRadio.mLock, deadline)) {
                return BleStatus::TimedOut;
            }
        }
        // Looked up only after the wait, as the peripheral may have been removed or the link lost
        // in the meantime.
        SimulatedBleRadio::PeripheralState* state = mRadio.FindLocked(mAddress);
        if (!mConnected || !state || !state->reachable) {
            return BleStatus::Unreachable;
        }
        if (handle < 1 || handle > mTable.size() || state->peripheral.refuseWrites) {
            return BleStatus::Failed;
        }
        // Recorded before the handler runs, so the handler already sees this write in Writes.
        // Refused, held or unreachable writes leave no record.
        state->writes.append({mTable[handle - 1].second.uuid, data});
        handler = state->onWrite;
        uuid = mTable[handle - 1].second.uuid;
        return BleStatus::Success;
    }

    // With the radio's lock held.
    std::shared_ptr<SimulatedLinkGate> Gate() const { return mGate; }
    uint64_t Address() const { return mAddress; }
    bool ConnectedLocked() const { return mConnected; }
    void LoseLocked() { mConnected = false; }
    // The subscribed characteristic with that UUID, or a handle of 0.
    BleCharacteristicInfo SubscribedLocked(const QByteArray& uuid) const
    {
        for (const auto& entry : mTable) {
            if (entry.second.uuid == uuid && mSubscribed.contains(entry.second.handle)) {
                return entry.second;
            }
        }
        return {};
    }

private:
    SimulatedBleRadio& mRadio;
    const uint64_t mAddress;
    // Shared, so that Notify and DropLinks can keep it beyond the life of the link.
    std::shared_ptr<SimulatedLinkGate> mGate = std::make_shared<SimulatedLinkGate>();
    // Guarded by the radio's lock.
    bool mConnected = false;
    QVector<QPair<QByteArray, BleCharacteristicInfo>> mTable;
    QSet<int> mSubscribed;
};

SimulatedBleRadio::~SimulatedBleRadio()
{
    // Waits for an advertisement still being handled on another thread.
    StopWatching();
}

// The result points into mPeripherals, so it is valid only while mLock stays held. The first entry
// with that address wins.
SimulatedBleRadio::PeripheralState* SimulatedBleRadio::FindLocked(uint64_t address)
{
    for (PeripheralState& state : mPeripherals) {
        if (state.peripheral.address == address) {
            return &state;
        }
    }
    return nullptr;
}

const SimulatedBleRadio::PeripheralState* SimulatedBleRadio::FindLocked(uint64_t address) const
{
    return const_cast<SimulatedBleRadio*>(this)->FindLocked(address);
}

void SimulatedBleRadio::AddPeripheral(const SimulatedBlePeripheral& peripheral)
{
    QMutexLocker locker(&mLock);
    // Starts out reachable. A watcher already running does not hear of it until Advertise is
    // called.
    mPeripherals.append({peripheral, true, {}});
}

void SimulatedBleRadio::RemovePeripheral(uint64_t address)
{
    QMutexLocker locker(&mLock);
    // Runs backwards so that a removal does not shift entries still to be looked at. Links to the
    // peripheral stay open, but their writes then report Unreachable.
    for (int i = mPeripherals.size() - 1; i >= 0; --i) {
        if (mPeripherals[i].peripheral.address == address) {
            mPeripherals.remove(i);
        }
    }
}

bool SimulatedBleRadio::Advertise(uint64_t address, int16_t rssi)
{
    // Held through the handler call, so StopWatching on another thread waits for it to end. It has
    // to be recursive because StartWatching calls this method while holding it.
    std::lock_guard<std::recursive_mutex> gate(mWatchGate);
    if (!mHandler) {
        return false;
    }
    BleAdvertisement advertisement;
    {
        QMutexLocker locker(&mLock);
        const PeripheralState* state = FindLocked(address);
        if (!state) {
            return false;
        }
        advertisement.address = address;
        advertisement.rssi = rssi;
        advertisement.localName = state->peripheral.localName;
        advertisement.firstCompanyId = state->peripheral.companyId;
    }
    mHandler(advertisement);
    return true;
}

int SimulatedBleRadio::Notify(uint64_t address, const QByteArray& characteristicUuid, const QByteArray& value)
{
    // Receivers are collected under mLock and called after it is released, so they may use their
    // link or the radio. The result counts the receivers actually called; a link without one does
    // not count.
    QVector<QPair<std::shared_ptr<SimulatedLinkGate>, BleCharacteristicInfo>> targets;
    {
        QMutexLocker locker(&mLock);
        for (SimulatedBleLink* link : qAsConst(mLinks)) {
            const BleCharacteristicInfo info = link->SubscribedLocked(characteristicUuid);
            // A lost link keeps its subscriptions, so being connected has to be checked as well.
            if (link->Address() == address && link->ConnectedLocked() && info.handle != 0) {
                targets.append({link->Gate(), info});
            }
        }
    }
    int delivered = 0;
    for (const auto& target : qAsConst(targets)) {
        std::lock_guard<std::recursive_mutex> locker(target.first->lock);
        // Checked again under the gate, as the link may have been destroyed since it was
        // collected.
        if (target.first->events) {
            target.first->events->OnValueChanged(target.second, value);
            ++delivered;
        }
    }
    return delivered;
}

void SimulatedBleRadio::DropLinks(uint64_t address)
{
    QVector<std::shared_ptr<SimulatedLinkGate>> lost;
    {
        QMutexLocker locker(&mLock);
        if (PeripheralState* state = FindLocked(address)) {
            // Stays so until SetReachable(address, true); before that, DiscoverServices cannot
            // connect a link again.
            state->reachable = false;
        }
        for (SimulatedBleLink* link : qAsConst(mLinks)) {
            if (link->Address() == address && link->ConnectedLocked()) {
                // Links are marked lost before any event is raised, so a receiver that asks
                // IsConnected gets false.
                link->LoseLocked();
                lost.append(link->Gate());
            }
        }
    }
    for (const auto& gate : qAsConst(lost)) {
        std::lock_guard<std::recursive_mutex> locker(gate->lock);
        if (gate->events) {
            gate->events->OnConnectionLost();
        }
    }
}

// Raises no event and leaves open links connected: with false, their writes and service discovery
// fail while notifications still arrive. DropLinks is the call that also breaks the links.
void SimulatedBleRadio::SetReachable(uint64_t address, bool reachable)
{
    QMutexLocker locker(&mLock);
    if (PeripheralState* state = FindLocked(address)) {
        state->reachable = reachable;
    }
}

void SimulatedBleRadio::SetWriteHandler(uint64_t address, WriteHandler handler)
{
    QMutexLocker locker(&mLock);
    // Without such a peripheral the handler is dropped, so AddPeripheral has to come first.
    if (PeripheralState* state = FindLocked(address)) {
        state->onWrite = std::move(handler);
    }
}

void SimulatedBleRadio::HoldWrites(bool hold)
{
    QMutexLocker locker(&mLock);
    mHoldWrites = hold;
    mWritesReleased.wakeAll();
}

bool SimulatedBleRadio::IsWatching() const
{
    std::lock_guard<std::recursive_mutex> gate(mWatchGate);
    return bool(mHandler);
}

bool SimulatedBleRadio::IsConnected(uint64_t address) const
{
    QMutexLocker locker(&mLock);
    for (const SimulatedBleLink* link : mLinks) {
        if (link->Address() == address && link->ConnectedLocked()) {
            return true;
        }
    }
    return false;
}

// Counts open links whether connected or not, so it shows links that were lost but not yet
// destroyed.
int SimulatedBleRadio::LinkCount(uint64_t address) const
{
    QMutexLocker locker(&mLock);
    int count = 0;
    for (const SimulatedBleLink* link : mLinks) {
        count += link->Address() == address ? 1 : 0;
    }
    return count;
}

bool SimulatedBleRadio::IsSubscribed(uint64_t address, const QByteArray& characteristicUuid) const
{
    QMutexLocker locker(&mLock);
    for (const SimulatedBleLink* link : mLinks) {
        if (link->Address() == address && link->SubscribedLocked(characteristicUuid).handle != 0) {
            return true;
        }
    }
    return false;
}

QVector<QByteArray> SimulatedBleRadio::Writes(uint64_t address, const QByteArray& characteristicUuid) const
{
    QMutexLocker locker(&mLock);
    QVector<QByteArray> writes;
    if (const PeripheralState* state = FindLocked(address)) {
        for (const auto& write : state->writes) {
            if (write.first == characteristicUuid) {
                writes.append(write.second);
            }
        }
    }
    return writes;
}

bool SimulatedBleRadio::StartWatching(std::function<void(const BleAdvertisement&)> handler)
{
    // A refusal leaves an earlier handler in place.
    if (!mAvailable || mRefuseWatching) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> gate(mWatchGate);
    mHandler = std::move(handler);
    // Copied out first because Advertise takes mLock itself. Each advertising peripheral is heard
    // once, on the caller's thread, before StartWatching returns.
    QVector<QPair<uint64_t, int16_t>> heard;
    {
        QMutexLocker locker(&mLock);
        for (const PeripheralState& state : qAsConst(mPeripherals)) {
            if (state.peripheral.advertising) {
                heard.append({state.peripheral.address, state.peripheral.rssi});
            }
        }
    }
    for (const auto& advertiser : qAsConst(heard)) {
        Advertise(advertiser.first, advertiser.second);
    }
    return true;
}

void SimulatedBleRadio::StopWatching()
{
    // Waits for a handler call under way on another thread; after this returns the handler is not
    // called again.
    std::lock_guard<std::recursive_mutex> gate(mWatchGate);
    mHandler = nullptr;
}

bool SimulatedBleRadio::LookUpPeer(uint64_t address, int, BlePeerInfo& info)
{
    QMutexLocker locker(&mLock);
    const PeripheralState* state = FindLocked(address);
    if (!mAvailable || !state) {
        return false;
    }
    info.name = state->peripheral.systemName;
    info.connected = state->peripheral.heldElsewhere;
    for (const SimulatedBleLink* link : qAsConst(mLinks)) {
        // Counts as connected when held elsewhere or when any link opened here is connected.
        info.connected = info.connected || (link->Address() == address && link->ConnectedLocked());
    }
    return true;
}

// Returns null only without an adapter. An unknown or unreachable address still gets a link, and
// the failure shows in DiscoverServices.
std::unique_ptr<IBleLink> SimulatedBleRadio::OpenLink(uint64_t address)
{
    if (!mAvailable) {
        return nullptr;
    }
    auto link = std::make_unique<SimulatedBleLink>(*this, address);
    QMutexLocker locker(&mLock);
    // The caller owns the link; the radio keeps a plain pointer, which the link's destructor takes
    // out again.
    mLinks.append(link.get());
    return link;
}
