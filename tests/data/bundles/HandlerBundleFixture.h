#pragma once

#include "data/adapters/ZDataInput.h"
#include "data/api/IDataBundleOwner.h"
#include "data/bundles/ZDataBundle.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZIntervalCache.h"

#include <QUuid>

#include <memory>
#include <vector>

// The bundle base over the real repository, through a concrete kind with nothing of its own. Inputs
// are connected straight to a source and data set; what the base does with them is what is tested.
class HandlerTestBundle : public ZDataBundle
{
public:
    explicit HandlerTestBundle(ZData::IDataBundleOwner* owner = nullptr) : ZDataBundle(owner) {}
    ~HandlerTestBundle() override { Teardown(); }
    int32_t GetBundleType() const override { return 0; }

    ZDataInput* Connect(ZData::IDataSource* source, const QUuid& dataSetId)
    {
        ZDataInput* input = CreateInput(static_cast<int32_t>(mInputs.size()));
        mInputs.push_back(input);
        if (source != nullptr) {
            input->SetDataSource(source, dataSetId);
        }
        return input;
    }

    void ApplyManualSample(const ZDataToken& token, int32_t index) override
    {
        ++mManualSamples;
        ZDataBundle::ApplyManualSample(token, index);
    }
    void ApplySelectionAdded(ZUpdateAlignedDataAttributeTaskArgs& args) override { Applied(args); }
    void ApplySelectionUpdated(ZUpdateAlignedDataAttributeTaskArgs& args) override { Applied(args); }
    void ApplySelectionActivated(ZUpdateAlignedDataAttributeTaskArgs& args) override { Applied(args); }
    void ApplySelectionDeactivated(ZUpdateAlignedDataAttributeTaskArgs& args) override { Applied(args); }
    void ApplySelectionRemoved(ZUpdateAlignedDataAttributeTaskArgs& args) override { Applied(args); }
    void OnInputDataChanged(ZDataInput&, ZData::ZDataChangedEventArgs&) override { ++mChainEvents; }

    // One applied selection task: its number and how many tasks still waited when it ran.
    struct AppliedTask
    {
        int32_t mTask;
        size_t mWaiting;
    };
    void Applied(const ZUpdateAlignedDataAttributeTaskArgs& args)
    {
        mApplied.push_back({args.mTaskKind, mTaskQueue.size()});
    }

    using ZDataBundle::mAlignmentRequests;
    using ZDataBundle::mCollectionState;
    using ZDataBundle::mIndependentMeasurements;
    using ZDataBundle::mInfoOnly;
    using ZDataBundle::mInterpolationController;
    using ZDataBundle::mPreviewIndex;
    using ZDataBundle::mPreviewToken;
    using ZDataBundle::mTaskQueue;
    using ZDataBundle::mTaskTimer;

    int mManualSamples = 0;
    int mChainEvents = 0;
    std::vector<AppliedTask> mApplied;
};

class RecordingOwner : public ZData::IDataBundleOwner
{
public:
    explicit RecordingOwner(bool approve) : mApprove(approve) {}
    QString GetOwnerName() const override { return QStringLiteral("Test"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid& id) override
    {
        mAsked.push_back(id);
        return mApprove;
    }
    bool mApprove;
    std::vector<QUuid> mAsked;
};

class HandlerBundleTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        mBundle = std::make_unique<HandlerTestBundle>();
    }
    void TearDown() override
    {
        // Inputs let go of their sources before the repository deletes them.
        mBundle.reset();
        RepositoryTest::TearDown();
    }

    // A measured source (generic type as given, 0 for the default) with one run data set: a fixed
    // sample interval and, when given, evenly spaced values; the data set is being recorded.
    ZDataSet* AddRun(const QUuid& id, int32_t genericType, double sampleInterval, double valueInterval = 0.0)
    {
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        if (genericType != 0) {
            source->SetGenericTypeAndBaseUnit(genericType, UnitCode::None, false, false);
        }
        mRepository->AddDataSource(source->GetDataSourceInterface());
        IDataStorage* independent = sampleInterval > 0.0
                                        ? static_cast<IDataStorage*>(new ZIntervalCache(sampleInterval))
                                        : ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false);
        IDataStorage* dependent = valueInterval > 0.0
                                      ? static_cast<IDataStorage*>(new ZIntervalCache(valueInterval))
                                      : ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false);
        source->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), 1, false, independent, dependent,
                                          0.0);
        ZDataSet* dataSet = source->GetDataSet(id);
        for (int i = 0; i < 4; ++i) {
            dataSet->AppendValue(ZStoredValue(i * 1.0), ZStoredValue(i * 10.0));
        }
        dataSet->SetLiveRecording(true);
        return dataSet;
    }

    // A typed-in measurement with a data set of that id holding the values, being recorded.
    ZDataSet* AddUserEnteredRun(const QUuid& id, int32_t userDataType, const std::vector<double>& values)
    {
        const ZDataToken token = MakeUserEntered(QStringLiteral("Typed"), userDataType);
        ZDataMeasurement* source = mRepository->FindDataMeasurement(token.GetDataSourceID());
        source->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), 1, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        ZDataSet* dataSet = source->GetDataSet(id);
        for (size_t i = 0; i < values.size(); ++i) {
            dataSet->AppendValue(ZStoredValue(static_cast<double>(i)), ZStoredValue(values[i]));
        }
        dataSet->SetLiveRecording(true);
        return dataSet;
    }

    ZDataInput* Connect(ZDataSet* dataSet)
    {
        return mBundle->Connect(dataSet->GetDataMeasurement(), dataSet->GetDataSetID());
    }

    // The repository's collection event as a collection start raises it.
    void RaiseCollection(int32_t state, double span, bool flag, const QUuid& runId)
    {
        ZData::DataCollectionEventArgs args(state, 0, span, flag, runId, false);
        mRepository->DataCollectionStarted.Raise(*mRepository, args);
    }

    std::unique_ptr<HandlerTestBundle> mBundle;
};

// The descriptor of the adapter of that type on the input's chain; type 0 when there is none.
inline ZDataAdapterDescriptor CarriedAdapter(ZDataInput* input, int32_t type)
{
    ZDataAdapterDescriptor descriptor;
    if (ZDataAdapter* adapter = input->FindAdapterByType(type, true)) {
        adapter->GetDescriptor(descriptor);
        descriptor.mAdapterType = adapter->GetAdapterType();
    }
    return descriptor;
}
