/*
 * Relays to a container what happens to one measurement and to the data sets followed in it.
 * Attach subscribes to the measurement and then joins the change events of the followed data sets;
 * Detach undoes both. mWatched remembers which data sets have been joined, and the handlers for
 * added, deleted and undeleted data sets update it before the container hears of the event. A null
 * followed id stands for all data sets of the measurement.
 */
#include "data/adapters/ZDataAssociation.h"

#include "core/events/ZDelegate.h"
#include "data/adapters/ZDataAssociationContainer.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSetContainer.h"
#include "data/sets/ZDataSet.h"

ZDataAssociation::ZDataAssociation(ZDataAssociationContainer* container) : mContainer(container) {}

ZDataAssociation::~ZDataAssociation()
{
    Detach();
}

void ZDataAssociation::Attach(ZData::IDataMeasurement* measurement)
{
    // A second measurement must not replace the first here: Detach knows just mMeasurement, so the
    // handlers joined to the old one could no longer be removed.
    if (mMeasurement != nullptr || measurement == nullptr) {
        return;
    }
    mMeasurement = measurement;
    mMeasurement->DataSetAdded.AddHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetAdded));
    mMeasurement->DataSetDeleted.AddHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetDeleted));
    mMeasurement->DataSetUndeleted.AddHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetUndeleted));
    mMeasurement->DataSourceDeleted.AddHandler(MakeDelegate(this, &ZDataAssociation::OnSourceDeleted));
    mMeasurement->DataSourceUndeleted.AddHandler(MakeDelegate(this, &ZDataAssociation::OnSourceUndeleted));
    mMeasurement->DataSetsTrackRunsChanged.AddHandler(
        MakeDelegate(this, &ZDataAssociation::OnTracksRunsChanged));
    mMeasurement->DataSetSingletonValueChanged.AddHandler(
        MakeDelegate(this, &ZDataAssociation::OnSingletonValueChanged));
    WatchFollowed();
}

void ZDataAssociation::Detach()
{
    if (mMeasurement == nullptr) {
        return;
    }
    UnwatchAll();
    // Each handler is removed through a freshly made delegate for the same object and method, so
    // this list has to mirror the one in Attach.
    mMeasurement->DataSetAdded.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetAdded));
    mMeasurement->DataSetDeleted.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetDeleted));
    mMeasurement->DataSetUndeleted.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnDataSetUndeleted));
    mMeasurement->DataSourceDeleted.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnSourceDeleted));
    mMeasurement->DataSourceUndeleted.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnSourceUndeleted));
    mMeasurement->DataSetsTrackRunsChanged.RemoveHandler(
        MakeDelegate(this, &ZDataAssociation::OnTracksRunsChanged));
    mMeasurement->DataSetSingletonValueChanged.RemoveHandler(
        MakeDelegate(this, &ZDataAssociation::OnSingletonValueChanged));
    mMeasurement = nullptr;
}

void ZDataAssociation::SetDataSetID(const QUuid& id)
{
    mDataSetID = id;
    // UnwatchAll goes by mWatched and not by the id, so it still finds the old data sets although
    // mDataSetID is new already; WatchFollowed needs the new id.
    UnwatchAll();
    WatchFollowed();
}

ZDataSet* ZDataAssociation::GetDataSet(const QUuid& id) const
{
    if (mMeasurement == nullptr || id.isNull()) {
        return nullptr;
    }
    return dynamic_cast<ZDataSet*>(mMeasurement->GetDataInfo(id));
}

ZDataSet* ZDataAssociation::GetFollowedDataSet() const
{
    return GetDataSet(mDataSetID);
}

void ZDataAssociation::GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const
{
    // Cleared first so that a caller without a measurement gets an empty list, not its old
    // contents.
    ids.clear();
    if (mMeasurement != nullptr) {
        mMeasurement->GetDataSetIDs(ids, flags);
    }
}

void ZDataAssociation::NotifyScratchBegun(ZDataSet& dataSet)
{
    // Set before the call so that a container asking IsReady from the callback gets the new state.
    mReady = false;
    if (mContainer != nullptr) {
        mContainer->OnAssociatedScratchBegun(*this, dataSet);
    }
}

void ZDataAssociation::NotifyScratchEnded(ZDataSet& dataSet)
{
    mReady = true;
    if (mContainer != nullptr) {
        mContainer->OnAssociatedScratchEnded(*this, dataSet);
    }
}

void ZDataAssociation::OnDataSetAdded(ZData::IDataMeasurement&, ZData::ZDataSetAddedEventArgs& args)
{
    // The filter is tested before Follows, so a match switches even away from another followed id.
    // With filter 3 and A followed, a data set B added with group number 3 becomes the followed
    // one; the container gets OnAssociationRefollowed and no OnAssociatedDataSetAdded.
    if (mGroupNumberFilter != kNoGroupFilter && args.mGroupNumber == mGroupNumberFilter) {
        SetDataSetID(args.mID);
        mContainer->OnAssociationRefollowed(*this);
        return;
    }
    if (!Follows(args.mID)) {
        return;
    }
    Watch(GetDataSet(args.mID));
    mContainer->OnAssociatedDataSetAdded(*this, args);
}

