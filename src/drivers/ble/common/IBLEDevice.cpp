/*
 * Holds what devices share whatever their transport: link state with its staleness test, a short
 * ring of signal samples, and the hand-over of events to a sink. Operations that need a link
 * simply answer false here. Each delivery is entered in one process-wide list before the sink is
 * called and removed afterwards; replacing a sink swaps the pointer under that list's mutex and
 * then waits for the old sink's entries on other threads. The samples have a mutex of their own.
 */
#include "drivers/ble/common/IBLEDevice.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The events being handed to sinks right now, by every device: to which sink, on which thread.
struct SinkDeliveries
{
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::pair<const IBLEDeviceEvents*, std::thread::id>> running;

    // The caller holds the mutex. Entries of the calling thread do not count, or a sink detaching
    // itself inside its own event would wait for itself for ever.
    bool OnOtherThreads(const IBLEDeviceEvents* sink) const
    {
        const std::thread::id self = std::this_thread::get_id();
        return std::any_of(running.begin(), running.end(),
                           [&](const auto& entry) { return entry.first == sink && entry.second != self; });
    }
};

// One list serves all devices because AwaitDeliveries is given only a sink and cannot tell which
// device is calling it.
SinkDeliveries& Deliveries()
{
    static SinkDeliveries deliveries;
    return deliveries;
}

// A sink in a long event is waited for however long it takes: freeing it early would be worse.
void WaitForOtherThreads(SinkDeliveries& deliveries, std::unique_lock<std::mutex>& lock,
                         const IBLEDeviceEvents* sink)
{
    // The wait releases the lock while it sleeps, which lets EndDelivery remove its entry. The two
    // seconds only pace the message; the loop ends when the sink is free.
    while (!deliveries.ended.wait_for(lock, std::chrono::seconds(2),
                                      [&] { return !deliveries.OnOtherThreads(sink); })) {
        qDebug("A Bluetooth LE device event is still being delivered; still waiting to let it go");
    }
}

} // namespace

IBLEDevice::IBLEDevice(const IBLETickSource* ticks)
    : mTicks(ticks != nullptr ? ticks : &SystemBLETickSource())
{
    // Counts as seen from birth, so a new device is not stale before its first advertisement is
    // recorded.
    mLastSeenMs = mTicks->NowMs();
    mRssiRing.reserve(kRssiSlots);
}

IBLEDevice::~IBLEDevice() = default;

bool IBLEDevice::Connect(int /*timeoutMs*/)
{
    return false;
}

bool IBLEDevice::Disconnect()
{
    // The time is renewed before mConnected is cleared: in the other order a sweep in between
    // could find the device unconnected with an old time and judge it stale.
    mLastSeenMs = NowMs();
    mDiscovered = false;
    mConnected = false;
    mClaimed = false;
    return false;
}

bool IBLEDevice::IsConnected()
{
    return false;
}

bool IBLEDevice::IsStale(uint64_t nowMs)
{
    if (mConnected) {
        return false;
    }
    // Unsigned on purpose: a tick from before lastSeenMs wraps to a huge age, as the counter does.
    return nowMs - mLastSeenMs.load() > mStaleAfterMs.load();
}

bool IBLEDevice::EnableNotifications(uint32_t /*charId*/, int /*enable*/)
{
    return false;
}

int32_t IBLEDevice::GetAverageRssi()
{
    QMutexLocker lock(&mRssiMutex);
    if (mRssiRing.isEmpty()) {
        return kDefaultRssi;
    }
    int64_t sum = 0;
    for (const RssiSample& sample : mRssiRing) {
        sum += sample.rssi;
    }
    // Integer division cuts toward zero: samples of -61 and -62 average to -61.
    return static_cast<int32_t>(sum / mRssiRing.size());
}

double IBLEDevice::GetDistance()
{
    int32_t txAverage = -1;
    {
        // This scope must close before GetAverageRssi is called, since that locks the same
        // non-recursive mutex.
        QMutexLocker lock(&mRssiMutex);
        if (!mRssiRing.isEmpty()) {
            int64_t sum = 0;
            for (const RssiSample& sample : mRssiRing) {
                sum += sample.txPower;
            }
            txAverage = static_cast<int32_t>(sum / mRssiRing.size());
        }
    }
    // A transmit power of -4 and an RSSI of -64 give 10^(60/20) = 1000 metres. With no samples the
    // defaults -1 and -64 still give a figure, about 1413.
    return std::pow(10.0, (double(txAverage) - double(GetAverageRssi())) / 20.0);
}

void IBLEDevice::AddRssiSample(int32_t rssi, int32_t txPower)
{
    QMutexLocker lock(&mRssiMutex);
    AddRssiSampleLocked(rssi, txPower);
}

// The caller holds mRssiMutex. While the ring fills, mRingIndex equals its size; after the fifth
// sample it wraps to 0, so the sixth overwrites the oldest. Emptying the ring therefore has to
// reset the index as well.
void IBLEDevice::AddRssiSampleLocked(int32_t rssi, int32_t txPower)
{
    if (rssi == kNoRssi) {
        return;
    }
    if (mRssiRing.size() < kRssiSlots) {
        mRssiRing.append({rssi, txPower});
    } else {
        mRssiRing[mRingIndex] = {rssi, txPower};
    }
    mRingIndex = (mRingIndex + 1) % kRssiSlots;
}

