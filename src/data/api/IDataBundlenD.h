#pragma once

#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataBundle.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

class ICalcInputReader;
class ZSelection;

namespace ZData {

// The bundle of any number of inputs aligned on one common index: row i is value i of every input
// (index alignment) or the inputs' values at the independent value of row i of the independent input.
// Displays, the exporter and calculated measurements read it; reads and edits take the input's own
// value indexes unless they say rows.
class IDataBundlenD : public virtual IDataBundle
{
public:
    // The largest value count over the inputs (contiguous counts when asked); 0 without inputs.
    virtual uint32_t GetMaxInputCount(bool contiguous) const = 0;
    virtual uint32_t GetInputContiguousCount(uint32_t input) const = 0;
    virtual uint32_t GetInputLastValueText(uint32_t input, QString& out) const = 0;
    virtual uint32_t GetInputLastValue(uint32_t input, ZStoredValue& out) const = 0;
    virtual uint32_t SetInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                       const QString& text) = 0;
    virtual uint32_t SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                   const ZStoredValue& value) = 0;
    virtual uint32_t InsertInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                          const QString& text) = 0;
    virtual uint32_t InsertInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                      const ZStoredValue& value) = 0;
    virtual uint32_t ClearInputValues(uint32_t input, uint32_t first, uint32_t last) = 0;
    // Not undoable through the bundle.
    virtual uint32_t DeleteInputData(uint32_t input, uint32_t first, uint32_t last) = 0;
    // One undoable batch across inputs.
    virtual uint32_t DeleteInputRanges(const std::vector<InputIndexRange>& ranges) = 0;
    // The input's data set is being recorded into (its live-recording flag).
    virtual bool GetInputStateFlag(uint32_t input) const = 0;
    // The input's data set is still being filled: its data-arriving flag, or a replay attached.
    virtual bool IsInputReplayAttached(uint32_t input) const = 0;
    // The input's data set belongs to a run being recorded in the current mode.
    virtual bool CheckInputReferenceState(uint32_t input) const = 0;
    virtual bool CheckInputReferenceStateForToken(uint32_t input, const ZDataToken& token) const = 0;
    // Latest (live) values: 5 unless data are being collected.
    virtual uint32_t GetInputLatestValueText(uint32_t input, QString& out) const = 0;
    virtual uint32_t GetInputLatestValue(uint32_t input, ZStoredValue& out) const = 0;
    virtual void SetInputSelection(uint32_t input, ZSelection& selection) = 0;
    // Exclusion and inclusion: one undoable batch per call of the entries that succeeded; the result
    // is that of the last entry.
    virtual uint32_t ExcludeInputRanges(const std::vector<InputIndexRange>& ranges) = 0;
    virtual uint32_t ExcludeSelectedInputData(const std::vector<uint32_t>& inputs) = 0;
    virtual bool InputHasExcludedData(uint32_t input) const = 0;
    virtual bool AnyInputHasExcludedData() const = 0;
    virtual bool InputHasExcludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const = 0;
    virtual bool InputHasIncludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const = 0;
    virtual uint32_t UndoLastExclusion() = 0;
    virtual uint32_t IncludeInputRanges(const std::vector<InputIndexRange>& ranges) = 0;
    virtual uint32_t IncludeAllInputData(const std::vector<uint32_t>& inputs) = 0;
    virtual uint32_t IncludeAllData() = 0;
    virtual uint32_t DeleteSelectedInputData(const std::vector<uint32_t>& inputs) = 0;
    virtual uint32_t DeleteExcludedInputData(const std::vector<uint32_t>& inputs) = 0;
    virtual uint32_t DeleteExcludedSelectedInputData(const std::vector<uint32_t>& inputs) = 0;
    virtual uint32_t UndoLastDeletion() = 0;

    // What a calculated measurement sets up and reads.
    // Removes every input and sets the evaluation mode (TimeBaseKind 1 or 3) with the settings of a
    // calculation: no statistics, common length, no generic data-set choice, preview reads; input
    // changes stay open until EndInputChanges.
    virtual void PrepareForCalculation(int32_t mode) = 0;
    // Connects the input to the data set and makes it the independent input: with evaluation mode 3
    // the rows are its values' independent values.
    virtual void SetIndependentInput(uint32_t input, const QUuid& dataSetId) = 0;
    // Makes the input the one whose rows drive alignment by an independent column.
    virtual void SelectInput(uint32_t input) = 0;
    // The aligned rows are all there can be: alignment is idle and no input's data can still grow.
    virtual bool IsComplete() const = 0;
    // Announces aligned rows again: first -1 from row 0 to the end; else first to last.
    virtual void PublishData(int32_t first, int32_t last) = 0;
    // Column c of point i is input c at aligned row i; usable from a calculation thread while the
    // owner neither changes the inputs nor releases the bundle. Owned by the bundle.
    virtual ICalcInputReader* GetCalcInputReader() = 0;
};

} // namespace ZData
