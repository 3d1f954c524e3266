/*
 * Drives a module's firmware download as a state machine over a serial link. Run repeats Step, and
 * mState goes from 0 (boot command) through 1 (link and DFU mode), 2 (image blocks) and 3
 * (storing) to 4 (done). Attach must come first, then OpenImage, then Run, because Attach closes
 * the image and clears the counters. DFU requests all pass through DfuRequest, which sends one
 * packet and polls ReceivePacket for the answer while keeping the sequence and acknowledge
 * numbers. Every packet received lands in the one mPacket, so it must be used before the next
 * receive.
 */
#include "firmware/BtModuleDfu.h"

#include "drivers/modulon/ModulonDriver.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// USB request type bytes: the top bit marks a request that reads from the device.
constexpr uint8_t kClassOut = 0x21;
constexpr uint8_t kClassIn = 0xA1;
constexpr uint8_t kVendorOut = 0x41;

constexpr uint8_t kDetach = 0;
constexpr uint8_t kDownload = 1;
constexpr uint8_t kGetStatus = 3;
constexpr uint8_t kClearStatus = 4;
constexpr uint8_t kAbort = 6;
// Goes out as a vendor request, unlike the class requests above.
constexpr uint8_t kReset = 7;
constexpr uint16_t kDetachTimeoutMs = 5000;

constexpr int kSetupSize = 8;
// An answer's data length sits in payload bytes 2-3, its data from byte 4.
constexpr int kAnswerHead = 4;
constexpr int kStatusSize = 6;
constexpr int kStateByte = 4;

constexpr uint16_t kParityNone = 0;
constexpr uint16_t kParityEven = 2;
constexpr char kBootCommand[] = "BOOT 0001\r\n";

// With one-second steps these are fixed waits of 60 and 40 seconds in StepFinish.
constexpr int kStoreWaits = 60;
constexpr int kSettleWaits = 40;
constexpr int kWaitStepMs = 1000;

// The order must match the rows of kLinkPayloads: LinkMessageOf casts the row index to this type.
enum LinkMessage
{
    kSync,
    kSyncResponse,
    kConf,
    kConfResponse,
    kNotLink
};
constexpr uint8_t kLinkPayloads[4][4] = {
    {0xDA, 0xDC, 0xED, 0xED}, {0xAC, 0xAF, 0xEF, 0xEE}, {0xAD, 0xEF, 0xAC, 0xED}, {0xDE, 0xAD, 0xD0, 0xD0}};

LinkMessage LinkMessageOf(const Bcsp::Packet& packet)
{
    // Only the first four bytes are compared, so a longer payload with the same start also counts
    // as a link message.
    if (packet.length < 4) {
        return kNotLink;
    }
    for (int m = 0; m < 4; ++m) {
        if (std::memcmp(packet.payload.data(), kLinkPayloads[m], 4) == 0) {
            return LinkMessage(m);
        }
    }
    return kNotLink;
}

// The DFU suffix ends every .dfu file: device, product, vendor, DFU version, "UFD", its length, CRC-32.
constexpr char kSuffixSignature[] = {'U', 'F', 'D'};

