/*
 * Changes the points of a data set whose values lie in segments numbered one after another:
 * appending, inserting, modifying, replacing, clearing and deleting. The shorter overloads pass
 * false for the read-only flag to the full ones, which check their input and then hand the write
 * to a shared helper, often as a closure over the segment it lands in. The helper takes the write
 * lock, picks the segment, checks the room where the count can grow, and runs the write. Handlers
 * are told of changes, and storage errors are reported, only after the lock is released. Indexes
 * given to a segment's write methods count over the whole data set, not within the segment.
 */
#include "data/sets/ZDataSet.h"

#include "data/storage/ZDataCache.h"
#include "data/storage/ZIntervalCache.h"

#include <algorithm>
#include <climits>

using ZData::ZDataChangedEventArgs;

namespace {

// Range clears write at most this many values at a time.
constexpr uint32_t kClearChunk = 100000;

// A true ignoreReadOnly lets a write through even on a read-only set. The check comes before any
// lock is taken, so a refused write neither waits nor changes anything.
bool RefusesWrite(const ZDataSet& set, bool ignoreReadOnly)
{
    return !ignoreReadOnly && set.IsReadOnly();
}

// The old dependent entry as a value; a text series gives its text's number.
uint32_t ReadOld(const ZDataSegment& segment, uint32_t index, ZStoredValue& out)
{
    if (!segment.GetDependentStorage()->IsTextStorage()) {
        return segment.GetData(index, out);
    }
    // The number comes from the text itself, so the code returned is that of reading the text, not
    // of converting it.
    ZStoredString text;
    const uint32_t code = segment.GetText(index, text);
    out = ZStoredValue(text);
    return code;
}

// The old dependent entry as a text; a number is formatted.
uint32_t ReadOld(const ZDataSegment& segment, uint32_t index, ZStoredString& out)
{
    if (segment.GetDependentStorage()->IsTextStorage()) {
        return segment.GetText(index, out);
    }
    ZStoredValue value;
    const uint32_t code = segment.GetData(index, value);
    out = value;
    return code;
}

// The two overloads are picked by the type of the entry, as are those of ReadOld and Differs, so
// that Modification is written once for numbers and texts.
uint32_t Replace(ZDataSegment& segment, uint32_t index, const ZStoredValue& independent,
                 const ZStoredValue& value)
{
    return segment.ReplaceValue(index, independent, value);
}

uint32_t Replace(ZDataSegment& segment, uint32_t index, const ZStoredValue& independent,
                 const ZStoredString& text)
{
    return segment.ReplaceText(index, independent, text);
}

bool Differs(const ZStoredValue& a, const ZStoredValue& b)
{
    return a != b;
}

// Texts are compared as they read.
bool Differs(const ZStoredString& a, const ZStoredString& b)
{
    return a.GetText() != b.GetText();
}

// The modification of one point: the new pair is written over the old one, and a notice follows
// only when either of its values changed.
template <typename Entry>
std::function<uint32_t(ZDataSegment&, ZDataChangedEventArgs&)>
Modification(uint32_t index, const ZStoredValue& independent, const Entry& entry)
{
    // The closure holds the independent value and the entry by reference and only the index by
    // value. It must therefore run while the caller's arguments still exist, which holds because
    // EditPoint runs it before it returns.
    return [index, &independent, &entry](ZDataSegment& segment, ZDataChangedEventArgs& notice) {
        Entry oldEntry;
        ZStoredValue oldIndependent;
        // The old pair is read before the write overwrites it. If either read fails, nothing has
        // been written yet and the code goes back as it is.
        uint32_t code = ReadOld(segment, index, oldEntry);
        if (code == DataErrorCode::NoError) {
            code = segment.GetIndependentValue(index, oldIndependent);
        }
        if (code == DataErrorCode::NoError) {
            code = Replace(segment, index, independent, entry);
        }
        // Otherwise the kind stays Undefined, as EditPoint set it, and no notice goes out. Writing
        // (2, 5) over (2, 5) is silent, while (3, 5) over (2, 5) is told although the dependent
        // value is the same.
        if (code == DataErrorCode::NoError && (Differs(entry, oldEntry) || independent != oldIndependent)) {
            notice.ChangeKind = DataChangeKind::Modified;
        }
        return code;
    };
}

// Whether the dependent entry holds anything: a text series is asked for its text, since a word is
// no number and would look empty as a value.
uint32_t ReadOldPresence(const ZDataSegment& segment, uint32_t index, bool& present)
{
    // The flag is set even when the read fails, so a caller looks at the code before it uses the
    // flag.
    if (segment.GetDependentStorage()->IsTextStorage()) {
        ZStoredString text;
        const uint32_t code = segment.GetText(index, text);
        present = !text.IsEmpty();
        return code;
    }
    ZStoredValue value;
    const uint32_t code = segment.GetData(index, value);
    present = !value.IsEmpty();
    return code;
}

// Copies n values beginning at position from; from 3 and n 2 give the values at 3 and 4. The
// caller must keep from + n within the size, since nothing is checked here.
std::vector<ZStoredValue> Slice(const std::vector<ZStoredValue>& values, size_t from, size_t n)
{
    return std::vector<ZStoredValue>(values.begin() + static_cast<std::ptrdiff_t>(from),
                                     values.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The two series of a block move together, so a block must pair every value.
bool SameLength(const std::vector<ZStoredValue>& independent, const std::vector<ZStoredValue>& dependent)
{
    return independent.size() == dependent.size();
}

// Notices carry signed 32-bit indexes while the set counts in unsigned ones, so a larger index is
// capped: 3000000000 becomes 2147483647.
int32_t ToNoticeIndex(int64_t index)
{
    return static_cast<int32_t>(std::min<int64_t>(index, INT32_MAX));
}

} // namespace

uint32_t ZDataSet::SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                        const ZStoredString& text)
{
    return SetStringDataAtIndex(index, independent, text, false);
}

uint32_t ZDataSet::SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                  const ZStoredValue& dependent)
{
    return SetDataAtIndex(index, independent, dependent, false);
}

