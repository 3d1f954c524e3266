/*
 * Simulates an interface with one or more sensor ports: it answers control requests from the state
 * of each port, streams generated sample bytes and keeps a file store reached through handles.
 * Direct requests and those wrapped in the bulk tunnel both end in Answer(), which logs them and
 * offers them in turn to the attached module, the firmware model, AnswerIn() or AnswerOut(), and
 * the base class. The host configures a port, then starts it, and Advance() produces its data as
 * simulated time passes. Public methods take the device lock; the request handlers rely on shared
 * state without taking it.
 */
#include "support/devices/SimulatedModulonDevice.h"

#include <QMutexLocker>

#include <optional>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kVendorIn = 0xC0;
// The length field of a stream record has 16 bits, so no record can carry more.
constexpr int kMaxPayload = 0xFFFF;
constexpr int kDrainTailBytes = 1500;

// The casts to uint8_t matter where char is signed: a low byte of 0x80 would otherwise extend its
// sign over the high byte. Bytes 34 12 give 0x1234.
uint16_t Get16(const char* at)
{
    return uint16_t(uint8_t(at[0]) | uint8_t(at[1]) << 8);
}

void Append16(QByteArray& bytes, uint16_t value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
}

// The low half goes first, which makes the whole word little-endian: 0x11223344 becomes 44 33 22
// 11.
void Append32(QByteArray& bytes, uint32_t value)
{
    Append16(bytes, uint16_t(value));
    Append16(bytes, uint16_t(value >> 16));
}

// Ends at the first zero unit or at the end of the data, so a terminator is optional. A single
// byte left over is ignored.
QString PathFromUtf16(const QByteArray& bytes)
{
    QString path;
    for (int i = 0; i + 1 < bytes.size(); i += 2) {
        const ushort c = Get16(bytes.constData() + i);
        if (c == 0) {
            break;
        }
        path.append(QChar(c));
    }
    return path;
}

} // namespace

// The public port methods index mPorts directly, so tests must pass a port below `ports`. Port
// numbers from the host go through PortAt(), which checks them.
SimulatedModulonDevice::SimulatedModulonDevice(uint16_t productId, int ports)
    : FakeUsbDevice(0x0945, productId), mPorts(size_t(ports))
{
}

void SimulatedModulonDevice::PlugSensor(int port, uint16_t id, const QByteArray& datasheet)
{
    QMutexLocker lock(&DeviceLock());
    // An id of 0 stands for an empty port throughout the request handlers, so a plugged sensor
    // needs another value. Memory and storage already set on the port stay.
    mPorts[size_t(port)].id = id;
    mPorts[size_t(port)].datasheet = datasheet;
    mPorts[size_t(port)].status[10] = 1;
}

void SimulatedModulonDevice::UnplugSensor(int port)
{
    QMutexLocker lock(&DeviceLock());
    // Replaces the whole record, so configuration, memories, queued id reads and the started flag
    // go together with the id.
    mPorts[size_t(port)] = Port();
}

void SimulatedModulonDevice::QueueIdReads(int port, const std::vector<int>& reads)
{
    QMutexLocker lock(&DeviceLock());
    // Each 2-byte id read takes one entry while a sensor is plugged in. A negative entry makes
    // that read stall; once the list is used up the sensor's own id is answered.
    mPorts[size_t(port)].idReads.assign(reads.begin(), reads.end());
}

void SimulatedModulonDevice::SetSample(int port, const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    mPorts[size_t(port)].sample = bytes;
}

void SimulatedModulonDevice::SetMemory(int port, uint16_t address, const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    // The address is a key and not an offset: request 0xC6 finds the entry only under exactly this
    // value and answers it from its first byte.
    mPorts[size_t(port)].memory[address] = bytes;
}

void SimulatedModulonDevice::SetStorage(int port, uint16_t area, const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    mPorts[size_t(port)].storage[area] = bytes;
}

void SimulatedModulonDevice::SetChannelState(int port, int8_t state)
{
    QMutexLocker lock(&DeviceLock());
    mPorts[size_t(port)].status[0] = uint8_t(state);
}

void SimulatedModulonDevice::SetTunnelAnswer(const QByteArray& pipes)
{
    QMutexLocker lock(&DeviceLock());
    mTunnelAnswer = pipes;
}

void SimulatedModulonDevice::SetDeviceInfo(int8_t major, int8_t minor, const QByteArray& data)
{
    QMutexLocker lock(&DeviceLock());
    mMajor = major;
    mMinor = minor;
    mInfoData = data;
}

void SimulatedModulonDevice::SetBridgeInfo(int8_t major, int8_t minor)
{
    QMutexLocker lock(&DeviceLock());
    mBridgeInfo = QByteArray(1, char(major)) + char(minor);
}

