#pragma once

#include "drivers/serial/ByteFifo.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

class ISerialPort;
class UsbDriver;

// The command-block protocol of the KX300 interface: every command is a 6-byte block whose first byte
// is the opcode, optionally followed by a data phase. The drivers only move bytes; the interface builds
// the blocks' contents and decodes the stream.
class KX300Driver
{
public:
    static constexpr int kCdbSize = 6;
    static constexpr int kIdentifyLength = 36;

    KX300Driver() = default;
    KX300Driver(const KX300Driver&) = delete;
    KX300Driver& operator=(const KX300Driver&) = delete;
    virtual ~KX300Driver() = default;

    // Commands without a data phase pass no data and length 0.
    virtual bool SendCommand(const uint8_t cdb[kCdbSize], bool dataOut, uint8_t* data, uint32_t length,
                             int* actual, int timeoutMs) = 0;
    // Streamed sample bytes that arrived, without waiting; count gets how many.
    virtual bool ReadStreamData(uint8_t* buffer, int length, int* count) = 0;
    virtual bool Connect() = 0;

    // Vendor, product and revision of the device; false unless the reply is valid.
    bool Identify(QString* vendor, QString* product, QString* revision);
    bool SetOutputFrequency(double hertz);
    bool SetOutputAmplitude(double volts);
    bool SetOutputDcLevel(double volts);
    bool SetOutputWaveform(int code);
    bool SetOutputOff();
    bool IsStreaming() const { return streaming.load(); }

    // The wire codes of the output commands.
    static uint16_t AmplitudeCode(double volts);
    static int16_t DcLevelCode(double volts);

protected:
    bool SendSimple(uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0);

    std::atomic<bool> streaming{false};
};

// The KX300 on a serial line at 19200 baud; the port belongs to the caller.
class KX300SerialDriver : public KX300Driver
{
public:
    explicit KX300SerialDriver(ISerialPort* port) : port(port) {}
    bool SendCommand(const uint8_t cdb[kCdbSize], bool dataOut, uint8_t* data, uint32_t length, int* actual,
                     int timeoutMs) override;
    bool ReadStreamData(uint8_t* buffer, int length, int* count) override;
    bool Connect() override;
    ISerialPort* GetPort() const { return port; }

private:
    ISerialPort* port = nullptr;
};

class KX300USBDriver;

// Reads the sample stream from the bulk pipe into the driver's FIFO while the device streams.
class KX300Thread : public QThread
{
public:
    explicit KX300Thread(KX300USBDriver* owner) : mOwner(owner) {}

protected:
    void run() override;

private:
    KX300USBDriver* mOwner;
};

// The KX300 over USB: commands become vendor requests, and a receive thread moves the stream into a
// FIFO that the poll reads. The USB driver belongs to its manager.
class KX300USBDriver : public KX300Driver
{
public:
    static constexpr uint16_t kProductId = 257;
    static constexpr uint8_t kStreamPipe = 0x82;
    static constexpr int kFifoBytes = 262144;
    static constexpr int kReadBytes = 2048;

    explicit KX300USBDriver(UsbDriver* driver);
    ~KX300USBDriver() override;
    bool SendCommand(const uint8_t cdb[kCdbSize], bool dataOut, uint8_t* data, uint32_t length, int* actual,
                     int timeoutMs) override;
    bool ReadStreamData(uint8_t* buffer, int length, int* count) override;
    bool Connect() override { return true; }
    UsbDriver* GetUsbDriver() const { return driver; }
    bool HadOverflow() const { return overflow.load(); }
    bool HadReadError() const { return readError.load(); }

private:
    friend class KX300Thread;
    void Wake();
    // One round of the receive loop; false once the thread is to end.
    bool ReceiveRound(uint8_t* buffer);
    // Stores bytes read from the pipe, or marks an overflow when they would nearly fill the FIFO.
    void StoreReceived(const uint8_t* bytes, int count);
    // Ends the stream after a stop and tells a waiting stop.
    void StopStreaming();

    UsbDriver* driver = nullptr;
    KX300Thread thread;
    ByteFifo fifo{kFifoBytes};
    QMutex fifoMutex;
    QWaitCondition wakeCondition;
    QWaitCondition idleCondition; // under wakeMutex: the stream has ended after a stop
    QMutex wakeMutex;
    bool wakePending = false; // under wakeMutex: a wake that came before the wait is not lost
    std::atomic<bool> stopThread{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> overflow{false};
    std::atomic<bool> readError{false};
};
