/*
 * Checks what an association lets through from a measurement to the container that owns it. A
 * World holds a measurement with the runs A and B, an association and a container that writes down
 * each call as a short text; a test chooses what to follow, acts on the measurement and compares
 * the texts in order. Later tests reach the association through its owners: time axes built over
 * sources, and a calculation fed by the repository's trial events. The association keeps a pointer
 * to its container, so the container has to outlive it.
 */
#include "core/events/ZDelegate.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZDataToken.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataSetContainer.h"
#include "data/api/ITrialMeasurement.h"
#include "data/api/MeasurementEventArgs.h"
#include "data/api/RepositoryEventArgs.h"
#include "data/measurements/ZDataAssociationContainer.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/calculated/ZDataParameterCalculationMeasurement.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFixture.h"
#include "../measurements/IndependentSourceFixture.h"
#include "../repository/RepositoryFixture.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DataAssociationTestFile {

using Notices = std::vector<std::string>;

// Notes every notification by name and, where it names one, by the data set's label.
class RecordingContainer : public ZDataAssociationContainer
{
public:
    // Turns a data set's id into the label written in the notices. This default gives no label, so
    // a container used without a World notes the bare event names.
    std::function<std::string(const QUuid&)> mLabel = [](const QUuid&) { return std::string(); };
    Notices mNotices;
    // What IsSettled answered at the moment of each scratch notice, in order of arrival.
    std::vector<bool> mSettledWhenTold;

    void OnAssociationBaseUnitChanged(ZDataAssociation&, ZData::ZUnitChangedEventArgs&) override
    {
        Note("base unit");
    }
    void OnAssociationUnitChanged(ZDataAssociation&, ZData::ZUnitChangedEventArgs&) override { Note("unit"); }
    void OnAssociationDataSetAdded(ZDataAssociation&, ZData::ZDataSetAddedEventArgs& args) override
    {
        Note("added", args.mID);
    }
    void OnAssociationDataSetDeleted(ZDataAssociation&, ZData::ZDataSetDeletedEventArgs& args) override
    {
        Note("deleted", args.mID);
    }
    void OnAssociationDataSetUndeleted(ZDataAssociation&, ZData::ZDataSetUndeletedEventArgs& args) override
    {
        Note("undeleted", args.mID);
    }
    void OnAssociationDataSetReplaced(ZDataAssociation& association,
                                      ZData::ZDataSetAddedEventArgs& args) override
    {
        // By the time the container is told, the association must already follow the new run, so a
        // container may look up the run from inside this call.
        EXPECT_EQ(association.GetDataSetID(), args.mID);
        Note("replaced", args.mID);
    }
    void OnAssociationTracksRunsChanged(ZDataAssociation&,
                                        ZData::ZDataSetsTrackRunsChangedEventArgs&) override
    {
        Note("tracks runs");
    }
    void OnAssociationSingletonValueChanged(ZDataAssociation&,
                                            ZData::ZDataSetSingletonValueChangedEventArgs& args) override
    {
        Note("singleton", args.mID);
    }
    void OnAssociationTrialEvent1(ZDataAssociation&, ZData::TrialEventArgs&) override { Note("trial 1"); }
    void OnAssociationTrialEvent3(ZDataAssociation&, ZData::TrialEventArgs&) override { Note("trial 3"); }
    void OnAssociationTrialEvent4(ZDataAssociation&, ZData::TrialEventArgs&) override { Note("trial 4"); }
    void OnAssociationSourceDeleted(ZDataAssociation&, ZData::ZDataSourceDeletedEventArgs&) override
    {
        Note("source deleted");
    }
    void OnAssociationSourceUndeleted(ZDataAssociation&, ZData::ZDataSourceUndeletedEventArgs&) override
    {
        Note("source undeleted");
    }
    void OnAssociationDataChanged(ZDataAssociation&, ZDataSet& dataSet,
                                  ZData::ZDataChangedEventArgs&) override
    {
        // Appended values arrive in this slot, while cleared ones arrive in
        // OnAssociationDataSetChanged, which is why the two note different words.
        Note("changed", dataSet.GetDataSetID());
    }
    void OnAssociationDataSetChanged(ZDataAssociation&, ZDataSet& dataSet,
                                     ZData::ZDataChangedEventArgs&) override
    {
        Note("cleared", dataSet.GetDataSetID());
    }
    void OnAssociationScratchBegun(ZDataAssociation& association, ZDataSet& dataSet) override
    {
        // Read before the notice is written, so the vector shows the state that the container
        // would see on being told.
        mSettledWhenTold.push_back(association.IsSettled());
        Note("scratch begun", dataSet.GetDataSetID());
    }
    void OnAssociationScratchEnded(ZDataAssociation& association, ZDataSet& dataSet) override
    {
        mSettledWhenTold.push_back(association.IsSettled());
        Note("scratch ended", dataSet.GetDataSetID());
    }

private:
    // A null id or an empty label leaves the name alone. With the id of run A, "changed" becomes
    // "changed A".
    void Note(const char* what, const QUuid& id = QUuid())
    {
        const std::string label = id.isNull() ? std::string() : mLabel(id);
        mNotices.push_back(label.empty() ? std::string(what) : std::string(what) + " " + label);
    }
};

