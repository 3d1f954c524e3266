/*
 * Tests a measurement that presents the values of one run or trial parameter as data sets, infos
 * and tables. The fixture sets up two trials, four runs and two parameters, and asks the
 * repository for a measurement by the parameter's id. Most tests then write values through the
 * parameter manager, or change runs and trials through the repository, and check how the
 * measurement follows. Values and the numeric mark live in the manager, so the measurement has to
 * react to changes it did not make itself. Where order matters, a recorder subscribed to the
 * measurement's events turns them into short strings that are compared as lists. Some tests build
 * the measurement directly, without the repository, to save it to an XML element and open it
 * again.
 */
#include "core/format/ZNumberFormatter.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/locale/ZLocaleSettings.h"
#include "data/adapters/ZDataParameterMeasurementRunAdapter.h"
#include "data/adapters/ZDataParameterMeasurementTrialAdapter.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataRead.h"
#include "data/api/ITrialInfo.h"
#include "data/measurements/ParameterDataSets.h"
#include "data/measurements/calculated/ZDataParameterCalculationMeasurement.h"
#include "data/measurements/parameters/ZDataParameterMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "ParameterMeasurementFixture.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZAggregateDataSet.h"
#include "data/sets/ZDataSet.h"

#include <QDomDocument>
#include <QVariant>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Everything a measurement announces, in order, as short notes ("type 1>2", "trial created 3", ...),
// with the trial infos that trial events carried.
class Notes : public ZEventHandlerHost
{
public:
    // Subscribes through references to the interfaces that declare the events. What happened
    // before this call is not recorded, so the tests make their preparations first and watch
    // afterwards; a test that wants the events of opening has to watch before it opens.
    void Watch(ZDataParameterMeasurement& m)
    {
        ZData::ITrialMeasurement& trials = m;
        trials.TrialCreated.AddHandler(MakeDelegate(this, &Notes::OnCreated));
        trials.TrialDeleting.AddHandler(MakeDelegate(this, &Notes::OnDeleting));
        trials.TrialDeleted.AddHandler(MakeDelegate(this, &Notes::OnDeleted));
        trials.TrialRestored.AddHandler(MakeDelegate(this, &Notes::OnRestored));
        trials.TrialRunAdded.AddHandler(MakeDelegate(this, &Notes::OnRunAdded));
        trials.TrialRunRemoved.AddHandler(MakeDelegate(this, &Notes::OnRunRemoved));
        ZData::IDataParameterReferenceMeasurementAccess& access = m;
        access.DataTypeChanged.AddHandler(MakeDelegate(this, &Notes::OnType));
        ZData::IDataMeasurement& measurement = m;
        measurement.DataSetAdded.AddHandler(MakeDelegate(this, &Notes::OnAdded));
        measurement.DataSetDeleted.AddHandler(MakeDelegate(this, &Notes::OnDeletedSet));
        measurement.NumberFormatterChanged.AddHandler(MakeDelegate(this, &Notes::OnFormatter));
        measurement.DataSetSingletonValueChanged.AddHandler(MakeDelegate(this, &Notes::OnValue));
    }
    // The first number is the group kind and the second the number within it: "value 1/3" is a new
    // value for run 3.
    void OnValue(ZData::IDataMeasurement&, ZData::ZDataSetSingletonValueChangedEventArgs& a)
    {
        mNotes.push_back("value " + std::to_string(a.mDataGroup) + "/" + std::to_string(a.mNumber));
    }
    void OnCreated(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Trial("trial created", a); }
    void OnDeleting(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Trial("trial deleting", a); }
    void OnDeleted(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Trial("trial deleted", a); }
    void OnRestored(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Trial("trial restored", a); }
    void OnRunAdded(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Trial("run added", a); }
    void OnRunRemoved(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Trial("run removed", a); }
    // Type 1 means numbers and 2 text, so "type 1>2" says that a text has appeared. The old type
    // is 0 at the first evaluation, although GetDataType answers 2 until then.
    void OnType(ZData::IDataParameterReferenceMeasurementAccess&, ZData::ZDataTypeChangedEventArgs& a)
    {
        mNotes.push_back("type " + std::to_string(a.mOldType) + ">" + std::to_string(a.mNewType));
    }
    // Runs come as group kind 1 and trials as 2048: "added 1/2" is the info of run 2, "added
    // 2048/3" the data set of trial 3.
    void OnAdded(ZData::IDataMeasurement&, ZData::ZDataSetAddedEventArgs& a)
    {
        mNotes.push_back("added " + std::to_string(a.mGroupKind) + "/" + std::to_string(a.mGroupNumber));
    }
    void OnDeletedSet(ZData::IDataMeasurement&, ZData::ZDataSetDeletedEventArgs& a)
    {
        mNotes.push_back(std::string("deleted set") + (a.mUndoable ? " undoable" : ""));
    }
    void OnFormatter(ZData::IDataSource&, ZData::ZNumberFormatterChangedEventArgs& a)
    {
        mNotes.push_back("decimals " + std::to_string(a.mNewFormatter.GetFixedDecimals()));
    }
    // The number in the note is the trial's, also for the run events: "run removed 1" means that a
    // run left trial 1, not that run 1 went. The event carries the trial info as an integer, which
    // is cast back to a pointer here. The tests compare these pointers and do not dereference
    // them, which matters for trials already deleted.
    void Trial(const char* event, const ZData::TrialEventArgs& a)
    {
        mNotes.push_back(std::string(event) + " " + std::to_string(a.mTrialNumber));
        mInfos.push_back(reinterpret_cast<ZData::ITrialInfo*>(static_cast<uintptr_t>(a.mValue)));
    }
    // Holds all notes in the order the events arrived. Tests clear it between steps when they want
    // to see the effect of one step alone.
    std::vector<std::string> mNotes;
    // Grows with trial and run events but not with type, value, format or data set events, so its
    // indices do not match those of mNotes.
    std::vector<ZData::ITrialInfo*> mInfos;
};

