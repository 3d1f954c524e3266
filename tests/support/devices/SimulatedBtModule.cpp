/*
 * Plays the module at byte level: host writes go through a state machine that unescapes and checks
 * frames, then through the link and sequence rules, and finally into the DFU request handler.
 * Every reply is framed into one output queue, which reads drain without blocking. There is no
 * timer, so link offers and retransmissions happen only when the host reads and finds that queue
 * empty. The public methods take the mutex, and the private ones rely on it being held.
 */
#include "support/devices/SimulatedBtModule.h"

#include <QMutexLocker>

namespace {

constexpr uint8_t kLinkChannel = 1;
constexpr uint8_t kDfuChannel = 12;
const QByteArray kSync("\xDA\xDC\xED\xED", 4);
const QByteArray kSyncResponse("\xAC\xAF\xEF\xEE", 4);
const QByteArray kConf("\xAD\xEF\xAC\xED", 4);
const QByteArray kConfResponse("\xDE\xAD\xD0\xD0", 4);
const QByteArray kBootCommand("BOOT 0001\r\n");

// CRC-16 of the reflected CCITT polynomial, bit by bit, sent with its bits reversed.
uint16_t FrameCrc(const QByteArray& bytes)
{
    // 0x8408 is the polynomial 0x1021 with its bits mirrored, which matches shifting right, lowest
    // bit first.
    uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= uint8_t(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
        }
    }
    // Mirrors all 16 bits, so bit 0 ends up as bit 15: 0x0001 becomes 0x8000.
    uint16_t reversed = 0;
    for (int i = 0; i < 16; ++i) {
        reversed = uint16_t(reversed << 1 | ((crc >> i) & 1));
    }
    return reversed;
}

// 0xC0 delimits frames and 0xDB starts an escape, so neither may appear as itself inside one: C0
// becomes DB DC and DB becomes DB DD.
void AppendEscaped(QByteArray& out, const QByteArray& bytes)
{
    for (char c : bytes) {
        if (uint8_t(c) == 0xC0) {
            out.append("\xDB\xDC", 2);
        } else if (uint8_t(c) == 0xDB) {
            out.append("\xDB\xDD", 2);
        } else {
            out.append(c);
        }
    }
}

} // namespace

SimulatedBtModule::SimulatedBtModule(uint8_t dfuState) : mDfuState(dfuState) {}

QByteArray SimulatedBtModule::Read(int length)
{
    QMutexLocker locker(&mLock);
    // Each read that finds nothing queued before the link is up produces one more sync offer. The
    // noise is cleared after its first use, so it precedes a single offer.
    if (mBootLoaderMode && !mLinked && !mSilent && !mDead && mOut.isEmpty()) {
        mOut.append(mNoise);
        mNoise.clear();
        Send(Frame{0, 0, false, kLinkChannel, kSync});
    } else if (mLinked && mAwaitingAck && !mDead && mOut.isEmpty()) {
        // The stored answer goes out under its old sequence number and with a good CRC, which is
        // how a deliberately damaged answer gets through in the end.
        ++mRetransmissions;
        Send(mLastAnswer);
    }
    const QByteArray piece = mOut.left(length);
    mOut.remove(0, piece.size());
    return piece;
}

void SimulatedBtModule::Write(const QByteArray& bytes)
{
    QMutexLocker locker(&mLock);
    if (!mBootLoaderMode) {
        if (mParity == 0) {
            // Text is collected across writes, so the command may arrive in pieces. Whatever
            // follows it in the same write is discarded with it.
            mText.append(bytes);
            if (mText.contains(kBootCommand)) {
                mText.clear();
                mBootLoaderMode = true;
                mLinked = false;
            }
        }
        return;
    }
    if (mParity != 2 || mDead) {
        return; // garbled at the wrong parity
    }
    for (char c : bytes) {
        TakeByte(uint8_t(c));
    }
}

