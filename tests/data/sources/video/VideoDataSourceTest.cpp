/*
 * Checks the video data source from two sides: through a repository that creates, saves, reopens
 * and runs it, and directly on sources built on the stack. A recording goes through start, a
 * trigger in mode 4, and finish, in that order. Its file set is added at the start or, in mode 4,
 * at the trigger, and takes the recorder's sync offset at the finish. The tests compare the fake
 * recorder's notes, the file sets held by the source and the events it raised.
 */
#include "../../repository/RepositoryFixture.h"
#include "FakeVideoSensor.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/api/IVideoFileDataSource.h"
#include "data/sets/ZFileSet.h"
#include "data/sources/video/ZVideoDataSource.h"
#include "support/LogCapture.h"
#include "support/XmlCanonical.h"

#include <QDomDocument>
#include <QFile>

#include <limits>
#include <memory>
#include <vector>

namespace {

// The file-set events of a video source, in order: 'a'dded, 'd'eleted, 'u'ndeleted.
class FileSetEvents : public ZEventHandlerHost
{
public:
    // Listens from construction on, so file sets created earlier leave no event. The delegates
    // hold this object's address, so it has to stay where it was built.
    explicit FileSetEvents(ZData::IVideoFileDataSource& source)
    {
        source.FileSetAdded.AddHandler(MakeDelegate(this, &FileSetEvents::OnAdded));
        source.FileSetDeleted.AddHandler(MakeDelegate(this, &FileSetEvents::OnDeleted));
        source.FileSetUndeleted.AddHandler(MakeDelegate(this, &FileSetEvents::OnUndeleted));
    }
    void OnAdded(ZData::IVideoDataSource&, ZData::ZDataSetAddedEventArgs& args)
    {
        // Only a deletion has an undo flag; additions and restorations store false, so that whole
        // events can be compared with ==.
        mEvents.push_back({'a', args.mID, false});
    }
    void OnDeleted(ZData::IVideoDataSource&, ZData::ZDataSetDeletedEventArgs& args)
    {
        mEvents.push_back({'d', args.mID, args.mUndoable});
    }
    void OnUndeleted(ZData::IVideoDataSource&, ZData::ZDataSetUndeletedEventArgs& args)
    {
        mEvents.push_back({'u', args.mID, false});
    }

    struct Event
    {
        char kind;
        QUuid id;
        bool undoable;
        bool operator==(const Event& o) const
        {
            return kind == o.kind && id == o.id && undoable == o.undoable;
        }
    };
    std::vector<Event> mEvents;
};

// Keeps copies of the event arguments, so both names and the kind can be read after the handler
// has returned. The test attaches it by hand, after a first rename it does not want recorded.
class VideoNames : public ZEventHandlerHost
{
public:
    void On(ZData::IDataSource&, ZData::ZNameChangedEventArgs& args) { mNames.push_back(args); }
    std::vector<ZData::ZNameChangedEventArgs> mNames;
};

// Two ids of which the first sorts before the second.
std::pair<QUuid, QUuid> OrderedIds()
{
    QUuid a = QUuid::createUuid();
    QUuid b = QUuid::createUuid();
    // Two random ids may come in either order. Tests give the larger id to the lower run, so that
    // sorting by id and sorting by run disagree.
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// Adds a videos folder and a sensor to the repository fixture. Tests that go through the
// repository use Make; the others build their own source.
class VideoDataSourceTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // mkdir also returns false for a folder that exists, so this asserts that it is new. A
        // fatal failure here makes gtest skip the test body.
        ASSERT_TRUE(QDir(mStaging.path()).mkdir(QStringLiteral("videos")));
    }

    // A source made by the repository's factory and registered, as the page's request would.
    ZVideoDataSource* Make(const QString& name = QStringLiteral("Clip"))
    {
        ZData::IVideoDataSource* video = mRepository->CreateVideoDataSource(name);
        // The factory returns the interface, while the tests need the concrete class. A failed
        // cast gives null and registers nothing, so callers assert the result before they use it.
        auto* source = dynamic_cast<ZVideoDataSource*>(video);
        if (source != nullptr) {
            mRepository->AddDataSource(source);
        }
        return source;
    }

