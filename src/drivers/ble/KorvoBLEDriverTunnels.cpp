/*
 * Carries USB control transfers, SPI, JTAG, accessory commands and a serial line to CO2 and
 * dissolved-oxygen probes over the driver's Bluetooth link. USB transfers write raw packets and
 * then sleep on mResponseCondition until OnTunnelStatus posts a status, with the shared transfer
 * state guarded by mResponseMutex. The other operations send a command through SendFormA or
 * SendFormT and read ResponseBytes while they still hold mCommandMutex, since the next command
 * would replace the answer. Probe traffic is layered on SerialBridge and SerialRead: flush, send a
 * frame, sleep, read the answer.
 */
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/KorvoWireFormats.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cstring>

using KorvoWire::PutU16;

namespace {

// Largest count in either direction for one SPI command. XferModulonSpiData splits longer
// transfers by it.
constexpr int kSpiMax = 16;
// Data bytes that one bridge command may carry after its operation byte.
constexpr int kBridgeMax = 59;
// Step used to cut serial data into pieces. It must not exceed kBridgeMax, or SerialBridge would
// refuse the full-sized pieces.
constexpr int kSerialPiece = 16;
// Must stay a multiple of 8, because JtagBits turns the bit position into a byte offset by
// division. 64 bits also fill the two 8-byte fields of its command exactly.
constexpr int kJtagChunkBits = 64;

// These values go out as the first parameter byte of RW_CO2_RAW_CMD, so they are part of the wire
// protocol and must not be renumbered.
enum BridgeOperation : uint8_t
{
    kBridgeTransmit = 0,
    kBridgeReceive = 1,
    kBridgeFlush = 2,
    kBridge9600 = 3,
    kBridge115200 = 4,
    kBridgeWriteRam = 7,
    kBridgePressure = 9,
    kBridgeTransmitDeferred = 10,
};

// Ties a run of consecutive coefficients to the high byte of the probe register where that run
// starts.
struct OdoBlock
{
    uint8_t registerHigh;
    int first, count;
};
// The runs cover coefficients 0-4, 5-7 and 8, nine in all with no gap. The longest run is 5, which
// sets the size of the values array in WriteOdoCapCoefficients.
constexpr OdoBlock kOdoBlocks[] = {{0x0F, 0, 5}, {0x10, 5, 3}, {0x0D, 8, 1}};

// Builds the driver's command byte followed by the eight bytes of a standard USB setup packet. The
// 16-bit fields go low byte first, so a wValue of 0x1234 is sent as 34 12.
std::vector<uint8_t> SetupPacket(uint8_t requestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                 int length)
{
    std::vector<uint8_t> packet{KorvoBLEDriver::BLE_USB_SETUP_CMD, requestType, bRequest};
    PutU16(packet, wValue);
    PutU16(packet, wIndex);
    PutU16(packet, static_cast<uint16_t>(length));
    return packet;
}

// Probe answers may start with a zero byte that the bridge adds.
std::vector<uint8_t> StripLeadingZero(const uint8_t* bytes, int length)
{
    // The length is tested first so that an empty answer is never read. At most one byte is
    // dropped: 00 01 03 becomes 01 03, and a lone zero becomes an empty vector.
    const int skip = length > 0 && bytes[0] == 0 ? 1 : 0;
    return std::vector<uint8_t>(bytes + skip, bytes + length);
}
} // namespace

uint16_t KorvoBLEDriver::ModbusCrc16(const uint8_t* bytes, int length)
{
    return KorvoWire::ModbusCrc16(bytes, length);
}

// ---- Tunnelled USB control transfers ----

void KorvoBLEDriver::OnTunnelInData(const uint8_t* packet, int length)
{
    // A useful packet has a code byte, a sequence byte and at least one byte of data.
    if (length < 3)
        return;
    QMutexLocker lock(&mResponseMutex);
    // Data bytes in a full packet, after the two header bytes. The sequence number times this
    // gives the position, so packets may arrive in any order: with a packet size of 20, sequence 3
    // lands at offset 54.
    const int p = mReceivePacketSize - 2;
    const int k = length - 2;
    const int offset = packet[1] * p;
    // The buffer is null when no transfer is open, which drops late packets. The range test keeps
    // a stray sequence number from writing past the end of the caller's buffer.
    if (!mBurstBuffer || p <= 0 || offset + k > mBurstTotal)
        return;
    std::memcpy(mBurstBuffer + offset, packet + 2, static_cast<size_t>(k));
    // Marked only after the copy, under the same lock, so a set bit means that the bytes are in
    // place. A repeated packet just writes the same range again.
    mUsbInReceived.set(packet[1]);
}

