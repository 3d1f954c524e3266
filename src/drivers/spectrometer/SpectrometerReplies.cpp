/*
 * Decodes raw spectrometer replies into status, text and percent values, and builds the request
 * bytes of the bulk and framed protocols, without touching a bus. The product id steers
 * everything: FindModel looks it up in one table, ProtocolFor derives the protocol, and the
 * status, integration-time and spectrum functions choose their byte layout by it. Nothing here
 * keeps state between calls. Functions that return bool check the reply size before indexing and
 * assign their output only on success, so a caller's variable survives a failed parse.
 */
#include "drivers/spectrometer/SpectrometerReplies.h"

#include "drivers/ble/KorvoWireFormats.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace SpectrometerWire {

namespace {

// The rows are filled in by position, so the values must follow the field order of
// SpectrometerModel; swapping two endpoint bytes would still compile. Product ids have to be
// unique because FindModel returns the first match.
const SpectrometerModel kModels[] = {
    {"USB650", 0x1014, 0x02, 0x87, 0x82, 0x00, 2048, 0.0, 0.0},
    {"USB2000", 0x1002, 0x02, 0x87, 0x82, 0x00, 2048, 0.0, 0.0},
    {"HR4000", 0x1012, 0x01, 0x81, 0x82, 0x86, 3840, 0.0, 0.0},
    {"USB2000+", 0x101E, 0x01, 0x81, 0x82, 0x86, 2048, 0.0, 0.0},
    {"USB4000", 0x1022, 0x01, 0x81, 0x82, 0x86, 3840, 0.0, 0.0},
    {"Amadeus", 0x1030, 0x01, 0x81, 0x82, 0x00, 2048, 0.0, 0.0},
    {"Korvo", kMakerProductId, 0x00, 0x82, 0x82, 0x00, 3694, 380.0, 950.0},
    {"Brolight", kFramedProductId, 0x03, 0x81, 0x03, 0x81, 2048, 0.0, 0.0},
};

constexpr uint16_t kHR4000ProductId = 0x1012;
constexpr int kInformationTextMax = 16;
constexpr int kFramedInformationMax = 127;
constexpr int kSerialMax = 63;

uint8_t At(const QByteArray& bytes, int index)
{
    return static_cast<uint8_t>(bytes[index]);
}

// Starts at the highest byte and shifts down, so bytes 10 27 (hex) give 0x2710 = 10000. Nothing is
// checked here: the caller must ensure that offset + size lies within bytes, and size may be at
// most 4.
uint32_t Le(const QByteArray& bytes, int offset, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | At(bytes, offset + i);
    }
    return value;
}

// Latin-1 text of bytes [begin, end) up to the first zero byte.
QString TextTo0(const QByteArray& bytes, int begin, int end)
{
    // Limiting end to the received size lets a short reply give a shorter text instead of reading
    // past the buffer. Without a zero byte the whole range becomes the text.
    end = std::min(end, static_cast<int>(bytes.size()));
    if (begin >= end) {
        return QString();
    }
    const char* first = bytes.constData() + begin;
    const char* last = std::find(first, bytes.constData() + end, '\0');
    return QString::fromLatin1(first, static_cast<int>(last - first));
}

} // namespace

const SpectrometerModel* FindModel(uint16_t productId)
{
    const auto found =
        std::find_if(std::begin(kModels), std::end(kModels),
                     [&](const SpectrometerModel& model) { return model.productId == productId; });
    return found != std::end(kModels) ? found : nullptr;
}

SpectrometerProtocol ProtocolFor(uint16_t productId)
{
    // Unknown ids must be sorted out first, because the last return gives BulkCommands to whatever
    // is neither the maker's nor the framed model.
    if (FindModel(productId) == nullptr) {
        return SpectrometerProtocol::None;
    }
    if (productId == kMakerProductId) {
        return SpectrometerProtocol::VendorRequests;
    }
    return productId == kFramedProductId ? SpectrometerProtocol::FramedPackets
                                         : SpectrometerProtocol::BulkCommands;
}

bool IsMillisecondModel(uint16_t productId)
{
    return productId == 0x1014 || productId == 0x1002;
}

bool ParseStatus(uint16_t productId, const QByteArray& reply, SpectrometerStatus& status)
{
    SpectrometerStatus parsed;
    if (IsMillisecondModel(productId)) {
        // Byte 8 is the highest one this layout reads, hence at least 9 bytes. The time is a
        // 16-bit count of milliseconds, so even 65535 * 1000 fits in int32_t.
        if (reply.size() < 9) {
            return false;
        }
        parsed.pixelCount = static_cast<int32_t>(Le(reply, 0, 2));
        parsed.integrationTime = static_cast<int32_t>(Le(reply, 2, 2)) * 1000;
        parsed.lampEnabled = At(reply, 4) != 0;
        parsed.triggerMode = At(reply, 5);
        // Two flag bytes are merged into one number from 0 to 3: byte 8 contributes 2 and byte 6
        // contributes 1.
        parsed.acquisitionState = (At(reply, 8) != 0 ? 2 : 0) + (At(reply, 6) != 0 ? 1 : 0);
        parsed.timerFlag = At(reply, 7) != 0;
    } else {
        // Here the time takes four bytes and is already in microseconds, which moves the later
        // fields; byte 14 is the last one read, hence 15.
        if (reply.size() < 15) {
            return false;
        }
        parsed.pixelCount = static_cast<int32_t>(Le(reply, 0, 2));
        parsed.integrationTime = static_cast<int32_t>(Le(reply, 2, 4));
        parsed.lampEnabled = At(reply, 6) != 0;
        parsed.triggerMode = At(reply, 7);
        parsed.acquisitionState = At(reply, 8);
        parsed.packetsPerSpectrum = At(reply, 9);
        parsed.packetCount = At(reply, 11);
        parsed.highSpeed = At(reply, 14) != 0;
    }
    status = parsed;
    return true;
}

