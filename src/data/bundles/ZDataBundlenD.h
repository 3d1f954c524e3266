#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "data/adapters/IInputOwner.h"
#include "data/api/IDataBundlenD.h"
#include "data/bundles/ZBundleCalcInputReader.h"

#include <QList>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ZDataInput;

namespace ZData {
class IDataBundleOwner;
}

// The n-dimensional bundle: any number of inputs aligned on one common index, by index or by the
// independent values of one driving input (interpolating the others there). Alignment follows every
// input change at once on the data-engine worker; events report aligned rows to the owner, which
// reads them, also from a calculation thread through the calculation input reader.
class ZDataBundlenD : public ZData::IDataBundlenD, public IInputOwner, public ZEventHandlerHost
{
public:
    explicit ZDataBundlenD(ZData::IDataBundleOwner* owner);
    ~ZDataBundlenD() override;
    ZDataBundlenD(const ZDataBundlenD&) = delete;
    ZDataBundlenD& operator=(const ZDataBundlenD&) = delete;

    // Lets the repository's n-dimensional bundle factory make this class.
    static void RegisterBundleClass();

    // One undoable edit of one data set, and a batch of them (one user action).
    struct EditRecord
    {
        ZDataToken mToken;
        QUuid mTransactionId;
        QUuid mSelectionRecordId;
        int32_t mResult = 0;
    };
    struct DeleteTransaction
    {
        QUuid mBatchId;
        std::vector<EditRecord> mRecords;
    };

    ZData::IDataBundleOwner* GetOwner() const { return mOwner; }
    int32_t GetActiveAlignmentMode() const { return mActiveAlignmentMode; }
    // The input whose independent values are the rows in time alignment; -1 for none.
    int32_t GetDrivingInput() const { return mDrivingInput; }
    size_t GetDeleteTransactionCount() const { return mDeleteTransactions.size(); }
    size_t GetClearTransactionCount() const { return mClearTransactions.size(); }

    // ZData::IDataBundle
    QUuid GetBundleId() const override { return mBundleId; }
    bool IsEmpty() const override { return mInputs.empty(); }
    int32_t GetAlignmentMode() const override { return mAlignmentMode; }
    void SetAlignmentMode(int32_t mode) override;
    int32_t GetLengthMode() const override { return mLengthMode; }
    void SetLengthMode(int32_t mode) override;
    int32_t GetGenericTokenMode() const override { return mGenericTokenMode; }
    void SetGenericTokenMode(int32_t mode) override { mGenericTokenMode = mode; }
    void SetPreviewCount(int32_t count) override { mPreviewCount = count; }
    int32_t GetPreviewCount() const override { return mPreviewCount; }
    void SetPreviewEnabled(bool enabled) override { mPreviewEnabled = enabled; }
    bool IsPreviewEnabled() const override { return mPreviewEnabled; }
    void SetPreviewFlag(bool flag) override { mPreviewFlag = flag; }
    bool GetPreviewFlag() const override { return mPreviewFlag; }
    void SetPreviewReadMode(bool on) override { mPreviewReadMode = on; }
    bool GetPreviewReadMode() const override { return mPreviewReadMode; }
    uint32_t GetInputValue(uint32_t input, uint32_t row, ZStoredValue& out) const override;
    uint32_t GetInputValues(uint32_t input, uint32_t first, uint32_t& n,
                            std::vector<ZStoredValue>& out) const override;
    int32_t GetAlignedCount() const override { return mAlignedCount.load(); }
    uint32_t GetInputValueCount(uint32_t input) const override;
    void BeginInputChanges() override;
    void EndInputChanges(bool quiet) override;
    int32_t AddInput(const ZDataToken& token) override;
    void RemoveInput(uint32_t input) override;
    uint32_t GetInputCount() const override { return static_cast<uint32_t>(mInputs.size()); }
    void SetInputSource(uint32_t input, const ZDataToken& token) override;
    void DisconnectInput(uint32_t input) override;
    void SetInputMeasurement(uint32_t input, const QUuid& sourceId) override;
    void SetInputDataSet(uint32_t input, const QUuid& dataSetId) override;
    bool InputHasSource(uint32_t input) const override;
    bool IsInputConnected(uint32_t input) const override;
    ZDataToken GetInputDataTokenAt(uint32_t input) const override;
    ZDataToken GetInputDataToken(uint32_t input) const override;
    uint32_t SetInputUnit(uint32_t input, UnitType unit) override;
    UnitType GetInputUnit(uint32_t input) const override;
    void DisableInputStats() override { mStatsDisabled = true; }
    uint32_t GetInputSourceType(uint32_t input) const override;
    ZData::IDataSource* GetInputDataSource(uint32_t input) const override;
    ZData::IDataInfo* GetInputDataInfo(uint32_t input) const override;
    void BeginUpdate() override;
    void EndUpdate() override;
    void CompleteAlignment(uint32_t count, bool showProgress) override;
    bool IsAlignmentIdle() const override { return true; }
    int32_t GetLastAlignedIndex() const override { return mAlignedCount.load() - 1; }
    void BuildDebugTree(ZData::IDebugTreeWriter* writer, int value) override;
    int32_t GetBundleType() const override { return 2; }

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
    uint32_t DeleteInputRanges(const std::vector<ZData::InputIndexRange>& ranges) override;
    bool GetInputStateFlag(uint32_t input) const override;
    bool IsInputReplayAttached(uint32_t input) const override;
    bool CheckInputReferenceState(uint32_t input) const override;
    bool CheckInputReferenceStateForToken(uint32_t input, const ZDataToken& token) const override;
    uint32_t GetInputLatestValueText(uint32_t input, QString& out) const override;
    uint32_t GetInputLatestValue(uint32_t input, ZStoredValue& out) const override;
    void SetInputSelection(uint32_t input, ZSelection& selection) override;
    uint32_t ExcludeInputRanges(const std::vector<ZData::InputIndexRange>& ranges) override;
    uint32_t ExcludeSelectedInputData(const std::vector<uint32_t>& inputs) override;
    bool InputHasExcludedData(uint32_t input) const override;
    bool AnyInputHasExcludedData() const override;
    bool InputHasExcludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const override;
    bool InputHasIncludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const override;
    uint32_t UndoLastExclusion() override;
    uint32_t IncludeInputRanges(const std::vector<ZData::InputIndexRange>& ranges) override;
    uint32_t IncludeAllInputData(const std::vector<uint32_t>& inputs) override;
    uint32_t IncludeAllData() override;
    uint32_t DeleteSelectedInputData(const std::vector<uint32_t>& inputs) override;
    uint32_t DeleteExcludedInputData(const std::vector<uint32_t>& inputs) override;
    uint32_t DeleteExcludedSelectedInputData(const std::vector<uint32_t>& inputs) override;
    uint32_t UndoLastDeletion() override;
    void PrepareForCalculation(int32_t mode) override;
    void SetIndependentInput(uint32_t input, const QUuid& dataSetId) override;
    void SelectInput(uint32_t input) override;
    bool IsComplete() const override;
    void PublishData(int32_t first, int32_t last) override;
    ICalcInputReader* GetCalcInputReader() override { return &mCalcInputReader; }

