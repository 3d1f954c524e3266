#pragma once

#include "core/events/ZEvent.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/MeasurementEventArgs.h"

#include <QString>
#include <QUuid>

#include <cstdint>

class ZDataSet;

namespace ZData {

// How far past a column's last row a value may be typed: the empty rows a table shows below its data.
// A row further out would have the run's storages padded with empty rows up to it.
constexpr uint32_t kTypedRowsPastTheEnd = 1000;

// Values the user types in (type 1001): data sets made on request or following the runs, and the
// typed data's type (numbers or text). Reached from IDataSource by dynamic cast.
class IUserEnteredDataMeasurement : public IDataMeasurement
{
public:
    ~IUserEnteredDataMeasurement() override = default;

    // A data set of the measurement's group with that number, unless one exists; outId is the id to
    // hold it by (null when none was made).
    virtual void CreateUserDataSet(QUuid& outId, const QString& nameTemplate, int32_t groupNumber) = 0;
    // The data set after the last one; "%1" in the template becomes its number.
    virtual ZDataSet* CreateNextUserDataSet(QUuid& outId, const QString& nameTemplate) = 0;
    virtual void DeleteUserDataSet(const QUuid& id, bool keepForUndo) = 0;
    virtual void UndeleteUserDataSet(const QUuid& id) = 0;
    // The type saved as "UserDataType2": 1 numbers, 2 text, 3 decided from the typed data; 0 and
    // the current value are ignored.
    virtual void SetUserDataType(int32_t type) = 0;
    virtual void SetDataSetsTrackRuns(bool track) = 0;
    virtual void SetDataSetCreationFollowsRuns(bool follows) = 0;
    virtual void SetDataSetDeletionFollowsRuns(bool follows) = 0;
    virtual void SetNewDataSetCopiesPriorDataSet(bool copies) = 0;
    virtual bool GetDataSetCreationFollowsRuns() const = 0;
    virtual bool GetDataSetDeletionFollowsRuns() const = 0;
    virtual bool GetNewDataSetCopiesPriorDataSet() const = 0;

    // After those of IDataMeasurement.
    ZEvent<IUserEnteredDataMeasurement&, ZDataTypeChangedEventArgs&> DataTypeChanged;
};

} // namespace ZData
