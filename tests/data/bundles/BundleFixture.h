#pragma once

#include "data/api/IDataBundle.h"
#include "data/api/IDataBundleOwner.h"
#include "data/api/IRepositoryInternals.h"
#include "data/bundles/ZDataBundle1D.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"
#include "data/sources/ZDataSource.h"

#include "support/WaitFor.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Shared by the bundle tests: a repository of their own, measurements with runs of (time, value)
// points, bundles made by the repository's factories, and a log of what a bundle raised.

// One bundle-data-changed event as the owner received it.
struct BundleDataChange
{
    uint32_t mFirst = 0;
    uint32_t mLast = 0;
    int32_t mAlignedEnd = 0;
    int32_t mKind = 0;
    int32_t mReason = 0;
    int32_t mRequestKind = 0;
    bool mFlag = false;

    bool operator==(const BundleDataChange& other) const
    {
        return mFirst == other.mFirst && mLast == other.mLast && mAlignedEnd == other.mAlignedEnd &&
               mKind == other.mKind && mReason == other.mReason && mRequestKind == other.mRequestKind &&
               mFlag == other.mFlag;
    }
};

inline void PrintTo(const BundleDataChange& change, std::ostream* out)
{
    *out << "{" << change.mFirst << ".." << change.mLast << " end " << change.mAlignedEnd << " kind "
         << change.mKind << " reason " << change.mReason << " request " << change.mRequestKind
         << (change.mFlag ? " flag" : "") << "}";
}

// A unit-changed event: of the input's display unit, or (mSource) of its source's unit.
struct BundleUnitChange
{
    int32_t mInput = -1;
    UnitType mOld = UnitCode::None;
    UnitType mNew = UnitCode::None;
    bool mSource = false;

    bool operator==(const BundleUnitChange& other) const
    {
        return mInput == other.mInput && mOld == other.mOld && mNew == other.mNew && mSource == other.mSource;
    }
};

inline void PrintTo(const BundleUnitChange& change, std::ostream* out)
{
    *out << "{input " << change.mInput << " " << change.mOld << "->" << change.mNew
         << (change.mSource ? " source" : "") << "}";
}

// A source or data-set event of an input: its name ("SourceSet", "SourceRemoved", "SourceChanged",
// "SourceReplaced", "SourceDeleted", "SourceRestored", "SourceTypeChanging", "DataSetSet",
// "DataSetRemoved", "DataSetChanged", "DataSetAdded", "DataSetDeleted", "DataSetRestored"), the input,
// the sources or the data-set id it names, and the replaced event's value.
struct BundleInputEvent
{
    std::string mName;
    int32_t mInput = -1;
    ZData::IDataSource* mNewSource = nullptr;
    ZData::IDataSource* mOldSource = nullptr;
    QUuid mDataSetId;
    int32_t mValue = 0;
};

// Logs the events of one bundle in the order they came. Names of the input events, in order, come out
// of Names(); the records themselves stay in mInputEvents.
class BundleEventLog : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnDataChanged));
        bundle.InputUnitChangedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnUnitChanged));
        bundle.InputSourceUnitChangedEvent.AddHandler(
            MakeDelegate(this, &BundleEventLog::OnSourceUnitChanged));
        bundle.InputDataSourceSetEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnSourceSet));
        bundle.InputDataSourceRemovedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnSourceRemoved));
        bundle.InputDataSourceChangedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnSourceChanged));
        bundle.InputDataSourceReplacedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnSourceReplaced));
        bundle.InputDataSourceDeletedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnSourceDeleted));
        bundle.InputDataSourceRestoredEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnSourceRestored));
        bundle.InputDataSourceTypeChangingEvent.AddHandler(
            MakeDelegate(this, &BundleEventLog::OnSourceTypeChanging));
        bundle.InputDataSetSetEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnDataSetSet));
        bundle.InputDataSetRemovedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnDataSetRemoved));
        bundle.InputDataSetChangedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnDataSetChanged));
        bundle.InputDataSetAddedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnDataSetAdded));
        bundle.InputDataSetDeletedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnDataSetDeleted));
        bundle.InputDataSetRestoredEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnDataSetRestored));
        bundle.BundleDeletedEvent.AddHandler(MakeDelegate(this, &BundleEventLog::OnBundleDeleted));
    }

    std::vector<BundleDataChange> TakeChanges()
    {
        std::vector<BundleDataChange> changes;
        changes.swap(mChanges);
        return changes;
    }
    std::vector<BundleUnitChange> TakeUnits()
    {
        std::vector<BundleUnitChange> units;
        units.swap(mUnits);
        return units;
    }
    // The names of the input events so far, in order; the log starts over.
    std::vector<std::string> TakeNames()
    {
        std::vector<std::string> names;
        for (const BundleInputEvent& event : mInputEvents) {
            names.push_back(event.mName);
        }
        mInputEvents.clear();
        return names;
    }
    // The last input event of that name; null when none came.
    const BundleInputEvent* Last(const std::string& name) const
    {
        for (auto it = mInputEvents.rbegin(); it != mInputEvents.rend(); ++it) {
            if (it->mName == name) {
                return &*it;
            }
        }
        return nullptr;
    }
    void Clear()
    {
        mChanges.clear();
        mUnits.clear();
        mInputEvents.clear();
    }

    std::vector<BundleDataChange> mChanges;
    std::vector<BundleUnitChange> mUnits;
    std::vector<BundleInputEvent> mInputEvents;
    int mBundleDeleted = 0;

