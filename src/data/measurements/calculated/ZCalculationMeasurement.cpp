/*
 * Runs a measurement whose data sets are computed from a formula over other sources. SetExpression
 * tears down the old calculation, binds the new formula and either builds model data or goes
 * through UpdateCalculation, which analyses the formula's inputs, lists the runs and creates their
 * data sets. Running work is kept in mComputations by data set id, as a thread plus the bundle
 * that thread reads, and has to end thread first. TearDown empties the state shared by these steps
 * (references, runs, overrides, associations), so every rebuild starts with it. Deletions, unit
 * changes and stops work on the same map and the same expression pointer.
 */
#include "data/measurements/calculated/ZCalculationMeasurement.h"

#include "core/constants/ProcessConstants.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/ICalculationServices.h"
#include "data/api/IDebugTreeWriter.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/MeasurementEventArgs.h"
#include "data/measurements/SourceObjects.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/sets/TransactionRecord.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace {
// Keys until the engine start sets the language's names.
QString& ModelDataSetNameText()
{
    // A function-local static is built on the first call rather than at program load. The returned
    // reference lets the setter replace the text for all measurements at once.
    static QString text = kCalculationModelLabel;
    return text;
}

QString& DefaultDataSetNameText()
{
    static QString text = kCalculationSetLabel;
    return text;
}

// CreateDataSetWithStorages marks data sets of these group kinds as stored data. Kind 10 lies
// between them but is not one of them, so a range check would not do.
bool IsSnapshotGroup(int32_t groupKind)
{
    return groupKind == 8 || groupKind == 9 || groupKind == 11;
}
} // namespace

// Defaulted out of line, so the members are built and destroyed where this file's includes are
// visible.
ZCalcPendingEdits::ZCalcPendingEdits() = default;
ZCalcPendingEdits::~ZCalcPendingEdits() = default;

// ---- Construction ----

ZCalculationMeasurement::ZCalculationMeasurement(const QUuid& euid) : ZDataMeasurementBinding(euid)
{
    // The default constructor delegates here with a null id, so loaded and newly created
    // measurements both start with two fixed decimals.
    mNumberFormatter.SetFixedDecimals(2);
}

ZCalculationMeasurement::ZCalculationMeasurement() : ZCalculationMeasurement(QUuid()) {}

ZCalculationMeasurement::~ZCalculationMeasurement()
{
    // Deletions are announced at once on the way out.
    mDeferringEvents = false;
    // Has to come while mExpression is still set: it takes the inputs this measurement added back
    // out of the formula, and it ends the calculation threads before the data sets are deleted
    // below.
    TearDown(true, false);
    // Tested after TearDown on purpose, because TearDown sets the pointer to null when the formula
    // was destroyed earlier.
    if (mExpression != nullptr) {
        mExpression->ExpressionChanged.RemoveHandler(
            MakeDelegate(this, &ZCalculationMeasurement::OnExpressionChanged));
        mExpression = nullptr;
        mExpressionEvent = nullptr;
    }
    // The repository can outlive this object, so a handler left in its event would be called on
    // freed memory.
    if (mWatchingManualTargets) {
        if (ZData::IRepositoryInternals* repository = Repository()) {
            repository->ManualSamplingTargetsChanged.RemoveHandler(
                MakeDelegate(this, &ZCalculationMeasurement::OnManualSamplingTargetsChanged));
        }
        mWatchingManualTargets = false;
    }
    DeleteAllDataSets();
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
    mDataSetStates.clear();
    mSavedEdits.clear();
    mPendingTransactions.reset();
}

void ZCalculationMeasurement::RegisterSourceClass()
{
    SourceClassMaker maker;
    // Loading starts with a null id, while mCreate below passes the id it is given.
    maker.mLoad = [] { return new ZCalculationMeasurement; };
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        return new ZCalculationMeasurement(args.mID);
    };
    // The pointer is converted to the interface before it becomes a void pointer, since with
    // several base classes the interface can sit at another address than the object. Whoever takes
    // the result must cast it back to exactly ICalculationMeasurement. Null comes back for a
    // source of another class.
    maker.mHandOut = [](ZDataSource* source) -> void* {
        auto* calculation = dynamic_cast<ZCalculationMeasurement*>(source);
        return calculation != nullptr ? static_cast<ZData::ICalculationMeasurement*>(calculation) : nullptr;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::Calculation, std::move(maker));
}

// Replaces the shared text only; this call renames no data set that exists already.
void ZCalculationMeasurement::SetModelDataSetName(const QString& name)
{
    ModelDataSetNameText() = name;
}

void ZCalculationMeasurement::SetDefaultDataSetName(const QString& name)
{
    DefaultDataSetNameText() = name;
}

QString ZCalculationMeasurement::GetModelDataSetName()
{
    return ModelDataSetNameText();
}

QString ZCalculationMeasurement::GetDefaultDataSetName()
{
    return DefaultDataSetNameText();
}

