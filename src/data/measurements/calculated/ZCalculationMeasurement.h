#pragma once

#include "core/events/ZEventArgs.h"
#include "core/ids/ZDataToken.h"
#include "core/values/ZStoredValue.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IDataBundleOwner.h"
#include "data/api/IDataBundlenD.h"
#include "data/api/IDataControl.h"
#include "data/api/ZCalcDataInput.h"
#include "data/measurements/ZDataAssociationContainer.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/measurements/calculated/ZCalculationThread.h"

#include <QDomElement>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class IDataStorage;
class TransactionCarrier;
class ZDataAssociation;
class ZDataSet;

namespace ZData {
class IDataRead;
class IRepositoryInternals;
class ManualSamplingTargetsChangedEventArgs;
class IRepository;
class TrialEventArgs;
class ZDataChangedEventArgs;
class ZDataSetSingletonValueChangedEventArgs;
class ZDataSourceUndeletedEventArgs;
class ZIndependentVariableTypeChangedEventArgs;
} // namespace ZData

// One data set a calculated measurement computes: its id and where it sits among the runs.
struct ZCalcRun
{
    QUuid mId;
    int32_t mGroupKind = 0;
    int32_t mGroupNumber = 0;
};

// The computation of one data set: the bundle that aligns the formula's inputs and the thread that
// evaluates the formula over it.
struct ZCalcDataSetComputation
{
    // Made through the repository and given back to it by ReleaseComputation; never deleted here.
    ZData::IDataBundlenD* mBundle = nullptr;
    // Stopped and joined by its destructor.
    std::unique_ptr<ZCalculationThread> mThread;
    // Kind of the independent source for this data set (GetIndependentSource).
    int32_t mIndependentKind = 0;
    double mRunSamplePeriod = 0.0;
};

// User edits of computed data sets kept across a recomputation: the data sets to bring back and,
// per data set, the edit records to apply again once it holds enough points.
struct ZCalcPendingEdits
{
    QList<QUuid> mRecreateIds;
    std::map<QUuid, std::unique_ptr<TransactionCarrier>> mTransactions;

    ZCalcPendingEdits();
    ~ZCalcPendingEdits();
};

// A recorded run to create and compute, or an undeleted input data set to compute for, queued while
// the measurement's data-set events are deferred (kinds kUndeleteAction and kRecordAction).
class ZPendingCreateAndComputeDataSetAction : public ZEventArgs
{
public:
    ZPendingCreateAndComputeDataSetAction(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                          bool compute, bool rebuildOnly, bool live)
        : RunId(runId), GroupKind(groupKind), GroupNumber(groupNumber), Compute(compute),
          RebuildOnly(rebuildOnly), Live(live)
    {
    }
    QUuid RunId;
    int32_t GroupKind;
    int32_t GroupNumber;
    // True for an undelete action, false for a recording action.
    bool Compute;
    bool RebuildOnly;
    bool Live;
};

