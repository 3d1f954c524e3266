/*
 * Holds the hosting flag and ids of one process-wide object behind a single mutex. Getters return
 * copies and lock separately, so two calls may see different states.
 */
#include "handlers/HostedSessionHelper.h"

#include <QMutexLocker>

HostedSessionHelper& HostedSessionHelper::GetInstance()
{
    static HostedSessionHelper helper;
    return helper;
}

void HostedSessionHelper::StartHosting(const std::string& sessionId, const std::string& hostUserId)
{
    QMutexLocker locker(&mLock);
    // Test and writes share one lock, so concurrent starts cannot mix their ids.
    if (mHosting) {
        return;
    }
    mSessionId = sessionId;
    mHostUserId = hostUserId;
    mHosting = true;
}

void HostedSessionHelper::StopHosting()
{
    QMutexLocker locker(&mLock);
    mHosting = false;
}

bool HostedSessionHelper::IsHosting() const
{
    QMutexLocker locker(&mLock);
    return mHosting;
}

std::string HostedSessionHelper::GetSessionId() const
{
    QMutexLocker locker(&mLock);
    return mSessionId;
}

std::string HostedSessionHelper::GetHostUserId() const
{
    QMutexLocker locker(&mLock);
    return mHostUserId;
}
