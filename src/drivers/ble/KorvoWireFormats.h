#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

// Byte layouts of the wireless sensors' memory, tunnel and bridge commands, kept apart from the
// driver so that the arithmetic is checked without a link.
namespace KorvoWire {

// Largest burst: the missing-packet mask has 32 bits and packet indexes travel in 5.
constexpr int kMaxBurstBytes = 1024;
constexpr int kMaxBurstPackets = 31;
// Tunnelled IN transfers number their packets in one byte.
constexpr int kTunnelSequences = 256;
constexpr int kTunnelOutChunk = 18;
constexpr int kTunnelResendMax = 17;

void PutU16(std::vector<uint8_t>& out, uint32_t value);
void PutU32(std::vector<uint8_t>& out, uint32_t value);
void PutU64(std::vector<uint8_t>& out, uint64_t value);
void PutF32(std::vector<uint8_t>& out, float value);
uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);
float GetF32(const uint8_t* p);

// Ones' complement of the 16-bit sum of the bytes.
uint16_t BurstChecksum(const uint8_t* bytes, int length);
// CRC-16/MODBUS (initial 0xFFFF, reflected polynomial 0xA001).
uint16_t ModbusCrc16(const uint8_t* bytes, int length);

// Data bytes per burst packet for the link's packet size (command and index bytes take two).
int BurstPacketSize(int linkPacketSize);
int BurstPacketCount(int size, int packetSize);
// Bytes a caller may move in one burst in the given direction.
int BurstBlockSize(bool toHost, bool linkExtended, bool cabled, int sendPacketSize, int receivePacketSize);

// Sequence numbers below what actual bytes need (packets of packetData bytes) that have not come,
// lowest first, at most kTunnelResendMax; actual is clamped to capacity and to the sequence space.
std::vector<uint8_t> MissingTunnelSequences(const std::bitset<kTunnelSequences>& received, int actual,
                                            int capacity, int packetData);

// Nine-byte command frame of the carbon-dioxide module.
std::vector<uint8_t> Co2Frame(uint8_t command, uint16_t value);

// Modbus frames to the dissolved-oxygen probe (slave 1), CRC appended low byte first.
std::vector<uint8_t> OdoReadFrame(uint8_t registerHigh, uint8_t registerCount);
std::vector<uint8_t> OdoWriteFrame(uint8_t registerHigh, const float* values, int valueCount);
// Whether the last two bytes are the CRC of the others; received and computed say what they were.
bool OdoCrcMatches(const std::vector<uint8_t>& answer, uint16_t& received, uint16_t& computed);

// Copies at most maximum bytes of a command's result; returns how many. An empty result copies nothing
// (memcpy must not see its null data, even for no bytes).
int CopyResult(const std::vector<uint8_t>& result, uint8_t* destination, int maximum);

// Bytes of display text that fit one display command.
int DisplayTextLimit(int sendPacketSize);

} // namespace KorvoWire
