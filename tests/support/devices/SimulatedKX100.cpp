/*
 * Models an acquisition unit that is loaded over a serial line in two steps, from Rom to Patch to
 * Main, and then answers measuring commands. Receive cuts incoming bytes into frames with
 * TakeFrame, passes them to Handle and joins the answers. Bytes count only when the host's line
 * rate equals the device's. The two bridge classes work out that rate from USB control requests,
 * feed written bytes to Receive and queue its answer for the host. mLock guards the device state,
 * and the frame helpers run with it already held.
 */
#include "SimulatedKX100.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned kSimKx100BrgClock = 750000;

} // namespace

// Skips the firmware load, so the host must use the given rate from its first byte.
void SimulatedKX100::StartInMain(unsigned rate)
{
    QMutexLocker locker(&mLock);
    mStage = Stage::Main;
    mRate = rate;
}

// The number counts from zero over all records received, so a record sent again has a new number
// and can succeed.
void SimulatedKX100::CorruptEchoOfRecord(int record)
{
    QMutexLocker locker(&mLock);
    mBadEchoRecord = record;
}

void SimulatedKX100::SetInputs(const QVector<int16_t>& analog, const QVector<int16_t>& counts)
{
    QMutexLocker locker(&mLock);
    // Entries beyond the device's inputs are ignored, and inputs without an entry keep their
    // previous value.
    for (int i = 0; i < analog.size() && i < mAnalog.size(); ++i) {
        mAnalog[i] = analog[i];
    }
    for (int i = 0; i < counts.size() && i < mCounts.size(); ++i) {
        mCounts[i] = counts[i];
    }
}

SimulatedKX100::Stage SimulatedKX100::GetStage() const
{
    QMutexLocker locker(&mLock);
    return mStage;
}

unsigned SimulatedKX100::GetRate() const
{
    QMutexLocker locker(&mLock);
    return mRate;
}

QVector<SimulatedKX100::Record> SimulatedKX100::Records() const
{
    QMutexLocker locker(&mLock);
    return mRecords;
}

QByteArray SimulatedKX100::LoadedFirmware() const
{
    QMutexLocker locker(&mLock);
    return mFirmware;
}

QVector<QByteArray> SimulatedKX100::Commands() const
{
    QMutexLocker locker(&mLock);
    return mCommands;
}

bool SimulatedKX100::IsStreaming() const
{
    QMutexLocker locker(&mLock);
    return mStreaming;
}

QByteArray SimulatedKX100::Receive(const QByteArray& bytes, unsigned hostRate)
{
    QMutexLocker locker(&mLock);
    // Bytes sent at another rate are dropped, not kept in mPending for later.
    if (hostRate != mRate) {
        return QByteArray();
    }
    mPending.append(bytes);
    QByteArray answer;
    // One call may bring several frames or part of one; an unfinished frame waits in mPending for
    // the next call.
    for (QByteArray frame = TakeFrame(); !frame.isEmpty(); frame = TakeFrame()) {
        answer.append(Handle(frame));
    }
    return answer;
}

QByteArray SimulatedKX100::SamplePackets(int count) const
{
    QMutexLocker locker(&mLock);
    QByteArray packets;
    // Without streaming the result is empty, whatever the count.
    for (int i = 0; i < count && mStreaming; ++i) {
        packets.append(SamplePacketLocked());
    }
    return packets;
}

// Needs a non-empty mPending; 0 means that the length byte has not arrived yet. The stage decides
// how a byte is read: 0x11 opens a three-byte command in Main but is a frame of its own before
// that.
int SimulatedKX100::FrameLength() const
{
    const uint8_t first = static_cast<uint8_t>(mPending.at(0));
    if (mStage != Stage::Main) {
        if (first == 0x02) {
            // The length byte covers address, data and checksum, so the two bytes in front are
            // added: 118 data bytes give a length of 122 and a frame of 124.
            return mPending.size() < 2 ? 0 : static_cast<uint8_t>(mPending.at(1)) + 2;
        }
        return 1;
    }
    switch (first) {
    case 0x11:
        return 3;
    case 0x12:
        return 12;
    case 0x13:
        return 5;
    case 0x14:
        return 2;
    default:
        return 1;
    }
}

