/*
 * Serves one main program at a time over two loopback TCP links: the accepted one carries Acks,
 * device reports and events, the one opened back carries requests. Request bytes pass from
 * ReadReady through the reassembler to Dispatch, which calls the scanner or a device and answers
 * with WriteAck. Device events start on the radio's threads, are framed by a WinBLEServerDriver
 * and cross to mIoThread through SendDataSignal. Sockets, timer and link state belong to mIoThread
 * and take no lock; constructor and destructor reach it through RunOnIoThread. Losing either
 * socket ends the whole link.
 */
#include "blerelay/WinBLEServer.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/threads/TsanAnnotations.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/ble/common/RelayCodec.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimerEvent>

namespace {

// On false the cases in Dispatch break out of the switch, which leads to the negative Ack at its
// end.
template <typename Message> bool DecodeAs(const QByteArray& frame, Message& message)
{
    if (RelayCodec::Decode(frame, message) == RelayCodec::DecodeStatus::Ok) {
        return true;
    }
    qWarning() << "Relay request ignored: a malformed" << RelayCodec::TypeName(int16_t(Message::kType))
               << "frame";
    return false;
}

// Accepts one to eight ASCII letters, digits, hyphens or underscores: "pt_BR" passes, while "../x"
// fails on its first dot, so a code cannot carry a path.
bool IsPlainLanguageCode(const QString& code)
{
    if (code.isEmpty() || code.size() > 8) {
        return false;
    }
    for (const QChar c : code) {
        if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))) {
            return false;
        }
    }
    return true;
}

// Work for the server's thread, handed over in an event of our own so that ThreadSanitizer sees the
// hand-off (the event carries the release, the semaphore the return).
class WinBLEServerCall : public QEvent
{
public:
    // done lives on the stack of the thread waiting in RunOnIoThread; the reference holds because
    // that thread cannot leave before Run releases it.
    WinBLEServerCall(std::function<void()> work, QSemaphore& done)
        : QEvent(Kind()), mWork(std::move(work)), mDone(done)
    {
    }
    static QEvent::Type Kind()
    {
        // Registered once, at the first call; posting and receiving must compare the same number.
        static const int kind = QEvent::registerEventType();
        return QEvent::Type(kind);
    }
    void Run()
    {
        // Pairs with the ReleaseTo on the same event in RunOnIoThread.
        ZTsan::AcquireFrom(this);
        mWork();
        // Has to be the last step: once released, the waiting thread may return and destroy the
        // semaphore.
        mDone.release();
    }

private:
    std::function<void()> mWork;
    QSemaphore& mDone;
};

} // namespace

// Must not be called on mIoThread itself: acquire would block the very event loop that has to run
// the work. The work may capture the caller's locals by reference, since the call returns after it
// has run.
void WinBLEServer::RunOnIoThread(std::function<void()> work)
{
    QSemaphore done;
    auto* call = new WinBLEServerCall(std::move(work), done);
    ZTsan::ReleaseTo(call);
    // The event queue owns the event from here on and deletes it after delivery.
    QCoreApplication::postEvent(this, call);
    done.acquire();
}

// Runs on mIoThread, because the constructor moved this object there; that is what carries the
// work over.
bool WinBLEServer::event(QEvent* event)
{
    if (event->type() == WinBLEServerCall::Kind()) {
        static_cast<WinBLEServerCall*>(event)->Run();
        return true;
    }
    return QObject::event(event);
}

void WinBLEServer::WinBLEServerDriver::OnData(uint32_t charId, const uint8_t* bytes, int size)
{
    RelayDataReceived message;
    message.name = mDeviceName;
    message.charId = charId;
    // Copies the bytes, so the radio's buffer need not outlive this call. A negative size becomes
    // 0, as QByteArray would otherwise take it as a request to read up to a terminating zero.
    message.data = QByteArray(reinterpret_cast<const char*>(bytes), qMax(size, 0));
    message.size = message.data.size();
    // Emitted on a radio thread while the server lives on mIoThread, so Qt queues the call and the
    // socket is not touched here.
    emit mServer->SendDataSignal(mDeviceName, RelayCodec::Frame(message));
}

void WinBLEServer::WinBLEServerDriver::OnLinkError(int code)
{
    emit mServer->SendDataSignal(mDeviceName, RelayCodec::Frame(RelayLinkError{mDeviceName, code}));
}

