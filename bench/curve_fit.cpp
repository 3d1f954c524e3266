// Curve fits of 100,000 points (points per second) to an exponential (p1 e^(-p2 x) + p0) and to a sine
// (p0 + p1 sin(p2 x + p3)): through the curve-fit worker from the collection of a two-axis source's
// points to the result on its fit thread, and through lmmin and the fit functions alone, each beside
// cminpack's lmdif called directly on the same arrays with a hand-written model, from the same start
// with the same control values. Times are wall-clock, CPU times those of the whole process: the worker
// fits on a thread of its own. Before timing, each bench checks its fitted parameters and residuals
// against lmdif's.
#include "OutputCheck.h"

#include "data/analysis/CurveFitFunctions.h"
#include "data/analysis/ZCurveFit.h"
#include "data/bundles/ZDataBundle2D.h"

#include <benchmark/benchmark.h>
#include <cminpack.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kPoints = 100000;
constexpr double kTolerance = 6.661338147750939e-15;

struct Data
{
    std::vector<double> x;
    std::vector<double> y;
};

Data Exponential()
{
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 0.01);
    Data d;
    for (int i = 0; i < kPoints; ++i) {
        const double x = 10.0 * i / kPoints;
        d.x.push_back(x);
        d.y.push_back(1.0 + 2.0 * std::exp(-0.7 * x) + noise(gen));
    }
    return d;
}

Data Sine()
{
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 0.05);
    Data d;
    for (int i = 0; i < kPoints; ++i) {
        const double x = 100.0 * i / kPoints;
        d.x.push_back(x);
        d.y.push_back(0.5 + 2.0 * std::sin(1.3 * x + 0.4) + noise(gen));
    }
    return d;
}

const std::vector<double> kExponentialStart = {0.5, 1.5, 0.5};
const std::vector<double> kSineStart = {0.3, 1.5, 1.2995, 0.3};

// The fitted parameters and the residuals y - f(x) at them.
struct FitOutput
{
    std::vector<double> parameters;
    std::vector<double> residuals;
};

std::vector<double> ValuesOf(const QVector<CurveFitParameter>& parameters)
{
    std::vector<double> values;
    for (const CurveFitParameter& parameter : parameters) {
        values.push_back(parameter.mValue);
    }
    return values;
}

// The worker's minimiser road with every parameter free.
class BenchFit : public ZCurveFit
{
public:
    BenchFit(unsigned int kind, int terms, const Data& data) : mFunction(CreateCurveFitFunction(kind))
    {
        mFunction->SetTermCount(terms);
        SetFitFunction(mFunction.get());
        SetCollectedPoints(data.x, data.y);
    }

    int Run(const std::vector<double>& start)
    {
        QVector<CurveFitParameter> parameters;
        for (double v : start) {
            parameters.append(CurveFitParameter{v, 0.0, false, false});
        }
        SetInitialParameters(parameters);
        std::vector<double> par = start;
        std::vector<double> err(par.size());
        lm_control_struct control;
        control.ftol = control.xtol = control.gtol = control.epsilon = kTolerance;
        control.stepbound = 100.0;
        control.maxcall = 10000;
        lm_status_struct status;
        Minimize(static_cast<int>(par.size()), par.data(), kPoints, err.data(), control, status);
        benchmark::DoNotOptimize(par.data());
        mFitted = par;
        return status.nfev;
    }

    // What the last run gave, the residuals from the fit function at its parameters.
    FitOutput Output(const Data& data) const
    {
        QVector<CurveFitParameter> parameters;
        for (double v : mFitted) {
            parameters.append(CurveFitParameter{v, 0.0, false, false});
        }
        FitOutput output{mFitted, {}};
        for (size_t i = 0; i < data.x.size(); ++i) {
            output.residuals.push_back(data.y[i] - mFunction->Evaluate(data.x[i], parameters));
        }
        return output;
    }

private:
    std::unique_ptr<ZData::IDataCurveFitFunction> mFunction;
    std::vector<double> mFitted;
};

