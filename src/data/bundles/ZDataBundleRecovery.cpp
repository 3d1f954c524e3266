// Inputs brought back when a deletion is undone.
#include "data/bundles/ZDataBundle.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/bundles/ZRecoverableDataListener.h"

#include <QDomDocument>

#include <algorithm>

namespace {

// Names the element both when a snapshot is written and when GetSavedInputState looks for it; the
// two have to agree or nothing is restored.
const QString kSavedStateElement = QStringLiteral("BundleInputSaveState");

// Null when the chain has no unit converter; unit changes are then neither recorded nor undone for
// that input.
ZUnitConverterAdapter* UnitAdapterOf(ZDataInput& input)
{
    return dynamic_cast<ZUnitConverterAdapter*>(
        input.FindAdapterByType(DataAdapterType::UnitConverter, true));
}

// A null id, a missing repository and an id the repository does not find all end up as null.
ZData::IDataSource* FindSource(const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr && !id.isNull() ? repository->GetDataSource(id) : nullptr;
}

} // namespace

// ---- creation ----

void ZDataBundle::CreateRecoveryListener(int32_t mode, ZDataInput& input, ZEventArgs& args)
{
    using Listener = ZRecoverableDataListener;
    // The listener keeps the index, not a pointer to the input, so the handlers below look the
    // input up again when an event arrives.
    const int32_t index = input.GetIndex();
    ZData::IDataSource* source = input.GetDataSource();
    // Saves the input's whole state into a document of its own. It is called after a case has
    // passed its checks, so an event that needs no listener costs no serialising.
    auto snapshot = [this, &input]() {
        auto document = std::make_unique<QDomDocument>();
        QDomElement element = document->createElement(kSavedStateElement);
        SaveInputState(&input, element);
        document->appendChild(element);
        return document;
    };
    std::unique_ptr<Listener> listener;
    switch (mode) {
    case Listener::DataSet: {
        auto* deleted = dynamic_cast<ZData::ZDataSetDeletedEventArgs*>(&args);
        // A deletion that cannot be undone needs no listener, nor does an input that had no data
        // set to lose.
        if (deleted == nullptr || !deleted->mUndoable || input.GetDataSetID().isNull()) {
            return;
        }
        listener = std::make_unique<Listener>(this, index);
        listener->ListenForDataSetRecovery(source, input.GetDataSetID(), snapshot());
        break;
    }
    case Listener::DataSource: {
        auto* deleted = dynamic_cast<ZData::ZDataSourceDeletedEventArgs*>(&args);
        if (deleted == nullptr || !deleted->mUndoable || source == nullptr) {
            return;
        }
        listener = std::make_unique<Listener>(this, index);
        listener->ListenForDataSourceRecovery(source, input.GetDataSetID(), snapshot());
        break;
    }
    case Listener::TypeChange: {
        auto* changing = dynamic_cast<ZData::ZDataSourceTypeChangingArgs*>(&args);
        // The listener is made before the change, while the old state can still be saved; the
        // event with mCompleted set is the one OnDataSourceTypeChanged acts on.
        if (changing == nullptr || changing->mCompleted) {
            return;
        }
        ZData::IDataSource* target = FindSource(changing->mToken.GetDataSourceID());
        listener = std::make_unique<Listener>(this, index);
        // Without its target the listener is never triggered; it goes with the bundle.
        listener->ListenForTypeChange(target, target != nullptr ? snapshot() : nullptr);
        // Must come before the push_back below: SuspendListener picks the newest match, which at
        // this point is the previous type change listener of this input. Afterwards it would
        // suspend the new one. OnDataSourceTypeChanged wakes the older one again.
        SuspendListener(Listener::TypeChange, index);
        break;
    }
    case Listener::Unit: {
        auto* changed = dynamic_cast<ZData::ZUnitChangedEventArgs*>(&args);
        ZUnitConverterAdapter* adapter = UnitAdapterOf(input);
        // Events with mFlag set are the ones OnUnitChanged reacts to, so they do not create a
        // further listener.
        if (changed == nullptr || changed->mFlag || adapter == nullptr) {
            return;
        }
        listener = std::make_unique<Listener>(this, index);
        // The shown unit is all that has to be kept here, so no snapshot is taken.
        listener->ListenForUnitChange(source, adapter->GetConverter().GetConverterUnit());
        SuspendListener(Listener::Unit, index);
        break;
    }
    default:
        return;
    }
    // From here the list owns the listener through a raw pointer, and RemoveListener is what
    // deletes it. The early returns above leave the list unchanged.
    mListeners.push_back(listener.release());
}