// Handles the packet that closes a transfer: code, status byte, then a 16-bit length. It either
// asks for the packets that are missing or hands the status to the waiting thread. Outgoing
// transfers end here too: with mBurstTotal at 0, as UsbControlIn leaves it, no packet counts as
// missing and the status goes straight through.
void KorvoBLEDriver::OnTunnelStatus(const uint8_t* packet, int length)
{
    if (length < 4)
        return;
    QMutexLocker lock(&mResponseMutex);
    // The device's length is held to what the caller asked for.
    const int actual = std::min(static_cast<int>(KorvoWire::GetU16(packet + 2)), std::max(mBurstTotal, 0));
    const std::vector<uint8_t> missing =
        KorvoWire::MissingTunnelSequences(mUsbInReceived, actual, mBurstTotal, mReceivePacketSize - 2);
    if (!missing.empty()) {
        std::vector<uint8_t> resend{BLE_USB_RESEND_CMD};
        resend.insert(resend.end(), missing.begin(), missing.end());
        // Released before the radio write, so the packet handlers and the waiting thread are not
        // held up by it. mResponseError is still -1, so the transfer keeps waiting for the next
        // status until its own deadline.
        lock.unlock();
        WriteCharacteristic(0, kRoleCommand, resend.data(), static_cast<int>(resend.size()), false);
        return;
    }
    // The status ends the transfer only once every packet is in: a waiter woken for another reason
    // must not take a transfer with holes for a finished one.
    mResponseError = packet[1];
    // Set together with the status under the lock and before the wake, so the waiter sees a
    // matching pair.
    mUsbInActual = actual;
    mResponseCondition.wakeOne();
}

// Returns the device's status byte, or -1 for bad arguments, a failed write, a lost link or no
// answer in time. The destination must stay valid until the call returns, because the packet
// handlers write into it directly.
int32_t KorvoBLEDriver::UsbControlIn(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* destination,
                                     int length, int& actual)
{
    actual = 0;
    if (length < 0 || (length > 0 && !destination))
        return -1;
    {
        // The shared state is prepared before the setup packet goes out, since the first data
        // packet may arrive before the write call returns.
        QMutexLocker lock(&mResponseMutex);
        mBurstTotal = length;
        mUsbInActual = 0;
        // -1 means "no status yet" and is what the wait below tests. A status from the device is a
        // single byte, 0 to 255.
        mResponseError = -1;
        mBurstBuffer = destination;
        mUsbInReceived.reset();
    }
    int32_t status = -1;
    // 0xC0 is the USB request type for a vendor request that reads from the device; UsbControlOut
    // uses 0x40, the same with the direction reversed.
    const std::vector<uint8_t> setup = SetupPacket(0xC0, bRequest, wValue, wIndex, length);
    if (mDevice.load() &&
        WriteCharacteristic(0, kRoleCommand, setup.data(), static_cast<int>(setup.size()), false)) {
        QMutexLocker lock(&mResponseMutex);
        // One second plus one millisecond for each byte asked for, so 512 bytes get 1512 ms.
        // Resent packets must fit in the same time.
        const QDeadlineTimer deadline(length + 1000);
        // The condition is tested again after every wake, because a wake may be spurious or meant
        // for something else.
        while (mResponseError == -1 && !mLinkLost && !deadline.hasExpired())
            mResponseCondition.wait(&mResponseMutex, deadline);
        actual = mUsbInActual;
        status = mResponseError;
    }
    // The destination belongs to the caller: late packets must not reach it once the transfer returns.
    QMutexLocker lock(&mResponseMutex);
    mBurstBuffer = nullptr;
    mBurstTotal = 0;
    return status;
}

// Sends the setup packet, then the data in numbered pieces, then waits for one status. A write
// that fails on the way ends the call with -1 and leaves the remaining pieces unsent.
int32_t KorvoBLEDriver::UsbControlOut(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                      const uint8_t* source, int length)
{
    if (length < 0 || (length > 0 && !source))
        return -1;
    {
        QMutexLocker lock(&mResponseMutex);
        // Cleared before the first write, so that the status of an earlier transfer is not taken
        // for this one's.
        mResponseError = -1;
    }
    if (!mDevice.load())
        return -1;
    const std::vector<uint8_t> setup = SetupPacket(0x40, bRequest, wValue, wIndex, length);
    if (!WriteCharacteristic(0, kRoleCommand, setup.data(), static_cast<int>(setup.size()), false))
        return -1;
    // With a length of 0 the loop is skipped and the setup packet stands alone. The last piece may
    // be shorter than the others.
    for (int offset = 0, sequence = 0; offset < length; offset += KorvoWire::kTunnelOutChunk, ++sequence) {
        const int piece = std::min(KorvoWire::kTunnelOutChunk, length - offset);
        std::vector<uint8_t> packet{BLE_USB_OUT_CMD, static_cast<uint8_t>(sequence)};
        packet.insert(packet.end(), source + offset, source + offset + piece);
        if (!WriteCharacteristic(0, kRoleCommand, packet.data(), static_cast<int>(packet.size()), false))
            return -1;
    }
    QMutexLocker lock(&mResponseMutex);
    // The second starts after the last piece has been written, so the time spent sending does not
    // count against it. If it runs out, mResponseError is still -1 and that is returned.
    const QDeadlineTimer deadline(1000);
    while (mResponseError == -1 && !mLinkLost && !deadline.hasExpired())
        mResponseCondition.wait(&mResponseMutex, deadline);
    return mResponseError;
}

