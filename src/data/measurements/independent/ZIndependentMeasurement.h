#pragma once

#include "core/values/ZStoredValue.h"
#include "data/measurements/ZDataAssociationContainer.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/measurements/independent/IndependentMerge.h"

#include <QUuid>

#include <cstdint>
#include <vector>

class ZDataAssociation;
class ZDataToken;

// A deferred request to create and fill one independent data set, queued while data-set events are
// deferred: kind 3 for an undelete, kind 4 for a recording start.
class ZPendingCreateAndFillDataSetAction : public ZEventArgs
{
public:
    ZPendingCreateAndFillDataSetAction(const QUuid& id, int32_t groupKind, int32_t groupNumber, bool undelete,
                                       bool live)
        : mDataSetID(id), mGroupKind(groupKind), mGroupNumber(groupNumber), mUndelete(undelete), mLive(live)
    {
    }
    QUuid mDataSetID;
    int32_t mGroupKind;
    int32_t mGroupNumber;
    bool mUndelete;
    bool mLive;
};

// The common base of the measurements that supply an independent axis (time, date-time,
// wavelength): for every run or snapshot of the data sets it is associated with it keeps one data
// set of its own with the union of their independent values, or an interval storage over their range.
class ZIndependentMeasurement : public ZDataMeasurement, public ZDataAssociationContainer
{
public:
    // Comparison tolerance of values unless the merge's own tolerance is named.
    static constexpr double kValueTolerance = 1e-9;
    // The coarsest smallest sample interval answered.
    static constexpr double kCoarsestInterval = 1e-8;
    // Values read and written per block.
    static constexpr uint32_t kBlockSize = 100000;
    static constexpr int32_t kManualRecording = 2;
    // Kinds of the queued create-and-fill requests.
    static constexpr int32_t kUndeleteAction = 3;
    static constexpr int32_t kRecordingAction = 4;

    // The master (not owned) lends its names, units, formatter and accuracy; null makes this a master.
    ZIndependentMeasurement(const QUuid& id, int32_t independentKind, bool defaultAssociationActive,
                            ZIndependentMeasurement* master);
    ~ZIndependentMeasurement() override;

    // ---- Names, units and formatter: the master's when there is one ----
    QString GetName(int32_t kind, uint32_t flags) const override;
    QString GetGenericTypeName() const override;
    QString GetMeasurementName() const override;
    QString GetLongName() const override;
    QString GetDisplayLongName() const override;
    void SetLongName(const QString& name) override;
    QString GetShortName() const override;
    QString GetDisplayShortName() const override;
    void SetShortName(const QString& name) override;
    QString GetSymbolName() const override;
    void SetSymbolName(const QString& name) override;
    void SetShowMeasurementSymbol(bool show) override;
    bool GetShowMeasurementSymbol() const override;
    double GetDefaultAccuracy() const override;
    void SetDefaultAccuracy(double accuracy) override;
    void ResetDisplayRangeAndAccuracy() override;
    QString GetUnitName() const override;
    UnitType GetBaseUnit() const override;
    UnitType GetUnit() const override;
    void SetUnit(UnitType unit) override;
    void GetAvailableUnits(QList<UnitChoice>& units) const override;
    void SetNumberFormatter(const ZNumberFormatter& formatter) override;
    ZNumberFormatter GetNumberFormatter() const override;
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // ---- Recording ----
    bool IsRegularlySampled() const override;
    int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                           double startValue, bool flag, double endLimit, bool live) override;
    void SetRecordingDataSet(const QUuid& id, int32_t mode) override;
    void EndRecording(double endLimit) override;
    // The data set's merge cache goes with it.
    void DeleteDataSet(const QUuid& id, bool undoable) override;
    void UndeleteDataSet(const QUuid& id) override;
    void AttachReplayControl(const QUuid& id, ZData::IDataReplayControl* control) override;
    void DetachReplayControl() override;

    // ---- Operations of the independent axis ----
    int32_t GetIndependentKind() const { return mIndependentKind; }
    void AssociateDataSet(const ZDataToken& token);
    void RemoveAssociationAt(int index, bool notify);
    void RemoveAssociation(const ZDataToken& token);
    void ReplaceAssociationDataSet(const ZDataToken& token, const QUuid& dataSetId);
    void SuspendRebuild() { mRebuildSuspended = true; }
    void ResumeRebuild();
    void SetIgnoreAssociations(bool ignore);
    bool GetIgnoreAssociations() const { return mIgnoreAssociations; }
    bool IsMaster() const { return mMaster == nullptr; }
    virtual double GetSmallestSampleInterval() const { return ComputeSmallestSampleInterval(); }
    double GetUniformInterval() const { return mUniformInterval; }
    bool GetRecreateOnNextChange() const { return mRecreateOnNextChange; }
    void SetRecreateOnNextChange(bool recreate) { mRecreateOnNextChange = recreate; }
    int AssociationCount() const { return static_cast<int>(mAssociations.size()); }
    ZDataAssociation* GetAssociation(int index) const { return mAssociations[static_cast<size_t>(index)]; }
    double GetTolerance() const { return mTolerance; }

    virtual void RebuildDataSets();
    virtual void CreateIndependentDataSet(const QUuid& id, int32_t groupKind, int32_t groupNumber,
                                          const QString& name, bool keepStorages);
    virtual void RefillDataSet(const QUuid& id);
    virtual void UpdateDataSet(ZDataSet& dataSet, const ZStoredValue& start);
    static bool AreIntervalsCompatible(double a, double b);
    double ComputeSmallestSampleInterval() const;
    void RecomputeDefaultAccuracy();
    bool AreAssociationsReady() const;
    bool IsAssociatedDataSet(const QUuid& id) const;
    void DeleteAllDataSetCaches();
    void DeleteDataSetCache(const QUuid& id);

    // ---- Notifications of the associations ----
    void OnAssociationDataSetAdded(ZDataAssociation& association,
                                   ZData::ZDataSetAddedEventArgs& args) override;
    void OnAssociationDataSetDeleted(ZDataAssociation& association,
                                     ZData::ZDataSetDeletedEventArgs& args) override;
    void OnAssociationSourceDeleted(ZDataAssociation& association,
                                    ZData::ZDataSourceDeletedEventArgs& args) override;
    void OnAssociationDataChanged(ZDataAssociation& association, ZDataSet& source,
                                  ZData::ZDataChangedEventArgs& args) override;
    void OnAssociationDataSetChanged(ZDataAssociation& association, ZDataSet& source,
                                     ZData::ZDataChangedEventArgs& args) override;
    void OnAssociationScratchBegun(ZDataAssociation& association, ZDataSet& source) override;
    void OnAssociationScratchEnded(ZDataAssociation& association, ZDataSet& source) override;

