// What the wireless interface's link delivers: arbitrary bytes through the packet assembler, and every
// complete packet through the parser, from a copy of exactly its size so that any read past its end
// is caught. Whatever the bytes, a packet's data lie inside it and its checksum is what the sum says.
#include "drivers/breezor/BreezorPackets.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void Check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto assembler = std::make_unique<BreezorPackets::Assembler>();
    for (size_t i = 0; i < size; ++i) {
        if (assembler->Feed(data[i]) != BreezorPackets::Assembler::Result::Complete) {
            continue;
        }
        const int packetSize = assembler->Size();
        Check(packetSize > 3 && packetSize <= BreezorPackets::kMaxPacket);
        std::vector<uint8_t> packet(assembler->Packet(), assembler->Packet() + packetSize);
        unsigned sum = 0;
        for (int k = 1; k < packetSize; ++k) {
            sum += packet[size_t(k)];
        }
        Check(uint8_t(sum) == assembler->Sum());
        const BreezorPackets::Parsed parsed = BreezorPackets::Parse(packet.data(), packetSize);
        if (parsed.kind == BreezorPackets::Parsed::Inner) {
            Check(parsed.length >= 0);
            Check(parsed.data >= packet.data() && parsed.data + parsed.length <= packet.data() + packetSize);
            volatile uint8_t last = 0;
            for (int k = 0; k < parsed.length; ++k) {
                last = last + parsed.data[k];
            }
        }
    }
    return 0;
}
