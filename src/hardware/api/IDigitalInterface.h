#pragma once

#include <QVector>

namespace Halyx {

class ICustomTimer;
class ISensor;

// The root's single digital interface, which carries the digital-event sensor of the computer.
class IDigitalInterface
{
public:
    virtual ~IDigitalInterface() = default;
    // Its sensor; null when it holds none.
    virtual ISensor* GetSensor() const { return nullptr; }
    // The custom timers of its sensor, in measurement order.
    virtual QVector<ICustomTimer*> GetCustomTimers() const { return {}; }
};

} // namespace Halyx
