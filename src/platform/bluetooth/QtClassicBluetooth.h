#pragma once

#include "platform/bluetooth/IClassicBluetooth.h"

#include <atomic>

// The classic radio on BlueZ: the device list from its D-Bus objects, pairing through a BlueZ agent,
// RFCOMM on QBluetoothSocket.
class QtClassicBluetooth : public IClassicBluetooth
{
public:
    QVector<ClassicBluetoothDeviceInfo> FindDevices(double inquirySeconds) override;
    // Through a pairing agent of our own that BlueZ asks for the passkey while it pairs.
    int PairDevice(uint64_t address, const QString& passkey) override;
    std::unique_ptr<IRfcommLink> ConnectSerialPort(uint64_t address, int& error) override;

private:
    // "Not available" is logged once, not at every pass.
    std::atomic<bool> mReportedAbsent{false};
};