uint32_t ZDataSet::SetDataAtIndependentValue(const ZStoredValue& independent, const ZStoredValue& dependent)
{
    return SetDataAtIndependentValue(independent, dependent, false);
}

uint32_t ZDataSet::AppendStringValue(const ZStoredValue& independent, const ZStoredString& text)
{
    return AppendStringValue(independent, text, false);
}

uint32_t ZDataSet::AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent)
{
    return AppendValue(independent, dependent, false);
}

uint32_t ZDataSet::AppendData(const std::vector<ZStoredValue>& independent,
                              const std::vector<ZStoredValue>& dependent)
{
    return AppendData(independent, dependent, false);
}

uint32_t ZDataSet::InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                           const ZStoredString& text)
{
    return InsertStringDataAtIndex(index, independent, text, false);
}

uint32_t ZDataSet::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredValue& dependent)
{
    return InsertDataAtIndex(index, independent, dependent, false);
}

uint32_t ZDataSet::InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                          const std::vector<ZStoredValue>& dependent)
{
    return InsertDataBlockAtIndex(index, independent, dependent, false);
}

uint32_t ZDataSet::ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                           const ZStoredString& text)
{
    return ModifyStringDataAtIndex(index, independent, text, false);
}

uint32_t ZDataSet::ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredValue& dependent)
{
    return ModifyDataAtIndex(index, independent, dependent, false);
}

uint32_t ZDataSet::ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                               const std::vector<ZStoredValue>& dependent)
{
    // The first false leaves the old points behind the block in place; the second keeps the
    // read-only check on.
    return ReplaceDataBlock(index, independent, dependent, false, false);
}

uint32_t ZDataSet::ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent)
{
    // An empty independent list tells ReplaceDataBlock to write the dependent series alone.
    return ReplaceDataBlock(index, {}, dependent, false, false);
}

uint32_t ZDataSet::ClearDataAtIndex(uint32_t index)
{
    return ClearDataAtIndex(index, false);
}

