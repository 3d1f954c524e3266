#pragma once

#include "core/events/ZEventHandlerHost.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <map>

class ZDataAssociationContainer;
class ZDataMeasurement;
class ZDataSet;

namespace ZData {
class IDataMeasurement;
class IDataSource;
class ITrialMeasurement;
class TrialEventArgs;
class ZDataChangedEventArgs;
class ZDataSetAddedEventArgs;
class ZDataSetDeletedEventArgs;
class ZDataSetUndeletedEventArgs;
class ZDataSourceDeletedEventArgs;
class ZDataSourceUndeletedEventArgs;
class ZDataSetSingletonValueChangedEventArgs;
class ZDataSetsTrackRunsChangedEventArgs;
class ZUnitChangedEventArgs;
} // namespace ZData

// Follows one data set (or every data set) of another measurement for its container: it listens to
// the measurement and to the followed data sets and passes on what the container needs to know.
class ZDataAssociation : public ZEventHandlerHost
{
public:
    // The container is not owned and outlives the association.
    explicit ZDataAssociation(ZDataAssociationContainer* container);
    ~ZDataAssociation() override;
    ZDataAssociation(const ZDataAssociation&) = delete;
    ZDataAssociation& operator=(const ZDataAssociation&) = delete;

    // Ignored for null and while a measurement is attached (the caller detaches first).
    void Attach(ZData::IDataMeasurement* measurement);
    // Drops every subscription and forgets the measurement and the followed id.
    void Detach();
    // A null id follows every data set of the measurement.
    void SetDataSetID(const QUuid& id);
    QUuid GetDataSetID() const { return mDataSetId; }
    bool FollowsAll() const { return mDataSetId.isNull(); }
    bool IsFollowed(const QUuid& id) const { return mDataSetId.isNull() || mDataSetId == id; }
    // When not 0, a data set added with this group number becomes the followed one.
    void SetFollowGroupNumber(int32_t groupNumber) { mFollowGroupNumber = groupNumber; }
    int32_t GetFollowGroupNumber() const { return mFollowGroupNumber; }

    ZData::IDataMeasurement* GetMeasurement() const { return mMeasurement; }
    // The measurement's data set with the id; null for index and frequency measurements, which
    // hold no data sets of their own, and without a measurement.
    ZDataSet* GetDataSet(const QUuid& id) const;
    // The followed data set; null when following all or when it does not exist.
    ZDataSet* GetFollowedDataSet() const;
    // The measurement's data-set ids of the kind; empty where GetDataSet answers null.
    void GetDataSetIDs(QList<QUuid>& ids, int32_t kind) const;

    // Set: recorded data changes are passed on too, not only edits.
    void SetForwardAllDataChanges(bool forward) { mForwardAllDataChanges = forward; }
    bool GetForwardAllDataChanges() const { return mForwardAllDataChanges; }
    // False between the followed data set's scratch-begun and scratch-ended notices.
    bool IsSettled() const { return mSettled; }

private:
    void OnSourceDeleted(ZData::IDataSource& sender, ZData::ZDataSourceDeletedEventArgs& args);
    void OnSourceUndeleted(ZData::IDataSource& sender, ZData::ZDataSourceUndeletedEventArgs& args);
    void OnBaseUnitChanged(ZData::IDataSource& sender, ZData::ZUnitChangedEventArgs& args);
    void OnUnitChanged(ZData::IDataSource& sender, ZData::ZUnitChangedEventArgs& args);
    void OnDataSetAdded(ZData::IDataMeasurement& sender, ZData::ZDataSetAddedEventArgs& args);
    void OnDataSetDeleted(ZData::IDataMeasurement& sender, ZData::ZDataSetDeletedEventArgs& args);
    void OnDataSetUndeleted(ZData::IDataMeasurement& sender, ZData::ZDataSetUndeletedEventArgs& args);
    void OnTracksRunsChanged(ZData::IDataMeasurement& sender,
                             ZData::ZDataSetsTrackRunsChangedEventArgs& args);
    void OnSingletonValueChanged(ZData::IDataMeasurement& sender,
                                 ZData::ZDataSetSingletonValueChangedEventArgs& args);
    void OnTrialCreated(ZData::ITrialMeasurement& sender, ZData::TrialEventArgs& args);
    void OnTrialDeleted(ZData::ITrialMeasurement& sender, ZData::TrialEventArgs& args);
    void OnTrialRestored(ZData::ITrialMeasurement& sender, ZData::TrialEventArgs& args);
    void OnDataChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args);
    void OnDataSetChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args);
    void OnScratchBegun(ZDataSet& dataSet);
    void OnScratchEnded(ZDataSet& dataSet);

    // The trial events of a trial-parameter measurement; null for every other measurement.
    ZData::ITrialMeasurement* TrialMeasurementOf(ZData::IDataMeasurement* measurement) const;
    void Watch(ZDataSet* dataSet);
    void Unwatch(const QUuid& id);
    void UnwatchAll();
    void WatchFollowed();

    ZData::IDataMeasurement* mMeasurement = nullptr; // not owned
    ZDataMeasurement* mDataMeasurement = nullptr;    // not owned; the same measurement's object
    ZData::ITrialMeasurement* mTrials = nullptr;     // not owned; set for trial-parameter measurements
    QUuid mDataSetId;
    int32_t mFollowGroupNumber = 0;
    ZDataAssociationContainer* mContainer = nullptr; // not owned
    bool mForwardAllDataChanges = false;
    bool mSettled = true;
    // The data sets whose events this association listens to, by id.
    std::map<QUuid, ZDataSet*> mWatched;
};
