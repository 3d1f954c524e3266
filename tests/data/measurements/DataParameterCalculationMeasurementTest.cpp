/*
 * Tests a calculation whose results are parameter values: the first value of a computed data set
 * goes to the parameter manager as the value of its run or trial, and the tables of runs and
 * trials read it back from there. The fixture records four runs in two trials; Make builds a
 * measurement and adds its EUID to the manager as a parameter, and Compute stands in for the
 * calculation thread. Further tests let the repository create, delete and restore runs and trials
 * and follow the tables, the infos, the aggregates and the events. Those that let the repository
 * make the measurement register its source class first.
 */
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataSetAdapter.h"
#include "data/api/DataSetEventArgs.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/measurements/calculated/ZDataParameterCalculationMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZParameterReferenceCache.h"
#include "ParameterMeasurementFixture.h"
#include "data/repository/RepositoryFixture.h"

#include <QDomDocument>
#include <QVariant>

#include <cmath>
#include <memory>

namespace {

// The measurement with its saving switch in view.
class ParameterCalculation : public ZDataParameterCalculationMeasurement
{
public:
    using ZDataParameterCalculationMeasurement::ZDataParameterCalculationMeasurement;
    // Follows SetHidden: a hidden measurement has its saving switched off, and showing it switches
    // saving on again.
    bool SavesItself() const { return mSaveEnabled; }
};

// The trial events of a measurement, each as {event, trial number, undo flag}.
class TrialNotes : public ZEventHandlerHost
{
public:
    struct Note
    {
        std::string event;
        int32_t number;
        // Taken from mKeepForUndo of the event: true for a deletion that can be undone, false for
        // creations and restores.
        bool undoable;
        bool operator==(const Note& o) const
        {
            return event == o.event && number == o.number && undoable == o.undoable;
        }
        // GoogleTest finds this function by argument-dependent lookup and prints readable notes
        // when a comparison fails, in place of raw bytes.
        friend void PrintTo(const Note& n, std::ostream* out)
        {
            *out << "{" << n.event << ", " << n.number << ", " << n.undoable << "}";
        }
    };
    // The notes do not record which measurement sent an event, so a test that watches two
    // measurements needs one TrialNotes for each.
    void Watch(ZData::ITrialMeasurement& measurement)
    {
        measurement.TrialCreated.AddHandler(MakeDelegate(this, &TrialNotes::OnCreated));
        measurement.TrialDeleting.AddHandler(MakeDelegate(this, &TrialNotes::OnDeleting));
        measurement.TrialDeleted.AddHandler(MakeDelegate(this, &TrialNotes::OnDeleted));
        measurement.TrialRunAdded.AddHandler(MakeDelegate(this, &TrialNotes::OnRunAdded));
        measurement.TrialRunRemoved.AddHandler(MakeDelegate(this, &TrialNotes::OnRunRemoved));
        measurement.TrialRestored.AddHandler(MakeDelegate(this, &TrialNotes::OnRestored));
    }
    void OnCreated(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Add("created", a); }
    void OnDeleting(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Add("deleting", a); }
    void OnDeleted(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Add("deleted", a); }
    void OnRunAdded(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Add("run added", a); }
    void OnRunRemoved(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Add("run removed", a); }
    void OnRestored(ZData::ITrialMeasurement&, ZData::TrialEventArgs& a) { Add("restored", a); }
    void Add(const char* event, const ZData::TrialEventArgs& a)
    {
        mNotes.push_back({event, a.mTrialNumber, a.mKeepForUndo});
        // The event carries the address of the info as an integer. It is turned back into a
        // pointer so that tests can compare identity. One entry is added per note, so both vectors
        // run in step until a test clears one of them.
        mInfos.push_back(reinterpret_cast<ZData::ITrialInfo*>(static_cast<uintptr_t>(a.mValue)));
    }
    std::vector<Note> mNotes;
    // The trial info each event carried.
    std::vector<ZData::ITrialInfo*> mInfos;
};

// Trials 1 (runs 1, 2 and 3) and 2 (run 4), recorded through the repository.
class DataParameterCalculationMeasurementTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        mRuns = ZDataParameterManager::GetInstance();
        ASSERT_NE(mRuns, nullptr);
        // CreateRunRecord is given no trial; a run joins the trial that is current. Each trial is
        // therefore created and made current before its runs, and trial 2 stays current for the
        // runs that tests add later.
        mTrials[0] = mRepository->CreateTrial(1, QStringLiteral("One"));
        mRepository->SetCurrentTrial(1);
        for (int32_t run = 1; run <= 4; ++run) {
            if (run == 4) {
                mTrials[1] = mRepository->CreateTrial(2, QStringLiteral("Two"));
                mRepository->SetCurrentTrial(2);
            }
            // Run numbers start at 1 and the array at 0, so run 3 has its id in mRunIds[2]. The
            // trials are stored in the same way.
            mRunIds[run - 1] = QUuid::createUuid();
            mRepository->CreateRunRecord({}, mRunIds[run - 1], run, QStringLiteral("Run"), 1);
        }
        // Confirms the split that the expected counts below rest on: runs 1 to 3 in trial 1, run 4
        // alone in trial 2.
        ASSERT_EQ(mRuns->GetTrialOfRun(3), 1u);
        ASSERT_EQ(mRuns->GetTrialOfRun(4), 2u);
    }

    // A measurement of that type whose parameter the manager knows (or not).
    std::unique_ptr<ParameterCalculation> Make(int32_t type, bool known = true)
    {
        auto made = std::make_unique<ParameterCalculation>(QUuid::createUuid(), type);
        if (known) {
            const QString name = QStringLiteral("Calc");
            // The EUID of the measurement serves as the parameter id; this is how the values it
            // stores are found again in the manager. The kind decides between a trial and a run
            // parameter, and 0 means success.
            EXPECT_EQ(type == DataMeasSourceType::TrialParameterCalculation
                          ? mRuns->AddTrialParameter(made->GetEUID(), name, 0)
                          : mRuns->AddRunParameter(made->GetEUID(), name, 0),
                      0);
        }
        return made;
    }
    // The computed data set of that run or trial holding the values, as the thread reports it written.
    static ZDataSet* Compute(ZDataParameterCalculationMeasurement& measurement, int32_t groupKind,
                             int32_t number, const QUuid& id, const std::vector<ZStoredValue>& points)
    {
        // Each call makes a separate cache, as the data set needs one storage for its independent
        // and one for its dependent values.
        auto values = [] {
            return ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, 0, 1e-9, false, false);
        };
        measurement.CreateDataSetWithStorages(groupKind, number, id, QStringLiteral("Computed"), 2, false,
                                              values(), values(), 0.0);
        ZDataSet* dataSet = measurement.GetDataSet(id);
        EXPECT_NE(dataSet, nullptr);
        // ASSERT macros cannot be used in a function that returns a value, so the null case is
        // left by hand after the EXPECT has recorded it.
        if (dataSet == nullptr) {
            return nullptr;
        }
        for (size_t i = 0; i < points.size(); ++i) {
            // The position serves as the independent value. With an empty list nothing is
            // appended, and the data set is reported with a count of 0.
            dataSet->AppendValue(ZStoredValue(static_cast<double>(i)), points[i]);
        }
        // This has to come after the values are in: the report is what makes the measurement read
        // the first value and pass it to the manager, or clear the stored one if there are no
        // points.
        measurement.OnWorkOrderCompleted(nullptr, dataSet, 0, 0);
        return dataSet;
    }
    QVariant RunValue(const ParameterCalculation& measurement, uint32_t run) const
    {
        QVariant value;
        // The result code is not looked at, so callers judge by the variant they get.
        mRuns->GetRunParameterValueByNumber(value, run, measurement.GetEUID());
        return value;
    }
    QVariant TrialValue(const ParameterCalculation& measurement, uint32_t trial) const
    {
        QVariant value;
        mRuns->GetTrialParameterValueByNumber(value, trial, measurement.GetEUID());
        return value;
    }
    // Reads how the table's last segment refers to the manager: 1 while the measurement is shown,
    // 2 while it is hidden, and -1 if its dependent storage is no reference cache at all.
    static int32_t ReferenceMode(ZDataSet& dataSet)
    {
        const auto* cache = dynamic_cast<const ZParameterReferenceCache*>(
            dataSet.GetSegment(dataSet.GetSegmentCount() - 1)->GetDependentStorage());
        return cache != nullptr ? cache->GetDataParamCacheType() : -1;
    }
    // Saved into an element and opened from it.
    static bool Reopen(ParameterCalculation& saved, ParameterCalculation& opened)
    {
        QDomDocument document;
        QDomElement element = document.createElement(QStringLiteral("DataSource"));
        document.appendChild(element);
        // Opening is tried only if saving succeeded. The document is local, so the opened
        // measurement must have taken all it needs by the time this returns.
        return saved.Save(element) && opened.Open(element);
    }
    static ZStoredValue ValueAt(ZDataSet& dataSet, uint32_t index)
    {
        ZStoredValue value;
        dataSet.GetValue(index, value);
        return value;
    }

    ZDataParameterManager* mRuns = nullptr;
    QUuid mTrials[2];
    QUuid mRunIds[4];
};