uint32_t ZDataSet::ClearDataRangeAtIndex(uint32_t first, uint32_t last)
{
    return ClearDataRangeAtIndex(first, last, false);
}

// Asks for no read-only flag, so a caller that must honour it does so first, as ReplaceAllData
// does.
uint32_t ZDataSet::ClearData()
{
    ZDataSetWriteGuard guard(mLock);
    // Taken before the clear, since the count is lost afterwards. Five points give 4 and a notice
    // from 0 to 4; an empty set gives -1, for which no event is raised.
    const int64_t lastIndex = static_cast<int64_t>(GetValueCount(true)) - 1;
    ClearAllUnlocked();
    guard.Unlock();
    if (lastIndex != -1 && mDataSetClearedEvent.HasHandlers()) {
        ZDataChangedEventArgs args(0, ToNoticeIndex(lastIndex), DataChangeKind::Deleted);
        args.IsOwnerFinishing = IsOwnerFinishing();
        mDataSetClearedEvent.Raise(*this, args);
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataSet::DeleteDataAtIndex(uint32_t index)
{
    return DeleteDataAtIndex(index, false);
}

uint32_t ZDataSet::SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                        const ZStoredString& text, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    // Looked up under the read lock, which must be gone before the edit asks for the write lock.
    ZDataSetReadGuard guard(mLock);
    // An index that some segment covers is modified; any other goes to insertion, which also
    // handles indexes past the end.
    const bool held = FindSegment(index) != nullptr;
    guard.Unlock();
    return held ? ModifyStringDataAtIndex(index, independent, text, ignoreReadOnly)
                : InsertStringDataAtIndex(index, independent, text, ignoreReadOnly);
}

uint32_t ZDataSet::SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                  const ZStoredValue& dependent, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    ZDataSetReadGuard guard(mLock);
    // The same choice as for a text: modify where a segment covers the index, insert where none
    // does.
    const bool held = FindSegment(index) != nullptr;
    guard.Unlock();
    return held ? ModifyDataAtIndex(index, independent, dependent, ignoreReadOnly)
                : InsertDataAtIndex(index, independent, dependent, ignoreReadOnly);
}

// Turns an independent value into an index by a sorted search in the first segment's independent
// storage, then modifies the point there or inserts a new one. The values of that storage must be
// in sorted order for the position to mean anything.
uint32_t ZDataSet::SetDataAtIndependentValue(const ZStoredValue& independent, const ZStoredValue& dependent,
                                             bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    ZDataSetReadGuard guard(mLock);
    const ZDataSegment* first = FirstSegment();
    if (first == nullptr || first->GetIndependentStorage() == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    bool found = false;
    // On a hit this is the place of the value; otherwise it is where the value would have to go to
    // keep the order. A negative result means that the search failed.
    const int position = first->GetIndependentStorage()->FindSortedPosition(independent, found);
    // A negative start counts as 0, so that the sum below cannot fall under the position found.
    const int32_t start = std::max(first->GetStartIndex(), 0);
    // The read lock goes before the modification or insertion asks for the write lock.
    guard.Unlock();
    if (position < 0) {
        return DataErrorCode::StorageBufferError;
    }
    // The position counts within the segment and the index over the data set: start 10 and
    // position 4 give index 14.
    const uint32_t index = static_cast<uint32_t>(start + position);
    return found ? ModifyDataAtIndex(index, independent, dependent, ignoreReadOnly)
                 : InsertDataAtIndex(index, independent, dependent, ignoreReadOnly);
}

uint32_t ZDataSet::AppendStringValue(const ZStoredValue& independent, const ZStoredString& text,
                                     bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    // Appends add the set's independent offset before the value is stored, so offset 100 and value
    // 5 store 105. The inserts and modifications here pass the independent value on as given.
    const ZStoredValue x = ZStoredValue::AddScalar(independent, mIndependentOffset);
    return AppendToLastSegment(1, [&](ZDataSegment& segment) { return segment.AppendText(x, text); });
}

uint32_t ZDataSet::AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent,
                               bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    // The sum is a local that the closure captures by reference; AppendToLastSegment runs the
    // closure before it returns, so the reference stays valid.
    const ZStoredValue x = ZStoredValue::AddScalar(independent, mIndependentOffset);
    return AppendToLastSegment(1, [&](ZDataSegment& segment) { return segment.AppendValue(x, dependent); });
}

