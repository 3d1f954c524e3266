// The histogram's measurement input lives in its source bundle: questions about it are passed there,
// and the source's events are raised again on the histogram.
#include "data/adapters/IInputOwner.h"
#include "data/analysis/SelectionEventArgs.h"
#include "data/bundles/ZDataBundleHistogram.h"

namespace {

// What the count input reports as its source type and unit once a source bundle exists.
constexpr uint32_t kCountSourceType = 1003;
// GetInputUnit also answers with this value for input 0 while no source bundle exists, not just
// for the count input.
constexpr UnitType kCountUnit = 256;

} // namespace

// ---- events of the source bundle ----

void ZDataBundleHistogram::JoinSourceEvents()
{
    // The source bundle must be set before this runs, since the pointer is used here without a
    // null test. Each delegate is bound to this histogram, and its handler raises the matching
    // event here.
    mSourceBundle->BundleDataChangedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceDataChanged));
    // JoinSetInputEvents adds a second handler to this same event. Once both are joined, one
    // deletion in the source is raised twice on the histogram: here with the source's own input
    // index, there with index 1.
    mSourceBundle->InputDataSourceDeletedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceDataSourceDeleted));
    mSourceBundle->InputDataSourceRestoredEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceDataSourceRestored));
    mSourceBundle->InputDataSetAddedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceDataSetAdded));
    mSourceBundle->InputDataSourceChangedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceDataSourceChanged));
    // Joined here rather than in JoinSetInputEvents, so data set changes are passed on even before
    // the first SetInputSource; the deleted and restored events of a data set wait for that call.
    mSourceBundle->InputDataSetChangedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceDataSetChanged));
    mSourceBundle->InputNumberFormatterChangedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceFormatterChanged));
    mSourceBundle->InputDataSourceReplacedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceDataSourceReplaced));
}

// Called from SetInputSource after its null test; the source pointer is used here without another
// one.
void ZDataBundleHistogram::JoinSetInputEvents()
{
    // A second subscription of the same handler is ignored, so every SetInputSource may call this.
    mSourceBundle->InputDataSourceDeletedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceDataSourceDeletedAsCounts));
    mSourceBundle->InputDataSetDeletedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceDataSetDeleted));
    mSourceBundle->InputDataSetRestoredEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceDataSetRestored));
    // One delegate serves all four selection events, so OnSourceSelection runs alike whether a
    // selection is added, activated, deactivated or removed.
    const auto selection = MakeDelegate(this, &ZDataBundleHistogram::OnSourceSelection);
    mSourceBundle->SelectionAddedEvent.AddHandler(selection);
    mSourceBundle->SelectionActivatedEvent.AddHandler(selection);
    mSourceBundle->SelectionDeactivatedEvent.AddHandler(selection);
    mSourceBundle->SelectionRemovedEvent.AddHandler(selection);
    // The two unit events differ in cost: a change of the source unit counts the values again, a
    // change of the unit is just passed on.
    mSourceBundle->InputSourceUnitChangedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceSourceUnitChanged));
    mSourceBundle->InputUnitChangedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleHistogram::OnSourceUnitChanged));
}

// Brings the counts up to date first and raises the event afterwards. The short path needs all
// four conditions: both kinds are Appended, the reason is MeasurementDataChanged and mFlag is not
// set. An append with mFlag set, for example, takes the full recount.
void ZDataBundleHistogram::OnSourceDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
{
    // Rows recorded after the last ones read only add to the counts; any other change counts afresh.
    const bool recorded = args.mChangeKind == DataChangeKind::Appended &&
                          args.mRequestKind == DataChangeKind::Appended &&
                          args.mReason == DataChangeReason::MeasurementDataChanged && !args.mFlag;
    if (recorded) {
        CountAppendedValues();
    } else {
        Rebin();
    }
    // Raised after counting, so that a listener reading the histogram from its handler finds the
    // new counts. The source's own argument object is passed on, not a copy.
    RaiseBundleDataChanged(args);
}

void ZDataBundleHistogram::OnSourceDataSourceDeleted(ZData::IDataBundle&,
                                                     ZData::ZInputDataSourceDeletedEventArgs& args)
{
    RaiseInputDataSourceDeleted(args);
}

// Raises a deletion in the source a second time, as one of the histogram's input 1, whatever index
// the source gave. OnSourceDataSourceDeleted passes on the same event with its index unchanged.
void ZDataBundleHistogram::OnSourceDataSourceDeletedAsCounts(ZData::IDataBundle&,
                                                             ZData::ZInputDataSourceDeletedEventArgs& args)
{
    // A copy is changed because the arguments come by reference: writing the index into the
    // original would show it to the source's other handlers as well.
    ZData::ZInputDataSourceDeletedEventArgs counts(args);
    counts.mInputIndex = 1;
    RaiseInputDataSourceDeleted(counts);
}

