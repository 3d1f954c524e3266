// Records a run of (time, value) points decoded from the input (NaN, infinities, imaginary and empty
// entries, huge and tiny magnitudes, excluded, marked and unusable flags) in a real repository, then
// counts it into a histogram, asks a bundle for its statistics and fits a curve to it, with the histogram's
// width, mode and normalization, the statistics' partner input and the fit's kind, parameters and call
// limit taken from the input too. Whatever the values, the histogram keeps at most its bin limit with
// finite, non-negative counts that never add up to more than the records, the statistics count no more
// than the records with their minimum not above their maximum, and a fit ends with a status of its table
// and answers NaN once its parameters no longer match the function.
#include "RecordingMasters.h"
#include "core/strings/Latin1Literal.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/adapters/ZDataInput.h"
#include "data/analysis/CurveFitFunctions.h"
#include "data/analysis/ZCurveFit.h"
#include "data/analysis/ZDataStats.h"
#include "data/analysis/ZDataStatsCalculation.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataBundleOwner.h"
#include "data/bundles/ZDataBundle1D.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/bundles/ZDataBundleCurveFit.h"
#include "data/bundles/ZDataBundleHistogram.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kMaxRecords = 160;
// Far beyond what one input needs: a wait that runs out means a result that never comes.
constexpr int kWaitMs = 20000;
constexpr uint32_t kExcluded = 0x20000u;
constexpr uint32_t kMarked = 0x400u;
constexpr uint32_t kUnusable = 0xF0000000u;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const QUuid kMeasurementId(QStringLiteral("{5c3e0a11-0000-4000-8000-000000000001}"));
const QUuid kRunId(QStringLiteral("{5c3e0a11-0000-4000-8000-0000000000a1}"));

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Fail(int line, const char* what)
{
    std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
    std::abort();
}