uint32_t ZDataSet::AppendData(const std::vector<ZStoredValue>& independent,
                              const std::vector<ZStoredValue>& dependent, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    // Checked before anything is written, so that an uneven block leaves both series as they were.
    if (!SameLength(independent, dependent)) {
        return DataErrorCode::InvalidOperation;
    }
    // A NaN offset is no zero: it is added too.
    if (mIndependentOffset == 0.0) {
        return AppendToLastSegment(dependent.size(), [&](ZDataSegment& segment) {
            return segment.AppendValues(independent, dependent);
        });
    }
    // The offset goes into a copy, because the caller's list must stay unchanged. Only a non-zero
    // offset costs this copy, and it is made before the write lock is taken.
    std::vector<ZStoredValue> shifted = independent;
    for (ZStoredValue& value : shifted) {
        value.AddInPlace(mIndependentOffset);
    }
    return AppendToLastSegment(
        dependent.size(), [&](ZDataSegment& segment) { return segment.AppendValues(shifted, dependent); });
}

uint32_t ZDataSet::InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                           const ZStoredString& text, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    // InsertPoint picks the segment and tells the handlers; the closure only says what is written.
    return InsertPoint(index,
                       [&](ZDataSegment& segment) { return segment.InsertText(index, independent, text); });
}

uint32_t ZDataSet::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredValue& dependent, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    return InsertPoint(
        index, [&](ZDataSegment& segment) { return segment.InsertValue(index, independent, dependent); });
}

uint32_t ZDataSet::InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                          const std::vector<ZStoredValue>& dependent, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    // An empty block succeeds without a notice, and this is tested before the lengths, so
    // independent values given without dependent ones are ignored here.
    if (dependent.empty()) {
        return DataErrorCode::NoError;
    }
    if (!SameLength(independent, dependent)) {
        return DataErrorCode::InvalidOperation;
    }
    ZDataSetWriteGuard guard(mLock);
    const int64_t k = static_cast<int64_t>(dependent.size());
    const int64_t n = GetValueCount(true);
    ZDataSegment* target = LastSegment();
    // True when the block lands before an existing point. The test of n comes first for an empty
    // set; at index n or beyond, the block goes to the last segment.
    const bool within = n > 0 && index <= n - 1;
    if (within) {
        // Searched from the back for the last segment that starts at or before the index: with
        // starts 0, 10 and 20, index 15 picks the one at 10. Segments with a negative start are
        // passed over.
        for (auto it = mSegments.rbegin(); it != mSegments.rend(); ++it) {
            if ((*it)->GetStartIndex() >= 0 && static_cast<uint32_t>((*it)->GetStartIndex()) <= index) {
                target = *it;
                break;
            }
        }
    }
    if (target == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    // A gap before the block counts too: 10 held values, index 15 and 3 new values need room for
    // 18, while index 4 needs 13.
    uint32_t code = CheckRoom(static_cast<uint64_t>(std::max<int64_t>(n, index)) + static_cast<uint64_t>(k));
    if (code == DataErrorCode::NoError) {
        code = target->InsertValues(index, independent, dependent);
    }
    // Runs after a failed insertion as well, and still under the lock.
    RemoveEmptySegments();
    guard.Unlock();
    if (code != DataErrorCode::NoError) {
        ReportStorageError(code);
        return code;
    }
    RecountReplayView();
    // The notice covers the new block alone: index 4 with 3 values tells 4 to 6. A block put
    // before existing points is told as Modified, not Inserted as for a single point.
    NotifyDataChanged(ToNoticeIndex(index), ToNoticeIndex(index + k - 1),
                      within ? DataChangeKind::Modified : DataChangeKind::Appended);
    return code;
}

