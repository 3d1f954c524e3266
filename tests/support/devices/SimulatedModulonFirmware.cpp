/*
 * Plays the firmware side of a USB device in memory for tests. A control request is first sorted
 * into an operation and an address, then offered to the planned faults, and only then acted on, so
 * a stalling fault leaves the device's contents as they were. Erases and staged runs have no
 * clock: they move on as the host reads flash or the status word. The setters and getters take the
 * device's mutex themselves, while the functions that answer requests expect it to be held already
 * and must not call them.
 */
#include "support/devices/SimulatedModulonFirmware.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr uint32_t kSpacePage = 4096;
constexpr uint8_t kEmptyRequest = 0x00;
constexpr uint8_t kMemoryRequest = 0xA0;
constexpr uint8_t kProgramFlagRequest = 0xA1;
constexpr uint8_t kUnlockRequest = 0xA3;
constexpr uint8_t kServiceRequest = 0xFB;
constexpr uint32_t kPageStart = 0xDECACAFE;
constexpr uint32_t kPageEnd = 0x0FACE0FF;
constexpr int kTavikPageBytes = 288;
constexpr uint32_t kFirstTavikPage = 96;

// Reads a little-endian word; at must point to four readable bytes. Each char goes through uint8_t
// first, since a signed char such as 0xFE would otherwise extend its sign over the higher bytes.
uint32_t Get32(const char* at)
{
    return uint32_t(uint8_t(at[0])) | uint32_t(uint8_t(at[1])) << 8 | uint32_t(uint8_t(at[2])) << 16 |
           uint32_t(uint8_t(at[3])) << 24;
}

QByteArray Le32(int32_t value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // The shift works on the unsigned value, so a negative status keeps its bit pattern: -1
        // becomes FF FF FF FF.
        bytes[i] = char(uint32_t(value) >> (8 * i));
    }
    return bytes;
}

// The 24-bit address of the flash and store service requests.
uint32_t ServiceAddress(uint16_t value, uint16_t index)
{
    // The high byte of index is the sub-command and has to be masked off. Index 0x0601 with value
    // 0x2345 gives address 0x012345.
    return uint32_t(index & 0xFF) << 16 | value;
}

} // namespace

// ---- The sparse address space ----

QByteArray SimulatedModulonFirmware::Space::Read(uint32_t address, int length) const
{
    // Cells that were never written keep this fill, so the loop copies just the pages that exist.
    // A negative length gives an empty array.
    QByteArray bytes(std::max(length, 0), char(mFill));
    uint64_t at = address;
    int done = 0;
    while (done < bytes.size()) {
        const uint32_t page = uint32_t(at / kSpacePage);
        const int offset = int(at % kSpacePage);
        const int count = std::min(int(kSpacePage) - offset, bytes.size() - done);
        const auto found = mPages.find(page);
        if (found != mPages.end()) {
            std::copy_n(found->second.constData() + offset, count, bytes.data() + done);
        }
        done += count;
        // Wraps past the top of the 32-bit space: 4 bytes from 0xFFFFFFFE are two from the last
        // page and two from address 0.
        at = (at + uint64_t(count)) & 0xFFFFFFFFu;
    }
    return bytes;
}

void SimulatedModulonFirmware::Space::Write(uint32_t address, const QByteArray& bytes, bool andIn)
{
    uint64_t at = address;
    int done = 0;
    while (done < bytes.size()) {
        const uint32_t page = uint32_t(at / kSpacePage);
        const int offset = int(at % kSpacePage);
        const int count = std::min(int(kSpacePage) - offset, bytes.size() - done);
        QByteArray& cells = mPages[page];
        // The map has just made an empty entry for a new page. It must get its fill before the
        // bytes go in, or an AND would have no erased cells to work on.
        if (cells.isEmpty()) {
            cells = QByteArray(int(kSpacePage), char(mFill));
        }
        for (int i = 0; i < count; ++i) {
            const char byte = bytes[done + i];
            // With andIn a write can clear bits but not set them, as in NOR flash: 0x3C into a
            // cell holding 0xF0 leaves 0x30.
            cells[offset + i] = andIn ? char(cells[offset + i] & byte) : byte;
        }
        done += count;
        at = (at + uint64_t(count)) & 0xFFFFFFFFu;
    }
}