QByteArray SimulatedKX100::TakeFrame()
{
    if (mPending.isEmpty()) {
        return QByteArray();
    }
    const int length = FrameLength();
    if (length == 0 || mPending.size() < length) {
        return QByteArray();
    }
    const QByteArray frame = mPending.left(length);
    mPending.remove(0, length);
    return frame;
}

QByteArray SimulatedKX100::Handle(const QByteArray& frame)
{
    const uint8_t command = static_cast<uint8_t>(frame.at(0));
    if (command == 0x01) {
        const char* location = mStage == Stage::Main ? "RAM" : (mStage == Stage::Patch ? "PATCH" : "ROM");
        // Blank-padded to the full reply, so a reader waiting for 31 bytes is answered at once.
        return (QByteArray("KX100i  2.10") + location).leftJustified(31, ' ');
    }
    if (mStage != Stage::Main) {
        if (command == 0x02 && frame.size() >= 6) {
            // The checksum is the inverted byte sum of everything between the command and the
            // checksum itself. For 02 05 00 02 00 AA 4E the sum is B1 and its inverse 4E; the
            // address is 0x200, so AA lands at offset 0.
            uint8_t sum = 0;
            for (int i = 1; i < frame.size() - 1; ++i) {
                sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(frame.at(i)));
            }
            const uint32_t address = (uint32_t(uint8_t(frame.at(2))) << 16) |
                                     (uint32_t(uint8_t(frame.at(3))) << 8) | uint8_t(frame.at(4));
            const QByteArray data = frame.mid(5, frame.size() - 6);
            char echo = static_cast<char>(~sum);
            // The record is appended further down, so the list size is still this record's index.
            // The chosen record, or one with a wrong checksum, gets an altered echo and its data
            // is not stored.
            if (mRecords.size() == mBadEchoRecord || echo != frame.back()) {
                echo = static_cast<char>(echo ^ 0x5A);
            } else {
                // Loads are contiguous from the load address in practice.
                const int offset = static_cast<int>(address) - 0x200;
                if (offset >= 0 && offset <= 0x10000) {
                    if (mLoad.size() < offset + data.size()) {
                        mLoad.resize(offset + data.size());
                    }
                    mLoad.replace(offset, data.size(), data);
                }
            }
            // Rejected records are listed too, so one that is sent again appears twice.
            mRecords.append({address, static_cast<int>(data.size())});
            return QByteArray(1, echo);
        }
        if (command == 0x03) {
            // The first load must be exactly 118 bytes, and its byte 35 selects the next rate: 3
            // gives 125000 and 25 gives 19200. The host must change its own rate to match before
            // it sends more.
            if (mStage == Stage::Rom && mLoad.size() == 118) {
                const uint8_t divisor = static_cast<uint8_t>(mLoad.at(35));
                mRate = divisor == 3 ? 125000 : (divisor == 25 ? 19200 : 0);
                mStage = Stage::Patch;
            } else if (mStage == Stage::Patch && !mLoad.isEmpty()) {
                mFirmware = mLoad;
                mStage = Stage::Main;
            }
            // Emptied even when the stage stays the same, so the next load starts from a blank
            // image.
            mLoad.clear();
        }
        return QByteArray();
    }
    // Only commands in Main are logged; the identification request has already returned above.
    mCommands.append(frame);
    switch (command) {
    case 0x11:
        mChannels = static_cast<uint8_t>(frame.at(1));
        mModes = static_cast<uint8_t>(frame.at(2));
        break;
    case 0x21:
        mStreaming = true;
        break;
    case 0x22:
        mStreaming = false;
        break;
    // One packet is answered whether or not streaming is on.
    case 0x27:
        return SamplePacketLocked();
    default:
        break;
    }
    return QByteArray();
}