uint32_t ZDataSet::ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                           const ZStoredString& text, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    return EditPoint(index, Modification(index, independent, text));
}

uint32_t ZDataSet::ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredValue& dependent, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    return EditPoint(index, Modification(index, independent, dependent));
}

uint32_t ZDataSet::ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                               const std::vector<ZStoredValue>& dependent, bool replaceTail,
                               bool ignoreReadOnly)
{
    // Both flags go through unchanged; replaceTail also drops the old points that lie behind the
    // new block.
    return ReplaceDataBlock(index, independent, dependent, replaceTail, ignoreReadOnly);
}

uint32_t ZDataSet::ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent,
                                        bool ignoreReadOnly)
{
    return ReplaceDataBlock(index, {}, dependent, false, ignoreReadOnly);
}

uint32_t ZDataSet::ClearDataAtIndex(uint32_t index, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    return EditPoint(index, [&](ZDataSegment& segment, ZDataChangedEventArgs& notice) {
        // Kept to see afterwards whether clearing made the segment shorter.
        const uint32_t before = segment.GetCount();
        bool present = false;
        // Asked before the write, which would blank the answer. A point that was already empty is
        // still written, but nobody is told.
        uint32_t code = ReadOldPresence(segment, index, present);
        if (code != DataErrorCode::NoError) {
            return code;
        }
        // The independent value is blanked together with the dependent one, in the form the
        // dependent storage keeps.
        code = segment.GetDependentStorage()->IsTextStorage()
                   ? segment.ReplaceText(index, ZStoredValue(), ZStoredString())
                   : segment.ReplaceValue(index, ZStoredValue(), ZStoredValue());
        if (code != DataErrorCode::NoError || !present) {
            return code;
        }
        // A value storage drops trailing empty values: then the points are gone, not blank.
        const uint32_t after = segment.GetCount();
        if (after >= before) {
            notice.ChangeKind = DataChangeKind::Modified;
        } else {
            const int64_t start = segment.GetStartIndex();
            notice.ChangeKind = DataChangeKind::Deleted;
            // The notice then names the points that are gone rather than the index asked for. A
            // segment from 10 that shrinks from 5 values to 3 tells 13 to 14.
            notice.FirstIndex = ToNoticeIndex(start + after);
            notice.LastIndex = ToNoticeIndex(start + before - 1);
        }
        return code;
    });
}

uint32_t ZDataSet::ClearDataRangeAtIndex(uint32_t first, uint32_t last, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    // Both ends are included, so first equal to last clears one point.
    if (last == UINT32_MAX || last < first) {
        return DataErrorCode::InvalidIndex;
    }
    ZDataSetWriteGuard guard(mLock);
    const uint32_t n = GetValueCount(true);
    // The test for 0 must come first, since n - 1 would wrap around for an empty set. Only first
    // has to be a held index; last may lie past the end, because each segment limits the writes to
    // its own end.
    if (n == 0 || first > n - 1) {
        return DataErrorCode::InvalidIndex;
    }
    const std::vector<ZDataSegment*> segments = CollectSegments(first, last);
    // The kind of the first covered segment decides how all of them are written.
    const bool text = !segments.empty() && segments.front()->GetDependentStorage()->IsTextStorage();
    uint32_t code = DataErrorCode::NoError;
    // The next index to clear. It runs on from one segment to the next and is not reset.
    int64_t h = first;
    for (ZDataSegment* segment : segments) {
        while (code == DataErrorCode::NoError && h <= last) {
            // Read afresh: a value storage may have dropped the trailing values just cleared.
            const int64_t end = std::min<int64_t>(last, segment->GetEndIndex());
            // This segment is done, or has shrunk below the position; the outer loop goes on with
            // the next one.
            if (h > end) {
                break;
            }
            // A stretch of 250000 values is written as 100000, 100000 and 50000, which bounds the
            // size of the empty lists made for each write.
            const auto chunk = static_cast<size_t>(std::min<int64_t>(end - h + 1, kClearChunk));
            const std::vector<ZStoredValue> empty(chunk);
            code = text ? segment->ReplaceTexts(static_cast<uint32_t>(h), empty,
                                                std::vector<ZStoredString>(chunk))
                        : segment->ReplaceValues(static_cast<uint32_t>(h), empty, empty);
            h += static_cast<int64_t>(chunk);
        }
        if (code != DataErrorCode::NoError || h > last) {
            break;
        }
    }
    RemoveEmptySegments();
    // Counted again under the lock, after the empty segments are gone, to compare with n below.
    const uint32_t count = GetValueCount(true);
    guard.Unlock();
    if (code != DataErrorCode::NoError) {
        return code;
    }
    RecountReplayView();
    // A smaller count shows that trailing points were dropped, which is told as Deleted; with an
    // equal count the points are only blank. The range told is the one asked for, capped to what a
    // notice can carry.
    NotifyDataChanged(ToNoticeIndex(first), ToNoticeIndex(last),
                      count != n ? DataChangeKind::Deleted : DataChangeKind::Modified);
    return code;
}