void SimulatedModulonFirmware::Space::Fill(uint32_t address, uint32_t length, uint8_t byte)
{
    uint64_t at = address;
    const uint64_t end = uint64_t(address) + length;
    while (at < end) {
        const uint32_t page = uint32_t(at / kSpacePage);
        const uint32_t offset = uint32_t(at % kSpacePage);
        const uint32_t count = uint32_t(std::min<uint64_t>(kSpacePage - offset, end - at));
        // A whole page of the fill byte is dropped rather than stored, as a missing page reads the
        // same. This keeps the erase of a large region from allocating it. Partial pages at either
        // end go through Write.
        if (count == kSpacePage && byte == mFill) {
            mPages.erase(page);
        } else {
            Write(uint32_t(at), QByteArray(int(count), char(byte)), false);
        }
        at += count;
    }
}

// ---- State a test sets ----

void SimulatedModulonFirmware::AddFlashRegion(const FlashRegion& region)
{
    QMutexLocker lock(&mLock);
    mRegions.append(region);
}

void SimulatedModulonFirmware::SetMemory(uint32_t address, const QByteArray& bytes)
{
    QMutexLocker lock(&mLock);
    // Overwrites without the AND and without looking at regions, unlock or a running erase.
    mSpace.Write(address, bytes, false);
}

void SimulatedModulonFirmware::SetStore(uint32_t address, const QByteArray& bytes)
{
    QMutexLocker lock(&mLock);
    mStore.Write(address, bytes, false);
}

void SimulatedModulonFirmware::SetStoreSize(uint32_t size)
{
    QMutexLocker lock(&mLock);
    mStoreSize = size;
}

void SimulatedModulonFirmware::SetEraseBusyReads(int sectorErase, int massErase)
{
    // The counts are copied when an erase starts, so a change here leaves one already under way as
    // it is.
    QMutexLocker lock(&mLock);
    mSectorBusyReads = sectorErase;
    mMassBusyReads = massErase;
}

void SimulatedModulonFirmware::FinishErase()
{
    QMutexLocker lock(&mLock);
    // Also ends an erase whose busy count is -1, which reads alone would not finish.
    EraseNow();
}

void SimulatedModulonFirmware::PlanStagedRuns(const StagedRunPlan& plan)
{
    QMutexLocker lock(&mLock);
    mPlan = plan;
}

void SimulatedModulonFirmware::SetImageCheck(int answer)
{
    QMutexLocker lock(&mLock);
    mImageCheck = answer;
}

void SimulatedModulonFirmware::InjectFault(const Fault& fault)
{
    QMutexLocker lock(&mLock);
    mFaults.append(fault);
}

// ---- What the device holds ----

QByteArray SimulatedModulonFirmware::Memory(uint32_t address, int length) const
{
    QMutexLocker lock(&mLock);
    return mSpace.Read(address, length);
}

QByteArray SimulatedModulonFirmware::Store(uint32_t address, int length) const
{
    QMutexLocker lock(&mLock);
    return mStore.Read(address, length);
}

QByteArray SimulatedModulonFirmware::RunTarget(uint8_t subCommand, uint32_t address, int length) const
{
    QMutexLocker lock(&mLock);
    const auto found = mRunTargets.find(subCommand);
    // A sub-command that has copied nothing yet reads as blank 0xFF cells, like an untouched chip.
    return found == mRunTargets.end() ? Space().Read(address, length) : found->second.Read(address, length);
}

std::map<uint32_t, QByteArray> SimulatedModulonFirmware::Pages() const
{
    QMutexLocker lock(&mLock);
    return mPages;
}

int SimulatedModulonFirmware::BrokenPageFrames() const
{
    QMutexLocker lock(&mLock);
    return mBrokenFrames;
}

QVector<QPair<uint16_t, QString>> SimulatedModulonFirmware::DisplayTexts() const
{
    QMutexLocker lock(&mLock);
    return mTexts;
}

QString SimulatedModulonFirmware::DisplayAt(uint16_t position) const
{
    QMutexLocker lock(&mLock);
    // Searches from the newest text backwards, so the last one written to a position wins. A
    // position never written gives a null string.
    for (auto text = mTexts.crbegin(); text != mTexts.crend(); ++text) {
        if (text->first == position) {
            return text->second;
        }
    }
    return QString();
}

