/*
 * Checks a set of video snapshots, which stores image file names as texts and their times as
 * independent values. Tests add snapshots, drive the replay time through a fake control, and
 * compare what the set shows with the change notices gathered by a recorder. Destroying a set also
 * deletes its image files, unless cache files are being kept or the set was told to keep its
 * images. Tests that save a set therefore switch the removal off around the destruction and on
 * again before loading. Run names come from a parameter manager that a second fixture creates and
 * destroys around each test.
 */
#include "FakeReplayControl.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/xml/XmlAttributes.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZVideoSnapshotSet.h"
#include "data/sets/ZVideoSnapshotSetCollection.h"
#include "data/sources/video/ZVideoSnapshotDataSource.h"
#include "data/storage/StorageFixture.h"
#include "support/LogCapture.h"

#include <QDomDocument>
#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The change notices of a snapshot set, in order.
class ChangeRecorder : public ZEventHandlerHost
{
public:
    // Subscribes at once, so creating the recorder after the preparation steps keeps their notices
    // out of the lists.
    explicit ChangeRecorder(ZVideoSnapshotSet& set)
    {
        set.mDataChangedEvent.AddHandler(MakeDelegate(this, &ChangeRecorder::OnChanged));
        set.mNameChangedEvent.AddHandler(MakeDelegate(this, &ChangeRecorder::OnNamed));
    }
    // Stores a copy of the arguments, so they can be examined after the event has returned.
    void OnChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs& args) { mChanges.push_back(args); }
    void OnNamed(ZData::IDataInfo&, ZData::ZDataSetNameChangedEventArgs& args)
    {
        mNames.push_back(args.mName);
    }

    std::vector<ZData::ZDataChangedEventArgs> mChanges;
    QStringList mNames;
};

// Counts its own deletion, to show who deletes a set that was handed over.
class CountedSnapshotSet : public ZVideoSnapshotSet
{
public:
    // The counter belongs to the test, because a member of the set could not be read once the set
    // is gone.
    CountedSnapshotSet(const QUuid& id, std::atomic<int>& deleted)
        : ZVideoSnapshotSet(id, 1, kRunGroup, false, nullptr), mDeleted(deleted)
    {
    }
    // Runs before the base class destructor, so the count rises before the base part is torn down.
    ~CountedSnapshotSet() override { ++mDeleted; }

private:
    // A reference, so the counter must outlive the sets that hold it.
    std::atomic<int>& mDeleted;
};

QString TextAt(const ZData::IDataRead& read, uint32_t index)
{
    ZStoredString text;
    return read.GetText(index, text) == 0 ? text.GetText() : QStringLiteral("<none>");
}

} // namespace

// A staging folder with "data" and "images"; snapshot files are made in "images".
class VideoSnapshotSetTest : public StorageTest
{
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // the folder.
        ASSERT_TRUE(QDir(mStaging.path()).mkdir(QStringLiteral("images")));
    }

    // The default ID is created anew at each call, so sets made without one do not collide. Pass
    // an ID when a set has to match a run or another set.
    std::unique_ptr<ZVideoSnapshotSet> NewRunSet(uint32_t run = 1, const QUuid& id = QUuid::createUuid())
    {
        return std::make_unique<ZVideoSnapshotSet>(id, run, ZVideoSnapshotSet::kRunGroup, false, &mSource);
    }

    QString ImagePath(const QString& name) const
    {
        return mStaging.path() + QStringLiteral("/images/") + name;
    }

    void MakeFile(const QString& path)
    {
        // Closed by its destructor on return, so no open handle stands in the way when a set
        // deletes the file. The contents do not matter, only that the file exists.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("img");
    }

    // Snapshots at 1, 2 and 3 s named a.png, b.png, c.png.
    std::unique_ptr<ZVideoSnapshotSet> ThreeSnapshots()
    {
        // No image files are made for these names, so tests that need real files create them
        // separately.
        auto set = NewRunSet();
        set->AddSnapshot(1.0, QStringLiteral("a.png"));
        set->AddSnapshot(2.0, QStringLiteral("b.png"));
        set->AddSnapshot(3.0, QStringLiteral("c.png"));
        return set;
    }

    // The owner the sets name in their tokens; the sets themselves are not entered in it.
    ZVideoSnapshotDataSource mSource{QUuid::createUuid(), 1};
    // Stands in for the replay clock: a test calls MoveTo and the set follows. As a fixture member
    // it outlives the sets that a test body creates.
    FakeReplayControl mControl;
};

