#include "calc/DataSetValues.h"
#include "calc/ZCalcManager.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/manager/ZCalcScopeContainer.h"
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
        // Typed-in cells hold text; numbers read from them follow the decimal point in use.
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

    QDomDocument document;
    document.appendChild(document.createElement(QStringLiteral("Experiment")));
    QDomElement repository = document.createElement(QStringLiteral("DataRepository"));
    QDomElement calculations = document.createElement(QStringLiteral("Calculations"));
    document.documentElement().appendChild(repository);
    document.documentElement().appendChild(calculations);
    ASSERT_TRUE(mRepository->Save(repository));
    ASSERT_TRUE(mManager->Save(calculations));
    const QUuid yId = y->GetEUID();
    mManager->Reset();
    Restart();

    ASSERT_TRUE(mRepository->Open(repository));
    ASSERT_TRUE(mManager->Open(calculations));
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
