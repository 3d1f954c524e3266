#pragma once

#include "core/events/ZEventHandlerHost.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <map>

class ZDataAssociationContainer;
class ZDataSet;

namespace ZData {
class IDataMeasurement;
class IDataSource;
class ZDataChangedEventArgs;
class ZDataSetAddedEventArgs;
class ZDataSetDeletedEventArgs;
class ZDataSetUndeletedEventArgs;
class ZDataSourceDeletedEventArgs;
class ZDataSourceUndeletedEventArgs;
class ZDataSetSingletonValueChangedEventArgs;
class ZDataSetsTrackRunsChangedEventArgs;
} // namespace ZData

// Follows one data set (or every data set) of another measurement for its container: it listens to
// the measurement and to the followed data sets and forwards what the container needs to know.
class ZDataAssociation : public ZEventHandlerHost
{
public:
    static constexpr int32_t kNoGroupFilter = -1;

    // The container is not owned and outlives the association.
    explicit ZDataAssociation(ZDataAssociationContainer* container);
    ~ZDataAssociation() override;
    ZDataAssociation(const ZDataAssociation&) = delete;
    ZDataAssociation& operator=(const ZDataAssociation&) = delete;

    // Ignored while a measurement is attached.
    void Attach(ZData::IDataMeasurement* measurement);
    // Unsubscribes from everything and forgets the measurement.
    void Detach();
    // A null id follows every data set of the measurement.
    void SetDataSetID(const QUuid& id);
    QUuid GetDataSetID() const { return mDataSetID; }
    bool FollowsAll() const { return mDataSetID.isNull(); }
    // A data set added with this group number becomes the followed one; kNoGroupFilter for none.
    void SetGroupNumberFilter(int32_t groupNumber) { mGroupNumberFilter = groupNumber; }

    ZData::IDataMeasurement* GetMeasurement() const { return mMeasurement; }
    // The measurement's data set with the id; null without a measurement or such a data set.
    ZDataSet* GetDataSet(const QUuid& id) const;
    // The followed data set; null when following all or when it does not exist.
    ZDataSet* GetFollowedDataSet() const;
    void GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const;

    void SetActive(bool active) { mActive = active; }
    bool IsActive() const { return mActive; }
    // False while a followed data set records into a scratch segment.
    bool IsReady() const { return mReady; }

    // The followed data set began or ended a scratch segment (the data set raises no event of its own).
    void NotifyScratchBegun(ZDataSet& dataSet);
    void NotifyScratchEnded(ZDataSet& dataSet);

private:
    void OnDataSetAdded(ZData::IDataMeasurement& sender, ZData::ZDataSetAddedEventArgs& args);
    void OnDataSetDeleted(ZData::IDataMeasurement& sender, ZData::ZDataSetDeletedEventArgs& args);
    void OnDataSetUndeleted(ZData::IDataMeasurement& sender, ZData::ZDataSetUndeletedEventArgs& args);
    void OnSourceDeleted(ZData::IDataSource& sender, ZData::ZDataSourceDeletedEventArgs& args);
    void OnSourceUndeleted(ZData::IDataSource& sender, ZData::ZDataSourceUndeletedEventArgs& args);
    void OnTracksRunsChanged(ZData::IDataMeasurement& sender,
                             ZData::ZDataSetsTrackRunsChangedEventArgs& args);
    void OnSingletonValueChanged(ZData::IDataMeasurement& sender,
                                 ZData::ZDataSetSingletonValueChangedEventArgs& args);
    void OnDataChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args);
    void OnDataCleared(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args);

    bool Follows(const QUuid& id) const { return mDataSetID.isNull() || mDataSetID == id; }
    void Watch(ZDataSet* dataSet);
    void Unwatch(const QUuid& id);
    void UnwatchAll();
    void WatchFollowed();

    ZDataAssociationContainer* mContainer = nullptr; // not owned
    ZData::IDataMeasurement* mMeasurement = nullptr; // not owned
    QUuid mDataSetID;
    int32_t mGroupNumberFilter = kNoGroupFilter;
    bool mActive = false;
    bool mReady = true;
    // The data sets whose change events this association listens to, by id.
    std::map<QUuid, ZDataSet*> mWatched;
};
