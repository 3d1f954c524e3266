#include "core/ids/ZStopwatch.h"

#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;
}

ZStopwatch::ZStopwatch() : mFrequency(Clock::period::den / Clock::period::num) {}

int64_t ZStopwatch::CurrentCount()
{
    return static_cast<int64_t>(Clock::now().time_since_epoch().count());
}

void ZStopwatch::Start()
{
    mStartCount = CurrentCount();
    mRunning = true;
}

void ZStopwatch::Stop()
{
    mStopCount = CurrentCount();
    mRunning = false;
}

double ZStopwatch::GetElapsedMs() const
{
    const int64_t end = mRunning ? CurrentCount() : mStopCount;
    return double(end - mStartCount) / double(mFrequency) * 1000.0;
}

double ZStopwatch::GetTimestampMs() const
{
    return double(CurrentCount()) / double(mFrequency) * 1000.0;
}
