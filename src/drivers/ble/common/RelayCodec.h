#pragma once

#include "drivers/ble/common/RelayMessages.h"

#include <QByteArray>

#include <cstdint>

// Encodes and decodes relay frames: a uint32 payload length, an int16 type, then the fields in Qt's
// data-stream encoding (big-endian; texts as UTF-16BE with 0xFFFFFFFF for null).
namespace RelayCodec {

// Largest payload (type and fields) either side accepts.
constexpr int32_t kMaxPayload = 64 * 1024;
// Length field plus type.
constexpr int kHeaderSize = 6;

enum class DecodeStatus
{
    Ok,
    // A well-formed frame of a type this build does not know.
    UnknownType,
    // The frame is not what it claims to be: wrong type for the reader, a field running past the
    // frame, a length that disagrees with the bytes, an odd text byte count.
    Malformed,
};

// Each appends one complete frame to out; false (and out unchanged) when the payload would exceed
// kMaxPayload.
bool Encode(const RelayStartScan& message, QByteArray& out);
bool Encode(const RelayStopScan& message, QByteArray& out);
bool Encode(const RelayAck& message, QByteArray& out);
bool Encode(const RelayDeviceReport& message, QByteArray& out);
bool Encode(const RelayConnect& message, QByteArray& out);
bool Encode(const RelayDisconnect& message, QByteArray& out);
bool Encode(const RelayDisconnected& message, QByteArray& out);
bool Encode(const RelayEnableNotifications& message, QByteArray& out);
bool Encode(const RelaySendData& message, QByteArray& out);
bool Encode(const RelayDataReceived& message, QByteArray& out);
bool Encode(const RelayCharacteristicError& message, QByteArray& out);
bool Encode(const RelayLinkError& message, QByteArray& out);
bool Encode(const RelaySetLanguage& message, QByteArray& out);
bool Encode(const RelayMessage& message, QByteArray& out);

// One message as a frame of its own; empty when it cannot be encoded.
template <typename Message> QByteArray Frame(const Message& message)
{
    QByteArray out;
    Encode(message, out);
    return out;
}

// The type field of a complete frame; false when the frame is shorter than its header.
bool FrameType(const QByteArray& frame, int16_t& type);

// Each reads one complete frame (length field included) of its own type. Never reads past the
// frame's bytes; trailing bytes after the last field are tolerated.
DecodeStatus Decode(const QByteArray& frame, RelayStartScan& out);
DecodeStatus Decode(const QByteArray& frame, RelayStopScan& out);
DecodeStatus Decode(const QByteArray& frame, RelayAck& out);
DecodeStatus Decode(const QByteArray& frame, RelayDeviceReport& out);
DecodeStatus Decode(const QByteArray& frame, RelayConnect& out);
DecodeStatus Decode(const QByteArray& frame, RelayDisconnect& out);
DecodeStatus Decode(const QByteArray& frame, RelayDisconnected& out);
DecodeStatus Decode(const QByteArray& frame, RelayEnableNotifications& out);
DecodeStatus Decode(const QByteArray& frame, RelaySendData& out);
DecodeStatus Decode(const QByteArray& frame, RelayDataReceived& out);
DecodeStatus Decode(const QByteArray& frame, RelayCharacteristicError& out);
DecodeStatus Decode(const QByteArray& frame, RelayLinkError& out);
DecodeStatus Decode(const QByteArray& frame, RelaySetLanguage& out);
// Any known type; UnknownType leaves out unchanged.
DecodeStatus Decode(const QByteArray& frame, RelayMessage& out);

const char* TypeName(int16_t type);

} // namespace RelayCodec
