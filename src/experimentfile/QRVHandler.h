#pragma once

#include "core/requests/RequestFrame.h"

// The request object "QRVHandler", run on pooled workers. It posts the engine's subsystem reset
// ("resetSubsystems"), takes the preferences the engine keeps ("NotifyPreferencesChanged"), cancels
// a running logged-data harvest ("cancelLoggedDataImport") and a session's running data export
// ("cancelExportData"); experiment files come with their subsystem.
class QRVHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();
};
