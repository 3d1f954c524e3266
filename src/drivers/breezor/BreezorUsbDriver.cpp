/*
 * Carries vendor requests and bulk reads over a serial port. A caller registers the request code
 * and reply buffer, sends the packet and sleeps on a condition; the receive thread reads the port,
 * assembles packets and either completes that request or queues stream data for BulkRead.
 * mRequestMutex allows one request at a time, mReplyMutex guards the pending reply, and mPortMutex
 * is held by the receive thread during a read. A failed read, write or checksum, or a reply
 * timeout, closes the port, but the receive thread keeps running and serves it again after the
 * next Open.
 */
#include "drivers/breezor/BreezorUsbDriver.h"

#include "drivers/api/ISerialPort.h"
#include "drivers/bluetooth/WinBTScanner.h"
#include "drivers/breezor/BreezorPackets.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned long kReplyTimeoutMs = 10000;
constexpr uint8_t kStreamRequest = 8;
constexpr uint8_t kStartStreamRequest = 0x82;
constexpr uint8_t kRefusedRequest = 0xF0;
constexpr int kPolledProductId = 11;

// Shared by every driver of the process, as the interface's firmware expects.
std::atomic<uint32_t> gTransaction{0};
std::atomic<bool> gToggle{false};
std::atomic<uint16_t> gReadCounter{0};

} // namespace

void BreezorRecvThread::run()
{
    mDriver.ReceiveLoop();
}

BreezorUsbDriver::BreezorUsbDriver(PortFactory portFactory)
    : mPortFactory(std::move(portFactory)),
      mSendBuffer(new uint8_t[BreezorPackets::kMaxOutData + BreezorPackets::kRequestOverhead + 76])
{
    if (!mPortFactory) {
        mPortFactory = [] { return WinBTScanner::GetScanner()->CreateSerialPort(); };
    }
    // No port exists yet: the loop sleeps in 10 ms steps until Open makes one and opens it.
    mRecvThread.start(QThread::HighPriority);
}

BreezorUsbDriver::~BreezorUsbDriver()
{
    // Set before the port is closed, so the read that fails because of the close is not logged as
    // an error.
    mStopReceiver = true;
    ISerialPort* port = mPort;
    // Closing first ends a read blocked in the socket, which frees the port lock.
    if (port != nullptr) {
        port->Close();
    }
    {
        // ReceiveLoop holds this lock while it uses the port, so the object cannot be deleted
        // under a running read.
        QMutexLocker lock(&mPortMutex);
        delete mPort;
        mPort = nullptr;
    }
    mRecvThread.wait();
}

QString BreezorUsbDriver::GetDeviceId() const
{
    ISerialPort* port = mPort;
    return port != nullptr ? port->GetPortName() : QString();
}

bool BreezorUsbDriver::IsPortOpen() const
{
    ISerialPort* port = mPort;
    return port != nullptr && port->IsOpen();
}

bool BreezorUsbDriver::Open(const QString& name)
{
    // The port object is made once and reused by later opens.
    if (mPort == nullptr && mPortFactory) {
        mPort = mPortFactory();
    }
    ISerialPort* port = mPort;
    if (port == nullptr) {
        return false;
    }
    port->Close();
    if (!port->OpenPort(name) || !port->IsOpen()) {
        return false;
    }
    mProductId = QueryProductId();
    if (mProductId < 0) {
        uint8_t reply[64];
        int actual = 0;
        // The probe for an interface that gave no product id: one reply byte or more selects the
        // polled id, which makes BulkRead send a request for each read.
        if (VendorRequestIn(0xF2, 0, 0, reply, sizeof reply, &actual) && actual > 0) {
            mProductId = kPolledProductId;
        }
    }
    if (mProductId < 0) {
        port->Close();
    }
    // Asks the port again, since a timeout or failed write in the queries above may have closed
    // it.
    return port->IsOpen();
}

void BreezorUsbDriver::ClosePort()
{
    if (ISerialPort* port = mPort) {
        port->Close();
    }
}

