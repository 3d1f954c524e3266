#include "data/adapters/ZDataAssociation.h"
#include "data/adapters/ZDataAssociationContainer.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/MeasurementEventArgs.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFixture.h"

#include <memory>
#include <vector>

namespace {

// Notes every notification by name and data-set id.
class RecordingContainer : public ZDataAssociationContainer
{
public:
    struct Notice
    {
        std::string what;
        QUuid id;
    };

    void OnAssociatedDataSetAdded(ZDataAssociation&, ZData::ZDataSetAddedEventArgs& args) override
    {
        mNotices.push_back({"added", args.mID});
    }
    void OnAssociatedDataSetDeleted(ZDataAssociation&, ZData::ZDataSetDeletedEventArgs& args) override
    {
        mNotices.push_back({"deleted", args.mID});
    }
    void OnAssociatedSourceDeleted(ZDataAssociation&) override { mNotices.push_back({"source deleted", {}}); }
    void OnAssociatedDataChanged(ZDataAssociation&, ZDataSet& dataSet, ZData::ZDataChangedEventArgs&) override
    {
        mNotices.push_back({"changed", dataSet.GetDataSetID()});
    }
    void OnAssociatedScratchBegun(ZDataAssociation& association, ZDataSet& dataSet) override
    {
        mReadyWhenBegun = association.IsReady();
        mNotices.push_back({"scratch begun", dataSet.GetDataSetID()});
    }
    void OnAssociatedScratchEnded(ZDataAssociation& association, ZDataSet& dataSet) override
    {
        mReadyWhenEnded = association.IsReady();
        mNotices.push_back({"scratch ended", dataSet.GetDataSetID()});
    }
    void OnAssociationRefollowed(ZDataAssociation& association) override
    {
        mNotices.push_back({"refollowed", association.GetDataSetID()});
    }
    void OnSourceUndeleted(ZDataAssociation&, ZData::ZDataSourceUndeletedEventArgs&) override
    {
        mNotices.push_back({"source undeleted", {}});
    }
    void OnInputTracksRunsChanged(ZDataAssociation&, ZData::ZDataSetsTrackRunsChangedEventArgs&) override
    {
        mNotices.push_back({"tracks runs", {}});
    }
    void OnInputSingletonValueChanged(ZDataAssociation&,
                                      ZData::ZDataSetSingletonValueChangedEventArgs& args) override
    {
        mNotices.push_back({"singleton", args.mID});
    }

    std::vector<std::string> What() const
    {
        std::vector<std::string> names;
        for (const Notice& notice : mNotices) {
            names.push_back(notice.what);
        }
        return names;
    }