// A measurement of runs that also raises trial events, under a source type of the test's choice.
class TrialSource : public ZSenseAndControlMeasurement, public ZData::ITrialMeasurement
{
public:
    // The type alters nothing but the answer of GetDataSourceType. The trial events exist under
    // each type, so a test can show that the association goes by the type and not by the
    // interface.
    explicit TrialSource(int32_t type)
        : ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1), mType(type)
    {
    }
    int32_t GetDataSourceType() const override { return mType; }
    ZData::IDataMeasurement* GetDataMeasurement() override { return this; }
    // No trial data is kept, since the tests need nothing but the events.
    ZData::ITrialInfo* GetTrialDataInfo(const QUuid&) override { return nullptr; }
    void GetTrialDataInfos(QList<ZData::ITrialInfo*>&) override {}

private:
    int32_t mType;
};

// A measurement with labelled runs, a recording container and an association over them.
class World
{
public:
    // Starts with run A as number 1 and run B as number 2. The association is not attached yet, so
    // making these runs leaves no notices.
    explicit World(int32_t type = DataMeasSourceType::SenseAndControl)
        : mSource(std::make_unique<TrialSource>(type))
    {
        // The lambda keeps a pointer to this World, which therefore must stay where it was built.
        mContainer.mLabel = [this](const QUuid& id) { return Label(id); };
        AddRun("A", 1);
        AddRun("B", 2);
    }
    ~World()
    {
        // The association goes before its measurement, as containers let them go.
        mAssociation.reset();
    }

    // A given id lets a test follow a run before it exists; without one the run gets a fresh id.
    // The group number matters only to tests that follow by number.
    QUuid AddRun(const std::string& label, int32_t run, const QUuid& given = QUuid())
    {
        // Labelled first: the run is announced while it is made.
        const QUuid id = given.isNull() ? QUuid::createUuid() : given;
        mLabels[id] = label;
        return AddSourceRun(*mSource, run, {}, id);
    }
    // An unknown label gives the null id, which SetDataSetID takes as following every run, so a
    // misspelt label does not fail by itself.
    QUuid Id(const std::string& label) const
    {
        for (const auto& entry : mLabels) {
            if (entry.second == label) {
                return entry.first;
            }
        }
        return QUuid();
    }
    // The result is dereferenced unchecked: the label must name a run that the measurement holds
    // at that moment.
    ZDataSet& Run(const std::string& label) { return *mSource->GetDataSet(Id(label)); }
    std::string Label(const QUuid& id) const
    {
        const auto found = mLabels.find(id);
        // An id without a label shows up as "?", so a notice about an unexpected run stands out in
        // the comparison.
        return found != mLabels.end() ? found->second : std::string("?");
    }
    // Attaches to the source, following one labelled run or, for an empty label, every run.
    void Follow(const std::string& label, int32_t groupNumber = 0)
    {
        // The group number is in place before the association starts listening. The id comes last,
        // and since Detach clears it, this method also serves to attach a second time.
        mAssociation->SetFollowGroupNumber(groupNumber);
        mAssociation->Attach(mSource.get());
        mAssociation->SetDataSetID(label.empty() ? QUuid() : Id(label));
    }
    // The same point is added on each call, because only the resulting notice counts.
    void Append(const std::string& label)
    {
        EXPECT_EQ(Run(label).AppendValue(ZStoredValue(1.0), ZStoredValue(2.0)), 0u);
    }
    // Raises the set's event by hand without touching its values, which lets the test choose the
    // recorded flag freely.
    static void RaiseChange(ZDataSet& dataSet, bool recorded)
    {
        ZData::ZDataChangedEventArgs args(0, 0, DataChangeKind::Appended);
        args.IsRecordedData = recorded;
        dataSet.mDataSetChangedEvent.Raise(dataSet, args);
    }

