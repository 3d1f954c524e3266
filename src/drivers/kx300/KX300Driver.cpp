/*
 * Turns device settings into 6-byte command blocks and carries them over a serial line or USB. The
 * shared methods scale the values and hand each block to the transport's SendCommand. The serial
 * transport writes to the port and reads samples straight from it. The USB transport maps a block
 * onto a vendor request, while its own thread reads the bulk pipe into a FIFO that ReadStreamData
 * empties. A start command sets the atomic streaming flag; a stop clears it, as does an overflow
 * or read error on USB.
 */
#include "drivers/kx300/KX300Driver.h"

#include "drivers/api/ISerialPort.h"
#include "drivers/api/UsbDriver.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint8_t kStart = 0x02;
constexpr uint8_t kStop = 0x05;
constexpr uint8_t kReadStream = 0x08;
constexpr uint8_t kConfigure = 0x0A;
constexpr uint8_t kIdentify = 0x12;
constexpr int kIdentifyTimeoutMs = 500;
// The FIFO counts as full 20 bytes short of its capacity, leaving room for the overflow marks.
constexpr int kOverflowMarks = 15;
constexpr int kOverflowSlack = 20;
constexpr uint8_t kOverflowMark = 0x62;

QString AsciiField(const uint8_t* bytes, int length)
{
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes), length).trimmed();
}

void Log(const char* format, int cdb, int status = 0)
{
    qDebug().noquote() << QString::asprintf(format, cdb, status).trimmed();
}

} // namespace

// Maps 0 to 5 V onto 0 to 4095 and cuts the fraction: 2.5 V gives 2047.5 and so 2047. NaN or a
// code outside the range becomes 4095.
uint16_t KX300Driver::AmplitudeCode(double volts)
{
    const double code = std::trunc(volts / 5.0 * 4095.0);
    return (std::isnan(code) || code < 0.0 || code > 4095.0) ? 4095 : uint16_t(code);
}

// The sign is inverted on the wire: 1 V gives -6553.4 and so -6553. Clamping keeps the cast
// defined for large voltages, and NaN is caught first because clamp would pass it through.
int16_t KX300Driver::DcLevelCode(double volts)
{
    const double code = std::trunc(-volts * 32767.0 / 5.0);
    if (std::isnan(code)) {
        return 0;
    }
    return int16_t(std::clamp(code, -32767.0, 32767.0));
}

bool KX300Driver::SendSimple(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4)
{
    const uint8_t cdb[kCdbSize] = {b0, b1, b2, b3, b4, 0};
    return SendCommand(cdb, true, nullptr, 0, nullptr, 0);
}

// Byte 4 of the block asks for 36 reply bytes. The vendor is in bytes 8 to 15, the product in 16
// to 31 and the revision in 32 to 35. Null outputs are skipped, so Connect can use this as a mere
// presence test.
bool KX300Driver::Identify(QString* vendor, QString* product, QString* revision)
{
    const uint8_t cdb[kCdbSize] = {kIdentify, 0, 0, 0, kIdentifyLength, 0};
    uint8_t reply[kIdentifyLength] = {};
    int actual = 0;
    if (!SendCommand(cdb, false, reply, kIdentifyLength, &actual, kIdentifyTimeoutMs)) {
        return false;
    }
    // A short reply leaves the rest zero, which the revision check refuses.
    if (reply[32] != 'U' && reply[32] != 'D') {
        return false;
    }
    if (vendor != nullptr) {
        *vendor = AsciiField(reply + 8, 8);
    }
    if (product != nullptr) {
        *product = AsciiField(reply + 16, 16);
    }
    if (revision != nullptr) {
        *revision = AsciiField(reply + 32, 4);
    }
    return true;
}

// Sends whole millihertz, high byte first: 1000 Hz is 1000000 or 0x000F4240, sent as 00 0F 42 40.
// The limits come before the cast, which is undefined for a double outside the 32-bit range.
bool KX300Driver::SetOutputFrequency(double hertz)
{
    const double milli = std::trunc(hertz * 1000.0);
    const uint32_t value = (std::isnan(milli) || milli < 0.0) ? 0u
                           : milli > 4294967295.0             ? 0xFFFFFFFFu
                                                              : uint32_t(milli);
    return SendSimple(0x0D, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value));
}

bool KX300Driver::SetOutputAmplitude(double volts)
{
    const uint16_t code = AmplitudeCode(volts);
    return SendSimple(0x0E, uint8_t(code >> 8), uint8_t(code));
}

bool KX300Driver::SetOutputDcLevel(double volts)
{
    const uint16_t code = uint16_t(DcLevelCode(volts));
    return SendSimple(0x11, uint8_t(code >> 8), uint8_t(code));
}

