#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/threads/ZTimer.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataEdit.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/IDataRead.h"
#include "data/api/IDataReadFilter.h"
#include "data/api/IDataReplayControl.h"
#include "data/api/IDataSetContainer.h"
#include "data/api/IFullReplayDataReadAccess.h"
#include "data/sets/TransactionRecord.h"
#include "data/sets/ZDataSegment.h"
#include "data/sets/ZDataSetLock.h"
#include "data/sets/ComputedAppend.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QThread>
#include <QUuid>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ZAggregateDataSet;
class ZDataStats;
class ZDataSet;

namespace Halyx {
class IDataStreamProvider;
class IHalyx;
class MeasurementEventArgs;
class ZNewDataEventArgs;
} // namespace Halyx

// The reads of a data set without the replay limit. A view of its own, because its reads have the
// same signatures as those of IDataRead.
class ZDataSetFullReplayAccess final : public ZData::IFullReplayDataReadAccess
{
public:
    explicit ZDataSetFullReplayAccess(ZDataSet& dataSet) : mDataSet(dataSet) {}
    uint32_t GetFullCount() const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;

private:
    ZDataSet& mDataSet;
};

// One run of one measurement: segments of paired independent and dependent storages behind one
// read-write lock. Readers on any thread take the lock for reading; appends, edits and segment
// changes take it for writing; events are raised only after the lock is released.
class ZDataSet : public ZData::IDataInfo,
                 public ZData::IDataRead,
                 public ZData::IDataReadFilter,
                 public ZData::IDataEdit,
                 public ZDataSegmentOwner,
                 public ISavable,
                 public ZEventHandlerHost
{
public:
    // Data groups the data set itself tells apart.
    static constexpr int32_t kRunGroup = 1;
    static constexpr int32_t kCalibrationGroup = 1536;
    static constexpr int32_t kNoGroup = 4095;
    // Times and values closer than this compare equal (limits, start points, searches, order).
    static constexpr double kTolerance = 1e-9;
    // The largest finite double: no end limit.
    static constexpr double kNoEndLimit = DBL_MAX;
    // A data set's total over its segments (signed 32-bit indexes); one storage: kMaxStorageValues.
    static constexpr uint32_t kMaxValueCount = INT32_MAX;

    // Takes ownership of both storages; one segment from the start.
    ZDataSet(const QUuid& id, const int& dataGroupNumber, int dataGroup, bool readOnly, int indVarType,
             IDataStorage* independent, IDataStorage* dependent, ZData::IDataSetContainer* owner);
    // Before Open: no segments until Open reads them.
    explicit ZDataSet(ZData::IDataSetContainer* owner);
    ~ZDataSet() override;
    ZDataSet(const ZDataSet&) = delete;
    ZDataSet& operator=(const ZDataSet&) = delete;

    ZEvent<ZDataSet&, ZData::ZDataChangedEventArgs&> mDataSetChangedEvent;
    ZEvent<ZDataSet&, ZData::ZDataStartTimeChangedEventArgs&> mDataSetStartTimeChangedEvent;
    ZEvent<ZDataSet&, ZData::ZDataSetDeletedEventArgs&> mDataSetDeletedEvent;
    ZEvent<ZDataSet&> mDataSetFrameStartedEvent;
    ZEvent<ZDataSet&> mDataSetFrameCompletedEvent;
    ZEvent<ZDataSet&, ZData::ZDataChangedEventArgs&> mDataSetClearedEvent;

    // ---- IDataInfo (ZDataSet.cpp) ----
    QUuid GetDataSetID() const override { return mID; }
    QString GetName() const override;
    void SetName(const QString& name) override;
    void SetStartTime(const QDateTime& time) override;
    QDateTime GetStartTime() const override;
    QDateTime GetStopTime() const override;
    bool IsReadOnly() const override { return mReadOnly; }
    bool IsRunDataSet() const override { return mDataGroup == kRunGroup; }
    bool IsDataSet() const override { return true; }
    ZData::IDataMeasurement* GetDataMeasurement() const override;
    ZData::IDataRead* GetDataRead() override { return this; }
    ZData::IDataReadFilter* GetDataReadFilter() override { return this; }
    ZDataToken GetDataToken() const override;
    bool MatchesToken(const ZDataToken& token) const override;
    ZColor GetColor() override;
    void SetSymbol(const ZDataSymbol& symbol) override;
    ZDataSymbol& GetSymbol() override;
    // A copy taken under the symbol's mutex; a default symbol when none has been made.
    ZDataSymbol CopyOfSymbol() const;
    bool HasSymbol() const;
    // Sets the symbol without a notice (copies and opening).
    void PutSymbol(const ZDataSymbol& symbol);
    int32_t GetIndVarType() const override { return mIndVarType; }
    int32_t GetParameterKind() const override { return mParameterKind; }
    void SetParameterKind(int32_t kind) { mParameterKind = kind; }
    bool HasFixedIndependentInterval() const override;
    bool IsTimeBased() const override;
    double GetIndependentInterval() const override;
    bool IsDependentIncreasing() const override;
    bool HasFixedDependentInterval() const override;
    double GetDependentInterval() const override;
    bool GetOwnerFlag(int a, int b) const override;
    double GetRunSampleRate(int a) const override;
    bool IsLiveRecording() const override { return mLiveRecording; }
    bool IsReplayRecording() const override { return mReplayRecording; }
    bool IsReplayActive() const override { return mReplayActive; }
    bool IsLiveRecordingInMode(int a, int b) const override;
    int32_t GetDataGroup() const override { return mDataGroup; }
    int32_t GetDataGroupNumber() const override { return mDataGroupNumber; }
    int64_t GetFrameCounter() const override { return mFrameCounter; }
    bool HasData() const override;
    bool HasDeletions() const override;
    bool HasExcludedData() const override;
    bool HasExcludedDataIn(uint32_t first, uint32_t last) const override;
    bool HasIncludedDataIn(uint32_t first, uint32_t last) const override;
    bool HasTransactions() const override;
    bool HasOffsets() const override;
    int32_t GetRecordingMode() const override;
    bool IndependentSupportsDataOffset() const override;
    bool DependentSupportsDataOffset() const override;
    double GetIndependentDataOffset() const override;
    double GetDependentDataOffset() const override;

    // Not the fixed default data set of an independent measurement, nor a calibration run.
    virtual bool IsListed() const;
    virtual ZAggregateDataSet* AsAggregateDataSet() { return nullptr; }

    // ---- IDataRead (ZDataSetRead.cpp) ----
    ZData::IDataInfo* GetDataInfo() override { return this; }
    uint32_t GetCount() const override;
    uint32_t GetRecordedCount() const override;
    void GetCounts(uint32_t& count, uint32_t& recorded) const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    // The records of a value cache without a data offset are handed out in place, segment by segment.
    uint32_t VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const override;
    // Only records a value cache holds in place are asked for.
    void PrefetchValues(uint32_t first, uint32_t n) const override;
    uint32_t IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetLatestText(ZStoredString& out) const override;
    uint32_t GetLatestValue(ZStoredValue& out) const override;
    uint32_t GetLiveValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override;
    void TransformValue(ZStoredValue&) const override {}
    uint32_t GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const override;

    // The reads without the replay limit.
    ZData::IFullReplayDataReadAccess* GetFullReplayAccess() { return &mFullReplayAccess; }
    uint32_t GetFullCount() const;
    // The replay-limited count unless ignoreReplay; takes no lock (callers hold it).
    uint32_t GetValueCount(bool ignoreReplay) const;
    uint32_t ReadValue(uint32_t index, ZStoredValue& out, bool ignoreReplay) const;
    uint32_t ReadIndependentValue(uint32_t index, ZStoredValue& out, bool ignoreReplay) const;
    uint32_t ReadValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out, bool ignoreReplay) const;
    uint32_t ReadIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out,
                                   bool ignoreReplay) const;
    uint32_t ReadTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out, bool ignoreReplay) const;
    uint32_t ReadValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out,
                                    bool ignoreReplay) const;
    uint32_t GetLastValue(ZStoredValue& out, bool ignoreReplay) const;
    // The last completed frame (Part of the live path): count and reads.
    uint32_t GetCompletedCount() const;
    uint32_t GetCompletedValue(uint32_t index, ZStoredValue& out) const;
    uint32_t GetCompletedLastValue(ZStoredValue& out) const;
    uint32_t GetCompletedValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const;
    uint32_t GetCompletedIndependentValue(uint32_t index, ZStoredValue& out) const;
    uint32_t GetCompletedIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const;
    uint32_t GetCompletedValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const;
    // The index of the last value of a time run not above x; -1 when none.
    int FindIndexAtTime(const ZStoredValue& x) const;
    // Base64 of the raw records of [first, first + n - 1] and maxPreview preview records; the
    // caller owns *out (delete[]).
    uint32_t GetBase64Block(uint32_t first, uint32_t n, uint32_t maxPreview, bool withIndependent,
                            char** out) const;

    // ---- IDataReadFilter (ZDataSet.cpp) ----
    bool HasReadFilter() const override { return mReadFilterKind != 0; }
    int32_t GetReadFilterKind() const override { return mReadFilterKind; }
    void SetReadFilter(int32_t kind, const QList<int>& values) override;
    int32_t GetReadFilter(QList<int>& values) const override;
    void SetReadFilter(int32_t kind, const QVector<int>& values) override;
    int32_t GetReadFilter(QVector<int>& values) const override;
    void ClearReadFilter() override;

    // ---- IDataEdit value edits (ZDataSetEdit.cpp) ----
    uint32_t SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                  const ZStoredString& text) override;
    uint32_t SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                            const ZStoredValue& dependent) override;
    uint32_t SetDataAtIndependentValue(const ZStoredValue& independent,
                                       const ZStoredValue& dependent) override;
    uint32_t AppendStringValue(const ZStoredValue& independent, const ZStoredString& text) override;
    uint32_t AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent) override;
    uint32_t AppendData(const std::vector<ZStoredValue>& independent,
                        const std::vector<ZStoredValue>& dependent) override;
    uint32_t InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent) override;
    uint32_t ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                         const std::vector<ZStoredValue>& dependent) override;
    uint32_t ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent) override;
    uint32_t ClearDataAtIndex(uint32_t index) override;
    uint32_t ClearDataRangeAtIndex(uint32_t first, uint32_t last) override;
    uint32_t ClearData() override;
    uint32_t DeleteDataAtIndex(uint32_t index) override;
    // The same edits for internal callers that may write into a read-only data set.
    uint32_t SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredString& text,
                                  bool ignoreReadOnly);
    uint32_t SetDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent,
                            bool ignoreReadOnly);
    uint32_t SetDataAtIndependentValue(const ZStoredValue& independent, const ZStoredValue& dependent,
                                       bool ignoreReadOnly);
    uint32_t AppendStringValue(const ZStoredValue& independent, const ZStoredString& text,
                               bool ignoreReadOnly);
    uint32_t AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent, bool ignoreReadOnly);
    uint32_t AppendData(const std::vector<ZStoredValue>& independent,
                        const std::vector<ZStoredValue>& dependent, bool ignoreReadOnly);
    uint32_t InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text, bool ignoreReadOnly);
    uint32_t InsertDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent,
                               bool ignoreReadOnly);
    uint32_t InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent, bool ignoreReadOnly);
    uint32_t ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text, bool ignoreReadOnly);
    uint32_t ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent,
                               bool ignoreReadOnly);
    // With replaceTail the values beyond the new end are dropped (needs independent values).
    uint32_t ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                         const std::vector<ZStoredValue>& dependent, bool replaceTail, bool ignoreReadOnly);
    uint32_t ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent,
                                  bool ignoreReadOnly);
    uint32_t ClearDataAtIndex(uint32_t index, bool ignoreReadOnly);
    uint32_t ClearDataRangeAtIndex(uint32_t first, uint32_t last, bool ignoreReadOnly);
    uint32_t DeleteDataAtIndex(uint32_t index, bool ignoreReadOnly);
    // Clears, then inserts the vectors at 0; refuses a read-only data set before clearing.
    uint32_t ReplaceAllData(const std::vector<ZStoredValue>& independent,
                            const std::vector<ZStoredValue>& dependent);

    // ---- Computed points written straight into the records (ZDataSetComputed.cpp) ----
    // Points appended at the end a block at a time into the value caches of the last segment, and
    // taken in by EndComputedAppend as one ReplaceData(index, x, y, true, ignoreReadOnly) of them all
    // takes them: the same counts, order verdicts, room and notice. Readers see none before the end.
    // False, changing nothing, unless index is the end and both series of the last segment are value
    // caches with room for n more points; the caller then writes lists.
    bool BeginComputedAppend(uint32_t index, uint32_t n, bool ignoreReadOnly, ZComputedAppend& append);
    // Places n points after those placed; false, placing nothing, once the data set has changed.
    bool PlaceComputed(ZComputedAppend& append, const ZStoredValue* independent,
                       const ZStoredValue* dependent, uint32_t n);
    // The placed points into the lists, appended; false when the data set has changed since.
    bool TakeBackComputed(const ZComputedAppend& append, std::vector<ZStoredValue>& independent,
                          std::vector<ZStoredValue>& dependent) const;
    // Takes the placed points in and raises the notice; false, taking nothing, when the data set has
    // changed since (the points are then read back or computed again). Ends the append either way.
    bool EndComputedAppend(ZComputedAppend& append, uint32_t& code);

    // ---- IDataEdit undoable edits and their records (ZDataSetTransactions.cpp) ----
    uint32_t DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable) override;
    uint32_t RecoverDeletedDataBlock(const QUuid& id) override;
    uint32_t ExcludeData(QUuid& id, uint32_t first, uint32_t last) override;
    uint32_t IncludeData(QUuid& id, uint32_t first, uint32_t last) override;
    uint32_t RecoverExcludedData(const QUuid& id) override;
    uint32_t DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable, bool noRecord);
    uint32_t ExcludeData(QUuid& id, uint32_t first, uint32_t last, bool noRecord);
    uint32_t IncludeData(QUuid& id, uint32_t first, uint32_t last, bool noRecord);
    uint32_t SetDependentDataOffset(double offset, bool noRecord);
    uint32_t SetIndependentDataOffset(double offset, bool noRecord);
    // Moves the records out into the carrier.
    void TakeTransactions(TransactionCarrier& carrier);
    // Copies of the records into the carrier; the data set keeps its own. FileSystemError with an
    // empty carrier when the values a deletion kept cannot all be copied.
    uint32_t CopyTransactions(TransactionCarrier& carrier) const;
    // Moves the carrier's records in and applies them again without adding records.
    bool ReapplyTransactions(TransactionCarrier& carrier);
    const TransactionRecordList& GetTransactions() const { return mTransactions; }

    // ---- ISavable and partial persistence (ZDataSetXml.cpp) ----
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    void SaveAttributes(QDomElement& element);
    void OpenAttributes(const QDomElement& element);
    void SaveGroupNumberAndSymbol(QDomElement& element);
    void OpenGroupNumberAndSymbol(const QDomElement& element);
    // False when a record's kept values could not all be stored.
    bool SaveTransactionRecords(QDomElement& element) const;
    // Records held elsewhere (a carrier on its way to a recomputation), written the same way.
    static bool SaveTransactionRecords(QDomElement& element, const TransactionRecordList& records);
    void OpenTransactionRecords(const QDomElement& element);
    static bool SaveStorageRecord(QDomElement& element, const DeletedStorageRecord& record);
    static void OpenStorageRecord(const QDomElement& element, DeletedStorageRecord& record);
    double GetZeroOffsetValue() const { return mZeroOffsetValue; }
    void SetZeroOffsetValue(double value) { mZeroOffsetValue = value; }
    bool GetDataHasBeenDeleted() const { return mDataHasBeenDeleted; }
    const ZDataStats* GetStats() const { return mStats.get(); }

    // ---- Live data, frames and run-parameter notices (ZDataSetLive.cpp) ----
    void AttachDataStreamProvider(Halyx::IDataStreamProvider* provider);
    void DetachDataStreamProvider();
    void OnNewData(Halyx::IDataStreamProvider& provider, Halyx::ZNewDataEventArgs& args);
    void OnLiveValue(Halyx::IDataStreamProvider& provider, Halyx::ZNewDataEventArgs& args);
    void OnFrameStarted(Halyx::IHalyx& root, Halyx::MeasurementEventArgs& args);
    void OnFrameCompleted(Halyx::IHalyx& root, Halyx::MeasurementEventArgs& args);
    void BeginScratchSegment();
    void EndScratchSegment();
    void CommitScratchSegment();
    void SetPendingStartPoint(double time, double preSpan);
    void OnPendingStartPointTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    // One attempt to settle the pending start point.
    void TrySettlePendingStartPoint();
    bool HasPendingStartPoint() const { return mPendingStartPoint != nullptr; }
    void CommitPreview();
    // Tells the data set's listeners that the attributes of its last segment may have changed.
    void RefreshLastSegmentAttributes();
    void FlushLiveData();
    void TrimTrailingValues();
    uint32_t KeepLiveValue(uint32_t index, const ZStoredValue& independentValue);
    void OnParameterValueChanged(ZData::IDataParameterControl& control,
                                 ZData::ZDataParameterValueChangedEventArgs& args);
    // Set by the owner around recordings.
    void SetLiveRecording(bool on) { mLiveRecording = on; }
    void SetReplayRecording(bool on) { mReplayRecording = on; }
    void SetMarkPreview(bool on) { mMarkPreview = on; }
    bool GetMarkPreview() const { return mMarkPreview; }
    void SetIntervalCheckPending(bool on) { mIntervalCheckPending = on; }
    bool IsIntervalCheckPending() const { return mIntervalCheckPending; }
    void SetFrameCounter(int64_t counter) { mFrameCounter = counter; }
    double GetIndependentOffset() const { return mIndependentOffset; }

    // ---- Searches and the replay view (ZDataSetReplay.cpp) ----
    int FindIndexOfIndependentValue(const ZStoredValue& x, bool full) const;
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist, bool full) const;
    void AttachReplayControl(ZData::IDataReplayControl* control);
    void DetachReplayControl();
    void OnReplayTimeUpdated(ZData::IDataReplayControl& control,
                             ZData::ZDataReplayTimeUpdatedEventArgs& args);
    void RecountReplayView();
    void ResetReplayTime();
    int32_t GetReplayCount() const { return mReplayCount; }

    // ---- End limit, generated series, segment replacement, block transfers (ZDataSetBlocks.cpp) ----
    void SetEndLimit(double limit);
    double GetEndLimit() const { return mEndLimit; }
    void SetTimeOrigin(double origin);
    uint32_t RestartGeneratedSeries(double start, double end, bool markPreview, bool ignoreReadOnly);
    uint32_t ExtendGeneratedSeries(double end, bool markPreview, bool ignoreReadOnly);
    // Takes ownership of both storages.
    void ReplaceLastSegment(IDataStorage* dependent, IDataStorage* independent);
    uint32_t WriteEncodedBlock(uint32_t first, uint32_t count, bool withIndependent, const QByteArray& text);
    // The caller owns the two new storages.
    uint32_t CopyBlock(uint32_t first, uint32_t count, IDataStorage** independent, IDataStorage** dependent,
                       bool fromCompleted);
    bool IsFixedIntervalConfirmed() const;

    // ---- Structure (ZDataSet.cpp) ----
    ZDataSegment* CreateSegment(IDataStorage* dependent, IDataStorage* independent);
    void AddRecordingSegment(IDataStorage* dependent, IDataStorage* independent);
    void RenumberSegments();
    void RemoveEmptySegments();
    ZDataSegment* FindSegment(uint32_t index) const;
    // The number of segments, or -1 when a value cache could not take every value of an interval
    // series (a full disk): that series then stays as it was and the owner hears of the storage error.
    int ConvertIntervalStorages();
    // 0, or the code of a clone that could not take every value (the data set is then left unchanged).
    uint32_t CopyFrom(const ZDataSet& source, const QUuid& id, bool copySymbol, bool copyGroupNumber,
                      bool copyName);
    // 0 without segments, -1 for text values, else 1.
    int GetValueKind() const;
    void ReleaseSegment(ZDataSegment* segment) override;
    // For tests and the owner's diagnostics.
    int GetSegmentCount() const { return static_cast<int>(mSegments.size()); }
    ZDataSegment* GetSegment(int i) const { return mSegments[static_cast<size_t>(i)]; }
    ZDataSegment* GetCurrentSegment() const { return mCurrentSegment; }
    ZDataSegment* GetCompletedSegment() const { return mCompletedSegment; }
    ZDataSetLock& GetLock() const { return mLock; }
    ZData::IDataSetContainer* GetOwner() const { return mOwner; }

