/*
 * Plays a wireless interface and the radio that reaches it, using two byte queues in memory, one
 * for each direction. Connecting yields a link object that forwards to the device along with its
 * link number, and the device serves only the number that is current. Host writes are cut into
 * packets and handled on the writer's thread; the framed replies go into the queue a blocked read
 * waits on. One mutex guards the device's queues and settings, and a wait condition reports new
 * bytes and link changes.
 */
#include "support/devices/SimulatedBreezor.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;

class SimulatedRfcommLink : public IRfcommLink
{
public:
    SimulatedRfcommLink(std::shared_ptr<SimulatedBreezor> peer, uint64_t number)
        : mPeer(std::move(peer)), mNumber(number)
    {
    }
    // Closing again after an explicit Close is harmless, since HostClose changes state only while
    // the number is still current.
    ~SimulatedRfcommLink() override { Close(); }
    int Read(char* buffer, int size) override { return mPeer->HostRead(buffer, size, mNumber); }
    int Write(const char* data, int size) override { return mPeer->HostWrite(data, size, mNumber); }
    void Close() override { mPeer->HostClose(mNumber); }

private:
    std::shared_ptr<SimulatedBreezor> mPeer;
    uint64_t mNumber;
};

uint8_t SumBytes(const QByteArray& bytes, int from, int to)
{
    unsigned sum = 0;
    for (int i = from; i < to; ++i) {
        sum += uint8_t(bytes[i]);
    }
    return uint8_t(sum);
}

} // namespace

SimulatedBreezor::SimulatedBreezor(uint16_t productId, int ports)
    : SimulatedModulonDevice(productId, ports), mProductId(productId)
{
}

void SimulatedBreezor::SetAnswersProductId(bool answers)
{
    QMutexLocker lock(&mLock);
    mAnswersProductId = answers;
}

std::unique_ptr<IRfcommLink> SimulatedBreezor::OpenLink(const std::shared_ptr<SimulatedBreezor>& self)
{
    QMutexLocker lock(&self->mLock);
    // Numbers start at 1 and are not reused, so an older link object cannot match again; the
    // wake-up lets a reader blocked on it return -1.
    self->mLink = ++self->mLinks;
    self->mToHost.clear();
    self->mFromHost.clear();
    self->mChanged.wakeAll();
    return std::make_unique<SimulatedRfcommLink>(self, self->mLink);
}

QByteArray SimulatedBreezor::Frame(bool request, uint8_t code, const QByteArray& data, bool shortForm)
{
    QByteArray inner;
    inner.append(char(0xAF)).append(char(0x78)).append(char(0xE6));
    inner.append(char(request ? 0x42 : 0x02)).append(char(code));
    inner.append(char(data.size() & 0xFF)).append(char(data.size() >> 8));
    inner.append(QByteArray(4, '\0')); // value, index
    // This sum skips the three fixed bytes in front and covers the eight from the flag to the
    // index; the data gets its own sum.
    inner.append(char(SumBytes(inner, 3, inner.size())));
    inner.append(data);
    inner.append(char(SumBytes(data, 0, data.size())));
    QByteArray payload;
    payload.append('\0').append(char(0x42)).append(QByteArray(4, '\0')).append(inner);
    QByteArray packet;
    packet.append(char(0x55));
    // The payload is 19 bytes plus the data, so the short form holds up to 236 data bytes. The
    // long form puts a zero where the short length would be, then two bytes, high first: 3 data
    // bytes give 16 hex or 00 00 16.
    if (shortForm && payload.size() <= 255) {
        packet.append(char(payload.size()));
    } else {
        packet.append('\0').append(char(payload.size() >> 8)).append(char(payload.size() & 0xFF));
    }
    packet.append(payload);
    // Makes all bytes after the 0x55 add up to 0 modulo 256: a sum of 0x30 gives 0xD0.
    packet.append(char(uint8_t(0x100 - SumBytes(packet, 1, packet.size()))));
    return packet;
}

bool SimulatedBreezor::Linked() const
{
    QMutexLocker lock(&mLock);
    return mLink != 0;
}

void SimulatedBreezor::SendStream(const QByteArray& bytes)
{
    SendRaw(Frame(true, 8, bytes));
}

void SimulatedBreezor::SendRaw(const QByteArray& bytes)
{
    QMutexLocker lock(&mLock);
    // Bytes queue up without a link too, but OpenLink empties the queue, so anything sent before
    // the host connects is lost.
    mToHost.append(bytes);
    mChanged.wakeAll();
}

void SimulatedBreezor::SetReplyCode(int code)
{
    QMutexLocker lock(&mLock);
    mReplyCode = code;
}

void SimulatedBreezor::SetReadPieces(const QVector<int>& pieces)
{
    QMutexLocker lock(&mLock);
    mPieces = pieces;
    mNextPiece = 0;
}

void SimulatedBreezor::DropLink()
{
    QMutexLocker lock(&mLock);
    mLink = 0;
    mChanged.wakeAll();
}

QVector<QByteArray> SimulatedBreezor::Packets() const
{
    QMutexLocker lock(&mLock);
    return mPackets;
}

int SimulatedBreezor::HostRead(char* buffer, int size, uint64_t link)
{
    QMutexLocker lock(&mLock);
    while (mLink == link && mToHost.isEmpty()) {
        mChanged.wait(&mLock);
    }
    // A broken link wins over bytes still queued.
    if (mLink != link) {
        return -1;
    }
    int count = std::min(size, int(mToHost.size()));
    if (!mPieces.isEmpty()) {
        // At least one byte is taken even for a piece of 0. Pieces 1 and 3 split ten queued bytes
        // into reads of 1, 3, 1, 3, 1 and 1.
        count = std::min(count, std::max(1, mPieces[mNextPiece++ % mPieces.size()]));
    }
    std::memcpy(buffer, mToHost.constData(), size_t(count));
    mToHost.remove(0, count);
    return count;
}

