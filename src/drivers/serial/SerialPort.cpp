/*
 * Wraps a serial line with locking, a port name and a receive thread. OpenPort sets the name and
 * Close clears it, so an empty name marks a port that was closed or failed to open. The receive
 * loop calls ReadData in short turns and passes the bytes to the sink with mLock released, which
 * lets the sink write to the port from inside its call. Where both locks are needed, mLock is
 * taken before mNameLock; the reverse order could deadlock.
 */
#include "drivers/serial/SerialPort.h"

#include "drivers/api/ISerialPortEvents.h"
#include "drivers/api/OpenedDeviceIds.h"
#include "platform/serial/ISerialPorts.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <climits>

namespace {

constexpr int kWriteTimeoutMs = 5000;
constexpr int kReceiveChunk = 100;
constexpr int kReceiveTimeoutMs = 100;
constexpr unsigned long kStopWaitMs = 2000;

} // namespace

SerialPort::SerialPort(ISerialPorts& ports, QString hardwareId, QString portName)
    : mHardwareId(std::move(hardwareId)), mPortName(std::move(portName)), mLine(ports.NewLine())
{
}

// The thread has to be joined before the line it reads from is destroyed. On the receive thread
// itself StopReceiveThread returns without joining, so the port must be deleted from another
// thread.
SerialPort::~SerialPort()
{
    StopReceiveThread();
    Close();
}

bool SerialPort::Open()
{
    // Close clears the name, so reopening after it takes OpenPort with the name given again.
    const QString name = GetPortName();
    return !name.isEmpty() && OpenPort(name);
}

bool SerialPort::OpenPort(const QString& name)
{
    QMutexLocker locker(&mLock);
    // Port names come from files and the page: a path is never opened.
    if (!IsPlainSerialPortName(name)) {
        qDebug() << "Serial port name refused:" << name;
        QMutexLocker nameLocker(&mNameLock);
        mPortName.clear();
        return false;
    }
    const int error = mLine->Open(name);
    if (error != 0) {
        qDebug() << "Serial port" << name << "not opened: err=" << error;
    }
    QMutexLocker nameLocker(&mNameLock);
    // A failed open clears the name as well, so Open cannot simply be repeated.
    mPortName = mLine->IsOpen() ? name : QString();
    return mLine->IsOpen();
}

bool SerialPort::IsOpen() const
{
    return mLine->IsOpen();
}

bool SerialPort::Configure(unsigned baud, int parity, unsigned dataBits, unsigned stopBits)
{
    if (!IsOpen()) {
        return false;
    }
    const QString parityLetter = parity == 1   ? QStringLiteral("E")
                                 : parity == 2 ? QStringLiteral("O")
                                               : QStringLiteral("N");
    const QString mode = QStringLiteral("baud=%1 parity=%2 data=%3 stop=%4")
                             .arg(baud)
                             .arg(parityLetter)
                             .arg(dataBits)
                             .arg(stopBits);
    qDebug("Comm State: %s", qPrintable(mode));
    // The lock is held for SetLine alone: Close takes mLock itself, and the mutex is not
    // recursive.
    bool set = false;
    {
        QMutexLocker locker(&mLock);
        set = mLine->SetLine(baud, parity, dataBits, stopBits);
    }
    if (!set) {
        Close();
    }
    return IsOpen();
}

void SerialPort::Close()
{
    QMutexLocker locker(&mLock);
    // Returns before the name is touched, so a port that was not opened yet keeps the name it was
    // made with.
    if (!mLine->IsOpen()) {
        return;
    }
    {
        QMutexLocker nameLocker(&mNameLock);
        mPortName.clear();
    }
    mLine->Discard(true, true);
    mLine->Close();
}

QString SerialPort::GetPortName() const
{
    QMutexLocker locker(&mNameLock);
    return mPortName;
}

void SerialPort::Flush()
{
    if (IsOpen()) {
        mLine->Drain();
    }
}

void SerialPort::PurgeRx()
{
    // Works without mLock, so it does not wait for a read in progress.
    if (IsOpen()) {
        mLine->Discard(true, false);
    }
}

void SerialPort::PurgeTx()
{
    if (IsOpen()) {
        mLine->Discard(false, true);
    }
}

bool SerialPort::WaitForRxChar()
{
    return IsOpen() && mLine->WaitForInput();
}