    // The source of that id in a fresh repository that opened what this one saved.
    ZVideoDataSource* Reopened(const QUuid& id)
    {
        // The ASSERT macros need a void function, so a failed reopening is only recorded here and
        // the lookup still runs; callers check the pointer for null.
        EXPECT_TRUE(SaveAndReopen());
        return dynamic_cast<ZVideoDataSource*>(mRepository->GetDataSource(id));
    }

    // An empty name gives the folder with a trailing slash.
    QString VideoPath(const QString& name) const
    {
        return mStaging.path() + QStringLiteral("/videos/") + name;
    }

    FakeVideoSensor mSensor{QStringLiteral("Web Cam")};
};

// Writes the same source by two routes, straight to XML and through the repository's save and
// open, and compares what both give.
TEST_F(VideoDataSourceTest, TheFactoryMakesItAndItsFileSetsSurviveSaveAndOpen)
{
    ZVideoDataSource* video = Make();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->GetDataSourceType(), DataMeasSourceType::Video);
    EXPECT_EQ(video->GetDataSourceCategory(), 2);
    EXPECT_EQ(video->GetDataType(), 4);
    EXPECT_EQ(video->GetDataGroup(), 1);
    EXPECT_EQ(video->GetLongName(), QStringLiteral("Clip"));
    // Without a sensor the units are 0, and so they are stored.
    EXPECT_EQ(video->GetBaseUnit(), 0);
    EXPECT_EQ(video->GetUnit(), 0);
    EXPECT_TRUE(video->GetDataSetsTrackRuns());
    EXPECT_EQ(video->GetDataSourceInterface(), static_cast<ZData::IDataSource*>(video));
    EXPECT_EQ(video->GetVideoFileDataSource(), video);
    EXPECT_EQ(video->GetVideoSnapshotDataSource(), nullptr);
    EXPECT_EQ(mRepository->GetVideoDataSource(video->GetEUID()),
              static_cast<ZData::IVideoDataSource*>(video));

    const auto [early, late] = OrderedIds();
    // The id that sorts last gets run 3 and the one that sorts first gets run 7, so each check
    // below tells run order from id order.
    video->CreateFileSet(late, 3);
    video->CreateFileSet(early, 7);
    // One set gets an offset and the other a path, so after reopening each value has to turn up on
    // its own set.
    video->GetFileSet(early)->SetSyncOffset(1.5);
    ASSERT_TRUE(video->GetFileSet(late)->SetFilePath(VideoPath(QStringLiteral("run3.mp4"))));
    EXPECT_EQ(mRepository->GetDataSetID(video->GetEUID(), 1, 7), early);

    // Two "FileSet" children in run order.
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("DataSource"));
    ASSERT_TRUE(video->Save(element));
    EXPECT_EQ(element.attribute(QStringLiteral("BaseUnit")), QStringLiteral("0"));
    EXPECT_EQ(element.attribute(QStringLiteral("DefaultUnit")), QStringLiteral("0"));
    const QDomElement first = element.firstChildElement(QStringLiteral("FileSet"));
    // Run 3 comes first although its id sorts last.
    EXPECT_EQ(QUuid(first.attribute(QStringLiteral("FileSetID"))), late);
    EXPECT_EQ(
        QUuid(first.nextSiblingElement(QStringLiteral("FileSet")).attribute(QStringLiteral("FileSetID"))),
        early);

    // The id is copied before reopening, since the reopened source is found by it and the old
    // pointer is not used again.
    const QUuid id = video->GetEUID();
    ZVideoDataSource* reopened = Reopened(id);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetLongName(), QStringLiteral("Clip"));
    ASSERT_EQ(reopened->GetFileSetCount(), 2);
    EXPECT_EQ(reopened->GetFileSet(late)->GetDataGroupNumber(), 3);
    // SetFilePath was given the whole path in the staging folder; GetFileName gives only the part
    // from the videos folder on.
    EXPECT_EQ(reopened->GetFileSet(late)->GetFileName(), QStringLiteral("videos/run3.mp4"));
    EXPECT_EQ(reopened->GetFileSet(early)->GetDataGroupNumber(), 7);
    EXPECT_DOUBLE_EQ(reopened->GetFileSet(early)->GetSyncOffset(), 1.5);
    // Run 7 beats run 3, and the order by run has survived the reopening.
    EXPECT_EQ(reopened->GetLatestDataSetID(1), early);
    EXPECT_EQ(mRepository->GetDataSetID(id, 1, 3), late);
    // Saved again, it writes what it read.
    QDomElement again = doc.createElement(QStringLiteral("DataSource"));
    ASSERT_TRUE(reopened->Save(again));
    // QDom gives no fixed attribute order, so both elements pass through Canonical before their
    // text is compared.
    EXPECT_EQ(Canonical(again).toStdString(), Canonical(element).toStdString());
}

