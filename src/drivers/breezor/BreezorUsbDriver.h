#pragma once

#include "drivers/api/UsbDriver.h"
#include "drivers/serial/ByteFifo.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class ISerialPort;
class BreezorUsbDriver;

// The driver's receive thread: assembles the packets the interface sends.
class BreezorRecvThread : public QThread
{
public:
    explicit BreezorRecvThread(BreezorUsbDriver& driver) : mDriver(driver) {}

protected:
    void run() override;

private:
    BreezorUsbDriver& mDriver;
};

// The wireless interface reached over a classic Bluetooth serial link: vendor requests travel as
// framed packets, and the data it streams unasked wait in a FIFO for BulkRead.
class BreezorUsbDriver : public UsbDriver
{
public:
    // Makes the serial link when Open first needs one; null when there is none.
    using PortFactory = std::function<ISerialPort*()>;
    explicit BreezorUsbDriver(PortFactory portFactory = {});
    ~BreezorUsbDriver() override;

    uint16_t GetVendorId() const override { return 0x0945; }
    uint16_t GetProductId() const override { return static_cast<uint16_t>(mProductId); }
    bool IsHighSpeed() const override { return false; }
    QString GetDeviceId() const override;
    int GetConnectionType() const override { return 2; }
    int GetCurrentFrameNumber() const override { return 0; }
    bool VendorRequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length,
                         int* actual) override;
    bool VendorRequestOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* buffer,
                          int length) override;
    bool BulkRead(uint8_t endpoint, uint8_t* buffer, int length, int* actual) override;
    UsbDriver* GetStreamDriver() override { return this; }

    bool Open(const QString& name);
    bool IsPortOpen() const;
    bool SendRequestPacket(bool in, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                           int length);
    void ReceiveLoop();

private:
    bool WaitForReply(const char* timeoutMessage);
    void HandlePacket(const uint8_t* packet, int size, uint8_t sum);
    void ClosePort();

    PortFactory mPortFactory;
    std::atomic<int> mProductId{0};
    // Owned. Set once by Open, deleted under mPortMutex by the destructor; read without the lock,
    // since the receive thread holds it across a read that blocks until data come.
    std::atomic<ISerialPort*> mPort{nullptr};
    QMutex mRequestMutex;
    QMutex mFifoMutex;
    mutable QMutex mPortMutex;
    QMutex mWriteMutex;
    std::atomic<bool> mStopReceiver{false};
    ByteFifo mReceiveFifo{65536};
    std::unique_ptr<uint8_t[]> mSendBuffer;
    QWaitCondition mReplyCondition;
    QMutex mReplyMutex;
    // The reply hand-over, under mReplyMutex.
    int mPendingRequest = 0;
    uint8_t* mReplyBuffer = nullptr; // the caller's
    int mReplyLength = 0;
    BreezorRecvThread mRecvThread{*this};
};
