// Raw samples per second through a sensor's block ingestion, its macros and its measurements'
// new-data events, for a sensor of one raw macro and one of six macros, beside a plain loop that turns
// the same little-endian int16 samples into doubles. Blocks of 50 samples (one 50 ms poll at 1 kHz)
// and of 1000. Every sensor run also counts the heap allocations made per block, which must be 0.
#include "core/events/ZEventHandlerHost.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/macros/KorvoMacroList.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

std::atomic<long> gAllocations{0};

} // namespace

// Counts every heap allocation of the program, Qt's containers and operator new included (both
// allocate through malloc), so the timed loops can show that they make none.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void** pointer, std::size_t alignment, std::size_t size)
{
    *pointer = memalign(alignment, size);
    return *pointer != nullptr ? 0 : 12;
}
}

namespace {

const char* const kOneMacro = R"(<Sensor ID="9001" DefaultRate="1000Hz">
  <Measurement ID="1" Type="RawAnalog" DataSize="2" Visible="1"/>
</Sensor>)";

// Two raw fields (a voltage and a count) and four macros computed from them.
const char* const kSixMacros = R"(<Sensor ID="9002" DefaultRate="1000Hz">
  <Measurement ID="1" Type="RawAnalog" DataSize="2" Internal="1"/>
  <Measurement ID="2" Type="UserCal" Inputs="1" Params="0.5,-40,4.5,135" CalFlags="1,1,0,0" Visible="1"/>
  <Measurement ID="3" Type="LinearConv" Inputs="2" Params="1.8,32" Visible="1"/>
  <Measurement ID="4" Type="RawDigital" DataSize="2" Visible="1"/>
  <Measurement ID="5" Type="Absorbance" Inputs="4" Visible="1"/>
  <Measurement ID="6" Type="Constant" Value="343" Visible="1"/>
</Sensor>)";

// A sensor read from its Sensor element and sized for a run the way the hardware root does it.
class BenchSensor : public KorvoSensor
{
public:
    explicit BenchSensor(const char* xml)
    {
        QDomDocument document;
        document.setContent(QString::fromLatin1(xml));
        ParseDatasheet(document.documentElement());
        mSamplePeriod = 0.001;
        PrepareForSampling();
        for (KorvoMeasurement* measurement : mMeasurements) {
            measurement->GetMacro()->SetupSampleBuffer(16384, true);
        }
    }
};

// The receiver of every delivered block: sums the values as a data set would copy them.
class Consumer : public ZEventHandlerHost
{
public:
    explicit Consumer(KorvoSensor& sensor)
    {
        for (KorvoMeasurement* measurement : sensor.GetKorvoMeasurements()) {
            measurement->GetDataStreamProvider()->NewDataEvent.AddHandler(
                MakeDelegate(this, &Consumer::OnData));
        }
    }
    double mSum = 0.0;
    long mPairs = 0;

private:
    void OnData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
    {
        for (int32_t i = 0; i < args.mCount; ++i) {
            mSum += args.mPairs[2 * i + 1];
        }
        mPairs += args.mCount;
    }
};

std::vector<uint8_t> RawBlock(int samples, int sampleSize)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> block(static_cast<size_t>(samples) * static_cast<size_t>(sampleSize));
    for (uint8_t& b : block) {
        b = static_cast<uint8_t>(byte(random));
    }
    return block;
}

void RunSensor(benchmark::State& state, const char* xml)
{
    BenchSensor sensor(xml);
    Consumer consumer(sensor);
    const int samples = static_cast<int>(state.range(0));
    const std::vector<uint8_t> block = RawBlock(samples, sensor.GetSampleSize());
    const int32_t length = static_cast<int32_t>(block.size());
    // One block before timing, so that nothing made once per run is counted.
    sensor.ProcessRawData(block.data(), length, false);
    const long before = gAllocations.load();
    for (auto _ : state) {
        sensor.ProcessRawData(block.data(), length, false);
        // Restart the run's clock now and then, so the time stamps stay in the range of a long run.
        if (sensor.GetSampleIndex() > 100000000) {
            sensor.SetSampleIndex(0);
        }
    }
    const long allocations = gAllocations.load() - before;
    benchmark::DoNotOptimize(consumer.mSum);
    if (consumer.mPairs == 0) {
        state.SkipWithError("no values were delivered");
    }
    state.counters["allocs_per_block"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * samples);
}

void BM_SensorOneRawMacro(benchmark::State& state)
{
    RunSensor(state, kOneMacro);
}
BENCHMARK(BM_SensorOneRawMacro)->Arg(50)->Arg(1000);

void BM_SensorSixMacros(benchmark::State& state)
{
    RunSensor(state, kSixMacros);
}
BENCHMARK(BM_SensorSixMacros)->Arg(50)->Arg(1000);

// The peer: the same little-endian int16 samples scaled to volts in a plain loop.
void BM_PlainInt16ToDouble(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    const std::vector<uint8_t> block = RawBlock(samples, 2);
    std::vector<double> values(static_cast<size_t>(samples));
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) {
            const auto raw = static_cast<uint16_t>(block[2 * i] | block[2 * i + 1] << 8);
            values[i] = raw * 10.0 / 32768.0;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_PlainInt16ToDouble)->Arg(50)->Arg(1000);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
