/*
 * Moves memory blocks in numbered packets and carries the commands for flash, firmware identity,
 * non-volatile records and logging. A burst involves two threads: BurstRead and BurstWrite drive
 * it under mCommandMutex, while OnBurstData and OnBurstDone record on the transport thread what
 * arrives. They meet in the mBurst fields under mResponseMutex, and WaitForBurstDone sleeps until
 * the done packet comes. The order is fixed: set the fields, announce the transfer, pass the
 * packets, exchange done, then repeat what the missing mask still shows. Where both mutexes are
 * needed, mCommandMutex comes first; the reverse order could deadlock.
 */
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/KorvoWireFormats.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cstring>

using KorvoWire::PutU16;
using KorvoWire::PutU32;

namespace {

constexpr int kMaxBurstPacketData = 144;
constexpr int kMaxNvrBytes = 16;
constexpr int kMaxNameCharacters = 12;
constexpr uint8_t kLogConfiguredTag = 0x1F;
constexpr int32_t kDefaultLogCapacity = 0x20000;
// A read allows this many resends after its first pass. A write counts the first pass too, so it
// makes at most five passes in all.
constexpr int kBurstRetries = 5;

// One bit per packet, with packet 0 lowest: 6 packets give 0x3F. A count of 32 is handled apart
// because shifting a 32-bit value by 32 is undefined in C++.
uint32_t MaskOf(int packets)
{
    return packets >= 32 ? 0xFFFFFFFFu : (1u << packets) - 1;
}
} // namespace

// ---- Exchange forms over a parameter block ----

bool KorvoBLEDriver::SendFormN(uint8_t service, uint8_t command, const std::vector<uint8_t>& parameters,
                               bool needResponse)
{
    // An empty list arrives as length 0 with a pointer that may be null.
    return SendFormN(service, command, parameters.data(), static_cast<int>(parameters.size()), needResponse);
}

bool KorvoBLEDriver::SendFormT(uint8_t service, uint8_t command, const std::vector<uint8_t>& parameters,
                               int timeoutMs)
{
    return SendFormT(service, command, parameters.data(), static_cast<int>(parameters.size()), timeoutMs);
}

bool KorvoBLEDriver::SendFormA(uint8_t service, uint8_t command, const std::vector<uint8_t>& parameters,
                               int timeoutMs)
{
    return SendFormA(service, command, parameters.data(), static_cast<int>(parameters.size()), timeoutMs);
}

// Returns a copy, because the transport thread may overwrite the buffer with the next response. To
// be sure of its own answer, a caller keeps mCommandMutex from the send until this returns.
std::vector<uint8_t> KorvoBLEDriver::ResponseBytes() const
{
    QMutexLocker lock(&mResponseMutex);
    // The clamp keeps the copy within mResponseData, whatever length was recorded.
    const int length = std::clamp(static_cast<int>(mResponseLength), 0, kMaxResponseData);
    return std::vector<uint8_t>(mResponseData, mResponseData + length);
}

// ---- Burst transfers ----

int32_t KorvoBLEDriver::GetBurstBlockSize(bool toHost) const
{
    return KorvoWire::BurstBlockSize(toHost, mLinkExtended, mUsbDriver != nullptr, mSendPacketSize,
                                     mReceivePacketSize);
}

// The direction is 1 for a transfer to the host and 0 for one to the device. No lock is taken
// because the burst methods already hold mCommandMutex, which is not recursive.
bool KorvoBLEDriver::StartBurstTransfer(uint8_t direction, uint16_t total, uint8_t packetSize)
{
    std::vector<uint8_t> parameters{direction};
    PutU16(parameters, total);
    parameters.push_back(packetSize);
    return SendFormN(0, START_BURST_XFER, parameters);
}

bool KorvoBLEDriver::SendBurstData(uint8_t index, const uint8_t* data, int length)
{
    if (length < 0 || length > kMaxBurstPacketData || (length > 0 && !data))
        return false;
    std::vector<uint8_t> parameters{index};
    parameters.insert(parameters.end(), data, data + length);
    return SendFormN(0, WRITE_BURST_DATA, parameters);
}

