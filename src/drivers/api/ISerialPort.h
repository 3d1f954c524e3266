#pragma once

#include <QString>

class ISerialPortEvents;
class UsbDriver;

// A byte stream that looks like a serial port: a computer's serial port, a classic Bluetooth socket
// or the USB serial bridge. The defaults answer as a port that is not there.
class ISerialPort
{
public:
    virtual ~ISerialPort() = default;
    // Opens again under the stored port name.
    virtual bool Open() { return false; }
    // True when the named port is open afterwards.
    virtual bool OpenPort(const QString& /*name*/) { return false; }
    virtual bool IsOpen() const { return false; }
    // Parity 1 even, 2 odd, other none; true when the port is still open afterwards.
    virtual bool Configure(unsigned /*baud*/, int /*parity*/, unsigned /*dataBits*/, unsigned /*stopBits*/)
    {
        return false;
    }
    // The stored port name becomes empty.
    virtual void Close() {}
    // Empty while closed.
    virtual QString GetPortName() const { return QString(); }
    // The system's hardware id of the port.
    virtual QString GetHardwareId() const { return QString(); }
    // Waits until written data has left the driver.
    virtual void Flush() {}
    virtual void PurgeRx() {}
    virtual void PurgeTx() {}
    // Reads up to size bytes, waiting as the timeout (ms) says; count (may be null) gets the number.
    virtual bool ReadData(char* /*buffer*/, unsigned /*size*/, int* count, int /*timeoutMs*/)
    {
        if (count != nullptr) {
            *count = 0;
        }
        return false;
    }
    // True only when every byte was written.
    virtual bool WriteData(const char* /*data*/, unsigned /*size*/) { return false; }
    // A thread that reads and hands the bytes to the sink.
    virtual bool StartReceiveThread(ISerialPortEvents* /*sink*/) { return false; }
    virtual bool StopReceiveThread() { return false; }

    // The USB device a bridge port runs on; null for any other port.
    virtual UsbDriver* GetUsbDriver() const { return nullptr; }
    // A bridge port ends its transfers, so that its device can be released; other ports do nothing.
    virtual void Stop() {}
};
