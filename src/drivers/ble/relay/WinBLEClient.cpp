/*
 * Connects to the relay program over two loopback TCP links and turns its answers into return
 * values and events. A frame given to Send travels by queued signal to the io thread, where
 * WinBLEClientLink writes it to the request socket; Acks and events arrive on the event socket and
 * pass through ReadEvents and Dispatch. An Ack wakes the sender waiting in Send, anything else
 * goes to the events object. The link state and the Ack fields change under mAckMutex, and one
 * condition serves both kinds of waiting. Once the link is Down it stays Down, and a new client is
 * needed.
 */
#include "drivers/ble/relay/WinBLEClient.h"

#include "drivers/ble/common/RelayCodec.h"
#include "drivers/ble/common/RelayFrameReassembler.h"
#include "drivers/ble/relay/IWinBLEClientEvents.h"
#include "platform/network/LoopbackPeer.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {

// Not a limit: the loops that use it log a warning after each interval and go on waiting.
constexpr int kThreadWaitLogMs = 5000;

} // namespace

// The sockets, created, served and closed on the io thread.
class WinBLEClientLink : public QObject
{
public:
    explicit WinBLEClientLink(WinBLEClient& client) : mClient(client) {}

    // Must run on the io thread, since Qt sockets and timers work on the thread that made them.
    // Listening comes first so that the companion finds the request port open when it connects
    // back. If listening fails, the event socket and the timer are never made and stay null.
    void Open()
    {
        mListener = new QTcpServer(this);
        mListener->setMaxPendingConnections(1);
        connect(mListener, &QTcpServer::newConnection, this, &WinBLEClientLink::OnNewConnection);
        if (!mListener->listen(QHostAddress::LocalHost, mClient.mSettings.requestPort)) {
            GoDown(QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                       .arg(mClient.mSettings.requestPort)
                       .arg(mListener->errorString()));
            return;
        }
        mEventSocket = new QTcpSocket(this);
        // Requests and their Acks are a few bytes each: send them at once instead of batching.
        mEventSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(mEventSocket, &QTcpSocket::connected, this, &WinBLEClientLink::OnEventConnected);
        connect(mEventSocket, &QTcpSocket::errorOccurred, this, &WinBLEClientLink::OnEventError);
        connect(mEventSocket, &QTcpSocket::readyRead, this, &WinBLEClientLink::ReadEvents);
        mRetryTimer = new QTimer(this);
        mRetryTimer->setSingleShot(true);
        connect(mRetryTimer, &QTimer::timeout, this, &WinBLEClientLink::ConnectEventSocket);
        ConnectEventSocket();
    }

    // Runs on the io thread for each SendDataSignal. A frame that arrives without a connected
    // request socket is dropped silently; a sender waiting for its Ack then ends by time-out or by
    // the link going down.
    void Write(const QByteArray& data)
    {
        if (mRequestSocket != nullptr && mRequestSocket->state() == QAbstractSocket::ConnectedState) {
            mRequestSocket->write(data);
        }
    }

private:
    void ConnectEventSocket()
    {
        // Counted before connecting, so the first try is number 1. With the default settings
        // OnEventError allows 50 attempts with 49 pauses of 100 ms, about 4.9 s of pauses before
        // it gives up.
        ++mAttempts;
        mEventSocket->connectToHost(QHostAddress::LocalHost, mClient.mSettings.eventPort,
                                    QIODevice::ReadWrite);
    }

    // Whoever listens on the relay's port must run as this user.
    void OnEventConnected()
    {
        if (!IsLoopbackPeerOfCurrentUser(mEventSocket->localPort(), mEventSocket->peerPort())) {
            // The link is marked down before the abort, so an error signalled during the abort can
            // neither start a retry nor log a second reason.
            GoDown(QStringLiteral("the program listening on 127.0.0.1:%1 is not the current user's")
                       .arg(mClient.mSettings.eventPort));
            mEventSocket->abort();
            return;
        }
        // From here on OnEventError treats an error as a lost link and no longer as a companion
        // that is still starting.
        mEventConnected = true;
        UpdateState();
    }

