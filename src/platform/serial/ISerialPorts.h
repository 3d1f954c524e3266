#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

// One serial port of the computer: its device name and the hardware-id text the hardware root
// compares (for example "FTDIBUS\COMPORT&VID_0403&PID_6001"; empty for a port without USB ids).
struct SerialPortDescription
{
    QString name;
    QString hardwareId;
};

// One serial line, open or closed. Read and Write may run on different threads; Interrupt may be
// called from any thread at any time.
class ISerialLine
{
public:
    virtual ~ISerialLine() = default;
    // Opens the device of a plain name exclusively; 0, or the system's error code.
    virtual int Open(const QString& name) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Parity 1 even, 2 odd, other none. False for settings the line cannot take.
    virtual bool SetLine(unsigned baud, int parity, unsigned dataBits, unsigned stopBits) = 0;
    // Bytes read, waiting up to timeoutMs for the first and then as long again between bytes (0:
    // only what is buffered); 0 after a timeout or an interrupt; -1 when the device failed or hung up.
    virtual int Read(char* buffer, int size, int timeoutMs) = 0;
    // Bytes written within timeoutMs; -1 when the device failed.
    virtual int Write(const char* data, int size, int timeoutMs) = 0;
    // Waits until written bytes have left.
    virtual bool Drain() = 0;
    // Waits until a byte can be read; false when the line is closed, failed or interrupted.
    virtual bool WaitForInput() = 0;
    // True when the line saw a framing, parity, overrun or break error since it opened or since the
    // last call; framing (may be null) says whether one was a framing error. The counts start again.
    virtual bool TakeErrors(bool* framing) = 0;
    virtual bool Discard(bool received, bool unsent) = 0;
    // The system's error code of the last failure.
    virtual int LastError() const = 0;
    // Makes a Read in progress, and every later one, return at once until ClearInterrupt.
    virtual void Interrupt() = 0;
    virtual void ClearInterrupt() = 0;
};

// The computer's serial ports: what is plugged in, and lines to open on them.
class ISerialPorts
{
public:
    virtual ~ISerialPorts() = default;
    virtual QVector<SerialPortDescription> ListPorts() const = 0;
    virtual std::unique_ptr<ISerialLine> NewLine() = 0;
};

// The names of the ports, sorted case-sensitively (so ttyS10 comes before ttyS2).
QStringList SortedPortNames(const ISerialPorts& ports);

// Names from files, the page or devices: only a device name, never a path.
bool IsPlainSerialPortName(const QString& name);

// The system's serial ports, opened in /dev.
std::unique_ptr<ISerialPorts> CreateSystemSerialPorts();
