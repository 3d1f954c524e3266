#pragma once

#include "core/values/ZStoredValue.h"
#include "data/api/IDataMeasurement.h"

#include <cstdint>

namespace ZData {

// The engine's one time base: the common time axis of a recording and the clock of a replay.
class IDataTimer : public IDataMeasurement
{
public:
    ~IDataTimer() override = default;
    // The end of the time axis, or the clock's start when the axis has not reached it.
    virtual ZStoredValue& GetCurrentTime(ZStoredValue& out) = 0;
    // Clears the axis and counts again from now; returns the new baseline in milliseconds.
    virtual int64_t RestartClock() = 0;
    // While set, a recording never follows a sensor's stream.
    virtual void SetHardwareIndependent(bool independent) = 0;
    virtual bool IsHardwareIndependent() const = 0;
};

} // namespace ZData
