#include "platform/power/LogindKeepAwake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDebug>
#include <QMutexLocker>

namespace {

// A slow or hung bus must not hold up whoever starts or stops a recording.
constexpr int kCallTimeoutMs = 3000;

} // namespace

LogindKeepAwake::LogindKeepAwake(const QDBusConnection& bus) : mBus(bus) {}

KeepAwakeMode LogindKeepAwake::HeldMode() const
{
    QMutexLocker locker(&mLock);
    return mMode;
}

bool LogindKeepAwake::SetKeepAwake(KeepAwakeMode mode)
{
    QMutexLocker locker(&mLock);
    if (mode == mMode) {
        return true;
    }
    if (mode == kKeepAwakeNone) {
        mInhibitor = QDBusUnixFileDescriptor();
        mMode = kKeepAwakeNone;
        return true;
    }
    if (!mBus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    const QString what = mode == kKeepAwakeSystem ? QStringLiteral("sleep") : QStringLiteral("sleep:idle");
    call << what << QStringLiteral("Lumora") << QStringLiteral("Recording data") << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = mBus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid()) {
        qDebug() << "Keep-awake request not available:" << reply.error().message();
        return false;
    }
    // The new lock is taken before the old one is given back, so there is no gap between them.
    mInhibitor = reply.value();
    mMode = mode;
    return true;
}
