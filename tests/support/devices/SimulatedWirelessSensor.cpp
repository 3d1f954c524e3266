/*
 * Plays the sensor's end of a packet protocol for tests. Host writes enter through SendData, which
 * splits the characteristic id into service and role and runs the command or acknowledgement
 * handler on the caller's thread. Replies, sample packets and link events all become items of one
 * queue, which a notify thread empties into the host's event sink in order. mMutex guards the
 * device state and mQueueMutex the queue; the handlers release mMutex before they send, since
 * Respond takes it again and the queue has its own lock.
 */
#include "SimulatedWirelessSensor.h"

#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QtEndian>

namespace {
constexpr uint32_t kSimCharBase = 0x4A000000u;

// Ids are laid out as base, service, role: service 1 with role 4 gives 0x4A000104. SendData takes
// ids apart by the same layout, so the two must change together.
uint32_t SimCharId(uint8_t service, uint8_t role)
{
    return kSimCharBase | (uint32_t(service) << 8) | role;
}

// Low byte first: 0x1234 goes out as 34 12.
void SimPutU16(QByteArray& out, uint16_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void SimPutU32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}
} // namespace

// Holds a plain reference to its owner, which stays valid because the owner's destructor joins the
// thread before any member goes.
class SimulatedWirelessSensor::NotifyThread : public QThread
{
public:
    explicit NotifyThread(SimulatedWirelessSensor& owner) : mOwner(owner) {}
    void run() override { mOwner.RunNotifyLoop(); }

private:
    SimulatedWirelessSensor& mOwner;
};

SimulatedWirelessSensor::SimulatedWirelessSensor(const QString& name, int32_t kind)
{
    mName = name;
    mInterfaceType = kind;
    mDiscovered = true;
    mThread = std::make_unique<NotifyThread>(*this);
    // Started last, because the loop may use the queue members and the owner's state at once.
    mThread->start();
}

SimulatedWirelessSensor::~SimulatedWirelessSensor()
{
    {
        QMutexLocker lock(&mQueueMutex);
        // Set under the queue lock, so the loop cannot test the flag, miss the wake and then sleep
        // for good.
        mStopping = true;
        mQueueChanged.wakeAll();
    }
    // Joined with the queue lock released, since the loop needs that lock to finish.
    mThread->wait();
}

void SimulatedWirelessSensor::Enqueue(Outgoing item)
{
    QMutexLocker lock(&mQueueMutex);
    mQueue.push_back(std::move(item));
    // The notify loop and WaitIdle callers sleep on the same condition; waking just one could pick
    // a WaitIdle caller and leave the item undelivered.
    mQueueChanged.wakeAll();
}

void SimulatedWirelessSensor::RunNotifyLoop()
{
    QMutexLocker lock(&mQueueMutex);
    for (;;) {
        while (mQueue.empty() && !mStopping) {
            mQueueChanged.wait(&mQueueMutex);
        }
        // An empty queue here means stopping. Items still queued at destruction are therefore
        // delivered before the thread ends.
        if (mQueue.empty()) {
            return;
        }
        Outgoing item = std::move(mQueue.front());
        mQueue.pop_front();
        // Set in the same locked step as the removal, so WaitIdle never sees an empty queue while
        // an item is still on its way to the sink.
        mDelivering = true;
        // The sink runs without the queue lock, so a callback may write to the device and queue
        // further replies without deadlock.
        lock.unlock();
        DeliverToSink([&](IBLEDeviceEvents& sink) {
            mGate.Pass();
            switch (item.kind) {
            case Outgoing::Data:
                sink.OnData(item.charId, reinterpret_cast<const uint8_t*>(item.bytes.constData()),
                            item.bytes.size());
                break;
            case Outgoing::Disconnected:
                sink.OnDisconnected(item.code);
                break;
            case Outgoing::LinkError:
                sink.OnLinkError(item.code);
                break;
            }
        });
        lock.relock();
        mDelivering = false;
        mQueueChanged.wakeAll();
    }
}