TEST_F(DataParameterCalculationMeasurementTest, RunKindStoresTheFirstComputedValueOfEachRun)
{
    auto measurement = Make(DataMeasSourceType::RunParameterCalculation);
    ZStoredValue imaginary(0.0);
    // An imaginary value has no real number to store. The manager then gets NaN, not the 0.0 it
    // was built with.
    imaginary.SetAttribute(ZStoredValue::StateImaginary);
    const struct
    {
        const char* name;
        int32_t run;
        std::vector<ZStoredValue> values;
        double expected;
    } cases[] = {
        {"a number", 3, {ZStoredValue(2.5), ZStoredValue(7.0)}, 2.5},
        {"an imaginary value", 1, {imaginary}, std::nan("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Compute(*measurement, 1, c.run, mRunIds[c.run - 1], c.values);
        const QVariant stored = RunValue(*measurement, static_cast<uint32_t>(c.run));
        ASSERT_TRUE(stored.isValid());
        // NaN is unequal to itself, so this case cannot go through the comparison below.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(stored.toDouble()));
        } else {
            EXPECT_DOUBLE_EQ(stored.toDouble(), c.expected);
        }
    }
    // The all-runs data set lists every run and reads the stored value of run 3.
    ZDataSet* allRuns = measurement->GetAllRunsDataSet();
    ASSERT_NE(allRuns, nullptr);
    // Four rows although only runs 1 and 3 were computed: for the run kind a run needs no value to
    // be listed. Row 2 belongs to run 3.
    ASSERT_EQ(allRuns->GetCount(), 4u);
    EXPECT_DOUBLE_EQ(ValueAt(*allRuns, 2).GetValue(), 2.5);
    // Run 3's trial has its data set of runs 1 to 3.
    ZDataSet* trial = measurement->GetDataSet(mTrials[0]);
    ASSERT_NE(trial, nullptr);
    EXPECT_EQ(trial->GetCount(), 3u);
    EXPECT_DOUBLE_EQ(ValueAt(*trial, 2).GetValue(), 2.5);
    QList<QUuid> trialIds;
    measurement->GetDataSetIDs(trialIds, ZDataParameterCalculationMeasurement::kTrialDataSets);
    // Trial 2 has its data set too, although no run of it was computed.
    EXPECT_EQ(trialIds, (QList<QUuid>{mTrials[0], mTrials[1]}));
}

TEST_F(DataParameterCalculationMeasurementTest, EmptyComputedDataSetsClearTheStoredValue)
{
    // Trial kind: the stored trial value is emptied.
    auto trials = Make(DataMeasSourceType::TrialParameterCalculation);
    // A value is put in first; otherwise an empty result would prove nothing.
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(2, trials->GetEUID(), 4.0), 0);
    Compute(*trials, ZData::ParameterGroupKind::Trial, 2, mTrials[1], {});
    EXPECT_TRUE(TrialValue(*trials, 2).toString().isEmpty());

    // Run kind: the run's row of the all-runs data set is blanked.
    auto runs = Make(DataMeasSourceType::RunParameterCalculation);
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(2, runs->GetEUID(), 9.0), 0);
    Compute(*runs, 1, 2, mRunIds[1], {});
    ZDataSet* allRuns = runs->GetAllRunsDataSet();
    ASSERT_NE(allRuns, nullptr);
    // Row 1 is run 2, whose 9.0 the empty computed data set has wiped.
    EXPECT_TRUE(ValueAt(*allRuns, 1).IsEmpty());
    // The row reads through to the manager, whose value is blanked with it.
    EXPECT_TRUE(RunValue(*runs, 2).toString().isEmpty());

    // A data set with points but no first value changes nothing.
    Compute(*runs, 1, 4, mRunIds[3], {ZStoredValue()});
    EXPECT_EQ(allRuns->GetCount(), 4u);

    // A run that the all-runs data set does not list yet gets no row past its end.
    const QUuid ninth = QUuid::createUuid();
    mRepository->CreateRunRecord({}, ninth, 9, QStringLiteral("Run"), 1);
    // Recording run 9 does not refill the table by itself, so the run has no row when its empty
    // data set is reported.
    ASSERT_EQ(allRuns->GetCount(), 4u);
    Compute(*runs, 1, 9, ninth, {});
    EXPECT_EQ(allRuns->GetCount(), 4u);
}

