#include "data/bundles/ZDataBundle2D.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredString.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepositoryInternals.h"
#include "data/bundles/ZInterpolationController.h"
#include "data/bundles/ZNearestDataPoint.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/sources/ClassMakers.h"

#include <algorithm>

namespace {
// What the input's values stand on: 2 for a single value; with a measurement, the kind it names for
// the data set followed (with the id of the source of its independent values where it has one), else
// that data set's own independent-variable type, else the measurement's; 0 without a measurement.
int32_t IndependentVariableTypeOf(const ZDataInput& input, QUuid& sourceId)
{
    if (input.IsSingleValue()) {
        return 2;
    }
    const auto* measurement = dynamic_cast<const ZData::IDataMeasurement*>(input.GetDataSource());
    if (measurement == nullptr) {
        return 0;
    }
    const ZData::IDataInfo* info = input.GetDataInfo();
    const int32_t named = info != nullptr ? measurement->GetIndependentSource(input.GetDataSetID(), sourceId)
                                          : measurement->GetIndependentSource(sourceId);
    if (named != 0) {
        return named;
    }
    return info != nullptr ? info->GetIndVarType() : measurement->GetIndependentVariableType();
}

// A pair is an error only when neither side could be read; the dependent side's code then.
uint32_t PairResult(uint32_t xCode, uint32_t yCode)
{
    return xCode != DataErrorCode::NoError && yCode != DataErrorCode::NoError
               ? yCode
               : uint32_t{DataErrorCode::NoError};
}
} // namespace

ZDataBundle2D::ZDataBundle2D(ZData::IDataBundleOwner* owner) : ZDataBundle(owner)
{
    // Set before any input exists; the active mode follows once an input gets a source.
    mAlignmentMode = TimeInterpolated;
    // The base's own AddInput: this class refuses new inputs.
    ZDataBundle::AddInput(ZDataToken());
    ZDataBundle::AddInput(ZDataToken());
    if (mInputs.size() == 2) {
        mIndependentInput = mInputs[0];
        mDependentInput = mInputs[1];
    } else {
        RemoveAllInputs();
    }
    // Each input's statistics know the other input as partner and follow this bundle's selections.
    const std::pair<ZDataInput*, ZDataInput*> partners[] = {{mIndependentInput, mDependentInput},
                                                            {mDependentInput, mIndependentInput}};
    for (const auto& [input, partner] : partners) {
        if (input != nullptr) {
            input->EnableDataStats(partner);
            input->SetDataStatsBundle(static_cast<ZData::IDataBundle2D*>(this));
            input->SetDataStatsOption(1);
        }
    }
    mGenericTokenMode = 3;
    mPreviewEnabled = true;
    mPreviewCount = 25;
}

ZDataBundle2D::~ZDataBundle2D()
{
    mDeletedDataSetIds.clear();
    while (!mPointTransactions.empty()) {
        mPointTransactions.pop_back();
    }
    Teardown();
    if (BundleDeletedEvent.HasHandlers()) {
        ZData::ZDataBundleDeletedEventArgs args(static_cast<ZData::IDataBundle2D*>(this));
        BundleDeletedEvent.Raise(*this, args);
    }
    if (mNearestPointFinder != nullptr) {
        mNearestPointFinder->NearestPointFound.RemoveHandler(
            MakeDelegate(this, &ZDataBundle2D::OnNearestPointFound));
        mNearestPointFinder->Stop();
        delete mNearestPointFinder;
        mNearestPointFinder = nullptr;
    }
    RemoveAllInputs();
    mIndependentInput = nullptr;
    mDependentInput = nullptr;
}

