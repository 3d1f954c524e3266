/*
 * Serves one data input through the bundle interface: reads go straight to that input, with the
 * requested range clamped first. The constructor adds the input through the base class and caches
 * a pointer to it in mInput, which the read methods and the source change rely on.
 * RefreshOnlyInput derives that pointer from the base's input list, so it has to run again after
 * steps that may alter the list. Replacing a time source also clears the bundle's other references
 * to the old one before its deletion is requested. Nearest-point results arrive from a helper
 * object and are raised again as the bundle's own event.
 */
#include "data/bundles/ZDataBundle1D.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepositoryInternals.h"
#include "data/bundles/ZNearestDataPoint.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/sources/ClassMakers.h"

#include <algorithm>

ZDataBundle1D::ZDataBundle1D(ZData::IDataBundleOwner* owner) : ZDataBundle(owner)
{
    // The base's own AddInput: this class refuses new inputs.
    ZDataBundle::AddInput(ZDataToken());
    RefreshOnlyInput();
    if (mInput != nullptr) {
        mInput->EnableDataStats(nullptr);
        mInput->SetDataStatsBundle(this);
    }
}

ZDataBundle1D::~ZDataBundle1D()
{
    Teardown();
    // Handlers run while mInput is still set; the inputs are removed only further down.
    if (BundleDeletedEvent.HasHandlers()) {
        ZData::ZDataBundleDeletedEventArgs args(this);
        BundleDeletedEvent.Raise(*this, args);
    }
    // Unsubscribing comes before Stop, so a result reported while stopping is no longer forwarded
    // from a bundle being destroyed.
    if (mNearestDataPoint != nullptr) {
        mNearestDataPoint->NearestPointFound.RemoveHandler(
            MakeDelegate(this, &ZDataBundle1D::OnNearestPointFound));
        mNearestDataPoint->Stop();
        delete mNearestDataPoint;
        mNearestDataPoint = nullptr;
    }
    RemoveAllInputs();
    mInput = nullptr;
}

// Only the create callback names this class; the others work through the interface. The created
// bundle is a raw pointer, released by the destroy callback.
void ZDataBundle1D::RegisterBundleClass()
{
    BundleClassMaker maker;
    maker.mCreate = [](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
        return new ZDataBundle1D(owner);
    };
    maker.mGetID = [](ZData::IDataBundle* bundle) { return bundle->GetBundleId(); };
    maker.mDestroy = [](ZData::IDataBundle* bundle) { delete bundle; };
    maker.mDetach = [](ZData::IDataBundle* bundle) { bundle->DetachFromInputs(); };
    maker.mMarkDeleted = [](ZData::IDataBundle* bundle, bool deleted) {
        bundle->SetDeletedByRepository(deleted);
    };
    ClassMakers::RegisterBundleClass(ClassMakers::kBundle1D, std::move(maker));
}

void ZDataBundle1D::RefreshOnlyInput()
{
    // Any list size other than one gives null, which the readers treat as an empty bundle.
    mInput = mInputs.size() == 1 ? mInputs.front() : nullptr;
}

uint32_t ZDataBundle1D::GetCount() const
{
    return mInput != nullptr ? mInput->GetCount() : 0;
}

uint32_t ZDataBundle1D::GetValues(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& out) const
{
    const uint32_t available = GetCount();
    // A missing input counts as 0 values, so every index fails here and mInput is not
    // dereferenced. On this path count and out stay untouched.
    if (first >= available) {
        return DataErrorCode::InvalidIndex;
    }
    // With 10 values, first 7 and count 5, count becomes 3. The subtraction cannot wrap because
    // first is below available.
    count = std::min(count, available - first);
    // What the base's read of input 0 gives: the input's own read.
    return mInput->GetValues(first, count, out);
}

uint32_t ZDataBundle1D::VisitValues(uint32_t first, uint32_t& count, const ZData::ValueVisitor& visit) const
{
    const uint32_t available = GetCount();
    if (first >= available) {
        return DataErrorCode::InvalidIndex;
    }
    count = std::min(count, available - first);
    return mInput->VisitValues(first, count, visit);
}

