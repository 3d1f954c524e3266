/*
 * Edits stored data by index range (deletion, exclusion, inclusion) or by data offset, and keeps a
 * TransactionRecord for edits that can be taken back or repeated. mTransactions works as a stack:
 * a recovery accepts only the id of its last record, so undo runs newest first. An undoable
 * deletion copies the values into its record before removing them, and SeriesRestore puts them
 * back. Edits run under the write lock and release it before change events go out. A
 * TransactionCarrier takes or copies the records, and ReapplyTransactions replays them in their
 * original order without recording them again.
 */
#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZStringCache.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

namespace {

// Kept values are copied and restored in blocks of at most this many.
constexpr uint32_t kCopyBlock = 1000000;
// The unsigned form of -1. It marks an unset end of a range, and in lastDeleted it means that
// nothing was deleted.
constexpr uint32_t kNoIndex = UINT32_MAX;
const QLatin1String kDeleteFailure("ZDataSet: Error deleting data block, error = %1(%2).");

// Neither end is -1 and the range is not reversed.
bool IsRange(uint32_t first, uint32_t last)
{
    return first != kNoIndex && last != kNoIndex && first <= last;
}

QUuid NewRecordID()
{
    return ZExperimentUIDManager::GetInstance()->CreateUID();
}

// One application-log line: the text, then the code's name and number.
void LogFailure(const QString& text, uint32_t code)
{
    // A code outside the name table is logged with an empty name and its number, so the lookup
    // stays inside the array.
    const QString name = code < std::size(DataErrorCodeNames) ? QString(DataErrorCodeNames[code]) : QString();
    qDebug().noquote() << text.arg(name).arg(code);
}

// These overloads let one template serve both record types: the element type of the vector selects
// values or texts. n goes in as the number wanted and comes back as the number read.
uint32_t ReadBlock(const IDataStorage& from, uint32_t first, int& n, std::vector<ZStoredValue>& out)
{
    return from.GetValues(first, n, out);
}

uint32_t ReadBlock(const IDataStorage& from, uint32_t first, int& n, std::vector<ZStoredString>& out)
{
    return from.GetTexts(first, n, out);
}

uint32_t AppendBlock(IDataStorage& to, const std::vector<ZStoredValue>& block)
{
    return to.AppendValues(block);
}

uint32_t AppendBlock(IDataStorage& to, const std::vector<ZStoredString>& block)
{
    return to.AppendTexts(block);
}

uint32_t InsertBlock(IDataStorage& to, uint32_t index, const std::vector<ZStoredValue>& block)
{
    return to.InsertValues(index, block);
}

uint32_t InsertBlock(IDataStorage& to, uint32_t index, const std::vector<ZStoredString>& block)
{
    return to.InsertTexts(index, block);
}

// Reads n values (or texts) from first on in blocks and hands each block with the count already
// handed on; done receives the count written.
template <typename Value>
uint32_t CopyInBlocks(const IDataStorage& from, uint32_t first, uint32_t n, uint32_t& done,
                      const std::function<uint32_t(uint32_t, const std::vector<Value>&)>& write)
{
    std::vector<Value> block;
    done = 0;
    while (done < n) {
        // 2500000 records go in blocks of 1000000, 1000000 and 500000, which bounds the size of
        // the buffer.
        int count = static_cast<int>(std::min(kCopyBlock, n - done));
        uint32_t code = ReadBlock(from, first + done, count, block);
        // A read that succeeds without delivering anything would repeat this pass forever, so it
        // becomes an error.
        if (code == DataErrorCode::NoError && count <= 0) {
            code = DataErrorCode::InvalidIndex;
        }
        if (code == DataErrorCode::NoError) {
            code = write(done, block);
        }
        if (code != DataErrorCode::NoError) {
            return code;
        }
        // Advances by what was read, which may be less than what was asked. A block whose write
        // failed is not counted, so after an error done tells the caller how much there is to take
        // back.
        done += static_cast<uint32_t>(count);
    }
    return DataErrorCode::NoError;
}

// A kept cache holding the n values (or texts) of series from storage index first.
template <typename Value, typename Cache>
uint32_t KeepBlock(IDataStorage& series, uint32_t first, uint32_t n, std::unique_ptr<IDataStorage>& kept)
{
    auto cache = std::make_unique<Cache>(true);
    // The sum is made in 64 bits and capped. In 32 bits, n = 4294967290 plus 10 would wrap to 4
    // and reserve next to nothing.
    cache->Reserve(static_cast<uint32_t>(std::min<uint64_t>(uint64_t(n) + 10, UINT32_MAX)));
    // Reading adds the data offset; the records are kept as they are stored, so that a recovery
    // writes back the same bytes.
    const double offset = series.GetDataOffsetValue();
    if (offset != 0.0) {
        series.SetDataOffsetValue(0.0);
    }
    uint32_t done = 0;
    const uint32_t code =
        CopyInBlocks<Value>(series, first, n, done, [&cache](uint32_t, const std::vector<Value>& block) {
            return AppendBlock(*cache, block);
        });
    // Put back before the result is looked at, so the series has its offset again after a failed
    // copy too.
    if (offset != 0.0) {
        series.SetDataOffsetValue(offset);
    }
    // The cache is handed over only when it holds all n records; after an error it is freed here
    // and kept stays as it was.
    if (code == DataErrorCode::NoError) {
        kept = std::move(cache);
    }
    return code;
}

// What a deletion keeps of one series; a null record keeps nothing for it.
uint32_t KeepSeries(IDataStorage* series, const ZDataSegment& segment, uint32_t first, uint32_t n,
                    std::unique_ptr<DeletedStorageRecord>& record)
{
    record = std::make_unique<DeletedStorageRecord>();
    if (series == nullptr) {
        return DataErrorCode::NoError;
    }
    uint32_t code = DataErrorCode::NoError;
    switch (series->GetStorageType()) {
    case StorageKind::ValueCache:
        code = KeepBlock<ZStoredValue, ZDataCache>(*series, first, n, record->mStorage);
        break;
    case StorageKind::Text:
        code = KeepBlock<ZStoredString, ZStringCache>(*series, first, n, record->mStorage);
        break;
    case StorageKind::Interval:
        // The whole series is cloned, not just the deleted range, because a recovery swaps the
        // storage as a whole instead of inserting values.
        record->mStorage.reset(series->Clone());
        break;
    case StorageKind::Index:
        // This runs before the deletion, so it is the count that a recovery has to reach again.
        record->mCount = segment.GetCount();
        break;
    default:
        // Computed series without values of their own follow their partner's count.
        return DataErrorCode::NoError;
    }
    if (code == DataErrorCode::NoError) {
        record->mKind = series->GetStorageType();
    } else {
        record.reset();
    }
    return code;
}

// Equal spacing survives a deletion only at either end of an interval series.
bool BreaksInterval(const IDataStorage* series, uint32_t first, uint32_t last)
{
    // Of 10 values, deleting 0 to 3 or 6 to 9 leaves an evenly spaced rest. Deleting 3 to 5 meets
    // neither end (first is not 0, and last + 1 is 6, not 10), so the spacing breaks.
    return series != nullptr && series->GetStorageType() == StorageKind::Interval && first != 0 &&
           series->GetCount() != last + 1;
}

bool IsEvaluatedOrReference(const IDataStorage* series)
{
    return series != nullptr && (series->GetStorageType() == StorageKind::Evaluation ||
                                 series->GetStorageType() == StorageKind::Reference);
}

// Whether a kept series can go back into storage series at storage index at.
bool FitsSeries(const DeletedStorageRecord* record, const IDataStorage* series, uint32_t at, uint32_t n)
{
    // Nothing was kept for this series, so it sets no condition on the segment.
    if (record == nullptr) {
        return true;
    }
    if (series == nullptr) {
        return false;
    }
    // The count the series would have after the recovery, in 64 bits so that the sum cannot wrap.
    const uint64_t restored = uint64_t(series->GetCount()) + n;
    switch (record->mKind) {
    case StorageKind::ValueCache:
    case StorageKind::Text:
        return series->GetStorageType() == record->mKind && at <= series->GetCount() &&
               record->mStorage != nullptr && record->mStorage->GetCount() >= n;
    case StorageKind::Interval:
        // The present storage type is not compared, since the deletion may have converted the
        // interval series. The counts must agree instead: a clone of 10 values fits a series that
        // now has 7 when 3 were deleted.
        return record->mStorage != nullptr && record->mStorage->GetCount() == restored;
    case StorageKind::Index:
        return series->GetStorageType() == StorageKind::Index && record->mCount == restored;
    default:
        // No values were kept for these kinds, so only a series that computes its values can be
        // brought back, by changing its count.
        return series->IsComputed();
    }
}

// Puts one kept series back, except a kept interval storage (SwapInterval does that once nothing can
// fail any more); undo takes back what was put.
class SeriesRestore
{
public:
    // The old count is read here, so the object has to be built before either series of the
    // segment is changed; Undo returns to this count.
    SeriesRestore(DeletedStorageRecord* record, IDataStorage* series, uint32_t at, uint32_t n)
        : mRecord(record), mSeries(series), mAt(at), mN(n),
          mOldCount(series != nullptr ? series->GetCount() : 0)
    {
    }

