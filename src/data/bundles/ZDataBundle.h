#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/ids/ZStopwatch.h"
#include "core/threads/ZTimer.h"
#include "data/adapters/IInputOwner.h"
#include "data/analysis/ZSelection.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/DataAdapterDescriptor.h"
#include "data/api/IBundleDetail.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataStorage.h"
#include "data/bundles/IRecoverableDataListenerOwner.h"

#include <QDomElement>
#include <QList>
#include <QUuid>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ZDataAdapter;
class ZDataInput;
class ZDataMeasurement;
class ZDataSet;
class ZInterpolationController;
class ZRecoverableDataListener;
class ZSelectionScope;
class ZSelectionSet;

namespace ZData {
class DataCollectionEventArgs;
class IDataBundleOwner;
class IDataMeasurement;
class IDataSource;
class IDebugTreeNode;
class ZDataSourceDeletedEventArgs;
class IRepository;
class ManualSamplingTargetsChangedEventArgs;
} // namespace ZData

// A selection event queued for the bundle's task timer: the selection's token, the index range to
// update (-1 when not an index range), the selection task (1 to 5) and a copy of the event.
class ZUpdateAlignedDataAttributeTaskArgs : public ZEventArgs
{
public:
    ZDataToken mToken;
    int32_t mFirst = -1;
    int32_t mSecond = -1;
    int32_t mTaskKind = 0;
    std::unique_ptr<ZData::ZSelectionEventArgs> mSelectionArgs;
};

