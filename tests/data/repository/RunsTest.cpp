/*
 * Checks how a repository handles runs and trials: creating, naming, moving and deleting them, and
 * answering questions about the data recorded in them. A test acts through the fixture's
 * repository, then reads the outcome back from the parameter manager, from the data sets of
 * registered measurements, or from the events noted by a listener. Most measurements here are
 * typed-in ones, some answering as another kind, so that no hardware is needed. Run rows live in
 * the parameter manager while values live in data sets, and the run id joins the two. Ids must
 * therefore match on both sides before a check means anything.
 */
#include "core/events/ZEventHandlerHost.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "hardware/api/ISensor.h"
#include "RepositoryFixture.h"

#include <QVariantMap>

#include <cmath>
#include <vector>

namespace {

// Typed-in data that answers as another kind of measurement: a sensor or a run parameter.
class KindStandIn : public ZUserEnteredDataMeasurement
{
public:
    explicit KindStandIn(int32_t kind)
        : ZUserEnteredDataMeasurement(QUuid::createUuid(), kNumberStorage, 2, true, true), mKind(kind)
    {
    }
    // This override is what makes the repository sort the source under another kind, while
    // recording and data sets still work as in the base class.
    int32_t GetDataSourceType() const override { return mKind; }

private:
    int32_t mKind;
};

// Sensor with fixed answers for CreateRunRecord. Its members are public so that a test can look up
// the recorded period under mID.
class FakeSensor : public Halyx::ISensor
{
public:
    FakeSensor(double period, bool timing) : mPeriod(period), mTiming(timing) {}
    QString GetName() const override { return QStringLiteral("Probe"); }
    QUuid GetEUID() const override { return mID; }
    bool IsDigitalTimingSensor() const override { return mTiming; }
    // The non-effective period is an impossible -1.0, so a record built from the wrong one of the
    // two shows up in the stored periods.
    double GetSamplePeriod(bool effective) const override { return effective ? mPeriod : -1.0; }

    // Fresh for each object, because the recorded periods are keyed by this id as a string and two
    // sensors must not share a key.
    QUuid mID = QUuid::createUuid();
    double mPeriod;
    bool mTiming;
};

// Notes the trial events, each as {trial number, keep-for-undo flag}, and the run moves.
class TrialEvents : public ZEventHandlerHost
{
public:
    // The trial id is kept out of the note, so expected lists can be written as plain literals
    // such as {"added", 5, false}.
    struct Note
    {
        const char* event;
        int32_t number;
        bool keep;
        bool operator==(const Note& other) const
        {
            // Wrapping the text in QByteArray compares characters. Comparing the two const char
            // pointers directly would depend on whether equal literals share an address.
            return QByteArray(event) == other.event && number == other.number && keep == other.keep;
        }
    };

    // Only what happens after this call is noted. Call it before the first action when creations
    // matter, or after the setup steps to leave them out.
    void Watch(ZDataRepository& repository)
    {
        repository.TrialAdded.AddHandler(MakeDelegate(this, &TrialEvents::OnAdded));
        repository.TrialDeleting.AddHandler(MakeDelegate(this, &TrialEvents::OnDeleting));
        repository.TrialDeleted.AddHandler(MakeDelegate(this, &TrialEvents::OnDeleted));
        repository.RunMovedToTrial.AddHandler(MakeDelegate(this, &TrialEvents::OnMoved));
    }
    void OnAdded(ZData::IRepository&, ZData::TrialEventArgs& args) { Add("added", args); }
    void OnDeleting(ZData::IRepository&, ZData::TrialEventArgs& args) { Add("deleting", args); }
    void OnDeleted(ZData::IRepository&, ZData::TrialEventArgs& args) { Add("deleted", args); }
    void OnMoved(ZData::IRepository&, ZData::ZRunMovedToTrialEventArgs& args)
    {
        // The order is run, previous trial, new trial: moving run 4 from no trial to trial 2 gives
        // {4, 0, 2}.
        mMoves.push_back({args.mRunNumber, args.mPreviousTrialNumber, args.mTrialNumber});
    }

