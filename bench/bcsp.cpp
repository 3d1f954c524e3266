// BCSP coding of a download's worth of 1023-byte blocks (256 KiB of image bytes, every value among
// them): framing, deframing and the CRC alone, each beside a plain copy of the same bytes. The module
// UART runs at 115200 baud with even parity, about 10 KB/s; the coding has to stay far above that.
#include "firmware/Bcsp.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// 1023 * 256 = 261888 bytes, just under 256 KiB.
constexpr int kBlock = 1023;
constexpr int kBlocks = 256;

std::vector<uint8_t> Image()
{
    std::vector<uint8_t> bytes(size_t(kBlock) * kBlocks);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // 131 is odd, so any aligned run of 256 indexes yields each byte value once; the shifted
        // term only moves the pattern from run to run. A 1023-byte block spans at least two such
        // runs, so each block holds the values that framing must escape.
        bytes[i] = uint8_t(i * 131 + (i >> 8));
    }
    return bytes;
}

const std::vector<uint8_t>& SharedImage()
{
    // Built on the first call. The benchmarks call this before their loops, so the construction is
    // not timed.
    static const std::vector<uint8_t> image = Image();
    return image;
}

std::vector<uint8_t> Stream()
{
    const std::vector<uint8_t>& image = SharedImage();
    std::vector<uint8_t> stream;
    std::vector<uint8_t> frame;
    for (int b = 0; b < kBlocks; ++b) {
        // At b = 255 the second argument wraps to 0. The whole of frame is appended after each
        // call, so this relies on Encode starting the frame afresh.
        Bcsp::Encode(uint8_t(b), uint8_t(b + 1), true, 12, image.data() + size_t(b) * kBlock, kBlock, frame);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

void BM_Encode(benchmark::State& state)
{
    const std::vector<uint8_t>& image = SharedImage();
    std::vector<uint8_t> frame;
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            Bcsp::Encode(uint8_t(b), 0, true, 12, image.data() + size_t(b) * kBlock, kBlock, frame);
            benchmark::DoNotOptimize(frame.data());
        }
    }
    // Counts the image bytes put in, whereas BM_Decode counts framed stream bytes, so the two
    // rates have different bases.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state)
{
    const std::vector<uint8_t> stream = Stream();
    Bcsp::Packet packet;
    for (auto _ : state) {
        // A new decoder for each pass keeps state left by one pass from reaching the next.
        Bcsp::Decoder decoder;
        int packets = 0;
        for (uint8_t byte : stream) {
            packets += decoder.Feed(byte, packet) == Bcsp::Decoder::Result::Packet ? 1 : 0;
        }
        // Only the number of packets is checked, not their contents. The break is needed because
        // SkipWithError does not leave the loop by itself.
        if (packets != kBlocks) {
            state.SkipWithError("the stream did not decode to its blocks");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_Decode);

void BM_Crc(benchmark::State& state)
{
    const std::vector<uint8_t>& image = SharedImage();
    for (auto _ : state) {
        // One call over the whole image, not one per block.
        benchmark::DoNotOptimize(Bcsp::Crc(image.data(), int(image.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_Crc);

void BM_PlainCopy(benchmark::State& state)
{
    const std::vector<uint8_t>& image = SharedImage();
    std::vector<uint8_t> copy(image.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data(), image.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_PlainCopy);

} // namespace

BENCHMARK_MAIN();
