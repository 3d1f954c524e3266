/*
 * Drives the device through vendor requests on a UsbDriver that can be swapped at run time, and
 * collects its sample stream. StartSampling raises the run number and wakes a receive thread,
 * whose SampleLoop moves blocks from the pipe into a FIFO that ReadSampleData empties.
 * StopSampling gives that thread time to read the pipe dry, then clears the FIFO. One mutex guards
 * waking and stopping, one the FIFO, and one is held during a stream read so that SetUsbDriver can
 * wait for it. Other methods read sensors and calibration, update firmware and encode register
 * values.
 */
#include "drivers/kx900/KX900Driver.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/ble/BleUsbDriver.h"

#include <QDeadlineTimer>
#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

constexpr uint8_t kFirmwareVersionRequest = 0xF2;
constexpr uint8_t kResetSamplingRequest = 0x60;
constexpr uint8_t kRegisterRequest = 0x61;
constexpr uint8_t kBatchRequest = 0x62;
constexpr uint8_t kScanListRequest = 0x65;
constexpr uint8_t kCalibrationRequest = 0x66;
constexpr uint8_t kRearPanelRequest = 0x67;
constexpr uint8_t kSampleRequest = 0x21;
constexpr uint8_t kSensorIdRequest = 0x01;
constexpr uint8_t kPortValueRequest = 0x02;
constexpr uint8_t kStartRequest = 0x82;
constexpr uint8_t kStopRequest = 0x83;
constexpr uint8_t kSensorMemoryRequest = 0xC6;
constexpr uint8_t kDeviceMemoryRequest = 0xA0;
constexpr uint8_t kCalibrationBlockRequest = 0xA1;
constexpr uint8_t kCopyImageRequest = 0xA2;
constexpr uint8_t kAllocateRequest = 0xA3; // IN allocates, OUT unlocks the flash
constexpr uint8_t kFinishUpdateRequest = 0xA5;
constexpr uint8_t kEraseRequest = 0xA6;
constexpr uint8_t kTunnelStreamRequest = 8;
constexpr uint16_t kCalibrationBlockValue = 0xF000;
constexpr uint16_t kCalibrationBlockIndex = 0xD41F;
constexpr uint16_t kTunnelledProductId = 14;
constexpr uint16_t kNoAccessory = 0xFFFF;

constexpr int kIdleWaitMs = 5000;
constexpr int kStopWaitMs = 1000;
constexpr int kTunnelEmptyWaitMs = 100;
// Room kept free in the FIFO: a read that would reach it is dropped as an overflow.
constexpr int kFifoMargin = 20;
constexpr int kStableRounds = 10;
constexpr int kStableRepeats = 3;
constexpr int kStableFailures = 4;
constexpr unsigned long kStableReadWaitMs = 50;
constexpr unsigned long kThreadNudgeMs = 100;
constexpr int kStopLogMs = 5000;

void PutLe32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = uint8_t(value >> (8 * i));
    }
}

uint32_t GetLe32(const uint8_t* in)
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

uint16_t Low16(uint32_t value)
{
    return uint16_t(value & 0xFFFF);
}

uint16_t High16(uint32_t value)
{
    return uint16_t(value >> 16);
}

// A short reply still returns true, so a caller that needs all the bytes must compare count with
// length. On failure count is 0, and it is never above length, whatever the driver reports.
bool SizedRequestIn(UsbDriver& driver, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                    int length, int* count)
{
    if (length < 0 || (buffer == nullptr && length > 0)) {
        return false;
    }
    int actual = 0;
    const bool ok = driver.VendorRequestIn(request, value, index, buffer, length, &actual);
    if (count != nullptr) {
        *count = ok ? std::clamp(actual, 0, length) : 0;
    }
    return ok;
}

} // namespace

void KX900Thread::run()
{
    mDriver->SampleLoop();
}

