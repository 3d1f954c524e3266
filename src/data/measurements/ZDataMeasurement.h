#pragma once

#include "core/events/ZEventArgs.h"
#include "core/ids/ZDataSymbol.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataSetContainer.h"
#include "data/sources/ZDataSource.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QDomElement;
class ZDataSet;
class ZDataSetAdapter;
class IDataStorage;

namespace ZData {
class IDataEdit;
class IDataInfo;
class IDataMeasurement;
class IDataRead;
class IDataReplayControl;
class IRepository;
class ZDataSetAddedEventArgs;
class ZRunMovedToTrialEventArgs;
class ZDataSetDeletedEventArgs;
class ZDataSetUndeletedEventArgs;
class ZDataSetsTrackRunsChangedEventArgs;
class ICommonCalculationSource;
} // namespace ZData

// The base of every source that keeps its values in data sets: it owns them (registered and
// undoably deleted ones), finds and lists them, creates them, and announces their arrival and
// departure, at once or queued until the repository flushes.
class ZDataMeasurement : public ZDataSource, public ZData::IDataSetContainer
{
public:
    // Group kinds of the data sets this base creates.
    static constexpr int32_t kCreatedDataGroup = 12;
    static constexpr int32_t kCrossRunDataGroup = 14;
    static constexpr int32_t kCrossRunDeviationDataGroup = 15;
    static constexpr int32_t kCrossRunGroupNumber = 10000000;
    static constexpr int32_t kCrossRunDeviationGroupNumber = 10000001;
    static constexpr int32_t kRunDataGroup = 1;
    static constexpr int32_t kPreviewDataGroup = 1536;
    static constexpr int32_t kPlaceholderRunNumber = -4;
    // Kinds of queued data-set events; subclasses queue kinds above these.
    static constexpr int32_t kAddedEvent = 0;
    static constexpr int32_t kDeletedEvent = 1;
    static constexpr int32_t kUndeletedEvent = 2;
    // Snapshot kinds that are numbered.
    static constexpr int32_t kFFTSnapshot = 8;
    static constexpr int32_t kScopeSnapshot = 9;

    // One queued data-set event. A final deletion carries the data set, destroyed once delivered.
    struct PendingEvent
    {
        int32_t mKind = 0;
        std::unique_ptr<ZEventArgs> mArgs;
        std::unique_ptr<ZDataSet> mFinallyDeleted;
        // Further data sets of the same id deleted for good while the entry was queued.
        std::vector<std::unique_ptr<ZDataSet>> mAlsoDeleted;
    };

    explicit ZDataMeasurement(const QUuid& euid);
    ~ZDataMeasurement() override;

    // ---- Overrides of the data-source base ----
    int GetDataGroup() const override { return mDataGroup; }
    // Data measurements take the formatter silently.
    void SetNumberFormatter(const ZNumberFormatter& formatter) override;
    ZNumberFormatter GetNumberFormatter() const override { return ZDataSource::GetNumberFormatter(); }
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    void SetUsePreferredColor(bool use) override;
    void SetPreferredColor(ZColor colour) override;
    void SetDataSetColor(const QUuid& id, ZColor colour) override;

    // ---- Names shared by the data-source base and the data sets' view ----
    ZDataToken GetDataToken() const override { return ZDataSource::GetDataToken(); }
    QUuid GetEUID() const override { return ZDataSource::GetEUID(); }
    bool GetUsePreferredColor() const override { return ZDataSource::GetUsePreferredColor(); }

