#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One device as the bus lists it, read without opening it.
struct UsbDeviceInfo
{
    // Bus and port numbers from the root hub ("1-2.3"): the same while the device sits in that port.
    QString portPath;
    // The bus address; a device plugged in again, even into the same port, gets another.
    int address = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // The device runs at high speed or faster.
    bool highSpeed = false;
};

enum class UsbTransferStatus
{
    Completed,
    TimedOut,
    // Ended by AbortPipe or Close.
    Aborted,
    // The endpoint stalled.
    Stalled,
    // The device has left the bus.
    NoDevice,
    Failed,
};

enum class UsbOpenError
{
    None,
    // The user may not open the device: the udev rule is missing.
    AccessDenied,
    // Another program or driver holds the device.
    Busy,
    NoDevice,
    Failed,
};

// An opened device with its first interface claimed. Transfers from several threads run at once;
// a blocked read holds up nobody else.
class IUsbDeviceHandle
{
public:
    virtual ~IUsbDeviceHandle() = default;
    // A control transfer: requestType bit 7 set for device-to-host. timeoutMs 0 waits without limit.
    virtual UsbTransferStatus ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                              uint16_t index, uint8_t* data, int length, int timeoutMs,
                                              int* actual) = 0;
    // A bulk or interrupt transfer, whichever the endpoint is; bit 7 of the address set for IN.
    virtual UsbTransferStatus PipeTransfer(uint8_t endpoint, uint8_t* data, int length, int timeoutMs,
                                           int* actual) = 0;
    // Clears a halt and the data toggle of the endpoint.
    virtual bool ClearHalt(uint8_t endpoint) = 0;
    // Ends the endpoint's pending transfers with Aborted.
    virtual bool AbortPipe(uint8_t endpoint) = 0;
    // Ends every pending transfer and fails every later one; the device is let go at destruction.
    virtual void Close() = 0;
};

// The computer's USB buses.
class IUsbHost
{
public:
    virtual ~IUsbHost() = default;
    // The devices present of the given vendors, in bus order.
    virtual std::vector<UsbDeviceInfo> ListDevices(const std::vector<uint16_t>& vendorIds) = 0;
    // Opens the listed device, takes its first interface from any kernel driver and claims it. Null
    // when it cannot, with the reason in error and a text for the log in detail.
    virtual std::unique_ptr<IUsbDeviceHandle> Open(const UsbDeviceInfo& device, UsbOpenError& error,
                                                   QString& detail) = 0;
};

// The buses through libusb; a computer where libusb cannot start lists no device.
std::shared_ptr<IUsbHost> CreateSystemUsbHost();
