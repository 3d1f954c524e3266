// The bundle's selections, the undo of its edit batches and snapshots of derived results.
#include "data/bundles/ZDataBundle.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataSource.h"
#include "data/api/IDataEdit.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/ISnapshotMeasurement.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/selections/ZSelectionManager.h"
#include "data/sources/ZDataSource.h"

#include <QDebug>

#include <algorithm>
#include <cstdio>

namespace {
// Longest block VisitOwnValues asks for, so a scan of a long input does not hold all its values at
// once.
constexpr uint32_t kReadBlock = 100000;
// One bit of the attribute word. IsExcluded masks out the others, so a value carrying further
// attributes is still judged by this bit alone.
constexpr uint32_t kExcludedBit = 0x20000u;
constexpr uint32_t kNoIndex = ZSelection::kUnsetIndex;
// Two tokens of the same data set, whatever unit they read it in.
constexpr uint32_t kSameDataSet = 48;

// Tells inputs that supply the time or index axis from those that supply measured values. The
// collectors skip axis inputs and UpdateSelection leaves their ranges unconverted. An input
// without a source gives false, so a false result does not promise that a source exists.
bool IsAxisSource(const ZDataInput& input)
{
    const ZData::IDataSource* source = input.GetDataSource();
    return source != nullptr && (source->GetDataSourceType() == DataMeasSourceType::Time ||
                                 source->GetDataSourceType() == DataMeasSourceType::Index);
}

bool IsExcluded(const ZStoredValue& value)
{
    return (value.GetAttribute() & kExcludedBit) != 0;
}

// Appends the maximal runs of values whose excluded bit equals wanted, values[i] standing at
// index start + i; an open run is closed at the last value.
void AppendRuns(const std::vector<ZStoredValue>& values, uint32_t n, uint32_t start, bool wanted,
                int32_t inputIndex, bool translate, int64_t& runStart,
                std::vector<ZData::InputIndexRange>& out)
{
    // runStart carries state between calls: -1 means no run is open, any other value is the index
    // where the open run began. That lets a run cross from one block into the next. This function
    // closes a run only when it meets a value outside it; the caller closes one still open after
    // its last block. With start 100, wanted true and excluded bits 0, 1, 1, 0, runStart becomes
    // 101 and the fourth value, at 103, closes the run as 101 to 102.
    for (uint32_t i = 0; i < n && i < values.size(); ++i) {
        const bool inRun = IsExcluded(values[i]) == wanted;
        const int64_t at = static_cast<int64_t>(start) + i;
        if (inRun && runStart < 0) {
            runStart = at;
        } else if (!inRun && runStart >= 0) {
            out.push_back(
                {inputIndex, static_cast<uint32_t>(runStart), static_cast<uint32_t>(at - 1), translate});
            runStart = -1;
        }
    }
}
// The template with %1, %2 and %3 replaced in one pass, so a name holding a marker stays as it is.
QString FillNames(const QString& pattern, const QString& longName, const QString& shortName,
                  const QString& symbol)
{
    QString text;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // A percent sign at the very end, or one followed by anything but 1, 2 or 3, is copied as
        // it stands, so "%4" or "50%" comes through unchanged.
        if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern[i + 1] >= QLatin1Char('1') &&
            pattern[i + 1] <= QLatin1Char('3')) {
            // The increment steps over the digit, so the loop does not copy it as well. For "%2"
            // the marker is '2' - '1' = 1, which picks the short name.
            const int marker = pattern[++i].unicode() - '1';
            text += marker == 0 ? longName : marker == 1 ? shortName : symbol;
        } else {
            text += c;
        }
    }
    return text;
}

constexpr int32_t kSnapshotGenericCount = 69;
constexpr int32_t kSnapshotGenericFrequency = 3;
constexpr UnitType kHertz = 7936;
} // namespace

// ---- the selection scope and the input's selection set ----