TEST_F(DataParameterCalculationMeasurementTest, HidingSwitchesReferenceStoragesAndSaving)
{
    auto measurement = Make(DataMeasSourceType::TrialParameterCalculation);
    ZDataSet* allRuns = measurement->GetAllRunsDataSet();
    ZDataSet* allTrials = measurement->GetAllTrialsDataSet();
    ASSERT_NE(allRuns, nullptr);
    ASSERT_NE(allTrials, nullptr);
    // Only trial 1 gets a value. The trial kind lists trials with a value and their runs, which
    // gives the counts 1 and 3 in the loop.
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, measurement->GetEUID(), 3.0), 0);
    EXPECT_EQ(ReferenceMode(*allRuns), 1);
    EXPECT_TRUE(measurement->SavesItself());
    const struct
    {
        bool hidden;
        int32_t mode;
    } steps[] = {{true, 2}, {false, 1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.hidden ? "hidden" : "shown");
        measurement->SetHidden(step.hidden);
        EXPECT_EQ(ReferenceMode(*allRuns), step.mode);
        EXPECT_EQ(ReferenceMode(*allTrials), step.mode);
        EXPECT_EQ(measurement->SavesItself(), !step.hidden);
        // The new storages are filled again: trial 1 has a value, trial 2 none.
        EXPECT_EQ(allTrials->GetCount(), 1u);
        EXPECT_EQ(allRuns->GetCount(), 3u);
    }
    // Hidden or not, a value the manager takes is stored there.
    measurement->SetHidden(true);
    Compute(*measurement, ZData::ParameterGroupKind::Trial, 2, mTrials[1], {ZStoredValue(5.5)});
    EXPECT_DOUBLE_EQ(TrialValue(*measurement, 2).toDouble(), 5.5);
}

TEST_F(DataParameterCalculationMeasurementTest, DeletedParameterDataSetsAreForgotten)
{
    // Both kinds of deletion must reset the two getters to null. After an undoable one the object
    // may live on, but it is no longer the measurement's table.
    for (bool undoable : {true, false}) {
        SCOPED_TRACE(undoable ? "undoable" : "final");
        auto other = Make(DataMeasSourceType::TrialParameterCalculation);
        other->DeleteDataSet(FixedIds::kAllRunsDataSetID, undoable);
        other->DeleteDataSet(FixedIds::kAllTrialsDataSetID, undoable);
        EXPECT_EQ(other->GetAllRunsDataSet(), nullptr);
        EXPECT_EQ(other->GetAllTrialsDataSet(), nullptr);
        // Nothing is left to switch, refill or write into.
        other->SetHidden(true);
        // An empty result takes the clearing path, which would normally touch the tables; here it
        // has to do without them.
        Compute(*other, ZData::ParameterGroupKind::Trial, 1, mTrials[0], {});
        other->SetHidden(false);
    }
}

TEST_F(DataParameterCalculationMeasurementTest, RecalculatingKeepsTheParameterDataSets)
{
    for (int32_t type :
         {DataMeasSourceType::RunParameterCalculation, DataMeasSourceType::TrialParameterCalculation}) {
        SCOPED_TRACE(type);
        auto measurement = Make(type);
        const bool trialKind = type == DataMeasSourceType::TrialParameterCalculation;
        // Trial 1 or run 3, each under its own id, so that both kinds pass through the same
        // checks.
        const QUuid computed = trialKind ? mTrials[0] : mRunIds[2];
        Compute(*measurement, trialKind ? ZData::ParameterGroupKind::Trial : 1, trialKind ? 1 : 3, computed,
                {ZStoredValue(2.5)});
        ZDataToken aggregate;
        // An aggregate is no result of the formula, so it must still be there after the
        // recalculation.
        measurement->CreateAggregateDataSet(aggregate, QUuid(), true);

        // The listed data sets are the run infos, or the trial infos, which a new trial-parameter
        // calculation has none of until it is opened; the computed data sets are what the planning reads.
        QList<QUuid> ids;
        measurement->GetDataSetIDs(ids, ZDataMeasurement::kAllDataSets);
        EXPECT_EQ(ids, trialKind ? QList<QUuid>{} : QList<QUuid>{computed});
        QList<ZDataSet*> computedSets;
        measurement->GetDataSets(computedSets, ZDataMeasurement::kAllDataSets);
        // Of all the data sets held, only the computed one is returned here: neither the tables,
        // the trial data sets nor the aggregate.
        ASSERT_EQ(computedSets.size(), 1);
        EXPECT_EQ(computedSets.front()->GetDataSetID(), computed);

        // With no formula nothing is computed: the computed data set goes, the others stay.
        measurement->UpdateCalculation();
        // This comparison would also hold with null on both sides; the next line rules that out.
        EXPECT_EQ(measurement->GetDataSet(FixedIds::kAllRunsDataSetID), measurement->GetAllRunsDataSet());
        ASSERT_NE(measurement->GetAllRunsDataSet(), nullptr);
        // The trial kind lists the runs of trials with a value: trial 1's three.
        EXPECT_EQ(measurement->GetAllRunsDataSet()->GetCount(), trialKind ? 3u : 4u);
        EXPECT_EQ(measurement->GetAllTrialsDataSet() != nullptr, trialKind);
        EXPECT_NE(measurement->GetDataSet(aggregate.GetDataSetID()), nullptr);
        if (!trialKind) {
            EXPECT_NE(measurement->GetDataSet(mTrials[0]), nullptr);
        }
        // Hiding replaces the storages of the tables, so it uses the tables kept through the
        // recalculation once more.
        measurement->SetHidden(true);
    }
}

TEST_F(DataParameterCalculationMeasurementTest, ValuesAreReadThroughTheManagerByKind)
{
    auto runs = Make(DataMeasSourceType::RunParameterCalculation);
    auto trials = Make(DataMeasSourceType::TrialParameterCalculation);
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(1, runs->GetEUID(), 1.25), 0);
    // A text that is no number can be stored. Reading it as a number must fail, while reading it
    // as text, at the end of this test, gives it back.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(2, runs->GetEUID(), QStringLiteral("abc")), 0);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(2, trials->GetEUID(), 8.0), 0);
    // An empty text that the manager holds is no number.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(4, runs->GetEUID(), QString("")), 0);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, trials->GetEUID(), QString("")), 0);

    // The two error codes differ in cause: InvalidValue where the manager holds something that is
    // no number, as for "abc" or an empty text, and NoDataConnection where it holds nothing for
    // that run or trial.
    const struct
    {
        const char* name;
        ParameterCalculation* measurement;
        bool trial;
        int32_t number;
        int32_t result;
        double value;
    } cases[] = {
        {"run value", runs.get(), false, 1, 0, 1.25},
        {"run text", runs.get(), false, 2, DataErrorCode::InvalidValue, 0},
        {"empty run text", runs.get(), false, 4, DataErrorCode::InvalidValue, 0},
        {"no run value", runs.get(), false, 3, DataErrorCode::NoDataConnection, 0},
        {"no trial values for runs", runs.get(), true, 1, DataErrorCode::NoDataConnection, 0},
        // The trial kind reads the number as a trial number, not as a run's.
        {"trial kind by run value", trials.get(), false, 2, 0, 8.0},
        {"trial value", trials.get(), true, 2, 0, 8.0},
        {"empty trial text", trials.get(), true, 1, DataErrorCode::InvalidValue, 0},
        {"no trial value", trials.get(), true, 3, DataErrorCode::NoDataConnection, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZStoredValue value;
        // For the trial kind both getters take the number as a trial: 2 gives 8.0 by either way.
        // For the run kind GetTrialValue finds nothing.
        const int32_t result = c.trial ? c.measurement->GetTrialValue(c.number, value)
                                       : c.measurement->GetRunValue(c.number, value);
        EXPECT_EQ(result, c.result);
        if (result == 0) {
            EXPECT_DOUBLE_EQ(value.GetValue(), c.value);
        } else {
            // A failed read has to leave the output empty, so that a caller who ignores the code
            // gets no number.
            EXPECT_TRUE(value.IsEmpty());
        }
    }
    QString text;
    EXPECT_EQ(runs->GetRunValueText(2, text), 0);
    EXPECT_EQ(text, QStringLiteral("abc"));
}