void SimulatedModulonDevice::SetBattery(uint16_t level, uint8_t flags, int replyLength)
{
    QMutexLocker lock(&DeviceLock());
    mBatteryLevel = level;
    mBatteryFlags = flags;
    mBatteryReplyLength = replyLength;
}

void SimulatedModulonDevice::RefuseFileCommand(uint16_t command, bool refuse)
{
    QMutexLocker lock(&DeviceLock());
    if (refuse) {
        mRefusedFileCommands.insert(command);
    } else {
        mRefusedFileCommands.remove(command);
    }
}

void SimulatedModulonDevice::Refuse(uint8_t request, bool refuse)
{
    QMutexLocker lock(&DeviceLock());
    if (refuse) {
        mRefused.insert(request);
    } else {
        mRefused.remove(request);
    }
}

void SimulatedModulonDevice::OverAnnounceTunnel(int extra)
{
    QMutexLocker lock(&DeviceLock());
    // Added only to the length in the tunnel's status block, so the host is told of more bytes
    // than follow.
    mOverAnnounce = extra;
}

void SimulatedModulonDevice::SetReadPieces(const QVector<int>& pieces)
{
    QMutexLocker lock(&DeviceLock());
    mPieces = pieces;
    mNextPiece = 0;
}

void SimulatedModulonDevice::FailNextStreamRead()
{
    QMutexLocker lock(&DeviceLock());
    mFailNextRead = true;
}

void SimulatedModulonDevice::InjectStream(const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    // The bytes go out as given, without a record header. On a device with several ports the
    // caller supplies the framing.
    QueueInLocked(kStreamPipe, bytes);
}

// ---- Sensor-bus adapters ----

void SimulatedModulonDevice::SetAdapterPort(int port, bool adapter)
{
    QMutexLocker lock(&DeviceLock());
    // Advance() skips a port marked here; its data comes from StreamAdapterFrames() alone.
    if (adapter) {
        mAdapterPorts.insert(port);
    } else {
        mAdapterPorts.remove(port);
    }
}

void SimulatedModulonDevice::StreamAdapterFrames(int port, const QByteArray& frames)
{
    QMutexLocker lock(&DeviceLock());
    QByteArray record;
    // With several ports each record starts with 0xC3, the port and a 16-bit length: 5 bytes from
    // port 2 begin C3 02 05 00. A single port streams bare bytes. `frames` must not exceed 0xFFFF
    // bytes, the most the length field can express.
    if (mPorts.size() > 1) {
        record.append(char(0xC3));
        record.append(char(port));
        Append16(record, uint16_t(frames.size()));
    }
    record.append(frames);
    QueueInLocked(kStreamPipe, record);
}

// Queues what each started port would have sampled in this time. Within one call all data of port
// 0 comes before that of port 1, and so on.
void SimulatedModulonDevice::Advance(int milliseconds)
{
    QMutexLocker lock(&DeviceLock());
    if (!mStreaming) {
        return;
    }
    QByteArray stream;
    for (size_t p = 0; p < mPorts.size(); ++p) {
        Port& port = mPorts[p];
        if (!port.started || port.configuration.size() != 8 || mAdapterPorts.contains(int(p))) {
            continue;
        }
        const char* block = port.configuration.constData();
        // The first word of the block is the period, in milliseconds when byte 6 is set and in
        // microseconds otherwise. The second word is the size of a sample in bytes.
        const double periodUs = Get16(block) * (block[6] != 0 ? 1000.0 : 1.0);
        const int sampleSize = Get16(block + 2);
        if (periodUs <= 0 || sampleSize <= 0) {
            continue;
        }
        // Counts from the running total so that fractions of a period carry over. With 10 ms and
        // 2-byte samples, a first Advance(25) yields 2 samples or 4 bytes, a second one 3 samples
        // or 6 bytes.
        const qint64 before = qint64(port.producedUs / periodUs);
        port.producedUs += milliseconds * 1000.0;
        qint64 bytes = (qint64(port.producedUs / periodUs) - before) * sampleSize;
        while (bytes > 0) {
            // Long stretches are split by bytes, not by samples: 70000 bytes become records of
            // 65535 and 4465, so a sample may lie across two records.
            const int payload = int(std::min<qint64>(bytes, kMaxPayload));
            if (mPorts.size() > 1) {
                stream.append(char(0xC3));
                stream.append(char(p));
                Append16(stream, uint16_t(payload));
            }
            for (int i = 0; i < payload; ++i) {
                stream.append(char(NextStreamByte(port, int(p))));
            }
            bytes -= payload;
        }
    }
    QueueInLocked(kStreamPipe, stream);
}

void SimulatedModulonDevice::AddLoggedFiles(const QVector<QByteArray>& datasheets,
                                            const QVector<QByteArray>& logs)
{
    QMutexLocker lock(&DeviceLock());
    mDatasheetFiles = datasheets;
    mLogFiles = logs;
}

