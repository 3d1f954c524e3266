#pragma once

#include "drivers/api/ISerialPortManager.h"

#include <QStringList>

#include <memory>
#include <vector>

class ISerialPortEventHandler;
class ISerialPorts;

// The serial port managers the hardware root scans with, in order, over the computer's serial ports.
// A list without managers finds nothing.
class ISerialportManagerList
{
public:
    ISerialportManagerList();
    // The managers use the ports, which the list outlives them with.
    ISerialportManagerList(std::unique_ptr<ISerialPorts> ports,
                           std::vector<std::unique_ptr<ISerialPortManager>> managers);
    virtual ~ISerialportManagerList();
    // Every manager scans and reports arrivals and removals to the handler; true.
    virtual bool Scan(ISerialPortEventHandler& handler);
    // Releases the port (every port when null) held for the handler, so that the next scan reports it
    // again; true.
    virtual bool ReleasePort(ISerialPortEventHandler& handler, ISerialPort* port = nullptr);
    virtual bool DestroyPort(ISerialPortEventHandler& handler, ISerialPort* port);
    // The computer's serial port names a balance can be opened on, sorted.
    virtual QStringList GetPortNames() const;

private:
    std::unique_ptr<ISerialPorts> mPorts;
    std::vector<std::unique_ptr<ISerialPortManager>> mManagers; // destroyed before the ports
};
