#pragma once

#include "core/threads/ZCallback.h"

#include <QUuid>

class _ThreadWithMessageQueueQT;

// The data-engine controller's services for the areas below the shell (request objects, view models,
// workbooks, block coding). The shell's controller registers itself while it exists.
class IDataEngineController
{
public:
    virtual ~IDataEngineController() = default;
    // The data-engine worker's queue, or null.
    virtual _ThreadWithMessageQueueQT* GetWorkerQueue() = 0;
    virtual bool EngineStarted() = 0;
    virtual void PostEngineWork(ZCallback work) = 0;
    // Posts the engine's subsystem reset to the worker.
    virtual void PostReset() = 0;
    // On the data-engine worker: resets the engine's subsystems at once.
    virtual void ResetNow() = 0;
    // On the data-engine worker: starts the engine now; false without a worker.
    virtual bool StartEngineNow() = 0;
    // On the data-engine worker: the hardware polls start now, or when the engine start has made the
    // hardware bridge.
    virtual void RequestPolling() {}
    // On the data-engine worker: whether the repository deleted that source since the last reset.
    virtual bool WasRemoved(const QUuid& euid) = 0;
};

// The registered controller, or null when there is none.
IDataEngineController* GetDataEngineController();
void SetDataEngineController(IDataEngineController* controller);
