// Sample-stream decoders of the USB interfaces. KX900 blocks: analog (type 4) and digital (type 5)
// blocks of a large-model stream through the FIFO and the block decoder into a counting sink. The device
// sends at most 16,384 bytes per 10 ms read (about 1.6 MB/s); the decoder should keep up with twenty
// times that, and a full 262,144-byte FIFO should decode in a small share of one 100 ms poll. A counting
// allocator shows the allocations per block, which should be none.
//
// KX100: a stream of three-entry sample packets with an edge and a count packet every 64 samples,
// decoded 2048 bytes (one poll's buffer) at a time. The line carries 125,000 baud, about 12.5 KB/s.
//
// KX300: sample packets of dual-input voltage sensors on channels 0 and 1 (each reads the generator's
// converter input and its own: four entries, 9-byte packets) in 2048-byte reads through the interface's
// decoder into the sensors' macros. The device delivers at most 2048 bytes per 10 ms round (about 200 KB/s).
//
// Before timing, each decoder's output is checked against what the stream means, worked out here from
// the devices' rules: every KX900 value, count, echo time and edge, every KX100 sample entry, and the
// KX300 sensors' measurement values after every packet.
//
// device_rate is the device's own rate in bytes per second, the bound the decoders are set beside;
// x_device_rate is how many times that rate a decoder keeps up with.
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/api/ISerialPort.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/kx300/KX300Interface.h"
#include "hardware/sensors/DatasheetSensorFactory.h"
#include "hardware/interfaces/kx100/KX100Packets.h"
#include "hardware/interfaces/kx900/KX900BlockDecoder.h"
#include "hardware/interfaces/kx900/KX900ScanList.h"
#include "support/devices/KX900StreamParts.h"

#include "CountingAllocator.h"
#include "OutputCheck.h"

#include <benchmark/benchmark.h>

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kDeviceRead = 16384;
constexpr int kFifoBytes = 262144;
constexpr double kDeviceBytesPerSecond = kDeviceRead / 0.010;
// 200 scans of ten positions, or 1000 digital words: 4004 bytes per block, four blocks per read.
constexpr int kPayload = 4000;

// Every channel holds a sensor; deliveries are only counted.
class KX900CountingSink : public IKX900BlockSink
{
public:
    bool HasSensor(int32_t) override { return true; }
    bool IsSameSensor(int32_t, int32_t) override { return false; }
    bool IsRotarySensor(int32_t) override { return false; }
    double FirstSampleTime(int32_t) override { return 0; }
    void DeliverValues(int32_t, const double* values, int32_t count) override
    {
        benchmark::DoNotOptimize(values);
        delivered += count;
    }
    void DeliverBytes(int32_t, const uint8_t*, int32_t length) override { delivered += length; }
    void DeliverSensorBusData(int32_t, const uint8_t*, int32_t length) override { delivered += length; }
    void OnDigitalEdge(double time, int32_t, int32_t) override
    {
        benchmark::DoNotOptimize(time);
        ++delivered;
    }
    void OnTriggerPosition(uint32_t) override {}
    void OnTriggerOccurred() override {}
    void OnStreamError(KX900StreamError::Enum) override { ++errors; }

    long delivered = 0;
    long errors = 0;
};

// Whole blocks of one type filling `bytes` (the remainder of the last read is a smaller block).
std::vector<uint8_t> KX900Stream(uint8_t type, int bytes)
{
    std::vector<uint8_t> out;
    out.reserve(size_t(bytes));
    uint32_t k = 0;
    while (int(out.size()) < bytes) {
        const int payload = std::min(kPayload, (bytes - int(out.size()) - 4) & ~3);
        out.insert(out.end(), {0xC3, type, uint8_t(payload), uint8_t(payload >> 8)});
        for (int i = 0; i < payload; i += 4) {
            // Analog: two codes; digital: edges and counts over the twelve channels.
            const uint32_t word = type == 4 ? (k * 2654435761u) & 0x3FFF3FFFu
                                            : ((k % 60000000u) | (k % 12u) << 26 | (k & 3u) << 30);
            ++k;
            for (int b = 0; b < 4; ++b) {
                out.push_back(uint8_t(word >> (8 * b)));
            }
        }
    }
    return out;
}

