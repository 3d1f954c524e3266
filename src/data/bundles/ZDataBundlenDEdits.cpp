/*
 * Reads and edits the data behind the bundle's inputs, and undoes range edits. Edits of one input
 * go through EditInput, which finds the data set and logs a refusal. Range edits gather a record
 * with a transaction id for each success, and KeepBatch stores them as one batch, in
 * mDeleteTransactions for deletions or mClearTransactions for exclusions and inclusions. Undo
 * takes the newest batch of one history and recovers its records in reverse. Ranges given in
 * aligned rows first pass through TranslateRows, so their meaning depends on the current
 * alignment.
 */
#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/values/ZStoredString.h"
#include "data/adapters/ZDataInput.h"
#include "data/analysis/ZSelection.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepositoryInternals.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/sets/ZDataSet.h"

#include <QDebug>

#include <algorithm>

namespace {
// The attribute bit by which DeleteExcludedInputData recognises an excluded value.
constexpr uint32_t kExcludedAttribute = 0x20000;
constexpr int32_t kTimeMeasurementType = 1002;
constexpr int32_t kIndexMeasurementType = 1006;

// Time and index measurements can be neither excluded nor included: MarkInputRange refuses them,
// and DeleteExcludedInputData passes over them.
bool IsAxisSource(const ZDataInput& input)
{
    const ZData::IDataSource* source = input.GetDataSource();
    return source != nullptr && (source->GetDataSourceType() == kTimeMeasurementType ||
                                 source->GetDataSourceType() == kIndexMeasurementType);
}

// Undo holds only tokens, so the data set is looked up afresh each time. The result is null
// without a repository, or when the object found is not a ZDataSet.
ZDataSet* FindDataSet(const ZDataToken& token)
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository == nullptr) {
        return nullptr;
    }
    return dynamic_cast<ZDataSet*>(repository->GetDataInfo(token.GetDataSourceID(), token.GetDataSetID()));
}

// A refused edit names the operation, the code and its name, and the indexes.
uint32_t Logged(uint32_t code, const char* operation, uint32_t input, uint32_t first, uint32_t last)
{
    if (code != DataErrorCode::NoError) {
        // Only codes below 18 are looked up in the name table; a higher one is logged with an
        // empty name.
        qDebug().noquote() << QStringLiteral("ZDataBundlenD::%1 error(%2) = %3, input %4, %5..%6")
                                  .arg(QLatin1String(operation))
                                  .arg(code)
                                  .arg(code < 18 ? DataErrorCodeNames[code] : QLatin1String())
                                  .arg(input)
                                  .arg(first)
                                  .arg(last);
    }
    return code;
}
} // namespace

// Takes the largest count among the inputs themselves, regardless of the aligned row count;
// without inputs it is 0.
uint32_t ZDataBundlenD::GetMaxInputCount(bool) const
{
    uint32_t most = 0;
    for (const auto& input : mInputs) {
        most = std::max(most, input->GetCount());
    }
    return most;
}

// An unknown input also gives 0, so the result does not tell it from an empty one.
uint32_t ZDataBundlenD::GetInputContiguousCount(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr ? target->GetCount() : 0;
}

// out is written only on success and otherwise keeps its old text, unlike in
// GetInputLatestValueText, which clears it first.
uint32_t ZDataBundlenD::GetInputLastValueText(uint32_t input, QString& out) const
{
    const ZDataInput* target = InputAt(input);
    if (target == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    ZStoredValue value;
    const uint32_t code = target->GetLastValue(value);
    if (code == DataErrorCode::NoError) {
        out = ZStoredString(value).GetText();
    }
    return code;
}

uint32_t ZDataBundlenD::GetInputLastValue(uint32_t input, ZStoredValue& out) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr ? target->GetLastValue(out)
                             : static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
}

// Calls edit only when both the input and its data set exist, which is why the lambdas can take
// references. A missing input gives InputIndexInvalid and a missing data set NoDataConnection.
// Nothing is added to the undo histories on this path.
template <typename Edit>
uint32_t ZDataBundlenD::EditInput(uint32_t input, const char* operation, uint32_t first, uint32_t last,
                                  Edit edit)
{
    ZDataInput* target = InputAt(input);
    uint32_t code = DataErrorCode::InputIndexInvalid;
    if (target != nullptr) {
        code = target->GetDataSet() != nullptr ? edit(*target, *target->GetDataSet())
                                               : static_cast<uint32_t>(DataErrorCode::NoDataConnection);
    }
    return Logged(code, operation, input, first, last);
}

