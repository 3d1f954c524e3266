/*
 * Plays the device end of the boot loader over USB control transfers, with flash, status and the
 * waiting answer held in memory. OnControl sorts the requests: an OUT packet goes to RunLocked,
 * which checks and executes it and may leave an answer through AnswerLocked for a later IN request
 * to fetch. A sync must come before other packets, and a download before the data it announces.
 * The public methods take DeviceLock, while OnControl and the Locked methods use the same fields
 * without taking it.
 */
#include "SimulatedCC26xxBootRom.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kRequest = 0xFB;
constexpr uint16_t kIndex = 0x3200;
constexpr uint16_t kBootModeIndex = 0x2100;
constexpr uint16_t kResetIndex = 0x1200;

// The cast keeps a byte such as 0xF0 at 240; a signed char would make it negative and spoil the
// shifts, sums and comparisons built on it.
uint8_t At(const QByteArray& bytes, int index)
{
    return static_cast<uint8_t>(bytes.at(index));
}

// The caller makes sure that index + 3 is inside the array. Bytes 00 01 00 00 give 0x10000.
uint32_t BigEndianAt(const QByteArray& bytes, int index)
{
    return uint32_t(At(bytes, index)) << 24 | uint32_t(At(bytes, index + 1)) << 16 |
           uint32_t(At(bytes, index + 2)) << 8 | At(bytes, index + 3);
}

// The sum wraps at 256. For the ping packet 03 20 20 the sum from index 2 is 0x20, which matches
// its second byte.
uint8_t Checksum(const QByteArray& bytes, int from)
{
    uint8_t sum = 0;
    for (int i = from; i < bytes.size(); ++i) {
        sum = static_cast<uint8_t>(sum + At(bytes, i));
    }
    return sum;
}

} // namespace

SimulatedCC26xxBootRom::SimulatedCC26xxBootRom(uint32_t chipId, int flashSize, uint16_t productId)
    : FakeUsbDevice(0x0945, productId), mChipId(chipId), mFlash(flashSize, char(0xFF))
{
}

QVector<QByteArray> SimulatedCC26xxBootRom::Received() const
{
    QMutexLocker locker(&DeviceLock());
    return mReceived;
}

QByteArray SimulatedCC26xxBootRom::Flash() const
{
    QMutexLocker locker(&DeviceLock());
    return mFlash;
}

uint8_t SimulatedCC26xxBootRom::Status() const
{
    QMutexLocker locker(&DeviceLock());
    return mStatus;
}

// Applied when an answer is built, so one that is already waiting keeps its length.
void SimulatedCC26xxBootRom::CutAnswers(int bytes)
{
    QMutexLocker locker(&DeviceLock());
    mCut = bytes;
}

void SimulatedCC26xxBootRom::CorruptAnswerChecksums(bool corrupt)
{
    QMutexLocker locker(&DeviceLock());
    mCorrupt = corrupt;
}

void SimulatedCC26xxBootRom::StallSends(bool stall)
{
    QMutexLocker locker(&DeviceLock());
    mStallSends = stall;
}

void SimulatedCC26xxBootRom::StallReads(bool stall)
{
    QMutexLocker locker(&DeviceLock());
    mStallReads = stall;
}

void SimulatedCC26xxBootRom::RunApplication(const QByteArray& firmware)
{
    QMutexLocker locker(&DeviceLock());
    mFlash.fill(char(0xFF));
    // Both lengths are clipped alike so that the flash never changes size: firmware that is too
    // long loses its tail, and short firmware leaves 0xFF after it.
    mFlash.replace(0, std::min(firmware.size(), mFlash.size()), firmware.left(mFlash.size()));
    RestartLocked(false);
}

bool SimulatedCC26xxBootRom::InRom() const
{
    QMutexLocker locker(&DeviceLock());
    return mInRom;
}

QVector<uint16_t> SimulatedCC26xxBootRom::BootModes() const
{
    QMutexLocker locker(&DeviceLock());
    return mBootModes;
}

int SimulatedCC26xxBootRom::Resets() const
{
    QMutexLocker locker(&DeviceLock());
    return mResets;
}