void SimulatedModulonDevice::SetRemoteFile(const QString& path, const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    mFiles[path] = bytes;
}

QByteArray SimulatedModulonDevice::RemoteFile(const QString& path) const
{
    QMutexLocker lock(&DeviceLock());
    const auto found = mFiles.find(path);
    // A missing file and an empty one both give an empty array; HasRemoteFile() tells them apart.
    return found == mFiles.end() ? QByteArray() : found->second;
}

bool SimulatedModulonDevice::HasRemoteFile(const QString& path) const
{
    QMutexLocker lock(&DeviceLock());
    return mFiles.count(path) != 0;
}

void SimulatedModulonDevice::AttachBtModule(std::shared_ptr<SimulatedBtModule> module)
{
    QMutexLocker locker(&DeviceLock());
    // Passing null detaches the module, and request 0xFB then takes the ordinary path through
    // Answer().
    mBtModule = std::move(module);
}

void SimulatedModulonDevice::SetServiceReply(uint8_t subCommand, const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    // The key is the high byte of the index for request 0xFB, or the request code itself for 0xA1
    // and 0xA2. For 0xA2 the firmware model is still asked first.
    mServiceReplies[subCommand] = bytes;
}

QVector<SimulatedModulonDevice::Request> SimulatedModulonDevice::Requests() const
{
    QMutexLocker lock(&DeviceLock());
    return mRequests;
}

void SimulatedModulonDevice::ClearRequests()
{
    QMutexLocker lock(&DeviceLock());
    mRequests.clear();
}

SimulatedModulonDevice::Port SimulatedModulonDevice::PortState(int port) const
{
    QMutexLocker lock(&DeviceLock());
    // Returns a copy, so a test can look at it after the lock is released; it does not follow
    // later changes.
    return mPorts[size_t(port)];
}

bool SimulatedModulonDevice::Streaming() const
{
    QMutexLocker lock(&DeviceLock());
    return mStreaming;
}

int SimulatedModulonDevice::OpenHandles() const
{
    QMutexLocker lock(&DeviceLock());
    // Counts the handles of files and folders alike, including those opened while listing a
    // folder.
    return int(mHandles.size());
}

UsbTransferStatus SimulatedModulonDevice::OnReadStart(uint8_t endpoint)
{
    // The flag is cleared by the read it fails, so the next one works. Reads on other pipes do not
    // use it up.
    if (endpoint == kStreamPipe && mFailNextRead) {
        mFailNextRead = false;
        return UsbTransferStatus::Failed;
    }
    return UsbTransferStatus::Completed;
}

int SimulatedModulonDevice::ReadPieceLimit(uint8_t endpoint)
{
    if (endpoint != kStreamPipe || mPieces.isEmpty()) {
        return INT_MAX;
    }
    // Raises sizes below 1 so that a read always makes progress. The list repeats: {3, 5} gives 3,
    // 5, 3, 5.
    const int piece = std::max(1, mPieces[mNextPiece]);
    mNextPiece = (mNextPiece + 1) % mPieces.size();
    return piece;
}

UsbTransferStatus SimulatedModulonDevice::OnControl(uint8_t requestType, uint8_t request, uint16_t value,
                                                    uint16_t index, uint8_t* data, int length, int* actual)
{
    return Answer(requestType == kVendorIn, request, value, index, data, length, actual, false);
}

