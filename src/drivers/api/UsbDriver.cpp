/*
 * Holds the device operations that need nothing but the virtual vendor transfers, so they work
 * over whatever transport overrides those, and the shared null driver, on which both fail. The
 * firmware load stops the chip's processor, writes the image from address 0 upwards and then lets
 * the processor run.
 */
#include "drivers/api/UsbDriver.h"

#include <algorithm>

namespace {

// The EZ-USB chip's built-in memory-write request and its CPU control register.
constexpr uint8_t kLoaderWriteRequest = 0xA0;
constexpr uint16_t kCpuControlRegister = 0x7F92;
constexpr int kLoaderChunkBytes = 1000;
constexpr uint8_t kProductIdRequest = 0xED;

} // namespace

int UsbDriver::QueryProductId()
{
    uint8_t reply[2] = {0, 0};
    int actual = 0;
    if (!VendorRequestIn(kProductIdRequest, 0, 0, reply, 2, &actual) || actual != 2) {
        return -1;
    }
    // Low byte first: the reply 0x34, 0x12 gives 0x1234. Ids therefore lie between 0 and 65535 and
    // cannot collide with the -1 for failure.
    return reply[0] | (reply[1] << 8);
}

bool UsbDriver::DownloadFirmware(const QByteArray& image)
{
    // Chunk offsets travel in the 16-bit value: an image past 64 KiB cannot be addressed.
    if (image.isEmpty() || image.size() > 0x10000) {
        return false;
    }
    const uint8_t holdReset = 0x01;
    if (!VendorRequestOut(kLoaderWriteRequest, kCpuControlRegister, 0, &holdReset, 1)) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.constData());
    for (int offset = 0; offset < image.size(); offset += kLoaderChunkBytes) {
        // The last chunk is cut to what remains: 2500 bytes go out as 1000, 1000 and 500.
        const int length = std::min(kLoaderChunkBytes, image.size() - offset);
        if (!VendorRequestOut(kLoaderWriteRequest, static_cast<uint16_t>(offset), 0, bytes + offset,
                              length)) {
            return false;
        }
    }
    const uint8_t releaseReset = 0x00;
    VendorRequestOut(kLoaderWriteRequest, kCpuControlRegister, 0, &releaseReset, 1);
    return true;
}

UsbDriver& UsbDriver::GetNullDriver()
{
    static UsbDriver nullDriver;
    return nullDriver;
}
