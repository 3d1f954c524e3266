// The bundle's construction and teardown, its inputs and the one road by which an input's connection
// changes.
#include "data/bundles/ZDataBundle.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/api/IRepositoryInternals.h"
#include "data/bundles/ZRecoverableDataListener.h"
#include "data/selections/ZSelectionAdapter.h"
#include "data/selections/ZSelectionManager.h"
#include "data/selections/ZSelectionSet.h"
#include "data/sets/ZDataSet.h"

#include <QDateTime>
#include <QList>

namespace {

constexpr int32_t kTimeKind = 1;
constexpr int32_t kDateTimeKind = 2;
// These bits are tested in mGenericTokenMode when an input is connected without a data set id.
// They combine: 6 tries the same run first and then the input's current data set.
constexpr int32_t kLatestDataSetBit = 1;
constexpr int32_t kSameRunBit = 2;
constexpr int32_t kCurrentDataSetBit = 4;

ZData::IDataSource* FindSourceById(const QUuid& id)
{
    // A null id and an absent repository give null just as an unknown id does, so callers test
    // only the result.
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    return repository != nullptr && !id.isNull() ? repository->GetDataSource(id) : nullptr;
}

int32_t SourceTypeOf(const ZData::IDataSource* source)
{
    return source != nullptr ? source->GetDataSourceType() : 0;
}

// The independent kind of an independent measurement; 0 for any other source.
int32_t IndependentKindOf(ZData::IDataSource* source)
{
    if (source == nullptr || !IsIndependentMeasurementSourceType(source->GetDataSourceType())) {
        return 0;
    }
    const auto* independent = dynamic_cast<const ZData::IIndependentMeasurement*>(source);
    return independent != nullptr ? independent->GetIndependentKind() : 0;
}

// Only video files, snapshots and the data measurements keep data sets.
bool HoldsDataSets(const ZData::IDataSource* source)
{
    const int32_t type = SourceTypeOf(source);
    return type == 200 || type == 202 || (type >= 1000 && type <= 1017);
}

// The latest data set of the source's own data group.
QUuid LatestOfOwnGroup(ZData::IDataSource* source)
{
    const auto* measurement = dynamic_cast<const ZData::IDataMeasurement*>(source);
    return measurement != nullptr ? measurement->GetLatestDataSetID(source->GetDataGroup()) : QUuid();
}

} // namespace

// The repository is subscribed to last, when the timers have their handlers and the active
// alignment mode is set, so its events meet a bundle whose own setup is done.
ZDataBundle::ZDataBundle(ZData::IDataBundleOwner* owner)
    : mOwner(owner), mBundleId(ZExperimentUIDManager::GetInstance()->CreateUID())
{
    mAlignTimer.SetInterval(1);
    mAlignTimer.AddHandler(MakeDelegate(this, &ZDataBundle::OnAlignTimer));
    mTaskTimer.SetInterval(10);
    mTaskTimer.AddHandler(MakeDelegate(this, &ZDataBundle::OnTaskTimer));
    mActiveAlignmentMode = mAlignmentMode;
    SubscribeRepository();
}

ZDataBundle::~ZDataBundle()
{
    // Raised while the inputs and listeners still exist. The parts of a derived bundle are already
    // destroyed at this point, so a handler may use the argument only as a ZDataBundle.
    if (mDetailDeletedEvent.HasHandlers()) {
        mDetailDeletedEvent.Raise(*this);
    }
    // A concrete bundle removed its inputs already; these are what a half-built one left.
    for (ZDataInput* input : mInputs) {
        delete input;
    }
    mInputs.clear();
    delete mTimeBaseInput;
    mTimeBaseInput = nullptr;
    for (ZRecoverableDataListener* listener : mListeners) {
        delete listener;
    }
    mListeners.clear();
}

ZDataInput* ZDataBundle::GetInputAt(uint32_t index) const
{
    // An index past the end gives null, which the public setters below take as a request to do
    // nothing.
    return index < mInputs.size() ? mInputs[index] : nullptr;
}

