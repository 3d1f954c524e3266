#pragma once

#include <cstdint>

// What the wireless-sensor protocol driver reports to its receiver; every callback is empty unless
// the receiver overrides it.
class IKorvoBLEDriverEvents
{
public:
    virtual ~IKorvoBLEDriverEvents() = default;
    // The sensor id of one channel, in answer to a sensor-id request.
    virtual void OnChannelSensorId(int /*channelIndex*/, int /*sensorId*/) {}
    // The link to the device has gone or failed; called on the transport's thread.
    virtual void OnInterfaceDisconnected(int /*code*/) {}
    virtual void OnInterfaceError(int /*code*/) {}
    virtual void OnDeviceError(uint32_t /*characteristicId*/, int /*code*/) {}
};
