#include "data/adapters/ChainLinks.h"
#include "data/adapters/ZFrequencyDataSetAdapter.h"
#include "data/adapters/ZIndexDataSetAdapter.h"
#include "data/measurements/AxisFixture.h"
#include "data/measurements/TestFrequency.h"
#include "data/measurements/independent/ZIndexMeasurement.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/sources/ClassMakers.h"

#include <memory>
#include <vector>

namespace AxisDataSetAdapterTest {

constexpr uint32_t kNone = DataErrorCode::NoDataConnection;

// Index and frequency axes following runs of 5 and 8 values of two typed-in sources.
class AxisDataSetAdapterTest : public AxisTest
{
protected:
    void SetUp() override
    {
        ZIndexMeasurement::RegisterSourceClass();
        AxisTest::SetUp();
        mIndependent = mRepository->CreateIndependentMeasurement(3, nullptr);
        mIndex = dynamic_cast<ZIndexMeasurement*>(mIndependent);
        ASSERT_NE(mIndex, nullptr);
        mFrequency = std::make_unique<TestFrequency>(QUuid::createUuid());
        const ZDataToken first = AddSource(QStringLiteral("A"));
        const ZDataToken second = AddSource(QStringLiteral("B"));
        const ZDataToken five = RunToken(first, AddRun(first, 1, 5));
        const ZDataToken eight = RunToken(second, AddRun(second, 1, 8));
        for (ZData::IIndependentMeasurement* axis :
             {mIndependent, static_cast<ZData::IIndependentMeasurement*>(mFrequency.get())}) {
            axis->AssociateDataSet(five);
            axis->AssociateDataSet(eight);
        }
    }
    void TearDown() override
    {
        mFrequency.reset();
        AxisTest::TearDown();
        ZDataRepository::RegisterSourceClass(DataMeasSourceType::Index, SourceClassMaker{});
    }

    ZData::IIndependentMeasurement* mIndependent = nullptr; // owned by the repository
    ZIndexMeasurement* mIndex = nullptr;
    std::unique_ptr<TestFrequency> mFrequency;
};

TEST_F(AxisDataSetAdapterTest, IndexAdapterReadsThePointNumbersAndRefusesEdits)
{
    EXPECT_EQ(mIndex->CreateDataSetAdapter(QUuid::createUuid()), nullptr);
    std::unique_ptr<ZDataSetAdapter> adapter(mIndex->CreateDataSetAdapter(FixedIds::kIndexDataSetID));
    ASSERT_NE(dynamic_cast<ZIndexDataSetAdapter*>(adapter.get()), nullptr);
    EXPECT_EQ(adapter->GetAdapterType(), DataAdapterType::DataSet);
    EXPECT_EQ(adapter->GetRank(), 0u);
    EXPECT_EQ(adapter->GetDataInfo(), mIndex->GetDataInfo(FixedIds::kIndexDataSetID));

    ASSERT_EQ(adapter->GetCount(), 8u);
    ZStoredValue value;
    for (uint32_t i = 0; i < 8; ++i) {
        ASSERT_EQ(adapter->GetValue(i, value), 0u);
        EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), i + 1.0);
    }
    EXPECT_EQ(adapter->GetValue(8, value), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    std::vector<ZStoredValue> block;
    uint32_t n = 3;
    ASSERT_EQ(adapter->GetValues(6, n, block), 0u);
    EXPECT_EQ(n, 2u);
    const ZStoredValue searched(3.5);
    EXPECT_EQ(adapter->FindIndex(searched, true, false), mIndex->FindIndex(searched, true, false));
    EXPECT_NE(adapter->FindIndex(searched, true, false), -1);
    // Not offered by the axis adapter: the base answer.
    EXPECT_EQ(adapter->GetIndependentValue(0, value), kNone);

    ChainLinks::ExpectReadOnlyEndEdits(*adapter, true);
}

TEST_F(AxisDataSetAdapterTest, FrequencyAdapterReadsSingleValuesOnly)
{
    EXPECT_EQ(mFrequency->CreateDataSetAdapter(FixedIds::kIndexDataSetID), nullptr);
    std::unique_ptr<ZDataSetAdapter> adapter(mFrequency->CreateDataSetAdapter(FixedIds::kFrequencyDataSetID));
    ASSERT_NE(dynamic_cast<ZFrequencyDataSetAdapter*>(adapter.get()), nullptr);
    EXPECT_EQ(adapter->GetAdapterType(), DataAdapterType::DataSet);

    ASSERT_EQ(adapter->GetCount(), 8u);
    ZStoredValue value;
    for (uint32_t i = 0; i < 8; ++i) {
        ASSERT_EQ(adapter->GetValue(i, value), 0u);
        EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), i / 10.0);
    }
    EXPECT_EQ(adapter->GetValue(8, value), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    std::vector<ZStoredValue> block;
    uint32_t n = 3;
    EXPECT_EQ(adapter->GetValues(0, n, block), kNone);
    EXPECT_EQ(adapter->FindIndex(ZStoredValue(0.3), true, false), -1);
    EXPECT_EQ(adapter->GetRecordedCount(), 0u);

    ChainLinks::ExpectReadOnlyEndEdits(*adapter, false);
}

TEST_F(AxisDataSetAdapterTest, WithoutAMeasurementEveryReadIsUnconnected)
{
    ZIndexDataSetAdapter index(nullptr);
    ZFrequencyDataSetAdapter frequency(nullptr);
    for (ZDataSetAdapter* adapter :
         {static_cast<ZDataSetAdapter*>(&index), static_cast<ZDataSetAdapter*>(&frequency)}) {
        ZStoredValue value;
        EXPECT_EQ(adapter->GetDataInfo(), nullptr);
        EXPECT_EQ(adapter->GetCount(), 0u);
        EXPECT_EQ(adapter->GetValue(0, value), kNone);
        EXPECT_EQ(adapter->GetLastValue(value), kNone);
        EXPECT_EQ(adapter->FindIndex(value, true, false), -1);
    }
}

} // namespace AxisDataSetAdapterTest