TEST_F(VideoSnapshotSetTest, SnapshotsReadAsTextsWithTheirTimes)
{
    auto set = NewRunSet();
    ChangeRecorder recorder(*set);
    ZStoredString text;
    EXPECT_EQ(set->GetCount(), 0u);
    // An empty set has no last text, and it says so with a code instead of handing out an empty
    // one.
    EXPECT_EQ(set->GetLastText(text), DataErrorCode::ValueNotFound);
    EXPECT_FALSE(set->HasData());

    set->AddSnapshot(2.5, QStringLiteral("shot1.png"));
    EXPECT_EQ(set->GetCount(), 1u);
    // Remains false although a snapshot is there, so HasData cannot be used to ask whether the set
    // is empty; GetCount can.
    EXPECT_FALSE(set->HasData());
    EXPECT_EQ(TextAt(*set, 0), QStringLiteral("shot1.png"));
    ZStoredValue time;
    ASSERT_EQ(set->GetIndependentValue(0, time), 0u);
    EXPECT_EQ(time.GetValue(), 2.5);
    ASSERT_EQ(recorder.mChanges.size(), 1u);
    EXPECT_EQ(recorder.mChanges[0].FirstIndex, 0);
    EXPECT_EQ(recorder.mChanges[0].LastIndex, 0);
    EXPECT_EQ(recorder.mChanges[0].ChangeKind, DataChangeKind::Appended);
    // A live addition is marked as recorded data and not as a replay change. The replay notices in
    // the next test carry the two flags the other way round.
    EXPECT_TRUE(recorder.mChanges[0].IsRecordedData);
    EXPECT_FALSE(recorder.mChanges[0].IsReplayCountChange);

    ZStoredValue value;
    // The set holds texts, so value reads are refused, but the code depends on the path: GetValue
    // on the set gives InvalidOperation, while EvaluateAt and the full replay access give 17.
    EXPECT_EQ(set->GetValue(0, value), DataErrorCode::InvalidOperation);
    EXPECT_EQ(set->GetText(1, text), DataErrorCode::InvalidIndex);
    EXPECT_EQ(set->EvaluateAt(ZStoredValue(2.5), value), 17u);
    EXPECT_EQ(set->GetFullReplayAccess()->GetValue(0, value), 17u);
    EXPECT_EQ(set->GetLastText(text), 0u);
    EXPECT_EQ(text.GetText(), QStringLiteral("shot1.png"));
    // Starts at neither of the expected results, so both the 0 for a hit and the -1 for a miss
    // must be written by the call.
    int index = 7;
    EXPECT_EQ(set->GetTextAtIndependent(ZStoredValue(2.5), index, text), 0u);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(set->GetTextAtIndependent(ZStoredValue(9.0), index, text), DataErrorCode::ValueNotFound);
    EXPECT_EQ(index, -1);

    const ZDataToken token = set->GetDataToken();
    EXPECT_EQ(token.GetDataSourceID(), mSource.GetEUID());
    EXPECT_EQ(token.GetDataSetID(), set->GetDataSetID());
    EXPECT_TRUE(set->MatchesToken(token));
    // Differs in the data set ID alone, so a match on the data source is not enough.
    ZDataToken other = token;
    other.SetDataSetID(QUuid::createUuid());
    EXPECT_FALSE(set->MatchesToken(other));
}

