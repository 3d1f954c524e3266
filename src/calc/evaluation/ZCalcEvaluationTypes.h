#pragma once

#include "core/values/ZStoredValue.h"
#include "data/api/ICalcInputReader.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <vector>

struct ZCalcDataInput;

// What one point's evaluation reports; transforms answer with the same codes.
enum CalcEvaluationStatus : std::uint32_t
{
    kEvalValue = 0,
    // A transform skipped the point, or the result is empty.
    kEvalNoValue = 1,
    // A value that stands for the whole data set (single-value functions).
    kEvalWholeDataSet = 2,
    kEvalNotEnoughData = 5,
    kEvalInputMissing = 6,
    // A point given out of sequence to a transform that needs consecutive points.
    kEvalOutOfSequence = 7,
    // No transform instance, or no input reader for a column read.
    kEvalNoTransform = 8,
};

// One entry of a parameter table (curve-fit parameters read by kind-4 symbols).
struct ZCalcParameterEntry
{
    double mValue = 0.0;
};
using ZCalcParameterTable = std::vector<ZCalcParameterEntry>;

// The state of evaluating one point; pointers are borrowed from the caller and may be null.
struct ZCalcEvaluationContext
{
    std::uint32_t mStatus = kEvalValue;
    ZStoredValue mX;
    ZStoredValue mY;
    QUuid mDataSetId;
    std::uint32_t mPointIndex = 0;
    const ZStoredValue* mFallbackValue = nullptr;
    const ZCalcParameterTable* mParameterTable = nullptr;
    ICalcInputReader* mInputReader = nullptr;
    const std::vector<ZStoredValue>* mInputValues = nullptr;
    const QList<ZCalcDataInput*>* mDataInputs = nullptr;
};

struct ZCalcEvaluationResult
{
    std::uint32_t mStatus = kEvalValue;
    ZStoredValue mX;
    ZStoredValue mY;
};
