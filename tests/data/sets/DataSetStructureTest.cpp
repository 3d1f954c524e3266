/*
 * Checks how a data set builds, finds, renumbers, releases, clears and copies its segments, and
 * how it answers for its name, symbol, times, filter and token. MakeProbe turns lists of values
 * into a set with one segment per list and times running on across them. ProbeDataSet opens
 * protected helpers, FakeMeasurement plays the measurement behind mOwner, and InfoRecorder and
 * DataChangeRecorder keep the events for comparison. Tests that need run parameters use
 * DataSetRunTest, which creates the parameter manager before each test and destroys it after.
 */
#include "DataSetFixture.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZStringCache.h"
#include "support/FakeDataSources.h"

#include <QList>
#include <QVector>

#include <cmath>

namespace {

// The data set with its protected structure helpers in reach.
class ProbeDataSet : public ZDataSet
{
public:
    using ZDataSet::ClearAllUnlocked;
    using ZDataSet::CollectSegments;
    using ZDataSet::NotifyDataChanged;
    using ZDataSet::ReportStorageError;
    using ZDataSet::ZDataSet;
};

// A measurement whose answers a test changes through the public fields, even after a data set has
// begun to use it through mOwner.
class FakeMeasurement : public FakeDataMeasurement<>
{
public:
    QUuid GetEUID() const override { return mId; }
    int32_t GetDataSourceType() const override { return mType; }
    bool GetDataSetsTrackRuns() const override { return mTracksRuns; }

    QUuid mId = QUuid::createUuid();
    // The type decides whether a run without parameters may store a name: 1001 allows it, 1000
    // does not.
    int mType = 1001;
    bool mTracksRuns = true;
};

// The info events of a data set and its measurement's restored event.
class InfoRecorder : public ZEventHandlerHost
{
public:
    // Connects to four events of the set. The handlers are bound to this object, and each stores
    // what its event carried.
    explicit InfoRecorder(ZDataSet& set)
    {
        set.mNameChangedEvent.AddHandler(MakeDelegate(this, &InfoRecorder::OnName));
        set.mSymbolChangedEvent.AddHandler(MakeDelegate(this, &InfoRecorder::OnSymbol));
        set.mDataSetDeletedEvent.AddHandler(MakeDelegate(this, &InfoRecorder::OnDeleted));
        set.mDataSetStartTimeChangedEvent.AddHandler(MakeDelegate(this, &InfoRecorder::OnStartTime));
    }
    // The restored event belongs to the measurement, not to the data set, so a test has to connect
    // it separately and before the change it wants to see.
    void Follow(ZData::IDataMeasurement& measurement)
    {
        measurement.DataSetRestored.AddHandler(MakeDelegate(this, &InfoRecorder::OnRestored));
    }
    void OnName(ZData::IDataInfo&, ZData::ZDataSetNameChangedEventArgs& args)
    {
        mNames.push_back(args.mName);
    }
    void OnSymbol(ZData::IDataInfo&, ZData::ZDataSymbolChangedEventArgs& args)
    {
        mSymbols.push_back(args.mSymbol);
    }
    // Runs while the set is being destroyed, so the id is copied. The info pointer is kept for
    // comparing addresses and must not be followed afterwards.
    void OnDeleted(ZDataSet&, ZData::ZDataSetDeletedEventArgs& args)
    {
        mDeletedId = args.mID;
        mDeletedInfo = args.mDataInfo;
        mDeletedUndoable = args.mUndoable;
    }
    void OnStartTime(ZDataSet&, ZData::ZDataStartTimeChangedEventArgs& args)
    {
        mStartTimes.push_back(args.mStartTime);
    }
    void OnRestored(ZData::IDataMeasurement&, ZData::ZDataSetUndeletedEventArgs& args)
    {
        mRestored.push_back(args.mID);
    }

