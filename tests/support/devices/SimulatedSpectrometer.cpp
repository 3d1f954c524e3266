/*
 * Plays several spectrometer models on a simulated USB bus, with the product id choosing the
 * protocol: vendor control requests, frames with a checksum, or plain bulk commands. All three
 * change the same settings and draw on the same information and spectrum builders, and a spectrum
 * is computed from the integration time in force when it is requested. Tests set up faults
 * beforehand and read settings and logs afterwards through accessors that take the device lock.
 * The On... handlers use the Locked helpers without locking, so they must be entered with that
 * lock held.
 */
#include "support/devices/SimulatedSpectrometer.h"

#include "drivers/ble/KorvoWireFormats.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint16_t kMakerProduct = 0x0020;
constexpr uint16_t kFramedProduct = 0x8866;
constexpr uint16_t kCalibrationIndex = 0xA500;
constexpr uint8_t kTrailingByte = 0x69;

// These models exchange integration times in milliseconds, answer commands on endpoint 0x87 and
// send spectra with low and high bytes in separate groups.
bool IsMillisecondModel(uint16_t product)
{
    return product == 0x1014 || product == 0x1002;
}

// The millisecond models fall to the default of 2048, a multiple of 64, which their block layout
// in SpectrumLocked relies on.
int PixelsOf(uint16_t product)
{
    switch (product) {
    case 0x1012:
    case 0x1022:
        return 3840;
    case kMakerProduct:
        return 3694;
    default:
        return 2048;
    }
}

uint16_t VendorOf(uint16_t product)
{
    if (product == kMakerProduct) {
        return 0x0945;
    }
    return product == kFramedProduct ? kFramedProduct : 0x2457;
}

// Appends the lowest byte first, so 0x0CA1DA4A becomes 4A DA A1 0C. The size must not exceed 4,
// the width of the value.
void PutLe(QByteArray& out, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        out.append(static_cast<char>(value >> (8 * i) & 0xFF));
    }
}

uint8_t At(const QByteArray& bytes, int index)
{
    return static_cast<uint8_t>(bytes[index]);
}

// Builds an 8-byte header, whose last two bytes give the coefficients' length of 24, then three
// doubles, and extends the record to 256 bytes.
QByteArray DefaultCalibration()
{
    QByteArray record;
    PutLe(record, 0x0CA1DA4A, 4);
    PutLe(record, 3, 2);
    const double coefficients[] = {380.0, 0.2, 0.0};
    PutLe(record, sizeof coefficients, 2);
    for (double c : coefficients) {
        uint64_t bits = 0;
        // The bits of the double are copied into an integer so that they can be written in two
        // 32-bit halves, low half first.
        std::memcpy(&bits, &c, sizeof bits);
        PutLe(record, static_cast<uint32_t>(bits), 4);
        PutLe(record, static_cast<uint32_t>(bits >> 32), 4);
    }
    record.resize(256);
    return record;
}

} // namespace

SimulatedSpectrometer::SimulatedSpectrometer(uint16_t productId, bool highSpeed)
    : FakeUsbDevice(VendorOf(productId), productId, highSpeed), mModelProductId(productId),
      mPixelCount(PixelsOf(productId)), mCalibration(DefaultCalibration())
{
    const bool secondEndpoint = productId == 0x1012 || productId == 0x101E || productId == 0x1022;
    mCommandIn = IsMillisecondModel(productId) ? 0x87 : 0x81;
    mSpectrumIn = 0x82;
    // Zero means the model has no second spectrum endpoint; OnBulkCommand checks for it.
    mSecondSpectrumIn = secondEndpoint ? 0x86 : 0x00;
    // The framed model keeps all coefficients as one text in slot 0, which command 0x07 returns
    // whole; the others hold one number per slot.
    if (productId == kFramedProduct) {
        mInformation[0] = "C0:350.5\nC1:0.25\nC2:0\nC3:0\n";
    } else {
        mInformation[1] = "350.5";
        mInformation[2] = "0.25";
        mInformation[3] = "0";
        mInformation[4] = "0";
    }
}