// ---- inputs ----

ZDataInput* ZDataBundle::CreateInput(int32_t index)
{
    // The new input is not yet in mInputs: the caller passes the list's current size as index and
    // must append the input itself, or index and position drift apart.
    auto* input = new ZDataInput(this, index);
    input->mTrackingMode = mAllInputTrackingMode;
    input->SetInfoOnly(mInfoOnly);
    if (mStatsDisabled) {
        input->DeleteDataStats();
    }
    return input;
}

// Returns the new input's index, or -1 with the input list unchanged when the source is unknown,
// is a video source or no independent measurement of its kind can be had. A token with a null
// source id adds an unconnected input, to be given its source later.
int32_t ZDataBundle::AddInput(const ZDataToken& token)
{
    ZDataInput* input = nullptr;
    if (token.GetDataSourceID().isNull()) {
        input = CreateInput(static_cast<int32_t>(mInputs.size()));
        mInputs.push_back(input);
    } else {
        ZData::IDataSource* source = FindSourceById(token.GetDataSourceID());
        if (source == nullptr) {
            return -1;
        }
        // Every input that reads an independent measurement reads the bundle's own one of its kind.
        if (const int32_t kind = IndependentKindOf(source); kind != 0) {
            source = GetOrCreateIndependentMeasurement(kind);
        }
        if (source == nullptr || IsVideoSourceType(source->GetDataSourceType())) {
            return -1;
        }
        input = CreateInput(static_cast<int32_t>(mInputs.size()));
        mInputs.push_back(input);
        // The input must already be in mInputs here, because connecting may create an independent
        // measurement that associates the data sets of the listed inputs, and the realignment
        // looks for a connected input in the same list.
        SetInputDataSource(input, source, token.GetDataSetID(), false, true, false, 0);
        if (token.GetUnitType() != UnitCode::None) {
            SetInputUnitOf(input, token.GetUnitType());
        }
        // More than one aligned input needs the bundle's own time measurement, except in tracking
        // mode 3. The call returns the existing one if connecting the input has already made it.
        if (!mRemovingInputs && mAlignedInputCount > 1 && mAllInputTrackingMode != 3) {
            GetOrCreateIndependentMeasurement(kTimeKind);
        }
    }
    if (!mStatsDisabled) {
        input->EnableDataStats(nullptr);
        input->SetDataStatsBundle(this);
    }
    return input->GetIndex();
}

// kKeepSourceID leaves the source as it is and changes only the data set and unit. Any other id
// that finds no source connects the input to null, which disconnects it, unlike AddInput, which
// refuses such a token. A null data set id lets ChooseDataSetForInput pick one.
void ZDataBundle::SetInputSource(uint32_t index, const ZDataToken& token)
{
    ZDataInput* input = GetInputAt(index);
    if (input == nullptr) {
        return;
    }
    ZData::IDataSource* source = token.GetDataSourceID() == FixedIds::kKeepSourceID
                                     ? input->GetDataSource()
                                     : FindSourceById(token.GetDataSourceID());
    SetInputDataSource(input, source, token.GetDataSetID(), false, true, false, 0);
    if (token.GetUnitType() != UnitCode::None) {
        SetInputUnitOf(input, token.GetUnitType());
    }
}

void ZDataBundle::SetInputMeasurement(uint32_t index, const QUuid& sourceId)
{
    // The current data set id is carried over to the new source as the requested one, so a choice
    // is made only when the input has none.
    if (ZDataInput* input = GetInputAt(index)) {
        SetInputDataSource(input, FindSourceById(sourceId), input->GetDataSetID(), false, true, false, 0);
    }
}

void ZDataBundle::SetInputDataSet(uint32_t index, const QUuid& dataSetId)
{
    if (ZDataInput* input = GetInputAt(index)) {
        // The id is used as given: a null id takes the data set away instead of having another one
        // chosen in its place.
        SetInputDataSource(input, input->GetDataSource(), dataSetId, true, true, false, 0);
    }
}