// Handles one request from either path. A Stalled result from AnswerIn() or AnswerOut() does not
// end it: the base class gets the request next, and its status is what the host sees.
UsbTransferStatus SimulatedModulonDevice::Answer(bool in, uint8_t request, uint16_t value, uint16_t index,
                                                 uint8_t* data, int length, int* actual, bool tunnelled)
{
    Request seen{
        in,     request,  value, index, in ? QByteArray() : QByteArray(reinterpret_cast<char*>(data), length),
        length, tunnelled};
    // Logged before any refusal, so Requests() also shows what was turned down.
    mRequests.append(seen);
    if (mRestarts.pending || PowerCutHitsLocked(in)) {
        return UsbTransferStatus::NoDevice; // restarting
    }
    if (mRefused.contains(request)) {
        return UsbTransferStatus::Stalled;
    }
    // The module claims only the sub-commands it knows; for the others this is false and the
    // request carries on below.
    if (request == 0xFB && mBtModule != nullptr && AnswerBtModule(in, value, index, data, length, actual)) {
        return UsbTransferStatus::Completed;
    }
    // A service reply a test set stands in for the firmware's own answer.
    const bool setReply =
        in && (request == 0xA1 ? mServiceReplies.contains(request)
                               : request == 0xFB && mServiceReplies.contains(uint8_t(index >> 8)));
    QByteArray reply;
    std::optional<UsbTransferStatus> firmware;
    // An empty `firmware` means that the model does not handle this request. A set reply skips the
    // model entirely.
    if (in && !setReply) {
        firmware = mFirmware.AnswerInLocked(request, value, index, reply, length, CpuHeldLocked());
    } else if (!in) {
        firmware = mFirmware.AnswerOutLocked(
            request, value, index, QByteArray(reinterpret_cast<const char*>(data), length), CpuHeldLocked());
    }
    // A completed IN request goes on, because its reply still has to be copied to the host below.
    // All other firmware answers are final here.
    if (firmware && (!in || *firmware != UsbTransferStatus::Completed)) {
        if (!in && *firmware == UsbTransferStatus::Completed) {
            NoteRestartLocked(request, value, index);
        }
        return *firmware;
    }
    if (in) {
        const UsbTransferStatus status =
            firmware ? *firmware : AnswerIn(request, value, index, reply, length);
        if (status == UsbTransferStatus::Completed) {
            NoteRestartLocked(request, value, index);
            // A reply longer than the host asked for is cut without an error.
            const int count = std::min(length, int(reply.size()));
            if (count > 0) { // a request without data may come without a buffer
                std::memcpy(data, reply.constData(), size_t(count));
            }
            if (actual != nullptr) {
                *actual = count;
            }
            return status;
        }
        // Requests of the loader chip itself.
        return FakeUsbDevice::OnControl(kVendorIn, request, value, index, data, length, actual);
    }
    const UsbTransferStatus status =
        AnswerOut(request, value, index, QByteArray(reinterpret_cast<const char*>(data), length));
    if (status == UsbTransferStatus::Completed) {
        NoteRestartLocked(request, value, index);
        return status;
    }
    const UsbTransferStatus loader =
        FakeUsbDevice::OnControl(0x40, request, value, index, data, length, actual);
    // The hold state is checked after the write, so the very write that releases the CPU counts as
    // the start from RAM.
    if (loader == UsbTransferStatus::Completed && request == 0xA0 && !CpuHeldLocked()) {
        NoteRamStartLocked();
    }
    return loader;
}

SimulatedModulonDevice::Port* SimulatedModulonDevice::PortAt(uint16_t index)
{
    // Only the low byte selects the port, as some requests use the high byte for a sub-command.
    // The result is null for a port the device lacks, so each case that needs a port must check.
    const size_t port = index & 0xFF;
    return port < mPorts.size() ? &mPorts[port] : nullptr;
}

