#pragma once

#include "core/values/ZStoredValue.h"

#include <cstddef>
#include <cstdint>

// Asks for the cache lines of bytes from records on; a prefetch never faults, so a view that
// moved meanwhile costs nothing but the hint.
inline void PrefetchRecordBytes(const void* records, std::size_t bytes)
{
    const auto* begin = static_cast<const char*>(records);
    for (std::size_t offset = 0; offset < bytes; offset += 64)
        __builtin_prefetch(begin + offset);
}

// The independent (x) and dependent (y) value of one point.
struct ZCalcValuePair
{
    ZStoredValue x;
    ZStoredValue y;
};

// A calculation's view of its input data: column c of point i. The data engine implements it over
// the aligned rows of a bundle; the calculation library reads through it, also on a worker thread.
class ICalcInputReader
{
public:
    virtual ~ICalcInputReader() = default;
    // 0 when the value of column at the point was read.
    virtual int ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value) = 0;
    // Reads count points from first, each as ReadValue gives it into an empty value, split into its
    // double and attribute word, with the code of each read. A reader that holds a column in one piece
    // answers this without a call per value.
    virtual void ReadValues(std::int32_t column, std::uint32_t first, std::uint32_t count, double* values,
                            std::uint32_t* attributes, int* codes)
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            ZStoredValue value;
            codes[i] = ReadValue(column, first + i, value);
            values[i] = value.GetValue();
            attributes[i] = value.GetAttribute();
        }
    }
    // Points [first, first + count) of column will be read soon: a reader that holds the column in
    // memory asks for those records now, so they arrive while the caller computes. Reads nothing.
    virtual void PrefetchValues(std::int32_t /*column*/, std::uint32_t /*first*/, std::uint32_t /*count*/) {}
    virtual std::uint32_t GetPointCount() const = 0;
    // How many columns there are and where column c comes from: the kind of its source and the data
    // group of its data set. Readers that cannot tell answer 0 and false.
    virtual std::uint32_t GetColumnCount() const { return 0; }
    virtual bool GetColumnOrigin(std::int32_t, std::uint32_t&, std::int32_t&) const { return false; }
};