// ---- SPI to wired sensors ----

bool KorvoBLEDriver::XferSingleModulonSpiData(int channel, const uint8_t* source, int writeCount,
                                              uint8_t* destination, int readCount)
{
    // Both counts may be zero, and a null pointer is accepted for a direction whose count is zero.
    // XferModulonSpiData depends on that for its write-only and read-only pieces.
    if (writeCount < 0 || readCount < 0 || writeCount > kSpiMax || readCount > kSpiMax || channel < 0 ||
        channel > 3 || (writeCount && !source) || (readCount && !destination)) {
        qDebug("XferSingleModulonSpiData: Rd/Wr count %d/%d is incorrect", readCount, writeCount);
        return false;
    }
    // The read count comes first and the bytes to write follow it.
    std::vector<uint8_t> parameters{static_cast<uint8_t>(readCount)};
    if (writeCount)
        parameters.insert(parameters.end(), source, source + writeCount);
    QMutexLocker command(&mCommandMutex);
    // Channels 0 to 3 go out as 1 to 4; the SendFormA calls here that belong to no channel pass 0.
    if (!SendFormA(static_cast<uint8_t>(channel + 1), XFER_MDN_SPI_DATA, parameters, 1000)) {
        qDebug("Error %d reading Modulon SPI data", GetResponseError());
        return false;
    }
    // Copies no more than readCount bytes. A shorter answer leaves the tail of the destination as
    // it was.
    KorvoWire::CopyResult(ResponseBytes(), destination, readCount);
    return true;
}

// Splits a transfer into commands of at most 16 bytes each way. Writing 4 and reading 40 gives one
// command that writes 4 and reads 16, then reads of 16 and 8. Pieces already sent are not undone
// when a later one fails.
bool KorvoBLEDriver::XferModulonSpiData(int channel, const uint8_t* source, int writeCount,
                                        uint8_t* destination, int readCount)
{
    // A long write cannot be combined with a read, so at most one of the two loops below has work
    // to do.
    if (writeCount > kSpiMax && readCount != 0) {
        qDebug("XferModulonSpiData: Write count %d is too long", writeCount);
        return false;
    }
    const int firstWrite = std::min(writeCount, kSpiMax);
    const int firstRead = std::min(readCount, kSpiMax);
    // Runs even when both counts are zero. A negative count passes through std::min unchanged and
    // is refused by the checks in the single transfer.
    if (!XferSingleModulonSpiData(channel, source, firstWrite, destination, firstRead))
        return false;
    for (int offset = firstWrite; offset < writeCount; offset += kSpiMax)
        if (!XferSingleModulonSpiData(channel, source + offset, std::min(kSpiMax, writeCount - offset),
                                      nullptr, 0))
            return false;
    for (int offset = firstRead; offset < readCount; offset += kSpiMax)
        if (!XferSingleModulonSpiData(channel, nullptr, 0, destination + offset,
                                      std::min(kSpiMax, readCount - offset)))
            return false;
    return true;
}

bool KorvoBLEDriver::IsSpiSensorDetected()
{
    QMutexLocker command(&mCommandMutex);
    if (!SendFormA(0, IS_SPI_SENSOR_DETECTED, {}, 1000)) {
        qDebug("Error %d while detecting SPI sensor", GetResponseError());
        return false;
    }
    const std::vector<uint8_t> result = ResponseBytes();
    // An empty answer counts as no sensor. False also covers a failed command, so only true is a
    // definite finding.
    return !result.empty() && result[0] != 0;
}

// ---- JTAG ----

bool KorvoBLEDriver::JtagBit(bool tms, bool tdi, bool* tdo)
{
    // TMS is bit 0 and TDI is bit 1, so TMS low with TDI high sends 2.
    const uint8_t bits = static_cast<uint8_t>((tms ? 1 : 0) | (tdi ? 2 : 0));
    std::vector<uint8_t> result;
    {
        QMutexLocker command(&mCommandMutex);
        if (!SendFormT(0, SEND_JTAG_BIT, {bits}, 1000))
            return false;
        result = ResponseBytes();
    }
    if (result.empty())
        return false;
    // The caller may pass null when the bit read back is of no interest, but the device must still
    // have answered.
    if (tdo)
        *tdo = result[0] != 0;
    return true;
}

