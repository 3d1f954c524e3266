#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/ids/ZDataToken.h"
#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"

#include <QUuid>

#include <cstdint>
#include <vector>

class IInputOwner;
class ZDataSet;
namespace ZData {
class ZSingleValueChangedEventArgs;
class IDataInfo;
class IDataMeasurement;
class IDataSource;
class ISingleValueDataSource;
} // namespace ZData

// One input of a bundle: one data set of one data source, read in the input's unit. A single-value
// source gives its one value at every index. Reads are safe from another thread while the owner
// leaves the connection alone; the data set guards its values with its own lock.
class ZDataInput : public ZEventHandlerHost
{
public:
    ZDataInput(IInputOwner* owner, int32_t index);
    ~ZDataInput() override;
    ZDataInput(const ZDataInput&) = delete;
    ZDataInput& operator=(const ZDataInput&) = delete;

    int32_t GetIndex() const { return mIndex; }
    void SetIndex(int32_t index) { mIndex = index; }

    // Connects to the source's data set with that id (none when null or missing); null disconnects.
    void SetDataSource(ZData::IDataSource* source, const QUuid& dataSetId);
    ZData::IDataSource* GetDataSource() const { return mSource; }
    const QUuid& GetDataSetID() const { return mDataSetId; }
    ZDataSet* GetDataSet() const { return mDataSet; }
    ZData::IDataInfo* GetDataInfo() const;
    bool IsSingleValue() const { return mSingleValue != nullptr; }
    // A data set to read, or a single value.
    bool CanRead() const { return mDataSet != nullptr || mSingleValue != nullptr; }
    // The source's token for the data set, in the input's unit; the empty token without a source.
    ZDataToken GetDataToken() const;

    // The unit values are read in; the source's current unit when none was set.
    UnitType GetUnit() const { return mConverter.GetConverterUnit(); }
    // False, unit unchanged, when the unit does not convert from the source's base unit.
    bool SetUnit(UnitType unit);

    // A value of the input's unit in the source's base unit, and back.
    ZStoredValue ToBaseUnit(ZStoredValue value) const
    {
        mConverter.ConvertToBaseUnit(value);
        return value;
    }
    ZStoredValue FromBaseUnit(ZStoredValue value) const
    {
        mConverter.ConvertFromBaseUnit(value);
        return value;
    }
    // The number of values; a single value counts as one.
    uint32_t GetCount() const;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const;
    // n values from first into out (resized); n becomes the number delivered.
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const;
    uint32_t GetLastValue(ZStoredValue& out) const;
    // The data set's values: independent ones are time.
    bool IsTimeBased() const;
    // The data set is recorded into, or still being filled (data arriving or replay attached).
    bool IsRecording() const;
    bool IsDataArriving() const;

private:
    void Unsubscribe();
    void ConnectDataSet();
    void DropDataSet();
    void OnDataChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args);
    void OnDataCleared(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args);
    void OnDataSetDestroyed(ZDataSet& dataSet, ZData::ZDataSetDeletedEventArgs& args);
    void OnMeasurementDataSetDeleted(ZData::IDataMeasurement& measurement,
                                     ZData::ZDataSetDeletedEventArgs& args);
    void OnMeasurementDataSetAdded(ZData::IDataMeasurement& measurement, ZData::ZDataSetAddedEventArgs& args);
    void OnMeasurementDataSetUndeleted(ZData::IDataMeasurement& measurement,
                                       ZData::ZDataSetUndeletedEventArgs& args);
    // A data set that appears under the id the input reads is read again.
    void Reconnect(const QUuid& id);
    void OnSourceDeleted(ZData::IDataSource& source, ZData::ZDataSourceDeletedEventArgs& args);
    void OnBaseUnitChanged(ZData::IDataSource& source, ZData::ZUnitChangedEventArgs& args);
    void OnDisplayUnitChanged(ZData::IDataSource& source, ZData::ZUnitChangedEventArgs& args);
    void OnSingleValueChanged(ZData::ISingleValueDataSource& source,
                              ZData::ZSingleValueChangedEventArgs& args);

    IInputOwner* mOwner; // the bundle; not owned
    int32_t mIndex;
    ZData::IDataSource* mSource = nullptr;                 // not owned
    ZData::IDataMeasurement* mMeasurement = nullptr;       // mSource as a measurement, or null
    ZData::ISingleValueDataSource* mSingleValue = nullptr; // mSource as a single-value source, or null
    QUuid mDataSetId;
    ZDataSet* mDataSet = nullptr; // owned by the measurement
    ZUnitConverter mConverter;
};
