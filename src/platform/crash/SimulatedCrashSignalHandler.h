#pragma once

#include "platform/crash/ICrashSignalHandler.h"

// Remembers what it was asked to install and installs nothing, so a test process keeps its own
// signal handling.
class SimulatedCrashSignalHandler : public ICrashSignalHandler
{
public:
    bool Install(const CrashHandlerSetup& setup) override
    {
        mSetup = setup;
        ++mInstallCount;
        return mAccept;
    }

    bool mAccept = true;
    int mInstallCount = 0;
    CrashHandlerSetup mSetup;
};