void SimulatedCC26xxBootRom::RefuseBootMode(bool refuse)
{
    QMutexLocker locker(&DeviceLock());
    mRefuseBootMode = refuse;
}

void SimulatedCC26xxBootRom::RefuseModuleReset(bool refuse)
{
    QMutexLocker locker(&DeviceLock());
    mRefuseModuleReset = refuse;
}

void SimulatedCC26xxBootRom::MissSyncs(int count)
{
    QMutexLocker locker(&DeviceLock());
    mMissSyncs = count;
}

// Holds one command at a time; a later call replaces the earlier one.
void SimulatedCC26xxBootRom::RefuseCommand(uint8_t command)
{
    QMutexLocker locker(&DeviceLock());
    mRefusedCommand = command;
}

// Sync, waiting answer and open download are lost, but flash contents and last status survive. A
// flash filled with 0xFF counts as blank, so empty firmware also ends up in the ROM.
void SimulatedCC26xxBootRom::RestartLocked(bool forceRom)
{
    mInRom = forceRom || mFlash.count(char(0xFF)) == mFlash.size();
    mSynced = false;
    mAnswerPending = false;
    mDownloadLeft = 0;
}

UsbTransferStatus SimulatedCC26xxBootRom::OnControl(uint8_t requestType, uint8_t request, uint16_t value,
                                                    uint16_t index, uint8_t* data, int length, int* actual)
{
    if (request == kRequest && requestType == kVendorOut && index == kBootModeIndex) {
        // Logged before the checks, so refused and unknown modes show up in BootModes too. A
        // refusal leaves the chip's state as it was.
        mBootModes.append(value);
        if (mRefuseBootMode || (value != 1 && value != 2)) {
            return UsbTransferStatus::Stalled;
        }
        RestartLocked(value == 2);
        return UsbTransferStatus::Completed;
    }
    if (request == kRequest && requestType == kVendorOut && index == kResetIndex) {
        ++mResets;
        if (mRefuseModuleReset) {
            return UsbTransferStatus::Stalled;
        }
        RestartLocked(false);
        return UsbTransferStatus::Completed;
    }
    if (request != kRequest || index != kIndex) {
        return FakeUsbDevice::OnControl(requestType, request, value, index, data, length, actual);
    }
    if (requestType == kVendorOut) {
        const QByteArray packet(reinterpret_cast<const char*>(data), length);
        mReceived.append(packet);
        // Dropped before the new packet is judged, so a read after a refused packet stalls instead
        // of returning the previous answer.
        mAnswerPending = false;
        if (mStallSends || !RunLocked(packet, value == 1)) {
            return UsbTransferStatus::Stalled;
        }
        return UsbTransferStatus::Completed;
    }
    if (requestType == kVendorIn && value == 0) {
        // A read stalled by mStallReads leaves the answer waiting, so it can still be fetched once
        // the stall is lifted.
        if (mStallReads || !mAnswerPending) {
            return UsbTransferStatus::Stalled;
        }
        // An answer can be read once. If the buffer is shorter than the answer, the rest is lost.
        mAnswerPending = false;
        const int count = std::min(length, mAnswer.size());
        std::copy(mAnswer.constBegin(), mAnswer.constBegin() + count, data);
        if (actual != nullptr) {
            *actual = count;
        }
        return UsbTransferStatus::Completed;
    }
    return UsbTransferStatus::Stalled;
}

