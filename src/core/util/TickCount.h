#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock that starts near system start; wraps after about 49.7 days.
std::uint32_t GetTickCountMs();
// Blocks the calling thread for the given time.
void SleepMs(std::uint32_t milliseconds);
