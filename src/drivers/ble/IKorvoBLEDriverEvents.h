#pragma once

#include <cstdint>

// What the wireless-sensor protocol driver reports to its one receiver. Every callback is empty
// unless the receiver overrides it; all run on the device's transport thread.
class IKorvoBLEDriverEvents
{
public:
    virtual ~IKorvoBLEDriverEvents() = default;
    virtual void OnBatteryInfo(uint16_t /*voltageMv*/, uint16_t /*percent*/, bool /*low*/, bool /*charging*/,
                               bool /*full*/)
    {
    }
    // One per id of a sensor-identity packet, channel 0 first.
    virtual void OnSensorID(int /*channel*/, uint16_t /*sensorId*/) {}
    // The last time-synchronisation stamp arrived; the driver's sync offset is set.
    virtual void OnSyncComplete() {}
    virtual void OnInterfaceConnected() {}
    virtual void OnInterfaceDisconnected(int /*code*/) {}
    // The driver is being destroyed.
    virtual void OnInterfaceRemoved() {}
    virtual void OnAccessoryDetect(bool /*present*/) {}
    virtual void OnInterfaceError(int /*code*/) {}
    // A characteristic operation failed, or the device reported an error (id 0).
    virtual void OnDeviceError(uint32_t /*characteristicId*/, int /*code*/) {}
    // Raised with the channel's lock held: do not read that channel's samples from inside.
    virtual void OnBurstBegin(int /*channel*/, uint32_t /*timestamp*/) {}
    virtual void OnBurstEnd(int /*channel*/) {}
    virtual void OnKorvocodeEvent(uint8_t /*event*/, uint8_t /*code*/) {}
    virtual void OnMeltTempEvent(uint8_t /*event*/) {}
    virtual void OnGMEvent(uint8_t /*event*/) {}
    virtual void OnOverload() {}
};