TEST_F(DataParameterCalculationMeasurementTest, OpeningReadsTheKindAndRebuildsTheParameterDataSets)
{
    auto saved = Make(DataMeasSourceType::TrialParameterCalculation);
    // The long name of the measurement is also the name of its parameter: the manager, asked by
    // EUID, already has the new one in place of "Calc".
    saved->SetLongName(QStringLiteral("Mean mass"));
    QString name;
    ASSERT_EQ(mRuns->GetParameterName(saved->GetEUID(), name), 0);
    EXPECT_EQ(name, QStringLiteral("Mean mass"));
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    ASSERT_TRUE(saved->Save(element));
    // The kind is written as its number. Open relies on it, as a default-constructed measurement
    // starts as the run kind.
    EXPECT_EQ(element.attribute(QStringLiteral("DataMeasSourceType")), QStringLiteral("1017"));
    // The tables are not written as data sets; Open builds them again from what the manager holds.
    EXPECT_TRUE(element.firstChildElement(QStringLiteral("DataSet")).isNull());

    ParameterCalculation opened;
    EXPECT_EQ(opened.GetDataSourceType(), DataMeasSourceType::RunParameterCalculation);
    ASSERT_TRUE(opened.Open(element));
    EXPECT_EQ(opened.GetDataSourceType(), DataMeasSourceType::TrialParameterCalculation);
    EXPECT_EQ(opened.GetEUID(), saved->GetEUID());
    // The independent variable type follows from the kind read, so it too changes on opening.
    EXPECT_EQ(opened.GetIndependentVariableType(), 8);
    ASSERT_NE(opened.GetAllRunsDataSet(), nullptr);
    ASSERT_NE(opened.GetAllTrialsDataSet(), nullptr);
    EXPECT_EQ(opened.GetDataSet(FixedIds::kAllTrialsDataSetID), opened.GetAllTrialsDataSet());
    // No trial data sets for the trial kind.
    EXPECT_EQ(opened.GetDataSet(mTrials[0]), nullptr);
}

TEST_F(DataParameterCalculationMeasurementTest, RunKindFollowsTrialsWithDataSetsAndEvents)
{
    auto runs = Make(DataMeasSourceType::RunParameterCalculation);
    auto trials = Make(DataMeasSourceType::TrialParameterCalculation);
    TrialNotes runNotes;
    TrialNotes trialNotes;
    runNotes.Watch(*runs);
    trialNotes.Watch(*trials);

    // Neither measurement was added to the repository, yet both hear of the new trial. What each
    // makes of it differs: a data set for the run kind, an info for the trial kind.
    const QUuid third = mRepository->CreateTrial(3, QStringLiteral("Three"));
    ZDataSet* made = runs->GetDataSet(third);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), QStringLiteral("Three"));
    // The trial is new and has no runs, so its data set exists but is empty.
    EXPECT_EQ(made->GetCount(), 0u);
    EXPECT_EQ(runs->GetDataSetCount(ZDataParameterCalculationMeasurement::kTrialDataSets), 3);

    mRepository->DeleteTrial(2, true);
    // The trial's data set stays, to be refreshed when the trial comes back.
    EXPECT_NE(runs->GetDataSet(mTrials[1]), nullptr);
    // A deletion is announced twice, before and after, and both events carry the undo flag of the
    // DeleteTrial call.
    const std::vector<TrialNotes::Note> expected = {
        {"created", 3, false}, {"deleting", 2, true}, {"deleted", 2, true}};
    EXPECT_EQ(runNotes.mNotes, expected);
    // The trial kind keeps no trial data sets; it makes an info for a new trial and announces only
    // trials it holds an info for.
    EXPECT_EQ(trials->GetDataSet(third), nullptr);
    EXPECT_EQ(trialNotes.mNotes, (std::vector<TrialNotes::Note>{{"created", 3, false}}));
    // For the trial kind this count goes by the infos. Trial 3 has one since its creation; trials
    // 1 and 2 are older than the measurement and have none.
    EXPECT_EQ(trials->GetDataSetCount(ZDataParameterCalculationMeasurement::kTrialDataSets), 1);

    // Deleted for undo, the trial's info comes back as the same object.
    ZData::ITrialInfo* info = trials->GetTrialDataInfo(third);
    ASSERT_NE(info, nullptr);
    // Only the notes are cleared; mInfos keeps its earlier entries, so from here the two no longer
    // share an index.
    trialNotes.mNotes.clear();
    mRepository->DeleteTrial(3, true);
    EXPECT_EQ(trials->GetTrialDataInfo(third), nullptr);
    mRepository->UndeleteTrial(third);
    EXPECT_EQ(trials->GetTrialDataInfo(third), info);
    EXPECT_EQ(trialNotes.mNotes, (std::vector<TrialNotes::Note>{
                                     {"deleting", 3, true}, {"deleted", 3, true}, {"restored", 3, false}}));
    // A restore of a trial that was never deleted keeps the info its listeners hold.
    ZData::TrialEventArgs again(third, 3, 0, false);
    // Raised by hand, without any deletion before it. The handler must find the info in place and
    // keep it, since a second object would leave listeners with a pointer to the first.
    mRepository->TrialUndeleted.Raise(*mRepository, again);
    EXPECT_EQ(trials->GetTrialDataInfo(third), info);
    EXPECT_EQ(trialNotes.mInfos.back(), info);
}

TEST_F(DataParameterCalculationMeasurementTest, AggregatesAreSavedAndNumberedOnAfterOpening)
{
    auto saved = Make(DataMeasSourceType::RunParameterCalculation);
    ZDataToken first;
    ZDataToken second;
    saved->CreateAggregateDataSet(first, QUuid(), true);
    saved->CreateAggregateDataSet(second, QUuid(), true);
    ASSERT_FALSE(first.GetDataSetID().isNull());
    // The code 16 answers that no aggregate has this id, whether the id is unknown or belongs to
    // another data set.
    EXPECT_EQ(saved->DeleteAggregateDataSet(QUuid::createUuid()), 16);
    // Neither the all-runs table nor an id already held is an aggregate's.
    EXPECT_EQ(saved->DeleteAggregateDataSet(FixedIds::kAllRunsDataSetID), 16);
    EXPECT_EQ(saved->GetDataSet(FixedIds::kAllRunsDataSetID), saved->GetAllRunsDataSet());
    ZDataToken refused;
    saved->CreateAggregateDataSet(refused, FixedIds::kAllRunsDataSetID, true);
    // A refusal shows in the token, whose data set id stays null. The table must also still be the
    // plain table.
    EXPECT_TRUE(refused.GetDataSetID().isNull());
    EXPECT_EQ(saved->GetDataSet(FixedIds::kAllRunsDataSetID)->AsAggregateDataSet(), nullptr);
    // Number 1 goes and number 2 stays, which leaves a gap to be kept through saving and opening.
    EXPECT_EQ(saved->DeleteAggregateDataSet(first.GetDataSetID()), 0);
    EXPECT_EQ(saved->GetDataSet(first.GetDataSetID()), nullptr);

    ParameterCalculation opened;
    ASSERT_TRUE(Reopen(*saved, opened));
    ZDataSet* kept = opened.GetDataSet(second.GetDataSetID());
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept->AsAggregateDataSet(), nullptr);
    EXPECT_EQ(kept->GetDataGroupNumber(), 2);
    // The next aggregate follows the highest stored number.
    ZDataToken third;
    opened.CreateAggregateDataSet(third, QUuid(), true);
    ZDataSet* next = opened.GetDataSet(third.GetDataSetID());
    ASSERT_NE(next, nullptr);
    // The number follows the highest one read, 2 + 1 = 3. Going by the count of aggregates would
    // give 1 + 1 = 2, a number already taken.
    EXPECT_EQ(next->GetDataGroupNumber(), 3);
}

