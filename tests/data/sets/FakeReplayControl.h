#pragma once

#include "data/api/IDataReplayControl.h"

// A replay control whose time the test sets and announces.
class FakeReplayControl : public ZData::IDataReplayControl
{
public:
    double GetReplayTime() const override { return mTime; }
    void Play() override {}
    void Pause() override {}
    void Stop() override {}
    bool IsInReplay() const override { return true; }
    bool IsPlaying() const override { return false; }
    void Seek(double time) override { MoveTo(time); }
    double GetClockStart() const override { return 0.0; }
    void StepForward() override {}
    void StepBackward() override {}
    void Rewind() override {}
    void GoToEnd() override {}
    void GetReplayRange(ZStoredValue&, ZStoredValue&) const override {}
    ZData::IDataTimeSyncAndControl* GetMasterTimeSync() const override { return nullptr; }
    void SetSpeedExponent(int) override {}
    int GetSpeedExponent() const override { return 0; }
    int GetSpeedExponentRange(int& minimum, int& maximum) const override
    {
        minimum = -4;
        maximum = 4;
        return maximum;
    }
    void SetRepeat(bool) override {}
    bool GetRepeat() const override { return false; }
    void SetMuted(bool) override {}
    bool IsMuted() const override { return false; }
    void SetVolume(double) override {}
    double GetVolume() const override { return 50.0; }
    bool QueryMasterTimeSync(int, int) override { return false; }

    // Sets the time and raises the update with it.
    void MoveTo(double time)
    {
        mTime = time;
        ZData::ZDataReplayTimeUpdatedEventArgs args{ZStoredValue(time)};
        ReplayTimeUpdated.Raise(*this, args);
    }

    double mTime = 0.0;
};
