#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/values/ZStoredValue.h"

namespace ZData {

// The replay time moved; the time is a value so that "no time" can be told apart.
class ZDataReplayTimeUpdatedEventArgs : public ZEventArgs
{
public:
    explicit ZDataReplayTimeUpdatedEventArgs(const ZStoredValue& time) : mTime(time) {}
    ZStoredValue mTime;
};

// Plays a recorded run back: the data sets of the run follow its replay time.
class IDataReplayControl
{
public:
    virtual ~IDataReplayControl() = default;
    // The current replay time in seconds.
    virtual double GetReplayTime() const = 0;

    ZEvent<IDataReplayControl&, ZDataReplayTimeUpdatedEventArgs&> ReplayTimeUpdated;
};

} // namespace ZData
