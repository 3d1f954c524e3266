// Moving a receive thread's chunks through the FIFO: Write then Read of 4 KiB chunks through a
// 262,144-byte FIFO, against two plain memcpy calls moving the same bytes.
#include "drivers/serial/ByteFifo.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kCapacity = 262144;
constexpr int kChunk = 4096;

std::vector<uint8_t> Chunk()
{
    std::vector<uint8_t> bytes(kChunk);
    for (int i = 0; i < kChunk; ++i) {
        bytes[size_t(i)] = uint8_t(i * 13);
    }
    return bytes;
}

// Offset 0 lands every chunk inside the storage; an odd offset makes one in 64 wrap around its end.
void FifoWriteRead(benchmark::State& state)
{
    ByteFifo fifo(kCapacity);
    const std::vector<uint8_t> in = Chunk();
    std::vector<uint8_t> out(kChunk);
    const int offset = int(state.range(0));
    std::vector<uint8_t> lead(size_t(offset) + 1);
    fifo.Write(lead.data(), offset);
    fifo.Read(lead.data(), offset);
    for (auto _ : state) {
        int written = 0;
        int read = 0;
        fifo.Write(in.data(), kChunk, &written);
        fifo.Read(out.data(), kChunk, &read);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != in) {
        state.SkipWithError("bytes changed on the way through");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(FifoWriteRead)->Arg(0)->Arg(1000);

// The peer: the same bytes into a ring-sized buffer and out again.
void TwoMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> ring(kCapacity);
    const std::vector<uint8_t> in = Chunk();
    std::vector<uint8_t> out(kChunk);
    size_t position = 0;
    for (auto _ : state) {
        std::memcpy(ring.data() + position, in.data(), kChunk);
        std::memcpy(out.data(), ring.data() + position, kChunk);
        position = (position + kChunk) % kCapacity;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(TwoMemcpy);

} // namespace

BENCHMARK_MAIN();
