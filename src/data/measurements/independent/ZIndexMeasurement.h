#pragma once

#include "data/measurements/independent/ZComputedAxisMeasurement.h"

#include <QList>
#include <QUuid>

#include <cstdint>

// The independent variable "Index": values 1, 2, 3, ... as many as the longest associated data set
// has. The repository's master names itself; every other index measurement shows the master's names.
class ZIndexMeasurement : public ZComputedAxisMeasurement
{
public:
    static constexpr int32_t kIndexGenericType = 2;
    static constexpr int32_t kIndexKind = 3;
    // The repository's recording modes in which values are taken by hand.
    static constexpr int32_t kManualMode = 2;
    static constexpr int32_t kPreStartMode = 4;

    ZIndexMeasurement(const QUuid& euid, bool isMaster);
    ~ZIndexMeasurement() override;

    using ZComputedAxisMeasurement::GetDataRead;

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return DataMeasSourceType::Index; }
    int32_t GetDataSourceCategory() const override { return DataSourceCategory::Index; }

    // ---- Names: the master's unless this is the master ----
    QString GetName(int32_t kind, uint32_t flags) const override;
    QString GetGenericTypeName() const override;
    QString GetMeasurementName() const override;
    QString GetLongName() const override;
    QString GetDisplayLongName() const override;
    QString GetShortName() const override;
    QString GetDisplayShortName() const override;
    QString GetSymbolName() const override;
    QString GetDisplaySymbolName() const override;
    QString GetChannelLabel() const override;
    bool GetShowChannelLabel() const override;
    bool GetShowMeasurementSymbol() const override;

    // ---- IDataMeasurement ----
    bool HasData() const override { return false; }
    QUuid GetLatestDataSetID(int32_t groupKind) const override;
    QUuid GetDefaultLatestDataSetID() const override { return mDataSetID; }
    // Its own data set alone (none while it has no data-set id), whatever the flags.
    void GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t) const override;
    void GetDataSetIDs(QList<QUuid>& ids, int32_t) const override;
    int32_t GetDataSetCount(int32_t) const override { return mDataSetID.isNull() ? 0 : 1; }
    double GetIndependentAccuracy() const override { return 0.0; }
    // Its data set is computed: nothing is made, added or taken.
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    ZDataSet* GetOrCreateDataSet(int32_t, int32_t, QUuid&) override { return nullptr; }
    void SetDataSetSymbols(const QMap<QUuid, ZDataSymbol>&) override {}
    void UsePreferredColor(ZColor) override {}
    void RefreshCrossRunData(const std::vector<int32_t>&) override {}
    void UpdateCrossRunDataSource(int32_t, bool) override {}
    // It keeps no data sets: one handed over is destroyed rather than leaked.
    void AddDataSet(ZDataSet* dataSet) override;
    void CreateReservedDataSets() override {}

    // An adapter over this axis for its own data-set id, owned by the caller; none for any other id.
    ZDataSetAdapter* CreateDataSetAdapter(const QUuid& id) override;

    // ---- IIndependentMeasurement ----
    int32_t GetIndependentKind() const override { return kIndexKind; }
    void ReplaceAssociationDataSet(const ZDataToken& token, const QUuid& dataSetId) override;
    void SuspendRebuild() override {}
    void ResumeRebuild() override {}
    void SetIgnoreAssociations(bool) override {}
    bool GetIgnoreAssociations() const override { return false; }
    bool IsMaster() const override { return mIsMaster; }
    // The EUIDs of the associated single-value sources, which have no data sets.
    const QList<QUuid>& GetSingleValueSources() const { return mSingleValueSources; }

    // ---- IDataInfo ----
    // The own measurement name, not the master's.
    QString GetName() const override { return ZDataSource::GetMeasurementName(); }
    void SetStartTime(const QDateTime&) override {}
    // The start and stop times of run 0 among the run parameters.
    QDateTime GetStartTime() const override;
    QDateTime GetStopTime() const override;
    bool IsRunDataSet() const override { return false; }
    bool IsDataSet() const override { return true; }
    ZData::IDataRead* GetDataRead() override { return nullptr; }
    ZData::IDataReadFilter* GetDataReadFilter() override { return nullptr; }
    bool IsTimeBased() const override { return true; }
    double GetDependentInterval() const override { return 1.0; }
    // While the repository records by hand.
    bool IsLiveRecordingInMode(int, int) const override;
    bool HasDeletions() const override { return false; }
    bool HasExcludedData() const override { return false; }
    bool HasExcludedDataIn(uint32_t, uint32_t) const override { return false; }
    bool HasIncludedDataIn(uint32_t, uint32_t) const override { return false; }
    bool HasTransactions() const override { return false; }
    bool HasOffsets() const override { return false; }

    // ---- IDataRead ----
    // The longest followed data set; 1 when only single-value sources are associated.
    uint32_t GetCount() const override { return CountOf(false); }
    uint32_t GetRecordedCount() const override { return CountOf(true); }
    void GetCounts(uint32_t& count, uint32_t& recorded) const override;
    // As GetValues, each value as plain integer text.
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue&, int&, ZStoredString&) const override
    {
        return DataErrorCode::UndefinedResult;
    }
    uint32_t GetValueAtIndependent(const ZStoredValue&, int&, ZStoredValue&) const override
    {
        return DataErrorCode::UndefinedResult;
    }
    uint32_t GetLastText(ZStoredString& out) const override;
    // The count, which is the last index value (0 when empty).
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetLatestText(ZStoredString& out) const override { return GetLastText(out); }
    uint32_t GetLatestValue(ZStoredValue& out) const override { return GetLastValue(out); }
    uint32_t EvaluateAt(const ZStoredValue&, ZStoredValue&) const override
    {
        return DataErrorCode::UndefinedResult;
    }
    uint32_t GetIndependentValue(uint32_t, ZStoredValue&) const override
    {
        return DataErrorCode::UndefinedResult;
    }
    uint32_t GetIndependentValues(uint32_t, uint32_t&, std::vector<ZStoredValue>&) const override
    {
        return DataErrorCode::UndefinedResult;
    }
    // The index of value x (truncated): x with roundUp, else x - 1; mustExist turns an index outside
    // the values into -1.
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;
    int FindIndexOfIndependentValue(const ZStoredValue&) const override
    {
        return DataErrorCode::UndefinedResult;
    }
    uint32_t GetElapsedIndependentValue(uint32_t, ZStoredValue&) const override
    {
        return DataErrorCode::InvalidOperation;
    }

    // Makes the repository create index measurements (the master and those of bundles).
    static void RegisterSourceClass();

protected:
    double ValueAt(uint32_t index) const override { return static_cast<double>(index) + 1.0; }
    void OnSingleValueAssociated(const ZDataToken& token) override;
    void OnSingleValueRemoved(const ZDataToken& token) override;
    // The repository's index measurement when it is another one of this kind; null for the master.
    virtual const ZData::IDataSource* FindMaster() const;

private:
    uint32_t CountOf(bool recorded) const;
    // The clamped block from first on, each entry made from its index value.
    template <typename Entry, typename Make>
    uint32_t FillRange(uint32_t first, uint32_t& n, std::vector<Entry>& out, Make make) const;

    QList<QUuid> mSingleValueSources;
    bool mIsMaster = false;
};
