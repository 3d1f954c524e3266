#pragma once

#include "core/values/ZPhysicalQuantity.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <vector>

// One statistics report: flags, progress, the data it describes, per-point values and nine statistics
// (0 minimum, 1 maximum, 2-8 further ones). A new record has every statistic marked not valid, the
// minimum at the largest finite double and the maximum at its negative.
class ZDataStatsResult
{
public:
    static constexpr int kStatisticsCount = 9;

    ZDataStatsResult();

    bool mComplete = false;
    bool mCollecting = false;
    bool mStreaming = false;
    bool mHasSelection = false;
    int32_t mPercent = 0;
    int32_t mInputIndex = 0;
    QUuid mDataSetID;
    std::vector<double> mValues;
    QList<ZPhysicalQuantity> mStatistics;
};