KX900AnalogSettings KX900BenchSettings()
{
    KX900AnalogSettings settings;
    settings.pairSpacing = 200e-9;
    settings.analogPeriod = 10e-6;
    settings.adcOffset[0] = 0.001;
    settings.adcOffset[1] = -0.002;
    return settings;
}

// What a large model's stream of analog (type 4) and digital (type 5) blocks means, worked out scan by
// scan and word by word from the device's rules, for sensors on every channel (none rotary, first sample
// at 0): per channel its values (analog, in order) and its counts or echo times, and the edges in order.
struct KX900Meaning
{
    std::map<int32_t, std::vector<double>> values;
    std::map<int32_t, std::vector<double>> words;
    std::vector<double> edges; // time, channel, new state
};

// Offset-corrected volts of a 14-bit code, then the channel's own scaling (every gain 1).
double KX900Volts(uint32_t code, double adcOffset)
{
    return 10 - double(code) * std::ldexp(1.0, -14) * 20 - adcOffset;
}

double KX900Scaled(int32_t channel, double volts)
{
    if ((channel >= 4 && channel <= 7) || (channel >= 41 && channel <= 44)) {
        return 2 * volts;
    }
    if (channel == 11 || channel == 48) {
        return 1.5 * volts;
    }
    if (channel == 14 || channel == 51) {
        return volts / 3.413;
    }
    return volts;
}

KX900Meaning KX900StreamMeaning(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& scanList,
                                const KX900AnalogSettings& settings)
{
    const KX900ChannelMap map = KX900ChannelMap::For(true);
    const int n = int(scanList.size());
    KX900Meaning meaning;
    std::vector<double> previous(scanList.size());
    bool firstScan = true;
    int epochs = 0;
    const auto word = [&](size_t at) {
        return uint32_t(stream[at]) | uint32_t(stream[at + 1]) << 8 | uint32_t(stream[at + 2]) << 16 |
               uint32_t(stream[at + 3]) << 24;
    };
    for (size_t at = 0; at + 4 <= stream.size();) {
        const uint8_t type = stream[at + 1];
        const int length = stream[at + 2] | stream[at + 3] << 8;
        const size_t payload = at + 4;
        at = payload + size_t((length + 3) & ~3);
        if (type == 5) {
            for (int w = 0; w + 4 <= length; w += 4) {
                const uint32_t value = word(payload + size_t(w));
                const uint32_t offset = value >> 26 & 0xF;
                const uint32_t kind = value >> 30;
                const uint32_t count = value & 0x3FFFFFF;
                const int32_t channel = map.digitalFirst + int32_t(offset);
                if (offset == 15) {
                    ++epochs;
                } else if (channel > map.digitalLast) {
                } else if (kind <= 1) {
                    meaning.edges.insert(meaning.edges.end(),
                                         {epochs * 60 + count / 1e6, double(channel), kind == 0 ? 2.0 : 1.0});
                } else if (kind == 3) {
                    meaning.words[channel].push_back(count > 329 ? count - 329 : 0);
                } else {
                    meaning.words[channel].push_back(count & 0xFFFF);
                }
            }
            continue;
        }
        for (int scan = 0; scan < length / n / 2; ++scan) {
            const auto code = [&](int position) {
                const size_t from = payload + 2 * size_t(scan * n + position);
                return uint32_t(stream[from] | stream[from + 1] << 8);
            };
            for (int j = 0; j < n; ++j) {
                const int32_t channel = scanList[size_t(j)];
                if (channel == KX900ScanList::kEmpty) {
                    continue;
                }
                double v = KX900Volts(code(j), settings.adcOffset[j % 2]);
                if (channel == 11 && j == 0) {
                    // Output 1's voltage and, from the next position, its current.
                    const double amps = KX900Volts(code(1), settings.adcOffset[0]);
                    meaning.values[11].insert(meaning.values[11].end(), {KX900Scaled(11, v), amps / 3.413});
                    ++j;
                    continue;
                }
                if (j >= 2) {
                    // Later pairs are converted later: back to the first pair's instant along the line
                    // from the position's previous value.
                    const double before = firstScan ? v : previous[size_t(j)];
                    previous[size_t(j)] = v;
                    v = before + (v - before) * (1 - (j / 2) * settings.pairSpacing / settings.analogPeriod);
                }
                meaning.values[channel].push_back(KX900Scaled(channel, v));
            }
            firstScan = false;
        }
    }
    return meaning;
}