bool KorvoBLEDriver::SendBurstDone(uint32_t missing)
{
    std::vector<uint8_t> parameters;
    PutU32(parameters, missing);
    return SendFormN(0, BURST_DATA_DONE, parameters);
}

// Waits at most timeoutMs in total for the done packet. It leaves mBurstDone set, so callers clear
// the flag themselves before they wait for another one.
bool KorvoBLEDriver::WaitForBurstDone(int timeoutMs)
{
    QMutexLocker lock(&mResponseMutex);
    QElapsedTimer timer;
    timer.start();
    // A condition can wake without cause, so the flag is tested again and just the remaining time
    // is waited: after 400 of 1000 ms, 600 are left.
    while (!mBurstDone) {
        const qint64 left = timeoutMs - timer.elapsed();
        // The test for zero comes first because a negative remainder would convert to a huge
        // unsigned wait. While waiting, the mutex is released so that OnBurstDone can get in.
        if (left <= 0 || !mResponseCondition.wait(&mResponseMutex, static_cast<unsigned long>(left)))
            break;
    }
    return mBurstDone;
}

// Receives the packets of a read. The low five bits of byte 1 number the packet and the data
// starts at byte 2. The number decides the place in the buffer, so packets may come in any order.
void KorvoBLEDriver::OnBurstData(const uint8_t* packet, int length)
{
    QMutexLocker lock(&mResponseMutex);
    const int dataLength = length - 2;
    // A total of 0 or a null buffer means that no read is running, and stray packets are dropped.
    // Asking for at least one data byte also ensures that byte 1 exists.
    if (mBurstTotal == 0 || !mBurstBuffer || dataLength < 1 || dataLength > mBurstPacketSize)
        return;
    const int index = packet[1] & 0x1F;
    const int packets = KorvoWire::BurstPacketCount(mBurstTotal, mBurstPacketSize);
    // Numbers run up to 31 but a transfer may have fewer packets; a higher number would point past
    // the destination.
    if (index >= packets)
        return;
    mBurstMissing &= ~(1u << index);
    // The last packet carries the remainder, or a full packet when nothing is left over: 100 bytes
    // in packets of 18 end with 10, and 36 bytes end with 18.
    const int lastSize = mBurstTotal % mBurstPacketSize ? mBurstTotal % mBurstPacketSize : mBurstPacketSize;
    if (index < packets - 1 || dataLength <= lastSize)
        std::memcpy(mBurstBuffer + index * mBurstPacketSize, packet + 2, static_cast<size_t>(dataLength));
}

void KorvoBLEDriver::OnBurstDone(const uint8_t* packet, int length)
{
    // One leading byte, four mask bytes and two checksum bytes make 7.
    if (length < 7)
        return;
    QMutexLocker lock(&mResponseMutex);
    // A read keeps its own mask of what arrived; a write learns from the device what it lacks.
    if (!mBurstBuffer)
        mBurstMissing = KorvoWire::GetU32(packet + 1);
    mBurstChecksum = KorvoWire::GetU16(packet + 5);
    // Set under the mutex that WaitForBurstDone holds while testing it, so the wake-up cannot fall
    // between its test and its sleep.
    mBurstDone = true;
    mResponseCondition.wakeOne();
}

