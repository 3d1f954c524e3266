/*
 * Checks the functions that build and fill the data sets of a parameter measurement: tables with a
 * row per run or per trial, run listings, and aggregates that hold other data sets by id. The
 * fixture registers trials, runs and trial values with the data parameter manager, and each test
 * then sets the type number of the measurement, on which the rows depend. The dependent column
 * stores references to runs or trials instead of values, so some tests look into the storage while
 * others read through it. Aggregates have to be registered with the measurement before the
 * operations can find them by id.
 */
#include "core/ids/FixedIdentifiers.h"
#include "data/measurements/ParameterDataSets.h"
#include "data/sets/ZAggregateDataSet.h"
#include "data/parameters/ParameterTestTools.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/storage/ZParameterReferenceCache.h"
#include "data/storage/ZRunReferenceCache.h"
#include "MeasurementFixture.h"

#include <QDomDocument>

#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Trials 1 (runs 1 and 2), 2 (no runs) and 3 (run 3); trial parameter values for trials 1 and 3.
class ParameterDataSetsTest : public MeasurementTest
{
protected:
    // The manager instance has to exist before anything is added through it, and a run needs the
    // id of its trial, so the trials come first. Trial 2 gets neither a run nor a value and serves
    // as the empty case in the tests.
    void SetUp() override
    {
        MeasurementTest::SetUp();
        ZDataParameterManager::CreateInstance();
        mRuns = ZDataParameterManager::GetInstance();
        const QUuid first = AddTrial(1);
        AddTrial(2);
        const QUuid third = AddTrial(3);
        AddRun(1, first);
        AddRun(2, first);
        AddRun(3, third);
        // The parameter is added under the EUID of the measurement, which ties the trial values
        // below to the measurement under test.
        ASSERT_EQ(mRuns->AddTrialParameter(mMeasurement->GetEUID(), QStringLiteral("Mass"), 0), 0);
        ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, mMeasurement->GetEUID(), 2.5), 0);
        ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(3, mMeasurement->GetEUID(), 4.0), 0);
    }
    // The base class goes first, while the manager still exists, so whatever it releases can still
    // reach the manager.
    void TearDown() override
    {
        MeasurementTest::TearDown();
        ZDataParameterManager::DestroyInstance();
    }

    QUuid AddTrial(uint32_t number) { return RegisterTrial(*mRuns, number); }
    QUuid AddRun(uint32_t number, const QUuid& trial) { return RegisterRun(*mRuns, number, trial); }

    // (independent, dependent, dependent flags) per row.
    struct Row
    {
        double x;
        double reference;
        uint32_t flags;
        // An exact comparison is enough because the expected numbers are small whole numbers. A
        // value that reads as NaN equals nothing and so fails.
        bool operator==(const Row& o) const
        {
            return x == o.x && reference == o.reference && flags == o.flags;
        }
        // googletest finds this function by argument-dependent lookup and prints rows with it when
        // a comparison fails. The stream is set back to decimal after the flags, as it goes on
        // being used.
        friend void PrintTo(const Row& r, std::ostream* out)
        {
            *out << "(" << r.x << ", " << r.reference << ", 0x" << std::hex << r.flags << std::dec << ")";
        }
    };
    // The references as stored, not what they read as.
    static std::vector<Row> Rows(ZDataSet& dataSet)
    {
        std::vector<Row> rows;
        // GetValue of the data set would follow the reference, so the record is taken from the
        // storage of the first segment. The same index serves for both columns, which means that
        // all rows have to lie in that segment. An empty data set may have no segment; the null
        // pointer then goes unnoticed because the loop does not run.
        const auto* references =
            dataSet.GetSegmentCount() > 0
                ? dynamic_cast<const ZRecordCache*>(dataSet.GetSegment(0)->GetDependentStorage())
                : nullptr;
        for (uint32_t i = 0; i < dataSet.GetCount(); ++i) {
            ZStoredValue x;
            ZStoredValue y;
            dataSet.GetIndependentValue(i, x);
            EXPECT_NE(references, nullptr);
            // EXPECT_NE reports a failure but does not stop the test, so the pointer is checked
            // again before it is used.
            if (references != nullptr) {
                references->GetRecord(i, y);
            }
            rows.push_back({x.GetRealOrNaN(), y.GetRealOrNaN(), y.GetFlags()});
        }
        return rows;
    }

    ZDataParameterManager* mRuns = nullptr;
};

