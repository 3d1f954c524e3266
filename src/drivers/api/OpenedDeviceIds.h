#pragma once

#include <cstdint>

// The USB ids of every device the program opens, kept in one place: the scans match them, and a test
// checks that the shipped udev rule (resources/udev/70-lumora.rules) lets the user open each one.
namespace OpenedDeviceIds {

// Opened through the USB layer whatever their product: the maker's interfaces and the spectrometers
// of two other makers.
constexpr uint16_t kMakerVendor = 0x0945;
constexpr uint16_t kDirectUsbVendors[] = {kMakerVendor, 0x2457, 0x8866};

// Opened through the USB layer for one product of another vendor only: an interface that enumerates as
// its bare USB controller, without firmware, until it is programmed.
struct UsbProduct
{
    uint16_t vendor;
    uint16_t product;
};
constexpr UsbProduct kBareControllers[] = {{0x0547, 0x2131}};

constexpr bool IsBareController(uint16_t vendor, uint16_t product)
{
    for (const UsbProduct& id : kBareControllers) {
        if (id.vendor == vendor && id.product == product) {
            return true;
        }
    }
    return false;
}

// A USB serial adapter whose port is opened, and the part of the port's hardware id that finds it.
struct SerialAdapter
{
    uint16_t vendor;
    uint16_t product;
    const char* hardwareId;
};

// The balances' adapters, in the order of the balance types 1, 2 and 3.
constexpr SerialAdapter kBalanceAdapters[] = {
    {0x0403, 0x6001, "FTDIBUS\\COMPORT&VID_0403&PID_6001"},
    {0x0403, 0x6015, "FTDIBUS\\COMPORT&VID_0403&PID_6015"},
    {0x1A86, 0x7523, "VID_1A86&PID_7523"},
};
// The wireless dongle's serial port.
constexpr SerialAdapter kDongleAdapter = {0x2458, 0x0001, "VID_2458&PID_0001"};

} // namespace OpenedDeviceIds
