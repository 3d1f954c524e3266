/*
 * Runs control and bulk transfers on a shared device handle, reports them as success or failure,
 * and makes deletion wait for callers still inside. Transfers pass their argument checks in
 * Control or Pipe, then go through Counted to WhileOpen, which brackets the handle call with Enter
 * and Leave. mCallLock guards only the closing flag and the call counter, not the transfer itself,
 * so transfers can overlap and the destructor can start while one is running.
 */
#include "drivers/usb/DirectUsbDriver.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
constexpr int kMaxControlLength = 0xFFFF;
// How long the deletion waits for a caller to leave before it says so and waits on.
constexpr unsigned long kLeaveWaitMs = 2000;

} // namespace

DirectUsbDriver::DirectUsbDriver(std::shared_ptr<IUsbDeviceHandle> handle, const UsbDeviceInfo& device)
    : mHandle(std::move(handle)), mDevice(device), mProductId(device.productId)
{
}

DirectUsbDriver::~DirectUsbDriver()
{
    {
        // Setting the flag under the lock leaves no gap: a caller was either counted before it,
        // and is waited for, or is turned away by Enter.
        QMutexLocker lock(&mCallLock);
        mClosing.store(true);
    }
    // Closing comes before waiting, since a transfer without a time limit might otherwise keep the
    // count above zero forever.
    mHandle->Close();
    QMutexLocker lock(&mCallLock);
    while (mCallsInFlight > 0) {
        // wait gives up the lock while sleeping, so Leave can count down. A timeout only logs and
        // closes again; the destructor does not return before the count is zero.
        if (!mCallsDone.wait(&mCallLock, kLeaveWaitMs)) {
            qWarning().noquote() << "USB device at" << mDevice.portPath
                                 << "is being closed, but a transfer has not returned yet; still waiting";
            mHandle->Close();
        }
    }
}

bool DirectUsbDriver::Enter()
{
    QMutexLocker lock(&mCallLock);
    if (mClosing.load()) {
        return false;
    }
    ++mCallsInFlight;
    return true;
}

void DirectUsbDriver::Leave()
{
    QMutexLocker lock(&mCallLock);
    // The wake-up happens with the lock held, so the waiting destructor cannot go on and destroy
    // mCallsDone while it is still in use here.
    if (--mCallsInFlight == 0) {
        mCallsDone.wakeAll();
    }
}

template <typename Call> bool DirectUsbDriver::WhileOpen(Call call)
{
    if (!Enter()) {
        return false;
    }
    const bool ok = call();
    Leave();
    return ok;
}

template <typename Transfer> bool DirectUsbDriver::Counted(int* actual, Transfer transfer)
{
    // The count goes to a local first, so after a failed transfer actual is unchanged, even if
    // some bytes moved.
    int moved = 0;
    if (!WhileOpen([&] { return transfer(&moved) == UsbTransferStatus::Completed; })) {
        return false;
    }
    if (actual != nullptr) {
        *actual = moved;
    }
    return true;
}

bool DirectUsbDriver::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                              uint8_t* buffer, int length, int* actual)
{
    // The length field of a USB control request has 16 bits, hence the upper limit. A null buffer
    // is accepted only with length 0.
    if (length < 0 || length > kMaxControlLength || (buffer == nullptr && length > 0)) {
        return false;
    }
    return Counted(actual, [&](int* moved) {
        return mHandle->ControlTransfer(requestType, request, value, index, buffer, length, PipeTimeout(0),
                                        moved);
    });
}

bool DirectUsbDriver::Pipe(uint8_t endpoint, uint8_t* buffer, int length, int* actual)
{
    if (length < 0 || (buffer == nullptr && length > 0)) {
        return false;
    }
    return Counted(actual, [&](int* moved) {
        return mHandle->PipeTransfer(endpoint, buffer, length, PipeTimeout(endpoint), moved);
    });
}

bool DirectUsbDriver::VendorRequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                                      int length, int* actual)
{
    return Control(kVendorIn, request, value, index, buffer, length, actual);
}

// The handle only reads the bytes of a host-to-device transfer.
bool DirectUsbDriver::VendorRequestOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* buffer,
                                       int length)
{
    return Control(kVendorOut, request, value, index, const_cast<uint8_t*>(buffer), length, nullptr);
}

bool DirectUsbDriver::BulkRead(uint8_t endpoint, uint8_t* buffer, int length, int* actual)
{
    return Pipe(endpoint, buffer, length, actual);
}

bool DirectUsbDriver::BulkWrite(uint8_t endpoint, const uint8_t* buffer, int length, int* actual)
{
    return Pipe(endpoint, const_cast<uint8_t*>(buffer), length, actual);
}

bool DirectUsbDriver::ResetPipe(uint8_t endpoint)
{
    return WhileOpen([&] { return mHandle->ClearHalt(endpoint); });
}

// Can run while another thread is blocked in a transfer on the same endpoint, because WhileOpen
// holds no lock during the call.
bool DirectUsbDriver::AbortPipe(uint8_t endpoint)
{
    return WhileOpen([&] { return mHandle->AbortPipe(endpoint); });
}