// The index is the input's own, not an aligned row. The text goes to the data set without the unit
// conversion that SetInputValue applies.
uint32_t ZDataBundlenD::SetInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                          const QString& text)
{
    return EditInput(input, "SetInputValueText", index, index, [&](ZDataInput&, ZDataSet& dataSet) {
        return dataSet.SetStringDataAtIndex(index, independent, ZStoredString(text));
    });
}

uint32_t ZDataBundlenD::SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                      const ZStoredValue& value)
{
    return EditInput(input, "SetInputValue", index, index, [&](ZDataInput& target, ZDataSet& dataSet) {
        // The value arrives in the input's unit and is converted for the data set; the independent
        // value is passed on as given.
        return dataSet.SetDataAtIndex(index, independent, target.ToBaseUnit(value));
    });
}

uint32_t ZDataBundlenD::InsertInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                             const QString& text)
{
    return EditInput(input, "InsertInputValueText", index, index, [&](ZDataInput&, ZDataSet& dataSet) {
        return dataSet.InsertStringDataAtIndex(index, independent, ZStoredString(text));
    });
}

uint32_t ZDataBundlenD::InsertInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                         const ZStoredValue& value)
{
    return EditInput(input, "InsertInputValue", index, index, [&](ZDataInput& target, ZDataSet& dataSet) {
        // Needs the same conversion as SetInputValue, or inserted values would be in another unit
        // than the ones that were set.
        return dataSet.InsertDataAtIndex(index, independent, target.ToBaseUnit(value));
    });
}

uint32_t ZDataBundlenD::ClearInputValues(uint32_t input, uint32_t first, uint32_t last)
{
    return EditInput(input, "ClearInputValues", first, last, [&](ZDataInput&, ZDataSet& dataSet) {
        return dataSet.ClearDataRangeAtIndex(first, last);
    });
}

// The transaction id is dropped after the call, so UndoLastDeletion does not know of this
// deletion. DeleteInputRanges is the path that keeps a record.
uint32_t ZDataBundlenD::DeleteInputData(uint32_t input, uint32_t first, uint32_t last)
{
    return EditInput(input, "DeleteInputData", first, last, [&](ZDataInput&, ZDataSet& dataSet) {
        QUuid transaction;
        return dataSet.DeleteData(transaction, first, last, false);
    });
}

// Narrows a range of rows to the input values whose times lie inside it, searching forward from
// the first row and backward from the last. With input times 0, 2, 4, rows from time 1 to 3 give
// index 1..1. Rows from 2.5 to 3.5 give 2 and 1, an empty range, and the result is false with
// first and last unchanged.
bool ZDataBundlenD::TranslateRows(const ZDataInput& input, uint32_t& first, uint32_t& last) const
{
    const int32_t from = InputIndexOfRow(input, first, true);
    const int32_t to = InputIndexOfRow(input, last, false);
    if (from < 0 || to < from) {
        return false;
    }
    first = static_cast<uint32_t>(from);
    last = static_cast<uint32_t>(to);
    return true;
}