int SimulatedSpectrometer::FullScale() const
{
    if (IsMillisecondModel(mModelProductId)) {
        return 4096;
    }
    // 16383 is 0x3FFF, the same 14 bits that SpectrumLocked masks for this model.
    if (mModelProductId == 0x1012) {
        return 16383;
    }
    return mModelProductId == kMakerProduct || mModelProductId == kFramedProduct ? 4095 : 32767;
}

int SimulatedSpectrometer::Counts(int pixel) const
{
    // Code that already holds the lock, such as SpectrumLocked, uses CountsLocked instead.
    QMutexLocker lock(&DeviceLock());
    return CountsLocked(pixel);
}

// A bell-shaped peak at 45% of the pixel range stands on a floor of 2% of full scale and grows
// with the integration time. At 100000 the peak reaches about 72% of full scale; from about 140000
// it is clipped there.
int SimulatedSpectrometer::CountsLocked(int pixel) const
{
    const double centre = 0.45 * mPixelCount;
    const double width = 0.06 * mPixelCount;
    const double shape = std::exp(-std::pow((pixel - centre) / width, 2.0));
    const double counts = FullScale() * (0.02 + 0.7 * shape * mIntegrationTime / 100000.0);
    return static_cast<int>(std::lround(std::min<double>(counts, FullScale())));
}

void SimulatedSpectrometer::SetInformation(int slot, const QByteArray& text)
{
    QMutexLocker lock(&DeviceLock());
    mInformation[slot] = text;
}

void SimulatedSpectrometer::SetSerialNumber(const QByteArray& serial)
{
    QMutexLocker lock(&DeviceLock());
    mSerial = serial;
}

void SimulatedSpectrometer::SetCalibrationRecord(const QByteArray& record)
{
    QMutexLocker lock(&DeviceLock());
    mCalibration = record;
}

QByteArray SimulatedSpectrometer::CalibrationRecord() const
{
    QMutexLocker lock(&DeviceLock());
    return mCalibration;
}

void SimulatedSpectrometer::SetFramedSerialReply(const QByteArray& reply)
{
    QMutexLocker lock(&DeviceLock());
    mFramedSerialReply = reply;
}

int SimulatedSpectrometer::IntegrationTime() const
{
    QMutexLocker lock(&DeviceLock());
    return mIntegrationTime;
}

int SimulatedSpectrometer::TriggerMode() const
{
    QMutexLocker lock(&DeviceLock());
    return mTriggerMode;
}

bool SimulatedSpectrometer::Output(int index) const
{
    QMutexLocker lock(&DeviceLock());
    // Indexes outside 0 to 7 read as off.
    return index >= 0 && index < 8 && (mOutputs >> index & 1) != 0;
}

bool SimulatedSpectrometer::Initialized() const
{
    QMutexLocker lock(&DeviceLock());
    return mInitialized;
}

int SimulatedSpectrometer::Control(uint8_t request, uint16_t index) const
{
    QMutexLocker lock(&DeviceLock());
    // The key holds the request above the 16-bit index: request 0x22 with index 1 is 0x220001. A
    // control never set reads as -1 here, but as 0 over USB.
    const auto found = mControls.find(static_cast<uint32_t>(request) << 16 | index);
    return found != mControls.end() ? found->second : -1;
}

void SimulatedSpectrometer::SetControl(uint8_t request, uint16_t index, int value)
{
    QMutexLocker lock(&DeviceLock());
    mControls[static_cast<uint32_t>(request) << 16 | index] = value;
}

// The logs are copied whole under the lock: a shared copy would be read by the caller while the device
// thread appends to the same buffer.
QVector<SimulatedSpectrometer::VendorRequest> SimulatedSpectrometer::VendorRequests() const
{
    QMutexLocker lock(&DeviceLock());
    return QVector<VendorRequest>(mVendorRequests.cbegin(), mVendorRequests.cend());
}

QVector<QByteArray> SimulatedSpectrometer::Commands() const
{
    QMutexLocker lock(&DeviceLock());
    return QVector<QByteArray>(mCommands.cbegin(), mCommands.cend());
}