    // While the companion starts it may not listen yet: try again a bounded number of times.
    void OnEventError(QAbstractSocket::SocketError error)
    {
        if (mDown) {
            return;
        }
        if (mEventConnected) {
            GoDown(QStringLiteral("event link lost: %1").arg(mEventSocket->errorString()));
            return;
        }
        if (mAttempts < mClient.mSettings.connectAttempts) {
            // Returns the socket to its unconnected state, which the next connectToHost needs.
            mEventSocket->abort();
            mRetryTimer->start(mClient.mSettings.connectRetryMs);
            return;
        }
        GoDown(QStringLiteral("the relay did not accept a connection on 127.0.0.1:%1 after %2 attempts (%3)")
                   .arg(mClient.mSettings.eventPort)
                   .arg(mAttempts)
                   .arg(static_cast<int>(error)));
    }

    // The relay connects back once; the first connection of a program of this user holds the request
    // link and the listener closes, so no other local program can take its place.
    void OnNewConnection()
    {
        while (QTcpSocket* socket = mListener->nextPendingConnection()) {
            // Once a socket is accepted, the others still pending in this loop are turned away. A
            // refused one does not end the search: the listener stays open until a connection
            // passes the check.
            if (mRequestSocket != nullptr || mDown) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            if (!IsLoopbackPeerOfCurrentUser(socket->localPort(), socket->peerPort())) {
                qWarning() << "BLE relay: refused a request connection from another user's program";
                socket->abort();
                socket->deleteLater();
                continue;
            }
            mRequestSocket = socket;
            mRequestSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(socket, &QTcpSocket::disconnected, this,
                    [this] { GoDown(QStringLiteral("request link closed by the relay")); });
            // The relay never writes here; what comes is discarded.
            connect(socket, &QTcpSocket::readyRead, this, [socket] { socket->readAll(); });
        }
        if (mRequestSocket != nullptr) {
            // The listener is closed but not deleted: the accepted socket is its child and would
            // be destroyed with it.
            mListener->close();
        }
        UpdateState();
    }

    void ReadEvents()
    {
        // TCP keeps no message borders, so one read may bring half a frame or several. The loop
        // hands out each complete frame, and the reassembler keeps the rest for the next read.
        mReassembler.Append(mEventSocket->readAll());
        QByteArray frame;
        for (;;) {
            const RelayFrameReassembler::Result result = mReassembler.TakeFrame(frame);
            if (result == RelayFrameReassembler::Result::NeedMore) {
                return;
            }
            // After a wrong length the start of the next frame can no longer be found, so the link
            // is given up instead of skipping bytes.
            if (result == RelayFrameReassembler::Result::BadLength) {
                GoDown(QStringLiteral("the relay sent a frame of impossible length"));
                mEventSocket->abort();
                return;
            }
            Dispatch(frame);
        }
    }

    void Dispatch(const QByteArray& frame)
    {
        RelayMessage message;
        const RelayCodec::DecodeStatus status = RelayCodec::Decode(frame, message);
        // A message type this side does not know is passed over without a warning, and the link
        // stays up.
        if (status == RelayCodec::DecodeStatus::UnknownType) {
            return;
        }
        if (status != RelayCodec::DecodeStatus::Ok) {
            int16_t type = 0;
            RelayCodec::FrameType(frame, type);
            qWarning() << "BLE relay: dropped a malformed" << RelayCodec::TypeName(type) << "frame";
            return;
        }
        IWinBLEClientEvents* events = mClient.mEvents;
        // Acks are handled before the null check on events, so requests also work for a client
        // without a receiver. The handlers below run on this thread: while one is busy, no Ack is
        // read.
        if (const auto* ack = std::get_if<RelayAck>(&message)) {
            mClient.OnAck(ack->result);
        } else if (events == nullptr) {
            return;
        } else if (const auto* report = std::get_if<RelayDeviceReport>(&message)) {
            events->AddReportedDevice(report->record);
        } else if (const auto* gone = std::get_if<RelayDisconnected>(&message)) {
            events->OnRelayDisconnected(gone->name, gone->code);
        } else if (const auto* data = std::get_if<RelayDataReceived>(&message)) {
            // The bytes belong to the local message and are gone when Dispatch returns, so a
            // receiver must copy what it wants to keep.
            events->OnRelayData(data->name, data->charId,
                                reinterpret_cast<const uint8_t*>(data->data.constData()), data->size);
        } else if (const auto* error = std::get_if<RelayCharacteristicError>(&message)) {
            events->OnRelayError(error->name, error->charId, error->code);
        } else if (const auto* linkError = std::get_if<RelayLinkError>(&message)) {
            events->OnRelayLinkError(linkError->name, linkError->code);
        }
    }