// Looked up anew on each call and may be null, for instance while the repository is going away, so
// callers test the result.
ZData::IRepositoryInternals* ZCalculationMeasurement::Repository()
{
    return ZData::GetRepositoryInternals();
}

// ---- Per-class answers ----

bool ZCalculationMeasurement::IsPlainCalculation() const
{
    // False only when the formula reports a referenced range and the first flag is set. Without a
    // formula, or with just the second flag set, the answer is true.
    bool first = false;
    bool second = false;
    return !(mExpression != nullptr && mExpression->GetReferencedRangeInfo(first, second) && first);
}

bool ZCalculationMeasurement::IsRunParameter() const
{
    return mExpression != nullptr && mExpression->IsSingleValue();
}

bool ZCalculationMeasurement::GetStoredNamesPreference(bool& preferStored) const
{
    // The out value is false in every case; the setting itself travels in the return value.
    preferStored = false;
    return mStoredNamesPreference;
}

int32_t ZCalculationMeasurement::GetIndependentVariableType() const
{
    return mIndexBased ? 2 : mIndVarType;
}

int32_t ZCalculationMeasurement::GetIndependentSource(QUuid& sourceId) const
{
    // Index-based data has no source to name, so the id is cleared and kind 2 overrides whatever
    // the stored fields hold.
    if (mIndexBased) {
        sourceId = QUuid();
        return 2;
    }
    sourceId = mIndependentSourceId;
    return mIndependentSourceKind;
}

// The kind comes from the computation of the given data set, the source id from the whole
// measurement. A data set without a computation gets kind 0, yet the id is still filled in.
int32_t ZCalculationMeasurement::GetIndependentSource(const QUuid& dataSetId, QUuid& sourceId) const
{
    if (mIndexBased) {
        sourceId = QUuid();
        return 2;
    }
    sourceId = mIndependentSourceId;
    const auto it = mComputations.find(dataSetId);
    return it != mComputations.end() ? it->second.mIndependentKind : 0;
}

double ZCalculationMeasurement::GetRunSamplePeriod(const QUuid& dataSetId) const
{
    const auto it = mComputations.find(dataSetId);
    return it != mComputations.end() ? it->second.mRunSamplePeriod : 0.0;
}

// Answers the longest period among the inputs: with inputs at 0.1 and 0.5 the result is 0.5. One
// input that cannot be found, or is no data measurement, makes the whole answer 0.0, as does an
// empty reference list.
double ZCalculationMeasurement::GetSamplePeriod() const
{
    ZData::IRepositoryInternals* repository = Repository();
    if (mReferences.isEmpty() || repository == nullptr) {
        return 0.0;
    }
    double period = 0.0;
    for (const ZCalcDataInput& reference : mReferences) {
        ZData::IDataSource* source = repository->FindSource(reference.mSourceId);
        auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source);
        if (measurement == nullptr) {
            return 0.0;
        }
        double referencePeriod = measurement->GetSamplePeriod();
        // A reference tied to one data set uses that data set's own figure in place of the
        // source's.
        if (!reference.mDataSetId.isNull()) {
            ZDataMeasurement* object = SourceObjects::ToDataMeasurementObject(source);
            ZDataSet* dataSet = object != nullptr ? object->GetDataSet(reference.mDataSetId) : nullptr;
            if (dataSet == nullptr) {
                return 0.0;
            }
            referencePeriod = dataSet->GetRunSampleRate(0);
        }
        period = std::max(period, referencePeriod);
    }
    return period;
}

// One irregular or unresolvable input is enough for false. A reference tied to one data set only
// needs that data set to exist; the regularity is still asked of its measurement. With a
// repository but no references the loop has nothing to object to and the answer is true.
bool ZCalculationMeasurement::IsRegularlySampled() const
{
    bool irregular = false;
    bool other = false;
    if (mExpression != nullptr && mExpression->GetCumulativeInfo(irregular, other) && irregular) {
        return false;
    }
    ZData::IRepositoryInternals* repository = Repository();
    if (repository == nullptr) {
        return false;
    }
    for (const ZCalcDataInput& reference : mReferences) {
        ZData::IDataSource* source = repository->FindSource(reference.mSourceId);
        auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source);
        if (measurement == nullptr) {
            return false;
        }
        if (!reference.mDataSetId.isNull()) {
            ZDataMeasurement* object = SourceObjects::ToDataMeasurementObject(source);
            if (object == nullptr || object->GetDataSet(reference.mDataSetId) == nullptr) {
                return false;
            }
        }
        if (!measurement->IsRegularlySampled()) {
            return false;
        }
    }
    return true;
}

bool ZCalculationMeasurement::IsRegularlySampledInRun(const QUuid& dataSetId) const
{
    if (mExpression == nullptr) {
        return false;
    }
    bool irregular = false;
    bool other = false;
    if (mExpression->GetCumulativeInfo(irregular, other) && irregular) {
        return false;
    }
    // An existing data set decides by its own spacing, whatever the inputs say. The general answer
    // is used only for an id that has no data set.
    if (ZDataSet* dataSet = GetDataSet(dataSetId)) {
        return dataSet->HasFixedIndependentInterval();
    }
    return IsRegularlySampled();
}

