/*
 * Exercises a camera data source that keeps snapshot sets by id and run number, first through
 * direct calls, then through hardware runs with a fake sensor, and last through saving, reopening
 * and a whole repository. A set change reaches listeners twice, once with the measurement as
 * sender and once with the video source, and a recorder turns both into short marks that a test
 * compares as one log. Ids with a known order let tests give sets ids that run against their run
 * numbers. Where a saved element is read by another source, cache file removal has to be off while
 * the old sets are destroyed and on again afterwards.
 */
#include "../../repository/RepositoryFixture.h"
#include "../../sets/FakeReplayControl.h"
#include "FakeVideoSensor.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/api/IDataInfo.h"
#include "data/sets/ZVideoSnapshotSet.h"
#include "data/sources/video/ZVideoSnapshotDataSource.h"
#include "hardware/api/IVideoMeasurement.h"
#include "support/LogCapture.h"

#include <QDomDocument>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Gives fixed answers, such as 31 and 7, which the attach test reads back through the source to
// show that it asks its measurement. The sensor alone can be changed, and the getter returns its
// current value, so a test can take the sensor away after the attach.
class FakeVideoMeasurement : public Halyx::IVideoMeasurement
{
public:
    QString GetName() const override { return QStringLiteral("Webcam"); }
    int32_t GetGenericType() const override { return 31; }
    UnitType GetUnit() const override { return 7; }
    Halyx::IVideoSensor* GetVideoSensor() const override { return mSensor; }

    Halyx::IVideoSensor* mSensor = nullptr; // not owned
};

// The data-set events of a camera source in the order they came: "+" added, "-" deleted, "~" undeleted;
// "m" for the measurement's events, "v" for the video ones; a deletion that can be undone ends in "?".
class SetEvents : public ZEventHandlerHost
{
public:
    // Two subscriptions for each kind of change. Sets created before this object exists leave no
    // mark, so tests choose the start of the log by where they construct it.
    explicit SetEvents(ZVideoSnapshotDataSource& source) : mSource(source)
    {
        using Measurement = ZData::IDataMeasurement;
        using Video = ZData::IVideoDataSource;
        // The explicit template argument picks the handler whose sender type fits the event; the
        // same type later decides the letter of the mark.
        source.DataSetAdded.AddHandler(MakeDelegate(this, &SetEvents::OnAdded<Measurement>));
        source.DataSetDeleted.AddHandler(MakeDelegate(this, &SetEvents::OnDeleted<Measurement>));
        source.DataSetUndeleted.AddHandler(MakeDelegate(this, &SetEvents::OnUndeleted<Measurement>));
        source.SnapshotSetAdded.AddHandler(MakeDelegate(this, &SetEvents::OnAdded<Video>));
        source.SnapshotSetDeleted.AddHandler(MakeDelegate(this, &SetEvents::OnDeleted<Video>));
        source.SnapshotSetUndeleted.AddHandler(MakeDelegate(this, &SetEvents::OnUndeleted<Video>));
    }

    template <class Sender> void OnAdded(Sender&, ZData::ZDataSetAddedEventArgs& a)
    {
        Note(Mark<Sender>("+"), a.mID, a.mDataInfo);
    }
    template <class Sender> void OnDeleted(Sender&, ZData::ZDataSetDeletedEventArgs& a)
    {
        // The question mark comes before the run number: deleting run 2 with undo logs "m-?2", and
        // deleting it for good logs "m-2".
        Note(Mark<Sender>(a.mUndoable ? "-?" : "-"), a.mID, a.mDataInfo);
    }
    template <class Sender> void OnUndeleted(Sender&, ZData::ZDataSetUndeletedEventArgs& a)
    {
        Note(Mark<Sender>("~"), a.mID, a.mDataInfo);
    }
    template <class Sender> static std::string Mark(const char* change)
    {
        // The letter is settled by the sender's type, not by the event: the video interface gives
        // "v", a different sender type gives "m".
        return (std::is_same<Sender, ZData::IVideoDataSource>::value ? "v" : "m") + std::string(change);
    }

    // Each event as its mark and the run number of the set it carried.
    void Note(const std::string& mark, const QUuid& id, ZData::IDataInfo* info)
    {
        // A failed ASSERT returns from this void function, so a null info is reported, never
        // dereferenced, and leaves no mark in the log.
        ASSERT_NE(info, nullptr);
        // Checked here once, so each logged event is also known to carry the set its id names.
        EXPECT_EQ(info->GetDataSetID(), id);
        mLog.push_back(mark + std::to_string(info->GetDataGroupNumber()));
    }

    // Hands over the log and leaves an empty one, so the next comparison sees only what was raised
    // since this call.
    std::vector<std::string> Take() { return std::exchange(mLog, {}); }

    ZVideoSnapshotDataSource& mSource;
    // Reachable from outside so that a second handler can push into the same log, which is how the
    // destruction test checks the order between set events and the source's own event.
    std::vector<std::string> mLog;
};

