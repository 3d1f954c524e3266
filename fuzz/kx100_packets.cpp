// The KX100's sample stream, any bytes: the decoder consumes only whole packets that lie inside the
// input, in order, and never reads past it, whatever the entry count.
#include "hardware/interfaces/kx100/KX100Packets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const int entries = data[0] % 6;
    const uint8_t* stream = data + 1;
    const int length = static_cast<int>(size - 1);
    const uint8_t* next = stream;
    int16_t sum = 0;
    const int used = DecodeKX100Packets(stream, length, entries, [&](const KX100Packet& packet) {
        if (packet.bytes != next || packet.length < 1 || packet.bytes + packet.length > stream + length) {
            std::abort();
        }
        if (packet.kind == KX100Packet::Kind::Sample) {
            for (int e = 0; e < entries; ++e) {
                sum = static_cast<int16_t>(sum + KX100Int16(packet.bytes + 1 + 2 * e));
            }
        } else if (packet.kind == KX100Packet::Kind::Edges) {
            sum = static_cast<int16_t>(sum + static_cast<int16_t>(KX100UInt32(packet.bytes + 1)));
        }
        next += packet.length;
        return packet.kind != KX100Packet::Kind::Overflow;
    });
    if (used < 0 || used > length || stream + used != next) {
        std::abort();
    }
    // Keeps the field reads from being optimised away.
    static volatile int16_t sKx100Sink;
    sKx100Sink = sum;
    return 0;
}
