#pragma once

#include "core/requests/HandlerArgs.h"
#include "core/requests/JSONRPCRequest.h"
#include "core/threads/ZCallback.h"

// The one entry of a handler object: called on the thread the dispatcher chose, with the request and
// its completion. It answers once through JSONRPCResponse::SendResponse, now or later, from any
// thread; a request it never answers stays in flight in the dispatcher.
using RequestFunction = void (*)(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
