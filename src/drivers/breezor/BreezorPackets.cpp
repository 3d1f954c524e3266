/*
 * Builds outgoing request packets, reassembles incoming bytes into whole packets and locates the
 * reply or request inside them. The outer layer stores its numbers high byte first, the inner one
 * low byte first. Received bytes go through Feed until it returns Complete; the caller then checks
 * the sum and hands the packet to Parse, whose result points into that same buffer.
 */
#include "drivers/breezor/BreezorPackets.h"

#include <algorithm>
#include <cstring>

namespace BreezorPackets {

namespace {

constexpr uint8_t kStart = 0x55;
constexpr uint8_t kSignature[3] = {0xAF, 0x78, 0xE6};
constexpr uint8_t kRequestCommand = 0x43;
constexpr uint8_t kReplyCommand = 0x42;
constexpr uint8_t kIgnoredCommand = 0x38;

uint8_t SumOf(const uint8_t* bytes, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<uint8_t>(sum);
}

} // namespace

int BuildRequest(uint8_t* out, bool in, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                 int length, uint16_t transaction, bool toggle)
{
    // An IN request carries no data, yet its length still goes into bytes 15 and 16.
    const int n = in ? 0 : length;
    // Counts bytes 4 to 22 + n, without the final checksum. With n = 0 it is 19, and the whole
    // packet has 24 bytes.
    const int payload = 19 + n;
    out[0] = kStart;
    out[1] = 0;
    out[2] = static_cast<uint8_t>(payload >> 8);
    out[3] = static_cast<uint8_t>(payload);
    out[4] = 0;
    out[5] = kRequestCommand;
    out[6] = static_cast<uint8_t>(transaction >> 8);
    out[7] = static_cast<uint8_t>(transaction);
    out[8] = 0;
    out[9] = 1;
    std::memcpy(out + 10, kSignature, 3);
    // The low three bits hold 2, the number of 16-bit fields (value and index) after the length;
    // Parse uses the same bits to find the data.
    out[13] = static_cast<uint8_t>(0x42 | (in ? 0x80 : 0) | (toggle ? 0x10 : 0));
    out[14] = request;
    out[15] = static_cast<uint8_t>(length);
    out[16] = static_cast<uint8_t>(length >> 8);
    out[17] = static_cast<uint8_t>(value);
    out[18] = static_cast<uint8_t>(value >> 8);
    out[19] = static_cast<uint8_t>(index);
    out[20] = static_cast<uint8_t>(index >> 8);
    out[21] = SumOf(out + 13, 8);
    if (n > 0) {
        std::memcpy(out + 22, data, static_cast<size_t>(n));
    }
    out[22 + n] = n > 0 ? SumOf(data, n) : 0;
    // Makes all bytes after the start byte add up to 0 modulo 256: a sum of 0xF0 gives 0x10. The
    // receiver therefore just tests its running sum for 0.
    out[23 + n] = static_cast<uint8_t>(0x100 - SumOf(out + 1, 22 + n));
    return n + kRequestOverhead;
}

Assembler::Result Assembler::Feed(uint8_t byte)
{
    if (!mBegun) {
        if (byte == kStart) {
            mBegun = true;
            mBuffer[0] = byte;
            mCount = 1;
            mExpected = 0;
            mSum = 0;
        }
        return Result::More;
    }
    mBuffer[mCount++] = byte;
    mSum = static_cast<uint8_t>(mSum + byte);
    if (mCount == 2 && byte != 0) {
        // Short form: start byte, length byte and checksum add 3, so a length of 5 makes an 8-byte
        // packet.
        mExpected = byte + 3;
    } else if (mCount == 3 && mBuffer[1] == 0) {
        // Long form: four leading bytes and the checksum add 5. Length bytes 0x00 0x13 give 0 + 5,
        // then + 19 = 24.
        mExpected = byte * 256 + 5;
    } else if (mCount == 4 && mBuffer[1] == 0) {
        mExpected += byte;
    }
    // Tested after each stored byte, so the next write stays inside mBuffer. The search for a
    // start byte then resumes with the following byte.
    if (mExpected > kMaxPacket || mCount >= kMaxPacket) {
        mTooLargeCount = mCount;
        mBegun = false;
        return Result::TooLarge;
    }
    if (mCount > 3 && mCount == mExpected) {
        mBegun = false;
        mCompleteSize = mCount;
        mCompleteSum = mSum;
        return Result::Complete;
    }
    return Result::More;
}

Parsed Parse(const uint8_t* packet, int size)
{
    Parsed parsed;
    if (size < 4) {
        return parsed;
    }
    // Short form: lingo at 2; long form (second byte 0): lingo at 4.
    const int lingo = packet[1] != 0 ? 2 : 4;
    // The command has to lie before the checksum: a 4-byte short packet has its checksum at index
    // 3, where the command would be, and stays Other.
    if (lingo + 1 >= size - 1) {
        return parsed;
    }
    parsed.command = packet[lingo + 1];
    if (parsed.command == kIgnoredCommand) {
        parsed.kind = Parsed::Ignored;
        return parsed;
    }
    if (parsed.command != kReplyCommand) {
        return parsed;
    }
    // The checksum byte ends the packet; the inner packet lies before it.
    const int end = size - 1;
    const int inner = lingo + 6;
    // Eight bytes are the least an inner header takes: signature 3, flags, code, length 2 and its
    // sum.
    if (inner + 8 > end || std::memcmp(packet + inner, kSignature, 3) != 0) {
        parsed.kind = Parsed::BadSignature;
        return parsed;
    }
    const uint8_t flags = packet[inner + 3];
    // For flags 0x42 this is inner + 7 + 4 + 1, so in the long form, with inner at 10, data start
    // at 22, just as BuildRequest lays them out.
    const int header = inner + 7 + 2 * (flags & 7) + 1;
    if (header > end) {
        parsed.kind = Parsed::BadSignature;
        return parsed;
    }
    parsed.kind = Parsed::Inner;
    parsed.isRequest = (flags & 0x40) != 0;
    parsed.code = packet[inner + 4];
    const int declared = packet[inner + 5] | (packet[inner + 6] << 8);
    parsed.data = packet + header;
    parsed.length = std::min(declared, end - header);
    return parsed;
}

} // namespace BreezorPackets
