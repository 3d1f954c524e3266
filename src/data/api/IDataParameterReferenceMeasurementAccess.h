#pragma once

#include "core/events/ZEvent.h"
#include "core/ids/ZDataToken.h"
#include "core/values/ZStoredValue.h"
#include "data/api/MeasurementEventArgs.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {

class IDataInfo;
class IDataMeasurement;

// Single values of a run or trial parameter measurement, read by run or trial number through the
// parameter manager; what the parameter adapters and data infos read.
class IDataParameterReferenceMeasurementAccess
{
public:
    virtual ~IDataParameterReferenceMeasurementAccess() = default;

    // The measurement's EUID, which is the parameter's id.
    virtual QUuid GetEUID() const = 0;
    virtual ZDataToken GetDataToken() const = 0;
    virtual IDataMeasurement* GetDataMeasurement() = 0;
    // The info of that run or trial; null when the measurement keeps none for it.
    virtual IDataInfo* FindRunDataInfo(int32_t runNumber) = 0;
    virtual IDataInfo* FindTrialDataInfo(int32_t trialNumber) = 0;
    // DataErrorCode: 0 with the value, 8 when there is no value, 12 when it is not a number.
    virtual int32_t GetRunValueText(int32_t runNumber, QString& text) = 0;
    virtual int32_t GetRunValue(int32_t runNumber, ZStoredValue& value) = 0;
    virtual int32_t GetTrialValueText(int32_t trialNumber, QString& text) = 0;
    virtual int32_t GetTrialValue(int32_t trialNumber, ZStoredValue& value) = 0;

    ZEvent<IDataParameterReferenceMeasurementAccess&, ZDataTypeChangedEventArgs&> DataTypeChanged;
};

} // namespace ZData
