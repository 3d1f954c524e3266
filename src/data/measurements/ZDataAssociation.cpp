/*
 * Keeps a container informed about one data set, or all data sets, of a measurement it depends on.
 * Attach subscribes to the measurement's events and WatchFollowed to those of the data sets; the
 * handlers then filter by followed id and pass the event on. mWatched records which data sets are
 * subscribed to, so that nothing is joined twice and everything can be released. Handlers that
 * change the subscriptions or the settled flag do so without needing the container, except for
 * added and undeleted data sets, where a missing container ends the handler at once.
 */
#include "data/measurements/ZDataAssociation.h"

#include "core/events/ZDelegate.h"
#include "core/ids/SharedEnums.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSetContainer.h"
#include "data/api/ITrialMeasurement.h"
#include "data/measurements/SourceObjects.h"
#include "data/measurements/ZDataAssociationContainer.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/sets/ZDataSet.h"

ZDataAssociation::ZDataAssociation(ZDataAssociationContainer* container) : mContainer(container) {}

ZDataAssociation::~ZDataAssociation()
{
    mSettled = true;
    // The handlers come off while this object is still whole, so no event can call into a partly
    // destroyed host.
    Detach();
    mContainer = nullptr;
}

void ZDataAssociation::Attach(ZData::IDataMeasurement* measurement)
{
    if (mMeasurement != nullptr || measurement == nullptr) {
        return;
    }
    mMeasurement = measurement;
    // When this is null, as for index and frequency measurements, the measurement's own events are
    // still heard but no data sets are watched.
    mDataMeasurement = SourceObjects::ToDataMeasurementObject(measurement);
    mMeasurement->DataSourceDeleted.AddHandler(MakeDelegate(this, &ZDataAssociation::OnSourceDeleted));
    mMeasurement->DataSourceUndeleted.AddHandler(MakeDelegate(this, &ZDataAssociation::OnSourceUndeleted));
    mMeasurement->DataSetAdded.AddHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetAdded));
    mMeasurement->DataSetDeleted.AddHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetDeleted));
    mMeasurement->DataSetUndeleted.AddHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetUndeleted));
    mMeasurement->UnitChanged.AddHandler(MakeDelegate(this, &ZDataAssociation::OnUnitChanged));
    mMeasurement->BaseUnitChanged.AddHandler(MakeDelegate(this, &ZDataAssociation::OnBaseUnitChanged));
    mMeasurement->DataSetsTrackRunsChanged.AddHandler(
        MakeDelegate(this, &ZDataAssociation::OnTracksRunsChanged));
    mMeasurement->DataSetSingletonValueChanged.AddHandler(
        MakeDelegate(this, &ZDataAssociation::OnSingletonValueChanged));
    // Depends on mDataMeasurement, set above. An id given before Attach limits this to one data
    // set; with a null id every data set is watched.
    WatchFollowed();
    mTrials = TrialMeasurementOf(mMeasurement);
    if (mTrials != nullptr) {
        mTrials->TrialCreated.AddHandler(MakeDelegate(this, &ZDataAssociation::OnTrialCreated));
        mTrials->TrialDeleted.AddHandler(MakeDelegate(this, &ZDataAssociation::OnTrialDeleted));
        mTrials->TrialRestored.AddHandler(MakeDelegate(this, &ZDataAssociation::OnTrialRestored));
    }
}