uint32_t Crc32Update(uint32_t crc, const char* bytes, qint64 count)
{
    for (qint64 i = 0; i < count; ++i) {
        crc ^= uint8_t(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // The mask is all ones when the low bit is set and zero otherwise, which applies the
            // polynomial without a branch. No final inversion follows, and OpenImage compares the
            // stored value in the same form.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc;
}

// The C library's text and number of the last error, then CR LF, as the failed requests log it.
QString LastError()
{
    // Copied first, since a later library call may change errno.
    const int error = errno;
    return QString::asprintf("%s (%d)\r\n", std::strerror(error), error);
}

} // namespace

BtModuleDfu::BtModuleDfu()
{
    mTimer.start();
}

qint64 BtModuleDfu::Now() const
{
    // Deadlines are differences of this value, so an injected clock must count in milliseconds and
    // not run backwards.
    return mClock ? mClock() : mTimer.elapsed();
}

void BtModuleDfu::Wait(int milliseconds)
{
    if (mSleeper) {
        mSleeper(milliseconds);
    } else {
        QThread::msleep(unsigned(milliseconds));
    }
}

void BtModuleDfu::Raise(int percent)
{
    mLastPercent = percent;
    mProgress.Raise(percent);
}

void BtModuleDfu::RaiseChanged(int percent)
{
    if (percent != mLastPercent) {
        Raise(percent);
    }
}

void BtModuleDfu::Attach(ModulonDriver& transport)
{
    mTransport = &transport;
    mState = 0;
    mBlock = 0;
    mTotal = 0;
    mSent = 0;
    // No real percentage equals -1, so the first RaiseChanged after this would always report.
    mLastPercent = -1;
    mTxSequence = 0;
    mAck = 0;
    mLastRxSequence = 0;
    mDecoder.Reset();
    mImage.close();
    // Comes after mTransport is set, because the flush reads from it.
    FlushInput();
}

bool BtModuleDfu::OpenImage(const QString& path)
{
    mImage.close();
    mImage.setFileName(path);
    if (!mImage.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "BtModuleDfu: cannot open" << path << mImage.errorString();
        return false;
    }
    const qint64 size = mImage.size();
    // mTotal and mSent are 32-bit, so a larger image is refused here.
    if (size < kSuffixSize || size - kSuffixSize > INT32_MAX) {
        qWarning().noquote() << "BtModuleDfu: not a DFU file of a usable size:" << path << size;
        mImage.close();
        return false;
    }
    // The suffix's CRC covers everything before it; a damaged file is refused before the module is
    // touched.
    uint32_t crc = 0xFFFFFFFFu;
    char chunk[4096];
    // The last 4 bytes are the stored CRC itself; the sum runs over everything else, including the
    // first 12 bytes of the suffix.
    qint64 left = size - 4;
    while (left > 0) {
        const qint64 got = mImage.read(chunk, std::min<qint64>(left, sizeof chunk));
        // A read error or early end leaves left above 0, which makes the check below refuse the
        // file.
        if (got <= 0) {
            break;
        }
        crc = Crc32Update(crc, chunk, got);
        left -= got;
    }
    char suffix[kSuffixSize];
    const bool read =
        left == 0 && mImage.seek(size - kSuffixSize) && mImage.read(suffix, kSuffixSize) == kSuffixSize;
    // Stored low byte first: 78 56 34 12 reads as 0x12345678.
    const uint32_t stored = read ? uint32_t(uint8_t(suffix[12])) | uint32_t(uint8_t(suffix[13])) << 8 |
                                       uint32_t(uint8_t(suffix[14])) << 16 |
                                       uint32_t(uint8_t(suffix[15])) << 24
                                 : 0;
    if (!read || std::memcmp(suffix + 8, kSuffixSignature, 3) != 0 || uint8_t(suffix[11]) != kSuffixSize ||
        stored != crc || !mImage.seek(0)) {
        qWarning().noquote() << "BtModuleDfu: not a valid DFU file:" << path;
        mImage.close();
        return false;
    }
    // The suffix describes the file and is not sent to the module.
    mTotal = int32_t(size - kSuffixSize);
    mSent = 0;
    return true;
}

bool BtModuleDfu::Run()
{
    Raise(0);
    FlushInput();
    const qint64 start = Now();
    for (;;) {
        if (mState == 4) {
            Raise(100);
            return true;
        }
        // Bounds only the link phase, measured from before the boot command. Later phases rely on
        // the timeout of each request. The check runs between steps, so requests made inside
        // StepLink can carry it past the limit.
        if (mState == 1 && Now() - start > kLinkTimeoutMs) {
            qWarning().noquote() << "Error!!!: Init failed\r\n";
            return false;
        }
        if (!Step()) {
            qWarning().noquote() << "Error!!!: ProcessPackets failed\r\n";
            return false;
        }
    }
}

bool BtModuleDfu::Step()
{
    switch (mState) {
    case 0:
        return StepStart();
    case 1:
        return StepLink();
    case 2:
        return StepDownload();
    case 3:
        return StepFinish();
    default:
        return false;
    }
}

bool BtModuleDfu::StepStart()
{
    // The boot command goes out without parity, while the link that follows uses even parity, so
    // the order of these calls matters.
    if (mTransport == nullptr || !mTransport->SetModuleParity(kParityNone)) {
        qWarning().noquote() << "Error!!!: Set Parity off failed\r\n";
        return false;
    }
    FlushInput();
    mTransport->WriteModuleSerial(reinterpret_cast<const uint8_t*>(kBootCommand),
                                  int(sizeof kBootCommand - 1));
    if (!mTransport->SetModuleParity(kParityEven)) {
        qWarning().noquote() << "Error!!!: Set Parity even failed\r\n";
        return false;
    }
    // StepFinish sets this state to 1 again.
    if (!mTransport->SetIapState(0)) {
        qWarning().noquote() << "Error!!!: Set iAP state failed\r\n";
        return false;
    }
    mState = 1;
    return true;
}

bool BtModuleDfu::StepLink()
{
    // Silence or an unrelated packet is no failure here; Run's link timeout ends the wait.
    if (!ReceivePacket()) {
        return true;
    }
    const LinkMessage message = LinkMessageOf(mPacket);
    if (message == kNotLink) {
        return true;
    }
    // Every link message is answered by echoing it with its own header fields, so the module leads
    // the exchange and this side only follows.
    SendPacket(mPacket.sequence, mPacket.ack, mPacket.reliable, mPacket.channel, mPacket.payload.data(),
               mPacket.length);
    if (message == kConfResponse) {
        mTxSequence = 0;
        mAck = 0;
        // Numbering restarts at 0 on a new link. With 7 as the last number seen, a first packet
        // numbered 0 is not mistaken for a repeat.
        mLastRxSequence = 7;
        // On false the state stays 1, so the next link messages are answered and entry is tried
        // again.
        if (EnterDfuMode()) {
            qInfo().noquote() << "Link established, beginning download\r\n";
            mState = 2;
        }
    }
    return true;
}

bool BtModuleDfu::StepDownload()
{
    if (!mImage.isOpen()) {
        qWarning().noquote() << "Error!!!: No image to download\r\n";
        return false;
    }
    // Also catches an image of zero bytes, which would otherwise divide by zero in the percentage
    // below.
    if (mSent >= mTotal) {
        qInfo().noquote() << "Download complete, storing...\r\n";
        mState = 3;
        return true;
    }
    // The last block may be shorter: 2500 bytes go out as 1023, 1023 and 454.
    const int count = std::min(mTotal - mSent, kBlockSize);
    // A file that shrank under us would otherwise be read again and again.
    if (mImage.read(reinterpret_cast<char*>(mBlockBytes.data()), count) != count) {
        qWarning().noquote() << "Error!!!: Image read short at byte" << mSent;
        return false;
    }
    // The status is asked before each block. DFU idle is expected before the first block and
    // download idle between blocks; any other state ends the download.
    const int state = GetStatus();
    if (state < 0) {
        qWarning().noquote() << "Error!!!: Status failed while downloading\r\n";
        return false;
    }
    if (state != kDfuIdle && state != kDownloadIdle) {
        qWarning().noquote() << QString::asprintf("Error!!!: Invalid state %d while downloading\r\n", state);
        return false;
    }
    if (!Download(mBlockBytes.data(), count)) {
        qWarning().noquote() << "Error!!!: Download failed\r\n";
        return false;
    }
    // Sending covers the first half of the scale and counts the bytes before this block: 2500
    // bytes report 0, 20 and 40. The 64-bit product avoids overflow for images above about 42 MB.
    RaiseChanged(int(qint64(mSent) * 50 / mTotal));
    mSent += count;
    // Download sends this number with the next block, cut to 16 bits.
    ++mBlock;
    return true;
}

bool BtModuleDfu::StepFinish()
{
    // Only a missing status stops the step here; the state it reports is not examined.
    if (GetStatus() < 0) {
        qWarning().noquote() << "Error!!!: Status1 failed while finishing\r\n";
        return false;
    }
    for (int i = 0; i < kStoreWaits; ++i) {
        // Runs from 50 to 79, one percent for every two seconds.
        Raise(50 + i / 2);
        Wait(kWaitStepMs);
    }
    // In DFU a download of length zero tells the device that the image is complete.
    if (!Download(nullptr, 0)) {
        qWarning().noquote() << "Error!!!: Download failed while finishing\r\n";
        return false;
    }
    for (int i = 0; i < kSettleWaits; ++i) {
        // Runs from 80 to 99; Run raises 100 once the state is 4.
        Raise(80 + i / 2);
        Wait(kWaitStepMs);
    }
    // Undoes the even parity and state 0 set by StepStart.
    mTransport->SetModuleParity(kParityNone);
    mTransport->SetIapState(1);
    mState = 4;
    qInfo().noquote() << "BT Upgrade Complete!\r\n";
    return true;
}

bool BtModuleDfu::EnterDfuMode()
{
    // True only when the module is in DFU idle. From the error state it is first cleared and
    // aborted, then judged by a fresh status. From application idle it is detached and reset,
    // which still returns false because the module has to establish a new link first.
    int state = GetStatus();
    if (state < 0) {
        qWarning().noquote() << QStringLiteral("Can't get status: ") + LastError();
        return false;
    }
    if (state == kDfuError) {
        if (!DfuRequest(true, false, kClearStatus, 0, nullptr, nullptr, 0, nullptr)) {
            qWarning().noquote() << QStringLiteral("Can't clear status: ") + LastError();
            return false;
        }
        if (!DfuRequest(true, false, kAbort, 0, nullptr, nullptr, 0, nullptr)) {
            qWarning().noquote() << QStringLiteral("Can't abort previous action: ") + LastError();
            return false;
        }
        state = GetStatus();
        if (state < 0) {
            qWarning().noquote() << QStringLiteral("Can't get status: ") + LastError();
            return false;
        }
    }
    if (state == kDfuIdle) {
        return true;
    }
    if (state != kAppIdle) {
        qWarning().noquote() << QString::asprintf("Device is not idle, can't detach it (state %d)\r\n",
                                                  state);
        return false;
    }
    qInfo().noquote() << "Switching device into DFU mode ...\r\n";
    if (!DfuRequest(true, false, kDetach, kDetachTimeoutMs, nullptr, nullptr, 0, nullptr)) {
        qWarning().noquote() << QStringLiteral("Can't detach device: ") + LastError();
        return false;
    }
    state = GetStatus();
    if (state < 0) {
        qWarning().noquote() << QStringLiteral("Can't get status: ") + LastError();
        return false;
    }
    // The reset is sent only once the module confirms the detach.
    if (state != kAppDetach) {
        qWarning().noquote() << "Device is not in detach mode, try again\r\n";
        return false;
    }
    // The module restarts into its boot loader; the next link establishment finds it in DFU idle.
    if (!DfuRequest(true, true, kReset, 0, nullptr, nullptr, 0, nullptr)) {
        qWarning().noquote() << "Can't reset device\r\n";
    }
    return false;
}

int BtModuleDfu::GetStatus()
{
    int received = 0;
    // A shorter answer is refused, so a state byte left from an earlier status is never returned
    // as new.
    if (!DfuRequest(false, false, kGetStatus, 0, nullptr, mStatus.data(), kStatusSize, &received) ||
        received != kStatusSize) {
        return -1;
    }
    return mStatus[kStateByte];
}

bool BtModuleDfu::Download(const uint8_t* data, int length)
{
    return DfuRequest(true, false, kDownload, uint16_t(mBlock), data, nullptr, length, nullptr);
}

bool BtModuleDfu::DfuRequest(bool toDevice, bool vendor, uint8_t code, uint16_t value, const uint8_t* data,
                             uint8_t* answer, int length, int* received)
{
    // Zero-filled, so bytes 4 and 5, which are not set below, go out as 0.
    std::array<uint8_t, kSetupSize + kBlockSize> request{};
    // For a request from the device, length is only the room for the answer, so the block limit
    // does not apply.
    if (length < 0 || (toDevice && length > kBlockSize) || (toDevice && length > 0 && data == nullptr)) {
        return false;
    }
    request[0] = toDevice ? (vendor ? kVendorOut : kClassOut) : kClassIn;
    request[1] = code;
    request[2] = uint8_t(value);
    request[3] = uint8_t(value >> 8);
    // Low byte first: a block of 1023 bytes gives 0xFF, 0x03.
    request[6] = uint8_t(length);
    request[7] = uint8_t(length >> 8);
    int requestLength = kSetupSize;
    if (toDevice && length > 0) {
        std::memcpy(request.data() + kSetupSize, data, size_t(length));
        requestLength += length;
    }
    const qint64 deadline = Now() + kRequestTimeoutMs;
    bool sent = false;
    // Starts false, so at least one receive has to come back empty before the request is sent.
    bool lastEmpty = false;
    for (;;) {
        if (Now() > deadline) {
            qWarning().noquote() << "!!! Error: Packet response timeout\r\n";
            return false;
        }
        // Packets already waiting are taken before the request goes out.
        if (!sent && lastEmpty) {
            if (!SendPacket(mTxSequence, mAck, true, kDfuChannel, request.data(), requestLength)) {
                qWarning().noquote() << "!!! Error: Failed to write packet\r\n";
                return false;
            }
            // The request is sent once; without an answer the loop runs to the deadline.
            sent = true;
        }
        lastEmpty = !ReceivePacket();
        if (lastEmpty) {
            continue;
        }
        // The acknowledge number names the packet the module expects next, so our next request
        // must carry it. It is taken from every packet, including bare acknowledgements.
        mTxSequence = mPacket.ack;
        if (mPacket.channel == kAckChannel) {
            continue;
        }
        if (mPacket.reliable) {
            // Acknowledges by naming the next number expected, modulo 8: after 7 comes 0. This
            // happens before the repeat check, so a module that missed an acknowledgement gets
            // another.
            mAck = uint8_t((mPacket.sequence + 1) & 7);
            SendPacket(0, mAck, false, kAckChannel, nullptr, 0);
        }
        if (mPacket.sequence == mLastRxSequence) {
            continue; // a repeat: acknowledged again, not taken twice
        }
        mLastRxSequence = mPacket.sequence;
        // Only an answer after our request is ours.
        if (mPacket.channel != kDfuChannel || !sent || mPacket.length < kAnswerHead) {
            continue;
        }
        // Low byte first. An answer claiming more data than the packet holds is skipped, which
        // keeps the copy below inside the received bytes.
        const int answerLength = mPacket.payload[2] | mPacket.payload[3] << 8;
        if (answerLength > mPacket.length - kAnswerHead) {
            continue;
        }
        // For a request to the device the answer itself is the confirmation; its data is not used.
        if (toDevice) {
            return true;
        }
        // An answer too large for the caller's buffer is not copied, and the loop keeps waiting.
        if (answerLength <= length && (answer != nullptr || answerLength == 0)) {
            if (answerLength > 0) {
                std::memcpy(answer, mPacket.payload.data() + kAnswerHead, size_t(answerLength));
            }
            if (received != nullptr) {
                *received = answerLength;
            }
            return true;
        }
    }
}

bool BtModuleDfu::ReceivePacket()
{
    if (mTransport == nullptr) {
        return false;
    }
    // Bytes left from the last read are used up first, since one read may hold several packets.
    if (mReceivePosition >= mReceiveCount) {
        mReceivePosition = 0;
        mReceiveCount = 0;
        int actual = 0;
        if (!mTransport->ReadModuleSerial(mReceive.data(), int(mReceive.size()), &actual) || actual <= 0) {
            // Paces the callers, which poll in a loop without a delay of their own.
            Wait(kIdleWaitMs);
            return false;
        }
        // Keeps the reading position inside the buffer whatever count the driver reports.
        mReceiveCount = std::min(actual, int(mReceive.size()));
    }
    while (mReceivePosition < mReceiveCount) {
        // The decoder keeps its state between calls, so a frame may be spread over several reads.
        // Returning at a finished packet leaves the remaining bytes for the next call.
        switch (mDecoder.Feed(mReceive[size_t(mReceivePosition++)], mPacket)) {
        case Bcsp::Decoder::Result::Packet:
            return true;
        case Bcsp::Decoder::Result::Stray:
            qDebug().noquote() << ".";
            break;
        case Bcsp::Decoder::Result::BadCrc:
            qWarning().noquote() << QString::asprintf("Pkt Failed CRC: %04x/%04x\r\n", mDecoder.ReceivedCrc(),
                                                      mDecoder.ComputedCrc());
            break;
        default:
            break;
        }
    }
    // Bytes came but completed no packet; callers treat this like silence.
    return false;
}

bool BtModuleDfu::SendPacket(uint8_t sequence, uint8_t ack, bool reliable, uint8_t channel,
                             const uint8_t* payload, int length)
{
    if (mTransport == nullptr || !Bcsp::Encode(sequence, ack, reliable, channel, payload, length, mFrame)) {
        return false;
    }
    return mTransport->WriteModuleSerial(mFrame.data(), int(mFrame.size()));
}

void BtModuleDfu::FlushInput()
{
    mReceivePosition = 0;
    mReceiveCount = 0;
    if (mTransport == nullptr) {
        return;
    }
    // Discards at most three buffers of input, so a module that keeps sending cannot hold the
    // flush forever.
    for (int i = 0; i < 3; ++i) {
        int actual = 0;
        mTransport->ReadModuleSerial(mReceive.data(), int(mReceive.size()), &actual);
    }
}
