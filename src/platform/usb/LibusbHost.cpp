#include "platform/usb/LibusbHost.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <map>

namespace {

constexpr int kMaxPortDepth = 7;

QString PortPathOf(libusb_device* device)
{
    uint8_t ports[kMaxPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    QString path = QString::number(libusb_get_bus_number(device));
    for (int i = 0; i < depth; ++i) {
        path += (i == 0 ? QLatin1Char('-') : QLatin1Char('.')) + QString::number(ports[i]);
    }
    return path;
}

UsbTransferStatus StatusOf(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return UsbTransferStatus::Completed;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return UsbTransferStatus::TimedOut;
    case LIBUSB_TRANSFER_CANCELLED:
        return UsbTransferStatus::Aborted;
    case LIBUSB_TRANSFER_STALL:
        return UsbTransferStatus::Stalled;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return UsbTransferStatus::NoDevice;
    default:
        return UsbTransferStatus::Failed;
    }
}

UsbOpenError OpenErrorOf(int code)
{
    switch (code) {
    case LIBUSB_ERROR_ACCESS:
        return UsbOpenError::AccessDenied;
    case LIBUSB_ERROR_BUSY:
        return UsbOpenError::Busy;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return UsbOpenError::NoDevice;
    default:
        return UsbOpenError::Failed;
    }
}

void LIBUSB_CALL MarkCompleted(libusb_transfer* transfer)
{
    *static_cast<int*>(transfer->user_data) = 1;
}

class LibusbDeviceHandle : public IUsbDeviceHandle
{
public:
    LibusbDeviceHandle(std::shared_ptr<libusb_context> context, libusb_device_handle* handle,
                       bool reattachKernelDriver)
        : mContext(std::move(context)), mHandle(handle), mReattach(reattachKernelDriver)
    {
        ReadEndpointTypes();
    }

    ~LibusbDeviceHandle() override
    {
        Close();
        libusb_release_interface(mHandle, 0);
        if (mReattach) {
            libusb_attach_kernel_driver(mHandle, 0);
        }
        libusb_close(mHandle);
    }

    UsbTransferStatus ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                      uint8_t* data, int length, int timeoutMs, int* actual) override
    {
        if (length < 0 || length > 0xFFFF) {
            return UsbTransferStatus::Failed;
        }
        // The setup packet travels in front of the data in one buffer.
        std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
        libusb_fill_control_setup(buffer.data(), requestType, request, value, index,
                                  static_cast<uint16_t>(length));
        const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
        if (!in && length > 0) {
            std::copy(data, data + length, buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
        }
        int moved = 0;
        const UsbTransferStatus status = Run(
            0,
            [&](libusb_transfer* transfer, int* completed) {
                libusb_fill_control_transfer(transfer, mHandle, buffer.data(), MarkCompleted, completed,
                                             static_cast<unsigned>(timeoutMs));
            },
            &moved);
        if (in && moved > 0) {
            std::copy(buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE,
                      buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE + std::min(moved, length), data);
        }
        if (actual != nullptr) {
            *actual = moved;
        }
        return status;
    }

    UsbTransferStatus PipeTransfer(uint8_t endpoint, uint8_t* data, int length, int timeoutMs,
                                   int* actual) override
    {
        if (length < 0) {
            return UsbTransferStatus::Failed;
        }
        const bool interrupt = EndpointType(endpoint) == LIBUSB_TRANSFER_TYPE_INTERRUPT;
        int moved = 0;
        const UsbTransferStatus status = Run(
            endpoint,
            [&](libusb_transfer* transfer, int* completed) {
                if (interrupt) {
                    libusb_fill_interrupt_transfer(transfer, mHandle, endpoint, data, length, MarkCompleted,
                                                   completed, static_cast<unsigned>(timeoutMs));
                } else {
                    libusb_fill_bulk_transfer(transfer, mHandle, endpoint, data, length, MarkCompleted,
                                              completed, static_cast<unsigned>(timeoutMs));
                }
            },
            &moved);
        if (actual != nullptr) {
            *actual = moved;
        }
        return status;
    }

    bool ClearHalt(uint8_t endpoint) override
    {
        return !mClosed.load() && libusb_clear_halt(mHandle, endpoint) == 0;
    }

    bool AbortPipe(uint8_t endpoint) override
    {
        QMutexLocker lock(&mPendingLock);
        for (const auto& [transfer, pendingEndpoint] : mPending) {
            if (pendingEndpoint == endpoint) {
                libusb_cancel_transfer(transfer);
            }
        }
        return !mClosed.load();
    }

    void Close() override
    {
        QMutexLocker lock(&mPendingLock);
        mClosed.store(true);
        for (const auto& entry : mPending) {
            libusb_cancel_transfer(entry.first);
        }
    }

private:
    template <typename Fill> UsbTransferStatus Run(uint8_t endpoint, Fill fill, int* moved)
    {
        *moved = 0;
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) {
            return UsbTransferStatus::Failed;
        }
        int completed = 0;
        fill(transfer, &completed);
        {
            // Registered and submitted under the lock, so Close either sees it or refuses it.
            QMutexLocker lock(&mPendingLock);
            if (mClosed.load()) {
                libusb_free_transfer(transfer);
                return UsbTransferStatus::Aborted;
            }
            const int submitted = libusb_submit_transfer(transfer);
            if (submitted != 0) {
                libusb_free_transfer(transfer);
                return submitted == LIBUSB_ERROR_NO_DEVICE ? UsbTransferStatus::NoDevice
                                                           : UsbTransferStatus::Failed;
            }
            mPending.emplace(transfer, endpoint);
        }
        // The waiting thread handles libusb's events itself, as libusb's own blocking calls do.
        while (completed == 0) {
            const int result = libusb_handle_events_completed(mContext.get(), &completed);
            if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED) {
                libusb_cancel_transfer(transfer);
            }
        }
        {
            QMutexLocker lock(&mPendingLock);
            mPending.erase(transfer);
        }
        *moved = std::max(0, transfer->actual_length);
        const UsbTransferStatus status = StatusOf(transfer->status);
        libusb_free_transfer(transfer);
        return status;
    }

    void ReadEndpointTypes()
    {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(mHandle), &config) != 0) {
            return;
        }
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
            const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
            for (int i = 0; i < setting.bNumEndpoints; ++i) {
                mEndpointTypes[setting.endpoint[i].bEndpointAddress] =
                    setting.endpoint[i].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
            }
        }
        libusb_free_config_descriptor(config);
    }

    int EndpointType(uint8_t endpoint) const
    {
        const auto found = mEndpointTypes.find(endpoint);
        return found == mEndpointTypes.end() ? LIBUSB_TRANSFER_TYPE_BULK : found->second;
    }

    std::shared_ptr<libusb_context> mContext;
    libusb_device_handle* mHandle; // owned; closed at destruction
    const bool mReattach;
    std::map<uint8_t, int> mEndpointTypes; // written before any transfer, read only after
    QMutex mPendingLock;
    std::map<libusb_transfer*, uint8_t> mPending; // submitted, not yet completed
    std::atomic<bool> mClosed{false};
};

} // namespace