KX900Driver::KX900Driver()
    : mDriver(&UsbDriver::GetNullDriver()), mThread(this),
      mReadBuffer(std::make_unique<uint8_t[]>(kReadBytes))
{
    mFifo.Clear();
    mThread.start(QThread::InheritPriority);
}

// The thread may sit in a read that only the device can end: that read is aborted until the thread has
// seen the stop flag, so the thread never outlives the driver.
KX900Driver::~KX900Driver()
{
    mStopThread = true;
    QDeadlineTimer logDue(kStopLogMs);
    while (mThread.isRunning()) {
        Wake();
        FreeBlockedRead(mDriver.load());
        // An abort may come just before the thread starts another read, so each round of 100 ms
        // aborts again until the thread has ended.
        if (mThread.wait(kThreadNudgeMs)) {
            break;
        }
        if (logDue.hasExpired()) {
            qDebug() << "KX900 receive thread has not ended; still waiting";
            logDue.setRemainingTime(kStopLogMs);
        }
    }
}

// The abort goes to the same driver that ReadStream picks for the bulk read; sent to the other
// one, it would leave that read blocked.
void KX900Driver::FreeBlockedRead(UsbDriver* driver)
{
    UsbDriver* stream = driver->GetStreamDriver();
    (stream != nullptr ? stream : driver)->AbortPipe(kStreamPipe);
}

void KX900Driver::Wake()
{
    QMutexLocker locker(&mWakeMutex);
    mWakePending = true;
    mWakeCondition.wakeAll();
}

bool KX900Driver::SetUsbDriver(UsbDriver* driver)
{
    // A null argument is replaced by the null driver, with which the constructor also starts, so
    // mDriver can be used without a null test.
    UsbDriver* next = driver != nullptr ? driver : &UsbDriver::GetNullDriver();
    UsbDriver* previous = mDriver.exchange(next);
    if (previous == next) {
        return true;
    }
    // The receive thread takes the pointer under mReadMutex: once the lock is ours no read of the old
    // driver is running, and the caller may let it go.
    while (!mReadMutex.tryLock(int(kThreadNudgeMs))) {
        FreeBlockedRead(previous);
    }
    mReadMutex.unlock();
    return true;
}

UsbDriver* KX900Driver::GetUsbDriver() const
{
    UsbDriver* driver = mDriver.load();
    return driver == &UsbDriver::GetNullDriver() ? nullptr : driver;
}

// ---- Identity and sampling ----

bool KX900Driver::GetFirmwareVersion(int* major, int* minor, int* build)
{
    uint8_t reply[3] = {};
    int count = 0;
    const bool ok = SizedRequestIn(Driver(), kFirmwareVersionRequest, 0, 0, reply, 3, &count);
    int* parts[3] = {major, minor, build};
    for (int i = 0; i < 3; ++i) {
        if (parts[i] != nullptr) {
            *parts[i] = i < count ? int(int8_t(reply[i])) : 0;
        }
    }
    return ok;
}

bool KX900Driver::ResetSampling()
{
    return Driver().VendorRequestOut(kResetSamplingRequest, 0, 0, nullptr, 0);
}

bool KX900Driver::StartSampling(uint16_t startValue)
{
    UsbDriver& driver = Driver();
    UsbDriver* stream = driver.GetStreamDriver();
    (stream != nullptr ? stream : &driver)->ResetPipe(kStreamPipe);
    // A read of the previous run that ends after this point changes nothing of the new one.
    ++mRun;
    {
        // SampleLoop compares mRun again under this mutex. A block of the old run is therefore
        // either stored before Clear and wiped, or seen as stale and dropped. Clearing before
        // raising mRun would let one slip in.
        QMutexLocker locker(&mFifoMutex);
        mFifo.Clear();
    }
    driver.VendorRequestOut(kStartRequest, startValue, 0, nullptr, 0);
    // The flags change under the mutex that the loop holds while it ends a run, so a late read
    // can't switch off the new stream. mWakePending spares the thread the rest of an idle wait of
    // up to 5 s.
    QMutexLocker locker(&mWakeMutex);
    mOverflow = false;
    mReadError = false;
    mStreaming = true;
    mWakePending = true;
    mWakeCondition.wakeAll();
    return true;
}

