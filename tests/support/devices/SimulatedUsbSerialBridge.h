#pragma once

#include "drivers/api/UsbDriver.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QVector>
#include <QWaitCondition>

#include <algorithm>
#include <cstring>

// The maker's USB serial bridge chip as the host sees it: vendor requests set its line (rate or
// divisor, option, flow control, line format), what its serial line receives streams out of bulk IN
// 0x82 in pieces of whatever sizes the test sets, and what the host writes to bulk OUT 0x02 goes out
// on the line. Faults: refused requests, failed reads, short writes, unplugging.
class SimulatedUsbSerialBridge : public UsbDriver
{
public:
    struct Request
    {
        uint8_t request;
        uint16_t value;
        bool operator==(const Request& other) const
        {
            return request == other.request && value == other.value;
        }
    };

    uint16_t GetVendorId() const override { return 0x0945; }
    uint16_t GetProductId() const override { return 0x0100; }
    int GetConnectionType() const override { return 1; }

    // ---- The serial line and the chip's state, as a test sees them ----

    // Bytes that arrive on the chip's serial line and wait to be read from 0x82.
    void ReceiveOnLine(const QByteArray& bytes)
    {
        QMutexLocker locker(&mLock);
        mIncoming.append(bytes);
        mChanged.wakeAll();
    }
    QByteArray SentOnLine() const
    {
        QMutexLocker locker(&mLock);
        return mSent;
    }
    // The sizes of successive bulk reads cycle through these (each also bounded by what the host asks).
    void SetReadPieces(const QVector<int>& pieces)
    {
        QMutexLocker locker(&mLock);
        mPieces = pieces;
    }
    // How long an empty bulk read waits before it fails as timed out; -1 waits until data or an abort.
    void SetReadTimeout(int milliseconds)
    {
        QMutexLocker locker(&mLock);
        mReadTimeoutMs = milliseconds;
    }
    void RefuseRequest(uint8_t request)
    {
        QMutexLocker locker(&mLock);
        mRefused.insert(request);
    }
    // The line still has bytes to send: the status answers so for that many polls (-1: always).
    void SetUnsentPolls(int polls)
    {
        QMutexLocker locker(&mLock);
        mUnsentPolls = polls;
    }
    // The next bulk write moves only this many bytes.
    void ShortenNextWrite(int bytes)
    {
        QMutexLocker locker(&mLock);
        mShortWrite = bytes;
    }
    void Unplug()
    {
        QMutexLocker locker(&mLock);
        mPlugged = false;
        mChanged.wakeAll();
    }
    QVector<Request> ReceivedRequests() const
    {
        QMutexLocker locker(&mLock);
        return mRequests;
    }
    int StatusPolls() const
    {
        QMutexLocker locker(&mLock);
        return mStatusPolls;
    }
    int PipeResets() const
    {
        QMutexLocker locker(&mLock);
        return mResets;
    }
    // Everything the line received has been read, and a reader waits in a bulk read for more.
    bool DrainedWithReaderWaiting() const
    {
        QMutexLocker locker(&mLock);
        return mIncoming.isEmpty() && mReadersWaiting > 0;
    }

    // ---- USB ----

