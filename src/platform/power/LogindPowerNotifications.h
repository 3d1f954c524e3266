#pragma once

#include "platform/power/IPowerNotifications.h"

#include <QObject>

// logind's PrepareForSleep signal on the system bus, turned into suspend (4) and resume (18)
// broadcasts on the GUI thread. There is no suspend/resume callback channel on this system.
class LogindPowerNotifications : public QObject, public IPowerNotifications
{
    Q_OBJECT
public:
    LogindPowerNotifications();
    ~LogindPowerNotifications() override;

    bool RegisterSuspendResumeCallback(SuspendResumeHandler handler) override;
    bool RegisterPowerBroadcasts(BroadcastHandler handler) override;

private slots:
    void OnPrepareForSleep(bool sleeping);

private:
    BroadcastHandler mHandler;
    bool mConnected = false;
};