// Reported for input 1 alone, with no second handler here that keeps the source's index. As with
// the other renumbered events, the index is set on a copy.
void ZDataBundleHistogram::OnSourceDataSetDeleted(ZData::IDataBundle&,
                                                  ZData::ZInputDataSetDeletedEventArgs& args)
{
    ZData::ZInputDataSetDeletedEventArgs counts(args);
    counts.mInputIndex = 1;
    RaiseInputDataSetDeleted(counts);
}

void ZDataBundleHistogram::OnSourceDataSourceRestored(ZData::IDataBundle&,
                                                      ZData::ZInputDataSourceChangedEventArgs& args)
{
    RaiseInputDataSourceRestored(args);
}

void ZDataBundleHistogram::OnSourceDataSetAdded(ZData::IDataBundle&,
                                                ZData::ZInputDataSetChangedEventArgs& args)
{
    RaiseInputDataSetAdded(args);
}

// A restored data set is reported for the same input as its deletion, index 1, so listeners can
// pair the two events.
void ZDataBundleHistogram::OnSourceDataSetRestored(ZData::IDataBundle&,
                                                   ZData::ZInputDataSetChangedEventArgs& args)
{
    ZData::ZInputDataSetChangedEventArgs counts(args);
    counts.mInputIndex = 1;
    RaiseInputDataSetRestored(counts);
}

void ZDataBundleHistogram::OnSourceDataSourceChanged(ZData::IDataBundle&,
                                                     ZData::ZInputDataSourceChangedEventArgs& args)
{
    RaiseInputDataSourceChanged(args);
}

// Listeners see the change at input 1: a source event with index 0 leaves here with index 1, while
// the source's arguments keep 0.
void ZDataBundleHistogram::OnSourceDataSetChanged(ZData::IDataBundle&,
                                                  ZData::ZInputDataSetChangedEventArgs& args)
{
    ZData::ZInputDataSetChangedEventArgs counts(args);
    counts.mInputIndex = 1;
    RaiseInputDataSetChanged(counts);
}

void ZDataBundleHistogram::OnSourceFormatterChanged(ZData::IDataBundle&,
                                                    ZData::ZInputNumberFormatterChangedEventArgs& args)
{
    RaiseInputNumberFormatterChanged(args);
}

void ZDataBundleHistogram::OnSourceDataSourceReplaced(ZData::IDataBundle&,
                                                      ZData::ZInputDataSourceReplacedEventArgs& args)
{
    RaiseInputDataSourceReplaced(args);
}

// The recount comes before the event, in the same order as in OnSourceDataChanged, so listeners do
// not read counts made under the former source unit.
void ZDataBundleHistogram::OnSourceSourceUnitChanged(ZData::IDataBundle&,
                                                     ZData::ZInputUnitChangedEventArgs& args)
{
    Rebin();
    RaiseInputSourceUnitChanged(args);
}

void ZDataBundleHistogram::OnSourceUnitChanged(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args)
{
    RaiseInputUnitChanged(args);
}

// ---- passed to the source bundle ----

void ZDataBundleHistogram::SetInputSource(uint32_t, const ZDataToken& token)
{
    // Without a source bundle the token is dropped: nothing is kept for a bundle set later.
    if (mSourceBundle == nullptr) {
        return;
    }
    // The histogram's input index is ignored, and the token goes to the source's input 0. This
    // must come before Rebin, which would otherwise count the former input's values. On the first
    // call the handlers are joined just after it, so they miss events raised by this assignment;
    // on later calls they are already in place.
    mSourceBundle->SetInputSource(0, token);
    JoinSetInputEvents();
    Rebin();
}

void ZDataBundleHistogram::DisconnectInput(uint32_t input)
{
    if (mSourceBundle != nullptr) {
        mSourceBundle->DisconnectInput(input);
    }
}

bool ZDataBundleHistogram::AddInputAdapter(uint32_t input, ZDataAdapter* adapter)
{
    return mSourceBundle != nullptr && mSourceBundle->AddInputAdapter(input, adapter);
}

void ZDataBundleHistogram::SetInputDataSet(uint32_t input, const QUuid& dataSetId)
{
    if (mSourceBundle != nullptr) {
        mSourceBundle->SetInputDataSet(input, dataSetId);
    }
}

// The index is ignored, as in SetInputSource: whichever input is named, tracking is cleared on the
// source's input 0.
void ZDataBundleHistogram::ClearInputTracking(uint32_t)
{
    if (mSourceBundle != nullptr) {
        mSourceBundle->ClearInputTracking(0);
    }
}

