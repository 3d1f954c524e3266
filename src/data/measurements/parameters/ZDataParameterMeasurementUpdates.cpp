/*
 * Keeps a parameter measurement in step with the parameter manager and the repository. The
 * handlers first update infos, reference data sets and the number-or-text state, and then mostly
 * raise the measurement's own events. The two kinds take different paths: for a trial parameter a
 * trial is an info in mTrialInfoMap, for a run parameter it is a data set that gets rebuilt. The
 * shared state is mTextValueNumber: -2 before evaluation, 0 while all values are numbers,
 * otherwise the number under which a text value was found, with -1 for a value without a run.
 */
#include "data/measurements/parameters/ZDataParameterMeasurement.h"

#include "core/events/ZDelegate.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/FixedIdentifiers.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataParameterControl.h"
#include "data/measurements/parameters/ParameterMeasurements.h"
#include "data/parameters/ParameterValues.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"

#include <memory>

namespace {

// Can be null, so callers test the result before they use it.
ZDataParameterManager* Parameters()
{
    return ZDataParameterManager::GetInstance();
}

// Deletes through the interface pointer, which needs a virtual destructor in IDataInfo.
void DeleteInfo(ZData::IDataInfo* info)
{
    delete info;
}

} // namespace

// ---- Subscriptions ----

void ZDataParameterMeasurement::SubscribeToParameterEvents()
{
    // mSubscribed goes by reference so that the helper can keep it current; the third argument
    // chooses between linking and unlinking.
    ParameterMeasurements::LinkEvents(*this, mSubscribed, true, false);
}

void ZDataParameterMeasurement::UnsubscribeFromParameterEvents()
{
    ParameterMeasurements::LinkEvents(*this, mSubscribed, false, false);
}

// ---- Values typed in ----

void ZDataParameterMeasurement::OnParameterValueChanged(ZData::IDataParameterControl&,
                                                        ZData::ZDataParameterValueChangedEventArgs& args)
{
    if (args.mParameterId != GetEUID()) {
        return;
    }
    // Comes first so that the info of a first value is in its map before the notifications below.
    AddInfoOfFirstValue(args);
    // Must be read before OnValueChangedForType, which can change mTextValueNumber;
    // AdjustFixedDecimals needs the state from before this value.
    const bool wereNumbers = mTextValueNumber == kAllNumbers;
    // Number 0 marks a value without a run. It becomes -1 because 0 in mTextValueNumber means that
    // all values are numbers, so a text stored under 0 would be taken for the opposite.
    const int32_t number = args.mNumber == 0 ? -1 : static_cast<int32_t>(args.mNumber);
    OnValueChangedForType(args.mNewValue, number);
    if (mAutoDetectNumberFormat && GetDataType() == kNumbers) {
        int decimals = 0;
        ParameterValues::DecimalPlaces(args.mNewValue, decimals);
        AdjustFixedDecimals(decimals, wereNumbers);
    }
    if (DataSetSingletonValueChanged.HasHandlers()) {
        if (args.mGroupKind == ZData::ParameterGroupKind::Trial) {
            mTrialInfoMap.NotifyValueChanged(args.mGroupKind, args.mNumber);
        } else {
            mRunInfoMap.NotifyValueChanged(args.mGroupKind, args.mNumber);
        }
    }
    if (IsTrialKind()) {
        // A trial's first value also adds its runs to the all-runs listing.
        RefillAllDataSets();
        return;
    }
    const ZDataParameterManager* parameters = Parameters();
    const uint32_t trial =
        parameters != nullptr ? parameters->GetTrialOfRun(static_cast<int32_t>(args.mNumber)) : 0;
    // A nonzero trial also proves that the manager was found, so the pointer can be used without
    // another test.
    if (trial != 0) {
        UpdateTrialDataSet(parameters->GetTrialId(trial), trial);
    }
}

