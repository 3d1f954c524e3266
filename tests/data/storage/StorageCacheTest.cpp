/*
 * Checks the file-backed value cache, which keeps records of 12 bytes in a memory-mapped file in
 * the data folder and grows that file as values are added. The fixture's fault object limits the
 * disk, makes chosen file operations fail and notes the sizes requested, so the tests can follow
 * growth and recovery without filling a real disk. One group covers room, growth and full disks;
 * another covers saving to an element and opening from one whose name, count or tolerance can't be
 * taken as given. The rest covers file removal, cloning, direct writes into the view and large
 * blocks that go through the file.
 */
#include "StorageFixture.h"

#include "support/LogCapture.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Builds a new QFileInfo on every call, so the size comes from the disk and not from an earlier
// look. A missing file counts as 0 bytes.
uint64_t FileSize(const QString& path)
{
    return static_cast<uint64_t>(QFileInfo(path).size());
}

} // namespace

using StorageCache = StorageTest;

TEST_F(StorageCache, ReserveMapsAtLeastAThousandAndAtMostFiftyMillionRecords)
{
    // Ten records are raised to the minimum of 1000, and 1000 * 12 bytes = 12000, for the mapping
    // and the file alike.
    auto small = NewCache(10);
    EXPECT_EQ(small->GetMappedBytes(), 12000u);
    EXPECT_EQ(FileSize(small->GetAbsolutePath()), 12000u);

    // The largest reservation is only asked for: a disk limit refuses it before any space is taken.
    mFaults->mDiskLimit = 0;
    mFaults->mReserveRequests.clear();
    ZDataCache big(false);
    // The request for 60 million records is cut to 50 million before the disk is asked, so the
    // first size noted is 600,000,000 bytes.
    EXPECT_FALSE(big.Reserve(60000000));
    ASSERT_FALSE(mFaults->mReserveRequests.empty());
    EXPECT_EQ(mFaults->mReserveRequests.front(), 50000000ull * 12);
}

TEST_F(StorageCache, NamesAreFreshPlainNamesInTheDataFolder)
{
    auto a = NewCache();
    auto b = NewCache();
    // The name is a hexadecimal part of at least eight digits followed by a decimal counter. The
    // counter grows from one cache to the next, so two caches made in a row can't get the same
    // name.
    const QRegularExpression pattern(QStringLiteral("^data/Z_[0-9a-f]{8,}_([0-9]+)\\.tmp$"));
    const auto ma = pattern.match(a->GetRelativeFileName());
    const auto mb = pattern.match(b->GetRelativeFileName());
    ASSERT_TRUE(ma.hasMatch()) << a->GetRelativeFileName().toStdString();
    ASSERT_TRUE(mb.hasMatch()) << b->GetRelativeFileName().toStdString();
    EXPECT_LT(ma.captured(1).toULongLong(), mb.captured(1).toULongLong());
    // Skips the five characters of "data/", since DataPath starts inside that folder.
    EXPECT_EQ(a->GetAbsolutePath(), DataPath(a->GetRelativeFileName().mid(5)));
    EXPECT_TRUE(QFile::exists(a->GetAbsolutePath()));
}

TEST_F(StorageCache, ANewFileNeverTakesOverAnExistingOne)
{
    // The first creation finds its name taken; the cache moves on to a new name.
    mFaults->mFailCreates = 1;
    auto cache = NewCache();
    EXPECT_TRUE(cache->HasView());
    // Back at 0, which shows that the failure really was met on the way and the cache didn't
    // succeed on its first try.
    EXPECT_EQ(mFaults->mFailCreates, 0);
    ASSERT_EQ(cache->AppendValue(ZStoredValue(1.0)), 0u);
}

TEST_F(StorageCache, GrowthDoublesTheRoomUpToTheNewIndex)
{
    // The request for 10 gives room for 1000 records, which the loop fills exactly without
    // growing. Record 1001 then asks once for double the room, 24000 bytes; growing record by
    // record would remap the file on every append.
    auto cache = NewCache(10);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(cache->AppendValue(ZStoredValue(double(i))), 0u);
    }
    EXPECT_EQ(cache->GetMappedBytes(), 12000u);
    mFaults->mReserveRequests.clear();
    ASSERT_EQ(cache->AppendValue(ZStoredValue(1000.0)), 0u);
    ASSERT_EQ(mFaults->mReserveRequests.size(), 1u);
    EXPECT_EQ(mFaults->mReserveRequests[0], 24000u);
    EXPECT_EQ(cache->GetMappedBytes(), 24000u);
    ZStoredValue v;
    ASSERT_EQ(cache->GetValue(999, v), 0u);
    EXPECT_EQ(v.GetValue(), 999.0);
}

