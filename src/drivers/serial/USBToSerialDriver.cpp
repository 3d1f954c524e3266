/*
 * Turns a USB bridge into a serial port with a background reader. The data thread loops in run(),
 * copies bulk chunks into the FIFO and wakes a reader waiting in ReadData, while settings and
 * writes go from the caller's thread to the control driver. Atomics carry the flags between the
 * threads, and the FIFO has its own lock. mDataMutex is taken before mFifoLock and never the other
 * way round, as ReadData and NotifyReader count the FIFO while holding it. Data flow only with the
 * thread started and streaming switched on.
 */
#include "drivers/serial/USBToSerialDriver.h"

#include "drivers/api/UsbDriver.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <climits>

namespace {

constexpr uint8_t kBulkIn = 0x82;
constexpr uint8_t kBulkOut = 0x02;
constexpr int kReadChunk = 2048;
// Room always left in the FIFO.
constexpr int kFifoReserve = 10;
// The data thread naps only above this count, so after the eleventh empty or failed read in a row;
// one read with bytes sets the count back to 0.
constexpr int kIdleReads = 10;
constexpr int kIdleNapMs = 100;
constexpr int kStopLogMs = 5000;

constexpr uint8_t kEndRequest = 0x10;
constexpr uint8_t kBaudRequest = 0x11;
constexpr uint8_t kDivisorRequest = 0x12;
constexpr uint8_t kOptionRequest = 0x13;
constexpr uint8_t kFlowRequest = 0x16;
constexpr uint8_t kStatusRequest = 0x17;
constexpr uint8_t kLineFormatRequest = 0x18;
constexpr uint8_t kPurgeRequest = 0x19;
constexpr unsigned kBrgClock = 750000;
constexpr int kFlushPolls = 10;

} // namespace

USBToSerialDriver::USBToSerialDriver(bool startThread)
    : mControl(&UsbDriver::GetNullDriver()), mStream(&UsbDriver::GetNullDriver())
{
    if (startThread) {
        StartThread();
    }
}

USBToSerialDriver::~USBToSerialDriver()
{
    // run() works on this class's locks and FIFO, so it has to end before the members are
    // destroyed.
    StopThread();
}

bool USBToSerialDriver::SetUsbDriver(UsbDriver* driver)
{
    UsbDriver* control = driver != nullptr ? driver : &UsbDriver::GetNullDriver();
    UsbDriver* stream = control->GetStreamDriver();
    mStream = stream != nullptr ? stream : &UsbDriver::GetNullDriver();
    mControl = control;
    mStreaming = true;
    return true;
}

UsbDriver* USBToSerialDriver::GetUsbDriver() const
{
    UsbDriver* control = mControl;
    return control == &UsbDriver::GetNullDriver() ? nullptr : control;
}

bool USBToSerialDriver::StartThread()
{
    // The exchange lets just one of several callers start the thread; mRunning is true before
    // run() begins, so StopThread also waits for a thread still starting.
    if (!mRunning.exchange(true)) {
        start(QThread::HighPriority);
    }
    return true;
}

// A read blocked on the device is aborted, and the thread is waited for until it has ended: it never
// outlives the bridge.
bool USBToSerialDriver::StopThread()
{
    mStop = true;
    {
        // Taking the mutex closes the gap between a reader's test of mStop and its wait; without
        // it the wake could fall in between and the reader would sleep until its timeout.
        QMutexLocker locker(&mDataMutex);
        mDataCondition.wakeAll();
    }
    WakeIdle();
    Request(kEndRequest, 0);
    // The data thread can't wait for its own end, so a call from inside it only asks for the stop
    // and reports false.
    if (QThread::currentThread() == this) {
        return false;
    }
    QDeadlineTimer logDue(kStopLogMs);
    while (mRunning || isRunning()) {
        // The abort is repeated each round because the thread may enter a new read just after the
        // previous one.
        mStream.load()->AbortPipe(kBulkIn);
        if (wait(kIdleNapMs)) {
            break;
        }
        if (logDue.hasExpired()) {
            qDebug() << "UsbToSerial data thread has not ended; still waiting";
            logDue.setRemainingTime(kStopLogMs);
        }
    }
    return true;
}