using Log = std::vector<std::string>;

// Ids whose order is known: Id(n) sorts before Id(n + 1).
QUuid Id(uint32_t n)
{
    // Only the first part varies, so comparing two of these ids comes down to comparing n. The
    // other parts are not zero, so even n = 0 would not give a null id.
    return QUuid(n, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44);
}

} // namespace

class VideoSnapshotDataSourceTest : public RepositoryTest
{
protected:
    // A camera fed by a ready hardware sensor.
    std::unique_ptr<ZVideoSnapshotDataSource> WithSensor()
    {
        // Built without the second argument, the source accepts a sensor measurement; the
        // fixture's own source, built with 1, refuses one.
        auto source = std::make_unique<ZVideoSnapshotDataSource>(QUuid::createUuid());
        // Set again on each call because a test may clear it after an attach. The measurement and
        // sensor are fixture members, so they outlive the source, which a test holds as a local.
        mMeasurement.mSensor = &mSensor;
        EXPECT_TRUE(source->AttachSensorMeasurement(&mMeasurement));
        return source;
    }

    // The 1 makes a source that has no sensor, which suits the tests that create and delete sets
    // by hand.
    ZVideoSnapshotDataSource mSource{QUuid::createUuid(), 1};
    FakeVideoSensor mSensor;
    FakeVideoMeasurement mMeasurement;
};

TEST_F(VideoSnapshotDataSourceTest, AFreshSourceIsAnEmptyCamera)
{
    EXPECT_EQ(mSource.GetDataSourceType(), DataMeasSourceType::VideoSnapshot);
    EXPECT_EQ(mSource.GetDataSourceCategory(), 2);
    EXPECT_EQ(mSource.GetDataType(), 4);
    EXPECT_EQ(mSource.GetDataGroup(), 1);
    EXPECT_FALSE(mSource.HasData());
    // Kind 13 takes in both the reserved set and ordinary ones, as the filter test shows, so 0
    // here means neither is present.
    EXPECT_EQ(mSource.GetDataSetCount(13), 0);
    EXPECT_TRUE(mSource.GetLatestSnapshotSetId().isNull());
    EXPECT_TRUE(mSource.GetLatestDataSetID(1).isNull());
    EXPECT_EQ(mSource.FindSnapshotSet(1, 1), nullptr);
    // The marker resolves to the set with the highest run; with no sets there is nothing to
    // resolve to, and the answer is null.
    EXPECT_EQ(mSource.GetDataInfo(FixedIds::kLatestDataSetMarkerID), nullptr);
    EXPECT_EQ(mSource.GetVideoSensor(), nullptr);
    EXPECT_EQ(mSource.GetRecorder(), nullptr);
    EXPECT_EQ(mSource.GetVideoFileDataSource(), nullptr);
    EXPECT_EQ(mSource.GetVideoSnapshotDataSource(), &mSource);
    EXPECT_FALSE(mSource.AcceptsCustomUnit());
    EXPECT_EQ(mSource.GetIndependentVariableType(), 1);
    ZStoredValue low(1.0);
    ZStoredValue high(2.0);
    // The call answers 17 and must leave the caller's values alone, which the next check confirms
    // for the lower one: it still holds 1.0.
    EXPECT_EQ(mSource.GetLiveValue(low, high), 17u);
    EXPECT_EQ(low.GetValue(), 1.0);
    // A camera has no number format of its own.
    mSource.SetNumberFormatter(ZNumberFormatter(12345.678, 2, 7));
    EXPECT_EQ(mSource.GetNumberFormatter().FormatValue(1.5), ZNumberFormatter(0.0).FormatValue(1.5));
}

