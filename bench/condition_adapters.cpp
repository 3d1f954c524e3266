// Values per second that the two value-testing adapters test, each at the end of a three-adapter chain
// (the data, a pass-through link, the tester), fed in notifications of 1000 new values: the
// condition-tester adapter reads each notification as one block, the software-trigger adapter value by
// value. Their peer is a plain compare loop over the same doubles in a std::vector. No value passes, so
// every value is tested.
#include "experimentcontrol/ValueTestingAdapters.h"
#include "experimentcontrol/ZStartStopCondition.h"

#include "OutputCheck.h"
#include "vector_upstream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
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
void ArmAbove(ZStartCondition& condition, double threshold = kThreshold)
{
    condition.SetActive(true);
    condition.SetBehavior(Conditions::kBehaviorIsAbove);
    condition.SetThreshold(ZPhysicalQuantity(threshold, 0));
    condition.Arm();
}

// The index of the first value the peer's compare passes, -1 for none.
int64_t FirstAbove(const std::vector<double>& y, double threshold)
{
    for (uint32_t i = 0; i < kValues; ++i) {
        if (y[i] >= threshold) {
            return i;
        }
    }
    return -1;
}

// Keeps the index of the first value a condition fired at (the independent value is index / 1000).
class FirstFiring : public ZEventHandlerHost
{
public:
    void OnTriggered(Conditions::ICondition&, Conditions::ZConditionTriggeredEventArgs& args)
    {
        if (mIndex < 0) {
            mIndex = std::llround(args.mTime.GetValue() * 1000.0);
        }
    }
    int64_t mIndex = -1;
};

// Thresholds that no value passes, and ones first passed after many, a few and no values (none equals a
// value, so "above" and the peer's ">=" agree).
constexpr double kCheckedThresholds[] = {kThreshold, 1.5, 1.0, 0.25, -5.0};

// Upstream values through a pass-through to the adapter under test, which tests the condition.
template <typename Adapter> class Chain
{
public:
    Chain(const std::vector<double>& y, ZStartCondition& condition)
        : mUpstream(y), mAdapter(std::make_unique<Adapter>(&condition))
    {
        mMiddle.SetUpstreamAdapter(&mUpstream);
        mAdapter->SetUpstreamAdapter(&mMiddle);
    }
    ~Chain()
    {
        mAdapter->DisconnectUpstream();
        mMiddle.DisconnectUpstream();
    }
    // Arms a soft trigger when asked, then appends every value in stretches of kPerChange.
    void Feed(bool arm)
    {
        if (arm) {
            if (auto* soft = dynamic_cast<SoftTriggerAdapter*>(mAdapter.get())) {
                soft->Arm();
            }
        }
        for (uint32_t first = 0; first < kValues; first += kPerChange) {
            mUpstream.NotifyAppended(first, first + kPerChange - 1);
        }
    }

private:
    VectorUpstream mUpstream;
    PassThrough mMiddle;
    std::unique_ptr<Adapter> mAdapter;
};

// The chain, fed as in the timed loop, fires its condition at the value where the peer's compare loop
// first passes, for each threshold.
template <typename Adapter> std::string FiringDiffers(const std::vector<double>& y)
{
    std::vector<double> ours;
    std::vector<double> peer;
    for (const double threshold : kCheckedThresholds) {
        ZStartCondition condition;
        ArmAbove(condition, threshold);
        FirstFiring firing;
        condition.Triggered.AddHandler(MakeDelegate(&firing, &FirstFiring::OnTriggered));
        Chain<Adapter>(y, condition).Feed(true);
        condition.Triggered.RemoveHandler(MakeDelegate(&firing, &FirstFiring::OnTriggered));
        ours.push_back(static_cast<double>(firing.mIndex));
        peer.push_back(static_cast<double>(FirstAbove(y, threshold)));
    }
    return FirstDifference(ours, peer);
}

template <typename Adapter> void RunChain(benchmark::State& state, bool arm)
{
    const std::vector<double> y = NoisySine();
    if (!SameAsPeerOnce(state, arm ? "soft trigger" : "condition tester", "first passing values",
                        [&] { return FiringDiffers<Adapter>(y); })) {
        return;
    }
    ZStartCondition condition;
    ArmAbove(condition);
    Chain<Adapter> chain(y, condition);
    for (auto _ : state) {
        chain.Feed(arm);
    }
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
