#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

// One found Bluetooth LE device as a scanner reports it; the relay carries the same fields.
// The two vectors are filled only by the dongle transport.
struct BLEScanRecord
{
    QString name;
    int32_t interfaceType = 0;
    int32_t interfaceSubType = 0;
    // The device's average RSSI in dBm.
    int32_t rssi = 0;
    // Estimated distance in metres.
    double distance = 0.0;
    bool connected = false;
    // The device has an event sink.
    bool inUse = false;
    bool nameFlagA = false;
    // Ids of the device's accepted services and characteristics, in discovery order.
    QVector<uint32_t> serviceIds;
    QVector<uint32_t> characteristicIds;
};
