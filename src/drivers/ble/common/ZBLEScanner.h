#pragma once

#include "drivers/ble/common/BLETickSource.h"
#include "drivers/ble/common/IBLEScanner.h"

#include <QMutex>
#include <QVector>

#include <atomic>

// The device list that every scanner shares: creation by the transport's thread, lookups by the
// hardware root, stale sweeps and removal all run under one mutex.
class ZBLEScanner : public IBLEScanner
{
public:
    // Null ticks use the system clock.
    explicit ZBLEScanner(const IBLETickSource* ticks = nullptr);
    // Deletes every device, last first.
    ~ZBLEScanner() override;

    bool StartScan() override;
    bool StopScan() override;
    bool IsScanning() override;
    // Answers false: a transport that can advertise overrides it.
    bool Advertise(const QString& name) override;
    void GetDevices(QVector<BLEScanRecord>& records) override;
    IBLEDevice* FindDevice(const QString& name) override;
    void DetachConnectedSinks() override;
    void Sleep() override;
    void Resume() override;
    void RemoveDevice(IBLEDevice* device) override;

    const IBLETickSource& Ticks() const { return *mTicks; }
    // Takes ownership and appends under the mutex.
    void AddDevice(IBLEDevice* device);
    int DeviceCount();

    // Sorts by name in UTF-16 code units, case-sensitive, keeping the order of equal names.
    static void SortRecords(QVector<BLEScanRecord>& records);

protected:
    // Deletes unconnected, unclaimed devices not heard for their staleAfterMs and refreshes connected
    // ones. The caller holds mMutex.
    void SweepStaleDevices();
    // The first device of exactly that name without claiming it. The caller holds mMutex.
    IBLEDevice* FindDeviceLocked(const QString& name) const;
    // One record with the fields every relay-backed scanner reports.
    static BLEScanRecord RecordOf(IBLEDevice& device);

    const IBLETickSource* mTicks; // not owned; outlives the scanner
    QMutex mMutex;
    QVector<IBLEDevice*> mDevices; // owned: deleted when dropped
    std::atomic<bool> mScanning{false};
    std::atomic<bool> mResumeAfterSleep{false};
};