// Trials 1 (runs 1, 2 and 3) and 2 (run 4); the run parameter "Angle" has 30 in run 1 and 45 in run 3,
// the trial parameter "Mass" 2.5 in trial 1.
class DataParameterMeasurementTest : public RepositoryTest
{
protected:
    // Runs 2 and 4 and trial 2 are left without a value on purpose: several tests check that they
    // have no info, or that their first value creates one.
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // Typed values are read with the language's decimal point; the first formatter sets it up.
        const ZNumberFormatter first;
        // Has to be read before the next line overwrites it, since TearDown puts this value back.
        mDecimalPoint = ZLocaleSettings::GetInstance().GetDecimalPoint();
        ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
        mRuns = ZDataParameterManager::GetInstance();
        ASSERT_NE(mRuns, nullptr);
        // The arrays count from zero while runs and trials count from one: mRunIds[2] is run 3 and
        // mTrialIds[0] is trial 1.
        CreateTwoTrials(mTrialIds, mRunIds);
        // Parameters of the user: the manager stores their values with the experiment.
        ASSERT_EQ(mRuns->AddRunParameter(mAngle, QStringLiteral("Angle"), ZData::ParameterAttribute::User),
                  0);
        ASSERT_EQ(mRuns->AddTrialParameter(mMass, QStringLiteral("Mass"), ZData::ParameterAttribute::User),
                  0);
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(1, mAngle, 30.0), 0);
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(3, mAngle, 45.0), 0);
        ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, mMass, 2.5), 0);
    }

    // The decimal point sits in a singleton shared by the whole test process. Without putting it
    // back, this fixture's "." or the "," that some tests set would reach the tests that run
    // later.
    void TearDown() override
    {
        RepositoryTest::TearDown();
        ZLocaleSettings::GetInstance().SetDecimalPoint(mDecimalPoint);
    }

    // The repository's measurement of that parameter; null when the factory made none.
    ZDataParameterMeasurement* Make(const QUuid& parameter)
    {
        // The token brings back the id of the new data source, which is then looked up in the
        // repository. The repository owns the measurement, so the tests do not delete the pointer.
        // A lookup that finds nothing gives null, and the cast passes null on.
        ZDataToken token;
        mRepository->CreateDataParameterMeasurement(token, parameter);
        return dynamic_cast<ZDataParameterMeasurement*>(mRepository->GetDataSource(token.GetDataSourceID()));
    }
    // The measurement of that id in a fresh repository opened from the saved one.
    ZDataParameterMeasurement* SaveAndReopen(const QUuid& id)
    {
        // The manager is fetched again afterwards because its instance may have changed along with
        // the repository. The tests use no measurement pointer from before this call.
        ZDataParameterMeasurement* opened = SaveAndReopenAs<ZDataParameterMeasurement>(id);
        mRuns = ZDataParameterManager::GetInstance();
        return opened;
    }
    static QList<QUuid> Ids(const ZDataParameterMeasurement& m, int32_t flags)
    {
        QList<QUuid> ids;
        m.GetDataSetIDs(ids, flags);
        return ids;
    }
    // Reads a run or trial value: the number on success, no value when it is no number.
    static void ExpectRead(ZData::IDataParameterReferenceMeasurementAccess& m, bool trial, int32_t number,
                           int32_t expected, double value)
    {
        // Starts with a number so that the check for an empty value means something: a read that
        // fails as InvalidValue must have cleared the 5.0. For other failures, such as 8 for a run
        // that does not exist, the value is left unchecked.
        ZStoredValue read(5.0);
        const int32_t result = trial ? m.GetTrialValue(number, read) : m.GetRunValue(number, read);
        EXPECT_EQ(result, expected);
        if (result == 0) {
            EXPECT_DOUBLE_EQ(read.GetValue(), value);
        } else if (result == DataErrorCode::InvalidValue) {
            EXPECT_TRUE(read.IsEmpty());
        }
    }
    static uint32_t Count(ZDataSet* dataSet) { return dataSet != nullptr ? dataSet->GetCount() : 0u; }
    // The ids of what the measurement interface lists: infos and data sets alike.
    static QList<QUuid> Listed(const ZDataParameterMeasurement& m, int32_t flags)
    {
        QList<ZData::IDataInfo*> listed;
        // Goes through the measurement interface, whose list can differ from GetDataSetIDs: for a
        // trial parameter and the trial flag it leaves out trials without an info.
        static_cast<const ZData::IDataMeasurement&>(m).GetDataSets(listed, flags);
        QList<QUuid> ids;
        for (const ZData::IDataInfo* info : listed) {
            ids.append(info->GetDataSetID());
        }
        return ids;
    }

    ZDataParameterManager* mRuns = nullptr;
    QString mDecimalPoint;
    const QUuid mAngle = QUuid::createUuid();
    const QUuid mMass = QUuid::createUuid();
    // Index is the trial number less one; filled in SetUp.
    QUuid mTrialIds[2];
    QUuid mRunIds[4];
};

TEST_F(DataParameterMeasurementTest, TheRepositoryMakesEachKindWithItsDataSets)
{
    // The two kinds mirror each other: a run parameter has a data set for each trial but no
    // all-trials table, a trial parameter has the all-trials table but no data set per trial. Both
    // have the all-runs table.
    struct Case
    {
        bool trialParameter;
        int32_t type;
        int32_t trialDataSets;
    } cases[] = {{false, DataMeasSourceType::RunParameter, 2}, {true, DataMeasSourceType::TrialParameter, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ZDataParameterMeasurement* m = Make(c.trialParameter ? mMass : mAngle);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetDataSourceType(), c.type);
        EXPECT_EQ(m->GetMeasurementName(),
                  c.trialParameter ? QStringLiteral("Mass") : QStringLiteral("Angle"));
        // The measurement takes the parameter's own id as its id, which is why a parameter id can
        // be given to GetDataSource further down.
        EXPECT_EQ(m->GetEUID(), c.trialParameter ? mMass : mAngle);
        EXPECT_EQ(m->GetParameterMeasurementObject(), static_cast<ZData::IAggregateDataSetOwner*>(m));
        EXPECT_EQ(m->GetBaseUnit(), ZDataSource::kCustomUnit);
        EXPECT_TRUE(m->IsUserDefined());
        // Not evaluated yet: text until the first value says otherwise.
        EXPECT_EQ(m->GetDataType(), 2);
        ASSERT_NE(m->GetAllRunsDataSet(), nullptr);
        EXPECT_EQ(m->GetAllRunsDataSet()->GetDataSetID(), FixedIds::kAllRunsDataSetID);
        EXPECT_EQ(m->GetAllTrialsDataSet() != nullptr, c.trialParameter);
        if (!c.trialParameter) {
            EXPECT_EQ(m->GetDataSetCount(ZDataParameterMeasurement::kTrialDataSets), c.trialDataSets);
        }
        EXPECT_EQ(m->GetDataSet(mTrialIds[0]) != nullptr, !c.trialParameter);
        // Starts as a random id, so finding it null afterwards shows that the call reset it rather
        // than left it alone.
        QUuid source = QUuid::createUuid();
        EXPECT_EQ(m->GetIndependentSource(FixedIds::kAllTrialsDataSetID, source), 8);
        EXPECT_TRUE(source.isNull());
        EXPECT_EQ(m->GetIndependentSource(FixedIds::kAllRunsDataSetID, source), 7);
        EXPECT_EQ(m->GetIndependentSource(mRunIds[0], source), 2);
    }
    // Both measurements now exist in the repository; this one is found again by its parameter's
    // id.
    auto* runs = dynamic_cast<ZDataParameterMeasurement*>(mRepository->GetDataSource(mAngle));
    ASSERT_NE(runs, nullptr);
    // A second measurement of the same parameter is refused.
    EXPECT_EQ(Make(mAngle), nullptr);
    // The trial data set of trial 1 lists its three runs.
    EXPECT_EQ(Count(runs->GetDataSet(mTrialIds[0])), 3u);
    // A trial data set takes its name from the trial, not from the parameter.
    EXPECT_EQ(runs->GetDataSet(mTrialIds[0])->GetName(), QStringLiteral("One"));

    // Built-in parameters: the run numbers show as whole numbers, the modes always as text.
    ZDataParameterMeasurement numbers(ZData::ParameterGroupKind::Run, FixedIds::kRunNumberParameterID);
    EXPECT_EQ(numbers.GetNumberFormatter().GetOutputFormatMode(), 1);
    EXPECT_EQ(numbers.GetNumberFormatter().GetFixedDecimals(), 0);
    ZDataParameterMeasurement modes(ZData::ParameterGroupKind::Run, FixedIds::kModeParameterID);
    EXPECT_EQ(modes.GetDataType(), 2);
    // A parameter kept for the engine itself gets no measurement.
    const QUuid internal = QUuid::createUuid();
    // The attribute alone makes the difference: "Angle" was added by the same call with the User
    // attribute and does get a measurement.
    ASSERT_EQ(mRuns->AddRunParameter(internal, QStringLiteral("Hidden"), ZData::ParameterAttribute::Internal),
              0);
    EXPECT_EQ(Make(internal), nullptr);
}

