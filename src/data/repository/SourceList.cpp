/*
 * Keeps an ordered list of sources in step with hashes by EUID, by pointer and by two measurement
 * kinds. append, removeOne and takeLast change the list and the hashes under one lock. WithEuid
 * first rebuilds the EUID hash if a process-wide change count has moved, then checks its hits
 * against the EUID each source reports now, since the hash alone can be out of date.
 */
#include "data/repository/SourceList.h"

#include "core/ids/SharedEnums.h"
#include "data/sources/ZDataSource.h"

#include <algorithm>

bool SourceList::contains(ZData::IDataSource* source) const
{
    const std::lock_guard<std::mutex> lock(mLock);
    return mEntries.contains(source);
}

void SourceList::append(ZData::IDataSource* source)
{
    const std::lock_guard<std::mutex> lock(mLock);
    mItems.append(source);
    AddToIndex(source);
    const int32_t kind = source->GetDataSourceType();
    if (IsKeptApart(kind)) {
        mByKind[kind].append(source);
    }
}

bool SourceList::removeOne(ZData::IDataSource* source)
{
    const std::lock_guard<std::mutex> lock(mLock);
    if (!mItems.removeOne(source)) {
        return false;
    }
    RemoveFromIndex(source);
    return true;
}

ZData::IDataSource* SourceList::takeLast()
{
    const std::lock_guard<std::mutex> lock(mLock);
    // The list must not be empty: QList::takeLast has no answer for an empty list.
    ZData::IDataSource* source = mItems.takeLast();
    RemoveFromIndex(source);
    return source;
}

SourceList::Matches SourceList::WithEuid(const QUuid& id) const
{
    Matches indexed;
    {
        const std::lock_guard<std::mutex> lock(mLock);
        Refresh();
        indexed = mByEuid.value(id);
        // An entry indexed without an EUID may have been given this one since: then the list decides.
        bool given = false;
        // Entries that had a null EUID when indexed; if one now reports the id, the whole list is
        // walked so that the result keeps list order.
        for (ZData::IDataSource* source : mByEuid.value(QUuid())) {
            given = given || (!id.isNull() && source->GetEUID() == id);
        }
        if (given) {
            indexed.clear();
            for (ZData::IDataSource* source : mItems) {
                if (source->GetEUID() == id) {
                    indexed.append(source);
                }
            }
            return indexed;
        }
    }
    // A source that is not one of ours may change its EUID without telling.
    Matches current;
    // Works on the copy, after the lock is released.
    for (ZData::IDataSource* source : indexed) {
        if (source->GetEUID() == id) {
            current.append(source);
        }
    }
    return current;
}

SourceList::Items SourceList::OfKind(int32_t kind) const
{
    const std::lock_guard<std::mutex> lock(mLock);
    if (IsKeptApart(kind)) {
        return mByKind.value(kind);
    }
    Items found;
    for (ZData::IDataSource* source : mItems) {
        if (source->GetDataSourceType() == kind) {
            found.append(source);
        }
    }
    return found;
}

bool SourceList::IsKeptApart(int32_t kind)
{
    return kind == DataMeasSourceType::SensorMeasurement || kind == DataMeasSourceType::CrossRun;
}

void SourceList::Refresh() const
{
    // Read before the rebuild, so a change that happens during it leaves the counts unequal and
    // the next lookup rebuilds again.
    const uint64_t changes = ZDataSource::EuidChangeCount();
    if (changes == mIndexedChanges) {
        return;
    }
    mByEuid.clear();
    mEntries.clear();
    for (ZData::IDataSource* source : mItems) {
        AddToIndex(source);
    }
    mIndexedChanges = changes;
}

void SourceList::AddToIndex(ZData::IDataSource* source) const
{
    // The same entry twice stays under the EUID it was first indexed with.
    Entry& entry = mEntries[source];
    if (entry.mCount++ == 0) {
        entry.mEuid = source->GetEUID();
    }
    mByEuid[entry.mEuid].append(source);
}

void SourceList::RemoveFromIndex(ZData::IDataSource* source)
{
    const auto entry = mEntries.find(source);
    if (entry == mEntries.end()) {
        return;
    }
    // Looks under the EUID stored at indexing, not the current one, because the source may have
    // changed its EUID since.
    const auto indexed = mByEuid.find(entry->mEuid);
    if (indexed != mByEuid.end()) {
        Matches& sources = indexed.value();
        const auto at = std::find(sources.begin(), sources.end(), source);
        if (at != sources.end()) {
            sources.erase(at);
        }
        if (sources.isEmpty()) {
            mByEuid.erase(indexed);
        }
    }
    for (auto kind = mByKind.begin(); kind != mByKind.end(); ++kind) {
        if (kind->removeOne(source)) {
            break;
        }
    }
    // A source appended twice goes from 2 to 1 here and stays known to contains; only at 0 is its
    // entry dropped.
    if (--entry->mCount == 0) {
        mEntries.erase(entry);
    }
}
