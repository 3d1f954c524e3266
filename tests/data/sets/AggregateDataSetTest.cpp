/*
 * Checks an aggregate data set, whose rows are gathered from the trial data sets of one parameter
 * measurement, against a fixed layout of three trials and six runs. Start builds everything in
 * order: new runs and trials, the measurement's kind, one data set per trial, then the aggregate
 * with the trials a test lists. Each row pairs a run or trial number with a record that refers to
 * the same number, so Numbers can verify a row and return it as a plain number. Later tests change
 * the runs behind the aggregate, or save and reopen it as XML, and compare the rows again.
 */
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/parameters/ParameterTestTools.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZAggregateDataSet.h"
#include "data/storage/ZRecordCache.h"
#include "data/storage/StorageFixture.h"

#include <QDomDocument>

#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

namespace {

// A run or trial parameter measurement as far as its data sets go; the kind is a field.
class ParameterMeasurement : public ZDataMeasurementBinding<ZData::IDataMeasurement>
{
public:
    ParameterMeasurement() : ZDataMeasurementBinding(QUuid::createUuid()) {}
    // The data sets are deleted in this body, where calls to the overrides below still reach this
    // class; in a base class destructor they no longer would.
    ~ParameterMeasurement() override
    {
        mDeferringEvents = false;
        DeleteAllDataSets();
    }

    int32_t GetDataSourceType() const override { return mType; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    bool IsPlainCalculation() const override { return false; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    bool IsCalculated() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return false; }
    int32_t GetStorageKind(int32_t) const override { return 1; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return false; }
    bool IsRunParameter() const override { return IsRunParameterSourceType(mType); }
    double GetResolution() const override { return 0.0; }

    // Start sets it before any data set is made, because the kind decides which rows
    // AddTrialDataSets writes.
    int32_t mType = DataMeasSourceType::RunParameter;
};

// (number, reference) of one row.
using Row = std::pair<double, double>;

// Trials 1 (runs 1, 2), 2 (runs 3, 4, 5) and 3 (run 6); one data set per trial in the measurement.
class AggregateDataSetTest : public StorageTest
{
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        Reset();
    }
    void TearDown() override
    {
        // The measurement goes first, so its data sets are deleted while the parameter manager
        // still exists.
        mMeasurement.reset();
        ZDataParameterManager::DestroyInstance();
        StorageTest::TearDown();
    }

    // A new measurement over new runs and trials, as at the start.
    void Reset()
    {
        mMeasurement.reset();
        ZDataParameterManager::DestroyInstance();
        ZDataParameterManager::CreateInstance();
        // The pointer is taken anew after each CreateInstance, as the instance it named before is
        // gone.
        mRuns = ZDataParameterManager::GetInstance();
        mMeasurement = std::make_unique<ParameterMeasurement>();
        const std::map<uint32_t, std::vector<uint32_t>> trials = {{1, {1, 2}}, {2, {3, 4, 5}}, {3, {6}}};
        for (const auto& [trial, runs] : trials) {
            // A Reset overwrites the ids under the same numbers, so a test reads ids from the maps
            // afterwards and does not hold on to older ones.
            mTrialIds[trial] = AddTrial(trial);
            for (uint32_t run : runs) {
                mRunIds[run] = AddRun(run, mTrialIds[trial]);
            }
        }
    }

    QUuid AddTrial(uint32_t number) { return RegisterTrial(*mRuns, number); }
    QUuid AddRun(uint32_t number, const QUuid& trial) { return RegisterRun(*mRuns, number, trial); }