private:
    void OnDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
    {
        mChanges.push_back({args.mFirstRow, args.mLastRow, args.mAlignedEnd, args.mChangeKind, args.mReason,
                            args.mRequestKind, args.mFlag});
    }
    void OnUnitChanged(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args)
    {
        mUnits.push_back({args.mInputIndex, args.mOldUnit, args.mNewUnit, false});
    }
    void OnSourceUnitChanged(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args)
    {
        mUnits.push_back({args.mInputIndex, args.mOldUnit, args.mNewUnit, true});
    }
    void Source(const char* name, const ZData::ZInputDataSourceChangedEventArgs& args)
    {
        mInputEvents.push_back({name, args.mInputIndex, args.mNewSource, args.mOldSource, QUuid(), 0});
    }
    void DataSet(const char* name, const ZData::ZInputDataSetChangedEventArgs& args)
    {
        mInputEvents.push_back({name, args.mInputIndex, nullptr, nullptr, args.mDataSetId, 0});
    }
    void OnSourceSet(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args)
    {
        Source("SourceSet", args);
    }
    void OnSourceRemoved(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args)
    {
        Source("SourceRemoved", args);
    }
    void OnSourceChanged(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args)
    {
        Source("SourceChanged", args);
    }
    void OnSourceRestored(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args)
    {
        Source("SourceRestored", args);
    }
    void OnSourceReplaced(ZData::IDataBundle&, ZData::ZInputDataSourceReplacedEventArgs& args)
    {
        mInputEvents.push_back(
            {"SourceReplaced", args.mInputIndex, args.mNewSource, args.mOldSource, QUuid(), args.mValue});
    }
    void OnSourceDeleted(ZData::IDataBundle&, ZData::ZInputDataSourceDeletedEventArgs& args)
    {
        mInputEvents.push_back(
            {"SourceDeleted", args.mInputIndex, nullptr, args.mSource, QUuid(), args.mRecoverable ? 1 : 0});
    }
    void OnSourceTypeChanging(ZData::IDataBundle&, ZData::ZInputDataSourceTypeChangingEventArgs& args)
    {
        mInputEvents.push_back({"SourceTypeChanging", args.mInputIndex, args.mNewSource, args.mOldSource,
                                args.mNewDataSetId, 0});
    }
    void OnDataSetSet(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
    {
        DataSet("DataSetSet", args);
    }
    void OnDataSetRemoved(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
    {
        DataSet("DataSetRemoved", args);
    }
    void OnDataSetChanged(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
    {
        DataSet("DataSetChanged", args);
    }
    void OnDataSetAdded(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
    {
        DataSet("DataSetAdded", args);
    }
    void OnDataSetRestored(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
    {
        DataSet("DataSetRestored", args);
    }
    void OnDataSetDeleted(ZData::IDataBundle&, ZData::ZInputDataSetDeletedEventArgs& args)
    {
        mInputEvents.push_back({"DataSetDeleted", args.mInputIndex, nullptr, nullptr, args.mDataSetId,
                                args.mRecoverable ? 1 : 0});
    }
    void OnBundleDeleted(ZData::IDataBundle&, ZData::ZDataBundleDeletedEventArgs&) { ++mBundleDeleted; }
};

// An owner that only answers the questions a bundle asks its owner.
class BundleOwnerStub : public ZData::IDataBundleOwner
{
public:
    QString GetOwnerName() const override { return QStringLiteral("Test"); }
    bool UsesInputOffsets() const override { return mUsesInputOffsets; }
    bool ApproveDataSetChange(const QUuid&) override { return mApprove; }

    bool mUsesInputOffsets = false;
    bool mApprove = false;
};

// A repository of the test's own with the one-input bundle class registered as at engine start; the
// bundles made here are released before the repository goes.
class BundleTest : public RepositoryTest
{
protected:
    static constexpr int32_t kRunGroup = 1;
    static constexpr int32_t kTimeType = 1;

    void SetUp() override
    {
        // The time, index and wavelength masters, as at engine start: bundles make their own time axes
        // through the same makers.
        RegisterRecordingClasses(mKeeper);
        RepositoryTest::SetUp();
        mRepository->Reset();
        ZDataBundle1D::RegisterBundleClass();
    }
    void TearDown() override
    {
        for (ZData::IDataBundle* bundle : mBundles) {
            // One the repository released already is not released twice.
            if (ClassMakers::IsRecordedBundle(bundle)) {
                ZDataRepository::ReleaseDataBundle(bundle);
            }
        }
        mBundles.clear();
        RepositoryTest::TearDown();
        // Other tests register fakes of their own; a maker left here would release theirs.
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle1D, BundleClassMaker{});
    }

    // A one-input bundle made by the repository's factory, as its users make it.
    ZDataBundle1D* Make1D(ZData::IDataBundleOwner* owner = nullptr)
    {
        ZData::IDataBundle* made = mRepository->CreateDataBundle1D(owner != nullptr ? owner : &mOwner);
        auto* bundle = dynamic_cast<ZDataBundle1D*>(made);
        EXPECT_NE(bundle, nullptr);
        if (made != nullptr) {
            mBundles.push_back(made);
        }
        return bundle;
    }
    // Hands the bundle to the repository's deferred deletion and pumps until it is gone.
    void DeleteBundle(ZData::IDataBundle* bundle)
    {
        mRepository->DeleteDataBundle(bundle);
        EXPECT_TRUE(WaitFor([&] { return !ClassMakers::IsRecordedBundle(bundle); }));
    }

    // A registered measurement (sense-and-control, numbers, time-based) without data sets.
    ZSenseAndControlMeasurement* AddMeasurement()
    {
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, kTimeType, kTimeType);
        mRepository->AddDataSource(source->GetDataSourceInterface());
        return source;
    }
    // A data set of the measurement for that run (group number) of (time, value) points; the data sets
    // of one run of several measurements share the run's id, as recorded runs do (null: a new id).
    ZDataSet* AddRun(ZSenseAndControlMeasurement* source, int32_t run, const std::vector<double>& times,
                     const std::vector<double>& values, int32_t groupKind = kRunGroup, QUuid id = QUuid())
    {
        if (id.isNull()) {
            id = QUuid::createUuid();
        }
        source->CreateDataSetWithStorages(groupKind, run, id, QStringLiteral("Run %1").arg(run), kTimeType,
                                          false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        ZDataSet* dataSet = source->GetDataSet(id);
        EXPECT_NE(dataSet, nullptr);
        for (size_t i = 0; dataSet != nullptr && i < times.size() && i < values.size(); ++i) {
            EXPECT_EQ(dataSet->AppendValue(ZStoredValue(times[i]), ZStoredValue(values[i])), 0u);
        }
        return dataSet;
    }
    // A new measurement with one run (run 1) of those points.
    ZDataSet* AddSeries(const std::vector<double>& times, const std::vector<double>& values)
    {
        return AddRun(AddMeasurement(), 1, times, values);
    }
    // The token of the data set, of its measurement, without a unit.
    static ZDataToken TokenOf(const ZDataSet* dataSet)
    {
        const ZData::IDataMeasurement* measurement = dataSet->GetDataMeasurement();
        return ZDataToken(measurement->GetEUID(), dataSet->GetDataSetID(), measurement->GetDataSourceType(),
                          UnitCode::None);
    }
    // The token of a measurement without a data set.
    static ZDataToken TokenOf(const ZData::IDataSource* source)
    {
        return ZDataToken(source->GetEUID(), QUuid(), source->GetDataSourceType(), UnitCode::None);
    }

    // Runs the event loop until the bundle has no alignment work left (timers fire on it); false when it
    // did not get there in time.
    static bool Pump(const ZData::IDataBundle& bundle, int timeoutMs = 5000)
    {
        const bool idle = WaitFor([&] { return bundle.IsAlignmentIdle(); }, timeoutMs);
        QCoreApplication::processEvents();
        return idle && bundle.IsAlignmentIdle();
    }

    BundleOwnerStub mOwner;
    std::vector<ZData::IDataBundle*> mBundles;
    // Destroyed after TearDown, so the repository is gone before the earlier registrations are back.
    SourceClassKeeper mKeeper;
};