    // IInputOwner
    void OnInputDataSetDeleted(ZDataInput& input, ZData::ZDataSetDeletedEventArgs& args) override;
    void OnInputUnitChanged(ZDataInput& input, ZData::ZUnitChangedEventArgs& args) override;
    void OnInputDisplayUnitChanged(ZDataInput& input, ZData::ZUnitChangedEventArgs& args) override;
    void OnInputDataSourceDeleted(ZDataInput& input, ZData::ZDataSourceDeletedEventArgs& args) override;
    void OnInputDataChanged(ZDataInput& input, ZData::ZDataChangedEventArgs& args) override;
    void OnInputSingletonValueChanged(ZDataInput& input) override;

private:
    friend class ZBundleCalcInputReader;

    ZDataInput* InputAt(uint32_t input) const;
    // Connects an input; alignment follows when the connection changed (true).
    bool ConnectInput(ZDataInput& input, ZData::IDataSource* source, const QUuid& dataSetId);
    QUuid ChooseDataSet(ZData::IDataSource* source, const QUuid& requested) const;
    void RaiseInputUnitChanged(int32_t input, UnitType oldUnit, UnitType newUnit);

    // Alignment (ZDataBundlenDAlignment.cpp).
    void RefreshAlignmentMode();
    bool IsSuspended() const { return mInputsChanging || mUpdateSuspended; }
    int32_t ComputeAlignedCount() const;
    // The first aligned row that a change of input at its own index may touch.
    int32_t RowOfInputIndex(const ZDataInput& input, int32_t index) const;
    // The input's own index of an aligned row: with forward the first at or after the row's
    // independent value, else the last at or before it; -1 for none.
    int32_t InputIndexOfRow(const ZDataInput& input, uint32_t row, bool forward) const;
    // Realigns and reports to the owner what changed since the last report: rows first to last
    // changed (first -1: none; last -1: to the end), fewer rows, new rows.
    void Align(int32_t first, int32_t last, int32_t kind, int32_t reason);
    // Notes a change while alignment is suspended; reported by the end of the suspension.
    void NoteChange(int32_t changedRow);
    void Resume(int32_t reason);
    void RaiseDataChanged(uint32_t first, uint32_t last, int32_t kind, int32_t reason);
    uint32_t ReadAligned(const ZDataInput& input, uint32_t row, ZStoredValue& out) const;
    // The independent value of a row in time alignment: the driving input's time there.
    uint32_t ReadRowTime(uint32_t row, ZStoredValue& time) const;
    // The first of count indexes where below(index) turns false, with below false from there on.
    template <typename Below> static int64_t Bisect(uint32_t count, Below below);
    // The input's value at an independent value: exact, interpolated, or extrapolated before its
    // first value from the first two.
    uint32_t InterpolateAt(const ZDataInput& input, const ZStoredValue& x, ZStoredValue& out) const;
    // The same for ascending times: upper is the input's first index after the previous time (-1:
    // unknown) and moves on to the one after x.
    uint32_t InterpolateNext(const ZDataInput& input, const ZStoredValue& x, int64_t& upper,
                             ZStoredValue& out) const;
    // count aligned rows of the input from first, with the code of each; the last code.
    uint32_t ReadAlignedRows(const ZDataInput& input, uint32_t first, uint32_t count, ZStoredValue* out,
                             uint32_t* codes) const;

