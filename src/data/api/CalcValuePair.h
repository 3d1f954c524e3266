#pragma once

#include "core/values/ZStoredValue.h"

#include <cstdint>

// The independent (x) and dependent (y) value of one point.
struct ZCalcValuePair
{
    ZStoredValue x;
    ZStoredValue y;
};

// Points 0 .. count - 1 evaluated one at a time by evaluate(i, pair) → status: each status into
// statuses, x and y for statuses 0 and 2; stops after the first status above 2 and answers how many
// points were evaluated.
template <typename Evaluate>
std::uint32_t EvaluatePointsInTurn(std::uint32_t count, ZStoredValue* x, ZStoredValue* y, int* statuses,
                                   Evaluate evaluate)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        ZCalcValuePair pair;
        statuses[i] = evaluate(i, pair);
        if (statuses[i] == 0 || statuses[i] == 2) {
            x[i] = pair.x;
            y[i] = pair.y;
        } else if (statuses[i] > 2) {
            return i + 1;
        }
    }
    return count;
}
