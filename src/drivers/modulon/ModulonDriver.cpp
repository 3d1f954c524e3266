/*
 * Talks to a wired sensor interface over USB: control operations become single vendor requests,
 * while a dedicated thread reads the bulk stream and sorts its bytes into one FIFO per channel.
 * Requests go out plainly until tunnel endpoints are known, then as header, optional data and
 * status over two bulk pipes. The FIFO set must be sized before a start, because its size decides
 * both the form of the start request and whether the stream is parsed as records or taken raw. A
 * start wakes the thread, a stop waits for it to acknowledge, and the consumer polls the FIFOs in
 * between. Atomic flags carry start, stop and error between the threads, while one mutex covers
 * FIFOs and parser state and another the wake-up handshake.
 */
#include "drivers/modulon/ModulonDriver.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/api/UsbDriver.h"

#include <QDeadlineTimer>
#include <QtEndian>
#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kTunnelQueryRequest = 0xF0;
// The same request serves the id poll, the datasheet header and the whole datasheet image; only
// the requested length (2, 8 or the full size) differs.
constexpr uint8_t kSensorInfoRequest = 0x01;
constexpr uint8_t kSampleRequest = 0x21;
constexpr uint8_t kConfigureRequest = 0x81;
constexpr uint8_t kStartRequest = 0x82;
constexpr uint8_t kStopRequest = 0x83;
constexpr uint8_t kHostControlRequest = 0x8A;
constexpr uint8_t kSensorBlockRequest = 0xC3;
constexpr uint8_t kMemoryRequest = 0xC6;
constexpr uint8_t kPresenceRequest = 0xEC;
constexpr uint8_t kStatusRequest = 0xF1;
constexpr uint8_t kDeviceInfoRequest = 0xF2;
constexpr uint8_t kServiceRequest = 0xFB;
constexpr uint16_t kBatteryIndex = 0x2500;

constexpr uint16_t kTunnelHeaderSignature = 0x1357;
constexpr uint16_t kTunnelStatusSignature = 0x2468;
constexpr uint8_t kRecordSignature = 0xC3;
// Appears where a record carries its channel number, so it has to be tested before the number is
// used to look up a FIFO.
constexpr int kDeviceOverflowChannel = 0xF0;
constexpr int kDeviceInfoBytes = 63;
constexpr int kStatusBytes = 16;
constexpr int kDrainBytes = 1000;
constexpr int kStreamingWaitMs = 10;
constexpr int kIdleWaitMs = 5000;
// Rounds the receive loop runs back to back after a start before it begins to wait between reads.
constexpr int kRoundsWithoutWait = 5;
// How long a stop or the destruction waits for the thread before it frees a blocked read again.
constexpr int kThreadNudgeMs = 100;
constexpr int kStopLogMs = 5000;

// Request tunnel sequence numbers: one counter per direction for the whole process.
std::atomic<uint16_t> sInSequence{0};
// Atomic because mRequestLock belongs to one driver object while these counters are shared by all
// of them; after 0xFFFF they wrap to 0.
std::atomic<uint16_t> sOutSequence{0};

} // namespace

void ModulonThread::run()
{
    mDriver->StreamLoop();
}

// The read buffer has to exist before the thread starts, since the first round may already read
// into it. Starting in the body rather than in the initialisers also means that every member the
// loop touches has been constructed.
ModulonDriver::ModulonDriver(bool startThread)
{
    mReadBuffer = std::make_unique<uint8_t[]>(kStreamReadBytes);
    if (startThread && !mThread.isRunning()) {
        mStopThread = false;
        mStopRequested = false;
        mThread.start(QThread::HighPriority);
    }
}