    // mNotes and mIDs grow together in Add, so the same index in both describes the same event.
    std::vector<Note> mNotes;
    std::vector<QUuid> mIDs;
    std::vector<std::vector<int32_t>> mMoves;

private:
    void Add(const char* event, const ZData::TrialEventArgs& args)
    {
        mNotes.push_back({event, args.mTrialNumber, args.mKeepForUndo});
        mIDs.push_back(args.mTrialID);
    }
};

} // namespace

class RunsTest : public RepositoryTest
{
protected:
    // The base step must come first, as it prepares the repository used here. A failed assertion
    // in SetUp makes GoogleTest skip the test body, so tests can use mRuns without checking it.
    void SetUp() override
    {
        RepositoryTest::SetUp();
        mRuns = ZDataParameterManager::GetInstance();
        ASSERT_NE(mRuns, nullptr);
    }

    // Registered with the repository, which owns it from then on.
    template <class Measurement> Measurement* Register(Measurement* measurement)
    {
        mRepository->AddDataSource(measurement);
        return measurement;
    }
    // followsRuns is the only setting that varies between tests; the storage and the remaining
    // arguments stay fixed.
    ZUserEnteredDataMeasurement* Typed(bool followsRuns)
    {
        return Register(new ZUserEnteredDataMeasurement(
            QUuid::createUuid(), ZUserEnteredDataMeasurement::kNumberStorage, 2, followsRuns, true));
    }
    // A run row and the measurement's data set of that run (group kind 1), holding the values.
    static ZDataSet* Record(ZDataMeasurement& measurement, const QUuid& runID, int32_t number,
                            const std::vector<double>& values)
    {
        // Opening and at once closing a recording is enough to make the data set for the run. The
        // values are added afterwards, directly to the set. The result can be null, so callers
        // assert on it.
        measurement.BeginRecordingWithoutStream(runID, 1, number, 0);
        measurement.EndRecordingWithoutLimit();
        ZDataSet* dataSet = measurement.GetDataSet(runID);
        if (dataSet != nullptr) {
            for (double value : values) {
                // The count before the append serves as the independent value, so points are
                // numbered from 0: {2.5, 3.5} is stored as (0, 2.5) and (1, 3.5).
                dataSet->AppendValue(ZStoredValue(double(dataSet->GetCount())), ZStoredValue(value));
            }
        }
        return dataSet;
    }
    // The manager's own result is ignored. If it writes nothing, the invalid QVariant converts to
    // an empty string, 0 or an empty map, which is what the checks for absent values rely on.
    QVariant RunValue(const QUuid& runID, const QUuid& parameter) const
    {
        QVariant value;
        mRuns->GetRunParameterValue(value, runID, parameter);
        return value;
    }
    QVariant TrialValue(const QUuid& trialID, const QUuid& parameter) const
    {
        QVariant value;
        mRuns->GetTrialParameterValue(value, trialID, parameter);
        return value;
    }

    ZDataParameterManager* mRuns = nullptr;
};

// Trial numbers are unique and start at 1. A refused creation returns a null id, leaves the
// existing trial's name alone and raises no event.
TEST_F(RunsTest, ATrialNumberIsCreatedOnceAndOnlyFromOne)
{
    TrialEvents events;
    events.Watch(*mRepository);
    const QUuid first = mRepository->CreateTrial(5, QStringLiteral("Warm"));
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(mRepository->TrialExists(5));
    EXPECT_EQ(TrialValue(first, FixedIds::kTrialNameParameterID).toString(), QStringLiteral("Warm"));

    // A number below the highest lands in number order; a taken or non-positive number makes nothing.
    EXPECT_FALSE(mRepository->CreateTrial(2, QStringLiteral("Cold")).isNull());
    // 5 and 2 are taken by now, while 0 and -1 are out of range; the four attempts must fail
    // alike.
    for (int32_t number : {5, 2, 0, -1}) {
        SCOPED_TRACE(number);
        EXPECT_TRUE(mRepository->CreateTrial(number, QStringLiteral("Again")).isNull());
    }
    EXPECT_FALSE(mRepository->TrialExists(0));
    EXPECT_FALSE(mRepository->TrialExists(-1));
    EXPECT_EQ(mRuns->GetTrialNumbers(), (QVector<int32_t>{2, 5}));
    EXPECT_EQ(TrialValue(first, FixedIds::kTrialNameParameterID).toString(), QStringLiteral("Warm"));
    // Six calls but two notes, in order of creation rather than of number.
    EXPECT_EQ(events.mNotes, (std::vector<TrialEvents::Note>{{"added", 5, false}, {"added", 2, false}}));
    EXPECT_EQ(events.mIDs.front(), first);
}