// Per channel in order, the values of a map of columns, one after the other.
template <typename Column, typename Value>
std::vector<double> Flattened(const std::map<int32_t, Column>& columns, Value value)
{
    std::vector<double> out;
    for (const auto& [channel, column] : columns) {
        for (const auto& entry : column) {
            out.push_back(value(entry));
        }
    }
    return out;
}

// The stream given twice (so the time alignment carries from one read to the next) through a fresh
// decoder, beside its meaning.
bool KX900DecodesAsMeant(benchmark::State& state, const std::vector<uint8_t>& stream,
                         const std::vector<uint8_t>& scanList)
{
    KX900BlockDecoder decoder(true);
    decoder.SetClock([] { return int64_t(0); });
    decoder.Prepare(scanList, KX900BenchSettings());
    KX900FifoSource source(2 * int(stream.size()));
    KX900RecordingSink sink;
    for (int32_t channel = 0; channel < decoder.Map().channelCount; ++channel) {
        sink.sensors.insert(channel);
    }
    std::vector<uint8_t> twice = stream;
    twice.insert(twice.end(), stream.begin(), stream.end());
    source.Append(twice);
    decoder.Poll(source, sink);
    const KX900Meaning meant = KX900StreamMeaning(twice, scanList, KX900BenchSettings());

    std::vector<double> edges;
    for (const KX900Edge& edge : sink.edges) {
        edges.insert(edges.end(), {edge.time, double(edge.channel), double(edge.state)});
    }
    const auto same = [](double v) { return v; };
    const auto asWord = [](const std::vector<uint8_t>& bytes) {
        return double(KX900RecordingSink::AsWord(bytes));
    };
    return SameAsPeer(state, sink.errors.empty() ? std::string() : "the stream ended in an error",
                      "decoding") &&
           SameAsPeer(state, Flattened(sink.values, same), Flattened(meant.values, same), "analog values",
                      1e-12) &&
           SameAsPeer(state, Flattened(sink.bytes, asWord), Flattened(meant.words, same),
                      "counts and echo times") &&
           SameAsPeer(state, edges, meant.edges, "digital edges", 1e-12);
}

void KX900Decode(benchmark::State& state, uint8_t type, int bytesPerIteration)
{
    std::vector<uint8_t> scanList;
    KX900ScanList::Build(KX900ChannelMap::For(true), ~uint64_t(0), scanList);
    KX900BlockDecoder decoder(true);
    // Time is measured by the benchmark, not the poll budget.
    decoder.SetClock([] { return int64_t(0); });
    decoder.Prepare(scanList, KX900BenchSettings());
    KX900FifoSource source;
    KX900CountingSink sink;
    const std::vector<uint8_t> stream = KX900Stream(type, bytesPerIteration);
    const long blocksPerIteration = (bytesPerIteration + kPayload + 3) / (kPayload + 4);
    if (!KX900DecodesAsMeant(state, stream, scanList)) {
        return;
    }

    source.Fifo().Write(stream.data(), int(stream.size()));
    decoder.Poll(source, sink); // warm-up: buffers grow once
    const long allocationsBefore = BenchAllocations().load();
    for (auto _ : state) {
        source.Fifo().Write(stream.data(), int(stream.size()));
        decoder.Poll(source, sink);
    }
    const long allocations = BenchAllocations().load() - allocationsBefore;
    if (sink.errors != 0 || source.BytesAvailable() != 0) {
        state.SkipWithError("the stream did not decode");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytesPerIteration);
    state.counters["allocs_per_block"] =
        double(allocations) / double(state.iterations() * blocksPerIteration);
    state.counters["device_rate"] = kDeviceBytesPerSecond;
    state.counters["x_device_rate"] = benchmark::Counter(double(bytesPerIteration) / kDeviceBytesPerSecond,
                                                         benchmark::Counter::kIsIterationInvariantRate);
}

void KX900AnalogBlocks(benchmark::State& state)
{
    KX900Decode(state, 4, kDeviceRead);
}
BENCHMARK(KX900AnalogBlocks);

void KX900DigitalBlocks(benchmark::State& state)
{
    KX900Decode(state, 5, kDeviceRead);
}
BENCHMARK(KX900DigitalBlocks);

