/*
 * Turns a data set into XML elements and back: attributes and symbol first, then one child element
 * per segment. Transaction records have their own pair of methods, which Save and Open do not
 * call. The helpers at the top set the reading policy, where a bad number becomes a fallback or 0
 * and does not stop the load. Open rebuilds the segment list under the write lock and leaves at
 * least one segment in it, with mCurrentSegment and mCompletedSegment both on the last one.
 * Deletion payloads call back into the storage-record methods of ZDataSet, so both directions
 * share one format for removed values.
 */
#include "data/sets/ZDataSet.h"

#include "core/xml/XmlAttributes.h"
#include "data/analysis/ZDataStats.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZIntervalCache.h"

#include <QDebug>
#include <QDomDocument>

#include <algorithm>
#include <climits>

namespace {

const QString kNameAttribute = QStringLiteral("Name");
const QString kIndVarTypeAttribute = QStringLiteral("DataSetIndVarType");
const QString kIdAttribute = QStringLiteral("DataSetID");
const QString kGroupNumberAttribute = QStringLiteral("DataGroupNumber");
const QString kGroupAttribute = QStringLiteral("DataGroup");
const QString kReadOnlyAttribute = QStringLiteral("DataSetReadOnly");
const QString kZeroOffsetAttribute = QStringLiteral("ZeroOffsetValue");
const QString kDeletedAttribute = QStringLiteral("DataHasBeenDeleted");
const QString kColorAttribute = QStringLiteral("RGBColor");
const QString kSymbolElement = QStringLiteral("DataSymbol");
const QString kSegmentElement = QStringLiteral("DataSegmentElement");
const QString kColorElement = QStringLiteral("Color");
const QString kStatisticsElement = QStringLiteral("Statistics");

const QString kRecordElement = QStringLiteral("TransactionRecord");
const QString kRecordTypeAttribute = QStringLiteral("TransactionRecordType");
const QString kRecordIdAttribute = QStringLiteral("TransactionRecordID");
const QString kDeletionElement = QStringLiteral("DeletionTransaction");
const QString kRestoreIndexAttribute = QStringLiteral("RestoreIndex");
const QString kRestoreCountAttribute = QStringLiteral("RestoreCount");
const QString kIndependentElement = QStringLiteral("IndependentStorageElement");
const QString kDependentElement = QStringLiteral("DependentStorageElement");
const QString kExclusionElement = QStringLiteral("ExclusionTransaction");
const QString kRecoveryElement = QStringLiteral("ExclusionRecoveryRecord");
const QString kRecoveryActionAttribute = QStringLiteral("RecoveryAction");
const QString kRecoveryBeginAttribute = QStringLiteral("RecoveryBeginIndex");
const QString kRecoveryEndAttribute = QStringLiteral("RecoveryEndIndex");
const QString kOffsetElement = QStringLiteral("OffsetTransaction");
const QString kDependentOffsetAttribute = QStringLiteral("CurrentDependentDataOffset");
const QString kIndependentOffsetAttribute = QStringLiteral("CurrentIndependentDataOffset");
const QString kStorageTypeAttribute = QStringLiteral("StorageType");
const QString kCacheCountAttribute = QStringLiteral("CacheDataCount");

// The storages of the segment made when an element holds none.
constexpr uint32_t kFallbackCapacity = 10;
constexpr double kFallbackEpsilon = 1e-9;

// An empty storage of the repository's factory: -1 a text cache, 1 a value cache.
IDataStorage* NewEmptyStorage(int code)
{
    return StorageFactory::CreateStorageCache(code, kFallbackCapacity, kFallbackEpsilon, false, false);
}

// A missing attribute gives the fallback; text that is not a number gives 0.
int32_t ReadInt(const QDomElement& element, const QString& name, int32_t fallback)
{
    if (!element.hasAttribute(name)) {
        return fallback;
    }
    int32_t value = 0;
    // The parser's return value decides, so whatever a failed parse leaves in value is not used.
    return XmlTextToInt(element.attribute(name), value) ? value : 0;
}

uint32_t ReadUInt(const QDomElement& element, const QString& name, uint32_t fallback)
{
    if (!element.hasAttribute(name)) {
        return fallback;
    }
    uint32_t value = 0;
    // The fallback covers absence only: RestoreCount is read with fallback 1, so a missing
    // attribute gives 1 while the text "abc" gives 0.
    return XmlTextToUInt(element.attribute(name), value) ? value : 0;
}

// Saves write the group number's 32-bit pattern unsigned; only the program's own negative numbers
// (the automatic run -2, the data timer -4) are read back from that form.
constexpr int64_t kLowestOwnGroupNumber = -4;
// Both bounds are inclusive, so -3 passes too. In saved form the accepted range runs from
// 4294967292 (-4) to 4294967294 (-2).
constexpr int64_t kHighestOwnGroupNumber = -2;

// "DataGroupNumber" as a signed 32-bit number; 0 (with a log line) for a number out of that range.
int32_t ReadGroupNumber(const QDomElement& element)
{
    if (!element.hasAttribute(kGroupNumberAttribute)) {
        return 0;
    }
    const QString text = element.attribute(kGroupNumberAttribute);
    // 64 bits hold the whole unsigned 32-bit range, so the range tests below see the number before
    // it is narrowed.
    int64_t value = 0;
    // Unsigned decimal: a signed text reads as 0, as any other text that is not a number.
    if (!XmlTextToInt64(text, value) || value < 0) {
        return 0;
    }
    // Undoes the unsigned form: 4294967294 minus 4294967296 gives -2, which is returned.
    // 4294967295 gives -1, which lies outside the bounds and falls through to the refusal below.
    if (value > INT32_MAX && value <= UINT32_MAX) {
        const int64_t negative = value - (int64_t(1) << 32);
        if (negative >= kLowestOwnGroupNumber && negative <= kHighestOwnGroupNumber) {
            return static_cast<int32_t>(negative);
        }
    }
    // Reached by wrapped numbers outside the accepted bounds and by anything above UINT32_MAX.
    // Without this test the cast at the end could turn a large number into a negative group.
    if (value > INT32_MAX) {
        qWarning().noquote()
            << QStringLiteral("ZDataSet: refused the group number \"%1\"; 0 takes its place").arg(text);
        return 0;
    }
    return static_cast<int32_t>(value);
}

// The null id for a missing or malformed id.
QUuid ReadId(const QDomElement& element, const QString& name)
{
    return QUuid(element.attribute(name));
}

// Callers with signed fields cast them first, so -2 is written as 4294967294 and the matching
// reader has to undo the wrap.
void WriteUInt(QDomElement& element, const QString& name, uint32_t value)
{
    element.setAttribute(name, QString::number(value));
}

// The child is attached while still empty. A QDomElement is a handle to shared node data, so what
// callers add to the returned copy still lands in the document.
QDomElement AppendChild(QDomElement& parent, const QString& name)
{
    QDomElement child = parent.ownerDocument().createElement(name);
    parent.appendChild(child);
    return child;
}

// Both series elements must be present. If either is missing the result is null and
// OpenTransactionRecords leaves the whole record out, so no deletion is listed with only one of
// its series.
std::unique_ptr<TransactionPayload> OpenDeletion(const QDomElement& payload)
{
    const QDomElement independent = payload.firstChildElement(kIndependentElement);
    const QDomElement dependent = payload.firstChildElement(kDependentElement);
    if (independent.isNull() || dependent.isNull()) {
        return nullptr;
    }
    auto deletion = std::make_unique<DeletionTransaction>();
    deletion->mRestoreIndex = ReadUInt(payload, kRestoreIndexAttribute, 0);
    deletion->mRestoreCount = ReadUInt(payload, kRestoreCountAttribute, 1);
    // The records must exist first, because OpenStorageRecord fills them by reference. A series of
    // unknown kind ends as kind -1 without a storage, and the deletion is still returned.
    deletion->mIndependent = std::make_unique<DeletedStorageRecord>();
    deletion->mDependent = std::make_unique<DeletedStorageRecord>();
    ZDataSet::OpenStorageRecord(independent, *deletion->mIndependent);
    ZDataSet::OpenStorageRecord(dependent, *deletion->mDependent);
    return deletion;
}

// Entries keep their document order. An element without usable entries gives an exclusion with an
// empty list, not null, so its record is still listed.
std::unique_ptr<TransactionPayload> OpenExclusion(const QDomElement& payload)
{
    auto exclusion = std::make_unique<ExclusionTransaction>();
    for (QDomElement entry = payload.firstChildElement(kRecoveryElement); !entry.isNull();
         entry = entry.nextSiblingElement(kRecoveryElement)) {
        ExclusionRecoveryRecord record;
        record.RecoveryAction = ReadInt(entry, kRecoveryActionAttribute, 0);
        // An action other than these two drops this entry alone; the entries around it are kept.
        if (record.RecoveryAction != ExclusionRecoveryRecord::Excluded &&
            record.RecoveryAction != ExclusionRecoveryRecord::Included) {
            continue;
        }
        // Reverses the cast made in SavePayload: an index of -1 is stored as 4294967295 and comes
        // back as -1 through the same 32 bits.
        record.RecoveryBeginIndex = static_cast<int32_t>(ReadUInt(entry, kRecoveryBeginAttribute, 0));
        record.RecoveryEndIndex = static_cast<int32_t>(ReadUInt(entry, kRecoveryEndAttribute, 0));
        exclusion->mEntries.push_back(record);
    }
    return exclusion;
}

// The attribute's name carries the series: whichever is present sets mDependent, and the dependent
// one wins if both are there. With neither the result is null and the record is left out.
std::unique_ptr<TransactionPayload> OpenOffset(const QDomElement& payload)
{
    auto offset = std::make_unique<OffsetTransaction>();
    if (payload.hasAttribute(kDependentOffsetAttribute)) {
        offset->mDependent = true;
        XmlTextToDouble(payload.attribute(kDependentOffsetAttribute), offset->mOffset);
    } else if (payload.hasAttribute(kIndependentOffsetAttribute)) {
        offset->mDependent = false;
        XmlTextToDouble(payload.attribute(kIndependentOffsetAttribute), offset->mOffset);
    } else {
        return nullptr;
    }
    return offset;
}

// Adds one child element named after the payload's type. A transaction with none of the three
// payloads adds nothing and still counts as saved. Only a deletion can give false, since its
// result comes from saving the storages.
bool SavePayload(QDomElement& record, const TransactionRecord& transaction)
{
    bool saved = true;
    if (const DeletionTransaction* deletion = transaction.AsDeletion()) {
        QDomElement payload = AppendChild(record, kDeletionElement);
        WriteUInt(payload, kRestoreIndexAttribute, deletion->mRestoreIndex);
        WriteUInt(payload, kRestoreCountAttribute, deletion->mRestoreCount);
        // A series that kept nothing is still written, so that the record reads back.
        const DeletedStorageRecord nothing;
        QDomElement independent = AppendChild(payload, kIndependentElement);
        saved = ZDataSet::SaveStorageRecord(independent,
                                            deletion->mIndependent ? *deletion->mIndependent : nothing);
        QDomElement dependent = AppendChild(payload, kDependentElement);
        // The call stands to the left of && so that the dependent element is written even when the
        // independent one failed.
        saved =
            ZDataSet::SaveStorageRecord(dependent, deletion->mDependent ? *deletion->mDependent : nothing) &&
            saved;
    } else if (const ExclusionTransaction* exclusion = transaction.AsExclusion()) {
        QDomElement payload = AppendChild(record, kExclusionElement);
        for (const ExclusionRecoveryRecord& entry : exclusion->mEntries) {
            QDomElement child = AppendChild(payload, kRecoveryElement);
            WriteIntAttribute(child, kRecoveryActionAttribute, entry.RecoveryAction);
            WriteUInt(child, kRecoveryBeginAttribute, static_cast<uint32_t>(entry.RecoveryBeginIndex));
            WriteUInt(child, kRecoveryEndAttribute, static_cast<uint32_t>(entry.RecoveryEndIndex));
        }
    } else if (const OffsetTransaction* offset = transaction.AsOffset()) {
        QDomElement payload = AppendChild(record, kOffsetElement);
        WriteDoubleAttribute(payload,
                             offset->mDependent ? kDependentOffsetAttribute : kIndependentOffsetAttribute,
                             offset->mOffset);
    }
    return saved;
}

} // namespace