QByteArray SimulatedKX100::SamplePacketLocked() const
{
    // The packet carries no input numbers: inputs that are off are left out, so its length and
    // layout follow the last 0x11 command. Values are sent high byte first.
    QByteArray packet(1, char(0x10));
    auto append = [&packet](int16_t value) {
        packet.append(static_cast<char>((uint16_t(value) >> 8) & 0xFF));
        packet.append(static_cast<char>(uint16_t(value) & 0xFF));
    };
    for (int input = 0; input < 3; ++input) {
        // Each analog input has two bits, and any non-zero pair turns it on: 0x05 enables inputs 0
        // and 1.
        if ((mChannels >> (2 * input) & 3) != 0) {
            append(mAnalog[input]);
        }
    }
    for (int input = 0; input < 2; ++input) {
        // Bits 4 and 5 enable the two counters, so 0x30 sends both.
        if ((mModes >> (4 + input) & 1) != 0) {
            append(mCounts[input]);
        }
    }
    return packet;
}

unsigned SimulatedKX100Bridge::HostRate() const
{
    const QVector<Request> requests = ReceivedRequests();
    // Searched from the newest request back, because the last rate setting wins over earlier ones.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        if (it->request == 0x11) {
            return it->value;
        }
        if (it->request == 0x12) {
            return it->value == 0 ? 0 : kSimKx100BrgClock / it->value;
        }
    }
    return 9600;
}

void SimulatedKX100Bridge::StreamSamples(int count)
{
    ReceiveOnLine(mDevice.SamplePackets(count));
}

bool SimulatedKX100Bridge::BulkWrite(uint8_t endpoint, const uint8_t* buffer, int length, int* actual)
{
    // A local count is used because the caller may pass a null actual, and only the bytes really
    // written may reach the device.
    int written = 0;
    const bool ok = SimulatedUsbSerialBridge::BulkWrite(endpoint, buffer, length, &written);
    if (actual != nullptr) {
        *actual = written;
    }
    if (ok && written > 0) {
        const QByteArray answer =
            mDevice.Receive(QByteArray(reinterpret_cast<const char*>(buffer), written), HostRate());
        if (!answer.isEmpty()) {
            ReceiveOnLine(answer);
        }
    }
    return ok;
}

void FakeKX100BridgeDevice::StreamSamples(int count)
{
    QueueIn(0x82, mDevice.SamplePackets(count));
}

void FakeKX100BridgeDevice::SendOnLine(const QByteArray& bytes)
{
    QueueIn(0x82, bytes);
}

UsbTransferStatus FakeKX100BridgeDevice::OnControl(uint8_t requestType, uint8_t request, uint16_t value,
                                                   uint16_t /*index*/, uint8_t* data, int length, int* actual)
{
    if (actual != nullptr) {
        *actual = 0;
    }
    // The top bit of the request type marks a transfer from device to host.
    if ((requestType & 0x80) != 0) {
        // Status and settings read back as zeros: nothing left unsent.
        const int n = std::min(length, request == 0x17 ? 4 : 2);
        if (data != nullptr && n > 0) {
            std::memset(data, 0, size_t(n));
        }
        if (actual != nullptr) {
            *actual = std::max(n, 0);
        }
        return UsbTransferStatus::Completed;
    }
    // A rate of 125000 does not fit the 16-bit value of this request, so it has to come as a
    // divisor through 0x12: 750000 / 6.
    if (request == 0x11) {
        mHostRate = value;
    } else if (request == 0x12) {
        mHostRate = value == 0 ? 0 : kSimKx100BrgClock / value;
    } else if (request == 0x19 && (value & 1) != 0) {
        // Bit 0 discards the answers still queued for the host, so old bytes do not mix with the
        // next reply.
        DiscardInLocked(0x82);
    }
    return UsbTransferStatus::Completed;
}

void FakeKX100BridgeDevice::OnWrite(uint8_t endpoint, const QByteArray& bytes)
{
    if (endpoint != 0x02) {
        return;
    }
    // The answer is empty while the rates differ or a frame is incomplete, and then nothing is
    // queued.
    const QByteArray answer = mDevice.Receive(bytes, mHostRate);
    if (!answer.isEmpty()) {
        QueueInLocked(0x82, answer);
    }
}
