#include "calc/DataSetValues.h"
#include "calc/ZCalcManager.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "core/format/ZNumberFormatter.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZStorageCacheBase.h"
#include "support/FakeHardware.h"
#include "support/WaitFor.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Lines of the manager's main scope over typed-in data, computed by the real calculated measurements
// through their bundles and calculation threads.
class CalculatedLines : public RepositoryTest
{
protected:
    void SetUp() override
    {
        const BundleClassMaker* earlier = ZDataRepository::FindBundleClass(ZDataRepository::kBundleND);
        mEarlierBundleClass = earlier != nullptr ? *earlier : BundleClassMaker();
        ZDataBundlenD::RegisterBundleClass();
        mQueue.AttachToThread(QThread::currentThread());
        // Typed-in cells hold text; numbers read from them follow the locale's decimal point.
        mEarlierPoint = ZLocaleSettings::GetInstance().GetDecimalPoint();
        ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
        SetCalcTraceEnabled(false);
        RepositoryTest::SetUp();
        ZCalcManager::CreateInstance();
        mManager = ZCalcManager::GetInstance();
        ASSERT_NE(mManager, nullptr);
        mManager->Reset();
    }
    void TearDown() override
    {
        ZCalcManager::DestroyInstance();
        RepositoryTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, mEarlierBundleClass);
        ZLocaleSettings::GetInstance().SetDecimalPoint(mEarlierPoint);
        SetCalcTraceEnabled(true);
    }

    void Store(const char* text, int line)
    {
        ASSERT_GE(mManager->GetParser()->ParseAndStoreExpression(QString::fromUtf8(text), 1, line, false,
                                                                 QUuid(), nullptr),
                  0)
            << text;
    }
    ZCalculationMeasurement* Calculation(const char* symbol) const
    {
        ZCalcScopeContainer* main = mManager->GetScopeContainer(1);
        const ZCalcParserLib::ICalculationExpressionAccess* line =
            mManager->FindAssigningExpression(main->FindLocalSymbol(symbol));
        return line != nullptr ? dynamic_cast<ZCalculationMeasurement*>(
                                     mRepository->GetDataSource(line->GetDataSourceId()))
                               : nullptr;
    }
    // Waits until the line's data set of that run holds these values; false on the deadline.
    bool Computes(const char* symbol, const QUuid& run, const std::vector<double>& expected) const
    {
        return WaitFor([&] {
            const ZCalculationMeasurement* calculation = Calculation(symbol);
            return calculation != nullptr && DataSetValues(calculation->GetDataSet(run)) == expected;
        });
    }
    std::vector<double> Computed(const char* symbol, const QUuid& run) const
    {
        const ZCalculationMeasurement* calculation = Calculation(symbol);
        return DataSetValues(calculation != nullptr ? calculation->GetDataSet(run) : nullptr);
    }
    // Cells typed into a data set after its last one, as the page enters them.
    static void Type(ZDataSet& dataSet, const std::vector<const char*>& cells)
    {
        for (const char* cell : cells) {
            ASSERT_EQ(dataSet.AppendStringValue(ZStoredValue(double(dataSet.GetCount())),
                                                ZStoredString(QString::fromUtf8(cell))),
                      0u);
        }
    }
    // A typed-in column of that name whose data sets follow the runs.
    ZUserEnteredDataMeasurement* TypedColumn(const char* name)
    {
        const ZDataToken token = MakeUserEntered(QString::fromUtf8(name), 1, true);
        return dynamic_cast<ZUserEnteredDataMeasurement*>(
            ZDataRepository::ToDataMeasurementObject(Source(token)));
    }
    // Saves the data and the lines, resets both and opens what was saved; false when a step fails.
    bool SaveResetAndOpen()
    {
        QDomDocument document;
        document.appendChild(document.createElement(QStringLiteral("Experiment")));
        QDomElement repository = document.createElement(QStringLiteral("DataRepository"));
        QDomElement calculations = document.createElement(QStringLiteral("Calculations"));
        document.documentElement().appendChild(repository);
        document.documentElement().appendChild(calculations);
        if (!mRepository->Save(repository) || !mManager->Save(calculations))
            return false;
        mManager->Reset();
        Restart();
        return mRepository->Open(repository) && mManager->Open(calculations);
    }
    // A run of that number kept by hand, as the page adds one to a table; its id.
    QUuid AddRun(int32_t number)
    {
        mRepository->BeginManualCollection(1, number, QStringLiteral("Run %1").arg(number), 0);
        mRepository->EndManualCollection();
        return ZDataParameterManager::GetInstance()->GetRunId(static_cast<uint32_t>(number));
    }

    ZCalcManager* mManager = nullptr;
    _ThreadWithMessageQueueQT mQueue;
    BundleClassMaker mEarlierBundleClass;
    QString mEarlierPoint;
};

