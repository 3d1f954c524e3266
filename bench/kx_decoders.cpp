// Stream decoders of the older interfaces, fed in the pieces their USB receive threads deliver.
// KX300: sample packets of the dual-input sensor on channel 0 and the built-in sensor on channel 3
// (four entries, 9-byte packets) in 2048-byte reads through the interface's decoder into the sensors'
// macros. The device delivers at most 2048 bytes per 10 ms round (about 200 KB/s); the decoder should
// keep up with many times that.
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/api/ISerialPort.h"
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/kx300/KX300Interface.h"
#include "hardware/sensors/DatasheetSensorFactory.h"

#include <benchmark/benchmark.h>

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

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
        kx.AddSensor({kx.GetChannels().value(0)}, 20129, 0, 0);
        kx.AddSensor({kx.GetChannels().value(3)}, 20302, 0, 0);
        KxAcceptingLine line;
        kx.SetSerialPort(&line);
        if (!kx.PrepareSampling()) {
            state.SkipWithError("the run was not prepared");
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
        size_t at = 0;
        for (auto _ : state) {
            kx.DecodeReceived(stream.data() + at, kKxRead);
            at = (at + kKxRead) % stream.size();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * kKxRead);
        state.counters["device_KBps"] = 204.8;
    }
    KorvoHardware::DestroyInstance();
}
BENCHMARK(BM_KX300PacketDecoder);

} // namespace

BENCHMARK_MAIN();
