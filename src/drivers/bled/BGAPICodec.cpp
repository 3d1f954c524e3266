/*
 * Builds and takes apart BGAPI packets: a header with type bits, length, class and id, followed by
 * the payload. The builders only return bytes and send nothing. For input, PacketReader collects
 * chunks through Feed and gives out whole packets through Next, and PayloadCursor then reads the
 * fields of one payload in order. Numbers of two bytes are stored least significant byte first in
 * both directions.
 */
#include "drivers/bled/BGAPICodec.h"

namespace BGAPI {

namespace {

constexpr uint16_t kScanInterval = 75;
constexpr uint16_t kScanWindow = 50;
constexpr uint16_t kAdvInterval = 50;
constexpr uint8_t kAllAdvChannels = 7;
constexpr uint8_t kGenericDiscovery = 1;

QByteArray Packed(uint8_t typeBits, uint8_t cls, uint8_t id, const QByteArray& payload)
{
    // The length has 11 bits: the upper three share the first byte with the type bits, the lower
    // eight fill the second. A payload of 300 bytes (0x12C) gives 0x01 and 0x2C. Callers must stay
    // within 2047 bytes, as the mask takes the size modulo 2048.
    const int size = payload.size() & 0x7FF;
    QByteArray out;
    out.reserve(kHeaderSize + size);
    out.append(char(typeBits | ((size >> 8) & 0x07)));
    out.append(char(size & 0xFF));
    out.append(char(cls));
    out.append(char(id));
    out.append(payload.left(size));
    return out;
}

} // namespace

QByteArray Command(uint8_t cls, uint8_t id, const QByteArray& payload)
{
    return Packed(0, cls, id, payload);
}

QByteArray Response(uint8_t cls, uint8_t id, const QByteArray& payload)
{
    return Packed(0, cls, id, payload);
}

QByteArray Event(uint8_t cls, uint8_t id, const QByteArray& payload)
{
    return Packed(kEventBit, cls, id, payload);
}

void PutU8(QByteArray& out, uint8_t value)
{
    out.append(char(value));
}

void PutU16(QByteArray& out, uint16_t value)
{
    // Low byte first: 0x01F4 is stored as F4 01.
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void PutArray(QByteArray& out, const QByteArray& bytes)
{
    // The length prefix is a single byte, so anything past 255 bytes is cut off without notice.
    const QByteArray part = bytes.left(255);
    PutU8(out, uint8_t(part.size()));
    out.append(part);
}

QByteArray SetScanParameters(bool active)
{
    // For an active scan the payload is 4B 00 32 00 01: interval 75, window 50, then the flag.
    QByteArray p;
    PutU16(p, kScanInterval);
    PutU16(p, kScanWindow);
    PutU8(p, active ? 1 : 0);
    return Command(6, 7, p);
}

QByteArray Discover()
{
    return Command(6, 2, QByteArray(1, char(kGenericDiscovery)));
}

QByteArray EndProcedure()
{
    return Command(6, 4, QByteArray());
}

QByteArray SetAdvData(const QByteArray& data)
{
    QByteArray p;
    PutU8(p, 0);
    PutArray(p, data);
    return Command(6, 9, p);
}

QByteArray SetAdvParameters()
{
    QByteArray p;
    PutU16(p, kAdvInterval);
    PutU16(p, kAdvInterval);
    PutU8(p, kAllAdvChannels);
    return Command(6, 8, p);
}

QByteArray SetMode(uint8_t discover, uint8_t connect)
{
    QByteArray p;
    PutU8(p, discover);
    PutU8(p, connect);
    return Command(6, 1, p);
}

QByteArray ConnectDirect(const QByteArray& address, bool publicAddress)
{
    QByteArray p = address.left(6);
    // A short address is filled with zeros and a long one cut to six bytes, so the fields after it
    // keep their positions.
    p.append(QByteArray(6 - p.size(), '\0'));
    PutU8(p, publicAddress ? 0 : 1);
    // The interval bounds count in steps of 1.25 ms, so 10 gives 12.5 ms; the supervision time-out
    // counts in steps of 10 ms, so 500 gives 5 s.
    PutU16(p, 10);    // 12.5 ms
    PutU16(p, 50);    // 62.5 ms
    PutU16(p, 0x1F4); // 5 s supervision timeout
    PutU16(p, 0);
    return Command(6, 3, p);
}

QByteArray Disconnect(uint8_t connection)
{
    return Command(3, 0, QByteArray(1, char(connection)));
}

QByteArray ReadByGroupType(uint8_t connection)
{
    QByteArray p;
    PutU8(p, connection);
    // The range 0x0001 to 0xFFFF spans every valid attribute handle, as handle 0 is reserved.
    PutU16(p, 0x0001);
    PutU16(p, 0xFFFF);
    // Primary service declaration 0x2800, least significant byte first.
    PutArray(p, QByteArray::fromHex("0028"));
    return Command(4, 1, p);
}

QByteArray FindInformation(uint8_t connection, uint16_t start, uint16_t end)
{
    QByteArray p;
    PutU8(p, connection);
    PutU16(p, start);
    PutU16(p, end);
    return Command(4, 3, p);
}

QByteArray ReadByHandle(uint8_t connection, uint16_t handle)
{
    QByteArray p;
    PutU8(p, connection);
    PutU16(p, handle);
    return Command(4, 4, p);
}

QByteArray WriteCommand(uint8_t connection, uint16_t handle, const QByteArray& data)
{
    QByteArray p;
    PutU8(p, connection);
    PutU16(p, handle);
    PutArray(p, data);
    return Command(4, 6, p);
}

void PacketReader::Feed(const char* data, int count)
{
    if (data != nullptr && count > 0) {
        mBuffer.append(data, count);
    }
}

// Call it repeatedly until it returns false, since one Feed may complete several packets. With a
// length of 5 it waits for kHeaderSize + 5 bytes; until then the buffer and the caller's packet
// stay untouched, and bytes beyond them are kept for the next call.
bool PacketReader::Next(Packet& packet)
{
    if (mBuffer.size() < kHeaderSize) {
        return false;
    }
    const int length = uint8_t(mBuffer[1]);
    if (mBuffer.size() < kHeaderSize + length) {
        return false;
    }
    packet.event = (uint8_t(mBuffer[0]) & kEventBit) != 0;
    packet.cls = uint8_t(mBuffer[2]);
    packet.id = uint8_t(mBuffer[3]);
    packet.payload = mBuffer.mid(kHeaderSize, length);
    mBuffer.remove(0, kHeaderSize + length);
    return true;
}

bool PayloadCursor::Bytes(int count, QByteArray& value)
{
    // A failure sticks: every later read fails too, so a caller can read several fields and check
    // once at the end. Comparing with the remaining size avoids overflow in mPos + count.
    if (!mOk || count < 0 || count > mData.size() - mPos) {
        mOk = false;
        return false;
    }
    value = mData.mid(mPos, count);
    mPos += count;
    return true;
}

bool PayloadCursor::U8(uint8_t& value)
{
    QByteArray b;
    if (!Bytes(1, b)) {
        return false;
    }
    value = uint8_t(b[0]);
    return true;
}

bool PayloadCursor::I8(int8_t& value)
{
    uint8_t u = 0;
    if (!U8(u)) {
        return false;
    }
    // Reads the byte as two's complement: 0xC4 becomes 196 - 256 = -60.
    value = int8_t(u);
    return true;
}

bool PayloadCursor::U16(uint16_t& value)
{
    QByteArray b;
    if (!Bytes(2, b)) {
        return false;
    }
    // Each byte is made unsigned first, since char may be signed and a value from 0x80 up would
    // spread its sign bit over the result.
    value = uint16_t(uint8_t(b[0]) | (uint8_t(b[1]) << 8));
    return true;
}

bool PayloadCursor::Array(QByteArray& value)
{
    uint8_t length = 0;
    // Reads what PutArray writes. If the length byte promises more than is left, the read fails,
    // value is unchanged and the cursor stays failed.
    return U8(length) && Bytes(length, value);
}

} // namespace BGAPI
