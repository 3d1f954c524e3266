#pragma once

#include "drivers/api/ISerialPortEvents.h"
#include "drivers/ble/common/ZBLEScanner.h"
#include "drivers/bled/BGAPICodec.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class BLEDDevice;
class ISerialPorts;
class SerialPort;

// How long the dongle transport waits for each step; tests shorten them.
struct BLEDTimings
{
    int responseMs = 5000;
    int connectMs = 6000;
    int serviceEventMs = 2000;
    int discoveryMs = 6000;
    int disconnectPollMs = 300;
    int disconnectPolls = 10;
    int advertiseStepMs = 200;
    int activeScanSeconds = 5;
    int activeScanTickMs = 1000;
    int staleAfterMs = 5000;
};

// The scanner that runs on the USB Bluetooth LE dongle: it finds the dongle's serial port, sends
// commands one at a time (each waits for its response), turns scan responses into devices and hands
// every event to its device on the event thread.
class BLEDScanner : public ZBLEScanner, private ISerialPortEvents
{
public:
    // Without serial ports: it never finds a dongle.
    explicit BLEDScanner(const IBLETickSource* ticks = nullptr);
    // ports must outlive the scanner; null ticks use the system clock.
    BLEDScanner(ISerialPorts& ports, const IBLETickSource* ticks = nullptr,
                BLEDTimings timings = BLEDTimings());
    // Deletes the devices, closes the port, then joins every thread.
    ~BLEDScanner() override;

    bool StartScan() override;
    bool StopScan() override;
    bool Advertise(const QString& name) override;
    void GetDevices(QVector<BLEScanRecord>& records) override;

    // True while the dongle's port is open: the hardware root reads it to tell the dongle is in use.
    virtual bool HasPort();
    // Sends one command packet and waits for the next response; false when the port is closed, the
    // write failed or no response came in time.
    bool SendCommand(const QByteArray& packet);
    // Ends and restarts discovery when the scanner was scanning.
    void RestartDiscovery(bool wasScanning);
    const BLEDTimings& Timings() const { return mTimings; }

    // Frames received bytes and runs every message's handler on the calling thread, events included:
    // replays recorded dongle traffic without a port or threads.
    void ReplayStream(const char* data, int count);

    // The caller holds the list mutex.
    BLEDDevice* FindDeviceByAddress(const QByteArray& address) const;
    BLEDDevice* FindDeviceByConnection(int32_t connection) const;

private:
    void OnSerialData(const char* data, int count) override;
    void OnSerialError(int code) override;
    void EventLoop();
    void ActiveScan();
    void StartActiveScanThread();
    void StopActiveScanThread();
    // Runs the effect of one received response or event.
    void Dispatch(const BGAPI::Packet& packet);
    void OnScanResponse(const QByteArray& payload);
    void OnSystemBoot();
    void ReleaseWaitingSender();
    void OnDeviceEvent(const BGAPI::Packet& packet);

    ISerialPorts* mPorts; // not owned; null: no dongle to find
    const BLEDTimings mTimings;
    QMutex mPortMutex;
    std::unique_ptr<SerialPort> mPort; // owned; made at the first StartScan, kept until the end
    std::atomic<SerialPort*> mOpenPort{nullptr};
    QString mPortName;
    BGAPI::PacketReader mReader; // the port's receive thread only

    QMutex mCommandMutex; // one command in flight
    QMutex mResponseMutex;
    QWaitCondition mResponseCondition;
    bool mAwaitingResponse = false;

    std::atomic<bool> mStopThreads{false};
    QMutex mEventMutex;
    QWaitCondition mEventCondition;
    QList<QByteArray> mEventQueue;
    std::unique_ptr<QThread> mEventThread;

    QMutex mActiveScanMutex; // guards the thread object and the wake-up
    QWaitCondition mActiveScanWake;
    std::unique_ptr<QThread> mActiveScanThread;
    std::atomic<int> mActiveScanSeconds{0};
    std::atomic<bool> mNeedActiveScan{false};
};
