#pragma once

#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <QByteArray>
#include <QVector>

#include <functional>

class IBLEDevice;

// Stands a simulated IBLEDevice (a wireless sensor, a balance adapter) behind another simulated
// transport (the dongle, the cable, the radio): what the program writes through the transport reaches
// the device, and what the device notifies goes back out through it. The device is connected and
// subscribed to the given characteristics at once; the transport decides what reaches the program.
class SimulatedDeviceBridge : public IBLEDeviceEvents
{
public:
    using Notify = std::function<void(uint32_t charId, const QByteArray& bytes)>;
    using Drop = std::function<void(int code)>;

    SimulatedDeviceBridge(IBLEDevice& device, const QVector<uint32_t>& charIds, Notify notify,
                          Drop drop = {});
    // Detaches from the device.
    ~SimulatedDeviceBridge() override;
    SimulatedDeviceBridge(const SimulatedDeviceBridge&) = delete;
    SimulatedDeviceBridge& operator=(const SimulatedDeviceBridge&) = delete;

    // Bytes the program wrote to a characteristic, handed to the device.
    void Write(uint32_t charId, const QByteArray& data);

    void OnData(uint32_t charId, const uint8_t* bytes, int size) override;
    void OnLinkError(int) override {}
    void OnError(uint32_t, int) override {}
    void OnConnected() override {}
    void OnDisconnected(int code) override;

private:
    IBLEDevice& mDevice;
    Notify mNotify;
    Drop mDrop;
};