void WinBLEServer::WinBLEServerDriver::OnError(uint32_t charId, int code)
{
    emit mServer->SendDataSignal(mDeviceName,
                                 RelayCodec::Frame(RelayCharacteristicError{mDeviceName, charId, code}));
}

void WinBLEServer::WinBLEServerDriver::OnDisconnected(int code)
{
    emit mServer->SendDataSignal(mDeviceName, RelayCodec::Frame(RelayDisconnected{mDeviceName, code}));
}

WinBLEServer::WinBLEServer(std::unique_ptr<IBLEScanner> scanner, quint16 replyPort, quint16 requestPort,
                           int reportPeriodMs)
    : mScanner(std::move(scanner)), mRequestPort(requestPort), mReportPeriodMs(reportPeriodMs)
{
    // The default connection type decides at each emit: from another thread the slot is queued to
    // mIoThread, from mIoThread it runs at once.
    connect(this, &WinBLEServer::SendDataSignal, this, &WinBLEServer::SendDataSlot);
    mIoThread.setObjectName(QStringLiteral("WinBLEServer"));
    // Has to be done by the creating thread, as a QObject can only be pushed away from the thread
    // it lives on.
    moveToThread(&mIoThread);
    mIoThread.start(QThread::currentThread()->priority());
    // Opening over there makes the listener and its sockets children on mIoThread. As the call
    // waits, ListeningPort is already settled when the constructor returns.
    RunOnIoThread([this, replyPort]() { Open(replyPort); });
}

WinBLEServer::~WinBLEServer()
{
    // Sockets and timer must be ended on their own thread, so this comes while its event loop
    // still runs; quit follows.
    RunOnIoThread([this]() { Shut(); });
    mIoThread.quit();
    mIoThread.wait();
    // Devices go with their links; the radio delivers nothing to a driver after that.
    mScanner.reset();
    mDrivers.clear();
}

void WinBLEServer::Open(quint16 replyPort)
{
    mListener = new QTcpServer(this);
    mListener->setMaxPendingConnections(1);
    connect(mListener, &QTcpServer::newConnection, this, &WinBLEServer::NewConnection);
    // The main program is on this computer: nothing else may reach the relay.
    if (mListener->listen(QHostAddress::LocalHost, replyPort)) {
        // Asked of the listener because a replyPort of 0 leaves the choice to the system. If
        // listening fails, the port stays 0.
        mListeningPort = mListener->serverPort();
    } else {
        qWarning() << "Relay cannot listen on port" << replyPort << ":" << mListener->errorString();
    }
}

void WinBLEServer::Shut()
{
    StopReports();
    CloseSockets();
    delete mListener;
    mListener = nullptr;
    delete mRequestSocket;
    mRequestSocket = nullptr;
    mReplySocket = nullptr; // a child of the listener
}

