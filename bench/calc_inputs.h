#pragma once

#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "data/api/ICalcInputReader.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Inputs of the calculation benchmarks: two columns held in one piece each, as a bundle's reader
// holds aligned rows, and references to them in a formula's tree.
namespace CalcBench {

// Columns 0 and 1; its point count is that of column 0.
class ColumnReader : public ICalcInputReader
{
public:
    std::vector<ZStoredValue> mColumns[2];

    int ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value) override
    {
        if (column < 0 || column > 1 || pointIndex >= mColumns[column].size())
            return 1;
        value = mColumns[column][pointIndex];
        return 0;
    }
    void ReadValues(std::int32_t column, std::uint32_t first, std::uint32_t count, double* values,
                    std::uint32_t* attributes, int* codes) override
    {
        if (column < 0 || column > 1 || std::size_t(first) + count > mColumns[column].size()) {
            ICalcInputReader::ReadValues(column, first, count, values, attributes, codes);
            return;
        }
        const ZStoredValue* source = mColumns[column].data() + first;
        for (std::uint32_t i = 0; i < count; ++i) {
            values[i] = source[i].GetValue();
            attributes[i] = source[i].GetAttribute();
            codes[i] = 0;
        }
    }
    void PrefetchValues(std::int32_t column, std::uint32_t first, std::uint32_t count) override
    {
        if (column < 0 || column > 1 || first >= mColumns[column].size())
            return;
        const std::size_t n = std::min<std::size_t>(count, mColumns[column].size() - first);
        PrefetchRecordBytes(mColumns[column].data() + first, n * sizeof(ZStoredValue));
    }
    std::uint32_t GetPointCount() const override { return static_cast<std::uint32_t>(mColumns[0].size()); }
};

// A reference to data input input, bound as an analysed formula binds it.
inline ZCalcNode* InputReference(ZCalcSymbol* symbol, std::int32_t input)
{
    ZCalcNode* node = MakeSymbolNode(symbol, nullptr);
    node->mState = 3;
    node->mInputIndex = input;
    return node;
}

// The symbols of a*sin(b): two measurements and the built-in sine.
struct Symbols
{
    Symbols()
    {
        a = CreateSymbol("a");
        b = CreateSymbol("b");
        sin = CreateSymbol("sin");
        a->mKind = b->mKind = kSymbolMeasurement;
        sin->mKind = kSymbolBuiltInFunction;
        sin->mFunctionId = CalcFunctionId::Sin;
    }
    ~Symbols()
    {
        DeleteSymbol(a);
        DeleteSymbol(b);
        DeleteSymbol(sin);
    }
    Symbols(const Symbols&) = delete;
    Symbols& operator=(const Symbols&) = delete;
    ZCalcSymbol* a;
    ZCalcSymbol* b;
    ZCalcSymbol* sin;
};

} // namespace CalcBench
