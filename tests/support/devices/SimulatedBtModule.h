#pragma once

#include <QByteArray>
#include <QMutex>
#include <QVector>

#include <cstdint>

// The Bluetooth module behind a wired interface's module UART (service requests 0x14 read/write, 0x27
// parity, 0x28 iAP state). It runs its application until the text "BOOT 0001\r\n" arrives at no parity;
// then it speaks BCSP at even parity: it offers sync until the link is up, answers the host's link
// messages, and takes DFU 1.1 requests in reliable packets on channel 12, answering each with a reliable
// packet. Its own frame coding, independent of the program's.
class SimulatedBtModule
{
public:
    // The DFU state the module reports once linked: 0 application idle, 2 DFU idle, 10 error.
    explicit SimulatedBtModule(uint8_t dfuState = 0);

    // ---- The interface's service requests ----
    QByteArray Read(int length);
    void Write(const QByteArray& bytes);
    void SetParity(uint16_t parity);
    void SetIap(int state);

    // ---- Behaviour a test sets ----
    // Never offers a link.
    void SetSilent(bool silent);
    // Sends every answer twice, as a module that missed the host's acknowledgement does.
    void SetRepeatAnswers(bool repeat);
    // Stops answering anything once this many download blocks were taken (-1: never).
    void StopAfterBlocks(int blocks);
    // The answer of that number (from 1) goes out with a damaged CRC; like every answer not acknowledged,
    // it is sent again when the host reads and nothing else is waiting.
    void CorruptAnswer(int number);
    // Sends these bytes once, outside any frame, just before its first link offer.
    void SetLineNoise(const QByteArray& bytes);
    // Takes the link but never answers a DFU request.
    void IgnoreRequests(bool ignore);

    // ---- What it saw ----
    // The image it stored after the final empty block; empty until then.
    QByteArray StoredImage() const;
    // The bytes of the download so far.
    QByteArray Received() const;
    // Block numbers of the download requests taken, the final empty one included.
    QVector<int> Blocks() const;
    // Codes of the DFU requests taken, in order (repeats not counted).
    QVector<int> RequestCodes() const;
    QVector<int> ParityChanges() const;
    QVector<int> IapChanges() const;
    // The host's acknowledgement packets, those that did not acknowledge the module's last packet, and
    // frames refused for their header check or CRC.
    int Acks() const;
    int WrongAcks() const;
    int BadFrames() const;
    int Restarts() const;
    int Retransmissions() const;
    uint8_t DfuState() const;

private:
    struct Frame
    {
        uint8_t sequence = 0;
        uint8_t ack = 0;
        bool reliable = false;
        uint8_t channel = 0;
        QByteArray payload;
    };

    void TakeByte(uint8_t byte);
    void TakeFrame();
    void TakeRequest(const QByteArray& request);
    void Send(const Frame& frame, bool damaged = false);
    void Answer(uint8_t type, uint8_t code, const QByteArray& data);
    void Restart();

    mutable QMutex mLock;
    uint8_t mDfuState;
    bool mBootLoaderMode = false; // speaking BCSP
    bool mLinked = false;
    bool mSilent = false;
    QByteArray mNoise;
    bool mIgnoreRequests = false;
    bool mRepeat = false;
    int mStopAfter = -1;
    bool mDead = false;
    uint16_t mParity = 0;
    QByteArray mText; // application-mode text
    QByteArray mOut;  // bytes for the host
    // Frame reception.
    bool mInFrame = false;
    bool mEscape = false;
    QByteArray mFrameBytes;
    uint8_t mTxSequence = 0;
    uint8_t mExpected = 0;
    int mNextBlock = 0;
    QByteArray mReceived;
    QByteArray mStored;
    QVector<int> mBlocks;
    QVector<int> mCodes;
    QVector<int> mParityChanges;
    QVector<int> mIapChanges;
    int mAcks = 0;
    int mWrongAcks = 0;
    int mBadFrames = 0;
    int mRestarts = 0;
    int mCorruptAnswer = 0;
    int mAnswers = 0;
    Frame mLastAnswer;
    bool mAwaitingAck = false;
    int mRetransmissions = 0;
};
