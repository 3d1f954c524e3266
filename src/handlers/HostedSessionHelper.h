#pragma once

#include <QMutex>

#include <string>

// Whether this computer hosts a shared session, and for whom. Switched by the page's workbook
// requests; the description of newly connected sensors for the other participants joins it later.
class HostedSessionHelper
{
public:
    static HostedSessionHelper& GetInstance();

    // Nothing while hosting already (the stored ids stay); otherwise stores both and starts hosting.
    void StartHosting(const std::string& sessionId, const std::string& hostUserId);
    // Nothing while not hosting; the stored ids stay.
    void StopHosting();

    bool IsHosting() const;
    std::string GetSessionId() const;
    std::string GetHostUserId() const;

private:
    HostedSessionHelper() = default;

    mutable QMutex mLock;
    bool mHosting = false;
    std::string mSessionId;
    std::string mHostUserId;
};
