/*
 * Builds and parses delimited serial frames. Encode writes header, payload and CRC through
 * PutEscaped, so a delimiter value inside the frame never appears bare. Decoder::Feed undoes the
 * escaping one byte at a time and passes the plain bytes to Take, which places each one by its
 * position in the frame. Both sides run CrcUpdate over the unescaped header and payload and
 * reverse the bits at the end.
 */
#include "firmware/Bcsp.h"

#include <cstddef>

namespace Bcsp {

namespace {

// T[i] = i * 0x1081: the nibble table of the reflected CCITT polynomial.
constexpr std::array<uint16_t, 16> kNibbleTable = [] {
    std::array<uint16_t, 16> table{};
    for (int i = 0; i < 16; ++i) {
        // The largest entry, 15 * 0x1081 = 0xF78F, still fits 16 bits.
        table[i] = uint16_t(i * 0x1081);
    }
    return table;
}();

void PutEscaped(std::vector<uint8_t>& out, uint8_t byte)
{
    if (byte == kDelimiter) {
        out.push_back(kEscape);
        out.push_back(kEscapedDelimiter);
    } else if (byte == kEscape) {
        out.push_back(kEscape);
        out.push_back(kEscapedEscape);
    } else {
        out.push_back(byte);
    }
}

} // namespace

uint16_t CrcUpdate(uint16_t crc, uint8_t byte)
{
    // The low nibble goes first, then the high one; the reflected polynomial needs this order.
    crc = uint16_t((crc >> 4) ^ kNibbleTable[(crc ^ byte) & 0x0F]);
    return uint16_t((crc >> 4) ^ kNibbleTable[(crc ^ (byte >> 4)) & 0x0F]);
}

uint16_t CrcReverse(uint16_t crc)
{
    uint16_t reversed = 0;
    for (int i = 0; i < 16; ++i) {
        // Bit 0 ends up as bit 15: 0x0001 becomes 0x8000.
        reversed = uint16_t(reversed << 1 | ((crc >> i) & 1));
    }
    return reversed;
}

uint16_t Crc(const uint8_t* bytes, int count)
{
    uint16_t crc = kCrcStart;
    for (int i = 0; i < count; ++i) {
        crc = CrcUpdate(crc, bytes[i]);
    }
    return CrcReverse(crc);
}

bool Encode(uint8_t sequence, uint8_t ack, bool reliable, uint8_t channel, const uint8_t* payload, int length,
            std::vector<uint8_t>& out)
{
    out.clear();
    // A null payload is accepted only with length 0, as for a bare acknowledgement.
    if (length < 0 || length > kMaxPayload || (payload == nullptr && length > 0)) {
        return false;
    }
    uint8_t header[kHeaderSize];
    header[0] = uint8_t((sequence & 7) | (ack & 7) << 3 | 0x40 | (reliable ? 0x80 : 0));
    // The 12-bit length is split: 1031 (0x407) puts 7 in the high nibble here and 0x40 in the next
    // byte.
    header[1] = uint8_t((channel & 0x0F) | (length & 0x0F) << 4);
    header[2] = uint8_t(length >> 4);
    // Makes the four header bytes sum to 0xFF modulo 256: 0x48, 0, 0 gives 0xB7. Take checks that
    // sum.
    header[3] = uint8_t(~(header[0] + header[1] + header[2]));
    uint16_t crc = kCrcStart;
    out.reserve(size_t(kMaxFrame));
    out.push_back(kDelimiter);
    for (uint8_t byte : header) {
        crc = CrcUpdate(crc, byte);
        PutEscaped(out, byte);
    }
    for (int i = 0; i < length; ++i) {
        crc = CrcUpdate(crc, payload[i]);
        PutEscaped(out, payload[i]);
    }
    crc = CrcReverse(crc);
    PutEscaped(out, uint8_t(crc >> 8));
    PutEscaped(out, uint8_t(crc));
    out.push_back(kDelimiter);
    return true;
}

Decoder::Result Decoder::Feed(uint8_t byte, Packet& out)
{
    if (byte == kDelimiter) {
        // A completed or refused frame has already cleared mInFrame, so its closing delimiter is
        // not counted as a cut. Each delimiter also opens a frame, and repeated ones are harmless
        // because mCount is still 0.
        const bool cut = mInFrame && mCount > 0;
        mCount = 0;
        out.length = 0;
        mCrc = kCrcStart;
        mHeaderSum = 0;
        mEscape = false;
        mInFrame = true;
        return cut ? Result::Dropped : Result::None;
    }
    if (!mInFrame) {
        ++mStray;
        return Result::Stray;
    }
    if (mEscape) {
        mEscape = false;
        if (byte != kEscapedDelimiter && byte != kEscapedEscape) {
            mInFrame = false;
            return Result::Dropped;
        }
        return Take(byte == kEscapedDelimiter ? kDelimiter : kEscape, out);
    }
    if (byte == kEscape) {
        mEscape = true;
        return Result::None;
    }
    return Take(byte, out);
}

Decoder::Result Decoder::Take(uint8_t byte, Packet& out)
{
    const int at = mCount++;
    if (at < kHeaderSize) {
        mCrc = CrcUpdate(mCrc, byte);
        mHeaderSum = uint8_t(mHeaderSum + byte);
        if (at == 0) {
            out.sequence = byte & 7;
            out.ack = (byte >> 3) & 7;
            out.crcPresent = (byte & 0x40) != 0;
            out.reliable = (byte & 0x80) != 0;
        } else if (at == 1) {
            out.channel = byte & 0x0F;
            out.length = byte >> 4;
        } else if (at == 2) {
            out.length |= int(byte) << 4;
        } else if (mHeaderSum != 0xFF || out.length > kMaxPayload) {
            mInFrame = false;
            return Result::Dropped;
        }
        return Result::None;
    }
    const int payloadAt = at - kHeaderSize;
    if (payloadAt < out.length) {
        mCrc = CrcUpdate(mCrc, byte);
        out.payload[size_t(payloadAt)] = byte;
        return Result::None;
    }
    if (payloadAt == out.length) {
        // The CRC travels high byte first and is not fed into mCrc itself.
        mReceivedCrc = uint16_t(byte << 8);
        return Result::None;
    }
    mReceivedCrc = uint16_t(mReceivedCrc | byte);
    mInFrame = false;
    return mReceivedCrc == CrcReverse(mCrc) ? Result::Packet : Result::BadCrc;
}

} // namespace Bcsp