void ZCalculationMeasurement::OnExperimentClearing()
{
    ZDataMeasurement::OnExperimentClearing();
    ClearAssociations();
}

bool ZCalculationMeasurement::SetHidden(bool hidden)
{
    const bool result = ZDataMeasurement::SetHidden(hidden);
    // Saving follows visibility on each call: hiding switches it off, and showing switches it on
    // whatever it was before.
    mSaveEnabled = !hidden;
    return result;
}

void ZCalculationMeasurement::SetCustomUnitString(const QString& text, bool flag)
{
    AroundUnitChange([&] { ZDataMeasurement::SetCustomUnitString(text, flag); });
}

void ZCalculationMeasurement::SetGenericTypeAndBaseUnit(int32_t genericType, UnitType baseUnit, bool setUnit,
                                                        bool flag)
{
    AroundUnitChange(
        [&] { ZDataMeasurement::SetGenericTypeAndBaseUnit(genericType, baseUnit, setUnit, flag); });
}

void ZCalculationMeasurement::SetGenericTypeWithCustomUnit(int32_t genericType, const QString& text,
                                                           bool flag)
{
    AroundUnitChange([&] { ZDataMeasurement::SetGenericTypeWithCustomUnit(genericType, text, flag); });
}

// The three unit setters hand their base class call to this method, so the formula is told before
// and after each change.
void ZCalculationMeasurement::AroundUnitChange(const std::function<void()>& change)
{
    // The formula's dependents watch this source while its unit changes, when anyone listens to it.
    ZCalculationSupport::ICalculationExpression* expression =
        BaseUnitChanged.HasHandlers() ? mExpression : nullptr;
    // The pointer is chosen once, before the change. The closing call with false therefore goes
    // out exactly when the opening call with true did, even if listeners come or go in between.
    if (expression != nullptr) {
        expression->ReleaseDataSourceId(GetEUID(), true);
    }
    change();
    if (expression != nullptr) {
        expression->ReleaseDataSourceId(GetEUID(), false);
    }
}

// ---- Data sets ----

void ZCalculationMeasurement::CreateDataSet(QUuid& id, const QString& nameTemplate, int32_t groupNumber,
                                            int32_t independentType)
{
    ZDataMeasurement::CreateDataSet(id, nameTemplate, groupNumber, independentType);
    // A null id after the base call means there is nothing to record or subscribe to.
    if (id.isNull()) {
        return;
    }
    // Without this entry GetCalcDataType would report the data set as computed.
    mDataSetStates[id] = kCreatedFromOutside;
    if (ZDataSet* dataSet = GetDataSet(id)) {
        SubscribeOwnDataSet(*dataSet);
    }
}

QUuid ZCalculationMeasurement::CreateDataSetWithStorages(int32_t groupKind, int32_t groupNumber,
                                                         const QUuid& id, const QString& name,
                                                         int32_t independentType, bool readOnly,
                                                         IDataStorage* independent, IDataStorage* dependent,
                                                         double zeroOffset)
{
    const QUuid made = ZDataMeasurement::CreateDataSetWithStorages(
        groupKind, groupNumber, id, name, independentType, readOnly, independent, dependent, zeroOffset);
    if (made.isNull()) {
        return made;
    }
    // Other group kinds get no entry and so read as computed.
    if (IsSnapshotGroup(groupKind)) {
        mDataSetStates[made] = kStoredData;
    }
    if (ZDataSet* dataSet = GetDataSet(made)) {
        SubscribeOwnDataSet(*dataSet);
    }
    return made;
}

void ZCalculationMeasurement::RegisterDataSet(ZDataSet* dataSet)
{
    if (dataSet == nullptr) {
        return;
    }
    ZDataMeasurement::RegisterDataSet(dataSet);
    SubscribeOwnDataSet(*dataSet);
}

// Clears the data while the handler is still attached, so a change notice raised by the clearing
// still reaches OnOwnDataSetChanged. The id is copied because the caller's reference may point
// into the data set that goes away.
void ZCalculationMeasurement::DeleteDataSet(const QUuid& dataSetId, bool undoable)
{
    const QUuid id = dataSetId;
    if (ZDataSet* dataSet = GetDataSet(id)) {
        dataSet->ClearData();
        UnsubscribeOwnDataSet(*dataSet);
    }
    ZDataMeasurement::DeleteDataSet(id, undoable);
}

// Calls the base class version directly, so the clearing step of DeleteDataSet is skipped, and
// unsubscribes first so that the removal does not come back as a change of an own data set.
void ZCalculationMeasurement::DeleteOwnDataSet(const QUuid& dataSetId, bool undoable)
{
    const QUuid id = dataSetId;
    if (ZDataSet* dataSet = GetDataSet(id)) {
        UnsubscribeOwnDataSet(*dataSet);
    }
    ZDataMeasurement::DeleteDataSet(id, undoable);
}