// A null element gives false with nothing written. A segment that fails does not stop the loop:
// the remaining ones are still written and the result is false.
bool ZDataSet::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    SaveAttributes(element);
    bool saved = true;
    // The segment list must not change while its storages are written out.
    ZDataSetReadGuard guard(mLock);
    for (ZDataSegment* segment : mSegments) {
        QDomElement child = AppendChild(element, kSegmentElement);
        // The save comes first in the expression; the other way round, && would skip every segment
        // after the first failure.
        saved = segment->Save(child) && saved;
    }
    return saved;
}

// The old segments are dropped before the new ones are read, and only the first is set aside in
// case the element yields none. A null element runs through the same steps and returns false at
// the end, so false does not mean that the data set kept its former content.
bool ZDataSet::Open(const QDomElement& element)
{
    OpenAttributes(element);

    ZDataSetWriteGuard guard(mLock);
    // The spare frame buffer is owned while it is not listed.
    if (mCompletedSegment != nullptr &&
        std::find(mSegments.begin(), mSegments.end(), mCompletedSegment) == mSegments.end()) {
        delete mCompletedSegment;
    }
    // Both pointers are cleared before the listed segments are deleted, so neither is left on a
    // freed one.
    mCompletedSegment = nullptr;
    mCurrentSegment = nullptr;
    // Holds the old first segment until it is known whether the element yields any segment.
    std::unique_ptr<ZDataSegment> kept;
    if (!mSegments.empty()) {
        kept.reset(mSegments.front());
        for (size_t i = 1; i < mSegments.size(); ++i) {
            delete mSegments[i];
        }
        mSegments.clear();
    }

    // 64 bits wide, so adding a 32-bit count cannot wrap before the sum is compared with the
    // limit.
    uint64_t total = 0;
    for (QDomElement child = element.firstChildElement(kSegmentElement); !child.isNull();
         child = child.nextSiblingElement(kSegmentElement)) {
        // Owned here until the release at the end of the loop, so a segment refused by the limit
        // is freed on continue.
        auto segment = std::make_unique<ZDataSegment>(nullptr, nullptr, this);
        segment->Open(child);
        // Without a dependent element the segment is not dropped: it gets an empty value cache, so
        // the list holds no segment lacking that storage.
        if (segment->GetDependentStorage() == nullptr) {
            segment->SetDependentStorage(NewEmptyStorage(StorageFactoryCode::ValueCache));
        }
        // Computed storages take their count from the file alone; data-set indexes are 32-bit signed.
        const uint32_t count = segment->GetCount();
        if (total + count > kMaxValueCount) {
            qWarning().noquote() << QStringLiteral("ZDataSet::Open: refused a segment of %1 values after %2: "
                                                   "a data set holds at most %3")
                                        .arg(count)
                                        .arg(total)
                                        .arg(kMaxValueCount);
            // Only this segment is skipped and total stays as it was, so a smaller segment further
            // on can still fit.
            continue;
        }
        total += count;
        // A computed independent series follows the dependent count, as after every edit. One that
        // still cannot pair every value (missing, unreadable or cut short) gives way to the indexes.
        IDataStorage* independent = segment->GetIndependentStorage();
        if (independent != nullptr) {
            // With 100 dependent values, a series that still reports 80 after this call fails the
            // next test and is replaced by an index series of 100.
            independent->SetValueCount(count);
        }
        if (independent == nullptr || independent->GetCount() < count) {
            qWarning().noquote() << QStringLiteral("ZDataSet::Open: the independent series holds %1 of %2 "
                                                   "values; indexes take its place")
                                        .arg(independent != nullptr ? independent->GetCount() : 0)
                                        .arg(count);
            ZIndexCache* indexes = StorageFactory::CreateIndexCache();
            // The new index series is given the dependent count before it joins the segment, so
            // both series match when the segment is listed.
            indexes->SetValueCount(count);
            segment->SetIndependentStorage(indexes);
        }
        mSegments.push_back(segment.release());
    }
    // No segment was accepted. The old first one is emptied and reused if it has both storages,
    // otherwise a new one with two text caches is made. Either way the list is not empty when
    // back() is called below.
    if (mSegments.empty()) {
        if (kept && kept->GetDependentStorage() != nullptr && kept->GetIndependentStorage() != nullptr) {
            kept->Clear();
            mSegments.push_back(kept.release());
        } else {
            mSegments.push_back(CreateSegment(NewEmptyStorage(StorageFactoryCode::TextCache),
                                              NewEmptyStorage(StorageFactoryCode::TextCache)));
        }
    }
    // Frees the old first segment unless it went back into the list, in which case release() has
    // already emptied kept.
    kept.reset();
    mCurrentSegment = mSegments.back();
    // This pointer now refers to a listed segment, so the ownership test at the start of a later
    // Open will not delete it separately.
    mCompletedSegment = mCurrentSegment;
    RenumberSegments();

    const QDomElement statistics = element.firstChildElement(kStatisticsElement);
    // Without this element the present statistics stay. With it, a new object is filled first and
    // only then takes the place of the old one.
    if (!statistics.isNull()) {
        auto stats = std::make_unique<ZDataStats>();
        stats->Open(statistics);
        mStats = std::move(stats);
    }
    return !element.isNull();
}

