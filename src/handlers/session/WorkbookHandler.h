#pragma once

#include "core/requests/RequestFrame.h"

#include <string>

// The request object "WorkbookHandler", run on the data-engine worker: the page's entry to the open
// workbook of a session (opening, saving, pages, version checks, shared-session notices). The work is
// done by the session's WorkbookManager; around each request it writes and removes a breadcrumb file
// in the session's support folder, so a crash inside a request leaves a trace of what ran.
class WorkbookHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    // The breadcrumb file of a session: its support folder followed by "/slush.txt".
    static std::string BreadcrumbPath(const std::string& sessionId);
};