TEST_F(DataParameterMeasurementTest, DataSetListsNameRunAndTrialInfos)
{
    ZDataParameterMeasurement* runs = Make(mAngle);
    ZDataParameterMeasurement* trials = Make(mMass);
    ASSERT_NE(runs, nullptr);
    ASSERT_NE(trials, nullptr);
    // Infos exist for runs and trials that have a value. "Angle" is set in runs 1 and 3, which
    // gives indices 0 and 2; "Mass" is set in trial 1 only.
    const QList<QUuid> runInfos = {mRunIds[0], mRunIds[2]};
    const QList<QUuid> trialInfos = {mTrialIds[0]};
    struct Case
    {
        int32_t flags;
        QList<QUuid> runs;
        QList<QUuid> trials;
        // What GetDataSets lists where it differs from the ids: a trial parameter lists only the
        // trials that have an info.
        QList<QUuid> listedTrials;
    } cases[] = {
        {ZDataMeasurement::kOrdinaryDataSets, runInfos, trialInfos, trialInfos},
        {ZDataMeasurement::kAllDataSets, runInfos, trialInfos, trialInfos},
        {ZDataMeasurement::kOrdinaryDataSets | ZDataMeasurement::kSkipPlaceholderRun, runInfos, trialInfos,
         trialInfos},
        {ZDataMeasurement::kAutomaticDataSet, {}, {}, {}},
        {0, {}, {}, {}},
        {ZDataParameterMeasurement::kTrialDataSets,
         {mTrialIds[0], mTrialIds[1]},
         {mTrialIds[0], mTrialIds[1]},
         trialInfos},
    };
    // Each flag set is asked of both measurements and through both lists. The trial flag is where
    // they part: for "Mass" the ids name both trials, but the interface lists trial 1 alone,
    // because trial 2 has no value and so no info.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(Ids(*runs, c.flags), c.runs);
        EXPECT_EQ(Ids(*trials, c.flags), c.trials);
        EXPECT_EQ(Listed(*runs, c.flags), c.runs);
        EXPECT_EQ(Listed(*trials, c.flags), c.listedTrials);
    }
    EXPECT_EQ(runs->GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 2);
    EXPECT_EQ(trials->GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 1);

    // Infos answer for their run or trial, read through the manager.
    ZData::IDataInfo* info = runs->GetDataInfo(mRunIds[2]);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetDataGroupNumber(), 3);
    EXPECT_EQ(runs->FindRunDataInfo(3), info);
    EXPECT_EQ(runs->FindRunDataInfo(2), nullptr);
    // The measurement interface finds runs and trials as their infos.
    const ZData::IDataMeasurement& runsInterface = *runs;
    // The arguments are the group kind and the number, 1 for runs and 2048 for trials. Run 2
    // exists but has no value, so it is not found.
    EXPECT_EQ(runsInterface.FindDataSet(1, 3), info);
    EXPECT_EQ(runsInterface.FindDataSet(1, 2), nullptr);
    EXPECT_EQ(static_cast<const ZData::IDataMeasurement&>(*trials).FindDataSet(2048, 1),
              trials->FindTrialDataInfo(1));
    ZStoredValue value;
    ASSERT_NE(runs->GetDataRead(mRunIds[2]), nullptr);
    // An info stands for a single value, which is read at index 0; the result 0 means success.
    EXPECT_EQ(runs->GetDataRead(mRunIds[2])->GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 45.0);
    // Run 4 has a higher number but no value, so run 3 is the latest one here.
    EXPECT_EQ(runs->GetLatestDataSetID(1), mRunIds[2]);
    // A renamed run renames its info.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(3, FixedIds::kRunNameParameterID, QStringLiteral("Slope")),
              0);
    EXPECT_EQ(info->GetName(), QStringLiteral("Slope"));
    EXPECT_EQ(runs->GetLatestDataSetID(ParameterDataSets::kRunControlDataGroup), FixedIds::kAllRunsDataSetID);
    EXPECT_EQ(trials->GetTrialDataInfo(mTrialIds[0]), trials->FindTrialDataInfo(1));
    QList<ZData::ITrialInfo*> infos;
    trials->GetTrialDataInfos(infos);
    EXPECT_EQ(infos.size(), 1);
    // The list still holds the entry of the call before, so an empty result shows that the call
    // also clears it. A run parameter has no trial infos to offer.
    runs->GetTrialDataInfos(infos);
    EXPECT_TRUE(infos.isEmpty());
    // The reserved tables answer as data sets.
    EXPECT_EQ(runs->GetDataInfo(FixedIds::kAllRunsDataSetID),
              static_cast<ZData::IDataInfo*>(runs->GetAllRunsDataSet()));
    // The data sets are edited through their own edit access; a run info or a stranger has none.
    ZData::IDataMeasurement& measurement = *trials;
    EXPECT_EQ(measurement.GetOptionalDataAccess(FixedIds::kAllTrialsDataSetID),
              static_cast<ZData::IDataEdit*>(trials->GetAllTrialsDataSet()));
    // The same trial id answers differently by kind. For the run parameter it names a data set
    // that can be edited; for the trial parameter, two lines on, it names a mere info, which gives
    // null.
    EXPECT_EQ(static_cast<ZData::IDataMeasurement&>(*runs).GetOptionalDataAccess(mTrialIds[0]),
              static_cast<ZData::IDataEdit*>(runs->GetDataSet(mTrialIds[0])));
    EXPECT_EQ(measurement.GetOptionalDataAccess(mTrialIds[0]), nullptr);
    EXPECT_EQ(measurement.GetOptionalDataAccess(QUuid::createUuid()), nullptr);
}