void ZDataBundleHistogram::SetInputTrackLatest(uint32_t)
{
    if (mSourceBundle != nullptr) {
        mSourceBundle->SetInputTrackLatest(0);
    }
}

bool ZDataBundleHistogram::IsInputTracking(uint32_t input) const
{
    return mSourceBundle != nullptr && mSourceBundle->IsInputTracking(input);
}

void ZDataBundleHistogram::SetInputTrackingMode(uint32_t input, int32_t mode)
{
    if (mSourceBundle != nullptr) {
        mSourceBundle->SetInputTrackingMode(input, mode);
    }
}

int32_t ZDataBundleHistogram::GetInputTrackingMode(uint32_t input) const
{
    return mSourceBundle != nullptr ? mSourceBundle->GetInputTrackingMode(input) : 0;
}

// Without a source bundle the answer is 0 and the base class is not asked, unlike in
// SetAllInputsFixed.
uint32_t ZDataBundleHistogram::SetAllInputTrackingMode(int32_t mode)
{
    return mSourceBundle != nullptr ? mSourceBundle->SetAllInputTrackingMode(mode) : 0;
}

int32_t ZDataBundleHistogram::GetAllInputTrackingMode() const
{
    return mSourceBundle != nullptr ? mSourceBundle->GetAllInputTrackingMode() : 0;
}

// With a source bundle its inputs are the ones changed, and the base class is left alone; without
// one the base class does the work. IsAllInputTrackingLatest chooses in the same way, so both
// speak of the same inputs.
uint32_t ZDataBundleHistogram::SetAllInputsFixed(bool fixed)
{
    return mSourceBundle != nullptr ? mSourceBundle->SetAllInputsFixed(fixed)
                                    : ZDataBundle::SetAllInputsFixed(fixed);
}

bool ZDataBundleHistogram::IsAllInputTrackingLatest() const
{
    return mSourceBundle != nullptr ? mSourceBundle->IsAllInputTrackingLatest()
                                    : ZDataBundle::IsAllInputTrackingLatest();
}

// Every input that IsMeasurementInput accepts is answered from the source's input 0; any other
// gives false. The null test comes first and guards the calls after it.
bool ZDataBundleHistogram::InputHasSource(uint32_t input) const
{
    return mSourceBundle != nullptr && IsMeasurementInput(input) && mSourceBundle->InputHasSource(0);
}

bool ZDataBundleHistogram::IsInputConnected(uint32_t input) const
{
    return mSourceBundle != nullptr && IsMeasurementInput(input) && mSourceBundle->IsInputConnected(0);
}

ZDataToken ZDataBundleHistogram::GetInputDataTokenAt(uint32_t input) const
{
    // The conditional operator binds more loosely than &&, so both tests together choose between
    // the source's token and a default one.
    return mSourceBundle != nullptr && IsMeasurementInput(input) ? mSourceBundle->GetInputDataTokenAt(0)
                                                                 : ZDataToken();
}

ZDataToken ZDataBundleHistogram::GetInputDataToken(uint32_t input) const
{
    return mSourceBundle != nullptr && IsMeasurementInput(input) ? mSourceBundle->GetInputDataToken(0)
                                                                 : ZDataToken();
}

ZDataToken ZDataBundleHistogram::GetInputRecoverableToken(uint32_t input, bool recover) const
{
    return mSourceBundle != nullptr && IsMeasurementInput(input)
               ? mSourceBundle->GetInputRecoverableToken(0, recover)
               : ZDataToken();
}

ZDataToken ZDataBundleHistogram::GetInputSourceToken(uint32_t input) const
{
    // Tests for index 0 instead of asking IsMeasurementInput, so input 1 gets a default token here
    // even when a source exists.
    return mSourceBundle != nullptr && input == 0 ? mSourceBundle->GetInputSourceToken(0) : ZDataToken();
}

bool ZDataBundleHistogram::ApplyInputAdapterChange(uint32_t input, const ZDataAdapterDescriptor& descriptor)
{
    // For another input, or without a source, the answer is false and the descriptor is not
    // applied.
    return mSourceBundle != nullptr && input == 0 && mSourceBundle->ApplyInputAdapterChange(0, descriptor);
}

QString ZDataBundleHistogram::GetInputUnitString(uint32_t input) const
{
    return mSourceBundle != nullptr ? mSourceBundle->GetInputUnitString(input) : QString();
}

UnitType ZDataBundleHistogram::GetInputUnit(uint32_t input) const
{
    return mSourceBundle != nullptr && input == 0 ? mSourceBundle->GetInputUnit(0) : kCountUnit;
}