// A stored aggregate under an id already held would replace that data set, the all-runs table included.
TEST_F(DataParameterCalculationMeasurementTest, AStoredAggregateOfAnIdAlreadyHeldIsDropped)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    auto saved = Make(DataMeasSourceType::RunParameterCalculation);
    ZDataToken token;
    saved->CreateAggregateDataSet(token, QUuid(), true);
    ASSERT_TRUE(saved->Save(element));
    // Adds further stored aggregates to the saved element under ids that are already in use when
    // their turn comes to be read.
    ASSERT_TRUE(AddClashingAggregates(element));

    ParameterCalculation opened;
    ASSERT_TRUE(opened.Open(element));
    ZDataSet* kept = opened.GetDataSet(token.GetDataSetID());
    ASSERT_NE(kept, nullptr);
    // Number 1 identifies the aggregate saved first, so the one that clashes with it has not taken
    // its place.
    EXPECT_EQ(kept->GetDataGroupNumber(), 1);
    EXPECT_EQ(opened.GetDataSet(FixedIds::kAllRunsDataSetID), opened.GetAllRunsDataSet());
    EXPECT_EQ(opened.GetAllRunsDataSet()->AsAggregateDataSet(), nullptr);
}

TEST_F(DataParameterCalculationMeasurementTest, AggregateOperationsReachTheAggregateByItsId)
{
    auto measurement = Make(DataMeasSourceType::RunParameterCalculation);
    // From here the test goes through the owner interface, which names the aggregate by id in each
    // call and never hands out the aggregate itself.
    ZData::IAggregateDataSetOwner& owner = *measurement->GetParameterMeasurementObject();
    const QUuid first = mTrials[0];
    const QUuid second = mTrials[1];
    ZDataToken token;
    owner.CreateAggregateDataSet(token, QUuid(), true);
    const QUuid id = token.GetDataSetID();
    ZDataSet* aggregate = measurement->GetDataSet(id);
    ASSERT_NE(aggregate, nullptr);
    ASSERT_NE(aggregate->AsAggregateDataSet(), nullptr);
    // Decided by the last argument of CreateAggregateDataSet: true makes the aggregate answer
    // false here, and an aggregate created with false answers true.
    EXPECT_FALSE(aggregate->IsDataSet());
    // The independent value of each row is a run number, so this list shows both which runs are in
    // the aggregate and their order.
    auto numbers = [&] {
        std::vector<double> x;
        for (uint32_t i = 0; i < aggregate->GetCount(); ++i) {
            ZStoredValue value;
            aggregate->GetIndependentValue(i, value);
            x.push_back(value.GetRealOrNaN());
        }
        return x;
    };
    auto contained = [&] {
        QList<QUuid> ids;
        EXPECT_EQ(owner.GetContainedDataSetIDs(id, ids), 0);
        return ids;
    };

    // Trials come in trial order, whatever the order of adding.
    EXPECT_EQ(owner.AddContainedDataSet(id, second), 0);
    EXPECT_EQ(owner.AddContainedDataSet(id, first), 0);
    EXPECT_EQ(numbers(), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(contained(), (QList<QUuid>{first, second}));
    EXPECT_EQ(owner.ContainsDataSet(id, first), 0);
    // Two codes are kept apart: 16 where the aggregate does not contain the data set, and 15 below
    // where there is no data set to add or restore.
    EXPECT_EQ(owner.ContainsDataSet(id, QUuid::createUuid()), 16);
    // A data set the measurement does not hold.
    EXPECT_EQ(owner.AddContainedDataSet(id, QUuid::createUuid()), 15);

    // Removed and remembered, it comes back with the same rows; forgotten, it does not.
    owner.RemoveContainedDataSet(id, first, true);
    EXPECT_EQ(numbers(), (std::vector<double>{4}));
    EXPECT_EQ(owner.ContainsDataSet(id, first), 16);
    EXPECT_EQ(owner.RestoreContainedDataSet(id, first), 0);
    EXPECT_EQ(numbers(), (std::vector<double>{1, 2, 3, 4}));
    owner.RemoveContainedDataSets(id, {second}, false);
    EXPECT_EQ(owner.RestoreContainedDataSet(id, second), 15);
    EXPECT_EQ(owner.AddContainedDataSets(id, {second}), 0);

    // A new run of trial 2 shows once its contained data set is refreshed.
    mRepository->CreateRunRecord({}, QUuid::createUuid(), 5, QStringLiteral("Run"), 1);
    ASSERT_EQ(mRuns->GetTrialOfRun(5), 2u);
    // Rows are taken when a data set is added or refreshed, so the new run does not appear on its
    // own.
    EXPECT_EQ(numbers(), (std::vector<double>{1, 2, 3, 4}));
    owner.RefreshContainedDataSet(id, second);
    EXPECT_EQ(numbers(), (std::vector<double>{1, 2, 3, 4, 5}));

    // Clearing empties the aggregate but does not delete it: the same pointer and id serve for the
    // checks that follow.
    EXPECT_EQ(owner.ClearAggregateDataSet(id), 0);
    EXPECT_EQ(aggregate->GetCount(), 0u);
    EXPECT_TRUE(contained().isEmpty());
    // Every trial data set of the measurement, in trial order.
    EXPECT_EQ(owner.AddAllContainedDataSets(id, ZData::ParameterGroupKind::Trial), 0);
    EXPECT_EQ(contained(), (QList<QUuid>{first, second}));
    EXPECT_EQ(numbers(), (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST_F(DataParameterCalculationMeasurementTest, AnUnsavedAggregateIsLeftOutOfTheFile)
{
    auto saved = Make(DataMeasSourceType::RunParameterCalculation);
    ZData::IAggregateDataSetOwner& owner = *saved->GetParameterMeasurementObject();
    ZDataToken kept;
    ZDataToken dropped;
    owner.CreateAggregateDataSet(kept, QUuid(), false);
    owner.CreateAggregateDataSet(dropped, QUuid(), false);
    EXPECT_TRUE(saved->GetDataSet(kept.GetDataSetID())->IsDataSet());
    ASSERT_EQ(owner.AddContainedDataSet(kept.GetDataSetID(), mTrials[1]), 0);
    // The mark has no visible effect until saving, which then skips the aggregate. An unknown id
    // is answered with 16.
    EXPECT_EQ(owner.SetAggregateUnsaved(dropped.GetDataSetID(), true), 0);
    EXPECT_EQ(owner.SetAggregateUnsaved(QUuid::createUuid(), true), 16);

    ParameterCalculation opened;
    ASSERT_TRUE(Reopen(*saved, opened));
    EXPECT_EQ(opened.GetDataSet(dropped.GetDataSetID()), nullptr);
    ZDataSet* reopened = opened.GetDataSet(kept.GetDataSetID());
    ASSERT_NE(reopened, nullptr);
    QList<QUuid> ids;
    EXPECT_EQ(opened.GetContainedDataSetIDs(kept.GetDataSetID(), ids), 0);
    // The file brings back which trials the aggregate contains, and its rows are there right after
    // opening: one, as trial 2 has only run 4.
    EXPECT_EQ(ids, QList<QUuid>{mTrials[1]});
    EXPECT_EQ(reopened->GetCount(), 1u);
}

// The run numbers of value changes and the ids of deletions the measurement announced.
class InfoNotes : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataMeasurement& measurement)
    {
        measurement.DataSetSingletonValueChanged.AddHandler(MakeDelegate(this, &InfoNotes::OnValue));
        measurement.DataSetDeleted.AddHandler(MakeDelegate(this, &InfoNotes::OnDeleted));
    }
    void OnValue(ZData::IDataMeasurement&, ZData::ZDataSetSingletonValueChangedEventArgs& args)
    {
        mChanged.push_back(args.mNumber);
    }
    void OnDeleted(ZData::IDataMeasurement&, ZData::ZDataSetDeletedEventArgs& args)
    {
        // The pointer is kept for comparing identity and for the null check only. After a final
        // deletion it must not be followed.
        mDeleted.push_back({args.mID, args.mDataInfo});
    }
    std::vector<uint32_t> mChanged;
    std::vector<std::pair<QUuid, ZData::IDataInfo*>> mDeleted;
};

TEST_F(DataParameterCalculationMeasurementTest, RunInfosFollowTheValuesOfTheParameter)
{
    auto measurement = Make(DataMeasSourceType::RunParameterCalculation);
    InfoNotes notes;
    notes.Watch(*measurement->GetDataMeasurement());
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(3, measurement->GetEUID(), 4.5), 0);
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(1, measurement->GetEUID(), 2.0), 0);
    // Run 1 is written a second time. Each write is announced, so its number appears twice, in the
    // order of writing.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(1, measurement->GetEUID(), 2.5), 0);
    EXPECT_EQ(notes.mChanged, (std::vector<uint32_t>{3, 1, 1}));

    ZData::IDataInfo* first = measurement->FindRunDataInfo(1);
    ASSERT_NE(first, nullptr);
    // Infos exist only for runs with a value, unlike the rows of the all-runs table.
    EXPECT_EQ(measurement->FindRunDataInfo(2), nullptr);
    EXPECT_EQ(measurement->GetDataInfo(mRunIds[0]), first);
    EXPECT_EQ(first->GetDataSetID(), mRunIds[0]);
    QList<QUuid> ids;
    measurement->GetDataSetIDs(ids, ZDataMeasurement::kAllDataSets);
    // The ids come in run order, although run 3 got its value before run 1.
    EXPECT_EQ(ids, (QList<QUuid>{mRunIds[0], mRunIds[2]}));
    // Latest means the highest run number and not the last write, which went to run 1.
    EXPECT_EQ(measurement->GetLatestDataSetID(1), mRunIds[2]);
    ZData::IDataRead* read = measurement->GetDataRead(mRunIds[2]);
    ASSERT_NE(read, nullptr);
    ZStoredValue value;
    ASSERT_EQ(read->GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 4.5);

    // A run the measurement has no data set for gets a run adapter; an id of nothing gets none.
    std::unique_ptr<ZDataSetAdapter> adapter(measurement->CreateDataSetAdapter(mRunIds[0]));
    ASSERT_NE(adapter, nullptr);
    ASSERT_EQ(adapter->GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 2.5);
    EXPECT_EQ(adapter->GetDataInfo(), first);
    EXPECT_EQ(measurement->CreateDataSetAdapter(QUuid::createUuid()), nullptr);

    // An undoable deletion announces the info and keeps it for the run's return.
    measurement->DeleteDataSet(mRunIds[2], true);
    ASSERT_EQ(notes.mDeleted.size(), 1u);
    EXPECT_EQ(notes.mDeleted[0].first, mRunIds[2]);
    EXPECT_NE(notes.mDeleted[0].second, nullptr);
    ZData::IDataInfo* kept = notes.mDeleted[0].second;
    EXPECT_EQ(measurement->FindRunDataInfo(3), nullptr);
    // With the info of run 3 gone, the latest is run 1 again.
    EXPECT_EQ(measurement->GetLatestDataSetID(1), mRunIds[0]);
    measurement->UndeleteDataSet(mRunIds[2]);
    // Compared by address: the deleted info itself returns, so pointers that listeners kept are
    // valid again.
    EXPECT_EQ(measurement->FindRunDataInfo(3), kept);
    // Not undoable: announced, then gone.
    measurement->DeleteDataSet(mRunIds[2], false);
    // The run still has its value, as the reopening below shows, so it gets an info again. Only
    // its presence is checked, since the kept object is gone after a final deletion.
    measurement->UndeleteDataSet(mRunIds[2]);
    ASSERT_EQ(notes.mDeleted.size(), 2u);
    EXPECT_NE(measurement->FindRunDataInfo(3), nullptr);

    // Opened again, the infos come back for every run that has a value.
    ParameterCalculation opened;
    // The opened measurement has the same EUID and so reads the same values from the manager; the
    // infos are built from these.
    ASSERT_TRUE(Reopen(*measurement, opened));
    EXPECT_NE(opened.FindRunDataInfo(1), nullptr);
    EXPECT_NE(opened.FindRunDataInfo(3), nullptr);
    EXPECT_EQ(opened.FindRunDataInfo(2), nullptr);
}