TEST_F(VideoSnapshotSetTest, ReplayShowsTheSnapshotsUpToTheReplayedTime)
{
    // One move of the replay time with the single notice it should cause and the number of
    // snapshots shown afterwards.
    struct Step
    {
        double time;
        int first;
        int last;
        int kind;
        uint32_t count;
    };
    // -1 in first: the step changes nothing.
    const Step steps[] = {
        {0.5, 0, 2, DataChangeKind::Deleted, 0},
        {2.4, 0, 1, DataChangeKind::Appended, 2},
        {10.0, 2, 2, DataChangeKind::Appended, 3},
        {1.0, 1, 2, DataChangeKind::Deleted, 1},
        {1.5, -1, -1, 0, 1},
        {2.0 + 1e-10, 1, 1, DataChangeKind::Appended, 2},
        {2.0, -1, -1, 0, 2},
    };
    auto set = ThreeSnapshots();
    set->StartReplay(&mControl);
    EXPECT_TRUE(set->IsReplayActive());
    // Starting the replay hides nothing by itself; the count changes with the first move.
    EXPECT_EQ(set->GetCount(), 3u);
    ChangeRecorder recorder(*set);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        // Emptied before each move, so the size check below counts that step's notices alone.
        recorder.mChanges.clear();
        mControl.MoveTo(step.time);
        EXPECT_EQ(set->GetCount(), step.count);
        if (step.first < 0) {
            EXPECT_TRUE(recorder.mChanges.empty());
            // There is no notice to look at, and the checks below would index an empty vector.
            continue;
        }
        ASSERT_EQ(recorder.mChanges.size(), 1u);
        const ZData::ZDataChangedEventArgs& change = recorder.mChanges[0];
        EXPECT_EQ(change.FirstIndex, step.first);
        EXPECT_EQ(change.LastIndex, step.last);
        EXPECT_EQ(change.ChangeKind, step.kind);
        EXPECT_TRUE(change.IsReplayCountChange);
        EXPECT_FALSE(change.IsRecordedData);
    }

    // Hidden snapshots are read only through the full access.
    mControl.MoveTo(1.0);
    ASSERT_EQ(set->GetCount(), 1u);
    ZStoredString text;
    ZStoredValue time;
    EXPECT_EQ(set->GetText(1, text), DataErrorCode::InvalidIndex);
    EXPECT_EQ(set->GetIndependentValue(1, time), DataErrorCode::InvalidIndex);
    // In and out count: three are asked for, but only one is shown, so it comes back as 1.
    uint32_t n = 3;
    std::vector<ZStoredString> texts;
    EXPECT_EQ(set->GetTexts(0, n, texts), 0u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(set->GetLastText(text), 0u);
    EXPECT_EQ(text.GetText(), QStringLiteral("a.png"));
    // With only the snapshot at 1.0 shown, looking for 3.0 settles on index 0 in one direction and
    // finds nothing in the other.
    EXPECT_EQ(set->FindIndex(ZStoredValue(3.0), false, true), 0);
    EXPECT_EQ(set->FindIndex(ZStoredValue(3.0), true, true), -1);
    // This search ignores the replay limit and gives an index that the set itself will not read at
    // the moment. Compare it with GetCount first, or read through the full access.
    EXPECT_EQ(set->FindIndexOfIndependentValue(ZStoredValue(3.0)), 2);
    ZData::IFullReplayDataReadAccess* full = set->GetFullReplayAccess();
    EXPECT_EQ(full->GetFullCount(), 3u);
    EXPECT_EQ(TextAt(*set, 0), QStringLiteral("a.png"));
    ASSERT_EQ(full->GetText(2, text), 0u);
    EXPECT_EQ(text.GetText(), QStringLiteral("c.png"));
    ASSERT_EQ(full->GetIndependentValue(2, time), 0u);
    EXPECT_EQ(time.GetValue(), 3.0);

    recorder.mChanges.clear();
    // Stopping brings the two hidden snapshots back and announces them as appended by the replay,
    // so a listener needs no separate handling for the end of a replay.
    set->StopReplay();
    EXPECT_FALSE(set->IsReplayActive());
    EXPECT_EQ(set->GetCount(), 3u);
    ASSERT_EQ(recorder.mChanges.size(), 1u);
    EXPECT_EQ(recorder.mChanges[0].FirstIndex, 1);
    EXPECT_EQ(recorder.mChanges[0].LastIndex, 2);
    EXPECT_EQ(recorder.mChanges[0].ChangeKind, DataChangeKind::Appended);
    EXPECT_TRUE(recorder.mChanges[0].IsReplayCountChange);

    // Once stopped the set no longer follows the control.
    recorder.mChanges.clear();
    mControl.MoveTo(0.0);
    EXPECT_TRUE(recorder.mChanges.empty());
    EXPECT_EQ(set->GetCount(), 3u);
}

