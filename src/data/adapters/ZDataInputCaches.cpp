// The data input's caches (what its bundle aligns, and a window of source values for the alignment)
// and its guarded edits.
#include "data/adapters/ZDataInput.h"

#include "core/ids/SharedEnums.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepositoryInternals.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZReferenceCache.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <limits>

// Aligned rows gather in mWriteCache and are appended in one batch to mWriteTarget, while source
// rows are read through a window of values and times that FillReadCache loads around the wanted
// index. Unframed, the write target is the front cache itself; framed, it is a second cache that
// SwapReferenceCaches exchanges with the front once filled. The functions that change the caches
// take mLock for writing and leave the work to helpers that expect it held, such as ResetCaches
// and _FlushWriteCache. Edits go another way: GuardedEdit checks them first, then calls the
// ZDataAdapter version and logs a failure.
static_assert(ZDataInput::kReferenceBit == ZRecordCache::kReferenceBit,
              "the write cache makes the cache's references");

namespace {

// Marks "no row": the index mappings return it and the edits refuse it. An index of -1 cast to
// uint32_t gives the same number.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A code of 18 or more gives an empty name instead of a read past that bound, so the log lines
// print the number as well.
QString ErrorName(uint32_t code)
{
    return code < 18 ? QString(DataErrorCodeNames[code]) : QString();
}

// The caller owns the returned cache and must delete it. The room asked for is clamped, so a count
// of 0 still reserves kMinReserve and a huge source no more than kMaxReserve.
ZReferenceCache* MakeCache(ZData::IDataRead* upstream, uint32_t room)
{
    auto* cache = new ZReferenceCache(upstream);
    cache->Reserve(
        std::clamp<uint32_t>(room, ZStorageCacheBase::kMinReserve, ZStorageCacheBase::kMaxReserve));
    return cache;
}

} // namespace

// ---- reference caches ----

bool ZDataInput::HasReferenceCaches() const
{
    QReadLocker lock(&mLock);
    return mFrontCache != nullptr;
}

// Builds what is lacking for the asked mode and then starts the alignment over. A first call with
// framed true makes two caches; a later call with false deletes the second and writes to the front
// again. A repeated call with the same mode keeps the cache objects.
void ZDataInput::CreateReferenceCaches(bool framed)
{
    QWriteLocker lock(&mLock);
    if (mFrontCache == nullptr || framed != mFramed) {
        const uint32_t count = mUpstream != nullptr ? mUpstream->GetCount() : 0;
        if (mFrontCache == nullptr) {
            // The front cache gets the larger of the upstream count and the repository's
            // suggestion. The interval passed is 0.0 unless the data set has a fixed one.
            uint32_t room = count;
            if (const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals()) {
                const double interval = mDataSet != nullptr && mDataSet->HasFixedIndependentInterval()
                                            ? mDataSet->GetIndependentInterval()
                                            : 0.0;
                room = std::max(room, repository->GetInitialCacheCapacity(interval, framed));
            }
            mFrontCache = MakeCache(mUpstream, room);
            mWriteTarget = mFrontCache;
        }
        if (framed != mFramed) {
            if (!framed) {
                // Unframed, both pointers may name one object, so only a distinct write target is
                // deleted here; otherwise the front cache would be destroyed while still in use.
                if (mWriteTarget != mFrontCache) {
                    delete mWriteTarget;
                }
                mWriteTarget = mFrontCache;
            } else {
                mWriteTarget = MakeCache(mUpstream, count);
            }
            mFramed = framed;
        }
    }
    // Runs even when nothing was built. Only the write target is emptied, so in framed mode the
    // front cache keeps its rows while the other is refilled.
    ResetCaches();
}

// The caller must hold mLock for writing. Afterwards both pointers are null and mFramed is false,
// the state from which CreateReferenceCaches builds anew.
void ZDataInput::DeleteCachesUnlocked()
{
    // Must come before the deletes, because it calls Clear on the write target.
    ResetCaches();
    // The two pointers are compared first so that a shared cache is not deleted twice.
    if (mWriteTarget != mFrontCache) {
        delete mWriteTarget;
    }
    delete mFrontCache;
    mWriteTarget = nullptr;
    mFrontCache = nullptr;
    mFramed = false;
}

void ZDataInput::DeleteReferenceCaches()
{
    QWriteLocker lock(&mLock);
    DeleteCachesUnlocked();
}