    std::vector<Notice> mNotices;
    bool mReadyWhenBegun = true;
    bool mReadyWhenEnded = false;
};

class DataAssociationTest : public StorageTest
{
protected:
    QUuid AddRun(int32_t run)
    {
        const QUuid id = QUuid::createUuid();
        mSource->CreateDataSetWithStorages(
            1, run, id, QString(), 6, false, ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
            ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        return id;
    }
    static void Raise(ZDataSet& dataSet, bool recorded)
    {
        ZData::ZDataChangedEventArgs args(0, 0, DataChangeKind::Appended);
        args.IsRecordedData = recorded;
        dataSet.mDataSetChangedEvent.Raise(dataSet, args);
    }

    std::unique_ptr<ZSenseAndControlMeasurement> mSource =
        std::make_unique<ZSenseAndControlMeasurement>(QUuid::createUuid(), 1, 6, 6);
    RecordingContainer mContainer;
    ZDataAssociation mAssociation{&mContainer};
};

TEST_F(DataAssociationTest, ForwardsOnlyWhatItFollows)
{
    const QUuid first = AddRun(1);
    const QUuid second = AddRun(2);
    mAssociation.Attach(mSource.get());
    mAssociation.SetDataSetID(first);
    EXPECT_EQ(mAssociation.GetFollowedDataSet(), mSource->GetDataSet(first));

    Raise(*mSource->GetDataSet(second), false);
    Raise(*mSource->GetDataSet(first), false);
    // Recorded data goes on only while the association is active.
    Raise(*mSource->GetDataSet(first), true);
    mAssociation.SetActive(true);
    Raise(*mSource->GetDataSet(first), true);
    AddRun(3);
    mSource->DeleteDataSet(second, true);
    mSource->DeleteDataSet(first, true);
    EXPECT_EQ(mContainer.What(), (std::vector<std::string>{"changed", "changed", "deleted"}));
    EXPECT_EQ(mContainer.mNotices.back().id, first);
}

TEST_F(DataAssociationTest, AnUndeletedDataSetIsHeardOnce)
{
    const QUuid run = AddRun(1);
    mAssociation.Attach(mSource.get());
    mSource->DeleteDataSet(run, true);
    mSource->UndeleteDataSet(run);
    ASSERT_NE(mSource->GetDataSet(run), nullptr);
    mContainer.mNotices.clear();
    Raise(*mSource->GetDataSet(run), false);
    EXPECT_EQ(mContainer.What(), (std::vector<std::string>{"changed"}));
}

TEST_F(DataAssociationTest, FollowingEveryDataSetHearsNewOnesAndTheSource)
{
    const QUuid first = AddRun(1);
    mAssociation.Attach(mSource.get());
    EXPECT_TRUE(mAssociation.FollowsAll());
    const QUuid second = AddRun(2);
    Raise(*mSource->GetDataSet(first), false);
    Raise(*mSource->GetDataSet(second), false);
    mSource.reset();
    EXPECT_EQ(mContainer.What(), (std::vector<std::string>{"added", "changed", "changed", "deleted",
                                                           "deleted", "source deleted"}));
    EXPECT_EQ(mContainer.mNotices[0].id, second);
}

TEST_F(DataAssociationTest, AGroupNumberFilterFollowsTheMatchingNewDataSet)
{
    mAssociation.Attach(mSource.get());
    mAssociation.SetDataSetID(QUuid::createUuid());
    mAssociation.SetGroupNumberFilter(4);
    AddRun(3);
    const QUuid matching = AddRun(4);
    EXPECT_EQ(mAssociation.GetDataSetID(), matching);
    Raise(*mSource->GetDataSet(matching), false);
    EXPECT_EQ(mContainer.What(), (std::vector<std::string>{"refollowed", "changed"}));
}

TEST_F(DataAssociationTest, ScratchSegmentsClearTheReadyFlagUntilTheyEnd)
{
    const QUuid run = AddRun(1);
    mAssociation.Attach(mSource.get());
    EXPECT_TRUE(mAssociation.IsReady());
    mAssociation.NotifyScratchBegun(*mSource->GetDataSet(run));
    EXPECT_FALSE(mAssociation.IsReady());
    EXPECT_FALSE(mContainer.mReadyWhenBegun);
    mAssociation.NotifyScratchEnded(*mSource->GetDataSet(run));
    EXPECT_TRUE(mAssociation.IsReady());
    EXPECT_TRUE(mContainer.mReadyWhenEnded);
}

// The measurement-wide notices reach the container; a singleton value only of a followed data set.
TEST_F(DataAssociationTest, ForwardsRunTrackingSingletonValuesAndUndeletion)
{
    const QUuid first = AddRun(1);
    const QUuid second = AddRun(2);
    mAssociation.Attach(mSource.get());
    mAssociation.SetDataSetID(first);
    ZData::ZDataSetsTrackRunsChangedEventArgs tracks(false);
    mSource->DataSetsTrackRunsChanged.Raise(*mSource, tracks);
    for (const QUuid& id : {second, first}) {
        ZData::ZDataSetSingletonValueChangedEventArgs value(id, 1, 1, nullptr, nullptr);
        mSource->DataSetSingletonValueChanged.Raise(*mSource, value);
    }
    ZData::ZDataSourceUndeletedEventArgs undeleted(mSource.get());
    mSource->DataSourceUndeleted.Raise(*mSource, undeleted);
    EXPECT_EQ(mContainer.What(), (std::vector<std::string>{"tracks runs", "singleton", "source undeleted"}));
    EXPECT_EQ(mContainer.mNotices[1].id, first);

    mContainer.mNotices.clear();
    mAssociation.Detach();
    mSource->DataSetsTrackRunsChanged.Raise(*mSource, tracks);
    mSource->DataSourceUndeleted.Raise(*mSource, undeleted);
    EXPECT_TRUE(mContainer.mNotices.empty());
}

TEST_F(DataAssociationTest, ADetachedAssociationHearsNothing)
{
    const QUuid run = AddRun(1);
    mAssociation.Attach(mSource.get());
    mAssociation.Detach();
    EXPECT_EQ(mAssociation.GetMeasurement(), nullptr);
    EXPECT_EQ(mAssociation.GetDataSet(run), nullptr);
    Raise(*mSource->GetDataSet(run), false);
    AddRun(2);
    mSource.reset();
    EXPECT_TRUE(mContainer.mNotices.empty());
}

} // namespace
