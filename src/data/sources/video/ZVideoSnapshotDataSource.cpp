/*
 * Shows the still-image runs of a camera to the rest of the program as the data sets of a
 * measurement. mSets owns the sets in use; a deletion with undo moves a set to mKeptSets, and an
 * undelete moves it back. The changes are announced through the Raise methods, which serve
 * measurement listeners before video listeners. mRunSet and mReplaySet only point at sets owned
 * elsewhere, so DeleteSnapshotSet clears them when their set leaves the collection.
 */
#include "data/sources/video/ZVideoSnapshotDataSource.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/sources/ClassMakers.h"

#include <map>

namespace {
using VideoSourceCodes::kAllSets;
using VideoSourceCodes::kMeasurementNameKind;
using VideoSourceCodes::kOrdinarySets;
using VideoSourceCodes::kReservedSet;
} // namespace

ZVideoSnapshotDataSource::ZVideoSnapshotDataSource() : ZVideoSnapshotDataSource(QUuid()) {}

ZVideoSnapshotDataSource::ZVideoSnapshotDataSource(const QUuid& euid)
{
    mEUID = euid;
    mBaseUnit = 0;
    mUnit = 0;
}

ZVideoSnapshotDataSource::ZVideoSnapshotDataSource(const QUuid& euid, int32_t noSensor)
    : ZVideoSnapshotDataSource(euid)
{
    // The argument is inverted: 0 means a sensor is expected, and every other value clears the
    // flag.
    mHasSensor = noSensor == 0;
}

ZVideoSnapshotDataSource::~ZVideoSnapshotDataSource()
{
    // The deletion events of the sets come before the source's own event; a pending run set goes
    // afterwards without one, as it was never entered. Virtual calls made from here reach this
    // class's versions, not overrides in a derived class.
    DeleteAllSnapshotSets();
    mPendingRunSet.reset();
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

void ZVideoSnapshotDataSource::RegisterSourceClass()
{
    SourceClassMaker maker;
    maker.mLoad = [] { return new ZVideoSnapshotDataSource; };
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        // A request without integers counts as 0, which leaves the has-sensor flag set.
        return new ZVideoSnapshotDataSource(args.mID, args.mIntegers.empty() ? 0 : args.mIntegers[0]);
    };
    maker.mHandOut = [](ZDataSource* source) -> void* {
        auto* video = dynamic_cast<ZVideoSnapshotDataSource*>(source);
        // Converted to the interface before the type is lost in void*; a cast back must name
        // IVideoDataSource as well, because base subobjects can lie at different addresses.
        return video != nullptr ? static_cast<ZData::IVideoDataSource*>(video) : nullptr;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::VideoSnapshot, std::move(maker));
}

int32_t ZVideoSnapshotDataSource::GetDataSourceType() const
{
    return DataMeasSourceType::VideoSnapshot;
}

void ZVideoSnapshotDataSource::SetMeasurementName(const QString& name)
{
    SetVideoName(name);
}

ZNumberFormatter ZVideoSnapshotDataSource::GetNumberFormatter() const
{
    return ZNumberFormatter(0.0);
}

// ---- Data sets as a measurement ----

bool ZVideoSnapshotDataSource::HasData() const
{
    return mSets.Count() != 0;
}

QUuid ZVideoSnapshotDataSource::GetLatestDataSetID(int32_t) const
{
    return GetLatestSnapshotSetId();
}

QUuid ZVideoSnapshotDataSource::GetDefaultLatestDataSetID() const
{
    // The argument does not filter: the latest set is chosen among all groups, the reserved set
    // included.
    return GetLatestDataSetID(kOrdinarySets);
}

ZData::IDataInfo* ZVideoSnapshotDataSource::GetDataInfo(const QUuid& dataSetId)
{
    return mSets.Get(ResolveAlias(dataSetId));
}

void ZVideoSnapshotDataSource::GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const
{
    CollectSnapshotSetIds(ids, flags);
}

int32_t ZVideoSnapshotDataSource::GetDataSetCount(int32_t) const
{
    return static_cast<int32_t>(mSets.Count());
}

ZVideoSnapshotSet* ZVideoSnapshotDataSource::FindSnapshotSet(int32_t dataGroup, int32_t dataGroupNumber) const
{
    for (ZVideoSnapshotSet* set : mSets.All()) {
        if (set->GetDataGroup() == dataGroup && set->GetDataGroupNumber() == dataGroupNumber) {
            return set;
        }
    }
    return nullptr;
}

void ZVideoSnapshotDataSource::GetSnapshotSets(std::vector<ZVideoSnapshotSet*>& sets) const
{
    sets.clear();
    std::map<int32_t, ZVideoSnapshotSet*> byNumber;
    for (ZVideoSnapshotSet* set : mSets.All()) {
        // The number alone is the key, so a later set with the same number replaces the earlier
        // one: 3, 1, 3 yields 1 and then the second 3.
        byNumber[set->GetDataGroupNumber()] = set;
    }
    for (const auto& entry : byNumber) {
        sets.push_back(entry.second);
    }
}

