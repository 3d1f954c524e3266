#pragma once

#include <QList>
#include <QString>

namespace Halyx {

class IInterface;
class IMeasurement;

// A hardware sensor, as the data engine reads it.
class ISensor
{
public:
    virtual ~ISensor() = default;
    virtual QString GetName() const = 0;
    // Every measurement of the sensor, hidden ones included, in the sensor's order.
    virtual QList<IMeasurement*> GetMeasurements() const { return {}; }
    // The interface the sensor sits on; null for a sensor on none.
    virtual IInterface* GetInterface() const { return nullptr; }
};

} // namespace Halyx