// A two-axis source handing out the points as a graph's bundle would, in blocks of stored values.
class ArraySource : public ZDataBundle2D
{
public:
    explicit ArraySource(const Data& data) : ZDataBundle2D(nullptr)
    {
        for (size_t i = 0; i < data.x.size(); ++i) {
            mXs.emplace_back(data.x[i]);
            mYs.emplace_back(data.y[i]);
        }
    }
    uint32_t GetPointCount() const override { return static_cast<uint32_t>(mXs.size()); }
    uint32_t GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                          std::vector<ZStoredValue>& ys) const override
    {
        if (first >= mXs.size()) {
            return 2;
        }
        count = std::min<uint32_t>(count, static_cast<uint32_t>(mXs.size()) - first);
        xs.assign(mXs.begin() + first, mXs.begin() + first + count);
        ys.assign(mYs.begin() + first, mYs.begin() + first + count);
        return 0;
    }
    bool HasActiveSelection() override { return false; }
    bool HasInputOffset(uint32_t) const override { return false; }

private:
    std::vector<ZStoredValue> mXs;
    std::vector<ZStoredValue> mYs;
};

// The worker, noting the minimiser's evaluation count on its fit thread.
class CountingFit : public ZCurveFit
{
public:
    int mEvaluations = 0; // read after the fit thread ended

protected:
    void printout(int, const double*, int, const double*, int, int, int, int nfev) override
    {
        mEvaluations = nfev;
    }
};

// The worker as the curve-fit bundle drives it: start values set, a fit started, its thread ended.
class WorkerFit
{
public:
    WorkerFit(unsigned int kind, int terms, const Data& data)
        : mFunction(CreateCurveFitFunction(kind)), mSource(data)
    {
        mFunction->SetTermCount(terms);
        mWorker.SetSourceBundle(&mSource);
        mWorker.SetFitFunction(mFunction.get());
    }
    int Run(const std::vector<double>& start)
    {
        QVector<CurveFitParameter> parameters;
        for (double v : start) {
            parameters.append(CurveFitParameter{v, 0.0, false, false});
        }
        mWorker.SetInitialParameters(parameters);
        mWorker.StartFit(true);
        mWorker.wait();
        return mWorker.mEvaluations;
    }

    // What the last fit gave, the residuals from the worker's fitted curve.
    FitOutput Output(const Data& data) const
    {
        FitOutput output{ValuesOf(mWorker.GetFitParameters()), {}};
        for (size_t i = 0; i < data.x.size(); ++i) {
            output.residuals.push_back(data.y[i] - mWorker.Evaluate(ZStoredValue(data.x[i])));
        }
        return output;
    }

private:
    std::unique_ptr<ZData::IDataCurveFitFunction> mFunction;
    ArraySource mSource;
    CountingFit mWorker;
};

int ExponentialResiduals(void* p, int m, int, const double* b, double* fvec, int)
{
    const Data& d = *static_cast<const Data*>(p);
    for (int i = 0; i < m; ++i) {
        fvec[i] = d.y[i] - (b[1] * std::exp(-b[2] * d.x[i]) + b[0]);
    }
    return 0;
}

int SineResiduals(void* p, int m, int, const double* b, double* fvec, int)
{
    const Data& d = *static_cast<const Data*>(p);
    for (int i = 0; i < m; ++i) {
        fvec[i] = d.y[i] - (b[0] + b[1] * std::sin(b[2] * d.x[i] + b[3]));
    }
    return 0;
}

