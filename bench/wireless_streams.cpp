// A wireless sensor's sample stream into the driver: packets of one channel in order, with 5 % lost
// and resent after the acknowledgement, raw and compressed. Bytes per second are packet bytes; items
// are packets, set beside device_rate, the packets per second one radio link carries at best.
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "support/devices/InstantAnswerWirelessDevice.h"

#include "OutputCheck.h"
#include "ble_link_rate.h"

#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using Packet = std::vector<uint8_t>;

// 1024 packets of 20 bytes; lost packets come again, retry bit set, after the next one.
std::vector<Packet> MakeStream(bool compressed, bool lossy)
{
    std::vector<Packet> sent;
    uint32_t x = 57;
    for (int i = 0; i < 1024; ++i) {
        Packet p(20);
        p[0] = uint8_t(i & 31);
        for (size_t k = 1; k < p.size(); ++k) {
            x = x * 1103515245u + 12345u;
            // Compressed: small differences (Delta5 and Delta3 headers); raw: any sample bytes.
            p[k] = compressed ? uint8_t(0xA0 | ((x >> 16) & 0x3F)) : uint8_t(x >> 16);
        }
        sent.push_back(p);
    }
    if (!lossy) {
        return sent;
    }
    std::vector<Packet> arriving;
    for (size_t i = 0; i < sent.size(); ++i) {
        x = x * 1103515245u + 12345u;
        const bool lost = i + 1 < sent.size() && (x >> 16) % 100 < 5;
        if (!lost) {
            arriving.push_back(sent[i]);
            continue;
        }
        arriving.push_back(sent[i + 1]);
        Packet again = sent[i];
        again[0] |= 0x80;
        arriving.push_back(again);
        ++i;
    }
    return arriving;
}

// The sample bytes one sampling run of the stream leaves in the driver's channel 0.
std::vector<double> SamplesRead(KorvoBLEDriver& driver, const std::vector<Packet>& stream,
                                std::vector<uint8_t>& out)
{
    const uint16_t start = 0xFFFE;
    driver.StartSampling(&start, 1);
    for (const Packet& p : stream) {
        driver.OnData(0x4A000104, p.data(), int(p.size()));
    }
    int taken = 0;
    driver.ReadSamples(0, out.data(), int(out.size()), 2, taken);
    return std::vector<double>(out.begin(), out.begin() + taken);
}

// Raw packets carry their samples as they are: the bytes after each packet's sequence byte, in the
// order sent. A lost and resent packet takes its place again, so a lossy stream reads as the clean one.
std::string WirelessDifference(bool compressed, bool lossy, const std::vector<double>& ours)
{
    std::vector<double> peer;
    if (compressed) {
        if (!lossy) {
            return {};
        }
        InstantAnswerWirelessDevice device;
        KorvoBLEDriver driver;
        driver.AttachDevice(&device);
        driver.SetCompression(0, true, 0);
        std::vector<uint8_t> out(1 << 16);
        peer = SamplesRead(driver, MakeStream(true, false), out);
    } else {
        for (const Packet& p : MakeStream(false, false)) {
            peer.insert(peer.end(), p.begin() + 1, p.end());
        }
    }
    return FirstDifference(ours, peer);
}

void BM_WirelessStream(benchmark::State& state)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const bool compressed = state.range(0) != 0;
    const bool lossy = state.range(1) != 0;
    const std::vector<Packet> stream = MakeStream(compressed, lossy);
    InstantAnswerWirelessDevice device;
    KorvoBLEDriver driver;
    driver.AttachDevice(&device);
    if (compressed) {
        driver.SetCompression(0, true, 0);
    }
    const uint16_t start = 0xFFFE;
    std::vector<uint8_t> out(1 << 16);
    if (!SameAsPeer(state, WirelessDifference(compressed, lossy, SamplesRead(driver, stream, out)),
                    compressed ? "samples of the lossy stream against the clean one" : "raw samples")) {
        qInstallMessageHandler(nullptr);
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        driver.StartSampling(&start, 1);
        for (const Packet& p : stream) {
            driver.OnData(0x4A000104, p.data(), int(p.size()));
            bytes += int64_t(p.size());
        }
        int taken = 0;
        driver.ReadSamples(0, out.data(), int(out.size()), 2, taken);
        benchmark::DoNotOptimize(taken);
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["device_rate"] = kBleLinkPacketsPerSecond;
    qInstallMessageHandler(nullptr);
}
BENCHMARK(BM_WirelessStream)
    ->ArgNames({"compressed", "lossy"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1});

} // namespace
BENCHMARK_MAIN();