QVector<uint32_t> SimulatedModulonFirmware::Runs() const
{
    QMutexLocker lock(&mLock);
    return mRunAddresses;
}

QVector<SimulatedModulonFirmware::StagedRun> SimulatedModulonFirmware::StagedRuns() const
{
    QMutexLocker lock(&mLock);
    return mRuns;
}

uint16_t SimulatedModulonFirmware::UnlockGeneration() const
{
    QMutexLocker lock(&mLock);
    return mUnlock;
}

QByteArray SimulatedModulonFirmware::IdentityBlock(uint16_t value, uint8_t indexLow) const
{
    QMutexLocker lock(&mLock);
    // The same key as the write uses: value 0x0102 with low index byte 0x03 is stored under
    // 0x010203.
    const auto found = mIdentity.find(uint32_t(value) << 8 | indexLow);
    return found == mIdentity.end() ? QByteArray() : found->second;
}

bool SimulatedModulonFirmware::EraseRunning() const
{
    QMutexLocker lock(&mLock);
    return mErase != EraseKind::None;
}

// ---- Device side ----

bool SimulatedModulonFirmware::FaultHitsLocked(Op op, uint32_t address, int length, bool* corrupt)
{
    for (Fault& fault : mFaults) {
        const bool covers = fault.address < 0 ||
                            (uint64_t(fault.address) >= address &&
                             uint64_t(fault.address) < uint64_t(address) + uint64_t(std::max(length, 1)));
        if (fault.op != op || !covers || fault.times == 0) {
            continue;
        }
        if (fault.skip > 0) {
            --fault.skip;
            // The search goes on after a skip, so a later fault in the list can still hit this
            // same request.
            continue;
        }
        // A negative count is left alone and so never runs out.
        if (fault.times > 0) {
            --fault.times;
        }
        *corrupt = fault.corrupt;
        return true;
    }
    return false;
}

const SimulatedModulonFirmware::FlashRegion* SimulatedModulonFirmware::RegionAt(uint32_t address) const
{
    for (const FlashRegion& region : mRegions) {
        // The sum is made in 64 bits so that a region reaching the top of the address space does
        // not wrap to 0. The first region added wins where two overlap, and the pointer returned
        // is good only until the list changes.
        if (address >= region.base && uint64_t(address) < uint64_t(region.base) + region.size) {
            return &region;
        }
    }
    return nullptr;
}

bool SimulatedModulonFirmware::InFlash(uint32_t address, int length) const
{
    // With no regions set the whole address space counts as flash.
    if (mRegions.isEmpty()) {
        return true;
    }
    // The range must end within the region it starts in; a request across two adjoining regions
    // does not count as flash.
    const FlashRegion* region = RegionAt(address);
    return region != nullptr &&
           uint64_t(address) + uint64_t(std::max(length, 0)) <= uint64_t(region->base) + region->size;
}

bool SimulatedModulonFirmware::MayWriteFlash(uint32_t address, int length) const
{
    if (mErase != EraseKind::None || !InFlash(address, length)) {
        return false;
    }
    const FlashRegion* region = RegionAt(address);
    // InFlash has passed by now, so a null region can only mean that none are set, and then no
    // unlock is asked for.
    return region == nullptr || region->unlockGeneration == 0 || region->unlockGeneration == mUnlock;
}

bool SimulatedModulonFirmware::BusyRead()
{
    if (mErase == EraseKind::None) {
        return false;
    }
    // With a count of 2, two reads find the flash busy, and the third ends the erase and already
    // sees blank cells. A negative count is never lowered, so the flash stays busy.
    if (mEraseReadsLeft == 0) {
        EraseNow();
        return false;
    }
    if (mEraseReadsLeft > 0) {
        --mEraseReadsLeft;
    }
    return true;
}

// Blanks the cells at the end of the erase, not at its start, and does nothing when none is
// running. Callers must set the kind and address of the erase first.
void SimulatedModulonFirmware::EraseNow()
{
    if (mErase == EraseKind::Sector) {
        const FlashRegion* region = RegionAt(mEraseAddress);
        mSpace.Fill(mEraseAddress, region != nullptr ? region->eraseUnit : kSpacePage, 0xFF);
    } else if (mErase == EraseKind::Mass) {
        if (mRegions.isEmpty()) {
            mSpace.Clear();
        }
        for (const FlashRegion& region : mRegions) {
            mSpace.Fill(region.base, region.size, 0xFF);
        }
    }
    mErase = EraseKind::None;
}

