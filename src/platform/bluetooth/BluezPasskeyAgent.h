#pragma once

#include <QDBusObjectPath>
#include <QObject>
#include <QString>

// The pairing agent BlueZ calls while a device pairs: every request is answered with one passkey, and
// every confirmation and authorisation is granted, so the pairing runs without the user.
class BluezPasskeyAgent : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Agent1")

public:
    explicit BluezPasskeyAgent(QString passkey) : mPasskey(std::move(passkey)) {}

public slots:
    QString RequestPinCode(const QDBusObjectPath& /*device*/) { return mPasskey; }
    uint RequestPasskey(const QDBusObjectPath& /*device*/) { return mPasskey.toUInt(); }
    void DisplayPinCode(const QDBusObjectPath& /*device*/, const QString& /*pinCode*/) {}
    void DisplayPasskey(const QDBusObjectPath& /*device*/, uint /*passkey*/, ushort /*entered*/) {}
    void RequestConfirmation(const QDBusObjectPath& /*device*/, uint /*passkey*/) {}
    void RequestAuthorization(const QDBusObjectPath& /*device*/) {}
    void AuthorizeService(const QDBusObjectPath& /*device*/, const QString& /*uuid*/) {}
    void Cancel() {}
    void Release() {}

private:
    const QString mPasskey;
};
