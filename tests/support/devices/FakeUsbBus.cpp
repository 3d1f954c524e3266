#include "support/devices/FakeUsbBus.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kProductIdRequest = 0xED;
constexpr uint8_t kLoaderWriteRequest = 0xA0;
constexpr uint16_t kCpuControlRegister = 0x7F92;

} // namespace

// One open handle: its own aborts and close; the data lives in the device.
class FakeUsbHandle : public IUsbDeviceHandle
{
public:
    explicit FakeUsbHandle(std::shared_ptr<FakeUsbDevice> device) : mDevice(std::move(device)) {}

    ~FakeUsbHandle() override
    {
        QMutexLocker lock(&mDevice->mLock);
        --mDevice->mOpenHandles;
    }

    UsbTransferStatus ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                      uint8_t* data, int length, int, int* actual) override
    {
        QMutexLocker lock(&mDevice->mLock);
        if (actual != nullptr) {
            *actual = 0;
        }
        if (const UsbTransferStatus ended = EndedLocked(); ended != UsbTransferStatus::Completed) {
            return ended;
        }
        return mDevice->OnControl(requestType, request, value, index, data, length, actual);
    }

    UsbTransferStatus PipeTransfer(uint8_t endpoint, uint8_t* data, int length, int timeoutMs,
                                   int* moved) override
    {
        QMutexLocker lock(&mDevice->mLock);
        int ignored = 0;
        int* actual = moved != nullptr ? moved : &ignored;
        *actual = 0;
        if ((endpoint & 0x80) == 0) {
            if (const UsbTransferStatus ended = EndedLocked(); ended != UsbTransferStatus::Completed) {
                return ended;
            }
            mDevice->OnWrite(endpoint, QByteArray(reinterpret_cast<const char*>(data), length));
            *actual = length;
            return UsbTransferStatus::Completed;
        }
        if (const UsbTransferStatus refused = mDevice->OnReadStart(endpoint);
            refused != UsbTransferStatus::Completed) {
            return refused;
        }
        const int aborts = mAborts[endpoint];
        QDeadlineTimer deadline = timeoutMs > 0 ? QDeadlineTimer(timeoutMs) : QDeadlineTimer::Forever;
        ++mDevice->mBlockedReads;
        mDevice->mChanged.wakeAll();
        UsbTransferStatus status = UsbTransferStatus::Completed;
        for (;;) {
            status = EndedLocked();
            if (status != UsbTransferStatus::Completed) {
                break;
            }
            if (mAborts[endpoint] != aborts) {
                status = UsbTransferStatus::Aborted;
                break;
            }
            QByteArray& waiting = mDevice->mIn[endpoint];
            if (!waiting.isEmpty()) {
                const int count =
                    std::min({length, static_cast<int>(waiting.size()), mDevice->ReadPieceLimit(endpoint)});
                std::copy(waiting.constBegin(), waiting.constBegin() + count, data);
                waiting.remove(0, count);
                *actual = count;
                break;
            }
            if (mDevice->EndsEmptyRead(endpoint)) {
                *actual = 0;
                break;
            }
            if (!mDevice->mChanged.wait(&mDevice->mLock, deadline)) {
                status = UsbTransferStatus::TimedOut;
                break;
            }
        }
        --mDevice->mBlockedReads;
        mDevice->mChanged.wakeAll();
        return status;
    }

    bool ClearHalt(uint8_t) override
    {
        QMutexLocker lock(&mDevice->mLock);
        return EndedLocked() == UsbTransferStatus::Completed;
    }

    bool AbortPipe(uint8_t endpoint) override
    {
        QMutexLocker lock(&mDevice->mLock);
        ++mAborts[endpoint];
        mDevice->mChanged.wakeAll();
        return !mClosed;
    }

    void Close() override
    {
        QMutexLocker lock(&mDevice->mLock);
        mClosed = true;
        mDevice->mChanged.wakeAll();
    }

private:
    UsbTransferStatus EndedLocked() const
    {
        if (mClosed) {
            return UsbTransferStatus::Aborted;
        }
        return mDevice->mPlugged ? UsbTransferStatus::Completed : UsbTransferStatus::NoDevice;
    }

    std::shared_ptr<FakeUsbDevice> mDevice;
    std::map<uint8_t, int> mAborts; // under the device's lock
    bool mClosed = false;           // under the device's lock
};

FakeUsbDevice::FakeUsbDevice(uint16_t vendorId, uint16_t productId, bool highSpeed)
    : mVendorId(vendorId), mProductId(productId), mHighSpeed(highSpeed)
{
}

void FakeUsbDevice::RefuseOpen(UsbOpenError error)
{
    QMutexLocker lock(&mLock);
    mOpenError = error;
}

int FakeUsbDevice::OpenAttempts() const
{
    QMutexLocker lock(&mLock);
    return mOpenAttempts;
}

int FakeUsbDevice::OpenHandles() const
{
    QMutexLocker lock(&mLock);
    return mOpenHandles;
}

void FakeUsbDevice::SetQueriedProductId(int productId, int replyLength)
{
    QMutexLocker lock(&mLock);
    mQueriedProductId = productId;
    mProductIdReplyLength = replyLength;
}

void FakeUsbDevice::RefuseReset(bool refuse)
{
    QMutexLocker lock(&mLock);
    mRefuseReset = refuse;
}

QByteArray FakeUsbDevice::LoaderMemory() const
{
    QMutexLocker lock(&mLock);
    return mLoaderMemory;
}

QVector<uint8_t> FakeUsbDevice::CpuResetWrites() const
{
    QMutexLocker lock(&mLock);
    return mCpuResetWrites;
}

