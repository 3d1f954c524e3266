#include "calc/DataSetValues.h"
#include "calc/ZCalcManager.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZStorageCacheBase.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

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
    ZCalcManager* mManager = nullptr;
    _ThreadWithMessageQueueQT mQueue;
    BundleClassMaker mEarlierBundleClass;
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