TEST_F(CalculatedLines, ALineOverTypedInDataComputesItsRunAndFollowsNewValues)
{
    const ZDataToken token = MakeUserEntered(QStringLiteral("x"), 1, true);
    auto* x =
        dynamic_cast<ZUserEnteredDataMeasurement*>(ZDataRepository::ToDataMeasurementObject(Source(token)));
    ASSERT_NE(x, nullptr);
    const QUuid run = x->CreateDataSetWithStorages(
        1, 1, QUuid::createUuid(), QStringLiteral("Run 1"), 2, false, ZDataRepository::CreateIndexCache(),
        ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    ZDataSet* input = x->GetDataSet(run);
    ASSERT_NE(input, nullptr);
    input->AppendData({ZStoredValue(0.0), ZStoredValue(1.0), ZStoredValue(2.0)},
                      {ZStoredValue(1.0), ZStoredValue(2.0), ZStoredValue(3.0)});

    Store("c=3", -1);
    Store("y=2*[x]+c", -1);
    ZCalculationMeasurement* y = Calculation("y");
    ASSERT_NE(y, nullptr);
    EXPECT_TRUE(y->GetDataSetsTrackRuns());
    ASSERT_TRUE(WaitFor([&] {
        return DataSetValues(y->GetDataSet(run)) == std::vector<double>{5.0, 7.0, 9.0};
    })) << "computed: "
        << ::testing::PrintToString(DataSetValues(y->GetDataSet(run)));

    input->AppendValue(ZStoredValue(3.0), ZStoredValue(4.0));
    EXPECT_TRUE(WaitFor([&] {
        return DataSetValues(y->GetDataSet(run)) == std::vector<double>{5.0, 7.0, 9.0, 11.0};
    })) << "computed: "
        << ::testing::PrintToString(DataSetValues(y->GetDataSet(run)));
}

// Fractions typed as text and numbers appended to a typed column read as entered, whichever tests
// made the first formatter before.
TEST_F(CalculatedLines, TypedFractionsAndAppendedNumbersReadAsEntered)
{
    ZUserEnteredDataMeasurement* x = TypedColumn("x");
    ASSERT_NE(x, nullptr);
    const QUuid run = AddRun(1);
    ZDataSet* column = x->GetDataSet(run);
    ASSERT_NE(column, nullptr);
    Type(*column, {"0.5", "1.25"});
    column->AppendData({ZStoredValue(2.0)}, {ZStoredValue(2.5)});
    EXPECT_EQ(DataSetValues(column), (std::vector<double>{0.5, 1.25, 2.5}));
    Store("y=2*[x]", -1);
    EXPECT_TRUE(Computes("y", run, {1.0, 2.5, 5.0})) << ::testing::PrintToString(Computed("y", run));
}

} // namespace