TEST_F(ParameterDataSetsTest, RowsListRunsByTrialOrTrialsThatHaveAValue)
{
    struct Case
    {
        const char* name;
        int32_t type;
        bool tracksRuns;
        bool perRun;
        std::vector<std::pair<double, double>> refs; // (x, reference); reference < 0: empty trial
    };
    // In a run listing both numbers are the run number, and trial 2, having no runs, gives a row
    // with x 0 and reference 2. For a trial parameter both numbers are the trial number: listed
    // per run, trial 1 comes twice, for runs 1 and 2, and listed per trial it comes once. Trial 2
    // has no value and is missing from both.
    const Case cases[] = {
        {"run parameter", 1014, false, true, {{1, 1}, {2, 2}, {0, -2}, {3, 3}}},
        {"run-parameter calculation", 1016, false, true, {{1, 1}, {2, 2}, {0, -2}, {3, 3}}},
        {"measurement following runs", 1001, true, true, {{1, 1}, {2, 2}, {0, -2}, {3, 3}}},
        {"measurement not following runs", 1001, false, true, {}},
        {"trial parameter per run", 1015, false, true, {{1, 1}, {1, 1}, {3, 3}}},
        {"trial parameter per trial", 1017, false, false, {{1, 1}, {3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings have to be made before the data set is created, because the rows are
        // already there when the factory returns.
        mMeasurement->mType = c.type;
        mMeasurement->mTracksRuns = c.tracksRuns;
        std::unique_ptr<ZDataSet> dataSet(
            ParameterDataSets::CreateRunControlDataSet(*mMeasurement, QUuid::createUuid(), c.perRun, 0));
        // A measurement that does not follow runs gets a data set too, only without rows, so null
        // is wrong in every case.
        ASSERT_NE(dataSet, nullptr);
        EXPECT_EQ(dataSet->GetDataGroup(), 2049);
        EXPECT_EQ(dataSet->GetIndVarType(), c.perRun ? 7 : 8);
        std::vector<Row> expected;
        for (const auto& [x, reference] : c.refs) {
            // The minus sign only marks an empty trial in the table of cases: {0, -2} becomes x 0,
            // reference 2 and flags 0x1200, while {1, 1} keeps its reference and has flags 0x200.
            expected.push_back(reference < 0 ? Row{x, -reference, 0x1200} : Row{x, reference, 0x200});
        }
        EXPECT_EQ(Rows(*dataSet), expected);
    }
}

TEST_F(ParameterDataSetsTest, RowsReadTheParameterOfTheirTrialAndRunListingsReferToTheMeasurement)
{
    mMeasurement->mType = 1015;
    // The last argument, 2, is expected back below as the cache type of the storage.
    std::unique_ptr<ZDataSet> table(
        ParameterDataSets::CreateRunControlDataSet(*mMeasurement, QUuid::createUuid(), true, 2));
    const auto* parameters =
        dynamic_cast<const ZParameterReferenceCache*>(table->GetSegment(0)->GetDependentStorage());
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(parameters->GetEUID(), mMeasurement->GetEUID());
    EXPECT_EQ(parameters->GetDataMeasSourceType(), 1015);
    EXPECT_EQ(parameters->GetDataParamCacheType(), 2);

    mMeasurement->mType = 1017;
    // This frees the first table, so the storage pointer taken from it must not be used any more.
    table.reset(ParameterDataSets::CreateRunControlDataSet(*mMeasurement, QUuid::createUuid(), false, 0));
    std::vector<double> values;
    for (uint32_t i = 0; i < table->GetCount(); ++i) {
        ZStoredValue y;
        // Unlike Rows, GetValue follows the reference: the rows refer to trials 1 and 3, which
        // gives 2.5 and 4.0.
        EXPECT_EQ(table->GetValue(i, y), 0u);
        values.push_back(y.GetRealOrNaN());
    }
    EXPECT_EQ(values, (std::vector<double>{2.5, 4.0}));
    // The reference follows the parameter's current value.
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(3, mMeasurement->GetEUID(), 5.5), 0);
    ZStoredValue y;
    // Row 1 is trial 3, as trial 2 is not listed. The table is not filled again after the write,
    // so 5.5 can only come from reading through the reference.
    table->GetValue(1, y);
    EXPECT_EQ(y.GetRealOrNaN(), 5.5);

    mMeasurement->mType = 1001;
    mMeasurement->mTracksRuns = true;
    std::unique_ptr<ZDataSet> listing(
        ParameterDataSets::CreateRunReferenceDataSet(*mMeasurement, 1, 5, QUuid::createUuid()));
    const auto* runs = dynamic_cast<const ZRunReferenceCache*>(listing->GetSegment(0)->GetDependentStorage());
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->GetEUID(), mMeasurement->GetEUID());
    // Three runs and one row for trial 2, which has none.
    EXPECT_EQ(listing->GetCount(), 4u);
}

TEST_F(ParameterDataSetsTest, AFilterListsItsTrialsAndAnEmptyListingClearsTheRows)
{
    mMeasurement->mType = 1014;
    std::unique_ptr<ZDataSet> dataSet(
        ParameterDataSets::CreateRunReferenceDataSet(*mMeasurement, 1, 5, QUuid::createUuid()));
    ASSERT_EQ(dataSet->GetCount(), 4u);
    // The list names trials, and its order is kept at the next fill: trial 3 gives run 3, then
    // trial 1 gives runs 1 and 2. Trial 2 is not named, so its empty row goes away.
    dataSet->SetReadFilter(2, QList<int>{3, 1});
    ParameterDataSets::FillParameterDataSet(*mMeasurement, *dataSet);
    EXPECT_EQ(Rows(*dataSet), (std::vector<Row>{{3, 3, 0x200}, {1, 1, 0x200}, {2, 2, 0x200}}));
    // The runs of one trial; only run parameters have them.
    ParameterDataSets::FillTrialRuns(*mMeasurement, *dataSet, 3);
    EXPECT_EQ(Rows(*dataSet), (std::vector<Row>{{3, 3, 0x200}}));
    // Asked for trial 2 alone, the function leaves no rows at all, not the empty-trial row of a
    // full listing.
    ParameterDataSets::FillTrialRuns(*mMeasurement, *dataSet, 2);
    EXPECT_EQ(dataSet->GetCount(), 0u);

    mRuns->Reset();
    // Without the filter the fill covers all trials the manager lists, and after the reset there
    // are none.
    dataSet->ClearReadFilter();
    ParameterDataSets::FillParameterDataSet(*mMeasurement, *dataSet);
    EXPECT_EQ(dataSet->GetCount(), 0u);
}

TEST_F(ParameterDataSetsTest, TheAllRunsDataSetTakesItsFactoryByTypeAndRefillsAtTheFlush)
{
    struct Case
    {
        const char* name;
        int32_t type;
        int32_t groupNumber;
        int32_t groupKind;
        int32_t independentType;
        uint32_t rows;
    };
    // A run parameter lists runs 1 to 3 and the empty trial 2, so 4 rows. A trial parameter lists
    // the 3 runs of the trials with a value, or just those 2 trials. The measurement of type 1001
    // stays in data group 1, while the parameter types get group 2049.
    const Case cases[] = {
        {"run parameter", 1014, 1, 2049, 7, 4},
        {"trial parameter per run", 1015, 1, 2049, 7, 3},
        {"trial parameter per trial", 1017, -4, 2049, 8, 2},
        {"measurement following runs", 1001, 1, 1, 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mMeasurement->mType = c.type;
        QUuid id;
        // The measurement keeps this data set, so the test holds a plain pointer and deletes it by
        // id at the end. The call fills in the id.
        ZDataSet* dataSet = mMeasurement->GetOrCreateDataSet(1, c.groupNumber, id);
        ASSERT_NE(dataSet, nullptr);
        EXPECT_EQ(id, FixedIds::kAllRunsDataSetID);
        EXPECT_EQ(dataSet->GetDataGroup(), c.groupKind);
        EXPECT_EQ(dataSet->GetIndVarType(), c.independentType);
        const uint32_t before = dataSet->GetCount();
        EXPECT_EQ(before, c.rows);

        // A new run of trial 3 shows once a flush delivers an event, not before.
        const QUuid added = AddRun(4, mRuns->GetTrialId(3));
        mMeasurement->BeginDeferringDataSetEvents();
        // This data set is added only to leave an event waiting for the flush to deliver.
        const QUuid other = Add(12, 1);
        EXPECT_EQ(dataSet->GetCount(), before);
        mMeasurement->FlushDataSetEvents();
        // A table with independent type 8 lists trials, and a new run adds no trial, so it stays
        // at 2 rows. The others grow by one, type 1015 from 3 to 4.
        EXPECT_EQ(dataSet->GetCount(), c.independentType == 8 ? before : before + 1);

        // The next case uses the same measurement and manager, so everything added is taken out
        // again. A run 4 left behind would raise its expected row count.
        mMeasurement->DeleteDataSet(other, false);
        mMeasurement->DeleteDataSet(id, false);
        mRuns->RemoveRun(added, false);
    }
}

} // namespace

namespace {

TEST_F(ParameterDataSetsTest, ReservedTablesListAllRunsAndTrialsForTheKindsThatKeepThem)
{
    // The flag passed to the factory selects the table: true gives the one with the fixed all-runs
    // id, false the one with the all-trials id.
    for (int32_t type : {1014, 1015}) {
        SCOPED_TRACE(type);
        mMeasurement->mType = type;
        std::unique_ptr<ZDataSet> runs(
            ParameterDataSets::CreateReservedRunControlDataSet(*mMeasurement, true, 0));
        ASSERT_NE(runs, nullptr);
        EXPECT_EQ(runs->GetDataSetID(), FixedIds::kAllRunsDataSetID);
        EXPECT_EQ(runs->GetIndVarType(), 7);
        std::unique_ptr<ZDataSet> trials(
            ParameterDataSets::CreateReservedRunControlDataSet(*mMeasurement, false, 0));
        // A run parameter keeps no table of trials, and the factory says so with null, so there is
        // nothing more to check.
        if (type == 1014) {
            EXPECT_EQ(trials, nullptr);
            continue;
        }
        ASSERT_NE(trials, nullptr);
        EXPECT_EQ(trials->GetDataSetID(), FixedIds::kAllTrialsDataSetID);
        EXPECT_EQ(trials->GetIndVarType(), 8);
        EXPECT_EQ(Rows(*trials), (std::vector<Row>{{1, 1, 0x200}, {3, 3, 0x200}}));
    }
}

TEST_F(ParameterDataSetsTest, AggregateOperationsAnswerForUnknownAggregatesAndEmptyLists)
{
    mMeasurement->mType = 1014;
    const QUuid unknown = QUuid::createUuid();
    const QUuid some = QUuid::createUuid();
    // An empty list is answered differently from a filled one: for an unknown aggregate, adding
    // nothing gives 0 and removing nothing gives 17, while the filled lists below give 16.
    EXPECT_EQ(ParameterDataSets::AddContainedDataSets(*mMeasurement, unknown, {}), 0);
    EXPECT_EQ(ParameterDataSets::RemoveContainedDataSets(*mMeasurement, unknown, {}, false), 17);

    // Given a null id, the factory makes up a new one, which is read back below.
    ZAggregateDataSet* aggregate =
        ParameterDataSets::CreateAggregateDataSet(*mMeasurement, QUuid(), 1, false);
    ASSERT_NE(aggregate, nullptr);
    EXPECT_FALSE(aggregate->GetDataSetID().isNull());
    EXPECT_EQ(aggregate->GetDataGroup(), ParameterDataSets::kAggregateDataGroup);
    const QUuid id = aggregate->GetDataSetID();
    // The operations look the aggregate up by id in the measurement, so it has to be registered
    // first. The test does not free it after this.
    mMeasurement->RegisterDataSet(aggregate);
    // A data group in which the measurement has no data set.
    EXPECT_EQ(ParameterDataSets::AddAllContainedDataSets(*mMeasurement, id, 77), 15);

    // Neither an unknown id nor a plain data set is an aggregate: every operation answers 16.
    const QUuid plain = Add(1, 1);
    using namespace ParameterDataSets;
    ZDataMeasurement& m = *mMeasurement;
    QList<QUuid> listed;
    // Each entry takes only the aggregate id and fixes the other arguments, so one loop can try
    // them all with both wrong ids. The lists passed are not empty, because an empty one would not
    // give 16.
    const std::function<int32_t(const QUuid&)> operations[] = {
        [&](const QUuid& a) { return SetAggregateExpandByRuns(m, a, false); },
        [&](const QUuid& a) { return AddContainedDataSet(m, a, some); },
        [&](const QUuid& a) { return AddContainedDataSets(m, a, {some}); },
        [&](const QUuid& a) { return AddAllContainedDataSets(m, a, 1); },
        [&](const QUuid& a) { return RemoveContainedDataSet(m, a, some, true); },
        [&](const QUuid& a) { return RemoveContainedDataSets(m, a, {some}, true); },
        [&](const QUuid& a) { return ClearAggregateDataSet(m, a); },
        [&](const QUuid& a) { return RestoreContainedDataSet(m, a, some); },
        [&](const QUuid& a) { return RefreshContainedDataSet(m, a, some); },
        [&](const QUuid& a) { return SetAggregateUnsaved(m, a, true); },
        [&](const QUuid& a) { return ContainsDataSet(m, a, some); },
        [&](const QUuid& a) { return GetContainedDataSetIDs(m, a, listed); },
        [&](const QUuid& a) { return SetContainedDataSetIDs(m, a, {some}); },
    };
    for (const QUuid& notAggregate : {unknown, plain}) {
        for (size_t i = 0; i < std::size(operations); ++i) {
            // A failure shows the position of the operation in the list above, counted from 0, so
            // 3 means AddAllContainedDataSets.
            SCOPED_TRACE(i);
            EXPECT_EQ(operations[i](notAggregate), 16);
        }
    }
    // The refused calls must not have touched the aggregate that is registered: it is still empty
    // and visible.
    EXPECT_EQ(aggregate->GetCount(), 0u);
    EXPECT_FALSE(aggregate->GetHidden());
}

TEST_F(ParameterDataSetsTest, OnlyStorableAggregatesAreSavedInGroupOrder)
{
    mMeasurement->mType = 1014;
    // Number 2 is created and registered before number 1, so the expected order cannot come from
    // the order of registration.
    ZAggregateDataSet* second =
        ParameterDataSets::CreateAggregateDataSet(*mMeasurement, QUuid::createUuid(), 2, false);
    ZAggregateDataSet* first =
        ParameterDataSets::CreateAggregateDataSet(*mMeasurement, QUuid::createUuid(), 1, false);
    const QUuid secondId = second->GetDataSetID();
    const QUuid firstId = first->GetDataSetID();
    mMeasurement->RegisterDataSet(second);
    mMeasurement->RegisterDataSet(first);
    ZAggregateDataSet* unsaved =
        ParameterDataSets::CreateAggregateDataSet(*mMeasurement, QUuid::createUuid(), 3, false);
    mMeasurement->RegisterDataSet(unsaved);
    // Done after registering, since this call finds the aggregate by its id.
    ASSERT_EQ(ParameterDataSets::SetAggregateUnsaved(*mMeasurement, unsaved->GetDataSetID(), true), 0);
    // A plain data set next to the aggregates, which must not be written either.
    Add(1, 1);

    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    ParameterDataSets::SaveAggregateDataSets(*mMeasurement, element);
    std::vector<QUuid> saved;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        EXPECT_EQ(child.tagName(), QStringLiteral("DataSet"));
        // Each element is read back into a new aggregate, which also shows that Open accepts what
        // was saved.
        ZAggregateDataSet reread(mMeasurement.get());
        ASSERT_TRUE(reread.Open(child));
        saved.push_back(reread.GetDataSetID());
    }
    EXPECT_EQ(saved, (std::vector<QUuid>{firstId, secondId}));
}

} // namespace
