#include "datasheets/DatasheetSingletons.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

struct Holder
{
    std::once_flag mResourceInfoOnce;
    std::once_flag mDatabaseOnce;
    std::unique_ptr<ZHWResourceInfo> mResourceInfo;
    std::unique_ptr<ZDatasheetDatabase> mDatabase;
    // Set once the database exists: most calls skip the once-flag, which costs a thread-local set-up.
    std::atomic<ZDatasheetDatabase*> mDatabaseMade{nullptr};

    ~Holder()
    {
        mResourceInfo.reset();
        mDatabaseMade.store(nullptr);
        mDatabase.reset();
    }
};

// Made on the first call of either accessor, so it is destroyed after everything made later.
Holder& GetHolder()
{
    static Holder holder;
    return holder;
}

} // namespace

ZHWResourceInfo* DatasheetSingletons::ResourceInfo()
{
    Holder& holder = GetHolder();
    std::call_once(holder.mResourceInfoOnce, [&holder] { holder.mResourceInfo.reset(new ZHWResourceInfo); });
    return holder.mResourceInfo.get();
}

ZDatasheetDatabase* DatasheetSingletons::Database()
{
    Holder& holder = GetHolder();
    if (ZDatasheetDatabase* made = holder.mDatabaseMade.load(std::memory_order_acquire)) {
        return made;
    }
    std::call_once(holder.mDatabaseOnce, [&holder] {
        holder.mDatabase.reset(new ZDatasheetDatabase);
        holder.mDatabaseMade.store(holder.mDatabase.get(), std::memory_order_release);
    });
    return holder.mDatabase.get();
}

// The classes' own accessors live here, above both, so that neither class needs the other's maker.
ZHWResourceInfo* ZHWResourceInfo::GetInstance()
{
    return DatasheetSingletons::ResourceInfo();
}

IDatasheetStrings* IDatasheetStrings::GetInstance()
{
    return DatasheetSingletons::ResourceInfo();
}

ZDatasheetDatabase* ZDatasheetDatabase::GetInstance()
{
    return DatasheetSingletons::Database();
}
