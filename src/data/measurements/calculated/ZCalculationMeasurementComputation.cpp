/*
 * Builds the data sets of a calculation by feeding source data through a bundle to a per-data-set
 * thread, and keeps those data sets in step while runs are recorded. A computation is set up
 * first, then its data set is created, then it is started; changes in the bundle become work
 * orders on the thread, and completed orders come back as a yes-or-no answer. The computations
 * map, keyed by data set id, ties bundle, thread and sampling period together and is consulted in
 * nearly every stage. Model calculations keep a single data set, filled either through a bundle or
 * straight from a range and the expression. Recording entry points decide when a run can be
 * computed and when it has to wait for inputs.
 */
#include "data/measurements/calculated/ZCalculationMeasurement.h"

#include "core/ids/SharedEnums.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataRead.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/SourceObjects.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/TransactionRecord.h"
#include "data/sets/ZDataSegment.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZEvaluationCache.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZModelRangeCache.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QDebug>

#include <algorithm>

namespace {

// Points a live bundle keeps announcing ahead of what is recorded, and the span of the Delete order
// that clears them past the recording data set.
constexpr int32_t kLiveWindowLength = 1000;
// The largest order the splitter queues; longer ranges are cut into orders of this many points.
constexpr uint32_t kWorkOrderPiece = 500000;
// Compared both with a data set's group and with the calculation's own group. Data sets of this
// group keep their group number as their name, and they are the ones reused when inputs are
// entered by hand.
constexpr int32_t kRunGroup = 1;
// Change kinds of a bundle event as they turn into orders: new aligned rows (appended, or a completed
// frame) append from their first row on, which also rewrites the rows a restart reports again; an
// insertion recomputes.
constexpr int32_t kRecomputeChange = DataChangeKind::Inserted;
// A value cache's tolerance for the dependent values of a computed data set.
constexpr double kComputedTolerance = 1e-9;

bool IsParameterCalculation(int32_t type)
{
    return type == DataMeasSourceType::RunParameterCalculation ||
           type == DataMeasSourceType::TrialParameterCalculation;
}

// The interval and the regular value of the independent input of a bundle: its fixed interval, or
// 0.0 for both when its independent values are not evenly spaced.
bool BundleSampling(ZData::IDataBundlenD* bundle, double& interval, double& regular)
{
    // Both outputs are cleared first, so a caller that ignores the result still reads 0.0 rather
    // than an old value.
    interval = 0.0;
    regular = 0.0;
    ZData::IDataInfo* info =
        bundle != nullptr && bundle->GetInputCount() > 0 ? bundle->GetInputDataInfo(0) : nullptr;
    if (info == nullptr)
        return false;
    // Uneven spacing is not a failure: the result is still true and the interval stays 0.0. False
    // means only that there is no bundle, no input or no information on the first input, so
    // callers test the interval separately.
    if (info->HasFixedIndependentInterval()) {
        interval = info->GetIndependentInterval();
        regular = interval;
    }
    return true;
}

} // namespace

// ---- Setting up and starting the computation of a data set ----