uint32_t ZDataSet::DeleteDataAtIndex(uint32_t index, bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    return EditPoint(index, [&](ZDataSegment& segment, ZDataChangedEventArgs& notice) {
        // The place within the segment, which the interval storage counts by: index 12 in a
        // segment from 10 gives 2. With 5 points held, the condition below is true for place 2 but
        // false for 0 and 4, since the first or last point can go without breaking the even steps.
        const uint32_t i = index - static_cast<uint32_t>(segment.GetStartIndex());
        // An interval axis cannot lose an inner point; as stored values the others keep theirs.
        uint32_t code = ConvertSegmentIntervals(
            segment, [i](const IDataStorage& interval) { return i != 0 && interval.GetCount() != i + 1; });
        if (code != DataErrorCode::NoError) {
            return code;
        }
        // Takes the index of the whole data set again, not the place computed above.
        code = segment.DeleteValue(index);
        if (code == DataErrorCode::NoError) {
            notice.ChangeKind = DataChangeKind::Deleted;
        }
        return code;
    });
}

uint32_t ZDataSet::ReplaceAllData(const std::vector<ZStoredValue>& independent,
                                  const std::vector<ZStoredValue>& dependent)
{
    // Refused before the clear, so that a read-only data set keeps its values.
    if (mReadOnly) {
        return DataErrorCode::DataIsReadOnly;
    }
    // Clearing and inserting each take the lock and tell their own handlers, so a handler of the
    // clear runs before the new values are in.
    ClearData();
    // With an empty dependent list this returns at once, and the set just stays cleared.
    return InsertDataBlockAtIndex(0, independent, dependent, false);
}