void ZDataBundle::DisconnectInput(uint32_t index)
{
    if (ZDataInput* input = GetInputAt(index)) {
        SetInputDataSource(input, nullptr, QUuid(), true, true, false, 0);
    }
}

// Only the connections go; the inputs stay in the list with their indexes, so each can be
// connected again.
void ZDataBundle::DetachFromInputs()
{
    for (uint32_t index = 0; index < GetInputCount(); ++index) {
        DisconnectInput(index);
    }
}

void ZDataBundle::DisableInputStats()
{
    if (mStatsDisabled) {
        return;
    }
    // The flag is what makes the change last: CreateInput and AddInput read it, so inputs added
    // later get no statistics either.
    mStatsDisabled = true;
    for (ZDataInput* input : mInputs) {
        input->DeleteDataStats();
    }
}

void ZDataBundle::BeginInputChanges()
{
    mInputsChanging = true;
}

// Realigns once for the whole group of changes, or not at all when no input is connected. A quiet
// end gives the reason as Undefined instead of InputAddedRemoved.
void ZDataBundle::EndInputChanges(bool quiet)
{
    mInputsChanging = false;
    if (AnyInputConnected()) {
        ResetAlignment(quiet ? DataChangeReason::Undefined : DataChangeReason::InputAddedRemoved,
                       DataChangeKind::Undefined, false);
    }
}

ZDataInput* ZDataBundle::FindInputByToken(const ZDataToken& token, uint32_t flags) const
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (token.GetDataSourceID().isNull() || repository == nullptr) {
        return nullptr;
    }
    // The first match in index order wins. The input's own token is compared, without the
    // converter's unit or the common axis id that GetInputDataTokenOf puts in.
    for (ZDataInput* input : mInputs) {
        if (repository->TokensMatch(input->GetDataToken(), token, flags)) {
            return input;
        }
    }
    return nullptr;
}

bool ZDataBundle::AnyInputConnected() const
{
    for (const ZDataInput* input : mInputs) {
        if (input->CanEdit()) {
            return true;
        }
    }
    return false;
}

ZDataToken ZDataBundle::GetInputDataTokenOf(const ZDataInput* input) const
{
    if (input == nullptr) {
        return ZDataToken();
    }
    // Works on a copy of the input's token. The unit becomes the one the converter delivers, since
    // the input itself is normally kept at the source's base unit.
    ZDataToken token = input->GetDataToken();
    if (const auto* converter = static_cast<const ZUnitConverterAdapter*>(
            const_cast<ZDataInput*>(input)->FindAdapterByType(DataAdapterType::UnitConverter, true))) {
        token.SetUnitType(converter->GetConverter().GetConverterUnit());
    }
    // Selections of a bundle's own time axis refer to the common one.
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (const int32_t kind = IndependentKindOf(input->GetDataSource()); kind != 0 && repository != nullptr) {
        const ZDataToken master = repository->GetIndependentToken(kind);
        if (!master.GetDataSourceID().isNull()) {
            token.SetDataSourceID(master.GetDataSourceID());
        }
    }
    return token;
}

// ---- connection ----