void ZDataBundle::SubscribeScope(ZSelectionScope& scope, bool subscribe)
{
    // Removal gets freshly built delegates, not the ones that were added, so it relies on two
    // delegates for the same object and method comparing equal. A handler added to one branch
    // needs its counterpart in the other, or the old scope keeps calling the bundle.
    auto added = MakeDelegate(this, &ZDataBundle::OnScopeSelectionAdded);
    auto updated = MakeDelegate(this, &ZDataBundle::OnScopeSelectionUpdated);
    auto activation = MakeDelegate(this, &ZDataBundle::OnScopeSelectionActivationChanged);
    auto removed = MakeDelegate(this, &ZDataBundle::OnScopeSelectionRemoved);
    if (subscribe) {
        scope.mSelectionAddedEvent.AddHandler(added);
        scope.mSelectionUpdatedEvent.AddHandler(updated);
        scope.mSelectionActivationChangedEvent.AddHandler(activation);
        scope.mSelectionRemovedEvent.AddHandler(removed);
    } else {
        scope.mSelectionAddedEvent.RemoveHandler(added);
        scope.mSelectionUpdatedEvent.RemoveHandler(updated);
        scope.mSelectionActivationChangedEvent.RemoveHandler(activation);
        scope.mSelectionRemovedEvent.RemoveHandler(removed);
    }
}

void ZDataBundle::SubscribeSelectionSet(ZSelectionSet& set)
{
    // A handler already subscribed is not added twice.
    set.mSelectionAddedEvent.AddHandler(MakeDelegate(this, &ZDataBundle::OnSetSelectionAdded));
    set.mSelectionUpdatedEvent.AddHandler(MakeDelegate(this, &ZDataBundle::OnSetSelectionUpdated));
    set.mSelectionRemovedEvent.AddHandler(MakeDelegate(this, &ZDataBundle::OnSetSelectionRemoved));
    set.mSelectionActivationChangedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundle::OnSetSelectionActivationChanged));
}

// Moves the bundle from one selection scope to another. The old scope's handlers and the inputs'
// selection adapters go first, then the new id is stored, then the new scope is created if needed,
// subscribed to and applied to the inputs. A null id only detaches.
void ZDataBundle::SetSelectionScope(const QUuid& scopeId)
{
    if (scopeId == mSelectionScopeId) {
        return;
    }
    ZSelectionManager* manager = ZSelectionManager::FindInstance();
    // Without a manager there is no scope to leave or join, so only the id is kept.
    if (manager == nullptr) {
        mSelectionScopeId = scopeId;
        return;
    }
    if (!mSelectionScopeId.isNull()) {
        if (ZSelectionScope* old = manager->FindScope(mSelectionScopeId)) {
            SubscribeScope(*old, false);
            for (ZDataInput* input : mInputs) {
                RemoveInputSelectionAdapter(input);
            }
        }
    }
    mSelectionScopeId = scopeId;
    if (scopeId.isNull()) {
        return;
    }
    if (!manager->HasScope(scopeId)) {
        manager->CreateScope(scopeId);
    }
    if (ZSelectionScope* scope = manager->FindScope(scopeId)) {
        SubscribeScope(*scope, true);
        for (ZDataInput* input : mInputs) {
            UpdateInputSelection(input);
        }
    }
}

// Not a plain getter: a call that passes the checks asks the manager for a new set, stores its id
// in the input and subscribes the bundle to it. A bad index, a null scope id or a missing manager
// gives a null id and leaves the input as it was.
QUuid ZDataBundle::GetInputSelectionSetId(uint32_t input)
{
    ZDataInput* target = GetInputAt(input);
    ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (target == nullptr || mSelectionScopeId.isNull() || manager == nullptr) {
        return QUuid();
    }
    // Each new selection of the input comes with a set of its own; the input keeps the latest.
    target->mSelectionSetId = manager->CreateSelectionSet(GetInputDataTokenOf(target), mSelectionScopeId);
    if (ZSelectionSet* set = manager->FindSelectionSet(target->mSelectionSetId)) {
        SubscribeSelectionSet(*set);
    }
    return target->mSelectionSetId;
}