void ZCalculationMeasurement::DeleteCalculatedDataSet(const QUuid& dataSetId)
{
    DeleteOwnDataSet(dataSetId, false);
}

// Answers null unless the id belongs to a deleted data set. The subscription is made again because
// both ways of deleting take it off.
ZDataSet* ZCalculationMeasurement::BringBackDataSet(const QUuid& id)
{
    if (GetDeletedDataSet(id) == nullptr) {
        return nullptr;
    }
    ZDataMeasurement::UndeleteDataSet(id);
    ZDataSet* dataSet = GetDataSet(id);
    if (dataSet != nullptr) {
        SubscribeOwnDataSet(*dataSet);
    }
    return dataSet;
}

// Removing first keeps the handler from being attached twice: a data set can pass through here
// from its creation, from RegisterDataSet and from BringBackDataSet, and a double handler would
// process each change twice.
void ZCalculationMeasurement::SubscribeOwnDataSet(ZDataSet& dataSet)
{
    const auto handler = MakeDelegate(this, &ZCalculationMeasurement::OnOwnDataSetChanged);
    dataSet.mDataSetChangedEvent.RemoveHandler(handler);
    dataSet.mDataSetChangedEvent.AddHandler(handler);
}

void ZCalculationMeasurement::UnsubscribeOwnDataSet(ZDataSet& dataSet)
{
    dataSet.mDataSetChangedEvent.RemoveHandler(
        MakeDelegate(this, &ZCalculationMeasurement::OnOwnDataSetChanged));
}

// The map lists only exceptions, such as data sets created from outside or holding stored data; an
// unknown id reads as computed.
int32_t ZCalculationMeasurement::GetCalcDataType(const QUuid& dataSetId) const
{
    return mDataSetStates.value(dataSetId, kComputed);
}

bool ZCalculationMeasurement::IsSameDataSetEvent(const PendingEvent* queued, const PendingEvent* added) const
{
    if (queued == nullptr || added == nullptr) {
        return false;
    }
    // Only undelete and record actions are compared here, by run and compute flag. Two record
    // actions for the same run match when both compute, but not when only one does.
    const bool ownKind = queued->mKind == kUndeleteAction || queued->mKind == kRecordAction;
    if (!ownKind) {
        return ZDataMeasurement::IsSameDataSetEvent(queued, added);
    }
    if (queued->mKind != added->mKind) {
        return false;
    }
    // Arguments of another type turn into null here and count as different.
    const auto* first = dynamic_cast<const ZPendingCreateAndComputeDataSetAction*>(queued->mArgs.get());
    const auto* second = dynamic_cast<const ZPendingCreateAndComputeDataSetAction*>(added->mArgs.get());
    return first != nullptr && second != nullptr && first->RunId == second->RunId &&
           first->Compute == second->Compute;
}

// ---- ICommonCalculationSource ----