TEST_F(StorageCache, RefusedGrowthHalvesTheExtraRoomThenKeepsTheOldView)
{
    ZDataCache cache(false);
    // Sets the size in bytes directly, so the steps below can be worked out from round numbers.
    ASSERT_TRUE(cache.IncreaseStorageBytes(1000000, 1000000));
    AppendAll(cache, {1.0, 2.0, 3.0});
    // The limit equals the present size, so every larger request is refused and the cache has to
    // go through all its attempts.
    mFaults->mDiskLimit = 1000000;
    mFaults->mReserveRequests.clear();
    LogCapture log;
    EXPECT_FALSE(cache.IncreaseStorageBytes(4000000, 1000000));

    std::vector<uint64_t> expected;
    // Halves only the room beyond the existing 1,000,000 bytes: 4,000,000 has 3,000,000 extra, so
    // the next request is 2,500,000, then 1,750,000, then 1,375,000. It ends once less than 1000
    // bytes extra would be asked for.
    for (uint64_t r = 4000000; r - 1000000 >= 1000; r -= (r - 1000000) / 2) {
        expected.push_back(r);
    }
    EXPECT_EQ(mFaults->mReserveRequests, expected);
    ASSERT_GE(expected.size(), 4u);
    EXPECT_EQ(expected[1], 2500000u);
    EXPECT_EQ(expected[2], 1750000u);
    EXPECT_EQ(expected[3], 1375000u);
    EXPECT_TRUE(cache.IsFull());
    EXPECT_EQ(cache.GetMappedBytes(), 1000000u);
    EXPECT_EQ(cache.GetCount(), 3u);
    ZStoredValue v;
    ASSERT_EQ(cache.GetValue(2, v), 0u);
    EXPECT_EQ(v.GetValue(), 3.0);
    EXPECT_TRUE(log.Contains(QStringLiteral("Memory mapped file error occured")));

    // While full every growth is refused at once, without asking the disk.
    mFaults->mReserveRequests.clear();
    EXPECT_FALSE(cache.IncreaseStorageBytes(2000000, 2000000));
    EXPECT_TRUE(mFaults->mReserveRequests.empty());
}

TEST_F(StorageCache, AFullDiskEndsAppendsWithTheStorageErrorAndLosesNothing)
{
    auto cache = NewCache(1000);
    // The limit is exactly the room already mapped: 1000 records fit, and record 1001 needs growth
    // that the disk refuses.
    mFaults->mDiskLimit = 12000;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(cache->AppendValue(ZStoredValue(double(i))), 0u);
    }
    // Single values, blocks, doubles and inserts must all secure room before they touch a record.
    // The insert at 0 is the most delicate, because shifting the records first would lose the last
    // one when the growth then fails.
    EXPECT_EQ(cache->AppendValue(ZStoredValue(1000.0)), uint32_t(DataErrorCode::FileSystemError));
    const std::vector<ZStoredValue> block(10, ZStoredValue(5.0));
    EXPECT_EQ(cache->AppendValues(block), uint32_t(DataErrorCode::FileSystemError));
    const double doubles[] = {1.0, 2.0};
    EXPECT_EQ(cache->AppendDoubles(doubles, doubles + 2, 2, 1, 0), uint32_t(DataErrorCode::FileSystemError));
    EXPECT_EQ(cache->InsertValue(0, ZStoredValue(-1.0)), uint32_t(DataErrorCode::FileSystemError));

    ASSERT_EQ(cache->GetCount(), 1000u);
    EXPECT_EQ(cache->GetRecordedCount(), 1000u);
    for (uint32_t i = 0; i < 1000; ++i) {
        ZStoredValue v;
        ASSERT_EQ(cache->GetValue(i, v), 0u);
        ASSERT_EQ(v.GetValue(), double(i));
    }
    // The refused growths must not leave a longer file behind either.
    EXPECT_EQ(FileSize(cache->GetAbsolutePath()), 12000u);

    // Room again after the disk is freed and the cache cleared.
    mFaults->mDiskLimit = UINT64_MAX;
    cache->Clear();
    EXPECT_FALSE(cache->IsFull());
    EXPECT_EQ(cache->AppendValue(ZStoredValue(7.0)), 0u);
}

TEST_F(StorageCache, AMapThatFailsLeavesTheValuesInPlace)
{
    auto cache = NewCache(1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(cache->AppendValue(ZStoredValue(double(i))), 0u);
    }
    // One mapping fails while the cache grows for record 1001. The append still succeeds, so the
    // cache has to get a view again by itself, with the larger room and the 1000 earlier values in
    // it.
    mFaults->mFailMaps = 1;
    ASSERT_EQ(cache->AppendValue(ZStoredValue(1000.0)), 0u);
    EXPECT_GT(cache->GetMappedBytes(), 12000u);
    for (uint32_t i = 0; i <= 1000; ++i) {
        ZStoredValue v;
        ASSERT_EQ(cache->GetValue(i, v), 0u);
        ASSERT_EQ(v.GetValue(), double(i));
    }
}

