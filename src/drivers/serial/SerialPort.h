#pragma once

#include "drivers/api/ISerialPort.h"

#include <QMutex>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

class ISerialLine;
class ISerialPorts;

// A serial port of the computer, opened by its plain device name, with a receive thread that hands
// what it reads to a sink. Reads, writes and closing take the port's lock, so a writer waits while
// the receive thread is inside a read (at most about 100 ms).
class SerialPort : public QThread, public ISerialPort
{
public:
    // ports must outlive the port.
    SerialPort(ISerialPorts& ports, QString hardwareId = QString(), QString portName = QString());
    // Stops the receive thread, then closes.
    ~SerialPort() override;

    bool Open() override;
    bool OpenPort(const QString& name) override;
    bool IsOpen() const override;
    bool Configure(unsigned baud, int parity, unsigned dataBits, unsigned stopBits) override;
    void Close() override;
    QString GetPortName() const override;
    QString GetHardwareId() const override { return mHardwareId; }
    void Flush() override;
    void PurgeRx() override;
    void PurgeTx() override;
    bool ReadData(char* buffer, unsigned size, int* count, int timeoutMs) override;
    bool WriteData(const char* data, unsigned size) override;
    bool StartReceiveThread(ISerialPortEvents* sink) override;
    bool StopReceiveThread() override;

    // Block until a byte has come or until the written bytes have left; false when closed.
    bool WaitForRxChar();
    bool WaitForTxEmpty();
    // True when the line saw an error since the last call; framing (may be null) tells a framing error.
    bool GetCommErrors(bool* framing);

    // The computer's serial port names, sorted case-sensitively.
    static QStringList ListComPorts(const ISerialPorts& ports);
    // The port name of the first port whose hardware id is the wireless dongle's; empty when none.
    static QString FindBled112Port(const ISerialPorts& ports);

protected:
    void run() override;

private:
    QMutex mLock; // serialises Close, ReadData and WriteData
    const QString mHardwareId;
    mutable QMutex mNameLock; // the name is read while the receive thread may close the port
    QString mPortName;
    std::unique_ptr<ISerialLine> mLine;
    std::atomic<ISerialPortEvents*> mSink{nullptr}; // not owned
    std::atomic<bool> mStop{false};
    std::atomic<int> mWaitingWriters{0}; // the receive loop lets them have the lock first
};