TEST_F(VideoSnapshotSetTest, SnapshotsAddedWhileTheReplayMovesAreCountedOnce)
{
    auto set = NewRunSet();
    // None of the 301 named images exists, so without this the destructor would try to delete them
    // and log the failures.
    set->KeepImageFiles();
    set->AddSnapshot(0.0, QStringLiteral("first.png"));
    set->StartReplay(&mControl);
    constexpr int kShots = 300;
    // Read by this thread while the adder writes it, hence atomic.
    std::atomic<bool> done{false};
    std::thread adder([&] {
        for (int i = 1; i <= kShots; ++i) {
            set->AddSnapshot(i, QStringLiteral("s%1.png").arg(i));
        }
        done = true;
    });
    // Sweeps the time past the last snapshot in steps of 3.5 and then starts again from 0, so the
    // shown count both grows and shrinks while the other thread is adding.
    for (double t = 0.0; !done.load(); t = t > kShots ? 0.0 : t + 3.5) {
        mControl.MoveTo(t);
        // Exact counts cannot be known while the adder runs, but a snapshot counted twice could
        // push the shown count above the stored one.
        EXPECT_LE(set->GetCount(), set->GetFullReplayAccess()->GetFullCount());
    }
    // The exact checks below need the adder to be finished, and a std::thread that is destroyed
    // unjoined ends the program.
    adder.join();
    mControl.MoveTo(kShots + 1.0);
    // The times run from 0 to 300, which makes 301 snapshots.
    EXPECT_EQ(set->GetCount(), static_cast<uint32_t>(kShots + 1));
    mControl.MoveTo(kShots / 2.0);
    // At 150.0 the snapshots from 0 to 150 are shown, the one at exactly 150 included: 151.
    EXPECT_EQ(set->GetCount(), static_cast<uint32_t>(kShots / 2 + 1));
    set->StopReplay();
}

// Adds the parameter manager that run sets need in order to find and change the name of their run.
class VideoSnapshotRunTest : public VideoSnapshotSetTest
{
protected:
    void SetUp() override
    {
        VideoSnapshotSetTest::SetUp();
        // The manager is a single shared instance, so each test makes its own and removes it
        // again; otherwise runs would carry over into the next test.
        ZDataParameterManager::CreateInstance();
        mManager = ZDataParameterManager::GetInstance();
    }
    void TearDown() override
    {
        ZDataParameterManager::DestroyInstance();
        VideoSnapshotSetTest::TearDown();
    }

    // Enters a run with its number and returns the ID, which the caller then gives to the snapshot
    // set as well.
    QUuid AddRun(uint32_t number, const QString& name)
    {
        const QUuid id = QUuid::createUuid();
        mManager->AddRun(id);
        EXPECT_EQ(mManager->SetRunParameterValue(id, FixedIds::kRunNumberParameterID, number, true, false),
                  0);
        // A null name leaves the name parameter unset, so the run exists but has no name.
        if (!name.isNull()) {
            mManager->SetRunParameterValue(id, FixedIds::kRunNameParameterID, name, true, false);
        }
        return id;
    }

