/*
 * Holds a stretch of a data set as two storages, dependent and independent, whose values belong
 * together by position. Callers use data-set indexes, which ToStorageIndex checks and turns into
 * storage positions by taking off mStartIndex. Paired edits change the dependent side first and
 * then the independent side; when the second step fails, the dependent side is put back, so that
 * both keep the same length. The shared templates hold this order and the undo, and the public
 * methods supply the storage calls as lambdas. Saving and opening handle the two sides as separate
 * child elements, each naming its storage kind.
 */
#include "data/sets/ZDataSegment.h"

#include "data/storage/ZDataCache.h"
#include "data/storage/ZEvaluationCache.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZModelRangeCache.h"
#include "data/storage/ZParameterReferenceCache.h"
#include "data/storage/ZRunReferenceCache.h"
#include "data/storage/ZStringCache.h"

#include <QDebug>

#include <algorithm>

namespace {

const QString kDependentElement = QStringLiteral("DependentStorageElement");
const QString kIndependentElement = QStringLiteral("IndependentStorageElement");
const QString kStorageTypeAttribute = QStringLiteral("StorageType");
const QString kCacheStorageTypeAttribute = QStringLiteral("DataCacheStorageType");
// Written by parameter reference caches only; both reference kinds share the storage kind.
const QString kParameterSourceTypeAttribute = QStringLiteral("DataMeasSourceType");

// Cuts a storage back to the count it had before a failed step grew it.
void CutBackTo(IDataStorage& storage, uint32_t oldCount)
{
    // DeleteRange includes both ends: going back from 10 values to 7 deletes 7 to 9. This undoes
    // growth at the end only, not values inserted further in or overwritten.
    const uint32_t count = storage.GetCount();
    if (count > oldCount) {
        storage.DeleteRange(oldCount, count - 1);
    }
}

// One saved value of the dependent side: a text for text storages, else a value.
struct SavedValue
{
    ZStoredValue value;
    ZStoredString text;
};

// Fills just the member that fits the storage. ReplaceSaved and InsertSaved make the same choice,
// so a saved value has to go back into the storage it was read from.
void ReadSaved(const IDataStorage& storage, uint32_t i, SavedValue& saved)
{
    if (storage.IsTextStorage()) {
        storage.GetText(i, saved.text);
    } else {
        storage.GetValue(i, saved.value);
    }
}

void ReplaceSaved(IDataStorage& storage, uint32_t i, const SavedValue& saved)
{
    if (storage.IsTextStorage()) {
        storage.ReplaceText(i, saved.text);
    } else {
        storage.ReplaceValue(i, saved.value);
    }
}

// Undoes a deletion, as ReplaceSaved undoes a replacement. Both have the same signature so that
// ChangeOne can take either one as its undo step.
void InsertSaved(IDataStorage& storage, uint32_t i, const SavedValue& saved)
{
    if (storage.IsTextStorage()) {
        storage.InsertText(i, saved.text);
    } else {
        storage.InsertValue(i, saved.value);
    }
}

// A storage for a saved kind; a kind this program cannot make gives an empty value cache, so that a
// segment never lacks a storage.
IDataStorage* MakeStorage(const QDomElement& element, bool dependent)
{
    // A missing or non-numeric kind leaves ok false and ends at the warning, just like an unknown
    // number.
    bool ok = false;
    const int kind = element.attribute(kStorageTypeAttribute).toInt(&ok);
    if (ok) {
        switch (kind) {
        case StorageKind::ValueCache:
            // A value cache kind can stand for two classes, so the second attribute decides
            // whether the texts or the plain values are read.
            if (element.attribute(kCacheStorageTypeAttribute).toInt() == StorageFactoryCode::TextCache) {
                return new ZStringCache();
            }
            return new ZDataCache();
        case StorageKind::Interval:
            return new ZIntervalCache();
        case StorageKind::ModelRange:
            return new ZModelRangeCache();
        case StorageKind::Index:
            return new ZIndexCache();
        case StorageKind::Text:
            return new ZStringCache();
        case StorageKind::Evaluation:
            // Without its expression until the calculated measurement replaces the segment.
            if (dependent) {
                return new ZEvaluationCache();
            }
            break;
        case StorageKind::ParameterReference:
            if (dependent) {
                // Only the presence of the attribute counts here, not its value.
                if (element.hasAttribute(kParameterSourceTypeAttribute)) {
                    return new ZParameterReferenceCache();
                }
                return new ZRunReferenceCache();
            }
            break;
        default:
            break;
        }
    }
    qWarning().noquote() << QStringLiteral("ZDataSegment::Open: the %1 storage kind \"%2\" cannot be read; "
                                           "the side starts empty")
                                .arg(dependent ? QStringLiteral("dependent") : QStringLiteral("independent"),
                                     element.attribute(kStorageTypeAttribute));
    // Null makes Open put an empty value cache in place and report failure.
    return nullptr;
}

} // namespace

