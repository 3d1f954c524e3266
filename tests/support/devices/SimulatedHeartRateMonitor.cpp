/*
 * Builds measurement packets and pushes them through the dongle, either on request or from a
 * worker thread. mLock guards the rate, format, intervals, stop flag and delivery count, so
 * settings changed while the thread runs show up in its next packet. NotifyNow and Run both end in
 * NotifyRaw, which takes that lock itself and must be called without it.
 */
#include "support/devices/SimulatedHeartRateMonitor.h"

#include <chrono>

const QByteArray SimulatedHeartRateMonitor::kServiceUuid = QByteArray::fromHex("0d18");
const QByteArray SimulatedHeartRateMonitor::kMeasurementUuid = QByteArray::fromHex("372a");

SimulatedHeartRateMonitor::SimulatedHeartRateMonitor(SimulatedDongle& dongle, const QByteArray& name,
                                                     const QByteArray& address)
    : mDongle(dongle)
{
    SimulatedPeripheral strap;
    strap.address = address;
    strap.advertisement = SimulatedPeripheral::NameAd(name);
    strap.services = {{QByteArray::fromHex("0018"), {{QByteArray::fromHex("002a"), name}}},
                      {kServiceUuid, {{kMeasurementUuid, Measurement(0, false)}}}};
    mIndex = mDongle.AddPeripheral(strap);
}

SimulatedHeartRateMonitor::~SimulatedHeartRateMonitor()
{
    // Destroying a thread that is still joinable would terminate the program.
    Stop();
}

QByteArray SimulatedHeartRateMonitor::Measurement(int bpm, bool wide, bool contact,
                                                  const QVector<uint16_t>& rr)
{
    // A rate of 300 with wide and contact set gives flags 0x07 and the bytes 07 2C 01. Without
    // wide only the low byte 2C is sent, so rates above 255 wrap.
    uint8_t flags = wide ? 0x01 : 0x00;
    if (contact) {
        flags |= 0x06;
    }
    if (!rr.isEmpty()) {
        flags |= 0x10;
    }
    QByteArray bytes(1, char(flags));
    bytes.append(char(bpm & 0xFF));
    if (wide) {
        bytes.append(char((bpm >> 8) & 0xFF));
    }
    for (uint16_t interval : rr) {
        // Low byte first: an interval of 1024, one second, becomes 00 04.
        bytes.append(char(interval & 0xFF));
        bytes.append(char(interval >> 8));
    }
    return bytes;
}

bool SimulatedHeartRateMonitor::Advertise()
{
    return mDongle.Advertise(mIndex);
}

void SimulatedHeartRateMonitor::SetHeartRate(int bpm)
{
    std::lock_guard<std::mutex> lock(mLock);
    mBpm = bpm;
}

void SimulatedHeartRateMonitor::SetWideFormat(bool wide)
{
    std::lock_guard<std::mutex> lock(mLock);
    mWide = wide;
}

void SimulatedHeartRateMonitor::SetRRIntervals(const QVector<uint16_t>& rr)
{
    std::lock_guard<std::mutex> lock(mLock);
    mRR = rr;
}

void SimulatedHeartRateMonitor::Start(int intervalMs)
{
    // A running thread must be joined first, because assigning to a joinable std::thread
    // terminates the program. The flag is then cleared before the new thread starts, or Run would
    // return at once.
    Stop();
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStop = false;
    }
    mThread = std::thread([this, intervalMs] { Run(intervalMs); });
}

void SimulatedHeartRateMonitor::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Set under the lock so that the worker cannot miss the wake-up between testing the flag
        // and going to sleep.
        mStop = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) {
        mThread.join();
    }
}

void SimulatedHeartRateMonitor::Run(int intervalMs)
{
    std::unique_lock<std::mutex> lock(mLock);
    while (!mStop) {
        const QByteArray bytes = Measurement(mBpm, mWide, true, mRR);
        // NotifyRaw locks mLock to count the delivery, so keeping this non-recursive mutex locked
        // would deadlock.
        lock.unlock();
        NotifyRaw(bytes);
        lock.lock();
        // The first packet goes out before any wait. Setting mStop ends the wait early, so Stop
        // need not sit out a long interval.
        mWake.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return mStop; });
    }
}

bool SimulatedHeartRateMonitor::NotifyNow()
{
    QByteArray bytes;
    {
        std::lock_guard<std::mutex> lock(mLock);
        bytes = Measurement(mBpm, mWide, true, mRR);
    }
    return NotifyRaw(bytes);
}

bool SimulatedHeartRateMonitor::NotifyRaw(const QByteArray& bytes)
{
    const bool sent = mDongle.Notify(mIndex, kMeasurementUuid, bytes);
    if (sent) {
        std::lock_guard<std::mutex> lock(mLock);
        ++mDelivered;
    }
    return sent;
}

bool SimulatedHeartRateMonitor::DropLink(uint16_t reason)
{
    return mDongle.DropLink(mIndex, reason);
}

int SimulatedHeartRateMonitor::Delivered() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mDelivered;
}