// A measurement whose data sets a formula computes (type 1007): one data set per run the formula
// applies to, each computed on its own thread from a bundle that aligns the formula's inputs, and kept
// current as inputs and formula change. Also the base of the cross-run and parameter calculations.
class ZCalculationMeasurement
    : public ZDataMeasurementBinding<ZData::ICalculationMeasurement, ZDataMeasurement>,
      public ZData::IDataControl,
      public ZDataAssociationContainer,
      public ZData::IDataBundleOwner,
      public ICalculationThreadOwner
{
public:
    // Values of mDataSetStates (saved as "CalcDataType").
    static constexpr int32_t kComputed = 0;
    static constexpr int32_t kComputedWithEdits = 1;
    static constexpr int32_t kStoredData = 2;
    static constexpr int32_t kCreatedFromOutside = 3;
    // Kinds of queued data-set events this class adds.
    static constexpr int32_t kUndeleteAction = 3;
    static constexpr int32_t kRecordAction = 4;
    // Column of a reference whose value per run comes through the thread's constant inputs.
    static constexpr int32_t kParameterColumn = -2;
    // Bit of DataSetRole that makes a source with one value per run an ordinary data input.
    static constexpr int32_t kOrdinaryInputRole = 0x10000;
    // Data group of model data sets.
    static constexpr int32_t kModelDataGroup = 3;

    explicit ZCalculationMeasurement(const QUuid& euid);
    // For opening: Open supplies the rest.
    ZCalculationMeasurement();
    ~ZCalculationMeasurement() override;
    ZCalculationMeasurement(const ZCalculationMeasurement&) = delete;
    ZCalculationMeasurement& operator=(const ZCalculationMeasurement&) = delete;

    // Registers the loading and creating forms of type 1007 with the repository.
    static void RegisterSourceClass();
    // The class-wide name of a model data set and the default name of a computed data set that
    // follows no input; the repository sets them.
    static void SetModelDataSetName(const QString& name);
    static void SetDefaultDataSetName(const QString& name);
    static QString GetModelDataSetName();
    static QString GetDefaultDataSetName();

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return DataMeasSourceType::Calculation; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    bool IsUserDefined() const override { return false; }
    bool IsPlainCalculation() const override;
    bool AcceptsCustomUnit() const override { return true; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return true; }
    bool AcceptsBaseUnitChange() const override { return true; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    bool IsRunParameter() const override;
    bool GetDataSetsTrackRuns() const override { return mTracksRuns; }
    bool IsCalculated() const override { return true; }
    double GetResolution() const override { return 1e-8; }
    bool GetStoredNamesPreference(bool& preferStored) const override;
    int32_t GetStorageKind(int32_t) const override { return 1; }
    ZData::ICommonCalculationSource* GetCommonCalculationSource() override { return this; }

    // ---- Data-measurement answers of a calculation ----
    int32_t GetIndependentVariableType() const override;
    int32_t GetIndependentSource(QUuid& sourceId) const override;
    int32_t GetIndependentSource(const QUuid& dataSetId, QUuid& sourceId) const override;
    double GetRunSamplePeriod(const QUuid& dataSetId) const override;
    double GetSamplePeriod() const override;
    bool IsRegularlySampled() const override;
    bool IsRegularlySampledInRun(const QUuid& dataSetId) const override;
    bool HasRunSamplePeriods() const override { return mIntervalStorage; }
    void OnExperimentClearing() override;
    bool SetHidden(bool hidden) override;
    // A unit change of this source is bracketed for the formula's dependents while someone listens.
    void SetCustomUnitString(const QString& text, bool flag) override;
    void SetGenericTypeAndBaseUnit(int32_t genericType, UnitType baseUnit, bool setUnit, bool flag) override;
    void SetGenericTypeWithCustomUnit(int32_t genericType, const QString& text, bool flag) override;

    // ---- Data sets ----
    void CreateDataSet(QUuid& id, const QString& nameTemplate, int32_t groupNumber,
                       int32_t independentType) override;
    QUuid CreateDataSetWithStorages(int32_t groupKind, int32_t groupNumber, const QUuid& id,
                                    const QString& name, int32_t independentType, bool readOnly,
                                    IDataStorage* independent, IDataStorage* dependent,
                                    double zeroOffset) override;
    // The base's registration, then the own data-set handler subscribed.
    void RegisterDataSet(ZDataSet* dataSet);
    void DeleteDataSet(const QUuid& id, bool undoable) override;
    // Nothing: deleted computed data sets come back only through the measurement's own reactions.
    void UndeleteDataSet(const QUuid&) override {}

    // ---- Recording (ZCalculationMeasurementComputation.cpp) ----
    int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                           double startValue, bool flag, double endLimit, bool live) override;
    void EndRecording(double endLimit) override;
    void SetRecordingMode(double triggerTime, double secondTime, int32_t mode, double endLimit) override;

    // ---- Experiment XML (ZCalculationMeasurementXml.cpp) ----
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // ---- ICommonCalculationSource ----
    void SetExpression(ZCalculationSupport::ICalculationExpression* expression, bool updateNow,
                       bool keepSubscriptions) override;
    ZCalculationSupport::ICalculationExpression* GetExpression() const override { return mExpression; }
    bool RaiseSourceTypeChanging(const QUuid& sourceId, int32_t newType) override;
    void RaiseExpressionChanged() override;
    void SetSourceMarker(bool marker) override { mSourceMarker = marker; }
    bool GetSourceMarker() const override { return mSourceMarker; }

    // ---- ICalculationMeasurement ----
    bool CollectDataTokens(bool recurse, bool sensorsOnly, QList<ZDataToken>& tokens) override;
    void Recalculate(bool restart) override;
    bool StopCalculations() override;
    void UpdateCalculation() override { UpdateCalculation(false); }
    void BeginHold() override;
    int32_t EndHold() override;
    void DescribeBundle(ZData::IDebugTreeWriter* writer) const override;
    void ForwardTesterValue(double value) override;

    // ---- IDataControl (creation in ZCalculationMeasurementComputation.cpp) ----
    ZDataSet* CreateCalculatedDataSet(const QUuid& id, int32_t groupNumber, int32_t groupKind,
                                      int32_t subKind, double interval, bool makeCurrent) override;
    void DeleteCalculatedDataSet(const QUuid& id) override;
    void DeleteAllCalculatedDataSets() override { DeleteAllDataSetsHook(); }

    // ---- IDataBundleOwner ----
    QString GetOwnerName() const override;
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return false; }

    // ---- ICalculationThreadOwner (ZCalculationMeasurementComputation.cpp) ----
    bool OnWorkOrderCompleted(ZData::IDataBundle* bundle, ZDataSet* dataSet, uint32_t first,
                              uint32_t last) override;

    // ---- Computation of data sets (ZCalculationMeasurementComputation.cpp) ----
    // Whether the computation follows inputs that still grow; the bundle asks it too.
    bool IsLive(bool deep, bool ask, bool& hasTrackingInput) const;
    // The bundle of a computed data set; null when the data set is not computed.
    ZData::IDataBundlenD* GetDataSetBundle(const QUuid& dataSetId) const;

    // ---- Reading the state ----
    int32_t GetCalcDataType(const QUuid& dataSetId) const;
    bool IsComputed(const QUuid& dataSetId) const { return mComputations.count(dataSetId) != 0; }
    const QList<ZCalcDataInput>& GetReferences() const { return mReferences; }
    const QList<ZCalcRun>& GetRuns() const { return mRuns; }
    bool UsesUserEnteredInput() const { return mUserEnteredInput; }
    bool IsHeld() const { return mHold; }