void USBToSerialDriver::StartStreaming()
{
    mStreaming = true;
    WakeIdle();
}

void USBToSerialDriver::StopStreaming()
{
    mStreaming = false;
    Request(kEndRequest, 0);
}

void USBToSerialDriver::ClearReceiveBuffer()
{
    QMutexLocker locker(&mFifoLock);
    mFifo.Clear();
    mOverflow = false;
}

bool USBToSerialDriver::Request(uint8_t request, uint16_t value)
{
    return mControl.load()->VendorRequestOut(request, value, 0, nullptr, 0);
}

bool USBToSerialDriver::SetBaudRate(unsigned rate)
{
    qDebug("Set Baud Rate: %d", int(rate));
    return rate <= 0xFFFF && Request(kBaudRequest, uint16_t(rate));
}

bool USBToSerialDriver::SetBrgDivisor(unsigned divisor)
{
    qDebug("Set BRG Divisor: %d", int(divisor));
    return divisor <= 0xFFFF && Request(kDivisorRequest, uint16_t(divisor));
}

bool USBToSerialDriver::SetFlowControl(bool rts, bool cts)
{
    qDebug("Set Flow Control: RTS=%d, CTS=%d", rts ? 1 : 0, cts ? 1 : 0);
    return Request(kFlowRequest, uint16_t((rts ? 1 : 0) | (cts ? 2 : 0)));
}

bool USBToSerialDriver::SetLineFormat(unsigned dataBits, bool option0, bool option1)
{
    // Bits 0 and 1 carry the options and bit 2 means 8 data bits: 8 with option1 alone gives 2 + 4
    // = 6.
    return Request(kLineFormatRequest,
                   uint16_t((option0 ? 1 : 0) | (option1 ? 2 : 0) | (dataBits == 8 ? 4 : 0)));
}

bool USBToSerialDriver::Purge(bool rx, bool tx)
{
    return Request(kPurgeRequest, uint16_t((rx ? 1 : 0) | (tx ? 2 : 0)));
}

bool USBToSerialDriver::GetStatus(uint16_t* word0, uint16_t* word1)
{
    uint8_t answer[4] = {};
    int actual = 0;
    const bool ok = mControl.load()->VendorRequestIn(kStatusRequest, 0, 0, answer, 4, &actual);
    if (ok && actual == 4) {
        if (word0 != nullptr) {
            *word0 = uint16_t(answer[0] | (answer[1] << 8));
        }
        if (word1 != nullptr) {
            *word1 = uint16_t(answer[2] | (answer[3] << 8));
        }
    }
    return ok;
}

bool USBToSerialDriver::Configure(unsigned baud, int /*parity*/, unsigned /*dataBits*/, unsigned /*stopBits*/)
{
    const bool accepted = SetFlowControl(true, false) && Request(kOptionRequest, 1);
    if (!accepted) {
        return false;
    }
    if (baud == 9600 || baud == 19200 || baud == 38400) {
        if (!SetBaudRate(baud)) {
            return false;
        }
    } else {
        // A divisor of 0, or one past 16 bits, would be sent cut short: such rates are refused.
        const unsigned divisor = baud == 0 ? 0 : kBrgClock / baud;
        // 115200 gives 750000 / 115200 = 6, the fraction dropped. Rates from 12 to 750000 pass; 11
        // gives 68181, too large for 16 bits, and 750001 gives 0.
        if (divisor == 0 || divisor > 0xFFFF || !SetBrgDivisor(divisor)) {
            return false;
        }
    }
    ClearReceiveBuffer();
    return Request(kEndRequest, 0);
}

// Polls the status until the bridge has sent everything, at most ten times, without delay.
void USBToSerialDriver::Flush()
{
    for (int i = 0; i < kFlushPolls; ++i) {
        uint16_t unsent = 0;
        if (!GetStatus(nullptr, &unsent) || unsent == 0) {
            return;
        }
    }
}

void USBToSerialDriver::PurgeRx()
{
    // The device is purged first; in the other order its leftover bytes could refill the emptied
    // FIFO.
    Purge(true, false);
    ClearReceiveBuffer();
}

void USBToSerialDriver::PurgeTx()
{
    Purge(false, true);
}

