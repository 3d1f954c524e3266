#pragma once

#include "data/api/IDataMeasurement.h"
#include "data/sets/ZDataSet.h"

#include <QList>

#include <cstdint>

// The stored data sets among what a measurement lists or finds; run and trial infos, axes and file
// sets are left out. Tests that read values and segments need the data sets themselves.
inline QList<ZDataSet*> StoredDataSets(const ZData::IDataMeasurement& measurement, int32_t flags)
{
    QList<ZData::IDataInfo*> infos;
    measurement.GetDataSets(infos, flags);
    QList<ZDataSet*> sets;
    for (ZData::IDataInfo* info : infos) {
        if (auto* set = dynamic_cast<ZDataSet*>(info)) {
            sets.append(set);
        }
    }
    return sets;
}

inline ZDataSet* StoredDataSet(const ZData::IDataMeasurement& measurement, int32_t groupKind,
                               int32_t groupNumber)
{
    return dynamic_cast<ZDataSet*>(measurement.FindDataSet(groupKind, groupNumber));
}