TEST_F(VideoSnapshotDataSourceTest, SetsAreFoundByRunAndTheLatestByTheHighestRun)
{
    SetEvents events(mSource);
    // The set of run 5 has the smallest id, so id order and run order differ.
    mSource.CreateSnapshotSet(Id(3), 1);
    mSource.CreateSnapshotSet(Id(2), 2);
    mSource.CreateSnapshotSet(Id(1), 5);
    // For each set the measurement's event comes before the video one, and a set's pair is
    // complete before the next creation starts.
    EXPECT_EQ(events.Take(), (Log{"m+1", "v+1", "m+2", "v+2", "m+5", "v+5"}));

    // A second set of an id already present is dropped without an event, as is one without an id.
    mSource.CreateSnapshotSet(Id(2), 9);
    mSource.CreateSnapshotSet(QUuid(), 6);
    EXPECT_TRUE(events.Take().empty());
    EXPECT_EQ(mSource.GetSnapshotSetCount(), 3);
    // Still run 2 and not 9: the refused creation neither replaced nor renumbered the set that was
    // there.
    EXPECT_EQ(mSource.GetSnapshotSet(Id(2))->GetDataGroupNumber(), 2);

    ASSERT_NE(mSource.FindSnapshotSet(1, 5), nullptr);
    EXPECT_EQ(mSource.FindSnapshotSet(1, 5)->GetDataSetID(), Id(1));
    // Both numbers have to match. Run 5 exists under 1, so asking for it under 2 finds nothing.
    EXPECT_EQ(mSource.FindSnapshotSet(2, 5), nullptr);
    EXPECT_EQ(mSource.GetLatestSnapshotSetId(), Id(1));
    EXPECT_EQ(mSource.GetDefaultLatestDataSetID(), Id(1));
    ZData::IDataInfo* latest = mSource.GetDataInfo(FixedIds::kLatestDataSetMarkerID);
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest->GetDataGroupNumber(), 5);
    // The marker leads to the very same object as the real id, not to a copy, so changes made
    // through either are seen by both.
    EXPECT_EQ(mSource.GetSnapshotSet(FixedIds::kLatestDataSetMarkerID), mSource.GetSnapshotSet(Id(1)));
    EXPECT_EQ(mSource.GetSnapshotSetReplayAccess(FixedIds::kLatestDataSetMarkerID),
              mSource.GetSnapshotSet(Id(1))->GetFullReplayAccess());
    // The null id finds nothing: the latest set is asked for with the marker.
    EXPECT_EQ(mSource.GetSnapshotSet(QUuid()), nullptr);
    EXPECT_EQ(mSource.GetSnapshotSetReplayAccess(Id(9)), nullptr);

    QList<QUuid> ids;
    mSource.GetDataSetIDs(ids, 13);
    // The list follows the runs 1, 2, 5. The ids run the other way, so a list sorted by id would
    // fail here.
    EXPECT_EQ(ids, (QList<QUuid>{Id(3), Id(2), Id(1)}));
    QList<ZData::IDataInfo*> all;
    mSource.GetAllFileSets(all);
    // Stops the test if the size is wrong, since the lines below index into the list.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0]->GetDataGroupNumber(), 1);
    EXPECT_EQ(all[2]->GetDataGroupNumber(), 5);
}

TEST_F(VideoSnapshotDataSourceTest, TheKindFilterTellsTheReservedSetFromTheOthers)
{
    mSource.CreateSnapshotSet(Id(1), 2);
    // The reserved set gets the lower run although it is made second, so the list for kind 13 must
    // place it first.
    mSource.CreateSnapshotSet(FixedIds::kAutomaticDataSetID, 1);
    const struct
    {
        int32_t kind;
        QList<QUuid> ids;
    } cases[] = {{1, {Id(1)}},
                 {8, {FixedIds::kAutomaticDataSetID}},
                 {13, {FixedIds::kAutomaticDataSetID, Id(1)}},
                 {0, {}}};
    for (const auto& c : cases) {
        // Starts with an id that belongs to no set. The call has to replace the list's contents,
        // not append to them, and for kind 0 it has to leave the list empty.
        QList<QUuid> ids{Id(7)};
        mSource.GetDataSetIDs(ids, c.kind);
        EXPECT_EQ(ids, c.ids) << c.kind;
    }
}

TEST_F(VideoSnapshotDataSourceTest, DeletedSetsComeBackOrGoForGood)
{
    mSource.CreateSnapshotSet(Id(1), 1);
    mSource.CreateSnapshotSet(Id(2), 2);
    SetEvents events(mSource);

    mSource.DeleteSnapshotSet(Id(2), true);
    EXPECT_EQ(events.Take(), (Log{"m-?2", "v-?2"}));
    // A set kept for undo is no longer found by its id, though the source still holds it.
    EXPECT_EQ(mSource.GetDataInfo(Id(2)), nullptr);
    // The latest set is worked out from the live sets only, so it falls back from run 2 to run 1.
    EXPECT_EQ(mSource.GetLatestSnapshotSetId(), Id(1));
    mSource.UndeleteSnapshotSet(Id(2));
    EXPECT_EQ(events.Take(), (Log{"m~2", "v~2"}));
    ASSERT_NE(mSource.GetDataInfo(Id(2)), nullptr);

    // Deleted for good after being kept: only the video event, as the set already left the measurement.
    mSource.DeleteSnapshotSet(FixedIds::kLatestDataSetMarkerID, true);
    // The real id is needed here: after the line above, the marker would resolve to Id(1), because
    // run 2 has left the live sets.
    mSource.DeleteSnapshotSet(Id(2), false);
    EXPECT_EQ(events.Take(), (Log{"m-?2", "v-?2", "v-2"}));
    mSource.UndeleteSnapshotSet(Id(2));
    EXPECT_TRUE(events.Take().empty());

    // Keeping an unknown id does nothing; deleting a live set for good raises both events.
    mSource.DeleteSnapshotSet(Id(8), true);
    mSource.DeleteSnapshotSet(Id(8), false);
    EXPECT_TRUE(events.Take().empty());
    mSource.DeleteSnapshotSet(Id(1), false);
    EXPECT_EQ(events.Take(), (Log{"m-1", "v-1"}));
    EXPECT_FALSE(mSource.HasData());
}