// The thread may sit in a read that only the device can end: that read is aborted until the thread has
// seen the stop flag, so the thread never outlives the driver.
ModulonDriver::~ModulonDriver()
{
    mStopThread = true;
    QDeadlineTimer logDue(kStopLogMs);
    while (mThread.isRunning()) {
        // The abort is repeated every 100 ms because the thread may pass its stop check and enter
        // a read just after an abort; the wake-up covers the other case, a thread in its idle wait
        // of up to 5 s.
        WakeThread();
        if (UsbDriver* driver = mDriver.load()) {
            UsbDriver* stream = driver->GetStreamDriver();
            (stream != nullptr ? stream : driver)->AbortPipe(kStreamPipe);
        }
        if (mThread.wait(kThreadNudgeMs)) {
            break;
        }
        if (logDue.hasExpired()) {
            qDebug() << "Modulon receive thread has not ended; still waiting";
            logDue.setRemainingTime(kStopLogMs);
        }
    }
    // The FIFOs go only after the thread has ended, as a round still running could be writing into
    // them.
    SetChannelCount(0);
}

// The receive thread loads this pointer once per round and keeps using that copy until the round
// ends, so an exchange during streaming would leave it reading through the old driver.
void ModulonDriver::SetUsbDriver(UsbDriver* driver)
{
    mDriver = driver;
}

void ModulonDriver::WakeThread()
{
    // The flag is set under the mutex together with the signal, so a wake that arrives while the
    // thread is busy is remembered and its next wait is skipped.
    QMutexLocker locker(&mWakeMutex);
    mWakePending = true;
    mWakeCondition.wakeAll();
}

// Lets a stop detect that it was called from the receive thread itself, which would otherwise wait
// for its own acknowledgement forever.
bool ModulonDriver::OnStreamThread() const
{
    return QThread::currentThread() == &mThread;
}

// ---- Transport ----

bool ModulonDriver::RequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length,
                              int* actual)
{
    UsbDriver* driver = mDriver.load();
    if (driver == nullptr || length < 0 || (buffer == nullptr && length > 0)) {
        return false;
    }
    // Held across the whole exchange, not just one transfer, and shared with RequestOut, so the
    // status read by one caller belongs to the header it sent.
    QMutexLocker locker(&mRequestLock);
    // The tunnel is used only once both pipes are known; a zero in either one keeps requests on
    // the plain control path.
    if (mTunnelOutPipe.load() == 0 || mTunnelInPipe.load() == 0) {
        return driver->VendorRequestIn(request, value, index, buffer, length, actual);
    }
    return TunnelIn(request, value, index, buffer, length, actual);
}

bool ModulonDriver::RequestOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                               int length)
{
    UsbDriver* driver = mDriver.load();
    if (driver == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    QMutexLocker locker(&mRequestLock);
    if (mTunnelOutPipe.load() == 0 || mTunnelInPipe.load() == 0) {
        return driver->VendorRequestOut(request, value, index, data, length);
    }
    return TunnelOut(request, value, index, data, length);
}

namespace {

// Builds the 12-byte request header, all fields little-endian. Request 0x21 for channel 3, reading
// 2 bytes with sequence 5, gives 57 13 05 00 80 21 00 00 03 00 02 00.
void TunnelHeader(uint8_t* header, uint16_t sequence, bool in, uint8_t request, uint16_t value,
                  uint16_t index, int length)
{
    qToLittleEndian<quint16>(kTunnelHeaderSignature, header);
    qToLittleEndian<quint16>(sequence, header + 2);
    header[4] = in ? 0x80 : 0x00;
    header[5] = request;
    qToLittleEndian<quint16>(value, header + 6);
    qToLittleEndian<quint16>(index, header + 8);
    qToLittleEndian<quint16>(uint16_t(length), header + 10);
}

} // namespace

// A short status is refused: its fields would be read from bytes that never came.
bool ModulonDriver::TunnelIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length,
                             int* actual)
{
    UsbDriver* driver = mDriver.load();
    const uint8_t out = mTunnelOutPipe.load();
    const uint8_t in = mTunnelInPipe.load();
    uint8_t header[12];
    TunnelHeader(header, sInSequence.fetch_add(1), true, request, value, index, std::min(length, 0xFFFF));
    int moved = 0;
    if (!driver->BulkWrite(out, header, sizeof header, &moved)) {
        return false;
    }
    uint8_t status[8] = {};
    moved = 0;
    if (!driver->BulkRead(in, status, sizeof status, &moved) || moved != int(sizeof status)) {
        return false;
    }
    // The status holds the signature at 0, the number of data bytes that follow at 4 and a result
    // at 6 that must be 0. An announced size above length is refused, because the read below would
    // run past the caller's buffer.
    const int announced = qFromLittleEndian<quint16>(status + 4);
    if (qFromLittleEndian<quint16>(status) != kTunnelStatusSignature ||
        qFromLittleEndian<quint16>(status + 6) != 0 || announced > length) {
        return false;
    }
    if (announced == 0) {
        return true;
    }
    return driver->BulkRead(in, buffer, announced, actual);
}