uint32_t ZDataBundle1D::GetLastValueText(ZStoredString& out) const
{
    return mInput != nullptr ? mInput->GetLastText(out)
                             : static_cast<uint32_t>(DataErrorCode::NoDataConnection);
}

uint32_t ZDataBundle1D::GetLastValue(ZStoredValue& out) const
{
    return mInput != nullptr ? mInput->GetLastValue(out)
                             : static_cast<uint32_t>(DataErrorCode::NoDataConnection);
}

void ZDataBundle1D::SetInputAdapterOffset(uint32_t input, double offset)
{
    ZDataInput* target = GetInputAt(input);
    if (target == nullptr || target->GetDataSource() == nullptr) {
        return;
    }
    // An offset adapter that is already there is reused, so repeated calls change its offset
    // instead of stacking adapters. A failed lookup or cast gives null and leads to a new one.
    auto* adapter = dynamic_cast<ZAdapterOffset*>(target->FindAdapterByType(DataAdapterType::Offset, true));
    if (adapter == nullptr) {
        adapter = new ZAdapterOffset();
        target->AddUpstreamAdapter(adapter);
    }
    adapter->SetOffset(offset);
}

void ZDataBundle1D::StopNearestPointSearch()
{
    // The handler is added only on creation, so repeated stop requests do not subscribe twice and
    // duplicate the event.
    if (mNearestDataPoint == nullptr) {
        mNearestDataPoint = new ZNearestDataPoint();
        mNearestDataPoint->NearestPointFound.AddHandler(
            MakeDelegate(this, &ZDataBundle1D::OnNearestPointFound));
    }
    mNearestDataPoint->Stop();
}

void ZDataBundle1D::OnNearestPointFound(ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs& args)
{
    // The sender becomes this bundle, while the same args object is passed on.
    NearestPointFoundEvent.Raise(*this, args);
}

void ZDataBundle1D::SetInputDataSource(ZDataInput* input, ZData::IDataSource* source, const QUuid& dataSetId,
                                       bool useIdAsGiven, bool raiseEvents, bool replaced, int32_t value)
{
    if (input == nullptr || input != mInput) {
        return;
    }
    // Read before the base call, which may replace the source. Sources of another type are dropped
    // here and need no cleanup below.
    ZData::IDataSource* oldTime = input->GetDataSource();
    if (oldTime != nullptr && oldTime->GetDataSourceType() != DataMeasSourceType::Time) {
        oldTime = nullptr;
    }
    ZDataBundle::SetInputDataSource(input, source, dataSetId, useIdAsGiven, raiseEvents, replaced, value);
    RefreshOnlyInput();
    // If the input still holds the same time source, it remains in use and must not be deleted.
    if (oldTime == nullptr || (mInput != nullptr && mInput->GetDataSource() == oldTime)) {
        return;
    }
    // The list lets go of it now, so nothing reaches the measurement once the repository deletes it.
    auto own = std::find(mIndependentMeasurements.begin(), mIndependentMeasurements.end(), oldTime);
    if (own != mIndependentMeasurements.end()) {
        mIndependentMeasurements.erase(own);
    }
    if (mTimeBaseInput != nullptr && mTimeBaseInput->GetDataSource() == oldTime) {
        mTimeBaseInput->SetDataSource(nullptr, QUuid());
    }
    if (ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals()) {
        repository->DeleteSourceLater(oldTime);
    }
}

ZData::IDataMeasurement* ZDataBundle1D::GetOrCreateIndependentMeasurement(int32_t kind)
{
    ZData::IDataMeasurement* measurement = ZDataBundle::GetOrCreateIndependentMeasurement(kind);
    // This runs for an existing measurement as well as a new one. A null result or another type
    // skips it and is returned as is.
    if (auto* time = dynamic_cast<ZTimeMeasurement*>(measurement)) {
        time->AssociateWithMaster();
    }
    return measurement;
}