bool ZCalculationMeasurement::SetUpComputation(const QUuid& dataSetId, int32_t groupNumber, bool startNow,
                                               bool synchronous)
{
    Q_UNUSED(groupNumber);
    ZData::IRepositoryInternals* repository = Repository();
    // The new bundle is obtained before the old computation is removed, so a failure here leaves
    // the computation already running for this data set untouched.
    auto* bundle = repository != nullptr
                       ? dynamic_cast<ZData::IDataBundlenD*>(repository->CreateDataBundleND(this))
                       : nullptr;
    if (bundle == nullptr)
        return false;
    // A computation already there for the data set is replaced: its thread ends before its bundle goes.
    RemoveComputation(dataSetId);
    bool hasTrackingInput = false;
    // Only the answer matters here; the tracking flag is required by the signature and is not read
    // afterwards.
    if (IsLive(true, true, hasTrackingInput)) {
        bundle->SetPreviewEnabled(true);
        bundle->SetPreviewFlag(true);
        bundle->SetPreviewCount(kLiveWindowLength);
    } else {
        bundle->SetPreviewEnabled(false);
    }
    bundle->PrepareForCalculation(mIndexBased ? 1 : mBundleMode);
    // The bundle stays in its update state past the end of this method unless startNow is set. A
    // caller passing false must register the data set and then call StartComputation, which ends
    // the update and publishes.
    bundle->BeginUpdate();
    QUuid firstInput;
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        ZCalcDataInput& reference = mReferences[i];
        // Parameter references get no bundle column. Their values are read by BuildParameterValues
        // when orders are queued, so the bundle's column numbers can differ from the reference
        // indexes.
        if (reference.mColumn == kParameterColumn)
            continue;
        // The input is looked up from the most specific source to the most general: a data set
        // named by the reference, then the inputs listed for this run, then for symbol runs the
        // data set at the run's position, and finally the data set with the same id as the one
        // being computed.
        QUuid input = NamedInput(i);
        if (input.isNull() && mSymbolRuns) {
            const QList<QUuid> runInputs = mRunInputs.value(dataSetId);
            input = i < runInputs.size() && !runInputs.at(i).isNull() ? runInputs.at(i)
                                                                      : ResolveSymbolInput(i, dataSetId);
        }
        if (input.isNull() && mTrialSymbols && mRunInputs.contains(dataSetId)) {
            const QList<QUuid> runInputs = mRunInputs.value(dataSetId);
            if (i < runInputs.size())
                input = runInputs.at(i);
        }
        if (input.isNull())
            input = dataSetId;
        if (firstInput.isNull())
            firstInput = input;
        // The column is stored on the reference, which all computations of this calculation share,
        // so setting up another data set overwrites it.
        const int32_t column = bundle->AddInput(repository->GetToken(reference.mSourceId, input));
        reference.mColumn = column;
        if (i == mIndependentReference && column >= 0)
            bundle->SetIndependentInput(static_cast<uint32_t>(column), input);
    }
    // Done after the loop because the columns are known only once every input has been added; the
    // expression would otherwise work with the columns of an earlier set-up.
    if (mExpression != nullptr)
        mExpression->CopyDataInputColumns(ReferencePointers());
    // With an added time reference the master time joins as one more input after the named ones
    // and becomes the independent input, selected in the bundle.
    if (mAddedReference != -1) {
        const ZDataToken time = repository->GetMasterTimeToken();
        const int32_t column = bundle->AddInput(time);
        mIndependentColumn = column;
        // A data set computed into another source's data set (cross-run) has no run of its own on
        // the master time: its times are those of the first run it reads.
        QUuid timeDataSet = dataSetId;
        const ZDataMeasurement* timeSource =
            SourceObjects::ToDataMeasurementObject(repository->GetDataSetSource(time.GetDataSourceID()));
        if (timeSource != nullptr && timeSource->GetDataSet(dataSetId) == nullptr && !firstInput.isNull())
            timeDataSet = firstInput;
        if (column >= 0) {
            bundle->SetIndependentInput(static_cast<uint32_t>(column), timeDataSet);
            bundle->SelectInput(static_cast<uint32_t>(column));
        }
        AddAssociation(time.GetDataSourceID(), QUuid());
    }
    // Every reference a parameter input: one value per run, computed where it is asked for.
    const bool threadSynchronous = synchronous || (!mReferences.isEmpty() && bundle->GetInputCount() == 0);
    bundle->EndInputChanges(false);

    // The map entry must exist before ResolveIndependentKind is called below, because that method
    // answers 1 for a data set without an entry.
    ZCalcDataSetComputation& computation = mComputations[dataSetId];
    computation.mBundle = bundle;
    computation.mThread = std::make_unique<ZCalculationThread>(threadSynchronous, this);
    computation.mIndependentKind = ResolveIndependentKind(dataSetId);
    double interval = 0.0;
    double regular = 0.0;
    if (BundleSampling(bundle, interval, regular))
        computation.mRunSamplePeriod = regular;

    // Both handlers are attached before the computation can be started below, so the changes
    // published by StartComputation have a receiver.
    bundle->BundleDataChangedEvent.AddHandler(
        MakeDelegate(this, &ZCalculationMeasurement::OnBundleDataChanged));
    bundle->InputUnitChangedEvent.AddHandler(
        MakeDelegate(this, &ZCalculationMeasurement::OnInputUnitChanged));
    if (startNow)
        StartComputation(bundle, dataSetId);
    return true;
}

// Outside models the answer is 2 only if every reference is a time source with an independent kind
// other than 1. With two such references the count reaches 2 of 2 and gives 2; if one of them has
// kind 1 it is skipped, the count stops at 1 and the result is 1. A source that is not time
// returns its own kind at once, and an empty reference list gives 2.
int32_t ZCalculationMeasurement::ResolveIndependentKind(const QUuid& dataSetId) const
{
    if (mDataGroup == kModelDataGroup)
        return mIndependentSourceKind;
    if (mComputations.count(dataSetId) == 0)
        return 1;
    int32_t counted = 0;
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        ZDataMeasurement* source = ReferenceSource(i);
        if (source == nullptr)
            return 1;
        QUuid input = NamedInput(i);
        if (input.isNull())
            input = dataSetId;
        QUuid independentId;
        const int32_t kind = source->GetIndependentSource(input, independentId);
        if (kind == 1)
            continue;
        if (source->GetDataSourceType() != DataMeasSourceType::Time)
            return kind;
        ++counted;
    }
    return counted == mReferences.size() ? 2 : 1;
}

// The user-input, trial-symbol and symbol-run flags settle the answer before any source is looked
// at. With ask false nothing further is examined. On the path through the sources hasTrackingInput
// is only ever set to true, so the caller must initialise it to false.
bool ZCalculationMeasurement::IsLive(bool deep, bool ask, bool& hasTrackingInput) const
{
    if (mUserEnteredInput || mTrialSymbols) {
        hasTrackingInput = true;
        return true;
    }
    if (mSymbolRuns) {
        hasTrackingInput = false;
        return true;
    }
    if (!ask)
        return false;
    bool anyLive = false;
    bool allLive = true;
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        // A fixed data set follows no run.
        ZDataMeasurement* source = mReferences.at(i).mDataSetId.isNull() ? ReferenceSource(i) : nullptr;
        if (source == nullptr)
            continue;
        const bool tracks = source->GetDataSetsTrackRuns();
        if (tracks)
            hasTrackingInput = true;
        bool live = false;
        if (source->GetDataSourceType() == DataMeasSourceType::UserEnteredData) {
            live = tracks;
        } else if (source->GetDataSourceType() == DataMeasSourceType::Calculation) {
            // A nested calculation is asked with ask false, so it answers from its own flags
            // alone. That keeps the check one level deep and stops calculations that read each
            // other from recursing without end.
            bool nested = false;
            const auto* calculation = dynamic_cast<const ZCalculationMeasurement*>(source);
            live = calculation != nullptr && calculation != this && calculation->IsLive(false, false, nested);
        }
        anyLive = anyLive || live;
        // A source that is not live still leaves allLive standing if it does not track runs and
        // has fewer than two data sets: one data set passes, two make allLive false.
        if (!live && !(!tracks && source->GetDataSetCount(1) < 2))
            allLive = false;
    }
    // With deep set, one live source is enough; without it every examined source has to pass. One
    // live source beside an ordinary run-tracking one therefore gives true with deep and false
    // without. If all references were skipped, allLive is still true and so is the result.
    return (deep && anyLive) || allLive;
}

