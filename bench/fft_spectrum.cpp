// The FFT bundle's spectrum of N = 8192 beside the bare transform, in the same run: the bundle reads the
// latest 8192 samples from its time bundle, transforms them with ZRealFFT and publishes 4094
// (frequency, amplitude) pairs into its outputs; the peer copies the same samples into a work array and
// transforms them. Both report samples per second.
#include "core/numerics/ZRealFFT.h"
#include "core/settings/ApplicationPaths.h"
#include "data/api/IDataBundleOwner.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/bundles/ZDataBundleFFT.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/independent/ZWavelengthMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"

#include "OutputCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSize = 8192;
constexpr uint32_t kRecorded = kSize + 8;
constexpr double kRate = 8192.0;

class Owner : public ZData::IDataBundleOwner
{
public:
    QString GetOwnerName() const override { return QStringLiteral("Bench"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return false; }
};

// A repository of the benchmark's own with one recorded sine, and an FFT bundle over it.
struct Spectrum
{
    Spectrum() : dir(QDir::currentPath() + QStringLiteral("/bench-fft-spectrum-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        ZTimeMeasurement::RegisterSourceClass();
        ZIndexMeasurement::RegisterSourceClass();
        ZWavelengthMeasurement::RegisterSourceClass();
        ZDataBundle2D::RegisterBundleClass();
        ZDataBundleFFT::RegisterBundleClass();
        ZDataRepository::CreateInstance();
        repository = ZDataRepository::GetInstance();
        repository->Reset();

        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        repository->AddDataSource(source->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        source->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), 1, false,
                                          ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache,
                                                                              kRecorded, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache,
                                                                              kRecorded, 1e-9, false, false),
                                          0.0);
        ZDataSet* run = source->GetDataSet(id);
        std::vector<ZStoredValue> times;
        std::vector<ZStoredValue> values;
        for (uint32_t i = 0; i < kRecorded; ++i) {
            const double value = std::sin(2.0 * M_PI * 1000.0 * i / kSize) + 0.25 * std::sin(i * 0.7);
            times.emplace_back(i / kRate);
            values.emplace_back(value);
            samples.push_back(value);
        }
        run->AppendData(times, values);

        bundle = dynamic_cast<ZDataBundleFFT*>(repository->CreateDataBundleFFT(&owner));
        if (bundle == nullptr || !bundle->SetIdealSampleRequired(kSize)) {
            std::abort();
        }
        bundle->SetInputSource(1, ZDataToken(source->GetEUID(), id, source->GetDataSourceType(), 0));
        while (!bundle->GetTimeBundle()->IsAlignmentIdle()) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        if (bundle->GetAlignedCount() != static_cast<int32_t>(kSize / 2 - 2)) {
            std::abort();
        }
    }
    ~Spectrum()
    {
        ZDataRepository::ReleaseDataBundle(bundle);
        QCoreApplication::processEvents();
        ZDataRepository::DestroyInstance();
    }

    QTemporaryDir dir;
    Owner owner;
    ZDataRepository* repository = nullptr;
    ZDataBundleFFT* bundle = nullptr;
    std::vector<double> samples;
};

Spectrum& Shared()
{
    static Spectrum spectrum;
    return spectrum;
}

// The peer's transform of the samples it copies, in the work array's layout.
std::vector<double> BareTransform(const Spectrum& spectrum)
{
    std::vector<double> work(kSize + 1, 0.0);
    std::copy(spectrum.samples.end() - kSize - 1, spectrum.samples.end() - 1, work.begin() + 1);
    ZRealFFT::Transform(work.data(), static_cast<int>(kSize));
    return work;
}

// The bundle's published pairs beside the peer's transform: for k = 1 .. N/2 - 2 the amplitude at
// work[k + 1] and its frequency, k Hz (the samples are 1/8192 s apart) less the half step the bundle
// publishes each bin at, each pair in turn.
std::string SpectrumDiffers(Spectrum& spectrum)
{
    spectrum.bundle->RecomputeSpectrum();
    QCoreApplication::processEvents();
    const std::vector<double> work = BareTransform(spectrum);
    std::vector<double> ours;
    std::vector<double> peer;
    const auto count = static_cast<uint32_t>(spectrum.bundle->GetAlignedCount());
    for (uint32_t i = 0; i < count; ++i) {
        ZStoredValue frequency;
        ZStoredValue amplitude;
        const bool read = spectrum.bundle->GetDataPoint(i, frequency, amplitude) == 0;
        ours.push_back(read && !frequency.IsEmpty() ? frequency.GetValue() : std::nan(""));
        ours.push_back(read && !amplitude.IsEmpty() ? amplitude.GetValue() : std::nan(""));
    }
    for (uint32_t k = 1; k <= kSize / 2 - 2; ++k) {
        const double step = kRate / kSize;
        peer.push_back(k * step - step / 2.0);
        peer.push_back(work[k + 1]);
    }
    return FirstDifference(ours, peer);
}

// The bundle: the latest 8192 samples read from the time bundle, transformed and published.
void BM_SpectrumPublished(benchmark::State& state)
{
    Spectrum& spectrum = Shared();
    if (!SameAsPeerOnce(state, "spectrum", "published spectrum", [&] { return SpectrumDiffers(spectrum); })) {
        return;
    }
    for (auto _ : state) {
        spectrum.bundle->RecomputeSpectrum();
        benchmark::DoNotOptimize(spectrum.bundle->GetMaximumAmplitude());
    }
    state.SetItemsProcessed(state.iterations() * kSize);
}

// The peer: the same 8192 samples copied into a work array and transformed.
void BM_BareTransform(benchmark::State& state)
{
    Spectrum& spectrum = Shared();
    std::vector<double> work(kSize + 1, 0.0);
    for (auto _ : state) {
        std::copy(spectrum.samples.end() - kSize - 1, spectrum.samples.end() - 1, work.begin() + 1);
        ZRealFFT::Transform(work.data(), static_cast<int>(kSize));
        benchmark::DoNotOptimize(work[0]);
    }
    state.SetItemsProcessed(state.iterations() * kSize);
}

} // namespace

BENCHMARK(BM_BareTransform)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpectrumPublished)->Unit(benchmark::kMicrosecond);

// The bundles' timers need an application object on the thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