void ZDataAssociation::Detach()
{
    // A second call does nothing, as when the destructor runs after OnSourceDeleted has already
    // detached.
    if (mMeasurement == nullptr) {
        return;
    }
    mMeasurement->DataSourceDeleted.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnSourceDeleted));
    mMeasurement->DataSourceUndeleted.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnSourceUndeleted));
    mMeasurement->DataSetAdded.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetAdded));
    mMeasurement->DataSetDeleted.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetDeleted));
    mMeasurement->DataSetUndeleted.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetUndeleted));
    mMeasurement->UnitChanged.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnUnitChanged));
    mMeasurement->BaseUnitChanged.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnBaseUnitChanged));
    mMeasurement->DataSetsTrackRunsChanged.RemoveHandler(
        MakeDelegate(this, &ZDataAssociation::OnTracksRunsChanged));
    mMeasurement->DataSetSingletonValueChanged.RemoveHandler(
        MakeDelegate(this, &ZDataAssociation::OnSingletonValueChanged));
    UnwatchAll();
    // A final deletion raised from a base destructor finds the trial events gone: they forgot this host.
    if (mTrials != nullptr && HasJoined(&mTrials->TrialCreated)) {
        mTrials->TrialCreated.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnTrialCreated));
        mTrials->TrialDeleted.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnTrialDeleted));
        mTrials->TrialRestored.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnTrialRestored));
    }
    mTrials = nullptr;
    // The id belongs to the old measurement and is dropped. The follow group number and the
    // forwarding flag are kept for the next Attach.
    mDataSetId = QUuid();
    mMeasurement = nullptr;
    mDataMeasurement = nullptr;
}

void ZDataAssociation::SetDataSetID(const QUuid& id)
{
    if (id == mDataSetId) {
        return;
    }
    // The old subscriptions go before the new ones are made. Changing from data set A to a null id
    // releases A, then watches every data set, A included. Without a measurement the id is simply
    // stored for Attach to use.
    UnwatchAll();
    mDataSetId = id;
    WatchFollowed();
}

ZDataSet* ZDataAssociation::GetDataSet(const QUuid& id) const
{
    return mDataMeasurement != nullptr ? mDataMeasurement->GetDataSet(id) : nullptr;
}

ZDataSet* ZDataAssociation::GetFollowedDataSet() const
{
    // A null id stands for every data set, so there is no single one to return.
    return mDataSetId.isNull() ? nullptr : GetDataSet(mDataSetId);
}

void ZDataAssociation::GetDataSetIDs(QList<QUuid>& ids, int32_t kind) const
{
    // Cleared first, so the caller's earlier ids do not remain when there is no measurement object
    // to ask.
    ids.clear();
    if (mDataMeasurement != nullptr) {
        mDataMeasurement->GetDataSetIDs(ids, kind);
    }
}

ZData::ITrialMeasurement* ZDataAssociation::TrialMeasurementOf(ZData::IDataMeasurement* measurement) const
{
    // The measurement must not be null; Attach has checked that before calling.
    const int32_t type = measurement->GetDataSourceType();
    if (type != DataMeasSourceType::TrialParameter && type != DataMeasSourceType::TrialParameterCalculation) {
        return nullptr;
    }
    return dynamic_cast<ZData::ITrialMeasurement*>(measurement);
}

// ---- The measurement's events ----

void ZDataAssociation::OnSourceDeleted(ZData::IDataSource&, ZData::ZDataSourceDeletedEventArgs& args)
{
    // The measurement's data sets are gone already: their events forgot this host.
    mWatched.clear();
    // After an undoable deletion the measurement stays attached and the followed id is kept, which
    // lets OnSourceUndeleted resume watching.
    if (!args.mUndoable) {
        // The measurement is being destroyed: nothing of it may be touched later.
        Detach();
    }
    // After a final deletion the container gets an association with no measurement and a null id,
    // so it cannot ask the association which data set was followed.
    if (mContainer != nullptr) {
        mContainer->OnAssociationSourceDeleted(*this, args);
    }
}

void ZDataAssociation::OnSourceUndeleted(ZData::IDataSource&, ZData::ZDataSourceUndeletedEventArgs& args)
{
    // The deletion emptied mWatched, so Watch subscribes afresh. This comes before the container
    // is told, so data changes it makes in response are heard.
    WatchFollowed();
    if (mContainer != nullptr) {
        mContainer->OnAssociationSourceUndeleted(*this, args);
    }
}

void ZDataAssociation::OnBaseUnitChanged(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args)
{
    if (mContainer != nullptr) {
        mContainer->OnAssociationBaseUnitChanged(*this, args);
    }
}