UsbTransferStatus SimulatedModulonDevice::AnswerIn(uint8_t request, uint16_t value, uint16_t index,
                                                   QByteArray& reply, int length)
{
    Port* port = PortAt(index);
    switch (request) {
    case 0x01: // sensor id or datasheet
        if (port == nullptr || port->id == 0) {
            return UsbTransferStatus::Stalled;
        }
        // The length decides what is meant: 2 bytes ask for the id, any other length for the
        // datasheet.
        if (length == 2 && !port->idReads.empty()) {
            const int next = port->idReads.front();
            port->idReads.pop_front();
            if (next < 0) {
                return UsbTransferStatus::Stalled;
            }
            Append16(reply, uint16_t(next));
            return UsbTransferStatus::Completed;
        }
        if (length == 2) {
            Append16(reply, port->id);
            return UsbTransferStatus::Completed;
        }
        reply = port->datasheet;
        return port->datasheet.isEmpty() ? UsbTransferStatus::Stalled : UsbTransferStatus::Completed;
    case 0x21:
        if (port == nullptr || port->id == 0) {
            return UsbTransferStatus::Stalled;
        }
        reply = port->sample;
        return UsbTransferStatus::Completed;
    case 0x85:
        Append16(reply, uint16_t(mDatasheetFiles.size()));
        Append16(reply, uint16_t(mLogFiles.size()));
        return UsbTransferStatus::Completed;
    case 0x86:
    case 0x88: {
        // The low 12 bits count files from 1 and the top nibble picks the list: 0x1002 is the
        // second datasheet, 0x2001 the first log.
        const int n = value & 0xFFF;
        const QVector<QByteArray>& files = (value & 0xF000) == 0x1000 ? mDatasheetFiles : mLogFiles;
        if (n < 1 || n > files.size()) {
            return UsbTransferStatus::Stalled;
        }
        const QByteArray& file = files[n - 1];
        if (request == 0x86) {
            Append32(reply, uint32_t(file.size()));
        } else {
            // Successive reads continue where the last one ended, and an empty reply marks the
            // end. The key is the whole value, so a datasheet and a log of the same number keep
            // separate positions; request 0x87 sets them.
            qint64& position = mLogPositions[value];
            reply = file.mid(int(position), length);
            position += reply.size();
        }
        return UsbTransferStatus::Completed;
    }
    case 0x8A: // host control
        return UsbTransferStatus::Completed;
    case 0x90:
        return AnswerFileIn(value, index, reply, length);
    case 0xA1:
    case 0xA2:
        if (!mServiceReplies.contains(request)) {
            return UsbTransferStatus::Stalled;
        }
        reply = mServiceReplies[request];
        return UsbTransferStatus::Completed;
    case 0xC3:
        if (port == nullptr || port->id == 0 || !port->storage.contains(value)) {
            return UsbTransferStatus::Stalled;
        }
        reply = port->storage[value];
        return UsbTransferStatus::Completed;
    case 0xC6:
        // Trigger answers come first, since the port's memory may hold an entry under the same
        // command.
        if (port != nullptr && port->id != 0 && AnswerTriggerRead(*port, value, reply)) {
            return UsbTransferStatus::Completed;
        }
        if (port == nullptr || port->id == 0 || !port->memory.contains(value)) {
            return UsbTransferStatus::Stalled;
        }
        reply = port->memory[value];
        return UsbTransferStatus::Completed;
    case 0xEC: {
        // Bit n stands for port n: sensors on ports 0 and 3 give 0x00000009. The word has room for
        // 32 ports.
        uint32_t mask = 0;
        for (size_t p = 0; p < mPorts.size() && p < 32; ++p) {
            mask |= mPorts[p].id != 0 ? 1u << p : 0u;
        }
        Append32(reply, mask);
        return UsbTransferStatus::Completed;
    }
    case 0xF0:
        reply = mTunnelAnswer;
        return mTunnelAnswer.isEmpty() ? UsbTransferStatus::Stalled : UsbTransferStatus::Completed;
    case 0xF1:
        if (port == nullptr) {
            return UsbTransferStatus::Stalled;
        }
        reply = QByteArray(reinterpret_cast<const char*>(port->status), 16);
        return UsbTransferStatus::Completed;
    case 0xF2:
        // Without bridge information a request with value 1 gets the device's own version like any
        // other value.
        if (value == 1 && !mBridgeInfo.isEmpty()) {
            reply = mBridgeInfo;
            return UsbTransferStatus::Completed;
        }
        reply.append(char(mMajor));
        reply.append(char(mMinor));
        reply.append(mInfoData);
        return UsbTransferStatus::Completed;
    case 0xF4: // one JTAG clock: TDO follows TDI, or comes from the attached chain
        reply.append(char(mJtagChain ? mJtagChain(value & 1, (value >> 8) & 1) & 1 : (value >> 8) & 1));
        return UsbTransferStatus::Completed;
    case 0xF6:
        reply = mJtagTdi;
        return UsbTransferStatus::Completed;
    case 0xFB:
        // The level is in bytes 0 and 1 and the flags are in byte 8 of ten, cut to the reply
        // length the test chose. This check precedes the lookup of service replies, so one set for
        // 0x25 is not used at this index.
        if (index == 0x2500) {
            Append16(reply, mBatteryLevel);
            reply.append(6, '\0');
            reply.append(char(mBatteryFlags));
            reply.append('\0');
            reply = reply.left(mBatteryReplyLength);
            return UsbTransferStatus::Completed;
        }
        if (length == 0) {
            return UsbTransferStatus::Completed;
        }
        if (!mServiceReplies.contains(uint8_t(index >> 8))) {
            return UsbTransferStatus::Stalled;
        }
        reply = mServiceReplies[uint8_t(index >> 8)];
        return UsbTransferStatus::Completed;
    default:
        return UsbTransferStatus::Stalled;
    }
}

