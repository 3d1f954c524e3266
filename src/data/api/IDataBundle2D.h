#pragma once

#include "core/values/ZStoredValue.h"
#include "data/api/IDataBundle.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

class ZSelection;

namespace ZData {

// The bundle of exactly two inputs: input 0 is the independent quantity (x), input 1 the dependent
// one (y). Graphs read their curves through it as aligned pairs; it also carries the independent axis,
// time-axis offsets, predictions drawn by the user, snapshots, the nearest-point search and the
// selection, exclusion and deletion operations of a graph. Results are DataErrorCodes unless they say
// otherwise. Bundle kinds built on this interface that do not support an operation answer 10
// (InvalidOperation), false, or do nothing.
class IDataBundle2D : public virtual IDataBundle
{
public:
    ~IDataBundle2D() override = default;

    // ---- pairs ----
    // The smaller of the two inputs' contiguous counts.
    virtual uint32_t GetPointCount() const = 0;
    // The pair at an aligned row. Both sides are read; an error only when both fail (the dependent
    // side's code). A side that could not be read comes back empty.
    virtual uint32_t GetDataPointText(uint32_t index, QString& x, QString& y) const = 0;
    virtual uint32_t GetDataPoint(uint32_t index, ZStoredValue& x, ZStoredValue& y) const = 0;
    // count pairs from first, lowered to what both inputs hold; 2 when first is past the shorter
    // input, the vectors untouched. Both vectors end with the same length.
    virtual uint32_t GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                                  std::vector<ZStoredValue>& ys) const = 0;
    virtual uint32_t LookupDependentValue(const ZStoredValue& key, ZStoredValue& value) const = 0;
    // The pair at the last aligned row.
    virtual uint32_t GetLastDataPoint(ZStoredValue& x, ZStoredValue& y) const = 0;
    // y interpolated against x at the request; the values come back on InterpolatedValuesEvent.
    virtual void RequestInterpolation(int32_t kind, const ZStoredValue& request, uint32_t inputIndex) = 0;
    virtual void CancelInterpolation() = 0;
    // Edits at the input's own value index.
    virtual uint32_t SetInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                       const QString& text) = 0;
    virtual uint32_t SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                   const ZStoredValue& value) = 0;
    virtual void SetCollectionMode(int32_t mode) = 0;
    virtual int32_t GetCollectionMode() const = 0;

    // ---- independent axis ----
    virtual bool HasConstantIndependentInterval() const = 0;
    // The spacing of the x values in their display unit; 0.0 when they are not evenly spaced.
    virtual double GetIndependentInterval() const = 0;
    // Gives the input without a source the independent quantity of the other input's data; the
    // index of that input, -1 when it cannot tell which or does not know the kind.
    virtual int32_t ConnectIndependentInput() = 0;
    // Copies what the bundle shows now into new snapshot data sets sharing one id (written back).
    virtual uint32_t TakeSnapshot(QUuid& dataSetId, uint32_t runNumber, const QString& nameTemplate) = 0;

    // ---- nearest point; results on FindNearestPointEvent ----
    virtual void StartNearestPointSearch(double x, double y, double xScale, double yScale, bool flag) = 0;
    virtual void StopNearestPointSearch() = 0;

    // ---- selections, exclusion and deletion ----
    virtual void MakeWholeRangeSelection(ZSelection& x, ZSelection& y) = 0;
    virtual void MakeValueRangeSelections(uint32_t inputA, const ZStoredValue& beginA,
                                          const ZStoredValue& endA, ZSelection& selectionA, uint32_t inputB,
                                          const ZStoredValue& beginB, const ZStoredValue& endB,
                                          ZSelection& selectionB) = 0;
    virtual void SetSelections(uint32_t inputA, ZSelection& selectionA, uint32_t inputB,
                               ZSelection& selectionB, bool force) = 0;
    virtual void DeleteSelectionSets(const QUuid& setA, const QUuid& setB) = 0;
    virtual void RaiseSelectionActivationChanged(const ZSelection& selection) = 0;
    virtual uint32_t ExcludeSelectedData() = 0;
    // The interface lists this operation twice; one entry serves both.
    virtual uint32_t UndoLastExclusion() = 0;
    virtual bool CanModifyInputData() const = 0;
    virtual bool HasNoParameterInput() const = 0;
    virtual bool HasExcludedData() const = 0;
    virtual bool HasExcludedSelection() const = 0;
    virtual bool HasIncludedSelectedData() const = 0;
    virtual uint32_t IncludeSelectedData() = 0;
    virtual uint32_t IncludeAllData() = 0;
    virtual uint32_t DeleteSelectedData() = 0;
    virtual uint32_t DeleteExcludedData() = 0;
    virtual uint32_t DeleteExcludedSelectedData() = 0;
    virtual uint32_t UndoLastDeletion() = 0;

    // ---- predictions drawn by the user ----
    // A new prediction data set in the dependent measurement (and the independent one when it is
    // not an independent measurement); both inputs move onto it.
    virtual void CreatePredictionDataSet() = 0;
    // Appends to the prediction; each successful call is one undo step.
    virtual uint32_t AddPoint(const ZStoredValue& x, const ZStoredValue& y) = 0;
    virtual uint32_t AddPoints(const std::vector<ZStoredValue>& xs, const std::vector<ZStoredValue>& ys) = 0;
    // Removes what the newest AddPoint/AddPoints appended; 0 when there is nothing to undo.
    virtual uint32_t UndoAddPoints() = 0;
    virtual uint32_t DeletePredictionDataSet() = 0;
    virtual void UndoDeletePredictionDataSet() = 0;
    // The live pair while data are collected; 5 otherwise, both values empty.
    virtual uint32_t GetLatestDataPoint(ZStoredValue& x, ZStoredValue& y) const = 0;
};

} // namespace ZData
