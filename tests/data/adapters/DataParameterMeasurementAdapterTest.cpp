#include "data/adapters/ChainLinks.h"
#include "data/adapters/ZDataParameterMeasurementRunAdapter.h"
#include "data/adapters/ZDataParameterMeasurementTrialAdapter.h"
#include "data/measurements/ParameterMeasurementFixture.h"

#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredString.h"

#include <memory>
#include <vector>

namespace {

// Runs 1 to 4 in trials 1 and 2; the run parameter has 30 in run 1, "abc" in run 2 and nothing in
// run 4; the trial parameter 2.5 in trial 1.
class DataParameterMeasurementAdapterTest : public ParameterMeasurementTest
{
protected:
    void SetUp() override
    {
        ParameterMeasurementTest::SetUp();
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(2, RunParameter(), QStringLiteral("abc")), 0);
    }
};

TEST_F(DataParameterMeasurementAdapterTest, EveryIndexReadsTheValueOfTheRunOrTrial)
{
    ZDataParameterMeasurementRunAdapter run(mRunOwner.get(), 1);
    ZDataParameterMeasurementTrialAdapter trial(mTrialOwner.get(), 1);
    const struct
    {
        const char* name;
        ZDataSetAdapter* adapter;
        double value;
        ZData::IDataInfo* info;
    } cases[] = {
        {"run", &run, 30.0, mRunOwner->FindRunDataInfo(1)},
        {"trial", &trial, 2.5, mTrialOwner->FindTrialDataInfo(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.adapter->GetCount(), 1u);
        EXPECT_EQ(c.adapter->GetDataInfo(), c.info);
        for (uint32_t index : {0u, 3u}) {
            ZStoredValue value;
            ASSERT_EQ(c.adapter->GetValue(index, value), 0u);
            EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), c.value);
        }
        // Start 5, count 4: four copies, and the count as asked.
        std::vector<ZStoredValue> block;
        uint32_t n = 4;
        ASSERT_EQ(c.adapter->GetValues(5, n, block), 0u);
        EXPECT_EQ(n, 4u);
        ASSERT_EQ(block.size(), 4u);
        EXPECT_DOUBLE_EQ(block[3].GetRealOrNaN(), c.value);
        int index = -1;
        ZStoredValue atX;
        EXPECT_EQ(c.adapter->GetValueAtIndependent(ZStoredValue(9.0), index, atX), 0u);
        EXPECT_EQ(index, 0);
        EXPECT_DOUBLE_EQ(atX.GetRealOrNaN(), c.value);
        // A parameter value has no independent axis: reads of it find no data, searches nothing.
        ZStoredValue x;
        EXPECT_EQ(c.adapter->GetIndependentValue(0, x),
                  static_cast<uint32_t>(DataErrorCode::NoDataConnection));
        uint32_t m = 2;
        EXPECT_EQ(c.adapter->GetIndependentValues(0, m, block),
                  static_cast<uint32_t>(DataErrorCode::NoDataConnection));
        EXPECT_EQ(c.adapter->GetElapsedIndependentValue(0, x),
                  static_cast<uint32_t>(DataErrorCode::NoDataConnection));
        EXPECT_EQ(c.adapter->FindIndex(ZStoredValue(1.0), false, false), -1);
        EXPECT_EQ(c.adapter->FindIndexOfIndependentValue(ZStoredValue(1.0)), -1);
    }
}

TEST_F(DataParameterMeasurementAdapterTest, TextsNoValuesAndAMissingAccessInterfaceAnswerCodes)
{
    ZDataParameterMeasurementRunAdapter text(mRunOwner.get(), 2);
    ZStoredValue value;
    EXPECT_EQ(text.GetValue(0, value), static_cast<uint32_t>(DataErrorCode::InvalidValue));
    ZStoredString shown;
    ASSERT_EQ(text.GetText(0, shown), 0u);
    EXPECT_EQ(shown.GetText(), QStringLiteral("abc"));

    ZDataParameterMeasurementRunAdapter empty(mRunOwner.get(), 4);
    std::vector<ZStoredValue> block;
    uint32_t n = 3;
    EXPECT_EQ(empty.GetValues(0, n, block), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    EXPECT_TRUE(block.empty());
    // The trial parameter has no value in trial 2.
    ZDataParameterMeasurementTrialAdapter noTrialValue(mTrialOwner.get(), 2);
    EXPECT_EQ(noTrialValue.GetValue(0, value), static_cast<uint32_t>(DataErrorCode::NoDataConnection));

    // Unbound, then bound as the infos bind theirs.
    ZDataParameterMeasurementRunAdapter unbound;
    EXPECT_EQ(unbound.GetCount(), 1u);
    EXPECT_EQ(unbound.GetDataInfo(), nullptr);
    EXPECT_EQ(unbound.GetValue(0, value), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    EXPECT_EQ(unbound.GetText(0, shown), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    unbound.SetParameterSource(mRunOwner.get(), 3);
    ASSERT_EQ(unbound.GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 45.0);
}

// As the upstream end of a consumer's chain: every index reads the value, nothing goes above it, edits
// are refused or find no data set, and leaving the chain leaves the consumer unconnected.
TEST_F(DataParameterMeasurementAdapterTest, RunAndTrialAdaptersAreUpstreamEndsOfAChain)
{
    auto* run = new ZDataParameterMeasurementRunAdapter(mRunOwner.get(), 1);
    ChainLinks::Link input = ChainLinks::MakeInput();
    input.AddUpstreamAdapter(run);
    ASSERT_EQ(input.GetUpstream(), run);
    ChainLinks::Link unit(DataAdapterType::UnitConverter, 50);
    run->AddUpstreamAdapter(&unit);
    EXPECT_EQ(run->GetUpstream(), nullptr);
    EXPECT_EQ(input.GetCount(), 1u);
    ZStoredValue value;
    ASSERT_EQ(input.GetValue(7, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 30.0);

    ZDataAdapterDescriptor descriptor;
    run->GetDescriptor(descriptor);
    EXPECT_EQ(descriptor.mAdapterType, DataAdapterType::DataSet);
    EXPECT_EQ(descriptor.mRank, 0);
    EXPECT_TRUE(run->IsChainOwned());
    ChainLinks::ExpectReadOnlyEndEdits(input, true);

    ZDataParameterMeasurementTrialAdapter trial(mTrialOwner.get(), 1);
    ChainLinks::ExpectReadOnlyEndEdits(trial, true);

    // The chain's owner tears it down; the adapter is chain-owned and goes with it.
    ZDataAdapter::TearDownChainAbove(input);
    EXPECT_EQ(input.GetUpstream(), nullptr);
    EXPECT_EQ(input.GetValue(0, value), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
}

} // namespace