// Goes back to unframed mode: a separate write target is dropped with its rows, and the front
// cache keeps its own.
void ZDataInput::ResetWriteTarget()
{
    QWriteLocker lock(&mLock);
    if (mWriteTarget != mFrontCache) {
        delete mWriteTarget;
    }
    mWriteTarget = mFrontCache;
    mFramed = false;
}

// Makes the freshly aligned cache the front one and the old front the next write target. With a
// single shared cache, or none, there is nothing to exchange and the call does nothing.
void ZDataInput::SwapReferenceCaches()
{
    QWriteLocker lock(&mLock);
    if (mFrontCache == nullptr || mWriteTarget == nullptr || mFrontCache == mWriteTarget) {
        return;
    }
    // Pending rows belong to the present write target, so they go in before the exchange;
    // ResetCaches would otherwise discard them.
    _FlushWriteCache();
    std::swap(mFrontCache, mWriteTarget);
    // Empties the former front cache, which is the write target by now, and sets the alignment
    // back to its start.
    ResetCaches();
}

// Drops the aligned rows after keepIndex, or all of them for -1. Any other negative value becomes
// a huge number in the cast and so trims nothing.
uint32_t ZDataInput::TrimReferenceCache(int32_t keepIndex)
{
    QWriteLocker lock(&mLock);
    if (mWriteTarget == nullptr) {
        return DataErrorCode::NoError;
    }
    mCurrentSourceIndex = -1;
    const uint32_t n = mWriteTarget->GetCount();
    uint32_t first = 0;
    if (keepIndex != -1) {
        // Testing n == 0 first matters, since n - 1 would wrap round for an empty cache.
        if (n == 0 || static_cast<uint32_t>(keepIndex) >= n - 1) {
            return DataErrorCode::NoError;
        }
        first = static_cast<uint32_t>(keepIndex) + 1;
    }
    if (n == 0 || first > n - 1) {
        return DataErrorCode::NoError;
    }
    // Pending rows follow the stored ones, so they are written first and deleted with the rest; a
    // later flush would otherwise append them behind the kept row. For this reason the last index
    // is read only after the flush. With keepIndex 4, 10 stored rows and 3 pending, the count
    // becomes 13, rows 5 to 12 go and 5 remain.
    _FlushWriteCache();
    const uint32_t last = mWriteTarget->GetCount() - 1;
    const uint32_t code =
        first <= last ? mWriteTarget->DeleteRange(first, last) : uint32_t(DataErrorCode::NoError);
    // Taken from the count, not from keepIndex, so it matches what the target holds even if the
    // deletion failed. With 5 rows left it is 4, with none it is -1.
    mLastAlignedIndex = static_cast<int32_t>(mWriteTarget->GetCount()) - 1;
    return code;
}

// Takes no lock itself: the caller must hold mLock for writing, and ResetCachesLocked is the entry
// for callers that do not. Clearing mFlushErrorReported lets the next run log a flush error again.
void ZDataInput::ResetCaches()
{
    if (mWriteTarget != nullptr) {
        mWriteTarget->Clear();
    }
    mFlushErrorReported = false;
    mLastAlignedIndex = -1;
    DiscardCachedValuesUnlocked();
}

void ZDataInput::ResetCachesLocked()
{
    QWriteLocker lock(&mLock);
    ResetCaches();
}

// Throws away the pending aligned rows as well as the read window, so rows that are to be kept
// must be flushed before this is called.
void ZDataInput::DiscardCachedValuesUnlocked()
{
    mWriteCache.clear();
    ClearReadWindow();
}

void ZDataInput::ClearReadWindow()
{
    // The write cache stays: its rows were aligned already, a failed read must not lose them.
    mReadValues.clear();
    mReadIndependentValues.clear();
    mWindowRises = false;
    mReadCacheStart = -1;
    // The remembered first and last times go with the window, so ReadFirstIndependentValue and
    // ReadLastIndependentValue fetch them again. An ordinary refill of the window leaves them in
    // place.
    mFirstIndependentValue.Clear();
    mLastIndependentValue.Clear();
}

void ZDataInput::DiscardCachedValues()
{
    QWriteLocker lock(&mLock);
    DiscardCachedValuesUnlocked();
}

// ---- write cache ----

bool ZDataInput::FlushFullWriteCache(uint32_t& code)
{
    // The result tells only whether there was a target to flush into. A failed append still
    // returns true, with its error in code, so callers must look at both.
    QWriteLocker lock(&mLock);
    if (mWriteTarget == nullptr) {
        // Nothing to flush into: the cache stays bounded and the value is refused.
        code = DataErrorCode::InvalidOperation;
        return false;
    }
    code = _FlushWriteCache();
    return true;
}

