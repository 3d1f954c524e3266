#pragma once

#include "data/api/IDataMeasurement.h"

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
};

} // namespace ZData
