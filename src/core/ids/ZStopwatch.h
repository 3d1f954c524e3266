#pragma once

#include <cstdint>

// Millisecond stopwatch on the monotonic high-resolution clock.
class ZStopwatch
{
public:
    ZStopwatch();

    void Start();
    void Stop();
    // Start to now while running, start to stop otherwise; 0 before the first Start.
    double GetElapsedMs() const;
    // Milliseconds since an arbitrary origin, for intervals between two calls.
    double GetTimestampMs() const;

private:
    static int64_t CurrentCount();

    bool mRunning = false;
    int64_t mFrequency;
    int64_t mStartCount = 0;
    int64_t mStopCount = 0;
};