void ZCalculationMeasurement::StartComputation(ZData::IDataBundlenD* bundle, const QUuid& dataSetId)
{
    // The data set must already be registered. Without it the method returns with the bundle still
    // in its update state and nothing published.
    ZDataSet* dataSet = GetDataSet(dataSetId);
    if (dataSet == nullptr || bundle == nullptr)
        return;
    // With bundle inputs, or with no references at all, the work is driven by the bundle. The data
    // set is marked as replaying before the publish so that it is already in that state when data
    // arrives.
    if (bundle->GetInputCount() != 0 || mReferences.isEmpty()) {
        bundle->EndUpdate();
        dataSet->SetReplayRecording(true);
        bundle->PublishData(-1, 0);
        return;
    }
    // When every reference is a parameter the bundle has no rows to report, so an appended change
    // for row 0 is made up here. It takes the usual path and yields the single value of the run.
    ZData::ZBundleDataChangedEventArgs args(0, 0, 0, DataChangeKind::Appended,
                                            DataChangeReason::UserRequested, DataChangeKind::Appended, false);
    QueueFromBundleChange(dataSet, false, args);
    AfterComputationStarted(bundle, dataSetId);
}

// ---- From bundle changes to work orders ----

void ZCalculationMeasurement::QueueFromBundleChange(ZDataSet* dataSet, bool final,
                                                    ZData::ZBundleDataChangedEventArgs& args)
{
    // Changes are dropped unless expression, data set, bundle and thread are all present; a change
    // arriving after its computation was removed ends here.
    if (mExpression == nullptr || dataSet == nullptr)
        return;
    const QUuid dataSetId = dataSet->GetDataSetID();
    const auto it = mComputations.find(dataSetId);
    if (it == mComputations.end() || it->second.mBundle == nullptr || !it->second.mThread)
        return;
    ZData::IDataBundlenD* bundle = it->second.mBundle;
    ZCalculationThread& thread = *it->second.mThread;

    // Kinds without a match stay at None and are dropped below, so a new change kind has no effect
    // until it is mapped here.
    int kind = WorkOrderKind::None;
    if (args.mChangeKind == DataChangeKind::Appended || args.mChangeKind == DataChangeKind::FrameComplete)
        kind = WorkOrderKind::Append;
    else if (args.mChangeKind == kRecomputeChange)
        kind = WorkOrderKind::Recompute;
    // The nD bundle reports rows changed in place as modified: they are updated, never cut short after, as a
    // recompute of a complete bundle would. Removed and preview rows give the order of their own number.
    else if (args.mChangeKind == DataChangeKind::Modified)
        kind = WorkOrderKind::Update;
    else if (args.mChangeKind == DataChangeKind::Deleted ||
             args.mChangeKind == DataChangeKind::Attribute_Preview)
        kind = args.mChangeKind;
    const bool computed =
        kind == WorkOrderKind::Append || kind == WorkOrderKind::Update || kind == WorkOrderKind::Recompute;
    if (!computed && kind != WorkOrderKind::Delete && kind != WorkOrderKind::RefreshAttributes)
        return;

    // The thread gets the expression, bundle and data set before any order is added. Parameter
    // values are read afresh for each computed change, so an edited parameter takes effect with
    // the next one; delete and attribute orders calculate nothing and get an empty list.
    thread.Start(mExpression, bundle, computed ? BuildParameterValues(dataSetId) : QVector<ZStoredValue>(),
                 dataSet);

    // The flag is cleared even if no order follows, so one change of manual targets is handled at
    // most once. The order goes to the recording data set's own thread, which need not be the one
    // started above.
    if (mManualTargetsChanged) {
        mManualTargetsChanged = false;
        if (mRecordingDataSet != nullptr && !bundle->IsComplete()) {
            // Clears the window just past the recorded rows: with 200 rows recorded, the order
            // covers rows 200 to 1199.
            const uint32_t count = mRecordingDataSet->GetCount();
            auto recording = mComputations.find(mRecordingDataSet->GetDataSetID());
            if (recording != mComputations.end() && recording->second.mThread)
                recording->second.mThread->AddWorkOrder(WorkOrderKind::Delete, count,
                                                        count + kLiveWindowLength - 1, false, mIndexBased);
        }
    }

    // Delete and attribute orders apply to exactly the reported rows. They skip the widening below
    // and are not split into pieces.
    if (!computed) {
        thread.AddWorkOrder(kind, args.mFirstRow, args.mLastRow, final, mIndexBased);
        return;
    }

    uint32_t first = args.mFirstRow;
    uint32_t last = args.mLastRow;
    bool wholeRun = false;
    int before = 0;
    int after = 0;
    uint32_t restart = 0;
    const uint32_t count = dataSet->GetCount();
    // An expression that needs the whole run starts again at row 0 but stops at the reported last
    // row. A restart also runs to the end: with 500 rows and a change in rows 300 to 400, the
    // first case gives 0 to 400 and the second 0 to 499. Testing last + 1 against count keeps
    // count - 1 from wrapping when the data set is empty.
    if (mExpression->GetNeighbourhood(wholeRun, before, after) && wholeRun) {
        first = 0;
    } else if (mExpression->NeedsRestart(dataSetId, first, restart)) {
        first = 0;
        if (last + 1 < count)
            last = count - 1;
    }
    // Smoothing makes a result depend on neighbouring rows, so rows near the changed ones are
    // stale too. With 1000 rows, width 5 and a change in rows 100 to 199, start is 95 and end is
    // 204.
    int width = 0;
    const bool windowed = mExpression->GetSmoothingWidth(width) && width > 0;
    const auto w = static_cast<uint32_t>(std::max(width, 0));
    const uint32_t lastIndex = count > 1 ? count - 1 : 0;
    // The comparison comes before the subtraction because the rows are unsigned: first 3 with
    // width 5 gives 0 instead of wrapping to a huge number.
    const uint32_t start = first > w ? first - w : 0;
    const uint32_t end = last + w > lastIndex ? last : last + w;

    // Following the width example, an append queues a recompute of 95 to 99 and then the append of
    // 100 to 199. The earlier rows were smoothed before the new ones existed, so they are renewed;
    // nothing is queued after the appended rows.
    if (kind == WorkOrderKind::Append) {
        if (windowed && start < first)
            QueueWorkOrder(thread, WorkOrderKind::Recompute, start, first - 1, final);
        QueueWorkOrder(thread, WorkOrderKind::Append, first, last, final);
    } else if (kind == WorkOrderKind::Update) {
        // An update has finished rows on both sides, so it is framed by two recomputes: 95 to 99
        // before it and 199 to 204 after it in the same example.
        if (windowed && start < first)
            QueueWorkOrder(thread, WorkOrderKind::Recompute, start, first - 1, final);
        QueueWorkOrder(thread, WorkOrderKind::Update, first, last, final);
        if (windowed && end > last)
            QueueWorkOrder(thread, WorkOrderKind::Recompute, last, end, final);
    } else if (windowed) {
        // An insertion needs no separate orders, since all its rows are recomputed anyway; one
        // order covers 95 to 204.
        QueueWorkOrder(thread, WorkOrderKind::Recompute, start, end, final);
    } else {
        QueueWorkOrder(thread, WorkOrderKind::Recompute, first, last, final);
    }
}

