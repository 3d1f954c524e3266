#pragma once

#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "support/devices/ManualBLETickSource.h"
#include "support/devices/SimulatedBleRadio.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QVector>

// Keeps every event a device raises, as text ("data 372a 0102", "disconnected -1", ...).
class BLERelayEventLog : public IBLEDeviceEvents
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

// A wireless temperature sensor with one channel service, and a heart-rate belt that advertises only
// its maker's company identifier.
inline SimulatedBlePeripheral
BLERelaySensor(uint64_t address = 0x0000C0FFEE000001ull,
               const QString& localName = QStringLiteral("Temperature 480-271>6"))
{
    SimulatedBlePeripheral sensor;
    sensor.address = address;
    sensor.localName = localName;
    sensor.systemName = localName;
    sensor.services = {
        {SimulatedBleUuid16(0x1800), {SimulatedBleUuid16(0x2A00)}},
        {SimulatedBleUuid16(0x180A), {SimulatedBleUuid16(0x2A29)}},
        {SimulatedBleSensorUuid(0, 0), {SimulatedBleSensorUuid(0, 1), SimulatedBleSensorUuid(0, 2)}},
        {SimulatedBleSensorUuid(1, 0), {SimulatedBleSensorUuid(1, 3)}},
    };
    return sensor;
}

inline SimulatedBlePeripheral BLERelayBelt(uint64_t address = 0xA0B1C2D3E4F5ull)
{
    SimulatedBlePeripheral belt;
    belt.address = address;
    belt.companyId = 107;
    belt.systemName = QStringLiteral("Polar H10 C2D3E4F5");
    belt.services = {{SimulatedBleUuid16(0x180D), {SimulatedBleUuid16(0x2A37), SimulatedBleUuid16(0x2A39)}}};
    return belt;
}
