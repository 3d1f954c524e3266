#pragma once

#include "core/requests/RequestFunction.h"

// The request object "DataEngineHandler", run on the data-engine worker: whether the engine has
// started ("IsDataEngineStarted") and the deferred start ("StartDataEngine").
class DataEngineHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
};
