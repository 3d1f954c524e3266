/*
 * Watches the data source of one bundle input and passes the events that matter on to the owner.
 * Each ListenFor method goes through Begin, which drops earlier subscriptions, stores the new
 * source and hooks its deletion; the method then adds the handlers its mode needs. The handlers
 * filter by owner, data set id, flags or mode before they call the owner. StopListening reaches
 * the events through mSource and mMeasurement, so these two must keep pointing at the subscribed
 * source until it has run.
 */
#include "data/bundles/ZRecoverableDataListener.h"

#include "core/events/ZDelegate.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"

ZRecoverableDataListener::ZRecoverableDataListener(IRecoverableDataListenerOwner* owner, int32_t inputIndex)
    : mOwner(owner), mInputIndex(inputIndex)
{
}

ZRecoverableDataListener::~ZRecoverableDataListener()
{
    // Must run while mSource still points at the source; with the pointers cleared first,
    // StopListening would return without removing anything.
    StopListening();
    mOwner = nullptr;
    mSource = nullptr;
    mMeasurement = nullptr;
}

bool ZRecoverableDataListener::Begin(int32_t mode, ZData::IDataSource* source, const QUuid& dataSetId,
                                     std::unique_ptr<QDomDocument> snapshot)
{
    mMode = mode;
    // The old subscriptions have to go before mSource is overwritten, since StopListening finds
    // the events only through it. It doesn't look at mMode, so the new mode may already be set.
    if (mSource != nullptr) {
        StopListening();
    }
    // A null source still changes the mode and ends earlier listening, but the source, id and
    // snapshot of the earlier call stay as they were.
    if (source == nullptr) {
        return false;
    }
    mSource = source;
    mMeasurement = dynamic_cast<ZData::IDataMeasurement*>(source);
    mDataSetId = dataSetId;
    mSavedState = std::move(snapshot);
    // Hooked in every mode, because a final deletion of the source ends the wait whatever trigger
    // was awaited.
    mSource->DataSourceDeleted.AddHandler(MakeDelegate(this, &ZRecoverableDataListener::OnDataSourceDeleted));
    return true;
}

void ZRecoverableDataListener::ListenForDataSetRecovery(ZData::IDataSource* source, const QUuid& dataSetId,
                                                        std::unique_ptr<QDomDocument> snapshot)
{
    // Only a measurement has data sets to come back; another source is not listened to at all.
    if (dynamic_cast<ZData::IDataMeasurement*>(source) == nullptr) {
        // With a null source Begin only sets the mode and ends earlier listening. Source, id and
        // snapshot are then stored by hand without any subscription, not even to the deletion, and
        // mMeasurement is cleared so that it can't refer to the previous source.
        Begin(DataSet, nullptr, dataSetId, nullptr);
        if (source != nullptr) {
            mSource = source;
            mMeasurement = nullptr;
            mDataSetId = dataSetId;
            mSavedState = std::move(snapshot);
        }
        return;
    }
    // Begin repeats the cast that succeeded above, so mMeasurement is not null inside this block.
    if (Begin(DataSet, source, dataSetId, std::move(snapshot))) {
        mMeasurement->DataSetUndeleted.AddHandler(
            MakeDelegate(this, &ZRecoverableDataListener::OnDataSetUndeleted));
        mMeasurement->DataSetDeleted.AddHandler(
            MakeDelegate(this, &ZRecoverableDataListener::OnDataSetDeleted));
    }
}

void ZRecoverableDataListener::ListenForDataSourceRecovery(ZData::IDataSource* source, const QUuid& dataSetId,
                                                           std::unique_ptr<QDomDocument> snapshot)
{
    // Together with the deletion handler from Begin, this mode hears both outcomes: the source
    // coming back and the source gone for good.
    if (Begin(DataSource, source, dataSetId, std::move(snapshot))) {
        mSource->DataSourceUndeleted.AddHandler(
            MakeDelegate(this, &ZRecoverableDataListener::OnDataSourceUndeleted));
    }
}

void ZRecoverableDataListener::ListenForTypeChange(ZData::IDataSource* source,
                                                   std::unique_ptr<QDomDocument> snapshot)
{
    if (Begin(TypeChange, source, QUuid(), std::move(snapshot))) {
        mSource->DataSourceTypeChanging.AddHandler(
            MakeDelegate(this, &ZRecoverableDataListener::OnDataSourceTypeChanging));
    }
}

void ZRecoverableDataListener::ListenForUnitChange(ZData::IDataSource* source, int32_t savedUnit)
{
    // Stored ahead of Begin, so the unit is kept even when the source is null.
    mSavedUnit = savedUnit;
    if (Begin(Unit, source, QUuid(), nullptr)) {
        mSource->UnitChanged.AddHandler(MakeDelegate(this, &ZRecoverableDataListener::OnUnitChanged));
    }
}