// Shifts count bits in chunks of up to 64, low bit of each byte first. For 100 bits it sends 64
// bits from byte 0, then 36 bits from byte 8, which take 5 bytes. If a later chunk fails, the
// result is false but tdo already holds the bits of the earlier ones.
bool KorvoBLEDriver::JtagBits(int count, const uint8_t* tms, const uint8_t* tdi, uint8_t* tdo)
{
    if (count <= 0 || !tms || !tdi)
        return false;
    // Held over the whole loop, so no other command can slip in between two chunks of one shift.
    QMutexLocker command(&mCommandMutex);
    bool ok = false;
    for (int done = 0; done < count; done += kJtagChunkBits) {
        const int bits = std::min(kJtagChunkBits, count - done);
        const int bytes = (bits + 7) / 8;
        const int at = done / 8;
        // Layout: bit count at 0, TMS at 1 to 8, TDI at 9 to 16. The fields keep their places in a
        // short last chunk, and the unused bytes stay zero.
        std::vector<uint8_t> parameters(17, 0);
        parameters[0] = static_cast<uint8_t>(bits);
        std::memcpy(parameters.data() + 1, tms + at, static_cast<size_t>(bytes));
        std::memcpy(parameters.data() + 9, tdi + at, static_cast<size_t>(bytes));
        ok = SendFormT(0, SEND_JTAG_BITS, parameters, 1000);
        if (!ok)
            break;
        if (tdo) {
            const std::vector<uint8_t> result = ResponseBytes();
            for (int k = 0; k < bits; ++k) {
                // The size test guards against a short answer; bits that the device did not send
                // are stored as 0.
                const bool bit = k / 8 < static_cast<int>(result.size()) && (result[k / 8] >> (k % 8)) & 1;
                const int position = done + k;
                // Only the bit at this position changes, so bits beyond count in the last byte of
                // tdo keep their old values.
                const auto mask = static_cast<uint8_t>(1u << (position % 8));
                tdo[position / 8] = bit ? (tdo[position / 8] | mask) : (tdo[position / 8] & ~mask);
            }
        }
    }
    return ok;
}

// ---- Accessories ----

bool KorvoBLEDriver::SendAccessoryCommand(uint8_t* buffer, int length)
{
    // The buffer carries the command out and the reply back, so its content is replaced on
    // success. After a failed send it still holds the command.
    if (!buffer || length < 2)
        return false;
    QMutexLocker command(&mCommandMutex);
    if (!SendFormA(0, XFER_ACCESSORY_CMD, std::vector<uint8_t>(buffer, buffer + length), 1000)) {
        qDebug("Error %d while sending accessory cmd", GetResponseError());
        return false;
    }
    // Only what the device sent is copied; the rest of the buffer is cleared, not left from before.
    const int copied = KorvoWire::CopyResult(ResponseBytes(), buffer, length);
    std::memset(buffer + copied, 0, static_cast<size_t>(length - copied));
    return true;
}

// The parameters follow the layout that TransferAccessory builds without a burst: address 100,
// reply length 0, then three command bytes of which the caller chooses the last two.
bool KorvoBLEDriver::SendChannelAccessoryCommand(uint8_t a, uint8_t b)
{
    QMutexLocker command(&mCommandMutex);
    if (SendFormT(3, XFER_ACCESSORY_CMD, {100, 0, 0xB7, a, b}, 1000))
        return true;
    qDebug("Error %d while sending accessory cmd", GetResponseError());
    return false;
}

