#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataStorage.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFixture.h"

#include <QDomDocument>

#include <memory>
#include <vector>

// Notes every data set that is destroyed while it watches it.
// The "DataSource" element a measurement saves itself into, as the root of the document.
template <typename Measurement> QDomElement Saved(Measurement& measurement, QDomDocument& document)
{
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    EXPECT_TRUE(measurement.Save(element));
    return element;
}

class DestructionWatcher : public ZEventHandlerHost
{
public:
    void Watch(ZDataSet& dataSet)
    {
        dataSet.mDataSetDeletedEvent.AddHandler(MakeDelegate(this, &DestructionWatcher::OnDestroyed));
    }
    void OnDestroyed(ZDataSet&, ZData::ZDataSetDeletedEventArgs& args) { mDestroyed.push_back(args.mID); }
    int Count(const QUuid& id) const
    {
        return static_cast<int>(std::count(mDestroyed.begin(), mDestroyed.end(), id));
    }

    std::vector<QUuid> mDestroyed;
};

// A data-set event as the concrete class saw it: kind 0 added, 1 deleted, 2 undeleted.
struct RaisedEvent
{
    int kind;
    QUuid id;
    bool undoable;
    // How many watched data sets had been destroyed when it was raised.
    int destroyedBefore;

    bool operator==(const RaisedEvent& other) const
    {
        return kind == other.kind && id == other.id && undoable == other.undoable &&
               destroyedBefore == other.destroyedBefore;
    }
};

inline std::ostream& operator<<(std::ostream& out, const RaisedEvent& e)
{
    return out << "{" << e.kind << ", " << e.id.toString().toStdString() << ", " << e.undoable << ", "
               << e.destroyedBefore << "}";
}

// The least concrete measurement: constant answers, and a log of the data-set events raised.
class TestMeasurement : public ZDataMeasurement
{
public:
    explicit TestMeasurement(const DestructionWatcher* watcher)
        : ZDataMeasurement(QUuid::createUuid()), mWatcher(watcher)
    {
    }
    ~TestMeasurement() override
    {
        // As the concrete classes do: their data sets go, announced at once.
        mDeferringEvents = false;
        DeleteAllDataSets();
    }

    int GetDataSourceType() const override { return mType; }
    int GetDataSourceCategory() const override { return 1; }
    int GetDataType() const override { return 1; }
    bool AcceptsCustomUnit() const override { return true; }
    bool AcceptsGenericTypeChange(int, int, bool) const override { return true; }
    bool AcceptsBaseUnitChange() const override { return true; }
    bool GetDataSetsTrackRuns() const override { return mTracksRuns; }
    bool IsCalculated() const override { return false; }
    ZData::IDataSource* GetDataSourceInterface() override { return nullptr; }
    ZData::IDataMeasurement* GetDataMeasurementInterface() override { return nullptr; }
    ZData::IDataMeasurement* GetOwnerInterface() override { return nullptr; }
    int32_t GetIndependentVariableType() const override { return mIndependentType; }
    int32_t GetStorageKind(int32_t) const override { return 1; }

    void RaiseDataSourceTypeChanging(ZData::ZDataSourceTypeChangingArgs&) override {}
    void RaiseDataSourceDeleted(ZData::ZDataSourceDeletedEventArgs&) override {}
    void RaiseDataSourceUndeleted(ZData::ZDataSourceUndeletedEventArgs&) override {}
    void RaiseBaseUnitChanged(ZData::ZUnitChangedEventArgs&) override {}
    void RaiseUnitChanged(ZData::ZUnitChangedEventArgs&) override {}
    void RaiseNumberFormatterChanged(ZData::ZNumberFormatterChangedEventArgs&) override {}
    void RaiseNameChanged(ZData::ZNameChangedEventArgs&) override {}
    void RaiseVisibilityChanged(ZData::ZVisibilityChangedEventArgs&) override {}
    void RaiseNamingConventionChanged(ZData::ZNamingConventionEventArgs&) override {}
    void RaiseShowUnitsChanged(ZData::ZMeasurementShowUnitsArgs&) override {}
    void RaiseShowMeasurementSymbolChanged(ZData::ZShowMeasurementSymbolArgs&) override {}
    void RaiseDataSourceChanged() override {}
    void RaiseErrorChanged(ZData::ZErrorChangedEventArgs&) override {}

    void RaiseDataSetAdded(ZData::ZDataSetAddedEventArgs& args) override
    {
        Log(0, args.mID, false, args.mDataInfo);
        EXPECT_EQ(args.mGroupKind, static_cast<ZDataSet*>(args.mDataInfo)->GetDataGroup());
    }
    void RaiseDataSetDeleted(ZData::ZDataSetDeletedEventArgs& args) override
    {
        Log(1, args.mID, args.mUndoable, args.mDataInfo);
    }
    void RaiseDataSetUndeleted(ZData::ZDataSetUndeletedEventArgs& args) override
    {
        Log(2, args.mID, false, args.mDataInfo);
    }
    void RaiseDataSetsTrackRunsChanged(ZData::ZDataSetsTrackRunsChangedEventArgs&) override {}
    void OnQueuedEvent(PendingEvent& entry) override { mQueuedKinds.push_back(entry.mKind); }

    using ZDataMeasurement::mDataGroup;
    using ZDataMeasurement::mRecordingMode;
    int32_t mIndependentType = 1;
    int32_t mType = 1001;
    bool mTracksRuns = true;
    std::vector<RaisedEvent> mRaised;
    // Kinds above the base's, as the flush handed them over.
    std::vector<int32_t> mQueuedKinds;

private:
    void Log(int kind, const QUuid& id, bool undoable, ZData::IDataInfo* info)
    {
        // The data set named by an event is alive while the event is raised.
        EXPECT_EQ(info->GetDataSetID(), id);
        mRaised.push_back(
            {kind, id, undoable, mWatcher != nullptr ? static_cast<int>(mWatcher->mDestroyed.size()) : 0});
    }

    const DestructionWatcher* mWatcher;
};

// A measurement in a staging folder of its own, and builders of its data sets.
class MeasurementTest : public StorageTest
{
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        mMeasurement = std::make_unique<TestMeasurement>(&mWatcher);
    }
    void TearDown() override
    {
        mMeasurement.reset();
        StorageTest::TearDown();
    }

    // A watched data set of value caches with that group, registered (and announced).
    QUuid Add(int32_t kind, int32_t number, const QUuid& id = QUuid(), const QString& name = QString(),
              int32_t type = 1)
    {
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        mMeasurement->CreateStorages(type, 1, independent, dependent, 0.0, false);
        const QUuid made = mMeasurement->CreateDataSetWithStorages(kind, number, id, name, type, false,
                                                                   independent, dependent, 0.0);
        mWatcher.Watch(*mMeasurement->GetDataSet(made));
        return made;
    }

    // A watched data set that is not registered yet.
    ZDataSet* Make(int32_t kind, int32_t number, const QUuid& id)
    {
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        mMeasurement->CreateStorages(1, 1, independent, dependent, 0.0, false);
        auto* dataSet = new ZDataSet(id, number, kind, false, 1, independent, dependent, mMeasurement.get());
        mWatcher.Watch(*dataSet);
        return dataSet;
    }

    std::vector<QUuid> Ids(int32_t flags) const
    {
        QList<QUuid> ids;
        mMeasurement->GetDataSetIDs(ids, flags);
        return std::vector<QUuid>(ids.begin(), ids.end());
    }

    // Declared first: it outlives the measurement and sees its data sets go.
    DestructionWatcher mWatcher;
    std::unique_ptr<TestMeasurement> mMeasurement;
};