TEST_F(VideoSnapshotDataSourceTest, AnUndeletedSetGivesWayToOneOfItsIdMadeMeanwhile)
{
    mSource.CreateSnapshotSet(Id(1), 1);
    mSource.DeleteSnapshotSet(Id(1), true);
    // Accepted because the kept set does not count as present: the refusal of duplicate ids looks
    // at live sets only.
    mSource.CreateSnapshotSet(Id(1), 4);
    SetEvents events(mSource);
    mSource.UndeleteSnapshotSet(Id(1));
    // The undelete is still announced, but the event carries run 4, the live set, and not run 1,
    // the kept one. The count stays at one.
    EXPECT_EQ(events.Take(), (Log{"m~4", "v~4"}));
    EXPECT_EQ(mSource.GetSnapshotSetCount(), 1);
    EXPECT_EQ(mSource.GetSnapshotSet(Id(1))->GetDataGroupNumber(), 4);
    // The kept one is gone: nothing is left to undelete.
    mSource.DeleteSnapshotSet(Id(1), false);
    mSource.UndeleteSnapshotSet(Id(1));
    EXPECT_EQ(mSource.GetSnapshotSetCount(), 0);
}

TEST_F(VideoSnapshotDataSourceTest, TheVideoNameChangesOnlyForAListener)
{
    // With no handler attached the new name is not stored at all, so the getter below still
    // answers with an empty string.
    mSource.SetMeasurementName(QStringLiteral("Front"));
    EXPECT_TRUE(mSource.GetMeasurementName().isEmpty());

    struct Names : ZEventHandlerHost
    {
        void On(ZData::IDataSource&, ZData::ZNameChangedEventArgs& a)
        {
            // The fields are copied, so they can be checked after the event arguments are gone.
            seen.push_back({a.mOldName, a.mNewName, a.mKind});
        }
        struct Seen
        {
            QString from;
            QString to;
            int32_t kind;
        };
        std::vector<Seen> seen;
    } names;
    mSource.VideoNameChanged.AddHandler(MakeDelegate(&names, &Names::On));
    mSource.SetVideoName(QStringLiteral("Front"));
    // Setting the name it already has raises nothing. The three calls therefore give two events:
    // empty to "Front", then "Front" to "Side".
    mSource.SetVideoName(QStringLiteral("Front"));
    // Both setters change the same name and raise the same event, so the old name seen here is the
    // one given through SetVideoName.
    mSource.SetMeasurementName(QStringLiteral("Side"));
    EXPECT_EQ(mSource.GetMeasurementName(), QStringLiteral("Side"));
    ASSERT_EQ(names.seen.size(), 2u);
    EXPECT_TRUE(names.seen[0].from.isEmpty());
    EXPECT_EQ(names.seen[1].from, QStringLiteral("Front"));
    EXPECT_EQ(names.seen[1].to, QStringLiteral("Side"));
    EXPECT_EQ(names.seen[1].kind, 4);
}

TEST_F(VideoSnapshotDataSourceTest, OnlyASourceWithASensorTakesOneVideoMeasurement)
{
    mMeasurement.mSensor = &mSensor;
    // Refused although the measurement has a sensor: what counts is how the source was built, and
    // it stays without a measurement.
    EXPECT_FALSE(mSource.AttachSensorMeasurement(&mMeasurement));
    EXPECT_EQ(mSource.GetVideoMeasurement(), nullptr);

    ZVideoSnapshotDataSource fed(QUuid::createUuid(), 0);
    // A null measurement is refused and does not use up the single place, as the attach that
    // follows still succeeds.
    EXPECT_FALSE(fed.AttachSensorMeasurement(nullptr));
    ASSERT_TRUE(fed.AttachSensorMeasurement(&mMeasurement));
    EXPECT_EQ(fed.GetMeasurementName(), QStringLiteral("Webcam"));
    EXPECT_EQ(fed.GetLongName(), QStringLiteral("Webcam"));
    EXPECT_EQ(fed.GetGenericType(), 31);
    EXPECT_EQ(fed.GetUnit(), 7);
    EXPECT_EQ(fed.GetBaseUnit(), 7);
    EXPECT_EQ(fed.GetVideoSensor(), &mSensor);
    FakeVideoMeasurement other;
    // A second measurement is turned away and the first stays in place, so the source does not
    // switch hardware once attached.
    EXPECT_FALSE(fed.AttachSensorMeasurement(&other));
    EXPECT_EQ(fed.GetVideoMeasurement(), &mMeasurement);
}