bool KX900Driver::StopSampling()
{
    Driver().VendorRequestOut(kStopRequest, 0, 0, nullptr, 0);
    if (mStreaming.load()) {
        QMutexLocker locker(&mWakeMutex);
        // The thread goes on reading until a read brings nothing, then clears mStreaming and
        // signals. A failed read counts as empty too. Waiting releases mWakeMutex, which the
        // thread needs for this, and lasts about 1 s at most.
        mStopWhenEmpty = true;
        mWakePending = true;
        mWakeCondition.wakeAll();
        QDeadlineTimer deadline(kStopWaitMs);
        while (mStreaming.load() && !deadline.hasExpired()) {
            mStoppedCondition.wait(&mWakeMutex, deadline);
        }
        mStopWhenEmpty = false;
    }
    QMutexLocker locker(&mFifoMutex);
    mFifo.Clear();
    return true;
}

bool KX900Driver::ReadSampleData(uint8_t* buffer, int length, int* count)
{
    int taken = 0;
    if (buffer != nullptr && length > 0) {
        QMutexLocker locker(&mFifoMutex);
        mFifo.Read(buffer, length, &taken, 1);
    }
    if (count != nullptr) {
        *count = taken;
    }
    return taken > 0 || mStreaming.load();
}

int KX900Driver::AvailableSampleBytes()
{
    QMutexLocker locker(&mFifoMutex);
    return mFifo.Count();
}

bool KX900Driver::SetRegister(uint16_t reg, uint16_t channel, uint32_t value)
{
    // In batch mode a write queues two words, and true means only that it was queued: register 3,
    // channel 2, value 7 becomes 0x00030002 and 7.
    if (mBatchMode) {
        mBatch.push_back(uint32_t(reg) << 16 | channel);
        mBatch.push_back(value);
        return true;
    }
    // Writes left over from a batch go out first, so the device gets them in the order of the
    // calls.
    if (!mBatch.empty()) {
        FlushBatch();
    }
    uint8_t data[4];
    PutLe32(data, value);
    return Driver().VendorRequestOut(kRegisterRequest, channel, reg, data, 4);
}

bool KX900Driver::FlushBatch()
{
    if (mBatch.empty()) {
        return true;
    }
    std::vector<uint8_t> data(mBatch.size() * 4);
    for (size_t i = 0; i < mBatch.size(); ++i) {
        PutLe32(&data[i * 4], mBatch[i]);
    }
    // The queue is emptied before the send, so a failed batch is not repeated. Three register
    // writes make six words, or 24 bytes.
    mBatch.clear();
    return Driver().VendorRequestOut(kBatchRequest, 0, 0, data.data(), int(data.size()));
}

uint32_t KX900Driver::ReadRegister(uint16_t reg, uint16_t channel)
{
    uint8_t reply[4] = {};
    int count = 0;
    if (!SizedRequestIn(Driver(), kRegisterRequest, channel, reg, reply, 4, &count) || count != 4) {
        return 0;
    }
    return GetLe32(reply);
}

bool KX900Driver::WriteScanList(const std::vector<uint8_t>& channels)
{
    return Driver().VendorRequestOut(kScanListRequest, 0, 0, channels.data(), int(channels.size()));
}

bool KX900Driver::ReadSample(uint16_t channel, uint8_t* buffer, int length, int* count)
{
    return SizedRequestIn(Driver(), kSampleRequest, channel, 0, buffer, length, count);
}

// ---- Sensors and accessories ----