void ZDataAssociation::OnUnitChanged(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args)
{
    if (mContainer != nullptr) {
        mContainer->OnAssociationUnitChanged(*this, args);
    }
}

void ZDataAssociation::OnDataSetAdded(ZData::IDataMeasurement&, ZData::ZDataSetAddedEventArgs& args)
{
    if (mContainer == nullptr) {
        return;
    }
    // When all data sets are followed, every id passes this test, so the group number below
    // matters only while a single id is followed.
    if (IsFollowed(args.mID)) {
        Watch(GetDataSet(args.mID));
        mContainer->OnAssociationDataSetAdded(*this, args);
        return;
    }
    // With A followed and follow group number 4, a new data set B in group 4 takes A's place, and
    // the container gets a replaced notice instead of an added one.
    if (mFollowGroupNumber != 0 && args.mGroupNumber == mFollowGroupNumber) {
        // The data set followed so far is dropped: its changes would otherwise still arrive.
        SetDataSetID(args.mID);
        mContainer->OnAssociationDataSetReplaced(*this, args);
    }
}

void ZDataAssociation::OnDataSetDeleted(ZData::IDataMeasurement&, ZData::ZDataSetDeletedEventArgs& args)
{
    if (mContainer != nullptr) {
        mContainer->OnAssociationDataSetDeleted(*this, args);
    }
    // Removing the entry lets a later undelete subscribe again, since Watch skips ids it already
    // holds. mDataSetId is left alone, so OnDataSetUndeleted still recognises the id.
    Unwatch(args.mID);
}

void ZDataAssociation::OnDataSetUndeleted(ZData::IDataMeasurement&, ZData::ZDataSetUndeletedEventArgs& args)
{
    if (mContainer == nullptr || !IsFollowed(args.mID)) {
        return;
    }
    // Subscribed before the container is told, so a change it makes while handling the notice is
    // not missed.
    Watch(GetDataSet(args.mID));
    mContainer->OnAssociationDataSetUndeleted(*this, args);
}

void ZDataAssociation::OnTracksRunsChanged(ZData::IDataMeasurement&,
                                           ZData::ZDataSetsTrackRunsChangedEventArgs& args)
{
    if (mContainer != nullptr) {
        mContainer->OnAssociationTracksRunsChanged(*this, args);
    }
}

void ZDataAssociation::OnSingletonValueChanged(ZData::IDataMeasurement&,
                                               ZData::ZDataSetSingletonValueChangedEventArgs& args)
{
    if (mContainer != nullptr) {
        mContainer->OnAssociationSingletonValueChanged(*this, args);
    }
}

void ZDataAssociation::OnTrialCreated(ZData::ITrialMeasurement&, ZData::TrialEventArgs& args)
{
    if (mContainer != nullptr) {
        mContainer->OnAssociationTrialEvent1(*this, args);
    }
}

void ZDataAssociation::OnTrialDeleted(ZData::ITrialMeasurement&, ZData::TrialEventArgs& args)
{
    if (mContainer != nullptr) {
        mContainer->OnAssociationTrialEvent3(*this, args);
    }
}

void ZDataAssociation::OnTrialRestored(ZData::ITrialMeasurement&, ZData::TrialEventArgs& args)
{
    if (mContainer != nullptr) {
        mContainer->OnAssociationTrialEvent4(*this, args);
    }
}

// ---- The followed data sets' events ----

void ZDataAssociation::OnDataChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args)
{
    if (mContainer != nullptr && (mForwardAllDataChanges || !args.IsRecordedData)) {
        mContainer->OnAssociationDataChanged(*this, dataSet, args);
    }
}

void ZDataAssociation::OnDataSetChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args)
{
    // Hears the cleared event, while OnDataChanged hears the changed event. Clearing is passed on
    // without asking whether the data was recorded.
    if (mContainer != nullptr && IsFollowed(dataSet.GetDataSetID())) {
        mContainer->OnAssociationDataSetChanged(*this, dataSet, args);
    }
}

