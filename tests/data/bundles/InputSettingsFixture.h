#pragma once

#include "data/adapters/ZDataInput.h"
#include "data/bundles/ZDataBundle.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"

#include <QUuid>

#include <memory>
#include <vector>

namespace InputSettingsFixture {

// The bundle base with inputs connected by hand, as the bundle kinds connect theirs.
class TestBundle : public ZDataBundle
{
public:
    TestBundle() : ZDataBundle(nullptr) {}
    int32_t GetBundleType() const override { return 0; }

    // A new input over the data set, shown in the source's unit.
    ZDataInput* Attach(ZDataSet* dataSet)
    {
        ZDataInput* input = CreateInput(static_cast<int32_t>(mInputs.size()));
        mInputs.push_back(input);
        if (dataSet != nullptr) {
            input->SetDataSource(dataSet->GetDataMeasurement(), dataSet->GetDataSetID());
        }
        return input;
    }
    ZDataInput* AttachTimeBase(ZDataSet* dataSet)
    {
        mTimeBaseInput = CreateInput(-1);
        mTimeBaseInput->SetDataSource(dataSet->GetDataMeasurement(), dataSet->GetDataSetID());
        return mTimeBaseInput;
    }
    void SetScratchRunning(bool running) { mScratchRunning = running; }
    void SetActiveAlignmentMode(int32_t mode) { mActiveAlignmentMode = mode; }
    void SetDrivingInput(uint32_t input) { mDrivingInput = GetInputAt(input); }
    bool AreInputsRemoved() const { return mInputsRemoved; }
};

// Notes what the bundle reports of its inputs' units, adapters and data.
class BundleReports : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.InputUnitChangedEvent.AddHandler(MakeDelegate(this, &BundleReports::OnUnit));
        bundle.InputAdapterChangedEvent.AddHandler(MakeDelegate(this, &BundleReports::OnAdapter));
        bundle.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &BundleReports::OnData));
    }
    void OnUnit(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args)
    {
        mUnits.push_back({args.mInputIndex, args.mOldUnit, args.mNewUnit});
    }
    void OnAdapter(ZData::IDataBundle&, ZData::ZInputAdapterChangedEventArgs& args)
    {
        mAdapters.push_back({args.mInputIndex, args.mOldDescriptor, args.mNewDescriptor});
    }
    void OnData(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args) { mData.push_back(args); }

    struct AdapterChange
    {
        int32_t mInput;
        ZDataAdapterDescriptor mOld;
        ZDataAdapterDescriptor mNew;
    };
    std::vector<std::vector<int32_t>> mUnits;
    std::vector<AdapterChange> mAdapters;
    std::vector<ZData::ZBundleDataChangedEventArgs> mData;
};

// A bundle over the real repository, with measurements of one run each.
class BundleTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        mBundle = std::make_unique<TestBundle>();
        mReports.Watch(*mBundle);
    }
    void TearDown() override
    {
        mBundle.reset();
        RepositoryTest::TearDown();
    }

    // A measurement in the repository with one run of (time, value) points.
    ZDataSet* AddSeries(const std::vector<double>& times, const std::vector<double>& values)
    {
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        mRepository->AddDataSource(source->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        source->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), 1, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        ZDataSet* dataSet = source->GetDataSet(id);
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_EQ(dataSet->AppendValue(ZStoredValue(times[i]), ZStoredValue(values[i])), 0u);
        }
        return dataSet;
    }
    // Every value input reads, in its unit.
    std::vector<double> Values(uint32_t input) const
    {
        std::vector<double> values;
        for (uint32_t i = 0; i < mBundle->GetInputValueCount(input); ++i) {
            ZStoredValue value;
            EXPECT_EQ(mBundle->GetInputValue(input, i, value), 0u);
            values.push_back(value.GetValue());
        }
        return values;
    }

    std::unique_ptr<TestBundle> mBundle;
    BundleReports mReports;
};

} // namespace InputSettingsFixture
