#pragma once

#include "core/events/ZEventArgs.h"
#include "core/ids/ZDataToken.h"

#include <QVector>

#include <cstdint>

namespace ExperimentControls {

// A run was created, resumed, deleted, removed, restored or made current, or its parameters changed.
class ZRunEventArgs : public ZEventArgs
{
public:
    ZRunEventArgs(int32_t runNumber, int32_t otherRun) : mRunNumber(runNumber), mOtherRun(otherRun) {}
    int32_t mRunNumber;
    int32_t mOtherRun; // the run a page's playback run replaces; 0 from the control's run events
};

// Tells the control that every run was cleared elsewhere; restorable ones may come back.
struct ZRunsClearedNotice
{
    bool mRestorable = false;
};

// The manual sampling targets before and after a change.
class ZActiveManualTargetsEventArgs : public ZEventArgs
{
public:
    ZActiveManualTargetsEventArgs(const QVector<ZDataToken>& previous, const QVector<ZDataToken>& targets)
        : mPrevious(previous), mTargets(targets)
    {
    }
    QVector<ZDataToken> mPrevious;
    QVector<ZDataToken> mTargets;
};

} // namespace ExperimentControls