// Takes ownership of both storages. The two cache pointers refer to the same objects and own
// nothing; they are null when the storage is of another class or absent.
ZDataSegment::ZDataSegment(IDataStorage* dependent, IDataStorage* independent, ZDataSegmentOwner* owner)
    : mDependent(dependent), mIndependent(independent), mDependentCache(dynamic_cast<ZDataCache*>(dependent)),
      mIndependentCache(dynamic_cast<ZDataCache*>(independent)), mOwner(owner)
{
}

ZDataSegment::~ZDataSegment() = default;

// Deletes the storage held so far. The cache pointer has to be set along with it, or it would go
// on pointing at the deleted object.
void ZDataSegment::SetDependentStorage(IDataStorage* storage)
{
    mDependent.reset(storage);
    mDependentCache = dynamic_cast<ZDataCache*>(storage);
}

void ZDataSegment::SetIndependentStorage(IDataStorage* storage)
{
    mIndependent.reset(storage);
    mIndependentCache = dynamic_cast<ZDataCache*>(storage);
}

// The index of the last value, not one past it: a start of 100 with 5 values gives 104. A segment
// that is empty or has no start yet gives -1, so callers must test for that before using the
// result as an index.
int32_t ZDataSegment::GetEndIndex() const
{
    if (!mDependent) {
        qDebug() << "ZDataSegment::GetEndIndex: No Dependent Cache Found";
        return -1;
    }
    const uint32_t count = mDependent->GetCount();
    if (mStartIndex == -1 || count == 0) {
        return -1;
    }
    return mStartIndex + static_cast<int32_t>(count) - 1;
}

// With a start of 100 and 5 values, index 103 becomes 3. Index 105 is refused when upToEnd is
// true, as reads and single changes need an existing value, but becomes 5 when it is false, so
// that inserts and block writes can begin at or past the end.
uint32_t ZDataSegment::ToStorageIndex(uint32_t index, bool upToEnd, uint32_t& i) const
{
    if (!mDependent || !mIndependent) {
        return DataErrorCode::UnitializedStorage;
    }
    // The sign is tested first because casting a start of -1 to unsigned would turn it into a huge
    // number.
    if (mStartIndex < 0 || index < static_cast<uint32_t>(mStartIndex)) {
        return DataErrorCode::InvalidIndex;
    }
    i = index - static_cast<uint32_t>(mStartIndex);
    if (upToEnd && i >= mDependent->GetCount()) {
        return DataErrorCode::InvalidIndex;
    }
    return DataErrorCode::NoError;
}

// Runs the read only for a valid position, so a bad index leaves the caller's output untouched.
// The position is checked against the dependent count even for independent reads, which relies on
// both sides having the same length.
template <typename Read> uint32_t ZDataSegment::ReadAt(uint32_t index, Read read) const
{
    uint32_t i = 0;
    const uint32_t code = ToStorageIndex(index, true, i);
    return code != DataErrorCode::NoError ? code : read(i);
}

uint32_t ZDataSegment::GetData(uint32_t index, ZStoredValue& out) const
{
    return ReadAt(index, [&](uint32_t i) { return mDependent->GetValue(i, out); });
}

uint32_t ZDataSegment::GetText(uint32_t index, ZStoredString& out) const
{
    return ReadAt(index, [&](uint32_t i) { return mDependent->GetText(i, out); });
}

uint32_t ZDataSegment::GetValues(uint32_t index, int& n, std::vector<ZStoredValue>& out) const
{
    return ReadAt(index, [&](uint32_t i) { return mDependent->GetValues(i, n, out); });
}

uint32_t ZDataSegment::GetTexts(uint32_t index, int& n, std::vector<ZStoredString>& out) const
{
    return ReadAt(index, [&](uint32_t i) { return mDependent->GetTexts(i, n, out); });
}

