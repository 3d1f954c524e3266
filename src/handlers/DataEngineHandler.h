#pragma once

#include "core/requests/RequestFrame.h"

// The request object "DataEngineHandler", run on the data-engine worker: whether the engine has
// started ("IsDataEngineStarted"), the deferred start ("StartDataEngine") and the start of the
// hardware polls ("StartPolling").
class DataEngineHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();
};
