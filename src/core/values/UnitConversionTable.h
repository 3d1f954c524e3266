#pragma once

#include "core/values/ZPhysicalQuantity.h"

#include <initializer_list>
#include <vector>

// A fixed table of unit conversions: (source unit, target unit) → a function of the number.
class UnitConversionTable
{
public:
    typedef double (*Function)(double);
    struct Entry
    {
        UnitType mFrom;
        UnitType mTo;
        Function mConvert;
    };

    explicit UnitConversionTable(std::initializer_list<Entry> entries) : mEntries(entries) {}

    // The conversion, or null when the table has no entry for the pair.
    Function Find(UnitType from, UnitType to) const
    {
        for (const Entry& e : mEntries) {
            if (e.mFrom == from && e.mTo == to) {
                return e.mConvert;
            }
        }
        return nullptr;
    }

    // Converts the quantity in place: its number (NaN when imaginary) through the pair's function into a
    // fresh valid value in the target unit, validity set. False, and nothing changed, without an entry.
    bool Convert(ZPhysicalQuantity& quantity, UnitType to) const
    {
        const Function convert = Find(quantity.GetUnitType(), to);
        if (!convert) {
            return false;
        }
        quantity.SetValue(ZStoredValue(convert(quantity.GetValue().GetRealOrNaN())));
        quantity.SetUnitType(to);
        quantity.SetValidFlag(true);
        return true;
    }

private:
    std::vector<Entry> mEntries;
};