// Overwrites the values from index on, giving each covered segment its own part of the lists and
// the last covered one whatever remains, so that a block may run past the old end. An empty
// independent list writes the dependent series alone, which cannot be combined with replaceTail.
uint32_t ZDataSet::ReplaceDataBlock(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent, bool replaceTail,
                                    bool ignoreReadOnly)
{
    if (RefusesWrite(*this, ignoreReadOnly)) {
        return DataErrorCode::DataIsReadOnly;
    }
    // No values means no change, even with replaceTail: the old tail stays.
    if (dependent.empty()) {
        return DataErrorCode::NoError;
    }
    // Both series are cut into the same parts, so given independent values must pair up.
    if ((independent.empty() && replaceTail) ||
        (!independent.empty() && independent.size() != dependent.size())) {
        return DataErrorCode::InvalidOperation;
    }
    ZDataSetWriteGuard guard(mLock);
    const size_t k = dependent.size();
    const int64_t last = static_cast<int64_t>(index) + static_cast<int64_t>(k) - 1;
    // This is -1 for an empty set, so that no index counts as held below.
    const int64_t oldLast = static_cast<int64_t>(GetValueCount(true)) - 1;
    std::vector<ZDataSegment*> covered;
    int32_t kind = DataChangeKind::Appended;
    if (index <= oldLast) {
        // The end is worked out in 64 bits and capped, since the cast would otherwise wrap a
        // larger one round to a small index.
        covered = CollectSegments(index, static_cast<uint32_t>(std::min<int64_t>(last, UINT32_MAX - 1)));
        kind = DataChangeKind::Modified;
    }
    // A block that begins past the end covers no segment; the last one takes it whole.
    if (covered.empty() && LastSegment() != nullptr) {
        covered.push_back(LastSegment());
    }
    // The room needed is the highest index plus one: 10 held values and 5 new ones at index 8
    // reach index 12 and need 13. A block that ends before the old end needs no more than is held
    // now.
    uint32_t code = covered.empty() ? static_cast<uint32_t>(DataErrorCode::UnitializedStorage)
                                    : CheckRoom(static_cast<uint64_t>(std::max<int64_t>(last, oldLast) + 1));
    // Two positions move together: w is the index in the data set, o the place in the given lists.
    int64_t w = index;
    size_t o = 0;
    for (size_t s = 0; s < covered.size() && code == DataErrorCode::NoError && o < k; ++s) {
        ZDataSegment* segment = covered[s];
        const bool lastCovered = s + 1 == covered.size();
        // With segments 0 to 9 and 10 to 19, five values at index 8 give 9 - 8 + 1 = 2 to the
        // first, and the second takes the remaining 3.
        const int64_t part = lastCovered ? static_cast<int64_t>(k - o) : segment->GetEndIndex() - w + 1;
        // The segment ends before the write position, so it has no share in the block.
        if (part <= 0) {
            continue;
        }
        const auto p = static_cast<size_t>(std::min<int64_t>(part, static_cast<int64_t>(k - o)));
        // When one segment takes everything, the given lists are passed on as they are and no
        // slices are copied.
        const bool whole = o == 0 && p == k;
        const std::vector<ZStoredValue> dependentPart =
            whole ? std::vector<ZStoredValue>() : Slice(dependent, o, p);
        const std::vector<ZStoredValue>& dependentValues = whole ? dependent : dependentPart;
        if (independent.empty()) {
            code = segment->ReplaceDependentValues(static_cast<uint32_t>(w), dependentValues);
        } else if (whole) {
            code = segment->ReplaceValues(static_cast<uint32_t>(w), independent, dependentValues);
        } else {
            code =
                segment->ReplaceValues(static_cast<uint32_t>(w), Slice(independent, o, p), dependentValues);
        }
        w += static_cast<int64_t>(p);
        o += p;
    }
    int64_t reportedLast = last;
    // With 20 points, 3 values at index 5 end at 7; the points 8 to 19 are then deleted and the
    // notice runs from 5 to 19. Without replaceTail it runs from 5 to 7.
    if (replaceTail && code == DataErrorCode::NoError && last < oldLast) {
        // Each segment drops its own part of the old tail; all still count in the old numbering.
        for (ZDataSegment* segment :
             CollectSegments(static_cast<uint32_t>(last + 1), static_cast<uint32_t>(oldLast))) {
            // The old tail is cut to this segment: for a tail of 8 to 19, a segment 0 to 9 loses 8
            // and 9, and one from 10 to 19 loses all its points.
            const int64_t from = std::max<int64_t>(last + 1, segment->GetStartIndex());
            const int64_t to = std::min<int64_t>(oldLast, segment->GetEndIndex());
            if (from <= to) {
                code = segment->DeleteRange(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
            }
            if (code != DataErrorCode::NoError) {
                break;
            }
        }
        reportedLast = oldLast;
    }
    RemoveEmptySegments();
    guard.Unlock();
    if (code != DataErrorCode::NoError) {
        ReportStorageError(code);
        return code;
    }
    RecountReplayView();
    // Built here rather than through NotifyDataChanged, whose arguments are only the two indexes
    // and the kind, because a write of the dependent series alone must set its own flag.
    ZDataChangedEventArgs args(ToNoticeIndex(index), ToNoticeIndex(reportedLast), kind);
    args.IsOwnerFinishing = IsOwnerFinishing();
    args.IsDependentOffsetChange = independent.empty();
    RaiseDataChanged(args);
    return code;
}

// Runs the given write on the last segment and tells the handlers which indexes are new. The
// argument added must be the number of values the closure appends, since the room is checked with
// it beforehand.
uint32_t ZDataSet::AppendToLastSegment(uint64_t added, const SegmentWrite& append)
{
    ZDataSetWriteGuard guard(mLock);
    // The old count is also the index of the first value to be appended.
    const int64_t previous = GetValueCount(true);
    ZDataSegment* segment = LastSegment();
    if (segment == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    uint32_t code = CheckRoom(static_cast<uint64_t>(previous) + added);
    if (code == DataErrorCode::NoError) {
        code = append(*segment);
    }
    if (code != DataErrorCode::NoError) {
        guard.Unlock();
        ReportStorageError(code);
        return code;
    }
    // Read while the lock is held, since the segment may change once it is released.
    const int32_t end = segment->GetEndIndex();
    guard.Unlock();
    // An end below the old count means that nothing was added, and then nobody is told. From 10
    // values, 3 more give end 12 and a notice from 10 to 12.
    if (end != -1 && end >= previous) {
        NotifyDataChanged(ToNoticeIndex(previous), end, DataChangeKind::Appended);
    }
    return code;
}

uint32_t ZDataSet::InsertPoint(uint32_t index, const SegmentWrite& insert)
{
    ZDataSetWriteGuard guard(mLock);
    // Insertion accepts an index that no segment covers and falls back to the last segment, unlike
    // EditPoint, which refuses it.
    ZDataSegment* segment = FindSegment(index);
    if (segment == nullptr) {
        segment = LastSegment();
    }
    if (segment == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    // Kept for the room check and for comparison after the insertion. With 10 values held, index
    // 14 needs room for 15 and index 3 for 11.
    const int64_t previous = GetValueCount(true);
    // An index past the end pads with empty values up to it.
    uint32_t code = CheckRoom(static_cast<uint64_t>(std::max<int64_t>(previous, index)) + 1);
    if (code == DataErrorCode::NoError) {
        code = insert(*segment);
    }
    if (code != DataErrorCode::NoError) {
        guard.Unlock();
        ReportStorageError(code);
        return code;
    }
    // A point put into an inner segment shifts the start of those behind it, so they are numbered
    // anew before the count is taken and the lock released.
    RenumberSegments();
    const int64_t n = GetValueCount(true);
    guard.Unlock();
    RecountReplayView();
    // The count of the whole data set, so that a text inserted into an inner segment is seen too.
    if (n > previous) {
        NotifyDataChanged(ToNoticeIndex(index), ToNoticeIndex(index),
                          n == static_cast<int64_t>(index) + 1 ? DataChangeKind::Appended
                                                               : DataChangeKind::Inserted);
    }
    return code;
}

// Runs an edit on the segment that holds the index, for modifying, clearing and deleting alike.
// The edit reports through the notice what it changed, and a failure returns its code without a
// notice.
uint32_t ZDataSet::EditPoint(uint32_t index, const PointEdit& edit)
{
    ZDataSetWriteGuard guard(mLock);
    ZDataSegment* segment = FindSegment(index);
    if (segment == nullptr) {
        return DataErrorCode::InvalidIndex;
    }
    // Undefined stands for no change: an edit sets the kind only when there is something to tell.
    // It may also move the two indexes, as clearing does when trailing points vanish.
    ZDataChangedEventArgs notice(ToNoticeIndex(index), ToNoticeIndex(index), DataChangeKind::Undefined);
    const uint32_t code = edit(*segment, notice);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // A deletion or a dropped tail shortens the segment, so the ones behind it must get new starts
    // before others can take the lock.
    RenumberSegments();
    guard.Unlock();
    RecountReplayView();
    if (notice.ChangeKind != DataChangeKind::Undefined) {
        NotifyDataChanged(notice.FirstIndex, notice.LastIndex, notice.ChangeKind);
    }
    return code;
}
