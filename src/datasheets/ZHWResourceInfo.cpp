#include "datasheets/ZHWResourceInfo.h"

#include "core/settings/ApplicationPaths.h"

ZHWResourceInfo* ZHWResourceInfo::GetInstance()
{
    static ZHWResourceInfo* info = new ZHWResourceInfo; // lives to the end of the process
    return info;
}

QString ZHWResourceInfo::GetDatasheetFolder() const
{
    return GetCommonResourcePath() + QLatin1Char('/') + mDatasheetFolderName + QLatin1Char('/');
}