void ZCalculationMeasurement::SetExpression(ZCalculationSupport::ICalculationExpression* expression,
                                            bool updateNow, bool keepSubscriptions)
{
    // Kept so that a change of the independent type is announced once at the end, start compared
    // with finish, whatever happens in between.
    const int32_t oldIndVarType = mIndVarType;
    // Runs before the swap, because the inputs to take back were added to the old formula.
    TearDown(true, keepSubscriptions);
    // Setting the same formula again skips the rebinding, but the calculation below is still
    // rebuilt.
    if (expression != mExpression) {
        const auto handler = MakeDelegate(this, &ZCalculationMeasurement::OnExpressionChanged);
        if (mExpression != nullptr) {
            mExpression->ExpressionChanged.RemoveHandler(handler);
        }
        mExpression = expression;
        mExpressionEvent = nullptr;
        if (mExpression != nullptr) {
            mExpression->ExpressionChanged.AddHandler(handler);
            // Kept apart from the expression so that ForgetGoneExpression can ask about the event
            // without going through a formula that may be gone.
            mExpressionEvent = &mExpression->ExpressionChanged;
        }
    }
    mTrackingInputs = 0;
    // With a null formula nothing is built; the events at the end still go out.
    if (mExpression != nullptr) {
        bool firstFlag = false;
        bool secondFlag = false;
        const bool model = mExpression->GetReferencedRangeInfo(firstFlag, secondFlag);
        // Three cases follow. A model with either flag set is built from its range; otherwise a
        // valid formula is calculated, and is range-free when it is a model with both flags false;
        // anything else is detached. A model with a flag set never reaches the validity test.
        if (model && (firstFlag || secondFlag)) {
            mDataGroup = kModelDataGroup;
            if (mTracksRuns) {
                mTracksRuns = false;
                RaiseTracksRunsChanged(false);
            }
            ReadReferences();
            // The model is built from exactly one input. With none, or with two, the calculated
            // data sets are deleted instead.
            if (mReferences.size() == 1) {
                BuildModelDataSetFromRange();
                mIndependentSourceKind = 4;
                mIndependentSourceId = ModelChainEnd(mReferences.front().mSourceId);
            } else {
                DeleteAllCalculatedDataSets();
            }
        } else if (mExpression->IsValid(true)) {
            const bool rangeFree = model && !firstFlag && !secondFlag;
            mDataGroup = mExpression->GetSourceCategory();
            if (rangeFree) {
                // Overrides the category just taken from the formula, so a range-free model lands
                // in the same group as one built from a range.
                mDataGroup = kModelDataGroup;
                mIndependentSourceKind = 4;
            }
            if (updateNow) {
                // This tears down once more and fills the references, which is why they are looked
                // at only afterwards.
                UpdateCalculation(false);
                if (rangeFree && !mReferences.isEmpty()) {
                    mIndependentSourceId = ModelChainEnd(mReferences.front().mSourceId);
                }
            } else if (rangeFree) {
                // Without an update mReferences is still empty from the teardown, so the formula
                // is asked directly. The input objects it hands out belong to this caller and are
                // deleted below.
                QList<ZCalcDataInput*> inputs;
                mExpression->GetDataInputs(inputs);
                if (!inputs.isEmpty()) {
                    mIndependentSourceId = ModelChainEnd(inputs.front()->mSourceId);
                }
                qDeleteAll(inputs);
            }
        } else {
            // An invalid formula stays bound to its change event, while the data sets it had
            // computed are removed.
            ExpressionDetached();
            DeleteAllCalculatedDataSets();
        }
    }
    // Listeners are called only after the new state is complete, so they can query this
    // measurement from their handlers.
    if (ExpressionChanged.HasHandlers()) {
        ExpressionChanged.Raise(*this);
    }
    if (CalculationMeasurementChanged.HasHandlers()) {
        CalculationMeasurementChanged.Raise(*this);
    }
    if (mIndVarType != oldIndVarType) {
        RaiseIndependentTypeChanged(oldIndVarType, mIndVarType);
    }
}

// The event is raised by this measurement but carries the token of the other source. False means
// that source was not found and nothing was raised.
bool ZCalculationMeasurement::RaiseSourceTypeChanging(const QUuid& sourceId, int32_t newType)
{
    ZData::IRepositoryInternals* repository = Repository();
    ZData::IDataSource* source = repository != nullptr ? repository->FindSource(sourceId) : nullptr;
    if (source == nullptr) {
        return false;
    }
    ZData::ZDataSourceTypeChangingArgs args(source->GetDataToken(), newType);
    RaiseDataSourceTypeChanging(args);
    return true;
}

// Raises CalculationUpdated; the ExpressionChanged event is raised by SetExpression itself.
void ZCalculationMeasurement::RaiseExpressionChanged()
{
    if (CalculationUpdated.HasHandlers()) {
        CalculationUpdated.Raise(*this);
    }
}

void ZCalculationMeasurement::RaiseTracksRunsChanged(bool tracksRuns)
{
    ZData::ZDataSetsTrackRunsChangedEventArgs args(tracksRuns);
    RaiseDataSetsTrackRunsChanged(args);
}

void ZCalculationMeasurement::RaiseIndependentTypeChanged(int32_t oldType, int32_t newType)
{
    if (IndependentVariableTypeChanged.HasHandlers()) {
        ZData::ZIndependentVariableTypeChangedEventArgs args(oldType, newType);
        IndependentVariableTypeChanged.Raise(*this, args);
    }
}

// Follows single-input calculations down to where the values come from. If A is calculated from B
// alone and B from sensor S alone, the answer for A is S. A calculation with no formula, no input
// or several inputs ends the chain and is itself the answer; an id that cannot be found gives a
// null id.
QUuid ZCalculationMeasurement::ModelChainEnd(const QUuid& sourceId) const
{
    ZData::IRepositoryInternals* repository = Repository();
    QUuid id = sourceId;
    // A chain of calculations cannot be longer than the sources there are; a loop ends there too.
    for (int steps = 0; repository != nullptr && steps <= repository->DataSourceCount(); ++steps) {
        ZData::IDataSource* source = repository->FindSource(id);
        if (source == nullptr) {
            return QUuid();
        }
        if (source->GetDataSourceType() != DataMeasSourceType::Calculation) {
            return id;
        }
        auto* calculation = dynamic_cast<ZData::ICalculationMeasurement*>(source);
        ZCalculationSupport::ICalculationExpression* expression =
            calculation != nullptr ? calculation->GetExpression() : nullptr;
        if (expression == nullptr) {
            return id;
        }
        QList<ZCalcDataInput*> inputs;
        expression->GetDataInputs(inputs);
        const bool single = inputs.size() == 1;
        // Copied out before the inputs are deleted on the next line.
        const QUuid next = single ? inputs.front()->mSourceId : QUuid();
        qDeleteAll(inputs);
        if (!single) {
            return id;
        }
        id = next;
    }
    // Reached when the step limit ends a loop of calculations, or with no repository, in which
    // case the id comes back unchanged.
    return id;
}