void ZDataAssociation::OnScratchBegun(ZDataSet& dataSet)
{
    if (!IsFollowed(dataSet.GetDataSetID())) {
        return;
    }
    // Set before the container is told, so IsSettled already answers false inside its handler. The
    // flag follows the data set even without a container.
    mSettled = false;
    if (mContainer != nullptr) {
        mContainer->OnAssociationScratchBegun(*this, dataSet);
    }
}

void ZDataAssociation::OnScratchEnded(ZDataSet& dataSet)
{
    if (!IsFollowed(dataSet.GetDataSetID())) {
        return;
    }
    // Here too the flag changes first, so the container finds the association settled when it
    // handles the end notice.
    mSettled = true;
    if (mContainer != nullptr) {
        mContainer->OnAssociationScratchEnded(*this, dataSet);
    }
}

// ---- Subscriptions to data sets ----

void ZDataAssociation::Watch(ZDataSet* dataSet)
{
    // An entry in mWatched stands for a subscription already made. Without this test a second call
    // would add the four handlers again and changes would arrive twice.
    if (dataSet == nullptr || mWatched.count(dataSet->GetDataSetID()) != 0) {
        return;
    }
    dataSet->mDataSetChangedEvent.AddHandler(MakeDelegate(this, &ZDataAssociation::OnDataChanged));
    dataSet->mDataSetClearedEvent.AddHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetChanged));
    dataSet->mDataSetFrameStartedEvent.AddHandler(MakeDelegate(this, &ZDataAssociation::OnScratchBegun));
    dataSet->mDataSetFrameCompletedEvent.AddHandler(MakeDelegate(this, &ZDataAssociation::OnScratchEnded));
    // Unwatch finds the data set only through this entry, so it must be written whenever the
    // handlers are added.
    mWatched[dataSet->GetDataSetID()] = dataSet;
}

void ZDataAssociation::Unwatch(const QUuid& id)
{
    auto found = mWatched.find(id);
    if (found == mWatched.end()) {
        return;
    }
    // The pointer is copied out because the erase invalidates found. UnwatchAll passes the key of
    // this very entry as id, so id must not be used after the erase either.
    ZDataSet* dataSet = found->second;
    mWatched.erase(found);
    // A destroyed data set's events forgot this host, so only a joined event still lives; one kept
    // for undo is left as well, or its undelete would subscribe twice.
    if (HasJoined(&dataSet->mDataSetChangedEvent)) {
        dataSet->mDataSetChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnDataChanged));
    }
    if (HasJoined(&dataSet->mDataSetClearedEvent)) {
        dataSet->mDataSetClearedEvent.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetChanged));
    }
    if (HasJoined(&dataSet->mDataSetFrameStartedEvent)) {
        dataSet->mDataSetFrameStartedEvent.RemoveHandler(
            MakeDelegate(this, &ZDataAssociation::OnScratchBegun));
    }
    if (HasJoined(&dataSet->mDataSetFrameCompletedEvent)) {
        dataSet->mDataSetFrameCompletedEvent.RemoveHandler(
            MakeDelegate(this, &ZDataAssociation::OnScratchEnded));
    }
}

void ZDataAssociation::UnwatchAll()
{
    // Each pass erases one entry, so the loop ends. Starting again from begin() avoids holding an
    // iterator to an entry that Unwatch has removed.
    while (!mWatched.empty()) {
        Unwatch(mWatched.begin()->first);
    }
}

void ZDataAssociation::WatchFollowed()
{
    if (mDataMeasurement == nullptr) {
        return;
    }
    if (!mDataSetId.isNull()) {
        // The followed data set may not exist yet; Watch ignores the null, and OnDataSetAdded
        // subscribes when a data set with that id arrives.
        Watch(GetFollowedDataSet());
        return;
    }
    QList<ZDataSet*> dataSets;
    mDataMeasurement->GetDataSets(dataSets, ZData::IDataSetContainer::kAllDataSets);
    for (ZDataSet* dataSet : dataSets) {
        // Data sets already in mWatched are skipped, so a repeated call adds only the ones still
        // missing.
        Watch(dataSet);
    }
}
