#pragma once

#include "core/events/ZEvent.h"
#include "core/ids/ZDataSymbol.h"
#include "core/values/ZStoredValue.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataSource.h"
#include "data/api/MeasurementEventArgs.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

class ZDataSet;
class ZDataSetAdapter;

namespace ZData {

class IAggregateDataSetOwner;
class IDataEdit;
class IDataInfo;
class IDataRead;

// A source that keeps its values in data sets, usually one per run: lookup, creation and events of
// its data sets, and the properties of its independent variable.
class IDataMeasurement : public IDataSource
{
public:
    ~IDataMeasurement() override = default;

    // Some data set holds at least one value.
    virtual bool HasData() const = 0;
    // Each lookup answers null (or the null id) for a data set the measurement does not hold.
    virtual IDataRead* GetDataRead(const QUuid& dataSetId) = 0;
    virtual IDataRead* GetLatestDataRead(int32_t groupKind) = 0;
    // The data set of that group kind with the highest group number.
    virtual QUuid GetLatestDataSetID(int32_t groupKind) const = 0;
    // GetLatestDataSetID of the measurement's own data group.
    virtual QUuid GetDefaultLatestDataSetID() const = 0;
    // The edit access of a data set for the classes that offer one (user-entered data), else null.
    virtual IDataEdit* GetOptionalDataAccess(const QUuid& dataSetId) = 0;
    virtual IDataInfo* GetDataInfo(const QUuid& dataSetId) = 0;
    // The data set of that group kind and number: a stored data set or, for sources whose data
    // sets are computed or kept elsewhere (axes, run and trial infos, file sets), its information.
    virtual IDataInfo* FindDataSet(int32_t groupKind, int32_t groupNumber) const = 0;
    // Flags: 1 every data set but the automatic one, 8 the automatic one, 13 all; ordered by group
    // kind, then group number. The same kinds of data set as FindDataSet.
    virtual void GetDataSets(QList<IDataInfo*>& dataSets, int32_t flags) const = 0;
    virtual void GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const = 0;
    virtual int32_t GetDataSetCount(int32_t flags) const = 0;
    // A new adapter over the data set, owned by the caller; null when there is no such data set.
    virtual ZDataSetAdapter* CreateDataSetAdapter(const QUuid& dataSetId) = 0;
    // 1 numbers, -1 text, 0 none.
    virtual int32_t GetStorageKind(int32_t indVarType) const = 0;
    // 1 time, 2 index, 6 wavelength, 7 run parameter, 8 trial parameter, 0 none.
    virtual int32_t GetIndependentVariableType() const = 0;
    virtual bool IsRegularlySampled() const = 0;
    virtual double GetSamplePeriod() const = 0;
    virtual bool IsRegularlySampledInRun(const QUuid& dataSetId) const = 0;
    // The independent-variable type of one data set, with the EUID of the source of its independent
    // values where the class has one (else sourceId is left as it is).
    virtual int32_t GetIndependentSource(const QUuid& dataSetId, QUuid& sourceId) const = 0;
    virtual int32_t GetIndependentSource(QUuid& sourceId) const = 0;
    virtual double GetIndependentAccuracy() const = 0;
    // Each run keeps a sample period of its own.
    virtual bool HasRunSamplePeriods() const = 0;
    virtual double GetRunSamplePeriod(const QUuid& dataSetId) const = 0;
    // The range of values the measurement can deliver; a DataErrorCode.
    virtual uint32_t GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) = 0;
    virtual void SetNeverPreviews(bool never) = 0;
    virtual void SetExpectsFramedData(bool expects) = 0;
    // A null dataSetId is replaced by the new data set's id; "%1" in the template becomes the group
    // number.
    virtual void CreateDataSet(QUuid& dataSetId, const QString& nameTemplate, int32_t groupNumber,
                               int32_t indVarType) = 0;
    // A null dataSetId is replaced by the all-runs data-set id.
    virtual ZDataSet* GetOrCreateDataSet(int32_t groupKind, int32_t groupNumber, QUuid& dataSetId) = 0;
    virtual void SetDataSetSymbols(const QMap<QUuid, ZDataSymbol>& symbols) = 0;
    virtual void UsePreferredColor(ZColor color) = 0;
    // The parameter measurements answer themselves, every other class null.
    virtual IAggregateDataSetOwner* GetParameterMeasurementObject() = 0;
    virtual bool GetAuxiliaryState() const = 0;
    virtual void SetAuxiliaryState(bool state) = 0;
    virtual void RefreshCrossRunData(const std::vector<int32_t>& runNumbers) = 0;
    virtual void UpdateCrossRunDataSource(int32_t runNumber, bool include) = 0;
    // The measurement takes the data set over.
    virtual void AddDataSet(ZDataSet* dataSet) = 0;
    virtual void CreateReservedDataSets() = 0;

    // After those of IDataSource; created in this order and destroyed in reverse order.
    ZEvent<IDataMeasurement&, ZDataSetAddedEventArgs&> DataSetAdded;
    ZEvent<IDataMeasurement&, ZDataSetDeletedEventArgs&> DataSetDeleted;
    // A deletion was undone.
    ZEvent<IDataMeasurement&, ZDataSetUndeletedEventArgs&> DataSetUndeleted;
    // A data set was renamed (raised by the data set itself).
    ZEvent<IDataMeasurement&, ZDataSetUndeletedEventArgs&> DataSetRestored;
    ZEvent<IDataMeasurement&, ZDataSetsTrackRunsChangedEventArgs&> DataSetsTrackRunsChanged;
    ZEvent<IDataMeasurement&, ZDataSetSingletonValueChangedEventArgs&> DataSetSingletonValueChanged;
    ZEvent<IDataMeasurement&, ZIndependentVariableTypeChangedEventArgs&> IndependentVariableTypeChanged;
};

} // namespace ZData