void FakeUsbDevice::QueueIn(uint8_t endpoint, const QByteArray& bytes)
{
    QMutexLocker lock(&mLock);
    QueueInLocked(endpoint, bytes);
}

void FakeUsbDevice::QueueInLocked(uint8_t endpoint, const QByteArray& bytes)
{
    mIn[endpoint] += bytes;
    mChanged.wakeAll();
}

QByteArray FakeUsbDevice::TakeInLocked(uint8_t endpoint, int length)
{
    QByteArray& waiting = mIn[endpoint];
    const QByteArray taken = waiting.left(std::max(length, 0));
    waiting.remove(0, taken.size());
    mChanged.wakeAll();
    return taken;
}

int FakeUsbDevice::QueuedIn(uint8_t endpoint) const
{
    QMutexLocker lock(&mLock);
    const auto found = mIn.find(endpoint);
    return found == mIn.end() ? 0 : static_cast<int>(found->second.size());
}

QByteArray FakeUsbDevice::Written(uint8_t endpoint) const
{
    QMutexLocker lock(&mLock);
    const auto found = mOut.find(endpoint);
    return found == mOut.end() ? QByteArray() : found->second;
}

int FakeUsbDevice::BlockedReads() const
{
    QMutexLocker lock(&mLock);
    return mBlockedReads;
}

UsbTransferStatus FakeUsbDevice::OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t,
                                           uint8_t* data, int length, int* actual)
{
    if (requestType == kVendorIn && request == kProductIdRequest && mQueriedProductId >= 0) {
        const uint8_t reply[2] = {static_cast<uint8_t>(mQueriedProductId & 0xFF),
                                  static_cast<uint8_t>(mQueriedProductId >> 8)};
        const int count = std::min({length, mProductIdReplyLength, 2});
        std::copy(reply, reply + count, data);
        if (actual != nullptr) {
            *actual = count;
        }
        return UsbTransferStatus::Completed;
    }
    if (requestType == kVendorOut && request == kLoaderWriteRequest && value == kCpuControlRegister &&
        length == 1) {
        if (mRefuseReset) {
            return UsbTransferStatus::Stalled;
        }
        mCpuResetWrites.append(data[0]);
        mCpuHeld = (data[0] & 0x01) != 0;
        return UsbTransferStatus::Completed;
    }
    // The chip takes code only while its CPU is held.
    if (requestType == kVendorOut && request == kLoaderWriteRequest && mCpuHeld) {
        if (mLoaderMemory.size() < value + length) {
            mLoaderMemory.resize(value + length);
        }
        std::copy(data, data + length, mLoaderMemory.begin() + value);
        return UsbTransferStatus::Completed;
    }
    return UsbTransferStatus::Stalled;
}

void FakeUsbDevice::OnWrite(uint8_t endpoint, const QByteArray& bytes)
{
    mOut[endpoint] += bytes;
    QueueInLocked(static_cast<uint8_t>(endpoint | 0x80), bytes);
}

void FakeUsbBus::Plug(const QString& portPath, std::shared_ptr<FakeUsbDevice> device)
{
    Unplug(portPath);
    QMutexLocker lock(&mLock);
    {
        QMutexLocker deviceLock(&device->mLock);
        device->mPlugged = true;
    }
    mPorts.push_back({portPath, ++mLastAddress, std::move(device)});
}

void FakeUsbBus::Unplug(const QString& portPath)
{
    QMutexLocker lock(&mLock);
    const auto port =
        std::find_if(mPorts.begin(), mPorts.end(), [&](const Port& p) { return p.path == portPath; });
    if (port == mPorts.end()) {
        return;
    }
    {
        QMutexLocker deviceLock(&port->device->mLock);
        port->device->mPlugged = false;
        port->device->mChanged.wakeAll();
    }
    mPorts.erase(port);
}

std::vector<UsbDeviceInfo> FakeUsbBus::ListDevices(const std::vector<uint16_t>& vendorIds)
{
    QMutexLocker lock(&mLock);
    std::vector<UsbDeviceInfo> listed;
    for (const Port& port : mPorts) {
        if (std::find(vendorIds.begin(), vendorIds.end(), port.device->VendorId()) == vendorIds.end()) {
            continue;
        }
        UsbDeviceInfo info;
        info.portPath = port.path;
        info.address = port.address;
        info.vendorId = port.device->VendorId();
        info.productId = port.device->ProductId();
        info.highSpeed = port.device->HighSpeed();
        listed.push_back(info);
    }
    return listed;
}

std::unique_ptr<IUsbDeviceHandle> FakeUsbBus::Open(const UsbDeviceInfo& device, UsbOpenError& error,
                                                   QString& detail)
{
    QMutexLocker lock(&mLock);
    const auto port = std::find_if(mPorts.begin(), mPorts.end(), [&](const Port& p) {
        return p.path == device.portPath && p.address == device.address;
    });
    error = UsbOpenError::NoDevice;
    detail = QStringLiteral("no such device");
    if (port == mPorts.end()) {
        return nullptr;
    }
    FakeUsbDevice& target = *port->device;
    QMutexLocker deviceLock(&target.mLock);
    ++target.mOpenAttempts;
    error = target.mOpenHandles > 0 ? UsbOpenError::Busy : target.mOpenError;
    if (error != UsbOpenError::None) {
        detail =
            error == UsbOpenError::AccessDenied ? QStringLiteral("access denied") : QStringLiteral("refused");
        return nullptr;
    }
    ++target.mOpenHandles;
    detail.clear();
    return std::make_unique<FakeUsbHandle>(port->device);
}