bool ModulonDriver::TunnelOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                              int length)
{
    UsbDriver* driver = mDriver.load();
    const uint8_t out = mTunnelOutPipe.load();
    const uint8_t in = mTunnelInPipe.load();
    // The header has only 16 bits for the length, so a larger write is refused before anything is
    // sent.
    if (length > 0xFFFF) {
        return false;
    }
    uint8_t header[12];
    TunnelHeader(header, sOutSequence.fetch_add(1), false, request, value, index, length);
    int moved = 0;
    bool written = driver->BulkWrite(out, header, sizeof header, &moved);
    if (length > 0 && data != nullptr) {
        written = driver->BulkWrite(out, data, length, &moved);
    }
    uint8_t status[8] = {};
    moved = 0;
    const bool read = driver->BulkRead(in, status, sizeof status, &moved) && moved == int(sizeof status);
    // An accepted write needs the full 8-byte status with the right signature and zeros at both 4
    // and 6; unlike a read, it expects no announced data.
    return written && read && qFromLittleEndian<quint16>(status) == kTunnelStatusSignature &&
           qFromLittleEndian<quint16>(status + 4) == 0 && qFromLittleEndian<quint16>(status + 6) == 0;
}

bool ModulonDriver::QueryTunnelEndpoints()
{
    uint8_t pipes[2] = {};
    int actual = 0;
    if (!RequestIn(kTunnelQueryRequest, 0, 0, pipes, 2, &actual) || actual < 2) {
        return false;
    }
    // Bit 7 of a USB endpoint address marks the IN direction, so the pair is usable only when
    // exactly one has it. The device may name them in either order: 81 02 and 02 81 both give 0x81
    // for reading and 0x02 for writing.
    if ((pipes[0] & 0x80) == (pipes[1] & 0x80)) {
        return false;
    }
    const bool firstIn = (pipes[0] & 0x80) != 0;
    mTunnelInPipe = firstIn ? pipes[0] : pipes[1];
    mTunnelOutPipe = firstIn ? pipes[1] : pipes[0];
    return true;
}

// ---- The measuring road ----

void ModulonDriver::SetChannelCount(int count)
{
    QMutexLocker locker(&mFifoMutex);
    mFifos.clear();
    for (int i = 0; i < std::max(count, 0); ++i) {
        mFifos.push_back(std::make_unique<ByteFifo>(kFifoCapacity));
    }
}

int ModulonDriver::GetChannelCount() const
{
    QMutexLocker locker(&mFifoMutex);
    return int(mFifos.size());
}

bool ModulonDriver::GetDeviceInfo(int* major, int* minor, uint8_t* buffer, int length, int which)
{
    uint8_t reply[kDeviceInfoBytes] = {};
    int actual = 0;
    const bool ok = RequestIn(kDeviceInfoRequest, uint16_t(which), 0, reply, kDeviceInfoBytes, &actual);
    if (!ok) {
        return false;
    }
    if (major != nullptr) {
        *major = int8_t(reply[0]);
    }
    if (minor != nullptr) {
        *minor = int8_t(reply[1]);
    }
    // The first two reply bytes are the signed version numbers and the rest is payload, so at
    // least 3 bytes must have come. A reply of 63 bytes into a 16-byte buffer copies 16, one of 10
    // bytes copies 8.
    if (buffer != nullptr && length > 0 && actual >= 3) {
        std::memcpy(buffer, reply + 2, size_t(std::min(actual - 2, length)));
    }
    return true;
}