// One deadline covers the whole wait, however often the condition wakes it. Called from a sink
// callback it can only time out, because mDelivering stays true until that callback returns.
bool SimulatedWirelessSensor::WaitIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&mQueueMutex);
    while (!mQueue.empty() || mDelivering) {
        if (!mQueueChanged.wait(&mQueueMutex, deadline)) {
            return false;
        }
    }
    return true;
}

// The timeout is ignored and the connection is immediate. Packet size, subscriptions and stream
// positions carry over from an earlier link.
bool SimulatedWirelessSensor::Connect(int)
{
    QMutexLocker lock(&mMutex);
    mConnectedState = true;
    mConnected = true;
    mClaimed = true;
    return true;
}

// The state is cleared before the event is queued. A second call returns false and queues no
// second event; the event carries code 0.
bool SimulatedWirelessSensor::Disconnect()
{
    {
        QMutexLocker lock(&mMutex);
        if (!mConnectedState) {
            return false;
        }
        mConnectedState = false;
        mConnected = false;
    }
    Outgoing item;
    item.kind = Outgoing::Disconnected;
    Enqueue(std::move(item));
    return true;
}

bool SimulatedWirelessSensor::IsConnected()
{
    QMutexLocker lock(&mMutex);
    return mConnectedState;
}

// Subscriptions are recorded for tests to inspect; Notify does not consult them before sending.
bool SimulatedWirelessSensor::EnableNotifications(uint32_t charId, int enable)
{
    QMutexLocker lock(&mMutex);
    if (mRefuseSubscriptions) {
        return false;
    }
    if (enable != 0) {
        mSubscriptions.insert(charId);
    } else {
        mSubscriptions.remove(charId);
    }
    return true;
}

bool SimulatedWirelessSensor::RecvDataReq(uint32_t charId, int size)
{
    {
        QMutexLocker lock(&mMutex);
        if (mRefuseWrites) {
            return false;
        }
    }
    // A read of the device's status characteristic: two zero bytes.
    Outgoing item;
    item.charId = charId;
    // The size is clamped to 0..2, so a request for 20 bytes gets two and a negative one gets an
    // empty notification.
    item.bytes = QByteArray(qMax(0, qMin(size, 2)), '\0');
    Enqueue(std::move(item));
    return true;
}

bool SimulatedWirelessSensor::SendData(uint32_t charId, const uint8_t* bytes, int size)
{
    const QByteArray data(reinterpret_cast<const char*>(bytes), size);
    const uint8_t service = (charId >> 8) & 0xFF;
    const uint8_t role = charId & 0xFF;
    {
        QMutexLocker lock(&mMutex);
        if (mRefuseWrites || (charId >> 24) != 0x4A) {
            return false;
        }
        // The device cannot take more than its packet size.
        if (size < 1 || size > mPacketSize) {
            return false;
        }
        // Reached by accepted writes alone; refused, foreign or badly sized ones leave no trace in
        // the records.
        mWrites.append(data);
        mWriteIds.append(charId);
    }
    // Handlers run after the lock is released because they take it themselves. Writing 06 to
    // 0x4A000102 becomes command 6 on service 1 with no parameters; the size check above
    // guarantees the code byte exists. Writes to other roles are recorded and accepted without
    // further effect.
    if (role == 2) {
        HandleCommand(service, static_cast<uint8_t>(data.at(0)), data.mid(1));
    } else if (role == 5 && service >= 1 && service <= 4) {
        HandleAck(service - 1, data);
    }
    return true;
}

// Builds 0xC0, error, code, result and cuts the whole to the negotiated size: at 20 bytes, 17
// remain for the result. Call it without mMutex held.
void SimulatedWirelessSensor::Respond(uint8_t code, uint8_t error, const QByteArray& result)
{
    QByteArray packet;
    packet.append(static_cast<char>(0xC0));
    packet.append(static_cast<char>(error));
    packet.append(static_cast<char>(code));
    packet.append(result);
    int limit = 0;
    {
        QMutexLocker lock(&mMutex);
        limit = mPacketSize;
    }
    Notify(0, 3, packet.left(limit));
}

