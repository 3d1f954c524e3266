#pragma once

#include "core/requests/RequestFrame.h"

// The request object "UserHandler": the users of the page's session, from the user store. It keeps
// no state; its requests run on pooled workers.
class UserHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();
};