QUuid ZDataBundle::ChooseDataSetForInput(ZDataInput* input, ZData::IDataSource* source,
                                         const QUuid& requestedId, bool keep) const
{
    // A requested id is returned unchecked, and a source that holds no data sets gets the null id
    // back. Otherwise the candidates are tried in a fixed order, each only if the earlier ones
    // gave null: same run, latest, current, then the fallback for a changed source. The result may
    // still be null.
    if (!requestedId.isNull() || input == nullptr || source == nullptr || !HoldsDataSets(source)) {
        return requestedId;
    }
    switch (source->GetDataSourceType()) {
    case DataMeasSourceType::Index:
        return FixedIds::kIndexDataSetID;
    case DataMeasSourceType::Frequency:
        return FixedIds::kFrequencyDataSetID;
    default:
        break;
    }
    QUuid id;
    if ((mGenericTokenMode & kSameRunBit) != 0) {
        id = SameRunDataSet(input, source);
    }
    // Only an input without a source takes the latest data set here, so a connected one is not
    // moved to a newer run by this bit; keep turns off this step alone.
    if (id.isNull() && (mGenericTokenMode & kLatestDataSetBit) != 0 && input->GetDataSource() == nullptr &&
        !keep) {
        id = LatestOfOwnGroup(source);
    }
    if (id.isNull() && (mGenericTokenMode & kCurrentDataSetBit) != 0) {
        id = input->GetDataSetID();
    }
    // An input moving to another source under any nonzero mode keeps its data set id if the new
    // source knows it, and otherwise goes to that source's latest. An input on run 2 thus stays on
    // run 2 when both sources hold a data set with that id.
    if (id.isNull() && input->GetDataSource() != nullptr && input->GetDataSource() != source &&
        mGenericTokenMode != 0) {
        auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source);
        const QUuid current = input->GetDataSetID();
        id = measurement != nullptr && !current.isNull() && measurement->GetDataInfo(current) != nullptr
                 ? current
                 : LatestOfOwnGroup(source);
    }
    return id;
}

QUuid ZDataBundle::SameRunDataSet(const ZDataInput* input, ZData::IDataSource* source) const
{
    // The same run is defined only against one partner, so a bundle of one input or of three has
    // no answer here.
    if (mInputs.size() != 2) {
        return QUuid();
    }
    const ZDataInput* other = mInputs[0] == input ? mInputs[1] : mInputs[0];
    const ZData::IDataSource* otherSource = other->GetDataSource();
    // When both sources follow the runs, the partner's data set id is taken for this source as
    // well. It is null while the partner has no data set, and the caller then tries its next
    // candidate.
    if (otherSource != nullptr && otherSource->GetDataSetsTrackRuns() && source->GetDataSetsTrackRuns()) {
        return other->GetDataSetID();
    }
    const auto* measurement = dynamic_cast<const ZData::IDataMeasurement*>(source);
    if (measurement == nullptr) {
        return QUuid();
    }
    QList<ZData::IDataInfo*> dataSets;
    measurement->GetDataSets(dataSets, ZData::IDataSetContainer::kOrdinaryDataSets);
    QList<const ZData::IDataInfo*> runs;
    for (const ZData::IDataInfo* dataSet : dataSets) {
        if (dataSet->IsRunDataSet()) {
            runs.append(dataSet);
        }
    }
    // A single run is taken whatever the partner shows. With several, the group number decides: a
    // partner on run 3 selects the run numbered 3, and no match gives null.
    if (runs.size() == 1) {
        return runs.front()->GetDataSetID();
    }
    const ZData::IDataInfo* otherDataSet = other->GetDataInfo();
    if (runs.size() > 1 && otherDataSet != nullptr) {
        for (const ZData::IDataInfo* run : runs) {
            if (run->GetDataGroupNumber() == otherDataSet->GetDataGroupNumber()) {
                return run->GetDataSetID();
            }
        }
    }
    return QUuid();
}

