#pragma once

#include "core/events/ZEventArgs.h"

namespace Halyx {

class IMeasurement;

// A notice about one hardware measurement, raised with the hardware root as sender.
class MeasurementEventArgs : public ZEventArgs
{
public:
    explicit MeasurementEventArgs(IMeasurement* measurement) : mMeasurement(measurement) {}
    IMeasurement* mMeasurement; // not owned
};

} // namespace Halyx
