#pragma once

#include "data/adapters/ZDataInput.h"
#include "data/api/IRepositoryInternals.h"
#include "data/bundles/ZDataBundle.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/RepositoryFixture.h"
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

// The bundle base with inputs attached straight to data sets of the real repository.
class TestBundle : public ZDataBundle
{
public:
    TestBundle() : ZDataBundle(nullptr) {}
    int32_t GetBundleType() const override { return 0; }

    ZDataInput& Attach(ZDataSet* dataSet)
    {
        ZDataInput* input = CreateInput(static_cast<int32_t>(mInputs.size()));
        if (dataSet != nullptr) {
            input->SetDataSource(dataSet->GetDataMeasurement(), dataSet->GetDataSetID());
        }
        mInputs.push_back(input);
        return *input;
    }
    ZDataInput* FindInputByToken(const ZDataToken& token, uint32_t flags) const override
    {
        for (ZDataInput* input : mInputs) {
            if (ZData::GetRepositoryInternals()->TokensMatch(input->GetDataToken(), token, flags)) {
                return input;
            }
        }
        return nullptr;
    }
    void SetActiveAlignment(int32_t mode) { mActiveAlignmentMode = mode; }
    size_t NewestDeletionSize() const { return mDeleteTransactions.back().mRecords.size(); }
};

class AccessTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        mBundle = std::make_unique<TestBundle>();
    }
    // The inputs leave before the sources they read.
    void TearDown() override
    {
        mBundle.reset();
        RepositoryTest::TearDown();
    }

    static constexpr int32_t kRunGroup = 1;
    static constexpr int32_t kTimeType = 1;

    // A measurement with one run: value i at time i.
    ZDataSet* AddSeries(const std::vector<double>& values)
    {
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, kTimeType, kTimeType);
        mRepository->AddDataSource(source->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        source->CreateDataSetWithStorages(kRunGroup, 1, id, QStringLiteral("Run"), kTimeType, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        ZDataSet* dataSet = source->GetDataSet(id);
        std::vector<ZStoredValue> times;
        std::vector<ZStoredValue> dependent;
        for (size_t i = 0; i < values.size(); ++i) {
            times.emplace_back(static_cast<double>(i));
            dependent.emplace_back(values[i]);
        }
        EXPECT_EQ(dataSet->AppendData(times, dependent), 0u);
        return dataSet;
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