void ZDataParameterMeasurement::AddInfoOfFirstValue(const ZData::ZDataParameterValueChangedEventArgs& args)
{
    // Infos are made for the runs and trials that have values: the first value of one adds its info.
    const bool trialRow = args.mGroupKind == ZData::ParameterGroupKind::Trial;
    // No info is made for a value without a number or row id, for a row of the other kind, or for
    // the monitor run.
    if (args.mNumber == 0 || args.mRowKey.isNull() || trialRow != IsTrialKind() ||
        args.mNumber == ZDataParameterManager::kMonitorRunNumber) {
        return;
    }
    if (trialRow) {
        if (!mTrialInfoMap.Contains(args.mNumber)) {
            auto* info = new ZTrialParameterTrialInfo(Access(), args.mRowKey, args.mNumber);
            // Inserted before the event goes out, so a handler that looks the trial up finds it.
            mTrialInfoMap.Insert(args.mNumber, info);
            RaiseTrialEvent(TrialCreated, args.mRowKey, static_cast<int32_t>(args.mNumber), info, false);
        }
        return;
    }
    // A run may have got its info earlier, for example in BeginRecording; a second one would
    // replace it and announce the run twice.
    if (!mRunInfoMap.Contains(args.mNumber)) {
        auto* info = new ZRunParameterDataInfo(Access(), args.mRowKey, args.mNumber);
        mRunInfoMap.Insert(args.mNumber, info);
        ZData::ZDataSetAddedEventArgs added(args.mRowKey, ZData::ParameterGroupKind::Run,
                                            static_cast<int32_t>(args.mNumber), info);
        RaiseDataSetAdded(added);
    }
}

// Moves the number-or-text state on after one changed value. Say the state is 3: a number typed
// for run 5 changes nothing, as the text of run 3 remains. A number typed for run 3 starts a
// search; text found in run 7 makes the state 7, and no text found makes it 0 and reports the
// change from text to numbers.
void ZDataParameterMeasurement::OnValueChangedForType(const QVariant& value, int32_t number)
{
    const bool isNumber = ParameterValues::IsNumber(value);
    if (mTextValueNumber == kUnevaluated) {
        // The first evaluation looks at all values of the parameter, since this one alone cannot
        // show that the others are numbers.
        ReevaluateValueType(number);
        return;
    }
    if (mTextValueNumber == kAllNumbers) {
        if (!isNumber) {
            // One text value is enough to make the parameter text, so no search is needed.
            mTextValueNumber = number;
            MarkNumbers(false);
            RaiseDataTypeChanged(kNumbers, kText);
        }
        return;
    }
    // Only a change of the value that held the text, or of one without a run, can end the text.
    if ((number != mTextValueNumber && mTextValueNumber != -1) || !isNumber) {
        return;
    }
    // A parameter the manager does not know has no values that are not numbers.
    const ZDataParameterManager* parameters = Parameters();
    if (parameters == nullptr) {
        return;
    }
    int32_t textNumber = number;
    if (parameters->FindNonNumericValue(GetEUID(), textNumber) == ZData::ParameterResult::Done) {
        // The parameter is still text and only the remembered number moves, so neither the mark
        // nor the type event is due.
        mTextValueNumber = textNumber;
        return;
    }
    mTextValueNumber = kAllNumbers;
    MarkNumbers(true);
    RaiseDataTypeChanged(kText, kNumbers);
}

void ZDataParameterMeasurement::ReevaluateValueType(int32_t number)
{
    // A parameter the manager does not know has no values that are not numbers.
    const ZDataParameterManager* parameters = Parameters();
    // The state stays as it was; an unevaluated parameter is then evaluated at a later change.
    if (parameters == nullptr) {
        return;
    }
    int32_t textNumber = number;
    if (parameters->FindNonNumericValue(GetEUID(), textNumber) == ZData::ParameterResult::Done) {
        mTextValueNumber = textNumber;
        // The mark is changed before the event, so a handler that reads it from the manager gets
        // the new state.
        MarkNumbers(false);
        RaiseDataTypeChanged(kNotEvaluated, kText);
        return;
    }
    mTextValueNumber = kAllNumbers;
    MarkNumbers(true);
    // The old type is given as kNotEvaluated whatever the state was before, so a repeated
    // evaluation raises the event even when the type stays the same.
    RaiseDataTypeChanged(kNotEvaluated, kNumbers);
}