void ZDataBundle::SetInputSelection(uint32_t input, ZSelection& selection)
{
    // Checked before a set is created, so an empty selection or a bad index leaves no unused set
    // behind.
    if (selection.IsEmpty() || input >= mInputs.size()) {
        return;
    }
    // Only a selection the bundle does not know yet gets a new set; updating a known one must not
    // replace the input's current set.
    if (!HasSelection(selection)) {
        GetInputSelectionSetId(input);
    }
    // The update works on a copy. The caller's object gets nothing back from it but its owner, set
    // afterwards, so a range converted to source indexes does not show in the caller's selection.
    UpdateSelection(input, ZSelection(selection), false);
    selection.SetOwner(this);
}

// Hands a selection to the manager, first turning a range of aligned rows into a range of the
// input's own source indexes where that applies. The conversion changes a local copy; the given
// selection stays as it is.
void ZDataBundle::UpdateSelection(uint32_t input, const ZSelection& given, bool flag)
{
    ZDataInput* target = GetInputAt(input);
    ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (target == nullptr || manager == nullptr) {
        return;
    }
    manager->ClearSelections(given.GetID());
    ZSelection selection(given);
    uint32_t begin = kNoIndex;
    uint32_t end = kNoIndex;
    selection.GetIndexRange(begin, end);
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    // Conversion needs an active index range with both ends set, an alignment other than by index,
    // a measured input and a token of the input's own data set. The resolved check keeps a range
    // from being converted twice: source indexes read as row numbers would be mapped again to
    // wrong places.
    const bool convert =
        selection.IsActive() && selection.GetType() == ZSelection::IndexRange && begin != kNoIndex &&
        end != kNoIndex && mActiveAlignmentMode != Index && !IsAxisSource(*target) &&
        !selection.IsResolved() && repository != nullptr &&
        repository->TokensMatch(selection.GetDataToken(), GetInputDataTokenOf(target), kSameDataSet);
    if (convert) {
        // Aligned rows to source indexes: the first source index at or after the begin row, then the
        // last at or before the end row that is not before it. Signed, so nothing wraps below row 0.
        int64_t j = begin;
        // Take rows 3 to 6, where row 3 maps to nothing, row 4 to source index 10 and row 6 to 14.
        // The forward search stops at row 4 with first = 10 and j = 5; the backward search takes
        // 14 from row 6 at once. The selection becomes 10 to 14.
        int64_t i = end;
        uint32_t first = kNoIndex;
        while (j <= i) {
            first = target->MapAlignedIndexToSource(static_cast<uint32_t>(j), true);
            // j moves on before the check, so after a hit it stands one past the row that matched.
            // The backward search below counts on this when it uses j - 1 as its lower limit.
            ++j;
            if (first != kNoIndex) {
                break;
            }
        }
        if (first == kNoIndex) {
            // No row of the range maps to a value, so the range is emptied. It is marked resolved
            // as well, which keeps a later update from trying the conversion again.
            selection.SetIndexRange(-1, -1);
            selection.SetResolved(true);
        } else {
            uint32_t last = kNoIndex;
            // The search goes down to the row that gave first and no further, since rows before it
            // are already known to map to nothing.
            while (last == kNoIndex && i >= j - 1 && i >= 0) {
                last = target->MapAlignedIndexToSource(static_cast<uint32_t>(i), false);
                --i;
            }
            // Rows that all lie before the first value have nothing at or before them: they select
            // nothing, rather than everything from the next value on.
            if (last == kNoIndex || last < first) {
                selection.SetIndexRange(-1, -1);
            } else {
                selection.SetIndexRange(static_cast<int32_t>(first), static_cast<int32_t>(last));
                selection.SetResolved(true);
            }
        }
    }
    // Reached with or without a conversion: a selection whose range was emptied is still handed
    // over, so the manager learns of the change.
    manager->UpdateSelection(selection, flag, true, ZSelectionSummary());
}

