#pragma once

#include "core/ids/SharedEnums.h"
#include "data/api/ISnapshotMeasurement.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/measurements/ZPlainSeriesMeasurement.h"

#include <QDomElement>
#include <QString>
#include <QUuid>

#include <cstdint>

// Frozen copies of a histogram or spectrum (type 1010): one data set per snapshot, against running
// indexes. It remembers the source the snapshots were taken from and mirrors that source's channel
// label and its two switches.
class ZSnapshotMeasurement
    : public ZPlainSeriesMeasurement<ZData::ISnapshotMeasurement>
{
    using Binding = ZPlainSeriesMeasurement<ZData::ISnapshotMeasurement>;

public:
    // Snapshot types.
    static constexpr int32_t kHistogramSnapshot = 1;
    static constexpr int32_t kSpectrumSnapshot = 2;
    // The natural independent variable of another source, named by its EUID.
    static constexpr int32_t kOtherSourceVariable = 5;

    // For opening: the rest comes from Open.
    ZSnapshotMeasurement();
    ZSnapshotMeasurement(const QUuid& euid, int32_t genericType, const QUuid& baseSource,
                         int32_t snapshotType);
    ~ZSnapshotMeasurement() override;

    // Makes the repository create and load snapshot measurements.
    static void RegisterSourceClass();

    int32_t GetDataSourceType() const override { return DataMeasSourceType::Snapshot; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    bool IsUserDefined() const override { return true; }
    int32_t GetDataGroup() const override { return mSnapshotDataGroup; }
    QString GetName(int32_t kind, uint32_t flags) const override;
    QString GetDisplayLongName() const override;
    QString GetDisplayShortName() const override;
    QString GetDisplaySymbolName() const override;
    QString GetChannelLabel() const override { return mChannelLabel; }
    void SetShowChannelLabel(bool show) override;
    bool GetShowChannelLabel() const override { return mShowChannelLabel; }
    bool GetShowChannelLabelInSymbol() const override { return mShowChannelLabelInSymbol; }
    void ResetDisplayRangeAndAccuracy() override {}
    // Generic type and units are the creator's: requests from outside are ignored.
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    void SetCustomUnitString(const QString&, bool) override {}
    void SetGenericTypeAndBaseUnit(int32_t, UnitType, bool, bool) override {}
    void SetGenericTypeWithCustomUnit(int32_t, const QString&, bool) override {}
    // Announced, unlike the silent copy of the measurement base.
    void SetNumberFormatter(const ZNumberFormatter& formatter) override
    {
        ZDataSource::SetNumberFormatter(formatter);
    }
    // Snapshots are never recorded.
    bool GetDataSetsTrackRuns() const override { return false; }
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    ZData::IDataEdit* GetOptionalDataAccess(const QUuid& id) override;
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t GetIndependentVariableType() const override { return mIndependentType; }
    int32_t GetIndependentSource(const QUuid&, QUuid& sourceId) const override;
    int32_t GetIndependentSource(QUuid& sourceId) const override;
    void SetSnapshotKind(int32_t type) override;
    void SetSnapshotSource(const QUuid& sourceId) override;
    // Snapshot data sets come only from CreateSnapshotDataSet.
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    // Snapshots never replay.
    void AttachReplayControl(const QUuid&, ZData::IDataReplayControl*) override {}
    void DetachReplayControl() override {}

    // ---- ZData::ISnapshotMeasurement ----
    void CreateSnapshotDataSet(const QString& name, QUuid& dataSetId, int32_t groupNumber) override;
    void DeleteDataSet(const QUuid& id, bool keepForUndo) override
    {
        ZDataMeasurement::DeleteDataSet(id, keepForUndo);
    }
    void UndeleteDataSet(const QUuid& id) override { ZDataMeasurement::UndeleteDataSet(id); }
    int32_t GetSnapshotType() const override { return mSnapshotType; }

    QUuid GetBaseSourceID() const { return mBaseSource; }
    int32_t GetValueStorageKind() const { return mValueStorageKind; }

private:
    // The data group that the snapshot type gives: 11 histogram, 8 spectrum, else none.
    static int32_t DataGroupOfType(int32_t snapshotType);
    // The channel label and the switches of the base source, copied without an event.
    void CopyBaseNaming(const ZDataSource& base);
    void AttachToBaseSource();
    // The registered base source; null when the repository does not know it.
    ZData::IDataSource* FindBaseSource() const;
    void OnBaseSourceChanged(ZData::IDataSource& sender);
    void OnBaseSourceNameChanged(ZData::IDataSource& sender, ZData::ZNameChangedEventArgs& args);

    int32_t mIndependentType = 0;
    int32_t mNaturalIndependentType = 0;
    // 1 numbers, -1 text; any other kind read from a file makes number data sets.
    int32_t mValueStorageKind = 0;
    QUuid mNaturalIndependentSource;
    QUuid mBaseSource;
    int32_t mSnapshotType = 0;
    int32_t mSnapshotDataGroup = kNoDataGroup;
    QString mChannelLabel;
    bool mShowChannelLabel = false;
    bool mShowChannelLabelInSymbol = false;
};
