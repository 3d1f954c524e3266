#pragma once

#include "FakeUsbBus.h"

#include <QByteArray>
#include <QVector>

#include <deque>
#include <functional>

// A wireless sensor on its USB cable: 64-byte packets on bulk endpoints 0x03 (to the sensor) and 0x82
// (from it), each read taking one whole packet. A read request {service | 0x80, role, size} is answered
// with size bytes of the characteristic's value; other packets are kept as written. The vendor request
// 0xFB / 0x3300 tells it to stop sending.
class SimulatedCabledSensor : public FakeUsbDevice
{
public:
    static constexpr uint16_t kProductId = 1029;

    SimulatedCabledSensor() : FakeUsbDevice(0x0945, kProductId) {}

    // One packet from the sensor, as it puts it on the wire (any length, even under 2 bytes).
    void Send(const QByteArray& packet);
    QVector<QByteArray> Packets() const;
    // Called with the characteristic and bytes of each packet that is not a read request, on the
    // writer's thread, so a simulated wireless sensor can stand behind the cable.
    using WriteHandler = std::function<void(uint32_t charId, const QByteArray& data)>;
    void SetWriteHandler(WriteHandler handler);
    int StopRequests() const;

protected:
    UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, int length, int* actual) override;
    void OnWrite(uint8_t endpoint, const QByteArray& bytes) override;
    int ReadPieceLimit(uint8_t endpoint) override;

private:
    void SendLocked(const QByteArray& packet);

    QVector<QByteArray> mPackets;
    std::deque<int> mSizes;
    int mStops = 0;
    WriteHandler mOnWrite;
};