namespace {

// A typed-in column x, a constant c and y = 2*x + c entered as lines: y follows edits of x, runs
// added and deleted, a request to compute again, changes of its formula and of c, and comes back
// alike after reopening.
TEST_F(CalculatedLines, AFormulaOverATypedInColumnFollowsEveryEditAndSurvivesReopening)
{
    const ZDataToken token = MakeUserEntered(QStringLiteral("x"), 1, true);
    auto* x =
        dynamic_cast<ZUserEnteredDataMeasurement*>(ZDataRepository::ToDataMeasurementObject(Source(token)));
    ASSERT_NE(x, nullptr);
    const QUuid first = AddRun(1);
    ZDataSet* firstX = x->GetDataSet(first);
    ASSERT_NE(firstX, nullptr);
    Type(*firstX, {"1", "2", "3"});

    Store("c=3", -1);
    Store("y=2*[x]+c", -1);
    ZCalculationMeasurement* y = Calculation("y");
    ASSERT_NE(y, nullptr);
    EXPECT_TRUE(Computes("y", first, {5.0, 7.0, 9.0})) << ::testing::PrintToString(Computed("y", first));

    ASSERT_EQ(firstX->ModifyStringDataAtIndex(1, ZStoredValue(1.0), ZStoredString(QStringLiteral("10"))), 0u);
    EXPECT_TRUE(Computes("y", first, {5.0, 23.0, 9.0})) << ::testing::PrintToString(Computed("y", first));

    const QUuid second = AddRun(2);
    ASSERT_FALSE(second.isNull());
    ZDataSet* secondX = x->GetDataSet(second);
    ASSERT_NE(secondX, nullptr);
    // A new run starts as a copy of the last one.
    EXPECT_TRUE(Computes("y", second, {5.0, 23.0, 9.0})) << ::testing::PrintToString(Computed("y", second));
    ASSERT_EQ(secondX->ModifyStringDataAtIndex(0, ZStoredValue(0.0), ZStoredString(QStringLiteral("4"))), 0u);
    ASSERT_EQ(secondX->ModifyStringDataAtIndex(1, ZStoredValue(1.0), ZStoredString(QStringLiteral("5"))), 0u);
    ASSERT_EQ(secondX->DeleteDataAtIndex(2), 0u);
    EXPECT_TRUE(Computes("y", second, {11.0, 13.0})) << ::testing::PrintToString(Computed("y", second));
    EXPECT_TRUE(Computes("y", first, {5.0, 23.0, 9.0}));

    mRepository->DeleteRun(first, true, 0);
    EXPECT_TRUE(WaitFor([&] { return y->GetDataSet(first) == nullptr; }));
    EXPECT_TRUE(Computes("y", second, {11.0, 13.0}));

    Store("y=3*[x]+c", 1);
    EXPECT_EQ(Calculation("y"), y) << "the edited line keeps its measurement";
    EXPECT_TRUE(Computes("y", second, {15.0, 18.0})) << ::testing::PrintToString(Computed("y", second));
    // Asked to compute again, as the lines ask when a value it uses changes, the run is refilled
    // although it was the newest one made.
    y->Recalculate(false);
    EXPECT_TRUE(Computes("y", second, {15.0, 18.0})) << ::testing::PrintToString(Computed("y", second));
    Store("c=5", 0);
    EXPECT_TRUE(Computes("y", second, {17.0, 20.0})) << ::testing::PrintToString(Computed("y", second));

    const QUuid yId = y->GetEUID();
    ASSERT_TRUE(SaveResetAndOpen());
    ASSERT_NE(Calculation("y"), nullptr);
    EXPECT_EQ(Calculation("y")->GetEUID(), yId);
    EXPECT_TRUE(Computes("y", second, {17.0, 20.0})) << ::testing::PrintToString(Computed("y", second));
    EXPECT_EQ(Computed("y", first), std::vector<double>{});
    // The reopened lines still drive the column.
    Store("c=0", 0);
    EXPECT_TRUE(Computes("y", second, {12.0, 15.0})) << ::testing::PrintToString(Computed("y", second));
    Store("y=[x]+c", 1);
    EXPECT_TRUE(Computes("y", second, {4.0, 5.0})) << ::testing::PrintToString(Computed("y", second));
}

// Running statistics of a column as a calculated line gives them, computed here apart.
std::vector<double> RunningSums(const std::vector<double>& x)
{
    std::vector<double> sums;
    double sum = 0.0;
    for (double value : x)
        sums.push_back(sum += value);
    return sums;
}

std::vector<double> RunningDeviations(const std::vector<double>& x)
{
    std::vector<double> deviations;
    double sum = 0.0;
    double squares = 0.0;
    for (std::size_t n = 1; n <= x.size(); ++n) {
        sum += x[n - 1];
        squares += x[n - 1] * x[n - 1];
        deviations.push_back(n < 2 ? 0.0 : std::sqrt((squares - sum * sum / double(n)) / double(n - 1)));
    }
    return deviations;
}

bool Near(const std::vector<double>& computed, const std::vector<double>& expected)
{
    if (computed.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < computed.size(); ++i) {
        if (!(std::fabs(computed[i] - expected[i]) <= 1e-9 * (1.0 + std::fabs(expected[i]))))
            return false;
    }
    return true;
}

// Lines with data-set functions typed through the manager and committed through a transaction over
// typed-in columns compute the functions' values at once, and the same values after reopening.
TEST_F(CalculatedLines, DataSetFunctionsTypedOrCommittedComputeAlikeBeforeAndAfterReopening)
{
    ZUserEnteredDataMeasurement* x = TypedColumn("x");
    ASSERT_NE(x, nullptr);
    const QUuid run = AddRun(1);
    ZDataSet* column = x->GetDataSet(run);
    ASSERT_NE(column, nullptr);
    const std::vector<double> values = {1.0, 4.0, 2.0, 8.0, 5.0, 7.0, 3.0, 6.0, 9.0, 10.0};
    Type(*column, {"1", "4", "2", "8", "5", "7", "3", "6", "9", "10"});
    // Linear values: smoothing and slopes of them are known without the kernels.
    ZUserEnteredDataMeasurement* l = TypedColumn("l");
    ASSERT_NE(l, nullptr);
    ZDataSet* line = l->GetDataSet(run);
    ASSERT_NE(line, nullptr);
    Type(*line, {"1", "3", "5", "7", "9", "11", "13", "15", "17", "19"});

    std::vector<double> previous(values.begin(), values.end() - 1);
    struct Case
    {
        const char* text;
        const char* symbol;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"s=stddev([x])", "s", RunningDeviations(values)},
        {"u=sum([x])", "u", RunningSums(values)},
        {"p=previous(1,[x])", "p", previous},
        {"m=smooth(5,[l])", "m", {}},
        {"d=derivative(3,[l],[l])", "d", {}},
        {"i=integral([x],[l])", "i", {}},
    };
    // Half the lines are typed straight into the main scope, the rest arrive through a committed edit.
    const std::size_t typed = cases.size() / 2;
    for (std::size_t i = 0; i < typed; ++i)
        Store(cases[i].text, -1);
    ASSERT_TRUE(mManager->BeginTransaction(1, true, 0));
    ZCalcScopeContainer* edit = mManager->GetScopeContainer(5);
    ASSERT_NE(edit, nullptr);
    for (std::size_t i = typed; i < cases.size(); ++i) {
        ASSERT_GE(mManager->GetParser()->ParseAndStoreExpression(QString::fromUtf8(cases[i].text), 5, -1,
                                                                 false, QUuid(), nullptr),
                  0)
            << cases[i].text;
    }
    QMap<int, QUuid> created;
    ASSERT_TRUE(mManager->CommitTransaction({}, created));