// An id stored in the input is not enough: without a selection adapter in its chain the input
// counts as having no set, and the collectors that ask here then add nothing.
ZSelectionSet* ZDataBundle::GetInputSelectionSet(ZDataInput* input) const
{
    const ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (input == nullptr || manager == nullptr ||
        input->FindAdapterByType(DataAdapterType::Selection, true) == nullptr) {
        return nullptr;
    }
    return manager->FindSelectionSet(input->mSelectionSetId);
}

// Called by RemoveInputAt while the input still exists, because the manager is given the pointer
// itself. A missing manager or a null input makes it do nothing.
void ZDataBundle::StopSelectionReaders(ZDataInput* input)
{
    if (ZSelectionManager* manager = ZSelectionManager::FindInstance();
        manager != nullptr && input != nullptr) {
        manager->ReleaseInput(input);
    }
}

void ZDataBundle::RemoveInputSelectionAdapter(ZDataInput* input)
{
    ZDataAdapter* adapter =
        input != nullptr ? input->FindAdapterByType(DataAdapterType::Selection, true) : nullptr;
    if (adapter == nullptr) {
        return;
    }
    // The adapter is unlinked inside ChangeChain and deleted only afterwards, so the chain no
    // longer points to it when it goes.
    input->ChangeChain([adapter]() { adapter->RemoveFromChain(); });
    // Only an adapter owned by the chain is deleted here; deleting another would take it from its
    // owner.
    if (adapter->IsChainOwned()) {
        delete adapter;
    }
    input->mHasSelectionAdapter = false;
}

// ---- range collectors ----

void ZDataBundle::CollectExcludedRanges(ZDataInput* input, std::vector<ZData::InputIndexRange>& list) const
{
    if (input == nullptr || IsAxisSource(*input)) {
        return;
    }
    // Aligned by time, an input has rows that are none of its values and values on no row: its own values
    // are scanned, and their runs need no translation.
    const bool translate = !input->HasReferenceCaches();
    // Runs are gathered apart and reach the caller's list only after the whole scan succeeded, so
    // a failed read leaves that list unchanged.
    std::vector<ZData::InputIndexRange> found;
    int64_t runStart = -1;
    uint32_t end = 0;
    const uint32_t code =
        VisitOwnValues(*input, 0, kNoIndex, [&](const std::vector<ZStoredValue>& values, uint32_t start) {
            const auto n = static_cast<uint32_t>(values.size());
            AppendRuns(values, n, start, true, input->GetIndex(), translate, runStart, found);
            // One past the last value seen, counted from what was really delivered. It gives the
            // end of a run that reaches the last value.
            end = start + n;
            return true;
        });
    if (code != DataErrorCode::NoError) {
        return;
    }
    // With ten values of which 8 and 9 are excluded, the scan ends with runStart = 8 and end = 10,
    // and the run is added as 8 to 9.
    if (runStart >= 0) {
        found.push_back({input->GetIndex(), static_cast<uint32_t>(runStart), end - 1, translate});
    }
    list.insert(list.end(), found.begin(), found.end());
}

