/*
 * Presents one parameter value as a data set of a single point. The derived run and trial adapters
 * pass a table of member pointers (Reader) that names the access operations to call, and the reads
 * here go through that table with the stored number. GetText and GetValue do the real work; block
 * reads, lookups by independent value and evaluation are built on them. A read therefore needs
 * both an access interface and a filled table.
 */
#include "data/adapters/ZDataParameterBaseAdapter.h"

#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"

// Leaves mReader with null pointers, so value reads answer NoDataConnection even when access is
// set.
ZDataParameterBaseAdapter::ZDataParameterBaseAdapter(ZData::IDataParameterReferenceMeasurementAccess* access,
                                                     int32_t number)
    : ZReadOnlyDataSetAdapter(true), mParameterAccess(access), mNumber(number)
{
}

ZDataParameterBaseAdapter::ZDataParameterBaseAdapter(const Reader& reader, Access* access, int32_t number)
    : ZReadOnlyDataSetAdapter(true), mReader(reader), mParameterAccess(access), mNumber(number)
{
}

// Replaces the interface and number but not mReader, so a run adapter keeps reading run values
// after rebinding.
void ZDataParameterBaseAdapter::SetParameterSource(ZData::IDataParameterReferenceMeasurementAccess* access,
                                                   int32_t number)
{
    mParameterAccess = access;
    mNumber = number;
}

ZData::IDataInfo* ZDataParameterBaseAdapter::GetDataInfo()
{
    return mParameterAccess != nullptr && mReader.mFindInfo != nullptr
               ? (mParameterAccess->*mReader.mFindInfo)(mNumber)
               : nullptr;
}

// Reports one point even while unconnected; a reader learns about the missing connection from
// GetText or GetValue.
void ZDataParameterBaseAdapter::GetCounts(uint32_t& count, uint32_t& recorded) const
{
    count = 1;
    recorded = 1;
}

uint32_t ZDataParameterBaseAdapter::GetText(uint32_t, ZStoredString& out) const
{
    if (mParameterAccess == nullptr || mReader.mReadText == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    QString text;
    const int32_t result = (mParameterAccess->*mReader.mReadText)(mNumber, text);
    // out changes only on success; on failure the caller keeps its old text and gets the
    // interface's own code.
    if (result == DataErrorCode::NoError) {
        out = ZStoredString(text);
    }
    return static_cast<uint32_t>(result);
}

uint32_t ZDataParameterBaseAdapter::GetValue(uint32_t, ZStoredValue& out) const
{
    if (mParameterAccess == nullptr || mReader.mReadValue == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    return static_cast<uint32_t>((mParameterAccess->*mReader.mReadValue)(mNumber, out));
}

namespace {

// The one value read once and repeated for every point asked for; nothing on failure.
template <typename T, typename Read> uint32_t Repeat(uint32_t n, std::vector<T>& out, Read read)
{
    // n = 3 appends three copies behind whatever out already holds. With n = 0 the read still
    // takes place and its result is returned, but nothing is appended.
    T item;
    const uint32_t result = read(item);
    if (result == DataErrorCode::NoError) {
        out.insert(out.end(), n, item);
    }
    return result;
}

} // namespace

uint32_t ZDataParameterBaseAdapter::GetTexts(uint32_t, uint32_t& n, std::vector<ZStoredString>& out) const
{
    return Repeat(n, out, [this](ZStoredString& text) { return GetText(0, text); });
}

uint32_t ZDataParameterBaseAdapter::GetValues(uint32_t, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return Repeat(n, out, [this](ZStoredValue& value) { return GetValue(0, value); });
}

uint32_t ZDataParameterBaseAdapter::IsRangeEmpty(uint32_t, uint32_t&, bool& allEmpty) const
{
    ZStoredValue value;
    // A value that can't be read counts as empty, so the answer is NoError even without a
    // connection. IsEmpty is asked only after a successful read.
    allEmpty = GetValue(0, value) != DataErrorCode::NoError || value.IsEmpty();
    return DataErrorCode::NoError;
}

uint32_t ZDataParameterBaseAdapter::GetTextAtIndependent(const ZStoredValue&, int& index,
                                                         ZStoredString& out) const
{
    // Index 0 is reported before the read, so it is set even when the read fails.
    index = 0;
    return GetText(0, out);
}

uint32_t ZDataParameterBaseAdapter::GetValueAtIndependent(const ZStoredValue&, int& index,
                                                          ZStoredValue& out) const
{
    index = 0;
    return GetValue(0, out);
}

uint32_t ZDataParameterBaseAdapter::EvaluateAt(const ZStoredValue&, ZStoredValue& out) const
{
    return GetValue(0, out);
}