    std::vector<std::vector<double>> before;
    for (const Case& c : cases) {
        ASSERT_NE(Calculation(c.symbol), nullptr) << c.text;
        if (!c.expected.empty()) {
            EXPECT_TRUE(WaitFor([&] { return Near(Computed(c.symbol, run), c.expected); }))
                << c.text << ": " << ::testing::PrintToString(Computed(c.symbol, run));
        } else {
            EXPECT_TRUE(WaitFor([&] { return !Computed(c.symbol, run).empty(); })) << c.text;
        }
        before.push_back(Computed(c.symbol, run));
    }
    // Smoothing keeps a straight line, and its slope against itself is 1 wherever it has one.
    EXPECT_TRUE(Near(before[3], {1, 3, 5, 7, 9, 11, 13, 15, 17, 19})) << ::testing::PrintToString(before[3]);
    for (double slope : before[4])
        EXPECT_NEAR(slope, 1.0, 1e-9) << ::testing::PrintToString(before[4]);

    ASSERT_TRUE(SaveResetAndOpen());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(WaitFor([&] { return Computed(cases[i].symbol, run) == before[i]; }))
            << cases[i].text << ": " << ::testing::PrintToString(Computed(cases[i].symbol, run)) << " was "
            << ::testing::PrintToString(before[i]);
    }
}