void ZDataSet::SaveAttributes(QDomElement& element)
{
    if (element.isNull()) {
        return;
    }
    element.setAttribute(kNameAttribute, mName);
    WriteIntAttribute(element, kIndVarTypeAttribute, mIndVarType);
    element.setAttribute(kIdAttribute, mID.toString(QUuid::WithBraces));
    WriteUInt(element, kGroupNumberAttribute, static_cast<uint32_t>(mDataGroupNumber));
    WriteIntAttribute(element, kGroupAttribute, mDataGroup);
    WriteBoolAttribute(element, kReadOnlyAttribute, mReadOnly);
    WriteDoubleAttribute(element, kZeroOffsetAttribute, mZeroOffsetValue);
    WriteBoolAttribute(element, kDeletedAttribute, mDataHasBeenDeleted);
    // Added even when there is no symbol. OpenAttributes goes by the element's presence, so a set
    // saved without a symbol gets one when it is read.
    QDomElement symbol = AppendChild(element, kSymbolElement);
    if (HasSymbol()) {
        CopyOfSymbol().Save(symbol);
    }
}

// Name, id, group number, group and variable type are overwritten even when their attribute is
// missing, with an empty text, the null id or 0.
void ZDataSet::OpenAttributes(const QDomElement& element)
{
    mName = element.attribute(kNameAttribute);
    mID = ReadId(element, kIdAttribute);
    mDataGroupNumber = ReadGroupNumber(element);
    mDataGroup = ReadInt(element, kGroupAttribute, 0);
    mIndVarType = ReadInt(element, kIndVarTypeAttribute, 0);
    // An empty value leaves these as they are.
    ReadBoolAttribute(element, kReadOnlyAttribute, mReadOnly);
    ReadDoubleAttribute(element, kZeroOffsetAttribute, mZeroOffsetValue);
    ReadBoolAttribute(element, kDeletedAttribute, mDataHasBeenDeleted);

    const QDomElement symbol = element.firstChildElement(kSymbolElement);
    if (!symbol.isNull()) {
        // Works on a copy: the element is read on top of the present symbol or, without one, the
        // next default, and PutSymbol stores the finished result.
        ZDataSymbol opened = HasSymbol() ? CopyOfSymbol() : ZDataSymbol::CreateNextDefault();
        opened.Open(symbol);
        // Saved files never carry a colour of the data set itself, so the owner's colour wins.
        if (mOwner != nullptr && mOwner->GetUsePreferredColor() &&
            element.firstChildElement(kColorElement).isNull() && !element.hasAttribute(kColorAttribute)) {
            // Has to come after opened.Open, which could otherwise put the saved symbol's colour
            // back over the owner's.
            opened.SetColor(mOwner->GetNewDataSetColor());
        }
        PutSymbol(opened);
    }

    // Depends on the group just read, so it must follow that assignment. A set in kNoGroup does
    // not subscribe.
    if (mDataGroup != kNoGroup) {
        SubscribeToParameters();
    }
}