// The base of every bundle kind: inputs over data sets of data sources, aligned on one axis (by index,
// or by time interleaved or interpolated) in timed steps on the data-engine worker, with the changes
// of the inputs turned into bundle events, the inputs' settings, persistence and the recovery of inputs
// whose data went in a way that can be undone. Every operation runs on the data-engine worker; readers
// on other threads go through the inputs' own locks.
class ZDataBundle : public IInputOwner,
                    public IRecoverableDataListenerOwner,
                    public IBundleDetail,
                    public ZEventHandlerHost,
                    public virtual ZData::IDataBundle
{
public:
    // TimeBaseKind.
    enum AlignmentMode : int32_t
    {
        Undefined = 0,
        Index = 1,
        TimeInterleaved = 2,
        TimeInterpolated = 3
    };
    // FrameMode.
    enum BurstMode : int32_t
    {
        BurstOff = 0,
        CompleteFrame = 1,
        AsDataIsAvailable = 2
    };

    // One deferred task: 1 and 2 selection updates, 3 the deletion of the interpolation controller.
    struct BundleTask
    {
        int32_t mKind = 0;
        std::unique_ptr<ZEventArgs> mPayload;
    };
    // Pending alignment work, rows first to last (0xFFFFFFFF: to the end). Flags: 1 run-state change,
    // 2 cut back to the restart row first, 4 drop previews first, 8 run the after-alignment hook,
    // 16 copied into the report's flag.
    struct AlignmentRequest
    {
        uint32_t mFirstRow = 0;
        uint32_t mLastRow = 0xFFFFFFFFu;
        int32_t mReason = 0;
        int32_t mKind = 0;
        uint32_t mFlags = 0;
        bool mStarted = false;
        int32_t mRestartRow = -1;
    };
    // One undoable edit of one data set, and a batch of them (one user action).
    struct EditRecord
    {
        ZDataToken mToken;
        QUuid mTransactionId;
        QUuid mSelectionRecordId;
        int32_t mResult = 0;
    };
    struct DeleteTransaction
    {
        QUuid mBatchId;
        std::vector<EditRecord> mRecords;
    };
    // The repository's data-collection state as the bundle last heard it.
    struct CollectionState
    {
        int32_t mState = 0;
        int32_t mPreviousState = 0;
        double mValue = 0.0;
        bool mFlag = false;
        QUuid mRunId;
        std::vector<ZDataToken> mManualSamplingTargets;
    };

    static constexpr uint32_t kToEnd = 0xFFFFFFFFu;

    explicit ZDataBundle(ZData::IDataBundleOwner* owner);
    ~ZDataBundle() override;
    ZDataBundle(const ZDataBundle&) = delete;
    ZDataBundle& operator=(const ZDataBundle&) = delete;

    ZData::IDataBundleOwner* GetOwner() const { return mOwner; }
    ZDataInput* GetInputAt(uint32_t index) const;
    ZDataInput* GetTimeBaseInput() const { return mTimeBaseInput; }
    ZDataInput* GetDrivingInput() const { return mDrivingInput; }
    int32_t GetActiveAlignmentMode() const { return mActiveAlignmentMode; }
    const std::vector<ZData::IDataMeasurement*>& GetBundleIndependentMeasurements() const
    {
        return mIndependentMeasurements;
    }

    // ---- core: construction, inputs and their connection (ZDataBundle.cpp) ----
    QUuid GetBundleId() const override { return mBundleId; }
    bool IsEmpty() const override { return mInputs.empty(); }
    uint32_t GetInputCount() const override { return static_cast<uint32_t>(mInputs.size()); }
    int32_t AddInput(const ZDataToken& token) override;
    void SetInputSource(uint32_t input, const ZDataToken& token) override;
    void SetInputMeasurement(uint32_t input, const QUuid& sourceId) override;
    void SetInputDataSet(uint32_t input, const QUuid& dataSetId) override;
    void DisconnectInput(uint32_t input) override;
    void DisableInputStats() override;
    void BeginInputChanges() override;
    void EndInputChanges(bool quiet) override;
    ZDataInput* FindInputByToken(const ZDataToken& token, uint32_t flags) const override;
    virtual ZDataInput* CreateInput(int32_t index);
    // The one road by which an input's connection changes.
    virtual void SetInputDataSource(ZDataInput* input, ZData::IDataSource* source, const QUuid& dataSetId,
                                    bool useIdAsGiven, bool raiseEvents, bool replaced, int32_t value);
    QUuid ChooseDataSetForInput(ZDataInput* input, ZData::IDataSource* source, const QUuid& requestedId,
                                bool keep) const;
    virtual ZData::IDataMeasurement* GetOrCreateIndependentMeasurement(int32_t kind);
    void UpdateInputTimeOffset(ZDataInput* input);
    void UpdateInputSelection(ZDataInput* input);
    // The input's token, with the master measurement's id for an independent source.
    ZDataToken GetInputDataTokenOf(const ZDataInput* input) const;
    bool AnyInputConnected() const;
    virtual void OnInputSourceChanged(ZDataInput* input, ZData::IDataSource* oldSource, bool replaced,
                                      int32_t value);
    virtual void OnInputDataSetChanged(ZDataInput* input, ZData::IDataInfo* oldDataSet);
    // IBundleDetail
    ZDataInput* GetInput(uint32_t index) const override { return GetInputAt(index); }
    ZData::IDataBundle* GetDataBundle() override { return this; }
    // The data set of the other input's run, for a bundle of two inputs; null otherwise.
    QUuid SameRunDataSet(const ZDataInput* input, ZData::IDataSource* source) const;
    // The chain's unit converter of a connected input: made when missing, its base unit and data kind
    // the source's; the owner hears of a unit it now shows.
    void UpdateInputUnitConverter(ZDataInput* input);

    // ---- settings and per-input settings (ZDataBundleSettings.cpp) ----
    int32_t GetAlignmentMode() const override { return mAlignmentMode; }
    void SetAlignmentMode(int32_t mode) override;
    int32_t GetLengthMode() const override { return mLengthMode; }
    void SetLengthMode(int32_t mode) override;
    int32_t GetGenericTokenMode() const override { return mGenericTokenMode; }
    void SetGenericTokenMode(int32_t mode) override;
    void SetPreviewCount(int32_t count) override { mPreviewCount = count; }
    int32_t GetPreviewCount() const override { return mPreviewCount; }
    void SetPreviewEnabled(bool enabled) override { mPreviewEnabled = enabled; }
    bool IsPreviewEnabled() const override { return mPreviewEnabled; }
    void SetPreviewFlag(bool flag) override { mPreviewFlag = flag; }
    bool GetPreviewFlag() const override { return mPreviewFlag; }
    void SetPreviewReadMode(bool on) override;
    bool GetPreviewReadMode() const override { return mPreviewReadMode; }
    void SetFollowNewDataSets(bool follow) override;
    bool GetFollowNewDataSets() const override { return mFollowNewDataSets; }
    void SetOwnerFlag(bool flag) override;
    bool GetOwnerFlag() const override { return mOwnerFlag; }
    void SetFollowSpecialGroup(bool follow) override;
    bool GetFollowSpecialGroup() const override { return mFollowSpecialGroup; }
    void SetSelectionsEnabled(bool enabled) override;
    bool GetSelectionsEnabled() const override { return mSelectionsEnabled; }
    uint32_t SetAllInputTrackingMode(int32_t mode) override;
    int32_t GetAllInputTrackingMode() const override { return mAllInputTrackingMode; }
    uint32_t SetAllInputsFixed(bool fixed) override;
    bool IsAllInputTrackingLatest() const override { return mAllInputTrackingMode == 3; }
    void ClearInputTracking(uint32_t input) override;
    void SetInputTrackLatest(uint32_t input) override;
    void SetInputTrackingMode(uint32_t input, int32_t mode) override;
    int32_t GetInputTrackingMode(uint32_t input) const override;
    void SetInfoOnly(bool infoOnly) override;
    bool IsInfoOnly() const override { return mInfoOnly; }
    bool IsTimeAligned() const override { return mActiveAlignmentMode != Index; }
    void ApplyInputUnitToToken(ZDataToken& token) override;
    uint32_t SetInputUnit(uint32_t input, UnitType unit) override;
    void SetInputUnitOf(ZDataInput* input, UnitType unit);
    bool ApplyInputAdapterChange(uint32_t input, const ZDataAdapterDescriptor& descriptor) override;
    bool GetInputAdapterDescriptor(uint32_t input, int32_t type, ZDataAdapterDescriptor& out) const override;
    void SetInputNumberFormatter(uint32_t input, const ZNumberFormatter& formatter) override;
    void ResetInputNumberFormatter(uint32_t input) override;
    void SetInputErrorNumberFormatter(uint32_t input, const ZNumberFormatter& formatter) override;
    void SetInputAccuracyType(uint32_t input, int32_t type) override;
    void SetInputAccuracyValue(uint32_t input, int32_t kind, double value) override;
    void SetInputAccuracySourceToken(uint32_t input, int32_t kind, const ZDataToken& token) override;
    int32_t SetInputErrorBarsVisible(uint32_t input, bool visible) override;
    void RequestInputStats(uint32_t input) override;
    void ResetInputStats(uint32_t input) override;
    uint32_t SetInputOffset(uint32_t input, double value) override;
    uint32_t AdjustInputOffset(uint32_t input, double value) override;
    void SetInputSelectionId(uint32_t input, const QUuid& selectionId) override;
    // Value edits at the input's own value index; a DataErrorCode.
    uint32_t SetInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                               const QString& text);
    uint32_t SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                           const ZStoredValue& value);
    void RemoveInput(uint32_t input) override;
    virtual void RemoveInputAt(uint32_t input);
    // Returns once no worker reads any input any more.
    void RemoveAllInputs();
    void BeginUpdate() override;
    void EndUpdate() override;
    void SetBurstMode(int32_t mode) override;
    int32_t GetBurstMode() const override { return mBurstMode; }
    // The read-access kind every input gets now, and giving it to them.
    int32_t GetReadAccessKind() const;
    void ApplyReadAccessKinds();
    // The zero offset of the input's data set becomes the value (in the input's unit), plus the
    // current one when adding.
    uint32_t ApplyInputOffset(uint32_t input, double value, bool add);
    static ZDataAdapter* FindInputAdapter(const ZDataInput* input, int32_t type);
    // Writes the unit into the token as it is, convertible or not.
    static void WriteTokenUnit(ZDataToken& token, UnitType unit);

    // ---- reads and queries of one input (ZDataBundleReads.cpp) ----
    bool AreAllInputSourcesHidden() const override;
    bool HasInputForToken(const ZDataToken& token, uint32_t flags) const override;
    bool IsRaisingFrameComplete() const override { return mRaisingFrameComplete; }
    bool IsReportingRestart() const override { return mReportingRestart; }
    bool AnyInputDataSetMarked() const override;
    bool AnyInputDataSetFlagged() const override;
    uint32_t GetInputValueText(uint32_t input, uint32_t row, ZStoredString& out) const override;
    uint32_t GetInputValue(uint32_t input, uint32_t row, ZStoredValue& out) const override;
    uint32_t GetInputValueTexts(uint32_t input, uint32_t first, uint32_t& n,
                                std::vector<ZStoredString>& out) const override;
    uint32_t GetInputValues(uint32_t input, uint32_t first, uint32_t& n,
                            std::vector<ZStoredValue>& out) const override;
    uint32_t AreInputValuesEmpty(uint32_t input, uint32_t first, uint32_t n, bool& allEmpty) const override;
    // Values [first, first + n) of the input will be read soon.
    void PrefetchInputValues(uint32_t input, uint32_t first, uint32_t n) const;
    uint32_t GetInputValueCount(uint32_t input) const override;
    bool AddInputAdapter(uint32_t input, ZDataAdapter* adapter) override;
    bool InputHasNoSource(uint32_t input) const override { return !InputHasSource(input); }
    bool InputHasSource(uint32_t input) const override;
    bool IsInputSourceHidden(uint32_t input) const override;
    bool IsInputTracking(uint32_t input) const override { return GetInputTrackingMode(input) != 0; }
    bool DoesInputSourceTrackRuns(uint32_t input) const override;
    bool IsInputSourceVirtual(uint32_t input) const override;
    bool IsInputConnected(uint32_t input) const override;
    bool IsInputSorted(uint32_t input) const override;
    uint32_t GetInputDisplayRange(uint32_t input, double& minimum, double& maximum) const override;
    uint32_t GetInputLiveValue(uint32_t input, ZStoredValue& value, ZStoredValue& reference) const override;
    uint32_t GetInputStatsRange(uint32_t input, ZStoredValue& minimum, ZStoredValue& maximum,
                                bool& missing) const override;
    ZDataToken GetInputRecoverableToken(uint32_t input, bool recover) const override;
    ZDataToken GetInputDataTokenAt(uint32_t input) const override;
    ZDataToken GetInputDataToken(uint32_t input) const override;
    ZDataToken GetInputSourceToken(uint32_t input) const override;
    QString GetInputUnitString(uint32_t input) const override;
    UnitType GetInputUnit(uint32_t input) const override;
    QString GetInputName(uint32_t input, int32_t kind, uint32_t flags) const override;
    QString DecorateInputName(uint32_t input, const QString& text, uint32_t flags) const override;
    QString GetInputUnitText(uint32_t input, uint32_t flags) const override;
    ZDataSymbol GetInputDataSymbol(uint32_t input) const override;
    int32_t GetInputSmoothingWidth(uint32_t input) const override;
    ZNumberFormatter GetInputNumberFormatter(uint32_t input) const override;
    ZNumberFormatter GetSourceNumberFormatter(uint32_t input) const override;
    bool InputFollowsSourceFormatter(uint32_t input) const override;
    void GetInputStatistics(uint32_t input, ZDataStatsResult& result) const override;
    void GetInputStatisticsList(uint32_t input, QList<ZPhysicalQuantity>& out) override;
    void SetInputStatsSuspended(uint32_t input, bool suspended) override;
    bool IsInputSingleValueSource(uint32_t input) const override;
    bool IsInputSourceMissingOrMeasurement(uint32_t input) const override;
    bool InputHasPlainChain(uint32_t input) const override;
    double GetInputZeroOffset(uint32_t input) const override;
    bool IsInputDateTime(uint32_t input) const override;
    double GetInputTimeOffset(uint32_t input) const override;
    bool HasInputOffset(uint32_t input) const override;
    double GetInputOffset(uint32_t input) const override;
    uint32_t GetInputSourceType(uint32_t input) const override;
    ZData::ISensorMeasurement* GetInputSensorMeasurement(uint32_t input) const override;
    ZData::ICalculationMeasurement* GetInputCalculationMeasurement(uint32_t input) const override;
    ZData::IUserEnteredDataMeasurement* GetInputUserEnteredMeasurement(uint32_t input) const override;
    ZData::IDataSource* GetInputSourceObject(uint32_t input) const override;
    ZData::ISingleValueDataSource* GetInputSingleValueSource(uint32_t input) const override;
    ZData::IDataSource* GetInputDataSource(uint32_t input) const override;
    ZData::IDataInfo* GetInputDataInfo(uint32_t input) const override;
    uint32_t ResetInputAccuracy(uint32_t input) override;
    double GetInputErrorAt(uint32_t input, uint32_t index, int32_t kind) const override;
    double GetInputSourceAccuracyValue(uint32_t input, int32_t type, int32_t kind) const override;
    double GetInputAccuracyValue(uint32_t input, int32_t kind) const override;
    ZDataToken GetInputAccuracySourceToken(uint32_t input, int32_t kind) const override;
    ZDataToken GetInputSourceAccuracyToken(uint32_t input, int32_t kind) const override;
    int32_t GetInputAccuracyType(uint32_t input) const override;
    int32_t GetInputLocalAccuracyType(uint32_t input) const override;
    ZNumberFormatter GetInputNumberFormatterFor(uint32_t input, int32_t kind) override;
    ZNumberFormatter GetInputMaxErrorNumberFormatter(uint32_t input) override;
    bool AreInputErrorBarsVisible(uint32_t input) const override;

    // ---- alignment (ZDataBundleAlignment.cpp) ----
    int32_t GetAlignedCount() const override;
    void CompleteAlignment(uint32_t count, bool showProgress) override;
    bool IsAlignmentIdle() const override { return mAlignmentIdle; }
    int32_t GetLastAlignedIndex() const override { return mLastAlignedIndex; }
    double GetAlignmentInterval() override;
    double GetNominalInterval() override;
    void RefreshAlignmentMode();
    void SelectDrivingInput();
    virtual ZDataInput* ChooseInterpolationMaster() const;
    bool RefreshInputCacheUse();
    void QueueAlignmentRequest(uint32_t first, uint32_t last, int32_t reason, int32_t kind,
                               int32_t restartRow, uint32_t flags);
    void OnAlignTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    void AlignStep();
    void CompleteAlignmentNow();
    void FinishAlignmentRequest();
    // Runs after a request with flag 8 was worked off; nothing in the base.
    virtual void OnAfterAlignment() {}
    // The front request, prepared: a front deletion is completed on the spot, previews are dropped
    // and rows cut back as its flags ask. Null when none is queued.
    AlignmentRequest* TakeNextAlignmentRequest();
    void AlignByIndex(bool commonLength);
    void AlignByTime(bool interleaved, bool commonLength);
    // The milliseconds a step's budget is measured on; null goes back to the stopwatch.
    void SetAlignClock(std::function<double()> clock) { mAlignClock = std::move(clock); }
    double GetAlignTimeBudgetMs() const { return mAlignTimeBudgetMs; }
    int32_t GetLastReportedIndex() const { return mLastReportedIndex; }
    const std::vector<AlignmentRequest>& GetAlignmentRequests() const { return mAlignmentRequests; }

    // ---- change propagation: input notifications and the alignment reset (ZDataBundleChanges.cpp) ----
    void OnInputDataSetAdded(ZDataInput& input, ZData::ZDataSetAddedEventArgs& args) override;
    void OnInputDataSetDeleted(ZDataInput& input, ZData::ZDataSetDeletedEventArgs& args) override;
    void OnInputUnitChanged(ZDataInput& input, ZData::ZUnitChangedEventArgs& args) override;
    void OnInputDataSourceDeleted(ZDataInput& input, ZData::ZDataSourceDeletedEventArgs& args) override;
    void OnInputDataSourceTypeChanging(ZDataInput& input, ZData::ZDataSourceTypeChangingArgs& args) override;
    void OnInputDataChanged(ZDataInput& input, ZData::ZDataChangedEventArgs& args) override;
    void OnInputDataChangedUnaligned(ZDataInput& input, ZData::ZDataChangedEventArgs& args) override;
    void OnInputScratchBegun(ZDataInput& input, ZData::IDataRead& sender) override;
    void OnInputScratchEnded(ZDataInput& input, ZData::IDataRead& sender) override;
    void OnInputDataTypeChanged(ZDataInput& input, ZData::ZDataTypeChangedEventArgs& args) override;
    void OnInputStatsChanged(ZDataInput& input, ZData::ZDataStatsEventArgs& args) override;
    void OnInputNumberFormatterChanged(ZDataInput& input,
                                       ZData::ZInputNumberFormatterChangedEventArgs& args) override;
    void OnInputSingletonValueChanged(ZDataInput& input) override;
    void
    OnInputIndependentVariableTypeChanged(ZDataInput& input,
                                          ZData::ZIndependentVariableTypeChangedEventArgs& args) override;
    void OnInputErrorOptionsChanged(ZDataInput& input, ZData::ZErrorOptionsChangedEventArgs& args) override;
    void GetIndependentMeasurements(std::vector<ZData::IIndependentMeasurement*>& out) override;
    QUuid ChooseErrorDataSet(int32_t input, int32_t kind, const ZDataToken& token) override;
    void ResetAlignment(int32_t reason, int32_t kind, bool keepEnd);