// Only product id 8 gets the one-byte stop request. The drain also needs version 0.2 or later,
// compared as major * 256 + minor: 0.1 gives 1 and is left out, 0.2 gives 2 and 1.0 gives 256. If
// the version query fails, both numbers stay 0 and no drain is done.
bool ModulonDriver::ConfigureStopMode()
{
    mStopSendsByte = false;
    mDrainAfterStop = false;
    UsbDriver* driver = mDriver.load();
    if (driver != nullptr && driver->GetProductId() == 8) {
        int major = 0;
        int minor = 0;
        GetDeviceInfo(&major, &minor);
        mStopSendsByte = true;
        mDrainAfterStop = major * 256 + minor >= 2;
    }
    return true;
}

// Polls until the same id has been read four times running, the first reading plus three repeats,
// within ten rounds. A different id restarts the count, so 7 7 9 9 9 9 returns 9 on the sixth
// round.
uint32_t ModulonDriver::ReadStableSensorId(int channel)
{
    bool havePrevious = false;
    uint16_t previous = 0;
    int repeats = 0;
    int failures = 0;
    for (int round = 0; round < 10; ++round) {
        uint8_t reply[2] = {};
        int actual = 0;
        if (RequestIn(kSensorInfoRequest, 0, uint16_t(channel), reply, 2, &actual) && actual == 2) {
            const uint16_t id = qFromLittleEndian<quint16>(reply);
            if (havePrevious && id == previous) {
                if (++repeats == 3) {
                    return id;
                }
            } else if (havePrevious) {
                repeats = 0;
            }
            previous = id;
            havePrevious = true;
            QThread::msleep(50);
        } else {
            ++failures;
            // Failures are counted over the whole call and a good reading does not reset them. The
            // first two cost 100 ms each, the third 1 s, and the fourth gives up with 0.
            if (failures == 4) {
                return 0;
            }
            QThread::msleep(failures == 3 ? 1000 : 100);
        }
    }
    return 0;
}

bool ModulonDriver::ReadSensorDatasheet(int channel, QDomElement* element)
{
    if (element == nullptr) {
        return false;
    }
    int total = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint8_t header[8] = {};
        int actual = 0;
        if (!RequestIn(kSensorInfoRequest, 0, uint16_t(channel), header, 8, &actual) || actual < 8) {
            continue;
        }
        const int id = qFromLittleEndian<quint16>(header);
        const int maxSize = qFromLittleEndian<quint16>(header + 2);
        const int size = qFromLittleEndian<quint16>(header + 4);
        const int extended = qFromLittleEndian<quint16>(header + 6);
        // Garbled headers are retried, up to five times; the bounds also limit the allocation
        // below to at most 0x4000 bytes.
        if (id >= 1 && id <= 0x7000 && maxSize >= 4 && maxSize <= 0x2000 && size <= 0x2000 &&
            extended <= 0x2000) {
            // An extended part shorter than 4 bytes is not counted: size 200 with extended 3 reads
            // 200 bytes, with extended 40 it reads 240.
            total = size + (extended >= 4 ? extended : 0);
            break;
        }
    }
    ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    QByteArray image(total, '\0');
    for (int attempt = 0; attempt < 5; ++attempt) {
        int actual = 0;
        if (!RequestIn(kSensorInfoRequest, 0, uint16_t(channel), reinterpret_cast<uint8_t*>(image.data()),
                       total, &actual)) {
            continue;
        }
        // Only the bytes that really arrived go to the converter, so the zero padding of a short
        // read is not taken for datasheet content. A failed conversion leads to a fresh read.
        const QByteArray received = image.left(std::clamp(actual, 0, total));
        if (database != nullptr && database->ConvertRawDatasheet(QString(), received, *element)) {
            return true;
        }
    }
    return false;
}