// Writes these two items in the same form as SaveAttributes, but neither name, id nor group.
void ZDataSet::SaveGroupNumberAndSymbol(QDomElement& element)
{
    if (element.isNull()) {
        return;
    }
    WriteUInt(element, kGroupNumberAttribute, static_cast<uint32_t>(mDataGroupNumber));
    QDomElement symbol = AppendChild(element, kSymbolElement);
    if (HasSymbol()) {
        CopyOfSymbol().Save(symbol);
    }
}

// Changes only the group number and the symbol: mDataGroup stays as it is and no subscription is
// made here.
void ZDataSet::OpenGroupNumberAndSymbol(const QDomElement& element)
{
    mDataGroupNumber = ReadGroupNumber(element);
    const QDomElement symbol = element.firstChildElement(kSymbolElement);
    if (!symbol.isNull()) {
        // Unlike OpenAttributes, this starts from the next default even if the set already has a
        // symbol, and applies no colour of the owner.
        ZDataSymbol opened = ZDataSymbol::CreateNextDefault();
        opened.Open(symbol);
        PutSymbol(opened);
    }
}

bool ZDataSet::SaveTransactionRecords(QDomElement& element) const
{
    return SaveTransactionRecords(element, mTransactions);
}

// Needs no data set of its own, so it can write any record list. Records go out in list order, and
// one that fails does not keep the later ones from being written.
bool ZDataSet::SaveTransactionRecords(QDomElement& element, const TransactionRecordList& records)
{
    if (element.isNull()) {
        return false;
    }
    bool saved = true;
    for (const auto& transaction : records) {
        QDomElement record = AppendChild(element, kRecordElement);
        // Reading picks the payload element by this number, while SavePayload names that element
        // after the payload itself. The two must agree for the record to be read back.
        WriteIntAttribute(record, kRecordTypeAttribute, transaction->mType);
        record.setAttribute(kRecordIdAttribute, transaction->mID.toString(QUuid::WithBraces));
        saved = SavePayload(record, *transaction) && saved;
    }
    return saved;
}