protected:
    // Alignment's own helpers.
    bool AlignmentSuspended() const;
    bool RunAlignStep();
    void CutRowsBack(int32_t row);
    // The front request leaves the queue before its report is raised, so that handlers that queue
    // work meanwhile do not move it; the rest of finishing follows the report.
    AlignmentRequest PopFrontRequest();
    void EndFinishedRequest();
    void ApplyAlignmentReadKinds();
    bool ReportConditionHolds(int32_t reason, int32_t kind) const;
    void RaiseAlignedRows(uint32_t first, uint32_t last, int32_t changeKind, const AlignmentRequest& request);
    void StartAlignClock();
    double AlignElapsedMs() const;
    std::function<double()> mAlignClock;
    double mAlignClockStart = 0.0;

    // Change propagation's own helpers.
    void ApplyScratchReadKinds();
    bool IsRunStateChanging() const;

public:
    // ---- previews and the adapter factory (ZDataBundlePreviews.cpp) ----
    void UpdateInputPreview(ZDataInput* input);
    // A new adapter owned by the caller; null for a type the factory does not make.
    ZDataAdapter* CreateAdapterFromDescriptor(const ZDataAdapterDescriptor& descriptor) const;
    // An input that is not info-only and reads the data set being recorded as the current run.
    bool IsRunInput(const ZDataInput* input) const;
    // Values arriving one by one: every input at once. Continuous collection: one input.
    void UpdateManualPreviews();
    void UpdateContinuousPreview(ZDataInput* input);
    // Puts the descriptor's adapter on the chain in place of the input's preview unless it carries one
    // with the same type and first two parameters.
    void ReplacePreviewAdapter(ZDataInput* input, const ZDataAdapterDescriptor& descriptor);

    // ---- persistence (ZDataBundlePersistence.cpp) ----
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    void SaveInputState(ZDataInput* input, QDomElement& element);
    void OpenInputState(ZDataInput* input, const QDomElement& element);
    void SaveInput(uint32_t input, QDomElement& element) override;
    void OpenInput(uint32_t input, const QDomElement& element) override;
    void OpenInputAccuracy(ZDataInput& input, const QDomElement& element, int32_t type);
    void OpenInputAdapter(ZDataInput& input, const QDomElement& element);

    // ---- recovery (ZDataBundleRecovery.cpp) ----
    void OnDataSetUndeleted(ZRecoverableDataListener& listener,
                            ZData::ZDataSetUndeletedEventArgs& args) override;
    void OnDataSetDeleted(ZRecoverableDataListener& listener, ZData::ZDataSetDeletedEventArgs& args) override;
    void OnDataSourceUndeleted(ZRecoverableDataListener& listener,
                               ZData::ZDataSourceUndeletedEventArgs& args) override;
    void OnDataSourceDeleted(ZRecoverableDataListener& listener,
                             ZData::ZDataSourceDeletedEventArgs& args) override;
    void OnDataSourceTypeChanged(ZRecoverableDataListener& listener,
                                 ZData::ZDataSourceTypeChangingArgs& args) override;
    void OnUnitChanged(ZRecoverableDataListener& listener, ZData::ZUnitChangedEventArgs& args) override;
    void OnListenerInvalidated(ZRecoverableDataListener& listener,
                               ZData::ZDataSourceDeletedEventArgs& args) override;
    // Called by the four input notifications with the event they received: keeps the input's state
    // while a loss may still be undone (mode: the listener's RecoveryMode). Does nothing when the event
    // does not call for it.
    void CreateRecoveryListener(int32_t mode, ZDataInput& input, ZEventArgs& args);
    void RemoveListener(ZRecoverableDataListener* listener);
    // Position in mListeners of the newest listener of that mode and input, or -1.
    int32_t FindListener(int32_t mode, int32_t input) const;
    void SuspendListener(int32_t mode, int32_t input);
    void ResumeListener(int32_t mode, int32_t input);
    // The snapshot element of a listener, a null element when it has none.
    static QDomElement GetSavedInputState(const ZRecoverableDataListener& listener);

    // ---- data access, searches, edits, debug text (ZDataBundleAccess.cpp) ----
    bool GetInputPointTotals(uint32_t limit, uint32_t& largest, uint32_t& sum) const override;
    uint32_t FindNearestInputValue(uint32_t input, const ZStoredValue& target, bool searchForward,
                                   ZStoredValue& value, ZStoredString& text, int32_t& index,
                                   bool& moreBeyond) const override;
    ZSelection GetInputSelection(uint32_t input) override;
    ZSelection GetInputSelectionInRange(uint32_t input, const ZStoredValue& from,
                                        const ZStoredValue& to) override;
    ZSelection GetInputSelectionAt(uint32_t input, uint32_t first, uint32_t last) override;
    uint32_t RefreshInputSelections() override;
    // Both the inputs' and the owner's question.
    bool HasActiveSelection() override;
    uint32_t GetInputSelectionCount(uint32_t input) const override;
    QVector<ZSelection> GetInputSelections(uint32_t input) const override;
    bool IsInputSelectionActive(uint32_t row, uint32_t input) const override;
    bool InputHasSelectedData(uint32_t input) const override;
    bool HasSelection(const ZSelection& selection) const override;
    bool IsRangeSelected(const ZDataToken& token, const QUuid& setId, uint32_t first,
                         uint32_t last) const override;
    void RemoveSelectionById(const QUuid& id) override;
    // One undoable batch: ranges of one data set are merged and deleted highest first.
    virtual uint32_t DeleteInputRanges(const std::vector<ZData::InputIndexRange>& ranges);
    virtual uint32_t IncludeAllData();
    // The per-input edit steps of the derived bundles: a record is appended when the edit succeeds.
    uint32_t IncludeInputData(ZDataInput& input, std::vector<EditRecord>& records);
    uint32_t IncludeInputRange(ZDataInput& input, uint32_t firstRow, uint32_t lastRow,
                               std::vector<EditRecord>& records);
    uint32_t ExcludeInputRange(ZDataInput& input, uint32_t firstRow, uint32_t lastRow,
                               std::vector<EditRecord>& records);
    uint32_t ExcludeSelectedData(ZDataInput& input, std::vector<EditRecord>& records);
    bool InputHasExcludedData(uint32_t input) const;
    bool InputHasExcludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const;
    bool InputHasIncludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const;
    bool AnyInputHasExcludedData() const;
    void BuildDebugTree(ZData::IDebugTreeWriter* writer, int value) override;
    void BuildDebugTreeForList(ZData::IDebugTreeWriter* writer,
                               const std::vector<ZData::IDataBundle*>& bundles,
                               const std::vector<int>& values) override;
    void BuildDebugText(ZData::IDebugTreeWriter* writer, ZData::IDebugTreeNode* parent, int level, int value);
    size_t GetDeleteTransactionCount() const { return mDeleteTransactions.size(); }
    size_t GetClearTransactionCount() const { return mClearTransactions.size(); }

    // Aligned rows to the input's own indexes (first forward, last backward); false when none fit.
    static bool TranslateRows(const ZDataInput& input, uint32_t& first, uint32_t& last);

