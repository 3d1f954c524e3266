#pragma once

#include "core/power/KeepAwake.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QString>

// Keeps the computer (and the display) awake through logind's inhibitor locks on the system bus:
// mode 1 takes a "sleep" lock, mode 2 a "sleep:idle" lock, mode 0 gives the lock back. Without a
// system bus or logind it answers "not available".
class LogindKeepAwake : public IKeepAwakeService
{
public:
    // The system bus unless another connection is given (tests use a private bus).
    explicit LogindKeepAwake(const QDBusConnection& bus = QDBusConnection::systemBus());
    bool SetKeepAwake(KeepAwakeMode mode) override;
    // The mode whose lock is held now.
    KeepAwakeMode HeldMode() const;

private:
    QDBusConnection mBus;
    mutable QMutex mLock;
    KeepAwakeMode mMode = kKeepAwakeNone;
    QDBusUnixFileDescriptor mInhibitor; // closing it releases the lock
};
