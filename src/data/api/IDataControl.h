#pragma once

#include <QUuid>

#include <cstdint>

class ZDataSet;

namespace ZData {

// Creation and deletion of the data sets a calculated measurement computes.
class IDataControl
{
public:
    virtual ~IDataControl() = default;

    // A computed data set of the group, registered and made the recording one; null when none was made.
    virtual ZDataSet* CreateCalculatedDataSet(const QUuid& id, int32_t groupNumber, int32_t groupKind,
                                              int32_t subKind, double interval, bool makeCurrent) = 0;
    // Deletes one for good (not undoable).
    virtual void DeleteCalculatedDataSet(const QUuid& id) = 0;
    virtual void DeleteAllCalculatedDataSets() = 0;
};

} // namespace ZData