// The formatter of input 0 is kept by the source when there is one, the others by the base class.
// The getter and the reset make the same choice and must keep doing so, or a formatter would be
// set in one place and read from another. One set on input 0 before a source exists goes to the
// base class, and the getter stops reading it there once a source is set.
void ZDataBundleHistogram::SetInputNumberFormatter(uint32_t input, const ZNumberFormatter& formatter)
{
    if (mSourceBundle != nullptr && input == 0) {
        mSourceBundle->SetInputNumberFormatter(0, formatter);
    } else {
        ZDataBundle::SetInputNumberFormatter(input, formatter);
    }
}

ZNumberFormatter ZDataBundleHistogram::GetInputNumberFormatter(uint32_t input) const
{
    return mSourceBundle != nullptr && input == 0 ? mSourceBundle->GetInputNumberFormatter(0)
                                                  : ZDataBundle::GetInputNumberFormatter(input);
}

ZNumberFormatter ZDataBundleHistogram::GetSourceNumberFormatter(uint32_t input) const
{
    return mSourceBundle != nullptr && input == 0 ? mSourceBundle->GetSourceNumberFormatter(0)
                                                  : ZDataBundle::GetSourceNumberFormatter(input);
}

void ZDataBundleHistogram::ResetInputNumberFormatter(uint32_t input)
{
    if (mSourceBundle != nullptr && input == 0) {
        mSourceBundle->ResetInputNumberFormatter(0);
    } else {
        ZDataBundle::ResetInputNumberFormatter(input);
    }
}

// With a source, input 0 gives the source's type, input 1 gives 1003 and input 2 goes to the base
// class. Without a source all inputs go to the base class, input 1 included.
uint32_t ZDataBundleHistogram::GetInputSourceType(uint32_t input) const
{
    if (mSourceBundle != nullptr && input == 0) {
        return mSourceBundle->GetInputSourceType(0);
    }
    if (mSourceBundle != nullptr && input == 1) {
        return kCountSourceType;
    }
    return ZDataBundle::GetInputSourceType(input);
}

ZData::ISensorMeasurement* ZDataBundleHistogram::GetInputSensorMeasurement(uint32_t input) const
{
    return mSourceBundle != nullptr && input == 0 ? mSourceBundle->GetInputSensorMeasurement(0) : nullptr;
}

ZData::IDataSource* ZDataBundleHistogram::GetInputDataSource(uint32_t input) const
{
    return mSourceBundle != nullptr && IsMeasurementInput(input) ? mSourceBundle->GetInputDataSource(0)
                                                                 : nullptr;
}

ZData::IDataInfo* ZDataBundleHistogram::GetInputDataInfo(uint32_t input) const
{
    return mSourceBundle != nullptr && input == 1 ? mSourceBundle->GetInputDataInfo(0) : nullptr;
}

void ZDataBundleHistogram::SetSelectionScope(const QUuid& scopeId)
{
    if (mSourceBundle != nullptr) {
        mSourceBundle->SetSelectionScope(scopeId);
    }
}

QUuid ZDataBundleHistogram::GetSelectionScopeId() const
{
    return mSourceBundle != nullptr ? mSourceBundle->GetSelectionScopeId() : QUuid();
}

// Without a source the caller gets an empty selection, not an error; the two range variants below
// do the same.
ZSelection ZDataBundleHistogram::GetInputSelection(uint32_t input)
{
    return mSourceBundle != nullptr ? mSourceBundle->GetInputSelection(input) : ZSelection(EmptySelection);
}

ZSelection ZDataBundleHistogram::GetInputSelectionInRange(uint32_t input, const ZStoredValue& from,
                                                          const ZStoredValue& to)
{
    return mSourceBundle != nullptr ? mSourceBundle->GetInputSelectionInRange(input, from, to)
                                    : ZSelection(EmptySelection);
}

ZSelection ZDataBundleHistogram::GetInputSelectionAt(uint32_t input, uint32_t first, uint32_t last)
{
    return mSourceBundle != nullptr ? mSourceBundle->GetInputSelectionAt(input, first, last)
                                    : ZSelection(EmptySelection);
}

bool ZDataBundleHistogram::HasActiveSelection()
{
    return mSourceBundle != nullptr && mSourceBundle->HasActiveSelection();
}

void ZDataBundleHistogram::SetBurstMode(int32_t mode)
{
    // A dynamic_cast of a null pointer gives null, so this one test covers both a missing source
    // and a source that is no IBundleDetail. In either case the mode is dropped.
    if (auto* source = dynamic_cast<IBundleDetail*>(mSourceBundle)) {
        source->SetBurstMode(mode);
    }
}

int32_t ZDataBundleHistogram::GetBurstMode() const
{
    const auto* source = dynamic_cast<const IBundleDetail*>(mSourceBundle);
    // A result of 0 can be the source's own mode or mean that there is no source able to answer;
    // callers cannot tell these apart.
    return source != nullptr ? source->GetBurstMode() : 0;
}
