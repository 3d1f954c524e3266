#pragma once

#include "platform/usb/IUsbHost.h"

#include <QByteArray>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>
#include <map>
#include <optional>

// The memories a wired sensor-bus interface's firmware update writes, as its requests reach them: one
// device address space (request 0xA0 and the flash service requests) whose flash regions take a write
// only as an AND into erased cells, sector and mass erase that may stay busy for a number of reads, the
// configuration EEPROM, the bridge CPU's reset register, the unlock, program-flag, run, display-text,
// identity-block and pipe-block-page requests, and the datalogger's staged runs that copy staging RAM
// into their target after a status word sequence. Faults on demand: a request that fails, a read that
// answers one byte wrong. Part of SimulatedModulonDevice, which calls the Answer functions with its
// lock held; everything public takes that lock.
class SimulatedModulonFirmware
{
public:
    // The requests a fault can hit.
    enum class Op
    {
        EmptyRequest,  // vendor request 0
        ReadMemory,    // 0xA0 IN
        WriteMemory,   // 0xA0 OUT (also the bridge CPU's register and its RAM while held)
        ProgramFlag,   // 0xA1
        Unlock,        // 0xA3
        ShowText,      // 0xFB 0x01
        ReadStore,     // 0xFB 0x03 IN
        WriteStore,    // 0xFB 0x03 OUT
        ReadFlash,     // 0xFB 0x04
        ProgramFlash,  // 0xFB 0x05
        EraseSector,   // 0xFB 0x06
        MassErase,     // 0xFB 0x0B
        Commit,        // 0xFB 0x11, 0x17, 0x1B
        Run,           // 0xFB 0x18
        ReadStatus,    // 0xFB 0x19
        IdentityBlock, // 0xFB 0x24
    };

    // A fault on the requests of one kind: those whose address range holds address (-1: any), after skip
    // matching requests have gone through, for times requests (-1: for ever). A failing request stalls; a
    // corrupting one (reads only) answers with its first byte changed.
    struct Fault
    {
        Op op;
        int64_t address = -1;
        int skip = 0;
        int times = 1;
        bool corrupt = false;
    };

    // A flash region of the address space. Writes AND into it; an unlock generation other than 0 makes
    // writes and erases stall unless the device was unlocked with it; a self-erasing region (a loader
    // that erases as it writes) takes writes as they stand.
    struct FlashRegion
    {
        uint32_t base = 0;
        uint32_t size = 0;
        uint32_t eraseUnit = 4096;
        uint16_t unlockGeneration = 0;
        bool selfErasing = false;
    };

    // How the staged runs started after this answer their status reads: erasePolls reads of 0x7FFFFFFF,
    // programPolls reads of bytes remaining, then 0, when the copy into the target happens. -1 keeps a
    // phase going for ever. From status read failsAtRead on (counted from 0), the run reports
    // failedStatus instead.
    struct StagedRunPlan
    {
        int erasePolls = 0;
        int programPolls = 0;
        int failsAtRead = -1;
        int32_t failedStatus = -1;
    };

    struct StagedRun
    {
        uint8_t subCommand = 0;
        uint32_t target = 0;
        uint32_t source = 0;
        uint32_t length = 0;
        StagedRunPlan plan; // as planned when the run started
        int statusReads = 0;
        bool copied = false;
    };

    static constexpr int32_t kErasing = 0x7FFFFFFF;
    static constexpr uint16_t kCpuControlRegister = 0x7F92;
    // A staged run longer than this fails at once instead of copying.
    static constexpr uint32_t kMaxRunLength = 0x1000000;
    static constexpr uint8_t kPageEndpoint = 0x03;

    explicit SimulatedModulonFirmware(QMutex& deviceLock) : mLock(deviceLock) {}
    SimulatedModulonFirmware(const SimulatedModulonFirmware&) = delete;
    SimulatedModulonFirmware& operator=(const SimulatedModulonFirmware&) = delete;