void ZDataBundle2D::RegisterBundleClass()
{
    BundleClassMaker maker;
    maker.mCreate = [](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
        return new ZDataBundle2D(owner);
    };
    maker.mGetID = [](ZData::IDataBundle* bundle) { return bundle->GetBundleId(); };
    maker.mDestroy = [](ZData::IDataBundle* bundle) { delete bundle; };
    maker.mDetach = [](ZData::IDataBundle* bundle) { bundle->DetachFromInputs(); };
    maker.mMarkDeleted = [](ZData::IDataBundle* bundle, bool deleted) {
        bundle->SetDeletedByRepository(deleted);
    };
    ClassMakers::RegisterBundleClass(ClassMakers::kBundle2D, std::move(maker));
}

// ---- pairs ----

uint32_t ZDataBundle2D::GetPointCount() const
{
    if (mIndependentInput == nullptr || mDependentInput == nullptr) {
        return 0;
    }
    return std::min(mIndependentInput->GetRecordedCount(), mDependentInput->GetRecordedCount());
}

uint32_t ZDataBundle2D::GetDataPoint(uint32_t index, ZStoredValue& x, ZStoredValue& y) const
{
    const uint32_t xCode = GetInputValue(0, index, x);
    const uint32_t yCode = GetInputValue(1, index, y);
    // A side that could not be read is empty, not whatever the failed read left in it.
    if (xCode != DataErrorCode::NoError) {
        x = ZStoredValue();
    }
    if (yCode != DataErrorCode::NoError) {
        y = ZStoredValue();
    }
    return PairResult(xCode, yCode);
}

uint32_t ZDataBundle2D::GetDataPointText(uint32_t index, QString& x, QString& y) const
{
    ZStoredString xText;
    ZStoredString yText;
    const uint32_t xCode = GetInputValueText(0, index, xText);
    const uint32_t yCode = GetInputValueText(1, index, yText);
    x = xCode == DataErrorCode::NoError ? xText.GetText() : QString();
    y = yCode == DataErrorCode::NoError ? yText.GetText() : QString();
    return PairResult(xCode, yCode);
}

uint32_t ZDataBundle2D::GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                                     std::vector<ZStoredValue>& ys) const
{
    const uint32_t limit = std::min(GetInputValueCount(0), GetInputValueCount(1));
    if (first >= limit) {
        return DataErrorCode::InvalidIndex;
    }
    count = std::min(count, limit - first);
    uint32_t xCount = count;
    uint32_t yCount = count;
    const uint32_t xCode = GetInputValues(0, first, xCount, xs);
    const uint32_t yCode = GetInputValues(1, first, yCount, ys);
    count = std::min(xCount, yCount);
    // Both come back with the pairs delivered; a side that delivered fewer has no stale tail.
    xs.resize(count);
    ys.resize(count);
    return PairResult(xCode, yCode);
}

uint32_t ZDataBundle2D::LookupDependentValue(const ZStoredValue& key, ZStoredValue& value) const
{
    return mDependentInput != nullptr ? mDependentInput->EvaluateAt(key, value)
                                      : static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
}

uint32_t ZDataBundle2D::GetLastDataPoint(ZStoredValue& x, ZStoredValue& y) const
{
    return GetDataPoint(static_cast<uint32_t>(GetAlignedCount() - 1), x, y);
}

uint32_t ZDataBundle2D::GetLatestDataPoint(ZStoredValue& x, ZStoredValue& y) const
{
    x = ZStoredValue();
    y = ZStoredValue();
    if (mCollectionState.mState != 2 && mCollectionState.mState != 4) {
        return DataErrorCode::ValueNotFound;
    }
    if (mIndependentInput == nullptr || mDependentInput == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    const uint32_t xCode = mIndependentInput->GetLatestValue(x);
    const uint32_t yCode = mDependentInput->GetLatestValue(y);
    return PairResult(xCode, yCode);
}

void ZDataBundle2D::RequestInterpolation(int32_t kind, const ZStoredValue& request, uint32_t inputIndex)
{
    if (inputIndex >= GetInputCount()) {
        return;
    }
    ZDataBundle::RequestInterpolation(kind, mDependentInput, mIndependentInput, request);
}

void ZDataBundle2D::CancelInterpolation()
{
    if (mInterpolationController != nullptr) {
        mInterpolationController->CancelInterpolation();
    }
}

uint32_t ZDataBundle2D::SetInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                          const QString& text)
{
    return ZDataBundle::SetInputValueText(input, index, independent, text);
}

