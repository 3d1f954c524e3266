#pragma once

#include "platform/crash/ICrashSignalHandler.h"

// Handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS that run on an
// alternate stack (so a stack overflow is reported too) and use only async-signal-safe calls. The
// alternate stack belongs to the thread that installs the handler, normally the main thread.
class LinuxCrashSignalHandler : public ICrashSignalHandler
{
public:
    bool Install(const CrashHandlerSetup& setup) override;
};
