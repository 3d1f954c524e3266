#pragma once

#include <QVector>

#include <cstdint>

namespace Halyx {

class IMeasurement;
class ISensor;

// The trigger and frame-mode state of the hardware root, as the engine reads it.
class IFrameMode
{
public:
    virtual ~IFrameMode() = default;
    // The measurement whose values trigger a run; null when no trigger is set.
    virtual IMeasurement* GetTriggerMeasurement() const { return nullptr; }
    // Frames of a scope-style display: sampling stops after each captured frame.
    virtual bool IsFrameMode() const { return false; }
    // Fast monitoring: sensors run at their burst rates.
    virtual bool IsFastMonitor() const { return false; }
    virtual void SetFastMonitor(bool) {}
    // The trigger of a hardware-triggered capture. Each setter stores its value, restarts a running
    // capture so the interfaces arm it, and answers whether the value was taken; a state without a
    // trigger takes none.
    virtual bool SetTriggerMode(int32_t /*behavior*/) { return false; }
    virtual bool SetTriggerMeasurement(IMeasurement*) { return false; }
    // Stop after one frame instead of waiting for the next trigger.
    virtual bool SetSingleShot(bool) { return false; }
    // In the trigger measurement's unit.
    virtual bool SetTriggerLevel(double) { return false; }
    // Seconds before and after the trigger point.
    virtual bool SetFrameTimes(double /*preSeconds*/, double /*postSeconds*/) { return false; }
    virtual bool SetPreTriggerTime(double /*seconds*/) { return false; }
    virtual bool SetPostTriggerTime(double /*seconds*/) { return false; }
    // The kind of level the threshold is, kept for the interfaces that arm the trigger: 0 the scope's
    // plain trigger, 1 a recording's start condition.
    virtual bool SetTriggerOption(int32_t) { return false; }
    // Every listed sensor samples at the period (seconds).
    virtual bool SetSensorPeriods(const QVector<ISensor*>& /*sensors*/, double /*period*/) { return false; }
    // The state is in use by a trigger the interfaces run themselves (remote logging, the hardware
    // trigger); kept apart from the flag the interfaces set when they arm it.
    virtual void SetHardwareTriggerEnabled(bool) {}
    virtual bool IsHardwareTriggerEnabled() const { return false; }
};

} // namespace Halyx
