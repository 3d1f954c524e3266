/*
 * Keeps the list of discovered devices and runs lookups, snapshots, stale sweeps and removal over
 * it under one mutex. A transport adds devices with AddDevice; GetDevices first sweeps, then
 * copies each survivor into a record and sorts the records outside the lock. FindDevice claims
 * what it returns, which exempts it from later sweeps. Two atomic flags hold the scan state and
 * whether Resume should restart it.
 */
#include "drivers/ble/common/ZBLEScanner.h"

#include "drivers/ble/common/IBLEDevice.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

ZBLEScanner::ZBLEScanner(const IBLETickSource* ticks)
    : mTicks(ticks != nullptr ? ticks : &SystemBLETickSource())
{
}

ZBLEScanner::~ZBLEScanner()
{
    QMutexLocker lock(&mMutex);
    while (!mDevices.isEmpty()) {
        delete mDevices.takeLast();
    }
}

bool ZBLEScanner::StartScan()
{
    {
        // Restarts each device's silence from now; otherwise a pause between scans would count as
        // silence and the next sweep could delete devices before they are heard again.
        QMutexLocker lock(&mMutex);
        const uint64_t now = mTicks->NowMs();
        for (IBLEDevice* device : mDevices) {
            device->mLastSeenMs = now;
            device->ResetRssiSamples();
        }
    }
    mScanning = true;
    return true;
}

// The caller must not hold mMutex, which is not recursive.
bool ZBLEScanner::StopScan()
{
    mScanning = false;
    // Waits out any walk over the list that began while scanning.
    mMutex.lock();
    mMutex.unlock();
    return true;
}

bool ZBLEScanner::IsScanning()
{
    return mScanning;
}

bool ZBLEScanner::Advertise(const QString& /*name*/)
{
    return false;
}

BLEScanRecord ZBLEScanner::RecordOf(IBLEDevice& device)
{
    BLEScanRecord record;
    record.name = device.mName;
    record.interfaceType = device.mInterfaceType;
    record.interfaceSubType = device.mInterfaceSubType;
    record.rssi = device.GetAverageRssi();
    record.distance = device.GetDistance();
    record.connected = device.mConnected;
    record.inUse = device.EventSink() != nullptr;
    record.nameFlagA = device.mNameFlagA;
    return record;
}

void ZBLEScanner::GetDevices(QVector<BLEScanRecord>& records)
{
    {
        QMutexLocker lock(&mMutex);
        SweepStaleDevices();
        for (IBLEDevice* device : mDevices) {
            records.append(RecordOf(*device));
        }
    }
    SortRecords(records);
}

void ZBLEScanner::SortRecords(QVector<BLEScanRecord>& records)
{
    // QString's operator< compares UTF-16 code units, which is the order both programs agree on.
    std::stable_sort(records.begin(), records.end(),
                     [](const BLEScanRecord& a, const BLEScanRecord& b) { return a.name < b.name; });
}

IBLEDevice* ZBLEScanner::FindDeviceLocked(const QString& name) const
{
    for (IBLEDevice* device : mDevices) {
        if (device->mName == name) {
            return device;
        }
    }
    return nullptr;
}

IBLEDevice* ZBLEScanner::FindDevice(const QString& name)
{
    QMutexLocker lock(&mMutex);
    IBLEDevice* device = FindDeviceLocked(name);
    if (device != nullptr) {
        // Covers the pointer about to leave the lock: the sweep skips claimed devices, though
        // RemoveDevice still deletes them.
        device->mClaimed = true;
    }
    return device;
}

void ZBLEScanner::DetachConnectedSinks()
{
    QMutexLocker lock(&mMutex);
    for (IBLEDevice* device : mDevices) {
        if (device->IsConnected()) {
            device->SetEventSink(nullptr);
        }
    }
}

void ZBLEScanner::Sleep()
{
    qInfo().noquote() << "KorvoBLE ZBLEScanner::Sleep";
    if (mScanning) {
        mResumeAfterSleep = true;
        StopScan();
    }
}

void ZBLEScanner::Resume()
{
    qInfo().noquote() << "KorvoBLE ZBLEScanner::Resume";
    // The exchange clears the flag as it reads it, so only a Sleep that stopped a running scan
    // leads to a restart, and a second Resume does nothing.
    if (mResumeAfterSleep.exchange(false)) {
        StartScan();
    }
}

void ZBLEScanner::RemoveDevice(IBLEDevice* device)
{
    QMutexLocker lock(&mMutex);
    if (device == nullptr) {
        while (!mDevices.isEmpty()) {
            delete mDevices.takeLast();
        }
        return;
    }
    // A pointer not in the list is ignored without being dereferenced. The device's destructor
    // runs under mMutex, so it must not call back into methods that lock it.
    for (int i = mDevices.size() - 1; i >= 0; --i) {
        if (mDevices[i] == device) {
            mDevices.remove(i);
            delete device;
            return;
        }
    }
}

void ZBLEScanner::AddDevice(IBLEDevice* device)
{
    if (device == nullptr) {
        return;
    }
    QMutexLocker lock(&mMutex);
    mDevices.append(device);
}

int ZBLEScanner::DeviceCount()
{
    QMutexLocker lock(&mMutex);
    return mDevices.size();
}

void ZBLEScanner::SweepStaleDevices()
{
    const uint64_t now = mTicks->NowMs();
    // Backwards, so removing an entry shifts only those already visited.
    for (int i = mDevices.size() - 1; i >= 0; --i) {
        IBLEDevice* device = mDevices[i];
        if (device->IsStale(now) && !device->mClaimed) {
            mDevices.remove(i);
            delete device;
        } else if (device->mConnected) {
            // After the link drops, silence is thus counted from the last sweep that found the
            // device connected.
            device->mLastSeenMs = now;
        }
    }
}