// This thread waits while OnBurstData fills the destination, which must stay valid until the
// return and may be partly overwritten even when the result is false.
bool KorvoBLEDriver::BurstRead(uint8_t* destination, int size)
{
    if (!destination || size <= 0 || size > KorvoWire::kMaxBurstBytes)
        return false;
    QMutexLocker command(&mCommandMutex);
    const int packetSize = KorvoWire::BurstPacketSize(mReceivePacketSize);
    const int packets = KorvoWire::BurstPacketCount(size, packetSize);
    if (packets > KorvoWire::kMaxBurstPackets) {
        qDebug("Burst read of %d bytes needs more than %d packets", size, KorvoWire::kMaxBurstPackets);
        return false;
    }
    const uint32_t all = MaskOf(packets);
    {
        QMutexLocker lock(&mResponseMutex);
        // The fields are in place before the start command goes out, since the transport thread
        // may deliver the first packets before that call returns.
        mBurstPacketSize = packetSize;
        mBurstMissing = all;
        mBurstBuffer = destination;
        mBurstTotal = size;
        mBurstDone = false;
    }
    bool ok = false;
    if (!StartBurstTransfer(1, static_cast<uint16_t>(size), static_cast<uint8_t>(packetSize))) {
        qDebug("Failed to start burst read transfer");
    } else {
        // One first pass and up to five resends, with at most 3 seconds of waiting for each done
        // packet.
        for (int resends = 0;;) {
            if (!WaitForBurstDone(3000)) {
                qDebug("Failed read burst transfer due to DONE request not being received");
                break;
            }
            uint32_t missing;
            {
                QMutexLocker lock(&mResponseMutex);
                missing = mBurstMissing;
                // Cleared before the resend is requested, so that the done packet of the next pass
                // is not wiped out.
                mBurstDone = false;
            }
            if (missing == 0) {
                ok = true;
                break;
            }
            if (resends == kBurstRetries)
                break;
            qDebug("Not all burst packets made it from the device.  Retrying: 0x%08x/%08x", missing, all);
            // The mask is not refilled for a resend: packets that arrived earlier keep their
            // cleared bits, and the next pass has just the gaps to close.
            if (!SendBurstDone(0)) {
                qDebug("Failed to request resending of missing packets for burst read transfer");
                break;
            }
            ++resends;
        }
    }
    // The destination belongs to the caller: late packets must not reach it once the read returns.
    QMutexLocker lock(&mResponseMutex);
    mBurstBuffer = nullptr;
    mBurstTotal = 0;
    return ok;
}

// Sends the packets, asks the device what it lacks, repeats those and finally compares checksums.
// For 100 bytes in packets of 18 there are 6 packets and a mask of 0x3F; if the device reports
// 0x24, packets 2 and 5 go again, the latter with 10 bytes.
bool KorvoBLEDriver::BurstWrite(const uint8_t* source, int size)
{
    if (!source || size <= 0 || size > KorvoWire::kMaxBurstBytes)
        return false;
    QMutexLocker command(&mCommandMutex);
    const int packetSize = KorvoWire::BurstPacketSize(mSendPacketSize);
    const int packets = KorvoWire::BurstPacketCount(size, packetSize);
    if (packets > KorvoWire::kMaxBurstPackets) {
        qDebug("Burst write of %d bytes needs more than %d packets", size, KorvoWire::kMaxBurstPackets);
        return false;
    }
    const int last = size % packetSize ? size % packetSize : packetSize;
    const uint32_t all = MaskOf(packets);
    {
        QMutexLocker lock(&mResponseMutex);
        mBurstPacketSize = packetSize;
        mBurstMissing = all;
        // The null buffer marks the transfer as a write: OnBurstDone then takes the mask from the
        // device, and OnBurstData drops what it receives.
        mBurstBuffer = nullptr;
        mBurstTotal = 0;
    }
    if (!StartBurstTransfer(0, static_cast<uint16_t>(size), static_cast<uint8_t>(packetSize))) {
        qDebug("Failed to start burst write transfer");
        return false;
    }
    for (int round = 0;;) {
        uint32_t missing;
        {
            QMutexLocker lock(&mResponseMutex);
            // Cleared before the data goes out, so that a done packet left from the previous round
            // does not end this one early.
            mBurstDone = false;
            missing = mBurstMissing;
        }
        for (int i = 0; i < packets; ++i) {
            if (!(missing & (1u << i)))
                continue;
            const int length = i == packets - 1 ? last : packetSize;
            // Three tries per packet, 20 ms apart; the third failure gives up the whole write.
            for (int failures = 0;
                 !SendBurstData(static_cast<uint8_t>(i), source + i * packetSize, length);) {
                if (++failures == 3) {
                    qDebug("Failed write burst transfer due to excessive BLE write failures");
                    return false;
                }
                QThread::msleep(20);
            }
        }
        bool done = false;
        // Up to three tries, each waiting as long as a second once the send has succeeded. The
        // command is built here because it asks for a response, which SendBurstDone does not.
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            std::vector<uint8_t> parameters;
            PutU32(parameters, 0);
            if (SendFormN(0, BURST_DATA_DONE, parameters, true))
                done = WaitForBurstDone(1000);
        }
        if (!done) {
            qDebug("Failed write burst transfer due to DONE request not being received");
            return false;
        }
        uint16_t deviceChecksum;
        {
            QMutexLocker lock(&mResponseMutex);
            // Bits above the packet count stand for no packet and would otherwise keep the loop
            // going.
            missing = mBurstMissing & all;
            // The next round takes its list of packets from this field.
            mBurstMissing = missing;
            deviceChecksum = mBurstChecksum;
        }
        if (missing == 0) {
            // The checksum covers the whole source. A mismatch ends the write at once: with no
            // packet reported missing, there is none to pick out for resending.
            const uint16_t own = KorvoWire::BurstChecksum(source, size);
            if (own == deviceChecksum)
                return true;
            qDebug("Failed write burst transfer due to checksum failure: %04x/%04x", deviceChecksum, own);
            return false;
        }
        qDebug("Not all burst packets made it to the device.  Retrying: 0x%08x/%08x", missing, all);
        if (++round == kBurstRetries)
            return false;
    }
}

