/*
 * Presents the value of a single-value source as a one-point run at the upstream end of an adapter
 * chain. Reads are answered here from mSource instead of being passed on, and edits of index 0
 * pass CheckEdit before they reach the source's SetValue. In the other direction, the source's
 * change event becomes a data change of point 0, which the links downstream re-raise. mSource
 * decides whether a value can be read or edited, mInterface whether events are subscribed, and
 * Detach clears both.
 */
#include "data/adapters/ZConstantDataAdapter.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/SharedEnums.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/ISingleValueDataSource.h"
#include "data/sources/ZSingleValueDataSource.h"

#include <cmath>

namespace {

constexpr uint32_t kNoConnection = DataErrorCode::NoDataConnection;
constexpr uint32_t kInvalidIndex = DataErrorCode::InvalidIndex;
constexpr uint32_t kRefused = DataErrorCode::InvalidOperation;

// The tolerance is inclusive on both sides of zero: 5e-10 and -5e-10 match, 0.001 does not. A NaN
// fails the comparison and so does not match.
bool AtIndependentZero(const ZStoredValue& x)
{
    return std::fabs(x.GetValue()) <= 1e-9;
}

} // namespace

// Rank 0 puts this adapter at the data end: ranks are unsigned and AddUpstreamAdapter wants a
// strictly lower one, so it accepts nothing above rank 0. A null source starts out in the detached
// state.
ZConstantDataAdapter::ZConstantDataAdapter(ZSingleValueDataSource* source)
    : ZDataAdapter(0), mSource(source),
      mInterface(source != nullptr ? source->GetSingleValueInterface() : nullptr)
{
    if (mInterface != nullptr) {
        mInterface->DataSourceDeleted.AddHandler(MakeDelegate(this, &ZConstantDataAdapter::OnSourceDeleted));
        mInterface->SingleValueChanged.AddHandler(
            MakeDelegate(this, &ZConstantDataAdapter::OnSingleValueChanged));
    }
}

// Unsubscribing here keeps the source from calling into a destroyed adapter.
ZConstantDataAdapter::~ZConstantDataAdapter()
{
    Detach();
}

// The source's maker of its constant adapter lives with the adapter, so that sources need not know
// the adapters built over them.
ZConstantDataAdapter* ZSingleValueDataSource::CreateConstantAdapter()
{
    // The caller gets an unlinked adapter. IsChainOwned is true for it, so once it is linked,
    // TearDownChainAbove deletes it.
    return new ZConstantDataAdapter(this);
}

// Can be called repeatedly: a second call finds mInterface null and removes no handlers.
void ZConstantDataAdapter::Detach()
{
    if (mInterface != nullptr) {
        mInterface->DataSourceDeleted.RemoveHandler(
            MakeDelegate(this, &ZConstantDataAdapter::OnSourceDeleted));
        mInterface->SingleValueChanged.RemoveHandler(
            MakeDelegate(this, &ZConstantDataAdapter::OnSingleValueChanged));
        mInterface = nullptr;
    }
    // Cleared outside the test because a source without an event interface leaves mInterface null
    // while mSource is set.
    mSource = nullptr;
}

// After this, reads of the value answer kNoConnection, but GetCount still returns 1 and
// GetIndependentValue still gives 0.0.
void ZConstantDataAdapter::OnSourceDeleted(ZData::IDataSource&, ZData::ZDataSourceDeletedEventArgs&)
{
    Detach();
}

// The raised event names the point and not its new value, so listeners have to read the value back
// through the chain.
void ZConstantDataAdapter::OnSingleValueChanged(ZData::ISingleValueDataSource&,
                                                ZData::ZSingleValueChangedEventArgs&)
{
    if (mDataChangedEvent.HasHandlers()) {
        ZData::ZDataChangedEventArgs args(0, 0, DataChangeKind::Modified);
        mDataChangedEvent.Raise(*this, args);
    }
}

void ZConstantDataAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    // Starting from a default descriptor removes whatever the caller's object held before.
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = GetAdapterType();
    descriptor.mRank = static_cast<int32_t>(mRank);
}

// ---- reads ----

uint32_t ZConstantDataAdapter::ReadValue(ZStoredValue& out) const
{
    // The reads that need the value end up here, so this one null test covers them. On failure out
    // is left as it was.
    if (mSource == nullptr) {
        return kNoConnection;
    }
    // Fetched on each call and not cached, so a read sees the source's present value.
    mSource->GetValue(out);
    return DataErrorCode::NoError;
}

// The index is tested before the source, so index 3 gives kInvalidIndex even when detached.
uint32_t ZConstantDataAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    return index != 0 ? kInvalidIndex : ReadValue(out);
}

uint32_t ZConstantDataAdapter::GetText(uint32_t index, ZStoredString& out) const
{
    return index != 0 ? kInvalidIndex : GetLastText(out);
}

// n is written but not read: a caller that passes 50 gets n = 1 and a one-element vector. On
// failure both outputs keep their contents.
uint32_t ZConstantDataAdapter::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    if (first != 0) {
        return kInvalidIndex;
    }
    ZStoredValue value;
    const uint32_t result = ReadValue(value);
    if (result == DataErrorCode::NoError) {
        n = 1;
        out.assign(1, value);
    }
    return result;
}

