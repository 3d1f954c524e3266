#pragma once

#include <cstdint>

// The values to reserve for a new value cache: few while a collection is in state 2, 1500 for the
// flag, else about two minutes of samples at the period p (seconds), less at high rates, never more
// than 1000000; 1000 for a period that is not positive. The cache's Reserve clamps the result.
uint32_t ComputeInitialCacheCapacity(int collectionState, double samplePeriod, bool flag);