// ---- Building and tearing down the calculation ----

void ZCalculationMeasurement::ForgetGoneExpression()
{
    // A formula destroyed while bound took its event along: it is forgotten instead of called.
    if (mExpression != nullptr && !HasJoined(mExpressionEvent)) {
        // The event lives in the formula, so both pointers go out of use together.
        mExpression = nullptr;
        mExpressionEvent = nullptr;
    }
}

// May run several times in a row, as when SetExpression goes on to UpdateCalculation: each undo
// step is guarded by a flag, an index or a list that is reset at the end, so nothing is undone
// twice.
void ZCalculationMeasurement::TearDown(bool clearAssociations, bool keepSubscriptions)
{
    // Comes first because later steps call the formula.
    ForgetGoneExpression();
    // Threads and bundles end before the references and run lists are emptied.
    RemoveAllComputations();
    if (!keepSubscriptions) {
        for (const auto& entry : mDataSets) {
            UnsubscribeOwnDataSet(*entry.second);
        }
    }
    ZData::IRepositoryInternals* repository = Repository();
    if (repository != nullptr) {
        for (const ZCalcDataInput& reference : mReferences) {
            ZData::IDataSource* source = repository->FindSource(reference.mSourceId);
            // The usage count is lowered only if mSensorUser is set. The flag is cleared below, so
            // a second teardown does not lower it again.
            if (source != nullptr && source->GetDataSourceType() == DataMeasSourceType::SensorMeasurement &&
                mSensorUser) {
                if (ZDataSource* object = SourceObjects::ToSourceObject(source)) {
                    object->DecrementUsageCount();
                }
            }
        }
    }
    // An index of -1 means no time input was added. Otherwise the input is removed again, so the
    // formula is left with its own inputs and a rebuild does not add a second one.
    if (mAddedReference != -1 && mExpression != nullptr && repository != nullptr) {
        mExpression->RemoveDataInput(mAddedReference, repository->GetMasterTimeToken().GetDataSourceID(),
                                     mIndependentColumn);
    }
    if (mAddedRunNumberReference != -1 && mExpression != nullptr) {
        mExpression->RemoveDataInput(mAddedRunNumberReference, FixedIds::kRunNumberParameterID, -1);
    }
    mReferences.clear();
    mRunInputs.clear();
    mResolvedInputs.clear();
    mRuns.clear();
    mInputOverrides.clear();
    mAddedReference = -1;
    mAddedRunNumberReference = -1;
    mSensorUser = false;
    if (clearAssociations) {
        ClearAssociations();
    }
}

void ZCalculationMeasurement::RemoveComputation(const QUuid& dataSetId)
{
    // A copy: the caller may pass the key of the entry erased here.
    const QUuid id = dataSetId;
    const auto it = mComputations.find(id);
    if (it == mComputations.end()) {
        return;
    }
    // Moved out and erased before the release, so code that runs during the release and looks up
    // this id finds no half-released entry.
    ZCalcDataSetComputation computation = std::move(it->second);
    mComputations.erase(it);
    // The thread reads the bundle: it ends before the bundle goes.
    computation.mThread.reset();
    ReleaseComputation(computation.mBundle, id);
}

void ZCalculationMeasurement::RemoveAllComputations()
{
    // Starts from the beginning each time, since removing an entry invalidates an iterator to it.
    // The loop ends because each call erases the entry it was given.
    while (!mComputations.empty()) {
        RemoveComputation(mComputations.begin()->first);
    }
}

void ZCalculationMeasurement::UpdateCalculation(bool restart)
{
    // Remembered because the rebuild can change the flag; a difference is announced once, at the
    // end.
    const bool tracksRuns = mTracksRuns;
    // A restart keeps the subscriptions to the own data sets, where a plain update drops them.
    TearDown(true, restart);
    bool firstFlag = false;
    bool secondFlag = false;
    const bool model = mExpression != nullptr && mExpression->GetReferencedRangeInfo(firstFlag, secondFlag);
    // A null formula also takes this branch. A model with either flag set takes neither branch: it
    // is only torn down here, and its data is built in SetExpression.
    if (!model) {
        ZData::IRepositoryInternals* repository = Repository();
        ZCalculationSupport::ICalculationServices* services =
            repository != nullptr ? repository->GetRepositoryObserver() : nullptr;
        // When the services take over the recalculation, the references are still analysed, but no
        // run list or run data sets are built here.
        const bool claimed = services != nullptr && services->RequestExternalRecalculation(GetEUID());
        AnalyseReferences();
        if (!claimed) {
            BuildRunList(restart);
            CreateRunDataSets(true, restart);
        }
    } else if (!firstFlag && !secondFlag) {
        BuildRangeFreeModelDataSet();
    }
    if (mTracksRuns != tracksRuns) {
        RaiseTracksRunsChanged(mTracksRuns);
    }
}