void ZCalculationMeasurement::QueueWorkOrder(ZCalculationThread& thread, int kind, uint32_t first,
                                             uint32_t last, bool final)
{
    thread.AddWorkOrderInPieces(kind, first, last, final, mIndexBased);
}

// The list has one entry per reference in the same order, so indexes match the references. Entries
// of bundle inputs, missing sources and failed reads stay as empty values instead of being left
// out, which would shift the rest.
QVector<ZStoredValue> ZCalculationMeasurement::BuildParameterValues(const QUuid& runId) const
{
    QVector<ZStoredValue> values;
    values.reserve(mReferences.size());
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        const ZCalcDataInput& reference = mReferences.at(i);
        ZStoredValue value;
        ZDataMeasurement* source = reference.mColumn == kParameterColumn ? ReferenceSource(i) : nullptr;
        if (source != nullptr) {
            QUuid dataSetId = reference.mDataSetId;
            if (dataSetId.isNull())
                dataSetId = ParameterDataSetOfRun(*source, runId);
            ZData::IDataRead* read = source->GetDataRead(dataSetId);
            // A failed read is replaced by a fresh empty value so that nothing left behind by the
            // read gets into the calculation. Only row 0 is read, a parameter having one value per
            // data set.
            if (read == nullptr || read->GetValue(0, value) != DataErrorCode::NoError) {
                value = ZStoredValue();
            } else if (reference.mUnit >= 0) {
                // Conversion goes from the source's own unit to the unit chosen on the reference;
                // a negative unit leaves the value as read.
                ZUnitConverter converter;
                converter.SetBaseUnit(source->GetUnit());
                converter.SetConverterUnit(static_cast<UnitType>(reference.mUnit));
                converter.ConvertFromBaseUnit(value);
            }
        }
        values.append(value);
    }
    return values;
}

QUuid ZCalculationMeasurement::ParameterDataSetOfRun(const ZDataMeasurement& source, const QUuid& runId) const
{
    const int32_t type = source.GetDataSourceType();
    const bool trialSource =
        type == DataMeasSourceType::TrialParameter || type == DataMeasSourceType::TrialParameterCalculation;
    // A trial calculation computes per trial already; any other reads the trial its run belongs to.
    if (!trialSource || GetDataSourceType() == DataMeasSourceType::TrialParameterCalculation)
        return runId;
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr)
        return runId;
    // The way leads from run id to run number to trial number to trial id. If run 7 belongs to
    // trial 2, the id of trial 2 is returned. Trial number 0 or a null trial id falls back to the
    // run id.
    const uint32_t runNumber = parameters->GetRunNumber(runId);
    const uint32_t trial = parameters->GetTrialOfRun(static_cast<int32_t>(runNumber));
    const QUuid trialId = trial != 0 ? parameters->GetTrialId(trial) : QUuid();
    return trialId.isNull() ? runId : trialId;
}

