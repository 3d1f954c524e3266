#pragma once

#include "core/events/ZEvent.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IVideoDataSource.h"

#include <QUuid>

#include <cstdint>

class ZVideoSnapshotSet;

namespace ZData {

class IFullReplayDataReadAccess;

// A camera source whose runs are lists of still images: one snapshot set per run, found by the run's
// data-set id. LatestSnapshotSetAlias in place of an id stands for the set of the highest run number.
class IVideoSnapshotDataSource : public IVideoDataSource
{
public:
    ~IVideoSnapshotDataSource() override = default;

    // A new set of that id for the run; nothing when the id is taken.
    virtual void CreateSnapshotSet(const QUuid& id, int32_t runNumber) = 0;
    // With keepForUndo the set waits for UndeleteSnapshotSet; without it the set is destroyed, also
    // when it was kept before.
    virtual void DeleteSnapshotSet(const QUuid& id, bool keepForUndo) = 0;
    virtual void UndeleteSnapshotSet(const QUuid& id) = 0;
    virtual ZVideoSnapshotSet* GetSnapshotSet(const QUuid& id) = 0;
    virtual int32_t GetSnapshotSetCount() const = 0;
    // The reads of the set without the replay limit; null when there is no such set.
    virtual IFullReplayDataReadAccess* GetSnapshotSetReplayAccess(const QUuid& id) = 0;

    // The data-set events of IDataMeasurement again, for subscribers that know only video sources.
    ZEvent<IVideoDataSource&, ZDataSetAddedEventArgs&> SnapshotSetAdded;
    ZEvent<IVideoDataSource&, ZDataSetDeletedEventArgs&> SnapshotSetDeleted;
    ZEvent<IVideoDataSource&, ZDataSetUndeletedEventArgs&> SnapshotSetUndeleted;
};

} // namespace ZData