// Queues the bytes as given, without cutting them to the packet size or checking the connection.
void SimulatedWirelessSensor::Notify(uint8_t service, uint8_t role, const QByteArray& bytes)
{
    Outgoing item;
    item.charId = SimCharId(service, role);
    item.bytes = bytes;
    Enqueue(std::move(item));
}

void SimulatedWirelessSensor::HandleCommand(uint8_t service, uint8_t code, const QByteArray& params)
{
    uint8_t error = 0;
    {
        QMutexLocker lock(&mMutex);
        // Recorded before the fault checks, so tests also see commands that go unanswered or fail.
        // Unanswered takes precedence over a configured error, and both skip the command's normal
        // effect.
        mCommands.append({code, params});
        if (mUnanswered.contains(code)) {
            return;
        }
        error = mErrors.value(code, 0);
        // Start sampling restarts every stream at sequence 0 in the step that records it: a test that has
        // seen the command sends its samples on the restarted streams.
        if (code == 6 && error == 0) {
            for (Channel& channel : mChannels) {
                channel.nextSequence = 0;
                channel.sent.fill(QByteArray());
                channel.acks.clear();
            }
        }
    }
    if (error != 0) {
        Respond(code, error);
        return;
    }
    // Services 1 to 4 map to channels 0 to 3. Service 0 gives -1, so channelCommand must be tested
    // before c is used as an index.
    const int c = service - 1;
    const bool channelCommand = c >= 0 && c < 4;
    switch (code) {
    case 72: { // probe: a response packet as long as asked, when the link can carry it
        const int asked = params.isEmpty() ? 0 : static_cast<uint8_t>(params.at(0));
        int total = 0;
        {
            QMutexLocker lock(&mMutex);
            // Bounded by what the link can carry, not by the size in force, and never below the
            // three header bytes. With 140 asked, a maximum of 140 and 20 negotiated, the packet
            // has 3 + 137 bytes. It goes through Notify because Respond would cut it to 20.
            total = qMax(3, qMin(asked, mMaxPacketSize));
        }
        QByteArray packet;
        packet.append(static_cast<char>(0xC0));
        packet.append('\0');
        packet.append(static_cast<char>(code));
        packet.append(QByteArray(total - 3, '\x5A'));
        Notify(0, 3, packet);
        return;
    }
    case 73: {
        const int asked = params.isEmpty() ? 20 : static_cast<uint8_t>(params.at(0));
        QMutexLocker lock(&mMutex);
        // Takes effect without a reply. Asking for 140 when the maximum is 20 leaves 20; a missing
        // parameter also counts as 20.
        mPacketSize = qMin(asked, mMaxPacketSize);
        return;
    }
    case 39: {
        QByteArray info;
        {
            QMutexLocker lock(&mMutex);
            info = mConnectionInfo;
            if (info.size() >= 10) {
                // Byte 5 of the information becomes the packet size before the reply is built, so
                // the reply itself is already cut to the new size.
                mPacketSize = qMin(static_cast<int>(static_cast<uint8_t>(info.at(5))), mMaxPacketSize);
            }
        }
        if (info.isEmpty()) {
            Respond(code, 5);
        } else {
            Respond(code, 0, info);
        }
        return;
    }
    case 8: { // sensor ids come as a 0x82 packet on the channel's service
        QByteArray packet(1, static_cast<char>(0x82));
        {
            QMutexLocker lock(&mMutex);
            for (int i = 0; i < mChannelCount; ++i) {
                SimPutU16(packet, mChannels[static_cast<size_t>(i)].sensorId);
            }
        }
        // All channels' ids travel in one packet, two bytes each, so four channels make nine
        // bytes. A request on service 0 is answered on service 1.
        Notify(static_cast<uint8_t>(qMax(1, static_cast<int>(service))), 3, packet);
        return;
    }
    case 1:
    case 2:
    case 41:
        // Of these three, code 1 alone changes state: its fifth parameter byte becomes the
        // channel's sample size.
        if (channelCommand && code == 1 && params.size() >= 5) {
            QMutexLocker lock(&mMutex);
            mChannels[static_cast<size_t>(c)].sampleSize = static_cast<uint8_t>(params.at(4));
        }
        return; // sent without waiting for an answer
    case 5: {
        QByteArray sample;
        {
            QMutexLocker lock(&mMutex);
            if (channelCommand) {
                sample = mChannels[static_cast<size_t>(c)].oneSample;
            }
        }
        const int count = params.isEmpty() ? 0 : static_cast<uint8_t>(params.at(0));
        // A count beyond the stored sample returns what there is; a missing count returns an empty
        // result.
        Respond(code, 0, sample.left(count));
        return;
    }
    case 6: // start sampling: its streams restarted above
    case 7:
        return;
    case 58:
        if (channelCommand && params.size() >= 2) {
            QMutexLocker lock(&mMutex);
            mChannels[static_cast<size_t>(c)].compressed = params.at(0) != 0;
            mChannels[static_cast<size_t>(c)].shift = static_cast<uint8_t>(params.at(1));
        }
        Respond(code, channelCommand ? 0 : 1);
        return;
    case 46:
    case 47:
        Respond(code, 0);
        return;
    case 48: {
        // Queued before the stamps, so the host gets the answer first.
        Respond(code, 0);
        SendSyncStamps(params.isEmpty() ? 0 : static_cast<uint8_t>(params.at(0)));
        return;
    }
    case 50: {
        QByteArray result;
        // Read once so both values describe the same instant. In units of 10 µs, 250000 is sent
        // along with 2500 milliseconds.
        const uint32_t now = DeviceNow();
        SimPutU32(result, now);
        SimPutU32(result, now / 100);
        Respond(code, 0, result);
        return;
    }
    case 51:
    case 52: {
        QByteArray result;
        for (int i = 0; i < 4; ++i) {
            // Recognisable fixed values: code 51 answers 1000 to 1003, code 52 answers 2000 to
            // 2003.
            SimPutU32(result, static_cast<uint32_t>((code - 50) * 1000 + i));
        }
        Respond(code, 0, result);
        return;
    }
    default:
        // Called without mMutex held, so the hook can use Respond and Notify.
        if (!HandleExtraCommand(service, code, params)) {
            Respond(code, 0x7F); // unknown command
        }
        return;
    }
}