uint32_t ZDataInput::FlushWriteCache()
{
    QWriteLocker lock(&mLock);
    return _FlushWriteCache();
}

// Expects mLock held for writing. Without a target the pending rows stay where they are and
// NoError is returned, which is why FlushFullWriteCache tests for the target itself.
uint32_t ZDataInput::_FlushWriteCache()
{
    if (mWriteTarget == nullptr || mWriteCache.empty()) {
        return DataErrorCode::NoError;
    }
    const uint32_t code = mWriteTarget->AppendValues(mWriteCache);
    // Emptied whether or not the append worked, so a failing target cannot make the batch grow
    // without end.
    mWriteCache.clear();
    if (code != DataErrorCode::NoError) {
        // Only the first failure is logged; the flag stays set until ResetCaches, so a long run of
        // failing flushes does not flood the log.
        if (!mFlushErrorReported) {
            qDebug().noquote() << QStringLiteral("ZDataInput::_FlushWriteCache failed to write to storage "
                                                 "buffer: error = %1(%2)")
                                      .arg(ErrorName(code))
                                      .arg(code);
            mFlushErrorReported = true;
        }
        // The dropped values were never aligned: alignment resumes after what the target holds.
        mLastAlignedIndex = static_cast<int32_t>(mWriteTarget->GetCount()) - 1;
    }
    return code;
}

// Counts rows already in the write target, not those pending in mWriteCache. The inner block
// releases the lock before GetCount is called for an input without caches.
uint32_t ZDataInput::GetCachedCount() const
{
    {
        QReadLocker lock(&mLock);
        if (mWriteTarget != nullptr) {
            return mWriteTarget->GetCount();
        }
    }
    return GetCount();
}

// Without caches an index maps to itself. With them the answer is the position of the row that
// refers to the source index, or kNone if no stored row does.
uint32_t ZDataInput::MapSourceIndexToAligned(uint32_t sourceIndex) const
{
    QReadLocker lock(&mLock);
    if (mWriteTarget == nullptr) {
        return sourceIndex;
    }
    if (mWriteTarget->GetCount() == 0) {
        return kNone;
    }
    const int position = mWriteTarget->FindReferenceTo(sourceIndex);
    return position < 0 ? kNone : static_cast<uint32_t>(position);
}

uint32_t ZDataInput::MapAlignedIndexToSource(uint32_t alignedIndex, bool forward) const
{
    QReadLocker lock(&mLock);
    if (mWriteTarget == nullptr) {
        return alignedIndex;
    }
    const uint32_t count = mWriteTarget->GetCount();
    // Past the end there is nothing to find going forward, but going backward an earlier row may
    // still serve. With 5 rows and index 7, forward gives kNone, while backward passes 7 on to
    // NearestReference.
    if (alignedIndex >= count && (forward || count == 0)) {
        return kNone;
    }
    const int source = mWriteTarget->NearestReference(alignedIndex, forward);
    return source < 0 ? kNone : static_cast<uint32_t>(source);
}

// ---- read cache ----

namespace {

// Equal neighbours count as rising, so 1, 2, 2, 3 passes and 1, 3, 2 does not. An empty window
// passes too.
bool WindowRises(const std::vector<ZStoredValue>& times)
{
    double previous = -std::numeric_limits<double>::infinity();
    for (const ZStoredValue& t : times) {
        // Present, real and without an unusable flag, as the comparisons need; a NaN fails too.
        const bool usable =
            !t.IsEmpty() && !t.IsImaginary() && (t.GetAttribute() & ZStoredValue::kUnusableMask) == 0;
        // Written as a negated >= because any comparison with NaN is false; a plain < would let
        // NaN through.
        if (!usable || !(t.GetValue() >= previous)) {
            return false;
        }
        previous = t.GetValue();
    }
    return true;
}

} // namespace

