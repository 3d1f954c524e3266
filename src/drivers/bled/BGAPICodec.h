#pragma once

#include <QByteArray>

#include <cstdint>

// The dongle's binary command protocol: a 4-byte header (type and length, class, id) and a
// little-endian payload, both directions. Builders for the commands the program sends, a reader that
// cuts packets out of the byte stream, and a bounded cursor over a payload.
namespace BGAPI {

constexpr int kHeaderSize = 4;
constexpr uint8_t kEventBit = 0x80;

struct Packet
{
    bool event = false;
    uint8_t cls = 0;
    uint8_t id = 0;
    QByteArray payload;
};

// One command packet: header plus payload (at most 2047 bytes).
QByteArray Command(uint8_t cls, uint8_t id, const QByteArray& payload);
// Header and payload as one event packet; the simulated dongle speaks with it.
QByteArray Event(uint8_t cls, uint8_t id, const QByteArray& payload);
// A response packet (the event bit clear).
QByteArray Response(uint8_t cls, uint8_t id, const QByteArray& payload);

QByteArray SetScanParameters(bool active);
QByteArray Discover();
QByteArray EndProcedure();
QByteArray SetAdvData(const QByteArray& data);
QByteArray SetAdvParameters();
QByteArray SetMode(uint8_t discover, uint8_t connect);
QByteArray ConnectDirect(const QByteArray& address, bool publicAddress);
QByteArray Disconnect(uint8_t connection);
QByteArray ReadByGroupType(uint8_t connection);
QByteArray FindInformation(uint8_t connection, uint16_t start, uint16_t end);
QByteArray ReadByHandle(uint8_t connection, uint16_t handle);
QByteArray WriteCommand(uint8_t connection, uint16_t handle, const QByteArray& data);

// Little-endian writers for payloads.
void PutU8(QByteArray& out, uint8_t value);
void PutU16(QByteArray& out, uint16_t value);
// A length byte and at most 255 bytes.
void PutArray(QByteArray& out, const QByteArray& bytes);

// Cuts packets out of a stream split at any point. The payload length is header byte 1 alone.
class PacketReader
{
public:
    void Feed(const char* data, int count);
    // The next whole packet, or false until more bytes arrive.
    bool Next(Packet& packet);
    void Clear() { mBuffer.clear(); }

private:
    QByteArray mBuffer;
};

// Reads payload fields without ever passing the bytes present; every read after a short one fails.
class PayloadCursor
{
public:
    explicit PayloadCursor(const QByteArray& payload) : mData(payload) {}
    bool U8(uint8_t& value);
    bool I8(int8_t& value);
    bool U16(uint16_t& value);
    bool Bytes(int count, QByteArray& value);
    // A length byte and that many bytes.
    bool Array(QByteArray& value);

private:
    const QByteArray& mData;
    int mPos = 0;
    bool mOk = true;
};

} // namespace BGAPI
