/*
 * Answers six-byte command blocks from state held in memory and builds the tagged packets that the
 * stored configuration block describes. USB vendor requests and serial bytes are both brought into
 * the same block form and meet in Execute, so the two transports share one behaviour. Samples
 * gives packets only between a start command (0x02) and a stop (0x05). The entry points take
 * mLock, while Execute, SampleLocked and EntriesLocked rely on the caller holding it.
 */
#include "SimulatedKX300.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint8_t kVendorIn = 0xC0;
constexpr int kConfigBytes = 32;
constexpr int kIdentifyBytes = 36;

// The complement of the first 31 bytes' sum modulo 256: a sum of 0x105 wraps to 0x05 and gives
// 0xFA. The caller must have checked the block's size.
uint8_t ChecksumOf(const QByteArray& block)
{
    uint8_t sum = 0;
    for (int i = 0; i < kConfigBytes - 1; ++i) {
        sum = uint8_t(sum + uint8_t(block[i]));
    }
    return uint8_t(~sum);
}

void PutBig16(QByteArray& out, int16_t value)
{
    out.append(char(uint16_t(value) >> 8));
    out.append(char(uint16_t(value) & 0xFF));
}

// Rounds to the nearest code, then clamps before narrowing so that overrange saturates instead of
// wrapping: 10 V gives 32768, which becomes 32767, and -10 V gives -32768.
int16_t ToCode(double volts)
{
    return int16_t(std::clamp(std::lround(volts * 3276.8), -32768L, 32767L));
}

} // namespace

void SimulatedKX300::SetInput(int code, double volts)
{
    QMutexLocker lock(&mLock);
    if (code >= 0 && code < int(mInputs.size())) {
        mInputs[size_t(code)] = volts;
    }
}

void SimulatedKX300::SetCount(int input, uint16_t count)
{
    QMutexLocker lock(&mLock);
    if (input >= 0 && input < 4) {
        mCounts[size_t(input)] = count;
    }
}

void SimulatedKX300::RefuseConfigurations(int n)
{
    QMutexLocker lock(&mLock);
    mRefusals = n;
}

void SimulatedKX300::SetRevisionLetter(char letter)
{
    QMutexLocker lock(&mLock);
    mRevisionLetter = letter;
}

QByteArray SimulatedKX300::Configuration() const
{
    QMutexLocker lock(&mLock);
    return mConfig;
}

bool SimulatedKX300::IsStreaming() const
{
    QMutexLocker lock(&mLock);
    return mStreaming;
}

QVector<SimulatedKX300::Command> SimulatedKX300::Commands() const
{
    QMutexLocker lock(&mLock);
    return mCommands;
}

// Unpacks 3-bit input codes from the big-endian word in bytes 0-1, lowest bits first. With a count
// of 3, bytes 0x00 0x88 give codes 0, 1 and 2. The count stops at five because a sixth code would
// not fit in 16 bits.
int SimulatedKX300::EntriesLocked(QVector<int>& codes, int& digital) const
{
    const int count = std::min(uint8_t(mConfig[2]), uint8_t(5));
    const uint16_t packed = uint16_t(uint8_t(mConfig[0]) << 8 | uint8_t(mConfig[1]));
    for (int i = 0; i < count; ++i) {
        codes.append((packed >> (3 * i)) & 7);
    }
    // Counting inputs (high nibble of byte 4) each give a digital entry.
    digital = 0;
    for (int k = 0; k < 4; ++k) {
        digital += (uint8_t(mConfig[4]) >> (k + 4) & 1) != 0 ? 1 : 0;
    }
    return count + digital;
}

QByteArray SimulatedKX300::SampleLocked() const
{
    QVector<int> codes;
    int digital = 0;
    EntriesLocked(codes, digital);
    QByteArray packet(1, char(0x10));
    for (int code : codes) {
        double gain = 1.0;
        // Only codes 0-2 have a gain field, two bits each in byte 3. A value of 0x09 gives input 0
        // a gain of 10 and input 1 a gain of 100, so 0.05 V on input 1 is sent as 16384.
        if (code < 3) {
            const int bits = (uint8_t(mConfig[3]) >> (2 * code)) & 3;
            gain = bits == 1 ? 10.0 : bits == 2 ? 100.0 : 1.0;
        }
        // Three bits can also name 6 and 7, which have no stored voltage; they read as 0 and never
        // index the array.
        PutBig16(packet, ToCode(code < 6 ? mInputs[size_t(code)] * gain : 0.0));
    }
    for (int k = 0, emitted = 0; k < 4 && emitted < digital; ++k) {
        if ((uint8_t(mConfig[4]) >> (k + 4) & 1) != 0) {
            PutBig16(packet, int16_t(mCounts[size_t(k)]));
            ++emitted;
        }
    }
    return packet;
}