// ---- Flash ----

bool KorvoBLEDriver::TransferBurstRam(bool toHost, uint8_t location, uint32_t address, uint16_t count,
                                      uint16_t* resultWord)
{
    QMutexLocker command(&mCommandMutex);
    // Bit 7 gives the direction and the low four bits the location, so location 2 toward the host
    // becomes 0x82.
    std::vector<uint8_t> parameters{static_cast<uint8_t>((location & 0x0F) | (toHost ? 0x80 : 0))};
    PutU32(parameters, address);
    PutU16(parameters, count);
    const bool ok = SendFormA(0, XFER_BURST_RAM, parameters, 1000);
    const std::vector<uint8_t> result = ResponseBytes();
    // Written on failure too, as 0, so the caller does not see a word from an earlier response.
    if (resultWord)
        *resultWord = ok && result.size() >= 2 ? KorvoWire::GetU16(result.data()) : 0;
    if (!ok)
        qDebug("Error %d reading flash into RAM", GetResponseError());
    return ok;
}

bool KorvoBLEDriver::EraseFlash(uint32_t address, uint16_t count, uint8_t option)
{
    QMutexLocker command(&mCommandMutex);
    std::vector<uint8_t> parameters;
    PutU32(parameters, address);
    PutU16(parameters, count);
    parameters.push_back(option);
    // Erasing gets 5 seconds instead of 1, and the command lock is held for the whole wait.
    if (SendFormA(0, ERASE_FLASH, parameters, 5000))
        return true;
    qDebug("Error %d erasing flash", GetResponseError());
    return false;
}

bool KorvoBLEDriver::DoFirmwareUpgrade(uint32_t address)
{
    QMutexLocker command(&mCommandMutex);
    std::vector<uint8_t> parameters;
    PutU32(parameters, address);
    return SendFormN(0, DO_FIRMWARE_UPGRADE, parameters, true);
}

bool KorvoBLEDriver::UnlockUpgrade(uint8_t value)
{
    QMutexLocker command(&mCommandMutex);
    return SendFormN(0, UNLOCK_UPGRADE, {value});
}

// ---- Identity ----