// Appends in document order and does not clear mTransactions first, so opening the same element
// twice lists its records twice.
void ZDataSet::OpenTransactionRecords(const QDomElement& element)
{
    for (QDomElement record = element.firstChildElement(kRecordElement); !record.isNull();
         record = record.nextSiblingElement(kRecordElement)) {
        const int32_t type = ReadInt(record, kRecordTypeAttribute, 0);
        const QUuid id = ReadId(record, kRecordIdAttribute);
        std::unique_ptr<TransactionPayload> payload;
        if (type == TransactionRecord::Deletion) {
            const QDomElement child = record.firstChildElement(kDeletionElement);
            payload = child.isNull() ? nullptr : OpenDeletion(child);
        } else if (type == TransactionRecord::Exclusion) {
            const QDomElement child = record.firstChildElement(kExclusionElement);
            payload = child.isNull() ? nullptr : OpenExclusion(child);
        } else if (type == TransactionRecord::Offset) {
            const QDomElement child = record.firstChildElement(kOffsetElement);
            payload = child.isNull() ? nullptr : OpenOffset(child);
        }
        // Null here stands for an unknown type, a missing payload element or a payload its helper
        // refused. Such a record is left out and the loop goes on.
        if (payload) {
            // The lock is taken for each record and covers only the append; the parsing is already
            // done by then.
            ZDataSetWriteGuard guard(mLock);
            mTransactions.push_back(std::make_unique<TransactionRecord>(type, id, std::move(payload)));
        }
    }
}