int USBToSerialDriver::FifoCount()
{
    QMutexLocker locker(&mFifoLock);
    return mFifo.Count();
}

bool USBToSerialDriver::ReadData(char* buffer, unsigned size, int* count, int timeoutMs)
{
    if (count != nullptr) {
        *count = 0;
    }
    const int wanted = int(std::min<unsigned>(size, INT_MAX));
    {
        QMutexLocker locker(&mFifoLock);
        // The overflow is reported once, after the bytes stored before it have been read out;
        // clearing the flag lets the data thread store again.
        if (mOverflow && mFifo.IsEmpty()) {
            qDebug() << "ReadData failed due to overflow";
            mOverflow = false;
            return false;
        }
    }
    if (timeoutMs > 0) {
        QMutexLocker locker(&mDataMutex);
        QDeadlineTimer deadline(timeoutMs);
        // The test is repeated after each wake, and a stop or the deadline ends it; the read below
        // then takes what has arrived, perhaps less than asked. A timeout of 0 or less skips the
        // wait.
        while (!mStop && FifoCount() < wanted) {
            mWanted = wanted;
            if (!mDataCondition.wait(&mDataMutex, deadline)) {
                break;
            }
        }
        mWanted = 0;
    }
    QMutexLocker locker(&mFifoLock);
    int taken = 0;
    const bool ok = mFifo.Read(buffer, wanted, &taken, 1);
    if (count != nullptr) {
        *count = taken;
    }
    return ok;
}

bool USBToSerialDriver::WriteData(const char* data, unsigned size)
{
    mWriteError = 0;
    WakeIdle();
    int actual = 0;
    const int length = int(std::min<unsigned>(size, INT_MAX));
    // A partial write counts as failed: 8 of 10 bytes sent gives false, with mWriteError set.
    const bool ok =
        mControl.load()->BulkWrite(kBulkOut, reinterpret_cast<const uint8_t*>(data), length, &actual) &&
        unsigned(actual) == size;
    if (!ok) {
        mWriteError = kWriteFailed;
    }
    return ok;
}

void USBToSerialDriver::WakeIdle()
{
    QMutexLocker locker(&mIdleMutex);
    mIdleWake = true;
    mIdleCondition.wakeAll();
}

void USBToSerialDriver::NotifyReader()
{
    QMutexLocker locker(&mDataMutex);
    const int wanted = mWanted;
    if (wanted > 0 && FifoCount() >= wanted) {
        mWanted = 0;
        mDataCondition.wakeAll();
    }
}

void USBToSerialDriver::run()
{
    uint8_t buffer[kReadChunk];
    int idle = 0;
    while (!mStop) {
        if (!mStreaming || idle > kIdleReads) {
            QMutexLocker locker(&mIdleMutex);
            // mIdleWake remembers a wake sent before the wait began, so a write or stop in that
            // moment isn't slept through.
            if (!mIdleWake && !mStop) {
                mIdleCondition.wait(&mIdleMutex, kIdleNapMs);
            }
            mIdleWake = false;
        }
        if (!mStreaming || mStop) {
            NotifyReader();
            continue;
        }
        int actual = 0;
        const bool read = mStream.load()->BulkRead(kBulkIn, buffer, kReadChunk, &actual);
        // After an overflow the device's bytes are thrown away until the consumer has drained the FIFO.
        if (mOverflow) {
            NotifyReader();
            continue;
        }
        if (read) {
            actual = std::clamp(actual, 0, kReadChunk);
            idle = actual > 0 ? 0 : idle + 1;
            QMutexLocker locker(&mFifoLock);
            // A chunk is stored whole or dropped whole. A full chunk of 2048 is refused once 63478
            // bytes are waiting, as 63478 + 10 + 2048 = 65536.
            if (mFifo.Count() + kFifoReserve + actual >= kFifoCapacity) {
                qDebug() << "UsbToSerial Data thread overflow";
                mOverflow = true;
            } else {
                mFifo.Write(buffer, actual);
            }
        } else {
            // A failed read counts as idle, so a pipe that keeps failing is soon tried with a nap
            // before each read instead of in a tight loop.
            mControl.load()->ResetPipe(kBulkIn);
            ++idle;
        }
        NotifyReader();
    }
    mRunning = false;
}