TEST_F(DataParameterCalculationMeasurementTest, TrialKindAnswersThroughItsTrialInfos)
{
    auto saved = Make(DataMeasSourceType::TrialParameterCalculation);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(2, saved->GetEUID(), 8.0), 0);
    // No info has been asked for yet: the adapter reads the value of the trial by its id.
    std::unique_ptr<ZDataSetAdapter> adapter(saved->CreateDataSetAdapter(mTrials[1]));
    ASSERT_NE(adapter, nullptr);
    ZStoredValue value;
    ASSERT_EQ(adapter->GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 8.0);

    // Opening builds the infos of the trials that have a value.
    ParameterCalculation opened;
    ASSERT_TRUE(Reopen(*saved, opened));
    // Trial 1 has no value, so it has no info and is missing from each of the lists below.
    EXPECT_EQ(opened.GetTrialDataInfo(mTrials[0]), nullptr);
    ZData::ITrialInfo* second = opened.GetTrialDataInfo(mTrials[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(opened.FindTrialDataInfo(2), second);
    QList<ZData::ITrialInfo*> infos;
    opened.GetTrialDataInfos(infos);
    EXPECT_EQ(infos, QList<ZData::ITrialInfo*>{second});
    QList<QUuid> ids;
    opened.GetDataSetIDs(ids, ZDataMeasurement::kAllDataSets);
    EXPECT_EQ(ids, QList<QUuid>{mTrials[1]});
    ZData::IDataRead* read = opened.GetDataRead(mTrials[1]);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 8.0);

    // An aggregate over the trials shows a trial once per run, or once.
    ZData::IAggregateDataSetOwner& owner = *opened.GetParameterMeasurementObject();
    ZDataToken token;
    owner.CreateAggregateDataSet(token, QUuid(), false);
    const QUuid id = token.GetDataSetID();
    // Trial 2 has one run at this point, which gives one row whether or not trials are expanded by
    // runs.
    ASSERT_EQ(owner.AddContainedDataSet(id, mTrials[1]), 0);
    EXPECT_EQ(opened.GetDataSet(id)->GetCount(), 1u);
    mRepository->CreateRunRecord({}, QUuid::createUuid(), 5, QStringLiteral("Run"), 1);
    EXPECT_EQ(owner.RefreshContainedDataSet(id, mTrials[1]), 0);
    // With run 5 in the trial and after the refresh, the trial fills two rows, for runs 4 and 5.
    // Switched to not expanding, it falls back to one, without another refresh.
    EXPECT_EQ(opened.GetDataSet(id)->GetCount(), 2u);
    EXPECT_EQ(owner.SetAggregateExpandByRuns(id, false), 0);
    EXPECT_EQ(opened.GetDataSet(id)->GetCount(), 1u);
}