// ---- What the threads report ----

bool ZCalculationMeasurement::OnWorkOrderCompleted(ZData::IDataBundle* bundle, ZDataSet* dataSet, uint32_t,
                                                   uint32_t)
{
    if (dataSet == nullptr)
        return false;
    const QUuid id = dataSet->GetDataSetID();
    // Saved transactions are applied again only once the data set has grown far enough for them.
    // If 500 rows are required, a completion at 300 returns false and leaves the entry waiting,
    // and one at 500 applies and erases it. True is returned only when the last waiting entry is
    // gone, and this path skips the call to AfterComputationStarted.
    if (mPendingTransactions) {
        const auto it = mPendingTransactions->mTransactions.find(id);
        if (it != mPendingTransactions->mTransactions.end()) {
            if (it->second && dataSet->GetCount() >= it->second->GetRequiredCount()) {
                dataSet->ReapplyTransactions(*it->second);
                mPendingTransactions->mTransactions.erase(it);
                if (mPendingTransactions->mTransactions.empty()) {
                    mPendingTransactions.reset();
                    return true;
                }
            }
            return false;
        }
    }
    AfterComputationStarted(dynamic_cast<ZData::IDataBundlenD*>(bundle), id);
    // Parameter calculations get the same follow-up as the others but answer false, after leaving
    // a debug message.
    if (IsParameterCalculation(GetDataSourceType())) {
        qDebug().noquote()
            << QStringLiteral("For calculation %1, we got a OnWorkOrderCompleted() message for data set %2")
                   .arg(GetLongName(), dataSet->GetName());
        return false;
    }
    return true;
}

// ---- Storages of computed data sets ----

void ZCalculationMeasurement::CreateComputedStorages(const QUuid& dataSetId, uint32_t initialSize,
                                                     IDataStorage*& independent, IDataStorage*& dependent)
{
    // Both storages are returned as raw pointers that the caller must pass on to a data set. The
    // independent one is the simplest that fits: an index for single values or variable type 2, a
    // fixed interval for even sampling, and a value cache otherwise.
    const int32_t storageKind = GetStorageKind(GetIndependentVariableType());
    dependent = StorageFactory::CreateStorageCache(storageKind, initialSize, kComputedTolerance, false, true);
    double interval = 0.0;
    if ((mExpression != nullptr && mExpression->IsSingleValue()) || GetIndependentVariableType() == 2)
        independent = StorageFactory::CreateIndexCache();
    else if (GetSamplingInterval(dataSetId, interval))
        independent = StorageFactory::CreateIntervalCache(interval);
    else
        independent =
            StorageFactory::CreateStorageCache(storageKind, initialSize, kComputedTolerance, false, true);
}

// Needs an entry in the computations map, so SetUpComputation has to run before storages are
// chosen; without one the answer is false. It also refreshes the stored sample period of the
// computation, so it is more than a query.
bool ZCalculationMeasurement::GetSamplingInterval(const QUuid& dataSetId, double& interval)
{
    const auto it = mComputations.find(dataSetId);
    if (it == mComputations.end() || !mIntervalStorage)
        return false;
    double regular = 0.0;
    if (!BundleSampling(it->second.mBundle, interval, regular))
        return false;
    it->second.mRunSamplePeriod = regular;
    bool irregular = false;
    bool second = false;
    // A cumulative expression that reports irregular output cannot use interval storage even when
    // its input is evenly spaced. The interval has already been written by then, so callers must
    // go by the result.
    if (mExpression != nullptr && mExpression->GetCumulativeInfo(irregular, second) && irregular)
        return false;
    return interval != 0.0;
}

void ZCalculationMeasurement::RefillStorages(ZDataSet& dataSet, uint32_t size)
{
    // The last segment decides, and a new one is added only when its independent storage no longer
    // fits. A data set without segments counts as not fitting an index or interval.
    const ZDataSegment* last =
        dataSet.GetSegmentCount() > 0 ? dataSet.GetSegment(dataSet.GetSegmentCount() - 1) : nullptr;
    const IDataStorage* oldIndependent = last != nullptr ? last->GetIndependentStorage() : nullptr;
    if ((mExpression != nullptr && mExpression->IsSingleValue()) || GetIndependentVariableType() == 2) {
        if (oldIndependent == nullptr || oldIndependent->GetStorageType() != StorageKind::Index) {
            dataSet.AddRecordingSegment(
                StorageFactory::CreateStorageCache(GetStorageKind(GetIndependentVariableType()), size,
                                                   kComputedTolerance, false, true),
                StorageFactory::CreateIndexCache());
        }
        return;
    }
    double interval = 0.0;
    const bool sampled = GetSamplingInterval(dataSet.GetDataSetID(), interval);
    const bool ownInterval =
        oldIndependent != nullptr && oldIndependent->GetStorageType() == StorageKind::Interval;
    // The present storage stays if neither side is an interval or if both have exactly the same
    // one. An interval of 0.1 is kept for 0.1 but replaced for 0.05. The pointer is safe to follow
    // because ownInterval can be true only when it is not null.
    if (sampled == ownInterval && (!sampled || oldIndependent->GetInterval() == interval))
        return;
    IDataStorage* independent = nullptr;
    IDataStorage* dependent = nullptr;
    CreateComputedStorages(dataSet.GetDataSetID(), size, independent, dependent);
    // AddRecordingSegment takes the dependent storage first, the reverse of CreateComputedStorages
    // and of the ZDataSet constructor. All are the same pointer type, so the compiler would not
    // catch a swap.
    dataSet.AddRecordingSegment(dependent, independent);
}