void WinBLEServer::EndLink(const char* reason)
{
    // Both pointers null means the link has already ended, so a second signal for the same loss
    // does nothing.
    if (!mReplySocket && !mRequestSocket) {
        return;
    }
    StopReports();
    // Half a frame left from this link would otherwise be put in front of the next link's first
    // bytes.
    mReassembler.Clear();
    // Possibly inside one of the socket's own signals: silence it, then let the event loop delete it.
    for (QTcpSocket* socket : {mReplySocket, mRequestSocket}) {
        if (socket) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
    // Cleared before the devices disconnect: events raised during that find no reply socket, and
    // WriteReply drops them. A null mReplySocket also lets NewConnection accept the next link.
    mReplySocket = nullptr;
    mRequestSocket = nullptr;
    DisconnectDevices();
    qInfo() << "Relay link ended:" << reason << "- waiting for the main program to connect again";
}

// The program that asked for the devices is gone: the radio lets them go, so that the next link, or
// another program, can have them.
void WinBLEServer::DisconnectDevices()
{
    QVector<BLEScanRecord> records;
    mScanner->GetDevices(records);
    for (const BLEScanRecord& record : qAsConst(records)) {
        if (!record.connected) {
            continue;
        }
        // The records are a snapshot, so the device is looked up again by name and may be missing.
        if (IBLEDevice* device = mScanner->FindDevice(record.name)) {
            device->Disconnect();
        }
    }
}

void WinBLEServer::NewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = mListener->nextPendingConnection()) {
        // A non-null mReplySocket marks the place as taken; further connections are dropped
        // without disturbing the current link.
        if (mReplySocket || !socket->peerAddress().isLoopback()) {
            qWarning() << "Relay link refused:" << socket->peerAddress().toString() << socket->peerPort()
                       << (mReplySocket ? "the main program is already connected" : "not this computer");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        mReplySocket = socket;
        connect(mReplySocket, &QTcpSocket::disconnected, this,
                [this]() { EndLink("the event link was closed by the main program"); });
        mRequestSocket = new QTcpSocket(this);
        connect(mRequestSocket, &QTcpSocket::readyRead, this, &WinBLEServer::ReadReady);
        connect(mRequestSocket, &QTcpSocket::disconnected, this,
                [this]() { EndLink("the request link was closed by the main program"); });
        // Refused or reset: without its request link the link can serve nothing.
        connect(mRequestSocket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // A close by the other side is also reported by the disconnected signal, which ends
            // the link with its own reason.
            if (error != QAbstractSocket::RemoteHostClosedError) {
                EndLink("the request link failed");
            }
        });
        // Returns before the connection is made; success or failure shows later through the
        // signals connected above, which is why they come first.
        mRequestSocket->connectToHost(QHostAddress::LocalHost, mRequestPort);
    }
}

void WinBLEServer::ReadReady()
{
    // Handling a request can end the link, for instance when writing the Ack fails, and EndLink
    // nulls mRequestSocket. The pointer is therefore tested afresh on each pass.
    while (mRequestSocket && mRequestSocket->isOpen() && mRequestSocket->bytesAvailable() > 0) {
        if (!ProcessRequestBytes(mRequestSocket->readAll())) {
            // Past a false length nothing in the stream can be framed again.
            qWarning() << "Relay link closed: a request frame has an invalid length";
            EndLink("a request frame has an invalid length");
            return;
        }
    }
}

bool WinBLEServer::ProcessRequestBytes(const QByteArray& bytes)
{
    // The bytes need not end at a frame border. A read with one and a half frames dispatches the
    // first and returns true; the half waits in mReassembler for the next read.
    mReassembler.Append(bytes);
    QByteArray frame;
    for (;;) {
        switch (mReassembler.TakeFrame(frame)) {
        case RelayFrameReassembler::Result::NeedMore:
            return true;
        case RelayFrameReassembler::Result::BadLength:
            mReassembler.Clear();
            return false;
        case RelayFrameReassembler::Result::Frame:
            Dispatch(frame);
            // Leaves the switch, not the loop: the next frame in the buffer is tried at once.
            break;
        }
    }
}

