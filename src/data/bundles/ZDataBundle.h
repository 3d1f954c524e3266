#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/ids/ZStopwatch.h"
#include "core/threads/ZTimer.h"
#include "data/adapters/IInputOwner.h"
#include "data/analysis/ZSelection.h"
#include "data/api/DataAdapterDescriptor.h"
#include "data/api/IBundleDetail.h"
#include "data/api/IDataBundle.h"
#include "data/bundles/IRecoverableDataListenerOwner.h"

#include <QDomElement>
#include <QList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ZDataAdapter;
class ZDataInput;
class ZInterpolationController;
class ZRecoverableDataListener;
class ZSelectionScope;
class ZSelectionSet;

namespace ZData {
class DataCollectionEventArgs;
class IDataBundleOwner;
class IDataMeasurement;
class IDataSource;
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
    void SetInputUnit(uint32_t input, UnitType unit) override;
    void SetInputUnitOf(ZDataInput* input, UnitType unit);
    void RemoveInput(uint32_t input) override;
    void RemoveInputAt(uint32_t input);
    void RemoveAllInputs();
    void BeginUpdate() override;
    void EndUpdate() override;
    void SetBurstMode(int32_t mode) override;
    int32_t GetBurstMode() const override { return mBurstMode; }
    // The read-access kind every input gets now, and giving it to them.
    int32_t GetReadAccessKind() const;
    void ApplyReadAccessKinds();

    // ---- reads and queries of one input (ZDataBundleReads.cpp) ----
    uint32_t GetInputValue(uint32_t input, uint32_t row, ZStoredValue& out) const override;
    uint32_t GetInputValues(uint32_t input, uint32_t first, uint32_t& n,
                            std::vector<ZStoredValue>& out) const override;
    uint32_t GetInputValueCount(uint32_t input) const override;
    bool InputHasSource(uint32_t input) const override;
    bool IsInputConnected(uint32_t input) const override;
    ZDataToken GetInputDataTokenAt(uint32_t input) const override;
    ZDataToken GetInputDataToken(uint32_t input) const override;
    UnitType GetInputUnit(uint32_t input) const override;
    uint32_t GetInputSourceType(uint32_t input) const override;
    ZData::IDataSource* GetInputDataSource(uint32_t input) const override;
    ZData::IDataInfo* GetInputDataInfo(uint32_t input) const override;

    // ---- alignment (ZDataBundleAlignment.cpp) ----
    int32_t GetAlignedCount() const override;
    void CompleteAlignment(uint32_t count, bool showProgress) override;
    bool IsAlignmentIdle() const override { return mAlignmentIdle; }
    int32_t GetLastAlignedIndex() const override { return mLastAlignedIndex; }
    double GetAlignmentInterval() override;
    double GetNominalInterval() override;
    void RefreshAlignmentMode();
    void SelectDrivingInput();
    ZDataInput* ChooseInterpolationMaster() const;
    bool RefreshInputCacheUse();
    void QueueAlignmentRequest(uint32_t first, uint32_t last, int32_t reason, int32_t kind,
                               int32_t restartRow, uint32_t flags);
    void OnAlignTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    void AlignStep();
    void CompleteAlignmentNow();
    void FinishAlignmentRequest();
    // Runs after a request with flag 8 was worked off; nothing in the base.
    virtual void OnAfterAlignment() {}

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
    void BuildDebugTree(ZData::IDebugTreeWriter* writer, int value) override;

    // ---- selections, edit history, snapshots (ZDataBundleSelections.cpp) ----
    QUuid GetInputSelectionSetId(uint32_t input);
    void RemoveInputSelectionAdapter(ZDataInput* input);
    ZSelectionSet* GetInputSelectionSet(ZDataInput* input) const;

    // ---- handlers, task queue, teardown (ZDataBundleHandlers.cpp) ----
    void Teardown();
    // The constructor's subscriptions to the repository's collection events, with a copy of its
    // collection state.
    void SubscribeRepository();
    void OnTaskTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    // Kinds 1 and 3 are always queued; a kind-2 task equal to one already waiting is dropped.
    void QueueTask(int32_t kind, std::unique_ptr<ZEventArgs> payload);
    void EnsureInputSelectionAdapter(ZDataInput* input, ZSelectionSet* set);
    bool RemovePreviewAdapters();
    void RemoveInputPreviewAdapter(ZDataInput* input);
    virtual void ApplyManualSample(const ZDataToken& token, int32_t index);
    void ReplaceInputSources(const QUuid& oldSourceId, const QUuid& newSourceId, uint8_t value) override;
    void OnDataCollectionChanged(ZData::IRepository& sender, ZData::DataCollectionEventArgs& args);
    void OnDataCollectionEnded(ZData::IRepository& sender, ZData::DataCollectionEventArgs& args);
    void OnManualSamplingTargetsChanged(ZData::IRepository& sender,
                                        const ZData::ManualSamplingTargetsChangedEventArgs& args);
    void OnSetSelectionAdded(ZSelectionSet& set, ZData::ZSelectionEventArgs& args);
    void OnSetSelectionUpdated(ZSelectionSet& set, ZData::ZSelectionUpdatedEventArgs& args);
    void OnSetSelectionActivationChanged(ZSelectionSet& set, ZData::ZSelectionEventArgs& args);
    void OnSetSelectionRemoved(ZSelectionSet& set, ZData::ZSelectionEventArgs& args);
    void OnScopeSelectionAdded(ZSelectionScope& scope, ZData::ZSelectionEventArgs& args);
    void OnScopeSelectionUpdated(ZSelectionScope& scope, ZData::ZSelectionUpdatedEventArgs& args);
    void OnScopeSelectionActivationChanged(ZSelectionScope& scope, ZData::ZSelectionEventArgs& args);
    void OnScopeSelectionRemoved(ZSelectionScope& scope, ZData::ZSelectionEventArgs& args);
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
    int32_t mAlignedCount = 0;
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
    bool mRaisingFrameComplete = false;
    bool mReportingRestart = false;
};
