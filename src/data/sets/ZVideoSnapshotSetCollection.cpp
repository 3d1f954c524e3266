/*
 * Owns snapshot sets in a map keyed by their id: Get and All lend plain pointers that hold until a
 * set is taken out, and Take gives the ownership back.
 */
#include "data/sets/ZVideoSnapshotSetCollection.h"

ZVideoSnapshotSet* ZVideoSnapshotSetCollection::Add(std::unique_ptr<ZVideoSnapshotSet> set)
{
    if (set == nullptr) {
        return nullptr;
    }
    const QUuid id = set->GetDataSetID();
    if (mSets.count(id) != 0) {
        // The refused set is destroyed on return, and its destructor would otherwise remove the
        // images.
        set->KeepImageFiles();
        return nullptr;
    }
    ZVideoSnapshotSet* entered = set.get();
    mSets.emplace(id, std::move(set));
    return entered;
}

ZVideoSnapshotSet* ZVideoSnapshotSetCollection::Get(const QUuid& id) const
{
    const auto it = mSets.find(id);
    return it != mSets.end() ? it->second.get() : nullptr;
}

std::unique_ptr<ZVideoSnapshotSet> ZVideoSnapshotSetCollection::Take(const QUuid& id)
{
    const auto it = mSets.find(id);
    if (it == mSets.end()) {
        return nullptr;
    }
    // Moved out first, since erasing the entry would destroy the set.
    std::unique_ptr<ZVideoSnapshotSet> set = std::move(it->second);
    mSets.erase(it);
    return set;
}

std::vector<ZVideoSnapshotSet*> ZVideoSnapshotSetCollection::All() const
{
    std::vector<ZVideoSnapshotSet*> sets;
    sets.reserve(mSets.size());
    for (const auto& entry : mSets) {
        sets.push_back(entry.second.get());
    }
    return sets;
}
