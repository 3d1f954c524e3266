#pragma once

#include "core/ids/ZDataToken.h"

#include <QUuid>

#include <cstdint>

namespace ZData {

class IDataMeasurement;

// A parameter measurement that holds user-made aggregates of its run or trial data sets.
class IAggregateDataSetOwner
{
public:
    virtual ~IAggregateDataSetOwner() = default;

    virtual IDataMeasurement* GetDataMeasurement() = 0;
    // A new aggregate with that id (a new one when null), registered; the null token when none was made.
    virtual void CreateAggregateDataSet(ZDataToken& token, const QUuid& id, bool flag) = 0;
    // DataErrorCode: 16 when the measurement holds no data set with the id, else 0 once deleted.
    virtual int32_t DeleteAggregateDataSet(const QUuid& id) = 0;
};

} // namespace ZData