QByteArray SimulatedKX300::Samples(int count) const
{
    QMutexLocker lock(&mLock);
    QByteArray out;
    if (!mStreaming) {
        return out;
    }
    for (int i = 0; i < count; ++i) {
        out.append(SampleLocked());
    }
    return out;
}

// The tag's low nibble carries the states and the time follows high byte first: states 5 at time
// 1000 give 25 00 00 03 E8.
QByteArray SimulatedKX300::EdgePacket(uint8_t states, uint32_t time100us)
{
    QByteArray packet(1, char(0x20 | (states & 0x0F)));
    for (int shift = 24; shift >= 0; shift -= 8) {
        packet.append(char((time100us >> shift) & 0xFF));
    }
    return packet;
}

// Logs the command before judging it, so Commands also lists refused ones. The block must hold at
// least its opcode byte.
bool SimulatedKX300::Execute(const QByteArray& cdb, const QByteArray& data, QByteArray& reply)
{
    mCommands.append({cdb, data});
    const uint8_t opcode = uint8_t(cdb[0]);
    switch (opcode) {
    case 0x01: // a serial line's identify byte
    case 0x12: {
        reply = QByteArray(kIdentifyBytes, ' ');
        std::memcpy(reply.data() + 8, "LUMORA  ", 8);
        std::memcpy(reply.data() + 16, "KX300 INTERFACE ", 16);
        reply[32] = mRevisionLetter;
        std::memcpy(reply.data() + 33, "2.1", 3);
        return true;
    }
    case 0x0A:
        // The size test comes first because the checksum test reads up to byte 31.
        if (data.size() != kConfigBytes || mRefusals > 0 || uint8_t(data[31]) != ChecksumOf(data)) {
            // A block refused for its size or checksum also uses up one pending refusal.
            mRefusals = std::max(0, mRefusals - 1);
            return false;
        }
        mConfig = data;
        return true;
    case 0x08:
        reply = SampleLocked();
        // With counting inputs but no analog entries, the single reading is tag 0x51 and the count
        // of input 0 instead of a sample packet.
        if (((uint8_t(mConfig[4]) >> 4) & 0x0F) != 0 && uint8_t(mConfig[2]) == 0) {
            reply = QByteArray(1, char(0x51));
            PutBig16(reply, int16_t(mCounts[0]));
        }
        // The reply is zero-padded to 32 bytes; the inner minimum keeps the pad length from going
        // negative.
        reply.append(QByteArray(kConfigBytes - std::min(int(reply.size()), kConfigBytes), '\0'));
        reply.truncate(kConfigBytes);
        return true;
    case 0x02:
        mStreaming = true;
        return true;
    case 0x05:
        mStreaming = false;
        return true;
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x11:
        return true;
    default:
        return false;
    }
}

// Runs each complete command in the buffer and keeps an unfinished tail for the next call.
QByteArray SimulatedKX300::OnSerialBytes(const QByteArray& bytes)
{
    QMutexLocker lock(&mLock);
    mSerialPending.append(bytes);
    QByteArray out;
    while (!mSerialPending.isEmpty()) {
        // The identify command is a single byte on this line; it must be tested before the length
        // check, or it would wait for five more bytes.
        if (uint8_t(mSerialPending[0]) == 0x01) {
            QByteArray reply;
            Execute(mSerialPending.left(1), QByteArray(), reply);
            out.append(reply);
            mSerialPending.remove(0, 1);
            continue;
        }
        if (mSerialPending.size() < 6) {
            break;
        }
        const QByteArray cdb = mSerialPending.left(6);
        const bool configure = uint8_t(cdb[0]) == 0x0A && uint8_t(cdb[1]) == 0x80;
        // Nothing is consumed until block and data phase are both in. If the 38 bytes arrive as 20
        // and 18, the first call answers nothing and the second returns one status byte.
        if (configure && mSerialPending.size() < 6 + kConfigBytes) {
            break;
        }
        const QByteArray data = configure ? mSerialPending.mid(6, kConfigBytes) : QByteArray();
        mSerialPending.remove(0, 6 + data.size());
        QByteArray reply;
        const bool accepted = Execute(cdb, data, reply);
        // Only a configuration gets a status byte, 0 for accepted and 1 for refused; other refused
        // commands are met with silence.
        if (configure) {
            out.append(char(accepted ? 0 : 1));
        }
        out.append(reply);
    }
    return out;
}