uint32_t ZDataBundle2D::SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                      const ZStoredValue& value)
{
    return ZDataBundle::SetInputValue(input, index, independent, value);
}

bool ZDataBundle2D::HasConstantIndependentInterval() const
{
    return mIndependentInput != nullptr && mIndependentInput->HasDependentInterval();
}

double ZDataBundle2D::GetIndependentInterval() const
{
    return mIndependentInput != nullptr ? mIndependentInput->GetDependentInterval() : 0.0;
}

int32_t ZDataBundle2D::ConnectIndependentInput()
{
    if (mIndependentInput == nullptr || mDependentInput == nullptr) {
        return -1;
    }
    const bool xHasSource = mIndependentInput->GetDataSource() != nullptr;
    if (xHasSource == (mDependentInput->GetDataSource() != nullptr)) {
        return -1;
    }
    ZDataInput* reference = xHasSource ? mIndependentInput : mDependentInput;
    ZDataInput* target = xHasSource ? mDependentInput : mIndependentInput;
    const int32_t result = xHasSource ? 1 : 0;
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository == nullptr) {
        return result;
    }
    QUuid reportedId;
    const int32_t type = IndependentVariableTypeOf(*reference, reportedId);
    const auto master = [&](int32_t kind) {
        return repository->FindSource(repository->GetIndependentToken(kind).GetDataSourceID());
    };
    ZData::IDataSource* source = nullptr;
    QUuid dataSetId = reference->GetDataSetID();
    switch (type) {
    case 1:
        source = master(1);
        break;
    case 2:
    case 7:
    case 8:
        source = master(3);
        dataSetId = FixedIds::kIndexDataSetID;
        break;
    case 4: {
        ZDataMeasurement* measurement = repository->FindDataMeasurement(reportedId);
        QList<QUuid> ids;
        if (measurement != nullptr) {
            measurement->GetDataSetIDs(ids, 1);
        }
        if (ids.isEmpty()) {
            return result;
        }
        source = measurement->GetDataSourceInterface();
        dataSetId = ids.front();
        break;
    }
    case 5:
        source = repository->FindSource(reportedId);
        break;
    case 6:
        source = master(4);
        break;
    default:
        return -1;
    }
    if (source != nullptr) {
        SetInputDataSource(target, source, dataSetId, true, false, false, 0);
    }
    return result;
}

// ---- nearest point ----

ZNearestDataPoint* ZDataBundle2D::GetNearestPointFinder()
{
    if (mNearestPointFinder == nullptr) {
        mNearestPointFinder = new ZNearestDataPoint();
        mNearestPointFinder->NearestPointFound.AddHandler(
            MakeDelegate(this, &ZDataBundle2D::OnNearestPointFound));
    }
    return mNearestPointFinder;
}

void ZDataBundle2D::StartNearestPointSearch(double x, double y, double xScale, double yScale, bool flag)
{
    // The search runs on the finder's worker; the result comes back here through OnNearestPointFound.
    ZNearestDataPoint* finder = GetNearestPointFinder();
    finder->SetBundle(this);
    finder->FindNearest(x, y, xScale, yScale, flag);
}

void ZDataBundle2D::StopNearestPointSearch()
{
    GetNearestPointFinder()->Stop();
}

void ZDataBundle2D::OnNearestPointFound(ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs& args)
{
    FindNearestPointEvent.Raise(*this, args);
}

// ---- events ----

void ZDataBundle2D::RaiseInputDataSourceRestored(ZData::ZInputDataSourceChangedEventArgs& args)
{
    if (mOpening) {
        return;
    }
    ZDataBundle::RaiseInputDataSourceRestored(args);
}
