#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// BlueCore serial protocol framing: SLIP-delimited frames of a 4-byte header, a payload and a CRC-16.
namespace Bcsp {

constexpr uint8_t kDelimiter = 0xC0;
constexpr uint8_t kEscape = 0xDB;
constexpr uint8_t kEscapedDelimiter = 0xDC;
constexpr uint8_t kEscapedEscape = 0xDD;
// The largest payload a packet record holds; longer frames are dropped.
constexpr int kMaxPayload = 2048;
constexpr int kHeaderSize = 4;
// The longest frame: both delimiters and every header, payload and CRC byte escaped.
constexpr int kMaxFrame = 2 + 2 * (kHeaderSize + kMaxPayload + 2);

struct Packet
{
    std::array<uint8_t, kMaxPayload> payload{};
    int length = 0;
    uint8_t channel = 0;  // 4 bits
    uint8_t sequence = 0; // 3 bits
    uint8_t ack = 0;      // 3 bits
    bool reliable = false;
    bool crcPresent = false;
};

// The running CRC before any byte.
constexpr uint16_t kCrcStart = 0xFFFF;
uint16_t CrcUpdate(uint16_t crc, uint8_t byte);
// The CRC as it travels: its 16 bits in reverse order.
uint16_t CrcReverse(uint16_t crc);
// The transmitted CRC of these bytes.
uint16_t Crc(const uint8_t* bytes, int count);

// Appends the frame of the header fields and payload to out (cleared first); false when the payload is
// longer than the record. The frame always carries the CRC, whatever crcPresent says.
bool Encode(uint8_t sequence, uint8_t ack, bool reliable, uint8_t channel, const uint8_t* payload, int length,
            std::vector<uint8_t>& out);

// Decodes frames from bytes fed in any pieces.
class Decoder
{
public:
    enum class Result
    {
        None,
        Packet,
        Dropped,
        BadCrc,
        Stray
    };

    // One byte; Packet when it completed a frame (then the packet is in out), BadCrc when it completed
    // one whose CRC did not match, Dropped when it ended a frame refused otherwise (header check, too
    // long, a bad escape, cut short by a delimiter), Stray for a byte outside any frame.
    Result Feed(uint8_t byte, Packet& out);
    void Reset() { *this = Decoder(); }
    // The received and computed CRC of the last frame completed.
    uint16_t ReceivedCrc() const { return mReceivedCrc; }
    uint16_t ComputedCrc() const { return CrcReverse(mCrc); }
    // Bytes dropped outside a frame.
    int Stray() const { return mStray; }

private:
    Result Take(uint8_t byte, Packet& out);

    int mCount = 0; // bytes of the current frame taken
    bool mEscape = false;
    bool mInFrame = false;
    uint16_t mCrc = kCrcStart;
    uint16_t mReceivedCrc = 0;
    uint8_t mHeaderSum = 0;
    int mStray = 0;
};

} // namespace Bcsp