    // ---- State a test sets ----
    // Without a region every address takes the flash requests, and 0xA0 writes overwrite.
    void AddFlashRegion(const FlashRegion& region);
    // Puts bytes into the address space as they stand (old firmware, a cell that is not blank).
    void SetMemory(uint32_t address, const QByteArray& bytes);
    void SetStore(uint32_t address, const QByteArray& bytes);
    // Writes beyond this stall; 0: no end.
    void SetStoreSize(uint32_t size);
    // An erase stays busy for that many reads of flash (-1: never ends); busy flash reads as zeros and
    // refuses writes and erases.
    void SetEraseBusyReads(int sectorErase, int massErase);
    // Ends a running erase now (a test's sleeper moving the device on).
    void FinishErase();
    void PlanStagedRuns(const StagedRunPlan& plan);
    // The answer of the program-flag request; -1: the device's own check of the pipe-block pages (well
    // framed pages of 288 bytes numbered on from 96).
    void SetImageCheck(int answer);
    void InjectFault(const Fault& fault);

    // ---- What the device holds ----
    QByteArray Memory(uint32_t address, int length) const;
    QByteArray Store(uint32_t address, int length) const;
    // What a staged run of sub-command 0x17 (FPGA) or 0x1B (MSP430) put into its chip; 0x11 runs copy
    // into the address space.
    QByteArray RunTarget(uint8_t subCommand, uint32_t address, int length) const;
    std::map<uint32_t, QByteArray> Pages() const;
    int BrokenPageFrames() const;
    // Every text shown, oldest first, and what each position shows now.
    QVector<QPair<uint16_t, QString>> DisplayTexts() const;
    QString DisplayAt(uint16_t position) const;
    QVector<uint32_t> Runs() const;
    QVector<StagedRun> StagedRuns() const;
    uint16_t UnlockGeneration() const;
    QByteArray IdentityBlock(uint16_t value, uint8_t indexLow) const;
    bool EraseRunning() const;

    // ---- Device side, with the device's lock held ----
    // The answer to a firmware request, or nothing when the request is not one (or belongs to the loader
    // chip: the CPU register, and RAM while the CPU is held).
    std::optional<UsbTransferStatus> AnswerInLocked(uint8_t request, uint16_t value, uint16_t index,
                                                    QByteArray& reply, int length, bool cpuHeld);
    std::optional<UsbTransferStatus> AnswerOutLocked(uint8_t request, uint16_t value, uint16_t index,
                                                     const QByteArray& data, bool cpuHeld);
    // Bytes written to the page pipe.
    void TakePageBytesLocked(const QByteArray& bytes);
    // Power cut: only the flash regions keep their contents (all of the space without regions); an erase
    // under way ends with its sector blank, staged runs not yet copied are gone, the unlock falls back.
    void LosePowerLocked();

private:
    // Pages of 4096 bytes made on first write; what was never written reads as the fill byte.
    class Space
    {
    public:
        explicit Space(uint8_t fill = 0xFF) : mFill(fill) {}
        QByteArray Read(uint32_t address, int length) const;
        void Write(uint32_t address, const QByteArray& bytes, bool andIn);
        void Fill(uint32_t address, uint32_t length, uint8_t byte);
        void Clear() { mPages.clear(); }

    private:
        uint8_t mFill;
        std::map<uint32_t, QByteArray> mPages;
    };

    enum class EraseKind
    {
        None,
        Sector,
        Mass
    };

    bool FaultHitsLocked(Op op, uint32_t address, int length, bool* corrupt);
    const FlashRegion* RegionAt(uint32_t address) const;
    bool InFlash(uint32_t address, int length) const;
    bool MayWriteFlash(uint32_t address, int length) const;
    // One read of flash while an erase runs: counts the poll, ends the erase when its reads are spent.
    bool BusyRead();
    void EraseNow();
    UsbTransferStatus ReadStatusLocked(QByteArray& reply);
    void CopyRun(StagedRun& run);

    QMutex& mLock; // the device's
    Space mSpace;
    Space mStore;
    std::map<uint8_t, Space> mRunTargets;
    uint32_t mStoreSize = 0;
    QVector<FlashRegion> mRegions;
    int mSectorBusyReads = 0;
    int mMassBusyReads = 0;
    EraseKind mErase = EraseKind::None;
    uint32_t mEraseAddress = 0;
    int mEraseReadsLeft = 0;
    uint16_t mUnlock = 0;
    StagedRunPlan mPlan;
    QVector<StagedRun> mRuns;
    QVector<uint32_t> mRunAddresses;
    QVector<QPair<uint16_t, QString>> mTexts;
    std::map<uint32_t, QByteArray> mIdentity;
    std::map<uint32_t, QByteArray> mPages;
    bool mInPage = false;
    QByteArray mPageBytes;
    int mBrokenFrames = 0;
    int mImageCheck = -1;
    QVector<Fault> mFaults;
};
