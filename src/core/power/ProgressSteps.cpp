#include "core/power/ProgressSteps.h"

#include <atomic>

namespace {

std::atomic<IProgressSink*> gMonitor{nullptr};
std::atomic<IProgressSink*> gSink{nullptr};

// Calls the first installed sink's operation; false when there is none.
template <typename Call> bool Forward(Call&& call)
{
    IProgressSink* sink = gMonitor.load();
    if (sink == nullptr) {
        sink = gSink.load();
    }
    if (sink == nullptr) {
        return false;
    }
    call(*sink);
    return true;
}

} // namespace

void InstallProgressMonitor(IProgressSink* monitor)
{
    gMonitor = monitor;
}

void InstallProgressSink(IProgressSink* sink)
{
    gSink = sink;
}

bool HasProgressMonitor()
{
    return gMonitor.load() != nullptr;
}

void NotifyProgressCancelled() {}

void ProgressSteps::Begin()
{
    Forward([this](IProgressSink& sink) { sink.Begin(mTotalSteps); });
}

void ProgressSteps::Step()
{
    const int next = mStepsDone + 1;
    if (Forward([next](IProgressSink& sink) { sink.Step(next); })) {
        mStepsDone = next;
    }
}

void ProgressSteps::End()
{
    Forward([](IProgressSink& sink) { sink.End(); });
}