TEST_F(RunsTest, DeletingATrialAnnouncesItBeforeAndAfter)
{
    TrialEvents events;
    const QUuid id = mRepository->CreateTrial(1, QStringLiteral("One"));
    // Watching starts after the creation, so the notes hold nothing but what the deletions raise.
    events.Watch(*mRepository);
    // No trial 7 exists, and deleting a missing number must stay silent instead of announcing a
    // deletion that never happens.
    mRepository->DeleteTrial(7, true);
    EXPECT_TRUE(events.mNotes.empty());

    mRepository->DeleteTrial(1, true);
    EXPECT_FALSE(mRepository->TrialExists(1));
    EXPECT_EQ(events.mNotes, (std::vector<TrialEvents::Note>{{"deleting", 1, true}, {"deleted", 1, true}}));
    // Both events carry the id, so a handler can still identify the trial once its row is gone.
    EXPECT_EQ(events.mIDs, (std::vector<QUuid>{id, id}));
    // Kept for undo: the row comes back under the same id.
    mRuns->RestoreTrial(id);
    EXPECT_TRUE(mRepository->TrialExists(1));
}

// A move reports its outcome as a number, with 0 for success. The event must follow success only,
// or listeners would react to moves that were refused.
TEST_F(RunsTest, MovingARunRaisesAnEventOnlyWhenItMoved)
{
    TrialEvents events;
    events.Watch(*mRepository);
    mRepository->CreateTrial(1, QStringLiteral("One"));
    const QUuid second = mRepository->CreateTrial(2, QStringLiteral("Two"));
    const QUuid run = QUuid::createUuid();
    // Creating trials does not make one current, so the run starts outside them; that is why the
    // event below names 0 as the previous trial.
    mRepository->CreateRunRecord({}, run, 4, QStringLiteral("Run"), 1);

    EXPECT_EQ(mRepository->MoveRunToTrial(4, 2), 0);
    EXPECT_EQ(QUuid(RunValue(run, FixedIds::kTrialIDParameterID).toString()), second);
    EXPECT_EQ(mRuns->GetRunsOfTrial(2), QVector<int32_t>{4});
    // Results of refusals: 3 when the run is already in that trial, 5 when the run does not exist
    // (9), 6 when the trial does not exist (8, 0 and -2).
    const struct
    {
        int32_t run;
        int32_t trial;
        int32_t result;
    } refused[] = {{4, 2, 3}, {9, 2, 5}, {4, 8, 6}, {4, 0, 6}, {4, -2, 6}};
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.run << " to " << c.trial);
        EXPECT_EQ(mRepository->MoveRunToTrial(c.run, c.trial), c.result);
    }
    // Five refused moves follow the successful one, yet a single event is on record.
    EXPECT_EQ(events.mMoves, (std::vector<std::vector<int32_t>>{{4, 0, 2}}));
}

