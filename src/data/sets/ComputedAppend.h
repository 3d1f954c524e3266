#pragma once

#include "data/storage/PendingRecords.h"

#include <cstdint>

class ZDataSegment;

// Computed points being appended to a data set straight into the records of its last segment: where
// they start, and what each series holds past its end so far. Made by ZDataSet::BeginComputedAppend.
struct ZComputedAppend
{
    uint32_t index = 0;
    // Cleared once the append has ended or been left for a write of lists.
    bool active = false;
    ZDataSegment* segment = nullptr; // not owned
    ZPendingRecords independent;
    ZPendingRecords dependent;
};
