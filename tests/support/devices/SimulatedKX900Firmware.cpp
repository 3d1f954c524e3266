/*
 * Answers the control requests a host uses to update firmware, working on byte arrays in place of
 * hardware. FirmwareControl() is the entry: it claims a request or hands it back, applies injected
 * faults, then passes reads to FirmwareIn() and writes to FirmwareOut(), which sends a copy on to
 * CopyToStore(). Flash takes writes and erases only after an unlock, while staging RAM needs none.
 * A copy also arms a countdown that later version requests use up. The setters and getters take
 * the device lock; the request handlers share their members but do not take it themselves.
 */
#include "support/devices/SimulatedKX900.h"

#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>

// The firmware side of the universal interface: staging RAM with its allocator, the program flash, the
// copy of a staged image into the configuration store, the flash unlock and the restart.

namespace {

constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVersionRequest = 0xF2;
constexpr uint8_t kMemoryRequest = 0xA0;
constexpr uint8_t kCopyRequest = 0xA2;
constexpr uint8_t kAllocateRequest = 0xA3; // IN allocates, OUT unlocks the flash
constexpr uint8_t kRestartRequest = 0xA5;
constexpr uint8_t kEraseRequest = 0xA6;
constexpr uint16_t kFlashUnlock = 2;
// Staging RAM beyond this is not there.
constexpr uint32_t kRamSize = 0x01000000;

// Does no bounds check, so four bytes from `at` on must exist. Callers check the payload size
// first or pad to a multiple of four.
uint32_t Le32At(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// The sum is made in 64 bits so that a large length cannot wrap around and pass. With length 0
// only the start address is tested.
bool InRam(uint32_t address, int64_t length)
{
    return address >= SimulatedKX900::kBufferBase &&
           int64_t(address - SimulatedKX900::kBufferBase) + length <= int64_t(kRamSize);
}

} // namespace

QByteArray SimulatedKX900::DeviceMemory(uint32_t address, int length) const
{
    QMutexLocker lock(&DeviceLock());
    if (address < kBufferBase) {
        return QByteArray();
    }
    // RAM is stored only up to the furthest byte written, so the result can be shorter than
    // `length`.
    return mDeviceMemory.mid(int(address - kBufferBase), length);
}

QVector<std::pair<uint32_t, uint32_t>> SimulatedKX900::Erased() const
{
    QMutexLocker lock(&DeviceLock());
    return mErased;
}

QByteArray SimulatedKX900::StoredImage() const
{
    QMutexLocker lock(&DeviceLock());
    return mStoredImage;
}

QVector<int> SimulatedKX900::FinishCodes() const
{
    QMutexLocker lock(&DeviceLock());
    return mFinishCodes;
}

uint32_t SimulatedKX900::UniqueId() const
{
    QMutexLocker lock(&DeviceLock());
    return Le32At(mUniqueId, 0);
}

uint16_t SimulatedKX900::FlashUnlockCode() const
{
    QMutexLocker lock(&DeviceLock());
    return mFlashUnlockCode;
}

QByteArray SimulatedKX900::Flash(uint32_t address, int length) const
{
    QMutexLocker lock(&DeviceLock());
    if (!InFlash(address, length)) {
        return QByteArray();
    }
    // A const method cannot create the array through FlashLocked(), so untouched flash is answered
    // with the zeros it would hold.
    if (mFlash.isEmpty()) {
        return QByteArray(length, '\0');
    }
    return mFlash.mid(int(address - kFlashBase), length);
}

QVector<uint32_t> SimulatedKX900::Allocations() const
{
    QMutexLocker lock(&DeviceLock());
    return mAllocations;
}

void SimulatedKX900::SetNextBufferAddress(uint32_t address)
{
    QMutexLocker lock(&DeviceLock());
    mNextBuffer = address;
}

void SimulatedKX900::FailFirmwareRequest(bool in, uint8_t request, uint32_t address, int times)
{
    QMutexLocker lock(&DeviceLock());
    // For the allocate request the address is the size asked for: to stall an allocation of 0x1000
    // bytes, pass 0x1000 here. A second call with the same key replaces the count.
    mFaults[{in, request, address}] = times;
}

void SimulatedKX900::CorruptFlashReads(uint32_t address, int times)
{
    QMutexLocker lock(&DeviceLock());
    // Matches the start address of a read exactly; a read that merely covers this address is not
    // altered.
    mCorruptReads[address] = times;
}

void SimulatedKX900::SetStoreBusyPolls(int polls)
{
    QMutexLocker lock(&DeviceLock());
    // Takes effect with the next copy, which loads it into the countdown.
    mStoreBusyPolls = polls;
}

void SimulatedKX900::DropCopyAnswer(bool drop)
{
    QMutexLocker lock(&DeviceLock());
    mDropCopyAnswer = drop;
}

bool SimulatedKX900::InFlash(uint32_t address, int64_t length)
{
    // The end is exclusive: 4 bytes at 0x9D0FFFFC end at offset 0x100000 and still fit, 5 bytes do
    // not.
    return address >= kFlashBase && length >= 0 &&
           int64_t(address - kFlashBase) + length <= int64_t(kFlashSize);
}

QByteArray& SimulatedKX900::FlashLocked()
{
    if (mFlash.isEmpty()) {
        mFlash = QByteArray(int(kFlashSize), '\0');
    }
    return mFlash;
}

// Returns whether the request was dealt with here; `*status` is set only when it returns true.
bool SimulatedKX900::FirmwareControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                     uint8_t* data, int length, int* actual, UsbTransferStatus* status)
{
    const bool in = requestType == kVendorIn;
    if (!in && requestType != kVendorOut) {
        return false;
    }
    // Version requests leave in this branch, so they never reach the fault table below.
    if (in && request == kVersionRequest) {
        // Busy writing the store: the version request goes unanswered; otherwise the usual answer.
        if (mBusyPollsLeft == 0) {
            return false;
        }
        --mBusyPollsLeft;
        *status = UsbTransferStatus::Stalled;
        return true;
    }
    const bool firmware = request == kMemoryRequest || request == kCopyRequest ||
                          request == kAllocateRequest || request == kRestartRequest ||
                          request == kEraseRequest;
    if (!firmware) {
        return false;
    }
    // The index is the high half: index 0x9D00 with value 0x0100 gives 0x9D000100.
    const uint32_t address = uint32_t(index) << 16 | value;
    const auto fault = mFaults.find({in, request, address});
    if (fault != mFaults.end() && fault->second != 0) {
        // A negative count is not reduced and so stalls for good; a positive one runs down to 0,
        // which lets requests through again.
        if (fault->second > 0) {
            --fault->second;
        }
        *status = UsbTransferStatus::Stalled;
        return true;
    }
    if (in) {
        *status = FirmwareIn(request, address, data, length, actual);
        return true;
    }
    *status =
        FirmwareOut(request, address, QByteArray(reinterpret_cast<const char*>(data), data ? length : 0));
    if (*status == UsbTransferStatus::Completed && actual != nullptr) {
        *actual = length;
    }
    return true;
}