    // The measurement's data sets of every trial, made the way its kind lists a trial: the trial's
    // runs for a run parameter, one row for a trial parameter. The id is the trial's id.
    void AddTrialDataSets()
    {
        for (const auto& [trial, id] : mTrialIds) {
            IDataStorage* independent = nullptr;
            IDataStorage* dependent = nullptr;
            mMeasurement->CreateStorages(1, 1, independent, dependent, 0.0, false);
            auto* dataSet = new ZDataSet(id, static_cast<int32_t>(trial), ZDataMeasurement::kCreatedDataGroup,
                                         false, 7, independent, dependent, mMeasurement.get());
            // For trial 2 a run parameter gets the rows 3, 4 and 5, and any other kind gets the
            // single row 2.
            const bool perRun = IsRunParameterSourceType(mMeasurement->mType);
            for (int32_t run : mRuns->GetRunsOfTrial(trial)) {
                if (perRun) {
                    // The number is both the independent value and the content of the record; flag
                    // 0x200 sets the record apart as a reference to the parameter, which Numbers
                    // looks for.
                    dataSet->AppendValue(ZStoredValue(run), ZStoredValue(0x200, run));
                }
            }
            if (!perRun) {
                dataSet->AppendValue(ZStoredValue(trial), ZStoredValue(0x200, trial));
            }
            mMeasurement->AddDataSet(dataSet);
        }
    }

    // A registered aggregate of the measurement.
    ZAggregateDataSet& MakeAggregate()
    {
        // Passed a null id, the aggregate gets one of its own, and 4 becomes its group number. The
        // measurement takes it over through AddDataSet and deletes it with its other data sets, so
        // the returned reference ends with the next Reset.
        auto* aggregate = new ZAggregateDataSet(QUuid(), 4, mMeasurement.get());
        mMeasurement->AddDataSet(aggregate);
        return *aggregate;
    }

    // A new measurement of that kind over new runs and trials, with its trial data sets and an
    // aggregate that contains those of the listed trials.
    ZAggregateDataSet& Start(int32_t type, bool oneRowPerRun, std::initializer_list<uint32_t> trials)
    {
        // Drops the previous measurement, so a reference returned by an earlier Start must not be
        // used after this.
        Reset();
        mMeasurement->mType = type;
        AddTrialDataSets();
        ZAggregateDataSet& aggregate = MakeAggregate();
        // Set while the aggregate is still empty, so the rows are made in the wanted form from the
        // start.
        EXPECT_EQ(aggregate.SetOneRowPerRun(oneRowPerRun), 0u);
        // Added in the listed order, repeats included; each addition has to succeed, even that of
        // a trial already contained.
        for (uint32_t trial : trials) {
            EXPECT_EQ(aggregate.AddContainedDataSet(mTrialIds[trial]), 0u) << "trial " << trial;
        }
        return aggregate;
    }

    // The numbers of the rows; every dependent record must reference its row's number.
    static std::vector<double> Numbers(const ZDataSet& dataSet)
    {
        std::vector<double> numbers;
        EXPECT_EQ(dataSet.GetSegmentCount(), 1);
        const auto* references =
            dynamic_cast<const ZRecordCache*>(dataSet.GetSegment(0)->GetDependentStorage());
        EXPECT_NE(references, nullptr);
        if (references == nullptr) {
            return numbers;
        }
        for (uint32_t i = 0; i < dataSet.GetCount(); ++i) {
            ZStoredValue x;
            ZStoredValue y;
            EXPECT_EQ(dataSet.GetIndependentValue(i, x), 0u);
            // The record as stored, not what it reads as.
            EXPECT_EQ(references->GetRecord(i, y), 0u);
            EXPECT_EQ(y.GetFlags() & 0x200u, 0x200u) << "row " << i;
            // NaN never equals NaN, so a row without a real number fails here as well.
            EXPECT_EQ(y.GetRealOrNaN(), x.GetRealOrNaN()) << "row " << i;
            numbers.push_back(x.GetRealOrNaN());
        }
        return numbers;
    }

    std::vector<QUuid> Contained(const ZAggregateDataSet& aggregate) const
    {
        QList<QUuid> ids;
        aggregate.GetContainedDataSetIDs(ids);
        return std::vector<QUuid>(ids.begin(), ids.end());
    }

