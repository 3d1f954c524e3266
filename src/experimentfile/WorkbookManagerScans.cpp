#include "experimentfile/WorkbookManager.h"

#include "experimentfile/WorkbookJsonFiles.h"

bool WorkbookManager::WritePageJSON(const std::string& fileName, const JsonValue& page)
{
    (void)fileName;
    (void)page;
    return false;
}

bool WorkbookManager::findDisplayTypes(int count, const char* const* kinds, bool* found)
{
    (void)count;
    (void)kinds;
    (void)found;
    return false;
}

bool WorkbookManager::hasSharedSessionRestrictedDisplays()
{
    return false;
}

bool WorkbookManager::getJsonFlag(const JsonValue& object, const char* name, bool& out)
{
    (void)object;
    (void)name;
    (void)out;
    return false;
}

bool WorkbookManager::setJsonFlag(JsonValue& object, const char* name, bool value)
{
    (void)object;
    (void)name;
    (void)value;
    return false;
}

bool WorkbookManager::setJsonString(const char* name, const std::string& value, JsonValue& object)
{
    object[name] = value;
    return true;
}