protected:
    void Initialize(const QUuid& id, const int& dataGroupNumber, int dataGroup, bool readOnly, int indVarType,
                    ZData::IDataSetContainer* owner);

    // Raises the data set's own event and then the IDataRead one. Never call with the lock held.
    void RaiseDataChanged(ZData::ZDataChangedEventArgs& args);
    // A change notice of the edits: not recorded data, the owner's finishing flag.
    void NotifyDataChanged(int32_t first, int32_t last, int32_t kind);
    bool IsOwnerFinishing() const;
    // The owner's storage-error notice after a write failed with 9 or 13.
    void ReportStorageError(uint32_t code);
    // The segments overlapping [first, last], in list order (callers hold the lock).
    std::vector<ZDataSegment*> CollectSegments(uint32_t first, uint32_t last) const;
    ZDataSegment* FirstSegment() const { return mSegments.empty() ? nullptr : mSegments.front(); }
    ZDataSegment* LastSegment() const { return mSegments.empty() ? nullptr : mSegments.back(); }
    // One empty segment, current and completed; the caller holds the write lock.
    void ClearAllUnlocked();
    void SubscribeToParameters();
    void UnsubscribeFromParameters();
    // Puts value caches in place of the segment's interval series that convert selects, both or
    // neither: 9 when a cache did not take every value (a full disk), the series then unchanged.
    static uint32_t ConvertSegmentIntervals(ZDataSegment& segment,
                                            const std::function<bool(const IDataStorage&)>& convert);

