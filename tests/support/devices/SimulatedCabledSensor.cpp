/*
 * Carries packets between a test and the program as a cabled sensor would. SendLocked queues a
 * packet's bytes and notes its size, and ReadPieceLimit hands the sizes back in the same order, so
 * reads keep the packet boundaries. Writes arrive in OnWrite, which answers read requests itself
 * and passes other packets to the handler.
 */
#include "SimulatedCabledSensor.h"

#include <QMutexLocker>

namespace {

constexpr uint8_t kCableIn = 0x82;
constexpr uint8_t kCableOut = 0x03;

} // namespace

void SimulatedCabledSensor::Send(const QByteArray& packet)
{
    QMutexLocker locker(&DeviceLock());
    SendLocked(packet);
}

void SimulatedCabledSensor::SendLocked(const QByteArray& packet)
{
    // An empty packet would leave a read limit of 0 in mSizes.
    if (packet.isEmpty()) {
        return;
    }
    mSizes.push_back(packet.size());
    QueueInLocked(kCableIn, packet);
}

QVector<QByteArray> SimulatedCabledSensor::Packets() const
{
    QMutexLocker locker(&DeviceLock());
    return mPackets;
}

int SimulatedCabledSensor::StopRequests() const
{
    QMutexLocker locker(&DeviceLock());
    return mStops;
}

UsbTransferStatus SimulatedCabledSensor::OnControl(uint8_t requestType, uint8_t request, uint16_t value,
                                                   uint16_t index, uint8_t* data, int length, int* actual)
{
    if (request == 0xFB && index == 0x3300) {
        ++mStops;
        return UsbTransferStatus::Completed;
    }
    return FakeUsbDevice::OnControl(requestType, request, value, index, data, length, actual);
}

void SimulatedCabledSensor::OnWrite(uint8_t endpoint, const QByteArray& bytes)
{
    if (endpoint != kCableOut) {
        return;
    }
    mPackets.append(bytes);
    // Request 80 05 04 gets the reply 00 05 01 02 03 04; a reply longer than one packet is cut to
    // 64 bytes.
    if (bytes.size() == 3 && (uint8_t(bytes[0]) & 0x80) != 0) {
        QByteArray reply;
        reply.append(char(uint8_t(bytes[0]) & 0x7F));
        reply.append(bytes[1]);
        for (int i = 0; i < uint8_t(bytes[2]); ++i) {
            reply.append(char(i + 1));
        }
        SendLocked(reply.left(64));
    } else if (bytes.size() >= 2 && mOnWrite) {
        // Bytes 02 07 become characteristic 0x4A000207.
        mOnWrite(0x4A000000u | uint32_t(uint8_t(bytes[0])) << 8 | uint8_t(bytes[1]), bytes.mid(2));
    }
}

void SimulatedCabledSensor::SetWriteHandler(WriteHandler handler)
{
    QMutexLocker locker(&DeviceLock());
    mOnWrite = std::move(handler);
}

int SimulatedCabledSensor::ReadPieceLimit(uint8_t endpoint)
{
    if (endpoint != kCableIn || mSizes.empty()) {
        return INT_MAX;
    }
    const int size = mSizes.front();
    // Each call uses up one size, so it must be called once per read.
    mSizes.pop_front();
    return size;
}
