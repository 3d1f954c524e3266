#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataBundle.h"
#include "data/bundles/ZDataBundle.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "BundleFixture.h"
#include "data/sets/ZDataSet.h"

#include <QUuid>

#include <cmath>
#include <memory>
#include <vector>

namespace AlignTestBundle {

// The bundle base with nothing of a concrete kind; inputs are put on it as its connection would.
class TestBundle : public ZDataBundle
{
public:
    TestBundle() : ZDataBundle(nullptr) {}
    ~TestBundle() override
    {
        // Inputs go before the data sets they read; the time-base input has no owner to tell.
        for (ZDataInput* input : mInputs) {
            input->ReleaseDataSet();
            input->DisconnectSource(false);
        }
        if (mTimeBaseInput != nullptr) {
            mTimeBaseInput->ReleaseDataSet();
            mTimeBaseInput->DisconnectSource(false);
        }
    }
    int32_t GetBundleType() const override { return 0; }

    // The merged time axis of interleaved alignment, read by an input of no owner.
    void UseTimeBase(ZData::IDataSource* source, const QUuid& dataSetId)
    {
        mTimeBaseInput = new ZDataInput(nullptr);
        mTimeBaseInput->SetDataSource(source, dataSetId);
    }
    // The mode as a setting would take it, then everything aligned at once.
    void AlignAll(int32_t mode)
    {
        mAlignmentMode = mode;
        ResetAlignment(DataChangeReason::AlignmentModeChanged, DataChangeKind::Undefined, false);
        CompleteAlignmentNow();
    }
    double ValueAt(uint32_t input, uint32_t row) const
    {
        ZStoredValue value;
        if (mInputs[input]->GetValue(row, value) != 0 || value.IsEmpty()) {
            return NAN;
        }
        return value.GetValue();
    }
    std::vector<double> Column(uint32_t input) const
    {
        std::vector<double> values;
        for (int32_t row = 0; row < GetAlignedCount(); ++row) {
            values.push_back(ValueAt(input, static_cast<uint32_t>(row)));
        }
        return values;
    }

    using ZDataBundle::mActiveAlignmentMode;
    using ZDataBundle::mAlignedCount;
    using ZDataBundle::mAlignmentMode;
    using ZDataBundle::mAlignmentRequests;
    using ZDataBundle::mAllInputsScratchEnded;
    using ZDataBundle::mBurstMode;
    using ZDataBundle::mFollowSpecialGroup;
    using ZDataBundle::mIndependentMeasurements;
    using ZDataBundle::mInfoOnly;
    using ZDataBundle::mInputs;
    using ZDataBundle::mLengthMode;
    using ZDataBundle::mScratchRunning;
    using ZDataBundle::mUpdateSuspended;
};

struct Report
{
    uint32_t first;
    uint32_t last;
    int32_t alignedEnd;
    int32_t kind;
    int32_t reason;
    int32_t requestKind;
    bool operator==(const Report& other) const
    {
        return first == other.first && last == other.last && alignedEnd == other.alignedEnd &&
               kind == other.kind && reason == other.reason && requestKind == other.requestKind;
    }
};

inline void PrintTo(const Report& r, std::ostream* out)
{
    *out << "{" << r.first << ".." << r.last << " end " << r.alignedEnd << " kind " << r.kind << " reason "
         << r.reason << " request " << r.requestKind << "}";
}

// What the bundle tells its owner.
class Recorder : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &Recorder::OnData));
        bundle.ProgressEvent.AddHandler(MakeDelegate(this, &Recorder::OnProgress));
    }
    void OnData(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
    {
        mReports.push_back({args.mFirstRow, args.mLastRow, args.mAlignedEnd, args.mChangeKind, args.mReason,
                            args.mRequestKind});
    }
    void OnProgress(ZData::IDataBundle&, ZData::ZProgressEventArgs& args)
    {
        mProgress.push_back({args.mStage, args.mValue});
    }
    std::vector<Report> Take()
    {
        std::vector<Report> reports;
        reports.swap(mReports);
        return reports;
    }

    std::vector<Report> mReports;
    std::vector<std::pair<int32_t, int32_t>> mProgress;
};

// The shared bundle fixture with a base bundle of several inputs beside the factories' bundles.
class AlignBundleTest : public ::BundleTest
{
protected:
    void SetUp() override
    {
        ::BundleTest::SetUp();
        mBundle = std::make_unique<TestBundle>();
        mRecorder.Watch(*mBundle);
    }
    void TearDown() override
    {
        mBundle.reset();
        ::BundleTest::TearDown();
    }

    // A new measurement whose run gets the points in one append.
    ZDataSet* AddBulk(const std::vector<double>& times, const std::vector<double>& values)
    {
        ZDataSet* dataSet = AddRun(AddMeasurement(), 1, {}, {});
        Append(*dataSet, times, values);
        return dataSet;
    }
    static void Append(ZDataSet& dataSet, const std::vector<double>& times, const std::vector<double>& values)
    {
        std::vector<ZStoredValue> x(times.begin(), times.end());
        std::vector<ZStoredValue> y(values.begin(), values.end());
        if (!x.empty()) {
            EXPECT_EQ(dataSet.AppendData(x, y), 0u);
        }
    }
    ZData::IDataSource* SourceOf(const ZDataSet* dataSet) const
    {
        return mRepository->GetDataSource(dataSet->GetDataMeasurement()->GetEUID());
    }
    ZDataInput* Connect(const ZDataSet* dataSet)
    {
        const int32_t index = mBundle->AddInput(TokenOf(dataSet));
        return index < 0 ? nullptr : mBundle->GetInputAt(static_cast<uint32_t>(index));
    }

    std::unique_ptr<TestBundle> mBundle;
    Recorder mRecorder;
};

} // namespace AlignTestBundle
