#include "data/storage/ZIndexCache.h"

#include "data/storage/StorageLimits.h"
#include "data/storage/StorageValues.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

const char* const kName = "ZIndexCache";
const QString kCountAttribute = QStringLiteral("CacheDataCount");
const QString kDataSizeAttribute = QStringLiteral("DataCacheDataSize");

// Index results are signed 32-bit.
constexpr double kLargestIndex = 2147483647.0;

} // namespace

uint32_t ZIndexCache::Grow(uint64_t n)
{
    if (static_cast<uint64_t>(mCount) + n > kMaxStorageValues) {
        qDebug().noquote()
            << QStringLiteral("ZIndexCache: refused to grow past %1 values by %2").arg(mCount).arg(n);
        return DataErrorCode::FileSystemError;
    }
    mCount += static_cast<uint32_t>(n);
    return DataErrorCode::NoError;
}

void ZIndexCache::SetValueCount(uint32_t count)
{
    mCount = std::min(count, kMaxStorageValues);
}

bool ZIndexCache::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    element.setAttribute(kCountAttribute, QString::number(mCount));
    return true;
}

bool ZIndexCache::Open(const QDomElement& element)
{
    const QString& name = element.hasAttribute(kCountAttribute) ? kCountAttribute : kDataSizeAttribute;
    mCount = StorageValues::ReadCount(element, name, 0, kName);
    return !element.isNull();
}

void ZIndexCache::ClearPreviewMarks(int& first, int& last)
{
    first = -1;
    last = -1;
}

void ZIndexCache::RemovePreviewRun(int& first, int& last)
{
    first = -1;
    last = -1;
}

IDataStorage* ZIndexCache::Clone() const
{
    return new ZIndexCache(*this);
}

uint32_t ZIndexCache::GetValue(uint32_t index, ZStoredValue& out) const
{
    out.Clear();
    if (index >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    out = ZStoredValue(static_cast<double>(index));
    return DataErrorCode::NoError;
}

uint32_t ZIndexCache::GetText(uint32_t index, ZStoredString& out) const
{
    return StorageValues::ReadText(*this, index, out);
}

uint32_t ZIndexCache::GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const
{
    if (first >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    n = StorageValues::ClampReadCount(first, n, mCount);
    out.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        out[static_cast<size_t>(i)] = ZStoredValue(static_cast<double>(first) + i);
    }
    return DataErrorCode::NoError;
}

uint32_t ZIndexCache::GetTexts(uint32_t first, int& n, std::vector<ZStoredString>& out) const
{
    return StorageValues::ReadTexts(*this, first, n, out);
}

int ZIndexCache::FindValue(const ZStoredValue& value) const
{
    if (value.IsEmpty() || !StorageValues::IsWholeNumber(value)) {
        return -1;
    }
    const double v = value.GetValue();
    return v >= 0.0 && v < mCount ? static_cast<int>(v) : -1;
}

int ZIndexCache::FindValueUnbounded(const ZStoredValue& value) const
{
    if (value.IsEmpty() || !StorageValues::IsWholeNumber(value)) {
        return -1;
    }
    const double v = value.GetValue();
    return v >= 0.0 && v <= kLargestIndex ? static_cast<int>(v) : -1;
}

int ZIndexCache::FindNearestIndex(const ZStoredValue& value, bool roundUp, bool mustExist) const
{
    const double v = value.IsImaginary() ? 0.0 : value.GetValue();
    // The floor and the ceiling: for negative numbers the truncation would name the wrong neighbour.
    const double r = roundUp ? std::ceil(v) : std::floor(v);
    if (!(r >= 0.0) || r > kLargestIndex) {
        return -1;
    }
    if (mustExist && r >= mCount) {
        return -1;
    }
    return static_cast<int>(r);
}

int ZIndexCache::FindSortedPosition(const ZStoredValue&, bool& found) const
{
    found = false;
    return -1;
}

uint32_t ZIndexCache::AppendDoubles(const double* first, const double* end, uint32_t n, int stride,
                                    uint32_t /*attributes*/)
{
    uint32_t taken = 0;
    if (!StorageValues::CountStridedDoubles(kName, first, end, n, stride, taken)) {
        return DataErrorCode::InvalidValue;
    }
    return Grow(taken);
}

uint32_t ZIndexCache::InsertValue(uint32_t index, const ZStoredValue& value)
{
    if (!StorageValues::IsWholeNumber(value)) {
        return DataErrorCode::InvalidValue;
    }
    return Grow(index < mCount ? 1 : uint64_t(index) + 1 - mCount);
}

uint32_t ZIndexCache::SetLastValue(const ZStoredValue& value, bool /*preview*/)
{
    const double v = value.GetValue();
    if (!StorageValues::IsWholeNumber(value) || v < -1.0 || v >= static_cast<double>(kMaxStorageValues)) {
        return DataErrorCode::InvalidValue;
    }
    mCount = static_cast<uint32_t>(v + 1.0);
    return DataErrorCode::NoError;
}

uint32_t ZIndexCache::ReplaceValue(uint32_t index, const ZStoredValue& value)
{
    if (!StorageValues::IsWholeNumber(value)) {
        return DataErrorCode::InvalidValue;
    }
    return index >= mCount ? uint32_t(DataErrorCode::InvalidIndex) : uint32_t(DataErrorCode::NoError);
}

uint32_t ZIndexCache::ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& values)
{
    const uint64_t end = static_cast<uint64_t>(index) + values.size();
    return end > mCount ? Grow(end - mCount) : uint32_t(DataErrorCode::NoError);
}

uint32_t ZIndexCache::DeleteRange(uint32_t first, uint32_t last)
{
    if (last < first || first >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    last = std::min(last, mCount - 1);
    mCount -= last - first + 1;
    return DataErrorCode::NoError;
}