bool KorvoBLEDriver::TransferAccessory(uint8_t service, uint8_t address, const uint8_t* command,
                                       int commandLength, uint8_t* reply, int replyLength, int burstLength)
{
    // A burstLength of 0 means that there is no bulk data. Otherwise a non-null reply selects a
    // read from the accessory and a null reply a write to it.
    if (!command || commandLength <= 0 || commandLength > 17 || replyLength < 0 || replyLength > 256 ||
        burstLength < 0 || burstLength > KorvoWire::kMaxBurstBytes)
        return false;
    // Bulk data to send must lie directly behind the command bytes in the same array. It is loaded
    // before the command goes out; bulk data to receive is fetched after it. Neither burst call
    // runs with mCommandMutex held here.
    if (burstLength != 0 && !reply && !BurstWrite(command + commandLength, burstLength))
        return false;
    {
        QMutexLocker lock(&mCommandMutex);
        std::vector<uint8_t> parameters{address};
        uint8_t code = XFER_ACCESSORY_CMD;
        if (burstLength != 0) {
            code = XFER_EXT_ACCESSORY_CMD;
            // The low 15 bits hold the burst length and the top bit marks a read: 300 bytes give
            // 0x812C for a read and 0x012C for a write.
            PutU16(parameters, static_cast<uint16_t>((burstLength & 0x7FFF) | (reply ? 0x8000 : 0)));
        } else {
            parameters.push_back(static_cast<uint8_t>(replyLength));
        }
        parameters.insert(parameters.end(), command, command + commandLength);
        if (!SendFormT(service, code, parameters, 1000)) {
            qDebug("Error %d while sending accessory cmd", GetResponseError());
            return false;
        }
        // Replies of up to 16 bytes are taken from the command's own answer. The buffer is cleared
        // first, so a short answer ends in zeroes.
        if (reply && replyLength <= 16) {
            std::memset(reply, 0, static_cast<size_t>(replyLength));
            KorvoWire::CopyResult(ResponseBytes(), reply, replyLength);
        }
    }
    if (burstLength != 0 && reply)
        return BurstRead(reply, burstLength);
    return true;
}

// Returns the first byte of the answer, 0 to 255, which leaves -1 free to mean a failed command or
// an empty answer.
int32_t KorvoBLEDriver::SetAccessoryPort(uint8_t value)
{
    QMutexLocker command(&mCommandMutex);
    if (!SendFormA(0, SET_ACCESSORY_PORT, {value}, 1000)) {
        qDebug("Error %d while setting accessory port", GetResponseError());
        return -1;
    }
    const std::vector<uint8_t> result = ResponseBytes();
    return result.empty() ? -1 : result[0];
}

// ---- Serial bridge ----

bool KorvoBLEDriver::SerialBridge(uint8_t operation, const uint8_t* data, int length)
{
    // Null data is fine for operations that have none, such as a flush. The answer's bytes are not
    // passed back, which is why SerialRead and ReadOdoPressure send the same command themselves.
    if (length < 0 || length > kBridgeMax || (length > 0 && !data))
        return false;
    std::vector<uint8_t> parameters{operation};
    if (length)
        parameters.insert(parameters.end(), data, data + length);
    QMutexLocker command(&mCommandMutex);
    return SendFormT(0, RW_CO2_RAW_CMD, parameters, 1000);
}

bool KorvoBLEDriver::SerialRead(uint8_t* destination, int maximum, int& length)
{
    length = 0;
    // The requested count travels in a single byte, hence the limit of 255.
    if (!destination || maximum <= 0 || maximum > 255)
        return false;
    std::vector<uint8_t> result;
    {
        const uint8_t count = static_cast<uint8_t>(maximum);
        std::vector<uint8_t> parameters{kBridgeReceive, count};
        QMutexLocker command(&mCommandMutex);
        if (!SendFormT(0, RW_CO2_RAW_CMD, parameters, 1000))
            return false;
        result = ResponseBytes();
    }
    // The length may be less than the maximum, or 0 when nothing was returned. Both still count as
    // success; OdoReceive is stricter.
    length = KorvoWire::CopyResult(result, destination, maximum);
    return true;
}

bool KorvoBLEDriver::SerialWrite(const uint8_t* bytes, int length, bool deferred)
{
    if (length > 0 && !bytes)
        return false;
    // The choice applies to every piece of this call. 40 bytes go out as 16, 16 and 8; after a
    // failure the earlier pieces have already been sent. A length of zero or less sends nothing
    // and returns true.
    const uint8_t operation = deferred ? kBridgeTransmitDeferred : kBridgeTransmit;
    for (int offset = 0; offset < length; offset += kSerialPiece)
        if (!SerialBridge(operation, bytes + offset, std::min(kSerialPiece, length - offset)))
            return false;
    return true;
}

bool KorvoBLEDriver::SetSerialSpeed(int bitsPerSecond)
{
    // Each of the two speeds has its own bridge operation. Any other rate is refused without
    // sending a command.
    if (bitsPerSecond == 9600)
        return SerialBridge(kBridge9600, nullptr, 0);
    if (bitsPerSecond == 115200)
        return SerialBridge(kBridge115200, nullptr, 0);
    return false;
}

bool KorvoBLEDriver::Co2ZeroCalibration()
{
    std::vector<uint8_t> frame = KorvoWire::Co2Frame(0x87, 0);
    // Added after Co2Frame has computed its checksum, so the extra zero is not covered by it. The
    // 10 bytes go out in one bridge command, and no answer from the sensor is read.
    frame.push_back(0);
    return SerialBridge(kBridgeTransmit, frame.data(), static_cast<int>(frame.size()));
}

