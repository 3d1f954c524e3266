/*
 * Serves the value of one parameter in one run or trial as a data set with a single row. Value and
 * text reads all end in GetValue or GetText, which ask the owning measurement by number on each
 * call, so the adapter holds no value that could go stale. Row 0 is the only valid index, and
 * block reads lower their count to what they delivered. The independent value of the row is the
 * run or trial number itself.
 */
#include "data/measurements/parameters/ZDataParameterMeasurementAdapter.h"

#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataParameterReferenceMeasurementAccess.h"

namespace {

// A block read of the single row: nothing past it, the row only when it reads.
template <typename T, typename Read>
uint32_t ReadBlock(uint32_t first, uint32_t& n, std::vector<T>& out, Read read)
{
    // An empty request at row 0 succeeds, a start past the row is an index error: first 0 with n 0
    // gives NoError, first 1 with n 5 gives InvalidIndex. Both leave n at 0 and out untouched.
    if (first != 0 || n == 0) {
        n = 0;
        return first == 0 ? DataErrorCode::NoError : DataErrorCode::InvalidIndex;
    }
    T item;
    const uint32_t result = read(item);
    // The item is appended, so rows already in out stay. After a failed read n is 0 and the caller
    // gets the read's own error code.
    n = result == DataErrorCode::NoError ? 1 : 0;
    if (n == 1) {
        out.push_back(item);
    }
    return result;
}

} // namespace

ZDataParameterMeasurementAdapter::ZDataParameterMeasurementAdapter(
    ZData::IDataParameterReferenceMeasurementAccess* owner, ZData::IDataInfo* info, uint32_t number,
    bool perTrial)
    : mOwner(owner), mInfo(info), mNumber(number), mPerTrial(perTrial)
{
}

void ZDataParameterMeasurementAdapter::GetCounts(uint32_t& count, uint32_t& recorded) const
{
    count = 1;
    recorded = 1;
}

uint32_t ZDataParameterMeasurementAdapter::GetText(uint32_t index, ZStoredString& out) const
{
    if (index != 0) {
        return DataErrorCode::InvalidIndex;
    }
    QString text;
    const int32_t number = static_cast<int32_t>(mNumber);
    // mPerTrial decides which numbering applies: number 3 is trial 3 or run 3. The caller's text
    // is replaced only when the read succeeds.
    const int32_t result =
        mPerTrial ? mOwner->GetTrialValueText(number, text) : mOwner->GetRunValueText(number, text);
    if (result == DataErrorCode::NoError) {
        out = ZStoredString(text);
    }
    return static_cast<uint32_t>(result);
}

uint32_t ZDataParameterMeasurementAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    if (index != 0) {
        return DataErrorCode::InvalidIndex;
    }
    const int32_t number = static_cast<int32_t>(mNumber);
    return static_cast<uint32_t>(mPerTrial ? mOwner->GetTrialValue(number, out)
                                           : mOwner->GetRunValue(number, out));
}

uint32_t ZDataParameterMeasurementAdapter::GetTexts(uint32_t first, uint32_t& n,
                                                    std::vector<ZStoredString>& out) const
{
    return ReadBlock(first, n, out, [this](ZStoredString& text) { return GetText(0, text); });
}

uint32_t ZDataParameterMeasurementAdapter::GetValues(uint32_t first, uint32_t& n,
                                                     std::vector<ZStoredValue>& out) const
{
    return ReadBlock(first, n, out, [this](ZStoredValue& value) { return GetValue(0, value); });
}

uint32_t ZDataParameterMeasurementAdapter::IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const
{
    ZStoredValue value;
    // Worked out before n is overwritten below, as it needs the requested count. A value that
    // cannot be read counts as empty, not as an error: first 0 with n 4 and a readable value gives
    // false and n 1, first 2 with n 4 gives true and n 0.
    allEmpty = first != 0 || n == 0 || GetValue(0, value) != DataErrorCode::NoError;
    n = (first == 0 && n > 0) ? 1 : 0;
    return DataErrorCode::NoError;
}

uint32_t ZDataParameterMeasurementAdapter::GetTextAtIndependent(const ZStoredValue&, int& index,
                                                                ZStoredString& out) const
{
    // The single row answers for whatever independent value is asked, and index is set even when
    // the read then fails.
    index = 0;
    return GetText(0, out);
}

uint32_t ZDataParameterMeasurementAdapter::GetValueAtIndependent(const ZStoredValue&, int& index,
                                                                 ZStoredValue& out) const
{
    index = 0;
    return GetValue(0, out);
}

uint32_t ZDataParameterMeasurementAdapter::EvaluateAt(const ZStoredValue&, ZStoredValue& out) const
{
    return GetValue(0, out);
}

uint32_t ZDataParameterMeasurementAdapter::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    if (index != 0) {
        return DataErrorCode::InvalidIndex;
    }
    // Comes from the stored number without asking the owner, so it is available even when the
    // value itself cannot be read.
    out = ZStoredValue(static_cast<double>(mNumber));
    return DataErrorCode::NoError;
}

uint32_t ZDataParameterMeasurementAdapter::GetIndependentValues(uint32_t first, uint32_t& n,
                                                                std::vector<ZStoredValue>& out) const
{
    if (first != 0 || n == 0) {
        n = 0;
        return first == 0 ? DataErrorCode::NoError : DataErrorCode::InvalidIndex;
    }
    n = 1;
    out.emplace_back(static_cast<double>(mNumber));
    return DataErrorCode::NoError;
}

int ZDataParameterMeasurementAdapter::FindIndex(const ZStoredValue&, bool, bool) const
{
    // Row 0 is returned whatever the arguments, so the result does not tell whether the value
    // exists.
    return 0;
}

int ZDataParameterMeasurementAdapter::FindIndexOfIndependentValue(const ZStoredValue&) const
{
    return 0;
}

uint32_t ZDataParameterMeasurementAdapter::GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const
{
    // No start value is subtracted: for run 3 the elapsed value is 3, like the independent one.
    return GetIndependentValue(index, out);
}
