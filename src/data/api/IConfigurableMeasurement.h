#pragma once

#include "data/api/IDataMeasurement.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {

// A data measurement whose kind is given when it is built (type 1011); callers make and remove its
// data sets. Reached from IDataSource by dynamic cast.
class IConfigurableMeasurement : public IDataMeasurement
{
public:
    ~IConfigurableMeasurement() override = default;

    // A null id is replaced by a new one; "%1" in the template becomes the group number.
    virtual void CreateNamedDataSet(QUuid& dataSetId, const QString& nameTemplate, int32_t groupNumber) = 0;
    // The run's id when the run exists, else null; a data set is made only for a measurement of the
    // run group that is not recorded.
    virtual void CreateRunDataSet(QUuid& dataSetId, int32_t runNumber) = 0;
    virtual void CreateUnnamedDataSet(QUuid& dataSetId) = 0;
    virtual void DeleteDataSet(const QUuid& dataSetId, bool keepForUndo) = 0;
    virtual void UndeleteDataSet(const QUuid& dataSetId) = 0;
};

} // namespace ZData