void SimulatedBtModule::SetParity(uint16_t parity)
{
    QMutexLocker locker(&mLock);
    mParity = parity;
    mParityChanges.append(parity);
}

void SimulatedBtModule::SetIap(int state)
{
    QMutexLocker locker(&mLock);
    mIapChanges.append(state);
}

void SimulatedBtModule::TakeByte(uint8_t byte)
{
    if (byte == 0xC0) {
        // A delimiter both ends one frame and begins the next, so frames may share one or have one
        // each; the empty stretch between two is not counted as bad.
        if (mInFrame && !mFrameBytes.isEmpty()) {
            TakeFrame();
        }
        mInFrame = true;
        mEscape = false;
        mFrameBytes.clear();
        return;
    }
    if (!mInFrame) {
        return;
    }
    if (mEscape) {
        mEscape = false;
        if (byte != 0xDC && byte != 0xDD) {
            // The rest of the broken frame is skipped until the next 0xC0.
            ++mBadFrames;
            mInFrame = false;
            return;
        }
        mFrameBytes.append(char(byte == 0xDC ? 0xC0 : 0xDB));
    } else if (byte == 0xDB) {
        mEscape = true;
    } else {
        mFrameBytes.append(char(byte));
    }
}

void SimulatedBtModule::TakeFrame()
{
    const QByteArray bytes = mFrameBytes;
    mInFrame = false;
    if (bytes.size() < 4) {
        ++mBadFrames;
        return;
    }
    const uint8_t h0 = uint8_t(bytes[0]);
    const uint8_t h1 = uint8_t(bytes[1]);
    const uint8_t h2 = uint8_t(bytes[2]);
    // The length has 12 bits, the low four in the upper half of h1 and the other eight in h2: 1031
    // is 0x407, sent as nibble 7 and byte 0x40.
    const int length = h1 >> 4 | h2 << 4;
    const bool crc = (h0 & 0x40) != 0;
    // The four header bytes must add up to 0xFF modulo 256, and the size must match exactly, with
    // two more bytes when the CRC flag is set.
    if (uint8_t(h0 + h1 + h2 + uint8_t(bytes[3])) != 0xFF || bytes.size() != 4 + length + (crc ? 2 : 0)) {
        ++mBadFrames;
        return;
    }
    if (crc) {
        const uint16_t sent = uint16_t(uint8_t(bytes[4 + length]) << 8 | uint8_t(bytes[5 + length]));
        if (sent != FrameCrc(bytes.left(4 + length))) {
            ++mBadFrames;
            return;
        }
    }
    const Frame frame{uint8_t(h0 & 7), uint8_t((h0 >> 3) & 7), (h0 & 0x80) != 0, uint8_t(h1 & 0x0F),
                      bytes.mid(4, length)};
    // An acknowledgement names the next sequence number expected: after answer 0 the host sends 1,
    // which equals mTxSequence. Any valid frame can carry it, a new request included.
    if (mLinked && frame.ack == mTxSequence) {
        mAwaitingAck = false;
    }
    if (!frame.reliable) {
        if (frame.payload == kSync) {
            Send(Frame{0, 0, false, kLinkChannel, kSyncResponse});
        } else if (frame.payload == kSyncResponse) {
            Send(Frame{0, 0, false, kLinkChannel, kConf});
        } else if (frame.payload == kConf) {
            // This reply completes the link, and both directions start counting from 0 again.
            Send(Frame{0, 0, false, kLinkChannel, kConfResponse});
            mLinked = true;
            mTxSequence = 0;
            mExpected = 0;
        } else if (frame.channel == 0 && frame.payload.isEmpty()) {
            ++mAcks;
            if (frame.ack != mTxSequence) {
                ++mWrongAcks;
            }
        }
        return;
    }
    if (!mLinked || frame.channel != kDfuChannel) {
        return;
    }
    if (frame.sequence != mExpected) { // a repeat: acknowledge again
        Send(Frame{0, mExpected, false, 0, QByteArray()});
        return;
    }
    // Advanced before the request is handled because Answer sends mExpected as its
    // acknowledgement, so the reply also confirms the request. The count wraps from 7 to 0.
    mExpected = uint8_t((mExpected + 1) & 7);
    TakeRequest(frame.payload);
}