// ---- ICalculationMeasurement ----

bool ZCalculationMeasurement::CollectDataTokens(bool recurse, bool sensorsOnly, QList<ZDataToken>& tokens)
{
    ZData::IRepositoryInternals* repository = Repository();
    if (repository == nullptr) {
        return false;
    }
    // Tokens are appended to the caller's list, which the recursive calls share, so duplicates are
    // found across all levels.
    for (const ZCalcDataInput& reference : mReferences) {
        ZData::IDataSource* source = repository->FindSource(reference.mSourceId);
        if (source == nullptr) {
            continue;
        }
        const int32_t type = source->GetDataSourceType();
        // When recursing, a calculation is replaced by its inputs and its own token is not added.
        // Without recursion it is treated like any other source and passes unless only sensors are
        // wanted.
        if (recurse && type == DataMeasSourceType::Calculation) {
            if (auto* calculation = dynamic_cast<ZData::ICalculationMeasurement*>(source)) {
                calculation->CollectDataTokens(recurse, sensorsOnly, tokens);
            }
            continue;
        }
        if (sensorsOnly && type != DataMeasSourceType::SensorMeasurement) {
            continue;
        }
        ZDataToken token = source->GetDataToken();
        if (!reference.mDataSetId.isNull()) {
            token.SetDataSetID(reference.mDataSetId);
        }
        if (token.GetDataSourceID().isNull()) {
            continue;
        }
        // A token is known only if source, data set and unit type all match. A sensor referenced
        // once as a whole and once by a single data set therefore gives two tokens.
        const bool known = std::any_of(tokens.begin(), tokens.end(), [&token](const ZDataToken& other) {
            return other.GetDataSourceID() == token.GetDataSourceID() &&
                   other.GetDataSetID() == token.GetDataSetID() && other.GetUnitType() == token.GetUnitType();
        });
        if (!known) {
            tokens.append(token);
        }
    }
    return true;
}

void ZCalculationMeasurement::Recalculate(bool restart)
{
    if (mExpression == nullptr) {
        return;
    }
    // With no computation to reset, the whole calculation is rebuilt. The restart flag matters
    // only here.
    if (mComputations.empty()) {
        UpdateCalculation(restart);
        return;
    }
    // The ids are gathered first, so the loop that resets does not walk the map while ResetDataSet
    // works on its entries.
    QList<QUuid> ids;
    for (const auto& entry : mComputations) {
        ids.append(entry.first);
    }
    for (const QUuid& id : ids) {
        ResetDataSet(id, false);
    }
}

void ZCalculationMeasurement::BeginHold()
{
    // Holds nest: after two calls the first EndHold answers 1 and the hold stays, the second
    // answers 0 and lifts it.
    ++mHoldCount;
    mHold = true;
}

int32_t ZCalculationMeasurement::EndHold()
{
    --mHoldCount;
    if (mHoldCount <= 0) {
        mHold = false;
    }
    return mHoldCount;
}

bool ZCalculationMeasurement::StopCalculations()
{
    // The bundle is put into update mode before its thread is told to stop. The entries stay in
    // the map, so they are still there for a later reset or teardown.
    for (auto& entry : mComputations) {
        if (entry.second.mBundle != nullptr) {
            entry.second.mBundle->BeginUpdate();
        }
        if (entry.second.mThread != nullptr) {
            entry.second.mThread->Stop();
        }
    }
    ZData::IRepositoryInternals* repository = Repository();
    if (repository == nullptr) {
        return true;
    }
    // Goes on to the hidden calculated inputs and, through them, to their own hidden inputs. A
    // visible calculation is left running.
    for (const ZCalcDataInput& reference : mReferences) {
        ZData::IDataSource* source = repository->FindSource(reference.mSourceId);
        // A calculation that reads itself is stopped already.
        if (source == nullptr || source == static_cast<ZData::IDataSource*>(this) ||
            !IsCalculatedSourceType(source->GetDataSourceType()) || !source->IsHidden()) {
            continue;
        }
        if (auto* calculation = dynamic_cast<ZData::ICalculationMeasurement*>(source)) {
            calculation->StopCalculations();
        }
    }
    return true;
}

void ZCalculationMeasurement::DescribeBundle(ZData::IDebugTreeWriter* writer) const
{
    // Describes the first computation only, as a sample for the debug tree.
    if (mComputations.empty() || mComputations.begin()->second.mBundle == nullptr) {
        return;
    }
    mComputations.begin()->second.mBundle->BuildDebugTree(writer, -1);
}

// The calculation thread takes no values from outside its work orders: the tester's value has no
// computation to go to.
void ZCalculationMeasurement::ForwardTesterValue(double) {}