protected:
    bool IsSameDataSetEvent(const PendingEvent* queued, const PendingEvent* added) const override;
    void OnQueuedEvent(PendingEvent& entry) override;
    // Hooks for the derived classes.
    virtual void OnAssociationAdded(ZDataAssociation&) {}
    virtual void OnAssociationRemoving(ZDataAssociation&, bool) {}
    virtual void OnIndependentDataSetCreated(ZDataSet&, int32_t) {}
    void MergeSourceValues(ZDataSet& dataSet, ZDataSet& source, int32_t first, int32_t last);
    void ApplySourceAccuracy(double accuracy);
    // The data measurement with that EUID: the repository's; tests answer their own.
    virtual ZData::IDataMeasurement* FindSourceMeasurement(const QUuid& id) const;
    // Called by the derived destructors before their data sets go.
    void DetachAll();

    int32_t mIndependentKind = 0;
    bool mDefaultAssociationActive = false;
    bool mRebuildSuspended = false;
    bool mIgnoreAssociations = false;
    ZIndependentMeasurement* mMaster = nullptr; // not owned
    QUuid mLiveDataSetID;
    int32_t mLiveGroupNumber = 0;
    std::vector<ZDataAssociation*> mAssociations; // owned; the first wins
    double mUniformInterval = 0.0;
    bool mRecreateOnNextChange = false;
    double mTolerance = kValueTolerance;
    bool mUsingGlobalDefaultAccuracy = false;
    DataSetCacheMap mCaches;
    // Holds the finishing flag of the change being merged.
    bool mRecordingFinishing = false;

private:
    // The data sets of an association that feed the own data set with the id.
    std::vector<ZDataSet*> SourcesOf(const ZDataAssociation& association, const QUuid& id) const;
    std::vector<ZDataSet*> AllSources(const QUuid& id) const;
    // The own data set with the source's id and, fed from the followed set, the live one.
    std::vector<ZDataSet*> AffectedDataSets(const ZDataAssociation& association,
                                            const ZDataSet& source) const;
    int32_t NewDataSetIndependentType() const;
    void CopyFromActiveSource(ZDataSet& dataSet, const QUuid& id);
    void UpdateRange(ZDataSet& dataSet, const std::vector<ZDataSet*>& sources);
    uint32_t CopySingleSource(ZDataSet& dataSet, ZDataSet& source, const ZStoredValue& start);
    void MergeSources(ZDataSet& dataSet, const std::vector<ZDataSet*>& sources, const ZStoredValue& start);
    bool IsMasterMeasurement(const ZData::IDataMeasurement* measurement) const;
    void CreateAndFill(const QUuid& id, int32_t groupKind, int32_t groupNumber);
    // The recording start after the data set is made: flags of the recorded and the live data set.
    void StartRecordingInto(const QUuid& id, bool live, bool liveSetLikeRecorded);
    void RaiseUndeleted(const QUuid& id);
};
