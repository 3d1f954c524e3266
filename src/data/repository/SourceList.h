#pragma once

#include "data/api/IDataSource.h"

#include <QHash>
#include <QList>
#include <QUuid>
#include <QVarLengthArray>

#include <cstdint>
#include <mutex>

// The repository's sources in registration order, with an index by EUID beside them, so that finding
// a source by its EUID does not walk every other one. Read and changed like the list it wraps.
class SourceList
{
public:
    using Items = QList<ZData::IDataSource*>;
    using Matches = QVarLengthArray<ZData::IDataSource*, 2>;

    SourceList() = default;
    SourceList(const SourceList&) = delete;
    SourceList& operator=(const SourceList&) = delete;

    operator const Items&() const { return mItems; }
    Items::const_iterator begin() const { return mItems.cbegin(); }
    Items::const_iterator end() const { return mItems.cend(); }
    Items::const_iterator cbegin() const { return mItems.cbegin(); }
    Items::const_iterator cend() const { return mItems.cend(); }
    int size() const { return mItems.size(); }
    bool isEmpty() const { return mItems.isEmpty(); }

    bool contains(ZData::IDataSource* source) const;
    void append(ZData::IDataSource* source);
    // Takes out the first entry of the source; false when the list has none.
    bool removeOne(ZData::IDataSource* source);
    ZData::IDataSource* takeLast();

    // Every source whose EUID is the id now, in list order.
    Matches WithEuid(const QUuid& id) const;
    // The entries of one kind, in list order. Sensor and cross-run measurements are kept apart, since
    // their classes never change kind; any other kind is picked out of the whole list.
    Items OfKind(int32_t kind) const;

private:
    struct Entry
    {
        QUuid mEuid;    // the EUID it is indexed under
        int mCount = 0; // how often the list holds it
    };
    static bool IsKeptApart(int32_t kind);
    // Builds the EUID index again when some source took another EUID since it was built. Under mLock.
    void Refresh() const;
    void AddToIndex(ZData::IDataSource* source) const;
    void RemoveFromIndex(ZData::IDataSource* source);

    Items mItems; // owned by the repository
    // Lookups come from other threads too, and may build the EUID index again: both indexes, and
    // the list while it changes, are under mLock.
    mutable std::mutex mLock;
    mutable QHash<QUuid, Matches> mByEuid; // entries under their indexed EUID, in list order
    mutable QHash<ZData::IDataSource*, Entry> mEntries;
    mutable uint64_t mIndexedChanges = 0;
    QHash<int32_t, Items> mByKind; // the kinds kept apart only
};
