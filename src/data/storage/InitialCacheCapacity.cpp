#include "data/storage/InitialCacheCapacity.h"

#include <algorithm>

uint32_t ComputeInitialCacheCapacity(int collectionState, double samplePeriod, bool flag)
{
    const double p = samplePeriod;
    if (collectionState == 2) {
        return 10;
    }
    if (flag) {
        return 1500;
    }
    double values = 1000.0;
    if (p >= 0.02) {
        values = 120.0 / p;
    } else if (p >= 0.004) {
        values = 60.0 / p;
    } else if (p >= 0.0005) {
        values = 30.0 / p;
    } else if (p > 0.0) {
        values = std::min(15.0 / p, 1000000.0);
    }
    // Truncated toward zero; an infinite period reserves nothing of its own.
    return static_cast<uint32_t>(std::min(values, 1000000.0));
}
