#pragma once

#include <cstdint>

// Milliseconds since a fixed start, as devices and scanners judge staleness by them. Tests hand
// their own source to a scanner or device; everything else uses the system one.
class IBLETickSource
{
public:
    virtual ~IBLETickSource() = default;
    virtual uint64_t NowMs() const = 0;
};

// The monotonic system clock; lives for the whole process.
const IBLETickSource& SystemBLETickSource();