    void UpdateState()
    {
        // The two connections may come up in either order. Each handler calls this, and only the
        // later one finds both ends ready and reports Up.
        if (!mDown && mEventConnected && mRequestSocket != nullptr &&
            mRequestSocket->state() == QAbstractSocket::ConnectedState) {
            mClient.SetLinkState(WinBLEClient::LinkState::Up);
        }
    }

    void GoDown(const QString& reason)
    {
        // Only the first reason is logged and acted on; closing one socket often brings further
        // errors after it.
        if (mDown) {
            return;
        }
        mDown = true;
        // Null when listening failed, since Open returns before making the timer.
        if (mRetryTimer != nullptr) {
            mRetryTimer->stop();
        }
        qWarning().noquote() << "BLE relay link down:" << reason;
        mClient.SetLinkState(WinBLEClient::LinkState::Down);
    }

    WinBLEClient& mClient;
    QTcpServer* mListener = nullptr;      // child
    QTcpSocket* mEventSocket = nullptr;   // child
    QTcpSocket* mRequestSocket = nullptr; // child of the listener
    QTimer* mRetryTimer = nullptr;        // child
    RelayFrameReassembler mReassembler;
    int mAttempts = 0;
    bool mEventConnected = false;
    bool mDown = false;
};

// Runs the link for the client's lifetime; the sockets are made and closed on this thread.
class WinBLEClientThread : public QThread
{
public:
    explicit WinBLEClientThread(WinBLEClient& client) : mClient(client) {}

    // Returns when Open has finished, whether it succeeded or not. The link itself may still be
    // connecting.
    void WaitReady()
    {
        while (!mReady.tryAcquire(1, kThreadWaitLogMs)) {
            qWarning() << "BLE relay client: io thread not started yet";
        }
    }

protected:
    void run() override
    {
        {
            WinBLEClientLink link(mClient);
            // The link object lives on the io thread while senders emit from their own, so the
            // frames must be queued. The connection is made before mReady is released, so no frame
            // sent after the client's construction is lost.
            QObject::connect(&mClient, &WinBLEClient::SendDataSignal, &link, &WinBLEClientLink::Write,
                             Qt::QueuedConnection);
            link.Open();
            mReady.release();
            // The event loop runs until the destructor calls quit. The link leaves the inner scope
            // right after it, so its sockets are destroyed on this thread.
            exec();
        }
        // Closing the sockets above may have reported the link down already.
        mClient.SetLinkState(WinBLEClient::LinkState::Down);
    }

private:
    WinBLEClient& mClient;
    QSemaphore mReady;
};

// Blocks until the io thread has opened its listener or failed to. Call WaitForLink afterwards to
// learn whether the companion was reached.
WinBLEClient::WinBLEClient(IWinBLEClientEvents* events, WinBLEClientSettings settings)
    : mEvents(events), mSettings(settings)
{
    mIoThread = new WinBLEClientThread(*this);
    mIoThread->start(QThread::InheritPriority);
    mIoThread->WaitReady();
}

// Must not run on the io thread, for example from an event handler: the thread would wait for its
// own end.
WinBLEClient::~WinBLEClient()
{
    {
        QMutexLocker lock(&mAckMutex);
        mClosing = true;
        mAckCondition.wakeAll();
    }
    // A sender released above leaves Send before the thread and the state go.
    {
        // Taken only after mAckMutex is released. A sender holds mRequestMutex during its wait and
        // needs mAckMutex back to leave, so holding both here would deadlock.
        QMutexLocker request(&mRequestMutex);
    }
    mIoThread->quit();
    while (!mIoThread->wait(kThreadWaitLogMs)) {
        qWarning() << "BLE relay client: waiting for the io thread to end";
    }
    delete mIoThread;
}

