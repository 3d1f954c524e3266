#pragma once

#include "drivers/api/ISerialPort.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

class IRfcommLink;

// A serial port on an RFCOMM link to a paired device, opened by the device's name.
class BTSocket : public QThread, public ISerialPort
{
public:
    BTSocket() = default;
    ~BTSocket() override;

    bool OpenPort(const QString& name) override;
    bool IsOpen() const override;
    bool Configure(unsigned, int, unsigned, unsigned) override { return true; }
    void Close() override;
    QString GetPortName() const override;
    // Blocks until bytes come; a broken or closed link reads as false.
    bool ReadData(char* buffer, unsigned size, int* count, int timeoutMs) override;
    bool WriteData(const char* data, unsigned size) override;
    bool StartReceiveThread(ISerialPortEvents* sink) override;
    bool StopReceiveThread() override;

protected:
    void run() override;

private:
    // The error that ended the open link's last read; 0 without a link.
    int LinkError() const;

    // Guards mLink and mPortName; never held across a blocking read or write.
    mutable QMutex mLock;
    std::shared_ptr<IRfcommLink> mLink;
    QString mPortName;
    ISerialPortEvents* mSink = nullptr; // not owned
    std::atomic<bool> mStop{false};
};