void ZDataParameterMeasurement::MarkNumbers(bool numbers)
{
    ZDataParameterManager* parameters = Parameters();
    if (parameters == nullptr) {
        return;
    }
    if (numbers) {
        parameters->SetParameterAttributeBits(GetEUID(), ZData::ParameterAttribute::Numeric);
    } else {
        parameters->ClearParameterAttributeBits(GetEUID(), ZData::ParameterAttribute::Numeric);
    }
}

void ZDataParameterMeasurement::RaiseDataTypeChanged(int32_t oldType, int32_t newType)
{
    if (DataTypeChanged.HasHandlers()) {
        ZData::ZDataTypeChangedEventArgs args(oldType, newType);
        DataTypeChanged.Raise(*this, args);
    }
}

// Keeps the decimals shown at the largest count among the values. With 2 decimals current, a value
// with 4 raises the count to 4 at once. With 4 current, a value with 2 makes the manager look for
// the maximum: if that is 3 the count drops to 3, if it is still 4 nothing changes. When the
// values were not all numbers before, the current count proves nothing and the manager is always
// asked.
void ZDataParameterMeasurement::AdjustFixedDecimals(int32_t decimals, bool wereNumbers)
{
    const int32_t current = mNumberFormatter.GetFixedDecimals();
    if (wereNumbers) {
        if (decimals > current) {
            ApplyFixedDecimals(decimals);
            return;
        }
        if (decimals == current) {
            return;
        }
    }
    // Fewer decimals here: the values may still need the current count elsewhere.
    const ZDataParameterManager* parameters = Parameters();
    if (parameters == nullptr) {
        return;
    }
    const int32_t maximum = parameters->GetParameterDecimalPlaces(GetEUID());
    // Without a difference no formatter event is raised.
    if (maximum != current) {
        ApplyFixedDecimals(maximum);
    }
}

void ZDataParameterMeasurement::ApplyFixedDecimals(int32_t decimals)
{
    // Straight into the formatter: SetNumberFormatter would end the automatic decimals.
    const ZNumberFormatter old = mNumberFormatter;
    ZNumberFormatter changed = mNumberFormatter;
    changed.SetFixedDecimals(decimals);
    mNumberFormatter = changed;
    // Carries the copy taken before the change together with the new formatter, so handlers can
    // compare the two.
    ZData::ZNumberFormatterChangedEventArgs args(old, mNumberFormatter);
    RaiseNumberFormatterChanged(args);
}

// ---- Runs removed and restored in the parameter manager ----

uint32_t ZDataParameterMeasurement::TrialOfRunRow(ZData::ZDataParameterRowChangedEventArgs& args,
                                                  QUuid& trialId)
{
    return ParameterMeasurements::UpdateTrialOfRunRow(*this, args, trialId, kReferenceMode);
}

void ZDataParameterMeasurement::OnRunRowsChanged(ZData::IDataParameterControl&,
                                                 ZData::ZDataParameterRowChangedEventArgs&)
{
    RefillAllDataSets();
}

void ZDataParameterMeasurement::OnRunRowDeleted(ZData::IDataParameterControl&,
                                                ZData::ZDataParameterRowChangedEventArgs& args)
{
    QUuid trialId;
    const uint32_t trial = TrialOfRunRow(args, trialId);
    RefillAllDataSets();
    const auto row = static_cast<int32_t>(args.mNumber);
    // A removed row brings no new value. If the state is 5 and run 5 goes, its text is gone and
    // the remaining values have to be searched. If the state is 7 and run 5 goes, the text of run
    // 7 still decides and neither branch runs.
    if (row == mTextValueNumber) {
        // "0" makes the check of every value that is left.
        OnValueChangedForType(QVariant(QStringLiteral("0")), row);
    } else if (mTextValueNumber == kAllNumbers) {
        ReevaluateValueType(row);
    }
    // Raised last, when listings and value type are already up to date. Trial 0 means that no
    // trial could be read, so there is nothing to report.
    if (trial != 0) {
        RaiseTrialEvent(TrialRunRemoved, trialId, static_cast<int32_t>(trial), nullptr, true);
    }
}

