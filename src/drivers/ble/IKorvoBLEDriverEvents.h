#pragma once

// What the wireless-sensor protocol driver reports to its receiver; every callback is empty unless
// the receiver overrides it.
class IKorvoBLEDriverEvents
{
public:
    virtual ~IKorvoBLEDriverEvents() = default;
    // The sensor id of one channel, in answer to a sensor-id request.
    virtual void OnChannelSensorId(int /*channelIndex*/, int /*sensorId*/) {}
};
