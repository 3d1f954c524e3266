/*
 * Opens a serial port on a Bluetooth device found by name: the scanner's records give its address,
 * the radio pairs it if needed and connects, and the resulting link serves reads and writes.
 * Readers and writers copy the shared link pointer under mLock, then block without the lock, so
 * Close on another thread can still get in. An optional receive thread passes incoming bytes to a
 * sink until it is stopped or a read fails.
 */
#include "drivers/bluetooth/BTSocket.h"

#include "drivers/api/ISerialPortEvents.h"
#include "drivers/bluetooth/WinBTScanner.h"
#include "core/settings/ZSettings.h"

#include <QDebug>
#include <QMutexLocker>

namespace {
constexpr int kReceiveChunk = 100;
constexpr unsigned long kStopWaitMs = 2000;
// The passkey the maker's interfaces pair with.
const QString kDefaultPasskey = QStringLiteral("6829");

QString BluetoothPasskey()
{
    ZSettings settings(QSettings::UserScope);
    return settings.value(QStringLiteral("Bluetooth/Passkey"), kDefaultPasskey).toString();
}
} // namespace

// The receive thread never outlives the socket.
BTSocket::~BTSocket()
{
    StopReceiveThread();
    Close();
}

bool BTSocket::OpenPort(const QString& name)
{
    Close();
    WinBTScanner* scanner = WinBTScanner::GetInstance();
    // found points into this local copy, so the copy has to stay alive until the connect below.
    // With no scan running, the call makes an inquiry first.
    const QVector<BTDeviceRecord> records = scanner->GetDeviceRecords();
    const BTDeviceRecord* found = nullptr;
    for (const BTDeviceRecord& record : records) {
        if (record.name == name) {
            found = &record;
            break;
        }
    }
    if (found == nullptr) {
        qDebug().noquote() << "BTSocket::OpenPort: Could not find device " + name;
        return false;
    }
    if (!found->info.authenticated) {
        const int result = scanner->Radio().PairDevice(found->info.address, BluetoothPasskey());
        qDebug().noquote()
            << QStringLiteral("Authenticating Bluetooth device: %1 (err=%2)").arg(name).arg(result);
        if (result != 0) {
            return false;
        }
    }
    int error = 0;
    std::unique_ptr<IRfcommLink> link = scanner->Radio().ConnectSerialPort(found->info.address, error);
    if (link == nullptr) {
        qDebug("Error 0x%08x connecting to bluetooth socket %s", static_cast<unsigned>(error),
               qPrintable(name));
        return false;
    }
    QMutexLocker lock(&mLock);
    mLink = std::move(link);
    mPortName = name;
    return true;
}

bool BTSocket::IsOpen() const
{
    QMutexLocker lock(&mLock);
    return mLink != nullptr;
}

void BTSocket::Close()
{
    // The link is taken out under the lock but closed outside it. A reader still blocked in it
    // holds its own reference, so the object lives until that read returns.
    std::shared_ptr<IRfcommLink> link;
    {
        QMutexLocker lock(&mLock);
        link = std::move(mLink);
        mLink.reset();
        mPortName.clear();
    }
    if (link != nullptr) {
        link->Close();
    }
}

QString BTSocket::GetPortName() const
{
    QMutexLocker lock(&mLock);
    return mPortName;
}

int BTSocket::LinkError() const
{
    QMutexLocker lock(&mLock);
    return mLink != nullptr ? mLink->LastError() : 0;
}

bool BTSocket::ReadData(char* buffer, unsigned size, int* count, int /*timeoutMs*/)
{
    if (count != nullptr) {
        *count = 0;
    }
    std::shared_ptr<IRfcommLink> link;
    {
        QMutexLocker lock(&mLock);
        link = mLink;
    }
    if (link == nullptr) {
        return false;
    }
    // Read takes an int: a size above 0x7fffffff would turn negative without the cap.
    const int read = link->Read(buffer, static_cast<int>(std::min<unsigned>(size, 0x7fffffff)));
    if (read <= 0) {
        return false;
    }
    if (count != nullptr) {
        *count = read;
    }
    return true;
}

bool BTSocket::WriteData(const char* data, unsigned size)
{
    std::shared_ptr<IRfcommLink> link;
    {
        QMutexLocker lock(&mLock);
        link = mLink;
    }
    if (link == nullptr) {
        return false;
    }
    // A partial write counts as a failure; the remaining bytes are not sent.
    return link->Write(data, static_cast<int>(size)) == static_cast<int>(size);
}

bool BTSocket::StartReceiveThread(ISerialPortEvents* sink)
{
    mSink = sink;
    // The sink and the cleared flag must be in place before start(), because run() uses both at
    // once.
    mStop = false;
    start();
    return true;
}

bool BTSocket::StopReceiveThread()
{
    mStop = true;
    // A sink that stops the socket from inside its call cannot wait for itself; the loop ends after it.
    if (QThread::currentThread() == this) {
        return true;
    }
    if (!wait(kStopWaitMs)) {
        // A read blocks until data come: closing the link is what ends it.
        qDebug().noquote() << "Bluetooth receive thread on" << GetPortName()
                           << "has not ended; closing the link";
        Close();
        // This wait has no limit and relies on the closed link failing the read. The sink is
        // cleared only after it, so run() cannot lose the pointer between its null check and its
        // call.
        wait();
    }
    mSink = nullptr;
    return true;
}

void BTSocket::run()
{
    qDebug().noquote() << "Start Recv Thread on " + GetPortName();
    char buffer[kReceiveChunk];
    while (!mStop) {
        int count = 0;
        if (!ReadData(buffer, sizeof buffer, &count, 0)) {
            // A stop may have closed the link to end this read, so that failure is not reported to
            // the sink.
            if (mStop) {
                break;
            }
            // Logged before Close(), after which LinkError() would return 0.
            qDebug().noquote() << QStringLiteral("Serial thread recv failed: err=%1").arg(LinkError());
            Close();
            if (mSink != nullptr) {
                mSink->OnSerialError(1);
            }
            break;
        }
        if (count > 0 && mSink != nullptr) {
            mSink->OnSerialData(buffer, count);
        }
    }
}
