#pragma once

#include <QHash>
#include <QList>
#include <QUuid>
#include <QByteArray>
#include <QSet>

struct ZCalcSymbol;

// Names of the calculation language mapped to their symbol records: exact byte comparison (case
// matters), at most one record per name. The table owns its records and deletes them when cleared.
class ZCalcSymbolTable
{
public:
    ZCalcSymbolTable() = default;
    ZCalcSymbolTable(const ZCalcSymbolTable&) = delete;
    ZCalcSymbolTable& operator=(const ZCalcSymbolTable&) = delete;
    ~ZCalcSymbolTable() { Clear(); }

    // The record entered under name; with create set a fresh record is entered when there is none.
    // created: true for a new record, false for a found one, untouched otherwise.
    ZCalcSymbol* Find(const char* name, bool create, bool& created);
    ZCalcSymbol* Find(const char* name) const;
    // Enters record under its own name, deleting a different record entered there first. Null, changing
    // nothing, for a null record or one without a name.
    ZCalcSymbol* Insert(ZCalcSymbol* record);
    // Takes record out and deletes it. The entry under its name is taken out only when it holds this very
    // record; another record of that name stays entered. Without an entry for it the record is deleted
    // only when freeAlways is set.
    void Remove(ZCalcSymbol* record, bool freeAlways);
    // Takes the entry out and hands its record to the caller; null when the name is absent.
    ZCalcSymbol* Take(const char* name);
    // Takes record out when it is the record entered under its name; null (nothing taken) otherwise.
    ZCalcSymbol* TakeRecord(ZCalcSymbol* record);
    // Takes out the first record, in iteration order, with that source id.
    ZCalcSymbol* TakeBySourceId(const QUuid& id);
    void Clear();
    int GetCount() const { return mEntries.size(); }

    // Iteration over a snapshot: null starts a pass; the record last returned gives the next one; any
    // other record gives null and leaves the pass where it is.
    ZCalcSymbol* Next(const ZCalcSymbol* previous);
    void CollectSourceIds(QList<QUuid>& out) const;
    // Prints the records to standard output; returns the number of lines printed.
    int ListSymbols(int maximum) const;

private:
    using Entries = QHash<QByteArray, ZCalcSymbol*>;
    Entries mEntries;
    Entries mSnapshot;
    Entries::const_iterator mNext;
    const ZCalcSymbol* mLastReturned = nullptr;
    bool mPassActive = false;
    // Records the table deleted during a pass: the pass skips them rather than hand out a freed record.
    QSet<const ZCalcSymbol*> mDeletedDuringPass;

    void DeleteRecord(ZCalcSymbol* record);
    // The entry that holds this very record, also one under a name the record no longer has.
    Entries::iterator FindEntryOf(const ZCalcSymbol* record);
};
