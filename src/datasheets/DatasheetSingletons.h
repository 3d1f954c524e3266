#pragma once

class ZDatasheetDatabase;
class ZHWResourceInfo;

// The subsystem's two process-wide objects. Each is made once on first use, from any thread; both are
// deleted at process exit, the resource strings first and then the database.
struct DatasheetSingletons
{
    static ZHWResourceInfo* ResourceInfo();
    static ZDatasheetDatabase* Database();
};