bool ModulonDriver::ReadSample(int channel, uint8_t* buffer, int length, int* actual)
{
    return RequestIn(kSampleRequest, 0, uint16_t(channel), buffer, length, actual);
}

bool ModulonDriver::ConfigureChannel(int channel, uint16_t period, uint16_t sampleSize, bool reserved,
                                     bool sendReset, bool milliseconds, uint8_t reserved2)
{
    uint8_t block[8];
    qToLittleEndian<quint16>(period, block);
    qToLittleEndian<quint16>(sampleSize, block + 2);
    block[4] = reserved ? 1 : 0;
    block[5] = sendReset ? 1 : 0;
    block[6] = milliseconds ? 1 : 0;
    block[7] = reserved2;
    return RequestOut(kConfigureRequest, 0, uint16_t(channel), block, sizeof block);
}

bool ModulonDriver::StartStreaming(const std::vector<uint16_t>& entries)
{
    int channels = 0;
    {
        QMutexLocker locker(&mFifoMutex);
        for (auto& fifo : mFifos) {
            fifo->Clear();
        }
        // The parser keeps its place between reads, so a record cut off by the last stop would
        // otherwise swallow the start of the new stream.
        mCurrentChannel = 0;
        mParseState = 4;
        mRemaining = 0;
        channels = int(mFifos.size());
    }
    // With no channel sampled there is nothing to start and the call succeeds without streaming.
    // An empty list also ends here, which guarantees that entries.front() below has an element.
    if (std::all_of(entries.begin(), entries.end(), [](uint16_t e) { return e == kChannelNotSampled; })) {
        return true;
    }
    mStreamError = ModulonStreamError::None;
    if (UsbDriver* driver = mDriver.load()) {
        driver->ResetPipe(kStreamPipe);
    }
    bool ok = false;
    // A single channel's entry travels in the request value without data; several travel as a
    // block of one 16-bit word per FIFO. Missing entries count as not sampled and surplus ones are
    // dropped: three channels with entries 5 and 0xFFFF send 05 00 FF FF FF FF.
    if (channels <= 1) {
        ok = RequestOut(kStartRequest, entries.front(), 0, nullptr, 0);
    } else {
        std::vector<uint8_t> data(size_t(2 * channels));
        for (int i = 0; i < channels; ++i) {
            qToLittleEndian<quint16>(i < int(entries.size()) ? entries[size_t(i)] : kChannelNotSampled,
                                     data.data() + 2 * i);
        }
        ok = RequestOut(kStartRequest, 0, 0, data.data(), int(data.size()));
    }
    if (ok) {
        // The old stop request is cleared before streaming is switched on; in the other order the
        // thread could see both and end the new run at once.
        mStopRequested = false;
        mStreaming = true;
        mSkipWaits = kRoundsWithoutWait;
        WakeThread();
    }
    return ok;
}

