#pragma once

#include "core/events/ZEvent.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/MeasurementEventArgs.h"

namespace Halyx {
class IHalyx;
}

// The (time, value) pairs a macro holds back while a trigger is armed.
class MacroSampleBuffer
{
public:
    virtual ~MacroSampleBuffer() = default;
    // Shifts the held pairs by the trigger time and hands those in the pre-trigger window on.
    virtual void FlushAfterTrigger() {}
};

// The sample pipeline of one measurement.
class KorvoMeasurementMacro
{
public:
    virtual ~KorvoMeasurementMacro() = default;
    // Sizes the buffer for the run; pass-through hands samples on at once (no trigger set).
    virtual void SetupSampleBuffer(int /*capacity*/, bool /*passThrough*/) {}
    // Null before the first SetupSampleBuffer.
    virtual MacroSampleBuffer* GetSampleBuffer() { return nullptr; }
};

// A measurement of the hardware library: what the root asks of it beyond Halyx::IMeasurement.
class KorvoMeasurement : public Halyx::IMeasurement
{
public:
    ~KorvoMeasurement() override = default;
    // Null for a measurement without a sample pipeline.
    virtual KorvoMeasurementMacro* GetMacro() const { return nullptr; }
    // A delivery since sampling was prepared carried at least one value.
    virtual bool HasReceivedData() const { return false; }

    // Raised by the root's sample poll when a trigger fired and when the capture is complete.
    ZEvent<Halyx::IHalyx&, Halyx::MeasurementEventArgs&> MeasurementTriggered;
    ZEvent<Halyx::IHalyx&, Halyx::MeasurementEventArgs&> MeasurementCaptureComplete;
};
