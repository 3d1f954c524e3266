#pragma once

#include "data/adapters/ZDataInput.h"
#include "data/api/IRepositoryInternals.h"
#include "data/bundles/ZDataBundle.h"
#include "data/bundles/BundleFixture.h"
#include "data/sets/ZDataSet.h"

#include <QUuid>

#include <algorithm>
#include <memory>
#include <vector>

namespace AccessFixture {

// A link of an input's chain that counts the single-value reads passing through it.
class ReadCounter : public ZDataAdapter
{
public:
    ReadCounter() : ZDataAdapter(60) {}
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override
    {
        ++mReads;
        mHighest = std::max(mHighest, index);
        return ZDataAdapter::GetValue(index, out);
    }
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return 1005; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override
    {
        descriptor = ZDataAdapterDescriptor();
    }
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    mutable uint32_t mReads = 0;
    mutable uint32_t mHighest = 0;
};

// The bundle base with any number of inputs, added through its own AddInput.
class TestBundle : public ZDataBundle
{
public:
    TestBundle() : ZDataBundle(nullptr) {}
    ~TestBundle() override { Teardown(); }
    int32_t GetBundleType() const override { return 0; }

    void SetActiveAlignment(int32_t mode) { mActiveAlignmentMode = mode; }
    size_t NewestDeletionSize() const { return mDeleteTransactions.back().mRecords.size(); }
};

class AccessTest : public BundleTest
{
protected:
    void SetUp() override
    {
        BundleTest::SetUp();
        mBundle = std::make_unique<TestBundle>();
    }
    // The inputs leave before the sources they read.
    void TearDown() override
    {
        mBundle.reset();
        BundleTest::TearDown();
    }

    // A measurement with one run: value i at time i.
    ZDataSet* AddSeries(const std::vector<double>& values)
    {
        std::vector<double> times;
        for (size_t i = 0; i < values.size(); ++i) {
            times.push_back(static_cast<double>(i));
        }
        return BundleTest::AddSeries(times, values);
    }
    // A new input of the bundle reading the data set; unconnected without one.
    ZDataInput& Attach(ZDataSet* dataSet) { return Attach(*mBundle, dataSet); }
    static ZDataInput& Attach(ZDataBundle& bundle, ZDataSet* dataSet)
    {
        const int32_t index = bundle.AddInput(dataSet != nullptr ? TokenOf(dataSet) : ZDataToken());
        EXPECT_GE(index, 0);
        return *bundle.GetInputAt(static_cast<uint32_t>(index));
    }
    static std::vector<double> Range(int count)
    {
        std::vector<double> values;
        for (int i = 0; i < count; ++i) {
            values.push_back(i);
        }
        return values;
    }
    static std::vector<double> ValuesOf(ZDataSet* dataSet)
    {
        std::vector<ZStoredValue> read;
        uint32_t n = dataSet->GetCount();
        EXPECT_EQ(dataSet->GetValues(0, n, read), 0u);
        std::vector<double> values;
        for (uint32_t i = 0; i < n; ++i) {
            values.push_back(read[i].GetValue());
        }
        return values;
    }
    static void Exclude(ZDataInput& input, uint32_t first, uint32_t last)
    {
        QUuid transaction;
        ASSERT_EQ(input.ExludeData(transaction, first, last), 0u);
    }

    std::unique_ptr<TestBundle> mBundle;
};

} // namespace AccessFixture