TEST_F(DataParameterMeasurementTest, TheFirstValueOfARunOrTrialGivesItsInfo)
{
    const QUuid height = QUuid::createUuid();
    const QUuid volume = QUuid::createUuid();
    ASSERT_EQ(mRuns->AddRunParameter(height, QStringLiteral("Height"), ZData::ParameterAttribute::User), 0);
    ASSERT_EQ(mRuns->AddTrialParameter(volume, QStringLiteral("Volume"), ZData::ParameterAttribute::User), 0);
    ZDataParameterMeasurement* runs = Make(height);
    ZDataParameterMeasurement* trials = Make(volume);
    // The parameters are new and have no values, so neither measurement has an info yet.
    // Everything found below comes from the two values set after watching.
    ASSERT_TRUE(Ids(*runs, ZDataMeasurement::kOrdinaryDataSets).isEmpty());
    ASSERT_TRUE(Ids(*trials, ZDataMeasurement::kOrdinaryDataSets).isEmpty());
    Notes runNotes;
    Notes trialNotes;
    runNotes.Watch(*runs);
    trialNotes.Watch(*trials);

    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(2, height, 1.0), 0);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(2, volume, 3.0), 0);
    EXPECT_EQ(Ids(*runs, ZDataMeasurement::kOrdinaryDataSets), QList<QUuid>{mRunIds[1]});
    EXPECT_EQ(Ids(*trials, ZDataMeasurement::kOrdinaryDataSets), QList<QUuid>{mTrialIds[1]});
    ASSERT_FALSE(runNotes.mNotes.empty());
    // Just the first note is checked, since the first value also starts the evaluation and can
    // bring further notes. What counts is that listeners hear of the new info before anything
    // else.
    EXPECT_EQ(runNotes.mNotes.front(), "added 1/2");
    ASSERT_FALSE(trialNotes.mNotes.empty());
    EXPECT_EQ(trialNotes.mNotes.front(), "trial created 2");
    // Listeners receive the very info that the measurement keeps, not a copy of it.
    EXPECT_EQ(trialNotes.mInfos.front(), trials->GetTrialDataInfo(mTrialIds[1]));
    // A second value adds nothing.
    runNotes.mNotes.clear();
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(2, height, 2.0), 0);
    EXPECT_EQ(Ids(*runs, ZDataMeasurement::kOrdinaryDataSets).size(), 1);
}

// The all-runs table of a trial parameter lists the runs of the trials that have a value: a trial's first
// value adds its runs there, not only the trial to the all-trials table.
TEST_F(DataParameterMeasurementTest, ATrialsFirstValueAddsItsRunsToTheAllRunsTable)
{
    ZDataParameterMeasurement* m = Make(mMass);
    ASSERT_NE(m, nullptr);
    // Trial 1 has a value and holds runs 1, 2 and 3: three rows for runs and one for trials. The
    // value for trial 2 brings in run 4, which makes four and two.
    ASSERT_EQ(Count(m->GetAllRunsDataSet()), 3u);
    ASSERT_EQ(Count(m->GetAllTrialsDataSet()), 1u);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(2, mMass, 4.0), 0);
    EXPECT_EQ(Count(m->GetAllTrialsDataSet()), 2u);
    EXPECT_EQ(Count(m->GetAllRunsDataSet()), 4u);
}

TEST_F(DataParameterMeasurementTest, AdaptersReadOneRunOrTrial)
{
    ZDataParameterMeasurement* runs = Make(mAngle);
    ZDataParameterMeasurement* trials = Make(mMass);
    ZStoredValue value;

    // Adapters belong to the caller, unlike the data sets and infos of the measurement, hence the
    // unique_ptr.
    std::unique_ptr<ZDataSetAdapter> run(runs->CreateDataSetAdapter(mRunIds[2]));
    ASSERT_NE(dynamic_cast<ZDataParameterMeasurementRunAdapter*>(run.get()), nullptr);
    EXPECT_EQ(run->GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 45.0);
    std::unique_ptr<ZDataSetAdapter> trial(trials->CreateDataSetAdapter(mTrialIds[0]));
    ASSERT_NE(dynamic_cast<ZDataParameterMeasurementTrialAdapter*>(trial.get()), nullptr);
    EXPECT_EQ(trial->GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 2.5);
    // Neither a run adapter for the tables nor anything for an id that is no run or trial.
    std::unique_ptr<ZDataSetAdapter> table(runs->CreateDataSetAdapter(FixedIds::kAllRunsDataSetID));
    // The cast gives null both for an adapter of another type and for no adapter at all; either is
    // fine here, as long as the table is not read as if it were a run.
    EXPECT_EQ(dynamic_cast<ZDataParameterMeasurementRunAdapter*>(table.get()), nullptr);
    EXPECT_EQ(runs->CreateDataSetAdapter(QUuid::createUuid()), nullptr);
    EXPECT_EQ(trials->CreateDataSetAdapter(QUuid::createUuid()), nullptr);
}

TEST_F(DataParameterMeasurementTest, AggregatesGatherRunsThroughTheOwnerInterface)
{
    ZDataParameterMeasurement* m = Make(mAngle);
    ZData::IAggregateDataSetOwner* owner = m->GetParameterMeasurementObject();
    ASSERT_NE(owner, nullptr);
    ZDataToken token;
    // A null id asks for a new one, which comes back in the token together with the id of the
    // measurement.
    owner->CreateAggregateDataSet(token, QUuid(), true);
    const QUuid aggregate = token.GetDataSetID();
    ASSERT_FALSE(aggregate.isNull());
    EXPECT_EQ(token.GetDataSourceID(), mAngle);

    EXPECT_EQ(owner->AddContainedDataSets(aggregate, {mRunIds[0], mRunIds[2]}), 0);
    // The answer is a result code and not a truth value: 0 means contained and 16 not contained.
    // Used directly as a condition it would read the wrong way round.
    EXPECT_EQ(owner->ContainsDataSet(aggregate, mRunIds[2]), 0);
    EXPECT_EQ(owner->ContainsDataSet(aggregate, mRunIds[1]), 16);
    QList<QUuid> contained;
    EXPECT_EQ(owner->GetContainedDataSetIDs(aggregate, contained), 0);
    EXPECT_EQ(contained, (QList<QUuid>{mRunIds[0], mRunIds[2]}));
    // An empty list has its own code, 17, distinct from the 16 for an aggregate that does not
    // exist.
    EXPECT_EQ(owner->RemoveContainedDataSets(aggregate, {}, false), 17);
    EXPECT_EQ(owner->AddContainedDataSet(QUuid::createUuid(), mRunIds[0]), 16);
    // The reserved tables are no aggregates.
    EXPECT_EQ(owner->AddContainedDataSet(FixedIds::kAllRunsDataSetID, mRunIds[0]), 16);
    // A refresh keeps the rows the user gathered rather than listing every run.
    const uint32_t rows = m->GetDataSet(aggregate)->GetCount();
    // The aggregate holds runs 1 and 3 of the four runs, so a refresh that filled it like a table
    // would show in the row count.
    m->RefreshDataSet(aggregate);
    EXPECT_EQ(m->GetDataSet(aggregate)->GetCount(), rows);
}

TEST_F(DataParameterMeasurementTest, TheOwnerInterfaceReplacesAnAggregatesContainedIdsAndKeepsItsRows)
{
    ZDataParameterMeasurement* m = Make(mAngle);
    ZData::IAggregateDataSetOwner* owner = m->GetParameterMeasurementObject();
    ASSERT_NE(owner, nullptr);
    ZDataToken token;
    owner->CreateAggregateDataSet(token, QUuid(), false);
    const QUuid aggregate = token.GetDataSetID();
    ASSERT_EQ(owner->AddContainedDataSets(aggregate, {mRunIds[0]}), 0);
    ZDataSet* rows = m->GetDataSet(aggregate);
    ASSERT_NE(rows, nullptr);
    // Taken while the aggregate contains run 1 alone, to compare after its ids are replaced.
    const uint32_t count = rows->GetCount();

    // Replaces the list of contained ids and nothing else. The aggregate then names runs 2 and 3,
    // while its rows are still those gathered for run 1, so the row count stays the same. Code
    // that needs matching rows cannot rely on this call.
    EXPECT_EQ(owner->SetContainedDataSetIDs(aggregate, {mRunIds[1], mRunIds[2]}), 0);
    QList<QUuid> contained;
    EXPECT_EQ(owner->GetContainedDataSetIDs(aggregate, contained), 0);
    EXPECT_EQ(contained, (QList<QUuid>{mRunIds[1], mRunIds[2]}));
    EXPECT_EQ(rows->GetCount(), count);
    EXPECT_EQ(owner->SetContainedDataSetIDs(QUuid::createUuid(), {mRunIds[0]}), 16);

    // The run and trial numbers of the tables and aggregates are compared within 1e-8.
    for (const QUuid& id : {aggregate, FixedIds::kAllRunsDataSetID}) {
        ZDataSet* dataSet = m->GetDataSet(id);
        ASSERT_NE(dataSet, nullptr);
        // Segment 0 is dereferenced on the next line, so the test stops here if there is none.
        ASSERT_GT(dataSet->GetSegmentCount(), 0);
        EXPECT_DOUBLE_EQ(dataSet->GetSegment(0)->GetIndependentStorage()->GetEpsilon(), 1e-8);
    }
}