uint32_t ZDataSegment::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return ReadAt(index, [&](uint32_t i) { return mIndependent->GetValue(i, out); });
}

uint32_t ZDataSegment::GetIndependentValues(uint32_t index, int& n, std::vector<ZStoredValue>& out) const
{
    return ReadAt(index, [&](uint32_t i) { return mIndependent->GetValues(i, n, out); });
}

uint32_t ZDataSegment::AreValuesEmpty(uint32_t index, int& n, bool& allEmpty) const
{
    return ReadAt(index, [&](uint32_t i) {
        std::vector<ZStoredValue> values;
        const uint32_t code = mDependent->GetValues(i, n, values);
        // all_of is true for an empty list, so a read that brings no values also reports allEmpty.
        // The returned code has to be looked at first; for an invalid index allEmpty is not set at
        // all.
        allEmpty =
            std::all_of(values.begin(), values.end(), [](const ZStoredValue& v) { return v.IsEmpty(); });
        return code;
    });
}

// Shared order of all appends: dependent side, then independent side. If 10 values were added to
// 50 and the independent side then fails, values 50 to 59 are deleted again. A failure of the
// dependent step returns at once, before the independent side is touched.
template <typename AppendDependent, typename AppendIndependent>
uint32_t ZDataSegment::AppendPair(AppendDependent appendDependent, AppendIndependent appendIndependent)
{
    if (!mDependent || !mIndependent) {
        return DataErrorCode::UnitializedStorage;
    }
    const uint32_t oldCount = mDependent->GetCount();
    uint32_t code = appendDependent();
    if (code != DataErrorCode::NoError) {
        return code;
    }
    code = appendIndependent();
    if (code != DataErrorCode::NoError) {
        CutBackTo(*mDependent, oldCount);
    }
    return code;
}

uint32_t ZDataSegment::AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent)
{
    return AppendPair([&] { return mDependent->AppendValue(dependent); },
                      [&] { return mIndependent->AppendValue(independent); });
}

uint32_t ZDataSegment::AppendText(const ZStoredValue& independent, const ZStoredString& dependent)
{
    return AppendPair([&] { return mDependent->AppendText(dependent); },
                      [&] { return mIndependent->AppendValue(independent); });
}

uint32_t ZDataSegment::AppendValues(const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent)
{
    return AppendPair([&] { return mDependent->AppendValues(dependent); },
                      [&] { return mIndependent->AppendValues(independent); });
}

uint32_t ZDataSegment::AppendTexts(const std::vector<ZStoredValue>& independent,
                                   const std::vector<ZStoredString>& dependent)
{
    // The independent values go along, so that both sides keep the same length.
    return AppendPair([&] { return mDependent->AppendTexts(dependent); },
                      [&] { return mIndependent->AppendValues(independent); });
}

// Reads both sides from one interleaved buffer in which each independent value comes right before
// its dependent one. For x0, y0, x1, y1 the independent side starts at x0 and the dependent side
// at y0, both with the same stride and count.
uint32_t ZDataSegment::AppendPairs(const double* first, const double* end, uint32_t n, int stride,
                                   uint32_t attributes)
{
    return AppendPair([&] { return mDependent->AppendDoubles(first + 1, end, n, stride, attributes); },
                      [&] { return mIndependent->AppendDoubles(first, end, n, stride, attributes); });
}

// The index may lie at the end or past it, in which case the storage fills the gap. The count n is
// used only for the undo and must match what insertDependent puts in.
template <typename InsertDependent, typename InsertIndependent>
uint32_t ZDataSegment::InsertPair(uint32_t index, uint32_t n, InsertDependent insertDependent,
                                  InsertIndependent insertIndependent)
{
    uint32_t i = 0;
    uint32_t code = ToStorageIndex(index, false, i);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // Both counts are needed for the undo, because a failed insert can leave filler on either
    // side.
    const uint32_t oldCount = mDependent->GetCount();
    const uint32_t oldIndependentCount = mIndependent->GetCount();
    code = insertDependent(i);
    if (code != DataErrorCode::NoError) {
        // Filler values that went in before the failure go again.
        CutBackTo(*mDependent, oldCount);
        return code;
    }
    code = insertIndependent(i);
    if (code != DataErrorCode::NoError) {
        // Exactly what went in: the inserted values, or the filler and values past the old end.
        if (i < oldCount) {
            mDependent->DeleteRange(i, i + n - 1);
        } else {
            CutBackTo(*mDependent, oldCount);
        }
        CutBackTo(*mIndependent, oldIndependentCount);
    }
    return code;
}