bool BreezorUsbDriver::SendRequestPacket(bool in, uint8_t request, uint16_t value, uint16_t index,
                                         const uint8_t* data, int length)
{
    // The length limit keeps the packet within mSendBuffer. A request refused here leaves the port
    // open, unlike a failed write.
    if (!IsPortOpen() || length < 0 || length > BreezorPackets::kMaxOutData || request == kRefusedRequest ||
        (!in && length > 0 && data == nullptr)) {
        return false;
    }
    // Covers numbering, building and writing: the send buffer is shared, and this driver's packets
    // leave in the order of their transaction numbers.
    QMutexLocker write(&mWriteMutex);
    const uint16_t transaction = static_cast<uint16_t>(++gTransaction);
    const bool toggle = gToggle.exchange(!gToggle.load());
    const int size = BreezorPackets::BuildRequest(mSendBuffer.get(), in, request, value, index, data, length,
                                                  transaction, toggle);
    ISerialPort* port = mPort;
    if (port == nullptr ||
        !port->WriteData(reinterpret_cast<const char*>(mSendBuffer.get()), static_cast<unsigned>(size))) {
        qDebug() << "Serial Write failed: Closing serial port.";
        if (port != nullptr) {
            port->Close();
        }
        return false;
    }
    return true;
}

bool BreezorUsbDriver::WaitForReply(const char* timeoutMessage)
{
    QMutexLocker lock(&mReplyMutex);
    // HandlePacket sets the pending code to 0 when the reply has arrived; the loop also absorbs
    // wake-ups without a reply.
    while (mPendingRequest != 0) {
        if (!mReplyCondition.wait(&mReplyMutex, kReplyTimeoutMs)) {
            // The reply can land between the timeout and the moment the mutex is taken again; it
            // then still counts.
            if (mPendingRequest == 0) {
                break;
            }
            // Cleared before the lock is released, so a late reply is rejected and cannot write
            // into a buffer the caller has given up.
            mPendingRequest = 0;
            mReplyBuffer = nullptr;
            lock.unlock();
            qDebug() << timeoutMessage;
            // Without the port lock: closing ends a read blocked in the socket.
            ClosePort();
            return false;
        }
    }
    return true;
}

bool BreezorUsbDriver::VendorRequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                                       int length, int* actual)
{
    // Held for the whole exchange, because a reply is matched by its request code alone.
    QMutexLocker requestLock(&mRequestMutex);
    {
        QMutexLocker lock(&mReplyMutex);
        // Registered before sending, as the reply can arrive before SendRequestPacket returns.
        // mReplyLength goes in as the buffer's capacity and comes back as the number of bytes
        // delivered.
        mPendingRequest = request;
        mReplyBuffer = buffer;
        mReplyLength = buffer != nullptr ? std::max(length, 0) : 0;
    }
    bool ok = SendRequestPacket(true, request, value, index, nullptr, length);
    if (ok) {
        ok = WaitForReply("VendorRequestIn timed out: Closing serial port.");
    }
    QMutexLocker lock(&mReplyMutex);
    // A packet that was never sent leaves its code pending, which would let a stray reply match
    // it.
    if (!ok) {
        mPendingRequest = 0;
    }
    mReplyBuffer = nullptr;
    if (actual != nullptr) {
        *actual = ok ? mReplyLength : 0;
    }
    return ok;
}

bool BreezorUsbDriver::VendorRequestOut(uint8_t request, uint16_t value, uint16_t index,
                                        const uint8_t* buffer, int length)
{
    QMutexLocker requestLock(&mRequestMutex);
    {
        QMutexLocker lock(&mReplyMutex);
        mPendingRequest = request;
        mReplyBuffer = nullptr;
        mReplyLength = 0;
    }
    // Emptied before the request goes out: leftovers of an earlier stream disappear, while bytes
    // of the new one, which may come before the reply, are kept.
    if (request == kStartStreamRequest) {
        QMutexLocker fifo(&mFifoMutex);
        mReceiveFifo.Clear();
    }
    bool ok = SendRequestPacket(false, request, value, index, buffer, length);
    if (ok) {
        // An OUT request is answered too; with no reply buffer registered, the answer's data are
        // dropped and just its arrival matters.
        ok = WaitForReply("VendorRequestOut timed out: Closing serial port.");
    }
    if (!ok) {
        QMutexLocker lock(&mReplyMutex);
        mPendingRequest = 0;
    }
    return ok;
}

bool BreezorUsbDriver::BulkRead(uint8_t /*endpoint*/, uint8_t* buffer, int length, int* actual)
{
    const uint16_t counter = static_cast<uint16_t>(++gReadCounter);
    if (mProductId == kPolledProductId) {
        // The counter goes out as the request's value, so consecutive polls differ; it wraps to 0
        // after 65535.
        return VendorRequestIn(kStreamRequest, counter, 0, buffer, length, actual);
    }
    int taken = 0;
    {
        QMutexLocker fifo(&mFifoMutex);
        mReceiveFifo.Read(buffer, std::max(length, 0), &taken, 1);
    }
    if (actual != nullptr) {
        *actual = taken;
    }
    // Bytes queued before the port closed can still be read; the result is false once the port is
    // closed and nothing was taken.
    return IsPortOpen() || taken > 0;
}