protected:
    // ---- Hooks of the derived calculations, in this order ----
    // Deletes every data set (not undoable); the recording data set becomes null.
    virtual void DeleteAllDataSetsHook();
    // Called by Open for the two reserved data-set ids; first tells the all-runs one.
    virtual void OpenReservedDataSet(const QDomElement& element, bool first);
    // Gives a removed computation's bundle back to the repository.
    virtual void ReleaseComputation(ZData::IDataBundlenD* bundle, const QUuid& dataSetId);
    // Fills mRuns (ZCalculationMeasurementAnalysis.cpp).
    virtual void BuildRunList(bool keepSingle);
    virtual void Reset();
    virtual void ExpressionDetached() {}
    virtual bool HasParameterRuns() const { return false; }
    virtual bool UsesParameterSource(ZDataMeasurement*) const { return false; }
    // Data-set filter flags for the source's data sets, with kOrdinaryInputRole where it applies.
    virtual int32_t DataSetRole(ZDataMeasurement*) const { return 1; }
    virtual void ListComputedDataSets(QList<ZCalcRun>& runs, int32_t flags) const;
    virtual void AfterComputationStarted(ZData::IDataBundlenD*, const QUuid&) {}

    // ---- Data-measurement base ----
    bool IsSameDataSetEvent(const PendingEvent* queued, const PendingEvent* added) const override;
    void OnQueuedEvent(PendingEvent& entry) override;

    // ---- Building the calculation ----
    void UpdateCalculation(bool restart);
    void TearDown(bool clearAssociations, bool keepSubscriptions);
    void ForgetGoneExpression();
    // Removes the computation of one data set (its thread stopped first) or of all.
    void RemoveComputation(const QUuid& dataSetId);
    void RemoveAllComputations();
    // Where a chain of single-reference calculations ends (at a model range or anything else).
    QUuid ModelChainEnd(const QUuid& sourceId) const;
    // Runs a change of this source's unit between the two unit-change notices to the formula.
    void AroundUnitChange(const std::function<void()>& change);
    void RaiseTracksRunsChanged(bool tracksRuns);
    void RaiseIndependentTypeChanged(int32_t oldType, int32_t newType);
    void SubscribeOwnDataSet(ZDataSet& dataSet);
    void UnsubscribeOwnDataSet(ZDataSet& dataSet);
    // The base's deletion of a data set with the own handler unsubscribed first.
    void DeleteOwnDataSet(const QUuid& id, bool undoable);
    // A deleted data set of that id back among the data sets, subscribed again; null when none.
    ZDataSet* BringBackDataSet(const QUuid& id);
    // A new association following the source (or one of its data sets); null when the source is unknown.
    ZDataAssociation* AddAssociation(const QUuid& sourceId, const QUuid& dataSetId);
    void ClearAssociations();
    int32_t IndexOfAssociation(const ZDataAssociation& association) const;
    static ZData::IRepositoryInternals* Repository();

    // ---- Reference analysis and run planning (ZCalculationMeasurementAnalysis.cpp) ----
    // The expression's references, taken as they are.
    void ReadReferences();
    void AnalyseReferences();
    QList<QUuid> CommonRunIds(int32_t referenceIndex) const;
    // The run ids of a source: its data-set ids, trials replaced by their runs where they stand for them.
    QList<QUuid> RunIdsOfSource(ZDataMeasurement& source) const;
    void CreateRunDataSets(bool undoable, bool restart);
    bool ResolveRunInputs(const QUuid& runId, int32_t groupKind, int32_t groupNumber);
    bool CanComputeRun(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t& missing,
                       QUuid& dataSetId);
    bool ResolveTrialRun(const QUuid& runId, int32_t& missing, QUuid& dataSetId) const;
    QUuid ChooseRunDataSetId(int32_t groupKind, int32_t groupNumber);
    // The runs of a calculation symbol with several values (or data sets) that do not follow the runs.
    void AddSymbolRuns(int32_t referenceIndex);
    // The source a reference names, when it is a data measurement of the repository.
    ZDataMeasurement* ReferenceSource(int32_t referenceIndex) const;
    // The reference's fixed data set, else its resolved input; null when it names neither.
    QUuid NamedInput(int32_t referenceIndex) const;
    // The references as the expression's calls take them.
    QList<ZCalcDataInput*> ReferencePointers();

    // ---- Computation of data sets (ZCalculationMeasurementComputation.cpp) ----
    bool SetUpComputation(const QUuid& dataSetId, int32_t groupNumber, bool startNow, bool synchronous);
    int32_t ResolveIndependentKind(const QUuid& dataSetId) const;
    void StartComputation(ZData::IDataBundlenD* bundle, const QUuid& dataSetId);
    void QueueFromBundleChange(ZDataSet* dataSet, bool final, ZData::ZBundleDataChangedEventArgs& args);
    void QueueWorkOrder(ZCalculationThread& thread, int kind, uint32_t first, uint32_t last, bool final);
    QVector<ZStoredValue> BuildParameterValues(const QUuid& runId) const;
    // The data set of a parameter source that holds its value for the run: a trial source's is the trial's.
    QUuid ParameterDataSetOfRun(const ZDataMeasurement& source, const QUuid& runId) const;
    // The caller owns both storages (until a data set takes them).
    void CreateComputedStorages(const QUuid& dataSetId, uint32_t initialSize, IDataStorage*& independent,
                                IDataStorage*& dependent);
    bool GetSamplingInterval(const QUuid& dataSetId, double& interval);
    void RefillStorages(ZDataSet& dataSet, uint32_t size);
    void ResetDataSet(const QUuid& id, bool refill);
    // Names a computed data set that is not a run data set after its input.
    void NameDataSet(ZDataSet& dataSet);
    // The input data set of a symbol reference for a run, through the symbol mapping.
    QUuid ResolveSymbolInput(int32_t referenceIndex, const QUuid& runId) const;
    // The single data set of a model formula over no range (both model flags clear).
    void BuildRangeFreeModelDataSet();
    // The single data set of a model formula over a model-range source.
    void BuildModelDataSetFromRange();
    bool ChooseModelDataSetId(QUuid& sourceId, QUuid& dataSetId) const;
    bool InstallModelDataSet(const QUuid& id, IDataStorage* independent, IDataStorage* dependent);
    bool CreateAndComputeRun(const QUuid& runId, int32_t groupKind, int32_t groupNumber, bool live);
    bool ComputeSynchronously(const QUuid& dataSetId) const;

    // ---- Reactions to inputs and formula changes (ZCalculationMeasurementReactions.cpp) ----
    void OnAssociationDataSetAdded(ZDataAssociation& association,
                                   ZData::ZDataSetAddedEventArgs& args) override;
    void OnAssociationDataSetDeleted(ZDataAssociation& association,
                                     ZData::ZDataSetDeletedEventArgs& args) override;
    void OnAssociationDataSetUndeleted(ZDataAssociation& association,
                                       ZData::ZDataSetUndeletedEventArgs& args) override;
    void OnAssociationSourceDeleted(ZDataAssociation& association,
                                    ZData::ZDataSourceDeletedEventArgs& args) override;
    void OnAssociationDataChanged(ZDataAssociation& association, ZDataSet& dataSet,
                                  ZData::ZDataChangedEventArgs& args) override;
    void OnAssociationScratchBegun(ZDataAssociation& association, ZDataSet& dataSet) override;
    void OnAssociationScratchEnded(ZDataAssociation& association, ZDataSet& dataSet) override;
    void OnAssociationDataSetReplaced(ZDataAssociation& association,
                                      ZData::ZDataSetAddedEventArgs& args) override;
    void OnAssociationTracksRunsChanged(ZDataAssociation& association,
                                        ZData::ZDataSetsTrackRunsChangedEventArgs& args) override;
    void OnAssociationSingletonValueChanged(ZDataAssociation& association,
                                            ZData::ZDataSetSingletonValueChangedEventArgs& args) override;
    void OnAssociationTrialEvent1(ZDataAssociation& association, ZData::TrialEventArgs& args) override;
    void OnAssociationTrialEvent3(ZDataAssociation& association, ZData::TrialEventArgs& args) override;
    void OnAssociationTrialEvent4(ZDataAssociation& association, ZData::TrialEventArgs& args) override;
    void OnAssociationSourceUndeleted(ZDataAssociation& association,
                                      ZData::ZDataSourceUndeletedEventArgs& args) override;
    void OnBundleDataChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs& args);
    void OnInputUnitChanged(ZData::IDataBundle& bundle, ZData::ZInputUnitChangedEventArgs& args);
    void OnExpressionChanged(ZCalculationSupport::ICalculationExpression& expression,
                             ZExpressionChangedEventArgs& args);
    void OnOwnDataSetChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args);
    void OnManualSamplingTargetsChanged(ZData::IRepository& repository,
                                        const ZData::ManualSamplingTargetsChangedEventArgs& args);
    void OnInputIndependentTypeChanged(ZData::IDataMeasurement& input,
                                       ZData::ZIndependentVariableTypeChangedEventArgs& args);
    void Rebuild();
    // The reference an association serves: the one naming its measurement (and followed data set);
    // for a detached association, its place among the associations.
    int32_t ReferenceIndexOf(const ZDataAssociation& association) const;
    void SaveUserEdits(bool keep);
    bool RestoreUserEdits();
    bool IsFixedReference(ZDataMeasurement* source, int32_t index, int32_t count) const;
    void CreateForUndeletedInput(const QUuid& id, int32_t groupKind, int32_t groupNumber);
    void AddTrialRuns(int32_t independentReference);
    void ComputeTrialRun(const QUuid& runId, int32_t groupNumber, int32_t referenceIndex,
                         const QUuid& inputId);
    void ApplyTrialInput(int32_t referenceIndex, ZDataSet* currentInput, ZDataSet* newInput);
    void CreateTrialDataSet(int32_t referenceIndex, ZData::ZDataSetAddedEventArgs& args);
    void DeleteTrialDataSet(int32_t referenceIndex, ZData::ZDataSetDeletedEventArgs& args);
    void UndeleteTrialInput(int32_t referenceIndex, const QUuid& undeletedId, int32_t groupNumber);
    void RecomputeDataSet(const QUuid& id);
    void RefreshRuns();
    // Empties every own data set, stopping the thread of each computed one first.
    void StopDataSetCalculations();

    // ---- Fields, in the order of the calculation ----
    ZCalculationSupport::ICalculationExpression* mExpression = nullptr; // not owned; subscribed while set
    std::map<QUuid, ZCalcDataSetComputation> mComputations;             // ascending data-set id
    QMap<QUuid, int32_t> mDataSetStates;                                // CalcDataType per data set
    QList<ZCalcDataInput> mReferences;
    std::unique_ptr<ZCalcPendingEdits> mPendingTransactions;
    std::vector<std::unique_ptr<ZCalcPendingEdits>> mSavedEdits; // newest last
    QUuid mIndependentSourceId;
    QList<QUuid> mResolvedInputs;
    QList<ZCalcRun> mRuns;
    QMap<QUuid, QList<QUuid>> mRunInputs;
    QMap<QUuid, QUuid> mInputOverrides;
    int32_t mIndependentReference = -1;
    int32_t mIndependentColumn = -1;
    int32_t mAddedReference = -1;
    int32_t mColumnCount = 0;
    int32_t mBundleMode = 1;
    std::vector<std::unique_ptr<ZDataAssociation>> mAssociations; // one per data reference, in order
    ZCalcRun mPendingRun{QUuid(), 10, 0};
    int32_t mAssociationCount = 0;
    int32_t mMissingInputs = 0;
    int32_t mHoldCount = 0;
    bool mIntervalStorage = false;
    bool mHold = false;
    bool mStoredNamesPreference = false;
    bool mIndexBased = false;
    bool mSourceMarker = false;
    bool mSensorUser = false;
    bool mTracksRuns = true;
    bool mAllTrialParameters = false;
    bool mUserEnteredInput = false;
    bool mSymbolRuns = false;
    bool mTrialSymbols = false;
    int32_t mTrackingInputs = 0;
    bool mManualTargetsChanged = false;
    // 1 values of an input, 2 index.
    int32_t mIndVarType = 2;
    int32_t mIndependentSourceKind = 2;
    // The bound formula's change event, to tell whether the formula still exists.
    const ZEventBase* mExpressionEvent = nullptr;
    // Index of the run-number reference added for a formula over trial parameters only, -1 when none;
    // taken out of the formula again at the next tear-down.
    int32_t mAddedRunNumberReference = -1;
    // Whether this measurement listens to the repository's manual-sampling-target changes.
    bool mWatchingManualTargets = false;
};