#define Check(ok)                                                                                            \
    do {                                                                                                     \
        if (!(ok)) {                                                                                         \
            Fail(__LINE__, #ok);                                                                             \
        }                                                                                                    \
    } while (false)

class Owner : public ZData::IDataBundleOwner
{
public:
    QString GetOwnerName() const override { return Latin1Literal("Fuzz"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return false; }
};

class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool Empty() const { return mAt >= mSize; }
    uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
    double Raw()
    {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits |= static_cast<uint64_t>(Byte()) << (8 * i);
        }
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Mostly small numbers, often the ones that break arithmetic.
    double Number()
    {
        const uint8_t kind = Byte();
        const double sign = kind & 0x80 ? -1.0 : 1.0;
        switch (kind & 0x0F) {
        case 0:
            return kNaN;
        case 1:
            return sign * kInf;
        case 2:
            return sign * std::numeric_limits<double>::max();
        case 3:
            return sign * std::numeric_limits<double>::denorm_min();
        case 4:
            return sign * std::numeric_limits<double>::min();
        case 5:
            return sign * std::ldexp(1.0 + Byte() / 256.0, static_cast<int>(Byte()) * 4 - 512);
        case 6:
            return Raw();
        case 7:
            return 0.0;
        default:
            return (static_cast<int>(Byte()) - 128) * 0.25 + (kind & 0x70) * 16.0 * sign;
        }
    }
    // A record's value: a number with, at times, the states and flags that stored records carry.
    ZStoredValue Value()
    {
        const double number = Number();
        const uint8_t flags = Byte();
        uint32_t attribute = ZStoredValue::StateValid;
        switch (flags & 0x07) {
        case 1:
            attribute = ZStoredValue::StateImaginary;
            break;
        case 2:
            attribute = ZStoredValue::StateEmpty;
            break;
        default:
            break;
        }
        attribute |= flags & 0x08 ? kExcluded : 0u;
        attribute |= flags & 0x10 ? kMarked : 0u;
        attribute |= flags & 0x20 ? kUnusable : 0u;
        attribute |= flags & 0x40 ? (static_cast<uint32_t>(Byte()) << 24) : 0u;
        return ZStoredValue::FromRaw(attribute, number);
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

// What the input asks of the histogram, the statistics and the fit.
struct Settings
{
    double binWidth = 1.0;
    int32_t binMode = 1;
    bool normalize = false;
    double divisor = 1.0;
    bool secondRead = false;
    unsigned int fitType = 0;
    int terms = 0;
    int parameterShift = 0;
    int32_t callLimit = 100;
    bool skipFlagged = false;
    // Records decoded before the fit's parameters, which take the bytes after them.
    uint32_t records = 0;
};

Settings ReadSettings(Bytes& in)
{
    Settings settings;
    const uint8_t flags = in.Byte();
    settings.secondRead = flags & 1;
    settings.normalize = flags & 2;
    settings.skipFlagged = flags & 4;
    settings.binMode = static_cast<int32_t>(in.Byte() % 3);
    settings.binWidth = flags & 8 ? in.Number() : 0.25 * (1 + in.Byte());
    settings.divisor = flags & 16 ? in.Number() : 1.0;
    // 16 is the user-defined kind, which needs the calculation services.
    settings.fitType = in.Byte() % 19;
    if (settings.fitType == 16) {
        settings.fitType = 0;
    }
    settings.terms = in.Byte() % 5;
    // Most fits get the function's count; some one fewer or more.
    const uint8_t shift = in.Byte();
    settings.parameterShift = shift < 200 ? 0 : (shift & 1 ? 1 : -1);
    settings.callLimit = 1 + in.Byte();
    settings.records = in.Byte() % (kMaxRecords + 1);
    return settings;
}

// A time that usually moves on, sometimes not, sometimes is no number at all.
double NextTime(Bytes& in, double previous)
{
    const uint8_t kind = in.Byte();
    switch (kind & 0x0F) {
    case 0:
        return previous;
    case 1:
        return previous - 1.0;
    case 2:
        return in.Number();
    default:
        return previous + 0.01 * (1 + (kind >> 4));
    }
}

void Prepare()
{
    static QTemporaryDir staging;
    static const bool done = [] {
        StageWithMasters(staging);
        ZDataBundle1D::RegisterBundleClass();
        ZDataBundle2D::RegisterBundleClass();
        ZDataBundleHistogram::RegisterBundleClass();
        ZDataBundleCurveFit::RegisterBundleClass();
        return true;
    }();
    (void)done;
}

ZDataSet* RecordRun(ZDataRepository& repository, uint32_t records, Bytes& in)
{
    auto* source = new ZSenseAndControlMeasurement(kMeasurementId, 1, 1, 1);
    repository.AddDataSource(source->GetDataSourceInterface());
    source->CreateDataSetWithStorages(1, 1, kRunId, Latin1Literal("Run 1"), 1, false,
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    ZDataSet* run = source->GetDataSet(kRunId);
    Check(run != nullptr);
    double time = 0.0;
    for (uint32_t i = 0; i < records && !in.Empty(); ++i) {
        time = NextTime(in, time);
        // A record the run refuses is simply not there.
        (void)run->AppendValue(ZStoredValue(time), in.Value());
    }
    return run;
}

ZDataToken TokenOf(const ZDataSet* run)
{
    const ZData::IDataMeasurement* measurement = run->GetDataMeasurement();
    return ZDataToken(measurement->GetEUID(), run->GetDataSetID(), measurement->GetDataSourceType(),
                      UnitCode::None);
}

bool IsFiniteCount(double count)
{
    return std::isfinite(count) && count >= 0.0;
}

void CheckHistogram(ZDataBundleHistogram& histogram, const Settings& settings, uint32_t records)
{
    Check(histogram.GetBinCount() <= ZDataBundleHistogram::kMaxBinCount);
    Check(histogram.GetCounts().size() == histogram.GetBinCount());
    double total = 0.0;
    for (const int32_t count : histogram.GetCounts()) {
        Check(count >= 0);
        total += count;
    }
    Check(total <= records);
    const ZDataStatsResult& statistics = histogram.GetHistogramStatistics();
    const ZPhysicalQuantity& counted = statistics.mStatistics[StatisticsSlot::Count];
    if (counted.IsValid()) {
        Check(IsFiniteCount(counted.GetValue().GetValue()) && counted.GetValue().GetValue() <= records);
    }
    // The bins as displays read them: the first few one by one, then in blocks.
    const uint32_t bins = histogram.GetBinCount();
    for (uint32_t i = 0; i < bins && i < 8; ++i) {
        ZStoredValue position;
        ZStoredValue count;
        if (histogram.GetBin(i, position, count) == 0) {
            Check(IsFiniteCount(count.GetRealOrNaN()));
        }
        ZStoredValue x;
        ZStoredValue y;
        (void)histogram.GetDataPoint(i, x, y);
    }
    for (const uint32_t first : {0u, bins / 2, bins == 0 ? 0u : bins - 1}) {
        uint32_t count = 64;
        std::vector<ZStoredValue> xs;
        std::vector<ZStoredValue> ys;
        if (histogram.GetDataRange(first, count, xs, ys) == 0) {
            Check(xs.size() <= 64 && ys.size() <= 64);
            for (const ZStoredValue& y : ys) {
                // Plain counts are what was counted; heights may be scaled by the settings.
                if (settings.binMode != 2 && !settings.normalize) {
                    Check(IsFiniteCount(y.GetRealOrNaN()));
                }
            }
        }
        QVector<ZStoredValue> barXs;
        QVector<ZStoredValue> barYs;
        uint32_t barCount = 64;
        (void)histogram.GetBarPoints(first, barCount, barXs, barYs, true);
        uint32_t topCount = 64;
        (void)histogram.GetStackedTops(first, topCount, barXs, barYs);
    }
    for (uint32_t input = 0; input < 2; ++input) {
        ZDataStatsResult result;
        histogram.GetInputStatistics(input, result);
    }
}

// Complete statistics count no more than the records and keep their minimum at or below their maximum.
void CheckStatistics(const ZDataStatsResult& result, uint32_t records)
{
    if (!result.mComplete || result.mStatistics.size() < 9) {
        return;
    }
    const ZPhysicalQuantity& count = result.mStatistics[StatisticsSlot::Count];
    if (count.IsValid()) {
        Check(IsFiniteCount(count.GetValue().GetValue()) && count.GetValue().GetValue() <= records);
    }
    const ZPhysicalQuantity& examined = result.mStatistics[StatisticsSlot::RecordsExamined];
    if (examined.IsValid()) {
        Check(examined.GetValue().GetValue() <= records);
    }
    const ZPhysicalQuantity& minimum = result.mStatistics[StatisticsSlot::Minimum];
    const ZPhysicalQuantity& maximum = result.mStatistics[StatisticsSlot::Maximum];
    if (minimum.IsValid() && maximum.IsValid()) {
        Check(minimum.GetValue().GetValue() <= maximum.GetValue().GetValue());
    }
}

// The complete statistics results a bundle raised.
class StatsLog : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.DataStatsEvent.AddHandler(MakeDelegate(this, &StatsLog::OnStats));
    }
    void OnStats(ZData::IDataBundle&, ZData::ZDataStatsEventArgs& args)
    {
        if (args.mResult.mComplete) {
            mComplete.push_back(args.mResult);
        }
    }
    std::vector<ZDataStatsResult> mComplete;
};

// Asks for the input's statistics once the calculation that connecting started has finished, and checks
// every complete result that came.
void RunStatistics(ZDataBundle& bundle, uint32_t input, uint32_t records)
{
    StatsLog log;
    log.Watch(bundle);
    ZDataInput* target = bundle.GetInputAt(input);
    Check(target != nullptr);
    auto worker = [&]() -> ZDataStatsCalculation* {
        ZDataStats* stats = target->GetDataStatsObject();
        return stats != nullptr ? stats->GetCalculation() : nullptr;
    };
    bundle.CompleteAlignmentNow();
    bundle.RequestInputStats(input);
    ZDataStatsCalculation* calculation = worker();
    if (calculation != nullptr) {
        // Polls of growing data do not wait here.
        calculation->SetSleeper([](unsigned long) { QThread::yieldCurrentThread(); });
    }
    Check(WaitFor(
        [&] {
            ZDataStatsCalculation* now = worker();
            ZDataStatsResult result;
            bundle.GetInputStatistics(input, result);
            return (now == nullptr || now->IsIdle()) && result.mComplete;
        },
        kWaitMs));
    log.mComplete.clear();
    bundle.RequestInputStats(input);
    Check(WaitFor([&] { return !log.mComplete.empty(); }, kWaitMs));
    for (const ZDataStatsResult& result : log.mComplete) {
        CheckStatistics(result, records);
    }
    ZDataStatsResult direct;
    bundle.GetInputStatistics(input, direct);
    CheckStatistics(direct, records);
    bundle.DataStatsEvent.RemoveHandler(MakeDelegate(&log, &StatsLog::OnStats));
}

// Counts the fit's completions.
class FitLog : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &FitLog::OnChanged));
    }
    void OnChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
    {
        mCompletions += args.mReason == DataChangeReason::CurveFitComplete ? 1 : 0;
    }
    int mCompletions = 0;
};

