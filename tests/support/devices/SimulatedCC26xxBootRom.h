#pragma once

#include "FakeUsbBus.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

// A USB device whose Bluetooth LE module sits in the CC26xx ROM boot loader. Vendor request 0xFB / 0x3200
// OUT hands the ROM one packet (value 1 when an answer is wanted); the following IN request reads that
// answer. The ROM keeps its flash, the pending download and the last status. A packet it refuses (no sync
// yet, wrong size or checksum, unknown command) stalls the request, as the device's firmware does on the
// chip's NACK. The chip answers only while it runs its ROM: boot mode 2 (0xFB / 0x2100) forces it there,
// boot mode 1 and a plain reset (0xFB / 0x1200) start what its flash holds, the ROM when it is blank.
class SimulatedCC26xxBootRom : public FakeUsbDevice
{
public:
    static constexpr uint16_t kProductId = 1029;
    static constexpr uint8_t kSuccess = 0x40;
    static constexpr uint8_t kUnknownCmd = 0x41;
    static constexpr uint8_t kInvalidCmd = 0x42;
    static constexpr uint8_t kInvalidAddress = 0x43;
    static constexpr uint8_t kFlashFail = 0x44;

    // productId: the interface the module sits in.
    explicit SimulatedCC26xxBootRom(uint32_t chipId = 0x3B41B02F, int flashSize = 0x20000,
                                    uint16_t productId = kProductId);

    // Packets as they came in OUT requests, refused ones included.
    QVector<QByteArray> Received() const;
    QByteArray Flash() const;
    uint8_t Status() const;
    // Answers with only the first bytes of each following answer, size and checksum made to fit
    // (-1: whole).
    void CutAnswers(int bytes);
    // Adds one to the checksum byte of each following answer.
    void CorruptAnswerChecksums(bool corrupt);
    // Stalls each following OUT or IN request of the boot loader.
    void StallSends(bool stall);
    void StallReads(bool stall);

    // The chip runs this firmware from its flash, deaf to boot-loader packets until it is reset.
    void RunApplication(const QByteArray& firmware);
    bool InRom() const;
    // Boot modes the device was asked for and plain resets it was given, in order.
    QVector<uint16_t> BootModes() const;
    int Resets() const;
    // The device refuses (stalls) its boot-mode or reset request.
    void RefuseBootMode(bool refuse);
    void RefuseModuleReset(bool refuse);
    // The next count syncs go unanswered, as when the chip is not yet listening after a reset.
    void MissSyncs(int count);
    // The chip NACKs each following packet of this command.
    void RefuseCommand(uint8_t command);

protected:
    UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, int length, int* actual) override;

private:
    // Carries out one packet; false is the chip's NACK.
    bool RunLocked(const QByteArray& packet, bool answerWanted);
    void AnswerLocked(const QByteArray& payload);
    void WriteLocked(const QByteArray& bytes);
    // A reset of the chip; it comes up in its ROM when forced or when its flash is blank.
    void RestartLocked(bool forceRom);

    const uint32_t mChipId;
    QByteArray mFlash;
    QVector<QByteArray> mReceived;
    QByteArray mAnswer;
    bool mAnswerPending = false;
    bool mSynced = false;
    uint8_t mStatus = kSuccess;
    uint32_t mDownloadAddress = 0;
    uint32_t mDownloadLeft = 0;
    int mCut = -1;
    bool mCorrupt = false;
    bool mStallSends = false;
    bool mStallReads = false;
    bool mInRom = true;
    QVector<uint16_t> mBootModes;
    int mResets = 0;
    bool mRefuseBootMode = false;
    bool mRefuseModuleReset = false;
    int mMissSyncs = 0;
    int mRefusedCommand = -1;
};
