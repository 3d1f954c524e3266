/*
 * Answers the value edits with one fixed code, without looking at their arguments or calling the
 * base class. The three exclusion calls depend on mRefusesExclusions, chosen at construction: they
 * either give the same refusal or pass their arguments on to ZDataSetAdapter.
 */
#include "data/adapters/ZReadOnlyDataSetAdapter.h"

#include "core/ids/SharedEnums.h"

namespace {

// Shared by the refusals, so a caller sees the same code whichever edit it tried.
constexpr uint32_t kRefused = DataErrorCode::InvalidOperation;

} // namespace

uint32_t ZReadOnlyDataSetAdapter::SetStringDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredString&)
{
    return kRefused;
}

uint32_t ZReadOnlyDataSetAdapter::SetDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredValue&)
{
    return kRefused;
}

uint32_t ZReadOnlyDataSetAdapter::AppendStringValue(const ZStoredValue&, const ZStoredString&)
{
    return kRefused;
}

uint32_t ZReadOnlyDataSetAdapter::AppendValue(const ZStoredValue&, const ZStoredValue&)
{
    return kRefused;
}

uint32_t ZReadOnlyDataSetAdapter::InsertStringDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredString&)
{
    return kRefused;
}

uint32_t ZReadOnlyDataSetAdapter::InsertDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredValue&)
{
    return kRefused;
}

// Nothing is written in part: the call returns before either vector is read.
uint32_t ZReadOnlyDataSetAdapter::ReplaceData(uint32_t, const std::vector<ZStoredValue>&,
                                              const std::vector<ZStoredValue>&)
{
    return kRefused;
}

uint32_t ZReadOnlyDataSetAdapter::ModifyStringDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredString&)
{
    return kRefused;
}

uint32_t ZReadOnlyDataSetAdapter::ModifyDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredValue&)
{
    return kRefused;
}

uint32_t ZReadOnlyDataSetAdapter::ClearDataAtIndex(uint32_t)
{
    return kRefused;
}

uint32_t ZReadOnlyDataSetAdapter::DeleteDataAtIndex(uint32_t)
{
    return kRefused;
}

uint32_t ZReadOnlyDataSetAdapter::ExcludeData(QUuid& id, uint32_t first, uint32_t last)
{
    // On a refusal id is left as the caller passed it, since the base call that could set it is
    // skipped.
    return mRefusesExclusions ? kRefused : ZDataSetAdapter::ExcludeData(id, first, last);
}

uint32_t ZReadOnlyDataSetAdapter::IncludeData(QUuid& id, uint32_t first, uint32_t last)
{
    return mRefusesExclusions ? kRefused : ZDataSetAdapter::IncludeData(id, first, last);
}

uint32_t ZReadOnlyDataSetAdapter::RecoverExcludedData(const QUuid& id)
{
    // Follows the same switch as excluding, so the calls are refused or forwarded together.
    return mRefusesExclusions ? kRefused : ZDataSetAdapter::RecoverExcludedData(id);
}
