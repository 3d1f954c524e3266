#pragma once

#include "core/requests/RequestFrame.h"

// The request object "QRVHandler", run on a pooled worker. For now it knows "resetSubsystems", which
// posts the engine's subsystem reset, and "NotifyPreferencesChanged"; experiment files come with their
// subsystem.
class QRVHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();
};
