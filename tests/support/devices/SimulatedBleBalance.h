#pragma once

#include "DeliveryGate.h"
#include "SimulatedBalanceProtocol.h"
#include "SimulatedNotifyQueue.h"
#include "drivers/ble/common/IBLEDevice.h"

#include <QMutex>
#include <QSet>
#include <QVector>

// A laboratory balance behind a Bluetooth LE adapter, as an IBLEDevice: commands written to the
// adapter's command characteristic reach the balance's text protocol, and its answers come back as
// notifications of the adapter's reply characteristic, cut into 20-byte pieces, from the device's own
// thread (joined before it goes). Faults: a refused connection and a dropped link.
class SimulatedBleBalance : public IBLEDevice
{
public:
    static constexpr uint32_t kCommandId = 0x6EC399CD;
    static constexpr uint32_t kReplyId = 0x6EC399CE;

    // Adapters differ in the characteristic that carries replies.
    explicit SimulatedBleBalance(const QString& name = QStringLiteral("OHBT_4711"),
                                 uint32_t replyId = kReplyId);
    // The notify queue goes first: nothing is raised on a half-destroyed device.
    ~SimulatedBleBalance() override = default;

    bool Connect(int timeoutMs) override;
    bool Disconnect() override;
    bool IsConnected() override;
    bool EnableNotifications(uint32_t charId, int enable) override;
    bool SendData(uint32_t charId, const uint8_t* bytes, int size) override;

    SimulatedBalanceProtocol& Balance() { return mBalance; }
    void SetRefuseConnect(bool refuse);
    // The link goes: OnDisconnected(code) from the device's thread.
    void DropLink(int code);
    QSet<uint32_t> Subscriptions() const;
    QVector<uint32_t> WriteIds() const;
    int LastConnectTimeout() const;
    // Waits until every notification queued so far has been delivered; false at the deadline.
    bool WaitIdle(int timeoutMs = 5000) { return mNotify.WaitIdle(timeoutMs); }
    // Holds a notification in the middle of its delivery.
    DeliveryGate& Gate() { return mGate; }

private:
    void DeliverReply(const QByteArray& piece);
    void DeliverDisconnect(int code);

    SimulatedBalanceProtocol mBalance;
    mutable QMutex mMutex;
    const uint32_t mReplyId;
    bool mRefuseConnect = false;
    int mConnectTimeout = 0;
    QSet<uint32_t> mSubscriptions;
    QVector<uint32_t> mWriteIds;
    DeliveryGate mGate;
    // Last member: destroyed, and joined, first.
    SimulatedNotifyQueue mNotify;
};