TEST_F(DataParameterMeasurementTest, ValuesAreReadByRunAndTrial)
{
    ZDataParameterMeasurement* runs = Make(mAngle);
    ZDataParameterMeasurement* trials = Make(mMass);
    // Three kinds of unreadable values are prepared: a text in run 2, an empty string in run 4 and
    // an empty string in trial 2, the trial that run 4 belongs to.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(2, mAngle, QStringLiteral("steep")), 0);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(2, mMass, QString()), 0);
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(4, mAngle, QString()), 0);
    // A trial parameter can be read by run, which gives the value of the run's trial: run 2
    // belongs to trial 1 and reads 2.5, run 4 belongs to trial 2 and finds its empty value. The
    // other way round does not work: a run parameter asked for trial 1 answers 8, the same as for
    // numbers that do not exist, such as run 9, run 0 or trial 7.
    struct Case
    {
        ZDataParameterMeasurement* measurement;
        bool trial;
        int32_t number;
        int32_t result;
        double value;
    } cases[] = {
        {runs, false, 1, 0, 30.0},
        {runs, false, 2, DataErrorCode::InvalidValue, 0},
        {runs, false, 9, 8, 0},
        {runs, false, 0, 8, 0},
        {runs, true, 1, 8, 0},
        {trials, false, 2, 0, 2.5},
        // An empty value read for a run is no number; read for a trial it is no value.
        {runs, false, 4, DataErrorCode::InvalidValue, 0},
        {trials, false, 4, DataErrorCode::InvalidValue, 0},
        {trials, true, 1, 0, 2.5},
        {trials, true, 2, 8, 0},
        {trials, true, 7, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + (c.trial ? " trial" : " run"));
        ExpectRead(*c.measurement, c.trial, c.number, c.result, c.value);
    }
    QString text;
    // A run whose value is no number can still be read as text; reading run 2 as a number failed
    // just above.
    EXPECT_EQ(runs->GetRunValueText(2, text), 0);
    EXPECT_EQ(text, QStringLiteral("steep"));
    // For a trial the kind of unreadable value matters: the empty string gave 8 above, while a
    // text gives InvalidValue and clears the number handed in.
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(2, mMass, QStringLiteral("heavy")), 0);
    ZStoredValue value(5.0);
    EXPECT_EQ(trials->GetTrialValue(2, value), DataErrorCode::InvalidValue);
    EXPECT_TRUE(value.IsEmpty());
}

// A value held as a number is read as that number whatever the decimal point; only typed text follows it.
TEST_F(DataParameterMeasurementTest, HeldNumbersDoNotFollowTheDecimalPoint)
{
    ZDataParameterMeasurement* runs = Make(mAngle);
    ZDataParameterMeasurement* trials = Make(mMass);
    // Built directly, so the repository does not know it. Its id is registered with the manager as
    // a trial parameter on the next line, which is enough for values to be stored and read under
    // that id.
    ZDataParameterCalculationMeasurement calculated(QUuid::createUuid(),
                                                    DataMeasSourceType::TrialParameterCalculation);
    ASSERT_EQ(mRuns->AddTrialParameter(calculated.GetEUID(), QStringLiteral("Calc"), 0), 0);
    // Set after the measurements are made but before the values are written. From here "4,25" is
    // the number 4.25 and "4.25" is plain text, while 3.5 given as a number has no decimal point
    // to interpret.
    ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral(","));
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(1, mAngle, 3.5), 0);
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(2, mAngle, QStringLiteral("4,25")), 0);
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(3, mAngle, QStringLiteral("4.25")), 0);
    // A float, an integer and a double are used in turn, because each is held as a different
    // variant type and all must count as numbers. 3.5 has an exact float form, so the comparison
    // as double holds.
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, mMass, 3.5f), 0);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(2, mMass, 7), 0);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, calculated.GetEUID(), 3.5), 0);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(2, calculated.GetEUID(), QStringLiteral("0,5")), 0);
    // The run read through its trial follows the trial value: run 2 lies in trial 1 and gives 3.5.
    struct Case
    {
        const char* name;
        ZData::IDataParameterReferenceMeasurementAccess* measurement;
        bool trial;
        int32_t number;
        int32_t result;
        double value;
    } cases[] = {
        {"run number", runs, false, 1, 0, 3.5},
        {"typed with a comma", runs, false, 2, 0, 4.25},
        {"typed with a point", runs, false, 3, DataErrorCode::InvalidValue, 0},
        {"trial float", trials, true, 1, 0, 3.5},
        {"trial integer", trials, true, 2, 0, 7.0},
        {"run through its trial", trials, false, 2, 0, 3.5},
        {"calculated number", &calculated, true, 1, 0, 3.5},
        {"calculated typed", &calculated, true, 2, 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRead(*c.measurement, c.trial, c.number, c.result, c.value);
    }
}

TEST_F(DataParameterMeasurementTest, HeldNumbersAreNumbersWhateverTheDecimalPoint)
{
    ZDataParameterMeasurement* m = Make(mAngle);
    ASSERT_NE(m, nullptr);
    ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral(","));
    // The first value makes the first evaluation, which finds only held numbers.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(1, mAngle, 3.5), 0);
    // Run 1 holds 3.5 and run 3 still holds 45.0 from SetUp. Both are numbers, and 3.5 needs one
    // decimal.
    EXPECT_EQ(m->GetDataType(), 1);
    EXPECT_EQ(m->GetTextValueNumber(), 0);
    EXPECT_EQ(m->GetNumberFormatter().GetFixedDecimals(), 1);

    // All steps write to run 3 while run 1 keeps its 3.5. The decimals are the most that any value
    // needs: 0.125 asks for three, and once 2.5 replaces it, one is enough for both runs. In the
    // text step the decimals are not checked.
    struct Step
    {
        QVariant value;
        int32_t dataType;
        int32_t decimals;
    } steps[] = {
        {QStringLiteral("4,25"), 1, 2}, // typed with the user's decimal point
        {QStringLiteral("4.25"), 2, 2}, // typed with another one is text
        {0.125, 1, 3},                  // a held number ends the text and brings its decimals
        {2.5, 1, 1},                    // fewer decimals everywhere
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value.toString().toStdString());
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(3, mAngle, s.value), 0);
        EXPECT_EQ(m->GetDataType(), s.dataType);
        // This is the number of the run that holds a text, here run 3, and 0 when there is none.
        EXPECT_EQ(m->GetTextValueNumber(), s.dataType == 1 ? 0 : 3);
        if (s.dataType == 1) {
            EXPECT_EQ(m->GetNumberFormatter().GetFixedDecimals(), s.decimals);
        }
    }
}