// Takes one source through the repository's own calls: a run recorded, replayed and deleted in
// both ways, then a second one that waits for its trigger.
TEST_F(VideoDataSourceTest, TheRepositoryRecordsDeletesRestoresAndReplaysItsRuns)
{
    ZVideoDataSource* video = Make();
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(video->SetVideoSensor(&mSensor));
    const double noStop = std::numeric_limits<double>::max();
    // The fourth argument is 1 here and 4 for the second run. With 1 the file set is there at
    // once; with 4 it comes at the trigger, just as with the modes of StartVideoRecording.
    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, noStop);
    ASSERT_EQ(mSensor.mRecorder.mStarted.size(), 1);
    ASSERT_EQ(video->GetFileSetCount(), 1);
    QList<ZData::IDataInfo*> sets;
    video->GetAllFileSets(sets);
    // No id was passed to BeginCollection, so the test reads the run's id from the only file set
    // there is.
    const QUuid run = sets[0]->GetDataSetID();
    EXPECT_EQ(sets[0]->GetDataGroupNumber(), 1);
    EXPECT_TRUE(mRepository->HasRunData(1, 1));
    EXPECT_TRUE(mRepository->HasNonEmptyRun(1, 1));
    EXPECT_FALSE(mRepository->HasRunData(1, 2));
    mRepository->EndCollection();
    // This is the recorder's 0.25, not the sensor's 0.5. It is read after EndCollection because
    // the offset is taken when the recording finishes.
    EXPECT_DOUBLE_EQ(video->GetFileSet(run)->GetSyncOffset(), 0.25);

    mRepository->BeginReplay(1);
    EXPECT_EQ(video->GetReplayFileSet(), video->GetFileSet(run));
    mRepository->EndReplay();
    EXPECT_EQ(video->GetReplayFileSet(), nullptr);

    // With true the set leaves the source but can be restored. The shorter call below deletes it
    // for good, so the same UndeleteRun then brings nothing back.
    mRepository->DeleteRun(run, true, 0);
    EXPECT_EQ(video->GetFileSetCount(), 0);
    mRepository->UndeleteRun(run);
    EXPECT_NE(video->GetFileSet(run), nullptr);
    mRepository->DeleteRun(run, 0);
    mRepository->UndeleteRun(run);
    EXPECT_EQ(video->GetFileSet(run), nullptr);

    // An armed collection's video becomes the run's at the trigger.
    mRepository->BeginCollection(1, 2, QStringLiteral("Run 2"), 4, 0.0, false, noStop);
    // Run 1 was deleted for good, so 0 shows that the started recording has no set yet, and the 1
    // after the trigger is the new run's own.
    EXPECT_EQ(video->GetFileSetCount(), 0);
    EXPECT_TRUE(mSensor.mRecorder.mPreStart);
    mRepository->TriggerCollection(1.0, 0.0, false);
    EXPECT_EQ(mSensor.mRecorder.mTriggers, 1);
    EXPECT_EQ(video->GetFileSetCount(), 1);
    mRepository->EndCollection();
    EXPECT_FALSE(mSensor.mRecorder.mPreStart);
    EXPECT_NE(video->FindFileSet(1, 2), nullptr);
}

