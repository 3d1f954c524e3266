#pragma once

#include <cstdint>

// Records a value cache holds past its end, placed a block at a time and not yet counted: where they
// start, how many there are, and what they will add to the cache's counters once it takes them.
struct ZPendingRecords
{
    uint32_t first = 0;
    uint32_t placed = 0;
    // The room asked for at the start; placing stops there.
    uint32_t room = 0;
    // Of the placed records, those without the preview mark.
    uint32_t recorded = 0;
    // Whether the cache's increasing series goes on through the placed records, and its last number.
    bool increasing = false;
    double previous = 0.0;
    // The view the records were placed in: a cache that grew or moved since cannot take them.
    const uint8_t* view = nullptr;
};
