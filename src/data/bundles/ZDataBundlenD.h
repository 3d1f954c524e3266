#pragma once

#include "data/api/IDataBundlenD.h"
#include "data/bundles/ZBundleCalcInputReader.h"
#include "data/bundles/ZDataBundle.h"

#include <QUuid>

#include <cstdint>
#include <vector>

// The bundle of any number of inputs aligned on one common index: row i is value i of every input
// (index alignment) or the inputs' values at the i-th independent value of the axis (time alignment).
// Displays, the exporter and calculated measurements read it; reads and edits take the input's own
// value indexes unless they say rows. It relays the selection events of its inputs.
class ZDataBundlenD : public ZDataBundle, public ZData::IDataBundlenD
{
public:
    explicit ZDataBundlenD(ZData::IDataBundleOwner* owner);
    ~ZDataBundlenD() override;

    // Lets the repository's n-dimensional bundle factory make this class.
    static void RegisterBundleClass();

    int32_t GetBundleType() const override { return 2; }
    // The input chosen as independent input by a calculation; -1 for none.
    int32_t GetSelectedInput() const { return mSelectedInput; }

    // ZData::IDataBundlenD
    uint32_t GetMaxInputCount(bool contiguous) const override;
    uint32_t GetInputContiguousCount(uint32_t input) const override;
    uint32_t GetInputLastValueText(uint32_t input, QString& out) const override;
    uint32_t GetInputLastValue(uint32_t input, ZStoredValue& out) const override;
    uint32_t SetInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                               const QString& text) override;
    uint32_t SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                           const ZStoredValue& value) override;
    uint32_t InsertInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                  const QString& text) override;
    uint32_t InsertInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                              const ZStoredValue& value) override;
    uint32_t ClearInputValues(uint32_t input, uint32_t first, uint32_t last) override;
    uint32_t DeleteInputData(uint32_t input, uint32_t first, uint32_t last) override;
    uint32_t DeleteInputRanges(const std::vector<ZData::InputIndexRange>& ranges) override
    {
        return ZDataBundle::DeleteInputRanges(ranges);
    }
    bool GetInputStateFlag(uint32_t input) const override;
    bool IsInputReplayAttached(uint32_t input) const override;
    bool CheckInputReferenceState(uint32_t input) const override;
    bool CheckInputReferenceStateForToken(uint32_t input, const ZDataToken& token) const override;
    uint32_t GetInputLatestValueText(uint32_t input, QString& out) const override;
    uint32_t GetInputLatestValue(uint32_t input, ZStoredValue& out) const override;
    void SetInputSelection(uint32_t input, ZSelection& selection) override;
    uint32_t ExcludeInputRanges(const std::vector<ZData::InputIndexRange>& ranges) override;
    uint32_t ExcludeSelectedInputData(const std::vector<uint32_t>& inputs) override;
    bool InputHasExcludedData(uint32_t input) const override
    {
        return ZDataBundle::InputHasExcludedData(input);
    }
    bool AnyInputHasExcludedData() const override { return ZDataBundle::AnyInputHasExcludedData(); }
    bool InputHasExcludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const override
    {
        return ZDataBundle::InputHasExcludedDataInRange(input, firstRow, lastRow);
    }
    bool InputHasIncludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const override
    {
        return ZDataBundle::InputHasIncludedDataInRange(input, firstRow, lastRow);
    }
    uint32_t UndoLastExclusion() override { return ZDataBundle::UndoLastExclusion(); }
    uint32_t IncludeInputRanges(const std::vector<ZData::InputIndexRange>& ranges) override;
    uint32_t IncludeAllInputData(const std::vector<uint32_t>& inputs) override;
    uint32_t IncludeAllData() override { return ZDataBundle::IncludeAllData(); }
    uint32_t DeleteSelectedInputData(const std::vector<uint32_t>& inputs) override;
    uint32_t DeleteExcludedInputData(const std::vector<uint32_t>& inputs) override;
    uint32_t DeleteExcludedSelectedInputData(const std::vector<uint32_t>& inputs) override;
    uint32_t UndoLastDeletion() override { return ZDataBundle::UndoLastDeletion(); }

    // What a calculated measurement sets up and reads.
    void PrepareForCalculation(int32_t mode) override;
    void SetIndependentInput(uint32_t input, const QUuid& dataSetId) override;
    void SelectInput(uint32_t input) override;
    bool IsComplete() const override;
    void PublishData(int32_t first, int32_t last) override;
    ICalcInputReader* GetCalcInputReader() override { return &mCalcInputReader; }

    // The selected input drives time alignment when there is one.
    ZDataInput* ChooseInterpolationMaster() const override;
    void RemoveInputAt(uint32_t input) override;
    void UpdateSelection(uint32_t input, const ZSelection& selection, bool flag) override;
    // Each relays its selection event once per input on the event's data set.
    void ApplySelectionAdded(ZUpdateAlignedDataAttributeTaskArgs& args) override;
    void ApplySelectionUpdated(ZUpdateAlignedDataAttributeTaskArgs& args) override;
    void ApplySelectionActivated(ZUpdateAlignedDataAttributeTaskArgs& args) override;
    void ApplySelectionDeactivated(ZUpdateAlignedDataAttributeTaskArgs& args) override;
    void ApplySelectionRemoved(ZUpdateAlignedDataAttributeTaskArgs& args) override;

private:
    // Runs edit on the input; 6 for a bad index. A refusal is logged.
    template <typename Edit>
    uint32_t EditInput(uint32_t input, const char* operation, uint32_t first, uint32_t last, Edit edit);
    // One undoable batch of the per-input steps of the entries that succeeded; the last entry's result.
    template <typename Step> uint32_t EditEach(size_t count, Step step);
    template <typename Collect>
    uint32_t DeleteCollected(const std::vector<uint32_t>& inputs, Collect collect);
    template <typename Args>
    void RelaySelection(ZUpdateAlignedDataAttributeTaskArgs& args, ZEvent<ZData::IDataBundle&, Args&>& event);

    int32_t mSelectedInput = -1;
    ZBundleCalcInputReader mCalcInputReader{this};
};