uint32_t ZDataSegment::InsertValue(uint32_t index, const ZStoredValue& independent,
                                   const ZStoredValue& dependent)
{
    return InsertPair(
        index, 1, [&](uint32_t i) { return mDependent->InsertValue(i, dependent); },
        [&](uint32_t i) { return mIndependent->InsertValue(i, independent); });
}

uint32_t ZDataSegment::InsertText(uint32_t index, const ZStoredValue& independent,
                                  const ZStoredString& dependent)
{
    return InsertPair(
        index, 1, [&](uint32_t i) { return mDependent->InsertText(i, dependent); },
        [&](uint32_t i) { return mIndependent->InsertValue(i, independent); });
}

uint32_t ZDataSegment::InsertValues(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent)
{
    // An empty block must stop here: with n of 0 the undo range i to i + n - 1 would end before it
    // begins, and at position 0 it would wrap to the largest unsigned number.
    if (dependent.empty()) {
        return DataErrorCode::NoError;
    }
    return InsertPair(
        index, static_cast<uint32_t>(dependent.size()),
        [&](uint32_t i) { return mDependent->InsertValues(i, dependent); },
        [&](uint32_t i) { return mIndependent->InsertValues(i, independent); });
}

// Shared frame for replacing or deleting one existing value. The undo step gets the value read
// before the change, and runs only when the dependent step succeeded and the independent one
// failed.
template <typename DependentStep, typename IndependentStep, typename Undo>
uint32_t ZDataSegment::ChangeOne(uint32_t index, DependentStep dependentStep, IndependentStep independentStep,
                                 Undo undo)
{
    uint32_t i = 0;
    uint32_t code = ToStorageIndex(index, true, i);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    SavedValue old;
    ReadSaved(*mDependent, i, old);
    code = dependentStep(i);
    if (code == DataErrorCode::NoError) {
        code = independentStep(i);
        if (code != DataErrorCode::NoError) {
            undo(*mDependent, i, old);
        }
    }
    // Done after success and failure alike, so that an independent storage that follows a set
    // count ends up as long as the dependent side.
    mIndependent->SetValueCount(mDependent->GetCount());
    return code;
}

template <typename ReplaceDependent>
uint32_t ZDataSegment::ReplacePair(uint32_t index, const ZStoredValue& independent, ReplaceDependent replace)
{
    return ChangeOne(
        index, replace, [&](uint32_t i) { return mIndependent->ReplaceValue(i, independent); }, ReplaceSaved);
}

uint32_t ZDataSegment::ReplaceValue(uint32_t index, const ZStoredValue& independent,
                                    const ZStoredValue& dependent)
{
    return ReplacePair(index, independent,
                       [&](uint32_t i) { return mDependent->ReplaceValue(i, dependent); });
}

uint32_t ZDataSegment::ReplaceText(uint32_t index, const ZStoredValue& independent,
                                   const ZStoredString& dependent)
{
    return ReplacePair(index, independent, [&](uint32_t i) { return mDependent->ReplaceText(i, dependent); });
}

// The block may begin within the values and run past the end, which makes the storage longer. The
// element type T picks the value or text overloads of ReadBlock and WriteBlock.
template <typename T>
uint32_t ZDataSegment::ReplaceBlock(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<T>& dependent)
{
    if (dependent.empty()) {
        return DataErrorCode::NoError;
    }
    uint32_t i = 0;
    uint32_t code = ToStorageIndex(index, false, i);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    const uint32_t oldCount = mDependent->GetCount();
    // A value cache takes a block over records it holds without fail, so the dependent side then
    // needs no copy of its old values to be undone.
    const bool independentHolds = mIndependentCache != nullptr &&
                                  static_cast<uint64_t>(i) + independent.size() <= mIndependent->GetCount();
    std::vector<T> old;
    // Old values are copied only if the block overwrites some and the independent step could still
    // fail. A block that starts at the old end needs just the cut to be undone.
    if (i < oldCount && !independentHolds) {
        int n = static_cast<int>(dependent.size());
        ReadBlock(i, n, old);
    }
    code = WriteBlock(i, dependent);
    if (code == DataErrorCode::NoError) {
        code = mIndependent->ReplaceValues(i, independent);
        if (code != DataErrorCode::NoError) {
            // Undone in two parts. With 10 old values, a block of 5 written at 8 makes the count
            // 13; cutting back deletes 10 to 12, and writing the old values restores 8 and 9.
            CutBackTo(*mDependent, oldCount);
            if (!old.empty()) {
                WriteBlock(i, old);
            }
        }
    }
    mIndependent->SetValueCount(mDependent->GetCount());
    return code;
}