    ZDataParameterManager* mManager = nullptr;
};

TEST_F(VideoSnapshotRunTest, RunSetsTakeTheirNameFromTheRunAndOtherSetsKeepTheirOwn)
{
    const QUuid named = AddRun(1, QStringLiteral("Run 1"));
    const QUuid unnamed = AddRun(2, QString());
    // Each set gets the ID and the number of its run, so its name can come from the run without
    // ever being set on the set.
    auto run = NewRunSet(1, named);
    auto empty = NewRunSet(2, unnamed);
    EXPECT_EQ(run->GetName(), QStringLiteral("Run 1"));
    EXPECT_EQ(empty->GetName(), QString());
    EXPECT_TRUE(run->IsRunDataSet());

    ChangeRecorder recorder(*run);
    // For a run set the new name goes to the run's parameters, and the set still raises its own
    // name notice.
    run->SetName(QStringLiteral("Pendulum"));
    EXPECT_EQ(run->GetName(), QStringLiteral("Pendulum"));
    EXPECT_EQ(recorder.mNames, QStringList{QStringLiteral("Pendulum")});
    // The set's own name is untouched: it is saved empty.
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("VideoSnapshotSet"));
    ASSERT_TRUE(run->Save(element));
    EXPECT_EQ(element.attribute(QStringLiteral("Name")), QString());

    // A run without run parameters is not renamed.
    auto orphan = NewRunSet(9);
    orphan->SetName(QStringLiteral("x"));
    EXPECT_EQ(orphan->GetName(), QString());

    ZVideoSnapshotSet loose(QUuid::createUuid(), 0, ZVideoSnapshotSet::kNoGroup, false, &mSource);
    ChangeRecorder looseNames(loose);
    loose.SetName(QStringLiteral("Still"));
    // Setting the same name again must raise no second notice, which is why the list below holds a
    // single entry.
    loose.SetName(QStringLiteral("Still"));
    EXPECT_EQ(loose.GetName(), QStringLiteral("Still"));
    EXPECT_EQ(looseNames.mNames, QStringList{QStringLiteral("Still")});
    EXPECT_FALSE(loose.IsRunDataSet());
}

