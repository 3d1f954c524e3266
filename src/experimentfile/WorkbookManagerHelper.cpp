#include "experimentfile/WorkbookManager.h"

std::string WorkbookManager::GetConfigFolder() const
{
    return mWorkbookFolder + "/EPUB/config";
}

std::string WorkbookManager::GetHtmlFolder() const
{
    return mWorkbookFolder + "/EPUB/html/";
}

std::string WorkbookManager::GetImagesFolder() const
{
    return mWorkbookFolder + "/EPUB/images/";
}

std::string WorkbookManager::GetDataFolder() const
{
    return mWorkbookFolder + "/EPUB/data/";
}

int WorkbookManager::GetHelperKind()
{
    return 7;
}

std::string WorkbookManager::GetRunNameFormat()
{
    return std::string();
}

std::string WorkbookManager::GetNoMeasurementName()
{
    return std::string();
}

bool WorkbookManager::ReadExperimentJSON(JsonValue& out)
{
    (void)out;
    return false;
}

bool WorkbookManager::DeleteExperimentJSON()
{
    return false;
}

bool WorkbookManager::ReadTableOfContents(JsonValue& out)
{
    (void)out;
    return false;
}

bool WorkbookManager::ReadPageJSON(const std::string& fileName, JsonValue& out)
{
    (void)fileName;
    (void)out;
    return false;
}

int WorkbookManager::MapUnitId(int unitId)
{
    return unitId;
}

int WorkbookManager::MapStandardMeasurementId(int measurementId)
{
    return measurementId;
}