// A run row is found by id first and by number second: a known id is updated in place, while a new
// id on a used number replaces the old row.
TEST_F(RunsTest, ARunRecordKeepsItsNumberNameKindAndSamplePeriods)
{
    FakeSensor sampled(0.05, false);
    FakeSensor timing(0.5, true);
    const QUuid run = QUuid::createUuid();
    // A null entry between the sensors must be skipped. The digital timing sensor is left out of
    // the periods too, so of three entries just one key remains.
    mRepository->CreateRunRecord({&sampled, nullptr, &timing}, run, 3, QStringLiteral("Pendulum"), 2);

    EXPECT_EQ(mRuns->GetRunId(3), run);
    EXPECT_EQ(RunValue(run, FixedIds::kRunNameParameterID).toString(), QStringLiteral("Pendulum"));
    EXPECT_EQ(RunValue(run, FixedIds::kModeParameterID).toInt(), 2);
    const QVariantMap periods = RunValue(run, FixedIds::kRatesParameterID).toMap();
    EXPECT_EQ(periods.keys(), QStringList{sampled.mID.toString()});
    EXPECT_DOUBLE_EQ(periods.value(sampled.mID.toString()).toDouble(), 0.05);

    // The same id again rewrites only the kind and the periods.
    mRepository->CreateRunRecord({}, run, 3, QStringLiteral("Renamed"), 1);
    EXPECT_EQ(RunValue(run, FixedIds::kRunNameParameterID).toString(), QStringLiteral("Pendulum"));
    EXPECT_EQ(RunValue(run, FixedIds::kModeParameterID).toInt(), 1);
    EXPECT_TRUE(RunValue(run, FixedIds::kRatesParameterID).toMap().isEmpty());

    // Another id under the same number takes the number's row over.
    const QUuid other = QUuid::createUuid();
    mRepository->CreateRunRecord({}, other, 3, QStringLiteral("Second"), 1);
    EXPECT_FALSE(mRuns->HasRun(run));
    EXPECT_EQ(mRuns->GetRunId(3), other);
    // The count stays at 1 because the number's row was taken over, not joined by a second one.
    EXPECT_EQ(mRuns->GetRunCount(), 1);
}

// The template is applied once, when the run is created, with %1 replaced by the run number. The
// first run keeps "!Run 3!" although the template changes before its name is read.
TEST_F(RunsTest, AUserRunWithoutANameTakesTheTemplate)
{
    const QUuid unnamed = QUuid::createUuid();
    const QUuid named = QUuid::createUuid();
    mRepository->CreateUserRun(unnamed, 3, QString());
    mRepository->SetRunNameTemplate(QStringLiteral("Lauf %1"));
    mRepository->CreateUserRun(named, 4, QString());
    EXPECT_EQ(RunValue(unnamed, FixedIds::kRunNameParameterID).toString(), QStringLiteral("!Run 3!"));
    EXPECT_EQ(RunValue(named, FixedIds::kRunNameParameterID).toString(), QStringLiteral("Lauf 4"));
    EXPECT_EQ(RunValue(named, FixedIds::kModeParameterID).toInt(), 1);
}

// A name lookup goes by source and data set together. A run's own name wins, even an empty one; a
// data set that belongs to no run supplies its own name instead.
TEST_F(RunsTest, ARunNameComesFromTheRunElseFromTheDataSet)
{
    ZUserEnteredDataMeasurement* typed = Typed(true);
    const QUuid run = QUuid::createUuid();
    mRepository->CreateUserRun(run, 1, QStringLiteral("Drop"));
    ASSERT_NE(Record(*typed, run, 1, {}), nullptr);
    ZUserEnteredDataMeasurement* table = Typed(false);
    QUuid loose;
    // The call fills in the id of the new set, which has no run row behind it. Its name can
    // therefore come only from the data set.
    table->CreateUserDataSet(loose, QStringLiteral("Loose %1"), 7);
    ASSERT_NE(table->GetDataSet(loose), nullptr);
    // A run whose name the user emptied.
    const QUuid blank = QUuid::createUuid();
    mRepository->CreateUserRun(blank, 2, QStringLiteral("Pour"));
    ASSERT_NE(Record(*typed, blank, 2, {}), nullptr);
    // An emptied name must count as found and empty, not send the lookup on to the data set's
    // name.
    ASSERT_EQ(ZDataParameterManager::GetInstance()->SetRunParameterValue(blank, FixedIds::kRunNameParameterID,
                                                                         QString(""), true, false),
              ZData::ParameterResult::Done);

    // The failing rows cover a data set of another measurement, a null id, an unknown source and
    // an unknown data set.
    const struct
    {
        QUuid source;
        QUuid dataSet;
        bool found;
        QString name;
    } cases[] = {
        {typed->GetEUID(), run, true, QStringLiteral("Drop")},
        {typed->GetEUID(), blank, true, QString()},
        {table->GetEUID(), loose, true, table->GetDataSet(loose)->GetName()},
        {typed->GetEUID(), loose, false, QString()},
        {typed->GetEUID(), QUuid(), false, QString()},
        {QUuid::createUuid(), loose, false, QString()},
        {typed->GetEUID(), QUuid::createUuid(), false, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.dataSet.toString()));
        // Starting from a leftover text proves that a failed lookup clears the name as well as
        // returning false.
        QString name = QStringLiteral("stale");
        EXPECT_EQ(mRepository->GetRunName(name, ZDataToken(c.source, c.dataSet, 1001, UnitCode::None)),
                  c.found);
        EXPECT_EQ(name, c.name);
    }
}