UsbTransferStatus SimulatedModulonDevice::AnswerOut(uint8_t request, uint16_t value, uint16_t index,
                                                    const QByteArray& data)
{
    Port* port = PortAt(index);
    switch (request) {
    case 0x81:
        // Exactly 8 bytes are required because Advance() and NextStreamByte() read fields at fixed
        // places in the block.
        if (port == nullptr || data.size() != 8) {
            return UsbTransferStatus::Stalled;
        }
        port->configuration = data;
        return UsbTransferStatus::Completed;
    case 0x82: {
        std::vector<uint16_t> entries;
        // A single port takes its start entry from the request's value; several ports take theirs
        // from the data, two bytes each.
        if (mPorts.size() <= 1) {
            entries.push_back(value);
        } else {
            // Checked before any state changes, so a malformed start leaves a running stream as it
            // was.
            if (data.size() != int(2 * mPorts.size())) {
                return UsbTransferStatus::Stalled;
            }
            for (size_t p = 0; p < mPorts.size(); ++p) {
                entries.push_back(Get16(data.constData() + 2 * p));
            }
        }
        // A start begins the streams afresh: records a stopped or broken stream left behind are gone.
        DiscardInLocked(kStreamPipe);
        mStreaming = false;
        for (size_t p = 0; p < mPorts.size(); ++p) {
            Port& each = mPorts[p];
            each.startEntry = entries[p];
            // An entry of 0xFFFF leaves the port stopped, and so does a missing sensor.
            each.started = entries[p] != 0xFFFF && each.id != 0;
            each.producedUs = 0;
            each.sentBytes = 0;
            mStreaming = mStreaming || each.started;
        }
        return UsbTransferStatus::Completed;
    }
    case 0x83:
        if (port == nullptr) {
            return UsbTransferStatus::Stalled;
        }
        port->started = false;
        // Stopping one port keeps the device streaming while another port is still started.
        mStreaming = std::any_of(mPorts.begin(), mPorts.end(), [](const Port& p) { return p.started; });
        // The tablet interface from version 2 on flushes what it still holds.
        if (ProductId() == 8 && mMajor * 256 + mMinor >= 2) {
            // The version weighs the major number by 256, so 0.2 and 1.0 qualify and 0.1 does not.
            // The tail has no record header.
            QueueInLocked(kStreamPipe, QByteArray(kDrainTailBytes, char(0xEE)));
        }
        return UsbTransferStatus::Completed;
    case 0x87:
        if (data.size() != 4) {
            return UsbTransferStatus::Stalled;
        }
        mLogPositions[value] = qint64(uint32_t(uint8_t(data[0]) | uint8_t(data[1]) << 8 |
                                               uint8_t(data[2]) << 16 | uint32_t(uint8_t(data[3])) << 24));
        return UsbTransferStatus::Completed;
    case 0x90:
        return AnswerFileOut(value, index, data);
    case 0xA0: // the firmware memories took the rest: the loader chip's register, or its RAM while held
        return UsbTransferStatus::Stalled;
    case 0xC3:
        if (port == nullptr || port->id == 0) {
            return UsbTransferStatus::Stalled;
        }
        port->storage[value] = data;
        return UsbTransferStatus::Completed;
    case 0xC6:
        if (port == nullptr || port->id == 0) {
            return UsbTransferStatus::Stalled;
        }
        // A request without data is a command and is only logged; one with data replaces the
        // memory entry under that value.
        if (data.isEmpty()) {
            port->commands.append(value);
        } else {
            NoteTriggerWrite(*port, value, data);
            port->memory[value] = data;
        }
        return UsbTransferStatus::Completed;
    case 0xF5:
        // The value is the number of bits, rounded up to bytes: 8 bits take 1 byte, 9 take 2. With
        // no chain attached, the input bits kept here are what request 0xF6 reads back.
        mJtagTdi = data.mid(16, (value - 1) / 8 + 1);
        for (int bit = 0; mJtagChain && bit < int(value) && 16 + bit / 8 < data.size(); ++bit) {
            // Bits go lowest first, so bit 10 is bit 2 of byte 1. Both inputs are read from
            // `data`, because mJtagTdi is overwritten bit by bit with the chain's output.
            const int tdo = mJtagChain((uint8_t(data[bit / 8]) >> (bit % 8)) & 1,
                                       (uint8_t(data[16 + bit / 8]) >> (bit % 8)) & 1);
            mJtagTdi[bit / 8] = char((uint8_t(mJtagTdi[bit / 8]) & ~(1 << (bit % 8))) | (tdo << (bit % 8)));
        }
        return UsbTransferStatus::Completed;
    case 0xFB:
        return UsbTransferStatus::Completed;
    default:
        return UsbTransferStatus::Stalled;
    }
}

// Folders are not stored but follow from the file paths: with A\B\x and A\B\y, folder A has the
// single entry B. A folder without files therefore does not exist.
QStringList SimulatedModulonDevice::FolderEntries(const QString& folder) const
{
    QStringList entries;
    const QString prefix = folder + QLatin1Char('\\');
    for (const auto& file : mFiles) {
        if (file.first.startsWith(prefix)) {
            const QString name = file.first.mid(prefix.size()).section(QLatin1Char('\\'), 0, 0);
            if (!entries.contains(name)) {
                entries.append(name);
            }
        }
    }
    return entries;
}