// A full FIFO of analog blocks in one poll; poll_budget_share is the time taken over 100 ms.
void KX900FullFifo(benchmark::State& state)
{
    KX900Decode(state, 4, kFifoBytes - 20);
    state.counters["poll_budget_share"] =
        benchmark::Counter(0.1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(KX900FullFifo);

// The peer: the same bytes per read copied in and out of a buffer once.
void KX900MemcpyPeer(benchmark::State& state)
{
    const std::vector<uint8_t> stream = KX900Stream(4, kDeviceRead);
    std::vector<uint8_t> buffer(stream.size());
    std::vector<uint8_t> out(stream.size());
    for (auto _ : state) {
        std::memcpy(buffer.data(), stream.data(), stream.size());
        std::memcpy(out.data(), buffer.data(), buffer.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kDeviceRead);
}
BENCHMARK(KX900MemcpyPeer);

// The stream, and each sample entry's value as the device meant it (big-endian 16-bit).
std::vector<uint8_t> Kx100BenchStream(int bytes, std::vector<double>* sent = nullptr)
{
    std::vector<uint8_t> stream;
    int sample = 0;
    while (static_cast<int>(stream.size()) < bytes) {
        stream.push_back(0x10);
        for (int e = 0; e < 3; ++e) {
            const auto high = static_cast<uint8_t>(sample >> 8);
            const auto low = static_cast<uint8_t>(sample + e);
            stream.push_back(high);
            stream.push_back(low);
            if (sent != nullptr) {
                sent->push_back(static_cast<int16_t>(high << 8 | low));
            }
        }
        if (++sample % 64 == 0) {
            const uint8_t extra[] = {0x21, 0, 0, 1, 0, 0x50, 0, 7, 0, 0, 0, 0};
            stream.insert(stream.end(), std::begin(extra), std::end(extra));
        }
    }
    return stream;
}

// The stream in one poll's buffer at a time.
template <typename Sink> void DecodeKX100Stream(const std::vector<uint8_t>& stream, const Sink& sink)
{
    size_t at = 0;
    while (at < stream.size()) {
        const int chunk = static_cast<int>(std::min<size_t>(2048, stream.size() - at));
        const int used = DecodeKX100Packets(stream.data() + at, chunk, 3, sink);
        at += used > 0 ? static_cast<size_t>(used) : static_cast<size_t>(chunk);
    }
}

void BM_KX100PacketDecode(benchmark::State& state)
{
    std::vector<double> sent;
    const std::vector<uint8_t> stream = Kx100BenchStream(1 << 20, &sent);
    std::vector<double> decoded;
    DecodeKX100Stream(stream, [&decoded](const KX100Packet& packet) {
        if (packet.kind == KX100Packet::Kind::Sample) {
            for (int e = 0; e < 3; ++e) {
                decoded.push_back(KX100Int16(packet.bytes + 1 + 2 * e));
            }
        }
        return true;
    });
    if (!SameAsPeer(state, decoded, sent, "decoded sample values")) {
        return;
    }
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
        DecodeKX100Stream(stream, sink);
        benchmark::DoNotOptimize(values);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    // 125,000 baud with ten bits a byte on the line (8N1).
    state.counters["device_rate"] = 12500.0;
    state.counters["x_device_rate"] = benchmark::Counter(static_cast<double>(stream.size()) / 12500.0,
                                                         benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KX100PacketDecode)->Unit(benchmark::kMillisecond);

void KxQuiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// A line on which every command block is accepted.
class KxAcceptingLine : public ISerialPort
{
public:
    bool IsOpen() const override { return true; }
    bool WriteData(const char*, unsigned) override { return true; }
    bool ReadData(char* buffer, unsigned size, int* count, int) override
    {
        std::fill(buffer, buffer + size, '\0');
        if (count != nullptr) {
            *count = int(std::min(size, 1u));
        }
        return true;
    }
};

constexpr int kKxRead = 2048;

// What a sample packet means to the measurements (IDs 1 and 2) of the two dual-input sensors, the first
// on entries 0 (the generator's input) and 1 (its own), the second on entries 2 and 3: entries are
// big-endian counts of 1/3276.8 V, and the generator's input reads double.
std::vector<double> KX300PacketMeaning(const uint8_t* packet)
{
    const auto volts = [packet](int entry) {
        return double(int16_t(packet[1 + 2 * entry] << 8 | packet[2 + 2 * entry])) / 3276.8;
    };
    return {2 * volts(0), volts(1), 2 * volts(2), volts(3)};
}

std::vector<double> KX300CurrentValues(const std::vector<Halyx::ISensor*>& sensors)
{
    std::vector<double> values;
    for (Halyx::ISensor* sensor : sensors) {
        for (int32_t id : {1, 2}) {
            const Halyx::IMeasurement* measurement = sensor->GetMeasurementByID(id);
            values.push_back(measurement != nullptr ? measurement->GetCurrentValue() : std::nan(""));
        }
    }
    return values;
}

// Every whole 9-byte packet of the stream, each cut in two at a changing place, reaches the sensors'
// measurements as it was meant; the values stay those of the packet before while the cut one is incomplete.
bool KX300DecodesAsMeant(benchmark::State& state, KX300Interface& kx, const std::vector<uint8_t>& stream,
                         const std::vector<Halyx::ISensor*>& sensors)
{
    std::vector<double> decoded;
    std::vector<double> meant;
    for (size_t at = 0; at + 9 <= stream.size(); at += 9) {
        const int cut = 1 + int(at / 9 % 8);
        kx.DecodeReceived(stream.data() + at, cut);
        if (at >= 9) {
            const std::vector<double> before = KX300CurrentValues(sensors);
            const std::vector<double> previous = KX300PacketMeaning(stream.data() + at - 9);
            decoded.insert(decoded.end(), before.begin(), before.end());
            meant.insert(meant.end(), previous.begin(), previous.end());
        }
        kx.DecodeReceived(stream.data() + at + cut, 9 - cut);
        const std::vector<double> after = KX300CurrentValues(sensors);
        const std::vector<double> packet = KX300PacketMeaning(stream.data() + at);
        decoded.insert(decoded.end(), after.begin(), after.end());
        meant.insert(meant.end(), packet.begin(), packet.end());
    }
    return SameAsPeer(state, decoded, meant, "measurement values", 1e-12);
}

void BM_KX300PacketDecoder(benchmark::State& state)
{
    qInstallMessageHandler(KxQuiet);
    SetCommonResourcePath(QStringLiteral(LUMORA_RESOURCES_DIR));
    ZDatasheetDatabase::GetInstance()->LoadDatabase();
    KorvoHardwareServices services;
    services.sensorFactory = std::make_unique<DatasheetSensorFactory>();
    KorvoHardware::SetServices(std::move(services));
    KorvoHardware::CreateInstance(true);
    {
        KX300Interface kx;
        std::vector<Halyx::ISensor*> sensors;
        for (const auto& [channel, id] : {std::pair(0, 20129), std::pair(1, 20129)}) {
            sensors.push_back(kx.AddSensor({kx.GetChannels().value(channel)}, id, 0, 0));
        }
        KxAcceptingLine line;
        kx.SetSerialPort(&line);
        if (std::count(sensors.begin(), sensors.end(), nullptr) != 0 || !kx.PrepareSampling()) {
            state.SkipWithError("the run was not prepared");
            return;
        }
        // Converter inputs 5 and 0, then 5 and 1: four analog entries, no counters.
        if (kx.LastConfiguration()[2] != 4) {
            state.SkipWithError("the run was not prepared with four entries");
            return;
        }
        kx.SetSerialPort(nullptr);
        // Packets run across read boundaries, as they do on the wire.
        std::vector<uint8_t> stream;
        for (int i = 0; stream.size() < size_t(64 * kKxRead); ++i) {
            const uint8_t packet[9] = {0x10, uint8_t(i), uint8_t(i * 3), 0x12, 0x34,
                                       0x0c, 0xcd,       uint8_t(i),     0x40};
            stream.insert(stream.end(), packet, packet + 9);
        }
        stream.resize(size_t(64 * kKxRead));
        if (!KX300DecodesAsMeant(state, kx, stream, sensors)) {
            return;
        }
        size_t at = 0;
        for (auto _ : state) {
            kx.DecodeReceived(stream.data() + at, kKxRead);
            at = (at + kKxRead) % stream.size();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * kKxRead);
        // One 2048-byte read per 10 ms round of the interface's receive loop.
        state.counters["device_rate"] = kKxRead / 0.010;
        state.counters["x_device_rate"] =
            benchmark::Counter(kKxRead / (kKxRead / 0.010), benchmark::Counter::kIsIterationInvariantRate);
    }
    KorvoHardware::DestroyInstance();
}
BENCHMARK(BM_KX300PacketDecoder);

} // namespace

BENCHMARK_MAIN();