// Every change of an input's source or data set passes through here. The source and id are settled
// first, the old state is noted, the input is reconnected, and the two are compared. The change
// hooks and events follow, then the time offset and unit converter are fitted to the new source,
// and the realignment comes last so that it reads through a finished adapter chain.
void ZDataBundle::SetInputDataSource(ZDataInput* input, ZData::IDataSource* source, const QUuid& dataSetId,
                                     bool useIdAsGiven, bool raiseEvents, bool replaced, int32_t value)
{
    if (input == nullptr) {
        return;
    }
    if (const int32_t kind = IndependentKindOf(source); kind != 0) {
        source = GetOrCreateIndependentMeasurement(kind);
    }
    const QUuid id = useIdAsGiven ? dataSetId : ChooseDataSetForInput(input, source, dataSetId, false);
    // Must be read before SetDataSource below, since all later decisions compare the input with
    // these values.
    ZData::IDataSource* oldSource = input->GetDataSource();
    ZData::IDataInfo* oldDataSet = input->GetDataInfo();
    const QUuid oldDataSetId = input->GetDataSetID();

    CancelInterpolationOf(input);
    if (input->GetDataStatsObject() != nullptr) {
        input->RecalculateDataStats();
    }
    {
        // The earlier value is put back instead of false, so that a connection made while the
        // bundle is already opening does not end that state.
        const bool opening = mOpening;
        mOpening = true;
        input->SetDataSource(source, id, replaced);
        mOpening = opening;
    }
    ZData::IDataSource* newSource = input->GetDataSource();
    if (input->GetDataInfo() != nullptr || IsSingleValueSourceType(SourceTypeOf(newSource))) {
        input->StartDataStats();
    }

    const bool sourceChanged = newSource != oldSource;
    // The pointer is compared as well as the id, because two sources can hold different data sets
    // under the same run id.
    const bool dataSetChanged = input->GetDataSetID() != oldDataSetId || input->GetDataInfo() != oldDataSet;
    if (sourceChanged || dataSetChanged) {
        // The bundle's time measurement is merged from the data sets of its inputs, so one changed
        // connection can make the cached times of the time base and of the other time inputs
        // stale.
        if (mTimeBaseInput != nullptr) {
            mTimeBaseInput->DiscardCachedValues();
        }
        for (ZDataInput* other : mInputs) {
            if (other != input && SourceTypeOf(other->GetDataSource()) == DataMeasSourceType::Time) {
                other->DiscardCachedValues();
            }
        }
        if (sourceChanged) {
            OnInputSourceChanged(input, oldSource, replaced, value);
        }
        if (dataSetChanged) {
            OnInputDataSetChanged(input, oldDataSet);
        }
    }

    // raiseEvents governs only the set and removed events here; the changed and replaced events of
    // the two hooks above are raised regardless. Moving from source A to B raises set, and moving
    // from A to null raises removed.
    if (raiseEvents) {
        if (newSource == nullptr && oldSource != nullptr) {
            ZData::ZInputDataSourceChangedEventArgs args(input->GetIndex(), nullptr, oldSource);
            RaiseInputDataSourceRemoved(args);
        } else if (sourceChanged) {
            ZData::ZInputDataSourceChangedEventArgs args(input->GetIndex(), newSource, oldSource);
            RaiseInputDataSourceSet(args);
        }
        ZData::IDataInfo* newDataSet = input->GetDataInfo();
        if (newDataSet != nullptr && newDataSet != oldDataSet) {
            ZData::ZInputDataSetChangedEventArgs args(input->GetIndex(), input->GetDataSetID(), newDataSet,
                                                      oldDataSet);
            RaiseInputDataSetSet(args);
        } else if (newDataSet == nullptr && oldDataSet != nullptr) {
            ZData::ZInputDataSetChangedEventArgs args(input->GetIndex(), QUuid(), nullptr, oldDataSet);
            RaiseInputDataSetRemoved(args);
        }
    }

    UpdateInputTimeOffset(input);

    // The converter update reads the source without a null test, so a disconnected input must skip
    // it and keeps its converter as it was.
    if (newSource != nullptr) {
        UpdateInputUnitConverter(input);
    }

    input->SetReadAccessKind(GetReadAccessKind());

    if (!mRemovingInputs && mAlignedInputCount > 1 && mAllInputTrackingMode != 3) {
        GetOrCreateIndependentMeasurement(kTimeKind);
    }
    // A call that ends with the same source and data set costs no realignment, and neither does
    // disconnecting the last connected input.
    if ((sourceChanged || dataSetChanged) && AnyInputConnected()) {
        ResetAlignment(DataChangeReason::InputChangedDataConnection, DataChangeKind::Undefined, false);
    }
}