uint32_t SimulatedWirelessSensor::DeviceNow() const
{
    std::function<uint32_t()> clock;
    {
        QMutexLocker lock(&mMutex);
        // Copied under the lock but called outside it, so the test's clock may itself use the
        // device.
        clock = mDeviceClock;
    }
    return clock ? clock() : 0;
}

void SimulatedWirelessSensor::SendSyncStamps(int count)
{
    // Counts down so that the last stamp has index 0: a count of 3 sends 2, 1, 0. The clock is
    // read afresh for each stamp, when it is queued rather than when it is delivered.
    for (int i = count - 1; i >= 0; --i) {
        QByteArray stamp(1, static_cast<char>(0x81));
        stamp.append(static_cast<char>(i));
        SimPutU32(stamp, DeviceNow());
        Notify(0, 3, stamp);
    }
}

void SimulatedWirelessSensor::HandleAck(int channel, const QByteArray& bytes)
{
    if (bytes.size() < 5) {
        return;
    }
    const uint32_t missing = qFromLittleEndian<uint32_t>(bytes.constData());
    const uint8_t lastPkt = static_cast<uint8_t>(bytes.at(4));
    QVector<QByteArray> resends;
    {
        QMutexLocker lock(&mMutex);
        Channel& ch = mChannels[static_cast<size_t>(channel)];
        ch.acks.append({missing, lastPkt});
        for (int s = 0; s < 32; ++s) {
            // Bit s stands for sequence number s: a mask of 5 asks for packets 0 and 2. Numbers
            // not sent since the streams restarted have an empty slot and are skipped. lastPkt is
            // recorded but does not affect the choice.
            if ((missing & (1u << s)) != 0 && !ch.sent[static_cast<size_t>(s)].isEmpty()) {
                QByteArray again = ch.sent[static_cast<size_t>(s)];
                // Bit 7 marks a resend, turning header 2 into 0x82; sequence numbers end at 31 and
                // leave that bit free. The change is made on a copy, so the stored packet keeps
                // its original header.
                again[0] = static_cast<char>(static_cast<uint8_t>(again.at(0)) | 0x80);
                resends.append(again);
            }
        }
    }
    for (const QByteArray& packet : resends) {
        Notify(static_cast<uint8_t>(channel + 1), 4, packet);
    }
}