    // Held by pointer so that a test can destroy the measurement while the association is still
    // alive.
    std::unique_ptr<TrialSource> mSource;
    std::map<QUuid, std::string> mLabels;
    RecordingContainer mContainer;
    // Declared after the container it points to, so it is destroyed first.
    std::unique_ptr<ZDataAssociation> mAssociation = std::make_unique<ZDataAssociation>(&mContainer);
};

class DataAssociationTest : public StorageTest
{
};

// What the container hears, by what the association follows and what happens to the measurement.
TEST_F(DataAssociationTest, WhatItFollowsDecidesWhatTheContainerHears)
{
    // The action runs after the association has been attached, and the expected list has to match
    // in content, number and order.
    struct Case
    {
        const char* name;
        std::string follow; // a run's label; empty: every run
        int32_t groupNumber;
        std::function<void(World&)> act;
        Notices expected;
    };
    const std::vector<Case> cases = {
        {"every run: a new run is announced, then heard",
         "",
         0,
         [](World& w) {
             // The new run must be hooked up as well as announced: its own append is heard just
             // like that of A, which was there from the start.
             w.AddRun("C", 3);
             w.Append("C");
             w.Append("A");
         },
         {"added C", "changed C", "changed A"}},
        {"one run: another new run is neither announced nor heard",
         "A",
         0,
         [](World& w) {
             // With one run followed, the container does not even get an "added" for C, and B
             // stays silent although it was present when the association was attached.
             w.AddRun("C", 3);
             w.Append("C");
             w.Append("B");
             w.Append("A");
         },
         {"changed A"}},
        {"group number: the matching new run takes over from the one followed",
         "A",
         3,
         [](World& w) {
             // C has number 3, the number looked for, so the followed id moves from A to C. The
             // container hears "replaced" instead of "added", and the append to A after that goes
             // unheard.
             w.AddRun("C", 3);
             w.Append("A");
             w.Append("C");
         },
         {"replaced C", "changed C"}},
        {"group number: a run of another number changes nothing",
         "A",
         4,
         [](World& w) {
             // Number 3 does not match 4: A stays the followed run, and nothing is said about C.
             w.AddRun("C", 3);
             w.Append("A");
         },
         {"changed A"}},
        {"group number: following every run, a matching run is only added",
         "",
         3,
         [](World& w) { w.AddRun("C", 3); },
         {"added C"}},
        {"an unfollowed run's deletion is announced all the same",
         "A",
         0,
         [](World& w) { w.mSource->DeleteDataSet(w.Id("B"), true); },
         {"deleted B"}},
        {"a followed run deleted and undeleted is heard again, once",
         "A",
         0,
         [](World& w) {
             // The lone "changed A" at the end proves that the undeleted run is hooked up once; a
             // second subscription would note it twice.
             w.mSource->DeleteDataSet(w.Id("A"), true);
             w.mSource->UndeleteDataSet(w.Id("A"));
             w.Append("A");
         },
         {"deleted A", "undeleted A", "changed A"}},
        {"an unfollowed run undeleted stays unheard",
         "A",
         0,
         [](World& w) {
             // Deletions are announced for all runs but undeletions just for followed ones, so B
             // yields a "deleted" without a matching "undeleted".
             w.mSource->DeleteDataSet(w.Id("B"), true);
             w.mSource->UndeleteDataSet(w.Id("B"));
             w.Append("B");
         },
         {"deleted B"}},
        {"a followed id the measurement lacks is heard once such a run arrives",
         "",
         0,
         [](World& w) {
             // The id is chosen before any run has it. Until the run arrives nothing is followed,
             // so the append to A is not heard, and the association must hook up L when it is
             // added.
             const QUuid later = QUuid::createUuid();
             w.mAssociation->SetDataSetID(later);
             w.Append("A");
             w.AddRun("L", 5, later);
             w.Append("L");
         },
         {"added L", "changed L"}},
        {"setting the same id again changes nothing; the null id follows every run",
         "A",
         0,
         [](World& w) {
             // Choosing the same id again must not subscribe a second time, or the next append
             // would be noted twice.
             w.mAssociation->SetDataSetID(w.Id("A"));
             w.Append("A");
             w.Append("B");
             // From here on B is heard as well, without attaching again.
             w.mAssociation->SetDataSetID(QUuid());
             w.Append("B");
         },
         {"changed A", "changed B"}},
        {"cleared values: only of the followed run",
         "",
         0,
         [](World& w) {
             // Both appends are heard because each run is still followed. After the choice narrows
             // to A, clearing B is silent, and clearing A gives "cleared" without an extra
             // "changed".
             w.Append("A");
             w.Append("B");
             w.mAssociation->SetDataSetID(w.Id("A"));
             w.Run("B").ClearData();
             w.Run("A").ClearData();
         },
         {"changed A", "changed B", "cleared A"}},
        {"measurement-wide notices pass whatever is followed",
         "A",
         0,
         [](World& w) {
             // The notice names B while A is followed: it is raised by the measurement and not by
             // a run, so the choice of run does not filter it.
             ZData::ZDataSetSingletonValueChangedEventArgs value(w.Id("B"), 1, 1, nullptr, nullptr);
             w.mSource->DataSetSingletonValueChanged.Raise(*w.mSource, value);
             ZData::ZDataSetsTrackRunsChangedEventArgs tracks(false);
             w.mSource->DataSetsTrackRunsChanged.Raise(*w.mSource, tracks);
         },
         {"singleton B", "tracks runs"}},
        {"a detached association hears nothing",
         "",
         0,
         [](World& w) {
             // Afterwards the test touches each source of notices in turn: a run's values, a new
             // run, a deletion and the unit.
             w.mAssociation->Detach();
             w.Append("A");
             w.AddRun("C", 3);
             w.mSource->DeleteDataSet(w.Id("B"), true);
             w.mSource->SetUnit(UnitCode::Milliseconds);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh World for each row keeps runs, labels and notices of one case out of the next.
        World world;
        world.Follow(c.follow, c.groupNumber);
        c.act(world);
        EXPECT_EQ(world.mContainer.mNotices, c.expected);
    }
}

// Lookups by id go to the measurement and are not limited to the followed run: with A followed, B
// is found too.
TEST_F(DataAssociationTest, TheFollowedRunAndTheLookupsGoWithTheMeasurement)
{
    World world;
    ZDataAssociation& association = *world.mAssociation;
    world.Follow("A");
    EXPECT_EQ(association.GetFollowedDataSet(), &world.Run("A"));
    EXPECT_EQ(association.GetDataSet(world.Id("B")), &world.Run("B"));
    EXPECT_EQ(association.GetDataSet(QUuid::createUuid()), nullptr);
    QList<QUuid> ids;
    association.GetDataSetIDs(ids, ZData::IDataSetContainer::kAllDataSets);
    EXPECT_EQ(ids, (QList<QUuid>{world.Id("A"), world.Id("B")}));

    // The null id means every run, so there is no single followed run to return.
    association.SetDataSetID(QUuid());
    EXPECT_TRUE(association.FollowsAll());
    EXPECT_EQ(association.GetFollowedDataSet(), nullptr);

    // Detaching drops the measurement and the chosen id together, so nothing of the old choice can
    // be looked up afterwards.
    association.Detach();
    EXPECT_EQ(association.GetMeasurement(), nullptr);
    EXPECT_TRUE(association.GetDataSetID().isNull());
    EXPECT_EQ(association.GetDataSet(world.Id("A")), nullptr);
    // The list still holds A and B from the call above, so an empty result shows that it is
    // cleared even when there is no measurement to ask.
    association.GetDataSetIDs(ids, ZData::IDataSetContainer::kAllDataSets);
    EXPECT_TRUE(ids.isEmpty());
    // Attached again after the detach, it follows the new choice.
    world.Follow("B");
    EXPECT_EQ(association.GetFollowedDataSet(), &world.Run("B"));
}

// Recorded values pass only with the forward-all flag; edits always do.
TEST_F(DataAssociationTest, TheForwardAllFlagLetsRecordedChangesThrough)
{
    struct Case
    {
        bool forwardAll;
        bool recorded;
        bool heard;
    };
    // Of the four combinations just one is held back: a recorded change while the flag is off.
    for (const Case& c : std::vector<Case>{
             {false, false, true}, {false, true, false}, {true, false, true}, {true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "forward all " << c.forwardAll << ", recorded " << c.recorded);
        World world;
        world.Follow("A");
        world.mAssociation->SetForwardAllDataChanges(c.forwardAll);
        World::RaiseChange(world.Run("A"), c.recorded);
        EXPECT_EQ(world.mContainer.mNotices, c.heard ? Notices{"changed A"} : Notices{});
    }
}

// The association is unsettled from the start of the followed run's segment to its end. The two
// notices carry the new state already: false for the start, true for the end.
TEST_F(DataAssociationTest, AScratchSegmentUnsettlesTheAssociationUntilItEnds)
{
    World world;
    world.Follow("A");
    ZDataAssociation& association = *world.mAssociation;
    EXPECT_TRUE(association.IsSettled());
    // From here until the matching end the segment of A is open; the one of B in between must
    // neither settle the association nor reach the container.
    world.Run("A").BeginScratchSegment();
    EXPECT_FALSE(association.IsSettled());
    // Another run's scratch segment is not the followed one's.
    world.Run("B").BeginScratchSegment();
    world.Run("B").EndScratchSegment();
    EXPECT_FALSE(association.IsSettled());
    world.Run("A").EndScratchSegment();
    EXPECT_TRUE(association.IsSettled());
    EXPECT_EQ(world.mContainer.mNotices, (Notices{"scratch begun A", "scratch ended A"}));
    // The flag is set before the container is told.
    EXPECT_EQ(world.mContainer.mSettledWhenTold, (std::vector<bool>{false, true}));
}

TEST_F(DataAssociationTest, UnitChangesArriveInTheirOwnSlots)
{
    struct Case
    {
        const char* name;
        // True puts a custom unit on the measurement before the association attaches, so that step
        // itself is not noted.
        bool customUnitFirst;
        Notices expected;
    };
    for (const Case& c :
         std::vector<Case>{{"a plain unit change", false, {"unit"}},
                           {"leaving a custom unit moves the base unit", true, {"base unit", "unit"}}}) {
        SCOPED_TRACE(c.name);
        World world;
        if (c.customUnitFirst) {
            world.mSource->SetCustomUnitString(QStringLiteral("blobs"), false);
        }
        world.Follow("A");
        // Leaving the custom unit changes the base unit too, and that notice comes first. Without
        // a custom unit the base unit stays and one notice is enough.
        world.mSource->SetUnit(UnitCode::Milliseconds);
        EXPECT_EQ(world.mContainer.mNotices, c.expected);
    }
}

TEST_F(DataAssociationTest, TrialEventsPassOnlyFromTrialParameterMeasurements)
{
    struct Case
    {
        // The measurement raises the same events in each row; the reported source type alone
        // decides whether they pass.
        int32_t type;
        Notices expected;
    };
    for (const Case& c :
         std::vector<Case>{{DataMeasSourceType::TrialParameter, {"trial 1", "trial 3", "trial 4"}},
                           {DataMeasSourceType::TrialParameterCalculation, {"trial 1", "trial 3", "trial 4"}},
                           {DataMeasSourceType::SenseAndControl, {}}}) {
        SCOPED_TRACE(c.type);
        World world(c.type);
        world.Follow("A");
        ZData::TrialEventArgs args(QUuid::createUuid(), 1, 0, false);
        ZData::ITrialMeasurement& trials = *world.mSource;
        // Six events are raised and three get through, in this order: created as trial 1, deleted
        // as trial 3, restored as trial 4. The notice before the deletion and the two about runs
        // are dropped.
        for (auto* event : {&trials.TrialCreated, &trials.TrialDeleting, &trials.TrialDeleted,
                            &trials.TrialRestored, &trials.TrialRunAdded, &trials.TrialRunRemoved}) {
            event->Raise(trials, args);
        }
        EXPECT_EQ(world.mContainer.mNotices, c.expected);
        // Detached, nothing passes any more.
        world.mContainer.mNotices.clear();
        world.mAssociation->Detach();
        // One event is enough here, because it was among those passed on while the association was
        // attached.
        trials.TrialCreated.Raise(trials, args);
        EXPECT_TRUE(world.mContainer.mNotices.empty());
    }
}

// An undoable deletion keeps the association attached, so that the undo finds it listening; a
// final one detaches it before the container hears of it.
TEST_F(DataAssociationTest, TheMeasurementsDeletionReachesTheContainer)
{
    World world;
    world.Follow("");
    ZData::ZDataSourceDeletedEventArgs undoable(world.mSource.get(), true);
    // Raised by hand, so the measurement is still there afterwards, as it would be while a
    // deletion can be undone.
    world.mSource->DataSourceDeleted.Raise(*world.mSource, undoable);
    EXPECT_EQ(world.mAssociation->GetMeasurement(), world.mSource.get());
    ZData::ZDataSourceUndeletedEventArgs undeleted(world.mSource.get());
    world.mSource->DataSourceUndeleted.Raise(*world.mSource, undeleted);
    // The append after the undo shows that the runs are still being listened to, without attaching
    // again.
    world.Append("A");
    EXPECT_EQ(world.mContainer.mNotices, (Notices{"source deleted", "source undeleted", "changed A"}));

    world.mContainer.mNotices.clear();
    // Destroying the measurement deletes its runs first, so their notices come before the one for
    // the source. The association must have let go by then, or its pointer would dangle.
    world.mSource.reset();
    EXPECT_EQ(world.mContainer.mNotices, (Notices{"deleted A", "deleted B", "source deleted"}));
    EXPECT_EQ(world.mAssociation->GetMeasurement(), nullptr);
}

// ---- Through the measurements that own associations ----

using TestTime = WithSourceTable<ZTimeMeasurement>;

// Names one run of one source, in the form that an axis takes to associate a data set.
ZDataToken Token(const ZSenseAndControlMeasurement& source, const QUuid& dataSetId)
{
    return ZDataToken(source.GetEUID(), dataSetId, DataMeasSourceType::SenseAndControl, 0);
}

// A time axis over two sources whose runs share an id (a calculation's data sets take its input's
// ids): deleting the run at the source it does not follow there leaves the axis of the other.
TEST_F(DataAssociationTest, AnIndependentMeasurementDeletesOnlyWhatItsAssociationFollows)
{
    struct Case
    {
        const char* name;
        // Picks the source at which the shared id is deleted: true for the first, whose run the
        // axis follows under that id, false for the second.
        bool atFollowedSource;
        bool axisKept;
    };
    for (const Case& c : std::vector<Case>{{"deleted where it is followed", true, false},
                                           {"deleted where it is not followed", false, true}}) {
        SCOPED_TRACE(c.name);
        SampledSource first(1, false);
        SampledSource second(1, false);
        const QUuid shared = AddSourceRun(first, 1, {0.0, 0.5, 1.0});
        // The second source gets a run with the same id but other points, so a mix-up of the two
        // would show in the axis.
        AddSourceRun(second, 1, {0.0, 0.25}, shared);
        // Associating this run makes the axis listen to the second source at all. Deletions of
        // unfollowed runs are announced too, so the deletion of the shared id there does reach the
        // axis, which has to tell the two sources apart.
        const QUuid own = AddSourceRun(second, 2, {0.0, 0.1});
        TestTime axis(QUuid::createUuid(), false);
        // Tokens carry ids, not pointers; this table leads from an id to its source.
        axis.mSources[first.GetEUID()] = &first;
        axis.mSources[second.GetEUID()] = &second;
        axis.AssociateDataSet(Token(first, shared));
        axis.AssociateDataSet(Token(second, own));
        ASSERT_NE(axis.GetDataSet(shared), nullptr);
        ASSERT_NE(axis.GetDataSet(own), nullptr);

        // Taken before the deletion, to show below that the axis lost no points.
        const uint32_t count = axis.GetDataSet(shared)->GetCount();
        (c.atFollowedSource ? first : second).DeleteDataSet(shared, true);
        // Looked up again, because the axis may have deleted its data set in the meantime.
        ZDataSet* kept = axis.GetDataSet(shared);
        EXPECT_EQ(kept != nullptr, c.axisKept);
        EXPECT_NE(axis.GetDataSet(own), nullptr);
        // The second condition keeps a failed expectation above from turning into a null access
        // here.
        if (c.axisKept && kept != nullptr) {
            // Still the followed run's axis, and still growing with it.
            EXPECT_EQ(kept->GetCount(), count);
            // One point more in the first source's run must make the axis one point longer.
            EXPECT_EQ(first.GetDataSet(shared)->AppendValue(ZStoredValue(1.5), ZStoredValue(3.0)), 0u);
            EXPECT_EQ(kept->GetCount(), count + 1);
        }
    }
}

// The time axis of a run in a scratch segment ends its own segment only once every association
// is settled again.
TEST_F(DataAssociationTest, AnIndependentMeasurementFollowsTheScratchSegmentsOfItsRuns)
{
    // There is a single run here, so its segment alone decides when the axis is settled.
    SampledSource source(1, false);
    const QUuid run = AddSourceRun(source, 1, {0.0, 0.5});
    TestTime axis(QUuid::createUuid(), false);
    axis.mSources[source.GetEUID()] = &source;
    axis.AssociateDataSet(Token(source, run));
    ZDataSet* own = axis.GetDataSet(run);
    ASSERT_NE(own, nullptr);
    int begun = 0;
    int ended = 0;
    // Counts through a pointer, so one type serves both events, with one object for each.
    struct Counter : ZEventHandlerHost
    {
        int* count;
        void On(ZDataSet&) { ++*count; }
    } onBegun, onEnded;
    onBegun.count = &begun;
    onEnded.count = &ended;
    own->mDataSetFrameStartedEvent.AddHandler(MakeDelegate(&onBegun, &Counter::On));
    own->mDataSetFrameCompletedEvent.AddHandler(MakeDelegate(&onEnded, &Counter::On));

    // Beginning the segment on the source's run must begin one on the axis's own data set, and
    // ending it must end that one, each exactly once.
    source.GetDataSet(run)->BeginScratchSegment();
    EXPECT_EQ(begun, 1);
    source.GetDataSet(run)->EndScratchSegment();
    EXPECT_EQ(ended, 1);
}

// The repository's trial control reaches the container through a trial-parameter calculation: a
// new trial, the deletion of a trial (not the notice before it) and its undo.
class DataAssociationRepositoryTest : public RepositoryTest
{
};

TEST_F(DataAssociationRepositoryTest, TrialsOfTheRepositoryReachTheContainer)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    ASSERT_NE(parameters, nullptr);
    // Created before the association is attached, so this trial is not among the notices.
    mRepository->CreateTrial(1, QStringLiteral("One"));
    ZDataParameterCalculationMeasurement trials(QUuid::createUuid(),
                                                DataMeasSourceType::TrialParameterCalculation);
    ASSERT_EQ(parameters->AddTrialParameter(trials.GetEUID(), QStringLiteral("Calc"), 0), 0);
    // Calculation and container are both declared before the association, which is therefore
    // destroyed first.
    RecordingContainer container;
    ZDataAssociation association(&container);
    association.Attach(&trials);
    association.SetDataSetID(QUuid());

    // The id is kept for the undo: deletion takes the trial's number, undeletion its id.
    const QUuid second = mRepository->CreateTrial(2, QStringLiteral("Two"));
    mRepository->DeleteTrial(2, true);
    mRepository->UndeleteTrial(second);
    // Creation gives trial 1, deletion trial 3 and the undo trial 4. Trial 2 for the notice before
    // the deletion would have no slot in the container.
    EXPECT_EQ(container.mNotices, (Notices{"trial 1", "trial 3", "trial 4"}));
}

// An index measurement holds no data sets of its own: only its measurement-wide events are followed.
TEST_F(DataAssociationRepositoryTest, AnIndexMeasurementGivesItsEventsButNoDataSets)
{
    // Attaching works although there are no runs to follow, so the association must cope with a
    // measurement that yields no data sets.
    ZIndexMeasurement index(QUuid::createUuid(), false);
    RecordingContainer container;
    ZDataAssociation association(&container);
    association.Attach(&index);
    // The id is accepted without complaint, yet both the followed run and a lookup by this id come
    // back null.
    association.SetDataSetID(FixedIds::kIndexDataSetID);
    EXPECT_EQ(association.GetMeasurement(), &index);
    EXPECT_EQ(association.GetFollowedDataSet(), nullptr);
    EXPECT_EQ(association.GetDataSet(FixedIds::kIndexDataSetID), nullptr);
    QList<QUuid> ids;
    association.GetDataSetIDs(ids, ZData::IDataSetContainer::kAllDataSets);
    EXPECT_TRUE(ids.isEmpty());
    // Raised by hand, as are the tracks-runs arguments below, since the test is about passing the
    // events on and not about what causes them.
    ZData::ZUnitChangedEventArgs unit(0, 1, false);
    index.UnitChanged.Raise(index, unit);
    ZData::ZDataSetsTrackRunsChangedEventArgs tracks(false);
    index.DataSetsTrackRunsChanged.Raise(index, tracks);
    EXPECT_EQ(container.mNotices, (Notices{"unit", "tracks runs"}));
}

} // namespace DataAssociationTestFile