// The stop waits until the receive thread has left its read, so the drain below and a later start see
// no reader of their own bytes; a read that the device does not end is aborted.
bool ModulonDriver::StopChannel(int channel, uint16_t value)
{
    mSkipWaits = 0;
    // Raised before the device is told to stop, so a read that fails as a result is recognised as
    // intended and not reported as a stream error. Whichever channel is named, the receive thread
    // ends reading for all of them.
    mStopRequested = true;
    WakeThread();
    const uint8_t zero = 0;
    const bool ok = mStopSendsByte
                        ? RequestOut(kStopRequest, uint16_t(value & 0x7FF), uint16_t(channel), &zero, 1)
                        : RequestOut(kStopRequest, uint16_t(value & 0x7FF), uint16_t(channel), nullptr, 0);
    // Without a running thread nobody would acknowledge, and on the receive thread the wait would
    // block itself; in both cases the request stays pending for the next round.
    if (mThread.isRunning() && !OnStreamThread()) {
        QMutexLocker locker(&mWakeMutex);
        // The round clears mStopRequested under the same mutex, so the acknowledgement cannot slip
        // between this test and the wait. The wait releases the mutex, which the thread needs to
        // proceed. If 100 ms pass without an answer, the thread is presumed stuck in its read and
        // the pipe is aborted.
        while (mStopRequested.load() && mThread.isRunning()) {
            mWakePending = true;
            mWakeCondition.wakeAll();
            if (!mStoppedCondition.wait(&mWakeMutex, kThreadNudgeMs) && mStopRequested.load()) {
                if (UsbDriver* driver = mDriver.load()) {
                    UsbDriver* stream = driver->GetStreamDriver();
                    (stream != nullptr ? stream : driver)->AbortPipe(kStreamPipe);
                }
            }
        }
    }
    if (mDrainAfterStop) {
        if (UsbDriver* driver = mDriver.load()) {
            std::vector<uint8_t> scratch(kDrainBytes);
            // Discards up to two reads of 1000 bytes that were still queued, so they do not turn
            // up at the head of the next run. The results are ignored, since finding nothing is
            // normal.
            for (int i = 0; i < 2; ++i) {
                int actual = 0;
                driver->BulkRead(kStreamPipe, scratch.data(), kDrainBytes, &actual);
            }
        }
    }
    return ok;
}

bool ModulonDriver::ReadChannelData(int channel, uint8_t* buffer, int max, int sampleSize, int* count)
{
    if (count != nullptr) {
        *count = 0;
    }
    QMutexLocker locker(&mFifoMutex);
    if (channel < 0 || channel >= int(mFifos.size()) || !mFifos[size_t(channel)]) {
        return false;
    }
    int taken = 0;
    mFifos[size_t(channel)]->Read(buffer, std::max(max, 0), &taken, std::max(sampleSize, 1));
    if (count != nullptr) {
        *count = taken;
    }
    // An empty FIFO during streaming is still success with a count of 0; callers must look at the
    // count and not take true to mean data.
    return taken > 0 || mStreaming.load();
}

bool ModulonDriver::ReadSensorPresence(uint32_t* mask)
{
    if (mask != nullptr) {
        *mask = 0;
    }
    uint8_t reply[4] = {};
    int actual = 0;
    // One byte is enough; the bytes that did not come stay 0. A reply of 05 alone gives the mask
    // 0x00000005.
    if (!RequestIn(kPresenceRequest, 0, 0, reply, 4, &actual) || actual < 1) {
        return false;
    }
    if (mask != nullptr) {
        *mask = uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 |
                uint32_t(reply[3]) << 24;
    }
    return true;
}

bool ModulonDriver::ReadChannelStatus(int channel, ModulonChannelStatus* status)
{
    uint8_t reply[kStatusBytes] = {};
    int actual = 0;
    if (!RequestIn(kStatusRequest, 0, uint16_t(channel), reply, kStatusBytes, &actual)) {
        return false;
    }
    if (status != nullptr) {
        status->state = int8_t(reply[0]);
        status->flag = reply[1];
        for (int i = 0; i < 4; ++i) {
            // Four signed little-endian words fill bytes 2 to 9, followed by the presence byte at
            // 10, three flags at 11 to 13 and one signed byte at 14.
            status->words[i] = int16_t(qFromLittleEndian<quint16>(reply + 2 + 2 * i));
        }
        status->sensorPresent = reply[10] != 0;
        std::copy(reply + 11, reply + 14, status->flags);
        status->extra = int8_t(reply[14]);
    }
    return true;
}

// A failed request and an absent sensor both return false, and a failure also clears the flag.
bool ModulonDriver::IsSensorPresent(int channel, bool* flag)
{
    ModulonChannelStatus status;
    const bool ok = ReadChannelStatus(channel, &status);
    if (flag != nullptr) {
        *flag = ok && status.flag != 0;
    }
    return ok && status.sensorPresent;
}

