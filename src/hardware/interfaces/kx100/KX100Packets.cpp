/*
 * Cuts a byte stream into packets, taking kind and length from the tag byte that starts each one.
 * Fields of several bytes come high byte first. The decoder passes each complete packet to the
 * sink and returns the number of bytes used, so the caller can keep the rest for its next call.
 */
#include "hardware/interfaces/kx100/KX100Packets.h"

namespace {

void KX100Classify(uint8_t tag, int entryCount, KX100Packet::Kind& kind, int& length)
{
    switch (tag >> 4) {
    case 0x1:
        kind = KX100Packet::Kind::Sample;
        length = 1 + 2 * entryCount;
        return;
    case 0x2:
        kind = KX100Packet::Kind::Edges;
        length = 5;
        return;
    case 0x5:
        kind = KX100Packet::Kind::Count;
        length = 7;
        return;
    case 0xF:
        kind = KX100Packet::Kind::Other;
        length = 5;
        return;
    default:
        // An unknown tag is taken as a packet of one byte, so decoding moves on to the next byte.
        kind = tag == 0x62 ? KX100Packet::Kind::Overflow : KX100Packet::Kind::Other;
        length = 1;
        return;
    }
}

} // namespace

int16_t KX100Int16(const uint8_t* bytes)
{
    return static_cast<int16_t>((bytes[0] << 8) | bytes[1]);
}

uint32_t KX100UInt32(const uint8_t* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

int DecodeKX100Packets(const uint8_t* data, int length, int entryCount,
                       const std::function<bool(const KX100Packet&)>& sink)
{
    if (data == nullptr || length <= 0) {
        return 0;
    }
    entryCount = entryCount < 0 ? 0 : entryCount;
    int at = 0;
    while (at < length) {
        KX100Packet packet{KX100Packet::Kind::Other, data + at, 1};
        KX100Classify(data[at], entryCount, packet.kind, packet.length);
        if (length - at < packet.length) {
            break;
        }
        // Advanced before the sink runs, so a packet that stops the decoding still counts as used.
        at += packet.length;
        if (!sink(packet)) {
            break;
        }
    }
    return at;
}