bool KX300Driver::SetOutputWaveform(int code)
{
    return SendSimple(0x0F, uint8_t(code));
}

bool KX300Driver::SetOutputOff()
{
    return SendSimple(0x10);
}

// ---- Serial ----

bool KX300SerialDriver::SendCommand(const uint8_t cdb[kCdbSize], bool dataOut, uint8_t* data, uint32_t length,
                                    int* actual, int timeoutMs)
{
    if (actual != nullptr) {
        *actual = 0;
    }
    if (port == nullptr || cdb == nullptr) {
        return false;
    }
    const uint8_t opcode = cdb[0];
    if (opcode == kConfigure && cdb[1] == 0x80) {
        port->PurgeRx();
    }
    // The identification is a single byte on the serial line.
    const bool identify = opcode == kIdentify;
    const char identifyByte = 0x01;
    const bool written = identify ? port->WriteData(&identifyByte, 1)
                                  : port->WriteData(reinterpret_cast<const char*>(cdb), kCdbSize);
    if (!written) {
        Log("Failed to write CDB 0x%02x\n", identify ? 0x01 : opcode);
        return false;
    }
    port->Flush();
    if (data != nullptr && length > 0) {
        if (dataOut) {
            if (!port->WriteData(reinterpret_cast<const char*>(data), length)) {
                Log("Failed to write KX300 data: CDB=0x%02x\n", opcode);
                return false;
            }
            port->Flush();
            // The device answers outgoing data with one status byte, and only zero counts as
            // success. Left unread, it would stay in the port and lead the next reply.
            char status = 0;
            int got = 0;
            if (!port->ReadData(&status, 1, &got, timeoutMs) || status != 0) {
                Log("Failed to read KX300 cmd status: CDB=0x%02x, status=%d\n", opcode, uint8_t(status));
                return false;
            }
        } else {
            int got = 0;
            if (!port->ReadData(reinterpret_cast<char*>(data), length, &got, timeoutMs)) {
                Log("Failed to read KX300 data: CDB=0x%02x\n", opcode);
                return false;
            }
            if (actual != nullptr) {
                *actual = std::clamp(got, 0, int(length));
            }
        }
    }
    // The flag changes only once the block has been written. After a stop the purge drops samples
    // still waiting in the port, so they don't precede the next reply.
    if (opcode == kStart) {
        streaming = true;
    } else if (opcode == kStop) {
        streaming = false;
        port->PurgeRx();
    }
    QThread::msleep(5); // the device needs a moment between blocks
    return true;
}

bool KX300SerialDriver::ReadStreamData(uint8_t* buffer, int length, int* count)
{
    if (count != nullptr) {
        *count = 0;
    }
    if (port == nullptr || buffer == nullptr || length <= 0) {
        return false;
    }
    int got = 0;
    const bool read = port->ReadData(reinterpret_cast<char*>(buffer), unsigned(length), &got, 0);
    if (count != nullptr) {
        *count = std::clamp(got, 0, length);
    }
    return streaming && read;
}

bool KX300SerialDriver::Connect()
{
    return port != nullptr && port->Configure(19200, 0, 8, 1) && Identify(nullptr, nullptr, nullptr);
}

// ---- USB ----

KX300USBDriver::KX300USBDriver(UsbDriver* usb) : driver(usb), thread(this)
{
    // The thread starts in the body because it uses the FIFO, mutexes and conditions declared
    // after it, which exist only once all members are built.
    stopThread = false;
    stopRequested = false;
    thread.start(QThread::HighPriority);
}

KX300USBDriver::~KX300USBDriver()
{
    // The flag goes up before the wake so that the woken thread sees it. The thread must end in
    // here, since the members it uses are destroyed right after.
    stopThread = true;
    Wake();
    // A read blocked on the pipe ends only when aborted; abort again should a read start meanwhile.
    while (!thread.wait(50)) {
        Wake();
        if (driver != nullptr) {
            driver->AbortPipe(kStreamPipe);
        }
    }
}

void KX300USBDriver::Wake()
{
    QMutexLocker lock(&wakeMutex);
    wakePending = true;
    wakeCondition.wakeAll();
}

