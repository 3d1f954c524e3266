#pragma once

#include "drivers/ble/common/IBLEDevice.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <cstdint>

class UsbDriver;

// A wireless sensor plugged in with its USB cable, seen as a Bluetooth LE device: characteristic
// traffic travels in 64-byte packets on two bulk pipes, so the wireless-sensor driver speaks to it as to
// a radio-linked one. A reader thread hands what the sensor sends to the sink.
class USBBLEDevice : public IBLEDevice, public QThread
{
public:
    static constexpr uint8_t kOutEndpoint = 0x03;
    static constexpr uint8_t kInEndpoint = 0x82;
    static constexpr int kPacketSize = 64;

    explicit USBBLEDevice(const IBLETickSource* ticks = nullptr);
    // Unbinds first: the reader never outlives the device.
    ~USBBLEDevice() override;

    bool Connect(int) override { return true; }
    bool Disconnect() override { return true; }
    bool IsConnected() override;
    bool EnableNotifications(uint32_t, int) override { return true; }
    bool SendData(uint32_t charId, const uint8_t* bytes, int size) override;
    bool RecvDataReq(uint32_t charId, int size) override;

    // Binds to a cable's driver (not owned) or, with null, unbinds: the sensor is told to stop and the
    // reader is joined. Never from the reader thread.
    void SetUsbDriver(UsbDriver* driver);

protected:
    void run() override;

private:
    bool Write(uint32_t charId, const uint8_t* packet, int size);

    QMutex mBindLock; // SetUsbDriver against itself
    std::atomic<UsbDriver*> mUsbDriver{nullptr};
    std::atomic<bool> mStopReader{false};
};
