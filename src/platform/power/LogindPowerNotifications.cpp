/*
 * Turns logind's PrepareForSleep signal on the system bus into power broadcasts.
 * RegisterPowerBroadcasts keeps the handler and connects the signal to OnPrepareForSleep, which
 * passes a matching event code on. The destructor takes the subscription back with the same
 * arguments, and only if connecting had succeeded.
 */
#include "platform/power/LogindPowerNotifications.h"

#include <QDBusConnection>

namespace {
const char* const kService = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kInterface = "org.freedesktop.login1.Manager";
} // namespace

LogindPowerNotifications::LogindPowerNotifications() = default;

LogindPowerNotifications::~LogindPowerNotifications()
{
    if (mConnected) {
        QDBusConnection::systemBus().disconnect(QLatin1String(kService), QLatin1String(kPath),
                                                QLatin1String(kInterface), QStringLiteral("PrepareForSleep"),
                                                this, SLOT(OnPrepareForSleep(bool)));
    }
}

bool LogindPowerNotifications::RegisterSuspendResumeCallback(SuspendResumeHandler)
{
    return false;
}

bool LogindPowerNotifications::RegisterPowerBroadcasts(BroadcastHandler handler)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return false;
    }
    // Stored before connecting, so the first signal already finds a handler.
    mHandler = std::move(handler);
    mConnected = bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                             QStringLiteral("PrepareForSleep"), this, SLOT(OnPrepareForSleep(bool)));
    return mConnected;
}

void LogindPowerNotifications::OnPrepareForSleep(bool sleeping)
{
    if (mHandler) {
        PowerBroadcast broadcast;
        // logind sends true just before sleeping and false after waking, so true becomes 4 and
        // false 18; the resume code 7 is not produced here.
        broadcast.eventCode = sleeping ? 4 : 18;
        mHandler(broadcast);
    }
}

std::unique_ptr<IPowerNotifications> CreateSystemPowerNotifications()
{
    return std::make_unique<LogindPowerNotifications>();
}
