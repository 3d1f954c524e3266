#pragma once

#include "data/api/IDataReplayControl.h"

// A replay control whose time the test sets and announces.
class FakeReplayControl : public ZData::IDataReplayControl
{
public:
    double GetReplayTime() const override { return mTime; }

    // Sets the time and raises the update with it.
    void MoveTo(double time)
    {
        mTime = time;
        ZData::ZDataReplayTimeUpdatedEventArgs args{ZStoredValue(time)};
        ReplayTimeUpdated.Raise(*this, args);
    }

    double mTime = 0.0;
};
