/*
 * Builds the two simulated peripherals that the relay's device, scanner and server tests share,
 * and brings in the radio, tick source and event log they run with.
 */
#pragma once

#include "support/devices/BLEDeviceEventLog.h"
#include "support/devices/ManualBLETickSource.h"
#include "support/devices/SimulatedBleRadio.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QVector>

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
    // The first two services are generic ones that a device skips; the other two provide the ids
    // 0x4A000001, 0x4A000002 and 0x4A000103.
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
    // No local name is set, so the company identifier is all a scanner has to go by.
    belt.companyId = 107;
    // The ending repeats the low four bytes of the default address, A0B1C2D3E4F5.
    belt.systemName = QStringLiteral("Polar H10 C2D3E4F5");
    belt.services = {{SimulatedBleUuid16(0x180D), {SimulatedBleUuid16(0x2A37), SimulatedBleUuid16(0x2A39)}}};
    return belt;
}