bool SerialPort::WaitForTxEmpty()
{
    return IsOpen() && mLine->Drain();
}

bool SerialPort::GetCommErrors(bool* framing)
{
    if (framing != nullptr) {
        *framing = false;
    }
    return IsOpen() && mLine->TakeErrors(framing);
}

bool SerialPort::ReadData(char* buffer, unsigned size, int* count, int timeoutMs)
{
    if (count != nullptr) {
        *count = 0;
    }
    int got = 0;
    {
        QMutexLocker locker(&mLock);
        // Below 0 is a failure. 0 means nothing came in time, which still returns true, so callers
        // must look at count too.
        got = mLine->Read(buffer, int(std::min<unsigned>(size, INT_MAX)), timeoutMs);
    }
    if (got < 0) {
        return false;
    }
    if (got == 0) {
        // A caller polling with timeout 0 must not spin.
        QThread::msleep(1);
    }
    if (count != nullptr) {
        *count = got;
    }
    return true;
}

bool SerialPort::WriteData(const char* data, unsigned size)
{
    // Counted before the lock is requested and uncounted once it is held; in between, run holds
    // off its next read.
    ++mWaitingWriters;
    QMutexLocker locker(&mLock);
    --mWaitingWriters;
    if (size == 0) {
        return mLine->IsOpen();
    }
    if (data == nullptr || size > unsigned(INT_MAX)) {
        return false;
    }
    // A write that is cut short within the time limit counts as failed, though some bytes may have
    // gone out.
    return mLine->Write(data, int(size), kWriteTimeoutMs) == int(size);
}

bool SerialPort::StartReceiveThread(ISerialPortEvents* sink)
{
    // Set before the thread starts, so the first bytes already find their sink. If the thread is
    // running, start does nothing and the new sink simply takes over.
    mSink = sink;
    if (!isRunning()) {
        // A thread that stopped itself from its sink left the line interrupted.
        mLine->ClearInterrupt();
    }
    mStop = false;
    start();
    return true;
}

// The read in progress is interrupted, then the thread is joined: it never outlives the port.
bool SerialPort::StopReceiveThread()
{
    // The flag goes first, so that the loop finds it set when the interrupted read returns.
    // Interrupt is called without mLock, which the receive thread holds during that read.
    mStop = true;
    mLine->Interrupt();
    // A sink that stops the port from inside its call cannot wait for itself; the loop ends after it.
    if (QThread::currentThread() == this) {
        return true;
    }
    while (!wait(kStopWaitMs)) {
        qDebug() << "Serial receive thread on" << GetPortName() << "has not ended; still waiting";
    }
    mLine->ClearInterrupt();
    mSink = nullptr;
    return true;
}

void SerialPort::run()
{
    char buffer[kReceiveChunk];
    qDebug().noquote() << "Start Recv Thread on " + GetPortName();
    while (!mStop) {
        // The lock is not fair: a writer waiting for it gets it before the next read.
        while (mWaitingWriters > 0 && !mStop) {
            QThread::yieldCurrentThread();
        }
        int count = 0;
        if (!ReadData(buffer, kReceiveChunk, &count, kReceiveTimeoutMs)) {
            qDebug().noquote() << QStringLiteral("Serial thread recv failed: err=%1").arg(mLine->LastError());
            // Closed before the sink is told, so inside OnSerialError the port is already closed
            // and nameless. The error code is logged first, while the line is still open.
            Close();
            if (ISerialPortEvents* sink = mSink) {
                sink->OnSerialError(1);
            }
            return;
        }
        // One load serves both the null check and the call, as StartReceiveThread may swap the
        // sink meanwhile. The buffer is reused by the next read, so a sink that needs the bytes
        // later must copy them.
        ISerialPortEvents* sink = mSink;
        if (count > 0 && sink != nullptr) {
            sink->OnSerialData(buffer, count);
        }
    }
}

QStringList SerialPort::ListComPorts(const ISerialPorts& ports)
{
    return SortedPortNames(ports);
}

QString SerialPort::FindBled112Port(const ISerialPorts& ports)
{
    for (const SerialPortDescription& port : ports.ListPorts()) {
        // The first match in the system's own order wins, unlike the sorted list above.
        if (port.hardwareId.contains(QLatin1String(OpenedDeviceIds::kDongleAdapter.hardwareId))) {
            return port.name;
        }
    }
    return QString();
}