// Two typed-in sources share a run and differ only in whether deletions carry over to them, so
// their data sets must part ways when the run goes.
TEST_F(RunsTest, DeletingARunKeepsTypedInDataThatDoesNotFollowDeletions)
{
    ZUserEnteredDataMeasurement* follows = Typed(true);
    ZUserEnteredDataMeasurement* createsOnly = Typed(true);
    // Turns off just the deletion side of following runs.
    createsOnly->SetDataSetDeletionFollowsRuns(false);
    const QUuid run = QUuid::createUuid();
    mRepository->CreateUserRun(run, 1, QStringLiteral("Titration"));
    ASSERT_NE(Record(*follows, run, 1, {1.0}), nullptr);
    ZDataSet* kept = Record(*createsOnly, run, 1, {2.5, 3.5});
    ASSERT_NE(kept, nullptr);

    mRepository->DeleteRunByNumber(1, false, 0);
    EXPECT_FALSE(mRuns->HasRun(run));
    EXPECT_EQ(follows->GetDataSet(run), nullptr);
    // The same object must survive, not a copy, with its two values intact.
    ASSERT_EQ(createsOnly->GetDataSet(run), kept);
    EXPECT_EQ(kept->GetCount(), 2u);
    // It keeps the name of the run it came from.
    EXPECT_EQ(kept->GetName(), QStringLiteral("Titration"));
}

// Deletion with the undo flag moves data sets to the deleted side of their measurement, where
// GetDeletedDataSet finds them.
TEST_F(RunsTest, ARunDeletedForUndoKeepsItsDataSetsAsideAndSkipsDeletedSources)
{
    ZUserEnteredDataMeasurement* live = Typed(true);
    ZUserEnteredDataMeasurement* removed = Typed(true);
    const QUuid run = QUuid::createUuid();
    mRepository->CreateUserRun(run, 2, QString());
    ASSERT_NE(Record(*live, run, 2, {1.0}), nullptr);
    ASSERT_NE(Record(*removed, run, 2, {1.0}), nullptr);
    // Marked only after recording, so the source has a data set that the run's deletion must leave
    // untouched.
    removed->mDeleted = true;

    // Run 5 does not exist; the call must leave run 2 as it is.
    mRepository->DeleteRunByNumber(5, true, 0);
    EXPECT_TRUE(mRuns->HasRun(run));
    mRepository->DeleteRunByNumber(2, true, 0);
    EXPECT_FALSE(mRuns->HasRun(run));
    EXPECT_EQ(live->GetDataSet(run), nullptr);
    EXPECT_NE(live->GetDeletedDataSet(run), nullptr);
    EXPECT_NE(removed->GetDataSet(run), nullptr);
    // Data set events must not stay held back on the source once the deletion is over.
    EXPECT_FALSE(live->IsDeferringDataSetEvents());
}