void BreezorUsbDriver::ReceiveLoop()
{
    auto readBuffer = std::make_unique<char[]>(BreezorPackets::kMaxPacket);
    // Lives across reads, since one packet may span several reads and one read may hold several
    // packets.
    auto assembler = std::make_unique<BreezorPackets::Assembler>();
    while (!mStopReceiver) {
        int count = 0;
        {
            // Held through a read that may block. Whoever needs to end that read must therefore
            // call Close without this lock.
            QMutexLocker lock(&mPortMutex);
            ISerialPort* port = mPort;
            if (port != nullptr && port->IsOpen()) {
                if (!port->ReadData(readBuffer.get(), BreezorPackets::kMaxPacket, &count, 0)) {
                    count = 0;
                    if (!mStopReceiver) {
                        qDebug() << "Serial Read failed: Closing serial port.";
                    }
                    // The thread goes on: the link may be opened again by the manager.
                    port->Close();
                }
            }
        }
        // A closed port, a failed read and an empty one all end here; the pause keeps the loop
        // from spinning.
        if (count <= 0) {
            if (!mStopReceiver) {
                QThread::msleep(10);
            }
            continue;
        }
        // Runs after the port lock is released: HandlePacket takes the same non-recursive mutex on
        // a bad checksum and would deadlock otherwise.
        for (int i = 0; i < count; ++i) {
            switch (assembler->Feed(static_cast<uint8_t>(readBuffer[i]))) {
            case BreezorPackets::Assembler::Result::TooLarge:
                qDebug("iAP Packet count too large: %d", assembler->Count());
                break;
            case BreezorPackets::Assembler::Result::Complete:
                HandlePacket(assembler->Packet(), assembler->Size(), assembler->Sum());
                break;
            case BreezorPackets::Assembler::Result::More:
                break;
            }
        }
    }
}

void BreezorUsbDriver::HandlePacket(const uint8_t* packet, int size, uint8_t sum)
{
    // The sum includes the checksum byte, so an intact packet gives 0.
    if (sum != 0) {
        qDebug() << "Recv IAP Checksum Failed";
        QMutexLocker lock(&mPortMutex);
        ClosePort();
        return;
    }
    const BreezorPackets::Parsed parsed = BreezorPackets::Parse(packet, size);
    switch (parsed.kind) {
    case BreezorPackets::Parsed::Ignored:
        return;
    case BreezorPackets::Parsed::Other:
        qDebug("Unexpected iAP packet: %02x", parsed.command);
        return;
    case BreezorPackets::Parsed::BadSignature:
        qDebug() << "Invalid Korvo packet header";
        return;
    case BreezorPackets::Parsed::Inner:
        break;
    }
    // A request coming from the interface with the stream code carries pushed data for BulkRead;
    // it answers nothing, so the pending request stays untouched.
    if (parsed.isRequest) {
        if (parsed.code == kStreamRequest) {
            QMutexLocker fifo(&mFifoMutex);
            mReceiveFifo.Write(parsed.data, parsed.length);
        } else {
            qDebug("Unexpected Korvo request packet: %02x", parsed.code);
        }
        return;
    }
    QMutexLocker lock(&mReplyMutex);
    // Drops replies that come after their request timed out or that belong to a different code.
    if (mPendingRequest == 0 || parsed.code != mPendingRequest) {
        qDebug("Invalid Korvo packet response:L %02x|%02x", mPendingRequest, parsed.code);
        return;
    }
    // A 100-byte reply to a 64-byte buffer delivers 64 bytes, and the rest is dropped.
    const int delivered = std::min(parsed.length, mReplyLength);
    if (mReplyBuffer != nullptr && delivered > 0) {
        std::memcpy(mReplyBuffer, parsed.data, static_cast<size_t>(delivered));
    }
    mReplyLength = mReplyBuffer != nullptr ? delivered : 0;
    // Cleared under mReplyMutex before the wake-up, since WaitForReply tests this value and not
    // the wake-up itself.
    mPendingRequest = 0;
    mReplyCondition.wakeOne();
}
