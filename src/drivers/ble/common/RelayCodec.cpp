/*
 * Turns relay messages into length-prefixed binary frames and back. A typed Encode drives a
 * Writer, which reserves the length field, appends the fields and fills in the length on Finish. A
 * typed Decode goes through Read, which checks the header, lets a lambda pull the fields from a
 * Reader and hands the message over only if no read failed. The variant overloads pick the typed
 * one from the held alternative or the frame's type field. Fields carry no tags on the wire, so an
 * Encode and its Decode must list them in the same order.
 */
#include "drivers/ble/common/RelayCodec.h"

#include <algorithm>
#include <cstring>

namespace RelayCodec {
namespace {

constexpr uint32_t kNullCount = 0xFFFFFFFFu;

// Appends fields in the data-stream encoding; the frame's length is patched in at the end.
class Writer
{
public:
    // Remembers where this frame begins, because out may already hold earlier frames, and writes a
    // zero length as a placeholder so the type lands at offset 4.
    Writer(QByteArray& out, RelayMessageType type) : mOut(out), mStart(out.size())
    {
        Int32(0);
        Int16(static_cast<int16_t>(type));
    }
    void Int16(int16_t v)
    {
        const uint16_t u = static_cast<uint16_t>(v);
        mOut.append(char(u >> 8)).append(char(u & 0xFF));
    }
    void UInt32(uint32_t u)
    {
        mOut.append(char(u >> 24)).append(char(u >> 16)).append(char(u >> 8)).append(char(u));
    }
    void Int32(int32_t v) { UInt32(static_cast<uint32_t>(v)); }
    void Bool(bool v) { mOut.append(char(v ? 1 : 0)); }
    void Double(double v)
    {
        // The bit pattern is copied unchanged and sent high word first, so 1.0 becomes 3F F0
        // followed by six zero bytes.
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        UInt32(uint32_t(bits >> 32));
        UInt32(uint32_t(bits));
    }
    void Text(const QString& s)
    {
        if (s.isNull()) {
            UInt32(kNullCount);
            return;
        }
        // The count is in bytes, not characters: a two-character text is written as count 4 and
        // then 4 bytes.
        UInt32(uint32_t(s.size()) * 2);
        for (QChar c : s) {
            const ushort u = c.unicode();
            mOut.append(char(u >> 8)).append(char(u & 0xFF));
        }
    }
    void Bytes(const QByteArray& b)
    {
        if (b.isNull()) {
            UInt32(kNullCount);
            return;
        }
        UInt32(uint32_t(b.size()));
        mOut.append(b);
    }
    // Writes the length, or takes the frame back out when it is too long for the peer.
    bool Finish()
    {
        // The length counts the type and fields but not its own 4 bytes. For an Ack appended to a
        // buffer of 10 bytes, the buffer ends at 17 and the payload is 17 - 10 - 4 = 3.
        const qint64 payload = qint64(mOut.size()) - mStart - 4;
        if (payload > kMaxPayload) {
            mOut.truncate(mStart);
            return false;
        }
        const uint32_t u = static_cast<uint32_t>(payload);
        // Fetched only now, since an append may move the buffer's storage; mStart is an offset for
        // the same reason.
        char* p = mOut.data() + mStart;
        p[0] = char(u >> 24);
        p[1] = char(u >> 16);
        p[2] = char(u >> 8);
        p[3] = char(u);
        return true;
    }

private:
    QByteArray& mOut;
    int mStart;
};

// Reads fields of one frame; every read checks the bytes left, and the first failure sticks.
class Reader
{
public:
    // Keeps a bare pointer into the frame and no copy, so the frame must stay alive and unchanged
    // while the reader is in use.
    explicit Reader(const QByteArray& frame)
        : mData(reinterpret_cast<const uint8_t*>(frame.constData())), mSize(frame.size())
    {
    }
    bool Ok() const { return mOk; }
    uint32_t UInt32()
    {
        // A failed read returns 0 and does not move, so callers can read all the fields and ask Ok
        // once at the end.
        if (!Need(4)) {
            return 0;
        }
        const uint8_t* p = mData + mPos;
        mPos += 4;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    int32_t Int32() { return static_cast<int32_t>(UInt32()); }
    int16_t Int16()
    {
        if (!Need(2)) {
            return 0;
        }
        const uint8_t* p = mData + mPos;
        mPos += 2;
        return static_cast<int16_t>((uint16_t(p[0]) << 8) | p[1]);
    }
    bool Bool()
    {
        if (!Need(1)) {
            return false;
        }
        return mData[mPos++] != 0;
    }
    double Double()
    {
        const uint64_t high = UInt32();
        const uint64_t bits = (high << 32) | UInt32();
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    QString Text()
    {
        const uint32_t n = UInt32();
        // The null marker must be tested before the size check, which would take 0xFFFFFFFF as a
        // huge count and fail the frame.
        if (!mOk || n == kNullCount) {
            return QString();
        }
        // Two bytes make one character, so an odd count is rejected. The size is checked before
        // the string is allocated, so a bogus count can't ask for a large buffer.
        if ((n & 1u) != 0 || !Need64(n)) {
            mOk = false;
            return QString();
        }
        QString s(int(n / 2), Qt::Uninitialized);
        QChar* out = s.data();
        for (uint32_t i = 0; i < n / 2; ++i) {
            out[i] = QChar(ushort((uint16_t(mData[mPos]) << 8) | mData[mPos + 1]));
            mPos += 2;
        }
        return s;
    }
    QByteArray Bytes()
    {
        const uint32_t n = UInt32();
        if (!mOk || n == kNullCount) {
            return QByteArray();
        }
        if (!Need64(n)) {
            return QByteArray();
        }
        QByteArray b(reinterpret_cast<const char*>(mData + mPos), int(n));
        mPos += int(n);
        return b;
    }

private:
    bool Need(int n) { return Need64(uint32_t(n)); }
    bool Need64(uint32_t n)
    {
        // Summed in 64 bits: at position 20 a count of 0xFFFFFFF0 would wrap to 4 in 32 bits and
        // pass. Testing mOk first makes later reads fail too, even ones that would fit, so no
        // field is taken from the wrong place.
        if (mOk && uint64_t(mPos) + n <= uint64_t(mSize)) {
            return true;
        }
        mOk = false;
        return false;
    }
    const uint8_t* mData;
    int mSize;
    int mPos = 0;
    bool mOk = true;
};

// Checks the header against the frame's bytes and the reader's type, leaving the reader at the fields.
DecodeStatus OpenFrame(Reader& reader, const QByteArray& frame, RelayMessageType expected)
{
    if (frame.size() < kHeaderSize) {
        return DecodeStatus::Malformed;
    }
    const uint32_t length = reader.UInt32();
    const int16_t type = reader.Int16();
    // The sum is done in 64 bits so a length near the 32-bit limit can't wrap round to a small
    // frame size. For the 7-byte Ack frame, length 3 plus 4 matches.
    if (uint64_t(length) + 4 != uint64_t(frame.size()) || length > uint32_t(kMaxPayload)) {
        return DecodeStatus::Malformed;
    }
    return type == static_cast<int16_t>(expected) ? DecodeStatus::Ok : DecodeStatus::Malformed;
}

// The receiver trusts size, so it must never point past the data that came.
int32_t ClampSize(int32_t declared, const QByteArray& data)
{
    // With 4 bytes of data, a declared 10 gives 4, 3 stays 3 and -1 gives 0.
    return declared < 0 ? 0 : std::min(declared, int32_t(data.size()));
}

// Shared path of the typed Decode overloads. Message supplies kType for the header check, and
// fields is called once, after that check, to read in wire order; it reports no errors itself,
// since the reader remembers them.
template <typename Message, typename Fields>
DecodeStatus Read(const QByteArray& frame, Message& out, Fields fields)
{
    Reader reader(frame);
    const DecodeStatus opened = OpenFrame(reader, frame, Message::kType);
    if (opened != DecodeStatus::Ok) {
        return opened;
    }
    // Fields go to a scratch message, so a bad frame leaves out as it was.
    Message message;
    fields(reader, message);
    if (!reader.Ok()) {
        return DecodeStatus::Malformed;
    }
    out = std::move(message);
    return DecodeStatus::Ok;
}

} // namespace

// A message without fields still makes a frame: length 2 and the type, 6 bytes in all.
bool Encode(const RelayStartScan&, QByteArray& out)
{
    return Writer(out, RelayStartScan::kType).Finish();
}

bool Encode(const RelayStopScan&, QByteArray& out)
{
    return Writer(out, RelayStopScan::kType).Finish();
}

bool Encode(const RelayAck& m, QByteArray& out)
{
    Writer w(out, m.kType);
    w.Bool(m.result);
    return w.Finish();
}

// The fixed fields take 23 bytes and the name 4 plus 2 per character, so a two-character name
// gives 2 + 23 + 8 = 33 bytes of payload.
bool Encode(const RelayDeviceReport& m, QByteArray& out)
{
    Writer w(out, m.kType);
    w.Int32(m.record.interfaceType);
    w.Int32(m.record.interfaceSubType);
    w.Int32(m.record.rssi);
    w.Double(m.record.distance);
    w.Bool(m.record.connected);
    w.Bool(m.record.inUse);
    w.Bool(m.record.nameFlagA);
    w.Text(m.record.name);
    return w.Finish();
}

bool Encode(const RelayConnect& m, QByteArray& out)
{
    Writer w(out, m.kType);
    w.Text(m.name);
    return w.Finish();
}

bool Encode(const RelayDisconnect& m, QByteArray& out)
{
    Writer w(out, m.kType);
    w.Text(m.name);
    return w.Finish();
}

bool Encode(const RelayDisconnected& m, QByteArray& out)
{
    Writer w(out, m.kType);
    w.Text(m.name);
    w.Int32(m.code);
    return w.Finish();
}

bool Encode(const RelayEnableNotifications& m, QByteArray& out)
{
    Writer w(out, m.kType);
    w.Text(m.name);
    w.UInt32(m.charId);
    w.Bool(m.enable);
    return w.Finish();
}

// Besides the data, the payload holds 19 bytes plus 2 per name character, so with a 10-character
// name up to 65497 data bytes fit under kMaxPayload; one more and Finish refuses the frame.
bool Encode(const RelaySendData& m, QByteArray& out)
{
    Writer w(out, m.kType);
    w.Text(m.name);
    w.UInt32(m.charId);
    w.Bytes(m.data);
    w.Int32(m.size);
    w.Bool(m.ackRequested);
    return w.Finish();
}

bool Encode(const RelayDataReceived& m, QByteArray& out)
{
    Writer w(out, m.kType);
    w.Text(m.name);
    w.UInt32(m.charId);
    w.Bytes(m.data);
    w.Int32(m.size);
    return w.Finish();
}

bool Encode(const RelayCharacteristicError& m, QByteArray& out)
{
    Writer w(out, m.kType);
    w.Text(m.name);
    w.UInt32(m.charId);
    w.Int32(m.code);
    return w.Finish();
}

bool Encode(const RelayLinkError& m, QByteArray& out)
{
    Writer w(out, m.kType);
    w.Text(m.name);
    w.Int32(m.code);
    return w.Finish();
}

bool Encode(const RelaySetLanguage& m, QByteArray& out)
{
    Writer w(out, m.kType);
    // Must stay on the wire although it is named unused: without it Decode would read the language
    // into the first text and find nothing left for the second.
    w.Text(m.unused);
    w.Text(m.language);
    return w.Finish();
}

bool Encode(const RelayMessage& message, QByteArray& out)
{
    // Inside the lambda m has its concrete type, so overload resolution lands on the matching
    // typed Encode and not back here.
    return std::visit([&out](const auto& m) { return Encode(m, out); }, message);
}

bool FrameType(const QByteArray& frame, int16_t& type)
{
    if (frame.size() < kHeaderSize) {
        return false;
    }
    type = static_cast<int16_t>((uint16_t(uint8_t(frame[4])) << 8) | uint8_t(frame[5]));
    return true;
}

DecodeStatus Decode(const QByteArray& frame, RelayStartScan& out)
{
    return Read(frame, out, [](Reader&, RelayStartScan&) {});
}

DecodeStatus Decode(const QByteArray& frame, RelayStopScan& out)
{
    return Read(frame, out, [](Reader&, RelayStopScan&) {});
}

DecodeStatus Decode(const QByteArray& frame, RelayAck& out)
{
    return Read(frame, out, [](Reader& r, RelayAck& m) { m.result = r.Bool(); });
}

DecodeStatus Decode(const QByteArray& frame, RelayDeviceReport& out)
{
    return Read(frame, out, [](Reader& r, RelayDeviceReport& m) {
        m.record.interfaceType = r.Int32();
        m.record.interfaceSubType = r.Int32();
        m.record.rssi = r.Int32();
        m.record.distance = r.Double();
        m.record.connected = r.Bool();
        m.record.inUse = r.Bool();
        m.record.nameFlagA = r.Bool();
        m.record.name = r.Text();
    });
}

DecodeStatus Decode(const QByteArray& frame, RelayConnect& out)
{
    return Read(frame, out, [](Reader& r, RelayConnect& m) { m.name = r.Text(); });
}

DecodeStatus Decode(const QByteArray& frame, RelayDisconnect& out)
{
    return Read(frame, out, [](Reader& r, RelayDisconnect& m) { m.name = r.Text(); });
}

DecodeStatus Decode(const QByteArray& frame, RelayDisconnected& out)
{
    return Read(frame, out, [](Reader& r, RelayDisconnected& m) {
        m.name = r.Text();
        m.code = r.Int32();
    });
}

DecodeStatus Decode(const QByteArray& frame, RelayEnableNotifications& out)
{
    return Read(frame, out, [](Reader& r, RelayEnableNotifications& m) {
        m.name = r.Text();
        m.charId = r.UInt32();
        m.enable = r.Bool();
    });
}

DecodeStatus Decode(const QByteArray& frame, RelaySendData& out)
{
    return Read(frame, out, [](Reader& r, RelaySendData& m) {
        m.name = r.Text();
        m.charId = r.UInt32();
        m.data = r.Bytes();
        // Read after the data because the clamp needs the actual byte count; that is also the wire
        // order.
        m.size = ClampSize(r.Int32(), m.data);
        m.ackRequested = r.Bool();
    });
}

DecodeStatus Decode(const QByteArray& frame, RelayDataReceived& out)
{
    return Read(frame, out, [](Reader& r, RelayDataReceived& m) {
        m.name = r.Text();
        m.charId = r.UInt32();
        m.data = r.Bytes();
        m.size = ClampSize(r.Int32(), m.data);
    });
}

DecodeStatus Decode(const QByteArray& frame, RelayCharacteristicError& out)
{
    return Read(frame, out, [](Reader& r, RelayCharacteristicError& m) {
        m.name = r.Text();
        m.charId = r.UInt32();
        m.code = r.Int32();
    });
}

DecodeStatus Decode(const QByteArray& frame, RelayLinkError& out)
{
    return Read(frame, out, [](Reader& r, RelayLinkError& m) {
        m.name = r.Text();
        m.code = r.Int32();
    });
}

DecodeStatus Decode(const QByteArray& frame, RelaySetLanguage& out)
{
    return Read(frame, out, [](Reader& r, RelaySetLanguage& m) {
        m.unused = r.Text();
        m.language = r.Text();
    });
}

namespace {

// Decodes into a concrete message first and moves it into the variant only on Ok, so on failure
// out keeps the alternative it held.
template <typename Message> DecodeStatus DecodeAs(const QByteArray& frame, RelayMessage& out)
{
    Message message;
    const DecodeStatus status = Decode(frame, message);
    if (status == DecodeStatus::Ok) {
        out = std::move(message);
    }
    return status;
}

} // namespace

DecodeStatus Decode(const QByteArray& frame, RelayMessage& out)
{
    int16_t type = 0;
    if (!FrameType(frame, type)) {
        return DecodeStatus::Malformed;
    }
    // The enum's underlying type is int16_t, so the cast is defined even for values without an
    // enumerator; those match no case and fall out below. A new message type needs a case here.
    switch (static_cast<RelayMessageType>(type)) {
    case RelayMessageType::StartScan:
        return DecodeAs<RelayStartScan>(frame, out);
    case RelayMessageType::StopScan:
        return DecodeAs<RelayStopScan>(frame, out);
    case RelayMessageType::Ack:
        return DecodeAs<RelayAck>(frame, out);
    case RelayMessageType::DeviceReport:
        return DecodeAs<RelayDeviceReport>(frame, out);
    case RelayMessageType::Connect:
        return DecodeAs<RelayConnect>(frame, out);
    case RelayMessageType::Disconnect:
        return DecodeAs<RelayDisconnect>(frame, out);
    case RelayMessageType::Disconnected:
        return DecodeAs<RelayDisconnected>(frame, out);
    case RelayMessageType::EnableNotifications:
        return DecodeAs<RelayEnableNotifications>(frame, out);
    case RelayMessageType::SendData:
        return DecodeAs<RelaySendData>(frame, out);
    case RelayMessageType::DataReceived:
        return DecodeAs<RelayDataReceived>(frame, out);
    case RelayMessageType::CharacteristicError:
        return DecodeAs<RelayCharacteristicError>(frame, out);
    case RelayMessageType::LinkError:
        return DecodeAs<RelayLinkError>(frame, out);
    case RelayMessageType::SetLanguage:
        return DecodeAs<RelaySetLanguage>(frame, out);
    }
    // A whole frame of a type this build does not know is not an error of the stream.
    Reader reader(frame);
    // FrameType has made sure of 6 bytes, so this read succeeds. The length test repeats the one
    // in OpenFrame, which can't be used because it demands an expected type.
    const uint32_t length = reader.UInt32();
    if (uint64_t(length) + 4 != uint64_t(frame.size()) || length > uint32_t(kMaxPayload)) {
        return DecodeStatus::Malformed;
    }
    return DecodeStatus::UnknownType;
}

const char* TypeName(int16_t type)
{
    static const char* const names[] = {"StartScan",
                                        "StopScan",
                                        "Ack",
                                        "DeviceReport",
                                        "Connect",
                                        "Disconnect",
                                        "Disconnected",
                                        "EnableNotifications",
                                        "SendData",
                                        "DataReceived",
                                        "CharacteristicError",
                                        "LinkError",
                                        "SetLanguage"};
    // The list is indexed by type minus 1, so 9 gives SendData while 0 and 14 give Unknown. It
    // must follow the order of RelayMessageType, and the bound 13 must grow with it.
    return type >= 1 && type <= 13 ? names[type - 1] : "Unknown";
}

} // namespace RelayCodec