TEST_F(StorageCache, ZeroAndSmallerRequestsOnlyWarn)
{
    auto cache = NewCache(1000);
    LogCapture log;
    // Both calls answer true, since the room at hand already covers the request. The mapping stays
    // at 12000 bytes: this method never shrinks it.
    EXPECT_TRUE(cache->IncreaseStorageBytes(0, 0));
    EXPECT_TRUE(log.Contains(QStringLiteral("requested new size was ZERO.")));
    EXPECT_TRUE(cache->IncreaseStorageBytes(6000, 6000));
    EXPECT_TRUE(log.Contains(QStringLiteral("new=6000, existing=12000")));
    EXPECT_EQ(cache->GetMappedBytes(), 12000u);
}

TEST_F(StorageCache, ACacheWithoutAViewGrowsBeforeItTakesValues)
{
    // Nothing was reserved, so the first append has to create the file and the view, with at least
    // the usual room for 1000 records.
    ZDataCache unreserved(false);
    EXPECT_EQ(unreserved.AppendValue(ZStoredValue(1.0)), 0u);
    EXPECT_GE(unreserved.GetMappedBytes(), 12000u);

    auto closed = NewCache();
    AppendAll(*closed, {1.0, 2.0});
    // Closing drops the view and the count together, so index 0 is invalid at once and not read
    // through a view that is gone. The next append starts over at index 0, which is why 3.0 is
    // found there and not 1.0.
    closed->Close(false);
    EXPECT_FALSE(closed->HasView());
    EXPECT_EQ(closed->GetCount(), 0u);
    ZStoredValue v;
    EXPECT_EQ(closed->GetValue(0, v), uint32_t(DataErrorCode::InvalidIndex));
    EXPECT_EQ(closed->AppendValue(ZStoredValue(3.0)), 0u);
    ASSERT_EQ(closed->GetValue(0, v), 0u);
    EXPECT_EQ(v.GetValue(), 3.0);
}

TEST_F(StorageCache, AFailedFlushAnswersTheStorageError)
{
    auto cache = NewCache();
    AppendAll(*cache, {1.0});
    EXPECT_EQ(cache->Flush(), 0u);
    mFaults->mFailFlushes = 1;
    LogCapture log;
    EXPECT_EQ(cache->Flush(), uint32_t(DataErrorCode::FileSystemError));
    EXPECT_TRUE(log.Contains(QStringLiteral("could not be written")));
    // Set a second time because the flush above used up the first failure.
    mFaults->mFailFlushes = 1;
    QDomDocument doc;
    QDomElement e = doc.createElement(QStringLiteral("Storage"));
    // Save reports the failed flush but still writes the count into the element, so a caller must
    // go by the result and not by whether the attributes are there.
    EXPECT_FALSE(cache->Save(e));
    EXPECT_EQ(e.attribute(QStringLiteral("DataCacheDataSize")), QStringLiteral("1"));
}

TEST_F(StorageCache, SaveAndOpenCarryTheNameCountAndTolerance)
{
    auto cache = NewCache();
    AppendAll(*cache, {1.5, 2.5, 3.5});
    cache->SetEpsilon(1e-7);
    // The offset is added when a value is read and is not stored in the records: the file keeps
    // 3.5 and the reopened cache returns 3.5 + 0.25 = 3.75.
    cache->SetDataOffsetValue(0.25);
    cache->SetRemovableFile(false);
    QDomDocument doc;
    QDomElement e = doc.createElement(QStringLiteral("Storage"));
    doc.appendChild(e);
    ASSERT_TRUE(cache->Save(e));
    const QString path = cache->GetAbsolutePath();
    // The first cache has to be gone before the second opens, because a file in use is not opened
    // twice. It leaves the file behind only because it was marked as not removable.
    cache.reset();
    ASSERT_TRUE(QFile::exists(path));

    QDomDocument again;
    // Goes through text and back, so the numbers must survive being written as attributes, not
    // merely being held in the same document.
    ASSERT_TRUE(again.setContent(doc.toString()));
    ZDataCache opened;
    ASSERT_TRUE(opened.Open(again.documentElement()));
    EXPECT_EQ(opened.GetAbsolutePath(), path);
    EXPECT_EQ(opened.GetCount(), 3u);
    EXPECT_EQ(opened.GetRecordedCount(), 3u);
    EXPECT_EQ(opened.GetEpsilon(), 1e-7);
    EXPECT_EQ(opened.GetDataOffsetValue(), 0.25);
    ZStoredValue v;
    ASSERT_EQ(opened.GetValue(2, v), 0u);
    EXPECT_EQ(v.GetValue(), 3.75);
}