// The channel is an index from 0 to 3 and is not checked; its packets leave on service channel +
// 1.
void SimulatedWirelessSensor::SendSamplePacket(int channel, const QByteArray& sampleBytes, bool dropped)
{
    QByteArray packet;
    {
        QMutexLocker lock(&mMutex);
        Channel& ch = mChannels[static_cast<size_t>(channel)];
        packet.append(static_cast<char>(ch.nextSequence));
        // One byte of the packet goes to the header: at size 20, samples beyond 19 bytes are cut
        // off.
        packet.append(sampleBytes.left(mPacketSize - 1));
        // Stored and counted even when dropped, so the host sees a gap in the sequence and can ask
        // for the packet.
        ch.sent[ch.nextSequence] = packet;
        // Wraps from 31 to 0, so each slot holds the latest packet with that number and resends
        // reach back 32 packets at most.
        ch.nextSequence = (ch.nextSequence + 1) & 31;
    }
    if (!dropped) {
        Notify(static_cast<uint8_t>(channel + 1), 4, packet);
    }
}

void SimulatedWirelessSensor::SendEmptySamplePacket(int channel)
{
    uint8_t header = 0;
    {
        QMutexLocker lock(&mMutex);
        // The number is read but not used up: the next real sample packet carries the same one,
        // and nothing is stored for resending.
        header = mChannels[static_cast<size_t>(channel)].nextSequence;
    }
    Notify(static_cast<uint8_t>(channel + 1), 4, QByteArray(1, static_cast<char>(header)));
}

void SimulatedWirelessSensor::SendRawSamplePacket(int channel, const QByteArray& packet)
{
    Notify(static_cast<uint8_t>(channel + 1), 4, packet);
}

// Burst marks use role 3 and samples role 4, but they share one queue, so the sink sees them in
// the order of the calls.
void SimulatedWirelessSensor::SendBurstBegin(int channel, uint32_t timestamp)
{
    QByteArray packet(1, static_cast<char>(0x86));
    SimPutU32(packet, timestamp);
    Notify(static_cast<uint8_t>(channel + 1), 3, packet);
}

void SimulatedWirelessSensor::SendBurstEnd(int channel)
{
    Notify(static_cast<uint8_t>(channel + 1), 3, QByteArray(1, static_cast<char>(0x87)));
}

void SimulatedWirelessSensor::SendEvent(uint8_t service, const QByteArray& packet)
{
    Notify(service, 3, packet);
}

// Unlike Disconnect, this queues the event even when the link is already down.
void SimulatedWirelessSensor::DropLink(int code)
{
    {
        QMutexLocker lock(&mMutex);
        mConnectedState = false;
        mConnected = false;
    }
    Outgoing item;
    item.kind = Outgoing::Disconnected;
    item.code = code;
    Enqueue(std::move(item));
}

// Leaves mConnected as it was and queues no event. A Disconnect afterwards returns false and stays
// silent too.
void SimulatedWirelessSensor::LoseLinkQuietly()
{
    QMutexLocker lock(&mMutex);
    mConnectedState = false;
}

