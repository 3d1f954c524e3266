// Base64 encoding and decoding throughput in bytes per second (of the binary side), 1 KiB to 4 MiB.
#include "core/ids/Base64.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

void BM_Base64Encode(benchmark::State& state)
{
    const auto n = uint32_t(state.range(0));
    const std::vector<uint8_t> bytes = Bytes(n);
    std::vector<char> text(Base64EncodedLength(n) + 1);
    for (auto _ : state) {
        Base64Encode(bytes.data(), n, text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_Base64Encode)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);

void BM_Base64Decode(benchmark::State& state)
{
    const auto n = uint32_t(state.range(0));
    const std::vector<uint8_t> bytes = Bytes(n);
    std::vector<char> text(Base64EncodedLength(n) + 1);
    Base64Encode(bytes.data(), n, text.data());
    const uint32_t chars = Base64EncodedLength(n);
    std::vector<uint8_t> out(Base64DecodedMaxLength(chars) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Base64Decode(text.data(), chars, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_Base64Decode)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);

} // namespace

BENCHMARK_MAIN();