TEST_F(VideoSnapshotSetTest, AReloadedSetComesBackWithItsImages)
{
    MakeFile(ImagePath(QStringLiteral("a.png")));
    // The blank in the name checks that a file name comes through the save and the load unaltered.
    MakeFile(ImagePath(QStringLiteral("b b.png")));
    auto set = NewRunSet(4);
    const QUuid id = set->GetDataSetID();
    set->AddSnapshot(0.5, QStringLiteral("a.png"));
    set->AddSnapshot(1.25, QStringLiteral("b b.png"));
    set->SetSyncOffset(0.125);
    ZDataSymbol symbol = set->GetSymbol();
    // Changed from the symbol the set starts with, so a symbol lost in saving would show in the
    // comparison after loading.
    symbol.SetShape(symbol.GetShape() + 1);
    set->SetSymbol(symbol);

    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("VideoSnapshotSet"));
    doc.appendChild(element);
    ASSERT_TRUE(set->Save(element));
    // A set that is not read-only leaves the attribute out, and a missing attribute is read back
    // as false.
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("VideoSnapshotSetReadOnly")));
    EXPECT_EQ(element.attribute(QStringLiteral("VideoSnapshotSetID")), id.toString());

    // Reloading destroys the engine's sets with cache files kept, then reads the saved element.
    SetRemoveCacheFilesOnDestroy(false);
    set.reset();
    // Must come back on once the set is gone, because later destructions depend on it too.
    SetRemoveCacheFilesOnDestroy(true);
    EXPECT_TRUE(QFile::exists(ImagePath(QStringLiteral("a.png"))));
    EXPECT_TRUE(QFile::exists(ImagePath(QStringLiteral("b b.png"))));

    // Built with a null ID and run number 0, so the ID and run number checked below can only have
    // come from the element.
    ZVideoSnapshotSet loaded(QUuid(), 0, ZVideoSnapshotSet::kRunGroup, false, &mSource);
    ASSERT_TRUE(loaded.Open(element));
    EXPECT_EQ(loaded.GetDataSetID(), id);
    EXPECT_EQ(loaded.GetDataGroupNumber(), 4);
    EXPECT_EQ(loaded.GetDataGroup(), ZVideoSnapshotSet::kRunGroup);
    EXPECT_FALSE(loaded.IsReadOnly());
    // Compared exactly: 0.125 has an exact binary form, so a correct round trip loses nothing.
    EXPECT_EQ(loaded.GetSyncOffset(), 0.125);
    EXPECT_EQ(loaded.GetSymbol(), symbol);
    ASSERT_EQ(loaded.GetCount(), 2u);
    EXPECT_EQ(TextAt(loaded, 0), QStringLiteral("a.png"));
    EXPECT_EQ(TextAt(loaded, 1), QStringLiteral("b b.png"));
    ZStoredValue time;
    ASSERT_EQ(loaded.GetIndependentValue(1, time), 0u);
    EXPECT_EQ(time.GetValue(), 1.25);
    int index = -1;
    ZStoredString text;
    EXPECT_EQ(loaded.GetTextAtIndependent(ZStoredValue(0.5), index, text), 0u);
    EXPECT_EQ(index, 0);
}

TEST_F(VideoSnapshotSetTest, OpenReadsTheReadOnlyFlagAndDropsAnImpossibleOffset)
{
    auto set = NewRunSet();
    // Far too large for a real offset. Save logs a warning yet writes it unchanged, and it is Open
    // that replaces it with 0.0.
    set->SetSyncOffset(2e12);
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("VideoSnapshotSet"));
    doc.appendChild(element);
    {
        // Lives in its own block, so the capture covers the save and not the loading further down.
        LogCapture log;
        ASSERT_TRUE(set->Save(element));
        EXPECT_TRUE(log.Contains(QStringLiteral("Suspicious Sync offset in ZVideoSnapshotSet::Save!!!")));
    }
    double written = 0.0;
    ASSERT_TRUE(XmlTextToDouble(element.attribute(QStringLiteral("VideoSnapshotSetSyncOffset")), written));
    EXPECT_EQ(written, 2e12);
    SetRemoveCacheFilesOnDestroy(false);
    set.reset();
    SetRemoveCacheFilesOnDestroy(true);

    struct Case
    {
        const char* attribute;
        bool readOnly;
    };
    // The null entry stands for a missing attribute. Both "1" and "TRUE" are read as true, "0" and
    // "FALSE" as false.
    const Case cases[] = {{nullptr, false}, {"1", true}, {"TRUE", true}, {"FALSE", false}, {"0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute != nullptr ? c.attribute : "missing");
        // A deep clone is needed because QDomElement copies share one node: setting the attribute
        // on a plain copy would change the element for the following cases.
        QDomElement copy = element.cloneNode(true).toElement();
        if (c.attribute != nullptr) {
            copy.setAttribute(QStringLiteral("VideoSnapshotSetReadOnly"), QString::fromLatin1(c.attribute));
        }
        ZVideoSnapshotSet loaded(QUuid(), 0, ZVideoSnapshotSet::kRunGroup, false, &mSource);
        ASSERT_TRUE(loaded.Open(copy));
        EXPECT_EQ(loaded.IsReadOnly(), c.readOnly);
        EXPECT_EQ(loaded.GetSyncOffset(), 0.0);
    }
}

