#pragma once

#include "core/requests/RequestFrame.h"

// The request object "ServerHandler". Its start-up method "startWebServerIfEnabled" answers true;
// there is no web server to start.
class ServerHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();
};