UsbTransferStatus SimulatedKX900::FirmwareIn(uint8_t request, uint32_t address, uint8_t* data, int length,
                                             int* actual)
{
    QByteArray reply;
    if (request == kAllocateRequest) {
        // The index and value carry the size asked for.
        reply.resize(4);
        // Hands out the current address and moves on by the size: 0x1000 bytes asked at 0x20000000
        // return that address and leave 0x20001000 for the next call. Nothing is rounded or freed.
        qToLittleEndian<quint32>(mNextBuffer, reply.data());
        mNextBuffer += address;
        mAllocations.push_back(address);
    } else if (request == kMemoryRequest && InFlash(address, length)) {
        reply = FlashLocked().mid(int(address - kFlashBase), length);
        auto corrupt = mCorruptReads.find(address);
        if (corrupt != mCorruptReads.end() && corrupt->second > 0 && !reply.isEmpty()) {
            // Only the reply is changed, not the flash, so reading again after the count runs out
            // gives the true bytes.
            --corrupt->second;
            reply[0] = char(reply[0] ^ 0x01);
        }
    } else if (request == kMemoryRequest && InRam(address, 0)) {
        reply = mDeviceMemory.mid(int(address - kBufferBase), length);
    } else if (request == kMemoryRequest && address == kUniqueIdAddress) {
        // A memory read that fits none of these areas completes with no bytes; only the other
        // request codes stall.
        reply = mUniqueId;
    } else if (request != kMemoryRequest) {
        return UsbTransferStatus::Stalled;
    }
    const int count = std::min(length, int(reply.size()));
    std::copy(reply.constBegin(), reply.constBegin() + count, data);
    if (actual != nullptr) {
        *actual = count;
    }
    return UsbTransferStatus::Completed;
}

