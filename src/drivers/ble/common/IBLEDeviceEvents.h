#pragma once

#include <cstdint>

// The one receiver of what a Bluetooth LE device reports. A device calls it synchronously on the
// thread on which the event arrived; a sink must not delete the device from inside a call.
class IBLEDeviceEvents
{
public:
    virtual ~IBLEDeviceEvents() = default;
    // Characteristic data arrived (a notification or a read result).
    virtual void OnData(uint32_t charId, const uint8_t* bytes, int size) = 0;
    // Raised by no device; kept so that every sink has the same shape.
    virtual void OnReserved() {}
    // The transport lost the device or failed to reach it.
    virtual void OnLinkError(int code) = 0;
    // An operation on a characteristic failed.
    virtual void OnError(uint32_t charId, int code) = 0;
    virtual void OnConnected() = 0;
    // The link went down; the code is the transport's reason (0 asked for, -1 device gone on the relay).
    virtual void OnDisconnected(int code) = 0;
};
