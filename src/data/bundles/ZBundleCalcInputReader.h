#pragma once

#include "data/api/ICalcInputReader.h"

#include <cstdint>

class ZDataBundlenD;

// A calculation's inputs as the aligned rows of an n-dimensional bundle: column c is input c.
// Read on a calculation thread while the bundle's owner keeps its inputs unchanged.
class ZBundleCalcInputReader : public ICalcInputReader
{
public:
    explicit ZBundleCalcInputReader(ZDataBundlenD* bundle) : mBundle(bundle) {}

    int ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value) override;
    void ReadValues(std::int32_t column, std::uint32_t first, std::uint32_t count, double* values,
                    std::uint32_t* attributes, int* codes) override;
    void PrefetchValues(std::int32_t column, std::uint32_t first, std::uint32_t count) override;
    std::uint32_t GetPointCount() const override;
    std::uint32_t GetColumnCount() const override;
    bool GetColumnOrigin(std::int32_t column, std::uint32_t& sourceType,
                         std::int32_t& dataGroup) const override;

private:
    ZDataBundlenD* mBundle; // the bundle that owns this reader
};
