// The relay link's request road: an acknowledged request (a Connect and its Ack) through the client's
// io thread and two loopback TCP connections to a relay peer and back, beside the 5000 ms time-out
// the scanner's requests wait; and unacknowledged 20-byte writes, which only queue. device_rate is what
// the radio link behind the relay allows at best: round trips, or packets, per second.
#include "drivers/ble/relay/IWinBLEClientEvents.h"
#include "drivers/ble/relay/WinBLEClient.h"

#include "support/devices/BLERelayTestPeer.h"

#include "ble_link_rate.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

class NoEvents : public IWinBLEClientEvents
{
public:
    void AddReportedDevice(const BLEScanRecord&) override {}
    void OnRelayDisconnected(const QString&, int) override {}
    void OnRelayLinkError(const QString&, int) override {}
    void OnRelayError(const QString&, uint32_t, int) override {}
    void OnRelayData(const QString&, uint32_t, const uint8_t*, int) override {}
};

struct Link
{
    Link()
    {
        const auto ports = BLERelayFreePorts();
        settings.requestPort = ports.first;
        settings.eventPort = ports.second;
        peer = std::make_unique<BLERelayTestPeer>(ports.first, ports.second);
        client = std::make_unique<WinBLEClient>(&events, settings);
        client->WaitForLink(10000);
    }
    WinBLEClientSettings settings;
    NoEvents events;
    std::unique_ptr<BLERelayTestPeer> peer;
    std::unique_ptr<WinBLEClient> client;
};

constexpr double kTimeoutSeconds = 5.0;

void AcknowledgedRoundTrip(benchmark::State& state)
{
    Link link;
    const QByteArray frame = RelayCodec::Frame(RelayConnect{QStringLiteral("Temperature 480-271")});
    for (auto _ : state) {
        if (!link.client->Send(frame, true, 5000)) {
            state.SkipWithError("no Ack");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Round trips that fit into one time-out: how far the link stays from failing a request.
    state.counters["per_timeout"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kTimeoutSeconds, benchmark::Counter::kIsRate);
    state.counters["device_rate"] = kBleLinkRoundTripsPerSecond;
}
BENCHMARK(AcknowledgedRoundTrip)->UseRealTime();

void UnacknowledgedWrites(benchmark::State& state)
{
    Link link;
    const QByteArray frame = RelayCodec::Frame(
        RelaySendData{QStringLiteral("Temperature 480-271"), 0x4A000101u, QByteArray(20, 'x'), 20, false});
    for (auto _ : state) {
        link.client->Send(frame, false, 0);
    }
    // Drains what was queued before the link closes.
    link.client->Send(RelayCodec::Frame(RelayStartScan{}), true, 60000);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 20);
    state.counters["device_rate"] = kBleLinkPacketsPerSecond;
}
BENCHMARK(UnacknowledgedWrites)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
