/*
 * Computes, one aligned row at a time, the mean or the sample standard deviation over the runs of
 * a source measurement. GetDataInputs turns the owner's run list into inputs on the source's data
 * sets. EvaluatePoint does not consult that list again: it takes the reader's columns that
 * IsRunColumn accepts and reduces their values at the row. The owner is asked for its groups,
 * source and mean flag at each call, so nothing of them is cached here.
 */
#include "data/measurements/calculated/ZCrossRunCalculationExpression.h"

#include "core/ids/SharedEnums.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/ZCalcDataInput.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/measurements/calculated/ZCrossRunMeasurement.h"
#include "data/sets/ZDataSet.h"

#include <QVarLengthArray>

#include <cmath>
#include <limits>

namespace {
// Whether a column is a run of the source: time columns and the statistics themselves never count.
bool IsRunColumn(const ICalcInputReader& reader, std::int32_t column)
{
    std::uint32_t sourceType = 0;
    std::int32_t dataGroup = 0;
    if (!reader.GetColumnOrigin(column, sourceType, dataGroup)) {
        return false;
    }
    // The statistics are data sets of the same source as the runs; counting their columns would
    // feed a result back into its own computation.
    return sourceType != static_cast<std::uint32_t>(DataMeasSourceType::Time) &&
           dataGroup != ZDataMeasurement::kCrossRunDataGroup &&
           dataGroup != ZDataMeasurement::kCrossRunDeviationDataGroup;
}
} // namespace

QUuid ZCrossRunCalculationExpression::GetDataSourceId() const
{
    return mOwner != nullptr ? mOwner->GetEUID() : QUuid();
}

int ZCrossRunCalculationExpression::GetSourceCategory() const
{
    return mOwner != nullptr ? mOwner->GetDataGroup() : ZDataMeasurement::kCrossRunDataGroup;
}

void ZCrossRunCalculationExpression::GetDataInputs(QList<ZCalcDataInput*>& inputs) const
{
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    ZDataMeasurement* source = mOwner != nullptr && repository != nullptr
                                   ? repository->FindDataMeasurement(mOwner->GetSourceId())
                                   : nullptr;
    // An unknown source leaves the caller's list as it was, old entries included.
    if (source == nullptr) {
        return;
    }
    // The list owns its entries, so the old ones are deleted before new ones take their place.
    qDeleteAll(inputs);
    inputs.clear();
    const auto append = [&inputs, source](const QUuid& dataSetId) {
        auto* input = new ZCalcDataInput;
        input->mSourceId = source->GetEUID();
        input->mUnit = source->GetBaseUnit();
        input->mDataSetId = dataSetId;
        inputs.append(input);
    };
    const QVector<int32_t>& runNumbers = mOwner->GetRunNumbers();
    if (runNumbers.isEmpty()) {
        // No selection gives a single input with a null data set id. A selection whose runs are
        // all missing gives an empty list instead.
        append(QUuid());
        return;
    }
    for (int32_t runNumber : runNumbers) {
        // Runs the source does not have are left out.
        if (const ZDataSet* run = source->FindDataSetByGroup(source->GetDataGroup(), runNumber)) {
            append(run->GetDataSetID());
        }
    }
}

// The statistic needs a row index to line the runs up, which an independent value alone does not
// give.
int ZCrossRunCalculationExpression::EvaluateAt(ZStoredValue, ZStoredValue& out)
{
    out = ZStoredValue();
    return ZCalculationSupport::EvaluationStatus::NotAtValue;
}

int ZCrossRunCalculationExpression::EvaluateAtIndexed(ZStoredValue, const std::vector<ZCalcParameterEntry>*,
                                                      ZStoredValue& out)
{
    out = ZStoredValue();
    return ZCalculationSupport::EvaluationStatus::NotAtValue;
}

int ZCrossRunCalculationExpression::EvaluatePoint(const QUuid&, std::uint32_t pointIndex,
                                                  ICalcInputReader* reader, const std::vector<ZStoredValue>*,
                                                  bool, ZCalcValuePair& out)
{
    const bool mean = mOwner == nullptr || mOwner->GetComputesMean();
    // Tells two empty cases apart: no run column at all yields 0, while runs without a value at
    // this row yield an empty y.
    bool anyRun = false;
    // The runs' values at the point; a run without a value there is left out.
    QVarLengthArray<double, 32> cells;
    const std::uint32_t columns = reader != nullptr ? reader->GetColumnCount() : 0;
    for (std::uint32_t column = 0; column < columns; ++column) {
        const auto c = static_cast<std::int32_t>(column);
        if (!IsRunColumn(*reader, c)) {
            continue;
        }
        anyRun = true;
        ZStoredValue value;
        if (reader->ReadValue(c, pointIndex, value) != 0 || value.IsEmpty()) {
            continue;
        }
        // NaN carries through the sum, so one imaginary cell makes the mean NaN.
        cells.append(value.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : value.GetValue());
    }
    // The column stays -1 until AddDataInput sets it; until then out.x keeps what the caller put
    // there.
    if (reader != nullptr && mIndependentColumn >= 0) {
        reader->ReadValue(mIndependentColumn, pointIndex, out.x);
    }
    if (!anyRun) {
        out.y = ZStoredValue(0.0);
        return ZCalculationSupport::EvaluationStatus::Valid;
    }
    if (cells.isEmpty()) {
        out.y = ZStoredValue();
        return ZCalculationSupport::EvaluationStatus::Valid;
    }
    double sum = 0.0;
    for (double cell : cells) {
        sum += cell;
    }
    const auto count = static_cast<double>(cells.size());
    const double average = sum / count;
    if (mean) {
        out.y = ZStoredValue(average);
        return ZCalculationSupport::EvaluationStatus::Valid;
    }
    // A single value would divide by zero below, since the divisor is count - 1.
    if (cells.size() < 2) {
        out.y = ZStoredValue(0.0);
        return ZCalculationSupport::EvaluationStatus::Valid;
    }
    // Deviations from the mean, not the difference of two large sums, so nothing cancels. A spread that
    // cannot be had (a NaN cell) reads 0, as one of a single run does.
    double squares = 0.0;
    for (double cell : cells) {
        const double deviation = cell - average;
        squares += deviation * deviation;
    }
    // Cells 2, 4 and 6 average 4, the squares add up to 8, and sqrt(8 / 2) gives 2. The comparison
    // is false for NaN, which selects the 0.
    out.y = ZStoredValue(squares >= 0.0 ? std::sqrt(squares / (count - 1.0)) : 0.0);
    return ZCalculationSupport::EvaluationStatus::Valid;
}
