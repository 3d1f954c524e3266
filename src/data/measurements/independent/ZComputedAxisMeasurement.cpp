/*
 * Answers for an axis whose values are computed from their index, so that one object serves as
 * data source, data set and reader at once. AssociateDataSet fills mAssociations,
 * LongestFollowedCount turns that list into a length, and the reads check an index against the
 * count before they ask the derived class for ValueAt. No values are stored here, so a source that
 * grows lengthens the axis at the next read. Concrete destructors have to call
 * ReleaseAssociationsAndAnnounce, because the destructor of this base neither detaches the
 * associations nor announces the deletion.
 */
#include "data/measurements/independent/ZComputedAxisMeasurement.h"

#include "data/api/DataSourceEventArgs.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/sets/ZDataSet.h"

#include <algorithm>

ZComputedAxisMeasurement::ZComputedAxisMeasurement(const QUuid& euid, const QUuid& dataSetId)
    : mDataSetID(dataSetId), mSymbol(ZDataSymbol::GetMeasurementDefaultSymbol())
{
    mEUID = euid;
}

ZComputedAxisMeasurement::~ZComputedAxisMeasurement() = default;

void ZComputedAxisMeasurement::ReleaseAssociationsAndAnnounce()
{
    // Each association leaves the list before it is detached, so a call back into this object
    // during Detach cannot find it there. The local owner deletes it at the end of the pass.
    while (!mAssociations.empty()) {
        std::unique_ptr<ZDataAssociation> association = std::move(mAssociations.front());
        mAssociations.erase(mAssociations.begin());
        association->Detach();
    }
    // Announced last, when the list is already empty.
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

bool ZComputedAxisMeasurement::SetHidden(bool hidden)
{
    const bool visible = ZDataSource::SetHidden(hidden);
    // Set on every call, so showing the axis again also turns saving back on.
    mSaveEnabled = !hidden;
    return visible;
}

ZData::IDataRead* ZComputedAxisMeasurement::GetDataRead(const QUuid& dataSetId)
{
    return dataSetId == mDataSetID ? static_cast<ZData::IDataRead*>(this) : nullptr;
}

ZData::IDataInfo* ZComputedAxisMeasurement::GetDataInfo(const QUuid& dataSetId)
{
    return dataSetId == mDataSetID ? static_cast<ZData::IDataInfo*>(this) : nullptr;
}

ZData::IDataRead* ZComputedAxisMeasurement::GetLatestDataRead(int32_t groupKind)
{
    return groupKind == kNaturalIndependentGroup ? static_cast<ZData::IDataRead*>(this) : nullptr;
}

ZData::IDataInfo* ZComputedAxisMeasurement::FindDataSet(int32_t groupKind, int32_t groupNumber) const
{
    if (groupKind != kNaturalIndependentGroup || groupNumber != 1) {
        return nullptr;
    }
    // The interfaces hand out the axis itself as its data set; the caller may read through it.
    return const_cast<ZComputedAxisMeasurement*>(this);
}

uint32_t ZComputedAxisMeasurement::GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum)
{
    // The axis has no live reading, so a fixed span from 0 to 10 is reported as a success; the
    // overload with one argument answers UndefinedResult instead.
    minimum = ZStoredValue(0.0);
    maximum = ZStoredValue(10.0);
    return DataErrorCode::NoError;
}

ZData::IDataMeasurement* ZComputedAxisMeasurement::FindSourceMeasurement(const QUuid& id) const
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    ZData::IDataSource* source = repository != nullptr ? repository->GetDataSetSource(id) : nullptr;
    return dynamic_cast<ZData::IDataMeasurement*>(source);
}

void ZComputedAxisMeasurement::AssociateDataSet(const ZDataToken& token)
{
    ZData::IDataMeasurement* measurement = FindSourceMeasurement(token.GetDataSourceID());
    // An axis never follows itself: it would hear its own deletion while it goes.
    if (measurement == static_cast<ZData::IDataMeasurement*>(this)) {
        return;
    }
    // A source that is not found is no error: a single-value token is passed to the derived class,
    // and other tokens are dropped.
    if (measurement == nullptr) {
        if (IsSingleValueSourceType(static_cast<int>(token.GetDataSourceType()))) {
            OnSingleValueAssociated(token);
        }
        return;
    }
    auto association = std::make_unique<ZDataAssociation>(this);
    // Every change is passed on; the axis ignores them and reads the counts when asked.
    association->SetForwardAllDataChanges(true);
    association->Attach(measurement);
    association->SetDataSetID(token.GetDataSetID());
    mAssociations.push_back(std::move(association));
}