// The bundle still belongs to the computation, so the pointer must not be kept past
// RemoveComputation for this id. Null means the data set has no computation.
ZData::IDataBundlenD* ZCalculationMeasurement::GetDataSetBundle(const QUuid& dataSetId) const
{
    const auto it = mComputations.find(dataSetId);
    return it != mComputations.end() ? it->second.mBundle : nullptr;
}

QString ZCalculationMeasurement::GetOwnerName() const
{
    return QStringLiteral("ZCalculationMeasurement %1").arg(GetLongName(), 0, QLatin1Char(' '));
}

// ---- Hooks ----

void ZCalculationMeasurement::DeleteAllDataSetsHook()
{
    // The latest id is asked for again after each deletion, so the loop relies on a deleted data
    // set no longer being reported as the latest.
    for (QUuid id = GetDefaultLatestDataSetID(); !id.isNull(); id = GetDefaultLatestDataSetID()) {
        DeleteOwnDataSet(id, false);
    }
    // The data set it pointed to has just been deleted.
    mRecordingDataSet = nullptr;
}

void ZCalculationMeasurement::ReleaseComputation(ZData::IDataBundlenD* bundle, const QUuid& dataSetId)
{
    // The recording mark is taken off only if this very data set is being recorded, and even when
    // there is no bundle to release.
    if (mRecordingDataSet != nullptr && mRecordingDataSet->GetDataSetID() == dataSetId) {
        mRecordingDataSet->SetReplayRecording(false);
    }
    if (bundle == nullptr) {
        return;
    }
    bundle->BeginUpdate();
    // The handlers come off now because the repository deletes the bundle later; until then it
    // could still call this measurement.
    bundle->BundleDataChangedEvent.RemoveHandler(
        MakeDelegate(this, &ZCalculationMeasurement::OnBundleDataChanged));
    bundle->InputUnitChangedEvent.RemoveHandler(
        MakeDelegate(this, &ZCalculationMeasurement::OnInputUnitChanged));
    const auto handler = MakeDelegate(this, &ZCalculationMeasurement::OnInputIndependentTypeChanged);
    // Done while the bundle still lists its inputs, as this is where the measurements that hold
    // the handler are found.
    for (uint32_t input = 0; input < bundle->GetInputCount(); ++input) {
        if (auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(bundle->GetInputDataSource(input))) {
            measurement->IndependentVariableTypeChanged.RemoveHandler(handler);
        }
    }
    if (ZData::IRepositoryInternals* repository = Repository()) {
        repository->DeleteDataBundle(bundle);
    } else {
        // The repository is going: nothing would run its deferred deletion any more.
        ClassMakers::ReleaseDataBundle(bundle);
    }
}

// The computations go first, so no thread is still at work on a data set when it is deleted.
void ZCalculationMeasurement::Reset()
{
    TearDown(true, false);
    ExpressionDetached();
    DeleteAllDataSetsHook();
}

// Appends to the list without clearing it, and copies ids and group numbers rather than pointers,
// so the entries stay readable after a data set is deleted.
void ZCalculationMeasurement::ListComputedDataSets(QList<ZCalcRun>& runs, int32_t flags) const
{
    QList<ZDataSet*> dataSets;
    GetDataSets(dataSets, flags);
    for (const ZDataSet* dataSet : dataSets) {
        runs.append(
            ZCalcRun{dataSet->GetDataSetID(), dataSet->GetDataGroup(), dataSet->GetDataGroupNumber()});
    }
}

// ---- Associations ----

ZDataAssociation* ZCalculationMeasurement::AddAssociation(const QUuid& sourceId, const QUuid& dataSetId)
{
    ZData::IRepositoryInternals* repository = Repository();
    auto* input = repository != nullptr
                      ? dynamic_cast<ZData::IDataMeasurement*>(repository->FindSource(sourceId))
                      : nullptr;
    // An id that is unknown, or whose source is no data measurement, adds nothing and gives null.
    if (input == nullptr) {
        return nullptr;
    }
    auto association = std::make_unique<ZDataAssociation>(this);
    association->Attach(input);
    association->SetDataSetID(dataSetId);
    association->SetForwardAllDataChanges(true);
    mAssociations.push_back(std::move(association));
    // The association stays owned by the list. The pointer survives growth of the vector, which
    // moves only the owning pointers, but ends with ClearAssociations.
    return mAssociations.back().get();
}

void ZCalculationMeasurement::ClearAssociations()
{
    // Detached first: a notice raised while the list shrinks reaches no half-removed association.
    std::vector<std::unique_ptr<ZDataAssociation>> associations;
    // From here on the member list is empty, so a lookup made during a detach gets -1 from
    // IndexOfAssociation.
    associations.swap(mAssociations);
    for (auto& association : associations) {
        association->Detach();
    }
    mAssociationCount = 0;
}

// Compares addresses, not contents, so two associations with the same source and data set keep
// separate indexes.
int32_t ZCalculationMeasurement::IndexOfAssociation(const ZDataAssociation& association) const
{
    for (size_t i = 0; i < mAssociations.size(); ++i) {
        if (mAssociations[i].get() == &association) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}