// Opens a saved element in a source that already holds a file set. Three events are expected: one
// deletion for the old set and one addition for each of the two stored ids; the repeated child
// raises none.
TEST_F(VideoDataSourceTest, OpeningAnnouncesEachStoredFileSetAndRefusesASecondOfOneId)
{
    ZVideoDataSource* video = Make();
    ASSERT_NE(video, nullptr);
    const QUuid run = QUuid::createUuid();
    video->CreateFileSet(run, 1);
    ASSERT_TRUE(video->GetFileSet(run)->SetFilePath(VideoPath(QStringLiteral("take.mp4"))));
    video->CreateFileSet(QUuid::createUuid(), 2);
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("DataSource"));
    ASSERT_TRUE(video->Save(element));
    // The first file set once more, as a hand-edited file might hold it.
    element.appendChild(element.firstChildElement(QStringLiteral("FileSet")).cloneNode(true));
    // An empty file at the stored path gives the last check something on disk that discarding the
    // refused copy could have removed.
    QFile file(VideoPath(QStringLiteral("take.mp4")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    ZVideoDataSource other(QUuid::createUuid());
    // This set is not in the element, so its deletion shows that Open replaces the contents
    // instead of merging. The listener comes after it and does not see it added.
    other.CreateFileSet(QUuid::createUuid(), 9);
    FileSetEvents events(other);
    LogCapture log;
    other.Open(element);
    ASSERT_EQ(events.mEvents.size(), 3u);
    EXPECT_EQ(events.mEvents[0].kind, 'd');
    EXPECT_EQ(events.mEvents[1].kind, 'a');
    EXPECT_EQ(events.mEvents[2].kind, 'a');
    // Three FileSet children less the repeated one make two, and the set of run 9 is gone.
    EXPECT_EQ(other.GetFileSetCount(), 2);
    EXPECT_TRUE(log.Contains(QStringLiteral("Refused a second file set")));
    // The refused copy named the same file: the file stays with the set that was kept.
    EXPECT_TRUE(QFile::exists(VideoPath(QStringLiteral("take.mp4"))));
}

// Takes one id through adding, deleting, restoring and final deletion, then checks the whole event
// list at once.
TEST_F(VideoDataSourceTest, FileSetsAreAddedOnceDeletedForUndoAndBroughtBack)
{
    ZVideoDataSource video(QUuid::createUuid());
    FileSetEvents events(video);
    const QUuid run = QUuid::createUuid();
    video.CreateFileSet(run, 1);
    // The same id again changes nothing: the count stays 1 and the expected list holds a single
    // 'a'.
    video.CreateFileSet(run, 1);
    EXPECT_EQ(video.GetFileSetCount(), 1);
    EXPECT_TRUE(video.HasData());

    video.DeleteFileSet(run, true);
    EXPECT_EQ(video.GetFileSetCount(), 0);
    EXPECT_EQ(video.GetFileSet(run), nullptr);
    ZFileSet* back = video.UndeleteFileSet(run);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(video.GetFileSet(run), back);
    // The first restoration took the set out of the deleted ones, so a second finds nothing and
    // raises no event.
    EXPECT_EQ(video.UndeleteFileSet(run), nullptr);

    // Deleted for undo, then for good: the second deletion finds it among the deleted ones.
    video.DeleteFileSet(run, true);
    // The source no longer holds the set, yet this raises a second 'd', now with undoable false:
    // listeners learn that it cannot come back.
    video.DeleteFileSet(run, false);
    // Neither in the source nor among the deleted: nothing.
    video.DeleteFileSet(run, false);
    video.DeleteFileSet(QUuid::createUuid(), true);

    const std::vector<FileSetEvents::Event> expected = {
        {'a', run, false}, {'d', run, true}, {'u', run, false}, {'d', run, true}, {'d', run, false}};
    // Comparing the full list also proves that the ignored calls, the repeated creation and the
    // deletions of absent ids, raised nothing.
    EXPECT_EQ(events.mEvents, expected);
    EXPECT_EQ(video.UndeleteFileSet(run), nullptr);
}

// The marker id can be passed where a file set's id is expected and resolves to the set of the
// highest run; with runs 3 and 7 that is run 7.
TEST_F(VideoDataSourceTest, TheLatestFileSetIsTheOneOfTheHighestRunWhateverItsId)
{
    ZVideoDataSource video(QUuid::createUuid());
    EXPECT_TRUE(video.GetLatestDataSetID(1).isNull());
    // With no file sets the marker resolves to nothing, so the lookup gives null.
    EXPECT_EQ(video.GetDataInfo(FixedIds::kLatestDataSetMarkerID), nullptr);
    const auto [early, late] = OrderedIds();
    video.CreateFileSet(late, 3);
    video.CreateFileSet(early, 7);
    EXPECT_EQ(video.GetLatestDataSetID(1), early);
    EXPECT_EQ(video.GetDefaultLatestDataSetID(), early);
    EXPECT_EQ(video.GetDataInfo(FixedIds::kLatestDataSetMarkerID), video.GetFileSet(early));
    QString name;
    EXPECT_TRUE(video.GetFileName(FixedIds::kLatestDataSetMarkerID, name));
    // No path was set for this file set, so its name is the one a newly created set starts with.
    EXPECT_EQ(name, QStringLiteral("videos/TempFname"));
    EXPECT_FALSE(video.GetFileName(QUuid::createUuid(), name));
    EXPECT_EQ(video.GetDataInfo(QUuid()), nullptr);
    EXPECT_EQ(video.FindFileSet(1, 3), video.GetFileSet(late));
    EXPECT_EQ(video.FindFileSet(2, 3), nullptr);

    QList<QUuid> ids;
    video.GetDataSetIDs(ids, 13);
    // Both lists come in run order, 3 before 7, which is the reverse of the id order.
    EXPECT_EQ(ids, (QList<QUuid>{late, early}));
    QList<ZData::IDataInfo*> sets;
    video.GetAllFileSets(sets);
    EXPECT_EQ(sets, (QList<ZData::IDataInfo*>{video.GetFileSet(late), video.GetFileSet(early)}));

    // Deletion accepts the marker too and removes run 7. The latest set is then worked out anew
    // and falls back to run 3.
    video.DeleteFileSet(FixedIds::kLatestDataSetMarkerID, false);
    EXPECT_EQ(video.GetFileSet(early), nullptr);
    EXPECT_EQ(video.GetLatestDataSetID(1), late);
}

// The first sensor a source accepts gives it name, unit and type, and keeps its place when another
// is offered.
TEST_F(VideoDataSourceTest, TheSensorIsTakenOnceWithItsNameUnitAndType)
{
    ZVideoDataSource video(mSensor.GetEUID());
    EXPECT_EQ(video.GetRecorder(), nullptr);
    // A null sensor is refused but does not use up the place: the real one is still accepted
    // afterwards.
    EXPECT_FALSE(video.SetVideoSensor(nullptr));
    // A source without a sensor has unit 0, as does the fake by default, so a 7 read later can
    // only have come from here.
    mSensor.mUnit = 7;
    ASSERT_TRUE(video.SetVideoSensor(&mSensor));
    EXPECT_EQ(video.GetVideoSensor(), &mSensor);
    EXPECT_EQ(video.GetRecorder(), &mSensor.mRecorder);
    EXPECT_EQ(video.GetMeasurementName(), QStringLiteral("Web Cam"));
    EXPECT_EQ(video.GetLongName(), QStringLiteral("Web Cam"));
    EXPECT_EQ(video.GetGenericType(), 31);
    EXPECT_EQ(video.GetUnit(), 7);
    FakeVideoSensor second(QStringLiteral("Other"));
    EXPECT_FALSE(video.SetVideoSensor(&second));
    EXPECT_EQ(video.GetVideoSensor(), &mSensor);
}

TEST_F(VideoDataSourceTest, RenamingRaisesTheVideoNameEventOnlyForANewName)
{
    ZVideoDataSource video(QUuid::createUuid());
    // Renamed before the listener is attached, so this name is the starting point: setting it
    // again must raise nothing, and it must be the old name of the next change.
    video.SetVideoName(QStringLiteral("Quiet"));
    EXPECT_EQ(video.GetMeasurementName(), QStringLiteral("Quiet"));
    VideoNames names;
    video.VideoNameChanged.AddHandler(MakeDelegate(&names, &VideoNames::On));
    video.SetVideoName(QStringLiteral("Quiet"));
    EXPECT_TRUE(names.mNames.empty());
    video.SetVideoName(QStringLiteral("Loud"));
    ASSERT_EQ(names.mNames.size(), 1u);
    EXPECT_EQ(names.mNames[0].mOldName, QStringLiteral("Quiet"));
    EXPECT_EQ(names.mNames[0].mNewName, QStringLiteral("Loud"));
    EXPECT_EQ(names.mNames[0].mKind, 4);
}

TEST_F(VideoDataSourceTest, EachRecordingModeDrivesTheRecorderAsItShould)
{
    // Modes 1 and 3 start and add the file set at once. Mode 4 starts with both the deferred and
    // pre-start flags set and adds nothing yet. Modes 2 and 0 set the deferred flag but start no
    // recording.
    const struct Case
    {
        int32_t mode;
        bool started;
        bool addedAtStart;
        bool deferred;
        bool preStart;
    } cases[] = {{1, true, true, false, false},
                 {3, true, true, false, false},
                 {4, true, false, true, true},
                 {2, false, false, true, false},
                 {0, false, false, true, false}};
    for (const Case& c : cases) {
        // A new sensor and source for each case keep flags and counts from carrying over. The
        // sensor is declared first, so it outlives the source that points to it.
        FakeVideoSensor sensor;
        ZVideoDataSource video(sensor.GetEUID());
        ASSERT_TRUE(video.SetVideoSensor(&sensor));
        FileSetEvents events(video);
        const QUuid run = QUuid::createUuid();
        video.StartVideoRecording(run, 1, 5, c.mode);
        EXPECT_EQ(sensor.mRecorder.mDeferredStart, c.deferred) << c.mode;
        EXPECT_EQ(sensor.mRecorder.mPreStart, c.preStart) << c.mode;
        // Fatal on a mismatch, because the first entry is read below and an empty list has none.
        // The mode is printed to name the failing case.
        ASSERT_EQ(sensor.mRecorder.mStarted.size(), c.started ? 1 : 0) << c.mode;
        EXPECT_EQ(video.GetFileSetCount(), c.addedAtStart ? 1 : 0) << c.mode;
        if (c.started) {
            // The recorder writes into the videos folder, under the source's file name with its extension.
            const QString path = sensor.mRecorder.mStarted[0];
            // absolutePath drops the file name, and cleanPath removes the trailing slash that
            // VideoPath leaves for an empty name; otherwise equal folders would compare as
            // different.
            EXPECT_EQ(QFileInfo(path).absolutePath(), QDir::cleanPath(VideoPath(QString()))) << c.mode;
            EXPECT_TRUE(path.endsWith(QStringLiteral(".mp4"))) << c.mode;
        }
        if (c.mode == 4) {
            // The trigger is given 1, not the 4 the recording was started with. It reaches the
            // recorder, clears the deferred flag and adds the waiting file set.
            video.TriggerVideoRecording(0.0, false, 1);
            EXPECT_EQ(sensor.mRecorder.mTriggers, 1);
            EXPECT_FALSE(sensor.mRecorder.mDeferredStart);
            EXPECT_EQ(video.GetFileSetCount(), 1);
        }
        video.FinishVideoRecording();
        EXPECT_FALSE(sensor.mRecorder.mPreStart) << c.mode;
        if (c.started) {
            ASSERT_NE(video.GetFileSet(run), nullptr) << c.mode;
            EXPECT_DOUBLE_EQ(video.GetFileSet(run)->GetSyncOffset(), 0.25) << c.mode;
            EXPECT_TRUE(video.GetFileSet(run)->IsReadOnly());
            EXPECT_EQ(video.GetFileSet(run)->GetFilePath(), sensor.mRecorder.mStarted[0]);
            // One addition is expected whether it came at the start or at the trigger; finishing
            // must not announce the set again.
            EXPECT_EQ(events.mEvents, (std::vector<FileSetEvents::Event>{{'a', run, false}})) << c.mode;
        } else {
            EXPECT_TRUE(events.mEvents.empty()) << c.mode;
        }
    }
}

// A run's file set names the file its recording wrote: a second recording for that run would write over
// the run's video, so it is not started.
TEST_F(VideoDataSourceTest, ASecondRecordingOfARunThatHasItsFileSetRecordsNothing)
{
    ZVideoDataSource video(mSensor.GetEUID());
    ASSERT_TRUE(video.SetVideoSensor(&mSensor));
    const QUuid run = QUuid::createUuid();
    video.StartVideoRecording(run, 1, 5, 1);
    video.FinishVideoRecording();
    ZFileSet* kept = video.GetFileSet(run);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(mSensor.mRecorder.mStarted.size(), 1);
    const QString path = kept->GetFilePath();

    video.StartVideoRecording(run, 1, 5, 1);
    // Still 1: the second start did not reach the recorder.
    EXPECT_EQ(mSensor.mRecorder.mStarted.size(), 1);
    // Finishing after the refused start must leave the kept set alone, so the object, the count
    // and the path are compared with those from before.
    video.FinishVideoRecording();
    EXPECT_EQ(video.GetFileSet(run), kept);
    EXPECT_EQ(video.GetFileSetCount(), 1);
    EXPECT_EQ(kept->GetFilePath(), path);
}

TEST_F(VideoDataSourceTest, RecordingNeedsAnAvailableAndReadyRecorder)
{
    // Each case breaks one condition and leaves the other two true, so each is shown to stop a
    // recording by itself.
    const struct Case
    {
        bool hasRecorder;
        bool available;
        bool ready;
    } cases[] = {{false, true, true}, {true, false, true}, {true, true, false}};
    for (const Case& c : cases) {
        FakeVideoSensor sensor;
        sensor.mHasRecorder = c.hasRecorder;
        sensor.mRecorder.mAvailable = c.available;
        sensor.mRecorder.mReady = c.ready;
        ZVideoDataSource video(sensor.GetEUID());
        // The sensor is accepted even without a usable recorder; the conditions are checked when a
        // recording starts.
        ASSERT_TRUE(video.SetVideoSensor(&sensor));
        video.StartVideoRecording(QUuid::createUuid(), 1, 1, 1);
        EXPECT_TRUE(sensor.mRecorder.mStarted.isEmpty());
        EXPECT_EQ(video.GetFileSetCount(), 0);
        // Nothing is under way here, so finishing has to cope with a start that was refused.
        video.FinishVideoRecording();
    }
    // Without a sensor nothing is recorded either.
    ZVideoDataSource bare(QUuid::createUuid());
    bare.StartVideoRecording(QUuid::createUuid(), 1, 1, 1);
    bare.TriggerVideoRecording(0.0, false, 1);
    bare.FinishVideoRecording();
    EXPECT_EQ(bare.GetFileSetCount(), 0);
}

// In mode 4 the file set waits outside the source until its trigger, so the source holds at most
// one such recording.
TEST_F(VideoDataSourceTest, APreStartRecordingWithoutItsTriggerIsDropped)
{
    ZVideoDataSource video(mSensor.GetEUID());
    ASSERT_TRUE(video.SetVideoSensor(&mSensor));
    FileSetEvents events(video);
    video.StartVideoRecording(QUuid::createUuid(), 1, 1, 4);
    // A trigger in another mode does not add it.
    video.TriggerVideoRecording(0.0, false, 3);
    // No matching trigger came, so finishing discards the waiting set: it is neither added nor
    // announced.
    video.FinishVideoRecording();
    EXPECT_EQ(video.GetFileSetCount(), 0);
    EXPECT_TRUE(events.mEvents.empty());

    // One started again before the first was finished replaces it.
    video.StartVideoRecording(QUuid::createUuid(), 1, 1, 4);
    const QUuid second = QUuid::createUuid();
    video.StartVideoRecording(second, 1, 2, 4);
    video.TriggerVideoRecording(0.0, false, 1);
    video.FinishVideoRecording();
    EXPECT_EQ(video.GetFileSetCount(), 1);
    // The trigger added the set of the later start; with a count of 1, the first start has left
    // nothing behind.
    EXPECT_NE(video.GetFileSet(second), nullptr);
}

TEST_F(VideoDataSourceTest, ARunFileSetKeepsNoOffsetWhenTheSensorWentAwayBeforeTheEnd)
{
    ZVideoDataSource video(mSensor.GetEUID());
    ASSERT_TRUE(video.SetVideoSensor(&mSensor));
    const QUuid run = QUuid::createUuid();
    video.StartVideoRecording(run, 1, 1, 1);
    // Taken away between start and finish: the file set was added at the start and stays, but no
    // recorder is left to give the 0.25, so the offset remains 0.0.
    video.ClearVideoSensor();
    video.FinishVideoRecording();
    ASSERT_NE(video.GetFileSet(run), nullptr);
    EXPECT_EQ(video.GetFileSet(run)->GetSyncOffset(), 0.0);
}

TEST_F(VideoDataSourceTest, AHostileRecorderExtensionRecordsNothing)
{
    // The extension becomes part of the recording's path. A separator in it could lead out of the
    // videos folder or into a subfolder, and the last case ends in a control character; each must
    // stop the start before the recorder gets a file name.
    for (const QString& extension : {QStringLiteral("/../../escape.mp4"), QStringLiteral("\\..\\x"),
                                     QStringLiteral("/sub.mp4"), QStringLiteral(".mp4\x01")}) {
        FakeVideoSensor sensor;
        sensor.mRecorder.mExtension = extension;
        ZVideoDataSource video(sensor.GetEUID());
        ASSERT_TRUE(video.SetVideoSensor(&sensor));
        LogCapture log;
        video.StartVideoRecording(QUuid::createUuid(), 1, 1, 1);
        EXPECT_TRUE(sensor.mRecorder.mStarted.isEmpty()) << extension.toStdString();
        EXPECT_EQ(video.GetFileSetCount(), 0);
    }
}

TEST_F(VideoDataSourceTest, TheReplayFileSetIsSelectedOnlyAmongTheFileSetsAndClearedWithIt)
{
    ZVideoDataSource video(QUuid::createUuid());
    const QUuid run = QUuid::createUuid();
    video.CreateFileSet(run, 1);
    // An id the source does not hold selects nothing, so the replayed set stays null.
    video.SelectReplayFileSet(QUuid::createUuid());
    EXPECT_EQ(video.GetReplayFileSet(), nullptr);
    video.SelectReplayFileSet(run);
    EXPECT_EQ(video.GetReplayFileSet(), video.GetFileSet(run));
    video.ClearReplayFileSet();
    EXPECT_EQ(video.GetReplayFileSet(), nullptr);
    // A file set deleted while it is replayed is no longer the replayed one.
    video.SelectReplayFileSet(run);
    video.DeleteFileSet(run, false);
    // The selection has to go with the set, or it would still refer to one the source no longer
    // holds.
    EXPECT_EQ(video.GetReplayFileSet(), nullptr);
}

// Pins the fixed answers a video gives to the general measurement questions, with one file set
// present so that they are not those of an empty source.
TEST_F(VideoDataSourceTest, TheMeasurementAnswersOfAVideo)
{
    ZVideoDataSource video(QUuid::createUuid());
    video.CreateFileSet(QUuid::createUuid(), 1);
    ZStoredValue low;
    ZStoredValue high;
    EXPECT_EQ(video.GetLiveValue(low, high), 17u);
    EXPECT_EQ(video.GetStorageKind(1), 0);
    EXPECT_EQ(video.GetIndependentVariableType(), 1);
    const QUuid passed = QUuid::createUuid();
    // Starts from a known id to show that the call returns 1 and leaves its argument as it was.
    QUuid out = passed;
    EXPECT_EQ(video.GetIndependentSource(out), 1);
    EXPECT_EQ(out, passed);
    EXPECT_EQ(video.GetDataSetCount(1), 1);
    EXPECT_EQ(video.GetDataRead(QUuid()), nullptr);
    EXPECT_EQ(video.CreateDataSetAdapter(QUuid()), nullptr);
    EXPECT_TRUE(video.GetAuxiliaryState());
    EXPECT_FALSE(video.AcceptsCustomUnit());
    QUuid none;
    // Returns null for a run that has no set here: this general call does not create video file
    // sets, which come from CreateFileSet, a recording or Open.
    EXPECT_EQ(video.GetOrCreateDataSet(1, 1, none), nullptr);
    EXPECT_EQ(video.GetNoSource(), nullptr);
}

} // namespace
