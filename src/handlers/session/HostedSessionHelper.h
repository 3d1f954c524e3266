#pragma once

#include "core/events/ZEventHandlerHost.h"

#include <string>

namespace Halyx {
class IHalyx;
class SensorEventArgs;
} // namespace Halyx

// While the page hosts a shared experiment, describes every newly announced sensor to the page
// ("HostSensorAdded" with the sensor's XML in base64), so the page can pass it on to the
// participants. Data-engine worker only.
class HostedSessionHelper : public ZEventHandlerHost
{
public:
    static HostedSessionHelper* GetInstance();

    // Nothing while hosting already; otherwise keeps both ids and listens to the hardware root.
    void StartHosting(const std::string& sessionId, const std::string& hostUserId);
    // Stops listening; the ids stay.
    void StopHosting();
    bool IsHosting() const { return mHosting; }
    const std::string& GetSessionId() const { return mSessionId; }
    const std::string& GetHostUserId() const { return mHostUserId; }

    void OnSensorAnnounced(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);

private:
    HostedSessionHelper() = default;

    bool mHosting = false;
    std::string mSessionId;
    std::string mHostUserId;
};
