#pragma once

#include "core/events/ZEventArgs.h"
#include "core/values/ZStoredValue.h"
#include "data/analysis/ZSelection.h"

#include <QUuid>

#include <cstdint>

// Where a pass of the selection thread found selected points: how many, the first, last and middle
// index and the x and y values there. The empty summary goes with every update that no pass made.
struct ZSelectionSummary
{
    int32_t mSelectedCount = 0;
    int32_t mFirstIndex = 0;
    int32_t mLastIndex = 0;
    int32_t mMiddleIndex = 0;
    ZStoredValue mFirstX;
    ZStoredValue mFirstY;
    ZStoredValue mLastX;
    ZStoredValue mLastY;
    ZStoredValue mMiddleX;
    ZStoredValue mMiddleY;
};

namespace ZData {

// The selection a selection event concerns; what the other selection holds depends on the event.
class ZSelectionEventArgs : public ZEventArgs
{
public:
    ZSelectionEventArgs(const ZSelection& selection, const ZSelection& other)
        : mSelection(selection), mOtherSelection(other)
    {
    }
    ZSelection mSelection;
    ZSelection mOtherSelection;
    QUuid mEventID; // always null
};

// An update also says where the selected points lie.
class ZSelectionUpdatedEventArgs : public ZSelectionEventArgs
{
public:
    ZSelectionUpdatedEventArgs(const ZSelection& selection, const ZSelection& other,
                               const ZSelectionSummary& summary)
        : ZSelectionEventArgs(selection, other), mSummary(summary)
    {
    }
    ZSelectionSummary mSummary;
};

} // namespace ZData
