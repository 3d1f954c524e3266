/*
 * Builds a record whose statistics slots exist from the start but are marked not valid, so they
 * can be indexed before anything is computed.
 */
#include "core/stats/ZDataStatsResult.h"

#include <limits>

ZDataStatsResult::ZDataStatsResult()
{
    for (int slot = 0; slot < kStatisticsCount; ++slot) {
        double start = 0.0;
        if (slot == 0) {
            start = std::numeric_limits<double>::max();
        } else if (slot == 1) {
            // The negated max() is needed because min() is the smallest positive double.
            start = -std::numeric_limits<double>::max();
        }
        ZPhysicalQuantity q(start, UnitCode::Unitless);
        q.SetValidFlag(false);
        mStatistics.append(q);
    }
}