// Plans first and deletes afterwards. All rows are translated before the first deletion, because
// deleting changes the times and indexes that the translation reads. Ranges that name an unknown
// input are skipped without an error.
uint32_t ZDataBundlenD::DeleteInputRanges(const std::vector<ZData::InputIndexRange>& ranges)
{
    struct Entry
    {
        ZDataInput* input;
        uint32_t first;
        uint32_t last;
        uint32_t result;
    };
    std::vector<Entry> work;
    for (const ZData::InputIndexRange& range : ranges) {
        ZDataInput* input =
            range.mInputIndex >= 0 ? InputAt(static_cast<uint32_t>(range.mInputIndex)) : nullptr;
        if (input == nullptr) {
            continue;
        }
        uint32_t first = range.mFirstIndex;
        uint32_t last = range.mLastIndex;
        if (range.mTranslate && !TranslateRows(*input, first, last)) {
            // A range that matches no value keeps a place in the list, so it still yields a result
            // in the second pass.
            work.push_back({input, 0xFFFFFFFFu, 0xFFFFFFFFu, 0});
            continue;
        }
        // Ranges of one data set join where they overlap and go highest first, so that deleting one
        // does not move the indexes of the next.
        const ZDataToken token = input->GetDataToken();
        std::vector<Entry> group;
        // Ranges are grouped by data set and not by input: if two inputs show the same data set,
        // their ranges act on the same indexes.
        auto sameSet = [&](const Entry& entry) { return entry.input->GetDataToken() == token; };
        std::copy_if(work.begin(), work.end(), std::back_inserter(group), sameSet);
        work.erase(std::remove_if(work.begin(), work.end(), sameSet), work.end());
        Entry joined{input, first, last, 0};
        std::vector<Entry> kept;
        // The ranges gathered so far for a data set do not overlap one another, so a single pass
        // that widens joined is enough to keep it that way.
        for (const Entry& entry : group) {
            // Both ends are inclusive: 2..5 and 5..8 join to 2..8, while 2..4 and 5..8 stay apart
            // and 5..8 is deleted first.
            if (entry.first <= joined.last && joined.first <= entry.last) {
                joined.first = std::min(joined.first, entry.first);
                joined.last = std::max(joined.last, entry.last);
            } else {
                kept.push_back(entry);
            }
        }
        kept.push_back(joined);
        std::sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.first > b.first; });
        work.insert(work.end(), kept.begin(), kept.end());
    }
    std::vector<EditRecord> records;
    for (Entry& entry : work) {
        ZDataSet* dataSet = entry.input->GetDataSet();
        QUuid transaction;
        // A range whose ends are reversed is answered here and does not reach the data set.
        if (entry.first > entry.last) {
            entry.result = DataErrorCode::InvalidIndex;
        } else {
            entry.result = dataSet == nullptr
                               ? static_cast<uint32_t>(DataErrorCode::NoDataConnection)
                               : dataSet->DeleteData(transaction, entry.first, entry.last, true);
        }
        Logged(entry.result, "DeleteInputRanges", static_cast<uint32_t>(entry.input->GetIndex()), entry.first,
               entry.last);
        // Records are added in the order of deletion, and only for successes. Undo relies on that
        // order when it walks them backwards.
        if (entry.result == DataErrorCode::NoError) {
            records.push_back({entry.input->GetDataToken(), transaction, QUuid(), 0});
        }
    }
    // The batch is kept even without records, so each call adds one step to the history. Undoing
    // after a call that deleted nothing takes back that empty step and not an older deletion.
    KeepBatch(mDeleteTransactions, records, true);
    for (const Entry& entry : work) {
        // InvalidOperation does not stop the search: the first other error is returned. Without
        // one, the result of the last entry is returned, which may itself be InvalidOperation.
        if (entry.result != DataErrorCode::NoError && entry.result != DataErrorCode::InvalidOperation) {
            return entry.result;
        }
    }
    return work.empty() ? static_cast<uint32_t>(DataErrorCode::NoError) : work.back().result;
}

// Gives the batch an id of its own and moves the records into it, so the caller must not use them
// afterwards.
void ZDataBundlenD::KeepBatch(std::vector<DeleteTransaction>& history, std::vector<EditRecord>& records,
                              bool evenEmpty)
{
    if (records.empty() && !evenEmpty) {
        return;
    }
    history.push_back({ZExperimentUIDManager::GetInstance()->CreateUID(), std::move(records)});
}

bool ZDataBundlenD::GetInputStateFlag(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr && target->IsRecording();
}

bool ZDataBundlenD::IsInputReplayAttached(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr && target->IsDataArriving();
}

bool ZDataBundlenD::CheckInputReferenceState(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr && target->GetDataSet() != nullptr &&
           target->GetDataSet()->IsLiveRecordingInMode(0, 0);
}

