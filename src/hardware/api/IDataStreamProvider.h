#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "hardware/api/MeasurementEventArgs.h"

#include <cstdint>

namespace Halyx {

class IHalyx;
class IMeasurement;

// A block of samples: mCount pairs of (time in seconds, value) at mPairs. The pairs belong to the
// raiser and are valid only while the handlers run.
class ZNewDataEventArgs : public ZEventArgs
{
public:
    ZNewDataEventArgs(const double* pairs, int32_t count, IMeasurement* measurement)
        : mPairs(pairs), mCount(count), mMeasurement(measurement)
    {
    }
    const double* mPairs; // not owned
    int32_t mCount;
    IMeasurement* mMeasurement; // not owned
};

// The sample stream of one hardware measurement. Subscribers (the data set of the current run, the
// data timer) add their handlers to its events; the measurement raises them on its sampling thread.
class IDataStreamProvider
{
public:
    ZEvent<IDataStreamProvider&, ZNewDataEventArgs&> NewDataEvent;
    // Frame-based sources (sound input, spectra) bracket each frame's samples with these two.
    ZEvent<IHalyx&, MeasurementEventArgs&> FrameStartedEvent;
    ZEvent<IHalyx&, MeasurementEventArgs&> FrameCompletedEvent;
    // The current value of a channel outside the recorded blocks.
    ZEvent<IDataStreamProvider&, ZNewDataEventArgs&> LiveValueEvent;

protected:
    ~IDataStreamProvider() = default;
};

} // namespace Halyx