TEST_F(DataParameterMeasurementTest, TypedValuesSwitchBetweenNumbersAndText)
{
    ZDataParameterMeasurement* m = Make(mAngle);
    Notes notes;
    notes.Watch(*m);
    uint32_t attributes = 0;
    // textValueNumber names one run that holds a text; it does not count them. With texts in runs
    // 2 and 3 it stays at 2, and when run 2 becomes a number the measurement has to find run 3
    // before it may call itself numeric. Run 1 holds 30.0 throughout.
    struct Step
    {
        int32_t run;
        QVariant value;
        int32_t textValueNumber;
        int32_t dataType;
    } steps[] = {
        {2, 10.0, 0, 1},                  // first evaluation: every value is a number
        {2, QStringLiteral("n/a"), 2, 2}, // the first text
        {3, QStringLiteral("x"), 2, 2},   // a second text changes nothing
        {2, 5.0, 3, 2},                   // run 2 is a number again, run 3 still text
        {3, 7.0, 0, 1},                   // the last text is gone
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value.toString().toStdString());
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(static_cast<uint32_t>(s.run), mAngle, s.value), 0);
        EXPECT_EQ(m->GetTextValueNumber(), s.textValueNumber);
        EXPECT_EQ(m->GetDataType(), s.dataType);
        // The manager's Numeric mark has to change together with the measurement's type, because a
        // later measurement of the parameter starts from it.
        ASSERT_EQ(mRuns->GetParameterAttributes(mAngle, attributes), 0);
        EXPECT_EQ((attributes & ZData::ParameterAttribute::Numeric) != 0, s.dataType == 1);
    }
    // Five values bring three changes of type. The second text and the return of run 2 to a number
    // leave the type as it is, so they must not be announced.
    const std::vector<std::string> types = {"type 0>1", "type 1>2", "type 2>1"};
    std::vector<std::string> seen;
    for (const std::string& note : notes.mNotes) {
        if (note.rfind("type", 0) == 0) {
            seen.push_back(note);
        }
    }
    EXPECT_EQ(seen, types);
    // A value of another parameter is not this measurement's business.
    notes.mNotes.clear();
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, mMass, QStringLiteral("text")), 0);
    EXPECT_TRUE(notes.mNotes.empty());
    // The next measurement of the parameter starts from the stored mark.
    ZDataParameterMeasurement again(ZData::ParameterGroupKind::Run, mAngle);
    EXPECT_EQ(again.GetDataType(), 1);
}

TEST_F(DataParameterMeasurementTest, DeletingTheRunOfTheOnlyTextMakesNumbersAgain)
{
    ZDataParameterMeasurement* m = Make(mAngle);
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(3, mAngle, QStringLiteral("broken")), 0);
    ASSERT_EQ(m->GetTextValueNumber(), 3);
    // Kept to compare with the info after the run returns.
    ZData::IDataInfo* info = m->GetDataInfo(mRunIds[2]);
    ASSERT_NE(info, nullptr);
    Notes notes;
    notes.Watch(*m);

    mRepository->DeleteRunByNumber(3, true, 0);
    EXPECT_EQ(m->GetDataType(), 1);
    EXPECT_EQ(m->GetDataInfo(mRunIds[2]), nullptr);
    EXPECT_EQ(Count(m->GetDataSet(mTrialIds[0])), 2u);
    // The order is part of the check: the type is settled first, then the run leaves trial 1, then
    // its info goes. The text was set before watching, so its own change of type does not appear.
    const std::vector<std::string> deleted = {"type 2>1", "run removed 1", "deleted set undoable"};
    EXPECT_EQ(notes.mNotes, deleted);

    // The run comes back with its text and the same info.
    mRepository->UndeleteRun(mRunIds[2]);
    EXPECT_EQ(m->GetDataType(), 2);
    EXPECT_EQ(Count(m->GetDataSet(mTrialIds[0])), 3u);
    // Compares pointers: the info is kept aside during the deletion and put back, so whoever held
    // it can go on using it.
    EXPECT_EQ(m->GetDataInfo(mRunIds[2]), info);
}

TEST_F(DataParameterMeasurementTest, DecimalsFollowTypedNumbersUntilAFormatIsSet)
{
    ZDataParameterMeasurement* m = Make(mAngle);
    // This value triggers the first evaluation, so that its notes do not mix with those checked
    // below.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(1, mAngle, 1.5), 0);
    ASSERT_EQ(m->GetNumberFormatter().GetFixedDecimals(), 1);
    Notes notes;
    notes.Watch(*m);

    // Each value also reaches the info of its run.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(3, mAngle, QStringLiteral("2.125")), 0);
    // The format changes before the value is announced, so a listener that redraws on the value
    // already finds the right decimals.
    EXPECT_EQ(notes.mNotes, (std::vector<std::string>{"decimals 3", "value 1/3"}));
    // 2.125 was the one value with three decimals. After it, 1.5 and 2.5 need one, so the decimals
    // go down again; the expected list keeps growing because the notes are not cleared.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(3, mAngle, QStringLiteral("2.5")), 0);
    EXPECT_EQ(notes.mNotes, (std::vector<std::string>{"decimals 3", "value 1/3", "decimals 1", "value 1/3"}));
    EXPECT_TRUE(m->GetAutoDetectNumberFormat());

    // Works on a copy; the measurement changes when the copy is handed back, and that also ends
    // the automatic choice of decimals.
    ZNumberFormatter formatter = m->GetNumberFormatter();
    formatter.SetFixedDecimals(2);
    m->SetNumberFormatter(formatter);
    EXPECT_FALSE(m->GetAutoDetectNumberFormat());
    notes.mNotes.clear();
    // Five decimals typed would have changed the format before. Now the value is announced alone
    // and the format stays at two.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(3, mAngle, QStringLiteral("3.14159")), 0);
    EXPECT_EQ(notes.mNotes, std::vector<std::string>{"value 1/3"});
    EXPECT_EQ(m->GetNumberFormatter().GetFixedDecimals(), 2);
}

TEST_F(DataParameterMeasurementTest, TrialKindKeepsItsTrialInfoThroughDeletionAndRestore)
{
    ZDataParameterMeasurement* m = Make(mMass);
    Notes notes;
    notes.Watch(*m);

    // A trial created while the measurement exists gets its info at once, although it has no
    // value. Trial 2 was there before the measurement and gets one with its first value.
    const QUuid third = mRepository->CreateTrial(3, QStringLiteral("Three"));
    ZData::ITrialInfo* info = m->GetTrialDataInfo(third);
    ASSERT_NE(info, nullptr);
    // No trial data sets for trial parameters.
    EXPECT_EQ(m->GetDataSet(third), nullptr);
    mRepository->DeleteTrial(3, true);
    // A deleted trial is no longer found, yet its info lives on: the restore must bring back the
    // same pointer.
    EXPECT_EQ(m->GetTrialDataInfo(third), nullptr);
    mRepository->UndeleteTrial(third);
    EXPECT_EQ(m->GetTrialDataInfo(third), info);

    const std::vector<std::string> expected = {"trial created 3", "trial deleting 3", "trial deleted 3",
                                               "trial restored 3"};
    EXPECT_EQ(notes.mNotes, expected);
    // Creation, both deletion events and the restore carry the same info, so a listener can match
    // them by pointer.
    for (ZData::ITrialInfo* carried : notes.mInfos) {
        EXPECT_EQ(carried, info);
    }
    // A restore of a trial that was never deleted keeps the info its listeners hold.
    ZData::TrialEventArgs again(third, 3, 0, false);
    // Raises the repository's event by hand, without a deletion before it. Making a fresh info
    // here would leave listeners with a stale one.
    mRepository->TrialUndeleted.Raise(*mRepository, again);
    EXPECT_EQ(m->GetTrialDataInfo(third), info);
    EXPECT_EQ(notes.mInfos.back(), info);
}

