#pragma once

#include "data/api/IDataMeasurement.h"

#include <QString>
#include <QUuid>

namespace Halyx {
class IMeasurement;
class ISensor;
} // namespace Halyx

namespace ZData {

// A measurement fed by a hardware measurement (type 1000); reached from IDataSource by dynamic cast.
class ISensorMeasurement : public IDataMeasurement
{
public:
    ~ISensorMeasurement() override = default;
    // The hardware measurement behind it, or null.
    virtual Halyx::IMeasurement* GetHardwareMeasurement() = 0;
    // Takes the hardware measurement and listens to its data; false when it is null or this
    // measurement already holds one.
    virtual bool AttachHardwareMeasurement(Halyx::IMeasurement*) { return false; }
    virtual void DetachHardwareMeasurement() {}
    // The sensor of the hardware measurement, or null.
    virtual Halyx::ISensor* GetHardwareSensor() { return nullptr; }
    // Tells its listeners whether the hardware behind it is ready.
    virtual void NotifyHardwareState() {}
    // The sensor name that name qualification compares.
    virtual void SetSensorName(const QString&) {}
    // The EUID of the measurement a virtual copy mirrors; null for a real one.
    virtual QUuid GetRealMeasurementID() const { return QUuid(); }
};

} // namespace ZData
