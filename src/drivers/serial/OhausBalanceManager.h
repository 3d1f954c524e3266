#pragma once

#include "drivers/api/ISerialPortManager.h"

#include <vector>

class ISerialPorts;
class SerialPort;

// Finds the serial ports that balances sit on (FTDI and CH340 USB serial adapters) once per
// connection poll, and owns the ports it made.
class OhausBalanceManager : public ISerialPortManager
{
public:
    // ports must outlive the manager.
    explicit OhausBalanceManager(ISerialPorts& ports);
    // Deletes every port without reporting it.
    ~OhausBalanceManager() override;
    bool Scan(ISerialPortEventHandler* handler) override;
    bool ReleasePort(ISerialPortEventHandler* handler, ISerialPort* port) override;

private:
    void RemovePortAt(ISerialPortEventHandler* handler, int index);

    ISerialPorts& mSystemPorts;
    std::vector<SerialPort*> mPorts; // owned
};
