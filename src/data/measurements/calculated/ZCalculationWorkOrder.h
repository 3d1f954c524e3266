#pragma once

#include "core/values/ZStoredValue.h"

#include <cstdint>
#include <vector>

// What a work order asks of the calculation thread and of the write that follows it.
struct WorkOrderKind
{
    enum Enum : int
    {
        None = 0,
        Append = 1,
        Update = 2,
        Recompute = 3,
        Delete = 4,
        RefreshAttributes = 7
    };
};

// One range of a calculated data set to compute (on the calculation thread) and to write (on the
// owner's thread), with the values computed for it. A plain record, copied by value.
struct ZCalculationWorkOrder
{
    // The range ends the data known so far; merged orders keep it when any of them had it.
    bool mFinal = false;
    // Passed to every evaluation of the order: the formula reads no independent column.
    bool mIndexBased = false;
    // An evaluation answered a value for the whole data set: the write starts at index 0.
    bool mReplaceFromStart = false;
    int mKind = WorkOrderKind::None;
    std::uint32_t mFirst = 0;
    // Inclusive.
    std::uint32_t mLast = 0;
    // Empty while queued; filled by the computation, one entry per point that has a value.
    std::vector<ZStoredValue> mIndependentValues;
    std::vector<ZStoredValue> mValues;
};