std::optional<UsbTransferStatus> SimulatedModulonFirmware::AnswerInLocked(uint8_t request, uint16_t value,
                                                                          uint16_t index, QByteArray& reply,
                                                                          int length, bool cpuHeld)
{
    const uint8_t sub = uint8_t(index >> 8);
    Op op;
    uint32_t address = 0;
    if (request == kMemoryRequest) {
        op = Op::ReadMemory;
        address = uint32_t(index) << 16 | value;
    } else if (request == kProgramFlagRequest) {
        op = Op::ProgramFlag;
    } else if (request == kServiceRequest && (sub == 0x03 || sub == 0x04)) {
        op = sub == 0x03 ? Op::ReadStore : Op::ReadFlash;
        address = ServiceAddress(value, index);
    } else if (request == kServiceRequest && sub == 0x0B) {
        op = Op::MassErase;
    } else if (request == kServiceRequest && sub == 0x19) {
        op = Op::ReadStatus;
    } else {
        return std::nullopt;
    }
    bool corrupt = false;
    // Faults come before the check for a held CPU, so a stall planned for 0xA0 also hits requests
    // meant for the loader chip. A corrupting fault goes on and is applied to the finished reply.
    if (FaultHitsLocked(op, address, length, &corrupt) && !corrupt) {
        return UsbTransferStatus::Stalled;
    }
    UsbTransferStatus status = UsbTransferStatus::Completed;
    switch (op) {
    case Op::ReadMemory:
        if (cpuHeld) {
            return std::nullopt;
        }
        // The order of the two tests matters: a read outside the flash regions must not use up one
        // of the erase's busy reads, and it gets its real contents meanwhile.
        reply =
            InFlash(address, length) && BusyRead() ? QByteArray(length, '\0') : mSpace.Read(address, length);
        break;
    case Op::ProgramFlag: {
        bool good = !mPages.empty() && mBrokenFrames == 0;
        uint32_t expected = kFirstTavikPage;
        for (const auto& page : mPages) {
            // The map is sorted by page number, so one pass finds gaps: 96, 97, 98 pass, while 96,
            // 98 fail because 97 was expected. No pages at all also fail, through the start value
            // of good.
            good = good && page.first == expected++ && page.second.size() == kTavikPageBytes;
        }
        reply = QByteArray(1, char(mImageCheck >= 0 ? mImageCheck : good ? 1 : 0));
        break;
    }
    case Op::ReadStore:
        // A store request may end exactly at the size. The sum is 64 bits wide so that it cannot
        // wrap.
        if (mStoreSize != 0 && uint64_t(address) + uint64_t(length) > mStoreSize) {
            return UsbTransferStatus::Stalled;
        }
        reply = mStore.Read(address, length);
        break;
    case Op::ReadFlash:
        if (!InFlash(address, length)) {
            return UsbTransferStatus::Stalled;
        }
        reply = BusyRead() ? QByteArray(length, '\0') : mSpace.Read(address, length);
        break;
    case Op::MassErase:
        if (mErase != EraseKind::None) {
            return UsbTransferStatus::Stalled;
        }
        mErase = EraseKind::Mass;
        mEraseReadsLeft = mMassBusyReads;
        // With no busy reads planned the erase is over before the request completes.
        if (mEraseReadsLeft == 0) {
            EraseNow();
        }
        break;
    default: // the status word
        status = ReadStatusLocked(reply);
        break;
    }
    if (corrupt && !reply.isEmpty()) {
        reply[0] = char(reply[0] ^ 0x01);
    }
    return status;
}

