#pragma once

#include "core/ids/ZStopwatch.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "hardware/interfaces/KorvoInterface.h"

#include <QMutex>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>

class IBLEDevice;
class StandardBLEInterface;

// Takes the heart-rate samples of its interface at the sensor's period.
class BleIfaceSampleThread : public QThread
{
public:
    explicit BleIfaceSampleThread(StandardBLEInterface& owner) : mOwner(owner) {}

protected:
    void run() override;

private:
    StandardBLEInterface& mOwner;
};

// A Bluetooth LE heart-rate monitor that speaks the standard profile (interface type 24): it follows
// the Heart Rate Measurement notifications, keeps the latest rate, and its own thread turns that into
// samples at the sensor's period, however fast the device notifies. The device belongs to the scanner
// that found it; notifications arrive on the transport's thread.
class StandardBLEInterface : public KorvoInterface, public IBLEDeviceEvents
{
public:
    // The heart-rate measurement characteristic 0x2A37 in its identifier form.
    static constexpr uint32_t kHeartRateMeasurementId = 0x372A;

    explicit StandardBLEInterface(int32_t type = 24);
    ~StandardBLEInterface() override;

    // An empty name disconnects and stops reconnecting; otherwise the named device is looked up on
    // the relay's scanner, then the dongle's, connected and subscribed.
    bool ConnectTo(const QString& name) override;
    bool IsConnected() const override;
    QString GetConnectionName() const override;
    void PollForConnections() override;
    void PollForData() override;
    bool PrepareSampling() override;
    bool StartSampling(int32_t startTime) override;
    void StopSampling() override;
    bool IsInUse() const override { return true; }
    int32_t GetBatteryPercent() const override { return mBatteryLevel; }
    bool IsBatteryLow() const override { return mBatteryLow; }
    int32_t GetLastError() const { return mErrorCode; }
    // One sample of the latest rate as a single read.
    bool ReadSingleValue(Halyx::IMeasurement* measurement) override;
    // Whole microseconds, at least one second, for a sensor of this interface; 0 for any other.
    double GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool burst) const override;
    void ResetInterface() override;

    // IBLEDeviceEvents, on the transport's thread.
    void OnData(uint32_t charId, const uint8_t* bytes, int size) override;
    void OnLinkError(int) override {}
    void OnError(uint32_t, int) override {}
    void OnConnected() override {}
    void OnDisconnected(int code) override;

    double GetHeartRate() const { return mHeartRate.load(); }
    // Samples taken and not yet handed to the sensor.
    int QueuedSampleCount() const;

private:
    friend class BleIfaceSampleThread;
    void SampleLoop();
    // Ends the sampler thread, waiting as long as it takes.
    void StopSampler();
    Halyx::ISensor* ChannelSensor(int index) const;
    bool HoldsSensor(const Halyx::ISensor* sensor) const;
    IBLEDevice* CurrentDevice() const;
    // The device, no longer the interface's.
    IBLEDevice* TakeDevice();
    // Feeds one sample of the rate as two little-endian bytes.
    bool FeedRate(Halyx::ISensor* sensor, double rate, bool singleRead);
    void RaiseConnectionEvents(bool connected);

    QString mAddress;
    mutable QMutex mDeviceLock;        // guards mDevice and mLostDevice against the transport's thread
    IBLEDevice* mDevice = nullptr;     // not owned: its scanner's
    IBLEDevice* mLostDevice = nullptr; // not owned: handed back to the scanners on the next poll
    QVector<double> mSamples;
    QVector<int32_t> mSensorIds;
    mutable QMutex mSamplesLock;
    std::atomic<bool> mSampling{false};
    int32_t mErrorCode = 0;
    bool mInUse = true;
    int32_t mBatteryLevel = 0;
    bool mBatteryLow = false;
    uint32_t mReconnectAtMs = 0;
    std::atomic<bool> mConnectedPending{false};
    std::atomic<bool> mDisconnectedPending{false};
    std::atomic<bool> mErrorPending{false};
    bool mAutoReconnect = false;
    BleIfaceSampleThread mSampler{*this};
    bool mStopSampler = false; // under mWaitLock
    double mNextSampleAtMs = 0.0;
    QMutex mWaitLock;
    QWaitCondition mWakeSampler;
    std::atomic<int32_t> mSamplePeriodMs{0};
    std::atomic<double> mHeartRate{0.0};
    ZStopwatch mStopwatch;
};
