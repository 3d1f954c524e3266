/*
 * Plays the firmware side of a simulated wireless sensor. One command programs burst RAM into a
 * sparse flash map; the other reads an image back out of that map, checks its header and checksum,
 * and either keeps the image or counts a refusal. Both are handled only after
 * KeepFirmwareFlash(true); until then HandleFirmwareCommand returns false and changes nothing. A
 * test reads the outcome through InstalledFirmware and RefusedUpgrades.
 */
#include "SimulatedWirelessSensorExtras.h"

#include <algorithm>

namespace {
using Bytes = SimulatedWirelessSensorExtras::Bytes;

constexpr uint8_t kXferBurstRam = 14;
constexpr uint8_t kDoFirmwareUpgrade = 16;
constexpr uint8_t kModuleFlash = 1;
constexpr uint32_t kImageKinds[] = {0xA965E24D, 0x79A32F68};
constexpr uint32_t kHeaderBytes = 16;

// Needs four bytes from at on. The top byte is shifted as uint32_t, because 0x80 or more would not
// fit a signed int.
uint32_t Le32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3])
                                                                                 << 24;
}
} // namespace

void SimulatedWirelessSensorExtras::KeepFirmwareFlash(bool keep)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mKeepFirmwareFlash = keep;
}

std::vector<Bytes> SimulatedWirelessSensorExtras::InstalledFirmware() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mInstalled;
}

int SimulatedWirelessSensorExtras::RefusedUpgrades() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mRefusedUpgrades;
}

bool SimulatedWirelessSensorExtras::HandleFirmwareCommand(uint8_t service, const Bytes& packet)
{
    if (!mKeepFirmwareFlash)
        return false;
    const uint8_t command = packet[0];
    const Bytes p(packet.begin() + 1, packet.end());
    const bool handled = (command == kXferBurstRam && p.size() >= 7 && p[0] == kModuleFlash) ||
                         (command == kDoFirmwareUpgrade && p.size() >= 4);
    if (!handled)
        return false;
    auto& flash = mFlash[kModuleFlash];
    const auto at = [&flash](uint32_t address) {
        const auto byte = flash.find(address);
        // Addresses that were never written read as 0xFF, so gaps in an image count as 0xFF in its
        // checksum.
        return byte == flash.end() ? uint8_t(0xFF) : byte->second;
    };
    // A command answered with an error does nothing.
    if (mErrors.count(command)) {
        Answer(service, command, {});
        return true;
    }
    if (command == kXferBurstRam) {
        // Flash bits only go from 1 to 0; an erase brings them back.
        const uint32_t address = Le32(p, 1);
        // The length comes low byte first, so 0x00 0x01 asks for 256 bytes. The answer reports the
        // count after the cap.
        const int count = std::min<int>(p[5] | p[6] << 8, static_cast<int>(mBurstRam.size()));
        // Writing 0x3C over 0xF0 leaves 0x30.
        for (int i = 0; i < count; ++i)
            flash[address + static_cast<uint32_t>(i)] =
                at(address + static_cast<uint32_t>(i)) & mBurstRam[static_cast<size_t>(i)];
        Answer(service, command, {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
        return true;
    }
    const uint32_t base = Le32(p, 0);
    Bytes header(kHeaderBytes);
    for (uint32_t i = 0; i < kHeaderBytes; ++i)
        header[i] = at(base + i);
    // The length is checked before any image byte is read: the limit bounds the loop, and a
    // multiple of four keeps the last Le32 inside the image.
    const uint32_t length = Le32(header, 8);
    bool valid = std::count(std::begin(kImageKinds), std::end(kImageKinds), Le32(header, 0)) == 1 &&
                 Le32(header, 4) == 0 && length % 4 == 0 && length > 0 && length <= 0x100000;
    Bytes image;
    if (valid) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < length; ++i)
            image.push_back(at(base + kHeaderBytes + i));
        for (uint32_t i = 0; i < length; i += 4)
            sum += Le32(image, i);
        // The header holds the complement of the wrapping 32-bit sum: words 1 and 2 add up to 3,
        // so 0xFFFFFFFC is expected.
        valid = ~sum == Le32(header, 12);
    }
    if (valid)
        mInstalled.push_back(image);
    else
        ++mRefusedUpgrades;
    // Accepted and refused images get the same empty answer; only the kept list and the counter
    // tell them apart.
    Answer(service, command, {});
    return true;
}
