#pragma once

#include "core/threads/ZCallback.h"

// What "QRVHandler" needs of the shell: the crash-report client, the dispatcher's stop and the end of
// the engine and the dispatcher. The shell registers its implementation at start-up.
class IQRVHandlerServices
{
public:
    virtual ~IQRVHandlerServices() = default;

    virtual bool HasPendingCrashReport() = 0;
    virtual void SendPendingCrashReports() = 0;
    virtual void DeletePendingCrashReports() = 0;

    // Any thread: hands the stopped callback to the dispatcher and tells it to stop; the callback runs
    // once nothing is in flight, before one the dispatcher held already. False, and the callback is
    // dropped, when there is no dispatcher.
    virtual bool StopDispatcher(ZCallback stopped) = 0;
    // On the dispatcher's thread, after it has stopped.
    virtual void DestroyDataEngineController() = 0;
    virtual void DestroyDispatcher() = 0;
};

// The registered services, or null when there are none.
IQRVHandlerServices* GetQRVHandlerServices();
void SetQRVHandlerServices(IQRVHandlerServices* services);