UsbTransferStatus SimulatedKX900::FirmwareOut(uint8_t request, uint32_t address, const QByteArray& data)
{
    switch (request) {
    case kMemoryRequest: {
        if (InFlash(address, data.size())) {
            if (mFlashUnlockCode != kFlashUnlock) {
                return UsbTransferStatus::Stalled;
            }
            // Flash cells only go from 1 to 0 until erased.
            QByteArray& flash = FlashLocked();
            const int at = int(address - kFlashBase);
            // Writing 0x5A over 0xFF gives 0x5A, and 0xA5 over that gives 0x00. Flash that was
            // never erased holds zeros and stays zero.
            for (int i = 0; i < data.size(); ++i) {
                flash[at + i] = char(flash[at + i] & data[i]);
            }
            return UsbTransferStatus::Completed;
        }
        // Only a write of the full word is taken, which keeps the read in UniqueId() within
        // bounds.
        if (address == kUniqueIdAddress && data.size() == mUniqueId.size()) {
            mUniqueId = data;
            return UsbTransferStatus::Completed;
        }
        if (!InRam(address, data.size())) {
            return UsbTransferStatus::Stalled;
        }
        const int at = int(address - kBufferBase);
        if (mDeviceMemory.size() < at + data.size()) {
            mDeviceMemory.resize(at + data.size());
        }
        mDeviceMemory.replace(at, data.size(), data);
        return UsbTransferStatus::Completed;
    }
    case kAllocateRequest:
        // Any code is stored, so sending one other than 2 locks the flash again.
        mFlashUnlockCode = uint16_t(address & 0xFFFF);
        return UsbTransferStatus::Completed;
    case kEraseRequest: {
        if (data.size() != 4) {
            return UsbTransferStatus::Stalled;
        }
        const uint32_t length = Le32At(data, 0);
        if (InFlash(address, length)) {
            if (mFlashUnlockCode != kFlashUnlock) {
                return UsbTransferStatus::Stalled;
            }
            FlashLocked().replace(int(address - kFlashBase), int(length),
                                  QByteArray(int(length), char(0xFF)));
        }
        // Ranges outside the flash are logged too and need no unlock; a refused erase is not
        // logged.
        mErased.push_back({address, length});
        return UsbTransferStatus::Completed;
    }
    case kCopyRequest:
        return CopyToStore(data);
    case kRestartRequest:
        mFinishCodes.push_back(int(address & 0xFFFF));
        return UsbTransferStatus::Completed;
    default:
        return UsbTransferStatus::Stalled;
    }
}

// Stores the staged image when its checksum word matches, then stays busy for the polls it was given.
UsbTransferStatus SimulatedKX900::CopyToStore(const QByteArray& data)
{
    if (data.size() != 16) {
        return UsbTransferStatus::Stalled;
    }
    // The buffer address is at byte 0, the length at 8 and the checksum at 12.
    const uint32_t buffer = Le32At(data, 0);
    const uint32_t length = Le32At(data, 8);
    QByteArray image;
    if (InRam(buffer, length)) {
        image = mDeviceMemory.mid(int(buffer - kBufferBase), int(length));
    }
    QByteArray padded = image;
    // Fills up to whole words: 10 bytes get 2 zeros, 12 bytes get none.
    padded.append(QByteArray((4 - padded.size() % 4) % 4, '\0'));
    uint32_t sum = 0;
    for (int at = 0; at < padded.size(); at += 4) {
        sum += Le32At(padded, at);
    }
    // The checksum is the inverted 32-bit sum: words 1 and 2 add up to 3 and need 0xFFFFFFFC. The
    // size test rejects an image that was staged only in part. A mismatch does not change the
    // status the host gets.
    mStoredImage = (uint32_t(image.size()) == length && ~sum == Le32At(data, 12)) ? image : QByteArray();
    mBusyPollsLeft = mStoreBusyPolls;
    return mDropCopyAnswer ? UsbTransferStatus::Stalled : UsbTransferStatus::Completed;
}
