#pragma once

#include "core/requests/RequestFrame.h"

// The request object "QRVHandler", run on pooled workers: label texts and the port label format
// ("exchangeStrings"), the engine's subsystem reset and its orderly shutdown, the preferences the
// engine keeps, cancelling a logged-data harvest or a session's data export, the architecture and the
// pending crash reports. Experiment files come with their subsystem.
class QRVHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();
};