    bool VendorRequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length,
                         int* actual) override
    {
        QMutexLocker locker(&mLock);
        if (actual != nullptr) {
            *actual = 0;
        }
        if (!mPlugged || mRefused.contains(request) || index != 0 || buffer == nullptr) {
            return false;
        }
        QByteArray answer;
        switch (request) {
        case 0x11:
            answer = Word(mBaud);
            break;
        case 0x12:
            answer = Word(mDivisor);
            break;
        case 0x13:
            answer = QByteArray(1, char(mOption));
            break;
        case 0x16:
            answer = QByteArray(1, char(mFlow));
            break;
        case 0x17: {
            ++mStatusPolls;
            const bool unsent = mUnsentPolls != 0;
            if (mUnsentPolls > 0) {
                --mUnsentPolls;
            }
            answer = Word(0) + Word(unsent ? 32 : 0);
            break;
        }
        case 0x18:
            answer = QByteArray(1, char(mLineFormat));
            break;
        default:
            return false;
        }
        const int n = std::min(length, int(answer.size()));
        std::memcpy(buffer, answer.constData(), size_t(n));
        if (actual != nullptr) {
            *actual = n;
        }
        return true;
    }

    bool VendorRequestOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* /*buffer*/,
                          int length) override
    {
        QMutexLocker locker(&mLock);
        if (!mPlugged || mRefused.contains(request) || index != 0 || length != 0) {
            return false;
        }
        switch (request) {
        case 0x10:
            break;
        case 0x11:
            mBaud = value;
            break;
        case 0x12:
            mDivisor = value;
            break;
        case 0x13:
            mOption = value;
            break;
        case 0x16:
            mFlow = value;
            break;
        case 0x18:
            mLineFormat = value;
            break;
        case 0x19:
            if ((value & 1) != 0) {
                mIncoming.clear();
            }
            if ((value & 2) != 0) {
                mUnsentPolls = 0;
            }
            break;
        default:
            return false;
        }
        mRequests.append({request, value});
        return true;
    }

    bool BulkRead(uint8_t endpoint, uint8_t* buffer, int length, int* actual) override
    {
        QMutexLocker locker(&mLock);
        if (actual != nullptr) {
            *actual = 0;
        }
        if (endpoint != 0x82 || buffer == nullptr || length <= 0) {
            return false;
        }
        QDeadlineTimer deadline =
            mReadTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(mReadTimeoutMs);
        const int abortsBefore = mAborts;
        ++mReadersWaiting;
        mChanged.wakeAll();
        while (mPlugged && mIncoming.isEmpty() && mAborts == abortsBefore) {
            if (!mChanged.wait(&mLock, deadline)) {
                break;
            }
        }
        --mReadersWaiting;
        if (!mPlugged || mIncoming.isEmpty()) {
            return false;
        }
        int n = std::min(length, int(mIncoming.size()));
        if (!mPieces.isEmpty()) {
            n = std::min(n, std::max(1, mPieces[mNextPiece++ % mPieces.size()]));
        }
        std::memcpy(buffer, mIncoming.constData(), size_t(n));
        mIncoming.remove(0, n);
        if (actual != nullptr) {
            *actual = n;
        }
        return true;
    }

    bool BulkWrite(uint8_t endpoint, const uint8_t* buffer, int length, int* actual) override
    {
        QMutexLocker locker(&mLock);
        if (actual != nullptr) {
            *actual = 0;
        }
        if (!mPlugged || endpoint != 0x02 || (buffer == nullptr && length > 0)) {
            return false;
        }
        int n = length;
        if (mShortWrite >= 0) {
            n = std::min(n, mShortWrite);
            mShortWrite = -1;
        }
        mSent.append(reinterpret_cast<const char*>(buffer), n);
        if (actual != nullptr) {
            *actual = n;
        }
        return true;
    }

    bool ResetPipe(uint8_t endpoint) override
    {
        QMutexLocker locker(&mLock);
        ++mResets;
        return mPlugged && endpoint == 0x82;
    }

    // Frees a reader blocked in a bulk read; a read that starts afterwards waits as usual.
    bool AbortPipe(uint8_t endpoint) override
    {
        QMutexLocker locker(&mLock);
        ++mAborts;
        mChanged.wakeAll();
        return endpoint == 0x82;
    }

private:
    static QByteArray Word(uint16_t value)
    {
        const char bytes[2] = {char(value & 0xFF), char(value >> 8)};
        return QByteArray(bytes, 2);
    }

    mutable QMutex mLock;
    QWaitCondition mChanged;
    bool mPlugged = true;
    QByteArray mIncoming;
    QByteArray mSent;
    QVector<int> mPieces;
    int mNextPiece = 0;
    int mReadTimeoutMs = 20;
    QSet<uint8_t> mRefused;
    int mUnsentPolls = 0;
    int mShortWrite = -1;
    int mStatusPolls = 0;
    int mResets = 0;
    int mAborts = 0;
    int mReadersWaiting = 0;
    QVector<Request> mRequests;
    uint16_t mBaud = 9600;
    uint16_t mDivisor = 0;
    uint16_t mOption = 0;
    uint16_t mFlow = 0;
    uint16_t mLineFormat = 4;
};