    ZDataParameterManager* mRuns = nullptr;
    std::unique_ptr<ParameterMeasurement> mMeasurement;
    std::map<uint32_t, QUuid> mTrialIds;
    std::map<uint32_t, QUuid> mRunIds;
};

TEST_F(AggregateDataSetTest, ANewAggregateIsAnUnlistedReferenceListingOfItsOwner)
{
    ZAggregateDataSet& aggregate = MakeAggregate();
    EXPECT_FALSE(aggregate.GetDataSetID().isNull());
    EXPECT_EQ(aggregate.GetDataGroup(), 13);
    EXPECT_EQ(aggregate.GetDataGroupNumber(), 4);
    EXPECT_EQ(aggregate.GetIndVarType(), 2);
    EXPECT_FALSE(aggregate.IsReadOnly());
    EXPECT_EQ(aggregate.AsAggregateDataSet(), &aggregate);
    EXPECT_TRUE(aggregate.GetOneRowPerRun());
    EXPECT_EQ(aggregate.GetSegmentCount(), 1);
    EXPECT_FALSE(aggregate.IsDataSet());
    aggregate.SetIsDataSet(true);
    EXPECT_TRUE(aggregate.IsDataSet());
    EXPECT_TRUE(aggregate.IsListed());
    // Being marked as a data set is not enough to be listed: hiding takes the aggregate off the
    // list again.
    aggregate.SetHidden(true);
    EXPECT_FALSE(aggregate.IsListed());
    EXPECT_TRUE(aggregate.GetHidden());
}

TEST_F(AggregateDataSetTest, RowsReadTheParameterAsItIsNow)
{
    ZAggregateDataSet& aggregate = Start(DataMeasSourceType::RunParameter, true, {1});
    // The parameter is registered under the measurement's id, which is how a row's run number
    // leads to a value.
    ASSERT_EQ(mRuns->AddRunParameter(mMeasurement->GetEUID(), QStringLiteral("Mass"), 0), 0);
    // Row 0 belongs to run 1. Its record holds the number and not the value, so the same row first
    // reads 2.5 and then 4.0 without being rebuilt.
    for (const double mass : {2.5, 4.0}) {
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(1, mMeasurement->GetEUID(), mass), 0);
        ZStoredValue value;
        ASSERT_EQ(aggregate.GetValue(0, value), 0u);
        EXPECT_EQ(value.GetRealOrNaN(), mass);
    }
}

