// The wired sensor-bus stream: four-channel records ("C3 channel length payload", 1020-byte payloads)
// in 4096-byte bulk reads through the receive loop's parser into the channel FIFOs and out through
// ReadChannelData, against memcpy of the same bytes. A device streams at most 4096 bytes per 10 ms round
// (about 400 KB/s); the parser should keep up with twenty times that. A counting allocator shows the
// allocations per poll (read, parse, four channel reads), which should be none.
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"

#include "CountingAllocator.h"
#include "OutputCheck.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 4;
constexpr int kRead = ModulonDriver::kStreamReadBytes;
constexpr int kPayload = 1020;
// Four records fill one read exactly, so the stream repeats cleanly.
constexpr int kStreamBytes = 64 * kRead;

std::vector<uint8_t> Stream()
{
    std::vector<uint8_t> bytes;
    bytes.reserve(kStreamBytes);
    int k = 0;
    while (int(bytes.size()) < kStreamBytes) {
        for (int c = 0; c < kChannels; ++c) {
            bytes.push_back(0xC3);
            bytes.push_back(uint8_t(c));
            bytes.push_back(uint8_t(kPayload & 0xFF));
            bytes.push_back(uint8_t(kPayload >> 8));
            for (int i = 0; i < kPayload; ++i) {
                bytes.push_back(uint8_t(k++ * 31));
            }
        }
    }
    bytes.resize(kStreamBytes);
    return bytes;
}

// The device side: every read hands over the next 4096 bytes of the repeating stream.
class StreamDevice : public UsbDriver
{
public:
    explicit StreamDevice(const std::vector<uint8_t>& stream) : mStream(stream) {}
    bool VendorRequestOut(uint8_t, uint16_t, uint16_t, const uint8_t*, int) override { return true; }
    bool ResetPipe(uint8_t) override { return true; }
    bool BulkRead(uint8_t, uint8_t* buffer, int length, int* actual) override
    {
        std::memcpy(buffer, mStream.data() + mAt, size_t(length));
        mAt = (mAt + size_t(length)) % mStream.size();
        *actual = length;
        return true;
    }

private:
    const std::vector<uint8_t>& mStream;
    size_t mAt = 0;
};

// The peer's reading of the stream: each record's payload appended to its channel's bytes.
std::vector<std::vector<double>> PayloadsByChannel(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<double>> channels(kChannels);
    for (size_t at = 0; at + 4 <= stream.size();) {
        const int channel = stream[at + 1];
        const size_t length = size_t(stream[at + 2]) | size_t(stream[at + 3]) << 8;
        for (size_t i = 0; i < length && at + 4 + i < stream.size(); ++i) {
            channels[size_t(channel)].push_back(stream[at + 4 + i]);
        }
        at += 4 + length;
    }
    return channels;
}

// One pass over the whole stream through a fresh driver, each channel's bytes beside the peer's.
void CheckChannels(benchmark::State& state, const std::vector<uint8_t>& stream)
{
    StreamDevice device(stream);
    ModulonDriver driver(false);
    driver.SetUsbDriver(&device);
    driver.SetChannelCount(kChannels);
    driver.StartStreaming(std::vector<uint16_t>(kChannels, 0));
    std::vector<std::vector<double>> ours(kChannels);
    std::vector<uint8_t> out(kRead);
    for (size_t round = 0; round < stream.size() / kRead; ++round) {
        driver.RunStreamRound();
        for (int c = 0; c < kChannels; ++c) {
            int count = 0;
            driver.ReadChannelData(c, out.data(), kRead, 2, &count);
            ours[size_t(c)].insert(ours[size_t(c)].end(), out.begin(), out.begin() + count);
        }
    }
    const std::vector<std::vector<double>> peer = PayloadsByChannel(stream);
    for (int c = 0; c < kChannels; ++c) {
        const std::string what = "channel " + std::to_string(c);
        if (!SameAsPeer(state, ours[size_t(c)], peer[size_t(c)], what.c_str())) {
            return;
        }
    }
}

void RecordsThroughFifos(benchmark::State& state)
{
    const std::vector<uint8_t> stream = Stream();
    StreamDevice device(stream);
    ModulonDriver driver(false);
    driver.SetUsbDriver(&device);
    driver.SetChannelCount(kChannels);
    driver.StartStreaming(std::vector<uint16_t>(kChannels, 0));
    std::vector<uint8_t> out(kRead);
    long delivered = 0;
    // One warm-up poll before counting.
    driver.RunStreamRound();
    const long allocationsBefore = BenchAllocations().load();
    for (auto _ : state) {
        driver.RunStreamRound();
        for (int c = 0; c < kChannels; ++c) {
            int count = 0;
            driver.ReadChannelData(c, out.data(), kRead, 2, &count);
            delivered += count;
        }
        benchmark::DoNotOptimize(out.data());
    }
    const long allocations = BenchAllocations().load() - allocationsBefore;
    if (!driver.IsStreaming() || driver.GetStreamError() != ModulonStreamError::None) {
        state.SkipWithError("the stream ended");
    } else {
        CheckChannels(state, stream);
    }
    state.counters["allocs_per_poll"] = double(allocations) / double(state.iterations());
    state.counters["payload_share"] = double(delivered) / double(state.iterations() * kRead);
    state.SetBytesProcessed(int64_t(state.iterations()) * kRead);
}
BENCHMARK(RecordsThroughFifos);

// The peer: the same bytes per poll, copied in and out once each.
void MemcpyInAndOut(benchmark::State& state)
{
    const std::vector<uint8_t> stream = Stream();
    std::vector<uint8_t> in(kRead);
    std::vector<uint8_t> out(kRead);
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(in.data(), stream.data() + at, kRead);
        at = (at + kRead) % stream.size();
        std::memcpy(out.data(), in.data(), kRead);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRead);
}
BENCHMARK(MemcpyInAndOut);

} // namespace

BENCHMARK_MAIN();