TEST_F(DataParameterMeasurementTest, RunKindFollowsTrialsAndMovedRuns)
{
    ZDataParameterMeasurement* m = Make(mAngle);
    Notes notes;
    notes.Watch(*m);

    const QUuid third = mRepository->CreateTrial(3, QStringLiteral("Three"));
    // The data set appears with the trial, before the trial has a run.
    ASSERT_NE(m->GetDataSet(third), nullptr);
    EXPECT_EQ(m->GetDataSet(third)->GetName(), QStringLiteral("Three"));
    EXPECT_EQ(m->GetDataSetCount(ZDataParameterMeasurement::kTrialDataSets), 3);

    // Run 3 goes from trial 1 to trial 2: three runs become two there, and one becomes two here.
    // The expected notes below have no entry for the move.
    ASSERT_EQ(mRepository->MoveRunToTrial(3, 2), 0);
    EXPECT_EQ(Count(m->GetDataSet(mTrialIds[0])), 2u);
    EXPECT_EQ(Count(m->GetDataSet(mTrialIds[1])), 2u);

    mRepository->DeleteTrial(3, true);
    // The trial's data set stays for the trial's return.
    EXPECT_NE(m->GetDataSet(third), nullptr);
    // The new data set is announced before the trial itself, so a listener to the trial event can
    // already look it up. There is no "deleted set" note, in line with the data set being kept.
    const std::vector<std::string> expected = {"added 2048/3", "trial created 3", "trial deleting 3",
                                               "trial deleted 3"};
    EXPECT_EQ(notes.mNotes, expected);
}

TEST_F(DataParameterMeasurementTest, ANewRunIsAnnouncedAtOnceOrWhenDeferredEventsArrive)
{
    // The same start is tried with events raised directly and with events held back. The
    // measurement is deleted at the end of each pass because Make would be refused while the first
    // one exists.
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred);
        ZDataParameterMeasurement* m = Make(mAngle);
        // The run record of the first pass stays in the repository, so the second pass needs
        // another number.
        const int32_t run = deferred ? 6 : 5;
        const QUuid runId = QUuid::createUuid();
        // The record is made before watching, which keeps the notes to what BeginRecording causes.
        mRepository->CreateRunRecord({}, runId, run, QStringLiteral("Run"), 1);
        Notes notes;
        notes.Watch(*m);
        if (deferred) {
            // Has to come before the recording starts, or the first event would already be out.
            m->BeginDeferringDataSetEvents();
        }
        m->BeginRecording(runId, 1, run, 0, 0.0, false, std::numeric_limits<double>::max(), false);
        // Holding events back does not hold back the data: the info is there at once, and only its
        // announcement waits for the flush.
        EXPECT_NE(m->GetDataInfo(runId), nullptr);
        std::vector<std::string> expected = {"added 1/" + std::to_string(run)};
        if (deferred) {
            EXPECT_TRUE(notes.mNotes.empty());
            m->FlushDataSetEvents();
            // The flush brings a second note, for the run joining its trial; the 2 is the trial's
            // number. Without deferring, BeginRecording raises the first note alone.
            expected.push_back("run added 2");
        }
        EXPECT_EQ(notes.mNotes, expected);
        // A second start of the same run makes nothing new.
        notes.mNotes.clear();
        m->BeginRecording(runId, 1, run, 0, 0.0, false, std::numeric_limits<double>::max(), false);
        EXPECT_TRUE(notes.mNotes.empty());
        // Frees the parameter for the next pass.
        mRepository->DeleteDataSource(m->GetEUID(), false);
    }
}

TEST_F(DataParameterMeasurementTest, ForeignIdsLeaveTheDataSetsAlone)
{
    ZDataParameterMeasurement* m = Make(mMass);
    ZDataSet* allRuns = m->GetAllRunsDataSet();
    const uint32_t rows = Count(allRuns);
    // An empty table could not show that its rows survive the calls below.
    ASSERT_GT(rows, 0u);
    const QUuid stranger = QUuid::createUuid();

    // Refreshing an unknown id must not create a data set for it.
    m->RefreshDataSet(stranger);
    EXPECT_EQ(m->GetDataSet(stranger), nullptr);
    EXPECT_EQ(m->DeleteAggregateDataSet(stranger), 16);
    // The reserved tables are no aggregates: neither deleted nor replaced through the aggregate calls.
    EXPECT_EQ(m->DeleteAggregateDataSet(FixedIds::kAllRunsDataSetID), 16);
    ZDataToken token;
    // A null id would ask for a new aggregate; a reserved id is refused, which shows as a token
    // that stays empty.
    m->CreateAggregateDataSet(token, FixedIds::kAllTrialsDataSetID, true);
    EXPECT_TRUE(token.GetDataSetID().isNull());
    EXPECT_EQ(m->GetDataSet(FixedIds::kAllRunsDataSetID), allRuns);
    EXPECT_EQ(m->GetAllTrialsDataSet(), m->GetDataSet(FixedIds::kAllTrialsDataSetID));
    EXPECT_EQ(Count(allRuns), rows);
    // A trial data set refreshed lists the runs of its own trial only.
    ZDataParameterMeasurement* runs = Make(mAngle);
    // Trial 1 holds three of the four runs, so listing all runs here would give 4.
    runs->RefreshDataSet(mTrialIds[0]);
    EXPECT_EQ(Count(runs->GetDataSet(mTrialIds[0])), 3u);
    // A deleted run id is no data set: the data sets stay.
    m->DeleteDataSet(mRunIds[0], false);
    EXPECT_EQ(m->GetDataSet(FixedIds::kAllRunsDataSetID), allRuns);
}

TEST_F(DataParameterMeasurementTest, RenamingTheMeasurementRenamesTheParameter)
{
    ZDataParameterMeasurement* m = Make(mAngle);
    // Renaming works through the manager, which owns the name, so the new name is read from there
    // rather than from the measurement.
    m->SetLongName(QStringLiteral("Tilt"));
    QString name;
    ASSERT_EQ(mRuns->GetParameterName(mAngle, name), 0);
    EXPECT_EQ(name, QStringLiteral("Tilt"));
}