// Loads values and times for the same rows, beginning at the same start, so that one position
// serves both vectors. The values are kept as the reader gave them; conversion is done on the
// copies handed out.
uint32_t ZDataInput::FillReadCache(uint32_t index)
{
    const ZData::IDataRead* reader = Reader();
    if (reader == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    // The window begins kReadBack rows before the index, so that small steps backwards still hit
    // it. An index smaller than kReadBack starts the window at the index itself, which avoids an
    // unsigned wrap.
    const uint32_t start = index >= kReadBack ? index - kReadBack : index;
    uint32_t n = kReadCacheSize;
    uint32_t code = reader->GetValues(start, n, mReadValues);
    if (code != DataErrorCode::NoError) {
        // InvalidIndex does not clear the window here, while other errors do.
        // SearchValueAtIndependentCached clears it itself when its attempt to read ahead fails.
        if (code != DataErrorCode::InvalidIndex) {
            ClearReadWindow();
        }
        return code;
    }
    // The reader may return fewer rows than asked for, in n or in the vector; the smaller of the
    // two decides what counts as filled.
    mReadValues.resize(std::min<size_t>(n, mReadValues.size()));
    uint32_t m = n;
    code = reader->GetIndependentValues(start, m, mReadIndependentValues);
    if (code != DataErrorCode::NoError) {
        ClearReadWindow();
        return code;
    }
    mReadIndependentValues.resize(std::min<size_t>(m, mReadIndependentValues.size()));
    mWindowRises = WindowRises(mReadIndependentValues);
    mReadCacheStart = static_cast<int32_t>(start);
    return DataErrorCode::NoError;
}

// Serves the value from the window and refills that around the index on a miss. With the cache
// switched off it goes straight to GetValue.
uint32_t ZDataInput::ReadValueCached(uint32_t index, ZStoredValue& out)
{
    if (!mReadCacheEnabled) {
        return GetValue(index, out);
    }
    // The test against the start comes before the subtraction, which would wrap for an index in
    // front of the window. With a start of 100 and 50 values, indices 100 to 149 hit.
    if (mReadValues.empty() || mReadCacheStart < 0 || index < static_cast<uint32_t>(mReadCacheStart) ||
        index - static_cast<uint32_t>(mReadCacheStart) >= mReadValues.size()) {
        if (const uint32_t code = FillReadCache(index)) {
            return code;
        }
    }
    const uint32_t position = index - static_cast<uint32_t>(mReadCacheStart);
    // Checked again after a refill, because a window cut short by the end of the source may not
    // reach the wanted row, and the two vectors can differ in length.
    if (position >= mReadIndependentValues.size() || position >= mReadValues.size()) {
        return DataErrorCode::InvalidIndex;
    }
    out = mReadValues[position];
    // Only the copy is converted. Converting the stored value would apply the unit again at each
    // further read of the same row.
    mConverter.ConvertFromBaseUnit(out);
    return DataErrorCode::NoError;
}

uint32_t ZDataInput::ReadIndependentValueCached(uint32_t index, ZStoredValue& out)
{
    if (!mReadCacheEnabled) {
        return GetIndependentValue(index, out);
    }
    if (mReadValues.empty() || mReadCacheStart < 0 || index < static_cast<uint32_t>(mReadCacheStart) ||
        index - static_cast<uint32_t>(mReadCacheStart) >= mReadValues.size()) {
        if (const uint32_t code = FillReadCache(index)) {
            return code;
        }
    }
    const uint32_t position = index - static_cast<uint32_t>(mReadCacheStart);
    if (position >= mReadIndependentValues.size()) {
        return DataErrorCode::InvalidIndex;
    }
    out = mReadIndependentValues[position];
    return DataErrorCode::NoError;
}

// Looks for the row at exactly time x, in three stages: the present window, the one after it, then
// a search of the source. The converted value and the index are set on success; a time that is not
// stored gives ValueNotFound.
uint32_t ZDataInput::SearchValueAtIndependentCached(const ZStoredValue& x, int32_t& index, ZStoredValue& out)
{
    if (!mReadCacheEnabled) {
        int found = -1;
        const uint32_t code = GetValueAtIndependent(x, found, out);
        index = found;
        return code;
    }
    if (!mReadIndependentValues.empty() && x > mReadIndependentValues.back()) {
        // Alignment walks forwards: the next window usually holds the time, and reading it costs less
        // than a search of the whole source.
        const uint32_t next =
            static_cast<uint32_t>(mReadCacheStart) + static_cast<uint32_t>(mReadIndependentValues.size());
        // A failed read ahead, as at the end of the source, is not an error yet. The emptied
        // window makes the next test true and so leads to the full search.
        if (FillReadCache(next) != DataErrorCode::NoError) {
            ClearReadWindow();
        }
    }
    if (mReadIndependentValues.empty() || x < mReadIndependentValues.front() ||
        x > mReadIndependentValues.back()) {
        const ZData::IDataRead* reader = Reader();
        if (reader == nullptr) {
            return DataErrorCode::NoDataConnection;
        }
        // Ascending times are found by bisection, and the window is filled around a time that is not
        // stored too, so that the rows after it do not search again.
        int found = reader->FindIndex(x, false, false);
        // A negative result from FindIndex leads to a second lookup by GetValueAtIndependent,
        // which is wanted for the row number alone; the value is read from the window later.
        if (found < 0) {
            ZStoredValue ignored;
            if (const uint32_t code = reader->GetValueAtIndependent(x, found, ignored)) {
                return code;
            }
        }
        // If the second lookup succeeds but still leaves found negative, the window is filled from
        // row 0, since a cast of -1 would ask for the largest index.
        if (const uint32_t code = FillReadCache(static_cast<uint32_t>(std::max(found, 0)))) {
            return code;
        }
    }
    const auto it = mReadIndependentValues.begin() + static_cast<ptrdiff_t>(WindowLowerBound(x));
    // The lower bound is the first time not below x, so a later time there means x itself is not
    // stored. Among times 10, 20, 30, a search for 15 lands on 20 and is refused.
    if (it == mReadIndependentValues.end() || *it > x) {
        return DataErrorCode::ValueNotFound;
    }
    const size_t position = static_cast<size_t>(it - mReadIndependentValues.begin());
    if (position >= mReadValues.size()) {
        return DataErrorCode::ValueNotFound;
    }
    out = WindowCopy(mReadValues[position]);
    mConverter.ConvertFromBaseUnit(out);
    index = mReadCacheStart + static_cast<int32_t>(position);
    return DataErrorCode::NoError;
}

// Reads row 0 once and then answers from mFirstIndependentValue until ClearReadWindow empties it.
// An empty member means "not read yet"; with the cache off nothing is remembered.
uint32_t ZDataInput::ReadFirstIndependentValue(ZStoredValue& out)
{
    if (!mReadCacheEnabled || mFirstIndependentValue.IsEmpty()) {
        ZStoredValue value;
        if (const uint32_t code = GetIndependentValue(0, value)) {
            return code;
        }
        if (!mReadCacheEnabled) {
            out = value;
            return DataErrorCode::NoError;
        }
        mFirstIndependentValue = value;
    }
    out = WindowCopy(mFirstIndependentValue);
    return DataErrorCode::NoError;
}

// Works like ReadFirstIndependentValue, but the remembered value is not compared with the present
// count: rows appended to the source show up only after ClearReadWindow.
uint32_t ZDataInput::ReadLastIndependentValue(ZStoredValue& out)
{
    if (!mReadCacheEnabled || mLastIndependentValue.IsEmpty()) {
        const ZData::IDataRead* reader = Reader();
        if (reader == nullptr) {
            return DataErrorCode::NoDataConnection;
        }
        const uint32_t count = reader->GetCount();
        ZStoredValue value;
        if (const uint32_t code = reader->GetIndependentValue(count - 1, value)) {
            return code;
        }
        if (!mReadCacheEnabled) {
            out = value;
            return DataErrorCode::NoError;
        }
        mLastIndependentValue = value;
    }
    out = WindowCopy(mLastIndependentValue);
    return DataErrorCode::NoError;
}

// ---- guarded edits ----

uint32_t ZDataInput::GuardEdit(bool badIndex, bool checkSourceType) const
{
    if (badIndex) {
        return DataErrorCode::InvalidIndex;
    }
    if (!CanEdit()) {
        return DataErrorCode::NoDataConnection;
    }
    const int32_t type = SourceType();
    if (checkSourceType && (type == DataMeasSourceType::Time || type == DataMeasSourceType::Index)) {
        return DataErrorCode::InvalidOperation;
    }
    return DataErrorCode::NoError;
}

void ZDataInput::LogEditError(const char* text, uint32_t code, const QString& where) const
{
    qDebug().noquote() << QStringLiteral("%1, error(%2) = %3, %4")
                              .arg(QLatin1String(text))
                              .arg(code)
                              .arg(ErrorName(code), where);
}

namespace {

// Both ends are inclusive, so 3 to 3 is a valid single row while 5 to 2 is refused. The range is
// not compared with the row count here.
bool BadRange(uint32_t first, uint32_t last)
{
    return first == kNone || last == kNone || last < first;
}

QString Range(uint32_t first, uint32_t last)
{
    return QStringLiteral("begin index = %1, end index = %2").arg(first).arg(last);
}

} // namespace

// Runs edit only if GuardEdit raises no objection, and passes its code on unchanged. A refusal is
// returned without a log line; where is a callable so that its text is built only when the edit
// itself fails.
template <class Edit, class Where>
uint32_t ZDataInput::GuardedEdit(bool badIndex, bool checkSourceType, const char* text, Edit edit,
                                 Where where)
{
    if (const uint32_t refused = GuardEdit(badIndex, checkSourceType)) {
        return refused;
    }
    const uint32_t code = edit();
    if (code != DataErrorCode::NoError) {
        LogEditError(text, code, where());
    }
    return code;
}

namespace {

QString AtIndex(uint32_t index)
{
    return QStringLiteral("index = %1").arg(index);
}

QString BeforeIndex(uint32_t index)
{
    return QStringLiteral("beforeIndex = %1").arg(index);
}

} // namespace

uint32_t ZDataInput::SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                    const ZStoredValue& dependent)
{
    return GuardedEdit(
        index == kNone, true, "ZDataInput::SetDataAtIndex: Error adding/modifying data",
        [&] { return ZDataAdapter::SetDataAtIndex(index, independent, dependent); },
        [&] { return AtIndex(index); });
}