TEST_F(DataParameterCalculationMeasurementTest,
       ARunParameterComputedFromAnotherIsMadeSavedAndOpenedByTheRepository)
{
    SourceClassKeeper keeper;
    keeper.Keep(DataMeasSourceType::RunParameterCalculation);
    keeper.Keep(DataMeasSourceType::TrialParameterCalculation);
    // Done before the repository is asked for either kind, and only after the keeper has taken
    // both.
    ZDataParameterCalculationMeasurement::RegisterSourceClass();
    // The measured run parameter, made by the repository.
    const QUuid mass = QUuid::createUuid();
    // The parameter must be in the manager first, as the measurement below is created for its id.
    ASSERT_EQ(mRuns->AddRunParameter(mass, QStringLiteral("Mass"), 0), 0);
    // Whole masses: the measured parameter reads its values as texts in the user's decimal point.
    const double masses[] = {2.0, 3.0, 1.0, 4.0};
    for (uint32_t run = 1; run <= 4; ++run) {
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(run, mass, masses[run - 1]), 0);
    }
    ZDataToken token;
    mRepository->CreateDataParameterMeasurement(token, mass);
    ZDataMeasurement* measured = ZDataRepository::ToDataMeasurementObject(Source(token));
    ASSERT_NE(measured, nullptr);
    ASSERT_EQ(measured->GetDataSourceType(), DataMeasSourceType::RunParameter);

    // The calculation made and registered by the repository; each run's computed data set holds twice
    // the mass read through the measured parameter's run info, as the formula would give it.
    auto* calculation =
        dynamic_cast<ZDataParameterCalculationMeasurement*>(mRepository->CreateCalculationMeasurement(
            QStringLiteral("Twice"), DataMeasSourceType::RunParameterCalculation, QUuid()));
    ASSERT_NE(calculation, nullptr);
    // Making and adding are separate steps. Only after this call does the repository find the
    // measurement by its EUID.
    mRepository->AddDataSource(calculation);
    ASSERT_EQ(mRepository->GetDataSource(calculation->GetEUID()), calculation);
    const QUuid twice = calculation->GetEUID();
    // The calculation has no parameter in the manager until this line; the values that Compute
    // reports need one to go to.
    ASSERT_EQ(mRuns->AddRunParameter(twice, QStringLiteral("Twice"), 0), 0);
    for (int32_t run = 1; run <= 4; ++run) {
        ZData::IDataRead* read = measured->GetDataMeasurementInterface()->GetDataRead(mRunIds[run - 1]);
        ASSERT_NE(read, nullptr);
        ZStoredValue value;
        ASSERT_EQ(read->GetValue(0, value), 0u);
        // The formula is worked out by hand: the mass of run 3 is 1.0, so its computed value is
        // 2.0, the third of the expected values.
        Compute(*calculation, 1, run, mRunIds[run - 1], {ZStoredValue(2 * value.GetRealOrNaN())});
    }
    auto computedValues = [&](ZDataParameterCalculationMeasurement& m) {
        std::vector<double> values;
        for (int32_t run = 1; run <= 4; ++run) {
            ZStoredValue value;
            ZData::IDataInfo* info = m.FindRunDataInfo(run);
            // A missing info or a failed read is listed as -1.0, which no expected value equals,
            // so the vector keeps one place per run and a failure shows at its run.
            values.push_back(info != nullptr && info->GetDataRead()->GetValue(0, value) == 0
                                 ? value.GetRealOrNaN()
                                 : -1.0);
        }
        return values;
    };
    const std::vector<double> expected = {4.0, 6.0, 2.0, 8.0};
    EXPECT_EQ(computedValues(*calculation), expected);

    // A fresh repository opens both under their ids and kinds.
    auto* reopened = SaveAndReopenAs<ZDataParameterCalculationMeasurement>(twice);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetDataSourceType(), DataMeasSourceType::RunParameterCalculation);
    EXPECT_EQ(reopened->GetLongName(), QStringLiteral("Twice"));
    ZData::IDataSource* measuredAgain = mRepository->GetDataSource(mass);
    ASSERT_NE(measuredAgain, nullptr);
    EXPECT_EQ(measuredAgain->GetDataSourceType(), DataMeasSourceType::RunParameter);
    ASSERT_NE(reopened->GetAllRunsDataSet(), nullptr);
    // All four runs are listed again after opening, from the run records and not from stored data
    // sets.
    EXPECT_EQ(reopened->GetAllRunsDataSet()->GetCount(), 4u);
}