TEST_F(VideoSnapshotDataSourceTest, HardwareRunsMakeSetsByRecordingMode)
{
    // Modes 1 and 3 leave the sensor running and show a set at once. Mode 4 pauses and arms it,
    // with no set counted yet. Modes 2 and 9 pause it without arming, and again no set is counted.
    const struct
    {
        int32_t mode;
        bool paused;
        bool armed;
        // Sets counted straight after the begin, before a trigger has come.
        int32_t countAtBegin;
    } cases[] = {{1, false, false, 1},
                 {3, false, false, 1},
                 {4, true, true, 0},
                 {2, true, false, 0},
                 {9, true, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Assigning a fresh fake clears the flags of the case before, while the object's address,
        // which the measurement holds, stays the same. The previous source is already gone by now.
        mSensor = FakeVideoSensor();
        auto source = WithSensor();
        source->BeginVideoRun(Id(1), 1, 3, c.mode);
        EXPECT_EQ(mSensor.mPaused, c.paused);
        EXPECT_EQ(mSensor.mArmed, c.armed);
        EXPECT_EQ(source->GetDataSetCount(13), c.countAtBegin);
        if (c.countAtBegin == 1) {
            ZVideoSnapshotSet* set = source->GetSnapshotSet(Id(1));
            ASSERT_NE(set, nullptr);
            // A set made by a hardware run is read-only from the moment the run begins.
            EXPECT_TRUE(set->IsReadOnly());
            EXPECT_EQ(set->GetDataGroupNumber(), 3);
            source->EndVideoRun();
            // The end of the run brings the sync offset from the sensor into the set. Nothing in
            // this test sets an offset, so 0.5 comes with the fresh fake. The pointer taken before
            // the end stays valid.
            EXPECT_EQ(set->GetSyncOffset(), 0.5);
        }
    }
}

TEST_F(VideoSnapshotDataSourceTest, APreStartSetCountsOnlyOnceTriggered)
{
    auto source = WithSensor();
    SetEvents events(*source);
    source->BeginVideoRun(Id(1), 1, 2, ZVideoSnapshotDataSource::kPreStartMode);
    EXPECT_EQ(source->GetDataSetCount(13), 0);
    // Saved before the trigger, the waiting set is not written.
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    source->Save(element);
    EXPECT_TRUE(element.firstChildElement(QStringLiteral("VideoSnapshotSet")).isNull());

    // The trigger passes the continuous mode although the run began in the pre-start mode. It is
    // this call that takes the picture, resumes the sensor and turns the waiting set into a
    // counted one.
    source->TriggerVideoRun(0.0, false, ZVideoSnapshotDataSource::kContinuousMode);
    EXPECT_EQ(mSensor.mCaptures, 1);
    EXPECT_FALSE(mSensor.mPaused);
    // The recorder was attached before the begin, so this log also proves that the begin raised no
    // event for the waiting set.
    EXPECT_EQ(events.Take(), (Log{"m+2", "v+2"}));
    // Changed between trigger and end, so a set that read its offset before the end of the run
    // would not hold this value.
    mSensor.mSyncOffset = -0.125;
    source->EndVideoRun();
    EXPECT_FALSE(mSensor.mArmed);
    EXPECT_EQ(source->GetSnapshotSet(Id(1))->GetSyncOffset(), -0.125);

    // Never triggered: the end drops the set and a later end has nothing to do.
    source->BeginVideoRun(Id(2), 1, 3, ZVideoSnapshotDataSource::kPreStartMode);
    source->EndVideoRun();
    // The waiting set was dropped by the end before it, so a late trigger finds nothing to add and
    // Id(2) never appears.
    source->TriggerVideoRun(0.0, false, ZVideoSnapshotDataSource::kContinuousMode);
    source->EndVideoRun();
    EXPECT_EQ(source->GetDataSetCount(13), 1);
    EXPECT_TRUE(events.Take().empty());
}

TEST_F(VideoSnapshotDataSourceTest, NoRunSetWithoutAReadyAvailableSensor)
{
    const struct
    {
        const char* what;
        bool available;
        bool ready;
        bool sensor;
    } cases[] = {{"unavailable", false, true, true},
                 {"not ready", true, false, true},
                 {"no sensor", true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mSensor = FakeVideoSensor();
        mSensor.mAvailable = c.available;
        mSensor.mReady = c.ready;
        // The attach succeeds even for a sensor that is unavailable or not ready; such a sensor
        // only matters once a run begins.
        auto source = WithSensor();
        if (!c.sensor) {
            // Cleared after the attach because WithSensor points it at the sensor. The source then
            // goes through the whole run with a measurement whose sensor is null.
            mMeasurement.mSensor = nullptr;
        }
        source->BeginVideoRun(Id(1), 1, 1, ZVideoSnapshotDataSource::kContinuousMode);
        // The trigger and the end are played as well, to show that neither of them adds a set the
        // begin had left out.
        source->TriggerVideoRun(0.0, false, ZVideoSnapshotDataSource::kContinuousMode);
        source->EndVideoRun();
        EXPECT_EQ(source->GetDataSetCount(13), 0);
    }
    // Without the has-sensor flag there is no measurement, so no run set either.
    mSource.BeginVideoRun(Id(1), 1, 1, ZVideoSnapshotDataSource::kContinuousMode);
    EXPECT_EQ(mSource.GetDataSetCount(13), 0);
}

TEST_F(VideoSnapshotDataSourceTest, DeletingEverySetLetsGoOfTheReplayFirst)
{
    mSource.CreateSnapshotSet(Id(1), 1);
    mSource.CreateSnapshotSet(Id(2), 2);
    // A local that goes before the fixture's source does, so the source must have let go of it by
    // the end of the test.
    FakeReplayControl control;
    mSource.AttachReplayControl(Id(1), &control);
    ASSERT_EQ(mSource.GetReplaySet(), mSource.GetSnapshotSet(Id(1)));
    EXPECT_TRUE(mSource.GetSnapshotSet(Id(1))->IsReplayActive());
    // An attached replay shows as a handler on the control's time event, which is why its absence
    // is checked after each deletion.
    EXPECT_TRUE(control.ReplayTimeUpdated.HasHandlers());

    // Opening deletes every set: the replay no longer reaches any of them.
    QDomDocument document;
    QDomElement empty = document.createElement(QStringLiteral("DataSource"));
    mSource.Open(empty);
    EXPECT_EQ(mSource.GetSnapshotSetCount(), 0);
    EXPECT_EQ(mSource.GetReplaySet(), nullptr);
    EXPECT_FALSE(control.ReplayTimeUpdated.HasHandlers());
    // Moves the control once the sets are destroyed; a handler left behind would be called on a
    // set that no longer exists.
    control.MoveTo(3.0);

    // So does deleting the replayed set alone, kept or not.
    mSource.CreateSnapshotSet(Id(3), 3);
    mSource.AttachReplayControl(Id(3), &control);
    mSource.DeleteSnapshotSet(Id(3), true);
    EXPECT_EQ(mSource.GetReplaySet(), nullptr);
    EXPECT_FALSE(control.ReplayTimeUpdated.HasHandlers());
    mSource.UndeleteSnapshotSet(Id(3));
    // The deletion already released the control and the undelete does not bring it back, so this
    // detach has nothing attached and must cope with that.
    mSource.DetachReplayControl();
    EXPECT_FALSE(mSource.GetSnapshotSet(Id(3))->IsReplayActive());
}

TEST_F(VideoSnapshotDataSourceTest, SavedSetsOpenInRunOrderInPlaceOfTheOldOnes)
{
    auto owner = std::make_unique<ZVideoSnapshotDataSource>(QUuid::createUuid(), 1);
    ZVideoSnapshotDataSource& saved = *owner;
    saved.SetLongName(QStringLiteral("Camera"));
    // The higher run is made first and has the lower id. The saved order, run 4 before run 7,
    // therefore matches neither the order of creation nor that of the ids.
    saved.CreateSnapshotSet(Id(1), 7);
    saved.CreateSnapshotSet(Id(2), 4);
    saved.GetSnapshotSet(Id(2))->AddSnapshot(1.5, QStringLiteral("a.png"));
    saved.GetSnapshotSet(Id(2))->SetSyncOffset(0.75);
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    ASSERT_TRUE(saved.Save(element));
    EXPECT_EQ(element.attribute(QStringLiteral("VideoSnapshotHasSensor")), QStringLiteral("FALSE"));
    std::vector<QString> order;
    for (QDomElement child = element.firstChildElement(QStringLiteral("VideoSnapshotSet")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("VideoSnapshotSet"))) {
        order.push_back(child.attribute(QStringLiteral("VideoSnapshotSetID")));
    }
    EXPECT_EQ(order, (std::vector<QString>{Id(2).toString(), Id(1).toString()}));

    // Read before the source is destroyed, as the reference above dies with its owner.
    const QUuid savedID = saved.GetEUID();
    // As on reloading: the engine's sets go with their cache files kept, then the element is read.
    SetRemoveCacheFilesOnDestroy(false);
    // Has to fall between the two switches. The element is read again below, and the sets it
    // describes need their cache files.
    owner.reset();
    SetRemoveCacheFilesOnDestroy(true);

    ZVideoSnapshotDataSource opened(QUuid::createUuid(), 0);
    opened.CreateSnapshotSet(Id(5), 1);
    SetEvents events(opened);
    ASSERT_TRUE(opened.Open(element));
    // The set already there, run 1, is deleted for good before the stored ones are added, and
    // those arrive in run order, 4 and then 7.
    EXPECT_EQ(events.Take(), (Log{"m-1", "v-1", "m+4", "v+4", "m+7", "v+7"}));
    // The id given to the constructor is replaced by the stored one, so links to the saved source
    // still find it.
    EXPECT_EQ(opened.GetEUID(), savedID);
    EXPECT_EQ(opened.GetLongName(), QStringLiteral("Camera"));
    // This source was built with 0, which takes a sensor; the stored "FALSE" overrides that.
    EXPECT_FALSE(opened.HasSensor());
    ZVideoSnapshotSet* set = opened.FindSnapshotSet(1, 4);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetDataSetID(), Id(2));
    EXPECT_EQ(set->GetSyncOffset(), 0.75);
    ZStoredString text;
    ASSERT_EQ(set->GetText(0, text), 0u);
    EXPECT_EQ(text.GetText(), QStringLiteral("a.png"));

    // Without the flag the one given by the constructor stays.
    element.removeAttribute(QStringLiteral("VideoSnapshotHasSensor"));
    ZVideoSnapshotDataSource fed(QUuid::createUuid());
    fed.Open(element);
    EXPECT_TRUE(fed.HasSensor());
}

TEST_F(VideoSnapshotDataSourceTest, StoredSetsWithoutAnIdOrWithATakenOneAreRefused)
{
    // The placeholder stands in two places and a single arg() call fills both, so the first and
    // third records share one id while the second has none.
    const QString text =
        QStringLiteral("<DataSource VideoSnapshotHasSensor=\"FALSE\">"
                       "<VideoSnapshotSet VideoSnapshotSetID=\"%1\" VideoSnapshotSetDataGroupNumber=\"2\"/>"
                       "<VideoSnapshotSet VideoSnapshotSetDataGroupNumber=\"3\"/>"
                       "<VideoSnapshotSet VideoSnapshotSetID=\"%1\" VideoSnapshotSetDataGroupNumber=\"4\"/>"
                       "</DataSource>")
            .arg(Id(1).toString());
    QDomDocument document;
    ASSERT_TRUE(document.setContent(text));
    // Must exist before the open, which is when the refusals are logged.
    LogCapture log;
    mSource.Open(document.documentElement());
    EXPECT_EQ(mSource.GetSnapshotSetCount(), 1);
    // The first record with an id wins: run 2 stays and run 4 is refused.
    EXPECT_EQ(mSource.GetSnapshotSet(Id(1))->GetDataGroupNumber(), 2);
    EXPECT_TRUE(log.Contains(QStringLiteral("missing")));
    EXPECT_TRUE(log.Contains(QStringLiteral("taken")));
}

TEST_F(VideoSnapshotDataSourceTest, ARefusedCopyOfAStoredSetLeavesTheFilesOfTheSetItCopies)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    {
        ZVideoSnapshotDataSource saved(QUuid::createUuid(), 1);
        saved.CreateSnapshotSet(Id(1), 1);
        saved.GetSnapshotSet(Id(1))->AddSnapshot(0.5, QStringLiteral("kept.png"));
        ASSERT_TRUE(saved.Save(element));
        // Comes last in the block, so the source is destroyed at the closing brace with its files
        // kept. Removal goes on again right after, and stays on while the refused copy is
        // destroyed.
        SetRemoveCacheFilesOnDestroy(false);
    }
    SetRemoveCacheFilesOnDestroy(true);
    // The stored set twice: the copy is refused and goes at once.
    element.appendChild(element.firstChildElement(QStringLiteral("VideoSnapshotSet")).cloneNode(true));

    {
        ZVideoSnapshotDataSource opened(QUuid::createUuid(), 1);
        LogCapture log;
        opened.Open(element);
        EXPECT_TRUE(log.Contains(QStringLiteral("taken")));
        ASSERT_EQ(opened.GetSnapshotSetCount(), 1);
        // A new element, because the old one still holds the set twice and saving into it would
        // mix both.
        element = document.createElement(QStringLiteral("DataSource"));
        ASSERT_TRUE(opened.Save(element));
        SetRemoveCacheFilesOnDestroy(false);
    }
    SetRemoveCacheFilesOnDestroy(true);

    // A third source reads the text back, which works only if the refused copy left the shared
    // cache file in place.
    ZVideoSnapshotDataSource reopened(QUuid::createUuid(), 1);
    reopened.Open(element);
    ZVideoSnapshotSet* set = reopened.GetSnapshotSet(Id(1));
    ASSERT_NE(set, nullptr);
    ZStoredString text;
    ASSERT_EQ(set->GetText(0, text), 0u);
    EXPECT_EQ(text.GetText(), QStringLiteral("kept.png"));
}

