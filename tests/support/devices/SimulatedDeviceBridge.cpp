/*
 * Passes writes to the device and its events to the two callbacks. The device must outlive the
 * bridge, whose destructor still calls it.
 */
#include "SimulatedDeviceBridge.h"

#include "drivers/ble/common/IBLEDevice.h"

SimulatedDeviceBridge::SimulatedDeviceBridge(IBLEDevice& device, const QVector<uint32_t>& charIds,
                                             Notify notify, Drop drop)
    : mDevice(device), mNotify(std::move(notify)), mDrop(std::move(drop))
{
    device.Connect(0);
    for (uint32_t id : charIds) {
        device.EnableNotifications(id, 1);
    }
    // Set last, so mNotify gets nothing the device raises while it connects and subscribes.
    device.SetEventSink(this);
}

SimulatedDeviceBridge::~SimulatedDeviceBridge()
{
    mDevice.SetEventSink(nullptr);
}

void SimulatedDeviceBridge::Write(uint32_t charId, const QByteArray& data)
{
    mDevice.SendData(charId, reinterpret_cast<const uint8_t*>(data.constData()), data.size());
}

void SimulatedDeviceBridge::OnData(uint32_t charId, const uint8_t* bytes, int size)
{
    mNotify(charId, QByteArray(reinterpret_cast<const char*>(bytes), size));
}

void SimulatedDeviceBridge::OnDisconnected(int code)
{
    // Drop may be left out, and calling an empty std::function throws.
    if (mDrop) {
        mDrop(code);
    }
}