UsbTransferStatus SimulatedModulonDevice::AnswerFileIn(uint16_t command, uint16_t index, QByteArray& reply,
                                                       int length)
{
    if (mRefusedFileCommands.contains(command)) {
        return UsbTransferStatus::Stalled;
    }
    // Here the index is the one the open command was sent with, while the commands below take a
    // handle in it. A reply of 0 tells the host that the open failed.
    if (command == 14) {
        const auto opened = mOpened.find(index);
        Append16(reply, opened == mOpened.end() ? 0 : opened->second);
        return UsbTransferStatus::Completed;
    }
    const auto handle = mHandles.find(index);
    if (handle == mHandles.end()) {
        return UsbTransferStatus::Stalled;
    }
    Handle& h = handle->second;
    switch (command) {
    case 4: {
        const QByteArray& file = mFiles[h.path];
        // The position belongs to the handle, so two handles on one file read independently. At
        // the end of the file the reply is empty and still completes.
        reply = file.mid(int(h.position), length);
        h.position += reply.size();
        return UsbTransferStatus::Completed;
    }
    case 9: {
        // The size is at byte 12 and the name starts at byte 28 in 16-bit units.
        reply = QByteArray(540, '\0');
        const uint32_t size = h.folder ? 0 : uint32_t(mFiles[h.path].size());
        for (int i = 0; i < 4; ++i) {
            reply[12 + i] = char(size >> (8 * i));
        }
        const QString name = h.path.section(QLatin1Char('\\'), -1);
        // Stops after 255 characters, at byte 538, so the last two bytes stay zero and terminate
        // the name.
        for (int i = 0; i < name.size() && 28 + 2 * i + 1 < 538; ++i) {
            reply[28 + 2 * i] = char(name[i].unicode() & 0xFF);
            reply[28 + 2 * i + 1] = char(name[i].unicode() >> 8);
        }
        return UsbTransferStatus::Completed;
    }
    case 10: {
        uint16_t entry = 0;
        // Each call opens a handle for the next entry, which the host has to close with command 2.
        // A handle of 0 means that the list has ended or that this is not a folder.
        if (h.folder && h.nextEntry < h.entries.size()) {
            entry = ++mLastHandle;
            Handle child;
            child.path = h.path + QLatin1Char('\\') + h.entries[h.nextEntry++];
            mHandles[entry] = child;
        }
        Append16(reply, entry);
        return UsbTransferStatus::Completed;
    }
    default:
        return UsbTransferStatus::Stalled;
    }
}

UsbTransferStatus SimulatedModulonDevice::AnswerFileOut(uint16_t command, uint16_t index,
                                                        const QByteArray& data)
{
    if (mRefusedFileCommands.contains(command)) {
        return UsbTransferStatus::Stalled;
    }
    switch (command) {
    case 1: {
        if (data.size() < 28) {
            return UsbTransferStatus::Stalled;
        }
        // The path follows a 28-byte header; byte 16 of the header asks for the file to be
        // created.
        const QString path = PathFromUtf16(data.mid(28));
        const bool create = uint8_t(data[16]) != 0;
        Handle h;
        h.path = path;
        if (mFiles.count(path) == 0) {
            // The entries are fixed when the folder is opened, so files added later do not show up
            // under this handle.
            h.entries = FolderEntries(path);
            h.folder = !h.entries.isEmpty() || path.isEmpty();
            if (!h.folder && !create) {
                // Opening a missing file completes all the same; the host learns of the failure
                // from the 0 that command 14 then returns.
                mOpened[index] = 0;
                return UsbTransferStatus::Completed;
            }
            if (!h.folder) {
                mFiles[path] = QByteArray();
            }
        } else if (create) {
            // Opening an existing file with the create flag empties it.
            mFiles[path].clear();
        }
        mOpened[index] = ++mLastHandle;
        mHandles[mLastHandle] = h;
        return UsbTransferStatus::Completed;
    }
    case 2:
        return mHandles.erase(index) != 0 ? UsbTransferStatus::Completed : UsbTransferStatus::Stalled;
    case 5: {
        const auto handle = mHandles.find(index);
        if (handle == mHandles.end() || handle->second.folder) {
            return UsbTransferStatus::Stalled;
        }
        // Writes go to the end of the file whatever the handle's read position is.
        mFiles[handle->second.path].append(data);
        return UsbTransferStatus::Completed;
    }
    case 15:
        // The path starts at byte 0 here, without the header the open command has.
        return mFiles.erase(PathFromUtf16(data)) != 0 ? UsbTransferStatus::Completed
                                                      : UsbTransferStatus::Stalled;
    default:
        return UsbTransferStatus::Stalled;
    }
}

// The request tunnel: a 12-byte header (and an OUT request's data) on 0x01, the 8-byte status (and an IN
// request's data) back on 0x81.
void SimulatedModulonDevice::OnWrite(uint8_t endpoint, const QByteArray& bytes)
{
    if (endpoint == SimulatedModulonFirmware::kPageEndpoint) {
        // There is no return after this, so page bytes also take the path below.
        mFirmware.TakePageBytesLocked(bytes);
    }
    if (endpoint != kTunnelOut) {
        FakeUsbDevice::OnWrite(endpoint, bytes);
        return;
    }
    // Collected first, because a request may arrive spread over several writes.
    mTunnelPending.append(bytes);
    TunnelFromHost();
}

