/*
 * Converts between driver values and the byte layouts used on the Bluetooth link and on the
 * probes' serial lines, and works out packet and block sizes. The functions keep no state, so they
 * need no lock and can be called in any order. Numbers are written and read low byte first through
 * the Put and Get helpers, except where a frame builder places the bytes itself. The Get helpers
 * do not check lengths; callers must make sure that enough bytes are there.
 */
#include "drivers/ble/KorvoWireFormats.h"

#include <algorithm>
#include <cstring>

namespace KorvoWire {

// Takes a wider type but writes only the low 16 bits, which lets PutU32 pass its halves on.
void PutU16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

void PutU64(std::vector<uint8_t>& out, uint64_t value)
{
    PutU32(out, static_cast<uint32_t>(value));
    PutU32(out, static_cast<uint32_t>(value >> 32));
}

// Copies the bit pattern rather than converting the number: 1.0 is 0x3F800000 and goes out as 00
// 00 80 3F.
void PutF32(std::vector<uint8_t>& out, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(out, bits);
}

uint16_t GetU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t GetU32(const uint8_t* p)
{
    return GetU16(p) | static_cast<uint32_t>(GetU16(p + 2)) << 16;
}

float GetF32(const uint8_t* p)
{
    const uint32_t bits = GetU32(p);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The 16-bit sum wraps on overflow and is then inverted. The bytes 01 02 add up to 3 and give
// 0xFFFC; empty input gives 0xFFFF.
uint16_t BurstChecksum(const uint8_t* bytes, int length)
{
    uint16_t sum = 0;
    for (int i = 0; i < length; ++i)
        sum = static_cast<uint16_t>(sum + bytes[i]);
    return static_cast<uint16_t>(~sum);
}

// Works bit by bit, low bit first, without a table. Empty input returns the start value 0xFFFF.
uint16_t ModbusCrc16(const uint8_t* bytes, int length)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Links up to 20 get 16 data bytes, and sizes from 21 to 130 lose 2 for the header. Larger ones
// stay at 128, the value already reached at 130.
int BurstPacketSize(int linkPacketSize)
{
    if (linkPacketSize <= 20)
        return 16;
    if (linkPacketSize > 130)
        return 128;
    return linkPacketSize - 2;
}

// Rounds up, so 33 bytes in packets of 16 need 3. The packet size must be above zero.
int BurstPacketCount(int size, int packetSize)
{
    return (size + packetSize - 1) / packetSize;
}

// Both directions use the same steps, each with its own packet size: up to 33 gives 256, 34 to 65
// gives 512, and more gives 1024.
int BurstBlockSize(bool toHost, bool linkExtended, bool cabled, int sendPacketSize, int receivePacketSize)
{
    if (!linkExtended || cabled)
        return 256;
    if (toHost)
        return receivePacketSize > 65 ? 1024 : receivePacketSize > 33 ? 512 : 256;
    return sendPacketSize > 65 ? 1024 : sendPacketSize < 34 ? 256 : 512;
}

std::vector<uint8_t> MissingTunnelSequences(const std::bitset<kTunnelSequences>& received, int actual,
                                            int capacity, int packetData)
{
    std::vector<uint8_t> missing;
    if (packetData <= 0)
        return missing;
    // Limits the device's length to what the caller's buffer can hold, so no packet is requested
    // that could not be stored.
    actual = std::clamp(actual, 0, std::max(capacity, 0));
    // For 50 bytes at 18 per packet, 3 packets are needed; if 0 and 2 have arrived, the list is
    // just 1. It stops at kTunnelResendMax entries, and the rest come up when the next status is
    // checked.
    const int needed = std::min(BurstPacketCount(actual, packetData), kTunnelSequences);
    for (int s = 0; s < needed && static_cast<int>(missing.size()) < kTunnelResendMax; ++s)
        if (!received.test(static_cast<size_t>(s)))
            missing.push_back(static_cast<uint8_t>(s));
    return missing;
}

std::vector<uint8_t> Co2Frame(uint8_t command, uint16_t value)
{
    std::vector<uint8_t> frame{
        0xFF, 0x01, command, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value), 0, 0, 0};
    // The sum skips the leading 0xFF, and its negative goes last, so the bytes after 0xFF add up
    // to zero modulo 256. For command 0x87 with value 0 the sum is 0x88 and the checksum 0x78.
    uint8_t sum = 0;
    for (size_t i = 1; i < frame.size(); ++i)
        sum = static_cast<uint8_t>(sum + frame[i]);
    frame.push_back(static_cast<uint8_t>(-sum));
    return frame;
}

// Must be the last step in building a frame, since the CRC covers everything present at that
// moment. It is stored low byte first.
static void AppendCrc(std::vector<uint8_t>& frame)
{
    PutU16(frame, ModbusCrc16(frame.data(), static_cast<int>(frame.size())));
}

// The count is in 16-bit registers, two for each float. Only the high byte of the register address
// varies.
std::vector<uint8_t> OdoReadFrame(uint8_t registerHigh, uint8_t registerCount)
{
    std::vector<uint8_t> frame{0x01, 0x03, registerHigh, 0x00, 0x00, registerCount};
    AppendCrc(frame);
    return frame;
}

std::vector<uint8_t> OdoWriteFrame(uint8_t registerHigh, const float* values, int valueCount)
{
    // Five values give 10 registers and 20 data bytes. The floats follow low byte first, although
    // the register fields are high byte first.
    const auto registers = static_cast<uint8_t>(2 * valueCount);
    std::vector<uint8_t> frame{
        0x01, 0x10, registerHigh, 0x00, 0x00, registers, static_cast<uint8_t>(2 * registers)};
    for (int i = 0; i < valueCount; ++i)
        PutF32(frame, values[i]);
    AppendCrc(frame);
    return frame;
}

bool OdoCrcMatches(const std::vector<uint8_t>& answer, uint16_t& received, uint16_t& computed)
{
    received = computed = 0;
    // Without at least one byte ahead of the CRC there is nothing to check. Both outputs are then
    // 0, which callers print in their warnings.
    if (answer.size() < 3)
        return false;
    const int body = static_cast<int>(answer.size()) - 2;
    received = GetU16(answer.data() + body);
    computed = ModbusCrc16(answer.data(), body);
    return received == computed;
}

int CopyResult(const std::vector<uint8_t>& result, uint8_t* destination, int maximum)
{
    // A negative maximum counts as 0. The return value is the number of bytes really copied, so a
    // null destination gives 0 whatever the size of the result.
    const int count = std::min(static_cast<int>(result.size()), std::max(maximum, 0));
    if (count > 0 && destination != nullptr)
        std::memcpy(destination, result.data(), static_cast<size_t>(count));
    return destination != nullptr ? count : 0;
}

int DisplayTextLimit(int sendPacketSize)
{
    // Eight bytes of the packet are not available for text: a size of 20 leaves 12 characters.
    // From 33 upwards the limit of 25 applies.
    if (sendPacketSize >= 8 && sendPacketSize <= 34)
        return std::min(sendPacketSize - 8, 25);
    return 25;
}

} // namespace KorvoWire