    // Edits (ZDataBundlenDEdits.cpp).
    // Runs edit on the input and its data set; 6 or 8 without them. A refusal is logged.
    template <typename Edit>
    uint32_t EditInput(uint32_t input, const char* operation, uint32_t first, uint32_t last, Edit edit);
    using EditStep = uint32_t (ZDataBundlenD::*)(ZDataInput& input, uint32_t first, uint32_t last,
                                                 std::vector<EditRecord>& records);
    uint32_t EditRanges(const std::vector<ZData::InputIndexRange>& ranges, EditStep step);
    uint32_t EditInputs(const std::vector<uint32_t>& inputs, EditStep step);
    // Excludes or includes the input's values first..last (aligned rows with rows); one record on success.
    uint32_t MarkInputRange(ZDataInput& input, uint32_t first, uint32_t last, bool rows, bool exclude,
                            std::vector<EditRecord>& records);
    uint32_t ExcludeInputRange(ZDataInput& input, uint32_t first, uint32_t last,
                               std::vector<EditRecord>& records);
    uint32_t IncludeInputRange(ZDataInput& input, uint32_t first, uint32_t last,
                               std::vector<EditRecord>& records);
    uint32_t IncludeInputData(ZDataInput& input, uint32_t first, uint32_t last,
                              std::vector<EditRecord>& records);
    uint32_t ExcludeSelectedData(ZDataInput& input, uint32_t first, uint32_t last,
                                 std::vector<EditRecord>& records);
    // Takes the newest batch off the history and undoes its edits; the result of the last one.
    uint32_t UndoNewestBatch(std::vector<DeleteTransaction>& history, bool deletions);
    void KeepBatch(std::vector<DeleteTransaction>& history, std::vector<EditRecord>& records, bool evenEmpty);
    bool TranslateRows(const ZDataInput& input, uint32_t& first, uint32_t& last) const;

    ZData::IDataBundleOwner* mOwner; // not owned
    QUuid mBundleId;
    std::vector<std::unique_ptr<ZDataInput>> mInputs;
    int32_t mAlignmentMode = 1;
    int32_t mActiveAlignmentMode = 1;
    int32_t mLengthMode = 1;
    int32_t mGenericTokenMode = 1;
    int32_t mPreviewCount = 0;
    bool mPreviewEnabled = false;
    bool mPreviewFlag = false;
    bool mPreviewReadMode = false;
    bool mStatsDisabled = false;
    bool mInputsChanging = false;
    bool mUpdateSuspended = false;
    // A change arrived while alignment was suspended; mPendingRow is its first reported row touched.
    bool mPendingChange = false;
    int32_t mPendingRow = -1;
    // The input chosen as independent input, and the one whose independent values are the rows.
    int32_t mSelectedInput = -1;
    int32_t mDrivingInput = -1;
    // Read by calculation threads while the worker appends.
    std::atomic<int32_t> mAlignedCount{0};
    int32_t mLastReportedIndex = -1;
    // Counts the reports begun, so that one begun inside an owner's handler ends the older one.
    uint64_t mReportGeneration = 0;
    std::vector<DeleteTransaction> mDeleteTransactions; // newest last
    std::vector<DeleteTransaction> mClearTransactions;  // newest last
    ZBundleCalcInputReader mCalcInputReader{this};
};