bool KorvoBLEDriver::GetFirmwareVersion(int& major, int& minor, QString* text)
{
    QMutexLocker command(&mCommandMutex);
    const bool ok = SendFormA(0, GET_FIRMWARE_VERSION, {}, 500);
    const std::vector<uint8_t> result = ResponseBytes();
    // Both version bytes must be present, which also makes it valid to start the text search at
    // byte 2.
    if (!ok || result.size() < 2) {
        qDebug("Error %d while getting firmware version", GetResponseError());
        return false;
    }
    major = result[0];
    minor = result[1];
    if (text) {
        // The text ends at the first zero or, without one, at the end of the answer: bytes 2, 5,
        // 'a', 'b', 0 give major 2, minor 5 and the text ab.
        const auto end = std::find(result.begin() + 2, result.end(), 0);
        *text = QString::fromUtf8(reinterpret_cast<const char*>(result.data() + 2),
                                  static_cast<int>(end - result.begin() - 2));
    }
    return true;
}

int32_t KorvoBLEDriver::GetFirmwareGeneration()
{
    QMutexLocker command(&mCommandMutex);
    // A failed command and an empty answer both count as generation 1, so the caller sees no
    // error.
    if (!SendFormT(0, GET_FW_GENERATION, {}, 1000))
        return 1;
    const std::vector<uint8_t> result = ResponseBytes();
    return result.empty() ? 1 : result[0];
}

QString KorvoBLEDriver::ReadDeviceName(int selector)
{
    QMutexLocker command(&mCommandMutex);
    if (!SendFormA(0, READ_DEVICE_NAME, {static_cast<uint8_t>(selector)}, 1000)) {
        qDebug("Error %d reading device name", GetResponseError());
        return QString();
    }
    const std::vector<uint8_t> result = ResponseBytes();
    return QString::fromUtf8(reinterpret_cast<const char*>(result.data()), static_cast<int>(result.size()));
}

bool KorvoBLEDriver::WriteDeviceName(const QString& name)
{
    QString kept = name;
    // The limit counts UTF-16 units before encoding, so twelve letters é still make 24 bytes.
    if (kept.size() > kMaxNameCharacters) {
        kept.truncate(kMaxNameCharacters);
        qDebug("Device name truncated to 12 characters");
    }
    const QByteArray utf8 = kept.toUtf8();
    QMutexLocker command(&mCommandMutex);
    if (SendFormA(0, WRITE_DEVICE_NAME, std::vector<uint8_t>(utf8.begin(), utf8.end()), 1000))
        return true;
    qDebug("Error %d writing device name", GetResponseError());
    return false;
}

// ---- Non-volatile records ----

bool KorvoBLEDriver::ReadNvr(int tag, uint8_t* destination, int count, int& length)
{
    // Set first, so that a refused or failed read leaves 0 here.
    length = 0;
    if (count < 1 || count > kMaxNvrBytes || !destination) {
        qDebug("Invalid count %d while reading NVR", count);
        return false;
    }
    QMutexLocker command(&mCommandMutex);
    // The cast keeps the low 8 bits of the tag, so 0x11F and 0x1F name the same record.
    if (!SendFormA(0, READ_NVR, {static_cast<uint8_t>(tag), static_cast<uint8_t>(count)}, 1000))
        return false;
    length = KorvoWire::CopyResult(ResponseBytes(), destination, count);
    return true;
}

bool KorvoBLEDriver::WriteNvr(int tag, const uint8_t* source, int length)
{
    if (length < 1 || length > kMaxNvrBytes || !source) {
        qDebug("Invalid count %d while writing NVR", length);
        return false;
    }
    std::vector<uint8_t> parameters{static_cast<uint8_t>(tag)};
    // The tag and at most 16 data bytes make a block of up to 17 bytes.
    parameters.insert(parameters.end(), source, source + length);
    QMutexLocker command(&mCommandMutex);
    if (SendFormA(0, WRITE_NVR, parameters, 1000))
        return true;
    qDebug("Error %d while writing NVR", GetResponseError());
    return false;
}