TEST_F(VideoSnapshotDataSourceTest, DestructionDeletesTheSetsAndThenAnnouncesTheSource)
{
    auto source = std::make_unique<ZVideoSnapshotDataSource>(QUuid::createUuid(), 1);
    source->CreateSnapshotSet(Id(1), 1);
    source->CreateSnapshotSet(Id(2), 2);
    // Leaves one live set and one kept for undo, as destruction has to clear both.
    source->DeleteSnapshotSet(Id(2), true);
    SetEvents events(*source);
    struct Gone : ZEventHandlerHost
    {
        void On(ZData::IDataSource&, ZData::ZDataSourceDeletedEventArgs& a)
        {
            log->push_back(a.mUndoable ? "source?" : "source");
        }
        std::vector<std::string>* log = nullptr;
    } gone;
    gone.log = &events.mLog;
    source->DataSourceDeleted.AddHandler(MakeDelegate(&gone, &Gone::On));
    source.reset();
    // The kept set goes first and raises only the video event, having left the measurement
    // earlier. The live set then raises both, and the source's own event follows once the sets are
    // gone, without undo. Both handlers are still alive at the reset.
    EXPECT_EQ(events.mLog, (Log{"v-2", "m-1", "v-1", "source"}));
}

TEST_F(VideoSnapshotDataSourceTest, TheRepositoryMakesItAndASavedExperimentBringsItBack)
{
    ZData::IVideoDataSource* video = mRepository->CreateVideoSnapshotDataSource(QStringLiteral("Camera"), 1);
    ASSERT_NE(video, nullptr);
    // Copied because the source is looked up by this id after reopening; the pointers taken before
    // that are not used again.
    const QUuid id = video->GetEUID();
    EXPECT_EQ(mRepository->GetVideoDataSource(id), video);
    EXPECT_EQ(video->GetLongName(), QStringLiteral("Camera"));
    EXPECT_TRUE(video->GetAuxiliaryState());
    ZData::IVideoSnapshotDataSource* snapshots = video->GetVideoSnapshotDataSource();
    ASSERT_NE(snapshots, nullptr);
    snapshots->CreateSnapshotSet(Id(1), 1);
    snapshots->CreateSnapshotSet(Id(2), 2);
    snapshots->GetSnapshotSet(Id(2))->AddSnapshot(0.5, QStringLiteral("b.png"));
    snapshots->GetSnapshotSet(Id(2))->AddSnapshot(1.25, QStringLiteral("c.png"));

    ASSERT_TRUE(SaveAndReopen());

    ZData::IVideoDataSource* reopened = mRepository->GetVideoDataSource(id);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetDataSourceType(), DataMeasSourceType::VideoSnapshot);
    EXPECT_EQ(reopened->GetLongName(), QStringLiteral("Camera"));
    ZData::IVideoSnapshotDataSource* back = reopened->GetVideoSnapshotDataSource();
    ASSERT_NE(back, nullptr);
    QList<QUuid> ids;
    back->GetDataSetIDs(ids, 13);
    EXPECT_EQ(ids, (QList<QUuid>{Id(1), Id(2)}));
    ZVideoSnapshotSet* set = back->GetSnapshotSet(Id(2));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetCount(), 2u);
    ZStoredString name;
    ZStoredValue time;
    // Reads the second snapshot, so a pass shows that the order survived and that name and time
    // still belong together.
    ASSERT_EQ(set->GetText(1, name), 0u);
    ASSERT_EQ(set->GetIndependentValue(1, time), 0u);
    EXPECT_EQ(name.GetText(), QStringLiteral("c.png"));
    EXPECT_EQ(time.GetValue(), 1.25);
}