int SimulatedBreezor::HostWrite(const char* data, int size, uint64_t link)
{
    QMutexLocker lock(&mLock);
    if (mLink != link) {
        return -1;
    }
    // An unfinished packet stays here until a later write completes it.
    mFromHost.append(data, size);
    // Requests always come in the long form.
    while (mFromHost.size() >= 4) {
        if (uint8_t(mFromHost[0]) != 0x55) {
            mFromHost.remove(0, 1);
            continue;
        }
        // The length counts the payload only; the other 5 bytes are the 0x55, the zero, the length
        // itself and the closing sum.
        const int total = ((uint8_t(mFromHost[2]) << 8) | uint8_t(mFromHost[3])) + 5;
        if (mFromHost.size() < total) {
            break;
        }
        const QByteArray packet = mFromHost.left(total);
        mFromHost.remove(0, total);
        // Recorded before any check, so Packets also shows what HandlePacket drops.
        mPackets.append(packet);
        HandlePacket(packet);
    }
    return size;
}

// Runs with mLock held by HostWrite, and so does OnControl; the mutex is not recursive, so neither
// may call a method that locks it.
void SimulatedBreezor::HandlePacket(const QByteArray& packet)
{
    // A packet without data has 24 bytes, so the fixed offsets below exist in whatever passes. The
    // rest is dropped without a reply.
    if (SumBytes(packet, 1, packet.size()) != 0 || packet.size() < 24 || uint8_t(packet[5]) != 0x43) {
        return;
    }
    const auto byte = [&packet](int i) { return uint8_t(packet[i]); };
    const bool in = (byte(13) & 0x80) != 0;
    const uint8_t request = byte(14);
    const int length = byte(15) | (byte(16) << 8);
    const uint16_t value = uint16_t(byte(17) | (byte(18) << 8));
    const uint16_t index = uint16_t(byte(19) | (byte(20) << 8));
    QByteArray data = in ? QByteArray(length, '\0') : packet.mid(22, length);
    int actual = 0;
    UsbTransferStatus status = UsbTransferStatus::Stalled;
    if (request == 0xED && in) {
        // Otherwise the status stays Stalled and the host gets an empty reply, not silence.
        if (mAnswersProductId && length >= 2) {
            data[0] = char(mProductId & 0xFF);
            data[1] = char(mProductId >> 8);
            actual = 2;
            status = UsbTransferStatus::Completed;
        }
    } else {
        status = OnControl(in ? kVendorIn : kVendorOut, request, value, index,
                           reinterpret_cast<uint8_t*>(data.data()), in ? length : int(data.size()), &actual);
    }
    // A refused request is answered without data.
    if (status != UsbTransferStatus::Completed) {
        actual = 0;
    }
    const uint8_t code = mReplyCode >= 0 ? uint8_t(mReplyCode) : request;
    mToHost.append(Frame(false, code, in ? data.left(actual) : QByteArray()));
    mChanged.wakeAll();
}

void SimulatedBreezor::HostClose(uint64_t link)
{
    QMutexLocker lock(&mLock);
    // A late close of a replaced link must not cut off its successor.
    if (mLink == link) {
        mLink = 0;
        mToHost.clear();
        mFromHost.clear();
    }
    mChanged.wakeAll();
}

void SimulatedClassicRadio::SetDevices(const QVector<Device>& devices)
{
    QMutexLocker lock(&mLock);
    mDevices = devices;
}

QVector<double> SimulatedClassicRadio::Inquiries() const
{
    QMutexLocker lock(&mLock);
    return mInquiries;
}

QVector<ClassicBluetoothDeviceInfo> SimulatedClassicRadio::FindDevices(double inquirySeconds)
{
    QMutexLocker lock(&mLock);
    mInquiries.append(inquirySeconds);
    QVector<ClassicBluetoothDeviceInfo> found;
    for (const Device& device : mDevices) {
        found.append(device.info);
    }
    return found;
}

QVector<SimulatedClassicRadio::Pairing> SimulatedClassicRadio::Pairings() const
{
    QMutexLocker lock(&mLock);
    return mPairings;
}

int SimulatedClassicRadio::PairDevice(uint64_t address, const QString& passkey)
{
    QMutexLocker lock(&mLock);
    // Recorded first, so failed attempts are listed too.
    mPairings.append({address, passkey});
    for (Device& device : mDevices) {
        // The empty check keeps an empty passkey from matching a device that refuses pairing.
        // Success marks the stored device, so the next FindDevices reports it.
        if (device.info.address == address && !device.pairsWith.isEmpty() && device.pairsWith == passkey) {
            device.info.authenticated = true;
            device.info.remembered = true;
            return 0;
        }
    }
    return 1244; // not authenticated
}

std::unique_ptr<IRfcommLink> SimulatedClassicRadio::ConnectSerialPort(uint64_t address, int& error)
{
    QMutexLocker lock(&mLock);
    for (const Device& device : mDevices) {
        if (device.info.address == address && device.peer != nullptr) {
            // The device's lock is taken while the radio's is held: radio first, then device.
            return device.peer->OpenLink(device.peer);
        }
    }
    error = 0x274D; // connection refused
    return nullptr;
}