    uint32_t Apply()
    {
        if (mRecord == nullptr || mRecord->mKind == StorageKind::Interval) {
            return DataErrorCode::NoError;
        }
        uint32_t code = DataErrorCode::NoError;
        switch (mRecord->mKind) {
        case StorageKind::ValueCache:
            code = Insert<ZStoredValue>();
            break;
        case StorageKind::Text:
            code = Insert<ZStoredString>();
            break;
        case StorageKind::Index:
            // The value of the last index: the series holds the count it had before the deletion.
            code = mSeries->SetLastValue(ZStoredValue(double(mRecord->mCount) - 1.0), false);
            break;
        default:
            // The new count is read back to learn whether the series accepted it, and a difference
            // is reported as an error.
            mSeries->SetValueCount(mOldCount + mN);
            code = mSeries->GetCount() == mOldCount + mN ? uint32_t(DataErrorCode::NoError)
                                                         : uint32_t(DataErrorCode::InvalidOperation);
            break;
        }
        return code;
    }

    void Undo()
    {
        if (mRecord == nullptr || mRecord->mKind == StorageKind::Interval) {
            return;
        }
        if (mRecord->mKind == StorageKind::ValueCache || mRecord->mKind == StorageKind::Text) {
            // mInserted is right even when Insert stopped halfway, so just the blocks that went in
            // are removed: with mAt = 5 and 3 inserted, 5 to 7. With nothing inserted the end
            // would fall before the start, hence the test.
            if (mInserted > 0) {
                mSeries->DeleteRange(mAt, mAt + mInserted - 1);
            }
        } else if (mSeries->GetCount() != mOldCount) {
            // Index and computed series hold no inserted records, so restoring the count is the
            // whole undo.
            mSeries->SetValueCount(mOldCount);
        }
    }

private:
    template <typename Value> uint32_t Insert()
    {
        // The kept storage is read from 0, while the target position is mAt plus what earlier
        // blocks put in, so the blocks land in their original order.
        return CopyInBlocks<Value>(*mRecord->mStorage, 0, mN, mInserted,
                                   [this](uint32_t done, const std::vector<Value>& block) {
                                       return InsertBlock(*mSeries, mAt + done, block);
                                   });
    }