uint32_t ZDataInput::SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                          const ZStoredString& text)
{
    return GuardedEdit(
        index == kNone, true, "ZDataInput::SetDataAtIndex: Error adding/modifying string data",
        [&] { return ZDataAdapter::SetStringDataAtIndex(index, independent, text); },
        [&] { return AtIndex(index); });
}

uint32_t ZDataInput::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                       const ZStoredValue& dependent)
{
    return GuardedEdit(
        index == kNone, true, "ZDataInput::InsertDataAtIndex: Error inserting data",
        [&] { return ZDataAdapter::InsertDataAtIndex(index, independent, dependent); },
        [&] { return BeforeIndex(index); });
}

uint32_t ZDataInput::InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                             const ZStoredString& text)
{
    return GuardedEdit(
        index == kNone, true, "ZDataInput::InsertDataAtIndex: Error adding/modifying string data",
        [&] { return ZDataAdapter::InsertStringDataAtIndex(index, independent, text); },
        [&] { return BeforeIndex(index); });
}

uint32_t ZDataInput::ClearDataRangeAtIndex(uint32_t first, uint32_t last)
{
    return GuardedEdit(
        BadRange(first, last), true, "ZDataInput::ClearDataRangeAtIndex: Error clearing data range",
        [&] { return ZDataAdapter::ClearDataRangeAtIndex(first, last); }, [&] { return Range(first, last); });
}