private:
    uint32_t MarkInputRange(ZDataInput& input, uint32_t first, uint32_t last, bool exclude,
                            std::vector<EditRecord>& records);
    // The input's selection, shaped and applied; with makeSet an input without a set gets one first.
    ZSelection ApplyInputSelection(uint32_t input, bool makeSet,
                                   const std::function<void(ZSelection&)>& shape);

public:
    // ---- selections, edit history, snapshots (ZDataBundleSelections.cpp) ----
    void SetSelectionScope(const QUuid& scopeId) override;
    QUuid GetSelectionScopeId() const override { return mSelectionScopeId; }
    // Hands the selection to the input's set; the selection's owner becomes this bundle.
    virtual void SetInputSelection(uint32_t input, ZSelection& selection);
    void UpdateSelection(uint32_t input, const ZSelection& selection, bool flag) override;
    QUuid GetInputSelectionSetId(uint32_t input);
    void RemoveInputSelectionAdapter(ZDataInput* input);
    ZSelectionSet* GetInputSelectionSet(ZDataInput* input) const;
    // The range collectors: runs of excluded (or included) values and selection spans of one input.
    void CollectExcludedRanges(ZDataInput* input, std::vector<ZData::InputIndexRange>& list) const;
    void CollectExcludedRangesInSelections(ZDataInput* input, std::vector<ZData::InputIndexRange>& list,
                                           bool internalOnly) const;
    void CollectIncludedRangesInSelections(ZDataInput* input, std::vector<ZData::InputIndexRange>& list,
                                           bool internalOnly) const;
    void CollectSelectionRanges(ZDataInput* input, std::vector<ZData::InputIndexRange>& list,
                                bool internalOnly) const;
    // Hands the input's own values first..last (the indexes of its sets and edits; last is cut at its
    // last value) to visit block by block, with the index of each block's first value, until visit
    // answers false. 0, or the read's error.
    static uint32_t
    VisitOwnValues(const ZDataInput& input, uint32_t first, uint32_t last,
                   const std::function<bool(const std::vector<ZStoredValue>&, uint32_t)>& visit);
    // Undo the newest batch, its edits newest first.
    virtual uint32_t UndoLastDeletion();
    virtual uint32_t UndoLastExclusion();
    // Copies the x and y inputs' values into a new data set of each of the source's two snapshot
    // measurements of the kind (1 histogram, 2 spectrum), made on first use. The new data-set id;
    // null, with an error, when nothing was written.
    uint32_t WriteSnapshot(QUuid& dataSetId, int32_t kind, int32_t run, const QString& nameTemplate,
                           ZData::IDataSource* source, double offset, ZDataInput* yInput, ZDataInput* xInput,
                           const ZUnitConverter* yConverter, const ZUnitConverter* xConverter);
    // A block of a data set copied into new storages and not yet a data set: a snapshot of several
    // parts makes its data sets only once every part is copied.
    struct CopiedBlock
    {
        ZDataMeasurement* mMeasurement = nullptr; // not owned
        int32_t mIndVarType = 0;
        std::unique_ptr<IDataStorage> mIndependent;
        std::unique_ptr<IDataStorage> mDependent;
    };
    // Copies count values from first of the data set of that measurement (its completed values when
    // asked); the copy's independent values read shifted by the offset.
    static uint32_t CopyBlockOf(ZDataMeasurement& measurement, ZDataSet& dataSet, uint32_t first,
                                uint32_t count, bool completed, double independentOffset, CopiedBlock& out);
    // Makes the block a data set of its measurement in that group, with the requested id (null: a new
    // one) and name; the new data set's id.
    static QUuid StoreCopiedBlock(CopiedBlock& block, int32_t groupKind, int32_t groupNumber, const QUuid& id,
                                  const QString& name);

