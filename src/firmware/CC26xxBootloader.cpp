/*
 * Talks to a chip's boot loader through USB vendor requests. Each command fills mPacket with its
 * size in byte 0, the code in byte 2 and any arguments after it; DoCmd then adds the checksum in
 * byte 1 and sends it. An expected answer is read back into the same buffer, overwriting the
 * command, and mAnswerLength tells the callers how much of it is valid.
 */
#include "firmware/CC26xxBootloader.h"

#include "drivers/api/UsbDriver.h"

#include <QDebug>

#include <algorithm>

namespace {

constexpr uint8_t kRequest = 0xFB;
constexpr uint16_t kIndex = 0x3200;

constexpr uint8_t kPing = 0x20;
constexpr uint8_t kDownload = 0x21;
constexpr uint8_t kGetStatus = 0x23;
constexpr uint8_t kSendData = 0x24;
constexpr uint8_t kGetChipId = 0x28;
constexpr uint8_t kBankErase = 0x2C;

// Size and checksum come before the command code.
constexpr int kHeader = 2;

// Adds the bytes from from up to, but not including, to.
unsigned Sum(const uint8_t* bytes, int from, int to)
{
    unsigned sum = 0;
    for (int i = from; i < to; ++i) {
        sum += bytes[i];
    }
    return sum;
}

void PutBigEndian(uint8_t* at, uint32_t value)
{
    // Highest byte first: 0x00012000 becomes 00 01 20 00.
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

} // namespace

CC26xxBootloader::CC26xxBootloader() = default;
CC26xxBootloader::~CC26xxBootloader() = default;

bool CC26xxBootloader::DoCmd(int length, bool answerExpected)
{
    if (mDriver == nullptr) {
        qWarning().noquote() << "CC26xxBootloader::DoCmd: No driver specified";
        return false;
    }
    // A two-byte packet has no body to sum, and the second byte of Sync must go out unchanged.
    if (length > kHeader) {
        mPacket[1] = static_cast<uint8_t>(Sum(mPacket.data(), kHeader, length));
    }
    if (!mDriver->VendorRequestOut(kRequest, answerExpected ? 1 : 0, kIndex, mPacket.data(), length)) {
        qWarning().noquote() << "CC26xxBootloader::DoCmd: Failed to send request";
        return false;
    }
    // Cleared before reading, so a failed read leaves no old length behind.
    mAnswerLength = 0;
    if (!answerExpected) {
        return true;
    }
    int received = 0;
    // A count outside the buffer is no answer: nothing past the buffer is ever read.
    if (!mDriver->VendorRequestIn(kRequest, 0, kIndex, mPacket.data(), kPacketSize, &received) ||
        received < 0 || received > kPacketSize) {
        qWarning().noquote() << "CC26xxBootloader::DoCmd: Failed to read response";
        return false;
    }
    mAnswerLength = received;
    // Too short to hold any data to check. This still counts as success, so callers must test
    // mAnswerLength before using the bytes.
    if (received < 3) {
        return true;
    }
    const unsigned sum = Sum(mPacket.data(), kHeader, received);
    // Only the low byte travels: a sum of 0x1A5 matches 0xA5.
    if ((sum & 0xFF) != mPacket[1]) {
        qWarning().noquote() << QString::asprintf("CC26xxBootloader::DoCmd: Checksum failed: %04x/%04x", sum,
                                                  unsigned(mPacket[1]));
        return false;
    }
    return true;
}

bool CC26xxBootloader::Command(uint8_t code, bool answerExpected)
{
    // Size, checksum and code: Ping goes out as 03 20 20.
    mPacket[0] = 3;
    mPacket[2] = code;
    return DoCmd(3, answerExpected);
}

bool CC26xxBootloader::Sync()
{
    mPacket[0] = 0x55;
    mPacket[1] = 0x55;
    return DoCmd(2, false);
}

bool CC26xxBootloader::Ping()
{
    return Command(kPing, false);
}

bool CC26xxBootloader::Download(uint32_t address, uint32_t size)
{
    // Three bytes of size, checksum and code, then two four-byte values.
    mPacket[0] = 11;
    mPacket[2] = kDownload;
    PutBigEndian(&mPacket[3], address);
    PutBigEndian(&mPacket[7], size);
    return DoCmd(11, false);
}

uint32_t CC26xxBootloader::GetStatus()
{
    // A failed exchange and an answer without a status byte both give kNoStatus.
    if (!Command(kGetStatus, true) || mAnswerLength < 3) {
        return kNoStatus;
    }
    return mPacket[2];
}

bool CC26xxBootloader::SendData(const uint8_t* bytes, int count)
{
    // A null pointer is accepted when count is 0.
    if (count < 0 || count > kMaxSendData || (count > 0 && bytes == nullptr)) {
        return false;
    }
    mPacket[0] = static_cast<uint8_t>(count + 3);
    mPacket[2] = kSendData;
    std::copy(bytes, bytes + count, &mPacket[3]);
    return DoCmd(count + 3, false);
}

uint32_t CC26xxBootloader::GetChipId()
{
    // The id is four bytes after size and checksum: a shorter answer holds no id.
    if (!Command(kGetChipId, true)) {
        return 0;
    }
    if (mAnswerLength < 6) {
        qWarning().noquote() << "CC26xxBootloader::GetChipId: Answer of" << mAnswerLength
                             << "bytes holds no chip id";
        return 0;
    }
    // The id arrives highest byte first in bytes 2 to 5.
    return uint32_t(mPacket[2]) << 24 | uint32_t(mPacket[3]) << 16 | uint32_t(mPacket[4]) << 8 | mPacket[5];
}

bool CC26xxBootloader::BankErase()
{
    // True means only that the request was sent, since no answer is read.
    return Command(kBankErase, false);
}