QUuid ZVideoSnapshotDataSource::GetLatestSnapshotSetId() const
{
    std::vector<ZVideoSnapshotSet*> sets;
    GetSnapshotSets(sets);
    return sets.empty() ? QUuid() : sets.back()->GetDataSetID();
}

void ZVideoSnapshotDataSource::CollectSnapshotSetIds(QList<QUuid>& ids, int32_t kind) const
{
    ids.clear();
    // Nested maps sort by group and then by number: (2,1), (1,4), (1,2) gives (1,2), (1,4), (2,1).
    // One id remains for each group and number.
    std::map<int32_t, std::map<int32_t, QUuid>> byGroup;
    for (ZVideoSnapshotSet* set : mSets.All()) {
        const bool reserved = set->GetDataSetID() == FixedIds::kAutomaticDataSetID;
        if (((kind & kOrdinarySets) != 0 && !reserved) || ((kind & kReservedSet) != 0 && reserved)) {
            byGroup[set->GetDataGroup()][set->GetDataGroupNumber()] = set->GetDataSetID();
        }
    }
    for (const auto& group : byGroup) {
        for (const auto& entry : group.second) {
            ids.append(entry.second);
        }
    }
}

QUuid ZVideoSnapshotDataSource::ResolveAlias(const QUuid& id) const
{
    return id == FixedIds::kLatestDataSetMarkerID ? GetLatestSnapshotSetId() : id;
}

// ---- Video operations ----

void ZVideoSnapshotDataSource::SetVideoName(const QString& name)
{
    // Without a listener the name stays: only the video view renames a camera.
    if (name == mMeasurementName || !VideoNameChanged.HasHandlers()) {
        return;
    }
    ZData::ZNameChangedEventArgs args(mMeasurementName, name, kMeasurementNameKind);
    mMeasurementName = name;
    VideoNameChanged.Raise(*this, args);
}

ZData::IDataInfo* ZVideoSnapshotDataSource::FindDataSet(int32_t groupKind, int32_t groupNumber) const
{
    return FindSnapshotSet(groupKind, groupNumber);
}

void ZVideoSnapshotDataSource::GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t) const
{
    // Unlike GetDataSetIDs, this ignores the flags and orders by number alone, so GetAllFileSets
    // and any other caller get the same list.
    dataSets.clear();
    std::vector<ZVideoSnapshotSet*> ordered;
    GetSnapshotSets(ordered);
    for (ZVideoSnapshotSet* set : ordered) {
        dataSets.append(set);
    }
}

void ZVideoSnapshotDataSource::GetAllFileSets(QList<ZData::IDataInfo*>& sets) const
{
    GetDataSets(sets, kAllSets);
}

// ---- Snapshot sets ----

std::unique_ptr<ZVideoSnapshotSet> ZVideoSnapshotDataSource::MakeSet(const QUuid& id, int32_t dataGroupNumber,
                                                                     int32_t dataGroup, bool readOnly)
{
    return std::make_unique<ZVideoSnapshotSet>(id, static_cast<uint32_t>(dataGroupNumber),
                                               static_cast<uint32_t>(dataGroup), readOnly, this);
}

void ZVideoSnapshotDataSource::CreateSnapshotSet(const QUuid& id, int32_t runNumber)
{
    AddSnapshotSet(MakeSet(id, runNumber, kRunGroup, false));
}

void ZVideoSnapshotDataSource::AddSnapshotSet(std::unique_ptr<ZVideoSnapshotSet> set)
{
    // No lookup finds a set without an id, so none is entered.
    if (set != nullptr && set->GetDataSetID().isNull()) {
        return;
    }
    // A set whose id is taken is deleted by the collection, so nothing is left holding it.
    ZVideoSnapshotSet* entered = mSets.Add(std::move(set));
    if (entered == nullptr) {
        return;
    }
    // Read from entered, because set was emptied by the move.
    ZData::ZDataSetAddedEventArgs args(entered->GetDataSetID(), entered->GetDataGroup(),
                                       entered->GetDataGroupNumber(), entered);
    RaiseDataSetAdded(args);
}

void ZVideoSnapshotDataSource::DeleteSnapshotSet(const QUuid& requested, bool keepForUndo)
{
    const QUuid id = ResolveAlias(requested);
    if (std::unique_ptr<ZVideoSnapshotSet> set = mSets.Take(id)) {
        if (set.get() == mRunSet) {
            mRunSet = nullptr;
        }
        // A set out of the collection no longer follows the replay.
        if (set.get() == mReplaySet) {
            mReplaySet->StopReplay();
            mReplaySet = nullptr;
        }
        // Built before the move below, after which set.get() would be null; moving the owner does
        // not move the set itself, so its address stays valid.
        ZData::ZDataSetDeletedEventArgs args(id, set.get(), keepForUndo);
        if (keepForUndo) {
            mKeptSets.push_back(std::move(set));
        }
        // Raised before an unkept set goes, so that handlers may still read it.
        RaiseDataSetDeleted(args);
        // An unkept set is destroyed on leaving this block, after the handlers have returned.
        return;
    }
    if (keepForUndo) {
        return;
    }
    if (std::unique_ptr<ZVideoSnapshotSet> kept = TakeDeletedSnapshotSet(id)) {
        // It left the measurement's view when it was first deleted: only the video event.
        ZData::ZDataSetDeletedEventArgs args(id, kept.get(), false);
        RaiseVideoDataSetDeleted(args);
    }
}

