#pragma once

#include "core/threads/TsanAnnotations.h"
#include "drivers/ble/common/RelayCodec.h"
#include "drivers/ble/common/RelayFrameReassembler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Two distinct free loopback ports: bound together, then released for the links' own listeners.
inline std::pair<uint16_t, uint16_t> BLERelayFreePorts()
{
    QTcpServer first;
    QTcpServer second;
    first.listen(QHostAddress::LocalHost, 0);
    second.listen(QHostAddress::LocalHost, 0);
    return {first.serverPort(), second.serverPort()};
}

// Work handed to the peer's thread. Posted as an event of its own, so ThreadSanitizer (which cannot
// see into Qt's queue) is told of the hand-off through the event's address.
class BLERelayPeerWork : public QEvent
{
public:
    static QEvent::Type WorkType()
    {
        static const int type = QEvent::registerEventType();
        return static_cast<QEvent::Type>(type);
    }
    BLERelayPeerWork(std::function<void()> work, QSemaphore* done)
        : QEvent(WorkType()), mWork(std::move(work)), mDone(done)
    {
    }
    std::function<void()> mWork;
    QSemaphore* mDone;
};

// The object on the peer's thread that runs handed-over work.
class BLERelayPeerContext : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (event->type() != BLERelayPeerWork::WorkType()) {
            return QObject::event(event);
        }
        ZTsan::AcquireFrom(event);
        auto* work = static_cast<BLERelayPeerWork*>(event);
        work->mWork();
        work->mDone->release();
        return true;
    }
};

// The relay program's side of the two links for tests of the main program's relay client, on a thread of its
// own: listens on the event port, connects back to the client's request port, records every request it reads
// and answers each acknowledged one with one Ack in order, as the relay does. Tests set the answers, hold an
// Ack back until the next request, send events and close the links.
class BLERelayTestPeer
{
public:
    BLERelayTestPeer(uint16_t requestPort, uint16_t eventPort) : mRequestPort(requestPort)
    {
        mThread.start();
        mContext = std::make_unique<BLERelayPeerContext>();
        mContext->moveToThread(&mThread);
        OnThread([this, eventPort] {
            mListener = new QTcpServer(mContext.get());
            mListener->listen(QHostAddress::LocalHost, eventPort);
            QObject::connect(mListener, &QTcpServer::newConnection, mContext.get(), [this] { Accept(); });
        });
    }

    ~BLERelayTestPeer()
    {
        OnThread([this] {
            delete mListener;
            mListener = nullptr;
            mReplySocket = nullptr;
            mRequestSocket = nullptr;
        });
        // The context goes on its own thread, as that thread ends.
        mContext.release()->deleteLater();
        mThread.quit();
        mThread.wait();
    }

    bool Listening()
    {
        bool listening = false;
        OnThread([&] { listening = mListener != nullptr && mListener->isListening(); });
        return listening;
    }

    // The Ack result for a request type; true unless set.
    void SetAnswer(RelayMessageType type, bool result)
    {
        QMutexLocker lock(&mLock);
        mAnswers[type] = result;
    }
    // The next acknowledged request's Ack goes out only just before the answer to the one after it.
    void HoldNextAck()
    {
        QMutexLocker lock(&mLock);
        mHoldNext = true;
    }
    std::vector<RelayMessage> Requests()
    {
        QMutexLocker lock(&mLock);
        return mRequests;
    }
    int RequestCount()
    {
        QMutexLocker lock(&mLock);
        return static_cast<int>(mRequests.size());
    }
    int RawRequestCount()
    {
        QMutexLocker lock(&mLock);
        return mRawRequests;
    }
    bool Linked()
    {
        bool linked = false;
        OnThread([&] {
            linked = mReplySocket != nullptr && mRequestSocket != nullptr &&
                     mRequestSocket->state() == QAbstractSocket::ConnectedState;
        });
        return linked;
    }
    // Writes bytes on the event link as they are: one frame, several, or a part of one.
    void SendRaw(const QByteArray& bytes)
    {
        OnThread([this, bytes] {
            if (mReplySocket != nullptr) {
                mReplySocket->write(bytes);
                mReplySocket->flush();
            }
        });
    }
    template <typename Message> void SendEvent(const Message& message)
    {
        SendRaw(RelayCodec::Frame(message));
    }
    void CloseLinks()
    {
        OnThread([this] {
            if (mReplySocket != nullptr) {
                mReplySocket->close();
            }
            if (mRequestSocket != nullptr) {
                mRequestSocket->close();
            }
        });
    }

private:
    // Runs work on the peer's thread and waits for it.
    void OnThread(std::function<void()> work)
    {
        QSemaphore done;
        auto* event = new BLERelayPeerWork(std::move(work), &done);
        ZTsan::ReleaseTo(event);
        QCoreApplication::postEvent(mContext.get(), event);
        done.acquire();
    }

    void Accept()
    {
        while (QTcpSocket* socket = mListener->nextPendingConnection()) {
            mReplySocket = socket;
            mRequestSocket = new QTcpSocket(mContext.get());
            QObject::connect(mRequestSocket, &QTcpSocket::readyRead, mContext.get(), [this] { Read(); });
            mRequestSocket->connectToHost(QHostAddress::LocalHost, mRequestPort);
        }
    }

    void Read()
    {
        mReassembler.Append(mRequestSocket->readAll());
        QByteArray frame;
        while (mReassembler.TakeFrame(frame) == RelayFrameReassembler::Result::Frame) {
            Answer(frame);
        }
    }

    void Answer(const QByteArray& frame)
    {
        RelayMessage message;
        const RelayCodec::DecodeStatus status = RelayCodec::Decode(frame, message);
        int16_t type = 0;
        RelayCodec::FrameType(frame, type);
        QByteArray out;
        {
            QMutexLocker lock(&mLock);
            ++mRawRequests;
            if (status == RelayCodec::DecodeStatus::Ok) {
                mRequests.push_back(message);
            }
            const auto* send = std::get_if<RelaySendData>(&message);
            if (status == RelayCodec::DecodeStatus::Ok && send != nullptr && !send->ackRequested) {
                return;
            }
            const auto answer = mAnswers.find(static_cast<RelayMessageType>(type));
            const bool result =
                status == RelayCodec::DecodeStatus::Ok && (answer == mAnswers.end() ? true : answer->second);
            out = std::exchange(mHeld, {});
            if (mHoldNext) {
                mHoldNext = false;
                mHeld = RelayCodec::Frame(RelayAck{result});
            } else {
                out += RelayCodec::Frame(RelayAck{result});
            }
        }
        if (!out.isEmpty() && mReplySocket != nullptr) {
            mReplySocket->write(out);
        }
    }

    const uint16_t mRequestPort;
    QThread mThread;
    std::unique_ptr<BLERelayPeerContext> mContext; // lives on mThread
    QTcpServer* mListener = nullptr;               // children of mContext, touched only on mThread
    QTcpSocket* mReplySocket = nullptr;
    QTcpSocket* mRequestSocket = nullptr;
    RelayFrameReassembler mReassembler;

    QMutex mLock;
    std::map<RelayMessageType, bool> mAnswers;
    std::vector<RelayMessage> mRequests;
    int mRawRequests = 0;
    bool mHoldNext = false;
    QByteArray mHeld;
};