TEST_F(DataParameterMeasurementTest, SaveAndOpenKeepKindSettingsAndAggregates)
{
    struct Case
    {
        bool trialParameter;
        int32_t type;
    } cases[] = {{false, DataMeasSourceType::RunParameter}, {true, DataMeasSourceType::TrialParameter}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const QUuid parameter = c.trialParameter ? mMass : mAngle;
        ZDataParameterMeasurement* m = Make(parameter);
        ASSERT_NE(m, nullptr);
        ZDataToken first;
        ZDataToken second;
        // Two aggregates are made and the first is deleted again, to tell a stored counter from
        // one worked out from the aggregates left: the counter must stay 2 with a single
        // aggregate.
        m->CreateAggregateDataSet(first, QUuid(), true);
        m->CreateAggregateDataSet(second, QUuid(), true);
        ASSERT_FALSE(second.GetDataSetID().isNull());
        ASSERT_EQ(m->DeleteAggregateDataSet(first.GetDataSetID()), 0);
        // Setting a format turns automatic decimals off, so the file has to carry both the four
        // decimals and that choice.
        ZNumberFormatter formatter = m->GetNumberFormatter();
        formatter.SetFixedDecimals(4);
        m->SetNumberFormatter(formatter);
        // Taken before saving; the infos have to come back for the same runs or trials and in the
        // same order.
        const QList<QUuid> infos = Ids(*m, ZDataMeasurement::kOrdinaryDataSets);

        ZDataParameterMeasurement* opened = SaveAndReopen(parameter);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->GetDataSourceType(), c.type);
        EXPECT_EQ(opened->GetDataGroup(), 1);
        EXPECT_FALSE(opened->GetAutoDetectNumberFormat());
        EXPECT_EQ(opened->GetNumberFormatter().GetFixedDecimals(), 4);
        EXPECT_EQ(opened->GetMeasurementName(),
                  c.trialParameter ? QStringLiteral("Mass") : QStringLiteral("Angle"));
        EXPECT_EQ(Ids(*opened, ZDataMeasurement::kOrdinaryDataSets), infos);
        EXPECT_EQ(opened->GetAllTrialsDataSet() != nullptr, c.trialParameter);
        EXPECT_EQ(opened->GetDataSet(first.GetDataSetID()), nullptr);
        ZDataSet* kept = opened->GetDataSet(second.GetDataSetID());
        ASSERT_NE(kept, nullptr);
        EXPECT_NE(kept->AsAggregateDataSet(), nullptr);
        EXPECT_EQ(opened->GetAggregateCounter(), 2);
        ZStoredValue value;
        // Run 2 of the trial parameter reads the 2.5 of its trial, run 3 of the run parameter its
        // own 45.0. This shows that the values came back with the experiment.
        EXPECT_EQ(opened->GetRunValue(c.trialParameter ? 2 : 3, value), 0);
        EXPECT_DOUBLE_EQ(value.GetValue(), c.trialParameter ? 2.5 : 45.0);
        // Opening evaluated the values: all numbers.
        EXPECT_EQ(opened->GetDataType(), 1);
        ZDataToken third;
        opened->CreateAggregateDataSet(third, QUuid(), true);
        ASSERT_NE(opened->GetDataSet(third.GetDataSetID()), nullptr);
        // Numbers of deleted aggregates are not given out again: the next one is 3, although
        // number 1 is free.
        EXPECT_EQ(opened->GetDataSet(third.GetDataSetID())->GetDataGroupNumber(), 3);
    }
}

TEST_F(DataParameterMeasurementTest, OpeningATrialParameterElementWithAStrangeTypeGivesARunParameter)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    {
        // The element comes from a run parameter; the block ends the saving measurement before
        // another one is opened from its element.
        ZDataParameterMeasurement saved(ZData::ParameterGroupKind::Run, mAngle);
        ASSERT_TRUE(saved.Save(element));
    }
    // A type that is neither kind must not stop the opening: the measurement falls back to the run
    // kind, and so has no all-trials table.
    element.setAttribute(QStringLiteral("DataMeasSourceType"), QStringLiteral("77"));
    // Without the attribute, opening falls back to automatic decimals.
    element.removeAttribute(QStringLiteral("AutoDetectNumberFormat"));
    ZDataParameterMeasurement opened;
    ASSERT_TRUE(opened.Open(element));
    EXPECT_EQ(opened.GetDataSourceType(), DataMeasSourceType::RunParameter);
    EXPECT_TRUE(opened.GetAutoDetectNumberFormat());
    EXPECT_EQ(opened.GetAllTrialsDataSet(), nullptr);
}

// A parameter the manager does not know has no values, so every one of them is a number.
TEST_F(DataParameterMeasurementTest, OpeningTheMeasurementOfAnUnknownParameterFindsNumbers)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    // Never added to the manager, so there is no name, value or numeric mark to find.
    const QUuid unknown = QUuid::createUuid();
    {
        ZDataParameterMeasurement saved(ZData::ParameterGroupKind::Run, unknown);
        // Before the evaluation the type reads as text, the same answer that a measurement with a
        // text gives; kUnevaluated tells the two apart.
        EXPECT_EQ(saved.GetTextValueNumber(), ZDataParameterMeasurement::kUnevaluated);
        EXPECT_EQ(saved.GetDataType(), 2);
        ASSERT_TRUE(saved.Save(element));
    }
    ZDataParameterMeasurement opened;
    Notes notes;
    // Watches before opening, because the evaluation and its change of type happen inside Open.
    notes.Watch(opened);
    ASSERT_TRUE(opened.Open(element));
    EXPECT_EQ(opened.GetTextValueNumber(), ZDataParameterMeasurement::kAllNumbers);
    EXPECT_EQ(opened.GetDataType(), 1);
    EXPECT_TRUE(opened.GetLongName().isEmpty());
    std::vector<std::string> types;
    // Opening may raise other notes as well, so the type changes are picked out and compared
    // alone.
    for (const std::string& note : notes.mNotes) {
        if (note.rfind("type", 0) == 0) {
            types.push_back(note);
        }
    }
    EXPECT_EQ(types, std::vector<std::string>{"type 0>1"});
}

TEST_F(DataParameterMeasurementTest, AStoredAggregateOfAnIdAlreadyHeldIsDropped)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    QUuid aggregateId;
    {
        ZDataParameterMeasurement saved(ZData::ParameterGroupKind::Run, mAngle);
        ZDataToken token;
        saved.CreateAggregateDataSet(token, QUuid(), true);
        // Remembered so that the opened measurement can be asked for the aggregate that was saved
        // first.
        aggregateId = token.GetDataSetID();
        ASSERT_TRUE(saved.Save(element));
    }
    // Changes the saved element before it is opened. The checks below cover both an aggregate's id
    // and the id of the all-runs table.
    ASSERT_TRUE(AddClashingAggregates(element));

    ZDataParameterMeasurement opened;
    ASSERT_TRUE(opened.Open(element));
    ASSERT_NE(opened.GetDataSet(aggregateId), nullptr);
    // The aggregate read first wins: it keeps its number 1, and the dropped ones do not move the
    // counter.
    EXPECT_EQ(opened.GetDataSet(aggregateId)->GetDataGroupNumber(), 1);
    EXPECT_EQ(opened.GetAggregateCounter(), 1);
    EXPECT_EQ(opened.GetDataSet(FixedIds::kAllRunsDataSetID), opened.GetAllRunsDataSet());
    // The all-runs table must still be the plain table and not an aggregate that took over its id.
    EXPECT_EQ(opened.GetAllRunsDataSet()->AsAggregateDataSet(), nullptr);
}

} // namespace
