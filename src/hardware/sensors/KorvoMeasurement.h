#pragma once

#include "core/events/ZEvent.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/MeasurementEventArgs.h"
#include "hardware/macros/KorvoMeasurementMacro.h"

namespace Halyx {
class IHalyx;
}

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