TEST_F(VideoSnapshotSetTest, StoragesOfDifferentLengthsAreReadOnlyWhereBothHoldASnapshot)
{
    // Names of three snapshots and times of two, as a file written after a failed append holds them.
    auto three = ThreeSnapshots();
    auto two = NewRunSet();
    two->AddSnapshot(1.0, QStringLiteral("a.png"));
    two->AddSnapshot(2.0, QStringLiteral("b.png"));
    QDomDocument doc;
    QDomElement names = doc.createElement(QStringLiteral("VideoSnapshotSet"));
    QDomElement times = doc.createElement(QStringLiteral("VideoSnapshotSet"));
    doc.appendChild(names);
    doc.appendChild(times);
    ASSERT_TRUE(three->Save(names));
    ASSERT_TRUE(two->Save(times));
    // The new child comes first and the replaced one second. A node has one parent, so this moves
    // the two-entry times out of the other element.
    names.replaceChild(times.firstChildElement(QStringLiteral("IndependentStorageElement")),
                       names.firstChildElement(QStringLiteral("IndependentStorageElement")));
    SetRemoveCacheFilesOnDestroy(false);
    three.reset();
    two.reset();
    SetRemoveCacheFilesOnDestroy(true);

    ZVideoSnapshotSet loaded(QUuid(), 0, ZVideoSnapshotSet::kRunGroup, false, &mSource);
    // The names refer to images that were never made, so the destructor has nothing to remove.
    loaded.KeepImageFiles();
    ASSERT_TRUE(loaded.Open(names));
    // The count follows the names, so the third snapshot is there although it has no time.
    ASSERT_EQ(loaded.GetCount(), 3u);
    EXPECT_EQ(TextAt(loaded, 2), QStringLiteral("c.png"));
    ZStoredValue time;
    // Index 2 is below GetCount, yet reading its time fails, both here and through the full
    // access. Code that pairs names with times must check this result.
    EXPECT_EQ(loaded.GetIndependentValue(2, time), DataErrorCode::InvalidIndex);
    EXPECT_EQ(loaded.GetFullReplayAccess()->GetIndependentValue(2, time), DataErrorCode::InvalidIndex);
    uint32_t n = 5;
    std::vector<ZStoredValue> values;
    // Five are asked for and two exist, so the call succeeds with n cut to 2.
    EXPECT_EQ(loaded.GetIndependentValues(0, n, values), 0u);
    EXPECT_EQ(n, 2u);

    loaded.StartReplay(&mControl);
    // Jumps forwards and backwards, including past both stored times, to show that the missing
    // third time does not upset the count.
    for (const double t : {0.0, 1.5, 2.5, 50.0, 1.0}) {
        mControl.MoveTo(t);
        EXPECT_LE(loaded.GetCount(), 3u);
    }
    mControl.MoveTo(1.5);
    EXPECT_EQ(loaded.GetCount(), 1u);
    loaded.StopReplay();
    // Once the replay ends, the snapshot without a time is counted again.
    EXPECT_EQ(loaded.GetCount(), 3u);
}

TEST_F(VideoSnapshotSetTest, DestructionRemovesOnlyImagesInsideTheImagesFolder)
{
    const QString outside = mStaging.path() + QStringLiteral("/outside.png");
    MakeFile(outside);
    MakeFile(ImagePath(QStringLiteral("a.png")));
    MakeFile(ImagePath(QStringLiteral("b.png")));
    auto set = NewRunSet();
    set->AddSnapshot(1.0, QStringLiteral("a.png"));
    // The same outside file is named in three ways: relative with a slash, absolute, and relative
    // with a backslash. Each is refused, which gives the three log entries counted below.
    set->AddSnapshot(2.0, QStringLiteral("../outside.png"));
    set->AddSnapshot(3.0, outside);
    set->AddSnapshot(4.0, QStringLiteral("..\\outside.png"));
    set->AddSnapshot(5.0, QStringLiteral("missing.png"));
    // Comes after the refused and the missing names, so its removal shows that the clean-up goes
    // on past them.
    set->AddSnapshot(6.0, QStringLiteral("b.png"));
    // Started just before the destruction, so it holds the messages of the clean-up alone.
    LogCapture log;
    set.reset();
    EXPECT_FALSE(QFile::exists(ImagePath(QStringLiteral("a.png"))));
    EXPECT_FALSE(QFile::exists(ImagePath(QStringLiteral("b.png"))));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(log.Count(QStringLiteral("Refused deleting")), 3);
    EXPECT_TRUE(
        log.Contains(QStringLiteral("Failed deleting file missing.png during destruction of ZFilesSet")));
}