void ZDataAssociation::OnDataSetDeleted(ZData::IDataMeasurement&, ZData::ZDataSetDeletedEventArgs& args)
{
    if (!Follows(args.mID)) {
        return;
    }
    Unwatch(args.mID);
    mContainer->OnAssociatedDataSetDeleted(*this, args);
}

void ZDataAssociation::OnDataSetUndeleted(ZData::IDataMeasurement&, ZData::ZDataSetUndeletedEventArgs& args)
{
    if (!Follows(args.mID)) {
        return;
    }
    Watch(GetDataSet(args.mID));
    mContainer->OnAssociatedDataSetUndeleted(*this, args);
}

void ZDataAssociation::OnSourceDeleted(ZData::IDataSource&, ZData::ZDataSourceDeletedEventArgs& args)
{
    // The measurement's data sets are gone already: their events forgot this host.
    mWatched.clear();
    // After an undoable deletion the measurement stays attached, so its undelete event still
    // arrives and OnSourceUndeleted can fill mWatched again.
    if (!args.mUndoable) {
        // The measurement is being destroyed: nothing of it may be touched later.
        Detach();
    }
    mContainer->OnAssociatedSourceDeleted(*this);
}

void ZDataAssociation::OnSourceUndeleted(ZData::IDataSource&, ZData::ZDataSourceUndeletedEventArgs& args)
{
    WatchFollowed();
    mContainer->OnSourceUndeleted(*this, args);
}

void ZDataAssociation::OnTracksRunsChanged(ZData::IDataMeasurement&,
                                           ZData::ZDataSetsTrackRunsChangedEventArgs& args)
{
    mContainer->OnInputTracksRunsChanged(*this, args);
}

void ZDataAssociation::OnSingletonValueChanged(ZData::IDataMeasurement&,
                                               ZData::ZDataSetSingletonValueChangedEventArgs& args)
{
    if (Follows(args.mID)) {
        mContainer->OnInputSingletonValueChanged(*this, args);
    }
}

void ZDataAssociation::OnDataChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args)
{
    // While inactive, recorded data is dropped here, but a change with IsRecordedData false still
    // goes through.
    if (mActive || !args.IsRecordedData) {
        mContainer->OnAssociatedDataChanged(*this, dataSet, args);
    }
}

void ZDataAssociation::OnDataCleared(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args)
{
    // A clear reaches the container as an edit, whatever mActive says.
    mContainer->OnAssociatedDataSetEdited(*this, dataSet, args);
}

void ZDataAssociation::Watch(ZDataSet* dataSet)
{
    // The lookup in mWatched keeps a data set from being subscribed twice, which would report each
    // change twice.
    if (dataSet == nullptr || mWatched.count(dataSet->GetDataSetID()) != 0) {
        return;
    }
    dataSet->mDataSetChangedEvent.AddHandler(MakeDelegate(this, &ZDataAssociation::OnDataChanged));
    dataSet->mDataSetClearedEvent.AddHandler(MakeDelegate(this, &ZDataAssociation::OnDataCleared));
    mWatched[dataSet->GetDataSetID()] = dataSet;
}

void ZDataAssociation::Unwatch(const QUuid& id)
{
    auto found = mWatched.find(id);
    if (found == mWatched.end()) {
        return;
    }
    ZDataSet* dataSet = found->second;
    mWatched.erase(found);
    // A destroyed data set's event forgot this host, so a joined event still lives; one kept for
    // undo is left as well, or its undelete would subscribe twice.
    if (HasJoined(&dataSet->mDataSetChangedEvent)) {
        dataSet->mDataSetChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnDataChanged));
    }
    if (HasJoined(&dataSet->mDataSetClearedEvent)) {
        dataSet->mDataSetClearedEvent.RemoveHandler(MakeDelegate(this, &ZDataAssociation::OnDataCleared));
    }
}

void ZDataAssociation::UnwatchAll()
{
    while (!mWatched.empty()) {
        // The argument refers to the key stored inside the map element that Unwatch erases, so
        // Unwatch must not read its id after the erase.
        Unwatch(mWatched.begin()->first);
    }
}

void ZDataAssociation::WatchFollowed()
{
    // An id set before Attach is just remembered; Attach calls this again once there is a
    // measurement.
    if (mMeasurement == nullptr) {
        return;
    }
    if (!mDataSetID.isNull()) {
        Watch(GetFollowedDataSet());
        return;
    }
    QList<ZDataSet*> dataSets;
    mMeasurement->GetDataSets(dataSets, ZData::IDataSetContainer::kAllDataSets);
    for (ZDataSet* dataSet : dataSets) {
        Watch(dataSet);
    }
}