// Each case that handles its request answers for itself and returns. A break means the request was
// malformed or of unknown type and ends in the negative Ack at the bottom.
void WinBLEServer::Dispatch(const QByteArray& frame)
{
    int16_t type = 0;
    RelayCodec::FrameType(frame, type);
    switch (RelayMessageType(type)) {
    case RelayMessageType::StartScan: {
        // A new scan keeps one report timer. It runs even when the radio cannot listen: the devices
        // still connected are reported all the same.
        StopReports();
        mScanTimerId = startTimer(mReportPeriodMs, Qt::CoarseTimer);
        WriteAck(mScanner->StartScan());
        return;
    }
    case RelayMessageType::StopScan:
        StopReports();
        WriteAck(mScanner->StopScan());
        return;
    case RelayMessageType::Connect: {
        RelayConnect message;
        if (!DecodeAs(frame, message)) {
            break;
        }
        IBLEDevice* device = mScanner->FindDevice(message.name);
        if (!device) {
            WriteAck(false);
            return;
        }
        // An existing connection counts as success and keeps its event sink.
        if (device->IsConnected()) {
            WriteAck(true);
            return;
        }
        // Runs on mIoThread, so later requests and the device reports wait until the attempt
        // succeeds or gives up.
        const bool connected = device->Connect(kConnectTimeoutMs);
        if (connected) {
            // The first connection under a name inserts an empty pointer that is filled below; a
            // reconnection reuses the same driver.
            std::unique_ptr<WinBLEServerDriver>& driver = mDrivers[message.name];
            if (!driver) {
                driver = std::make_unique<WinBLEServerDriver>(message.name, this);
            }
            device->SetEventSink(driver.get());
        }
        WriteAck(connected);
        return;
    }
    case RelayMessageType::Disconnect: {
        RelayDisconnect message;
        if (!DecodeAs(frame, message)) {
            break;
        }
        IBLEDevice* device = mScanner->FindDevice(message.name);
        WriteAck(device ? device->Disconnect() : false);
        return;
    }
    case RelayMessageType::EnableNotifications: {
        RelayEnableNotifications message;
        if (!DecodeAs(frame, message)) {
            break;
        }
        if (IBLEDevice* device = mScanner->FindDevice(message.name)) {
            device->EnableNotifications(message.charId, message.enable ? 1 : 0);
        }
        // Acknowledged as true even when no device has that name.
        WriteAck(true);
        return;
    }
    case RelayMessageType::SendData: {
        RelaySendData message;
        if (!DecodeAs(frame, message)) {
            break;
        }
        IBLEDevice* device = mScanner->FindDevice(message.name);
        const bool written =
            device &&
            device->SendData(message.charId, reinterpret_cast<const uint8_t*>(message.data.constData()),
                             message.size);
        // Without ackRequested a decoded write gets no reply at all, not even on failure. A
        // malformed frame is still answered with false, since its flag cannot be read.
        if (message.ackRequested) {
            WriteAck(written);
        }
        return;
    }
    case RelayMessageType::SetLanguage: {
        RelaySetLanguage message;
        if (!DecodeAs(frame, message)) {
            break;
        }
        // The code names the strings file that is read next: a plain code only.
        if (!IsPlainLanguageCode(message.language)) {
            qWarning() << "Relay language refused:" << message.language.left(32);
            WriteAck(false);
            return;
        }
        ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
        // When the code matches no known abbreviation, it is set directly and the current primary
        // and sub-language ids are kept.
        if (!locale.SelectLanguageByAbbreviation(message.language)) {
            locale.SetLanguage(message.language, locale.GetPrimaryLanguageId(), locale.GetSubLanguageId());
        }
        // Comes after the language is set, so that the strings are read for the new one.
        ZHWResourceInfo::GetInstance()->ReloadStrings();
        WriteAck(false);
        return;
    }
    default:
        qDebug() << "Relay request of unknown type" << type;
        break;
    }
    WriteAck(false);
}

void WinBLEServer::WriteReply(const QByteArray& frame)
{
    // Without a link the frame is dropped, not stored for the next one.
    if (mReplySocket && mReplySocket->isOpen() && !frame.isEmpty()) {
        mReplySocket->write(frame);
        // Pushes the bytes out now; the event loop may not get its turn soon if the next request
        // is a long Connect.
        mReplySocket->flush();
    }
}

void WinBLEServer::WriteAck(bool result)
{
    WriteReply(RelayCodec::Frame(RelayAck{result}));
}

void WinBLEServer::StopReports()
{
    // -1 means no timer runs, so repeated calls do nothing.
    if (mScanTimerId != -1) {
        killTimer(mScanTimerId);
        mScanTimerId = -1;
    }
}

void WinBLEServer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != mScanTimerId) {
        return;
    }
    QVector<BLEScanRecord> records;
    mScanner->GetDevices(records);
    // Sends one frame per device, connected or not: three known devices give three frames per
    // tick.
    for (const BLEScanRecord& record : qAsConst(records)) {
        RelayDeviceReport report;
        report.record = record;
        WriteReply(RelayCodec::Frame(report));
    }
}

void WinBLEServer::SendDataSlot(QString deviceName, QByteArray data)
{
    // A queued event can arrive after StartScan has forgotten its device, and is then dropped. An
    // empty name skips the test.
    if (!deviceName.isEmpty() && !mScanner->FindDevice(deviceName)) {
        return;
    }
    WriteReply(data);
}

void WinBLEServer::CloseSockets()
{
    if (mListener) {
        mListener->close();
    }
    if (mRequestSocket) {
        mRequestSocket->close();
    }
    // Closing the request socket can emit disconnected at once and so run EndLink, which nulls
    // mReplySocket; hence the test comes after that close.
    if (mReplySocket) {
        mReplySocket->close();
    }
}