TEST_F(VideoSnapshotSetTest, ImagesStayWhenCacheFilesAreKeptOrTheSetIsToldToKeepThem)
{
    // Two separate ways to keep the images, tried one per pass: the general setting first, then
    // the instruction to this one set.
    for (const bool keepAll : {true, false}) {
        SCOPED_TRACE(keepAll);
        MakeFile(ImagePath(QStringLiteral("kept.png")));
        auto set = NewRunSet();
        set->AddSnapshot(1.0, QStringLiteral("kept.png"));
        if (keepAll) {
            // A reloaded experiment destroys its sets with this setting off.
            SetRemoveCacheFilesOnDestroy(false);
        } else {
            set->KeepImageFiles();
        }
        set.reset();
        // Needed after the first pass, so that in the second the images stay because of
        // KeepImageFiles and not because the setting is still off.
        SetRemoveCacheFilesOnDestroy(true);
        EXPECT_TRUE(QFile::exists(ImagePath(QStringLiteral("kept.png"))));
    }
}

TEST_F(VideoSnapshotSetTest, ADuplicateHandedToTheCollectionIsDeletedAndKeepsTheImages)
{
    MakeFile(ImagePath(QStringLiteral("shared.png")));
    // Declared before the collection, so it is still alive when the collection destroys whatever
    // it holds.
    std::atomic<int> deleted{0};
    const QUuid id = QUuid::createUuid();
    ZVideoSnapshotSetCollection sets;
    auto first = std::make_unique<CountedSnapshotSet>(id, deleted);
    first->AddSnapshot(1.0, QStringLiteral("shared.png"));
    // Taken before the move, which leaves the unique_ptr empty; it later identifies the set that
    // was entered.
    ZVideoSnapshotSet* entered = first.get();
    EXPECT_EQ(sets.Add(std::move(first)), entered);

    auto again = std::make_unique<CountedSnapshotSet>(id, deleted);
    again->AddSnapshot(1.0, QStringLiteral("shared.png"));
    // The ID is already present, so the new set is turned away with null. The collection has taken
    // it by then and deletes it at once, as the count of 1 shows.
    EXPECT_EQ(sets.Add(std::move(again)), nullptr);
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(sets.Count(), 1u);
    EXPECT_EQ(sets.Get(id), entered);
    // Both sets name this image. Deleting the duplicate in the usual way would have removed the
    // file from under the set that stays.
    EXPECT_TRUE(QFile::exists(ImagePath(QStringLiteral("shared.png"))));
    EXPECT_EQ(sets.Add(nullptr), nullptr);

    // Hands ownership back to the caller and removes the entry, so asking for the same ID again
    // gives null.
    std::unique_ptr<ZVideoSnapshotSet> taken = sets.Take(id);
    EXPECT_EQ(taken.get(), entered);
    EXPECT_EQ(sets.Count(), 0u);
    EXPECT_EQ(sets.Take(id), nullptr);
    // The set that stayed still removes its image when it is destroyed, so keeping the file
    // applied to the duplicate alone.
    taken.reset();
    EXPECT_EQ(deleted.load(), 2);
    EXPECT_FALSE(QFile::exists(ImagePath(QStringLiteral("shared.png"))));
}
