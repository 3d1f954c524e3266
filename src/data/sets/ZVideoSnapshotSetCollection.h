#pragma once

#include "data/sets/ZVideoSnapshotSet.h"

#include <QUuid>

#include <map>
#include <memory>
#include <vector>

// The live snapshot sets of one camera source, owned and ordered by id. A set handed over under an
// id that is already entered is deleted at once, so that nothing holds it and nothing leaks.
class ZVideoSnapshotSetCollection
{
public:
    // The entered set, or null for a null set or a duplicate. A duplicate keeps its image files: a
    // set read twice names the files of the set already entered.
    ZVideoSnapshotSet* Add(std::unique_ptr<ZVideoSnapshotSet> set);
    ZVideoSnapshotSet* Get(const QUuid& id) const;
    // Removes the set from the collection and hands it to the caller; null when absent.
    std::unique_ptr<ZVideoSnapshotSet> Take(const QUuid& id);
    size_t Count() const { return mSets.size(); }
    // The sets in id order.
    std::vector<ZVideoSnapshotSet*> All() const;

private:
    std::map<QUuid, std::unique_ptr<ZVideoSnapshotSet>> mSets;
};
