#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// The spectrometers' models and the byte layouts of their requests and replies, kept apart from the
// device so that every parser is checked (and fuzzed) without a bus.

enum class SpectrometerProtocol
{
    None = 0,
    VendorRequests = 1,
    BulkCommands = 2,
    FramedPackets = 3,
};

struct SpectrometerModel
{
    const char* name;
    uint16_t productId;
    uint8_t commandOutEndpoint;
    uint8_t commandInEndpoint;
    uint8_t spectrumEndpoint;
    uint8_t secondSpectrumEndpoint; // 0 = none
    int32_t pixelCount;
    double lowerLimit; // nm; 0 and 0 = no limits
    double upperLimit;
};

struct SpectrometerStatus
{
    int32_t pixelCount = 0;
    int32_t integrationTime = 0; // microseconds
    bool lampEnabled = false;
    int32_t triggerMode = 0;
    int32_t acquisitionState = 0;
    bool timerFlag = false;
    int32_t packetsPerSpectrum = 0;
    int32_t packetCount = 0;
    bool highSpeed = false;
};

namespace SpectrometerWire {

constexpr uint16_t kMakerProductId = 0x0020;
constexpr uint16_t kFramedProductId = 0x8866;
constexpr int kFrameBufferSize = 4352;
constexpr int kFrameOverhead = 8; // header 5, CRC 2, terminator 1
constexpr uint8_t kFrameStart = 0xAA;
constexpr uint8_t kFrameEnd = 0x7E;
constexpr int kStatusLength = 16;
constexpr int kInformationLength = 128;
constexpr int kSerialLength = 64;

// Null for a product id of no known model.
const SpectrometerModel* FindModel(uint16_t productId);
SpectrometerProtocol ProtocolFor(uint16_t productId);
// The models whose status and integration time count in milliseconds and whose spectra come in
// blocks of low and high bytes.
bool IsMillisecondModel(uint16_t productId);

// False when the reply is too short for the fields its layout reads.
bool ParseStatus(uint16_t productId, const QByteArray& reply, SpectrometerStatus& status);
// Text of a vendor or bulk information reply (command byte and slot first, at most 16 characters);
// false when the reply is shorter than its two leading bytes.
bool ParseInformation(const QByteArray& reply, QString& text);
// Text of a framed information payload, at most 127 characters, to the first zero byte.
QString ParseFramedInformation(const QByteArray& payload);
// Serial number of a vendor (skip 0) or bulk (skip 1) reply, to min(size, 63) or the first zero.
QString ParseSerialNumber(const QByteArray& reply, int skip);
// The text between "SN:" and the next CR of a framed payload (at most 63 characters); empty without.
QString ParseFramedSerialNumber(const QByteArray& payload);

// The bulk integration-time command of the model.
QByteArray IntegrationCommand(uint16_t productId, uint32_t microseconds);
// The framed integration-time payload: the time limited to 4000..1000000 microseconds.
QByteArray FramedIntegrationPayload(int microseconds);

// A whole request frame for command with payload.
QByteArray BuildFrame(uint8_t command, const QByteArray& payload);
// The payload of a framed reply: every byte from the sixth on but the last three. False when the
// reply is shorter than a frame. The device's header, CRC and terminator are not checked.
bool ParseFrame(const QByteArray& reply, QByteArray& payload);

// Little-endian 16-bit words of a spectrum turned into percent of full scale for the model; n words
// of received bytes, n of at most pixelCount. False for no whole word or more words than pixels.
bool ConvertSpectrum(uint16_t productId, int32_t pixelCount, const QByteArray& bytes,
                     QVector<double>& values);

} // namespace SpectrometerWire
