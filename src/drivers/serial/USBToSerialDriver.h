#pragma once

#include "drivers/api/ISerialPort.h"
#include "drivers/serial/ByteFifo.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

class UsbDriver;

// The maker's USB serial bridge (product 0x0100) as a serial port: a data thread reads the device's
// bulk IN pipe into a FIFO that ReadData serves; settings and writes go out as vendor requests and
// bulk writes. It never opens or closes anything itself: its device lives as long as its UsbDriver.
class USBToSerialDriver : public ISerialPort, public QThread
{
public:
    static constexpr int kFifoCapacity = 65536;
    // The write error after a failed write.
    static constexpr int kWriteFailed = 6;

    explicit USBToSerialDriver(bool startThread);
    // Stops the data thread and waits for it to end.
    ~USBToSerialDriver() override;

    bool OpenPort(const QString&) override { return true; }
    bool IsOpen() const override { return true; }
    // Only the rate is used.
    bool Configure(unsigned baud, int parity, unsigned dataBits, unsigned stopBits) override;
    void Flush() override;
    void PurgeRx() override;
    void PurgeTx() override;
    bool ReadData(char* buffer, unsigned size, int* count, int timeoutMs) override;
    bool WriteData(const char* data, unsigned size) override;
    UsbDriver* GetUsbDriver() const override;
    void Stop() override { StopThread(); }

    // Binds the device (the null driver for null) and starts streaming.
    bool SetUsbDriver(UsbDriver* driver);
    bool StartThread();
    // True once the data thread has ended; it is unblocked and waited for as long as it takes.
    bool StopThread();
    void StartStreaming();
    void StopStreaming();
    void ClearReceiveBuffer();
    int GetWriteError() const { return mWriteError; }

    bool SetBaudRate(unsigned rate);
    bool SetBrgDivisor(unsigned divisor);
    bool SetFlowControl(bool rts, bool cts);
    bool SetLineFormat(unsigned dataBits, bool option0, bool option1);
    bool Purge(bool rx, bool tx);
    // Request 0x17; the words are set on a 4-byte answer.
    bool GetStatus(uint16_t* word0, uint16_t* word1);

protected:
    void run() override;

private:
    bool Request(uint8_t request, uint16_t value);
    void WakeIdle();
    // Wakes a reader in ReadData once the FIFO holds what it waits for.
    void NotifyReader();
    int FifoCount();

    std::atomic<UsbDriver*> mControl; // not owned; the shared null driver until bound
    std::atomic<UsbDriver*> mStream;  // not owned; the control driver's stream driver
    std::atomic<bool> mRunning{false};
    ByteFifo mFifo{kFifoCapacity};
    QMutex mFifoLock; // guards mFifo; a plain lock, so no chunk is lost to a busy consumer
    QMutex mDataMutex;
    QWaitCondition mDataCondition;
    QMutex mIdleMutex;
    QWaitCondition mIdleCondition;
    bool mIdleWake = false; // guarded by mIdleMutex
    std::atomic<bool> mStop{false};
    std::atomic<int> mWanted{0};
    std::atomic<bool> mStreaming{false};
    std::atomic<bool> mOverflow{false};
    std::atomic<int> mWriteError{0};
};
