#pragma once

namespace Halyx {

class IMeasurement;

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
    virtual void SetFastMonitor(bool) {}
};

} // namespace Halyx
