#pragma once

#include "platform/bluetooth/IClassicBluetooth.h"

#include <atomic>

// The classic radio on BlueZ: the device list from its D-Bus objects, RFCOMM on QBluetoothSocket.
class QtClassicBluetooth : public IClassicBluetooth
{
public:
    QVector<ClassicBluetoothDeviceInfo> FindDevices(double inquirySeconds) override;
    std::unique_ptr<IRfcommLink> ConnectSerialPort(uint64_t address, int& error) override;

private:
    // "Not available" is logged once, not at every pass.
    std::atomic<bool> mReportedAbsent{false};
};