// ---- Computed data sets ----

ZDataSet* ZCalculationMeasurement::CreateCalculatedDataSet(const QUuid& id, int32_t groupNumber,
                                                           int32_t groupKind, int32_t, double,
                                                           bool makeCurrent)
{
    // A run that already has hand-entered inputs keeps its data set: it becomes the recording one
    // again, with contents and name unchanged and no storages created.
    if (groupKind == kRunGroup && mUserEnteredInput) {
        if (ZDataSet* existing = GetDataSet(id)) {
            mRecordingDataSet = existing;
            return existing;
        }
    }
    IDataStorage* independent = nullptr;
    IDataStorage* dependent = nullptr;
    CreateComputedStorages(id, 0, independent, dependent);
    auto* dataSet = new ZDataSet(id, groupNumber, groupKind, true, mIndVarType, independent, dependent, this);
    dataSet->SetName(QStringLiteral("%1").arg(groupNumber));
    if (makeCurrent)
        NameDataSet(*dataSet);
    // The former recording data set is remembered before the new one takes its place, so that its
    // replay state can be switched off; otherwise two data sets would be replaying at once.
    ZDataSet* previous = mRecordingDataSet;
    RegisterDataSet(dataSet);
    if (previous != nullptr && previous != dataSet && previous->IsReplayRecording())
        previous->SetReplayRecording(false);
    mRecordingDataSet = dataSet;
    if (id == mReplayDataSetID && mReplayControl != nullptr)
        dataSet->AttachReplayControl(mReplayControl);
    return dataSet;
}

void ZCalculationMeasurement::NameDataSet(ZDataSet& dataSet)
{
    if (dataSet.GetDataGroup() == kRunGroup)
        return;
    const QUuid id = dataSet.GetDataSetID();
    // The name comes from the independent reference's data set, looked up first by the run's
    // listed input, then by the same id, then by group and group number. The first hit wins.
    if (mIndependentReference >= 0 && mIndependentReference < mReferences.size()) {
        if (ZDataMeasurement* source = ReferenceSource(mIndependentReference)) {
            ZDataSet* input = nullptr;
            if (mSymbolRuns) {
                const QList<QUuid> inputs = mRunInputs.value(id);
                if (mIndependentReference < inputs.size())
                    input = source->GetDataSet(inputs.at(mIndependentReference));
            }
            if (input == nullptr)
                input = source->GetDataSet(id);
            if (input == nullptr)
                input = source->FindDataSetByGroup(dataSet.GetDataGroup(), dataSet.GetDataGroupNumber());
            if (input != nullptr) {
                dataSet.SetName(input->GetName());
                return;
            }
        }
    }
    // Reached when no input data set gave a name. If the calculation itself belongs to the run
    // group, the number set at creation stays.
    if (mDataGroup != kRunGroup)
        dataSet.SetName(GetDefaultDataSetName());
}

QUuid ZCalculationMeasurement::ResolveSymbolInput(int32_t referenceIndex, const QUuid& runId) const
{
    // An input already listed for the run takes precedence over the match by position.
    const QList<QUuid> inputs = mRunInputs.value(runId);
    if (referenceIndex >= 0 && referenceIndex < inputs.size() && !inputs.at(referenceIndex).isNull())
        return inputs.at(referenceIndex);
    ZDataMeasurement* source = ReferenceSource(referenceIndex);
    if (source == nullptr)
        return QUuid();
    // The symbol follows no runs: its data set of the run's position among its own data sets.
    QList<QUuid> ids;
    source->GetDataSetIDs(ids, DataSetRole(source));
    // Runs and data sets are paired by position: the third run gets the third data set. If there
    // are only two, the result is null and SetUpComputation falls back to the computed data set's
    // own id.
    for (int i = 0; i < mRuns.size(); ++i) {
        if (mRuns.at(i).mId == runId)
            return i < ids.size() ? ids.at(i) : QUuid();
    }
    return QUuid();
}

void ZCalculationMeasurement::ResetDataSet(const QUuid& id, bool refill)
{
    ZDataSet* dataSet = GetDataSet(id);
    const auto it = mComputations.find(id);
    if (dataSet == nullptr || it == mComputations.end())
        return;
    ZData::IDataBundlenD* bundle = it->second.mBundle;
    // Only a recording still going on feeds the data set again; a newest data set whose recording ended
    // (or a run added by hand) is refilled from the bundle like any other.
    const bool recording = dataSet == mRecordingDataSet && dataSet->IsLiveRecording();
    // The bundle is held while the data set is emptied, so that a running recording does not add
    // rows between the clearing and the choice of storages.
    if (recording && bundle != nullptr)
        bundle->BeginUpdate();
    dataSet->ClearData();
    // Storages are checked again because the sampling interval may have changed since the data set
    // was created.
    if (refill)
        RefillStorages(*dataSet, 0);
    if (bundle == nullptr)
        return;
    // A data set no longer recording gets no further rows by itself, so it is set to replay and
    // the bundle publishes again, as in StartComputation.
    if (!recording) {
        dataSet->SetReplayRecording(true);
        bundle->EndUpdate();
        bundle->PublishData(-1, 0);
    } else {
        bundle->EndUpdate();
    }
}