// The kind is written first, since it tells OpenStorageRecord what to build. Value caches and
// intervals leave the rest to their storage, and an index is described by its count alone. Other
// kinds, or a missing storage, write just the kind and count as saved.
bool ZDataSet::SaveStorageRecord(QDomElement& element, const DeletedStorageRecord& record)
{
    if (element.isNull()) {
        return false;
    }
    WriteIntAttribute(element, kStorageTypeAttribute, record.mKind);
    if ((record.mKind == StorageKind::ValueCache || record.mKind == StorageKind::Interval) &&
        record.mStorage) {
        return record.mStorage->Save(element);
    }
    if (record.mKind == StorageKind::Index) {
        WriteUInt(element, kCacheCountAttribute, record.mCount);
    }
    return true;
}

// Storage and count are reset before the kind is looked at, so nothing of the record's earlier
// content survives. The kind selects the concrete class, which must exist before its Open can fill
// it.
void ZDataSet::OpenStorageRecord(const QDomElement& element, DeletedStorageRecord& record)
{
    record.mKind = ReadInt(element, kStorageTypeAttribute, -1);
    record.mStorage.reset();
    record.mCount = 0;
    if (record.mKind == StorageKind::ValueCache) {
        record.mStorage = std::make_unique<ZDataCache>();
        record.mStorage->Open(element);
    } else if (record.mKind == StorageKind::Interval) {
        record.mStorage = std::make_unique<ZIntervalCache>();
        record.mStorage->Open(element);
    } else if (record.mKind == StorageKind::Index) {
        record.mCount = ReadUInt(element, kCacheCountAttribute, 0);
    } else {
        // Numbers of other kinds are folded into -1, the same value a missing attribute gives, so
        // a record without content has one form.
        record.mKind = -1;
    }
}
