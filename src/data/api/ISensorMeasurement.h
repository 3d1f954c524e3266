#pragma once

#include "data/api/IDataMeasurement.h"

#include <QUuid>

namespace Halyx {
class IMeasurement;
}

namespace ZData {

// A measurement fed by a hardware measurement (type 1000); reached from IDataSource by dynamic cast.
class ISensorMeasurement : public IDataMeasurement
{
public:
    ~ISensorMeasurement() override = default;
    // The hardware measurement behind it, or null.
    virtual Halyx::IMeasurement* GetHardwareMeasurement() = 0;
    // The EUID of the measurement a virtual copy mirrors; null for a real one.
    virtual QUuid GetRealMeasurementID() const { return QUuid(); }
    // False when the measurement is null or one is attached already.
    virtual bool AttachHardwareMeasurement(Halyx::IMeasurement*) { return false; }
};

} // namespace ZData
