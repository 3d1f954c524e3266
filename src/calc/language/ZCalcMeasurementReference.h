#pragma once

#include <QUuid>

#include <cstdint>
#include <string>

struct ZCalcSymbol;

// What a bracketed measurement name in a formula resolved to. Without a symbol the name stays
// unresolved and the whole bracketed text is kept.
struct ZCalcMeasurementReference
{
    ZCalcSymbol* mSymbol = nullptr;
    // The unit the reference is read in; -1 for the source's own unit.
    std::int32_t mUnitCode = -1;
    // The data set (run) the reference selects; null for none.
    QUuid mDataSetId;
    std::string mText;
};