void SimulatedWirelessSensor::RaiseLinkError(int code)
{
    Outgoing item;
    item.kind = Outgoing::LinkError;
    item.code = code;
    Enqueue(std::move(item));
}

// The channel count is held to 1..4: an empty list leaves one channel with its earlier id, and ids
// past the fourth are ignored.
void SimulatedWirelessSensor::SetSensorIds(const QVector<uint16_t>& ids)
{
    QMutexLocker lock(&mMutex);
    mChannelCount = qBound(1, ids.size(), 4);
    for (int i = 0; i < ids.size() && i < 4; ++i) {
        mChannels[static_cast<size_t>(i)].sensorId = ids[i];
    }
}

// Moves the ceiling only; the size in force changes when command 73 or 39 next sets it.
void SimulatedWirelessSensor::SetMaxPacketSize(int size)
{
    QMutexLocker lock(&mMutex);
    mMaxPacketSize = size;
}

void SimulatedWirelessSensor::SetConnectionInfo(const QByteArray& result)
{
    QMutexLocker lock(&mMutex);
    mConnectionInfo = result;
}

void SimulatedWirelessSensor::SetCommandError(uint8_t code, uint8_t error)
{
    QMutexLocker lock(&mMutex);
    if (error == 0) {
        mErrors.remove(code);
    } else {
        mErrors[code] = error;
    }
}

void SimulatedWirelessSensor::SetUnanswered(uint8_t code, bool unanswered)
{
    QMutexLocker lock(&mMutex);
    if (unanswered) {
        mUnanswered.insert(code);
    } else {
        mUnanswered.remove(code);
    }
}

void SimulatedWirelessSensor::SetOneSample(int channel, const QByteArray& bytes)
{
    QMutexLocker lock(&mMutex);
    mChannels[static_cast<size_t>(channel)].oneSample = bytes;
}

void SimulatedWirelessSensor::SetRefuseWrites(bool refuse)
{
    QMutexLocker lock(&mMutex);
    mRefuseWrites = refuse;
}

void SimulatedWirelessSensor::SetRefuseSubscriptions(bool refuse)
{
    QMutexLocker lock(&mMutex);
    mRefuseSubscriptions = refuse;
}

void SimulatedWirelessSensor::SetDeviceClock(std::function<uint32_t()> clock)
{
    QMutexLocker lock(&mMutex);
    mDeviceClock = std::move(clock);
}

// Returns the parameters without the code byte, oldest first.
QVector<QByteArray> SimulatedWirelessSensor::Commands(uint8_t code) const
{
    QMutexLocker lock(&mMutex);
    QVector<QByteArray> found;
    for (const auto& entry : mCommands) {
        if (entry.first == code) {
            found.append(entry.second);
        }
    }
    return found;
}

QVector<QByteArray> SimulatedWirelessSensor::Writes() const
{
    QMutexLocker lock(&mMutex);
    return mWrites;
}

// Writes and their ids are cleared together to keep their positions matched. Acknowledgements,
// subscriptions and streams stay.
void SimulatedWirelessSensor::ForgetReceived()
{
    QMutexLocker lock(&mMutex);
    mCommands.clear();
    mWrites.clear();
    mWriteIds.clear();
}

QVector<uint32_t> SimulatedWirelessSensor::WriteIds() const
{
    QMutexLocker lock(&mMutex);
    return mWriteIds;
}

QSet<uint32_t> SimulatedWirelessSensor::Subscriptions() const
{
    QMutexLocker lock(&mMutex);
    return mSubscriptions;
}

// Returns a copy taken under the lock, so its fields agree with each other while the device goes
// on.
SimulatedWirelessSensor::Channel SimulatedWirelessSensor::ChannelState(int channel) const
{
    QMutexLocker lock(&mMutex);
    return mChannels[static_cast<size_t>(channel)];
}

int SimulatedWirelessSensor::NegotiatedPacketSize() const
{
    QMutexLocker lock(&mMutex);
    return mPacketSize;
}