// The return value tells whether the kind may be deleted this way, not whether something was
// removed: 8, 9 and 11 are accepted although the set is still there afterwards.
TEST_F(RunsTest, RunsOfOneKindAreDeletedOnlyForSnapshotAndCreatedKinds)
{
    ZUserEnteredDataMeasurement* typed = Typed(false);
    QUuid created;
    typed->CreateDataSet(created, QStringLiteral("Set %1"), 1, 0);
    ASSERT_NE(typed->GetDataSet(created), nullptr);
    // Pins the group of the set, since the last step depends on kind 12 reaching it.
    ASSERT_EQ(typed->GetDataSet(created)->GetDataGroup(), ZDataMeasurement::kCreatedDataGroup);

    const struct
    {
        int32_t kind;
        bool accepted;
    } cases[] = {{1, false}, {10, false}, {13, false}, {2048, false}, {8, true}, {9, true}, {11, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(mRepository->DeleteRunsOfKind(c.kind, created), c.accepted);
        EXPECT_NE(typed->GetDataSet(created), nullptr);
    }
    // Kind 12 matches the created set. With the last argument true the set is put aside instead of
    // being lost.
    EXPECT_TRUE(mRepository->DeleteRunsOfKind(12, created, true));
    EXPECT_EQ(typed->GetDataSet(created), nullptr);
    EXPECT_NE(typed->GetDeletedDataSet(created), nullptr);
}

// The two queries look at different sources. HasRunData is satisfied by a sensor's run even when
// it is empty, while HasNonEmptyRun needs a value in a sense-and-control run.
TEST_F(RunsTest, RunDataQueriesAskOnlyTheirKindsOfMeasurement)
{
    auto* control = Register(new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 2, 2));
    auto* sensor = Register(new KindStandIn(DataMeasSourceType::SensorMeasurement));
    ZUserEnteredDataMeasurement* typed = Typed(true);
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    ASSERT_NE(Record(*typed, first, 1, {1.0}), nullptr);
    ASSERT_NE(Record(*control, first, 1, {}), nullptr);
    // Typed-in data counts for neither question; an empty sense-and-control run is no run data.
    EXPECT_FALSE(mRepository->HasRunData(1, 1));
    EXPECT_FALSE(mRepository->HasNonEmptyRun(1, 1));

    // One point flips HasNonEmptyRun for run 1 and leaves HasRunData false, since no sensor has
    // recorded that run.
    control->GetDataSet(first)->AppendValue(ZStoredValue(0.0), ZStoredValue(4.0));
    EXPECT_TRUE(mRepository->HasNonEmptyRun(1, 1));
    EXPECT_FALSE(mRepository->HasRunData(1, 1));
    EXPECT_FALSE(mRepository->HasNonEmptyRun(1, 2));

    ASSERT_NE(Record(*sensor, second, 2, {}), nullptr);
    EXPECT_TRUE(mRepository->HasRunData(1, 2));
    EXPECT_FALSE(mRepository->HasNonEmptyRun(1, 2));
    // Sources marked as deleted no longer count, although their data sets remain in place.
    sensor->mDeleted = true;
    control->mDeleted = true;
    EXPECT_FALSE(mRepository->HasRunData(1, 2));
    EXPECT_FALSE(mRepository->HasNonEmptyRun(1, 1));
}

// Of three data sets, only the one the sensor recorded for a run may be collected; typed-in runs
// and sets created by hand on the sensor are left out.
TEST_F(RunsTest, SensorRunIDsComeOnlyFromSensorRuns)
{
    auto* sensor = Register(new KindStandIn(DataMeasSourceType::SensorMeasurement));
    ZUserEnteredDataMeasurement* typed = Typed(true);
    const QUuid run = QUuid::createUuid();
    ASSERT_NE(Record(*sensor, run, 1, {}), nullptr);
    ASSERT_NE(Record(*typed, QUuid::createUuid(), 2, {}), nullptr);
    QUuid created;
    sensor->CreateDataSet(created, QStringLiteral("Set %1"), 1, 0);

    // The list starts with a foreign id to show that the call appends: the old entry stays at
    // index 0 and the sensor's run lands at index 1.
    QList<QUuid> ids{QUuid::createUuid()};
    mRepository->CollectSensorRunIDs(ids);
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[1], run);
}