bool ModulonDriver::ReadSensorBlock(int channel, uint16_t command, uint8_t* buffer, int length, int* actual)
{
    return buffer != nullptr &&
           RequestIn(kSensorBlockRequest, command, uint16_t(channel), buffer, length, actual);
}

bool ModulonDriver::WriteSensorBlock(int channel, uint16_t command, const uint8_t* data, int length)
{
    return RequestOut(kSensorBlockRequest, command, uint16_t(channel), data, length);
}

bool ModulonDriver::ReadMemory(int channel, ModulonAddress address, uint8_t* buffer, int length, int* actual)
{
    // The index carries the bank in its high byte and the channel in its low byte: bank 2 on
    // channel 1 gives 0x0201. The channel is masked so that a larger number cannot spill into the
    // bank.
    return RequestIn(kMemoryRequest, address.value, uint16_t(address.bank << 8 | (channel & 0xFF)), buffer,
                     length, actual);
}

bool ModulonDriver::WriteMemory(int channel, ModulonAddress address, const uint8_t* data, int length)
{
    // RequestOut accepts a null pointer only with length 0, so both are normalised together for
    // the command form.
    return RequestOut(kMemoryRequest, address.value, uint16_t(address.bank << 8 | (channel & 0xFF)),
                      length > 0 ? data : nullptr, std::max(length, 0));
}

bool ModulonDriver::SetHostControl(bool on)
{
    // The switch is carried in the value of an IN request that transfers no data.
    return RequestIn(kHostControlRequest, on ? 1 : 0, 0, nullptr, 0, nullptr);
}

bool ModulonDriver::ReadBatteryStatus(uint32_t* level, bool* charging, bool* full)
{
    uint8_t reply[10] = {};
    int actual = 0;
    // All 10 bytes are required, because the charge bits sit in byte 8 and a short reply would
    // read as not charging and not full.
    if (!RequestIn(kServiceRequest, 0, kBatteryIndex, reply, 10, &actual) || actual != 10) {
        return false;
    }
    if (level != nullptr) {
        *level = qFromLittleEndian<quint16>(reply);
    }
    if (charging != nullptr) {
        *charging = (reply[8] & 0x01) != 0;
    }
    if (full != nullptr) {
        *full = (reply[8] & 0x02) != 0;
    }
    return true;
}

// ---- Receive loop ----

void ModulonDriver::StreamLoop()
{
    while (!mStopThread.load()) {
        if (mSkipWaits.load() > 0) {
            --mSkipWaits;
        } else {
            QMutexLocker locker(&mWakeMutex);
            if (!mWakePending && !mStopThread.load()) {
                mWakeCondition.wait(&mWakeMutex, mStreaming.load() ? kStreamingWaitMs : kIdleWaitMs);
            }
            mWakePending = false;
        }
        // Tested again after the wait, since destruction wakes the thread and no further read
        // should begin then.
        if (mStopThread.load()) {
            break;
        }
        RunStreamRound();
    }
}