private:
    friend class ZDataSetFullReplayAccess;

    // The record of a start point that waits for its data.
    struct PendingStartPoint
    {
        double time = 0.0;
        double preSpan = 0.0;
        double deferredEndLimit = 0.0;
    };

    // Shared by the undoable deletion paths of the edits, the end limit and re-application.
    uint32_t DeleteSingleSegment(ZDataSegment* segment, QUuid& id, uint32_t first, uint32_t last,
                                 bool undoable, bool noRecord, uint32_t& lastDeleted);
    uint32_t ChangeExclusion(QUuid& id, uint32_t first, uint32_t last, bool noRecord, bool exclude);
    uint32_t SetDataOffset(double offset, bool noRecord, bool dependent);
    uint32_t ReplaceDataBlock(uint32_t index, const std::vector<ZStoredValue>& independent,
                              const std::vector<ZStoredValue>& dependent, bool replaceTail,
                              bool ignoreReadOnly);

    // HasExcludedDataIn and HasIncludedDataIn: a value of that kind in some segment's part of the range.
    bool HasMarkedDataIn(uint32_t first, uint32_t last, bool excluded) const;

    QUuid mID;
    int32_t mDataGroupNumber = 0;
    int32_t mDataGroup = kNoGroup;
    std::vector<ZDataSegment*> mSegments; // owned
    ZDataSegment* mCurrentSegment = nullptr;
    // Owned while it is not in mSegments (the spare frame buffer).
    ZDataSegment* mCompletedSegment = nullptr;
    ZData::IDataSetContainer* mOwner = nullptr; // not owned; may be null
    int32_t mIndVarType = 0;
    int32_t mParameterKind = 0;
    double mIndependentOffset = 0.0;
    double mEndLimit = kNoEndLimit;
    bool mEndLimitReported = false;
    QString mName;
    // Made on first use by whichever thread draws the data set first.
    std::unique_ptr<ZDataSymbol> mSymbol;
    mutable std::mutex mSymbolMutex;
    bool mReadOnly = true;
    // Set by the data-engine worker; calculation workers poll them to learn whether an input may grow.
    std::atomic<bool> mLiveRecording{false};
    std::atomic<bool> mReplayRecording{false};
    Halyx::IDataStreamProvider* mStreamProvider = nullptr; // not owned
    ZStoredValue mLiveValue;
    // Changed under the write lock; IsReplayActive and GetReplayCount read them without it.
    std::atomic<bool> mReplayActive{false};
    ZStoredValue mReplayTime;
    std::atomic<int32_t> mReplayCount{0};
    ZData::IDataReplayControl* mReplayControl = nullptr; // not owned
    ZStoredValue mLastLiveValue;
    ZStoredValue mLiveStartValue;
    bool mMarkPreview = false;
    ZTimer mPendingStartPointTimer;
    std::unique_ptr<PendingStartPoint> mPendingStartPoint;
    std::unique_ptr<ZDataStats> mStats;
    mutable ZDataSetLock mLock;
    bool mFrameOpen = false;
    int64_t mFrameCounter = 0;
    bool mIntervalCheckPending = false;
    bool mDataHasBeenDeleted = false;
    TransactionRecordList mTransactions;
    double mZeroOffsetValue = 0.0;
    QDateTime mStartTime;
    int32_t mReadFilterKind = 0;
    QList<int> mReadFilter;
    bool mSubscribedToParameters = false;
    ZDataSetFullReplayAccess mFullReplayAccess{*this};

    // The shared steps of the value edits: the segment operation runs under the write lock, the
    // notice follows after it is released.
    using SegmentWrite = std::function<uint32_t(ZDataSegment&)>;
    // The edit fills the notice; an Undefined kind raises nothing.
    using PointEdit = std::function<uint32_t(ZDataSegment&, ZData::ZDataChangedEventArgs&)>;
    uint32_t AppendToLastSegment(uint64_t added, const SegmentWrite& append);
    // 13 (StorageBufferOverflow) when the data set would hold more than kMaxValueCount values.
    uint32_t CheckRoom(uint64_t newCount) const;
    uint32_t InsertPoint(uint32_t index, const SegmentWrite& insert);
    uint32_t EditPoint(uint32_t index, const PointEdit& edit);

    // Helpers of the reads; callers hold the lock.
    uint32_t SumCounts() const;
    // The readable count out of the full count: the replay count while a replay runs, unless ignored.
    uint32_t ReadableOf(uint32_t full, bool ignoreReplay) const
    {
        if (ignoreReplay || !mReplayActive) {
            return full;
        }
        // The replay count is moved without the lock; an edit may have left fewer values than it.
        const int32_t replayCount = mReplayCount;
        return std::min(static_cast<uint32_t>(std::max(replayCount, 0)), full);
    }
    // One value of the dependent or independent side at a readable index, under the read lock.
    uint32_t ReadOne(uint32_t index, ZStoredValue& out, bool ignoreReplay, bool independent) const;
    // ReadOne without a call where every segment keeps value caches and this thread reads on its own
    // slot; anything else goes to ReadOne.
    uint32_t ReadOneQuick(uint32_t index, ZStoredValue& out, bool ignoreReplay, bool independent) const;
    // The recorded counts of the segments up to the first without any.
    uint32_t SumRecordedCounts() const;
    uint32_t CompletedCountUnlocked() const;
    uint32_t ReadTextAt(uint32_t index, uint32_t count, ZStoredString& out) const;
    // The data-set index of x below count: the grid of a fixed interval, else the first segment
    // that holds it; -1 when none.
    int FindIndexAtIndependent(const ZStoredValue& x, uint32_t count) const;
    // The first stored x below count, each segment searching its own independent values.
    int FindStoredIndex(const ZStoredValue& x, uint32_t count) const;
    // Walks the segments over [first, first + n) under the read lock, n clamped to the count: step(segment,
    // first, count) handles the segment's part from first and leaves in count how many it handled.
    template <typename Step> uint32_t WalkSegments(uint32_t first, uint32_t& n, Step step) const;
    template <typename T, typename Read>
    uint32_t ReadBlock(uint32_t first, uint32_t& n, std::vector<T>& out, bool ignoreReplay, Read read) const;
    // The replay count that a replay time gives; shown when the time does not settle it.
    uint32_t CountInViewAt(const ZStoredValue& time, uint32_t shown) const;
    // A change notice of the replay view: only IsReplayCountChange set. Never with the lock held.
    void NotifyReplayCountChange(uint32_t first, uint32_t last, int32_t kind);
    template <typename Read>
    uint32_t ReadCompletedBlock(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out, Read read) const;

    // A change notice of the live path (recorded data).
    void RaiseRecordedChange(int32_t first, int32_t last, int32_t kind, bool ownerFinishing);
    // Puts the completed frame buffer in place of the list's last segment and makes it current;
    // returns the segment taken out. The caller holds the write lock.
    ZDataSegment* SwapInCompletedBuffer();
    // The start-point timer lives on the thread that made the data set.
    void StopPendingStartPointTimer();
    QThread* mTimerThread = QThread::currentThread();
};
