#pragma once

#include "core/requests/RequestFrame.h"

// The request object "LocaleHandler": tells the page the language of the operating system's
// interface, and after every request drops the localized string dictionary so that its next user
// loads it again (the page may have changed the language). Its requests run on pooled workers.
class LocaleHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();
};
