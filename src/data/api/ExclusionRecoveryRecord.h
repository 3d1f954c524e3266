#pragma once

#include <cstdint>

// One maximal run of consecutive indexes whose exclusion mark an Exclude or Include changed: action 1
// means [begin, end] became excluded, action 2 that it became included. Data sets keep these to undo.
struct ExclusionRecoveryRecord
{
    enum Action : int32_t
    {
        Excluded = 1,
        Included = 2
    };

    int32_t RecoveryAction = 0;
    int32_t RecoveryBeginIndex = 0;
    int32_t RecoveryEndIndex = 0;
};

inline bool operator==(const ExclusionRecoveryRecord& a, const ExclusionRecoveryRecord& b)
{
    return a.RecoveryAction == b.RecoveryAction && a.RecoveryBeginIndex == b.RecoveryBeginIndex &&
           a.RecoveryEndIndex == b.RecoveryEndIndex;
}