// Every data-set function over four long runs: the runs' threads evaluate one formula at once, and
// each recomputation still gives every run whole and as computed here, value by value.
TEST_F(CalculatedLines, DataSetFunctionsOverSeveralRunsRecomputeWholeAtOnce)
{
    constexpr std::uint32_t kPoints = 50000;
    constexpr int kRuns = 4;
    ZUserEnteredDataMeasurement* x = TypedColumn("x");
    ZUserEnteredDataMeasurement* t = TypedColumn("t");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(t, nullptr);
    struct Run
    {
        QUuid id;
        std::vector<double> x;
    };
    // Made first: a new run starts as a copy of the last one.
    std::vector<Run> runs(kRuns);
    for (int r = 0; r < kRuns; ++r)
        runs[r].id = AddRun(r + 1);
    for (int r = 0; r < kRuns; ++r) {
        Run& run = runs[r];
        ZDataSet* xs = x->GetDataSet(run.id);
        ZDataSet* ts = t->GetDataSet(run.id);
        ASSERT_NE(xs, nullptr);
        ASSERT_NE(ts, nullptr);
        // A straight line of its own per run, typed in as the page enters cells: each function's values
        // are known in closed form.
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            const std::int64_t value = (r + 2) * std::int64_t(i) + r;
            run.x.push_back(double(value));
            ASSERT_EQ(xs->AppendStringValue(ZStoredValue(double(i)), ZStoredString(QString::number(value))),
                      0u);
            ASSERT_EQ(ts->AppendStringValue(ZStoredValue(double(i)), ZStoredString(QString::number(i))), 0u);
        }
    }

    struct Case
    {
        const char* text;
        const char* symbol;
        std::function<std::vector<double>(const Run&)> expected;
    };
    const std::vector<Case> cases = {
        {"s=stddev([x])", "s", [](const Run& run) { return RunningDeviations(run.x); }},
        {"u=sum([x])", "u", [](const Run& run) { return RunningSums(run.x); }},
        {"p=previous(1,[x])", "p",
         [](const Run& run) { return std::vector<double>(run.x.begin(), run.x.end() - 1); }},
        {"m=smooth(5,[x])", "m", [](const Run& run) { return run.x; }},
        {"d=derivative(3,[x],[t])", "d",
         [](const Run& run) { return std::vector<double>(run.x.size() - 2, run.x[1] - run.x[0]); }},
        {"i=integral([x],[t])", "i",
         [](const Run& run) {
             std::vector<double> areas;
             double area = 0.0;
             for (std::size_t k = 1; k < run.x.size(); ++k)
                 areas.push_back(area += (run.x[k] + run.x[k - 1]) / 2.0);
             return areas;
         }},
    };
    std::vector<std::vector<std::vector<double>>> expected;
    for (const Case& c : cases) {
        Store(c.text, -1);
        expected.emplace_back();
        for (const Run& run : runs)
            expected.back().push_back(c.expected(run));
    }
    // Finished (no longer filling) and whole, for every line and run.
    const auto computes = [&](std::size_t c, std::size_t r) {
        const ZCalculationMeasurement* calculation = Calculation(cases[c].symbol);
        const ZDataSet* dataSet = calculation != nullptr ? calculation->GetDataSet(runs[r].id) : nullptr;
        return dataSet != nullptr && !dataSet->IsReplayRecording() &&
               Near(DataSetValues(dataSet), expected[c][r]);
    };
    const auto allComputed = [&] {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            for (std::size_t r = 0; r < runs.size(); ++r) {
                if (!computes(c, r))
                    return false;
            }
        }
        return true;
    };
    const auto describe = [&] {
        std::string text;
        for (std::size_t c = 0; c < cases.size(); ++c) {
            for (std::size_t r = 0; r < runs.size(); ++r) {
                if (computes(c, r))
                    continue;
                const std::vector<double> computed = Computed(cases[c].symbol, runs[r].id);
                std::size_t k = 0;
                while (k < computed.size() && k < expected[c][r].size() &&
                       Near({computed[k]}, {expected[c][r][k]}))
                    ++k;
                text += std::string(cases[c].text) + " run " + std::to_string(r + 1) + " has " +
                        std::to_string(computed.size()) + " values, the first wrong at " + std::to_string(k) +
                        (k < computed.size() ? " (" + std::to_string(computed[k]) + ")" : std::string()) +
                        "; ";
            }
        }
        return text;
    };
    ASSERT_TRUE(WaitFor(allComputed, 60000)) << describe();
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases)
            Calculation(c.symbol)->Recalculate(false);
        EXPECT_TRUE(WaitFor(allComputed, 60000)) << "round " << round << ": " << describe();
    }
}