// The ReadBlock and WriteBlock overloads let ReplaceBlock serve values and texts with one body, as
// the vector type selects the storage call at compile time.
void ZDataSegment::ReadBlock(uint32_t i, int& n, std::vector<ZStoredValue>& out) const
{
    mDependent->GetValues(i, n, out);
}

void ZDataSegment::ReadBlock(uint32_t i, int& n, std::vector<ZStoredString>& out) const
{
    mDependent->GetTexts(i, n, out);
}

uint32_t ZDataSegment::WriteBlock(uint32_t i, const std::vector<ZStoredValue>& values)
{
    return mDependent->ReplaceValues(i, values);
}

uint32_t ZDataSegment::WriteBlock(uint32_t i, const std::vector<ZStoredString>& texts)
{
    return mDependent->ReplaceTexts(i, texts);
}

uint32_t ZDataSegment::ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& independent,
                                     const std::vector<ZStoredValue>& dependent)
{
    return ReplaceBlock(index, independent, dependent);
}

uint32_t ZDataSegment::ReplaceTexts(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredString>& dependent)
{
    return ReplaceBlock(index, independent, dependent);
}

// Writes one side only, so the independent side must be able to follow. A block that ends within
// the present count keeps the lengths equal. If it makes 10 dependent values into 12 and the
// independent storage stays at 10 after SetValueCount, the answer is InvalidOperation. An empty
// block writes nothing but still brings the counts in line.
uint32_t ZDataSegment::ReplaceDependentValues(uint32_t index, const std::vector<ZStoredValue>& dependent)
{
    uint32_t i = 0;
    uint32_t code = ToStorageIndex(index, false, i);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    if (!dependent.empty()) {
        code = mDependent->ReplaceValues(i, dependent);
    }
    mIndependent->SetValueCount(mDependent->GetCount());
    if (mIndependent->GetCount() != mDependent->GetCount()) {
        return DataErrorCode::InvalidOperation;
    }
    return code;
}

// The undo inserts at the same position: deleting 6 from 5, 6, 7 moves 7 to position 1, and
// inserting 6 there pushes it back to 2.
uint32_t ZDataSegment::DeleteValue(uint32_t index)
{
    return ChangeOne(
        index, [&](uint32_t i) { return mDependent->DeleteValue(i); },
        [&](uint32_t i) { return mIndependent->DeleteValue(i); }, InsertSaved);
}

uint32_t ZDataSegment::DeleteRange(uint32_t first, uint32_t last)
{
    // Refused first, because the count j - i + 1 further down is unsigned and relies on the ends
    // being in order.
    if (last < first) {
        return DataErrorCode::InvalidIndex;
    }
    uint32_t i = 0;
    uint32_t j = 0;
    uint32_t code = ToStorageIndex(first, true, i);
    if (code == DataErrorCode::NoError) {
        code = ToStorageIndex(last, true, j);
    }
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // The dependent storage decides which of the two copies is filled, and the undo must use the
    // same one. The copy is taken before deleting, as the values can't be read afterwards.
    // Positions 3 to 5 give n = 3, and on failure these three go back in as one block at 3.
    const bool text = mDependent->IsTextStorage();
    std::vector<ZStoredValue> oldValues;
    std::vector<ZStoredString> oldTexts;
    int n = static_cast<int>(j - i + 1);
    if (text) {
        mDependent->GetTexts(i, n, oldTexts);
    } else {
        mDependent->GetValues(i, n, oldValues);
    }
    code = mDependent->DeleteRange(i, j);
    if (code == DataErrorCode::NoError) {
        code = mIndependent->DeleteRange(i, j);
        if (code != DataErrorCode::NoError) {
            if (text) {
                mDependent->InsertTexts(i, oldTexts);
            } else {
                mDependent->InsertValues(i, oldValues);
            }
        }
    }
    mIndependent->SetValueCount(mDependent->GetCount());
    return code;
}

