#pragma once

#include "data/adapters/ZDataInput.h"
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundle.h"

#include <memory>
#include <vector>

namespace InputSettingsFixture {

// The bundle base with as many inputs as a test asks for; they connect through the base's AddInput, as the
// bundle kinds with several inputs connect theirs.
class TestBundle : public ZDataBundle
{
public:
    TestBundle() : ZDataBundle(nullptr) {}
    // As the bundle kinds go: activity ends first, then the inputs.
    ~TestBundle() override
    {
        Teardown();
        RemoveAllInputs();
    }
    int32_t GetBundleType() const override { return 0; }

    // A new input over the data set; an unconnected one for null.
    ZDataInput* Attach(ZDataSet* dataSet)
    {
        ZDataToken token;
        if (dataSet != nullptr) {
            const ZData::IDataMeasurement* source = dataSet->GetDataMeasurement();
            token = ZDataToken(source->GetEUID(), dataSet->GetDataSetID(), source->GetDataSourceType(),
                               UnitCode::None);
        }
        const int32_t index = AddInput(token);
        return index >= 0 ? GetInputAt(static_cast<uint32_t>(index)) : nullptr;
    }
    ZDataInput* AttachTimeBase(ZDataSet* dataSet)
    {
        mTimeBaseInput = CreateInput(-1);
        mTimeBaseInput->SetDataSource(dataSet->GetDataMeasurement(), dataSet->GetDataSetID());
        return mTimeBaseInput;
    }
    void SetScratchRunning(bool running) { mScratchRunning = running; }
    void SetDrivingInput(uint32_t input) { mDrivingInput = GetInputAt(input); }
    bool AreInputsRemoved() const { return mInputsRemoved; }
};

// What the bundle reports of its inputs' adapters, beside the fixture's event log.
class AdapterReports : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.InputAdapterChangedEvent.AddHandler(MakeDelegate(this, &AdapterReports::OnAdapter));
    }
    void OnAdapter(ZData::IDataBundle&, ZData::ZInputAdapterChangedEventArgs& args)
    {
        mAdapters.push_back({args.mInputIndex, args.mOldDescriptor, args.mNewDescriptor});
    }

    struct AdapterChange
    {
        int32_t mInput;
        ZDataAdapterDescriptor mOld;
        ZDataAdapterDescriptor mNew;
    };
    std::vector<AdapterChange> mAdapters;
};

// A base bundle of several inputs over the real repository, and the one-input bundle of its factory.
class SettingsTest : public BundleTest
{
protected:
    void SetUp() override
    {
        BundleTest::SetUp();
        Renew();
    }
    void TearDown() override
    {
        mBundle.reset();
        BundleTest::TearDown();
    }
    // A fresh base bundle, watched.
    void Renew()
    {
        mBundle = std::make_unique<TestBundle>();
        mLog.Watch(*mBundle);
        mReports.Watch(*mBundle);
    }
    // Every value the input reads, in its unit.
    static std::vector<double> Values(const ZData::IDataBundle& bundle, uint32_t input)
    {
        std::vector<double> values;
        for (uint32_t i = 0; i < bundle.GetInputValueCount(input); ++i) {
            ZStoredValue value;
            EXPECT_EQ(bundle.GetInputValue(input, i, value), 0u);
            values.push_back(value.GetValue());
        }
        return values;
    }
    std::vector<double> Values(uint32_t input) const { return Values(*mBundle, input); }

    std::unique_ptr<TestBundle> mBundle;
    BundleEventLog mLog;
    AdapterReports mReports;
};

} // namespace InputSettingsFixture
