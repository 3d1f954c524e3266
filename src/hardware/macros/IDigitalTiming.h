#pragma once

namespace Halyx {
class IInterface;
class ISensor;
} // namespace Halyx

// The root's digital-event interface as the timer macros and the channels see it. KorvoDigitalInterface
// implements it; callers reach it through the root's Halyx::IDigitalInterface.
class IDigitalTiming
{
public:
    // Timing probes on digital channels may live on one interface only.
    virtual bool CanUseTimingSensor(const Halyx::IInterface* interface,
                                    const Halyx::ISensor* sensor) const = 0;
    // Each custom timer is available while every channel it tests is plugged and connected.
    virtual void UpdateMeasurementAvailability() = 0;

protected:
    ~IDigitalTiming() = default;
};