std::unique_ptr<ZVideoSnapshotSet> ZVideoSnapshotDataSource::TakeDeletedSnapshotSet(const QUuid& id)
{
    for (auto it = mKeptSets.rbegin(); it != mKeptSets.rend(); ++it) {
        if ((*it)->GetDataSetID() == id) {
            std::unique_ptr<ZVideoSnapshotSet> set = std::move(*it);
            // base() points one place past the element a reverse iterator names. With two kept
            // sets and a match at index 0, it.base() is index 1 and std::next(it).base() is index
            // 0. The slot is already empty from the move, so erasing it destroys no set.
            mKeptSets.erase(std::next(it).base());
            return set;
        }
    }
    return nullptr;
}

void ZVideoSnapshotDataSource::UndeleteSnapshotSet(const QUuid& id)
{
    // The id is used as given, without ResolveAlias, since the latest marker can only name a set
    // in the collection.
    std::unique_ptr<ZVideoSnapshotSet> set = TakeDeletedSnapshotSet(id);
    if (set == nullptr) {
        return;
    }
    // An entry of that id made meanwhile stays; the collection then drops the kept set.
    ZVideoSnapshotSet* entered = mSets.Add(std::move(set));
    if (entered == nullptr) {
        entered = mSets.Get(id);
    }
    // Raised even when the kept set was refused; entered then is the set that already held the id.
    ZData::ZDataSetUndeletedEventArgs args(id, entered);
    RaiseDataSetUndeleted(args);
}

ZVideoSnapshotSet* ZVideoSnapshotDataSource::GetSnapshotSet(const QUuid& id)
{
    if (id.isNull()) {
        return nullptr;
    }
    return mSets.Get(ResolveAlias(id));
}

int32_t ZVideoSnapshotDataSource::GetSnapshotSetCount() const
{
    return static_cast<int32_t>(mSets.Count());
}

ZData::IFullReplayDataReadAccess* ZVideoSnapshotDataSource::GetSnapshotSetReplayAccess(const QUuid& id)
{
    // Going through GetSnapshotSet gives this the same handling of the null id and the latest
    // marker.
    ZVideoSnapshotSet* set = GetSnapshotSet(id);
    return set != nullptr ? set->GetFullReplayAccess() : nullptr;
}

void ZVideoSnapshotDataSource::DeleteAllSnapshotSets()
{
    // The replay must not follow a set that is about to go.
    DetachReplayControl();
    while (!mKeptSets.empty()) {
        // Each pass takes one set out. An entry of the same id in the collection goes first, and
        // the kept one then follows on a later pass.
        DeleteSnapshotSet(mKeptSets.back()->GetDataSetID(), false);
    }
    QList<QUuid> ids;
    CollectSnapshotSetIds(ids, kAllSets);
    for (const QUuid& id : ids) {
        DeleteSnapshotSet(id, false);
    }
    // A run set still waiting in mPendingRunSet is not in the collection, so the loop above did
    // not clear this pointer.
    mRunSet = nullptr;
}

// ---- Events ----

void ZVideoSnapshotDataSource::RaiseDataSetAdded(ZData::ZDataSetAddedEventArgs& args)
{
    if (DataSetAdded.HasHandlers()) {
        DataSetAdded.Raise(*this, args);
    }
    // Called whether or not the measurement event was heard, as the two have separate listeners.
    RaiseVideoDataSetAdded(args);
}

void ZVideoSnapshotDataSource::RaiseDataSetDeleted(ZData::ZDataSetDeletedEventArgs& args)
{
    if (DataSetDeleted.HasHandlers()) {
        DataSetDeleted.Raise(*this, args);
    }
    RaiseVideoDataSetDeleted(args);
}

void ZVideoSnapshotDataSource::RaiseDataSetUndeleted(ZData::ZDataSetUndeletedEventArgs& args)
{
    if (DataSetUndeleted.HasHandlers()) {
        DataSetUndeleted.Raise(*this, args);
    }
    // The video event is raised here directly, so an override of RaiseVideoDataSetAdded does not
    // see an undelete.
    if (SnapshotSetUndeleted.HasHandlers()) {
        SnapshotSetUndeleted.Raise(*this, args);
    }
}

void ZVideoSnapshotDataSource::RaiseVideoDataSetAdded(ZData::ZDataSetAddedEventArgs& args)
{
    if (SnapshotSetAdded.HasHandlers()) {
        SnapshotSetAdded.Raise(*this, args);
    }
}

void ZVideoSnapshotDataSource::RaiseVideoDataSetDeleted(ZData::ZDataSetDeletedEventArgs& args)
{
    if (SnapshotSetDeleted.HasHandlers()) {
        SnapshotSetDeleted.Raise(*this, args);
    }
}
