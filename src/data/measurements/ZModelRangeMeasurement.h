#pragma once

#include "data/api/ICommonCalculationSource.h"
#include "data/measurements/ZDataMeasurementBinding.h"

#include <QDomElement>
#include <QString>
#include <QUuid>

#include <cstdint>

class IDataStorage;

// The evenly spaced values over which a model formula is drawn: one read-only data set whose range
// storage computes each value on reading. The range is set directly or follows the bound formula. Kind 1005.
class ZModelRangeMeasurement : public ZDataMeasurementBinding<ZData::IModelRangeMeasurement>
{
public:
    explicit ZModelRangeMeasurement(const QUuid& euid);
    ~ZModelRangeMeasurement() override;

    // The repository's factory and Open make this class for kind 1005.
    static void RegisterSourceClass();

    // The name every range data set gets when it is created; set by the repository, never saved.
    static QString ModelRangeDataSetName;

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return DataMeasSourceType::ModelRange; }
    int32_t GetDataSourceCategory() const override { return DataSourceCategory::Measurement; }
    int32_t GetDataType() const override { return DataSourceDataType::Numbers; }
    bool IsUserDefined() const override { return false; }
    // A hidden range is not saved with the experiment.
    bool SetHidden(bool hidden) override;
    bool IsPlainCalculation() const override;
    bool GetStoredNamesPreference(bool&) const override { return false; }
    bool GetShowChannelLabel() const override { return false; }
    void SetShowChannelLabel(bool) override {}
    bool AcceptsCustomUnit() const override { return true; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return true; }
    bool AcceptsBaseUnitChange() const override { return true; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return false; }
    bool IsRunParameter() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return false; }
    bool IsCalculated() const override { return true; }
    double GetResolution() const override { return 1e-8; }
    void ResetDisplayRangeAndAccuracy() override {}
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t GetIndependentVariableType() const override { return 2; }
    bool IsRegularlySampled() const override { return true; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return true; }
    double GetSamplePeriod() const override { return 1.0; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return 2; }
    int32_t GetIndependentSource(QUuid&) const override { return 2; }
    double GetIndependentAccuracy() const override { return 0.0; }
    double GetRunSamplePeriod(const QUuid&) const override { return 0.0; }
    bool HasRunSamplePeriods() const override { return false; }

    // ---- The one data set is the range's: nothing else is created or added ----
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    ZDataSet* GetOrCreateDataSet(int32_t, int32_t, QUuid&) override { return nullptr; }
    // The data set handed over is dropped.
    void AddDataSet(ZDataSet* dataSet) override;
    void CreateReservedDataSets() override {}
    void RefreshCrossRunData(const std::vector<int32_t>&) override {}
    void UpdateCrossRunDataSource(int32_t, bool) override {}
    // Never kept for undo.
    void DeleteDataSet(const QUuid& id, bool undoable) override;

    // ---- Records nothing and follows no replay ----
    int32_t BeginRecording(const QUuid&, int32_t, int32_t, int32_t, double, bool, double, bool) override
    {
        return DataErrorCode::NoError;
    }
    void SetRecordingDataSet(const QUuid&, int32_t) override {}
    void EndRecording(double) override {}
    void AttachReplayControl(const QUuid&, ZData::IDataReplayControl*) override {}
    void DetachReplayControl() override {}
    void CreateDataSetStorages(int32_t, IDataStorage*&, IDataStorage*&, double, bool) override {}

    // The data source's attributes, "DataGroup" and the data set's attributes; never the values.
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // ---- IModelRangeMeasurement ----
    void SetRangeByCount(double begin, double end, uint32_t count) override;
    void SetRangeByIncrement(double begin, double end, double increment) override;
    void SetRangeEndpoints(double begin, double end) override;
    void RefreshRange() override;

    // ---- ICommonCalculationSource ----
    // The two flags are not used here.
    void SetExpression(ZCalculationSupport::ICalculationExpression* expression, bool updateNow,
                       bool keepSubscriptions) override;
    ZCalculationSupport::ICalculationExpression* GetExpression() const override { return mExpression; }
    bool RaiseSourceTypeChanging(const QUuid& sourceId, int32_t newType) override;
    void RaiseExpressionChanged() override;
    void SetSourceMarker(bool marker) override { mSourceMarker = marker; }
    bool GetSourceMarker() const override { return mSourceMarker; }

    bool IsRangeByIncrement() const { return mRangeByIncrement; }
    QUuid GetRangeDataSetID() const { return mDataSetId; }

private:
    // The range data set over the two storages (taken over): made on the first call, its last segment
    // replaced on every later one.
    void ApplyRangeStorages(IDataStorage* indexStorage, IDataStorage* rangeStorage);
    // A new index storage that counts indexes 0 ... last.
    static IDataStorage* IndexesUpTo(uint32_t last);
    void OnExpressionChanged(ZCalculationSupport::ICalculationExpression& expression,
                             ZExpressionChangedEventArgs& args);
    void Unsubscribe();

    bool mRangeByIncrement = false;
    bool mSourceMarker = false;
    // Not owned; subscribed to its change notices while set.
    ZCalculationSupport::ICalculationExpression* mExpression = nullptr;
    QUuid mDataSetId;
    int32_t mDataSetNumber = 1;
};
