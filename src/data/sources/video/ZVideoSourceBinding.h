#pragma once

#include "data/sources/ZDataSourceBinding.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

class ZDataSet;
class ZDataSetAdapter;

// Bits of the kind filter of data-set queries, and the name kind of the measurement name in name events.
namespace VideoSourceCodes {
constexpr int32_t kOrdinarySets = 1;
constexpr int32_t kReservedSet = 8;
constexpr int32_t kAllSets = 13;
constexpr int32_t kMeasurementNameKind = 4;
} // namespace VideoSourceCodes

// The measurement answers both video sources give alike: their runs are files or images, not values,
// so the value and data-set operations answer nothing and change nothing.
template <class Interface> class ZVideoSourceBinding : public ZDataSourceBinding<Interface>
{
public:
    // The answer of GetLiveValue, a code beyond the named DataErrorCode values: a camera has no live value.
    static constexpr uint32_t kNoLiveValue = 17;

    bool IsPlainCalculation() const override { return true; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    bool IsRunParameter() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return true; }
    bool IsCalculated() const override { return false; }
    double GetResolution() const override { return 0.0; }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }

    ZData::IDataRead* GetDataRead(const QUuid&) override { return nullptr; }
    ZData::IDataRead* GetLatestDataRead(int32_t) override { return nullptr; }
    ZData::IDataEdit* GetOptionalDataAccess(const QUuid&) override { return nullptr; }
    ZDataSetAdapter* CreateDataSetAdapter(const QUuid&) override { return nullptr; }
    int32_t GetStorageKind(int32_t) const override { return 0; }
    int32_t GetIndependentVariableType() const override { return 1; }
    bool IsRegularlySampled() const override { return false; }
    double GetSamplePeriod() const override { return 0.0; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return false; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return 1; }
    int32_t GetIndependentSource(QUuid&) const override { return 1; }
    double GetIndependentAccuracy() const override { return 0.0; }
    bool HasRunSamplePeriods() const override { return false; }
    double GetRunSamplePeriod(const QUuid&) const override { return 0.0; }
    uint32_t GetLiveValue(ZStoredValue&, ZStoredValue&) override { return kNoLiveValue; }
    void SetNeverPreviews(bool) override {}
    void SetExpectsFramedData(bool) override {}
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    ZDataSet* GetOrCreateDataSet(int32_t, int32_t, QUuid&) override { return nullptr; }
    void SetDataSetSymbols(const QMap<QUuid, ZDataSymbol>&) override {}
    void UsePreferredColor(ZColor) override {}
    ZData::IAggregateDataSetOwner* GetParameterMeasurementObject() override { return nullptr; }
    void SetAuxiliaryState(bool) override {}
    void RefreshCrossRunData(const std::vector<int32_t>&) override {}
    void UpdateCrossRunDataSource(int32_t, bool) override {}
    // A video source takes no data set over; the one handed over is the caller's still.
    void AddDataSet(ZDataSet*) override {}
    void CreateReservedDataSets() override {}
};