void SimulatedSpectrometer::ClearLog()
{
    QMutexLocker lock(&DeviceLock());
    mVendorRequests.clear();
    mCommands.clear();
}

void SimulatedSpectrometer::LimitVendorIn(int bytes)
{
    QMutexLocker lock(&DeviceLock());
    // A negative number lifts the limit.
    mVendorInLimit = bytes;
}

void SimulatedSpectrometer::DamageFrames(FrameFault fault, int count)
{
    QMutexLocker lock(&DeviceLock());
    mFrameFault = fault;
    // Each framed reply uses up one of the count, after which replies are intact again.
    mDamagedFrames = count;
}

void SimulatedSpectrometer::Stall(uint8_t request, bool stall)
{
    QMutexLocker lock(&DeviceLock());
    // A control request is refused directly. A bulk or framed command is dropped and the next read
    // fails instead.
    mStalled[request] = stall;
}

void SimulatedSpectrometer::ShortenStatus(int bytes)
{
    QMutexLocker lock(&DeviceLock());
    mStatusLength = bytes;
}

void SimulatedSpectrometer::HoldReplies(bool hold)
{
    QMutexLocker lock(&DeviceLock());
    mHoldReplies = hold;
    if (!hold) {
        // Everything held goes out at once, joined in the order it was produced, and the store is
        // left empty.
        QueueInLocked(mCommandIn, std::exchange(mHeldReplies, QByteArray()));
    }
}

void SimulatedSpectrometer::QueueReplyLocked(const QByteArray& reply)
{
    // Spectra of the control and bulk models bypass this and are not held back; the framed model's
    // spectra pass through here.
    if (mHoldReplies) {
        mHeldReplies += reply;
    } else {
        QueueInLocked(mCommandIn, reply);
    }
}

QByteArray SimulatedSpectrometer::StatusLocked() const
{
    QByteArray status;
    PutLe(status, static_cast<uint32_t>(mPixelCount), 2);
    if (IsMillisecondModel(mModelProductId)) {
        // The time is stored in microseconds, so 100000 is reported as 100.
        PutLe(status, static_cast<uint32_t>(mIntegrationTime / 1000), 2);
        status.append('\x01');                          // lamp
        status.append(static_cast<char>(mTriggerMode)); // trigger mode
        status.append('\x01');                          // acquiring
        status.append('\x00');                          // timer
        status.append('\x01');                          // data ready
    } else {
        PutLe(status, static_cast<uint32_t>(mIntegrationTime), 4);
        status.append('\x01');                          // lamp
        status.append(static_cast<char>(mTriggerMode)); // trigger mode
        status.append('\x03');                          // acquisition state
        status.append('\x08');                          // packets per spectrum
        status.append('\x00');
        status.append('\x05'); // packet count
        status.append(2, '\0');
        status.append(HighSpeed() ? '\x01' : '\x00');
    }
    // Both layouts are brought to 16 bytes before a test's shortening applies, so a shortened
    // status is a true prefix of the full one.
    status.resize(16);
    return mStatusLength >= 0 ? status.left(mStatusLength) : status;
}

// The reply repeats the command and slot, then carries at most 16 bytes of text, and is 128 bytes
// long in total. An unknown slot adds no text.
QByteArray SimulatedSpectrometer::InformationLocked(uint8_t command, int slot) const
{
    QByteArray reply;
    reply.append(static_cast<char>(command));
    reply.append(static_cast<char>(slot));
    const auto found = mInformation.find(slot);
    reply.append(found != mInformation.end() ? found->second.left(16) : QByteArray());
    reply.resize(128);
    return reply;
}

