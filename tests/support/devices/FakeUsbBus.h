#pragma once

#include "platform/usb/IUsbHost.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <climits>
#include <map>
#include <memory>

class FakeUsbHandle;

// A simulated USB device with the state its transfers read and change: data waiting on IN
// endpoints, bytes written to OUT endpoints (looped back to the matching IN endpoint), the maker's
// product-id request and the loader chip's memory and CPU-reset register. Subclass and override
// OnControl and OnWrite to speak another device's protocol. Thread-safe.
class FakeUsbDevice
{
public:
    FakeUsbDevice(uint16_t vendorId, uint16_t productId, bool highSpeed = true);
    virtual ~FakeUsbDevice() = default;

    uint16_t VendorId() const { return mVendorId.load(); }
    uint16_t ProductId() const { return mProductId.load(); }
    bool HighSpeed() const { return mHighSpeed; }

    // Opens fail with this error until it is None again.
    void RefuseOpen(UsbOpenError error);
    int OpenAttempts() const;
    int OpenHandles() const;
    // The answer to the product-id request: the id's first replyLength bytes; -1 stalls.
    void SetQueriedProductId(int productId, int replyLength = 2);
    // The chip stalls the request that holds its CPU in reset.
    void RefuseReset(bool refuse);
    QByteArray LoaderMemory() const;
    // Values written to the CPU-reset register, oldest first.
    QVector<uint8_t> CpuResetWrites() const;
    // Bytes the device sends next on an IN endpoint.
    void QueueIn(uint8_t endpoint, const QByteArray& bytes);
    // Bytes waiting to be read from an IN endpoint.
    int QueuedIn(uint8_t endpoint) const;
    // Bytes written to an OUT endpoint and not looped back.
    QByteArray Written(uint8_t endpoint) const;
    // Readers waiting for data on the device right now.
    int BlockedReads() const;

protected:
    // Device side of a control transfer, called with the device's lock held.
    virtual UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                        uint8_t* data, int length, int* actual);
    // Device side of a write to an OUT endpoint, called with the lock held. By default the bytes come
    // back on the IN endpoint of the same number.
    virtual void OnWrite(uint8_t endpoint, const QByteArray& bytes);
    // Device side of the start of a read from an IN endpoint, called with the lock held: anything but
    // Completed fails the read at once.
    virtual UsbTransferStatus OnReadStart(uint8_t /*endpoint*/) { return UsbTransferStatus::Completed; }
    // The most one read from the endpoint moves, called with the lock held: a device that splits its data
    // into pieces of its own sizes.
    virtual int ReadPieceLimit(uint8_t /*endpoint*/) { return INT_MAX; }
    // Whether a read finding the endpoint empty ends at once with no bytes (a zero-length packet), called
    // with the lock held.
    virtual bool EndsEmptyRead(uint8_t /*endpoint*/) { return false; }
    void QueueInLocked(uint8_t endpoint, const QByteArray& bytes);
    // Takes up to length bytes waiting on an IN endpoint: a device that also hands them out by request.
    QByteArray TakeInLocked(uint8_t endpoint, int length);
    // Drops what the endpoint still holds for the host.
    void DiscardInLocked(uint8_t endpoint) { mIn.erase(endpoint); }
    // The lock OnControl, OnWrite and the read hooks are called with, for a subclass's own state.
    QMutex& DeviceLock() const { return mLock; }
    // Whether the loader chip holds its CPU in reset, with the lock held.
    bool CpuHeldLocked() const { return mCpuHeld; }
    const QByteArray& LoaderMemoryLocked() const { return mLoaderMemory; }
    // A device that enumerates under other ids after a restart; only while it is off the bus.
    void SetIds(uint16_t vendorId, uint16_t productId)
    {
        mVendorId.store(vendorId);
        mProductId.store(productId);
    }

private:
    friend class FakeUsbBus;
    friend class FakeUsbHandle;

    std::atomic<uint16_t> mVendorId;
    std::atomic<uint16_t> mProductId;
    const bool mHighSpeed;

    mutable QMutex mLock;
    QWaitCondition mChanged;
    bool mPlugged = false;
    UsbOpenError mOpenError = UsbOpenError::None;
    int mOpenAttempts = 0;
    int mOpenHandles = 0;
    int mBlockedReads = 0;
    int mQueriedProductId = -1;
    int mProductIdReplyLength = 2;
    bool mRefuseReset = false;
    bool mCpuHeld = false;
    QByteArray mLoaderMemory;
    QVector<uint8_t> mCpuResetWrites;
    std::map<uint8_t, QByteArray> mIn;
    std::map<uint8_t, QByteArray> mOut;
};

// A simulated set of buses that devices are plugged into and pulled from; every plug gives the
// device a new bus address, as a real bus does. Like a real device, one opened and claimed by one
// handle refuses a second open with Busy.
class FakeUsbBus : public IUsbHost
{
public:
    // Plugs the device into the port ("1-2.3"); a device already in that port is pulled first.
    void Plug(const QString& portPath, std::shared_ptr<FakeUsbDevice> device);
    // Pulls the device: its pending transfers end with NoDevice and later ones fail.
    void Unplug(const QString& portPath);

    std::vector<UsbDeviceInfo> ListDevices(const std::vector<uint16_t>& vendorIds) override;
    std::unique_ptr<IUsbDeviceHandle> Open(const UsbDeviceInfo& device, UsbOpenError& error,
                                           QString& detail) override;

private:
    struct Port
    {
        QString path;
        int address = 0;
        std::shared_ptr<FakeUsbDevice> device;
    };

    QMutex mLock;
    std::vector<Port> mPorts; // in plug order
    int mLastAddress = 0;
};
