#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/sets/DataSetFixture.h"
#include "data/storage/StorageLimits.h"
#include "data/storage/ZIndexCache.h"

#include <QDomDocument>

#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// A set of five points on a generated time axis (0, 0.5, ... 2.0) with values 10 to 14.
std::unique_ptr<ZDataSet> GeneratedAxisSet(ZData::IDataSetContainer* owner)
{
    auto axis = std::make_unique<ZIntervalCache>(0.5);
    auto values = std::make_unique<ZDataCache>(false);
    EXPECT_TRUE(values->Reserve(1000));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(axis->AppendValue(ZStoredValue(0.5 * i)), 0u);
        EXPECT_EQ(values->AppendValue(ZStoredValue(10.0 + i)), 0u);
    }
    return std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, false, 1, axis.release(), values.release(),
                                      owner);
}

} // namespace

// When the disk cannot take a generated axis as stored values, every edit that needs them refuses
// and the axis stays as it was, with every point.
TEST_F(DataSetTest, AFullDiskKeepsTheGeneratedAxisOfEveryEditThatConvertsIt)
{
    struct Case
    {
        const char* name;
        std::function<uint32_t(ZDataSet&)> edit;
    };
    const Case cases[] = {
        {"DeleteDataAtIndex", [](ZDataSet& s) { return s.DeleteDataAtIndex(2); }},
        {"undoable DeleteData",
         [](ZDataSet& s) {
             QUuid id;
             return s.DeleteData(id, 1, 2, true);
         }},
        {"DeleteData without record",
         [](ZDataSet& s) {
             QUuid id;
             return s.DeleteData(id, 2, 2, false, true);
         }},
        {"ConvertIntervalStorages",
         [](ZDataSet& s) {
             return s.ConvertIntervalStorages() < 0 ? uint32_t(DataErrorCode::FileSystemError) : 0u;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mFaults->mDiskLimit = UINT64_MAX;
        mOwner.mStorageErrors = 0;
        auto set = GeneratedAxisSet(&mOwner);
        DataChangeRecorder recorder(*set);
        mFaults->mDiskLimit = 100;
        EXPECT_EQ(c.edit(*set), static_cast<uint32_t>(DataErrorCode::FileSystemError));
        EXPECT_EQ(set->GetSegment(0)->GetIndependentStorage()->GetStorageType(), StorageKind::Interval);
        EXPECT_EQ(TimesOf(*set), (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0}));
        EXPECT_EQ(Values(*set), (std::vector<double>{10, 11, 12, 13, 14}));
        EXPECT_FALSE(set->HasTransactions());
        ExpectNotices(recorder, {});
    }
    // The time measurement's conversion tells the owner of the full disk.
    EXPECT_EQ(mOwner.mStorageErrors, 1);

    // With room again the same deletion goes through on stored times.
    mFaults->mDiskLimit = UINT64_MAX;
    auto set = GeneratedAxisSet(&mOwner);
    EXPECT_EQ(set->DeleteDataAtIndex(2), 0u);
    EXPECT_EQ(TimesOf(*set), (std::vector<double>{0.0, 0.5, 1.5, 2.0}));
}

// A copy the disk cannot hold leaves the data set that was to receive it as it was.
TEST_F(DataSetTest, ACopyThatTheDiskCannotHoldLeavesTheTargetUnchanged)
{
    auto source = MakeSet({0, 1, 2, 3, 4}, {5, 6, 7, 8, 9});
    auto target = MakeSet({0, 1, 2}, {1, 2, 3});
    const QUuid targetId = target->GetDataSetID();
    mFaults->mDiskLimit = 100;
    EXPECT_EQ(target->CopyFrom(*source, QUuid::createUuid(), false, false, false),
              static_cast<uint32_t>(DataErrorCode::FileSystemError));
    EXPECT_EQ(target->GetDataSetID(), targetId);
    EXPECT_EQ(Values(*target), (std::vector<double>{1, 2, 3}));

    mFaults->mDiskLimit = UINT64_MAX;
    EXPECT_EQ(target->CopyFrom(*source, QUuid::createUuid(), false, false, false), 0u);
    EXPECT_EQ(Values(*target), (std::vector<double>{5, 6, 7, 8, 9}));
}

// Blocks whose two series differ in length are refused before anything is written.
TEST_F(DataSetTest, BlocksOfUnequalSeriesAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<uint32_t(ZDataSet&)> edit;
    };
    const Case cases[] = {
        {"AppendData, fewer times",
         [](ZDataSet& s) {
             return s.AppendData(Stored({7, 8}), Stored({1, 2, 3}));
         }},
        {"AppendData, more times",
         [](ZDataSet& s) {
             return s.AppendData(Stored({7, 8, 9}), Stored({1}));
         }},
        {"AppendData, no times", [](ZDataSet& s) { return s.AppendData({}, Stored({1})); }},
        {"InsertDataBlockAtIndex within",
         [](ZDataSet& s) {
             return s.InsertDataBlockAtIndex(1, Stored({0.5}), Stored({1, 2}));
         }},
        {"InsertDataBlockAtIndex at the end",
         [](ZDataSet& s) {
             return s.InsertDataBlockAtIndex(3, Stored({7, 8}), Stored({1}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = MakeSet({0, 1, 2}, {10, 11, 12});
        DataChangeRecorder recorder(*set);
        EXPECT_EQ(c.edit(*set), static_cast<uint32_t>(DataErrorCode::InvalidOperation));
        EXPECT_EQ(Values(*set), (std::vector<double>{10, 11, 12}));
        EXPECT_EQ(TimesOf(*set), (std::vector<double>{0, 1, 2}));
        ExpectNotices(recorder, {});
    }
}

// A time far beyond a generated axis still answers an index: the largest one.
TEST_F(DataSetTest, FindIndexAtTimeOfAFarTimeIsClamped)
{
    auto grid = std::make_unique<ZIntervalCache>(0.1);
    ASSERT_EQ(grid->AppendValue(ZStoredValue(0.0)), 0u);
    grid->SetValueCount(10);
    auto values = NewCache();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(values->AppendValue(ZStoredValue(double(i))), 0u);
    }
    ZDataSet set(QUuid::createUuid(), 1, 12, false, 1, grid.release(), values.release(), &mOwner);
    struct Case
    {
        double x;
        int index;
    };
    const Case cases[] = {
        {0.26, 3},          {1e12, INT32_MAX},
        {1e300, INT32_MAX}, {std::numeric_limits<double>::infinity(), INT32_MAX},
        {std::nan(""), -1}, {-0.1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(set.FindIndexAtTime(ZStoredValue(c.x)), c.index);
    }
}

// No edit takes a data set past the count that opening accepts: a first segment of generated
// indexes holds all but one value of it.
TEST_F(DataSetTest, NoEditGrowsADataSetPastTheCountThatOpeningAccepts)
{
    struct Case
    {
        const char* name;
        std::function<uint32_t(ZDataSet&)> edit;
        uint32_t room; // values the edit would add beyond the one free place
    };
    const Case cases[] = {
        {"AppendValue", [](ZDataSet& s) { return s.AppendValue(ZStoredValue(1.0), ZStoredValue(1.0)); }, 0},
        {"AppendData",
         [](ZDataSet& s) {
             return s.AppendData(Stored({1, 2}), Stored({1, 2}));
         },
         1},
        {"InsertDataAtIndex at the end",
         [](ZDataSet& s) {
             return s.InsertDataAtIndex(s.GetFullCount(), ZStoredValue(1.0), ZStoredValue(1.0));
         },
         0},
        {"InsertDataBlockAtIndex",
         [](ZDataSet& s) {
             return s.InsertDataBlockAtIndex(s.GetFullCount(), Stored({1, 2}), Stored({1, 2}));
         },
         1},
        {"ReplaceData past the end",
         [](ZDataSet& s) {
             return s.ReplaceData(s.GetFullCount(), Stored({1, 2}), Stored({1, 2}));
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A storage holds at most kMaxStorageValues: six full index segments come one short of the limit.
        static_assert(6ull * kMaxStorageValues == ZDataSet::kMaxValueCount - 1ull, "six full segments");
        const auto fullIndexes = [] {
            auto cache = std::make_unique<ZIndexCache>();
            cache->SetValueCount(kMaxStorageValues);
            return cache;
        };
        ZDataSet set(QUuid::createUuid(), 1, 12, false, 1, fullIndexes().release(), fullIndexes().release(),
                     &mOwner);
        for (int i = 1; i < 6; ++i) {
            set.AddRecordingSegment(fullIndexes().release(), fullIndexes().release());
        }
        set.AddRecordingSegment(NewCache().release(), NewCache().release());
        set.RenumberSegments();
        mOwner.mStorageErrors = 0;
        if (c.room == 0) {
            // The last free place can be taken; the next edit finds none.
            ASSERT_EQ(c.edit(set), 0u);
            ASSERT_EQ(set.GetFullCount(), ZDataSet::kMaxValueCount);
        }
        const uint32_t before = set.GetFullCount();
        DataChangeRecorder recorder(set);
        EXPECT_EQ(c.edit(set), static_cast<uint32_t>(DataErrorCode::StorageBufferOverflow));
        EXPECT_EQ(set.GetFullCount(), before);
        EXPECT_EQ(mOwner.mStorageErrors, 1);
        ExpectNotices(recorder, {});
    }
}

// Readers on other threads walk the segments, the records and the symbol while the data-engine
// worker adds recording segments and undoable deletions; run under ThreadSanitizer as well.
TEST_F(DataSetTest, ReadersRunBesideAddedSegmentsAndRecords)
{
    auto set = MakeSet({0, 1}, {0, 2});
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::atomic<int> readersStarted{0};
    auto reader = [&]() {
        ++readersStarted;
        while (!done.load()) {
            uint32_t count = 0;
            uint32_t recorded = 0;
            set->GetCounts(count, recorded);
            // The first value may be deleted and put back, but the set never holds fewer than one.
            ZStoredValue value;
            if (count == 0 || set->GetValue(0, value) != 0) {
                ++faults;
            }
            set->HasTransactions();
            set->HasDeletions();
            set->HasOffsets();
            set->GetValueKind();
            set->GetColor();
            set->GetSymbol();
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    // The writer starts once both readers read, so the two really overlap.
    while (readersStarted.load() < 2) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 200; ++i) {
        auto times = NewCache();
        auto values = NewCache();
        EXPECT_EQ(times->AppendValue(ZStoredValue(2.0 + i)), 0u);
        EXPECT_EQ(values->AppendValue(ZStoredValue(2.0 * (2 + i))), 0u);
        set->AddRecordingSegment(values.release(), times.release());
        QUuid id;
        ASSERT_EQ(set->DeleteData(id, 0, 0, true), 0u);
        ASSERT_EQ(set->RecoverDeletedDataBlock(id), 0u);
    }
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(set->GetFullCount(), 202u);
    EXPECT_EQ(set->GetSegmentCount(), 201);
}

// A typed-in set read from a file with the largest number a set can have: the next set is refused,
// not numbered past it, and the stored set keeps its values.
TEST_F(DataSetTest, TypedInSetNumbersStopAtTheLargestNumber)
{
    for (bool tracksRuns : {false, true}) {
        SCOPED_TRACE(tracksRuns);
        auto typed =
            std::make_unique<ZUserEnteredDataMeasurement>(QUuid::createUuid(), 1, 1, tracksRuns, true);
        QUuid id;
        ZDataSet* first = typed->CreateNextUserDataSet(id, QString());
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(first->AppendValue(ZStoredValue(0.0), ZStoredValue(4.5)), 0u);
        const QUuid firstId = first->GetDataSetID();
        QDomDocument document;
        QDomElement element = document.createElement(QStringLiteral("DataSource"));
        document.appendChild(element);
        ASSERT_TRUE(typed->Save(element));
        QDomElement stored = element.firstChildElement(QStringLiteral("DataSet"));
        ASSERT_FALSE(stored.isNull());
        stored.setAttribute(QStringLiteral("DataGroupNumber"), QStringLiteral("2147483647"));
        SetRemoveCacheFilesOnDestroy(false);
        typed.reset();
        SetRemoveCacheFilesOnDestroy(true);

        ZUserEnteredDataMeasurement opened;
        ASSERT_TRUE(opened.Open(element));
        EXPECT_EQ(opened.CreateNextUserDataSet(id, QString()), nullptr);
        EXPECT_TRUE(id.isNull());
        ZDataSet* kept = opened.GetDataSet(firstId);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->GetDataGroupNumber(), INT32_MAX);
        EXPECT_EQ(Values(*kept), (std::vector<double>{4.5}));
    }
}