QByteArray SimulatedSpectrometer::SpectrumLocked() const
{
    QByteArray words;
    if (IsMillisecondModel(mModelProductId)) {
        // Blocks of 64 pixels: their low bytes, then their high bytes.
        for (int block = 0; block < mPixelCount / 64; ++block) {
            // High bytes are gathered apart and appended after the 64 low ones: 300 (0x012C) puts
            // 2C in the first half and 01 exactly 64 bytes later.
            QByteArray high;
            for (int k = 0; k < 64; ++k) {
                const int counts = CountsLocked(block * 64 + k);
                words.append(static_cast<char>(counts & 0xFF));
                high.append(static_cast<char>(counts >> 8));
            }
            words.append(high);
        }
        return words;
    }
    for (int pixel = 0; pixel < mPixelCount; ++pixel) {
        uint32_t word = static_cast<uint32_t>(CountsLocked(pixel));
        if (mModelProductId == 0x1012) {
            // Adding 0x2000 within 14 bits flips bit 13, so 0 is sent as 0x2000 and 0x2000 as 0.
            // The reader must apply the same step to get the counts back.
            word = (word + 0x2000) & 0x3FFF;
        }
        PutLe(words, word, 2);
    }
    return words;
}

UsbTransferStatus SimulatedSpectrometer::OnControl(uint8_t requestType, uint8_t request, uint16_t value,
                                                   uint16_t index, uint8_t* data, int length, int* actual)
{
    if (mModelProductId != kMakerProduct) {
        return FakeUsbDevice::OnControl(requestType, request, value, index, data, length, actual);
    }
    const bool in = requestType == kVendorIn;
    // Logged before any check, so refused requests appear in the log too.
    mVendorRequests.append({in, request, value, index, length});
    if ((requestType != kVendorIn && requestType != kVendorOut) || mStalled[request]) {
        return UsbTransferStatus::Stalled;
    }
    if (in) {
        QByteArray reply;
        // Requests 0x22 and 0x25 keep one value per index. The others share index 0, matching how
        // the write branch below stores them.
        const uint16_t controlKey = (request == 0x22 || request == 0x25) ? index : 0;
        const auto control = mControls.find(static_cast<uint32_t>(request) << 16 | controlKey);
        switch (request) {
        case 0xFE:
            reply = StatusLocked();
            break;
        case 0x05:
            // The index decides between the calibration record and an information slot, whose
            // number is then in the value.
            reply = index == kCalibrationIndex ? mCalibration : InformationLocked(request, value);
            break;
        case 0x08:
            reply = mSerial;
            reply.resize(64);
            break;
        // Each pixel takes two bytes, so value 100 starts at byte 200. A start beyond the end
        // gives an empty reply.
        case 0x09:
            // The tunnelled read: the value names the first pixel wanted.
            reply = SpectrumLocked().mid(2 * value);
            break;
        case 0x21:
        case 0x24:
        case 0x22:
        case 0x25:
            // One byte for the indexed controls, two for the others; a control not yet written
            // reads as 0.
            PutLe(reply, control != mControls.end() ? static_cast<uint32_t>(control->second) : 0u,
                  request == 0x22 || request == 0x25 ? 1 : 2);
            break;
        default:
            return UsbTransferStatus::Stalled;
        }
        // The smallest of the requested length, the reply and the test's limit is sent, and the
        // host learns of a short transfer through the actual count.
        int count = std::min(length, static_cast<int>(reply.size()));
        if (mVendorInLimit >= 0) {
            count = std::min(count, mVendorInLimit);
        }
        std::copy(reply.constBegin(), reply.constBegin() + count, data);
        if (actual != nullptr) {
            *actual = count;
        }
        return UsbTransferStatus::Completed;
    }
    switch (request) {
    case 0x01:
        mInitialized = true;
        break;
    case 0x02:
        // The index carries the upper 16 bits: 100000 arrives as index 1 and value 0x86A0.
        mIntegrationTime = static_cast<int>(static_cast<uint32_t>(index) << 16 | value);
        break;
    case 0x03:
        mOutputs =
            static_cast<uint8_t>(value != 0 ? mOutputs | 1u << (index & 7) : mOutputs & ~(1u << (index & 7)));
        break;
    case 0x0A:
        mTriggerMode = value;
        break;
    case 0x09:
        // As an outward request this puts the whole spectrum on the bulk endpoint, whereas the
        // inward 0x09 returns it in the control transfer itself.
        QueueInLocked(mSpectrumIn, SpectrumLocked());
        break;
    case 0x05:
        if (index != kCalibrationIndex) {
            return UsbTransferStatus::Stalled;
        }
        mCalibration = QByteArray(reinterpret_cast<const char*>(data), length);
        break;
    // 0x20 can be written and seen through Control, but reading it over USB stalls.
    case 0x20:
    case 0x21:
    case 0x24:
        mControls[static_cast<uint32_t>(request) << 16] = value;
        break;
    case 0x22:
    case 0x25:
        mControls[static_cast<uint32_t>(request) << 16 | index] = value;
        break;
    // Accepted without changing any state.
    case 0xFB:
    case 0x82:
    case 0x83:
        break;
    default:
        return UsbTransferStatus::Stalled;
    }
    return UsbTransferStatus::Completed;
}