void SimulatedModulonDevice::TunnelFromHost()
{
    // One write may hold several requests, so the loop goes on while a full header is there; an
    // incomplete rest waits for the next write.
    while (mTunnelPending.size() >= 12) {
        const char* header = mTunnelPending.constData();
        const bool in = uint8_t(header[4]) == 0x80;
        const uint8_t request = uint8_t(header[5]);
        const uint16_t value = Get16(header + 6);
        const uint16_t index = Get16(header + 8);
        const int length = Get16(header + 10);
        if (Get16(header) != 0x1357) {
            // Without the marker there is no telling where the next request begins, so everything
            // collected is dropped.
            mTunnelPending.clear();
            return;
        }
        if (!in && mTunnelPending.size() < 12 + length) {
            return;
        }
        QByteArray data = in ? QByteArray(length, '\0') : mTunnelPending.mid(12, length);
        // Invalidates `header`, so all its fields have to be read before this. An IN request has
        // no data behind its header, whatever its length says.
        mTunnelPending.remove(0, in ? 12 : 12 + length);
        int actual = 0;
        const UsbTransferStatus status =
            Answer(in, request, value, index, reinterpret_cast<uint8_t*>(data.data()), length, &actual, true);
        const bool ok = status == UsbTransferStatus::Completed;
        QByteArray reply;
        Append16(reply, 0x2468);
        Append16(reply, 0);
        // An IN request answered with 5 bytes gives 68 24 00 00 05 00 00 00 and then the data.
        // Every failure, stall or not, shows as 1 in the last word.
        Append16(reply, uint16_t(ok && in ? actual + mOverAnnounce : 0));
        Append16(reply, ok ? 0 : 1);
        if (ok && in) {
            reply.append(data.left(actual));
        }
        QueueInLocked(kTunnelIn, reply);
    }
}

// ---- Hardware trigger ----

void SimulatedModulonDevice::SetTriggerCapture(int port, qint64 firesAt, uint32_t lastSample,
                                               const QByteArray& history)
{
    QMutexLocker lock(&DeviceLock());
    Port& state = mPorts[size_t(port)];
    // A negative value means that the port has no trigger capture, and its commands are then
    // answered from memory.
    state.triggerFiresAt = firesAt;
    state.triggerLastSample = lastSample;
    state.triggerHistory = history;
}

uint8_t SimulatedModulonDevice::NextStreamByte(Port& port, int p)
{
    // Advances whether armed or not, so the trigger position counts all bytes sent since the
    // start.
    const qint64 k = port.sentBytes++;
    const QByteArray block = port.memory.value(10);
    // Armed means that the 10-byte block written under command 10 has bit 0x10 set in byte 8, and
    // that samples are one byte long.
    const bool armed = block.size() == 10 && (uint8_t(block[8]) & 0x10) != 0 &&
                       port.configuration.size() == 8 && Get16(port.configuration.constData() + 2) == 1;
    if (!armed) {
        return StreamByte(p, k);
    }
    // Every bit but bit 0 is the sensor's own.
    return port.triggerFiresAt >= 0 && k >= port.triggerFiresAt ? 0xFF : 0xFE;
}

bool SimulatedModulonDevice::AnswerTriggerRead(Port& port, uint16_t command, QByteArray& reply)
{
    // A port without a trigger capture answers from its memory, as a test set it.
    if (command == 11 && port.triggerFiresAt >= 0) {
        // The 12-byte answer has the index of the last sample at byte 6, between zeros.
        reply = QByteArray(6, '\0');
        Append32(reply, port.triggerLastSample);
        Append16(reply, 0);
        return true;
    }
    // The capture is handed out once; the next read under command 0 falls back to the port's
    // memory.
    if (command == 0 && !port.rewound.isEmpty()) {
        reply = port.rewound;
        port.rewound.clear();
        return true;
    }
    return false;
}

void SimulatedModulonDevice::NoteTriggerWrite(Port& port, uint16_t command, const QByteArray& data)
{
    if (command == 12 && data.size() == 4) {
        // The second word is the number of bytes wanted, taken from the end of the history: 100
        // gives the last 100 bytes, or all if there are fewer. They wait here for the read under
        // command 0.
        port.rewound = port.triggerHistory.right(Get16(data.constData() + 2));
    }
}

// Returns false for a sub-command or direction the module does not handle, and Answer() then looks
// further.
bool SimulatedModulonDevice::AnswerBtModule(bool in, uint16_t value, uint16_t index, uint8_t* data,
                                            int length, int* actual)
{
    const uint8_t sub = uint8_t(index >> 8);
    if (sub == 0x14 && in) {
        // Read() must return no more than `length` bytes, because all it returns is copied into
        // the host's buffer.
        const QByteArray bytes = mBtModule->Read(length);
        if (!bytes.isEmpty()) {
            std::memcpy(data, bytes.constData(), size_t(bytes.size()));
        }
        if (actual != nullptr) {
            *actual = int(bytes.size());
        }
    } else if (sub == 0x14) {
        mBtModule->Write(QByteArray(reinterpret_cast<const char*>(data), length));
    } else if (sub == 0x27 && !in) {
        mBtModule->SetParity(value);
    } else if (sub == 0x28 && !in) {
        mBtModule->SetIap(value);
    } else {
        return false;
    }
    return true;
}
