#pragma once

class ISerialPort;
class ISerialPortEventHandler;

// Finds one kind of serial device once per connection poll and owns the ports it made. A null
// handler means no reports.
class ISerialPortManager
{
public:
    virtual ~ISerialPortManager() = default;
    // Reports new ports (arrived) and ports that went away (removed, then deleted).
    virtual bool Scan(ISerialPortEventHandler* handler) = 0;
    // Reports the port (every port when null) removed and deletes it; the next scan finds it again.
    virtual bool ReleasePort(ISerialPortEventHandler* handler, ISerialPort* port) = 0;
    virtual bool DestroyPort(ISerialPortEventHandler* handler, ISerialPort* port)
    {
        return ReleasePort(handler, port);
    }
};
