#pragma once

#include "platform/installer/IInstallerLauncher.h"

#include <QMutex>
#include <QMutexLocker>

#include <vector>

// Records each start request and answers with a result the test chose; starts nothing.
class SimulatedInstallerLauncher : public IInstallerLauncher
{
public:
    InstallerStartResult StartInstaller(const InstallerStartRequest& request) override
    {
        QMutexLocker locker(&mLock);
        mRequests.push_back(request);
        return mResult;
    }

    void SetResult(const InstallerStartResult& result)
    {
        QMutexLocker locker(&mLock);
        mResult = result;
    }
    std::vector<InstallerStartRequest> Requests() const
    {
        QMutexLocker locker(&mLock);
        return mRequests;
    }

private:
    mutable QMutex mLock;
    InstallerStartResult mResult{true, 4242, 0};
    std::vector<InstallerStartRequest> mRequests;
};