void ModulonDriver::RunStreamRound()
{
    // The stop is taken at the start of a round, when the previous read has returned. Streaming
    // goes off before the request is cleared, so a caller released from its wait finds the stream
    // already ended.
    if (mStopRequested.load()) {
        mStreaming = false;
        QMutexLocker locker(&mWakeMutex);
        mStopRequested = false;
        mStoppedCondition.wakeAll();
    }
    UsbDriver* driver = mDriver.load();
    if (driver == nullptr || !mStreaming.load()) {
        return;
    }
    UsbDriver* stream = driver->GetStreamDriver();
    if (stream == nullptr) {
        stream = driver;
    }
    int actual = 0;
    // The read runs without mFifoMutex, so consumers can empty the FIFOs while the thread waits
    // for the device; the mutex is taken only to store the bytes.
    if (stream->BulkRead(kStreamPipe, mReadBuffer.get(), kStreamReadBytes, &actual)) {
        actual = std::clamp(actual, 0, kStreamReadBytes);
        QMutexLocker locker(&mFifoMutex);
        if (mFifos.size() == 1) {
            if (mFifos.front() && !mFifos.front()->Write(mReadBuffer.get(), actual)) {
                EndStream(ModulonStreamError::HostOverflow, "Modulon stream fifo overflow");
            }
        } else {
            ParseStream(mReadBuffer.get(), actual);
        }
        return;
    }
    // A read freed on purpose by a stop or the destruction is no fault of the device.
    if (mStopRequested.load() || mStopThread.load()) {
        return;
    }
    qDebug("Modulon stream read error");
    int channel = 0;
    {
        QMutexLocker locker(&mFifoMutex);
        // Only the channel number is copied under the lock, because the status request below is a
        // USB exchange that would hold up every consumer.
        channel = mCurrentChannel;
    }
    ModulonChannelStatus status;
    // The device is asked why the read failed: state 2 means its own FIFO overflowed, while
    // another state or a failed query is reported as a plain read failure.
    const bool overflowed = ReadChannelStatus(channel, &status) && status.state == 2;
    mStreamError = overflowed ? ModulonStreamError::DeviceOverflow : ModulonStreamError::ReadFailed;
    mStreaming = false;
    driver->ResetPipe(kStreamPipe);
}

void ModulonDriver::EndStream(ModulonStreamError::Enum error, const char* message)
{
    qDebug("%s", message);
    // The reason is stored before streaming goes off, so a consumer that sees the stream ended
    // also finds the cause.
    mStreamError = error;
    mStreaming = false;
}

// Called with mFifoMutex held. Records may be split anywhere: the state carries over between reads.
void ModulonDriver::ParseStream(const uint8_t* bytes, int length)
{
    int at = 0;
    while (at < length && mStreaming.load() && mStreamError.load() == ModulonStreamError::None) {
        // The state counts down through a record: 4 signature, 3 channel, 2 and 1 the length's low
        // and high byte, 0 payload. C3 02 04 00 followed by four bytes puts those four into
        // channel 2's FIFO.
        switch (mParseState) {
        case 4:
            if (bytes[at++] != kRecordSignature) {
                EndStream(ModulonStreamError::BadRecord, "Bad Modulon stream channel signature");
            }
            mParseState = 3;
            break;
        case 3:
            mCurrentChannel = bytes[at++];
            if (mCurrentChannel == kDeviceOverflowChannel) {
                EndStream(ModulonStreamError::DeviceOverflow, "Modulon Hardware FIFO overflow");
            } else if (mCurrentChannel < int(mFifos.size()) && mFifos[size_t(mCurrentChannel)]) {
                mParseState = 2;
            } else {
                EndStream(ModulonStreamError::BadRecord, "Bad Modulon stream channel number");
            }
            break;
        case 2:
            mRemaining = bytes[at++];
            mParseState = 1;
            break;
        case 1:
            // The length is little-endian, so 02 01 means 2 + 256 = 258 bytes. An empty record
            // goes straight back to waiting for a signature; state 0 would then have no payload to
            // consume.
            mRemaining += bytes[at++] * 256;
            mParseState = mRemaining == 0 ? 4 : 0;
            break;
        default: {
            // Takes what this read still holds of the payload: with 600 bytes due and 100 left,
            // 100 are stored and 500 remain for the next call, which resumes here. The channel was
            // checked when its number was parsed, and the FIFO set must not change while
            // streaming.
            const int count = std::min(mRemaining, length - at);
            int written = 0;
            const bool fitted = mFifos[size_t(mCurrentChannel)]->Write(bytes + at, count, &written);
            at += count;
            mRemaining -= count;
            if (mRemaining == 0) {
                mParseState = 4;
            }
            if (!fitted) {
                EndStream(ModulonStreamError::HostOverflow, "Modulon stream fifo overflow");
            }
            break;
        }
        }
    }
}
