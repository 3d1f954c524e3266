/*
 * Hands writes on the command characteristic to the balance protocol and posts the answers to
 * mNotify, whose jobs pass them to the sink. mMutex guards the subscriptions and the records, and
 * it is released before the protocol or the sink is called, so a sink may call back into the
 * device. Whether a reply gets through is decided at delivery, not at the write.
 */
#include "SimulatedBleBalance.h"

#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace {
constexpr int kNotifyPiece = 20;
}

SimulatedBleBalance::SimulatedBleBalance(const QString& name, uint32_t replyId) : mReplyId(replyId)
{
    mName = name;
    mInterfaceType = 18;
}

bool SimulatedBleBalance::Connect(int timeoutMs)
{
    QMutexLocker locker(&mMutex);
    // Recorded before the refusal, so a refused attempt shows its timeout too.
    mConnectTimeout = timeoutMs;
    if (mRefuseConnect) {
        return false;
    }
    mConnected = true;
    return true;
}

bool SimulatedBleBalance::Disconnect()
{
    {
        // Cleared before the base class disconnects, so a reply still queued finds no subscription
        // and is dropped.
        QMutexLocker locker(&mMutex);
        mSubscriptions.clear();
    }
    return IBLEDevice::Disconnect();
}

bool SimulatedBleBalance::IsConnected()
{
    return mConnected;
}

bool SimulatedBleBalance::EnableNotifications(uint32_t charId, int enable)
{
    QMutexLocker locker(&mMutex);
    if (!mConnected) {
        return false;
    }
    if (enable != 0) {
        mSubscriptions.insert(charId);
    } else {
        mSubscriptions.remove(charId);
    }
    return true;
}

bool SimulatedBleBalance::SendData(uint32_t charId, const uint8_t* bytes, int size)
{
    {
        QMutexLocker locker(&mMutex);
        if (!mConnected) {
            return false;
        }
        // Writes to other characteristics are recorded and accepted, but do not reach the balance.
        mWriteIds.append(charId);
        if (charId != kCommandId) {
            return true;
        }
    }
    const QByteArray reply = mBalance.Receive(QByteArray(reinterpret_cast<const char*>(bytes), size));
    // A reply of 45 bytes goes out as pieces of 20, 20 and 5. Each job owns a copy of its piece,
    // as reply is gone by the time it runs.
    for (int at = 0; at < reply.size(); at += kNotifyPiece) {
        const QByteArray piece = reply.mid(at, kNotifyPiece);
        mNotify.Post([this, piece] { DeliverReply(piece); });
    }
    return true;
}

void SimulatedBleBalance::SetRefuseConnect(bool refuse)
{
    QMutexLocker locker(&mMutex);
    mRefuseConnect = refuse;
}

void SimulatedBleBalance::DropLink(int code)
{
    mNotify.Post([this, code] { DeliverDisconnect(code); });
}

QSet<uint32_t> SimulatedBleBalance::Subscriptions() const
{
    QMutexLocker locker(&mMutex);
    return mSubscriptions;
}

QVector<uint32_t> SimulatedBleBalance::WriteIds() const
{
    QMutexLocker locker(&mMutex);
    return mWriteIds;
}

int SimulatedBleBalance::LastConnectTimeout() const
{
    QMutexLocker locker(&mMutex);
    return mConnectTimeout;
}

void SimulatedBleBalance::DeliverDisconnect(int code)
{
    {
        QMutexLocker state(&mMutex);
        mSubscriptions.clear();
    }
    // The link state changes before the sink hears of it, so IsConnected is already false inside
    // OnDisconnected.
    mConnected = false;
    DeliverToSink([&](IBLEDeviceEvents& sink) {
        mGate.Pass();
        sink.OnDisconnected(code);
    });
}

// Replies are notified only on a subscribed link, as the adapter does.
void SimulatedBleBalance::DeliverReply(const QByteArray& piece)
{
    bool subscribed = false;
    {
        QMutexLocker state(&mMutex);
        // The subscription that counts is the one on the command characteristic, whichever id the
        // data is then delivered under.
        subscribed = mConnected && mSubscriptions.contains(kCommandId);
    }
    if (subscribed) {
        DeliverToSink([&](IBLEDeviceEvents& sink) {
            mGate.Pass();
            sink.OnData(mReplyId, reinterpret_cast<const uint8_t*>(piece.constData()), piece.size());
        });
    }
}