// The value travels high byte first, so 400 is sent as 01 90. True means that the bridge took the
// frame, not that the sensor confirmed it.
bool KorvoBLEDriver::Co2SpanCalibration(uint16_t value)
{
    std::vector<uint8_t> frame = KorvoWire::Co2Frame(0x88, value);
    frame.push_back(0);
    return SerialBridge(kBridgeTransmit, frame.data(), static_cast<int>(frame.size()));
}

bool KorvoBLEDriver::Co2WriteRam(const uint8_t* bytes, int length)
{
    // A null pointer with a positive length is refused by SerialBridge at the first piece. A
    // failure later on leaves the earlier pieces sent.
    for (int offset = 0; offset < length; offset += kSerialPiece) {
        if (!SerialBridge(kBridgeWriteRam, bytes + offset, std::min(kSerialPiece, length - offset))) {
            qDebug("CO2WriteRam transfer failed");
            return false;
        }
    }
    return true;
}

bool KorvoBLEDriver::Co2ReadFirmwareVersion(int& number)
{
    const std::vector<uint8_t> frame = KorvoWire::Co2Frame(0xA0, 0);
    // The order matters: set the speed, flush, then send. The speed stays at 9600 afterwards.
    if (!SetSerialSpeed(9600) || !SerialBridge(kBridgeFlush, nullptr, 0) ||
        !SerialWrite(frame.data(), static_cast<int>(frame.size()), false))
        return false;
    // Gives the sensor time to answer before the single read below; there is no second try.
    QThread::msleep(500);
    uint8_t answer[16] = {};
    int length = 0;
    // Only an answer of exactly 9 bytes is accepted. The buffer has room for 16, so a longer one
    // is noticed rather than cut to fit.
    if (!SerialRead(answer, sizeof answer, length) || length != 9)
        return false;
    int value = 0;
    // Bytes 2 to 5 hold the version as ASCII digits: "0430" becomes 430. Any other character fails
    // the call, and number is set only once all four have passed.
    for (int i = 2; i <= 5; ++i) {
        if (answer[i] < '0' || answer[i] > '9')
            return false;
        value = value * 10 + (answer[i] - '0');
    }
    number = value;
    return true;
}

// ---- Dissolved-oxygen probe ----

bool KorvoBLEDriver::OdoTransmit(const std::vector<uint8_t>& frame, const char* failure)
{
    // The flush comes before the frame, so it cannot discard the answer to it. The caller's text
    // is logged whichever of the two steps fails.
    if (SerialBridge(kBridgeFlush, nullptr, 0) &&
        SerialWrite(frame.data(), static_cast<int>(frame.size()), false))
        return true;
    qDebug("%s", failure);
    return false;
}

// Clears the whole buffer, so the caller must provide at least maximum bytes. Unlike SerialRead,
// it treats an answer of no bytes as a failure.
bool KorvoBLEDriver::OdoReceive(uint8_t* buffer, int maximum, int& length)
{
    std::memset(buffer, 0, static_cast<size_t>(maximum));
    return SerialRead(buffer, maximum, length) && length > 0;
}

// Makes two exchanges, one for the versions and one for the serial number. The versions are stored
// before the second begins, so they may have changed even when the call returns false.
bool KorvoBLEDriver::ReadOdoVersions(uint16_t& first, uint16_t& second, QString& serial)
{
    uint8_t buffer[33] = {};
    int length = 0;
    if (!OdoTransmit(KorvoWire::OdoReadFrame(0x07, 2), "Failed to send 'Get Versions' cmd to ODO probe"))
        return false;
    QThread::msleep(100);
    if (!OdoReceive(buffer, 32, length)) {
        qDebug("Failed to read 'Get Versions' response from ODO probe");
        return false;
    }
    std::vector<uint8_t> answer = StripLeadingZero(buffer, length);
    // Padding makes the fixed positions below valid for a short answer, with the missing bytes
    // read as zero. The data starts at index 3, after the address, function and byte count of a
    // Modbus reply.
    answer.resize(std::max<size_t>(answer.size(), 7), 0);
    // Register values come high byte first, the reverse of KorvoWire::GetU16: 01 02 gives 258.
    first = static_cast<uint16_t>(answer[3] << 8 | answer[4]);
    second = static_cast<uint16_t>(answer[5] << 8 | answer[6]);
    if (!OdoTransmit(KorvoWire::OdoReadFrame(0x09, 7), "Failed to send 'Get Serial Number' cmd to ODO probe"))
        return false;
    QThread::msleep(100);
    if (!OdoReceive(buffer, 32, length)) {
        qDebug("Failed to read 'Get Serial Number' response from ODO probe");
        return false;
    }
    answer = StripLeadingZero(buffer, length);
    answer.resize(std::max<size_t>(answer.size(), 17), 0);
    answer[16] = 0;
    // The text runs from index 4 to the first zero, or for 12 characters if there is none.
    const auto end = std::find(answer.begin() + 4, answer.begin() + 16, 0);
    serial = QString::fromLatin1(reinterpret_cast<const char*>(answer.data() + 4),
                                 static_cast<int>(end - answer.begin() - 4));
    return true;
}