// Serves both the excluded and the included collector; wanted picks the state looked for. For a
// selection of 5 to 9 in which only 7 is excluded, wanted = false gives 5 to 6 and 8 to 9. Runs go
// straight into the caller's list, so those found before a failed read stay there, unlike in
// CollectExcludedRanges.
void ZDataBundle::CollectRunsInSelections(ZDataInput* input, std::vector<ZData::InputIndexRange>& list,
                                          bool internalOnly, bool wanted) const
{
    const ZSelectionSet* set =
        input != nullptr && !IsAxisSource(*input) ? GetInputSelectionSet(input) : nullptr;
    if (set == nullptr) {
        return;
    }
    for (const ZSelection& selection : set->GetSelections()) {
        uint32_t lower = kNoIndex;
        uint32_t upper = kNoIndex;
        selection.GetOrderedIndexRange(lower, upper);
        // Unset or reversed bounds are passed over. An upper bound beyond the input's last value
        // needs no check here, as VisitOwnValues cuts it.
        if ((internalOnly && !selection.IsInternal()) || lower == kNoIndex || upper == kNoIndex ||
            upper < lower) {
            continue;
        }
        // The set holds the input's own indexes: its excluded bits are those of its own values there.
        int64_t runStart = -1;
        // If the selection starts past the last value the visitor is not called; runStart then
        // stays -1 and end is not used.
        uint32_t end = lower;
        const uint32_t code = VisitOwnValues(
            *input, lower, upper, [&](const std::vector<ZStoredValue>& values, uint32_t start) {
                const auto n = static_cast<uint32_t>(values.size());
                AppendRuns(values, n, start, wanted, input->GetIndex(), false, runStart, list);
                end = start + n;
                return true;
            });
        if (code != DataErrorCode::NoError) {
            std::fputs("error\n", stdout);
            return;
        }
        // A run still open is closed at the selection's end, so no run spans two selections.
        if (runStart >= 0) {
            list.push_back({input->GetIndex(), static_cast<uint32_t>(runStart), end - 1, false});
        }
    }
}

// Walks the input's own values from first to last, both included, handing each block to visit
// together with the index of its first value. A visitor returning false ends the walk with
// NoError, as does an empty read, so NoError does not prove that the whole range was seen.
uint32_t
ZDataBundle::VisitOwnValues(const ZDataInput& input, uint32_t first, uint32_t last,
                            const std::function<bool(const std::vector<ZStoredValue>&, uint32_t)>& visit)
{
    // Only values that are there count: the walk ends with them and never wraps.
    const uint32_t count = input.GetOwnCount();
    if (first >= count) {
        return DataErrorCode::NoError;
    }
    // An empty input has already returned above, so count is at least 1 and count - 1 cannot wrap.
    last = std::min(last, count - 1);
    std::vector<ZStoredValue> block;
    // start is 64 bits wide, so it can step past the highest 32-bit index and end the loop instead
    // of wrapping to 0.
    for (uint64_t start = first; start <= last;) {
        // For 0 to 249999 and full reads the blocks are 100000, 100000 and 249999 - 200000 + 1 =
        // 50000 values.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kReadBlock, uint64_t{last} - start + 1));
        const uint32_t code = input.GetOwnValues(static_cast<uint32_t>(start), n, block);
        if (code != DataErrorCode::NoError) {
            return code;
        }
        // Cut to the smaller of the two sizes, so the visitor gets no values beyond those asked
        // for.
        block.resize(std::min<size_t>(n, block.size()));
        // An empty block must end the walk: start would not move and the loop would run forever.
        if (block.empty() || !visit(block, static_cast<uint32_t>(start))) {
            return DataErrorCode::NoError;
        }
        // Advances by what was delivered rather than what was asked for, so after a short read the
        // next one begins right behind it without a gap.
        start += block.size();
    }
    return DataErrorCode::NoError;
}

void ZDataBundle::CollectExcludedRangesInSelections(ZDataInput* input,
                                                    std::vector<ZData::InputIndexRange>& list,
                                                    bool internalOnly) const
{
    CollectRunsInSelections(input, list, internalOnly, true);
}

void ZDataBundle::CollectIncludedRangesInSelections(ZDataInput* input,
                                                    std::vector<ZData::InputIndexRange>& list,
                                                    bool internalOnly) const
{
    CollectRunsInSelections(input, list, internalOnly, false);
}