private:
    // Runs of excluded (wanted true) or other values of an input's selections, in source indexes.
    void CollectRunsInSelections(ZDataInput* input, std::vector<ZData::InputIndexRange>& list,
                                 bool internalOnly, bool wanted) const;
    // Scope handlers on (true) or off; the set handlers on.
    void SubscribeScope(ZSelectionScope& scope, bool subscribe);
    void SubscribeSelectionSet(ZSelectionSet& set);
    // The source's snapshot measurement of the kind for x (relatedType 0) or y (1); made when missing.
    ZData::IDataMeasurement* FindOrCreateSnapshotMeasurement(ZData::IDataSource& source, int32_t kind,
                                                             int32_t relatedType, bool& created);

public:
    // ---- handlers, task queue, teardown (ZDataBundleHandlers.cpp) ----
    void Teardown();
    // The constructor's subscriptions to the repository's collection events, with a copy of its
    // collection state.
    void SubscribeRepository();
    void OnTaskTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    // Kinds 1 and 3 are always queued; a kind-2 task equal to one already waiting is dropped.
    void QueueTask(int32_t kind, std::unique_ptr<ZEventArgs> payload);
    void EnsureInputSelectionAdapter(ZDataInput* input, ZSelectionSet* set);
    void OnSetSelectionAdded(ZSelectionSet& set, ZData::ZSelectionEventArgs& args);
    void OnSetSelectionUpdated(ZSelectionSet& set, ZData::ZSelectionUpdatedEventArgs& args);
    void OnSetSelectionActivationChanged(ZSelectionSet& set, ZData::ZSelectionEventArgs& args);
    void OnSetSelectionRemoved(ZSelectionSet& set, ZData::ZSelectionEventArgs& args);
    void OnScopeSelectionAdded(ZSelectionScope& scope, ZData::ZSelectionEventArgs& args);
    void OnScopeSelectionUpdated(ZSelectionScope& scope, ZData::ZSelectionUpdatedEventArgs& args);
    void OnScopeSelectionActivationChanged(ZSelectionScope& scope, ZData::ZSelectionEventArgs& args);
    void OnScopeSelectionRemoved(ZSelectionScope& scope, ZData::ZSelectionEventArgs& args);
    bool RemovePreviewAdapters();
    void RemoveInputPreviewAdapter(ZDataInput* input);
    virtual void ApplyManualSample(const ZDataToken& token, int32_t index);
    void ReplaceInputSources(const QUuid& oldSourceId, const QUuid& newSourceId, uint8_t value) override;
    void DetachFromInputs() override;
    void SetDeletedByRepository(bool deleted) override { mDeletedByRepository = deleted; }
    bool IsDeletedByRepository() const { return mDeletedByRepository; }
    void OnDataCollectionChanged(ZData::IRepository& sender, ZData::DataCollectionEventArgs& args);
    void OnDataCollectionEnded(ZData::IRepository& sender, ZData::DataCollectionEventArgs& args);
    void OnManualSamplingTargetsChanged(ZData::IRepository& sender,
                                        const ZData::ManualSamplingTargetsChangedEventArgs& args);
    void OnIndependentMeasurementDeleted(ZData::IDataSource& source,
                                         ZData::ZDataSourceDeletedEventArgs& args);
    // Type as the interpolation controller takes it; the values come back on InterpolatedValuesEvent.
    void RequestInterpolation(int32_t kind, ZDataInput* input, ZDataInput* other,
                              const ZStoredValue& position);
    void OnInterpolatedValues(ZInterpolationController& sender, ZData::ZInterpolatedValuesResultArgs& args);
    void OnInterpolationFinished(ZInterpolationController& sender);
    // Cancels the interpolation work when the pending request reads the input.
    void CancelInterpolationOf(ZDataInput* input);
    // Returns once no worker of the bundle reads the input any more; call before the input is
    // deleted or relinked.
    void ReleaseInputReaders(ZDataInput* input);
    // Stops and joins the selection threads that read the input (ZDataBundleSelections.cpp).
    static void StopSelectionReaders(ZDataInput* input);
    void DropInterpolationController();
    // The collection mode of a bundle that records framed spans; 1 makes a start with the flag byte
    // show the whole span.
    virtual int32_t GetCollectionMode() const { return 0; }
    // The inputs a selection concerns, and the handlers' shared steps (set null for a scope event).
    std::vector<ZDataInput*> InputsOfSelection(const ZSelection& selection) const;
    void SelectionAdded(ZSelectionSet* set, ZData::ZSelectionEventArgs& args);
    void SelectionUpdated(ZSelectionSet* set, ZData::ZSelectionUpdatedEventArgs& args);
    void SelectionActivationChanged(ZData::ZSelectionEventArgs& args);
    void SelectionRemoved(ZSelectionSet* set, bool fromScope, ZData::ZSelectionEventArgs& args);
    // Set while the interpolation controller's result is relayed; the controller is not deleted then.
    bool mRelayingInterpolation = false;
    // The deferred selection tasks 1 to 5; each bundle kind brings its aligned values' selection marks
    // up to date.
    virtual void ApplySelectionAdded(ZUpdateAlignedDataAttributeTaskArgs&) {}
    virtual void ApplySelectionUpdated(ZUpdateAlignedDataAttributeTaskArgs&) {}
    virtual void ApplySelectionActivated(ZUpdateAlignedDataAttributeTaskArgs&) {}
    virtual void ApplySelectionDeactivated(ZUpdateAlignedDataAttributeTaskArgs&) {}
    virtual void ApplySelectionRemoved(ZUpdateAlignedDataAttributeTaskArgs&) {}

    // ---- raising the bundle's events (ZDataBundleEvents.cpp); the data, unit, statistics, formatter
    // and adapter events stay silent while the bundle is being opened ----
    virtual void RaiseBundleDataChanged(ZData::ZBundleDataChangedEventArgs& args);
    virtual void RaiseProgress(ZData::ZProgressEventArgs& args);
    virtual void RaiseInputSourceUnitChanged(ZData::ZInputUnitChangedEventArgs& args);
    virtual void RaiseInputUnitChanged(ZData::ZInputUnitChangedEventArgs& args);
    virtual void RaiseInputDataSetAdded(ZData::ZInputDataSetChangedEventArgs& args);
    virtual void RaiseInputDataSetDeleted(ZData::ZInputDataSetDeletedEventArgs& args);
    virtual void RaiseInputDataSetRestored(ZData::ZInputDataSetChangedEventArgs& args);
    virtual void RaiseInputDataSourceSet(ZData::ZInputDataSourceChangedEventArgs& args);
    virtual void RaiseInputDataSourceRemoved(ZData::ZInputDataSourceChangedEventArgs& args);
    virtual void RaiseInputDataSetSet(ZData::ZInputDataSetChangedEventArgs& args);
    virtual void RaiseInputDataSetRemoved(ZData::ZInputDataSetChangedEventArgs& args);
    virtual void RaiseInputDataSourceDeleted(ZData::ZInputDataSourceDeletedEventArgs& args);
    virtual void RaiseInputDataSourceRestored(ZData::ZInputDataSourceChangedEventArgs& args);
    virtual void RaiseInputDataSourceTypeChanging(ZData::ZInputDataSourceTypeChangingEventArgs& args);
    virtual void RaiseInputDataSourceChanged(ZData::ZInputDataSourceChangedEventArgs& args);
    virtual void RaiseInputDataSourceReplaced(ZData::ZInputDataSourceReplacedEventArgs& args);
    virtual void RaiseInputDataSetChanged(ZData::ZInputDataSetChangedEventArgs& args);
    virtual void RaiseDataStats(ZData::ZDataStatsEventArgs& args);
    virtual void RaiseInputNumberFormatterChanged(ZData::ZInputNumberFormatterChangedEventArgs& args);
    virtual void RaiseInputAdapterChanged(ZData::ZInputAdapterChangedEventArgs& args);
    virtual void RaiseErrorOptionsChanged(ZData::ZErrorOptionsChangedEventArgs& args);
    virtual void RaiseInterpolatedValues(ZData::ZInterpolatedValuesResultArgs& args);