// ---- the list ----

void ZDataBundle::RemoveListener(ZRecoverableDataListener* listener)
{
    // A pointer that is not in the list is ignored and not deleted. Otherwise the listener is
    // destroyed here, so a handler must not touch its reference after this call.
    auto it = std::find(mListeners.begin(), mListeners.end(), listener);
    if (it == mListeners.end()) {
        return;
    }
    mListeners.erase(it);
    delete listener;
}

int32_t ZDataBundle::FindListener(int32_t mode, int32_t input) const
{
    // Counts down so that the newest match is found. The test comes before the decrement takes
    // effect in the body: three listeners are visited as 2, 1, 0, and an empty list not at all.
    for (size_t i = mListeners.size(); i-- > 0;) {
        const ZRecoverableDataListener* listener = mListeners[i];
        if (listener->GetMode() == mode && listener->GetInputIndex() == input) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void ZDataBundle::SuspendListener(int32_t mode, int32_t input)
{
    const int32_t position = FindListener(mode, input);
    if (position >= 0) {
        mListeners[static_cast<size_t>(position)]->Suspend();
    }
}

void ZDataBundle::ResumeListener(int32_t mode, int32_t input)
{
    const int32_t position = FindListener(mode, input);
    if (position >= 0) {
        mListeners[static_cast<size_t>(position)]->Resume();
    }
}

// Gives a null element when the listener has no saved state.
QDomElement ZDataBundle::GetSavedInputState(const ZRecoverableDataListener& listener)
{
    const QDomDocument* document = listener.GetSavedState();
    return document != nullptr ? document->firstChildElement(kSavedStateElement) : QDomElement();
}

// ---- what the listeners tell the bundle ----

namespace {

// The input a listener names, or null when inputs were removed since.
ZDataInput* ListenerInput(const ZDataBundle& bundle, const ZRecoverableDataListener& listener)
{
    // A negative index is refused before the cast, which would turn -1 into 4294967295.
    const int32_t index = listener.GetInputIndex();
    return index >= 0 ? bundle.GetInputAt(static_cast<uint32_t>(index)) : nullptr;
}

} // namespace

void ZDataBundle::OnDataSetUndeleted(ZRecoverableDataListener& listener, ZData::ZDataSetUndeletedEventArgs&)
{
    if (ZDataInput* input = ListenerInput(*this, listener)) {
        // The old data set and id are noted before OpenInputState replaces them, as the comparison
        // and the event need them.
        ZData::IDataInfo* oldDataSet = input->GetDataInfo();
        const QUuid oldId = input->GetDataSetID();
        OpenInputState(input, GetSavedInputState(listener));
        // Listeners of the bundle hear about it when the id or the data info really changed, not
        // merely because a state was opened.
        if (input->GetDataSetID() != oldId || input->GetDataInfo() != oldDataSet) {
            ZData::IDataInfo* newDataSet = input->GetDataInfo();
            ZData::ZInputDataSetChangedEventArgs restored(
                input->GetIndex(), newDataSet != nullptr ? input->GetDataSetID() : QUuid(), newDataSet,
                oldDataSet);
            RaiseInputDataSetRestored(restored);
        }
    }
    // The listener is used up even if its input is gone or nothing changed.
    RemoveListener(&listener);
}

void ZDataBundle::OnDataSetDeleted(ZRecoverableDataListener& listener, ZData::ZDataSetDeletedEventArgs& args)
{
    if (ZDataInput* input = ListenerInput(*this, listener)) {
        ZData::ZInputDataSetDeletedEventArgs deleted(input->GetIndex(), args.mID, args.mDataInfo, false);
        RaiseInputDataSetDeleted(deleted);
    }
    RemoveListener(&listener);
}

void ZDataBundle::OnDataSourceUndeleted(ZRecoverableDataListener& listener,
                                        ZData::ZDataSourceUndeletedEventArgs&)
{
    if (ZDataInput* input = ListenerInput(*this, listener)) {
        ZData::IDataSource* oldSource = input->GetDataSource();
        OpenInputState(input, GetSavedInputState(listener));
        if (input->GetDataSource() != oldSource) {
            // Time inputs that cannot be edited follow the run that came back.
            const QUuid dataSetId = input->GetDataSetID();
            if (!dataSetId.isNull()) {
                for (ZDataInput* other : mInputs) {
                    ZData::IDataSource* otherSource = other->GetDataSource();
                    if (otherSource != nullptr &&
                        otherSource->GetDataSourceType() == DataMeasSourceType::Time && !other->CanEdit()) {
                        SetInputDataSource(other, otherSource, dataSetId, true, false, false, 0);
                    }
                }
            }
            // Raised after the time inputs were moved, so handlers see them already on the
            // restored run.
            ZData::ZInputDataSourceChangedEventArgs restored(input->GetIndex(), input->GetDataSource(),
                                                             oldSource);
            RaiseInputDataSourceRestored(restored);
        }
    }
    RemoveListener(&listener);
}

void ZDataBundle::OnDataSourceDeleted(ZRecoverableDataListener& listener,
                                      ZData::ZDataSourceDeletedEventArgs& args)
{
    if (ZDataInput* input = ListenerInput(*this, listener)) {
        ZData::ZInputDataSourceDeletedEventArgs deleted(input->GetIndex(), args.mSource, false);
        RaiseInputDataSourceDeleted(deleted);
    }
    RemoveListener(&listener);
}

void ZDataBundle::OnDataSourceTypeChanged(ZRecoverableDataListener& listener,
                                          ZData::ZDataSourceTypeChangingArgs& args)
{
    // Copied now because RemoveListener destroys the listener before the index is used for the
    // last time.
    const int32_t index = listener.GetInputIndex();
    ZDataInput* input = ListenerInput(*this, listener);
    if (input != nullptr && args.mCompleted) {
        ZData::IDataSource* target = FindSource(args.mToken.GetDataSourceID());
        // Built before the state is opened so that it records the old source and data set. The new
        // data set id is not known yet and is filled in after OpenInputState.
        ZData::ZInputDataSourceTypeChangingEventArgs changed(index, input->GetDataSource(), target, QUuid(),
                                                             input->GetDataSetID());
        OpenInputState(input, GetSavedInputState(listener));
        changed.mNewDataSetId = input->GetDataSetID();
        RaiseInputDataSourceTypeChanging(changed);
    }
    RemoveListener(&listener);
    // The finished listener has to leave the list first: ResumeListener takes the newest match,
    // which would otherwise be that same listener and not the older one it had suspended.
    ResumeListener(ZRecoverableDataListener::TypeChange, index);
}

void ZDataBundle::OnUnitChanged(ZRecoverableDataListener& listener, ZData::ZUnitChangedEventArgs& args)
{
    const int32_t index = listener.GetInputIndex();
    ZDataInput* input = ListenerInput(*this, listener);
    ZUnitConverterAdapter* adapter = input != nullptr && args.mFlag ? UnitAdapterOf(*input) : nullptr;
    if (adapter != nullptr) {
        ZUnitConverter& converter = adapter->GetConverter();
        // Both units are kept for the comparisons below, which decide on each event separately. If
        // base and shown unit are cm, the new unit is m and the saved unit is cm, the source unit
        // event is raised and the shown unit event is not.
        const UnitType oldBase = converter.GetBaseUnit();
        const UnitType oldShown = converter.GetConverterUnit();
        // Under the input's lock: its statistics worker may be reading through the chain.
        input->ChangeLinkSettings([&]() {
            converter.SetBaseUnit(args.mNewUnit);
            converter.SetConverterUnit(static_cast<UnitType>(listener.GetSavedUnit()));
        });
        if (converter.GetConverterUnit() != oldShown) {
            ZData::ZInputUnitChangedEventArgs shown(index, UnitCode::None, converter.GetConverterUnit());
            RaiseInputUnitChanged(shown);
        }
        if (converter.GetBaseUnit() != oldBase) {
            ZData::ZInputUnitChangedEventArgs base(index, oldBase, converter.GetBaseUnit());
            RaiseInputSourceUnitChanged(base);
        }
        // Depends on the input being editable, not on a unit having changed, so the alignment is
        // reset even when neither event was raised.
        if (input->CanEdit()) {
            ResetAlignment(2, 0, false);
        }
    }
    RemoveListener(&listener);
    ResumeListener(ZRecoverableDataListener::Unit, index);
}

// Drops the listener without restoring the input or raising an event.
void ZDataBundle::OnListenerInvalidated(ZRecoverableDataListener& listener,
                                        ZData::ZDataSourceDeletedEventArgs&)
{
    RemoveListener(&listener);
}