    std::vector<QString> mNames;
    std::vector<ZDataSymbol> mSymbols;
    std::vector<QDateTime> mStartTimes;
    std::vector<QUuid> mRestored;
    QUuid mDeletedId;
    ZData::IDataInfo* mDeletedInfo = nullptr;
    // Starts as true, so a false seen by a test can only have come from the event.
    bool mDeletedUndoable = true;
};

// Builds sets from plain lists and reads their structure back as plain lists, so that a test can
// compare whole layouts at once.
class DataSetStructureTest : public DataSetTest
{
protected:
    // Segments of value caches whose times count up from 0 across the segments.
    std::unique_ptr<ProbeDataSet> MakeProbe(const std::vector<std::vector<double>>& segments, int group = 12,
                                            int runNumber = 1, int indVarType = 1)
    {
        // The first list goes through the constructor and each further one through
        // AddRecordingSegment. An empty inner list makes an empty segment, while an empty outer
        // list leaves the pointer null.
        std::unique_ptr<ProbeDataSet> set;
        double time = 0.0;
        for (const auto& values : segments) {
            auto independent = NewCache();
            auto dependent = NewCache();
            for (double v : values) {
                // The time is not reset between lists: {{1, 2}, {3}} gets the times 0 and 1 in the
                // first segment and 2 in the second.
                EXPECT_EQ(independent->AppendValue(ZStoredValue(time++)), 0u);
                EXPECT_EQ(dependent->AppendValue(ZStoredValue(v)), 0u);
            }
            if (!set) {
                set = std::make_unique<ProbeDataSet>(QUuid::createUuid(), runNumber, group, false, indVarType,
                                                     independent.release(), dependent.release(), &mOwner);
            } else {
                // The argument order differs from the constructor's: here the dependent storage
                // comes first. Swapping them would compile, since both are the same type, and
                // exchange times and values.
                set->AddRecordingSegment(dependent.release(), independent.release());
                set->RenumberSegments();
            }
        }
        return set;
    }

    // Collects the start index of each segment in order, so segments of 3, 2 and 3 values give 0,
    // 3, 5.
    static std::vector<int32_t> Starts(const ZDataSet& set)
    {
        std::vector<int32_t> starts;
        for (int s = 0; s < set.GetSegmentCount(); ++s) {
            starts.push_back(set.GetSegment(s)->GetStartIndex());
        }
        return starts;
    }

    // Reads the segment's own storage instead of going through the set, so indexes count from 0
    // within the segment.
    static std::vector<double> DependentValues(const ZDataSegment& segment)
    {
        std::vector<double> out;
        const IDataStorage* storage = segment.GetDependentStorage();
        for (uint32_t i = 0; i < storage->GetCount(); ++i) {
            ZStoredValue v;
            storage->GetValue(i, v);
            out.push_back(v.GetValue());
        }
        return out;
    }
};

// A fresh parameter manager, as the repository makes it, for the run names, times and modes.
class DataSetRunTest : public DataSetStructureTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the manager exists only while
        // the rest of the fixture does.
        DataSetStructureTest::SetUp();
        ZDataParameterManager::CreateInstance();
        mManager = ZDataParameterManager::GetInstance();
    }
    void TearDown() override
    {
        ZDataParameterManager::DestroyInstance();
        DataSetStructureTest::TearDown();
    }

    // Registers the run under a new id and then gives it its number. A data set finds its run
    // through that number, so it must equal the run number passed to MakeProbe.
    QUuid AddRun(uint32_t number, const QString& name)
    {
        const QUuid id = QUuid::createUuid();
        mManager->AddRun(id);
        EXPECT_EQ(mManager->SetRunParameterValue(id, FixedIds::kRunNumberParameterID, number, true, false),
                  0);
        mManager->SetRunParameterValue(id, FixedIds::kRunNameParameterID, name, true, false);
        return id;
    }

    // Borrowed from the singleton; it must not be used after TearDown destroys the instance.
    ZDataParameterManager* mManager = nullptr;
};

TEST_F(DataSetStructureTest, LoadingConstructorLeavesTheSetWithoutSegments)
{
    // This constructor takes the owner alone. The set then has no segment to ask, so each query
    // below has to come back with a null pointer, an empty result or a default.
    ProbeDataSet set(&mOwner);
    EXPECT_EQ(set.GetSegmentCount(), 0);
    EXPECT_EQ(set.GetCurrentSegment(), nullptr);
    EXPECT_EQ(set.GetCompletedSegment(), nullptr);
    EXPECT_TRUE(set.GetDataSetID().isNull());
    EXPECT_EQ(set.GetDataGroup(), ZDataSet::kNoGroup);
    EXPECT_TRUE(set.IsReadOnly());
    EXPECT_EQ(set.GetValueKind(), 0);
    EXPECT_EQ(set.FindSegment(0), nullptr);
    EXPECT_TRUE(set.CollectSegments(0, 10).empty());
    // Without segments the answer is true, whereas a set with one empty segment answers false in
    // DependentValuesIncreaseAcrossSegmentBoundaries.
    EXPECT_TRUE(set.IsDependentIncreasing());
    EXPECT_FALSE(set.HasFixedIndependentInterval());
    EXPECT_EQ(set.GetIndependentInterval(), 0.0);
    EXPECT_FALSE(set.DependentSupportsDataOffset());
    EXPECT_EQ(set.GetDependentDataOffset(), 0.0);
    EXPECT_EQ(set.ConvertIntervalStorages(), 0);
}