void ZDataParameterMeasurement::OnRunRowRestored(ZData::IDataParameterControl&,
                                                 ZData::ZDataParameterRowChangedEventArgs& args)
{
    QUuid trialId;
    const uint32_t trial = TrialOfRunRow(args, trialId);
    RefillAllDataSets();
    // The returning run can bring text back, so the values are evaluated again whatever the state
    // was.
    ReevaluateValueType(static_cast<int32_t>(args.mNumber));
    RaiseTrialEvent(TrialRunAdded, trialId, static_cast<int32_t>(trial), nullptr, false);
}

// ---- Trials of the repository ----

void ZDataParameterMeasurement::OnTrialCreated(ZData::IRepository&, ZData::TrialEventArgs& args)
{
    RefillAllDataSets();
    const auto number = static_cast<uint32_t>(args.mTrialNumber);
    // For a run parameter the new trial is a data set to fill, and the repository's arguments are
    // passed on unchanged.
    if (!IsTrialKind()) {
        UpdateTrialDataSet(args.mTrialID, number);
        if (TrialCreated.HasHandlers()) {
            TrialCreated.Raise(*this, args);
        }
        return;
    }
    // A trial parameter reports the trial with its own info; when the helper returns none, no
    // event is raised.
    if (ZTrialParameterTrialInfo* info =
            ParameterMeasurements::AddTrialInfo(mTrialInfoMap, Access(), args.mTrialID, args.mTrialNumber)) {
        RaiseTrialEvent(TrialCreated, args.mTrialID, args.mTrialNumber, info, args.mKeepForUndo);
    }
}

void ZDataParameterMeasurement::OnTrialDeleting(ZData::IRepository&, ZData::TrialEventArgs& args)
{
    if (!IsTrialKind()) {
        if (TrialDeleting.HasHandlers()) {
            TrialDeleting.Raise(*this, args);
        }
        return;
    }
    // Only looked up, not taken out: the info stays in the map until OnTrialDeleted.
    if (ZTrialParameterTrialInfo* info = mTrialInfoMap.GetDataInfoByID(args.mTrialID)) {
        RaiseTrialEvent(TrialDeleting, args.mTrialID, args.mTrialNumber, info, args.mKeepForUndo);
    }
}

void ZDataParameterMeasurement::OnTrialDeleted(ZData::IRepository&, ZData::TrialEventArgs& args)
{
    RefillAllDataSets();
    if (!IsTrialKind()) {
        // Acts on run infos only: the trial's data set stays for the trial's return.
        DeleteDataSet(args.mTrialID, args.mKeepForUndo);
        RaiseTrialEvent(TrialDeleted, args.mTrialID, args.mTrialNumber, nullptr, args.mKeepForUndo);
        return;
    }
    ZTrialParameterTrialInfo* info = mTrialInfoMap.TakeByDataSetID(args.mTrialID, args.mKeepForUndo);
    if (info == nullptr) {
        return;
    }
    RaiseTrialEvent(TrialDeleted, args.mTrialID, args.mTrialNumber, info, args.mKeepForUndo);
    // Deleted only after the event, because the handlers receive the pointer. They must not keep
    // it when the deletion cannot be undone.
    if (!args.mKeepForUndo) {
        DeleteInfo(info);
    }
}

void ZDataParameterMeasurement::OnTrialRestored(ZData::IRepository&, ZData::TrialEventArgs& args)
{
    RefillAllDataSets();
    const auto number = static_cast<uint32_t>(args.mTrialNumber);
    if (!IsTrialKind()) {
        UndeleteDataSet(args.mTrialID);
        // Brought up to date before TrialRestored, so that handlers do not read the trial's old
        // content.
        UpdateTrialDataSet(args.mTrialID, number);
        RaiseTrialEvent(TrialRestored, args.mTrialID, args.mTrialNumber, nullptr, args.mKeepForUndo);
        return;
    }
    if (ZTrialParameterTrialInfo* info = ParameterMeasurements::RestoreTrialInfo(
            mTrialInfoMap, Access(), args.mTrialID, args.mTrialNumber)) {
        RaiseTrialEvent(TrialRestored, args.mTrialID, args.mTrialNumber, info, args.mKeepForUndo);
    }
}

