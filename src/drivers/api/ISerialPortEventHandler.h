#pragma once

class ISerialPort;

// Receives the serial ports that the serial port managers find and lose while they scan.
class ISerialPortEventHandler
{
public:
    virtual ~ISerialPortEventHandler() = default;
    // False for a port the handler cannot use.
    virtual bool OnSerialPortArrived(ISerialPort* port) = 0;
    virtual bool OnSerialPortRemoved(ISerialPort* port) = 0;
};