bool KorvoBLEDriver::DeleteNvr(int tag)
{
    QMutexLocker command(&mCommandMutex);
    if (SendFormA(0, DELETE_NVR, {static_cast<uint8_t>(tag)}, 1000))
        return true;
    qDebug("Error %d while deleting NVR", GetResponseError());
    return false;
}

// ---- Logging ----

bool KorvoBLEDriver::StartLogging(uint64_t startMs, uint8_t flag)
{
    std::vector<uint8_t> parameters;
    KorvoWire::PutU64(parameters, startMs);
    parameters.push_back(flag);
    QMutexLocker command(&mCommandMutex);
    if (SendFormA(0, LOG_START, parameters, 1000))
        return true;
    qDebug("Error %d while starting logging", GetResponseError());
    return false;
}

bool KorvoBLEDriver::StopLogging()
{
    QMutexLocker command(&mCommandMutex);
    if (SendFormA(0, LOG_STOP, {}, 1000))
        return true;
    qDebug("Error %d while stopping logging", GetResponseError());
    return false;
}

bool KorvoBLEDriver::DeleteLoggedData()
{
    QMutexLocker command(&mCommandMutex);
    if (SendFormA(0, LOG_DELETE, {}, 1000))
        return true;
    qDebug("Error %d while deleting logged data", GetResponseError());
    return false;
}

bool KorvoBLEDriver::EraseLogMemory()
{
    QMutexLocker command(&mCommandMutex);
    QElapsedTimer timer;
    timer.start();
    // The wait can last 10 seconds, and other commands that need the lock are held up meanwhile.
    if (!SendFormT(0, LOG_ERASE_MEM, {}, 10000))
        return false;
    qDebug("Erase log memory took %d ms", static_cast<int>(timer.elapsed()));
    return true;
}

// Joins two exchanges: a stored record tells whether logging is configured, and the status command
// supplies the rest. The configured flag is written even when the call then returns false.
bool KorvoBLEDriver::GetLogStatus(bool& logging, bool& configured, int32_t& loggedBytes, int32_t& capacity)
{
    {
        QMutexLocker command(&mCommandMutex);
        // The record is requested directly because ReadNvr takes mCommandMutex itself and would
        // hang under the lock held here.
        const bool ok = SendFormA(0, READ_NVR, {kLogConfiguredTag, 1}, 1000);
        const std::vector<uint8_t> result = ResponseBytes();
        // A failed read counts as not configured and does not end the call.
        configured = ok && !result.empty() && result[0] != 0;
    }
    if (!SendFormT(0, LOG_STATUS, {}, 2000))
        return false;
    const std::vector<uint8_t> result = ResponseBytes();
    if (result.size() < 4)
        return false;
    logging = result[0] & 1;
    // A 24-bit count with the low byte first: 0x10, 0x27, 0x00 give 10000.
    loggedBytes = result[1] | result[2] << 8 | result[3] << 16;
    // The capacity comes in units of 1024 bytes: 128 gives 131072, which equals the default used
    // for answers shorter than six bytes.
    capacity = result.size() >= 6 ? KorvoWire::GetU16(result.data() + 4) * 1024 : kDefaultLogCapacity;
    return true;
}

// ---- Forms the hardware root and sensors call ----

bool KorvoBLEDriver::GetLogStatus(bool& logging, bool& storedFlag, int32_t& points)
{
    int32_t capacity = 0;
    // The byte count goes into points unchanged and the capacity is dropped. The longer form is
    // virtual, so an override of it is reached from here too.
    return GetLogStatus(logging, storedFlag, points, capacity);
}

// Reads a single byte, so the value lies between 0 and 255, and it is 0 whenever the result is
// false.
bool KorvoBLEDriver::ReadNvr(int tag, int32_t& value)
{
    value = 0;
    uint8_t byte = 0;
    int length = 0;
    // An answer without data is a failure here, although the longer form returns true for it.
    if (!ReadNvr(tag, &byte, 1, length) || length < 1)
        return false;
    value = byte;
    return true;
}