TEST_F(AggregateDataSetTest, ContainedDataSetsGiveTheirRowsInTrialOrderOnce)
{
    struct Case
    {
        const char* name;
        int32_t type;
        bool oneRowPerRun;
        // Trials 1, 2 and 3 have two, three and one run, so a trial parameter listed per run
        // repeats each trial number as often: 1, 1, 2, 2, 2, 3.
        std::vector<double> numbers;
    };
    const Case cases[] = {
        {"run parameter", DataMeasSourceType::RunParameter, true, {1, 2, 3, 4, 5, 6}},
        {"run-parameter calculation", DataMeasSourceType::RunParameterCalculation, true, {1, 2, 3, 4, 5, 6}},
        {"trial parameter once per run", DataMeasSourceType::TrialParameter, true, {1, 1, 2, 2, 2, 3}},
        {"trial parameter once per trial", DataMeasSourceType::TrialParameterCalculation, false, {1, 2, 3}},
        {"any other measurement", DataMeasSourceType::UserEnteredData, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Trial 3 comes first and trial 1 twice; the rows must still follow the trial order with
        // each trial once.
        ZAggregateDataSet& aggregate = Start(c.type, c.oneRowPerRun, {3, 1, 2, 1});
        EXPECT_EQ(Numbers(aggregate), c.numbers);
        // Holds for the last case too: the ids are kept although such a measurement gives no rows.
        EXPECT_EQ(Contained(aggregate), (std::vector<QUuid>{mTrialIds[1], mTrialIds[2], mTrialIds[3]}));
        EXPECT_TRUE(aggregate.ContainsDataSet(mTrialIds[2]));
        EXPECT_FALSE(aggregate.ContainsDataSet(mRunIds[1]));
    }
}

TEST_F(AggregateDataSetTest, OneRowPerRunSwitchesATrialParameterBetweenRunsAndTrials)
{
    ZAggregateDataSet& aggregate = Start(DataMeasSourceType::TrialParameter, true, {3, 2});
    EXPECT_EQ(Numbers(aggregate), (std::vector<double>{2, 2, 2, 3}));

    // Each contained trial shrinks to one row, 2, 2, 2, 3 becoming 2, 3, and the contained ids
    // stay as they are.
    EXPECT_EQ(aggregate.SetOneRowPerRun(false), 0u);
    EXPECT_EQ(Numbers(aggregate), (std::vector<double>{2, 3}));
    EXPECT_EQ(Contained(aggregate), (std::vector<QUuid>{mTrialIds[2], mTrialIds[3]}));
    // Unchanged: nothing is rebuilt.
    EXPECT_EQ(aggregate.SetOneRowPerRun(false), 0u);
    EXPECT_EQ(Numbers(aggregate), (std::vector<double>{2, 3}));
    // The discarded rows leave nothing to restore from: trial 2 has to get its three rows from its
    // runs again.
    EXPECT_EQ(aggregate.SetOneRowPerRun(true), 0u);
    EXPECT_EQ(Numbers(aggregate), (std::vector<double>{2, 2, 2, 3}));
}

TEST_F(AggregateDataSetTest, RemovedDataSetsComeBackOnlyWhenKept)
{
    struct Case
    {
        const char* name;
        int32_t type;
        bool oneRowPerRun;
        std::vector<double> all;
        std::vector<double> withoutTrial2;
    };
    const Case cases[] = {
        {"run parameter", DataMeasSourceType::RunParameter, true, {1, 2, 3, 4, 5, 6}, {1, 2, 6}},
        {"trial parameter per run", DataMeasSourceType::TrialParameter, true, {1, 1, 2, 2, 2, 3}, {1, 1, 3}},
        {"trial parameter per trial", DataMeasSourceType::TrialParameter, false, {1, 2, 3}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZAggregateDataSet& aggregate = Start(c.type, c.oneRowPerRun, {1, 2, 3});
        ASSERT_EQ(Numbers(aggregate), c.all);

        // The second argument says whether the id is kept for a later restore. The restored trial
        // returns to its place between the neighbours, not to the end.
        EXPECT_EQ(aggregate.RemoveContainedDataSet(mTrialIds[2], true), 0u);
        EXPECT_EQ(Numbers(aggregate), c.withoutTrial2);
        EXPECT_FALSE(aggregate.ContainsDataSet(mTrialIds[2]));
        EXPECT_EQ(aggregate.RestoreContainedDataSet(mTrialIds[2]), 0u);
        EXPECT_EQ(Numbers(aggregate), c.all);
        // Restored once: the id is no longer kept.
        EXPECT_EQ(aggregate.RestoreContainedDataSet(mTrialIds[2]), ZAggregateDataSet::kIdNotFound);

        EXPECT_EQ(aggregate.RemoveContainedDataSet(mTrialIds[1], false), 0u);
        EXPECT_EQ(aggregate.RestoreContainedDataSet(mTrialIds[1]), ZAggregateDataSet::kIdNotFound);
        // An id that is no longer contained is refused, even with the request to keep it.
        EXPECT_EQ(aggregate.RemoveContainedDataSet(mTrialIds[1], true), ZAggregateDataSet::kIdNotFound);
        EXPECT_EQ(Contained(aggregate), (std::vector<QUuid>{mTrialIds[2], mTrialIds[3]}));

        EXPECT_EQ(aggregate.RemoveAllRows(), 0u);
        EXPECT_EQ(aggregate.GetCount(), 0u);
        EXPECT_TRUE(Contained(aggregate).empty());
        EXPECT_EQ(aggregate.RemoveAllRows(), 0u);
    }
}

// Trial 2 lost its runs before its data set was removed: its rows are those between its neighbours'.
TEST_F(AggregateDataSetTest, RemovingATrialWithoutRunsDeletesTheRowsBetweenItsNeighbours)
{
    ZAggregateDataSet& aggregate = Start(DataMeasSourceType::RunParameter, true, {1, 2, 3});
    // The aggregate is not told of the loss and still has the rows 1 to 6; the runs of trial 2 can
    // no longer say which of them are its own.
    for (uint32_t run : {3u, 4u, 5u}) {
        mRuns->RemoveRun(mRunIds[run], false);
    }
    ASSERT_EQ(mRuns->GetRunCountOfTrial(2), 0);
    // The rows after run 2, the last of trial 1, and before run 6, the first of trial 3, are taken
    // out: 3, 4 and 5.
    EXPECT_EQ(aggregate.RemoveContainedDataSet(mTrialIds[2], false), 0u);
    EXPECT_EQ(Numbers(aggregate), (std::vector<double>{1, 2, 6}));
    EXPECT_EQ(Contained(aggregate), (std::vector<QUuid>{mTrialIds[1], mTrialIds[3]}));
}

TEST_F(AggregateDataSetTest, IdsThatNameNoTrialDataSetAreRefused)
{
    AddTrialDataSets();
    ZAggregateDataSet& aggregate = MakeAggregate();
    ZAggregateDataSet& other = MakeAggregate();
    // A data set of another measurement, an aggregate (this one too) and the null id.
    for (const QUuid& id : {QUuid::createUuid(), aggregate.GetDataSetID(), other.GetDataSetID(), QUuid()}) {
        SCOPED_TRACE(id.toString().toStdString());
        // All three operations answer with the same code and leave the aggregate empty. Refusing
        // aggregates also keeps one from containing itself.
        EXPECT_EQ(aggregate.AddContainedDataSet(id), ZAggregateDataSet::kIdNotFound);
        EXPECT_EQ(aggregate.ResyncContainedDataSet(id), ZAggregateDataSet::kIdNotFound);
        EXPECT_EQ(aggregate.RemoveContainedDataSet(id, true), ZAggregateDataSet::kIdNotFound);
    }
    EXPECT_TRUE(Contained(aggregate).empty());
    EXPECT_EQ(aggregate.GetCount(), 0u);

    // Without an owner there is no measurement to look in.
    ZAggregateDataSet orphan(QUuid(), 1, nullptr);
    // The id is a real trial's, so the different code comes from the absent owner and not from the
    // id.
    EXPECT_EQ(orphan.AddContainedDataSet(mTrialIds[1]), DataErrorCode::NoDataConnection);
    EXPECT_EQ(orphan.GetCount(), 0u);
}

TEST_F(AggregateDataSetTest, AllTrialsAreListedByTrialId)
{
    ZAggregateDataSet& aggregate = Start(DataMeasSourceType::TrialParameter, true, {});
    EXPECT_EQ(aggregate.AddAllTrials(), 0u);
    EXPECT_EQ(Numbers(aggregate), (std::vector<double>{1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(Contained(aggregate), (std::vector<QUuid>{mTrialIds[1], mTrialIds[2], mTrialIds[3]}));

    // Without trials nothing is appended.
    ZDataParameterManager::DestroyInstance();
    ZDataParameterManager::CreateInstance();
    // The measurement and its trial data sets live on, but the new manager knows no trials, and
    // the list of trials comes from there.
    mRuns = ZDataParameterManager::GetInstance();
    ZAggregateDataSet& empty = MakeAggregate();
    EXPECT_EQ(empty.AddAllTrials(), 0u);
    EXPECT_EQ(empty.GetCount(), 0u);
}

// Trial 2 starts with runs 3, 4, 5; its rows sit between those of trials 1 and 3.
TEST_F(AggregateDataSetTest, ResyncFollowsTheRunsOfATrial)
{
    struct Case
    {
        const char* name;
        int32_t type;
        std::vector<uint32_t> removedRuns;
        std::vector<uint32_t> addedRuns;
        // Rows are ordered by trial first: run 7 belongs to trial 2 and therefore stands before
        // run 6 of trial 3.
        std::vector<double> numbers;
        // The surplus went in one undoable block rather than the single-row delete.
        bool blockDeleted;
    };
    const Case cases[] = {
        {"run parameter, unchanged", DataMeasSourceType::RunParameter, {}, {}, {1, 2, 3, 4, 5, 6}, false},
        {"run parameter, one run more",
         DataMeasSourceType::RunParameter,
         {},
         {7},
         {1, 2, 3, 4, 5, 7, 6},
         false},
        {"run parameter, one run less", DataMeasSourceType::RunParameter, {4}, {}, {1, 2, 3, 5, 6}, false},
        {"run parameter, two runs less", DataMeasSourceType::RunParameter, {3, 4}, {}, {1, 2, 5, 6}, true},
        {"trial parameter, two runs more",
         DataMeasSourceType::TrialParameter,
         {},
         {7, 8},
         {1, 1, 2, 2, 2, 2, 2, 3},
         false},
        {"trial parameter, one run less",
         DataMeasSourceType::TrialParameter,
         {5},
         {},
         {1, 1, 2, 2, 3},
         false},
        {"trial parameter, no run left", DataMeasSourceType::TrialParameter, {3, 4, 5}, {}, {1, 1, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZAggregateDataSet& aggregate = Start(c.type, true, {1, 2, 3});
        // Changed after the aggregate was filled, so its rows are out of step until the resync.
        for (uint32_t run : c.removedRuns) {
            mRuns->RemoveRun(mRunIds[run], false);
        }
        for (uint32_t run : c.addedRuns) {
            AddRun(run, mTrialIds[2]);
        }
        EXPECT_EQ(aggregate.ResyncContainedDataSet(mTrialIds[2]), 0u);
        EXPECT_EQ(Numbers(aggregate), c.numbers);
        // One surplus row goes with the single-row delete and leaves no transaction; two or three
        // go as a block and do leave one. Added rows leave none.
        EXPECT_EQ(aggregate.HasTransactions(), c.blockDeleted);
        // In step: a second resync changes nothing.
        EXPECT_EQ(aggregate.ResyncContainedDataSet(mTrialIds[2]), 0u);
        EXPECT_EQ(Numbers(aggregate), c.numbers);
    }
}

// A trial that lost one of its four runs loses one row, deleted with the single-row delete.
TEST_F(AggregateDataSetTest, ResyncAfterARunWasLostDeletesOneRow)
{
    ZAggregateDataSet& aggregate = Start(DataMeasSourceType::TrialParameter, true, {});
    // Added before the trial is contained, so the aggregate starts with four rows for trial 2.
    const QUuid extra = AddRun(7, mTrialIds[2]);
    ASSERT_EQ(aggregate.AddContainedDataSet(mTrialIds[2]), 0u);
    ASSERT_EQ(Numbers(aggregate), (std::vector<double>{2, 2, 2, 2}));
    mRuns->RemoveRun(extra, false);
    EXPECT_EQ(aggregate.ResyncContainedDataSet(mTrialIds[2]), 0u);
    EXPECT_EQ(Numbers(aggregate), (std::vector<double>{2, 2, 2}));
    EXPECT_FALSE(aggregate.HasTransactions());

    // Without one row per run there is nothing to follow.
    aggregate.SetOneRowPerRun(false);
    // With one row per trial a further run changes nothing: the single row 2 stays.
    AddRun(8, mTrialIds[2]);
    EXPECT_EQ(aggregate.ResyncContainedDataSet(mTrialIds[2]), 0u);
    EXPECT_EQ(Numbers(aggregate), (std::vector<double>{2}));
}

class AggregateXmlTest : public AggregateDataSetTest
{
protected:
    static QDomElement NewElement(QDomDocument& document)
    {
        QDomElement element = document.createElement(QStringLiteral("DataSet"));
        // The element has to hang in the document, because the reload test compares the text of
        // whole documents.
        document.appendChild(element);
        return element;
    }
    static std::vector<QString> StoredIds(const QDomElement& element)
    {
        std::vector<QString> ids;
        // Read in document order, so comparing the list also checks the order in which the ids
        // were saved.
        for (QDomElement child = element.firstChildElement(QStringLiteral("ContainedDataSetID"));
             !child.isNull(); child = child.nextSiblingElement(QStringLiteral("ContainedDataSetID"))) {
            ids.push_back(child.attribute(QStringLiteral("DataSetID")));
        }
        return ids;
    }
};

TEST_F(AggregateXmlTest, AReloadedAggregateRebuildsItsRowsFromTheCurrentRuns)
{
    for (int32_t type : {DataMeasSourceType::RunParameter, DataMeasSourceType::TrialParameter}) {
        SCOPED_TRACE(type);
        // Trial 3 is added first, yet the ids are saved in trial order, 1 before 3.
        ZAggregateDataSet& aggregate = Start(type, true, {3, 1});
        aggregate.SetName(QStringLiteral("Mass"));
        // Made when first asked for; an empty symbol element would read back as a new default one.
        aggregate.GetSymbol();

        QDomDocument document;
        QDomElement element = NewElement(document);
        ASSERT_TRUE(aggregate.Save(element));
        EXPECT_EQ(StoredIds(element), (std::vector<QString>{mTrialIds[1].toString(QUuid::WithBraces),
                                                            mTrialIds[3].toString(QUuid::WithBraces)}));
        // Rows and storages are not stored.
        EXPECT_TRUE(element.firstChildElement(QStringLiteral("DataSegmentElement")).isNull());

        // A run added to trial 1 after saving shows in the reloaded rows.
        // The measurement lists the new run in the trial's data set, as it does when runs change.
        AddRun(7, mTrialIds[1]);
        // Only a run parameter's trial data set has a row per run; that of a trial parameter stays
        // at its one row.
        if (type == DataMeasSourceType::RunParameter) {
            mMeasurement->GetDataSet(mTrialIds[1])->AppendValue(ZStoredValue(7.0), ZStoredValue(0x200, 7.0));
        }
        // The copy stays a local and is not added to the measurement, which already holds a data
        // set with the same id.
        ZAggregateDataSet loaded(mMeasurement.get());
        ASSERT_TRUE(loaded.Open(element));
        EXPECT_EQ(loaded.GetDataSetID(), aggregate.GetDataSetID());
        EXPECT_EQ(loaded.GetName(), QStringLiteral("Mass"));
        EXPECT_EQ(loaded.GetDataGroup(), 13);
        EXPECT_EQ(loaded.GetDataGroupNumber(), 4);
        EXPECT_EQ(loaded.GetIndVarType(), 2);
        EXPECT_EQ(loaded.GetSegmentCount(), 1);
        EXPECT_EQ(Contained(loaded), (std::vector<QUuid>{mTrialIds[1], mTrialIds[3]}));
        // Trial 1 now has the runs 1, 2 and 7, so the run parameter lists those before run 6, and
        // the trial parameter lists 1 three times before 3.
        EXPECT_EQ(Numbers(loaded), type == DataMeasSourceType::RunParameter
                                       ? (std::vector<double>{1, 2, 7, 6})
                                       : (std::vector<double>{1, 1, 1, 3}));

        // Saved again, it writes what it read.
        QDomDocument again;
        QDomElement second = NewElement(again);
        ASSERT_TRUE(loaded.Save(second));
        // The texts agree although the rows differ by run 7, since the contained ids are written
        // and the rows are not.
        EXPECT_EQ(document.toString().toStdString(), again.toString().toStdString());
    }
}

TEST_F(AggregateXmlTest, OpeningAgainReplacesTheRowsAndSkipsIdsThatNameNothing)
{
    ZAggregateDataSet& aggregate = Start(DataMeasSourceType::RunParameter, true, {1, 2, 3});
    QDomDocument document;
    QDomElement element = NewElement(document);
    ASSERT_TRUE(aggregate.Save(element));
    // Ids that name no data set: another's, its own, text that is no id, none at all.
    const QString bad[] = {QUuid::createUuid().toString(), aggregate.GetDataSetID().toString(),
                           QStringLiteral("../trial"), QString()};
    for (const QString& text : bad) {
        QDomElement child = document.createElement(QStringLiteral("ContainedDataSetID"));
        child.setAttribute(QStringLiteral("DataSetID"), text);
        // Each unusable id goes in front of all others, so an Open that gave up at the first one
        // would lose the real trials too.
        element.insertBefore(child, element.firstChildElement(QStringLiteral("ContainedDataSetID")));
    }
    // The last element is trial 3, as the unusable ids were put in front; without it the reload
    // must end with trials 1 and 2.
    element.removeChild(element.lastChildElement(QStringLiteral("ContainedDataSetID")));

    // Opened over its own filled rows: were the old rows kept, run 6 or doubled rows would show
    // below.
    ASSERT_TRUE(aggregate.Open(element));
    EXPECT_EQ(aggregate.GetSegmentCount(), 1);
    EXPECT_EQ(Contained(aggregate), (std::vector<QUuid>{mTrialIds[1], mTrialIds[2]}));
    EXPECT_EQ(Numbers(aggregate), (std::vector<double>{1, 2, 3, 4, 5}));
}

} // namespace