TEST_F(DataSetStructureTest, FullConstructorPlacesOneSegmentThatIsCurrentAndCompleted)
{
    auto set = MakeProbe({{5, 6}});
    ASSERT_EQ(set->GetSegmentCount(), 1);
    EXPECT_EQ(set->GetCurrentSegment(), set->GetSegment(0));
    EXPECT_EQ(set->GetCompletedSegment(), set->GetSegment(0));
    EXPECT_EQ(set->GetSegment(0)->GetStartIndex(), 0);
    EXPECT_EQ(set->GetSegment(0)->GetOwner(), set.get());
    EXPECT_EQ(set->GetValueKind(), 1);
    EXPECT_EQ(set->GetEndLimit(), ZDataSet::kNoEndLimit);

    // The kind follows the dependent storage: a string cache gives -1 where the value caches above
    // gave 1. The storages are handed over as raw pointers, and nothing here deletes them.
    ZDataSet text(QUuid::createUuid(), 1, 12, false, 1, NewCache().release(), new ZStringCache(), &mOwner);
    EXPECT_EQ(text.GetValueKind(), -1);
}

TEST_F(DataSetStructureTest, SegmentsAreFoundAndCollectedByIndex)
{
    auto set = MakeProbe({{1, 2, 3}, {4, 5}, {6, 7, 8}});
    EXPECT_EQ(Starts(*set), (std::vector<int32_t>{0, 3, 5}));
    struct Find
    {
        uint32_t index;
        int segment; // -1: none
    };
    // The indexes sit on both sides of the segment boundaries: 2 is the last of the first segment
    // and 3 the first of the next. With eight values 7 is the last valid index, so 8 already finds
    // nothing.
    for (const Find& f :
         {Find{0, 0}, Find{2, 0}, Find{3, 1}, Find{4, 1}, Find{7, 2}, Find{8, -1}, Find{UINT32_MAX, -1}}) {
        SCOPED_TRACE(f.index);
        EXPECT_EQ(set->FindSegment(f.index), f.segment < 0 ? nullptr : set->GetSegment(f.segment));
    }
    struct Collect
    {
        uint32_t first;
        uint32_t last;
        std::vector<int> segments;
    };
    // Both ends are inclusive. A last index past the end, as in 4 to 100, is cut to what exists,
    // and a range wholly past the end gives nothing. For the reversed range 5 to 2 the segment
    // holding the first index is still returned.
    const Collect collects[] = {
        {1, 4, {0, 1}}, {3, 3, {1}}, {4, 100, {1, 2}}, {0, 7, {0, 1, 2}}, {8, 9, {}}, {5, 2, {2}},
    };
    for (const Collect& c : collects) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        std::vector<ZDataSegment*> expected;
        for (int s : c.segments) {
            expected.push_back(set->GetSegment(s));
        }
        EXPECT_EQ(set->CollectSegments(c.first, c.last), expected);
    }
}

