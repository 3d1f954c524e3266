#pragma once

#include "DeliveryGate.h"
#include "drivers/ble/common/IBLEDevice.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <array>
#include <deque>
#include <functional>
#include <memory>

class SimulatedWirelessSensorExtras;

// A wireless sensor behind the IBLEDevice interface: it keeps its own state (packet size, channels,
// sensor ids, sample streams with their resend buffers, clock) and speaks the command protocol byte
// for byte. Everything it sends goes out from its own notify thread, joined before it goes.
//
// Commands it does not know itself go to HandleExtraCommand (SimulatedWirelessSensorExtra.cpp), so
// memory, logging, tunnel and device commands can be added there without touching this file.
class SimulatedWirelessSensor : public IBLEDevice
{
public:
    struct Channel
    {
        uint16_t sensorId = 0;
        bool compressed = false;
        uint8_t shift = 0;
        uint8_t sampleSize = 2;
        // Next sequence number to send, and the packets sent per sequence number for resends.
        uint8_t nextSequence = 0;
        std::array<QByteArray, 32> sent;
        // Acknowledgements received: (missing, lastPkt).
        QVector<QPair<uint32_t, uint8_t>> acks;
        // One sample read by READ_ONE_SAMPLE.
        QByteArray oneSample;
    };

    explicit SimulatedWirelessSensor(const QString& name = QStringLiteral("Sensor 123-456"),
                                     int32_t kind = 1040);
    ~SimulatedWirelessSensor() override;

    // IBLEDevice.
    bool Connect(int timeoutMs) override;
    bool Disconnect() override;
    bool IsConnected() override;
    bool EnableNotifications(uint32_t charId, int enable) override;
    bool SendData(uint32_t charId, const uint8_t* bytes, int size) override;
    bool RecvDataReq(uint32_t charId, int size) override;

    // The test's side: state the device starts with.
    void SetSensorIds(const QVector<uint16_t>& ids);
    // The largest packet the device can carry (20 or 140); answers the packet-size probe accordingly.
    void SetMaxPacketSize(int size);
    // The result of GET_USB_BLE_INFO; empty makes the device reject the command.
    void SetConnectionInfo(const QByteArray& result);
    // Commands answered with this error code (0 removes the entry); unanswered commands get no reply.
    void SetCommandError(uint8_t code, uint8_t error);
    void SetUnanswered(uint8_t code, bool unanswered);
    void SetOneSample(int channel, const QByteArray& bytes);
    // Rejected writes and refused subscriptions.
    void SetRefuseWrites(bool refuse);
    void SetRefuseSubscriptions(bool refuse);
    // The device clock in units of 10 µs, as the sync stamps carry it.
    void SetDeviceClock(std::function<uint32_t()> clock);

    // Streams: sends one sample packet of the channel with the next sequence number. dropped packets
    // are kept for resends but never reach the host.
    void SendSamplePacket(int channel, const QByteArray& sampleBytes, bool dropped = false);
    // A header-only packet (no samples).
    void SendEmptySamplePacket(int channel);
    // Sends a packet exactly as given on role 4 of the channel (for duplicates and odd headers).
    void SendRawSamplePacket(int channel, const QByteArray& packet);
    void SendBurstBegin(int channel, uint32_t timestamp);
    void SendBurstEnd(int channel);
    // Any packet on role 3 of a service (events, battery, errors).
    void SendEvent(uint8_t service, const QByteArray& packet);
    // The link goes: OnDisconnected(code) from the notify thread.
    void DropLink(int code);
    // The radio loses the link and has not said so yet: IsConnected is false until a Connect.
    void LoseLinkQuietly();
    void RaiseLinkError(int code);

    // What the device saw.
    QVector<QByteArray> Commands(uint8_t code) const;
    QVector<QByteArray> Writes() const;
    // The characteristic of each write, in the same order.
    QVector<uint32_t> WriteIds() const;
    // Forgets what the device saw, so a long run that keeps the device keeps its records bounded.
    void ForgetReceived();
    QSet<uint32_t> Subscriptions() const;
    Channel ChannelState(int channel) const;
    int NegotiatedPacketSize() const;
    // Waits until every notification queued so far has been delivered; false at the deadline.
    bool WaitIdle(int timeoutMs = 5000);
    // Holds a notification in the middle of its delivery.
    DeliveryGate& Gate() { return mGate; }

    // For the command handlers: answers with a generic response (cut to the packet size).
    void Respond(uint8_t code, uint8_t error, const QByteArray& result = QByteArray());
    void Notify(uint8_t service, uint8_t role, const QByteArray& bytes);
    // Memory, records, log, tunnel, bridge and device-command state (SimulatedWirelessSensorExtra.cpp).
    SimulatedWirelessSensorExtras& Extras();

private:
    class NotifyThread;
    void HandleCommand(uint8_t service, uint8_t code, const QByteArray& params);
    // Hook for commands outside sampling, sync and link set-up; true when handled.
    bool HandleExtraCommand(uint8_t service, uint8_t code, const QByteArray& params);
    void HandleAck(int channel, const QByteArray& bytes);
    void SendSyncStamps(int count);
    uint32_t DeviceNow() const;

    mutable QMutex mMutex;
    bool mConnectedState = false;
    bool mRefuseWrites = false;
    bool mRefuseSubscriptions = false;
    int mMaxPacketSize = 20;
    int mPacketSize = 20;
    QByteArray mConnectionInfo;
    QMap<uint8_t, uint8_t> mErrors;
    QSet<uint8_t> mUnanswered;
    QSet<uint32_t> mSubscriptions;
    std::array<Channel, 4> mChannels;
    int mChannelCount = 1;
    QVector<QPair<uint8_t, QByteArray>> mCommands;
    QVector<QByteArray> mWrites;
    QVector<uint32_t> mWriteIds;
    std::function<uint32_t()> mDeviceClock;
    std::shared_ptr<SimulatedWirelessSensorExtras> mExtras;

    // Notify queue, drained by mThread.
    struct Outgoing
    {
        enum Kind
        {
            Data,
            Disconnected,
            LinkError
        } kind = Data;
        uint32_t charId = 0;
        QByteArray bytes;
        int code = 0;
    };
    DeliveryGate mGate;
    QMutex mQueueMutex;
    QWaitCondition mQueueChanged;
    std::deque<Outgoing> mQueue;
    bool mStopping = false;
    bool mDelivering = false;
    std::unique_ptr<QThread> mThread;
    void Enqueue(Outgoing item);
    void RunNotifyLoop();
};
