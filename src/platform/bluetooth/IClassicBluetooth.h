#pragma once

#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>

// A classic Bluetooth device the system knows or has just seen.
struct ClassicBluetoothDeviceInfo
{
    QString name;
    uint64_t address = 0;
    // Paired with this computer.
    bool authenticated = false;
    bool remembered = false;
    bool connected = false;
};

// An open RFCOMM stream to a device's serial-port service.
class IRfcommLink
{
public:
    virtual ~IRfcommLink() = default;
    // Blocks until bytes come; the count read, 0 when the peer closed, -1 on an error or after Close.
    virtual int Read(char* buffer, int size) = 0;
    // The count written, -1 on an error.
    virtual int Write(const char* data, int size) = 0;
    // Safe from any thread; ends a blocked Read.
    virtual void Close() = 0;
    // The system's error code of the failure that ended the link; 0 when the peer closed it.
    virtual int LastError() const { return 0; }
};

// The computer's classic Bluetooth radio.
class IClassicBluetooth
{
public:
    virtual ~IClassicBluetooth() = default;
    // The known devices, and with inquirySeconds > 0 those an inquiry of that length finds; blocks.
    // Empty without a radio.
    virtual QVector<ClassicBluetoothDeviceInfo> FindDevices(double inquirySeconds) = 0;
    // Pairs with the device, answering every request of it with the passkey; 0 once paired, otherwise
    // the system's error code.
    virtual int PairDevice(uint64_t address, const QString& passkey) = 0;
    // Connects to the serial-port service; null with the system's error code on failure.
    virtual std::unique_ptr<IRfcommLink> ConnectSerialPort(uint64_t address, int& error) = 0;
};

// The radio this system has; one that answers "not available" when there is none.
std::unique_ptr<IClassicBluetooth> CreateSystemClassicBluetooth();