bool ParseInformation(const QByteArray& reply, QString& text)
{
    if (reply.size() < 2) {
        return false;
    }
    // A reply of exactly two bytes succeeds with an empty text.
    text = TextTo0(reply, 2, 2 + kInformationTextMax);
    return true;
}

QString ParseFramedInformation(const QByteArray& payload)
{
    return TextTo0(payload, 0, kFramedInformationMax);
}

QString ParseSerialNumber(const QByteArray& reply, int skip)
{
    // The limit is an end position, not a length, so with skip 1 at most 62 characters remain.
    return TextTo0(reply, skip, kSerialMax);
}

QString ParseFramedSerialNumber(const QByteArray& payload)
{
    // Cutting to 63 bytes comes first, so a CR beyond them counts as missing and the result is
    // empty. For "SN:AB12" followed by CR, mark is 0, end is 7 and the four characters from
    // position 3 are returned.
    const QByteArray text = payload.left(kSerialMax);
    const int mark = text.indexOf("SN:");
    if (mark < 0) {
        return QString();
    }
    const int end = text.indexOf('\r', mark + 3);
    return end < 0 ? QString() : QString::fromLatin1(text.mid(mark + 3, end - mark - 3));
}

QByteArray IntegrationCommand(uint16_t productId, uint32_t microseconds)
{
    QByteArray command(1, '\x02');
    uint32_t value = microseconds;
    int size = 4;
    if (IsMillisecondModel(productId)) {
        // Whole milliseconds only: 2500 microseconds become 2, sent as the bytes 02 02 00.
        value = microseconds / 1000;
        size = 2;
    }
    for (int i = 0; i < size; ++i) {
        command.append(static_cast<char>(value >> (8 * i) & 0xFF));
    }
    return command;
}

QByteArray FramedIntegrationPayload(int microseconds)
{
    // The upper limit 1000000 is 0x0F4240, so the top byte stays below 0x80 and cannot collide
    // with the bit set in it. Clearing the lowest bit rounds odd times down. For example, 100000 =
    // 0x0186A0 is sent as 81 86 A0.
    const uint32_t c = static_cast<uint32_t>(std::clamp(microseconds, 4000, 1000000));
    QByteArray payload;
    payload.append(static_cast<char>(0x80 | (c >> 16)));
    payload.append(static_cast<char>((c >> 8) & 0xFF));
    payload.append(static_cast<char>(c & 0xFE));
    payload.append('\x01');
    payload.append('\x11');
    return payload;
}

QByteArray BuildFrame(uint8_t command, const QByteArray& payload)
{
    const int length = static_cast<int>(payload.size()) + kFrameOverhead;
    QByteArray frame;
    frame.append(static_cast<char>(kFrameStart));
    frame.append('\0');
    frame.append(static_cast<char>(length >> 8 & 0xFF));
    frame.append(static_cast<char>(length & 0xFF));
    frame.append(static_cast<char>(command));
    frame.append(payload);
    // The CRC covers the five header bytes and the payload, which is the total length minus the
    // two CRC bytes and the terminator; an empty payload gives length 8 and a CRC over 5 bytes. It
    // goes out low byte first, unlike the length field.
    const uint16_t crc =
        KorvoWire::ModbusCrc16(reinterpret_cast<const uint8_t*>(frame.constData()), length - 3);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    frame.append(static_cast<char>(kFrameEnd));
    return frame;
}

bool ParseFrame(const QByteArray& reply, QByteArray& payload)
{
    if (reply.size() < kFrameOverhead) {
        return false;
    }
    payload = reply.mid(5, reply.size() - kFrameOverhead);
    return true;
}

bool ConvertSpectrum(uint16_t productId, int32_t pixelCount, const QByteArray& bytes, QVector<double>& values)
{
    // The division drops an odd last byte: 5 bytes count as 2 words.
    const int n = static_cast<int>(bytes.size() / 2);
    if (n == 0 || n > pixelCount) {
        return false;
    }
    // Entries a partial block leaves out are zero, never a previous spectrum's values.
    QVector<double> converted(n, 0.0);
    if (IsMillisecondModel(productId)) {
        // Each 128-byte block holds 64 low bytes followed by the 64 matching high bytes. Only
        // whole blocks are converted: for n = 100, 200 / 128 gives one block, and the last 36
        // entries stay zero.
        const int blocks = 2 * n / 128;
        for (int block = 0; block < blocks; ++block) {
            for (int k = 0; k < 64; ++k) {
                const int low = At(bytes, block * 128 + k);
                const int high = At(bytes, block * 128 + 64 + k);
                converted[block * 64 + k] = (high * 256 + low) / 40.96;
            }
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const uint32_t word = Le(bytes, 2 * i, 2);
            if (productId == kHR4000ProductId) {
                // Adding 0x2000 modulo 0x4000 swaps the two halves of the 14-bit range: 0x2000
                // becomes 0 percent, 0 about 50 percent, and 0x1FFF becomes 16383, which is 100
                // percent.
                converted[i] = ((word + 0x2000) & 0x3FFF) / 163.83;
            } else if (productId == kMakerProductId || productId == kFramedProductId) {
                // 4095 maps to 100 percent here, and 32767 does in the branch below.
                converted[i] = word / 40.95;
            } else {
                converted[i] = word / 327.67;
            }
        }
    }
    values = converted;
    return true;
}

} // namespace SpectrometerWire