TEST_F(DataParameterCalculationMeasurementTest, TheRepositoryMakesBothKinds)
{
    SourceClassKeeper keeper;
    keeper.Keep(DataMeasSourceType::RunParameterCalculation);
    keeper.Keep(DataMeasSourceType::TrialParameterCalculation);
    ZDataParameterCalculationMeasurement::RegisterSourceClass();
    for (int32_t kind :
         {DataMeasSourceType::RunParameterCalculation, DataMeasSourceType::TrialParameterCalculation}) {
        SCOPED_TRACE(kind);
        ZData::ICalculationMeasurement* made =
            mRepository->CreateCalculationMeasurement(QStringLiteral("Calc"), kind, QUuid());
        auto* measurement = dynamic_cast<ZDataParameterCalculationMeasurement*>(made);
        ASSERT_NE(measurement, nullptr);
        // The measurement is not added to the repository here, so the test has to delete it.
        std::unique_ptr<ZDataParameterCalculationMeasurement> owned(measurement);
        EXPECT_EQ(measurement->GetDataSourceType(), kind);
        // True for both kinds, the trial kind included, so this call cannot be used to tell them
        // apart.
        EXPECT_TRUE(measurement->IsRunParameter());
        EXPECT_EQ(measurement->GetParameterMeasurementObject(),
                  static_cast<ZData::IAggregateDataSetOwner*>(measurement));
        EXPECT_EQ(measurement->GetAllTrialsDataSet() != nullptr,
                  kind == DataMeasSourceType::TrialParameterCalculation);
        QUuid source;
        // The answer depends on the data set asked for and not on the kind: 8 for the table of
        // trials, 2 for a run, in both passes.
        EXPECT_EQ(measurement->GetIndependentSource(FixedIds::kAllTrialsDataSetID, source), 8);
        EXPECT_EQ(measurement->GetIndependentSource(mRunIds[0], source), 2);
    }
}

} // namespace

TEST_F(DataParameterCalculationMeasurementTest, RunKindTakesADeletedRunOutOfItsTrialAndBackOnUndo)
{
    SourceClassKeeper keeper;
    keeper.Keep(DataMeasSourceType::RunParameterCalculation);
    keeper.Keep(DataMeasSourceType::TrialParameterCalculation);
    ZDataParameterCalculationMeasurement::RegisterSourceClass();
    // Registered, so that the repository's deletion of a run reaches it.
    auto* runs =
        dynamic_cast<ZDataParameterCalculationMeasurement*>(mRepository->CreateCalculationMeasurement(
            QStringLiteral("Calc"), DataMeasSourceType::RunParameterCalculation, QUuid()));
    ASSERT_NE(runs, nullptr);
    mRepository->AddDataSource(runs);
    ASSERT_EQ(mRuns->AddRunParameter(runs->GetEUID(), QStringLiteral("Calc"), 0), 0);
    // Gives run 2 an info, so that its deletion has something to announce.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(2, runs->GetEUID(), 1.5), 0);
    TrialNotes notes;
    notes.Watch(*runs);
    InfoNotes infos;
    infos.Watch(*runs->GetDataMeasurement());
    ZDataSet* first = runs->GetDataSet(mTrials[0]);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->GetCount(), 3u);

    mRepository->DeleteRun(mRunIds[1], true, 0);
    // Both tables lose the row: the trial goes from three runs to two, and the table of all runs
    // from four to three.
    EXPECT_EQ(first->GetCount(), 2u);
    EXPECT_EQ(runs->GetAllRunsDataSet()->GetCount(), 3u);
    // The number in the note is that of the trial, 1, and not that of the run, 2.
    EXPECT_EQ(notes.mNotes, (std::vector<TrialNotes::Note>{{"run removed", 1, true}}));
    // The run's info is announced once, by the deletion of the run.
    ASSERT_EQ(infos.mDeleted.size(), 1u);
    EXPECT_EQ(infos.mDeleted[0].first, mRunIds[1]);

    mRepository->UndeleteRun(mRunIds[1]);
    // The same trial data set gets its row back, as the pointer taken before the deletion still
    // shows. The event for the return has its undo flag off.
    EXPECT_EQ(first->GetCount(), 3u);
    EXPECT_EQ(runs->GetAllRunsDataSet()->GetCount(), 4u);
    EXPECT_EQ(notes.mNotes,
              (std::vector<TrialNotes::Note>{{"run removed", 1, true}, {"run added", 1, false}}));
    EXPECT_NE(runs->FindRunDataInfo(2), nullptr);
}

TEST_F(DataParameterCalculationMeasurementTest, TrialsOfATrialParameterInputRefillTheTables)
{
    const QUuid parameter = QUuid::createUuid();
    ASSERT_EQ(mRuns->AddTrialParameter(parameter, QStringLiteral("Angle"), 0), 0);
    ZDataToken token;
    mRepository->CreateDataParameterMeasurement(token, parameter);
    auto* input = dynamic_cast<ZData::IDataMeasurement*>(Source(token));
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(input->GetDataSourceType(), DataMeasSourceType::TrialParameter);
    auto runs = Make(DataMeasSourceType::RunParameterCalculation);
    // The input's trial events reach the calculation through an association, as its references do.
    ZDataAssociation association(runs.get());
    association.Attach(input);
    ZDataSet* allRuns = runs->GetAllRunsDataSet();
    ASSERT_EQ(allRuns->GetCount(), 4u);

    // A new trial without runs has its row in the all-runs table.
    const QUuid third = mRepository->CreateTrial(3, QStringLiteral("Three"));
    // Four runs and one row for the empty trial 3 make five. The row goes and returns with the
    // trial.
    EXPECT_EQ(allRuns->GetCount(), 5u);
    mRepository->DeleteTrial(3, true);
    EXPECT_EQ(allRuns->GetCount(), 4u);
    mRepository->UndeleteTrial(third);
    EXPECT_EQ(allRuns->GetCount(), 5u);
    // Detached while both the input and the calculation still exist.
    association.Detach();
}

// The trial control removes a trial's row without its runs: only the refill drops the trial from the
// tables, and brings it back when the trial returns.
TEST_F(DataParameterCalculationMeasurementTest, ADeletedTrialLeavesTheTablesAndComesBackOnUndo)
{
    auto trials = Make(DataMeasSourceType::TrialParameterCalculation);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, trials->GetEUID(), 3.0), 0);
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(2, trials->GetEUID(), 4.0), 0);
    auto runs = Make(DataMeasSourceType::RunParameterCalculation);
    // The values went straight into the manager after the tables were made. Hiding and showing
    // refills the tables, so both start complete, with two trials and four runs.
    for (ZDataParameterCalculationMeasurement* measurement : {trials.get(), runs.get()}) {
        measurement->SetHidden(true);
        measurement->SetHidden(false);
    }
    ZDataSet* allTrials = trials->GetAllTrialsDataSet();
    ZDataSet* allRuns = runs->GetAllRunsDataSet();
    ASSERT_EQ(allTrials->GetCount(), 2u);
    ASSERT_EQ(allRuns->GetCount(), 4u);

    mRepository->DeleteTrial(2, true);
    // Trial 2 leaves the table of trials although its value was never cleared, and its only run,
    // 4, leaves the table of runs.
    EXPECT_EQ(allTrials->GetCount(), 1u);
    EXPECT_EQ(allRuns->GetCount(), 3u);
    mRepository->UndeleteTrial(mTrials[1]);
    // The tables are the same objects throughout. Undo has to bring the rows back into them, since
    // the pointers were taken before the deletion.
    EXPECT_EQ(allTrials->GetCount(), 2u);
    EXPECT_EQ(allRuns->GetCount(), 4u);
}