RssiStatistics& IBLEDevice::GetRssiStatistics(RssiStatistics& out)
{
    QMutexLocker lock(&mRssiMutex);
    if (mRssiRing.isEmpty()) {
        out = {0, kDefaultRssi, kDefaultRssi, kDefaultRssi};
        return out;
    }
    int64_t sum = 0;
    int32_t minimum = 127;
    int32_t maximum = -128;
    for (const RssiSample& sample : mRssiRing) {
        sum += sample.rssi;
        minimum = std::min(minimum, sample.rssi);
        maximum = std::max(maximum, sample.rssi);
    }
    out.count = mRssiRing.size();
    out.average = static_cast<int32_t>(sum / out.count);
    out.minimum = minimum;
    out.maximum = maximum;
    return out;
}

void IBLEDevice::ResetRssiSamples()
{
    QMutexLocker lock(&mRssiMutex);
    const bool any = !mRssiRing.isEmpty();
    RssiSample latest{0, 0};
    if (any) {
        // The latest sample lies just before the next slot to write; index 0 with samples present
        // means a full ring, so it is the last slot.
        const int slot = mRingIndex == 0 ? mRssiRing.size() - 1 : mRingIndex - 1;
        latest = mRssiRing[slot];
    }
    mRingIndex = 0;
    mRssiRing.clear();
    mRssiRing.reserve(kRssiSlots);
    if (any) {
        // Uses the locked variant because the mutex is already held; the sample lands in slot 0.
        AddRssiSampleLocked(latest.rssi, latest.txPower);
    }
}

QVector<int32_t> IBLEDevice::RssiSamples() const
{
    QMutexLocker lock(&mRssiMutex);
    QVector<int32_t> values;
    values.reserve(mRssiRing.size());
    for (const RssiSample& sample : mRssiRing) {
        values.append(sample.rssi);
    }
    return values;
}

bool IBLEDevice::SendData(uint32_t /*charId*/, const uint8_t* /*bytes*/, int /*size*/)
{
    return false;
}

bool IBLEDevice::RecvDataReq(uint32_t /*charId*/, int /*size*/)
{
    return false;
}

bool IBLEDevice::DeliverData(uint32_t /*charId*/, const uint8_t* /*bytes*/, int /*size*/)
{
    return false;
}

void IBLEDevice::DeliverLinkError(int /*code*/) {}

void IBLEDevice::DeliverError(uint32_t /*charId*/, int /*code*/) {}

// The sink is read and registered under the same lock that SetEventSink swaps it under: once the swap
// is made, no new event reaches the old sink, and the ones under way are waited for.
IBLEDeviceEvents* IBLEDevice::BeginDelivery()
{
    SinkDeliveries& deliveries = Deliveries();
    std::lock_guard<std::mutex> lock(deliveries.mutex);
    IBLEDeviceEvents* sink = mSink.load();
    if (sink != nullptr) {
        // A nested event on the same thread adds a second entry, and each is removed by its own
        // EndDelivery.
        deliveries.running.emplace_back(sink, std::this_thread::get_id());
    }
    return sink;
}

void IBLEDevice::EndDelivery(IBLEDeviceEvents* sink)
{
    SinkDeliveries& deliveries = Deliveries();
    {
        std::lock_guard<std::mutex> lock(deliveries.mutex);
        const auto entry =
            std::make_pair(static_cast<const IBLEDeviceEvents*>(sink), std::this_thread::get_id());
        // Searches from the back to take this thread's newest entry for the sink;
        // next(found).base() is the forward iterator to that same element, as erase needs.
        const auto found = std::find(deliveries.running.rbegin(), deliveries.running.rend(), entry);
        if (found != deliveries.running.rend()) {
            deliveries.running.erase(std::next(found).base());
        }
    }
    // Wakes every waiter, since each may be waiting for a different sink and must check its own
    // condition.
    deliveries.ended.notify_all();
}

void IBLEDevice::SetEventSink(IBLEDeviceEvents* sink)
{
    SinkDeliveries& deliveries = Deliveries();
    std::unique_lock<std::mutex> lock(deliveries.mutex);
    IBLEDeviceEvents* old = mSink.exchange(sink);
    // Setting the same sink again does not wait, as it stays in use.
    if (old != nullptr && old != sink) {
        WaitForOtherThreads(deliveries, lock, old);
    }
}

void IBLEDevice::AwaitDeliveries(const IBLEDeviceEvents* sink)
{
    SinkDeliveries& deliveries = Deliveries();
    std::unique_lock<std::mutex> lock(deliveries.mutex);
    // Nothing is detached here, so a device still holding the sink could begin a new event after
    // the return; detach it first.
    WaitForOtherThreads(deliveries, lock, sink);
}

void IBLEDevice::ApplyAdvertisedName(const AdvertisedName& parsed)
{
    mName = parsed.name;
    mInterfaceType = parsed.interfaceType;
    mInterfaceSubType = parsed.interfaceSubType;
    mNameFlagA = parsed.nameFlagA;
    mNameFlagB = parsed.nameFlagB;
}