std::optional<UsbTransferStatus> SimulatedModulonFirmware::AnswerOutLocked(uint8_t request, uint16_t value,
                                                                           uint16_t index,
                                                                           const QByteArray& data,
                                                                           bool cpuHeld)
{
    const uint8_t sub = uint8_t(index >> 8);
    Op op;
    uint32_t address = 0;
    if (request == kEmptyRequest && value == 0 && index == 0 && data.isEmpty()) {
        op = Op::EmptyRequest;
    } else if (request == kMemoryRequest) {
        op = Op::WriteMemory;
        address = uint32_t(index) << 16 | value;
    } else if (request == kUnlockRequest) {
        op = Op::Unlock;
    } else if (request != kServiceRequest) {
        return std::nullopt;
    } else if (sub == 0x01) {
        op = Op::ShowText;
    } else if (sub == 0x03 || sub == 0x05 || sub == 0x06) {
        op = sub == 0x03 ? Op::WriteStore : sub == 0x05 ? Op::ProgramFlash : Op::EraseSector;
        address = ServiceAddress(value, index);
    } else if (sub == 0x11 || sub == 0x17 || sub == 0x1B) {
        op = Op::Commit;
    } else if (sub == 0x18) {
        op = Op::Run;
    } else if (sub == 0x24) {
        op = Op::IdentityBlock;
    } else {
        return std::nullopt;
    }
    bool corrupt = false;
    if (FaultHitsLocked(op, address, data.size(), &corrupt) && !corrupt) {
        return UsbTransferStatus::Stalled;
    }
    // A corrupting fault on a write: the device took the first byte wrong.
    QByteArray taken = data;
    if (corrupt && !taken.isEmpty()) {
        taken[0] = char(taken[0] ^ 0x01);
    }
    switch (op) {
    case Op::EmptyRequest:
        break;
    case Op::WriteMemory: {
        // The one-byte write to the CPU register goes to the loader chip even while the CPU runs;
        // any other 0xA0 write does so only while it is held.
        if ((value == kCpuControlRegister && index == 0 && data.size() == 1) || cpuHeld) {
            return std::nullopt; // the loader chip's
        }
        const FlashRegion* region = RegionAt(address);
        // Outside the regions this is plain RAM, which overwrites. It needs no unlock and works
        // during an erase.
        if (region == nullptr) {
            mSpace.Write(address, taken, false);
            break;
        }
        if (!MayWriteFlash(address, data.size())) {
            return UsbTransferStatus::Stalled;
        }
        mSpace.Write(address, taken, !region->selfErasing);
        break;
    }
    case Op::Unlock:
        mUnlock = value;
        break;
    case Op::ShowText:
        mTexts.append({value, QString::fromLatin1(data)});
        break;
    case Op::WriteStore:
        if (mStoreSize != 0 && uint64_t(address) + uint64_t(data.size()) > mStoreSize) {
            return UsbTransferStatus::Stalled;
        }
        mStore.Write(address, taken, false);
        break;
    case Op::ProgramFlash: {
        if (!MayWriteFlash(address, data.size())) {
            return UsbTransferStatus::Stalled;
        }
        const FlashRegion* region = RegionAt(address);
        // Without regions this still ANDs, unlike an 0xA0 write to the same address, which
        // overwrites.
        mSpace.Write(address, taken, region == nullptr || !region->selfErasing);
        break;
    }
    case Op::EraseSector: {
        if (!MayWriteFlash(address, 1)) {
            return UsbTransferStatus::Stalled;
        }
        const FlashRegion* region = RegionAt(address);
        const uint32_t base = region != nullptr ? region->base : 0;
        const uint32_t unit = region != nullptr ? std::max<uint32_t>(region->eraseUnit, 1) : kSpacePage;
        mErase = EraseKind::Sector;
        // Rounds down to the sector start, counted from the region's base and not from 0. With
        // base 0x800, unit 0x1000 and address 0x2345, the offset 0x1B45 is 0xB45 into its sector,
        // so the erase starts at 0x1800.
        mEraseAddress = address - (address - base) % unit;
        mEraseReadsLeft = mSectorBusyReads;
        if (mEraseReadsLeft == 0) {
            EraseNow();
        }
        break;
    }
    case Op::Commit: {
        if (data.size() != 12) {
            return UsbTransferStatus::Stalled;
        }
        StagedRun run;
        run.subCommand = sub;
        run.target = Get32(data.constData());
        run.source = Get32(data.constData() + 4);
        run.length = Get32(data.constData() + 8);
        // The run keeps its own copy of the plan, so a test can plan the next run without changing
        // this one. Nothing is copied yet; that waits for the status reads.
        run.plan = mPlan;
        mRuns.append(run);
        break;
    }
    case Op::Run:
        if (data.size() != 4) {
            return UsbTransferStatus::Stalled;
        }
        mRunAddresses.append(Get32(data.constData()));
        // The new firmware starts locked.
        mUnlock = 0;
        break;
    default: // the identity block
        mIdentity[uint32_t(value) << 8 | (index & 0xFF)] = data;
        break;
    }
    return UsbTransferStatus::Completed;
}

