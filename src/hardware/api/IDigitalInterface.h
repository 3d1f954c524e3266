#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

namespace Halyx {

class ICustomTimer;
class IInterface;
class IInterfaceChannel;
class IMeasurement;
class ISensor;

// The root's single digital interface, which carries the digital-event sensor of the computer and
// the user's custom timers. Each operation answers what a digital interface without timers would.
class IDigitalInterface
{
public:
    virtual ~IDigitalInterface() = default;
    // Its sensor; null when it holds none.
    virtual ISensor* GetSensor() const { return nullptr; }
    // Every sensor of the root that counts or times digital inputs.
    virtual QVector<ISensor*> GetTimingSensors() const { return {}; }
    // The custom timers of its sensor, in measurement order.
    virtual QVector<ICustomTimer*> GetCustomTimers() const { return {}; }
    // A new custom timer of that name; null when none can be made.
    virtual ICustomTimer* AddCustomTimer(const QString& /*name*/) { return nullptr; }
    // Hides the custom timer with keep, else deletes it; false when it is not one of its timers.
    virtual bool RemoveCustomTimer(IMeasurement* /*measurement*/, bool /*keep*/) { return false; }
    virtual bool ShowCustomTimer(IMeasurement* /*measurement*/) { return false; }
    virtual bool IsAvailable() const { return false; }
    // The digital channels of the connected interfaces, in interface and channel order.
    virtual QVector<IInterfaceChannel*> GetDigitalChannels() const { return {}; }
    // Timing probes on digital channels may live on one interface only.
    virtual bool CanUseTimingSensor(const IInterface* /*interface*/, const ISensor* /*sensor*/) const
    {
        return false;
    }
    virtual bool HasTimingProbe() const { return false; }
    virtual int32_t CountTimingProbes() const { return 0; }
    // With includeAdapters, also the inputs of the adapters on the interface's channels.
    virtual int32_t CountInterfaceTimingProbes(const IInterface* /*interface*/,
                                               bool /*includeAdapters*/) const
    {
        return 0;
    }
};

} // namespace Halyx