TEST_F(DataSetStructureTest, EmptySegmentsGoExceptTheOnlyOne)
{
    auto set = MakeProbe({{1, 2, 3}, {}, {4, 5}, {}});
    // An empty segment does not send the next one back to 0.
    EXPECT_EQ(Starts(*set), (std::vector<int32_t>{0, 3, 3, 5}));
    // The current segment is the empty one at the end, so removing it forces the set to choose
    // another.
    ASSERT_EQ(set->GetCurrentSegment(), set->GetSegment(3));
    // The pointer is kept to show that the surviving segment is the same object, moved from place
    // 2 to place 1.
    ZDataSegment* second = set->GetSegment(2);
    set->RemoveEmptySegments();
    EXPECT_EQ(Starts(*set), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(set->GetCurrentSegment(), second);
    EXPECT_EQ(set->GetCompletedSegment(), second);

    // The only segment stays even when empty, which keeps the current segment from becoming null.
    auto empty = MakeProbe({{}});
    empty->RemoveEmptySegments();
    EXPECT_EQ(empty->GetSegmentCount(), 1);
    EXPECT_EQ(empty->GetCurrentSegment(), empty->GetSegment(0));

    // The new segment starts at 5, after the 3 + 2 values present, but it is not added to the set:
    // the count stays at 2 and the caller has to delete it.
    ZDataSegment* created = set->CreateSegment(NewCache().release(), NewCache().release());
    EXPECT_EQ(created->GetStartIndex(), 5);
    EXPECT_EQ(set->GetSegmentCount(), 2);
    delete created;
}

TEST_F(DataSetStructureTest, ReleasingTheCurrentSegmentMovesCurrentAndCompletedToTheNewLast)
{
    auto set = MakeProbe({{1, 2}, {3}, {4, 5}});
    ZDataSegment* middle = set->GetSegment(1);
    // Goes through the segment's owner, which is this set. The released segment was both current
    // and completed, so both must move to the last one left.
    set->GetSegment(2)->GetOwner()->ReleaseSegment(set->GetSegment(2));
    ASSERT_EQ(set->GetSegmentCount(), 2);
    EXPECT_EQ(set->GetCurrentSegment(), middle);
    EXPECT_EQ(set->GetCompletedSegment(), middle);

    set->ReleaseSegment(set->GetSegment(0));
    // With the first two values gone, the middle segment is renumbered from 2 to 0.
    EXPECT_EQ(Starts(*set), (std::vector<int32_t>{0}));
    EXPECT_EQ(set->GetCurrentSegment(), middle);

    // Neither a stranger nor the only segment is released.
    ZDataSegment stranger(nullptr, nullptr, set.get());
    // The stranger names this set as its owner but is not in its list. It lives on the stack, so a
    // release that deleted it would be an error.
    set->ReleaseSegment(&stranger);
    set->ReleaseSegment(middle);
    EXPECT_EQ(set->GetSegmentCount(), 1);
    EXPECT_EQ(set->GetSegment(0), middle);
}

TEST_F(DataSetStructureTest, ClearAllKeepsOneEmptySegmentAtZero)
{
    auto set = MakeProbe({{1, 2}, {3}, {4, 5}});
    ZDataSegment* first = set->GetSegment(0);
    {
        // The caller holds the write lock around ClearAllUnlocked. The inner block gives it up
        // again before the queries below.
        ZDataSetWriteGuard guard(set->GetLock());
        set->ClearAllUnlocked();
    }
    ASSERT_EQ(set->GetSegmentCount(), 1);
    // The first segment is emptied and reused, not replaced, so a pointer to it stays valid,
    // unlike pointers to the segments after it.
    EXPECT_EQ(set->GetSegment(0), first);
    EXPECT_EQ(first->GetCount(), 0u);
    EXPECT_EQ(first->GetStartIndex(), 0);
    EXPECT_EQ(set->GetCurrentSegment(), first);
    EXPECT_EQ(set->GetCompletedSegment(), first);
    EXPECT_FALSE(set->GetDataHasBeenDeleted());
}

TEST_F(DataSetStructureTest, SymbolChangesAreAnnouncedOnlyWhenTheyDiffer)
{
    auto set = MakeProbe({{1}});
    InfoRecorder recorder(*set);
    ZDataSymbol symbol;
    symbol.SetShape(3);
    symbol.SetColor(ZColor(0xFF102030));
    // The second call passes an equal symbol and must raise no event, which is why one is counted
    // after two calls.
    set->SetSymbol(symbol);
    set->SetSymbol(symbol);
    EXPECT_EQ(recorder.mSymbols.size(), 1u);
    // A difference of one in the lowest colour byte is enough to count as a change.
    symbol.SetColor(ZColor(0xFF102031));
    set->SetSymbol(symbol);
    ASSERT_EQ(recorder.mSymbols.size(), 2u);
    EXPECT_EQ(recorder.mSymbols.back(), symbol);
    EXPECT_EQ(set->GetColor(), ZColor(0xFF102031));
}

TEST_F(DataSetStructureTest, NewSymbolTakesTheOwnersPreferredColourOrTheNextDefault)
{
    // The owner's preference is in place before the set is made, as the test never calls SetSymbol
    // on it.
    mOwner.mUsePreferredColor = true;
    mOwner.mPreferredColor = ZColor(0xFF0A0B0C);
    auto preferred = MakeProbe({{1}});
    EXPECT_EQ(preferred->GetColor(), ZColor(0xFF0A0B0C));

    mOwner.mUsePreferredColor = false;
    auto first = MakeProbe({{1}});
    auto second = MakeProbe({{1}});
    // Sets made one after the other get different symbols. The shape also differs from that of the
    // set with the preferred colour, so a preferred colour does not hold back the choice of shape.
    EXPECT_NE(first->GetSymbol(), second->GetSymbol());
    EXPECT_NE(first->GetSymbol().GetShape(), preferred->GetSymbol().GetShape());
}

TEST_F(DataSetStructureTest, NamesOfOtherGroupsAreStoredAndAnnounced)
{
    // Declared before the set, so it is destroyed after it; mOwner holds only a pointer to it.
    FakeMeasurement measurement;
    mOwner.mMeasurement = &measurement;
    auto set = MakeProbe({{1}});
    InfoRecorder recorder(*set);
    recorder.Follow(measurement);
    set->SetName(QStringLiteral("Pendulum"));
    // Repeating the name changes nothing: one name event and one restored event are expected for
    // the two calls.
    set->SetName(QStringLiteral("Pendulum"));
    EXPECT_EQ(set->GetName(), QStringLiteral("Pendulum"));
    EXPECT_EQ(recorder.mNames, (std::vector<QString>{QStringLiteral("Pendulum")}));
    EXPECT_EQ(recorder.mRestored, (std::vector<QUuid>{set->GetDataSetID()}));

    // A set of the calibration group answers with a fixed name without SetName being called, and
    // it is kept out of lists.
    auto calibration = MakeProbe({{1}}, ZDataSet::kCalibrationGroup, 4);
    EXPECT_EQ(calibration->GetName(), QStringLiteral("!CalibrationRun!"));
    EXPECT_FALSE(calibration->IsListed());
    EXPECT_TRUE(set->IsListed());
}

TEST_F(DataSetStructureTest, RunNameWithoutRunParametersNeedsAUserEnteredMeasurement)
{
    auto set = MakeProbe({{1}}, ZDataSet::kRunGroup, 3);
    // With no measurement the name is dropped, and the same happens with type 1000. Only type 1001
    // lets the set keep it.
    set->SetName(QStringLiteral("Lost"));
    EXPECT_EQ(set->GetName(), QString());

    FakeMeasurement measurement;
    measurement.mType = 1000;
    mOwner.mMeasurement = &measurement;
    set->SetName(QStringLiteral("Lost"));
    EXPECT_EQ(set->GetName(), QString());

    measurement.mType = 1001;
    set->SetName(QStringLiteral("Kept"));
    EXPECT_EQ(set->GetName(), QStringLiteral("Kept"));
}

TEST_F(DataSetRunTest, RunNamesComeFromTheRunParametersWithTheStoredNameAsFallback)
{
    FakeMeasurement measurement;
    mOwner.mMeasurement = &measurement;
    auto set = MakeProbe({{1}}, ZDataSet::kRunGroup, 3);
    InfoRecorder recorder(*set);
    recorder.Follow(measurement);
    // Before the run has parameters the user-entered measurement's name is stored.
    set->SetName(QStringLiteral("Stored"));
    EXPECT_EQ(recorder.mRestored.size(), 1u);

    // The run now exists but its name is empty, so GetName falls back to the name stored in the
    // set. Once the run has a name of its own, that one wins.
    AddRun(3, QString());
    EXPECT_EQ(set->GetName(), QStringLiteral("Stored"));
    EXPECT_EQ(
        mManager->SetRunParameterValueByNumber(3, FixedIds::kRunNameParameterID, QStringLiteral("Run 3")), 0);
    EXPECT_EQ(set->GetName(), QStringLiteral("Run 3"));

    // With run parameters the name goes to the run; the data set stores and announces nothing itself.
    set->SetName(QStringLiteral("Renamed"));
    QVariant value;
    // Read back from the manager to show that the new name went to run 3. The event counts below
    // stay at one, left from the earlier stored name.
    EXPECT_EQ(mManager->GetRunParameterValueByNumber(value, 3, FixedIds::kRunNameParameterID), 0);
    EXPECT_EQ(value.toString(), QStringLiteral("Renamed"));
    EXPECT_EQ(recorder.mRestored.size(), 1u);
    EXPECT_EQ(recorder.mNames, (std::vector<QString>{QStringLiteral("Stored")}));
}

TEST_F(DataSetRunTest, RunTimesAndModeComeFromTheRunParameters)
{
    auto set = MakeProbe({{1}}, ZDataSet::kRunGroup, 5);
    // No run 5 has been added yet, so there is no valid start time and the mode is 0.
    EXPECT_FALSE(set->GetStartTime().isValid());
    EXPECT_EQ(set->GetRecordingMode(), 0);

    // The number 5 is what links this run to the set; the set holds none of these times itself.
    const QUuid run = AddRun(5, QStringLiteral("Five"));
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000);
    const QDateTime stop = QDateTime::fromSecsSinceEpoch(1700000100);
    EXPECT_EQ(mManager->SetRunParameterValue(run, FixedIds::kStartTimeParameterID, start, true, false), 0);
    EXPECT_EQ(mManager->SetRunParameterValue(run, FixedIds::kStopTimeParameterID, stop, true, false), 0);
    EXPECT_EQ(set->GetStartTime(), start);
    EXPECT_EQ(set->GetStopTime(), stop);

    // The stored mode number counts, not its display name.
    mManager->SetModeName(2, QStringLiteral("Events"));
    EXPECT_EQ(mManager->SetRunParameterValue(run, FixedIds::kModeParameterID, 2, true, false), 0);
    // Mode 2 is not time based although nothing but its number was stored for the run; mode 1 is.
    EXPECT_EQ(set->GetRecordingMode(), 2);
    EXPECT_FALSE(set->IsTimeBased());
    EXPECT_EQ(mManager->SetRunParameterValue(run, FixedIds::kModeParameterID, 1, true, false), 0);
    EXPECT_TRUE(set->IsTimeBased());

    // Connected only now, so the run parameter changes above cannot add to the recorded start
    // times.
    InfoRecorder recorder(*set);
    const QDateTime own = QDateTime::fromSecsSinceEpoch(1600000000);
    // A start time set on the data set replaces the answer taken from the run, 1600000000 instead
    // of 1700000000 seconds, and is announced once.
    set->SetStartTime(own);
    EXPECT_EQ(set->GetStartTime(), own);
    EXPECT_EQ(recorder.mStartTimes, (std::vector<QDateTime>{own}));
}