bool IsFitStatus(int32_t status)
{
    // A fit that could not start (its function's parameters changed under it) keeps "in progress".
    return (status >= 0 && status <= 8) || status == ZCurveFit::kStatusImproperInput ||
           status == ZCurveFit::kStatusStopped || status == ZCurveFit::kStatusInProgress;
}

void RunFit(ZDataRepository& repository, Owner& owner, ZDataBundle2D& graph, const Settings& settings,
            Bytes& in)
{
    std::unique_ptr<ZData::IDataCurveFitFunction> function(CreateCurveFitFunction(settings.fitType));
    Check(function != nullptr);
    function->SetTermCount(settings.terms);
    function->SetWeighted(settings.skipFlagged);
    const int wanted = function->GetParameterCount() + settings.parameterShift;
    QVector<CurveFitParameter> parameters;
    for (int i = 0; i < wanted; ++i) {
        const uint8_t flags = in.Byte();
        parameters.append(CurveFitParameter{flags & 4 ? in.Number() : 0.5 * (1 + (flags >> 4)), 0.0,
                                            (flags & 1) != 0, (flags & 2) != 0});
    }

    ZData::IDataBundle* made = repository.CreateDataBundleCurveFit(&owner);
    auto* fit = dynamic_cast<ZDataBundleCurveFit*>(made);
    Check(fit != nullptr);
    FitLog log;
    log.Watch(*fit);
    fit->SetSourceBundle(&graph);
    fit->SetFitFunction(function.get());
    fit->SetInitialParameters(parameters);
    fit->SetSkipFlaggedPoints(settings.skipFlagged);
    fit->SetCallLimit(settings.callLimit);
    fit->StartFit();
    Check(WaitFor([&] { return log.mCompletions > 0 && !fit->IsFitRunning(); }, kWaitMs));
    const int32_t status = fit->GetFitStatus();
    if (!IsFitStatus(status)) {
        std::fprintf(stderr, "fit status %d\n", status);
    }
    Check(IsFitStatus(status));
    ZStoredValue value;
    Check(fit->LookupDependentValue(ZStoredValue(in.Number()), value) == 0);

    // One parameter more than the function takes: no value anywhere.
    QVector<CurveFitParameter> wrong(function->GetParameterCount() + 1);
    fit->SetInitialParameters(wrong);
    for (const double x : {0.0, 1.0, kNaN, kInf, in.Number()}) {
        Check(std::isnan(fit->GetWorker()->Evaluate(ZStoredValue(x))));
        Check(std::isnan(function->Evaluate(x, wrong)));
        ZStoredValue empty(7.0);
        Check(fit->LookupDependentValue(ZStoredValue(x), empty) == 0 && empty.IsEmpty());
    }
    fit->BundleDataChangedEvent.RemoveHandler(MakeDelegate(&log, &FitLog::OnChanged));
    // The worker ends before its function goes.
    ZDataRepository::ReleaseDataBundle(made);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    // The workers' reports come back through this thread's queue, as to the data-engine worker.
    static QCoreApplication application(*argc, *argv);
    static _ThreadWithMessageQueueQT queue;
    queue.AttachToThread(QThread::currentThread());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Prepare();
    Bytes in(data, size);
    const Settings settings = ReadSettings(in);
    ZDataRepository::DestroyInstance();
    ZDataRepository::CreateInstance();
    ZDataRepository* repository = ZDataRepository::GetInstance();
    repository->Reset();
    ZDataSet* run = RecordRun(*repository, settings.records, in);
    const uint32_t records = run->GetCount();
    Owner owner;

    ZData::IDataBundle* made = repository->CreateDataBundleHistogram(&owner);
    auto* histogram = dynamic_cast<ZDataBundleHistogram*>(made);
    Check(histogram != nullptr);
    histogram->SetBinWidth(settings.binWidth);
    histogram->SetBinMode(settings.binMode);
    histogram->SetNormalizationDivisor(settings.divisor);
    histogram->SetInputSource(0, TokenOf(run));
    histogram->SetNormalization(settings.normalize);
    histogram->Rebin();
    CheckHistogram(*histogram, settings, records);
    ZDataRepository::ReleaseDataBundle(made);

    // Time against the run's values: the statistics of the values with time as partner, and the fit.
    auto* graph = dynamic_cast<ZDataBundle2D*>(repository->CreateDataBundle2D(&owner));
    Check(graph != nullptr);
    graph->SetInputSource(1, TokenOf(run));
    (void)graph->ConnectIndependentInput();
    graph->CompleteAlignmentNow();
    if (settings.secondRead) {
        RunStatistics(*graph, 1, records);
    } else {
        auto* single = dynamic_cast<ZDataBundle1D*>(repository->CreateDataBundle1D(&owner));
        Check(single != nullptr);
        single->SetInputSource(0, TokenOf(run));
        RunStatistics(*single, 0, records);
        ZDataRepository::ReleaseDataBundle(single);
    }
    RunFit(*repository, owner, *graph, settings, in);
    ZDataRepository::ReleaseDataBundle(graph);
    ZDataRepository::DestroyInstance();
    return 0;
}