template <typename Read> uint32_t KX900Driver::ReadStable(Read read)
{
    // A value is accepted after four equal reads: 5, 7, 7, 7, 7 returns 7 on the fifth. A
    // different value starts the count again, while a failed read leaves it alone. Failures add up
    // over the whole call, with waits of 100, 100 and 1000 ms, and the fourth gives up. A result
    // of 0 can mean that nothing settled within ten rounds or that the value really is 0.
    bool seen = false;
    uint32_t last = 0;
    int repeats = 0;
    int failures = 0;
    for (int round = 0; round < kStableRounds; ++round) {
        uint32_t value = 0;
        if (read(&value)) {
            if (seen && value == last) {
                if (++repeats >= kStableRepeats) {
                    return value;
                }
            } else {
                repeats = 0;
                last = value;
                seen = true;
            }
            QThread::msleep(kStableReadWaitMs);
            continue;
        }
        if (++failures >= kStableFailures) {
            return 0;
        }
        QThread::msleep(failures < 3 ? 100 : 1000);
    }
    return 0;
}

uint32_t KX900Driver::ReadStableSensorId(uint16_t channel)
{
    return ReadStable([&](uint32_t* value) {
        uint8_t reply[2] = {};
        int count = 0;
        // A short answer would leave a stale half in the id.
        if (!SizedRequestIn(Driver(), kSensorIdRequest, channel, 0, reply, 2, &count) || count != 2) {
            return false;
        }
        *value = uint32_t(reply[0]) | uint32_t(reply[1]) << 8;
        return true;
    });
}

bool KX900Driver::ReadDatasheetBytes(uint16_t channel, uint8_t* buffer, int length, int* count)
{
    return SizedRequestIn(Driver(), kSensorIdRequest, channel, 0, buffer, length, count);
}

bool KX900Driver::ReadMemory(uint16_t channel, uint8_t* buffer, int length, int* count)
{
    return SizedRequestIn(Driver(), kSensorMemoryRequest, channel, 0, buffer, length, count);
}

bool KX900Driver::WriteMemory(uint16_t channel, const uint8_t* data, int length)
{
    return Driver().VendorRequestOut(kSensorMemoryRequest, channel, 0, data, length);
}

bool KX900Driver::WritePortValue(uint16_t channel, uint16_t value)
{
    const uint8_t data[2] = {uint8_t(value & 0xFF), uint8_t(value >> 8)};
    return Driver().VendorRequestOut(kPortValueRequest, channel, 0, data, 2);
}

bool KX900Driver::ReadRearPanelIDOnce(uint16_t* id)
{
    // A serial-memory read of address 0, then filler.
    static const uint8_t command[7] = {0x03, 0, 0, 0, 0, 0, 0};
    // The write hands over the command and the read below fetches its answer, so the order
    // matters. The id sits in bytes 4 and 5, low byte first, hence the minimum of 6 bytes.
    if (!Driver().VendorRequestOut(kRearPanelRequest, 0, 0, command, 7)) {
        qDebug("ReadRearPanelID: Read request Failed");
        return false;
    }
    uint8_t reply[8] = {};
    int count = 0;
    if (!SizedRequestIn(Driver(), kRearPanelRequest, 0, 0, reply, 8, &count) || count < 6) {
        qDebug("ReadRearPanelID: Read response request Failed");
        return false;
    }
    *id = uint16_t(reply[4] | reply[5] << 8);
    return true;
}

int32_t KX900Driver::ReadRearPanelID()
{
    uint16_t id = 0;
    return ReadRearPanelIDOnce(&id) ? int32_t(id) : -1;
}

uint32_t KX900Driver::ReadStableRearPanelID()
{
    return ReadStable([&](uint32_t* value) {
        uint16_t id = 0;
        // The no-accessory id counts as a failed read, so when nothing is attached the call ends
        // with 0 after four tries and about 1.2 s of waiting.
        if (!ReadRearPanelIDOnce(&id) || id == kNoAccessory) {
            return false;
        }
        *value = id;
        return true;
    });
}

bool KX900Driver::ReadCalibration(uint8_t* record, int length)
{
    int count = 0;
    return SizedRequestIn(Driver(), kCalibrationRequest, 0, 0, record, length, &count) && count == length;
}

