
/*
 * Keeps process-wide tables from a class kind to its maker functions, and a third table with the
 * kind that made each recorded bundle. Classes register first, then a bundle's kind is recorded,
 * and release, detaching and deletion marks find the maker through that record. Nothing here locks
 * the tables, so calls from several threads have to be serialised by the callers.
 */
#include "data/api/IDataBundle.h"

#include "data/sources/ClassMakers.h"

#include <map>
#include <utility>

namespace {
std::map<int32_t, SourceClassMaker>& SourceClasses()
{
    // Built at the first call, so a class can register from a static initialiser whatever the
    // order in which files are initialised.
    static std::map<int32_t, SourceClassMaker> classes;
    return classes;
}

std::map<int32_t, BundleClassMaker>& BundleClasses()
{
    static std::map<int32_t, BundleClassMaker> classes;
    return classes;
}

// The class kind that made each bundle still alive.
std::map<ZData::IDataBundle*, int32_t>& BundleKinds()
{
    static std::map<ZData::IDataBundle*, int32_t> kinds;
    return kinds;
}
} // namespace

void ClassMakers::RegisterSourceClass(int32_t kind, SourceClassMaker maker)
{
    SourceClasses()[kind] = std::move(maker);
}

const SourceClassMaker* ClassMakers::FindSourceClass(int32_t kind)
{
    const auto& classes = SourceClasses();
    const auto it = classes.find(kind);
    // Map entries do not move when other kinds are added, so the pointer stays valid; registering
    // the same kind again overwrites the maker behind it.
    return it == classes.end() ? nullptr : &it->second;
}

void ClassMakers::RegisterBundleClass(int32_t kind, BundleClassMaker maker)
{
    BundleClasses()[kind] = std::move(maker);
}

const BundleClassMaker* ClassMakers::FindBundleClass(int32_t kind)
{
    const auto& classes = BundleClasses();
    const auto it = classes.find(kind);
    return it == classes.end() ? nullptr : &it->second;
}

void ClassMakers::RecordBundleKind(ZData::IDataBundle* bundle, int32_t kind)
{
    BundleKinds()[bundle] = kind;
}

bool ClassMakers::IsRecordedBundle(ZData::IDataBundle* bundle)
{
    return BundleKinds().count(bundle) != 0;
}

bool ClassMakers::ReleaseDataBundle(ZData::IDataBundle* bundle)
{
    if (bundle == nullptr) {
        return false;
    }
    // A bundle goes back to the class that made it, even when another class registered since.
    const auto made = BundleKinds().find(bundle);
    if (made != BundleKinds().end()) {
        const BundleClassMaker* maker = FindBundleClass(made->second);
        // The record goes before the bundle does, so a call made during its destruction no longer
        // finds it, nor does a later bundle at the same address inherit its kind.
        BundleKinds().erase(made);
        if (maker != nullptr && maker->mDestroy) {
            maker->mDestroy(bundle);
        } else {
            delete bundle;
        }
        return true;
    }
    // An unrecorded bundle goes to the lowest kind that has a destroyer: with kinds 2 and 4
    // registered and only 4 able to destroy, 4 gets it.
    for (const auto& entry : BundleClasses()) {
        if (entry.second.mDestroy) {
            entry.second.mDestroy(bundle);
            return true;
        }
    }
    return false;
}

namespace {

const BundleClassMaker* MakerOfRecordedBundle(ZData::IDataBundle* bundle)
{
    const auto made = BundleKinds().find(bundle);
    return made != BundleKinds().end() ? ClassMakers::FindBundleClass(made->second) : nullptr;
}

} // namespace

void ClassMakers::DetachDataBundle(ZData::IDataBundle* bundle)
{
    const BundleClassMaker* maker = MakerOfRecordedBundle(bundle);
    if (maker != nullptr && maker->mDetach) {
        maker->mDetach(bundle);
    }
}

void ClassMakers::MarkDataBundleDeleted(ZData::IDataBundle* bundle, bool deleted)
{
    const BundleClassMaker* maker = MakerOfRecordedBundle(bundle);
    if (maker != nullptr && maker->mMarkDeleted) {
        maker->mMarkDeleted(bundle, deleted);
    }
}