// Writes three register blocks one after another and waits for the probe to confirm each. A
// failure stops the loop, and blocks that were already confirmed stay written.
bool KorvoBLEDriver::WriteOdoCapCoefficients(const OdoCapCoefficients& coefficients)
{
    for (int i = 0; i < 3; ++i) {
        const OdoBlock& block = kOdoBlocks[i];
        float values[5] = {};
        for (int v = 0; v < block.count; ++v)
            values[v] = static_cast<float>(coefficients.values[block.first + v]);
        const std::vector<uint8_t> frame = KorvoWire::OdoWriteFrame(block.registerHigh, values, block.count);
        // A frame is 7 header bytes, 4 for each value and 2 of CRC. The blocks of 5, 3 and 1
        // values come to 29, 21 and 13 bytes, so the first two are split after byte 16 and the
        // last goes out whole.
        const int total = static_cast<int>(frame.size());
        if (!SerialBridge(kBridgeFlush, nullptr, 0))
            return false;
        const int head = std::min(total, kSerialPiece);
        // When a second part follows, the first is sent with the deferred operation. If that is
        // refused, it is sent again as a plain transmit. The second part is always plain.
        bool sent = SerialWrite(frame.data(), head, total > kSerialPiece);
        if (!sent && total > kSerialPiece) {
            qDebug("Failed to send 'Deferred Write Cap Coefficient %d' cmd1 to ODO probe, resending", i);
            sent = SerialWrite(frame.data(), head, false);
        }
        if (!sent) {
            qDebug("Failed to send 'Write Cap Coefficient %d' cmd1 to ODO probe", i);
            return false;
        }
        if (total > kSerialPiece && !SerialWrite(frame.data() + head, total - head, false)) {
            qDebug("Failed to send 'Write Cap Coefficient %d' cmd2 to ODO probe", i);
            return false;
        }
        QThread::msleep(500);
        uint8_t buffer[16];
        int length = 0;
        // A normal Modbus write reply has 8 bytes, or 9 with the bridge's zero, so this range
        // leaves some room on both sides.
        if (!OdoReceive(buffer, 16, length) || length < 4 || length > 14) {
            qDebug("Failed to read 'Write Cap Coefficient %d' response from ODO probe", i);
            return false;
        }
        const std::vector<uint8_t> answer = StripLeadingZero(buffer, length);
        // The reply repeats the register address. Comparing its high byte shows that the answer
        // belongs to this block and not to an earlier one.
        if (answer.size() < 3 || answer[2] != block.registerHigh) {
            qDebug("Invalid register value (0x%02x/0x%02x) in response to 'Write Cap Coefficient %d' to ODO "
                   "probe",
                   answer.size() < 3 ? 0 : answer[2], block.registerHigh, i);
            return false;
        }
        uint16_t received = 0, computed = 0;
        // A CRC mismatch is only logged; the register check above decides whether the block counts
        // as written.
        if (!KorvoWire::OdoCrcMatches(answer, received, computed))
            qDebug("Warning: 'Write Cap Coefficient %d': incorrect CRC from ODO probe: %04x/%04x", i,
                   received, computed);
        QThread::msleep(200);
    }
    return true;
}