    // ---- Lookup ----
    virtual bool HasData() const;
    virtual ZData::IDataEdit* GetOptionalDataAccess(const QUuid& id);
    virtual ZData::IDataRead* GetDataRead(const QUuid& id) const;
    virtual ZData::IDataRead* GetLatestDataRead(int32_t groupKind) const;
    virtual QUuid GetLatestDataSetID(int32_t groupKind) const;
    virtual QUuid GetDefaultLatestDataSetID() const;
    virtual ZData::IDataInfo* GetDataInfo(const QUuid& id) const;
    // What the measurement interface answers: the stored data set of FindDataSetByGroup, unless the
    // class keeps data sets of another kind.
    virtual ZData::IDataInfo* FindDataSet(int32_t groupKind, int32_t groupNumber) const;
    // The stored data sets of GetDataSetIDs with the same flags, in the same order.
    virtual void GetDataSets(QList<ZDataSet*>& dataSets, int32_t flags) const;
    // What the measurement interface lists: these data sets as their information, unless the class
    // lists other data sets of its own.
    virtual void GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t flags) const;
    virtual int32_t GetDataSetCount(int32_t flags) const;
    // A new adapter over the data set with that id, owned by the caller; null when there is none.
    virtual ZDataSetAdapter* CreateDataSetAdapter(const QUuid& id);
    virtual int32_t GetStorageKind(int32_t independentType) const;
    virtual uint32_t GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) const;
    virtual int32_t GetIndependentVariableType() const { return 0; }
    virtual bool IsRegularlySampled() const { return false; }
    double GetSamplePeriod() const override { return 0.0; }
    virtual int32_t GetIndependentSource(const QUuid& dataSetId, QUuid& sourceId) const;
    virtual int32_t GetIndependentSource(QUuid& sourceId) const;
    virtual void SetSnapshotKind(int32_t) {}
    virtual void SetSnapshotSource(const QUuid&) {}
    virtual double GetIndependentAccuracy() const { return 0.0; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return false; }
    bool HasRunSamplePeriods() const override { return false; }
    double GetRunSamplePeriod(const QUuid&) const override { return 0.0; }
    virtual void SetNeverPreviews(bool on) { mNeverPreviews = on; }
    virtual void SetExpectsFramedData(bool on) { mExpectsFramedData = on; }
    bool GetNeverPreviews() const { return mNeverPreviews; }
    bool GetExpectsFramedData() const { return mExpectsFramedData; }

    // ---- Creation ----
    // A null id gets a new one, handed back; "%1" in the template becomes the group number.
    virtual void CreateDataSet(QUuid& id, const QString& nameTemplate, int32_t groupNumber,
                               int32_t independentType);
    // A null id stands for the all-runs data set.
    virtual ZDataSet* GetOrCreateDataSet(int32_t groupKind, int32_t groupNumber, QUuid& id);
    // Subscribed by GetOrCreateDataSet: the all-runs data set is rebuilt when a run changes trial.
    void OnRunMovedBetweenTrials(ZData::IRepository& repository, ZData::ZRunMovedToTrialEventArgs& args);
    virtual bool GetStateFlag() const { return mStateFlag; }
    virtual ZData::IDataMeasurement* GetDataMeasurementInterface() = 0;
    // The formula side of the measurement; only the calculated measurements have one.
    virtual ZData::ICommonCalculationSource* GetCommonCalculationSource() { return nullptr; }

    // ---- Recording and replay hooks ----
    virtual int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                                   double startValue, bool flag, double endLimit, bool live);
    virtual void SetRecordingDataSet(const QUuid& id, int32_t mode);
    virtual void SetRecordingMode(double triggerTime, double secondTime, int32_t mode, double endLimit);
    virtual uint32_t ReplaceRecordedValue(uint32_t index, const ZStoredValue& value);
    virtual void EndRecording(double endLimit);
    virtual int32_t BeginRecordingWithoutStream(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                                int32_t mode);
    virtual void EndRecordingWithoutLimit();

    // ---- Deletion ----
    virtual ZDataSet* FindDeletedDataSet(int32_t groupKind, int32_t groupNumber) const;
    virtual ZDataSet* GetDeletedDataSet(const QUuid& id) const;
    virtual void DeleteDataSet(const QUuid& id, bool undoable);
    // The run control's form: extra tells why the run goes; only typed-in data reads it.
    virtual void DeleteDataSet(const QUuid& id, bool undoable, int32_t extra) { DeleteDataSet(id, undoable); }
    virtual void UndeleteDataSet(const QUuid& id);
    virtual ZDataSet* FindDataSetByGroup(int32_t groupKind, int32_t groupNumber) const;
    virtual ZDataSet* GetDataSet(const QUuid& id) const;
    virtual ZDataSet* FindDataSetByName(const QString& name) const;
    virtual void AttachReplayControl(const QUuid& id, ZData::IDataReplayControl* control);
    virtual void DetachReplayControl();
    virtual void OnReplayTimeUpdated(const ZStoredValue&) {}
    virtual bool GetRestartMarker() const { return false; }
    virtual void SetRestartMarker(bool) {}
    virtual void SetDataSetSymbols(const QMap<QUuid, ZDataSymbol>& symbols);
    virtual void UsePreferredColor(ZColor colour);
    virtual QUuid CreateDataSetWithStorages(int32_t groupKind, int32_t groupNumber, const QUuid& id,
                                            const QString& name, int32_t independentType, bool readOnly,
                                            IDataStorage* independent, IDataStorage* dependent,
                                            double zeroOffset);
    virtual void BeginDeferringDataSetEvents();
    virtual void FlushDataSetEvents();
    virtual void RefreshCrossRunData(const std::vector<int32_t>& runNumbers);
    virtual void UpdateCrossRunDataSource(int32_t value, bool flag);
    // Takes ownership; a data set already registered under the same id is deleted for good.
    virtual void AddDataSet(ZDataSet* dataSet);
    virtual void CreateReservedDataSets();
    virtual bool SavesDataSets() const { return true; }
    // The caller owns both storages (until a data set takes them).
    virtual void CreateStorages(int32_t independentType, int32_t storageKind, IDataStorage*& independent,
                                IDataStorage*& dependent, double interval, bool regular);
    virtual void CreateDataSetStorages(int32_t independentType, IDataStorage*& independent,
                                       IDataStorage*& dependent, double interval, bool regular);

    // ---- Not virtual ----
    void GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const;
    void GetDataSetIDsOfGroup(QList<QUuid>& ids, int32_t groupKind, int32_t flags) const;
    void CollectRunNumbers(std::vector<int32_t>& runNumbers, int32_t flags) const;
    // Takes ownership, as AddDataSet, and announces every group kind.
    void RegisterDataSet(ZDataSet* dataSet);
    // The newest undoably deleted data set with that id, now owned by the caller; null when none.
    std::unique_ptr<ZDataSet> TakeDeletedDataSet(const QUuid& id);
    void DeleteAllDataSets();
    void QueueDataSetEvent(int32_t kind, std::unique_ptr<ZEventArgs> args,
                           std::unique_ptr<ZDataSet> finallyDeleted = nullptr);
    int32_t NextSnapshotNumber(int32_t keyGroupKind, int32_t keyGroupNumber, int32_t snapshotKind);
    bool IsDeferringDataSetEvents() const { return mDeferringEvents; }
    int PendingEventCount() const { return static_cast<int>(mPendingEvents.size()); }
    int DeletedDataSetCount() const { return static_cast<int>(mDeletedDataSets.size()); }
    ZDataSet* GetRecordingDataSet() const { return mRecordingDataSet; }
    int32_t GetRecordingMode() const { return mRecordingMode; }
    bool IsInReplay() const { return mInReplay; }
    QUuid GetReplayDataSetID() const { return mReplayDataSetID; }
    // Not the automatic data set and not a preview.
    static bool IsStorable(const ZDataSet& dataSet);

    // ---- IDataSetContainer ----
    ZData::IDataMeasurement* GetOwnerInterface() override = 0;
    void OnStorageError() override;
    void RefreshDataSet(const QUuid&) override {}
    bool IsRecordingManually() const override;
    bool IsRecording() const override { return mRecording; }
    void OnRecordingEndLimitReached() override;
    ZColor GetNewDataSetColor() const override;