bool KX300USBDriver::SendCommand(const uint8_t cdb[kCdbSize], bool dataOut, uint8_t* data, uint32_t length,
                                 int* actual, int /*timeoutMs*/)
{
    if (actual != nullptr) {
        *actual = 0;
    }
    if (driver == nullptr || cdb == nullptr || length > 65535) {
        return false;
    }
    const uint8_t opcode = cdb[0];
    // Bytes 1 to 4 fill the two 16-bit setup fields low byte first, so 00 0F 42 40 becomes value
    // 0x0F00 and index 0x4042. Byte 5 is not sent.
    const uint16_t value = uint16_t(cdb[1] | (cdb[2] << 8));
    const uint16_t index = uint16_t(cdb[3] | (cdb[4] << 8));
    const int size = int(length);
    if (!dataOut && size > 0) {
        if (opcode == kReadStream && cdb[1] == 0) {
            return ReadStreamData(data, size, actual);
        }
        return driver->VendorRequestIn(opcode, value, index, data, size, actual);
    }
    // Old samples are dropped and the pipe is reset before the device starts, so neither step can
    // cost data of the new stream. The thread begins to read only if the request succeeded.
    if (opcode == kStart) {
        {
            QMutexLocker lock(&fifoMutex);
            fifo.Clear();
        }
        driver->ResetPipe(kStreamPipe);
        overflow = false;
        const bool sent = driver->VendorRequestOut(opcode, value, index, data, size);
        if (sent) {
            streaming = true;
            stopRequested = false;
            Wake();
        }
        return sent;
    }
    if (opcode == kStop) {
        const bool sent = driver->VendorRequestOut(opcode, value, index, data, size);
        stopRequested = true;
        Wake();
        // A read waiting on the now idle pipe ends only when aborted; abort again should the thread
        // only now start one.
        QMutexLocker lock(&wakeMutex);
        // Waiting releases wakeMutex, which the thread needs to end the stream. The 10 ms limit
        // repeats the abort and also notices an overflow or read error, which clear streaming
        // without a signal. The result tells only whether the request was sent.
        for (QDeadlineTimer deadline(1000); streaming && !stopThread && !deadline.hasExpired();) {
            driver->AbortPipe(kStreamPipe);
            idleCondition.wait(&wakeMutex, 10);
        }
        return sent;
    }
    return driver->VendorRequestOut(opcode, value, index, data, size);
}

void KX300USBDriver::StopStreaming()
{
    streaming = false;
    stopRequested = false;
    // Taking the mutex before the signal keeps it from falling between a stop's test of streaming
    // and its wait.
    QMutexLocker lock(&wakeMutex);
    idleCondition.wakeAll();
}

bool KX300USBDriver::ReadStreamData(uint8_t* buffer, int length, int* count)
{
    int taken = 0;
    if (buffer != nullptr && length > 0) {
        QMutexLocker lock(&fifoMutex);
        fifo.Read(buffer, length, &taken, 1);
    }
    if (count != nullptr) {
        *count = taken;
    }
    return taken > 0 || streaming;
}

void KX300USBDriver::StoreReceived(const uint8_t* bytes, int count)
{
    QMutexLocker lock(&fifoMutex);
    // The limit is 262144 - 20 = 262124 bytes: with 260076 stored, a 2048-byte block reaches it
    // and is dropped whole, while with 260075 it still fits. The 15 marks therefore find room.
    if (fifo.Count() + count >= kFifoBytes - kOverflowSlack) {
        streaming = false;
        overflow = true;
        for (int i = 0; i < kOverflowMarks; ++i) {
            fifo.Put(kOverflowMark);
        }
        return;
    }
    fifo.Write(bytes, count);
}

bool KX300USBDriver::ReceiveRound(uint8_t* buffer)
{
    {
        QMutexLocker lock(&wakeMutex);
        if (!wakePending && !stopThread) {
            // While streaming, the thread pauses up to 10 ms between reads. Idle, it sleeps up to
            // 5 s, which a start cuts short through Wake.
            wakeCondition.wait(&wakeMutex, streaming ? 10 : 5000);
        }
        wakePending = false;
    }
    if (stopThread) {
        return false;
    }
    if (stopRequested) {
        StopStreaming();
    }
    if (!streaming) {
        return true;
    }
    int got = 0;
    if (driver == nullptr || !driver->BulkRead(kStreamPipe, buffer, kReadBytes, &got)) {
        // The read a stop aborted is no read error.
        if (stopRequested) {
            StopStreaming();
            driver->ResetPipe(kStreamPipe);
            return !stopThread;
        }
        // A failed read ends the stream until the next start command. A read that the destructor
        // aborted is not recorded as an error.
        streaming = false;
        if (!stopThread) {
            readError = true;
        }
        if (driver != nullptr) {
            driver->ResetPipe(kStreamPipe);
        }
        return !stopThread;
    }
    StoreReceived(buffer, std::clamp(got, 0, kReadBytes));
    return true;
}

void KX300Thread::run()
{
    uint8_t buffer[KX300USBDriver::kReadBytes];
    while (mOwner->ReceiveRound(buffer)) {
    }
}
