/*
 * Rewrites value edits on their way upstream: the dependent values are copied, turned back by the
 * subclass's ToStored and handed to the ZDataAdapter method of the same name. Independent values
 * and indexes go through untouched, and the base call's return value comes back as it is. A
 * subclass has to keep its reads and ToStored opposite to each other, or an edited value would
 * read back changed.
 */
#include "data/adapters/ZInvertingAdapter.h"

// Works on a copy because ToStored changes its argument in place. In a subclass that shows doubled
// values, a typed 10 would leave here as 5.
ZStoredValue ZInvertingAdapter::Stored(const ZStoredValue& value) const
{
    ZStoredValue stored(value);
    ToStored(stored);
    return stored;
}

// Each element is converted on its own, so order and length stay as given, and an empty list stays
// empty.
std::vector<ZStoredValue> ZInvertingAdapter::Stored(const std::vector<ZStoredValue>& values) const
{
    std::vector<ZStoredValue> stored(values);
    for (ZStoredValue& value : stored) {
        ToStored(value);
    }
    return stored;
}

// The qualified base call matters here and in the edits below: a plain call would be virtual and
// land in this override again without end.
uint32_t ZInvertingAdapter::SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                           const ZStoredValue& dependent)
{
    return ZDataAdapter::SetDataAtIndex(index, independent, Stored(dependent));
}

uint32_t ZInvertingAdapter::SetDataAtIndependentValue(const ZStoredValue& independent,
                                                      const ZStoredValue& dependent)
{
    return ZDataAdapter::SetDataAtIndependentValue(independent, Stored(dependent));
}

uint32_t ZInvertingAdapter::AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent)
{
    return ZDataAdapter::AppendValue(independent, Stored(dependent));
}

uint32_t ZInvertingAdapter::AppendData(const std::vector<ZStoredValue>& independent,
                                       const std::vector<ZStoredValue>& dependent)
{
    return ZDataAdapter::AppendData(independent, Stored(dependent));
}

uint32_t ZInvertingAdapter::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                              const ZStoredValue& dependent)
{
    return ZDataAdapter::InsertDataAtIndex(index, independent, Stored(dependent));
}

uint32_t ZInvertingAdapter::InsertDataBlockAtIndex(uint32_t index,
                                                   const std::vector<ZStoredValue>& independent,
                                                   const std::vector<ZStoredValue>& dependent)
{
    return ZDataAdapter::InsertDataBlockAtIndex(index, independent, Stored(dependent));
}

uint32_t ZInvertingAdapter::ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                              const ZStoredValue& dependent)
{
    return ZDataAdapter::ModifyDataAtIndex(index, independent, Stored(dependent));
}

uint32_t ZInvertingAdapter::ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                                        const std::vector<ZStoredValue>& dependent)
{
    return ZDataAdapter::ReplaceData(index, independent, Stored(dependent));
}

uint32_t ZInvertingAdapter::ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent)
{
    return ZDataAdapter::ReplaceDependentData(index, Stored(dependent));
}