    DeletedStorageRecord* mRecord;
    IDataStorage* mSeries;
    uint32_t mAt;
    uint32_t mN;
    uint32_t mOldCount;
    // Written by CopyInBlocks through its done parameter while Insert runs, which is what lets
    // Undo handle a partial insert.
    uint32_t mInserted = 0;
};

} // namespace

uint32_t ZDataSet::DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable)
{
    return DeleteData(id, first, last, undoable, false);
}

uint32_t ZDataSet::RecoverDeletedDataBlock(const QUuid& id)
{
    ZDataSetWriteGuard guard(mLock);
    // Only the newest transaction can be recovered: the stored index refers to the numbering right
    // after that deletion, and later edits may have moved it.
    if (mTransactions.empty() || mTransactions.back()->mID != id ||
        mTransactions.back()->AsDeletion() == nullptr) {
        return DataErrorCode::TransactionIDNotFound;
    }
    // The record leaves the stack for the attempt and is pushed back below if the attempt fails.
    std::unique_ptr<TransactionRecord> record = std::move(mTransactions.back());
    mTransactions.pop_back();
    DeletionTransaction& deletion = *record->AsDeletion();
    const uint32_t restoreIndex = deletion.mRestoreIndex;
    const uint32_t n = deletion.mRestoreCount;

    // The block goes back into the segment it left: the one that holds its first index or ends just
    // before it, and whose series fit what was kept.
    ZDataSegment* target = nullptr;
    for (ZDataSegment* segment : mSegments) {
        const int64_t start = segment->GetStartIndex();
        // The upper bound is inclusive, so that a block cut from the end finds its segment.
        // Deleting 7 to 9 of a segment 0 to 9 leaves 7 values, and restoreIndex 7 equals 0 + 7.
        if (start < 0 || start > restoreIndex || restoreIndex > start + segment->GetCount()) {
            continue;
        }
        const uint32_t at = restoreIndex - static_cast<uint32_t>(start);
        if (FitsSeries(deletion.mIndependent.get(), segment->GetIndependentStorage(), at, n) &&
            FitsSeries(deletion.mDependent.get(), segment->GetDependentStorage(), at, n)) {
            target = segment;
            break;
        }
    }

    // This code stands when no segment matched, so that case takes the same failure path as the
    // others.
    uint32_t code = DataErrorCode::InvalidOperation;
    if (target != nullptr) {
        // Checked before any series is touched, so a refusal for lack of room needs no undo.
        code = CheckRoom(uint64_t(SumCounts()) + n);
    }
    if (target != nullptr && code == DataErrorCode::NoError) {
        const uint32_t at = restoreIndex - static_cast<uint32_t>(target->GetStartIndex());
        // Both objects are built before the first Apply, so each remembers the count its series
        // had before the recovery.
        SeriesRestore independent(deletion.mIndependent.get(), target->GetIndependentStorage(), at, n);
        SeriesRestore dependent(deletion.mDependent.get(), target->GetDependentStorage(), at, n);
        code = independent.Apply();
        if (code == DataErrorCode::NoError) {
            code = dependent.Apply();
            if (code != DataErrorCode::NoError) {
                // The two series must stay the same length, so a failure in the dependent one also
                // takes back the independent one, which had already succeeded.
                dependent.Undo();
                independent.Undo();
            }
        } else {
            // The failed insert may have written some blocks, and these have to go again; the
            // dependent series has not been touched yet.
            independent.Undo();
        }
        if (code == DataErrorCode::NoError) {
            // Kept interval storages go in only after both Apply calls have succeeded, because
            // Undo does not cover them. release() passes the storage from the record to the
            // segment, so the record no longer frees it.
            if (deletion.mIndependent && deletion.mIndependent->mKind == StorageKind::Interval) {
                target->SetIndependentStorage(deletion.mIndependent->mStorage.release());
                deletion.mIndependent->mKind = -1;
            }
            if (deletion.mDependent && deletion.mDependent->mKind == StorageKind::Interval) {
                target->SetDependentStorage(deletion.mDependent->mStorage.release());
                deletion.mDependent->mKind = -1;
            }
            if (IDataStorage* independentStorage = target->GetIndependentStorage()) {
                // Brings the independent series to the segment's count now that the restored or
                // swapped storages are in place.
                independentStorage->SetValueCount(target->GetCount());
            }
            // The segments behind the target have to start n indices later than before.
            RenumberSegments();
        }
    }

    if (code != DataErrorCode::NoError) {
        LogFailure(QStringLiteral("ZDataSet: Error recovering deleted data block, error = %1(%2)"), code);
        // Nothing was restored: the record stays open to another attempt.
        mTransactions.push_back(std::move(record));
        return code;
    }
    // RecountReplayView takes the write lock itself, and the handlers of the event should find the
    // lock free and the replay count up to date.
    guard.Unlock();
    RecountReplayView();
    NotifyDataChanged(static_cast<int32_t>(restoreIndex), static_cast<int32_t>(restoreIndex + n - 1),
                      DataChangeKind::Inserted);
    return DataErrorCode::NoError;
}

