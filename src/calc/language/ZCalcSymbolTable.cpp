/*
 * Maps names to symbol records and deletes them, hands them over or walks through them. Find and
 * Insert enter records under their names, the Take methods give a record up alive, and Remove,
 * Clear and a replacing Insert delete through DeleteRecord. Next walks a snapshot of the entries,
 * and DeleteRecord notes what is deleted meanwhile so that the walk skips it. Find and Insert
 * enter no null record, so the loops use entries without a test.
 */
#include "calc/language/ZCalcSymbolTable.h"

#include "calc/language/ZCalcSymbol.h"

#include <cstdio>

namespace {
QByteArray KeyOf(const char* name)
{
    return QByteArray(name);
}

QByteArray KeyOf(const ZCalcSymbol* record)
{
    return QByteArray::fromStdString(record->mName);
}
} // namespace

void ZCalcSymbolTable::DeleteRecord(ZCalcSymbol* record)
{
    if (mPassActive)
        mDeletedDuringPass.insert(record);
    DeleteSymbol(record);
}

// Tries the key of the record's current name, then scans all entries, because the name may have
// changed since the record was entered or another record may hold that key.
ZCalcSymbolTable::Entries::iterator ZCalcSymbolTable::FindEntryOf(const ZCalcSymbol* record)
{
    auto it = mEntries.find(KeyOf(record));
    if (it != mEntries.end() && it.value() == record)
        return it;
    for (it = mEntries.begin(); it != mEntries.end(); ++it) {
        if (it.value() == record)
            return it;
    }
    return mEntries.end();
}

// Writes created only when it returns a record. An empty name never gets a new record.
ZCalcSymbol* ZCalcSymbolTable::Find(const char* name, bool create, bool& created)
{
    if (!name)
        return nullptr;
    const QByteArray key = KeyOf(name);
    auto it = mEntries.constFind(key);
    if (it != mEntries.constEnd()) {
        created = false;
        return it.value();
    }
    if (!create || key.isEmpty())
        return nullptr;
    ZCalcSymbol* record = CreateSymbol(name);
    mEntries.insert(key, record);
    created = true;
    return record;
}

ZCalcSymbol* ZCalcSymbolTable::Find(const char* name) const
{
    return name ? mEntries.value(KeyOf(name), nullptr) : nullptr;
}

ZCalcSymbol* ZCalcSymbolTable::Insert(ZCalcSymbol* record)
{
    if (!record || !record->HasName())
        return nullptr;
    const QByteArray key = KeyOf(record);
    auto it = mEntries.find(key);
    if (it != mEntries.end()) {
        if (it.value() == record)
            return record;
        ZCalcSymbol* previous = it.value();
        mEntries.erase(it);
        DeleteRecord(previous);
    }
    mEntries.insert(key, record);
    return record;
}

void ZCalcSymbolTable::Remove(ZCalcSymbol* record, bool freeAlways)
{
    if (!record)
        return;
    auto it = FindEntryOf(record);
    if (it != mEntries.end()) {
        mEntries.erase(it);
        DeleteRecord(record);
    } else if (freeAlways) {
        DeleteRecord(record);
    }
}

// The caller becomes responsible for the record. It is not noted as deleted, so a running pass can
// still return it.
ZCalcSymbol* ZCalcSymbolTable::Take(const char* name)
{
    if (!name)
        return nullptr;
    return mEntries.take(KeyOf(name));
}

ZCalcSymbol* ZCalcSymbolTable::TakeRecord(ZCalcSymbol* record)
{
    if (!record)
        return nullptr;
    auto it = FindEntryOf(record);
    if (it == mEntries.end())
        return nullptr;
    mEntries.erase(it);
    return record;
}

ZCalcSymbol* ZCalcSymbolTable::TakeBySourceId(const QUuid& id)
{
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
        if (it.value()->mSourceId == id) {
            ZCalcSymbol* record = it.value();
            mEntries.erase(it);
            return record;
        }
    }
    return nullptr;
}

void ZCalcSymbolTable::Clear()
{
    // Swapping first leaves the table empty before the first record is deleted.
    Entries entries;
    entries.swap(mEntries);
    for (ZCalcSymbol* record : qAsConst(entries))
        DeleteRecord(record);
}

// Null starts a pass; after that the caller hands back the record it got last, and any other
// pointer yields null. previous is only compared, not read, so that record may have been deleted
// in between. Records entered during the pass are not in the snapshot and are not visited.
ZCalcSymbol* ZCalcSymbolTable::Next(const ZCalcSymbol* previous)
{
    if (!previous) {
        mSnapshot = mEntries;
        mNext = mSnapshot.constBegin();
        mDeletedDuringPass.clear();
        mPassActive = true;
    } else if (!mPassActive || previous != mLastReturned) {
        return nullptr;
    }
    while (mNext != mSnapshot.constEnd() && mDeletedDuringPass.contains(mNext.value()))
        ++mNext;
    if (mNext == mSnapshot.constEnd()) {
        mPassActive = false;
        mLastReturned = nullptr;
        mSnapshot = Entries();
        mDeletedDuringPass.clear();
        return nullptr;
    }
    ZCalcSymbol* record = mNext.value();
    ++mNext;
    mLastReturned = record;
    return record;
}

void ZCalcSymbolTable::CollectSourceIds(QList<QUuid>& out) const
{
    for (const ZCalcSymbol* record : mEntries) {
        if (!record->mSourceId.isNull())
            out.append(record->mSourceId);
    }
}

int ZCalcSymbolTable::ListSymbols(int maximum) const
{
    // 0 stands for the current number of entries, and a negative maximum sets no limit. Nameless
    // entries count as visited but print no line: with a maximum of 5 and one nameless entry among
    // the first five, the result is 4.
    if (maximum == 0)
        maximum = mEntries.size();
    std::printf("Inside listSymbols; find up to %d symbols\n", maximum);
    int visited = 0;
    int lines = 0;
    for (const ZCalcSymbol* record : mEntries) {
        if (maximum >= 0 && visited >= maximum)
            break;
        ++visited;
        if (!record->HasName())
            continue;
        // The value is written without the C locale so that a decimal comma never creeps in.
        const QByteArray value = QByteArray::number(record->mValue, 'f', 6);
        std::printf("%3d: %s ( stype = %d, ftype = %d, value = %s ) ref:", lines, record->mName.c_str(),
                    static_cast<int>(record->mKind), static_cast<int>(record->mFunctionId),
                    value.constData());
        for (const ZCalcReferenceCell* cell = record->mReferences; cell; cell = cell->mNext)
            std::printf("%s ", cell->mSymbol ? cell->mSymbol->mName.c_str() : "");
        std::printf("\n");
        ++lines;
    }
    std::fflush(stdout);
    return lines;
}
