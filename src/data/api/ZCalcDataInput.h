#pragma once

#include <QUuid>

#include <cstdint>

// One data input of a calculation: the measurement it reads, in which unit and data set, and where the
// evaluator finds its value per point.
struct ZCalcDataInput
{
    QUuid mSourceId;
    std::int32_t mUnit = -1;
    QUuid mDataSetId;
    // Column of the input reader; -2 takes the caller's value vector at the input's index, -1 none.
    std::int32_t mColumn = -1;
    // The input stands for the independent axis of the calculation.
    bool mExplicit = false;
};
