/*
 * Lets a test play the system's part: the code under test registers its handlers, then the test
 * calls Broadcast or SuspendResume, which run the stored handler directly on the calling thread.
 * The two flags are read only at registration, so clearing one later does not silence a handler
 * already stored.
 */
#pragma once

#include "platform/power/IPowerNotifications.h"

// Notifications that a test delivers by hand; each channel can be made unavailable.
class SimulatedPowerNotifications : public IPowerNotifications
{
public:
    bool callbackAvailable = false;
    bool broadcastsAvailable = true;

    bool RegisterSuspendResumeCallback(SuspendResumeHandler handler) override
    {
        if (!callbackAvailable) {
            return false;
        }
        mCallback = std::move(handler);
        return true;
    }
    bool RegisterPowerBroadcasts(BroadcastHandler handler) override
    {
        if (!broadcastsAvailable) {
            return false;
        }
        mBroadcast = std::move(handler);
        return true;
    }

    void Broadcast(int eventCode, PowerBroadcast::Setting setting = PowerBroadcast::Setting::None,
                   int value = 0)
    {
        // Without a successful registration the event is dropped silently.
        if (mBroadcast) {
            mBroadcast(PowerBroadcast{eventCode, setting, value});
        }
    }
    // Call on any thread: the system's callback thread.
    void SuspendResume(int type)
    {
        if (mCallback) {
            mCallback(type);
        }
    }

private:
    BroadcastHandler mBroadcast;
    SuspendResumeHandler mCallback;
};