void ZDataParameterMeasurement::OnRunMovedToTrial(ZData::IRepository&, ZData::ZRunMovedToTrialEventArgs& args)
{
    RefillAllDataSets();
    // Moving a run changes no trial info, so the trial kind needs only the refill; the run kind
    // also has data sets per trial to update.
    if (!IsTrialKind()) {
        ParameterMeasurements::UpdateTrialsOfMovedRun(*this, args, kReferenceMode);
    }
}

// ---- Runs of the repository ----

int32_t ZDataParameterMeasurement::BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                                  int32_t mode, double startValue, bool flag, double endLimit,
                                                  bool live)
{
    // The base class's result is returned on every path below; adding the info does not change it.
    const int32_t result =
        Binding::BeginRecording(runId, groupKind, groupNumber, mode, startValue, flag, endLimit, live);
    // Also protects the cast below: a group number of -1 would become run 4294967295.
    if (groupNumber <= 0 || runId.isNull()) {
        return result;
    }
    const auto run = static_cast<uint32_t>(groupNumber);
    // The run can already be known, for example when a value was typed in for it before recording
    // began.
    if (mRunInfoMap.Contains(run)) {
        return result;
    }
    auto* info = new ZRunParameterDataInfo(Access(), runId, run);
    mRunInfoMap.Insert(run, info);
    // While events are deferred only the added event is queued. The refill and the update of the
    // current trial then happen in OnDataSetEventDelivered, not here.
    if (IsDeferringDataSetEvents()) {
        QueueDataSetEvent(kAddedEvent, std::make_unique<ZData::ZDataSetAddedEventArgs>(runId, groupKind,
                                                                                       groupNumber, info));
        return result;
    }
    ZData::ZDataSetAddedEventArgs args(runId, groupKind, groupNumber, info);
    RaiseDataSetAdded(args);
    RefillAllDataSets();
    QUuid trialId;
    int32_t trial = 0;
    UpdateCurrentTrialDataSet(trialId, trial);
    return result;
}

void ZDataParameterMeasurement::OnDataSetEventDelivered(int32_t kind)
{
    // The range test relies on the event kinds from kAddedEvent to kUndeletedEvent being
    // consecutive numbers.
    if (kind < kAddedEvent || kind > kUndeletedEvent) {
        return;
    }
    RefillAllDataSets();
    if (kind == kAddedEvent) {
        QUuid trialId;
        int32_t trial = 0;
        // Fills in both variables, which the event below needs, so the order of the two calls
        // matters.
        UpdateCurrentTrialDataSet(trialId, trial);
        RaiseTrialEvent(TrialRunAdded, trialId, trial, nullptr, false);
    }
}

void ZDataParameterMeasurement::DeleteDataSet(const QUuid& id, bool undoable)
{
    if (mDeletingAll) {
        ZDataMeasurement::DeleteDataSet(id, undoable);
        return;
    }
    // An id that belongs to no run info yields null, and nothing is deleted or reported.
    ZRunParameterDataInfo* info = mRunInfoMap.TakeByDataSetID(id, undoable);
    if (info == nullptr) {
        return;
    }
    ZData::ZDataSetDeletedEventArgs args(id, info, undoable);
    RaiseDataSetDeleted(args);
    // Freed after the event, whose arguments point to the info. An undoable deletion leaves the
    // info alive.
    if (!undoable) {
        DeleteInfo(info);
    }
}

void ZDataParameterMeasurement::UndeleteDataSet(const QUuid& id)
{
    ZRunParameterDataInfo* info = ParameterMeasurements::RestoreRunInfo(mRunInfoMap, Access(), id);
    // Null means that no run info came back for the id, so no event is raised.
    if (info == nullptr) {
        return;
    }
    ZData::ZDataSetUndeletedEventArgs args(id, info);
    RaiseDataSetUndeleted(args);
}