void ZComputedAxisMeasurement::RemoveAssociation(const ZDataToken& token)
{
    if (IsSingleValueSourceType(static_cast<int>(token.GetDataSourceType()))) {
        OnSingleValueRemoved(token);
        return;
    }
    const auto found = std::find_if(mAssociations.begin(), mAssociations.end(), [&token](const auto& entry) {
        const ZData::IDataMeasurement* measurement = entry->GetMeasurement();
        return measurement != nullptr && measurement->GetEUID() == token.GetDataSourceID();
    });
    if (found != mAssociations.end()) {
        // Taken out of the list before Detach, for the same reason as in
        // ReleaseAssociationsAndAnnounce.
        std::unique_ptr<ZDataAssociation> association = std::move(*found);
        mAssociations.erase(found);
        association->Detach();
    }
}

void ZComputedAxisMeasurement::OnAssociationSourceDeleted(ZDataAssociation& association,
                                                          ZData::ZDataSourceDeletedEventArgs&)
{
    const auto found =
        std::find_if(mAssociations.begin(), mAssociations.end(),
                     [&association](const auto& entry) { return entry.get() == &association; });
    // The local owner deletes the association when this block ends, so the reference must not be
    // used after it.
    if (found != mAssociations.end()) {
        // Raised by the association itself: it goes once it has been taken out of the list.
        std::unique_ptr<ZDataAssociation> owned = std::move(*found);
        mAssociations.erase(found);
    }
}

ZData::IDataMeasurement* ZComputedAxisMeasurement::GetDataMeasurement() const
{
    return const_cast<ZComputedAxisMeasurement*>(this);
}

bool ZComputedAxisMeasurement::MatchesToken(const ZDataToken& token) const
{
    return token.GetDataSourceID() == GetEUID() && token.GetDataSetID() == mDataSetID;
}

uint32_t ZComputedAxisMeasurement::LongestFollowedCount(bool recorded) const
{
    if (mDataSetID.isNull()) {
        return 0;
    }
    // The list is walked at each call. Followed sets of 120 and 300 values give 300.
    uint32_t longest = 0;
    for (const auto& association : mAssociations) {
        const ZDataSet* dataSet = association->GetFollowedDataSet();
        if (dataSet != nullptr) {
            longest = std::max(longest, recorded ? dataSet->GetRecordedCount() : dataSet->GetCount());
        }
    }
    return longest;
}

uint32_t ZComputedAxisMeasurement::ClampRange(uint32_t first, uint32_t& n, uint32_t count)
{
    // Tested first because count - first would wrap around if first were larger. With count 10 and
    // first 8, a request for 5 values is cut to 2; first 10 gives InvalidIndex and leaves n alone.
    if (first >= count) {
        return DataErrorCode::InvalidIndex;
    }
    n = std::min(n, count - first);
    return DataErrorCode::NoError;
}

uint32_t ZComputedAxisMeasurement::GetValue(uint32_t index, ZStoredValue& out) const
{
    if (index >= GetCount()) {
        out.Clear();
        return DataErrorCode::InvalidIndex;
    }
    out = ZStoredValue(ValueAt(index));
    return DataErrorCode::NoError;
}

uint32_t ZComputedAxisMeasurement::GetText(uint32_t index, ZStoredString& out) const
{
    if (index >= GetCount()) {
        out.Clear();
        return DataErrorCode::InvalidIndex;
    }
    out.SetFromValue(ZStoredValue(ValueAt(index)), mValueFormatter);
    return DataErrorCode::NoError;
}

uint32_t ZComputedAxisMeasurement::IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const
{
    const uint32_t result = ClampRange(first, n, GetCount());
    // On failure allEmpty keeps what the caller put there, so the result code has to be looked at
    // first.
    if (result == DataErrorCode::NoError) {
        allEmpty = false;
    }
    return result;
}