// The caller provides room for kCalibrationBlockBytes, and the contents are overwritten even when
// the result is false. Besides the full length, the first word must be the magic and the second
// the block's own size.
bool KX900Driver::ReadCalibrationBlock(uint8_t* block)
{
    if (block == nullptr) {
        return false;
    }
    std::fill(block, block + kCalibrationBlockBytes, 0);
    int count = 0;
    // A short block would pass zeros for the values it lacks.
    if (!SizedRequestIn(Driver(), kCalibrationBlockRequest, kCalibrationBlockValue, kCalibrationBlockIndex,
                        block, kCalibrationBlockBytes, &count) ||
        count != kCalibrationBlockBytes) {
        return false;
    }
    return GetLe32(block) == kCalibrationMagic && GetLe32(block + 4) == uint32_t(kCalibrationBlockBytes);
}

// ---- Firmware update ----

bool KX900Driver::ReadDeviceMemory(uint32_t address, uint8_t* buffer, int length, int* count)
{
    // The address travels in the two setup fields: 0x20001234 gives value 0x1234 and index 0x2000.
    return SizedRequestIn(Driver(), kDeviceMemoryRequest, Low16(address), High16(address), buffer, length,
                          count);
}

bool KX900Driver::WriteDeviceMemory(uint32_t address, const uint8_t* data, int length)
{
    return Driver().VendorRequestOut(kDeviceMemoryRequest, Low16(address), High16(address), data, length);
}

uint32_t KX900Driver::AllocateDeviceBuffer(uint32_t size)
{
    uint8_t reply[4] = {};
    int count = 0;
    if (!SizedRequestIn(Driver(), kAllocateRequest, Low16(size), High16(size), reply, 4, &count) ||
        count != 4) {
        return 0;
    }
    return GetLe32(reply);
}

bool KX900Driver::SetFlashUnlock(uint16_t code)
{
    return Driver().VendorRequestOut(kAllocateRequest, code, 0, nullptr, 0);
}

bool KX900Driver::EraseDeviceRange(uint32_t address, uint32_t length)
{
    uint8_t data[4];
    PutLe32(data, length);
    return Driver().VendorRequestOut(kEraseRequest, Low16(address), High16(address), data, 4);
}

// Adds the image as little-endian words, wrapping at 32 bits and filling a short last word with
// zeros, then inverts the sum. Bytes 01 00 00 00 02 make the words 1 and 2, the sum 3 and the
// result 0xFFFFFFFC.
uint32_t KX900Driver::ImageChecksumComplement(const uint8_t* image, uint32_t length)
{
    uint32_t sum = 0;
    for (uint32_t at = 0; at < length; at += 4) {
        uint8_t word[4] = {};
        std::copy(image + at, image + std::min(length, at + 4), word);
        sum += GetLe32(word);
    }
    return ~sum;
}

bool KX900Driver::CopyImageToStore(uint32_t bufferAddress, const uint8_t* image, uint32_t length)
{
    if (image == nullptr && length > 0) {
        return false;
    }
    // The image bytes are not sent here; they serve only for the checksum. The request carries the
    // buffer address, a zero word, the length and the complement.
    uint8_t data[16];
    PutLe32(data, bufferAddress);
    PutLe32(data + 4, 0);
    PutLe32(data + 8, length);
    PutLe32(data + 12, ImageChecksumComplement(image, length));
    return Driver().VendorRequestOut(kCopyImageRequest, 0, 0, data, 16);
}

bool KX900Driver::FinishUpdate(int code)
{
    return Driver().VendorRequestOut(kFinishUpdateRequest, uint16_t(code & 0xFF), 0, nullptr, 0);
}

// ---- Register encodings ----