void SimulatedSpectrometer::OnWrite(uint8_t endpoint, const QByteArray& bytes)
{
    // Every write is logged, including those ignored below; the control-request model acts on none
    // of them.
    mCommands.append(bytes);
    if (bytes.isEmpty() || (endpoint & 0x80) != 0) {
        return;
    }
    if (mModelProductId == kFramedProduct) {
        OnFrame(bytes);
    } else if (mModelProductId != kMakerProduct) {
        OnBulkCommand(bytes);
    }
}

UsbTransferStatus SimulatedSpectrometer::OnReadStart(uint8_t)
{
    // Reports a stalled command once, on the next read on any endpoint, then lets reads pass
    // again.
    if (mFailNextRead) {
        mFailNextRead = false;
        return UsbTransferStatus::Stalled;
    }
    return UsbTransferStatus::Completed;
}

void SimulatedSpectrometer::OnBulkCommand(const QByteArray& bytes)
{
    const uint8_t command = At(bytes, 0);
    if (mStalled[command]) {
        mFailNextRead = true;
        return;
    }
    // Missing argument bytes count as 0, so a short command never reads past its end.
    const auto arg = [&](int i) { return i < bytes.size() ? At(bytes, i) : 0u; };
    switch (command) {
    case 0x01:
        mInitialized = true;
        break;
    case 0xFE:
        QueueReplyLocked(StatusLocked());
        break;
    case 0x05:
        QueueReplyLocked(InformationLocked(command, static_cast<int>(arg(1))));
        break;
    case 0x08: {
        // The command byte precedes the serial number here, unlike in the control request's reply.
        QByteArray reply(1, static_cast<char>(command));
        reply.append(mSerial);
        reply.resize(64);
        QueueReplyLocked(reply);
        break;
    }
    case 0x02:
        // Bytes 64 00 mean 100 ms and are stored as 100000; the other models send the same time as
        // A0 86 01 00.
        mIntegrationTime = IsMillisecondModel(mModelProductId)
                               ? static_cast<int>(arg(1) | arg(2) << 8) * 1000
                               : static_cast<int>(arg(1) | arg(2) << 8 | arg(3) << 16 | arg(4) << 24);
        break;
    case 0x03: {
        // The two-byte form carries no index and switches output 0.
        const unsigned index = bytes.size() > 2 ? arg(2) & 7 : 0;
        mOutputs = static_cast<uint8_t>(arg(1) != 0 ? mOutputs | 1u << index : mOutputs & ~(1u << index));
        break;
    }
    case 0x0A:
        mTriggerMode = static_cast<int>(arg(1));
        break;
    case 0x09: {
        QByteArray words = SpectrumLocked();
        // One byte follows the last pixel, so 2048 pixels make 4097 bytes.
        words.append(static_cast<char>(kTrailingByte));
        // At high speed the first 2048 bytes leave on their own endpoint.
        if (mSecondSpectrumIn != 0 && HighSpeed()) {
            QueueInLocked(mSecondSpectrumIn, words.left(2048));
            words.remove(0, 2048);
        }
        // For 3840 pixels at high speed, 5633 of the 7681 bytes remain for this endpoint; at lower
        // speed all of them leave here.
        QueueInLocked(mSpectrumIn, words);
        break;
    }
    default:
        break;
    }
}