TEST_F(DataSetStructureTest, CopyFromASourceWithoutSegmentsTakesOnlyItsIdentity)
{
    ZDataSet source(&mOwner);
    source.SetName(QStringLiteral("Source"));
    ZDataSymbol symbol;
    symbol.SetShape(2);
    source.SetSymbol(symbol);

    auto set = MakeProbe({{5, 6}});
    ZDataSegment* segment = set->GetSegment(0);
    DataChangeRecorder changes(*set);
    const QUuid id = QUuid::createUuid();
    // With all three flags true the name and symbol come along. The next test passes false for
    // each and keeps its own name.
    set->CopyFrom(source, id, true, true, true);
    EXPECT_EQ(set->GetDataSetID(), id);
    EXPECT_EQ(set->GetName(), QStringLiteral("Source"));
    EXPECT_EQ(set->GetSymbol(), symbol);
    // Group, group number and the read-only state follow the source too, while the segment object
    // and its values 5 and 6 stay and no data change is announced.
    EXPECT_EQ(set->GetDataGroup(), ZDataSet::kNoGroup);
    EXPECT_EQ(set->GetDataGroupNumber(), 0);
    EXPECT_TRUE(set->IsReadOnly());
    ASSERT_EQ(set->GetSegmentCount(), 1);
    EXPECT_EQ(set->GetSegment(0), segment);
    EXPECT_EQ(DependentValues(*segment), (std::vector<double>{5, 6}));
    EXPECT_TRUE(changes.mSetEvents.empty());
}

