/*
 * Serves a calculation's reads from the aligned rows of a bundle, passing the column on as the
 * input index. Bulk reads first ask the bundle for one block and leave to the base class whatever
 * the block did not yield, so the tail of a request is still answered. A negative column does not
 * reach the bundle by any of these methods.
 */
#include "data/bundles/ZBundleCalcInputReader.h"

#include "core/ids/SharedEnums.h"
#include "data/api/IDataInfo.h"
#include "data/bundles/ZDataBundlenD.h"

#include <algorithm>
#include <vector>

int ZBundleCalcInputReader::ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value)
{
    // Checked before the cast, which would turn -1 into 4294967295.
    if (column < 0) {
        return DataErrorCode::InputIndexInvalid;
    }
    return static_cast<int>(mBundle->GetInputValue(static_cast<uint32_t>(column), pointIndex, value));
}

void ZBundleCalcInputReader::ReadValues(std::int32_t column, std::uint32_t first, std::uint32_t count,
                                        double* values, std::uint32_t* attributes, int* codes)
{
    const uint32_t rows = GetPointCount();
    uint32_t done = 0;
    // The aligned rows come in one block read of the input: its own values, or its aligned cache.
    if (column >= 0 && first < rows) {
        // The test first < rows keeps this subtraction from wrapping. With 100 rows, first 90 and
        // count 20, n is 10 and the other 10 positions go to the base class.
        uint32_t n = std::min(count, rows - first);
        std::vector<ZStoredValue> block;
        if (mBundle->GetInputValues(static_cast<uint32_t>(column), first, n, block) ==
            DataErrorCode::NoError) {
            done = std::min<uint32_t>(n, static_cast<uint32_t>(block.size()));
            for (uint32_t i = 0; i < done; ++i) {
                values[i] = block[i].GetValue();
                attributes[i] = block[i].GetAttribute();
                codes[i] = DataErrorCode::NoError;
            }
        }
    }
    // Covers a refused block, a short one, a negative column and rows past the end; the output
    // pointers advance by done so that values already written stay.
    if (done < count) {
        ICalcInputReader::ReadValues(column, first + done, count - done, values + done, attributes + done,
                                     codes + done);
    }
}

void ZBundleCalcInputReader::PrefetchValues(std::int32_t column, std::uint32_t first, std::uint32_t count)
{
    if (column >= 0 && first < GetPointCount()) {
        mBundle->PrefetchInputValues(static_cast<uint32_t>(column), first,
                                     std::min(count, GetPointCount() - first));
    }
}

std::uint32_t ZBundleCalcInputReader::GetPointCount() const
{
    // A negative aligned count is read as no rows; cast directly it would become a huge count.
    return static_cast<uint32_t>(std::max(0, mBundle->GetAlignedCount()));
}

std::uint32_t ZBundleCalcInputReader::GetColumnCount() const
{
    return mBundle->GetInputCount();
}

bool ZBundleCalcInputReader::GetColumnOrigin(std::int32_t column, std::uint32_t& sourceType,
                                             std::int32_t& dataGroup) const
{
    // An input without a data set has no origin to tell.
    ZData::IDataInfo* info = column >= 0 ? mBundle->GetInputDataInfo(static_cast<uint32_t>(column)) : nullptr;
    if (info == nullptr) {
        return false;
    }
    sourceType = info->GetDataToken().GetDataSourceType();
    dataGroup = info->GetDataGroup();
    return true;
}