bool KorvoBLEDriver::ReadOdoCapCoefficients(OdoCapCoefficients& coefficients)
{
    // The blocks are collected in a copy that is handed over after the third one, so a failure in
    // any block leaves the caller without a mix of old and new values.
    OdoCapCoefficients read = coefficients;
    for (int i = 0; i < 3; ++i) {
        const OdoBlock& block = kOdoBlocks[i];
        if (!SerialBridge(kBridgeFlush, nullptr, 0))
            return false;
        // A float fills two registers, so the block of five asks for 10.
        const std::vector<uint8_t> frame =
            KorvoWire::OdoReadFrame(block.registerHigh, static_cast<uint8_t>(2 * block.count));
        if (!SerialWrite(frame.data(), static_cast<int>(frame.size()), false)) {
            qDebug("Failed to send 'Read Cap Coefficient %d' cmd to ODO probe", i);
            return false;
        }
        QThread::msleep(500);
        uint8_t buffer[48] = {};
        int length = 0;
        if (!OdoReceive(buffer, 32, length)) {
            qDebug("Failed to read 'Read Cap Coefficient %d' response from ODO probe", i);
            return false;
        }
        // Exactly 16 bytes may be just the first part of a longer answer: five floats need 3 + 20
        // + 2 = 25. The rest is appended behind it. If the second read fails, the size test below
        // decides.
        if (length == 16) {
            int more = 0;
            if (SerialRead(buffer + 16, 16, more))
                length += more;
        }
        const std::vector<uint8_t> answer = StripLeadingZero(buffer, length);
        uint16_t received = 0, computed = 0;
        if (!KorvoWire::OdoCrcMatches(answer, received, computed))
            qDebug("Warning: 'Read Cap Coefficient %d': incorrect CRC from ODO probe: %04x/%04x", i, received,
                   computed);
        // The floats must be in the answer; a short one leaves the caller's values as they were.
        if (answer.size() < static_cast<size_t>(3 + 4 * block.count)) {
            qDebug("Failed to read 'Read Cap Coefficient %d' response from ODO probe", i);
            return false;
        }
        // The values start after the three header bytes, at offsets 3, 7, 11 and so on.
        for (int v = 0; v < block.count; ++v)
            read.values[block.first + v] = KorvoWire::GetF32(answer.data() + 3 + 4 * v);
        QThread::msleep(200);
    }
    coefficients = read;
    return true;
}

bool KorvoBLEDriver::ReadOdoUserCal(double& first, double& second)
{
    return ReadOdoFloatPair(0x11, "Failed to send 'Get User Cal' cmd to ODO probe",
                            "Failed to read 'Get User Cal' response from ODO probe", first, second);
}

// The outputs are passed in reverse: the float at byte 3 of the answer goes to second and the one
// at byte 7 to first. ReadOdoUserCal keeps them in order.
bool KorvoBLEDriver::ReadOdoSample(double& first, double& second)
{
    return ReadOdoFloatPair(0x26, "Failed to send 'Get One Sample' cmd to ODO probe",
                            "Failed to read 'Get One Sample' response from ODO probe", second, first);
}

// Asks for four registers, which hold two floats, and stores them in the order of the reply. The
// outputs are not touched unless the call succeeds.
bool KorvoBLEDriver::ReadOdoFloatPair(uint8_t registerHigh, const char* sendFailure, const char* readFailure,
                                      double& a, double& b)
{
    if (!OdoTransmit(KorvoWire::OdoReadFrame(registerHigh, 4), sendFailure))
        return false;
    QThread::msleep(100);
    uint8_t buffer[32];
    int length = 0;
    if (!OdoReceive(buffer, 32, length)) {
        qDebug("%s", readFailure);
        return false;
    }
    const std::vector<uint8_t> answer = StripLeadingZero(buffer, length);
    // Three header bytes and two floats of four bytes each make 11, the least that can be decoded.
    if (answer.size() < 11) {
        qDebug("%s", readFailure);
        return false;
    }
    a = KorvoWire::GetF32(answer.data() + 3);
    b = KorvoWire::GetF32(answer.data() + 7);
    return true;
}

// The device supplies this value through a bridge operation of its own, with no probe frame sent
// from here. Failure returns 0, which a caller cannot tell from a reading of 0.
double KorvoBLEDriver::ReadOdoPressure()
{
    std::vector<uint8_t> result;
    {
        QMutexLocker command(&mCommandMutex);
        if (!SendFormT(0, RW_CO2_RAW_CMD, {kBridgePressure}, 1000)) {
            qDebug("Failed to read ODO pressure");
            return 0;
        }
        result = ResponseBytes();
    }
    if (result.size() < 4) {
        qDebug("Not enough ODO pressure data returned");
        return 0;
    }
    return KorvoWire::GetF32(result.data());
}

// ---- Forms the hardware root and sensors call ----

bool KorvoBLEDriver::SendAccessoryCommand(uint8_t command, QByteArray& buffer)
{
    if (buffer.size() < 2)
        return false;
    // The first byte is overwritten with the command code, so callers must leave that place free.
    // The reply returns in the same array, whose size does not change.
    buffer[0] = static_cast<char>(command);
    return SendAccessoryCommand(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
}

// The array must hold nine floats in the order of kOdoBlocks. The checksum argument is ignored,
// because OdoWriteFrame computes a CRC for each frame.
bool KorvoBLEDriver::WriteOdoCapCoefficients(const float* nineCoefficients, uint16_t /*checksum*/)
{
    if (!nineCoefficients)
        return false;
    OdoCapCoefficients coefficients;
    for (int i = 0; i < 9; ++i)
        coefficients.values[i] = nineCoefficients[i];
    return WriteOdoCapCoefficients(coefficients);
}
