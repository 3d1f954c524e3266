#pragma once

#include "data/api/IDataMeasurement.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {

// Frozen copies of a histogram or spectrum of one source (type 1010), one data set per snapshot.
// Reached from IDataSource by dynamic cast.
class ISnapshotMeasurement : public IDataMeasurement
{
public:
    ~ISnapshotMeasurement() override = default;

    // A null id is replaced by a new one, handed back.
    virtual void CreateSnapshotDataSet(const QString& name, QUuid& dataSetId, int32_t groupNumber) = 0;
    virtual void DeleteDataSet(const QUuid& dataSetId, bool keepForUndo) = 0;
    virtual void UndeleteDataSet(const QUuid& dataSetId) = 0;
    // 1 histogram, 2 spectrum.
    virtual int32_t GetSnapshotType() const = 0;
};

} // namespace ZData