// Passes id by reference to the ZDataAdapter call. When the guard refuses, that call is not made
// and id keeps the value it came with.
uint32_t ZDataInput::DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable)
{
    return GuardedEdit(
        BadRange(first, last), true, "ZDataInput::DeleteDataRangeAtIndex: Error deleting data range",
        [&] { return ZDataAdapter::DeleteData(id, first, last, undoable); },
        [&] { return Range(first, last); });
}

// There is no index to check, so badIndex is false; the edit permission and the source type are
// still tested.
uint32_t ZDataInput::RecoverDeletedDataBlock(const QUuid& id)
{
    return GuardedEdit(
        false, true, "ZDataInput::RecoverDeletedDataBlock: Error deleting data range",
        [&] { return ZDataAdapter::RecoverDeletedDataBlock(id); },
        [&] { return QStringLiteral("transaction ID = %1").arg(id.toString()); });
}

uint32_t ZDataInput::ExludeData(QUuid& id, uint32_t first, uint32_t last)
{
    return GuardedEdit(
        BadRange(first, last), true, "ZDataInput::ExludeData: Error excluding data range",
        [&] { return ZDataAdapter::ExcludeData(id, first, last); }, [&] { return Range(first, last); });
}

uint32_t ZDataInput::IncludeDataRange(QUuid& id, uint32_t first, uint32_t last)
{
    return GuardedEdit(
        BadRange(first, last), true, "ZDataInput::ExludeData: Error including data range",
        [&] { return ZDataAdapter::IncludeData(id, first, last); }, [&] { return Range(first, last); });
}

// Unlike the other edits it is also allowed on Time and Index sources, and an error from the
// ZDataAdapter call is returned without being logged.
uint32_t ZDataInput::RecoverExcludedData(const QUuid& id)
{
    if (const uint32_t refused = GuardEdit(false, false)) {
        return refused;
    }
    return ZDataAdapter::RecoverExcludedData(id);
}
