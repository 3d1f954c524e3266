#pragma once

#include <functional>
#include <memory>

// One power notification as the window's power-broadcast channel reports it.
struct PowerBroadcast
{
    // The power-setting identifiers that the handler tells apart.
    enum class Setting
    {
        None,
        ConsoleDisplayState,
        MonitorPowerOn,
        Other
    };

    int eventCode = 0; // 0 query suspend, 4 suspend, 7 resume by key, 10 status, 18 resume, 32787 setting
    Setting setting = Setting::None;
    int value = 0; // first data byte of a setting change
};

// The system's suspend and resume notifications, in the two shapes the power handler listens to.
class IPowerNotifications
{
public:
    using BroadcastHandler = std::function<void(const PowerBroadcast&)>;
    using SuspendResumeHandler = std::function<void(int notificationType)>;

    virtual ~IPowerNotifications() = default;
    // A callback run on a thread of the system (types 4 suspend, 7 and 18 resume); false where the
    // system has no such channel.
    virtual bool RegisterSuspendResumeCallback(SuspendResumeHandler handler) = 0;
    // Power broadcasts delivered on the GUI thread; false when nothing can be received.
    virtual bool RegisterPowerBroadcasts(BroadcastHandler handler) = 0;
};

// The system's notifications: logind's sleep signal on the system bus; nothing without a bus.
std::unique_ptr<IPowerNotifications> CreateSystemPowerNotifications();