// ---- Model calculations ----

bool ZCalculationMeasurement::ChooseModelDataSetId(QUuid& sourceId, QUuid& dataSetId) const
{
    // A model needs one unambiguous input: exactly one reference, either fixed to a data set or
    // pointing at a source with exactly one. With two data sets there is no basis for a choice and
    // the answer is false, though sourceId may already have been written.
    if (mReferences.size() != 1)
        return false;
    sourceId = mReferences.front().mSourceId;
    dataSetId = mReferences.front().mDataSetId;
    if (!dataSetId.isNull())
        return true;
    ZDataMeasurement* source = ReferenceSource(0);
    if (source == nullptr)
        return false;
    QList<QUuid> ids;
    source->GetDataSetIDs(ids, DataSetRole(source));
    if (ids.size() != 1)
        return false;
    dataSetId = ids.front();
    return true;
}

void ZCalculationMeasurement::BuildRangeFreeModelDataSet()
{
    // Set before the computation is built, since ResolveIndependentKind tests this group to return
    // the model's own kind.
    mDataGroup = kModelDataGroup;
    // A model reads its one reference as it is: it follows no runs, and no time is added to it.
    ReadReferences();
    QUuid sourceId;
    QUuid id;
    if (!ChooseModelDataSetId(sourceId, id))
        return;
    // The data set has to be installed before SetUpComputation below, which starts at once and
    // would find nothing to fill. Ownership of both storages passes to InstallModelDataSet even
    // when it returns false.
    if (!InstallModelDataSet(id, StorageFactory::CreateIntervalCache(1.0),
                             StorageFactory::CreateStorageCache(1, 0, 1.0, false, true)))
        return;
    mResolvedInputs = {id};
    AddAssociation(sourceId, id);
    mAssociationCount = static_cast<int32_t>(mAssociations.size());
    mReferences.front().mColumn = 0;
    mTracksRuns = false;
    mAllTrialParameters = false;
    if (mExpression != nullptr)
        mExpression->CopyDataInputColumns(ReferencePointers());
    int32_t groupNumber = 0;
    if (mSymbolRuns) {
        if (ZDataSet* dataSet = GetDataSet(id))
            groupNumber = dataSet->GetDataGroupNumber();
    }
    SetUpComputation(id, groupNumber, true, mHold);
}

void ZCalculationMeasurement::BuildModelDataSetFromRange()
{
    if (mReferences.size() != 1 || mExpression == nullptr)
        return;
    ZData::IRepositoryInternals* repository = Repository();
    ZData::IDataSource* source =
        repository != nullptr ? repository->FindSource(mReferences.front().mSourceId) : nullptr;
    if (source == nullptr)
        return;
    // Only these two source types are asked for an expression, and that expression must in turn
    // supply a model range; otherwise the existing data sets stay as they are.
    const int32_t type = source->GetDataSourceType();
    if (type != DataMeasSourceType::ModelRange && type != DataMeasSourceType::Calculation)
        return;
    auto* calculation = dynamic_cast<ZData::ICommonCalculationSource*>(source);
    ZCalculationSupport::ICalculationExpression* range =
        calculation != nullptr ? calculation->GetExpression() : nullptr;
    bool byStep = false;
    double begin = 0.0;
    double end = 0.0;
    double step = 0.0;
    int count = 0;
    if (range == nullptr || !range->GetModelRange(byStep, begin, end, step, count))
        return;
    // The range is described by a step or by a number of points, as the expression reported. A
    // negative count becomes 0 before the cast to unsigned, which would otherwise turn it into an
    // enormous count.
    ZModelRangeCache* independent =
        byStep ? StorageFactory::CreateModelRangeCacheByIncrement(begin, end, step)
               : StorageFactory::CreateModelRangeCache(begin, end, static_cast<uint32_t>(std::max(count, 0)));
    // The dependent storage is built on the expression itself, so no bundle, thread or work order
    // is set up on this path.
    auto* dependent = new ZEvaluationCache(mExpression);
    QUuid id;
    QList<QUuid> ids;
    GetDataSetIDs(ids, 1);
    // The first existing id is reused so that rebuilding the range keeps the identity of the data
    // set; a new id is made only for the first build.
    id = ids.isEmpty() ? QUuid::createUuid() : ids.front();
    InstallModelDataSet(id, independent, dependent);
}

bool ZCalculationMeasurement::InstallModelDataSet(const QUuid& id, IDataStorage* independent,
                                                  IDataStorage* dependent)
{
    // The storages are freed here because no data set will take them over. Without an id there is
    // no valid input, so the data sets computed earlier are removed as well.
    if (id.isNull()) {
        delete independent;
        delete dependent;
        DeleteAllCalculatedDataSets();
        return false;
    }
    QList<QUuid> ids;
    GetDataSetIDs(ids, 0);
    // A model keeps one data set, so all others go first. The one with the wanted id is spared and
    // refilled below rather than created again.
    for (const QUuid& other : ids) {
        if (other != id)
            DeleteOwnDataSet(other, false);
    }
    ZDataSet* dataSet = GetDataSet(id);
    if (dataSet == nullptr)
        dataSet = BringBackDataSet(id);
    if (dataSet == nullptr) {
        dataSet = new ZDataSet(id, 1, kModelDataGroup, true, mIndVarType, independent, dependent, this);
        dataSet->SetName(GetModelDataSetName());
        RegisterDataSet(dataSet);
    } else {
        dataSet->ClearData();
        dataSet->AddRecordingSegment(dependent, independent);
        dataSet->SetReplayRecording(false);
    }
    mRecordingDataSet = dataSet;
    return true;
}

