#pragma once

#include <QStringList>

class ISerialPortEventHandler;

// The serial port managers the hardware root scans with. A list without managers finds nothing.
class ISerialportManagerList
{
public:
    virtual ~ISerialportManagerList() = default;
    // Every manager scans and reports arrivals and removals to the handler.
    virtual void Scan(ISerialPortEventHandler&) {}
    // Releases every port held for the handler, so that the next scan reports it again.
    virtual void ReleasePort(ISerialPortEventHandler&) {}
    // The computer's serial port names a balance can be opened on, sorted.
    virtual QStringList GetPortNames() const { return {}; }
};