uint32_t KX900Driver::PhaseRegisterValue(int64_t millidegrees)
{
    // The phase is negated and brought into one turn. The % operator keeps the sign of a negative
    // number, so a turn is added then. A full turn spans the 32-bit range: 90000 becomes 270000
    // and the register value 0xBFFFFFFF.
    int64_t turn = (-millidegrees) % 360000;
    if (turn < 0) {
        turn += 360000;
    }
    return uint32_t(double(turn) * 11930.46471);
}

uint32_t KX900Driver::DutyCycleRegisterValue(double percent)
{
    // The negated test also catches NaN. 50 percent gives 0x7FFFFFFF, and above 100 percent the
    // value is held at the 32-bit maximum, since a larger double could not be cast.
    if (!(percent > 0.0)) {
        return 0;
    }
    return uint32_t(std::min(percent * 42949672.95, 4294967295.0));
}

// ---- Receive loop ----

bool KX900Driver::ReadStream(UsbDriver* driver, int* count)
{
    int actual = 0;
    bool ok = false;
    // Only the Bluetooth LE tunnel hands the small model's stream out by request.
    if (driver->GetProductId() == kTunnelledProductId && dynamic_cast<BleUsbDriver*>(driver) != nullptr) {
        ok = driver->VendorRequestIn(kTunnelStreamRequest, 0, 0, mReadBuffer.get(), kReadBytes, &actual);
        if (ok && actual <= 0) {
            // An empty answer adds a pause of up to 100 ms before the next request, which Wake
            // cuts short. mWakeMutex is taken here with mReadMutex already held, so taking them in
            // the opposite order elsewhere could deadlock.
            QMutexLocker locker(&mWakeMutex);
            if (!mWakePending && !mStopThread.load()) {
                mWakeCondition.wait(&mWakeMutex, kTunnelEmptyWaitMs);
            }
        }
    } else {
        UsbDriver* stream = driver->GetStreamDriver();
        ok = (stream != nullptr ? stream : driver)
                 ->BulkRead(kStreamPipe, mReadBuffer.get(), kReadBytes, &actual);
    }
    *count = ok ? std::clamp(actual, 0, kReadBytes) : 0;
    return ok;
}

void KX900Driver::SampleLoop()
{
    while (!mStopThread.load()) {
        {
            QMutexLocker locker(&mWakeMutex);
            if (!mWakePending && !mStopThread.load()) {
                mWakeCondition.wait(&mWakeMutex, mStreaming.load() ? mWaitMs.load() : kIdleWaitMs);
            }
            mWakePending = false;
        }
        if (mStopThread.load() || !mStreaming.load()) {
            continue;
        }
        const int run = mRun.load();
        int count = 0;
        bool ok = false;
        {
            // The pointer is loaded inside the lock. Loaded earlier, it could still name the old
            // driver after SetUsbDriver has returned and the caller has let that driver go.
            QMutexLocker reading(&mReadMutex);
            ok = ReadStream(mDriver.load(), &count);
        }
        {
            QMutexLocker locker(&mWakeMutex);
            if (run != mRun.load()) {
                continue;
            }
            if (mStopWhenEmpty.load() && count == 0) {
                mStopWhenEmpty = false;
                mStreaming = false;
                mStoppedCondition.wakeAll();
            }
            if (!ok) {
                // A read freed on purpose by the destruction is no fault of the device.
                if (!mStopThread.load()) {
                    qDebug("Sample thread bulk read error\n");
                    mReadError = true;
                }
                mStreaming = false;
                continue;
            }
        }
        // After an overflow the loop keeps reading but throws the data away, until an empty read
        // ends the stream. mOverflow stays set until the next start.
        if (count == 0 || mOverflow.load()) {
            continue;
        }
        QMutexLocker locker(&mFifoMutex);
        if (run != mRun.load()) {
            continue;
        }
        // A block that would reach the margin is dropped whole rather than cut, and what was
        // stored before stays readable.
        if (mFifo.Count() + kFifoMargin + count >= kFifoCapacity) {
            mStopWhenEmpty = true;
            mOverflow = true;
        } else {
            mFifo.Write(mReadBuffer.get(), count);
        }
    }
}