bool WinBLEClient::Send(const QByteArray& frame, bool waitForAck, int timeoutMs)
{
    if (frame.isEmpty()) {
        return false;
    }
    if (!waitForAck) {
        if (mLinkState.load() != LinkState::Up) {
            return false;
        }
        // True means only that the frame was queued; whether it was written or handled is not
        // reported.
        emit SendDataSignal(frame);
        return true;
    }
    // The Ack would be read by this very thread: waiting could only time out.
    if (QThread::currentThread() == mIoThread) {
        qWarning() << "BLE relay client: an acknowledged request from the io thread was refused";
        return false;
    }
    // Time spent waiting for an earlier request is not part of timeoutMs, because the deadline is
    // set later. A call can therefore take longer than its own limit.
    QMutexLocker request(&mRequestMutex);
    QMutexLocker lock(&mAckMutex);
    if (mClosing || mLinkState.load() != LinkState::Up) {
        return false;
    }
    // The flags are set before the frame goes out, and mAckMutex stays held until the wait
    // releases it, so even an immediate Ack finds its request pending.
    mAckPending = true;
    mAckReceived = false;
    mAckResult = false;
    emit SendDataSignal(frame);
    const QDeadlineTimer deadline(timeoutMs);
    // The deadline is fixed once for the whole loop, so wake-ups for other reasons do not extend
    // the wait.
    while (!mAckReceived && !mClosing && mLinkState.load() == LinkState::Up) {
        if (!mAckCondition.wait(&mAckMutex, deadline)) {
            break;
        }
    }
    // Checked first: an Ack that arrived counts even if the link went down or the client began
    // closing before this thread woke.
    if (mAckReceived) {
        return mAckResult;
    }
    if (mAckPending) {
        mAckPending = false;
        // The relay answers every request in order: its Ack for this one is still to come.
        if (!mClosing && mLinkState.load() == LinkState::Up) {
            // Example: request A times out and the count becomes 1. Request B is sent, then A's
            // late Ack arrives, which OnAck drops, bringing the count to 0; the next Ack is B's.
            // Without the count, B would return A's result. On a link that is down no Ack is
            // expected, so none is counted.
            ++mAcksToDrop;
        }
    }
    qWarning() << "Failed to recevie Ack from BLE process";
    return false;
}

bool WinBLEClient::WaitForLink(int timeoutMs)
{
    QMutexLocker lock(&mAckMutex);
    const QDeadlineTimer deadline(timeoutMs);
    // Leaves at once when the link has already been decided, and also when the client starts
    // closing. SetLinkState wakes this wait through the condition shared with Send.
    while (mLinkState.load() == LinkState::Connecting && !mClosing) {
        if (!mAckCondition.wait(&mAckMutex, deadline)) {
            break;
        }
    }
    return mLinkState.load() == LinkState::Up;
}

void WinBLEClient::SetLinkState(LinkState state)
{
    QMutexLocker lock(&mAckMutex);
    // Down is final.
    if (mLinkState.load() == LinkState::Down) {
        return;
    }
    // Stored under the mutex although it is atomic: a waiter that has just tested the state could
    // otherwise miss the wake-up and sleep until its deadline.
    mLinkState.store(state);
    mAckCondition.wakeAll();
}

void WinBLEClient::OnAck(bool result)
{
    QMutexLocker lock(&mAckMutex);
    // Owed Acks are consumed before the pending request is considered, because answers come in the
    // order of the requests.
    if (mAcksToDrop > 0) {
        --mAcksToDrop;
        qDebug() << "BLE relay client: dropped the late Ack of a request that timed out";
        return;
    }
    if (!mAckPending) {
        qDebug() << "BLE relay client: dropped an Ack no request waits for";
        return;
    }
    mAckPending = false;
    mAckReceived = true;
    mAckResult = result;
    mAckCondition.wakeAll();
}