protected:
    ZData::IDataBundleOwner* mOwner; // not owned
    QUuid mBundleId;
    ZTimer mTaskTimer;
    std::vector<BundleTask> mTaskQueue; // oldest first
    QUuid mSelectionScopeId;
    bool mSelectionsEnabled = false;
    ZInterpolationController* mInterpolationController = nullptr; // owned
    double mTimeTolerance = 1e-8;
    std::vector<ZDataInput*> mInputs;                               // owned; position = input index
    ZDataInput* mTimeBaseInput = nullptr;                           // owned
    std::vector<ZData::IDataMeasurement*> mIndependentMeasurements; // the repository's
    int32_t mGenericTokenMode = 1;
    int32_t mBurstMode = BurstOff;
    bool mAllInputsScratchEnded = true;
    bool mScratchRunning = false;
    int32_t mAllInputTrackingMode = 3;
    bool mInputsChanging = false;
    bool mRemovingInputs = false;
    bool mPreviewEnabled = false;
    bool mPreviewFlag = false;
    int32_t mPreviewCount = 0;
    CollectionState mCollectionState;
    ZDataToken mPreviewToken;
    int32_t mPreviewIndex = -1;
    int32_t mAlignmentMode = Index;
    int32_t mActiveAlignmentMode = Index;
    int32_t mLengthMode = 1;
    ZTimer mAlignTimer;
    ZStopwatch mAlignStopwatch;
    double mAlignTimeBudgetMs = 10.0;
    // Read by calculation threads while the worker aligns.
    std::atomic<int32_t> mAlignedCount{0};
    int32_t mAlignedInputCount = 0;
    bool mAligning = false;
    bool mUpdateSuspended = false;
    bool mAlignmentIdle = true;
    int32_t mLastReportedIndex = -1;
    int32_t mLastAlignedIndex = -1;
    ZDataInput* mDrivingInput = nullptr; // not owned
    std::vector<AlignmentRequest> mAlignmentRequests;
    bool mPreviewReadMode = false;
    bool mShuttingDown = false;
    std::vector<ZRecoverableDataListener*> mListeners; // owned, oldest first
    bool mFollowNewDataSets = true;
    bool mOwnerFlag = true;
    bool mFollowSpecialGroup = false;
    bool mOpening = false;
    bool mInfoOnly = false;
    bool mStatsDisabled = false;
    ZSelection mSelection;
    std::vector<DeleteTransaction> mDeleteTransactions; // newest last
    std::vector<DeleteTransaction> mClearTransactions;  // newest last
    bool mDestroyed = false;
    bool mInputsRemoved = false;
    // While the repository deletes every source, the bundle makes no axis of its own: it would be
    // made under the sources going and outlive them.
    bool mDeletedByRepository = false;
    bool mRaisingFrameComplete = false;
    bool mReportingRestart = false;
};