void SimulatedBtModule::TakeRequest(const QByteArray& request)
{
    if (mIgnoreRequests) {
        return;
    }
    // A request starts with eight bytes: type, code, value, two bytes not read here, and length,
    // the numbers low byte first. A shorter one sets the error state and gets no answer.
    if (request.size() < 8) {
        mDfuState = 10;
        return;
    }
    const uint8_t type = uint8_t(request[0]);
    const uint8_t code = uint8_t(request[1]);
    const int value = uint8_t(request[2]) | uint8_t(request[3]) << 8;
    const int length = uint8_t(request[6]) | uint8_t(request[7]) << 8;
    const QByteArray data = request.mid(8);
    mCodes.append(code);
    // The status reply has six bytes with the state in the fifth; asking for it does not change
    // the state.
    if (type == 0xA1 && code == 3 && length == 6 && data.isEmpty()) {
        Answer(type, code, QByteArray("\0\0\0\0", 4) + char(mDfuState) + '\0');
        return;
    }
    const bool toDevice = (type == 0x21 || type == 0x41) && data.size() == length;
    // A refused request is still answered like an accepted one; the host learns of the failure
    // only from state 10 in the next status reply.
    if (!toDevice) {
        mDfuState = 10;
    } else if (type == 0x41 && code == 7) {
        // The answer must come before the restart, which clears mAwaitingAck; the other way round,
        // it would be sent again over the next link. It stays queued, and the new sync offer waits
        // until it is read.
        Answer(type, code, QByteArray());
        Restart();
        return;
    } else if (code == 0 && value == 5000 && mDfuState == 0) {
        // State 1 lasts until Restart turns it into 2, from where a download can begin.
        mDfuState = 1;
    } else if (code == 1 && (mDfuState == 2 || mDfuState == 5) && value == mNextBlock) {
        mBlocks.append(value);
        ++mNextBlock;
        if (length > 0) {
            mReceived.append(data);
            mDfuState = 5;
        } else if (mDfuState == 5) {
            mStored = mReceived;
            mDfuState = 2;
        } else {
            mDfuState = 10;
        }
        // The last block is kept but not answered. The count runs on across restarts, and a limit
        // of 0 acts like 1, as the test comes after a block is taken.
        if (mStopAfter >= 0 && mBlocks.size() >= mStopAfter) {
            mDead = true;
            return;
        }
    } else if (code == 4 && mDfuState == 10) {
        mDfuState = 2;
    } else if (code == 6 && (mDfuState == 2 || mDfuState == 5)) {
        // Only this request resets the block number and the received bytes, so another download
        // from block 0 needs it first; the stored image stays.
        mDfuState = 2;
        mReceived.clear();
        mNextBlock = 0;
    } else {
        mDfuState = 10;
    }
    Answer(type, code, QByteArray());
}

void SimulatedBtModule::Answer(uint8_t type, uint8_t code, const QByteArray& data)
{
    QByteArray payload;
    payload.append(char(type));
    payload.append(char(code));
    payload.append(char(data.size() & 0xFF));
    payload.append(char(data.size() >> 8));
    payload.append(data);
    const Frame frame{mTxSequence, mExpected, true, kDfuChannel, payload};
    mTxSequence = uint8_t((mTxSequence + 1) & 7);
    // Only the latest answer is kept for sending again, so a new one replaces an earlier one that
    // was not acknowledged.
    mLastAnswer = frame;
    mAwaitingAck = true;
    // Answers count from 1, so the default mCorruptAnswer of 0 matches none. Retransmissions do
    // not count.
    Send(frame, ++mAnswers == mCorruptAnswer);
    if (mRepeat) {
        Send(frame);
    }
}