void ZDataBundle::OnInputSourceChanged(ZDataInput* input, ZData::IDataSource* oldSource, bool replaced,
                                       int32_t value)
{
    // Mode, selection and preview are brought up to date before the event, so that handlers find
    // the input in its new state. The data set hook keeps the same order.
    RefreshAlignmentMode();
    UpdateInputSelection(input);
    UpdateInputPreview(input);
    // The value passed down from SetInputDataSource is used only for a replacement; an ordinary
    // change drops it.
    if (replaced) {
        ZData::ZInputDataSourceReplacedEventArgs args(input->GetIndex(), input->GetDataSource(), oldSource,
                                                      value);
        RaiseInputDataSourceReplaced(args);
    } else {
        ZData::ZInputDataSourceChangedEventArgs args(input->GetIndex(), input->GetDataSource(), oldSource);
        RaiseInputDataSourceChanged(args);
    }
}

void ZDataBundle::OnInputDataSetChanged(ZDataInput* input, ZData::IDataInfo* oldDataSet)
{
    RefreshAlignmentMode();
    UpdateInputSelection(input);
    UpdateInputPreview(input);
    ZData::IDataInfo* newDataSet = input->GetDataInfo();
    ZData::ZInputDataSetChangedEventArgs args(
        input->GetIndex(), newDataSet != nullptr ? input->GetDataSetID() : QUuid(), newDataSet, oldDataSet);
    RaiseInputDataSetChanged(args);
}

void ZDataBundle::UpdateInputUnitConverter(ZDataInput* input)
{
    ZData::IDataSource* source = input->GetDataSource();
    auto* converter =
        static_cast<ZUnitConverterAdapter*>(input->FindAdapterByType(DataAdapterType::UnitConverter, true));
    // None stands for an input that had no converter yet, and leads to the source's own unit
    // below.
    const UnitType oldUnit =
        converter != nullptr ? converter->GetConverter().GetConverterUnit() : UnitCode::None;
    if (converter == nullptr) {
        converter = new ZUnitConverterAdapter();
        input->AddUpstreamAdapter(converter);
    }
    ZUnitConverter& conversion = converter->GetConverter();
    // Readers on other threads see the conversion before or after, never half changed.
    input->ChangeChain([&]() {
        conversion.SetBaseUnit(source->GetBaseUnit());
        // A unit already in use survives a change of source as long as the new base unit can be
        // converted to it; if the converter refuses, the new source's own unit is taken.
        if (oldUnit == UnitCode::None || conversion.SetConverterUnit(oldUnit) != ZUnitConverter::Done) {
            conversion.SetConverterUnit(source->GetUnit());
        }
        converter->SetSourceDataKind(source->GetDataType());
    });
    // The chain converts what it reads; a single value is read past the chain, by the input's own
    // converter, which otherwise stays at the base unit so that no value is converted twice.
    input->SetUnit(input->IsSingleValue() ? conversion.GetConverterUnit() : source->GetBaseUnit());
    // Keeping the old unit raises nothing. Where it could not be kept, the fallback was the
    // source's unit, which the event therefore names as the new one.
    if (conversion.GetConverterUnit() != oldUnit) {
        ZData::ZInputUnitChangedEventArgs args(input->GetIndex(), oldUnit, source->GetUnit());
        RaiseInputUnitChanged(args);
    }
}

// ---- the bundle's own independent measurements ----

