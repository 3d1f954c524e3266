#include "drivers/ble/USBBLEDevice.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr uint32_t kMakerCharacteristics = 0x4A000000;
constexpr uint8_t kStopRequest = 0xFB;
constexpr uint16_t kStopIndex = 0x3300;
constexpr uint8_t kReadFlag = 0x80;

} // namespace

USBBLEDevice::USBBLEDevice(const IBLETickSource* ticks) : IBLEDevice(ticks) {}

USBBLEDevice::~USBBLEDevice()
{
    SetUsbDriver(nullptr);
}

bool USBBLEDevice::IsConnected()
{
    return mUsbDriver.load() != nullptr;
}

void USBBLEDevice::SetUsbDriver(UsbDriver* driver)
{
    QMutexLocker locker(&mBindLock);
    mStopReader = true;
    if (UsbDriver* old = mUsbDriver.load()) {
        old->VendorRequestOut(kStopRequest, 0, kStopIndex, nullptr, 0);
        // The reader may be blocked in a read the sensor will not answer now, or about to start one:
        // abort until it has ended.
        old->AbortPipe(kInEndpoint);
        while (!wait(50)) {
            old->AbortPipe(kInEndpoint);
        }
    }
    wait();
    mUsbDriver = nullptr;
    if (driver == nullptr) {
        return;
    }
    mStopReader = false;
    mUsbDriver = driver;
    mInterfaceType = driver->GetProductId();
    driver->ResetPipe(kInEndpoint);
    driver->ResetPipe(kOutEndpoint);
    // Stopping aborts the read; no time limit of its own ends a quiet sensor's link.
    driver->SetPipeTimeout(kInEndpoint, 0);
    start();
}

bool USBBLEDevice::Write(uint32_t charId, const uint8_t* packet, int size)
{
    UsbDriver* driver = mUsbDriver.load();
    int actual = 0;
    if (driver->BulkWrite(kOutEndpoint, packet, size, &actual) && actual == size) {
        return true;
    }
    DeliverToSink([&](IBLEDeviceEvents& sink) { sink.OnError(charId, -1); });
    return false;
}

bool USBBLEDevice::SendData(uint32_t charId, const uint8_t* bytes, int size)
{
    if (mUsbDriver.load() == nullptr || size < 0 || (bytes == nullptr && size > 0)) {
        return false;
    }
    uint8_t packet[kPacketSize];
    packet[0] = uint8_t(charId >> 8);
    packet[1] = uint8_t(charId);
    const int count = std::min(size, kPacketSize - 2);
    std::copy(bytes, bytes + count, packet + 2);
    return Write(charId, packet, count + 2);
}

bool USBBLEDevice::RecvDataReq(uint32_t charId, int size)
{
    if (mUsbDriver.load() == nullptr) {
        return false;
    }
    const uint8_t packet[3] = {uint8_t(uint8_t(charId >> 8) | kReadFlag), uint8_t(charId), uint8_t(size)};
    return Write(charId, packet, 3);
}

void USBBLEDevice::run()
{
    UsbDriver* driver = mUsbDriver.load();
    uint8_t buffer[kPacketSize];
    while (!mStopReader && driver != nullptr) {
        int actual = 0;
        if (!driver->BulkRead(kInEndpoint, buffer, kPacketSize, &actual)) {
            // A read ended by our own unbinding is no link error.
            if (!mStopReader) {
                DeliverToSink([](IBLEDeviceEvents& sink) { sink.OnLinkError(-1); });
            }
            return;
        }
        // Under two bytes there is no characteristic to deliver to.
        actual = std::min(actual, kPacketSize);
        if (actual < 2) {
            continue;
        }
        DeliverToSink([&](IBLEDeviceEvents& sink) {
            sink.OnData(kMakerCharacteristics | uint32_t(buffer[0]) << 8 | buffer[1], buffer + 2, actual - 2);
        });
    }
}