// Each call moves the newest run one step on; older runs are no longer advanced. A stalled status
// read never gets here and so does not count as a step.
UsbTransferStatus SimulatedModulonFirmware::ReadStatusLocked(QByteArray& reply)
{
    if (mRuns.isEmpty()) {
        reply = Le32(0);
        return UsbTransferStatus::Completed;
    }
    StagedRun& run = mRuns.last();
    const StagedRunPlan& plan = run.plan;
    const int n = run.statusReads++;
    int32_t status = 0;
    // The failure test comes first, so it overrides whichever phase the run is in. Testing the
    // length here also keeps an oversized run away from CopyRun, which casts the length to int.
    if (run.length > kMaxRunLength || (plan.failsAtRead >= 0 && n >= plan.failsAtRead)) {
        status = run.length > kMaxRunLength ? -1 : plan.failedStatus;
    } else if (plan.erasePolls < 0 || n < plan.erasePolls) {
        status = kErasing;
    } else if (plan.programPolls < 0 || n - plan.erasePolls < plan.programPolls) {
        const int64_t length = std::max<int64_t>(run.length, 1);
        const int64_t k = plan.programPolls < 0 ? 0 : n - plan.erasePolls;
        const int64_t parts = plan.programPolls < 0 ? 2 : int64_t(plan.programPolls) + 1;
        // The bytes remaining fall in equal steps and stay above 0, since 0 means done. Length
        // 1000 with erasePolls 1 and programPolls 3 answers kErasing, 750, 500, 250, then 0. An
        // endless program phase stays at half the length.
        status = int32_t(std::max<int64_t>(1, length - (k + 1) * length / parts));
    } else {
        CopyRun(run);
    }
    reply = Le32(status);
    return UsbTransferStatus::Completed;
}

void SimulatedModulonFirmware::CopyRun(StagedRun& run)
{
    if (run.copied) {
        return;
    }
    // The copy happens once, so further status reads after the end do not carry later changes of
    // the staging RAM into the target. The source is read now, not at the commit, so it must stay
    // intact until the status reaches 0.
    run.copied = true;
    const QByteArray bytes = mSpace.Read(run.source, int(run.length));
    if (run.subCommand == 0x11) {
        // Overwrites the target even inside a flash region, with no AND and no unlock check.
        mSpace.Write(run.target, bytes, false);
    } else {
        mRunTargets[run.subCommand].Write(run.target, bytes, false);
    }
}

void SimulatedModulonFirmware::TakePageBytesLocked(const QByteArray& bytes)
{
    // A marker is recognised only as a transfer of exactly 8 bytes. Page data of that size is
    // still taken as data unless its first word matches a marker.
    const bool marker = bytes.size() == 8;
    if (marker && Get32(bytes.constData()) == kPageStart) {
        // A start inside an open page counts that page as broken and drops its bytes.
        mBrokenFrames += mInPage ? 1 : 0;
        mInPage = true;
        mPageBytes.clear();
        return;
    }
    if (marker && mInPage && Get32(bytes.constData()) == kPageEnd) {
        // The page number comes high half first, each half little-endian: bytes 00 00 60 00 give
        // page 96. A page sent again replaces the earlier one.
        const uint32_t number = uint32_t(uint8_t(bytes[4])) << 16 | uint32_t(uint8_t(bytes[5])) << 24 |
                                uint32_t(uint8_t(bytes[6])) | uint32_t(uint8_t(bytes[7])) << 8;
        mPages[number] = mPageBytes;
        mInPage = false;
        return;
    }
    if (mInPage) {
        mPageBytes.append(bytes);
    } else {
        // Data or an end marker outside a page is not stored; each such transfer counts as a
        // broken frame, which fails the device's own image check.
        ++mBrokenFrames;
    }
}
