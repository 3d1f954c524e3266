#pragma once

#include "core/events/ZEventArgs.h"
#include "core/ids/SharedEnums.h"
#include "core/values/UnitType.h"

#include <cstdint>

namespace ZData {

// New, changed or removed aligned rows of a bundle, first to last (aligned rows).
class ZBundleDataChangedEventArgs : public ZEventArgs
{
public:
    ZBundleDataChangedEventArgs() = default;
    ZBundleDataChangedEventArgs(uint32_t firstRow, uint32_t lastRow, int32_t alignedEnd, int32_t changeKind,
                                int32_t reason, int32_t requestKind, bool flag)
        : mFirstRow(firstRow), mLastRow(lastRow), mAlignedEnd(alignedEnd), mChangeKind(changeKind),
          mReason(reason), mRequestKind(requestKind), mFlag(flag)
    {
    }
    uint32_t mFirstRow = 0;
    uint32_t mLastRow = 0;
    // The last aligned row; in the event of a restart, the aligned row count before it.
    int32_t mAlignedEnd = -1;
    // DataChangeKind of the rows; the reason is a DataChangeReason.
    int32_t mChangeKind = DataChangeKind::Undefined;
    int32_t mReason = DataChangeReason::Undefined;
    int32_t mRequestKind = DataChangeKind::Undefined;
    // The report carries values shown before they are recorded (previews).
    bool mFlag = false;
};

// The display unit of a bundle input, or the unit of its source, changed.
class ZInputUnitChangedEventArgs : public ZEventArgs
{
public:
    ZInputUnitChangedEventArgs(int32_t inputIndex, UnitType oldUnit, UnitType newUnit)
        : mInputIndex(inputIndex), mOldUnit(oldUnit), mNewUnit(newUnit)
    {
    }
    int32_t mInputIndex;
    UnitType mOldUnit;
    UnitType mNewUnit;
};

} // namespace ZData