// Rebuilds the block from the setup fields, low byte first: a value of 0x0080 becomes bytes 0x80
// 0x00. Byte 5 stays zero.
bool SimulatedKX300::OnVendorRequest(bool in, uint8_t request, uint16_t value, uint16_t index,
                                     QByteArray& data, int length)
{
    QMutexLocker lock(&mLock);
    QByteArray cdb(6, '\0');
    cdb[0] = char(request);
    cdb[1] = char(value & 0xFF);
    cdb[2] = char(value >> 8);
    cdb[3] = char(index & 0xFF);
    cdb[4] = char(index >> 8);
    QByteArray reply;
    if (!Execute(cdb, in ? QByteArray() : data, reply)) {
        return false;
    }
    if (in) {
        data = reply.left(length);
    }
    return true;
}

// ---- USB ----

SimulatedKX300Usb::SimulatedKX300Usb() : FakeUsbDevice(0x0945, 257) {}

void SimulatedKX300Usb::Stream(int count)
{
    StreamBytes(mDevice.Samples(count));
}

void SimulatedKX300Usb::StreamBytes(const QByteArray& bytes)
{
    if (!bytes.isEmpty()) {
        QueueIn(0x82, bytes);
    }
}

UsbTransferStatus SimulatedKX300Usb::OnControl(uint8_t requestType, uint8_t request, uint16_t value,
                                               uint16_t index, uint8_t* data, int length, int* actual)
{
    // Bits 5-6 give the request's type; anything but a vendor request goes to the base device.
    if ((requestType & 0x60) != 0x40) {
        return FakeUsbDevice::OnControl(requestType, request, value, index, data, length, actual);
    }
    const bool in = requestType == kVendorIn;
    QByteArray bytes =
        in || data == nullptr ? QByteArray() : QByteArray(reinterpret_cast<const char*>(data), length);
    if (!mDevice.OnVendorRequest(in, request, value, index, bytes, length)) {
        return UsbTransferStatus::Stalled;
    }
    // Starting the stream drops what an earlier run left on the pipe.
    if (request == 0x02) {
        DiscardInLocked(0x82);
    }
    const int count = in ? std::min(length, int(bytes.size())) : length;
    if (in && count > 0 && data != nullptr) {
        std::memcpy(data, bytes.constData(), size_t(count));
    }
    if (actual != nullptr) {
        *actual = count;
    }
    return UsbTransferStatus::Completed;
}

// ---- Serial line ----

SimulatedKX300Line::SimulatedKX300Line(const QString& folder, const QString& name) : mTerminal(folder, name)
{
    // Without a terminal no thread starts, which is why the destructor tests joinable.
    if (!mTerminal.IsValid()) {
        return;
    }
    mThread = std::thread([this] {
        while (!mStop) {
            const QByteArray in = mTerminal.Receive(20);
            if (in.isEmpty()) {
                continue;
            }
            const QByteArray out = mDevice.OnSerialBytes(in);
            if (!out.isEmpty()) {
                mTerminal.Send(out);
            }
        }
    });
}

SimulatedKX300Line::~SimulatedKX300Line()
{
    // The flag must be set before the join, or the loop would never end. The join must finish
    // before the members the thread uses are destroyed.
    mStop = true;
    if (mThread.joinable()) {
        mThread.join();
    }
}

void SimulatedKX300Line::Stream(int count)
{
    const QByteArray bytes = mDevice.Samples(count);
    if (!bytes.isEmpty()) {
        mTerminal.Send(bytes);
    }
}