ZData::IDataMeasurement* ZDataBundle::GetOrCreateIndependentMeasurement(int32_t kind)
{
    // The bundle has at most one measurement of each kind from this method, so repeated calls are
    // cheap and all inputs of a kind share one axis.
    for (ZData::IDataMeasurement* measurement : mIndependentMeasurements) {
        if (IndependentKindOf(measurement) == kind) {
            return measurement;
        }
    }
    // Measurements already listed are still returned after the repository has deleted the bundle,
    // but no new one is requested from it.
    if (mDeletedByRepository) {
        return nullptr;
    }
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    ZData::IIndependentMeasurement* measurement =
        repository != nullptr ? repository->CreateIndependentMeasurement(kind, this) : nullptr;
    if (measurement == nullptr) {
        return nullptr;
    }
    measurement->DataSourceDeleted.AddHandler(
        MakeDelegate(this, &ZDataBundle::OnIndependentMeasurementDeleted));
    measurement->SetIgnoreAssociations(mInfoOnly);
    if (!mInfoOnly) {
        // One rebuild of the merged data set for all inputs.
        measurement->SuspendRebuild();
        for (const ZDataInput* input : mInputs) {
            // The measurement is built from the other inputs' data, so an input that reads it must
            // not be associated with it.
            if (input->GetDataSource() != nullptr && input->GetDataSource() != measurement) {
                measurement->AssociateDataSet(input->GetDataToken());
            }
        }
        measurement->ResumeRebuild();
    }
    mIndependentMeasurements.push_back(measurement);
    // Time and date-time share the single time base input: whichever measurement is created later
    // takes it over. It is made with a null bundle and stays outside mInputs, so input counts and
    // indexes do not include it.
    if (kind == kTimeKind || kind == kDateTimeKind) {
        if (mTimeBaseInput == nullptr) {
            mTimeBaseInput = new ZDataInput(nullptr);
        }
        mTimeBaseInput->SetInfoOnly(mInfoOnly);
        mTimeBaseInput->SetDataSource(measurement, FixedIds::kAutomaticDataSetID);
        mTimeBaseInput->mTrackingMode = 0;
    }
    return measurement;
}

// Concerns only time sources whose data sets follow the runs. For the date-time kind the run's
// start is added to the times; for any other kind an adapter left from an earlier connection is
// taken out.
void ZDataBundle::UpdateInputTimeOffset(ZDataInput* input)
{
    // Any connected input, also one whose data set is still to come (its start reads 0 until then).
    ZData::IDataSource* source = input != nullptr ? input->GetDataSource() : nullptr;
    if (source == nullptr || SourceTypeOf(source) != DataMeasSourceType::Time ||
        !source->GetDataSetsTrackRuns()) {
        return;
    }
    ZDataAdapter* found = input->FindAdapterByType(DataAdapterType::OffsetC, true);
    if (IndependentKindOf(source) != kDateTimeKind) {
        if (found != nullptr) {
            // The adapter leaves the chain inside ChangeChain and is deleted only afterwards, so
            // that no reader still goes through it when its memory is freed.
            input->ChangeChain([found]() { found->RemoveFromChain(); });
            delete found;
        }
        return;
    }
    auto* adapter = dynamic_cast<ZAdapterOffset*>(found);
    if (adapter == nullptr) {
        adapter = new ZAdapterOffset(DataAdapterType::OffsetC, 0.0);
        input->AddUpstreamAdapter(adapter);
    }
    const ZData::IDataInfo* dataSet = input->GetDataInfo();
    const qint64 startMs = dataSet != nullptr ? dataSet->GetStartTime().toMSecsSinceEpoch() : 0;
    // The integer division drops the milliseconds before the conversion to double: a start of
    // 1700000000750 ms gives an offset of 1700000000 seconds.
    input->ChangeChain([adapter, startMs]() { adapter->SetOffset(static_cast<double>(startMs / 1000)); });
}

void ZDataBundle::UpdateInputSelection(ZDataInput* input)
{
    if (input == nullptr) {
        return;
    }
    // The old adapter is removed in every case and a new one added only if the conditions below
    // hold, so a repeated call leaves no second adapter, and a bundle without a scope ends with
    // none.
    RemoveInputSelectionAdapter(input);
    input->mHasSelectionAdapter = false;
    ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (mSelectionScopeId.isNull() || manager == nullptr) {
        return;
    }
    // A set of the input's with a selection, or sets of its data in the scope; the adding rule then
    // wants the input's set or the bundle's show-all switch.
    ZSelectionSet* set = manager->FindSelectionSet(input->mSelectionSetId);
    // The token comes from GetInputDataTokenOf so that an input on the bundle's own time axis is
    // looked up under the common axis id. The set may be null when only this second test holds,
    // and is passed on as such.
    if ((set != nullptr && !set->GetSelections().isEmpty()) ||
        manager->HasSelectionSets(GetInputDataTokenOf(input), mSelectionScopeId)) {
        EnsureInputSelectionAdapter(input, set);
    }
}