// ---- Recording ----

int32_t ZCalculationMeasurement::BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                                int32_t mode, double startValue, bool flag, double endLimit,
                                                bool live)
{
    // A calculation that does not track runs ignores recording altogether and returns 0 without
    // calling the base class; the other path returns 1.
    if (!mTracksRuns)
        return false;
    ZDataMeasurement::BeginRecording(runId, groupKind, groupNumber, mode, startValue, flag, endLimit, live);
    ZData::IRepositoryInternals* repository = Repository();
    // The flag keeps the handler from being added twice when recordings begin in succession;
    // EndRecording removes it and clears the flag.
    if (repository != nullptr && !mWatchingManualTargets) {
        repository->ManualSamplingTargetsChanged.AddHandler(
            MakeDelegate(this, &ZCalculationMeasurement::OnManualSamplingTargetsChanged));
        mWatchingManualTargets = true;
    }
    if (!mDeferringEvents) {
        CreateAndComputeRun(runId, groupKind, groupNumber, live);
    } else {
        // While events are deferred the run's arguments are stored in an action instead of being
        // computed at once, so the order among queued data set events is kept.
        QueueDataSetEvent(kRecordAction, std::make_unique<ZPendingCreateAndComputeDataSetAction>(
                                             runId, groupKind, groupNumber, false, false, live));
    }
    return true;
}

void ZCalculationMeasurement::EndRecording(double endLimit)
{
    if (!mTracksRuns)
        return;
    // The live state ends before the scratch segment is committed, and the base class is told
    // last, while the recording data set is still at hand for both steps.
    if (mRecordingDataSet != nullptr) {
        mRecordingDataSet->SetLiveRecording(false);
        mRecordingDataSet->CommitScratchSegment();
    }
    if (ZData::IRepositoryInternals* repository = Repository();
        repository != nullptr && mWatchingManualTargets) {
        repository->ManualSamplingTargetsChanged.RemoveHandler(
            MakeDelegate(this, &ZCalculationMeasurement::OnManualSamplingTargetsChanged));
        mWatchingManualTargets = false;
    }
    ZDataMeasurement::EndRecording(endLimit);
}

void ZCalculationMeasurement::SetRecordingMode(double triggerTime, double secondTime, int32_t mode,
                                               double endLimit)
{
    // The change is passed on only while the present mode is 4; in any other mode the request is
    // ignored.
    if (mRecordingMode == 4)
        ZDataMeasurement::SetRecordingMode(triggerTime, secondTime, mode, endLimit);
}

bool ZCalculationMeasurement::CreateAndComputeRun(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                                  bool live)
{
    int32_t missing = 0;
    QUuid dataSetId;
    if (CanComputeRun(runId, groupKind, groupNumber, missing, dataSetId)) {
        // With hand-entered inputs an existing data set of the run is simply made current again;
        // nothing is set up or computed anew.
        ZDataSet* existing = groupKind == kRunGroup && mUserEnteredInput ? GetDataSet(runId) : nullptr;
        if (existing != nullptr) {
            mRecordingDataSet = existing;
        } else if (SetUpComputation(runId, groupNumber, false, ComputeSynchronously(runId))) {
            // The order is fixed: set-up first, because choosing the storages reads the sampling
            // interval from the computation's bundle; then the data set, because StartComputation
            // returns early without one; then the start.
            CreateCalculatedDataSet(runId, groupNumber, groupKind, missing, 1.0, true);
            StartComputation(GetDataSetBundle(runId), runId);
            ZData::IRepositoryInternals* repository = Repository();
            // The live or replay state is set after the start, since StartComputation may itself
            // have put the data set into replay.
            if (mSensorUser && mRecordingDataSet != nullptr && repository != nullptr && mRecording) {
                if (live)
                    mRecordingDataSet->SetLiveRecording(true);
                else
                    mRecordingDataSet->SetReplayRecording(true);
            }
        }
    } else {
        // One run waits at a time: the input data set that completes it starts its computation.
        mMissingInputs = missing;
        // A run is kept waiting only when inputs are known to be missing; a later one replaces it.
        // The method returns true in every case, so the result does not tell whether anything was
        // computed.
        if (mMissingInputs > 0)
            mPendingRun = ZCalcRun{runId, groupKind, groupNumber};
    }
    return true;
}

bool ZCalculationMeasurement::ComputeSynchronously(const QUuid& dataSetId) const
{
    // True only while the given data set is already the one recording live. CreateAndComputeRun
    // asks before creating the data set, so a run computed for the first time normally gets false
    // and its thread is not made synchronous.
    return mHold && mTracksRuns && mRecordingDataSet != nullptr &&
           mRecordingDataSet->GetDataSetID() == dataSetId && mRecordingDataSet->IsLiveRecording();
}