uint32_t ZDataSet::ExcludeData(QUuid& id, uint32_t first, uint32_t last)
{
    return ChangeExclusion(id, first, last, false, true);
}

uint32_t ZDataSet::IncludeData(QUuid& id, uint32_t first, uint32_t last)
{
    return ChangeExclusion(id, first, last, false, false);
}

uint32_t ZDataSet::RecoverExcludedData(const QUuid& id)
{
    std::unique_ptr<TransactionRecord> record;
    {
        ZDataSetWriteGuard guard(mLock);
        if (mTransactions.empty() || mTransactions.back()->mID != id ||
            mTransactions.back()->AsExclusion() == nullptr) {
            return DataErrorCode::TransactionIDNotFound;
        }
        // Taken off the stack inside this scope, because the calls below lock for themselves and
        // would otherwise meet a held lock.
        record = std::move(mTransactions.back());
        mTransactions.pop_back();
    }
    const std::vector<ExclusionRecoveryRecord>& entries = record->AsExclusion()->mEntries;
    if (entries.empty()) {
        return DataErrorCode::TransactionIDNotFound;
    }
    uint32_t result = DataErrorCode::NoError;
    for (const ExclusionRecoveryRecord& entry : entries) {
        QUuid unused;
        const auto begin = static_cast<uint32_t>(entry.RecoveryBeginIndex);
        const auto end = static_cast<uint32_t>(entry.RecoveryEndIndex);
        uint32_t code = DataErrorCode::NoError;
        // The opposite action is applied to each entry. Passing true for noRecord keeps the undo
        // from adding a transaction of its own.
        if (entry.RecoveryAction == ExclusionRecoveryRecord::Excluded) {
            code = IncludeData(unused, begin, end, true);
        } else if (entry.RecoveryAction == ExclusionRecoveryRecord::Included) {
            code = ExcludeData(unused, begin, end, true);
        }
        // The first error is the one returned, but the remaining entries are still tried.
        if (result == DataErrorCode::NoError) {
            result = code;
        }
    }
    if (result != DataErrorCode::NoError) {
        // Marking is idempotent, so the record stays open to another attempt.
        ZDataSetWriteGuard guard(mLock);
        mTransactions.push_back(std::move(record));
    }
    return result;
}

