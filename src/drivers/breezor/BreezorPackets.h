#pragma once

#include <cstdint>

// The framing the wireless interface wraps vendor requests in: an outer packet (start byte 0x55, a
// one- or three-byte length, payload, checksum) around an inner request or reply.
namespace BreezorPackets {

constexpr int kMaxPacket = 8192;
constexpr int kMaxOutData = 8192;
constexpr int kRequestOverhead = 24;

// Writes the request packet into out (room for length + 24 bytes when OUT, 24 when IN) and returns
// its size. transaction and toggle are the caller's counters.
int BuildRequest(uint8_t* out, bool in, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                 int length, uint16_t transaction, bool toggle);

// Collects received bytes into whole outer packets; bytes before a start byte are skipped.
class Assembler
{
public:
    enum class Result
    {
        More,
        Complete,
        TooLarge
    };
    // After Complete, Packet()/Size()/Sum() describe the packet until the next Feed.
    Result Feed(uint8_t byte);
    const uint8_t* Packet() const { return mBuffer; }
    int Size() const { return mCompleteSize; }
    uint8_t Sum() const { return mCompleteSum; }
    // The byte count when TooLarge was returned.
    int Count() const { return mTooLargeCount; }

private:
    uint8_t mBuffer[kMaxPacket];
    bool mBegun = false;
    int mCount = 0;
    int mExpected = 0;
    uint8_t mSum = 0;
    int mCompleteSize = 0;
    uint8_t mCompleteSum = 0;
    int mTooLargeCount = 0;
};

// What a complete packet holds, read without going past its end.
struct Parsed
{
    enum Kind
    {
        Other,
        Ignored,
        BadSignature,
        Inner
    };
    Kind kind = Other;
    uint8_t command = 0;
    bool isRequest = false;
    uint8_t code = 0;
    const uint8_t* data = nullptr;
    // The inner length field, cut to the bytes the packet holds.
    int length = 0;
};
Parsed Parse(const uint8_t* packet, int size);

} // namespace BreezorPackets
