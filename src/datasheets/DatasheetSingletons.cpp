#include "datasheets/DatasheetSingletons.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <memory>
#include <mutex>

namespace {

struct Holder
{
    std::once_flag mResourceInfoOnce;
    std::once_flag mDatabaseOnce;
    std::unique_ptr<ZHWResourceInfo> mResourceInfo;
    std::unique_ptr<ZDatasheetDatabase> mDatabase;

    ~Holder()
    {
        mResourceInfo.reset();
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
    std::call_once(holder.mDatabaseOnce, [&holder] { holder.mDatabase.reset(new ZDatasheetDatabase); });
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