bool SimulatedCC26xxBootRom::RunLocked(const QByteArray& packet, bool answerWanted)
{
    // A chip running its own firmware hears nothing of the boot loader's packets.
    if (!mInRom) {
        return false;
    }
    // The sync has no size or checksum bytes, so it must be recognised before the framing check,
    // which would refuse two bytes.
    if (packet == QByteArray("\x55\x55", 2)) {
        if (mMissSyncs > 0) {
            --mMissSyncs;
            return false;
        }
        mSynced = true;
        return true;
    }
    // The length test comes before the reads of bytes 0 to 2, so a short packet is refused without
    // reading past its end. Byte 0 counts the whole packet, itself included.
    if (!mSynced || packet.size() < 3 || At(packet, 0) != packet.size() ||
        At(packet, 1) != Checksum(packet, 2)) {
        return false;
    }
    const uint8_t command = At(packet, 2);
    const int arguments = packet.size() - 3;
    if (command == mRefusedCommand) {
        return false;
    }
    switch (command) {
    case 0x20: // ping
        return arguments == 0;
    case 0x21: { // download
        if (arguments != 8) {
            mStatus = kInvalidCmd;
            return false;
        }
        const uint32_t address = BigEndianAt(packet, 3);
        const uint32_t size = BigEndianAt(packet, 7);
        const uint32_t flash = static_cast<uint32_t>(mFlash.size());
        // Testing the address first keeps the subtraction from wrapping, and address + size is
        // avoided because it could overflow. With 0x20000 bytes of flash, address 0x1FFF0 allows
        // size 0x10 but not 0x11. The packet is still accepted; the error shows in the status.
        if (address % 4 != 0 || address >= flash || size > flash - address) {
            mStatus = kInvalidAddress;
            mDownloadLeft = 0;
            return true;
        }
        mDownloadAddress = address;
        mDownloadLeft = size;
        mStatus = kSuccess;
        return true;
    }
    case 0x23: // get status
        if (arguments != 0 || !answerWanted) {
            return false;
        }
        AnswerLocked(QByteArray(1, char(mStatus)));
        return true;
    case 0x24: // send data
        // Data beyond the announced size is acknowledged but not written, and the open download
        // stays as it was.
        if (arguments == 0 || static_cast<uint32_t>(arguments) > mDownloadLeft) {
            mStatus = kInvalidCmd;
            return true;
        }
        WriteLocked(packet.mid(3));
        return true;
    case 0x28: { // get chip id
        if (arguments != 0 || !answerWanted) {
            return false;
        }
        QByteArray id(4, '\0');
        for (int i = 0; i < 4; ++i) {
            // High byte first: 0x3B41B02F goes out as 3B 41 B0 2F.
            id[i] = static_cast<char>(mChipId >> (24 - 8 * i));
        }
        AnswerLocked(id);
        return true;
    }
    case 0x2C: // bank erase
        if (arguments != 0) {
            return false;
        }
        mFlash.fill(char(0xFF));
        mDownloadLeft = 0;
        mStatus = kSuccess;
        return true;
    default:
        mStatus = kUnknownCmd;
        return false;
    }
}

// The cut comes before the header is filled in, so size and checksum fit what is left. Status 0x40
// gives 03 40 40; cut to two bytes it gives 02 00, and cut to one a lone zero.
void SimulatedCC26xxBootRom::AnswerLocked(const QByteArray& payload)
{
    QByteArray answer(2, '\0');
    answer.append(payload);
    if (mCut >= 0) {
        answer.truncate(mCut);
    }
    if (answer.size() >= 2) {
        answer[0] = static_cast<char>(answer.size());
        answer[1] = static_cast<char>(Checksum(answer, 2) + (mCorrupt ? 1 : 0));
    }
    mAnswer = answer;
    mAnswerPending = true;
}

// Flash bits only go from 1 to 0: a byte that needs a 1 back fails until the bank is erased.
void SimulatedCC26xxBootRom::WriteLocked(const QByteArray& bytes)
{
    bool failed = false;
    for (int i = 0; i < bytes.size(); ++i) {
        // Stays inside the flash because the download checked the range and RunLocked checked this
        // packet against mDownloadLeft.
        const int at = static_cast<int>(mDownloadAddress) + i;
        // Writing 0x3C over 0xF0 leaves 0x30, which counts as a failure; that byte and the ones
        // after it are stored all the same.
        const uint8_t written = At(mFlash, at) & At(bytes, i);
        failed = failed || written != At(bytes, i);
        mFlash[at] = static_cast<char>(written);
    }
    // The position moves on even after a failure, and the status speaks for this packet alone.
    mDownloadAddress += static_cast<uint32_t>(bytes.size());
    mDownloadLeft -= static_cast<uint32_t>(bytes.size());
    mStatus = failed ? kFlashFail : kSuccess;
}