TEST_F(DataSetStructureTest, CopyFromClonesTheSourceSegmentsAndAnnouncesThemOnce)
{
    auto source = MakeProbe({{1, 2, 3}, {4, 5}});
    source->SetName(QStringLiteral("Source"));
    auto set = MakeProbe({{9}});
    set->SetName(QStringLiteral("Mine"));
    DataChangeRecorder changes(*set);
    set->CopyFrom(*source, QUuid::createUuid(), false, false, false);

    EXPECT_EQ(set->GetName(), QStringLiteral("Mine"));
    ASSERT_EQ(set->GetSegmentCount(), 2);
    EXPECT_EQ(Starts(*set), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(DependentValues(*set->GetSegment(1)), (std::vector<double>{4, 5}));
    // The storages are cloned. Two sets sharing one would see each other's edits and both hold the
    // same object at destruction.
    EXPECT_NE(set->GetSegment(0)->GetDependentStorage(), source->GetSegment(0)->GetDependentStorage());
    EXPECT_EQ(set->GetSegment(1)->GetOwner(), set.get());
    EXPECT_EQ(set->GetCurrentSegment(), set->GetSegment(1));
    EXPECT_EQ(set->GetCompletedSegment(), set->GetSegment(1));
    // One notice covers both copied segments, indexes 0 to 4 for five values. It reaches the set's
    // event alone; the read event stays silent.
    ASSERT_EQ(changes.mSetEvents.size(), 1u);
    EXPECT_EQ(changes.mSetEvents[0].FirstIndex, 0);
    EXPECT_EQ(changes.mSetEvents[0].LastIndex, 4);
    EXPECT_EQ(changes.mSetEvents[0].ChangeKind, DataChangeKind::Appended);
    EXPECT_FALSE(changes.mSetEvents[0].IsRecordedData);
    EXPECT_TRUE(changes.mReadEvents.empty());
    // The copy is independent of its source.
    EXPECT_EQ(set->GetSegment(0)->DeleteValue(0), 0u);
    // The deletion in the copy must not reach the source, which still starts with 1.
    EXPECT_EQ(DependentValues(*source->GetSegment(0)), (std::vector<double>{1, 2, 3}));
}

TEST_F(DataSetStructureTest, FixedIntervalsMustBeExactlyTheSameInEverySegment)
{
    struct Case
    {
        double first;
        double second; // NaN: a value cache
        bool fixed;
    };
    // A difference of 0.0000001 already breaks the common interval, and so does a segment whose
    // times are stored one by one.
    for (const Case& c :
         {Case{0.1, 0.1, true}, Case{0.1, 0.1000001, false}, Case{0.1, std::nan(""), false}}) {
        SCOPED_TRACE(c.second);
        auto independent = std::make_unique<ZIntervalCache>(c.first);
        // An interval cache generates its values, so setting the count is enough to give it three
        // times.
        independent->SetValueCount(3);
        auto dependent = NewCache();
        AppendAll(*dependent, {1, 2, 3});
        ZDataSet set(QUuid::createUuid(), 1, 12, false, 1, independent.release(), dependent.release(),
                     &mOwner);
        EXPECT_TRUE(set.HasFixedIndependentInterval());
        // The cast gives both branches of the conditional one pointer type; without it the two
        // cache types would not combine.
        IDataStorage* second = std::isnan(c.second) ? static_cast<IDataStorage*>(NewCache().release())
                                                    : new ZIntervalCache(c.second);
        set.AddRecordingSegment(NewCache().release(), second);
        EXPECT_EQ(set.HasFixedIndependentInterval(), c.fixed);
        // When the segments disagree the interval is reported as 0.0, so callers have to ask
        // HasFixedIndependentInterval before using it.
        EXPECT_DOUBLE_EQ(set.GetIndependentInterval(), c.fixed ? 0.1 : 0.0);
        EXPECT_FALSE(set.HasFixedDependentInterval());
    }
}

TEST_F(DataSetStructureTest, DependentValuesIncreaseAcrossSegmentBoundaries)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<double>> segments;
        bool increasing;
    };
    // The last value of a segment is compared with the first of the next: 3 then 4 rises, 3 then 3
    // does not. An empty segment at the end does no harm, but one in the middle makes the answer
    // false even though 2 is below 5.
    const Case cases[] = {
        {"only segment empty", {{}}, false},
        {"empty last segment", {{1, 2, 3}, {}}, true},
        {"rising boundary", {{1, 2, 3}, {4, 5}}, true},
        {"equal boundary", {{1, 2, 3}, {3, 4}}, false},
        {"falling inside", {{3, 2}}, false},
        {"empty middle segment", {{1, 2}, {}, {5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MakeProbe(c.segments)->IsDependentIncreasing(), c.increasing);
    }
}

TEST_F(DataSetStructureTest, IntervalStoragesBecomeValueCaches)
{
    auto independent = std::make_unique<ZIntervalCache>(0.5);
    independent->SetValueCount(3);
    auto dependent = NewCache();
    AppendAll(*dependent, {1, 2, 3});
    ZDataSet set(QUuid::createUuid(), 1, 12, false, 1, independent.release(), dependent.release(), &mOwner);
    set.AddRecordingSegment(NewCache().release(), NewCache().release());
    // The result is 2 although just one storage was an interval cache, so it must not be read as
    // the number of storages converted.
    EXPECT_EQ(set.ConvertIntervalStorages(), 2);
    const IDataStorage* converted = set.GetSegment(0)->GetIndependentStorage();
    EXPECT_EQ(converted->GetStorageType(), StorageKind::ValueCache);
    ASSERT_EQ(converted->GetCount(), 3u);
    ZStoredValue v;
    converted->GetValue(2, v);
    // The generated times become stored ones with the same values: index 2 at an interval of 0.5
    // is 1.0.
    EXPECT_DOUBLE_EQ(v.GetValue(), 1.0);
}

TEST_F(DataSetStructureTest, ReadFilterIsStoredAndTheOwnerRefreshes)
{
    auto set = MakeProbe({{1}});
    EXPECT_FALSE(set->HasReadFilter());
    // Written as a list and read as a vector, then the other way round, so both container types
    // must reach the same stored filter.
    set->SetReadFilter(3, QList<int>{4, 5});
    QVector<int> vector;
    EXPECT_EQ(set->GetReadFilter(vector), 3);
    EXPECT_EQ(vector, (QVector<int>{4, 5}));
    set->SetReadFilter(2, QVector<int>{7});
    QList<int> list;
    EXPECT_EQ(set->GetReadFilter(list), 2);
    EXPECT_EQ(list, QList<int>{7});
    set->ClearReadFilter();
    EXPECT_FALSE(set->HasReadFilter());
    // The list still holds 7 from the call before, so this also shows that reading a cleared
    // filter empties the caller's container.
    EXPECT_EQ(set->GetReadFilter(list), 0);
    EXPECT_TRUE(list.isEmpty());
    // Two calls of SetReadFilter and one of ClearReadFilter make three refreshes, each with this
    // set's id. Reading the filter causes none.
    EXPECT_EQ(mOwner.mRefreshed, std::vector<QUuid>(3, set->GetDataSetID()));
}

TEST_F(DataSetStructureTest, NoticesCarryTheOwnersStateAndStorageErrorsReachIt)
{
    auto set = MakeProbe({{1, 2}});
    DataChangeRecorder changes(*set);
    // Set after the data set was made, so the notice has to take the state from the owner when it
    // is raised.
    mOwner.mFinishing = true;
    set->NotifyDataChanged(0, 1, DataChangeKind::Modified);
    ASSERT_EQ(changes.mSetEvents.size(), 1u);
    ASSERT_EQ(changes.mReadEvents.size(), 1u);
    EXPECT_TRUE(changes.mReadEvents[0].IsOwnerFinishing);
    EXPECT_FALSE(changes.mReadEvents[0].IsRecordedData);
    EXPECT_EQ(changes.mReadEvents[0].ChangeKind, DataChangeKind::Modified);

    // Two of the four codes reach the owner. The test checks the number, not which codes they are.
    for (uint32_t code : {0u, 4u, 9u, 13u}) {
        set->ReportStorageError(code);
    }
    EXPECT_EQ(mOwner.mStorageErrors, 2);
}

TEST_F(DataSetStructureTest, TokensAndDeletionNameTheDataSet)
{
    auto set = MakeProbe({{1}});
    const ZDataToken token = set->GetDataToken();
    EXPECT_EQ(token.GetDataSetID(), set->GetDataSetID());
    EXPECT_TRUE(set->MatchesToken(token));
    EXPECT_FALSE(set->MatchesToken(mOwner.mToken));

    InfoRecorder recorder(*set);
    const QUuid id = set->GetDataSetID();
    // Taken before the reset, because afterwards only the address may be compared. The event
    // carries the base pointer, hence the conversion.
    ZData::IDataInfo* info = set.get();
    // Destroying the set raises the deleted event, and such a deletion cannot be undone.
    set.reset();
    EXPECT_EQ(recorder.mDeletedId, id);
    EXPECT_EQ(recorder.mDeletedInfo, info);
    EXPECT_FALSE(recorder.mDeletedUndoable);
}

TEST_F(DataSetStructureTest, FixedDataSetsOfIndependentMeasurementsAreNotListed)
{
    // Group 12 with a random id gave a listed set in NamesOfOtherGroupsAreStoredAndAnnounced, so
    // the group alone does not decide it.
    ZDataSet set(FixedIds::kIndexDataSetID, 0, 12, true, 1, NewCache().release(), NewCache().release(),
                 &mOwner);
    EXPECT_FALSE(set.IsListed());
}

} // namespace