// Marks are kept on the dependent side alone. Unlike the index of GetData, first is handed on
// without taking off mStartIndex, so it is a position within the storage. Include, HasExcludedIn
// and HasIncludedIn pass their positions on in the same way.
uint32_t ZDataSegment::Exclude(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes)
{
    return mDependent ? mDependent->Exclude(first, n, changes) : uint32_t(DataErrorCode::UnitializedStorage);
}

uint32_t ZDataSegment::Include(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes)
{
    return mDependent ? mDependent->Include(first, n, changes) : uint32_t(DataErrorCode::UnitializedStorage);
}

bool ZDataSegment::HasExcluded() const
{
    return mDependent && mDependent->HasExcluded();
}

bool ZDataSegment::HasExcludedIn(uint32_t first, uint32_t last) const
{
    return mDependent && mDependent->HasExcludedIn(first, last);
}

bool ZDataSegment::HasIncludedIn(uint32_t first, uint32_t last) const
{
    return mDependent && mDependent->HasIncludedIn(first, last);
}

// Gives the same value to both sides. It goes through AppendPair because the call can make a
// storage longer; the cut on failure has an effect only if the dependent side grew.
uint32_t ZDataSegment::SetLastValue(const ZStoredValue& value, bool preview)
{
    return AppendPair([&] { return mDependent->SetLastValue(value, preview); },
                      [&] { return mIndependent->SetLastValue(value, preview); });
}

// Touches neither side unless both exist. The independent side goes first, so whatever the
// dependent side writes to first and last is what the caller gets; RemovePreviewRun keeps the same
// order.
void ZDataSegment::ClearPreviewMarks(int& first, int& last)
{
    if (mDependent && mIndependent) {
        mIndependent->ClearPreviewMarks(first, last);
        mDependent->ClearPreviewMarks(first, last);
    }
}

void ZDataSegment::RemovePreviewRun(int& first, int& last)
{
    if (mDependent && mIndependent) {
        mIndependent->RemovePreviewRun(first, last);
        mDependent->RemovePreviewRun(first, last);
    }
}

// Empties the storages but keeps them and the start index, so the segment can be filled again.
// GetEndIndex answers -1 until then.
void ZDataSegment::Clear()
{
    if (mDependent) {
        mDependent->Clear();
    }
    if (mIndependent) {
        mIndependent->Clear();
    }
}

void ZDataSegment::SetDependentDataOffset(double offset)
{
    if (mDependent) {
        mDependent->SetDataOffsetValue(offset);
    }
}

void ZDataSegment::SetIndependentDataOffset(double offset)
{
    if (mIndependent) {
        mIndependent->SetDataOffsetValue(offset);
    }
}

bool ZDataSegment::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    bool ok = true;
    QDomDocument document = element.ownerDocument();
    const std::pair<const QString*, IDataStorage*> sides[] = {{&kDependentElement, mDependent.get()},
                                                              {&kIndependentElement, mIndependent.get()}};
    // The kind is written here and not by the storage, because MakeStorage needs it before there
    // is a storage to read the rest. A side without a storage is skipped and does not count as a
    // failure.
    for (const auto& side : sides) {
        if (side.second == nullptr) {
            continue;
        }
        QDomElement child = document.createElement(*side.first);
        child.setAttribute(kStorageTypeAttribute, side.second->GetStorageType());
        // The call stands left of the && so that the second side is still saved after the first
        // has failed.
        ok = side.second->Save(child) && ok;
        element.appendChild(child);
    }
    return ok;
}

// A side whose element is missing keeps the storage it has. A side that can't be made or read
// turns the result false, but the other side is still opened.
bool ZDataSegment::Open(const QDomElement& element)
{
    bool ok = true;
    const std::pair<const QString*, std::unique_ptr<IDataStorage>*> sides[] = {
        {&kDependentElement, &mDependent}, {&kIndependentElement, &mIndependent}};
    for (const auto& side : sides) {
        const QDomElement child = element.firstChildElement(*side.first);
        if (child.isNull()) {
            continue;
        }
        side.second->reset();
        // The addresses can be compared because the table above holds pointers to these same
        // constants. The answer tells MakeStorage whether the evaluation and reference kinds are
        // allowed.
        IDataStorage* storage = MakeStorage(child, side.first == &kDependentElement);
        if (storage == nullptr) {
            side.second->reset(new ZDataCache(false));
            ok = false;
            continue;
        }
        side.second->reset(storage);
        ok = storage->Open(child) && ok;
    }
    return ok;
}