TEST_F(StorageCache, OpenReadsBackslashNamesAndDefaultsTheTolerance)
{
    WriteRecords(QStringLiteral("Z_saved.tmp"), {ZStoredValue(4.0), ZStoredValue(5.0)});
    QDomDocument doc;
    ZDataCache cache;
    // The element gives no tolerance, so 1e-9 is used. The backslash in the name is turned into a
    // slash, which lets a saved name lead to the same file on any platform.
    ASSERT_TRUE(cache.Open(Element(doc, QStringLiteral("data\\Z_saved.tmp"), QStringLiteral("2"))));
    EXPECT_EQ(cache.GetRelativeFileName(), QStringLiteral("data/Z_saved.tmp"));
    EXPECT_EQ(cache.GetAbsolutePath(), DataPath(QStringLiteral("Z_saved.tmp")));
    EXPECT_EQ(cache.GetEpsilon(), 1e-9);
    ZStoredValue v;
    ASSERT_EQ(cache.GetValue(1, v), 0u);
    EXPECT_EQ(v.GetValue(), 5.0);
}

TEST_F(StorageCache, NamesFromAFileAreAcceptedOnlyAsPlainNamesInsideData)
{
    QFile outside(mStaging.path() + QStringLiteral("/outside.tmp"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    // 120 bytes are exactly ten records, the count the elements below claim. If a name did lead to
    // this file, its contents would fit and the value read at the end would not be empty.
    outside.write(QByteArray(120, 'x'));
    outside.close();
    // The one accepted form is "data/" followed by a plain name. The list covers parent steps with
    // either slash, absolute paths, a missing or different folder, a subfolder, an empty name and
    // a drive letter.
    const QString names[] = {
        QStringLiteral("../outside.tmp"),
        QStringLiteral("data/../outside.tmp"),
        QStringLiteral("data\\..\\outside.tmp"),
        QStringLiteral("/etc/passwd"),
        QStringLiteral("outside.tmp"),
        QStringLiteral("data/sub/x.tmp"),
        QStringLiteral("data/"),
        QStringLiteral("data/.."),
        QStringLiteral("images/x.tmp"),
        QStringLiteral("C:\\data\\x.tmp"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        LogCapture log;
        QDomDocument doc;
        ZDataCache cache;
        // A refused name doesn't fail the open: the cache logs it, takes a new name in the data
        // folder and goes on.
        ASSERT_TRUE(cache.Open(Element(doc, name, QStringLiteral("10"))));
        EXPECT_TRUE(log.Contains(QStringLiteral("refused the file name")));
        EXPECT_TRUE(cache.GetRelativeFileName().startsWith(QStringLiteral("data/Z_")));
        EXPECT_EQ(QFileInfo(cache.GetAbsolutePath()).absolutePath(),
                  QDir(mStaging.path() + "/data").absolutePath());
        // The stated count is cut to what the new file holds, all of it empty.
        EXPECT_EQ(cache.GetCount(), 10u);
        ZStoredValue v;
        ASSERT_EQ(cache.GetValue(9, v), 0u);
        EXPECT_TRUE(v.IsEmpty());
    }
    // The file outside the folder still has its 120 bytes, so it was neither resized nor replaced.
    EXPECT_EQ(FileSize(outside.fileName()), 120u);
}

TEST_F(StorageCache, ALinkUnderAStoredNameIsNotFollowed)
{
    QFile target(mStaging.path() + QStringLiteral("/target.bin"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    // 24 bytes are two whole records, matching the count in the element, so the size gives no
    // reason for a refusal; only the link does.
    target.write(QByteArray(24, 'y'));
    target.close();
    ASSERT_TRUE(QFile::link(target.fileName(), DataPath(QStringLiteral("Z_link.tmp"))));
    LogCapture log;
    QDomDocument doc;
    ZDataCache cache;
    ASSERT_TRUE(cache.Open(Element(doc, QStringLiteral("data/Z_link.tmp"), QStringLiteral("2"))));
    EXPECT_TRUE(log.Contains(QStringLiteral("refused the file data/Z_link.tmp")));
    EXPECT_NE(cache.GetRelativeFileName(), QStringLiteral("data/Z_link.tmp"));
    // The append goes to the cache's new file. Mapping the link would have raised its target to at
    // least 12000 bytes, and the size check below would show it.
    ASSERT_EQ(cache.AppendValue(ZStoredValue(1.0)), 0u);
    EXPECT_EQ(FileSize(target.fileName()), 24u);
}

TEST_F(StorageCache, CountsThatDisagreeWithTheFileAreClampedOrRefused)
{
    // A count that is a number but too large is cut to the whole records in the file: 100 needs
    // 1200 bytes, the file has 60, so 5 remain. With 7 torn bytes the file has 67, which is still
    // 5. 4294967295 fits 32 bits, but times 12 it doesn't, so the size has to be computed in a
    // wider type. Text that isn't a count, or is too large for 32 bits, gives 0.
    struct Case
    {
        const char* count;
        int records;    // whole records in the file
        int extraBytes; // a torn record after them
        uint32_t expected;
        const char* logged;
    } cases[] = {
        {"5", 5, 0, 5, nullptr},
        {"100", 5, 0, 5, "mDataSize is 100 (1200 bytes), file size is 60"},
        {"6", 5, 7, 5, "mDataSize is 6"},
        {"4294967295", 3, 0, 3, "mDataSize is 4294967295"},
        {"-5", 3, 0, 0, "refused the value count"},
        {"abc", 3, 0, 0, "refused the value count"},
        {"99999999999", 3, 0, 0, "refused the value count"},
        {"2", 0, 0, 2, nullptr}, // an empty file gets room for 1000 empty values
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // A new name for each case, so no case meets a file written by an earlier one.
        const QString name = QStringLiteral("Z_count%1.tmp").arg(n++);
        std::vector<ZStoredValue> values;
        for (int i = 0; i < c.records; ++i) {
            values.push_back(ZStoredValue(double(i + 1)));
        }
        WriteRecords(name, values, c.extraBytes);
        LogCapture log;
        QDomDocument doc;
        ZDataCache cache;
        ASSERT_TRUE(cache.Open(Element(doc, QStringLiteral("data/") + name, QString::fromLatin1(c.count))));
        EXPECT_EQ(cache.GetCount(), c.expected);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.logged))) << log.Lines().join('\n').toStdString();
        }
        // Every counted record is really there and reads as written.
        for (uint32_t i = 0; i < cache.GetCount() && i < uint32_t(c.records); ++i) {
            ZStoredValue v;
            ASSERT_EQ(cache.GetValue(i, v), 0u);
            EXPECT_EQ(v.GetValue(), double(i + 1));
        }
        std::vector<ZStoredValue> block;
        // 1048576 is more than any case holds, so the block read must cut it to the count and must
        // not run past the records.
        int wanted = 1 << 20;
        if (cache.GetCount() > 0) {
            ASSERT_EQ(cache.GetValues(0, wanted, block), 0u);
            EXPECT_EQ(uint32_t(wanted), cache.GetCount());
        }
    }
}

TEST_F(StorageCache, AMissingFileIsMadeAnewWithRoomForAThousandValues)
{
    LogCapture log;
    QDomDocument doc;
    ZDataCache cache;
    ASSERT_TRUE(cache.Open(Element(doc, QStringLiteral("data/Z_gone.tmp"), QStringLiteral("5000"))));
    // The element claims 5000 values, but the new file has 12000 bytes, so the count is cut to
    // 1000. The claimed name is kept, since it is a valid one and simply has no file.
    EXPECT_EQ(cache.GetCount(), 1000u);
    EXPECT_TRUE(log.Contains(QStringLiteral("file size is 12000")));
    EXPECT_TRUE(QFile::exists(DataPath(QStringLiteral("Z_gone.tmp"))));
}

// Opening an element into a cache that has a file of its own: that file goes unless the element names it,
// and the values the element names are read either way.
TEST_F(StorageCache, OpenRemovesTheCachesOwnFileUnlessTheElementNamesIt)
{
    struct Case
    {
        const char* name;
        bool sameFile;
        bool emptyName;
        bool removable;
    };
    const Case cases[] = {
        {"another file", false, false, true},
        {"the cache's own file", true, false, true},
        {"no file name", false, true, true},
        {"another file, the cache's file kept", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRecords(QStringLiteral("Z_other.tmp"), {ZStoredValue(7.0), ZStoredValue(8.0)});
        auto cache = NewCache();
        cache->SetRemovableFile(c.removable);
        AppendAll(*cache, {1.0, 2.0, 3.0});
        // Puts the three values on the disk, so the case that reopens the cache's own file finds
        // them there.
        ASSERT_EQ(cache->Flush(), 0u);
        // Taken before the open, because afterwards the cache may answer with a different path.
        const QString own = cache->GetAbsolutePath();
        QDomDocument doc;
        const QString name = c.emptyName  ? QString()
                             : c.sameFile ? cache->GetRelativeFileName()
                                          : QStringLiteral("data/Z_other.tmp");
        ASSERT_TRUE(cache->Open(Element(doc, name, c.sameFile ? QStringLiteral("3") : QStringLiteral("2"))));
        // The old file survives in two cases only: the element names it again, or it was marked as
        // not removable. Deleting it before comparing the names would destroy the very values that
        // are about to be read.
        EXPECT_EQ(QFile::exists(own), c.sameFile || !c.removable);
        if (c.emptyName) {
            EXPECT_NE(cache->GetAbsolutePath(), own);
        } else {
            EXPECT_EQ(StoredNumbers(*cache),
                      c.sameFile ? (std::vector<double>{1.0, 2.0, 3.0}) : (std::vector<double>{7.0, 8.0}));
        }
        cache.reset();
        // Clears both files so that the next case starts without leftovers, including the own file
        // that the last case keeps.
        QFile::remove(DataPath(QStringLiteral("Z_other.tmp")));
        QFile::remove(own);
    }
}

TEST_F(StorageCache, UnreadableTolerancesAndOffsetsAreRefused)
{
    WriteRecords(QStringLiteral("Z_eps.tmp"), {ZStoredValue(1.0)});
    QDomDocument doc;
    // "nan" parses as a double but is no usable tolerance, and "1,5" has a comma where the
    // document format uses a point. Both fall back to the defaults, 1e-9 and 0, and the value
    // itself is still opened.
    QDomElement e =
        Element(doc, QStringLiteral("data/Z_eps.tmp"), QStringLiteral("1"), QStringLiteral("nan"));
    e.setAttribute(QStringLiteral("DataOffsetValue"), QStringLiteral("1,5"));
    LogCapture log;
    ZDataCache cache;
    ASSERT_TRUE(cache.Open(e));
    EXPECT_EQ(cache.GetEpsilon(), 1e-9);
    EXPECT_EQ(cache.GetDataOffsetValue(), 0.0);
    EXPECT_TRUE(log.Contains(QStringLiteral("refused the tolerance")));
    EXPECT_TRUE(log.Contains(QStringLiteral("refused the data offset")));
}

TEST_F(StorageCache, TwoCachesNeverShareOneFile)
{
    WriteRecords(QStringLiteral("Z_shared.tmp"), {ZStoredValue(1.0), ZStoredValue(2.0)});
    QDomDocument doc;
    const QDomElement e = Element(doc, QStringLiteral("data/Z_shared.tmp"), QStringLiteral("2"));
    ZDataCache first;
    ZDataCache second;
    ASSERT_TRUE(first.Open(e));
    LogCapture log;
    // The open succeeds, but the second cache gets a file of its own. With one shared file, the
    // 9.0 written below would also appear in the first cache.
    ASSERT_TRUE(second.Open(e));
    EXPECT_TRUE(log.Contains(QStringLiteral("already in use")));
    EXPECT_NE(second.GetAbsolutePath(), first.GetAbsolutePath());
    ASSERT_EQ(second.ReplaceValue(0, ZStoredValue(9.0)), 0u);
    ZStoredValue v;
    ASSERT_EQ(first.GetValue(0, v), 0u);
    EXPECT_EQ(v.GetValue(), 1.0);
}

TEST_F(StorageCache, DestructionRemovesTheFileAsTheFlagsSay)
{
    // The rule behind the table: a temporary file is always removed, a removable one only while
    // the process flag is set, and a file that is neither stays.
    struct Case
    {
        bool removable;
        bool temporary;
        bool processFlag;
        bool removed;
    } cases[] = {
        {true, false, true, true}, {true, false, false, false}, {false, true, false, true},
        {false, true, true, true}, {false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.removable << c.temporary << c.processFlag);
        // This flag applies to the whole process and not to one cache, so it is set before each
        // cache is made and destroyed.
        SetRemoveCacheFilesOnDestroy(c.processFlag);
        auto cache = NewCache();
        cache->SetRemovableFile(c.removable);
        cache->SetTemporaryFile(c.temporary);
        const QString path = cache->GetAbsolutePath();
        cache.reset();
        EXPECT_EQ(!QFile::exists(path), c.removed);
    }
}

TEST_F(StorageCache, CloneCopiesTheValuesIntoItsOwnFile)
{
    auto cache = NewCache();
    // A value marked as preview counts as a record but not as a recorded one, so the copy must
    // show 4 and 3.
    ZStoredValue preview(1.0);
    preview.SetAttribute(preview.GetAttribute() | StoredValueMark::kPreview);
    AppendAll(*cache, {1.0, 2.0, 3.0});
    ASSERT_EQ(cache->AppendValue(preview), 0u);
    cache->SetEpsilon(0.5);
    cache->SetDataOffsetValue(10.0);
    std::unique_ptr<IDataStorage> copy(cache->Clone());
    EXPECT_EQ(copy->GetStorageType(), int(StorageKind::ValueCache));
    EXPECT_EQ(copy->GetCount(), 4u);
    EXPECT_EQ(copy->GetRecordedCount(), 3u);
    // The copy gets the stored values but not the settings: offset and tolerance are back at their
    // defaults. If the offset of 10 had gone into the copied records, index 0 would read 11 and
    // not 1.
    EXPECT_EQ(copy->GetDataOffsetValue(), 0.0);
    EXPECT_EQ(copy->GetEpsilon(), ZStorageCacheBase::kDefaultEpsilon);
    EXPECT_NE(static_cast<ZDataCache*>(copy.get())->GetAbsolutePath(), cache->GetAbsolutePath());
    ASSERT_EQ(cache->ReplaceValue(0, ZStoredValue(100.0)), 0u);
    ZStoredValue v;
    ASSERT_EQ(copy->GetValue(0, v), 0u);
    EXPECT_EQ(v.GetValue(), 1.0);
}

// A copy the disk cannot hold is no copy: the caller learns it instead of getting an empty one.
TEST_F(StorageCache, CloneOnAFullDiskFails)
{
    auto cache = NewCache();
    AppendAll(*cache, {1.0, 2.0, 3.0});
    // Set after the values are in, so the source keeps its room and only the copy's new file is
    // refused.
    mFaults->mDiskLimit = 0;
    std::unique_ptr<IDataStorage> copy(cache->Clone());
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(StoredNumbers(*cache), (std::vector<double>{1.0, 2.0, 3.0}));

    // An empty cache still copies: nothing has to fit.
    auto empty = std::make_unique<ZDataCache>(false);
    std::unique_ptr<IDataStorage> emptyCopy(empty->Clone());
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(emptyCopy->GetCount(), 0u);
}

TEST_F(StorageCache, DirectWritesAreCountedOnlyInsideTheView)
{
    auto cache = NewCache(1000);
    AppendAll(*cache, {1.0, 2.0});
    // There is room for 1000 records, so a claim of 5000 is cut to that, and the count can't reach
    // past the mapping.
    cache->RecountPrefix(5000);
    EXPECT_EQ(cache->GetCount(), 1000u);
    cache->RecountPrefix(2);
    EXPECT_EQ(cache->GetCount(), 2u);

    // Writes one record of 12 bytes straight behind the last counted one, bypassing the append.
    // The cache doesn't know of it until AdoptRecords is given the start and end of what was
    // written; only then does the count go from 2 to 3.
    const uint8_t* end = cache->DataEnd();
    ZStoredValue::WriteValueRecord(const_cast<uint8_t*>(end), 3.0, 0);
    cache->AdoptRecords(end, end + 12);
    EXPECT_EQ(cache->GetCount(), 3u);
    // Positions past the view are clamped to it.
    cache->AdoptRecords(cache->DataEnd(), cache->DataEnd() + (1u << 30));
    EXPECT_EQ(cache->GetCount(), 1000u);
    ZStoredValue v;
    ASSERT_EQ(cache->GetValue(2, v), 0u);
    EXPECT_EQ(v.GetValue(), 3.0);
}

// A block that fills the room exactly takes no growth; one record more grows, and fails on a full disk
// with nothing changed.
TEST_F(StorageCache, BlocksThatFitTheRoomTakeNoGrowth)
{
    // `append` must add exactly n records, whichever method it uses, so that the same numbers hold
    // for the three cases.
    struct Case
    {
        const char* name;
        std::function<uint32_t(ZDataCache&, uint32_t)> append;
    };
    const Case cases[] = {
        {"AppendValues",
         [](ZDataCache& cache, uint32_t n) {
             return cache.AppendValues(std::vector<ZStoredValue>(n, ZStoredValue(2.0)));
         }},
        {"ReplaceValues past the end",
         [](ZDataCache& cache, uint32_t n) {
             // Starts at the last record and writes n + 1 values: one overwrites that record and n
             // are added, so the count grows by n as in the other cases.
             return cache.ReplaceValues(cache.GetCount() - 1,
                                        std::vector<ZStoredValue>(n + 1, ZStoredValue(2.0)));
         }},
        {"AppendDoubles",
         [](ZDataCache& cache, uint32_t n) {
             const std::vector<double> doubles(n, 2.0);
             return cache.AppendDoubles(doubles.data(), doubles.data() + n, n, 1, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round leaves the limit at 12000, so it is lifted before the next cache is
        // made.
        mFaults->mDiskLimit = UINT64_MAX;
        auto cache = NewCache(1000);
        AppendAll(*cache, {1.0, 1.5});
        mFaults->mDiskLimit = 12000;
        // Two records are in and there is room for 1000, so 999 more would make 1001 and need
        // growth. The count must stay at 2, with no part of the block taken.
        EXPECT_EQ(c.append(*cache, 999), uint32_t(DataErrorCode::FileSystemError));
        EXPECT_EQ(cache->GetCount(), 2u);
        EXPECT_EQ(cache->GetRecordedCount(), 2u);
        mFaults->mReserveRequests.clear();
        // 2 + 998 = 1000 fills the room exactly. It has to succeed even though a growth was
        // refused just before, because it asks the disk for nothing.
        EXPECT_EQ(c.append(*cache, 998), 0u);
        EXPECT_TRUE(mFaults->mReserveRequests.empty());
        EXPECT_EQ(cache->GetCount(), 1000u);
        EXPECT_EQ(cache->GetRecordedCount(), 1000u);
        EXPECT_EQ(cache->GetMappedBytes(), 12000u);
        ZStoredValue v;
        ASSERT_EQ(cache->GetValue(999, v), 0u);
        EXPECT_EQ(v.GetValue(), 2.0);
    }
}

// A large block on room never written goes in through the file, which the view then reads; a
// refill after a clear writes the view again, and a write the file refuses falls back to the view.
TEST_F(StorageCache, LargeBlocksOnFreshRoomGoThroughTheFile)
{
    constexpr uint32_t kN = 40000;
    std::vector<ZStoredValue> block(kN);
    for (uint32_t i = 0; i < kN; ++i) {
        // Marks each seventh record, starting with the first, as a preview, while the values rise
        // by 0.5, so attributes, recorded count and order can be checked on the same block.
        block[i] = ZStoredValue(StoredValueMark::kPreview * (i % 7 == 0 ? 1u : 0u), 0.5 * i);
    }
    // Checks a block that starts after `offset` earlier records. The byte comparison relies on a
    // ZStoredValue lying in memory exactly as its packed record does. The number of previews is
    // 40000 / 7 rounded up, which is 5715, so 34285 recorded values remain, plus the earlier ones.
    const auto expectBlock = [&](const ZDataCache& cache, uint32_t offset) {
        ASSERT_EQ(cache.GetCount(), offset + kN);
        const uint8_t* bytes = cache.RecordBytes(offset, kN);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::memcmp(bytes, block.data(), size_t(kN) * ZStoredValue::kPackedSize), 0);
        EXPECT_EQ(cache.GetRecordedCount(), offset + kN - (kN + 6) / 7);
        EXPECT_EQ(cache.GetOrderState(), ZDataCache::OrderIncreasing);
    };

    auto cache = NewCache(kN);
    ASSERT_EQ(cache->AppendValues(block), 0u);
    EXPECT_GT(mFaults->mWrites, 0);
    expectBlock(*cache, 0);

    cache->Clear();
    // Noted after the clear, so an unchanged number proves that the refill made no file write:
    // this room had been written before.
    const int writes = mFaults->mWrites;
    ASSERT_EQ(cache->AppendValues(block), 0u);
    EXPECT_EQ(mFaults->mWrites, writes);
    expectBlock(*cache, 0);

    // A longer refill: the view takes the room the first block wrote, the file the rest from inside a page.
    auto twice = NewCache(10);
    ASSERT_EQ(twice->AppendValues(block), 0u);
    twice->Clear();
    // 80000 records, twice the room that was written. The first 40000 end at byte 480000, which is
    // not a multiple of 4096, so the part for the file starts in the middle of a page that the
    // view has already used.
    std::vector<ZStoredValue> longer = block;
    for (uint32_t i = 0; i < kN; ++i) {
        longer.push_back(ZStoredValue(0.5 * (kN + i)));
    }
    const int before2 = mFaults->mWrites;
    ASSERT_EQ(twice->AppendValues(longer), 0u);
    EXPECT_GT(mFaults->mWrites, before2);
    ASSERT_EQ(twice->GetCount(), 2 * kN);
    EXPECT_EQ(
        std::memcmp(twice->RecordBytes(0, 2 * kN), longer.data(), size_t(2 * kN) * ZStoredValue::kPackedSize),
        0);
    EXPECT_EQ(twice->GetOrderState(), ZDataCache::OrderIncreasing);

    // The first write into an empty cache fails: the view takes the whole block.
    auto empty = NewCache(10);
    mFaults->mFailWrites = 1;
    ASSERT_EQ(empty->AppendValues(block), 0u);
    // Back at 0, so the file write was tried and refused before the view took over; otherwise this
    // would only repeat the ordinary path.
    EXPECT_EQ(mFaults->mFailWrites, 0);
    expectBlock(*empty, 0);

    // The first write fails half way: that piece and the rest go through the view.
    auto refused = NewCache(10);
    // Two records in front make the block start at byte 24, and they are smaller than the block's
    // first value, so the order stays increasing.
    AppendAll(*refused, {-2.0, -1.0});
    mFaults->mFailWrites = 1;
    const int before = mFaults->mWrites;
    ASSERT_EQ(refused->AppendValues(block), 0u);
    EXPECT_EQ(mFaults->mFailWrites, 0);
    // The number of writes hasn't moved: after the refused one, the rest of the block doesn't try
    // the file again.
    EXPECT_EQ(mFaults->mWrites, before);
    ZStoredValue v;
    ASSERT_EQ(refused->GetValue(1, v), 0u);
    EXPECT_EQ(v.GetValue(), -1.0);
    expectBlock(*refused, 2);

    // What went through the file is kept by a save and read back by an open.
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("Storage"));
    ASSERT_TRUE(cache->Save(element));
    // Set after the save and before the reset, so the file is still there for the open below.
    cache->SetRemovableFile(false);
    cache.reset();
    ZDataCache opened(false);
    ASSERT_TRUE(opened.Open(element));
    ASSERT_EQ(opened.GetCount(), kN);
    // Open has to work out the recorded count again from the marks in the file: 40000 - 5715 =
    // 34285.
    EXPECT_EQ(opened.GetRecordedCount(), kN - (kN + 6) / 7);
    // Samples the first and last records and the two on either side of a page border: record 16384
    // starts at byte 196608, which is 48 * 4096. Record 0 is the one in this list that carries the
    // preview mark.
    for (uint32_t i : {0u, 1u, 16383u, 16384u, kN - 1}) {
        ASSERT_EQ(opened.GetValue(i, v), 0u);
        EXPECT_EQ(v.GetValue(), 0.5 * i);
        EXPECT_EQ(v.GetAttribute(), block[i].GetAttribute());
    }
}