TEST_F(VideoSnapshotDataSourceTest, TheRepositoryTakesItsCamerasThroughRunsReplayAndRunDeletion)
{
    // The data timer, whose replay control the cameras follow, is one of the recording classes.
    SourceClassKeeper keeper;
    // The classes must be registered before the reset, after which the repository has its replay
    // control.
    RegisterRecordingClasses(keeper);
    mRepository->Reset();
    ASSERT_NE(mRepository->GetReplayControl(), nullptr);
    auto* camera = new ZVideoSnapshotDataSource(QUuid::createUuid());
    mMeasurement.mSensor = &mSensor;
    ASSERT_TRUE(camera->AttachSensorMeasurement(&mMeasurement));
    mRepository->AddDataSource(camera);

    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), ZVideoSnapshotDataSource::kContinuousMode,
                                 0.0, false, 30.0);
    // Can be read while the collection is still running, since the continuous mode makes the set
    // at the begin.
    const QUuid runID = camera->GetLatestSnapshotSetId();
    ASSERT_FALSE(runID.isNull());
    EXPECT_EQ(camera->FindSnapshotSet(1, 1), camera->GetSnapshotSet(runID));
    EXPECT_TRUE(mRepository->HasRunData(1, 1));
    EXPECT_FALSE(mRepository->HasRunData(1, 2));
    mRepository->EndCollection();

    mRepository->BeginReplay(1);
    EXPECT_EQ(camera->GetReplaySet(), camera->GetSnapshotSet(runID));
    EXPECT_TRUE(camera->GetSnapshotSet(runID)->IsReplayActive());
    mRepository->EndReplay();
    EXPECT_EQ(camera->GetReplaySet(), nullptr);
    EXPECT_FALSE(camera->GetSnapshotSet(runID)->IsReplayActive());

    // Deleted with undo, so the undelete below brings the set back under the same id.
    mRepository->DeleteRun(runID, true, 0);
    EXPECT_EQ(camera->GetSnapshotSetCount(), 0);
    mRepository->UndeleteRun(runID);
    EXPECT_NE(camera->GetSnapshotSet(runID), nullptr);
    // Deleted for good this time: the undelete that follows finds nothing, and the count stays at
    // zero.
    mRepository->DeleteRun(runID, 0);
    mRepository->UndeleteRun(runID);
    EXPECT_EQ(camera->GetSnapshotSetCount(), 0);
}