// The peer's fit; output (may be null) receives its parameters and final residuals.
int DirectLmdif(cminpack_func_mn model, const Data& data, const std::vector<double>& start,
                FitOutput* output = nullptr)
{
    const int n = static_cast<int>(start.size());
    std::vector<double> par = start;
    std::vector<double> fvec(kPoints), fjac(static_cast<size_t>(kPoints) * n), wa4(kPoints);
    std::vector<double> diag(n), qtf(n), wa1(n), wa2(n), wa3(n);
    std::vector<int> ipvt(n);
    int nfev = 0;
    lmdif(model, const_cast<Data*>(&data), kPoints, n, par.data(), fvec.data(), kTolerance, kTolerance,
          kTolerance, 10000 * (n + 1), kTolerance, diag.data(), 1, 100.0, 0, &nfev, fjac.data(), kPoints,
          ipvt.data(), qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
    benchmark::DoNotOptimize(par.data());
    if (output != nullptr) {
        *output = FitOutput{par, fvec};
    }
    return nfev;
}

// One fit of ours beside lmdif's with the same model, parameters first; false (the run skipped) at the
// first difference.
template <typename Fit>
bool SameAsLmdif(benchmark::State& state, Fit& fit, const Data& data, cminpack_func_mn model,
                 const std::vector<double>& start)
{
    const int ours = fit.Run(start);
    const FitOutput output = fit.Output(data);
    FitOutput peer;
    const int theirs = DirectLmdif(model, data, start, &peer);
    std::string difference;
    if (!(difference = ValuesDiffer(output.parameters, peer.parameters)).empty()) {
        difference = "parameters: " + difference;
    } else if (!(difference = ValuesDiffer(output.residuals, peer.residuals)).empty()) {
        difference = "residuals: " + difference;
    } else if (ours != theirs) {
        difference = "evaluations: " + std::to_string(ours) + " against " + std::to_string(theirs);
    }
    if (!difference.empty()) {
        state.SkipWithError(difference.c_str());
        return false;
    }
    return true;
}

// Runs one fit per iteration; the evaluation count shows that both sides took the same path.
template <typename Fit> void FitLoop(benchmark::State& state, Fit fit)
{
    int nfev = 0;
    for (auto _ : state) {
        nfev = fit();
    }
    state.counters["nfev"] = nfev;
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_Lmmin_Exponential(benchmark::State& state)
{
    const Data data = Exponential();
    BenchFit fit(7, 0, data);
    if (SameAsLmdif(state, fit, data, ExponentialResiduals, kExponentialStart)) {
        FitLoop(state, [&] { return fit.Run(kExponentialStart); });
    }
}

void BM_Worker_Exponential(benchmark::State& state)
{
    const Data data = Exponential();
    WorkerFit fit(7, 0, data);
    if (SameAsLmdif(state, fit, data, ExponentialResiduals, kExponentialStart)) {
        FitLoop(state, [&] { return fit.Run(kExponentialStart); });
    }
}

void BM_Worker_Sine(benchmark::State& state)
{
    const Data data = Sine();
    WorkerFit fit(12, 1, data);
    if (SameAsLmdif(state, fit, data, SineResiduals, kSineStart)) {
        FitLoop(state, [&] { return fit.Run(kSineStart); });
    }
}

void BM_Lmdif_Exponential(benchmark::State& state)
{
    const Data data = Exponential();
    FitLoop(state, [&] { return DirectLmdif(ExponentialResiduals, data, kExponentialStart); });
}

void BM_Lmmin_Sine(benchmark::State& state)
{
    const Data data = Sine();
    BenchFit fit(12, 1, data);
    if (SameAsLmdif(state, fit, data, SineResiduals, kSineStart)) {
        FitLoop(state, [&] { return fit.Run(kSineStart); });
    }
}

void BM_Lmdif_Sine(benchmark::State& state)
{
    const Data data = Sine();
    FitLoop(state, [&] { return DirectLmdif(SineResiduals, data, kSineStart); });
}

} // namespace

BENCHMARK(BM_Worker_Exponential)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Lmmin_Exponential)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Lmdif_Exponential)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Worker_Sine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Lmmin_Sine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Lmdif_Sine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

BENCHMARK_MAIN();
