// Values per second that the two value-testing adapters test, each at the end of a three-adapter chain
// (the data, a pass-through link, the tester), fed in notifications of 1000 new values: the
// condition-tester adapter reads each notification as one block, the software-trigger adapter value by
// value. Their peer is a plain compare loop over the same doubles in a std::vector. No value passes, so
// every value is tested.
#include "experimentcontrol/ValueTestingAdapters.h"
#include "experimentcontrol/ZStartStopCondition.h"

#include "vector_upstream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kValues = 1000000;
constexpr uint32_t kPerChange = 1000;
constexpr double kThreshold = 1e9;

std::vector<double> NoisySine()
{
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<double> y(kValues);
    for (uint32_t i = 0; i < kValues; ++i) {
        y[i] = std::sin(i * 0.0001) + noise(gen);
    }
    return y;
}

// A link that passes reads up and notifications down unchanged, as most links of a chain do.
class PassThrough : public ZDataAdapter
{
public:
    PassThrough() : ZDataAdapter(20) {}
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::Offset; }
    void GetDescriptor(ZDataAdapterDescriptor& d) const override { d = {}; }
    bool IsChainOwned() const override { return false; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }
};

// An armed start condition with an "is above" threshold (without a repository, arming builds only the
// tester).
void ArmAbove(ZStartCondition& condition)
{
    condition.SetActive(true);
    condition.SetBehavior(Conditions::kBehaviorIsAbove);
    condition.SetThreshold(ZPhysicalQuantity(kThreshold, 0));
    condition.Arm();
}

template <typename Adapter> void RunChain(benchmark::State& state, bool arm)
{
    const std::vector<double> y = NoisySine();
    VectorUpstream upstream(y);
    PassThrough middle;
    ZStartCondition condition;
    ArmAbove(condition);
    auto adapter = std::make_unique<Adapter>(&condition);
    middle.SetUpstreamAdapter(&upstream);
    adapter->SetUpstreamAdapter(&middle);
    for (auto _ : state) {
        if (arm) {
            if (auto* soft = dynamic_cast<SoftTriggerAdapter*>(adapter.get())) {
                soft->Arm();
            }
        }
        for (uint32_t first = 0; first < kValues; first += kPerChange) {
            upstream.NotifyAppended(first, first + kPerChange - 1);
        }
    }
    adapter->DisconnectUpstream();
    middle.DisconnectUpstream();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}

void BM_ConditionTesterAdapterBlock(benchmark::State& state)
{
    RunChain<ConditionTesterAdapter>(state, false);
}

void BM_SoftTriggerAdapterPerValue(benchmark::State& state)
{
    RunChain<SoftTriggerAdapter>(state, true);
}

// The peer: the same doubles compared with the threshold, in the same stretches.
void BM_PlainCompareLoop(benchmark::State& state)
{
    const std::vector<double> y = NoisySine();
    for (auto _ : state) {
        int64_t passed = -1;
        for (uint32_t first = 0; first < kValues && passed < 0; first += kPerChange) {
            for (uint32_t i = first; i < first + kPerChange; ++i) {
                if (y[i] >= kThreshold) {
                    passed = i;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(passed);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}

} // namespace

BENCHMARK(BM_PlainCompareLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConditionTesterAdapterBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftTriggerAdapterPerValue)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
