#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "data/api/IDataReplayControl.h"

#include <QUuid>

#include <cstdint>

namespace ZData {

// The media offset of a time sync changed.
class ZDataReplayTimeOffsetChangedEventArgs : public ZEventArgs
{
public:
    explicit ZDataReplayTimeOffsetChangedEventArgs(double offset) : mOffset(offset) {}
    double mOffset;
};

// A time source that plays along with a replay (a video or sound player) and can pace it.
class IDataTimeSyncAndControl
{
public:
    // Seconds between two positions the source can show.
    virtual double GetResolution() const = 0;
    virtual int32_t GetFrameInfo(int32_t& first, int32_t& second) const = 0;
    virtual double GetOffsetForRun(const QUuid& dataSetId) const = 0;
    virtual double GetDurationForRun(const QUuid& dataSetId) const = 0;
    virtual double GetEarliestTime() const = 0;
    virtual bool IsReady() const = 0;
    virtual bool Query(int a, int b) const = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void SetTime(double time) = 0;
    virtual void Rewind() = 0;
    virtual void Stop() = 0;
    virtual void SetSpeedExponent(int exponent) = 0;
    virtual void SetMuted(bool muted) = 0;
    virtual void SetVolume(double volume) = 0;
    virtual ~IDataTimeSyncAndControl() = default;

    ZEvent<IDataTimeSyncAndControl&, ZDataReplayTimeUpdatedEventArgs&> TimeUpdated;
    ZEvent<IDataTimeSyncAndControl&, ZDataReplayTimeUpdatedEventArgs&> PlaybackUpdated;
    ZEvent<IDataTimeSyncAndControl&, ZDataReplayTimeOffsetChangedEventArgs&> TimeOffsetChanged;
};

} // namespace ZData
