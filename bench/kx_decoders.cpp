// Stream decoders of the older serial interfaces, one benchmark per family, reported as bytes per
// second against the line they read.
//
// KX100: a stream of three-entry sample packets with an edge and a count packet every 64 samples,
// decoded 2048 bytes (one poll's buffer) at a time. The line carries 125,000 baud, about 12.5 KB/s;
// the decoder should be several orders of magnitude faster than that.
#include "hardware/interfaces/kx100/KX100Packets.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Kx100BenchStream(int bytes)
{
    std::vector<uint8_t> stream;
    int sample = 0;
    while (static_cast<int>(stream.size()) < bytes) {
        stream.push_back(0x10);
        for (int e = 0; e < 3; ++e) {
            stream.push_back(static_cast<uint8_t>(sample >> 8));
            stream.push_back(static_cast<uint8_t>(sample + e));
        }
        if (++sample % 64 == 0) {
            const uint8_t extra[] = {0x21, 0, 0, 1, 0, 0x50, 0, 7, 0, 0, 0, 0};
            stream.insert(stream.end(), std::begin(extra), std::end(extra));
        }
    }
    return stream;
}

void BM_KX100PacketDecode(benchmark::State& state)
{
    const std::vector<uint8_t> stream = Kx100BenchStream(1 << 20);
    int64_t values = 0;
    const auto sink = [&values](const KX100Packet& packet) {
        if (packet.kind == KX100Packet::Kind::Sample) {
            for (int e = 0; e < 3; ++e) {
                values += KX100Int16(packet.bytes + 1 + 2 * e);
            }
        }
        return true;
    };
    for (auto _ : state) {
        size_t at = 0;
        while (at < stream.size()) {
            const int chunk = static_cast<int>(std::min<size_t>(2048, stream.size() - at));
            const int used = DecodeKX100Packets(stream.data() + at, chunk, 3, sink);
            at += used > 0 ? static_cast<size_t>(used) : static_cast<size_t>(chunk);
        }
        benchmark::DoNotOptimize(values);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["x_line_125000_baud"] = benchmark::Counter(static_cast<double>(stream.size()) / 12500.0,
                                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KX100PacketDecode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