void ZDataBundle::CollectSelectionRanges(ZDataInput* input, std::vector<ZData::InputIndexRange>& list,
                                         bool internalOnly) const
{
    // Takes the selections' ranges whole, without reading a value or looking at the excluded bit,
    // and does not cut them to the input's length.
    const ZSelectionSet* set =
        input != nullptr && !IsAxisSource(*input) ? GetInputSelectionSet(input) : nullptr;
    if (set == nullptr) {
        return;
    }
    for (const ZSelection& selection : set->GetSelections()) {
        uint32_t lower = kNoIndex;
        uint32_t upper = kNoIndex;
        selection.GetOrderedIndexRange(lower, upper);
        // A selection not yet resolved to indexes has nothing to delete.
        if ((internalOnly && !selection.IsInternal()) || lower == kNoIndex || upper == kNoIndex) {
            continue;
        }
        list.push_back({input->GetIndex(), lower, upper, false});
    }
}

// ---- edit history ----

uint32_t ZDataBundle::UndoLastDeletion()
{
    // Nothing to undo counts as success here, whereas UndoLastExclusion answers an empty history
    // with TransactionIDNotFound.
    if (mDeleteTransactions.empty()) {
        return DataErrorCode::NoError;
    }
    // The batch leaves the history before anything is recovered, so an undo that fails is not
    // offered again; the next call goes on to the batch before it.
    DeleteTransaction batch = std::move(mDeleteTransactions.back());
    mDeleteTransactions.pop_back();
    ZSelectionManager* manager = ZSelectionManager::FindInstance();
    // The lowest range of a data set was deleted last and comes back first.
    for (auto it = batch.mRecords.rbegin(); it != batch.mRecords.rend(); ++it) {
        // Found by data set, whatever unit the input shows now. If no input holds that data set
        // any more the record is skipped and keeps the result it had, which the check below still
        // reads.
        ZDataInput* input = FindInputByToken(it->mToken, kSameDataSet);
        if (input == nullptr) {
            continue;
        }
        it->mResult = static_cast<int32_t>(input->RecoverDeletedDataBlock(it->mTransactionId));
        // The selections removed along with the block are restored after it, whatever code the
        // recovery returned.
        if (!it->mSelectionRecordId.isNull() && manager != nullptr) {
            manager->RestoreDeletedSelections(it->mSelectionRecordId);
        }
    }
    // Results are checked only after each record had its turn, so one failure does not keep the
    // others from being recovered. An unknown transaction is not treated as a failure; the first
    // other error in recorded order is returned.
    for (const EditRecord& record : batch.mRecords) {
        if (record.mResult != DataErrorCode::NoError &&
            record.mResult != DataErrorCode::TransactionIDNotFound) {
            return static_cast<uint32_t>(record.mResult);
        }
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataBundle::UndoLastExclusion()
{
    if (mClearTransactions.empty()) {
        return DataErrorCode::TransactionIDNotFound;
    }
    DeleteTransaction batch = std::move(mClearTransactions.back());
    mClearTransactions.pop_back();
    for (auto it = batch.mRecords.rbegin(); it != batch.mRecords.rend(); ++it) {
        if (ZDataInput* input = FindInputByToken(it->mToken, kSameDataSet)) {
            it->mResult = static_cast<int32_t>(input->RecoverExcludedData(it->mTransactionId));
        }
    }
    // Errors are looked for in undo order. If records A and B both fail, this returns the error of
    // B, while UndoLastDeletion would return that of A.
    for (auto it = batch.mRecords.rbegin(); it != batch.mRecords.rend(); ++it) {
        if (it->mResult != DataErrorCode::NoError && it->mResult != DataErrorCode::TransactionIDNotFound) {
            return static_cast<uint32_t>(it->mResult);
        }
    }
    return DataErrorCode::NoError;
}

// ---- snapshots ----

ZData::IDataMeasurement* ZDataBundle::FindOrCreateSnapshotMeasurement(ZData::IDataSource& source,
                                                                      int32_t kind, int32_t relatedType,
                                                                      bool& created)
{
    // Cleared first, so each early return and each reuse of an existing measurement reports false.
    created = false;
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    auto* base = dynamic_cast<ZDataSource*>(&source);
    if (repository == nullptr || base == nullptr) {
        return nullptr;
    }
    // A source keeps one measurement per kind and axis: one already related to it with the same
    // kind is reused, and later snapshots add their data sets to it.
    for (const QUuid& id : base->GetRelatedSourceIDs(0, relatedType)) {
        auto* snapshot = dynamic_cast<ZData::ISnapshotMeasurement*>(repository->FindSource(id));
        if (snapshot != nullptr && snapshot->GetSnapshotType() == kind) {
            return snapshot;
        }
    }
    const bool y = relatedType == 1;
    const QString name = FillNames(repository->GetSnapshotNameTemplate(kind, y), source.GetLongName(),
                                   source.GetShortName(), source.GetSymbolName());
    // Counts are whole numbers; a spectrum's frequencies are in hertz; the rest is the source's quantity.
    const bool counts = y && kind == 1;
    // relatedType 1 is the y side. Kind 1 gives y as counts and x in the source's quantity; kind 2
    // gives x in hertz and y in the source's quantity.
    const bool frequencies = !y && kind != 1;
    const int32_t genericType = counts        ? kSnapshotGenericCount
                                : frequencies ? kSnapshotGenericFrequency
                                              : source.GetGenericType();
    ZData::IDataMeasurement* measurement =
        repository->CreateSnapshotMeasurement(genericType, name, source.GetEUID(), kind);
    auto* made = dynamic_cast<ZDataMeasurement*>(measurement);
    // Also catches a null from the repository, since dynamic_cast of a null pointer gives null.
    // created is still false at this point.
    if (made == nullptr) {
        return nullptr;
    }
    created = true;
    const UnitType baseUnit = counts ? 0 : frequencies ? kHertz : source.GetBaseUnit();
    made->ApplyGenericTypeAndBaseUnit(genericType, baseUnit, true, false, false);
    made->SetUnit(counts ? 0 : frequencies ? kHertz : source.GetUnit());
    if (counts) {
        ZNumberFormatter whole = made->GetNumberFormatter();
        whole.SetOutputFormatMode(ZNumberFormatter::kFixedDecimals);
        whole.SetFixedDecimals(0);
        made->SetNumberFormatter(whole);
    }
    // This link is what the search at the top goes through; without it the next snapshot would
    // create a second measurement.
    base->AddRelationship(0, relatedType, measurement->GetEUID());
    return measurement;
}

// Reads both inputs, finds or creates the x and y measurements, makes one data set in each under a
// shared id and fills them. The reading comes first, so a failed read creates nothing. dataSetId
// is null on return unless both data sets were written.
uint32_t ZDataBundle::WriteSnapshot(QUuid& dataSetId, int32_t kind, int32_t run, const QString& nameTemplate,
                                    ZData::IDataSource* source, double offset, ZDataInput* yInput,
                                    ZDataInput* xInput, const ZUnitConverter* yConverter,
                                    const ZUnitConverter* xConverter)
{
    dataSetId = QUuid();
    if (kind != 1 && kind != 2) {
        return DataErrorCode::InvalidValue;
    }
    if (source == nullptr || yInput == nullptr || xInput == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    const QString name = nameTemplate.arg(run);
    uint32_t n = yInput->GetCount();
    std::vector<ZStoredValue> xValues;
    uint32_t code = xInput->GetValues(0, n, xValues);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // Ends with NoError but a null dataSetId, so a caller must look at the id as well as the code
    // to know whether a snapshot exists.
    if (n != xValues.size()) {
        return DataErrorCode::NoError;
    }
    std::vector<ZStoredValue> yValues;
    code = yInput->GetValues(0, n, yValues);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // Both lists are cut to the shorter one so that each x keeps its y: 100 x values and 98 y
    // values leave 98 pairs.
    n = std::min<uint32_t>(n, static_cast<uint32_t>(std::min(xValues.size(), yValues.size())));
    xValues.resize(n);
    yValues.resize(n);
    std::vector<ZStoredValue> independent;
    independent.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        // The row number is the independent value of both data sets, and it is what pairs an x
        // with its y.
        independent.emplace_back(static_cast<double>(i));
        // Added before the conversion to the base unit further down, so the offset has to be in
        // the unit the x values were read in.
        xValues[i].AddInPlace(offset);
    }
    bool xCreated = false;
    bool yCreated = false;
    ZData::IDataMeasurement* x = FindOrCreateSnapshotMeasurement(*source, kind, 0, xCreated);
    ZData::IDataMeasurement* y = FindOrCreateSnapshotMeasurement(*source, kind, 1, yCreated);
    auto* xSnapshot = dynamic_cast<ZData::ISnapshotMeasurement*>(x);
    auto* ySnapshot = dynamic_cast<ZData::ISnapshotMeasurement*>(y);
    if (xSnapshot == nullptr || ySnapshot == nullptr) {
        return DataErrorCode::InvalidOperation;
    }
    if (xCreated) {
        if (auto* made = dynamic_cast<ZDataMeasurement*>(x)) {
            made->SetSnapshotKind(2);
        }
    }
    if (yCreated) {
        if (auto* made = dynamic_cast<ZDataMeasurement*>(y)) {
            made->SetSnapshotSource(x->GetEUID());
        }
    }
    // The two measurements point at each other, so both must exist first. One new side is enough
    // to need the links.
    if (xCreated || yCreated) {
        auto* xSource = dynamic_cast<ZDataSource*>(x);
        auto* ySource = dynamic_cast<ZDataSource*>(y);
        if (xSource != nullptr && ySource != nullptr) {
            ySource->AddRelationship(2, 0, x->GetEUID());
            xSource->AddRelationship(2, 1, y->GetEUID());
        }
    }
    QUuid id;
    // x is created first, with id still null; y then gets the same id variable, so one id finds
    // both halves of the snapshot.
    xSnapshot->CreateSnapshotDataSet(name, id, run);
    ZData::IDataEdit* xData = x->GetOptionalDataAccess(id);
    if (xData != nullptr) {
        ySnapshot->CreateSnapshotDataSet(name, id, run);
    }
    ZData::IDataEdit* yData = y->GetOptionalDataAccess(id);
    // A snapshot is whole or not made: on failure the data sets made for it go again, for good.
    const auto discard = [&id, x, y]() {
        // Only data sets are removed. The measurements stay related to the source, and the next
        // snapshot of this kind finds them again.
        for (ZData::IDataMeasurement* measurement : {x, y}) {
            auto* made = dynamic_cast<ZDataMeasurement*>(measurement);
            if (made != nullptr && !id.isNull() && made->GetDataSet(id) != nullptr) {
                made->DeleteDataSet(id, false);
            }
        }
    };
    // Without both data sets nothing is written: no id is handed out for data sets that are not there.
    if (xData == nullptr || yData == nullptr) {
        discard();
        return DataErrorCode::InvalidOperation;
    }
    dataSetId = id;
    for (uint32_t i = 0; i < n; ++i) {
        // Without a converter the values are stored as read, so the caller must pass one whenever
        // an input shows another unit than the base unit.
        if (yConverter != nullptr) {
            yConverter->ConvertToBaseUnit(yValues[i]);
        }
        if (xConverter != nullptr) {
            xConverter->ConvertToBaseUnit(xValues[i]);
        }
    }
    code = xData->AppendData(independent, xValues);
    // y is appended only if x went in. If either fails both data sets are discarded and the id
    // handed out above is taken back.
    if (code == DataErrorCode::NoError) {
        code = yData->AppendData(independent, yValues);
    }
    if (code != DataErrorCode::NoError) {
        discard();
        dataSetId = QUuid();
    }
    return code;
}