LibusbHost::LibusbHost()
{
    libusb_context* context = nullptr;
    const int result = libusb_init(&context);
    if (result != 0) {
        qWarning() << "USB is not available:" << libusb_error_name(result);
        return;
    }
    mContext = std::shared_ptr<libusb_context>(context, libusb_exit);
}

LibusbHost::~LibusbHost() = default;

std::vector<UsbDeviceInfo> LibusbHost::ListDevices(const std::vector<uint16_t>& vendorIds)
{
    std::vector<UsbDeviceInfo> found;
    if (!mContext) {
        return found;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(mContext.get(), &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0 ||
            std::find(vendorIds.begin(), vendorIds.end(), descriptor.idVendor) == vendorIds.end()) {
            continue;
        }
        UsbDeviceInfo info;
        info.portPath = PortPathOf(list[i]);
        info.address = libusb_get_device_address(list[i]);
        info.vendorId = descriptor.idVendor;
        info.productId = descriptor.idProduct;
        info.highSpeed = libusb_get_device_speed(list[i]) >= LIBUSB_SPEED_HIGH;
        found.push_back(info);
    }
    if (count >= 0) {
        libusb_free_device_list(list, 1);
    }
    return found;
}

std::unique_ptr<IUsbDeviceHandle> LibusbHost::Open(const UsbDeviceInfo& device, UsbOpenError& error,
                                                   QString& detail)
{
    error = UsbOpenError::NoDevice;
    detail = QStringLiteral("not on the bus");
    if (!mContext) {
        return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(mContext.get(), &list);
    libusb_device_handle* handle = nullptr;
    int result = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_device_address(list[i]) == device.address && PortPathOf(list[i]) == device.portPath) {
            result = libusb_open(list[i], &handle);
            break;
        }
    }
    if (count >= 0) {
        libusb_free_device_list(list, 1);
    }
    bool reattach = false;
    if (result == 0 && libusb_kernel_driver_active(handle, 0) == 1) {
        result = libusb_detach_kernel_driver(handle, 0);
        reattach = result == 0;
    }
    if (result == 0) {
        result = libusb_claim_interface(handle, 0);
    }
    if (result != 0) {
        error = OpenErrorOf(result);
        detail = QString::fromLatin1(libusb_error_name(result));
        if (handle != nullptr) {
            if (reattach) {
                libusb_attach_kernel_driver(handle, 0);
            }
            libusb_close(handle);
        }
        return nullptr;
    }
    error = UsbOpenError::None;
    detail.clear();
    return std::make_unique<LibusbDeviceHandle>(mContext, handle, reattach);
}

std::shared_ptr<IUsbHost> CreateSystemUsbHost()
{
    return std::make_shared<LibusbHost>();
}