protected:
    // The interface events of the concrete class.
    virtual void RaiseDataSetAdded(ZData::ZDataSetAddedEventArgs& args) = 0;
    virtual void RaiseDataSetDeleted(ZData::ZDataSetDeletedEventArgs& args) = 0;
    virtual void RaiseDataSetUndeleted(ZData::ZDataSetUndeletedEventArgs& args) = 0;
    virtual void RaiseDataSetsTrackRunsChanged(ZData::ZDataSetsTrackRunsChangedEventArgs& args) = 0;
    virtual bool IsSameDataSetEvent(const PendingEvent* queued, const PendingEvent* added) const;
    virtual void OnQueuedEvent(PendingEvent&) {}
    virtual void OnDataSetEventDelivered(int32_t kind);
    // The next-snapshot-number maps, for subclasses that write their own data sets.
    void SaveSnapshotMaps(QDomElement& element) const;
    void OpenSnapshotMaps(const QDomElement& element);

    int32_t mDataGroup = 4095;
    std::map<QUuid, std::unique_ptr<ZDataSet>> mDataSets;
    std::vector<std::unique_ptr<ZDataSet>> mDeletedDataSets; // oldest first
    ZDataSet* mRecordingDataSet = nullptr;                   // also in mDataSets
    int32_t mRecordingMode = 0;
    bool mRecording = false;
    bool mNeverPreviews = false;
    bool mExpectsFramedData = false;
    bool mSubscribedToTrialControl = false;
    bool mInReplay = false;
    QUuid mReplayDataSetID;
    ZData::IDataReplayControl* mReplayControl = nullptr; // not owned
    bool mDeferringEvents = false;
    std::deque<std::unique_ptr<PendingEvent>> mPendingEvents;
    bool mStateFlag = false;
    std::map<std::pair<int32_t, int32_t>, int32_t> mNextScopeSnapshotMap;
    std::map<std::pair<int32_t, int32_t>, int32_t> mNextFFTSnapshotMap;

private:
    // Raised now, or queued while deferring. A final deletion hands the data set over, to be
    // destroyed after its announcement; an undoable one leaves it where it is.
    void AnnounceDeletion(const QUuid& id, ZDataSet* dataSet, std::unique_ptr<ZDataSet> finalOwner);
    void AnnounceAdded(ZDataSet& dataSet);
    // Called for a data set leaving mDataSets: when it is the recording one, it is forgotten.
    void LeaveRecording(ZDataSet& dataSet);
    // Takes ownership and registers under the data set's id.
    void Enter(ZDataSet* dataSet, bool announce);
    void DeliverPending(PendingEvent& entry);
    // Group kind → (group number → id) over the selected data sets, later ones replacing earlier.
    std::map<int32_t, std::map<int32_t, QUuid>> GroupIndex(int32_t flags, bool skipPlaceholderRun) const;
    static bool IsSelected(const QUuid& id, int32_t flags);
};