// Adds a match of the source to CheckInputReferenceState. A token with a null source id matches
// only an input without a source, the repository's any-source id matches an input with some
// source, and any other id must equal the source's own.
bool ZDataBundlenD::CheckInputReferenceStateForToken(uint32_t input, const ZDataToken& token) const
{
    if (!CheckInputReferenceState(input)) {
        return false;
    }
    // InputAt needs no null test here, since CheckInputReferenceState has already answered false
    // for a missing input.
    const ZData::IDataSource* source = InputAt(input)->GetDataSource();
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (token.GetDataSourceID().isNull()) {
        return source == nullptr;
    }
    if (repository != nullptr &&
        token.GetDataSourceID() == repository->GetAnySourceToken().GetDataSourceID()) {
        return source != nullptr;
    }
    return source != nullptr && source->GetEUID() == token.GetDataSourceID();
}

uint32_t ZDataBundlenD::GetInputLatestValueText(uint32_t input, QString& out) const
{
    // Cleared first, so that a failure leaves an empty text and not an old value.
    out.clear();
    ZStoredValue value;
    const uint32_t code = GetInputLatestValue(input, value);
    if (code == DataErrorCode::NoError) {
        out = ZStoredString(value).GetText();
    }
    return code;
}

// Answers only while the collection state is 2 or 4; a missing repository counts as state 0. The
// state is tested first, so outside those states even an invalid input gives ValueNotFound.
uint32_t ZDataBundlenD::GetInputLatestValue(uint32_t input, ZStoredValue& out) const
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    const int32_t state = repository != nullptr ? repository->GetCollectionState() : 0;
    if (state != 2 && state != 4) {
        return DataErrorCode::ValueNotFound;
    }
    const ZDataInput* target = InputAt(input);
    if (target == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    if (target->GetDataSet() == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    ZStoredValue latest;
    const uint32_t code = target->GetDataSet()->GetLatestValue(latest);
    if (code == DataErrorCode::NoError) {
        // The value is read from the data set directly and not through the input, so the
        // conversion to the input's unit has to be made here.
        out = target->FromBaseUnit(latest);
    }
    return code;
}

// The input number serves only as a bounds check. The selection gets this bundle as its owner and
// is not stored here; with an unknown input it stays unchanged.
void ZDataBundlenD::SetInputSelection(uint32_t input, ZSelection& selection)
{
    if (input < mInputs.size()) {
        selection.SetOwner(this);
    }
}

// ---- Exclusion, inclusion and their undo ----

uint32_t ZDataBundlenD::MarkInputRange(ZDataInput& input, uint32_t first, uint32_t last, bool rows,
                                       bool exclude, std::vector<EditRecord>& records)
{
    // The first check that fails decides the code: a missing data set, then an axis source, then a
    // range without values.
    ZDataSet* dataSet = input.GetDataSet();
    if (dataSet == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    if (IsAxisSource(input)) {
        return DataErrorCode::InvalidOperation;
    }
    // rows tells aligned rows from the input's own indexes. IncludeInputData already has indexes
    // and passes false.
    if (rows && !TranslateRows(input, first, last)) {
        return DataErrorCode::InvalidIndex;
    }
    QUuid transaction;
    const uint32_t code = exclude ? dataSet->ExcludeData(transaction, first, last)
                                  : dataSet->IncludeData(transaction, first, last);
    // A refused range leaves no record, so undo meets only edits that took place.
    if (code == DataErrorCode::NoError) {
        records.push_back({input.GetDataToken(), transaction, QUuid(), 0});
    }
    return code;
}

// Has the signature of EditStep, so that EditRanges can call it through a member pointer; the same
// holds for the steps that follow.
uint32_t ZDataBundlenD::ExcludeInputRange(ZDataInput& input, uint32_t first, uint32_t last,
                                          std::vector<EditRecord>& records)
{
    return MarkInputRange(input, first, last, true, true, records);
}

uint32_t ZDataBundlenD::IncludeInputRange(ZDataInput& input, uint32_t first, uint32_t last,
                                          std::vector<EditRecord>& records)
{
    return MarkInputRange(input, first, last, true, false, records);
}

// The range parameters are there only for the EditStep signature; the whole input is included.
uint32_t ZDataBundlenD::IncludeInputData(ZDataInput& input, uint32_t, uint32_t,
                                         std::vector<EditRecord>& records)
{
    const uint32_t count = input.GetCount();
    // On an empty input, count - 1 would wrap to 4294967295. An input without a data set passes
    // this test and gets NoDataConnection from MarkInputRange, before the range is used.
    if (input.GetDataSet() != nullptr && count == 0) {
        return DataErrorCode::InvalidIndex;
    }
    return MarkInputRange(input, 0, count - 1, false, false, records);
}

uint32_t ZDataBundlenD::ExcludeSelectedData(ZDataInput&, uint32_t, uint32_t, std::vector<EditRecord>&)
{
    // Selections live in selection sets, which no input of this bundle has: nothing to exclude.
    return DataErrorCode::NoError;
}

// Applies the step to the ranges in order and stores the records as one batch, so one undo
// reverses the whole call. A refused range does not stop the later ones, and the code returned is
// that of the last range.
uint32_t ZDataBundlenD::EditRanges(const std::vector<ZData::InputIndexRange>& ranges, EditStep step)
{
    std::vector<EditRecord> records;
    uint32_t result = DataErrorCode::NoError;
    for (const ZData::InputIndexRange& range : ranges) {
        ZDataInput* input =
            range.mInputIndex >= 0 ? InputAt(static_cast<uint32_t>(range.mInputIndex)) : nullptr;
        result = input == nullptr ? static_cast<uint32_t>(DataErrorCode::InputIndexInvalid)
                                  : (this->*step)(*input, range.mFirstIndex, range.mLastIndex, records);
    }
    // Without a record no batch is stored, so a call that changed nothing does not use up an undo
    // step.
    KeepBatch(mClearTransactions, records, false);
    return result;
}

// Works like EditRanges for whole inputs. The zeros stand for a range that the steps passed to it
// ignore.
uint32_t ZDataBundlenD::EditInputs(const std::vector<uint32_t>& inputs, EditStep step)
{
    std::vector<EditRecord> records;
    uint32_t result = DataErrorCode::NoError;
    for (const uint32_t index : inputs) {
        ZDataInput* input = InputAt(index);
        result = input == nullptr ? static_cast<uint32_t>(DataErrorCode::InputIndexInvalid)
                                  : (this->*step)(*input, 0, 0, records);
    }
    KeepBatch(mClearTransactions, records, false);
    return result;
}

uint32_t ZDataBundlenD::ExcludeInputRanges(const std::vector<ZData::InputIndexRange>& ranges)
{
    return EditRanges(ranges, &ZDataBundlenD::ExcludeInputRange);
}

// Inclusions share the history of the exclusions, so UndoLastExclusion also takes back an
// inclusion if that was the newest edit.
uint32_t ZDataBundlenD::IncludeInputRanges(const std::vector<ZData::InputIndexRange>& ranges)
{
    return EditRanges(ranges, &ZDataBundlenD::IncludeInputRange);
}

uint32_t ZDataBundlenD::ExcludeSelectedInputData(const std::vector<uint32_t>& inputs)
{
    return EditInputs(inputs, &ZDataBundlenD::ExcludeSelectedData);
}

uint32_t ZDataBundlenD::IncludeAllInputData(const std::vector<uint32_t>& inputs)
{
    return EditInputs(inputs, &ZDataBundlenD::IncludeInputData);
}

// Passing all inputs in one list puts them into one batch. An axis input among them is refused and
// the rest go on.
uint32_t ZDataBundlenD::IncludeAllData()
{
    std::vector<uint32_t> all(mInputs.size());
    for (uint32_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    return EditInputs(all, &ZDataBundlenD::IncludeInputData);
}

bool ZDataBundlenD::InputHasExcludedData(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr && target->GetDataSet() != nullptr && target->GetDataSet()->HasExcludedData();
}

bool ZDataBundlenD::AnyInputHasExcludedData() const
{
    for (uint32_t i = 0; i < mInputs.size(); ++i) {
        if (InputHasExcludedData(i)) {
            return true;
        }
    }
    return false;
}

// TranslateRows overwrites the local copies of the rows with input indexes, so it has to come
// before the query in this chain.
bool ZDataBundlenD::InputHasExcludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr && target->GetDataSet() != nullptr &&
           TranslateRows(*target, firstRow, lastRow) &&
           target->GetDataSet()->HasExcludedDataIn(firstRow, lastRow);
}

// Not the opposite of InputHasExcludedDataInRange: where the rows match no value of the input,
// both answer false.
bool ZDataBundlenD::InputHasIncludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr && target->GetDataSet() != nullptr &&
           TranslateRows(*target, firstRow, lastRow) &&
           target->GetDataSet()->HasIncludedDataIn(firstRow, lastRow);
}

// The history must not be empty; both callers test that first. The batch is removed before the
// recovery starts, so a recovery that fails is not offered again.
uint32_t ZDataBundlenD::UndoNewestBatch(std::vector<DeleteTransaction>& history, bool deletions)
{
    DeleteTransaction batch = std::move(history.back());
    history.pop_back();
    uint32_t result = DataErrorCode::NoError;
    // Newest edit first: the lowest range of a data set was deleted last and comes back first.
    for (auto it = batch.mRecords.rbegin(); it != batch.mRecords.rend(); ++it) {
        // The lookup by token also works after the input has left the bundle. If the data set is
        // gone, the loop goes on with the next record.
        ZDataSet* dataSet = FindDataSet(it->mToken);
        if (dataSet == nullptr) {
            result = static_cast<uint32_t>(it->mResult);
        } else {
            result = deletions ? dataSet->RecoverDeletedDataBlock(it->mTransactionId)
                               : dataSet->RecoverExcludedData(it->mTransactionId);
        }
    }
    // This is the code of the record handled last, which is the first edit of the batch.
    return result;
}

// An empty history is an error here, while UndoLastDeletion answers NoError in that case.
uint32_t ZDataBundlenD::UndoLastExclusion()
{
    return mClearTransactions.empty() ? static_cast<uint32_t>(DataErrorCode::TransactionIDNotFound)
                                      : UndoNewestBatch(mClearTransactions, false);
}

uint32_t ZDataBundlenD::UndoLastDeletion()
{
    return mDeleteTransactions.empty() ? static_cast<uint32_t>(DataErrorCode::NoError)
                                       : UndoNewestBatch(mDeleteTransactions, true);
}

// ---- Deletion of collected ranges ----

uint32_t ZDataBundlenD::DeleteSelectedInputData(const std::vector<uint32_t>&)
{
    // No input has a selection set, so no selection range is collected.
    return DataErrorCode::NoError;
}

uint32_t ZDataBundlenD::DeleteExcludedSelectedInputData(const std::vector<uint32_t>&)
{
    return DataErrorCode::NoError;
}

// Collects the runs of excluded values of all the inputs and hands them to DeleteInputRanges in
// one call, so that one undo brings them all back. Inputs that cannot be used are passed over
// without an error.
uint32_t ZDataBundlenD::DeleteExcludedInputData(const std::vector<uint32_t>& inputs)
{
    std::vector<ZData::InputIndexRange> ranges;
    for (const uint32_t index : inputs) {
        const ZDataInput* input = InputAt(index);
        if (input == nullptr || IsAxisSource(*input) || input->GetDataSet() == nullptr) {
            continue;
        }
        // Runs of excluded values, in the input's own indexes.
        const uint32_t count = input->GetCount();
        std::vector<ZStoredValue> values;
        uint32_t n = count;
        if (input->GetDataSet()->GetValues(0, n, values) != DataErrorCode::NoError) {
            continue;
        }
        int64_t runStart = -1;
        // Runs one step past the last value, where excluded is false, to close a run that reaches
        // the end. The test i < n must stay ahead of the access to values. Five values of which
        // numbers 1, 2 and 4 are excluded give the ranges 1..2 and 4..4.
        for (uint32_t i = 0; i <= n; ++i) {
            const bool excluded = i < n && (values[i].GetAttribute() & kExcludedAttribute) != 0;
            if (excluded && runStart < 0) {
                runStart = i;
            } else if (!excluded && runStart >= 0) {
                // The final false marks the range as input indexes, which DeleteInputRanges must
                // not translate from rows again.
                ranges.push_back(
                    {static_cast<int32_t>(index), static_cast<uint32_t>(runStart), i - 1, false});
                runStart = -1;
            }
        }
    }
    // Returning early matters, because DeleteInputRanges would store an empty batch for an empty
    // list.
    return ranges.empty() ? static_cast<uint32_t>(DataErrorCode::NoError) : DeleteInputRanges(ranges);
}
