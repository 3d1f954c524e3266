// What the USB Bluetooth LE dongle sends: arbitrary bytes through the packet reader, cut into reads at
// points the input chooses, and every message through the scanner's handlers (scan responses making
// devices, link events, discovery results, attribute values). Whatever the bytes, nothing reads past
// what came, the cut points never change which packets come out, and the scanner stays consistent.
// Input: one byte seeding the cut points, then the stream.
#include "drivers/bled/BGAPICodec.h"
#include "drivers/bled/BLEDDevice.h"
#include "drivers/bled/BLEDScanner.h"

#include <QByteArray>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

QByteArray Serialised(const QVector<BGAPI::Packet>& packets)
{
    QByteArray out;
    for (const BGAPI::Packet& p : packets) {
        out += (p.event ? BGAPI::Event(p.cls, p.id, p.payload) : BGAPI::Response(p.cls, p.id, p.payload));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint32_t seed = data[0];
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), int(size - 1));

    BGAPI::PacketReader whole;
    whole.Feed(stream.constData(), stream.size());
    QVector<BGAPI::Packet> once;
    BGAPI::Packet packet;
    while (whole.Next(packet)) {
        Check(packet.payload.size() <= 255);
        once.append(packet);
    }

    BGAPI::PacketReader pieces;
    QVector<BGAPI::Packet> cut;
    uint32_t state = seed * 2654435761u + 1;
    for (int at = 0; at < stream.size();) {
        state = state * 1103515245u + 12345u;
        const int n = std::min(int((state >> 16) % 61) + 1, stream.size() - at);
        pieces.Feed(stream.constData() + at, n);
        at += n;
        while (pieces.Next(packet)) {
            cut.append(packet);
        }
    }
    Check(Serialised(once) == Serialised(cut));

    BLEDScanner scanner;
    scanner.ReplayStream(stream.constData(), stream.size());
    QVector<BLEScanRecord> records;
    scanner.GetDevices(records);
    Check(records.size() == scanner.DeviceCount());
    for (const BLEScanRecord& record : records) {
        Check(!record.name.isEmpty());
        Check(record.serviceIds.size() <= stream.size());
    }
    return 0;
}
