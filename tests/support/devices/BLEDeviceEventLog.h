#pragma once

#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

// Keeps every event a device raises, as text ("data 372a 0102", "disconnected -1", ...).
class BLEDeviceEventLog : public IBLEDeviceEvents
{
public:
    void OnData(uint32_t charId, const uint8_t* bytes, int size) override
    {
        Add(QStringLiteral("data %1 %2")
                .arg(charId, 0, 16)
                .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), size).toHex())));
    }
    void OnLinkError(int code) override { Add(QStringLiteral("link error %1").arg(code)); }
    void OnError(uint32_t charId, int code) override
    {
        Add(QStringLiteral("error %1 %2").arg(charId, 0, 16).arg(code));
    }
    void OnConnected() override { Add(QStringLiteral("connected")); }
    void OnDisconnected(int code) override { Add(QStringLiteral("disconnected %1").arg(code)); }

    QStringList Events() const
    {
        QMutexLocker locker(&mLock);
        return mEvents;
    }

private:
    void Add(const QString& event)
    {
        QMutexLocker locker(&mLock);
        mEvents << event;
    }
    mutable QMutex mLock;
    QStringList mEvents;
};
