#pragma once

#include <QString>

#include <cstdint>

namespace Halyx {

class IInterface;

// One connectable device (serial port, USB device, Bluetooth LE device) in the list the root builds
// for the page's device chooser.
struct AvailableDevice
{
    QString name;
    IInterface* interface = nullptr; // not owned; null in the records the root builds
    int32_t interfaceType = 0;
    int32_t interfaceSubType = 0;
    int32_t rssi = 0;
    double distance = 0.0;
    bool isLinked = false;
    bool isConnected = false;
    bool hasLoggedData = false;
};

} // namespace Halyx