// A repository over a hardware root with one connected sensor, whose stream a line computes from.
class CalculatedLinesOverASensor : public CalculatedLines
{
protected:
    void SetUp() override
    {
        RegisterRecordingClasses(mKeeper);
        mRoot.mSensors = {&mSensor};
        CalculatedLines::SetUp();
        auto* timer = dynamic_cast<ZDataTimer*>(mRepository->GetDataTimer());
        ASSERT_NE(timer, nullptr);
        timer->SetClock([this] { return mNow; });
        mRoot.Announce(mSensor);
    }

    // Destroyed after the repository, so the earlier registrations come back last.
    SourceClassKeeper mKeeper;
    FakeHardwareRoot mRoot;
    FakeHardwareSensor mSensor{1};
    int64_t mNow = 500000;
};

// While a run records, the calculated column catches up with each block of the stream before the
// next one arrives.
TEST_F(CalculatedLinesOverASensor, ACalculatedColumnKeepsUpWithARecordingStream)
{
    ASSERT_NE(mRepository->GetSensorMeasurement(mSensor.At(0).mEUID), nullptr);
    Store("c=1", -1);
    Store("y=2*[Voltage]+c", -1);
    ASSERT_NE(Calculation("y"), nullptr);

    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
    const QUuid run = ZDataParameterManager::GetInstance()->GetRunId(1);
    ASSERT_FALSE(run.isNull());
    std::vector<double> expected;
    const std::vector<std::vector<std::pair<double, double>>> blocks = {
        {{0.0, 1.0}, {0.1, 2.0}, {0.2, 3.0}}, {{0.3, 4.0}}, {{0.4, 5.0}, {0.5, 6.0}}};
    for (const auto& block : blocks) {
        mSensor.At(0).Emit(block);
        mNow += 100;
        for (const auto& pair : block) {
            expected.push_back(2.0 * pair.second + 1.0);
        }
        EXPECT_TRUE(Computes("y", run, expected)) << ::testing::PrintToString(Computed("y", run));
    }
    mRepository->EndCollection();
    EXPECT_TRUE(Computes("y", run, expected)) << ::testing::PrintToString(Computed("y", run));
}

} // namespace

namespace {

// A value the formula uses redefined line after line while the runs still compute: each change
// analyses the formula again, which frees what the runs' threads read, and the runs still end whole
// and as computed here.
TEST_F(CalculatedLines, AFormulaAnalysedAgainWhileItsRunsComputeEndsWholeAndRight)
{
    constexpr std::uint32_t kPoints = 200000;
    constexpr int kRuns = 2;
    ZUserEnteredDataMeasurement* x = TypedColumn("x");
    ZUserEnteredDataMeasurement* t = TypedColumn("t");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(t, nullptr);
    std::vector<QUuid> runs;
    for (int r = 0; r < kRuns; ++r)
        runs.push_back(AddRun(r + 1));
    std::vector<std::vector<double>> expected(kRuns);
    for (int r = 0; r < kRuns; ++r) {
        std::vector<ZStoredValue> index, xs, ts;
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            index.emplace_back(double(i));
            xs.emplace_back(double((i + r) % 1000));
            ts.emplace_back(double(i % 7));
            expected[r].push_back(2.0 * xs.back().GetValue() + ts.back().GetValue());
        }
        ASSERT_NE(x->GetDataSet(runs[r]), nullptr);
        ASSERT_NE(t->GetDataSet(runs[r]), nullptr);
        ASSERT_EQ(x->GetDataSet(runs[r])->AppendData(index, xs), 0u);
        ASSERT_EQ(t->GetDataSet(runs[r])->AppendData(index, ts), 0u);
    }

    Store("c=[t]", -1);
    Store("y=2*[x]+c", -1);
    // Each new definition of the column c analyses y again: its inputs change, not its text.
    for (int round = 0; round < 3; ++round) {
        Store("c=[t]+1", 0);
        Store("c=[t]", 0);
    }
    const auto whole = [&](int r) {
        const ZCalculationMeasurement* y = Calculation("y");
        const ZDataSet* dataSet = y != nullptr ? y->GetDataSet(runs[r]) : nullptr;
        return dataSet != nullptr && !dataSet->IsReplayRecording() && DataSetValues(dataSet) == expected[r];
    };
    for (int r = 0; r < kRuns; ++r) {
        EXPECT_TRUE(WaitFor([&] { return whole(r); }, 60000))
            << "run " << r + 1 << " has " << Computed("y", runs[r]).size() << " values";
    }
}

} // namespace