uint32_t ZDataSet::DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable, bool noRecord)
{
    ZDataSetWriteGuard guard(mLock);
    // CollectSegments is asked only about a proper range; a reversed or unset one gives an empty
    // list and so InvalidIndex.
    const std::vector<ZDataSegment*> segments =
        IsRange(first, last) ? CollectSegments(first, last) : std::vector<ZDataSegment*>();
    if (segments.empty()) {
        return DataErrorCode::InvalidIndex;
    }
    uint32_t code = DataErrorCode::NoError;
    uint32_t lastDeleted = kNoIndex;
    if (segments.size() == 1) {
        code = DeleteSingleSegment(segments.front(), id, first, last, undoable, noRecord, lastDeleted);
    } else {
        // A block over several segments is deleted from each of them and kept nowhere.
        for (ZDataSegment* segment : segments) {
            if (segment->GetCount() == 0) {
                continue;
            }
            const auto start = static_cast<uint32_t>(segment->GetStartIndex());
            const auto end = static_cast<uint32_t>(segment->GetEndIndex());
            // The segments keep their old numbering until RemoveEmptySegments, so first and last
            // stay valid through the loop. A range 5 to 14 over segments 0 to 9 and 10 to 19
            // becomes 5 to 9, then 10 to 14.
            const uint32_t to = std::min(last, end);
            code = segment->DeleteRange(std::max(first, start), to);
            if (code != DataErrorCode::NoError) {
                break;
            }
            lastDeleted = lastDeleted == kNoIndex ? to : std::max(lastDeleted, to);
        }
    }
    // A failed segment deletion may still have changed its count (a value cache drops trailing
    // empty values it could not put back): the segments after it must start where it now ends.
    RemoveEmptySegments();
    // Nothing was removed, so no event follows. The code can still be NoError, as for the series
    // kinds that DeleteSingleSegment leaves alone.
    if (lastDeleted == kNoIndex) {
        return code;
    }
    mDataHasBeenDeleted = true;
    guard.Unlock();
    RecountReplayView();
    // The range uses the numbering before the deletion and ends at what really went. If 5 to 14
    // spans two segments that meet at 10 and the second one fails, the event says 5 to 9 and the
    // caller still gets the error.
    NotifyDataChanged(static_cast<int32_t>(first), static_cast<int32_t>(lastDeleted),
                      DataChangeKind::Deleted);
    return code;
}