// index is set on success alone, so callers must check the result before using it.
uint32_t ZConstantDataAdapter::GetTextAtIndependent(const ZStoredValue& x, int& index,
                                                    ZStoredString& out) const
{
    if (!AtIndependentZero(x)) {
        return kInvalidIndex;
    }
    const uint32_t result = GetLastText(out);
    if (result == DataErrorCode::NoError) {
        index = 0;
    }
    return result;
}

uint32_t ZConstantDataAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index,
                                                     ZStoredValue& out) const
{
    if (!AtIndependentZero(x)) {
        return kInvalidIndex;
    }
    const uint32_t result = ReadValue(out);
    if (result == DataErrorCode::NoError) {
        index = 0;
    }
    return result;
}

uint32_t ZConstantDataAdapter::GetLastText(ZStoredString& out) const
{
    // Reading into a local first leaves out unchanged when the source is gone.
    ZStoredValue value;
    const uint32_t result = ReadValue(value);
    if (result == DataErrorCode::NoError) {
        out = value;
    }
    return result;
}

uint32_t ZConstantDataAdapter::GetLastValue(ZStoredValue& out) const
{
    return ReadValue(out);
}

// Overridden so that the caller gets a refusal; the base version would report a missing connection
// here.
uint32_t ZConstantDataAdapter::EvaluateAt(const ZStoredValue&, ZStoredValue&) const
{
    return kRefused;
}

uint32_t ZConstantDataAdapter::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    if (index != 0) {
        return kInvalidIndex;
    }
    out = ZStoredValue(0.0);
    return DataErrorCode::NoError;
}

uint32_t ZConstantDataAdapter::GetIndependentValues(uint32_t first, uint32_t& n,
                                                    std::vector<ZStoredValue>& out) const
{
    if (first != 0) {
        return kInvalidIndex;
    }
    n = 1;
    out.assign(1, ZStoredValue(0.0));
    return DataErrorCode::NoError;
}

// Gives -1 even for x = 0, which GetValueAtIndependent does accept.
int ZConstantDataAdapter::FindIndex(const ZStoredValue&, bool, bool) const
{
    return -1;
}

int ZConstantDataAdapter::FindIndexOfIndependentValue(const ZStoredValue&) const
{
    return -1;
}

// ---- edits ----

uint32_t ZConstantDataAdapter::CheckEdit(uint32_t index) const
{
    // The index is tested first, so a detached adapter asked to edit index 4 reports the index
    // refusal. NoError also tells the callers that mSource is not null, and they use it without a
    // further test.
    if (index != 0) {
        return DataErrorCode::DataIsReadOnly;
    }
    if (mSource == nullptr) {
        return kNoConnection;
    }
    return mSource->IsUserDefined() ? uint32_t{DataErrorCode::NoError} : kInvalidIndex;
}

// The independent value is ignored, since the point stays at 0. No event is raised here; a change
// reported by the source arrives through OnSingleValueChanged.
uint32_t ZConstantDataAdapter::ModifyDataAtIndex(uint32_t index, const ZStoredValue&,
                                                 const ZStoredValue& dependent)
{
    const uint32_t result = CheckEdit(index);
    if (result != DataErrorCode::NoError) {
        return result;
    }
    mSource->SetValue(dependent);
    return DataErrorCode::NoError;
}

uint32_t ZConstantDataAdapter::ModifyStringDataAtIndex(uint32_t index, const ZStoredValue&,
                                                       const ZStoredString& text)
{
    const uint32_t result = CheckEdit(index);
    if (result != DataErrorCode::NoError) {
        return result;
    }
    bool error = false;
    const ZStoredValue value(ZNumberFormatter::StringToDouble(text.GetText(), &error));
    // Text that fails to parse and numbers that IsValidDataValue rejects both leave the source's
    // value untouched.
    if (error || !IsValidDataValue(value)) {
        return DataErrorCode::InvalidValue;
    }
    mSource->SetValue(value);
    return DataErrorCode::NoError;
}

// The single point exists from the start, so setting it is the same as modifying it.
uint32_t ZConstantDataAdapter::SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                              const ZStoredValue& dependent)
{
    return ModifyDataAtIndex(index, independent, dependent);
}

uint32_t ZConstantDataAdapter::SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                                    const ZStoredString& text)
{
    return ModifyStringDataAtIndex(index, independent, text);
}

// GetCount is fixed at 1, so operations that would add or remove points are refused without
// looking at the source.
uint32_t ZConstantDataAdapter::AppendStringValue(const ZStoredValue&, const ZStoredString&)
{
    return kRefused;
}

uint32_t ZConstantDataAdapter::AppendValue(const ZStoredValue&, const ZStoredValue&)
{
    return kRefused;
}

uint32_t ZConstantDataAdapter::InsertStringDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredString&)
{
    return kRefused;
}

uint32_t ZConstantDataAdapter::InsertDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredValue&)
{
    return kRefused;
}

uint32_t ZConstantDataAdapter::ClearDataAtIndex(uint32_t)
{
    return kRefused;
}

uint32_t ZConstantDataAdapter::DeleteDataAtIndex(uint32_t)
{
    return kRefused;
}

// The id is not written, so a refused call gives the caller nothing to recover.
uint32_t ZConstantDataAdapter::ExcludeData(QUuid&, uint32_t, uint32_t)
{
    return kRefused;
}

uint32_t ZConstantDataAdapter::IncludeData(QUuid&, uint32_t, uint32_t)
{
    return kRefused;
}

uint32_t ZConstantDataAdapter::RecoverExcludedData(const QUuid&)
{
    return kRefused;
}