void SimulatedBtModule::Send(const Frame& frame, bool damaged)
{
    QByteArray header;
    // Sequence in bits 0 to 2, acknowledgement in bits 3 to 5, then the CRC flag, set on every
    // frame sent here, and the reliable flag.
    header.append(char((frame.sequence & 7) | (frame.ack & 7) << 3 | 0x40 | (frame.reliable ? 0x80 : 0)));
    header.append(char((frame.channel & 0x0F) | (frame.payload.size() & 0x0F) << 4));
    header.append(char(frame.payload.size() >> 4));
    // The complement brings the header sum to 0xFF: a sync offer has 40 41 00, which add up to 81,
    // so 7E follows.
    header.append(char(~(uint8_t(header[0]) + uint8_t(header[1]) + uint8_t(header[2]))));
    const QByteArray body = header + frame.payload;
    // Damage flips one CRC bit and leaves the header check valid, so only the CRC test can catch
    // it.
    const uint16_t crc = uint16_t(FrameCrc(body) ^ (damaged ? 0x0100 : 0));
    mOut.append(char(0xC0));
    // The CRC is computed before escaping and is escaped along with the rest; the delimiters are
    // added raw.
    AppendEscaped(mOut, body + char(crc >> 8) + char(crc & 0xFF));
    mOut.append(char(0xC0));
}

void SimulatedBtModule::IgnoreRequests(bool ignore)
{
    QMutexLocker locker(&mLock);
    mIgnoreRequests = ignore;
}

void SimulatedBtModule::SetLineNoise(const QByteArray& bytes)
{
    QMutexLocker locker(&mLock);
    mNoise = bytes;
}

void SimulatedBtModule::Restart()
{
    // The boot loader comes up in DFU idle and offers a new link; what was in transit is lost.
    ++mRestarts;
    // Other states survive the restart, the error state 10 among them, and the module stays in
    // boot loader mode.
    if (mDfuState == 1) {
        mDfuState = 2;
    }
    mLinked = false;
    mAwaitingAck = false;
    mInFrame = false;
    mEscape = false;
}

void SimulatedBtModule::CorruptAnswer(int number)
{
    QMutexLocker locker(&mLock);
    mCorruptAnswer = number;
}

void SimulatedBtModule::SetSilent(bool silent)
{
    QMutexLocker locker(&mLock);
    mSilent = silent;
}

void SimulatedBtModule::SetRepeatAnswers(bool repeat)
{
    QMutexLocker locker(&mLock);
    mRepeat = repeat;
}

void SimulatedBtModule::StopAfterBlocks(int blocks)
{
    QMutexLocker locker(&mLock);
    mStopAfter = blocks;
}

// Each getter returns a copy made under the lock, so a test can look while another thread drives
// the module.
#define SIM_BT_GETTER(Type, Name, member)                                                                    \
    Type SimulatedBtModule::Name() const                                                                     \
    {                                                                                                        \
        QMutexLocker locker(&mLock);                                                                         \
        return member;                                                                                       \
    }
SIM_BT_GETTER(QByteArray, StoredImage, mStored)
SIM_BT_GETTER(QByteArray, Received, mReceived)
SIM_BT_GETTER(QVector<int>, Blocks, mBlocks)
SIM_BT_GETTER(QVector<int>, RequestCodes, mCodes)
SIM_BT_GETTER(QVector<int>, ParityChanges, mParityChanges)
SIM_BT_GETTER(QVector<int>, IapChanges, mIapChanges)
SIM_BT_GETTER(int, Acks, mAcks)
SIM_BT_GETTER(int, WrongAcks, mWrongAcks)
SIM_BT_GETTER(int, BadFrames, mBadFrames)
SIM_BT_GETTER(int, Restarts, mRestarts)
SIM_BT_GETTER(int, Retransmissions, mRetransmissions)
SIM_BT_GETTER(uint8_t, DfuState, mDfuState)
#undef SIM_BT_GETTER