// A frame is AA, one unchecked byte, the total length with its high byte first, the command, the
// payload, the checksum with its low byte first, and 7E, which makes 8 bytes around the payload. A
// frame that fails a check is dropped without a reply.
void SimulatedSpectrometer::OnFrame(const QByteArray& frame)
{
    if (frame.size() < 8 || At(frame, 0) != 0xAA || (At(frame, 2) << 8 | At(frame, 3)) != frame.size() ||
        At(frame, frame.size() - 1) != 0x7E) {
        return;
    }
    // The checksum covers everything except itself and the terminator, the last three bytes.
    const uint16_t crc = KorvoWire::ModbusCrc16(reinterpret_cast<const uint8_t*>(frame.constData()),
                                                static_cast<int>(frame.size()) - 3);
    if (At(frame, frame.size() - 3) != (crc & 0xFF) || At(frame, frame.size() - 2) != crc >> 8) {
        return;
    }
    const uint8_t command = At(frame, 4);
    const QByteArray payload = frame.mid(5, frame.size() - 8);
    if (mStalled[command]) {
        mFailNextRead = true;
        return;
    }
    switch (command) {
    case 0x01:
        // A reply set by the test replaces the whole text, not just the serial number.
        QueueFrameReply(command,
                        !mFramedSerialReply.isEmpty() ? mFramedSerialReply : "ID 01 SN:" + mSerial + "\r\n");
        break;
    case 0x07:
        QueueFrameReply(command, mInformation[0]);
        break;
    case 0x03:
        // The first three bytes hold the time, high byte first and without the top bit: 01 86 A0
        // is 100000. The other two are ignored, and a payload of another length is acknowledged
        // without changing the time.
        if (payload.size() == 5) {
            mIntegrationTime =
                static_cast<int>((At(payload, 0) & 0x7Fu) << 16 | At(payload, 1) << 8 | At(payload, 2));
        }
        QueueFrameReply(command, QByteArray());
        break;
    case 0x31:
        if (!payload.isEmpty()) {
            // The sense is inverted: 0 turns on bit 7, which tests see as Output(7), and any other
            // value turns it off.
            mOutputs = static_cast<uint8_t>(At(payload, 0) == 0 ? mOutputs | 0x80 : mOutputs & 0x7F);
        }
        QueueFrameReply(command, QByteArray());
        break;
    case 0x04:
        // Five zero bytes come before the pixels, so a reader must skip them.
        QueueFrameReply(command, QByteArray(5, '\0') + SpectrumLocked());
        break;
    default:
        QueueFrameReply(command, QByteArray());
        break;
    }
}

void SimulatedSpectrometer::QueueFrameReply(uint8_t command, const QByteArray& payload)
{
    const int length = static_cast<int>(payload.size()) + 8;
    QByteArray reply;
    reply.append('\xAA');
    reply.append('\0');
    reply.append(static_cast<char>(length >> 8));
    reply.append(static_cast<char>(length & 0xFF));
    reply.append(static_cast<char>(command));
    reply.append(payload);
    PutLe(reply, KorvoWire::ModbusCrc16(reinterpret_cast<const uint8_t*>(reply.constData()), length - 3), 2);
    reply.append('\x7E');
    // Damage is done after the checksum is computed, so an altered byte no longer matches it. A
    // suppressed reply also counts as one damaged frame.
    if (mDamagedFrames > 0) {
        --mDamagedFrames;
        switch (mFrameFault) {
        case FrameFault::BadCrc:
            reply[length - 3] = static_cast<char>(At(reply, length - 3) ^ 0x01);
            break;
        case FrameFault::BadTerminator:
            reply[length - 1] = '\0';
            break;
        case FrameFault::Short:
            reply.truncate(5);
            break;
        case FrameFault::LongLength:
            // Raising the high byte announces 256 bytes more than are sent: an empty reply of 8
            // bytes claims 264.
            reply[2] = static_cast<char>(At(reply, 2) + 1);
            break;
        case FrameFault::NoReply:
            return;
        case FrameFault::None:
            break;
        }
    }
    QueueReplyLocked(reply);
}
