#pragma once

#include "data/api/IDataMeasurement.h"

namespace ZData {

// Values the user types in (type 1001); reached from IDataSource by dynamic cast.
class IUserEnteredDataMeasurement : public IDataMeasurement
{
public:
    ~IUserEnteredDataMeasurement() override = default;
    // The type saved as "UserDataType2"; 0 and the current value are ignored.
    virtual void SetUserDataType(int32_t type) = 0;
};

} // namespace ZData