// A preview value is addressed by source and point index alone, so the tokens carry a null data
// set id and the typed-in source needs no data.
TEST_F(RunsTest, APreviewValueNeedsAPointAndAKnownMeasurement)
{
    ZUserEnteredDataMeasurement* typed = Typed(true);
    const ZDataToken any = mRepository->GetAnySourceToken();
    const auto token = [](const QUuid& source, int32_t index) {
        ZDataToken made(source, QUuid(), 1001, UnitCode::None);
        made.SetPointIndex(index);
        return made;
    };
    // A negative index is refused even for a known source or the any-source id, and an unknown
    // source is refused even with a valid index. The two cases return different codes.
    const struct
    {
        ZDataToken token;
        int32_t result;
    } cases[] = {
        {token(typed->GetEUID(), -1), DataErrorCode::InvalidIndex},
        {token(typed->GetEUID(), -7), DataErrorCode::InvalidIndex},
        {token(any.GetDataSourceID(), -1), DataErrorCode::InvalidIndex},
        {token(QUuid::createUuid(), 0), DataErrorCode::InvalidValue},
        {token(typed->GetEUID(), 3), DataErrorCode::NoError},
        {token(any.GetDataSourceID(), 3), DataErrorCode::NoError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.token.GetPointIndex() << " " << c.result);
        EXPECT_EQ(mRepository->SetPreviewValue(c.token, 1.5), c.result);
    }
}

// The source and the run must both be known, otherwise InvalidValue comes back. The two axes keep
// separate offsets, hence the different amounts 0.25 and -2.0.
TEST_F(RunsTest, RunOffsetsReachOnlyExistingDataSets)
{
    ZUserEnteredDataMeasurement* typed = Typed(true);
    const QUuid run = QUuid::createUuid();
    // Value caches on both axes, which take offsets.
    typed->CreateDataSetWithStorages(1, 1, run, QStringLiteral("Run"), 1, false,
                                     ZDataRepository::CreateStorageCache(1, 4, 0.0, false, true),
                                     ZDataRepository::CreateStorageCache(1, 4, 0.0, false, true), 0.0);
    ZDataSet* dataSet = typed->GetDataSet(run);
    ASSERT_NE(dataSet, nullptr);
    ASSERT_EQ(dataSet->AppendValue(ZStoredValue(0.0), ZStoredValue(1.0)), 0u);

    EXPECT_EQ(mRepository->SetRunDependentOffset(QUuid::createUuid(), run, 1.0), DataErrorCode::InvalidValue);
    EXPECT_EQ(mRepository->SetRunIndependentOffset(typed->GetEUID(), QUuid::createUuid(), 1.0),
              DataErrorCode::InvalidValue);
    EXPECT_EQ(mRepository->SetRunDependentOffset(typed->GetEUID(), run, 0.25), DataErrorCode::NoError);
    EXPECT_EQ(mRepository->SetRunIndependentOffset(typed->GetEUID(), run, -2.0), DataErrorCode::NoError);
    EXPECT_DOUBLE_EQ(dataSet->GetDependentDataOffset(), 0.25);
    EXPECT_DOUBLE_EQ(dataSet->GetIndependentDataOffset(), -2.0);
    // The data set's own refusal comes back unchanged.
    EXPECT_EQ(mRepository->SetRunDependentOffset(typed->GetEUID(), run, std::nan("")),
              DataErrorCode::InvalidValue);
    // The refused NaN must not disturb the offset set earlier.
    EXPECT_DOUBLE_EQ(dataSet->GetDependentDataOffset(), 0.25);
}

// CreateRun chooses the run id itself, so the test fetches it by number. A source of kind
// RunParameter gets a data set under that id at once; a plain typed-in source gets none, even if
// it follows runs.
TEST_F(RunsTest, ACreatedRunGivesParameterMeasurementsADataSetUnderItsID)
{
    auto* parameters = Register(new KindStandIn(DataMeasSourceType::RunParameter));
    ZUserEnteredDataMeasurement* typed = Typed(true);
    mRepository->CreateRun(1, 6, QStringLiteral("By hand"));
    const QUuid run = mRuns->GetRunId(6);
    ASSERT_FALSE(run.isNull());
    EXPECT_EQ(RunValue(run, FixedIds::kRunNameParameterID).toString(), QStringLiteral("By hand"));
    // Kind 0 here, in contrast to CreateUserRun, which records kind 1.
    EXPECT_EQ(RunValue(run, FixedIds::kModeParameterID).toInt(), 0);
    EXPECT_NE(parameters->GetDataSet(run), nullptr);
    // The data set comes from a recording that must be finished again, with events no longer held
    // back, by the time CreateRun returns.
    EXPECT_FALSE(parameters->IsRecording());
    EXPECT_FALSE(parameters->IsDeferringDataSetEvents());
    EXPECT_EQ(typed->GetDataSet(run), nullptr);

    // The same number again keeps its run id.
    mRepository->CreateRun(1, 6, QStringLiteral("Again"));
    EXPECT_EQ(mRuns->GetRunId(6), run);
    EXPECT_EQ(mRuns->GetRunCount(), 1);
}