void ZRecoverableDataListener::StopListening()
{
    // An event that died took the listener's subscription with it; nothing left to take out then.
    if (mSource == nullptr || JoinedEventCount() == 0) {
        return;
    }
    // The HasJoined test lets one list of removals serve every mode: an event this listener has
    // not joined is passed over.
    auto remove = [this](auto& event, auto method) {
        if (HasJoined(&event)) {
            event.RemoveHandler(MakeDelegate(this, method));
        }
    };
    remove(mSource->DataSourceUndeleted, &ZRecoverableDataListener::OnDataSourceUndeleted);
    remove(mSource->DataSourceDeleted, &ZRecoverableDataListener::OnDataSourceDeleted);
    remove(mSource->DataSourceTypeChanging, &ZRecoverableDataListener::OnDataSourceTypeChanging);
    remove(mSource->UnitChanged, &ZRecoverableDataListener::OnUnitChanged);
    if (mMeasurement != nullptr) {
        remove(mMeasurement->DataSetUndeleted, &ZRecoverableDataListener::OnDataSetUndeleted);
        remove(mMeasurement->DataSetDeleted, &ZRecoverableDataListener::OnDataSetDeleted);
    }
}

// Takes out the trigger but leaves the deletion handler, so a suspended listener still learns that
// its source is gone for good. In the DataSet and DataSource modes nothing changes.
void ZRecoverableDataListener::Suspend()
{
    if (mSource == nullptr) {
        return;
    }
    if (mMode == Unit) {
        mSource->UnitChanged.RemoveHandler(MakeDelegate(this, &ZRecoverableDataListener::OnUnitChanged));
    } else if (mMode == TypeChange) {
        mSource->DataSourceTypeChanging.RemoveHandler(
            MakeDelegate(this, &ZRecoverableDataListener::OnDataSourceTypeChanging));
    }
}

// The counterpart of Suspend, to be called only after it: the trigger is added without a check for
// an existing subscription.
void ZRecoverableDataListener::Resume()
{
    if (mSource == nullptr) {
        return;
    }
    if (mMode == Unit) {
        mSource->UnitChanged.AddHandler(MakeDelegate(this, &ZRecoverableDataListener::OnUnitChanged));
    } else if (mMode == TypeChange) {
        mSource->DataSourceTypeChanging.AddHandler(
            MakeDelegate(this, &ZRecoverableDataListener::OnDataSourceTypeChanging));
    }
}

// ---- handlers: each may end with the owner deleting this listener ----

void ZRecoverableDataListener::OnDataSetUndeleted(ZData::IDataMeasurement&,
                                                  ZData::ZDataSetUndeletedEventArgs& args)
{
    // The event covers any data set of the measurement, so the id picks out the awaited one. Here
    // and in the other handlers the owner call comes last, because no member may be touched once
    // the owner has deleted the listener.
    if (mOwner != nullptr && args.mID == mDataSetId) {
        mOwner->OnDataSetUndeleted(*this, args);
    }
}

void ZRecoverableDataListener::OnDataSetDeleted(ZData::IDataMeasurement&,
                                                ZData::ZDataSetDeletedEventArgs& args)
{
    // A deletion that can still be undone leaves the listener waiting.
    if (mOwner != nullptr && args.mID == mDataSetId && !args.mUndoable) {
        mOwner->OnDataSetDeleted(*this, args);
    }
}

void ZRecoverableDataListener::OnDataSourceUndeleted(ZData::IDataSource&,
                                                     ZData::ZDataSourceUndeletedEventArgs& args)
{
    if (mOwner != nullptr) {
        mOwner->OnDataSourceUndeleted(*this, args);
    }
}

void ZRecoverableDataListener::OnDataSourceDeleted(ZData::IDataSource&,
                                                   ZData::ZDataSourceDeletedEventArgs& args)
{
    if (mOwner == nullptr || args.mUndoable) {
        return;
    }
    // In DataSource mode the deletion settles the very thing awaited; in the other modes it takes
    // away the source they wait on. For example, mode Unit with mUndoable false ends in
    // OnListenerInvalidated.
    if (mMode == DataSource) {
        mOwner->OnDataSourceDeleted(*this, args);
    } else {
        mOwner->OnListenerInvalidated(*this, args);
    }
}

void ZRecoverableDataListener::OnDataSourceTypeChanging(ZData::IDataSource&,
                                                        ZData::ZDataSourceTypeChangingArgs& args)
{
    // Without mCompleted the notice is ignored and the listener goes on waiting.
    if (mOwner != nullptr && args.mCompleted) {
        mOwner->OnDataSourceTypeChanged(*this, args);
    }
}

void ZRecoverableDataListener::OnUnitChanged(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args)
{
    if (mOwner != nullptr && args.mFlag) {
        mOwner->OnUnitChanged(*this, args);
    }
}
