#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/values/ZStoredValue.h"

namespace ZData {

class IDataTimeSyncAndControl;

// The replay time moved; the time is a value so that "no time" can be told apart.
class ZDataReplayTimeUpdatedEventArgs : public ZEventArgs
{
public:
    explicit ZDataReplayTimeUpdatedEventArgs(const ZStoredValue& time) : mTime(time) {}
    ZStoredValue mTime;
};

// The replay sound changed; both fields always carry the current values.
class ZDataReplayVolumeChangedEventArgs : public ZEventArgs
{
public:
    ZDataReplayVolumeChangedEventArgs(double volume, bool muted) : mVolume(volume), mMuted(muted) {}
    double mVolume;
    bool mMuted;
};

// Plays a recorded run back: the data sets attached to it show the values up to its replay time.
class IDataReplayControl
{
public:
    virtual void Play() = 0;
    virtual void Pause() = 0;
    // Ends the playing for good when the replay is left: the clock stops where it is and every time
    // sync stops rather than holds. A replay that was playing reports the pause.
    virtual void Stop() = 0;
    virtual bool IsInReplay() const = 0;
    virtual bool IsPlaying() const = 0;
    virtual void Seek(double time) = 0;
    // The current replay time in seconds.
    virtual double GetReplayTime() const = 0;
    virtual double GetClockStart() const = 0;
    virtual void StepForward() = 0;
    virtual void StepBackward() = 0;
    virtual void Rewind() = 0;
    virtual void GoToEnd() = 0;
    virtual void GetReplayRange(ZStoredValue& start, ZStoredValue& end) const = 0;
    virtual IDataTimeSyncAndControl* GetMasterTimeSync() const = 0;
    // Replay speed = 2 to this power.
    virtual void SetSpeedExponent(int exponent) = 0;
    virtual int GetSpeedExponent() const = 0;
    // Returns the maximum.
    virtual int GetSpeedExponentRange(int& minimum, int& maximum) const = 0;
    virtual void SetRepeat(bool repeat) = 0;
    virtual bool GetRepeat() const = 0;
    virtual void SetMuted(bool muted) = 0;
    virtual bool IsMuted() const = 0;
    virtual void SetVolume(double volume) = 0;
    virtual double GetVolume() const = 0;
    // Asks the master time sync's sixth query; false without a master.
    virtual bool QueryMasterTimeSync(int a, int b) = 0;
    virtual ~IDataReplayControl() = default;

    ZEvent<IDataReplayControl&> PlaybackStarted;
    ZEvent<IDataReplayControl&> PlaybackPaused;
    ZEvent<IDataReplayControl&> SpeedChanged;
    ZEvent<IDataReplayControl&, ZDataReplayTimeUpdatedEventArgs&> ReplayTimeUpdated;
    ZEvent<IDataReplayControl&, ZDataReplayVolumeChangedEventArgs&> VolumeChanged;
};

} // namespace ZData