// Typed-in sources alone offer no manual target. The answer is then a token with a null source and
// point index -1, not a token for one of the registered sources.
TEST_F(RunsTest, WithoutManualTargetsTheTargetHasNoPoint)
{
    Typed(false);
    Typed(true);
    EXPECT_EQ(mRepository->GetManualSamplingTarget().GetPointIndex(), -1);
    EXPECT_TRUE(mRepository->GetManualSamplingTarget().GetDataSourceID().isNull());
    EXPECT_TRUE(mRepository->GetManualSamplingTargets().empty());
    // Neither source is recording, and the call then returns the number of sources.
    EXPECT_EQ(mRepository->MarkRecordingDataSets(), mRepository->DataSourceCount());
}

// A new run is placed in the current trial and copies user parameter values from the run before it
// there. Negative run numbers are exempt from both.
TEST_F(RunsTest, RunsJoinTheCurrentTrialAndInheritItsLastRunsValues)
{
    const QUuid note = QUuid::createUuid();
    ASSERT_EQ(mRuns->AddRunParameter(note, QStringLiteral("Note"), ZData::ParameterAttribute::User), 0);
    EXPECT_EQ(mRepository->GetCurrentTrialNumber(), 0);
    mRepository->CreateTrial(1, QStringLiteral("One"));
    const QUuid second = mRepository->CreateTrial(2, QStringLiteral("Two"));
    // Creating the trials left the current number at 0; only this call selects one, and it must
    // precede the runs that should join it.
    mRepository->SetCurrentTrial(2);
    EXPECT_EQ(mRepository->GetCurrentTrialNumber(), 2);

    const QUuid first = QUuid::createUuid();
    mRepository->CreateRunRecord({}, first, 1, QStringLiteral("A"), 1);
    // The note has to be set before the next run is created, because values are inherited at
    // creation.
    mRuns->SetRunParameterValue(first, note, QStringLiteral("tilted"), false, false);
    const QUuid next = QUuid::createUuid();
    mRepository->CreateRunRecord({}, next, 2, QStringLiteral("B"), 1);
    const QUuid reserved = QUuid::createUuid();
    mRepository->CreateRunRecord({}, reserved, -4, QString(), 1);

    EXPECT_EQ(QUuid(RunValue(next, FixedIds::kTrialIDParameterID).toString()), second);
    EXPECT_EQ(RunValue(next, note).toString(), QStringLiteral("tilted"));
    EXPECT_EQ(mRuns->GetRunsOfTrial(2), (QVector<int32_t>{1, 2}));
    // The reserved run stays out of every trial, the current one included.
    EXPECT_TRUE(QUuid(RunValue(reserved, FixedIds::kTrialIDParameterID).toString()).isNull());
    EXPECT_TRUE(RunValue(reserved, note).toString().isEmpty());
}

// DeleteCrossRunSource checks the kind of the source it is given, so a typed-in id or an unknown
// one leaves the repository unchanged.
TEST_F(RunsTest, OnlyCrossRunSourcesAreDeletedAsSuch)
{
    auto* crossRun = Register(new KindStandIn(DataMeasSourceType::CrossRun));
    ZUserEnteredDataMeasurement* typed = Typed(false);
    // The id is taken beforehand because the repository owns the source, and its pointer should
    // not be used once the source is deleted.
    const QUuid crossRunID = crossRun->GetEUID();
    mRepository->DeleteCrossRunSource(typed->GetEUID());
    mRepository->DeleteCrossRunSource(QUuid::createUuid());
    EXPECT_EQ(mRepository->FindSource(typed->GetEUID()), typed);
    ASSERT_NE(mRepository->FindSource(crossRunID), nullptr);

    mRepository->DeleteCrossRunSource(crossRunID);
    EXPECT_EQ(mRepository->FindSource(crossRunID), nullptr);
}