uint32_t ZDataSet::DeleteSingleSegment(ZDataSegment* segment, QUuid& id, uint32_t first, uint32_t last,
                                       bool undoable, bool noRecord, uint32_t& lastDeleted)
{
    lastDeleted = kNoIndex;
    IDataStorage* dependent = segment->GetDependentStorage();
    // These kinds are left alone without an error; lastDeleted stays at kNoIndex, which tells
    // DeleteData that nothing changed.
    if (dependent != nullptr && (dependent->GetStorageType() == StorageKind::ModelRange ||
                                 dependent->GetStorageType() == StorageKind::Evaluation)) {
        return DataErrorCode::NoError;
    }
    const auto start = static_cast<uint32_t>(segment->GetStartIndex());
    // The end is cut to the segment. For a segment 100 to 199 and a range 150 to 250, to is 199, n
    // is 50 and the storage range is 50 to 99.
    const uint32_t to = std::min(last, static_cast<uint32_t>(segment->GetEndIndex()));
    const uint32_t n = to - first + 1;
    // The series are addressed by storage index.
    const uint32_t storageFirst = first - start;
    const uint32_t storageLast = to - start;

    std::unique_ptr<TransactionRecord> record;
    if (undoable) {
        // An undo could not rebuild these series, so an undoable deletion is refused before
        // anything changes; a deletion without undo passes.
        if (IsEvaluatedOrReference(segment->GetIndependentStorage()) || IsEvaluatedOrReference(dependent)) {
            LogFailure(kDeleteFailure, DataErrorCode::InvalidOperation);
            return DataErrorCode::InvalidOperation;
        }
        // ReapplyTransactions asks for an undoable deletion with noRecord: the checks above apply,
        // but its record is already on the stack.
        if (!noRecord) {
            auto deletion = std::make_unique<DeletionTransaction>();
            deletion->mRestoreIndex = first;
            deletion->mRestoreCount = n;
            // Kept before the interval conversion further down, so the clone is still the evenly
            // spaced series. If keeping fails, the data is untouched.
            uint32_t code = KeepSeries(segment->GetIndependentStorage(), *segment, storageFirst, n,
                                       deletion->mIndependent);
            if (code == DataErrorCode::NoError) {
                code = KeepSeries(dependent, *segment, storageFirst, n, deletion->mDependent);
            }
            if (code != DataErrorCode::NoError) {
                LogFailure(kDeleteFailure, code);
                return code;
            }
            record = std::make_unique<TransactionRecord>(TransactionRecord::Deletion, NewRecordID(),
                                                         std::move(deletion));
        }
    }

    // A cut inside an interval series leaves values that are no longer equally spaced.
    uint32_t code = ConvertSegmentIntervals(*segment, [&](const IDataStorage& series) {
        return BreaksInterval(&series, storageFirst, storageLast);
    });
    if (code != DataErrorCode::NoError) {
        LogFailure(kDeleteFailure, code);
        return code;
    }
    // The segment is given data set indices here, unlike the series calls above, which take
    // storage indices.
    code = segment->DeleteRange(first, to);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    lastDeleted = to;
    // The record joins the stack only after the deletion has succeeded, so a failed one leaves
    // nothing to recover.
    if (record) {
        id = record->mID;
        mTransactions.push_back(std::move(record));
    } else if (undoable) {
        // A null id tells the caller of an undoable deletion that no new record exists for it.
        id = QUuid();
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataSet::ExcludeData(QUuid& id, uint32_t first, uint32_t last, bool noRecord)
{
    return ChangeExclusion(id, first, last, noRecord, true);
}

uint32_t ZDataSet::IncludeData(QUuid& id, uint32_t first, uint32_t last, bool noRecord)
{
    return ChangeExclusion(id, first, last, noRecord, false);
}

uint32_t ZDataSet::ChangeExclusion(QUuid& id, uint32_t first, uint32_t last, bool noRecord, bool exclude)
{
    // Cleared first, so the caller holds a null id after a refusal and after a change made with
    // noRecord.
    id = QUuid();
    ZDataSetWriteGuard guard(mLock);
    const std::vector<ZDataSegment*> segments =
        IsRange(first, last) ? CollectSegments(first, last) : std::vector<ZDataSegment*>();
    if (segments.empty()) {
        return DataErrorCode::InvalidIndex;
    }
    std::vector<ExclusionRecoveryRecord> entries;
    uint32_t lastChanged = first;
    uint32_t code = DataErrorCode::NoError;
    for (ZDataSegment* segment : segments) {
        if (segment->GetCount() == 0) {
            continue;
        }
        const auto start = static_cast<uint32_t>(segment->GetStartIndex());
        const uint32_t from = std::max(first, start);
        const uint32_t to = std::min(last, static_cast<uint32_t>(segment->GetEndIndex()));
        std::vector<ExclusionRecoveryRecord> changes;
        code = exclude ? segment->Exclude(from - start, to - from + 1, changes)
                       : segment->Include(from - start, to - from + 1, changes);
        if (code != DataErrorCode::NoError) {
            break;
        }
        for (ExclusionRecoveryRecord& change : changes) {
            // The segment reports its changes in storage indices. In a segment that starts at 100,
            // a change 5 to 8 is kept as 105 to 108, which is what a later recovery passes back
            // in.
            change.RecoveryBeginIndex += static_cast<int32_t>(start);
            change.RecoveryEndIndex += static_cast<int32_t>(start);
            entries.push_back(change);
        }
        lastChanged = std::max(lastChanged, to);
    }
    if (code != DataErrorCode::NoError) {
        // The segments that took the change give it back, so a refusal leaves the marks as they were.
        for (const ExclusionRecoveryRecord& entry : entries) {
            // Each entry came from a single segment, so its first index is enough to find that
            // segment again.
            ZDataSegment* segment = FindSegment(static_cast<uint32_t>(entry.RecoveryBeginIndex));
            if (segment == nullptr) {
                continue;
            }
            const auto start = static_cast<uint32_t>(segment->GetStartIndex());
            const auto from = static_cast<uint32_t>(entry.RecoveryBeginIndex) - start;
            // Both ends are included: 105 to 108 are 4 values.
            const uint32_t n = static_cast<uint32_t>(entry.RecoveryEndIndex - entry.RecoveryBeginIndex) + 1;
            std::vector<ExclusionRecoveryRecord> undone;
            if (exclude) {
                segment->Include(from, n, undone);
            } else {
                segment->Exclude(from, n, undone);
            }
        }
        return code;
    }
    // Recovery and reapplying pass noRecord, since they work from a record that already exists.
    if (!noRecord) {
        auto exclusion = std::make_unique<ExclusionTransaction>();
        exclusion->mEntries = std::move(entries);
        auto record = std::make_unique<TransactionRecord>(TransactionRecord::Exclusion, NewRecordID(),
                                                          std::move(exclusion));
        id = record->mID;
        mTransactions.push_back(std::move(record));
    }
    guard.Unlock();
    NotifyDataChanged(static_cast<int32_t>(first), static_cast<int32_t>(lastChanged),
                      DataChangeKind::Attribute_Exclusion);
    return DataErrorCode::NoError;
}

uint32_t ZDataSet::SetDependentDataOffset(double offset, bool noRecord)
{
    return SetDataOffset(offset, noRecord, true);
}

uint32_t ZDataSet::SetIndependentDataOffset(double offset, bool noRecord)
{
    return SetDataOffset(offset, noRecord, false);
}

uint32_t ZDataSet::SetDataOffset(double offset, bool noRecord, bool dependent)
{
    ZDataSetWriteGuard guard(mLock);
    // The first segment speaks for the whole set: whether an offset is supported and which one is
    // in force are read from it alone, while the new offset goes to all segments.
    ZDataSegment* firstSegment = FirstSegment();
    const IDataStorage* series = firstSegment == nullptr ? nullptr
                                 : dependent             ? firstSegment->GetDependentStorage()
                                                         : firstSegment->GetIndependentStorage();
    if (series == nullptr || !series->SupportsDataOffset()) {
        return DataErrorCode::InvalidOperation;
    }
    // An offset that is not a finite number would turn every value read into one.
    if (!std::isfinite(offset)) {
        qDebug().noquote() << QStringLiteral("ZDataSet: refused the data offset %1").arg(offset);
        return DataErrorCode::InvalidValue;
    }
    // Setting the same offset again adds no record and raises no event.
    if (series->GetDataOffsetValue() == offset) {
        return DataErrorCode::NoError;
    }
    for (ZDataSegment* segment : mSegments) {
        if (dependent) {
            segment->SetDependentDataOffset(offset);
        } else {
            segment->SetIndependentDataOffset(offset);
        }
    }
    if (!noRecord) {
        auto change = std::make_unique<OffsetTransaction>();
        change->mDependent = dependent;
        // The new offset is kept, not the former one, because ReapplyTransactions uses the record
        // to set this offset again.
        change->mOffset = offset;
        mTransactions.push_back(
            std::make_unique<TransactionRecord>(TransactionRecord::Offset, NewRecordID(), std::move(change)));
    }
    // Read while the lock is still held, so that the event's range matches the data the offset was
    // applied to.
    const uint32_t count = GetFullCount();
    guard.Unlock();
    // The cast comes before the subtraction, so an empty data set gives the range 0 to -1 instead
    // of wrapping.
    ZData::ZDataChangedEventArgs args(0, static_cast<int32_t>(count) - 1, DataChangeKind::Modified);
    args.IsRecordedData = GetRecordingMode() != 0;
    args.IsOwnerFinishing = false;
    args.IsDependentOffsetChange = dependent;
    RaiseDataChanged(args);
    return DataErrorCode::NoError;
}

void ZDataSet::TakeTransactions(TransactionCarrier& carrier)
{
    ZDataSetWriteGuard guard(mLock);
    // A vector does not promise the order in which it destroys its elements; popping from the back
    // drops the newest record first.
    while (!carrier.mRecords.empty()) {
        carrier.mRecords.pop_back();
    }
    carrier.mRecords = std::move(mTransactions);
    // A vector that was moved from has no specified content, so it is emptied explicitly.
    mTransactions.clear();
}

namespace {

// False when the kept values could not all be copied (a full disk): an undo from that copy would
// bring back fewer values than were deleted.
bool CopyStorageRecord(const DeletedStorageRecord* record, std::unique_ptr<DeletedStorageRecord>& copy)
{
    copy.reset();
    // A series for which nothing was kept has a null record, and its copy is null as well.
    if (record == nullptr) {
        return true;
    }
    copy = std::make_unique<DeletedStorageRecord>();
    copy->mKind = record->mKind;
    copy->mCount = record->mCount;
    if (record->mStorage) {
        // A clone gives the copy storage of its own, so either record can be recovered or dropped
        // without affecting the other.
        copy->mStorage.reset(record->mStorage->Clone());
        if (!copy->mStorage ||
            (!record->mStorage->IsComputed() && copy->mStorage->GetCount() != record->mStorage->GetCount())) {
            qWarning().noquote() << QStringLiteral("ZDataSet::CopyTransactions: the %1 values a deletion "
                                                   "kept could not be copied")
                                        .arg(record->mStorage->GetCount());
            return false;
        }
    }
    return true;
}

std::unique_ptr<TransactionPayload> CopyPayload(const TransactionRecord& record, bool& whole)
{
    if (const DeletionTransaction* deletion = record.AsDeletion()) {
        auto copy = std::make_unique<DeletionTransaction>();
        copy->mRestoreIndex = deletion->mRestoreIndex;
        copy->mRestoreCount = deletion->mRestoreCount;
        // If the independent series cannot be copied, the dependent one is not tried. whole is
        // written only for deletions, so the caller has to set it to true beforehand.
        whole = CopyStorageRecord(deletion->mIndependent.get(), copy->mIndependent) &&
                CopyStorageRecord(deletion->mDependent.get(), copy->mDependent);
        return copy;
    }
    if (const ExclusionTransaction* exclusion = record.AsExclusion()) {
        auto copy = std::make_unique<ExclusionTransaction>();
        copy->mEntries = exclusion->mEntries;
        return copy;
    }
    if (const OffsetTransaction* offset = record.AsOffset()) {
        return std::make_unique<OffsetTransaction>(*offset);
    }
    // No payload for a record of another type; CopyTransactions leaves such a record out.
    return nullptr;
}

} // namespace

uint32_t ZDataSet::CopyTransactions(TransactionCarrier& carrier) const
{
    carrier.mRecords.clear();
    // GetRequiredCount caches its result here, and 0 makes it count again for the new records.
    carrier.mRequiredCount = 0;
    ZDataSetReadGuard guard(mLock);
    for (const std::unique_ptr<TransactionRecord>& record : mTransactions) {
        bool whole = true;
        std::unique_ptr<TransactionPayload> payload = CopyPayload(*record, whole);
        if (!whole) {
            // Part of the records would undo the rest wrongly: the carrier holds none.
            carrier.mRecords.clear();
            return DataErrorCode::FileSystemError;
        }
        if (payload) {
            // The ids are carried over, so an id handed out for an undo still matches in the data
            // set that receives the records.
            carrier.mRecords.push_back(
                std::make_unique<TransactionRecord>(record->mType, record->mID, std::move(payload)));
        }
    }
    return DataErrorCode::NoError;
}

bool ZDataSet::ReapplyTransactions(TransactionCarrier& carrier)
{
    {
        // The records are installed before they are replayed, and the scope ends first because
        // each replayed edit takes the lock itself.
        ZDataSetWriteGuard guard(mLock);
        while (!mTransactions.empty()) {
            mTransactions.pop_back();
        }
        mTransactions = std::move(carrier.mRecords);
        carrier.mRecords.clear();
    }
    // By position: a change handler may drop records while they are applied.
    for (size_t i = 0; i < mTransactions.size(); ++i) {
        const TransactionRecord& record = *mTransactions[i];
        QUuid unused;
        if (const DeletionTransaction* deletion = record.AsDeletion()) {
            // With a count of 0 the end index would lie before the start. Otherwise both ends are
            // included: index 7 with count 3 deletes 7 to 9.
            if (deletion->mRestoreCount > 0) {
                DeleteData(unused, deletion->mRestoreIndex,
                           deletion->mRestoreIndex + deletion->mRestoreCount - 1, true, true);
            }
        } else if (const ExclusionTransaction* exclusion = record.AsExclusion()) {
            // Copied because the event raised by an entry may lead a handler to drop this record
            // while its entries are still being walked.
            const std::vector<ExclusionRecoveryRecord> entries = exclusion->mEntries;
            for (const ExclusionRecoveryRecord& entry : entries) {
                const auto begin = static_cast<uint32_t>(entry.RecoveryBeginIndex);
                const auto end = static_cast<uint32_t>(entry.RecoveryEndIndex);
                // Here the recorded action is repeated, whereas RecoverExcludedData applies its
                // opposite.
                if (entry.RecoveryAction == ExclusionRecoveryRecord::Included) {
                    IncludeData(unused, begin, end, true);
                } else if (entry.RecoveryAction == ExclusionRecoveryRecord::Excluded) {
                    ExcludeData(unused, begin, end, true);
                }
            }
        } else if (const OffsetTransaction* change = record.AsOffset()) {
            // Offset and side are passed by value, so the call does not depend on the record once
            // it has begun.
            SetDataOffset(change->mOffset, true, change->mDependent);
        }
    }
    return true;
}

TransactionCarrier::~TransactionCarrier()
{
    while (!mRecords.empty()) {
        mRecords.pop_back();
    }
}

uint32_t TransactionCarrier::GetRequiredCount()
{
    // 0 means not yet counted. A finished count is at least 1, so the two cannot be confused.
    if (mRequiredCount != 0) {
        return mRequiredCount;
    }
    int64_t required = 0;
    int64_t deleted = 0;
    for (const std::unique_ptr<TransactionRecord>& record : mRecords) {
        if (const DeletionTransaction* deletion = record->AsDeletion()) {
            // The record's own count is added first, so the sum below reaches the end of its block
            // and not just its start.
            deleted += deletion->mRestoreCount;
            // Later records use the numbering left by earlier deletions, so the total deleted so
            // far is added back. Deleting 5 values at 10 gives 5 + 10 = 15; deleting 3 at 20 after
            // that gives 8 + 20 = 28.
            required = std::max<int64_t>(required, deleted + deletion->mRestoreIndex);
        } else if (const ExclusionTransaction* exclusion = record->AsExclusion()) {
            for (const ExclusionRecoveryRecord& entry : exclusion->mEntries) {
                if (required < entry.RecoveryEndIndex) {
                    required = entry.RecoveryEndIndex + deleted;
                }
            }
        }
    }
    // A requirement of 28 is returned as 29. The sum is made in 64 bits and capped, so a large one
    // cannot wrap to a small count.
    mRequiredCount = static_cast<uint32_t>(std::min<int64_t>(required + 1, UINT32_MAX));
    return mRequiredCount;
}
