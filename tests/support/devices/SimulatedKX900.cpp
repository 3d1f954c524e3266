/*
 * Plays a USB sensor interface whose registers, sensor memories, identification replies and sample
 * stream are set up by a test and then read or changed through vendor control requests. OnControl
 * is the entry for those requests: it counts them, applies refusals, offers them to
 * FirmwareControl and then splits them between ControlIn and ControlOut. Some exchanges take two
 * steps, where an OUT request leaves a pending state that the next IN request uses up. The public
 * setters and getters take DeviceLock; the transfer handlers take no lock themselves and call the
 * Locked helpers.
 */
#include "support/devices/SimulatedKX900.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr uint8_t kKX900VendorIn = 0xC0;
constexpr uint8_t kKX900VendorOut = 0x40;
constexpr uint8_t kKX900StreamPipe = 0x82;
constexpr uint8_t kKX900TunnelRequest = 8;

// Reads from the highest byte down, so 78 56 34 12 gives 0x12345678. The caller must make sure
// four bytes exist from the offset on; the unsigned cast keeps bytes above 0x7F from
// sign-extending.
uint32_t KX900Le32(const QByteArray& bytes, int at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | uint8_t(bytes[at + i]);
    }
    return value;
}

QByteArray KX900Le32Bytes(uint32_t value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char(uint8_t(value >> (8 * i)));
    }
    return bytes;
}

} // namespace

SimulatedKX900::SimulatedKX900(uint16_t productId) : FakeUsbDevice(0x0945, productId) {}

void SimulatedKX900::SetFirmwareVersion(int8_t major, int8_t minor, int8_t build)
{
    QMutexLocker lock(&DeviceLock());
    // The version is three raw bytes, not text, so the length is passed explicitly and a zero
    // component does not cut it short.
    const char version[3] = {char(major), char(minor), char(build)};
    mFirmwareVersion = QByteArray(version, 3);
}

void SimulatedKX900::SetSensorRecord(int channel, const QByteArray& record)
{
    QMutexLocker lock(&DeviceLock());
    mSensorRecords[channel] = record;
}

// Queued ids are handed out one per 0x01 read, ahead of the stored sensor record. After two queued
// ids, the third read falls back to the record.
void SimulatedKX900::QueueSensorIds(int channel, const QVector<uint16_t>& ids)
{
    QMutexLocker lock(&DeviceLock());
    mQueuedSensorIds[channel] += ids;
}

void SimulatedKX900::SetSensorMemory(int channel, const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    mSensorMemories[channel] = bytes;
}

// The capture is not readable at once: a later 0xC6 write starting with 0x0B or 0x0C turns it into
// the sensor memory that the next read returns.
void SimulatedKX900::SetTriggerCapture(int channel, int32_t triggerIndex, const QByteArray& samples)
{
    QMutexLocker lock(&DeviceLock());
    mTriggerCaptures[channel] = {triggerIndex, samples};
}

// Holds each 0xC6 payload that reached ControlOut, including calibration commands and calibration
// data, in order of arrival.
QVector<QByteArray> SimulatedKX900::MemoryWrites(int channel) const
{
    QMutexLocker lock(&DeviceLock());
    const auto found = mMemoryWrites.find(channel);
    return found == mMemoryWrites.end() ? QVector<QByteArray>() : found->second;
}

void SimulatedKX900::SetChannelSample(int channel, const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    mChannelSamples[channel] = bytes;
}

QByteArray SimulatedKX900::SensorMemory(int channel) const
{
    QMutexLocker lock(&DeviceLock());
    const auto found = mSensorMemories.find(channel);
    return found == mSensorMemories.end() ? QByteArray() : found->second;
}

void SimulatedKX900::SetFactoryCalibration(int channel, const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    mSensorPorts[channel].factory = bytes;
}

void SimulatedKX900::SetUserCalibration(int channel, const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    mSensorPorts[channel].user = bytes;
}

// Gives the whole stored block, whereas a host read is cut to the size its command announced.
QByteArray SimulatedKX900::UserCalibration(int channel) const
{
    QMutexLocker lock(&DeviceLock());
    const auto found = mSensorPorts.find(channel);
    return found == mSensorPorts.end() ? QByteArray() : found->second.user;
}

QVector<QByteArray> SimulatedKX900::SensorCommands(int channel) const
{
    QMutexLocker lock(&DeviceLock());
    const auto found = mSensorPorts.find(channel);
    return found == mSensorPorts.end() ? QVector<QByteArray>() : found->second.commands;
}

void SimulatedKX900::SetRearPanelId(uint16_t id)
{
    QMutexLocker lock(&DeviceLock());
    mRearPanelId = id;
}

void SimulatedKX900::QueueRearPanelIds(const QVector<uint16_t>& ids)
{
    QMutexLocker lock(&DeviceLock());
    mQueuedRearPanelIds += ids;
}

void SimulatedKX900::RefuseRearPanelRead(bool refuse)
{
    QMutexLocker lock(&DeviceLock());
    mRefuseRearPanel = refuse;
}

void SimulatedKX900::SetCalibrationRecord(const QByteArray& record)
{
    QMutexLocker lock(&DeviceLock());
    mCalibrationRecord = record;
}

void SimulatedKX900::SetCalibrationBlock(const QByteArray& block)
{
    QMutexLocker lock(&DeviceLock());
    mCalibrationBlock = block;
}

void SimulatedKX900::SetRegister(uint16_t reg, uint16_t channel, uint32_t value)
{
    QMutexLocker lock(&DeviceLock());
    SetRegisterLocked(reg, channel, value);
}

// For callers that already hold the lock. It leaves the write log alone, so values preset by a
// test do not show up in RegisterWrites; ControlOut adds the host's writes itself.
void SimulatedKX900::SetRegisterLocked(uint16_t reg, uint16_t channel, uint32_t value)
{
    mRegisters[{reg, channel}] = value;
}

// Matches on the request number alone, so both directions are refused together.
void SimulatedKX900::RefuseRequest(uint8_t request, bool refuse)
{
    QMutexLocker lock(&DeviceLock());
    mRefused[request] = refuse;
}

// An unset register also reads as 0; HasRegister tells the two cases apart.
uint32_t SimulatedKX900::Register(uint16_t reg, uint16_t channel) const
{
    QMutexLocker lock(&DeviceLock());
    const auto found = mRegisters.find({reg, channel});
    return found == mRegisters.end() ? 0 : found->second;
}

bool SimulatedKX900::HasRegister(uint16_t reg, uint16_t channel) const
{
    QMutexLocker lock(&DeviceLock());
    return mRegisters.count({reg, channel}) != 0;
}

int SimulatedKX900::RequestCount(uint8_t request) const
{
    QMutexLocker lock(&DeviceLock());
    const auto found = mRequestCounts.find(request);
    return found == mRequestCounts.end() ? 0 : found->second;
}

int SimulatedKX900::LastBatchWords() const
{
    QMutexLocker lock(&DeviceLock());
    return mLastBatchWords;
}

QByteArray SimulatedKX900::ScanList() const
{
    QMutexLocker lock(&DeviceLock());
    return mScanList;
}

QVector<uint16_t> SimulatedKX900::PortWrites(int channel) const
{
    QMutexLocker lock(&DeviceLock());
    const auto found = mPortWrites.find(channel);
    return found == mPortWrites.end() ? QVector<uint16_t>() : found->second;
}

QVector<SimulatedKX900::RegisterWrite> SimulatedKX900::RegisterWrites() const
{
    QMutexLocker lock(&DeviceLock());
    // A deep copy: a shared one would be read outside the lock while the device appends.
    QVector<RegisterWrite> writes;
    writes.reserve(mRegisterWrites.size());
    for (const RegisterWrite& write : mRegisterWrites) {
        writes.push_back(write);
    }
    return writes;
}

// Empties the log only; the register values stay.
void SimulatedKX900::ClearRegisterWrites()
{
    QMutexLocker lock(&DeviceLock());
    mRegisterWrites.clear();
}

bool SimulatedKX900::Sampling() const
{
    QMutexLocker lock(&DeviceLock());
    return mSampling;
}

uint16_t SimulatedKX900::StartValue() const
{
    QMutexLocker lock(&DeviceLock());
    return mStartValue;
}

// Bytes queued while the device is not sampling are held back until the start request (0x82)
// releases them, so a test can prepare a stream before the host starts it.
void SimulatedKX900::QueueStream(const QByteArray& bytes)
{
    QMutexLocker lock(&DeviceLock());
    if (!mSampling) {
        mPendingStream += bytes;
        return;
    }
    QueueInLocked(kKX900StreamPipe, bytes);
}

void SimulatedKX900::SplitStreamReads(const QVector<int>& sizes)
{
    QMutexLocker lock(&DeviceLock());
    mSplits = sizes;
}

// Each call for the stream pipe uses up one entry, so it must be made once per read. Sizes 3, 0
// and 10 limit three reads to 3, 1 and 10 bytes, and later reads are unlimited; the minimum of 1
// lets every read make progress.
int SimulatedKX900::ReadPieceLimit(uint8_t endpoint)
{
    if (endpoint != kKX900StreamPipe || mSplits.isEmpty()) {
        return INT_MAX;
    }
    return std::max(1, mSplits.takeFirst());
}

bool SimulatedKX900::EndsEmptyRead(uint8_t endpoint)
{
    return endpoint == kKX900StreamPipe && !mSampling;
}

UsbTransferStatus SimulatedKX900::OnControl(uint8_t requestType, uint8_t request, uint16_t value,
                                            uint16_t index, uint8_t* data, int length, int* actual)
{
    // Counted ahead of the refusal test, so RequestCount includes refused requests.
    ++mRequestCounts[request];
    if (mRefused[request]) {
        return UsbTransferStatus::Stalled;
    }
    UsbTransferStatus firmwareStatus = UsbTransferStatus::Completed;
    // FirmwareControl has the first say: when it returns true its status is final and nothing
    // below runs.
    if (FirmwareControl(requestType, request, value, index, data, length, actual, &firmwareStatus)) {
        return firmwareStatus;
    }
    // Has to precede the general vendor IN branch, because ControlIn has no case for this request.
    // It draws on the same queue and split sizes as the bulk pipe, and an empty queue completes
    // with zero bytes.
    if (requestType == kKX900VendorIn && request == kKX900TunnelRequest) {
        // Over the wireless tunnel the stream is handed out by request instead of on the bulk pipe.
        const QByteArray piece =
            TakeInLocked(kKX900StreamPipe, std::min(length, ReadPieceLimit(kKX900StreamPipe)));
        std::copy(piece.constBegin(), piece.constEnd(), data);
        if (actual != nullptr) {
            *actual = int(piece.size());
        }
        return UsbTransferStatus::Completed;
    }
    if (requestType == kKX900VendorIn) {
        QByteArray reply;
        const UsbTransferStatus status = ControlIn(request, value, index, &reply);
        // A stall from ControlIn is handed to the base device as well, not only an unknown
        // request, so the base decides the final status.
        if (status != UsbTransferStatus::Completed) {
            return FakeUsbDevice::OnControl(requestType, request, value, index, data, length, actual);
        }
        const int count = std::min(length, int(reply.size()));
        std::copy(reply.constBegin(), reply.constBegin() + count, data);
        if (actual != nullptr) {
            *actual = count;
        }
        return status;
    }
    if (requestType == kKX900VendorOut) {
        // A null buffer counts as an empty payload whatever length was given.
        const QByteArray bytes(reinterpret_cast<const char*>(data), data != nullptr ? length : 0);
        const UsbTransferStatus status = ControlOut(request, value, index, bytes);
        if (status == UsbTransferStatus::Completed && actual != nullptr) {
            *actual = length;
        }
        return status;
    }
    return UsbTransferStatus::Stalled;
}

// Unknown requests answer Failed, which hands them to the plain device.
UsbTransferStatus SimulatedKX900::ControlIn(uint8_t request, uint16_t value, uint16_t index,
                                            QByteArray* reply)
{
    switch (request) {
    case 0xF2:
        *reply = mFirmwareVersion;
        return UsbTransferStatus::Completed;
    // The setup value carries the channel and the index carries the register, hence the swapped
    // order in the key.
    case 0x61:
        *reply = KX900Le32Bytes(mRegisters[{index, value}]);
        return UsbTransferStatus::Completed;
    case 0x01: {
        QVector<uint16_t>& queued = mQueuedSensorIds[value];
        if (!queued.isEmpty()) {
            const uint16_t id = queued.takeFirst();
            // Ids travel low byte first: 0x0123 goes out as 23 01.
            const char bytes[2] = {char(id & 0xFF), char(id >> 8)};
            *reply = QByteArray(bytes, 2);
            return UsbTransferStatus::Completed;
        }
        const auto found = mSensorRecords.find(value);
        if (found == mSensorRecords.end()) {
            return UsbTransferStatus::Stalled;
        }
        *reply = found->second;
        return UsbTransferStatus::Completed;
    }
    case 0x21: {
        const auto found = mChannelSamples.find(value);
        *reply = found != mChannelSamples.end() ? found->second : QByteArray(2, '\0');
        return UsbTransferStatus::Completed;
    }
    case 0xC6: {
        KX900SensorPort& port = mSensorPorts[value];
        // Taking the pending state clears it, so a calibration command serves exactly one read;
        // the following read returns the sensor memory again.
        const auto pending = std::exchange(port.pending, KX900SensorPort::None);
        if (pending == KX900SensorPort::ReadFactory) {
            *reply = port.factory;
        } else if (pending == KX900SensorPort::ReadUser) {
            *reply = port.user.left(port.size);
        } else {
            *reply = mSensorMemories[value];
        }
        return UsbTransferStatus::Completed;
    }
    case 0x67: {
        // The id can be read only after the matching 0x67 OUT command, and a successful read uses
        // that command up. A refused read leaves it in force.
        if (mRefuseRearPanel || !mRearPanelCommandSeen) {
            return UsbTransferStatus::Stalled;
        }
        mRearPanelCommandSeen = false;
        const uint16_t id = mQueuedRearPanelIds.isEmpty() ? mRearPanelId : mQueuedRearPanelIds.takeFirst();
        *reply = QByteArray(8, '\0');
        (*reply)[4] = char(id & 0xFF);
        (*reply)[5] = char(id >> 8);
        return UsbTransferStatus::Completed;
    }
    case 0x66:
        *reply = mCalibrationRecord;
        return UsbTransferStatus::Completed;
    case 0xA1:
        if (value != 0xF000 || index != 0xD41F) {
            return UsbTransferStatus::Stalled;
        }
        *reply = mCalibrationBlock;
        return UsbTransferStatus::Completed;
    default:
        return UsbTransferStatus::Failed;
    }
}

UsbTransferStatus SimulatedKX900::ControlOut(uint8_t request, uint16_t value, uint16_t index,
                                             const QByteArray& data)
{
    switch (request) {
    case 0x60:
        mScanList.clear();
        return UsbTransferStatus::Completed;
    case 0x61:
        if (data.size() != 4) {
            return UsbTransferStatus::Stalled;
        }
        SetRegisterLocked(index, value, KX900Le32(data, 0));
        mRegisterWrites.push_back({index, value, KX900Le32(data, 0)});
        return UsbTransferStatus::Completed;
    case 0x62:
        // The payload is a run of 8-byte pairs, address then value. The address holds the register
        // in its high half and the channel in its low half: 0x00120003 means register 0x12,
        // channel 3. A partial pair stalls the whole batch before anything is written.
        if (data.size() % 8 != 0) {
            return UsbTransferStatus::Stalled;
        }
        for (int at = 0; at < data.size(); at += 8) {
            const uint32_t address = KX900Le32(data, at);
            SetRegisterLocked(uint16_t(address >> 16), uint16_t(address & 0xFFFF), KX900Le32(data, at + 4));
            mRegisterWrites.push_back(
                {uint16_t(address >> 16), uint16_t(address & 0xFFFF), KX900Le32(data, at + 4)});
        }
        // Counts 32-bit words, not registers: three pairs are 24 bytes and give 6.
        mLastBatchWords = int(data.size() / 4);
        return UsbTransferStatus::Completed;
    case 0x65:
        mScanList = data;
        return UsbTransferStatus::Completed;
    case 0x82:
        mSampling = true;
        mStartValue = value;
        // The exchange empties the held bytes, so a second start does not send them again.
        QueueInLocked(kKX900StreamPipe, std::exchange(mPendingStream, QByteArray()));
        return UsbTransferStatus::Completed;
    case 0x83:
        // Cleared before the wake-up below, because EndsEmptyRead ends an empty read only once
        // sampling is off.
        mSampling = false;
        // Wakes a blocked read: an empty pipe now ends it with a zero-length packet.
        QueueInLocked(kKX900StreamPipe, QByteArray());
        return UsbTransferStatus::Completed;
    case 0x02:
        if (data.size() != 2) {
            return UsbTransferStatus::Stalled;
        }
        mPortWrites[value].push_back(uint16_t(uint8_t(data[0]) | uint8_t(data[1]) << 8));
        return UsbTransferStatus::Completed;
    case 0xC6: {
        mMemoryWrites[value].push_back(data);
        KX900SensorPort& port = mSensorPorts[value];
        // The pending state is taken before the payload is examined, so calibration data that
        // happens to look like a command is still stored as data. Any other write drops a pending
        // read.
        const auto pending = std::exchange(port.pending, KX900SensorPort::None);
        if (pending == KX900SensorPort::WriteUser) {
            // The sensor takes no more than the command announced.
            port.user = data.left(port.size);
            return UsbTransferStatus::Completed;
        }
        // Only a four-byte payload can be a calibration command; for other lengths both bytes
        // become 0, which matches none of the patterns.
        const uint8_t first = data.size() == 4 ? uint8_t(data[0]) : 0;
        const uint8_t area = data.size() == 4 ? uint8_t(data[1]) : 0;
        if ((first == 0xCB && (area == 0x01 || area == 0xC5)) || (first == 0xC3 && area == 0xC5)) {
            port.commands.push_back(data);
            // The size is little-endian: CB C5 40 00 asks for 64 bytes of the user area.
            port.size = uint8_t(data[2]) | uint8_t(data[3]) << 8;
            port.pending = first == 0xC3  ? KX900SensorPort::WriteUser
                           : area == 0x01 ? KX900SensorPort::ReadFactory
                                          : KX900SensorPort::ReadUser;
            return UsbTransferStatus::Completed;
        }
        // Any other payload becomes the sensor memory itself, so the next read returns it unless a
        // trigger capture replaces it below.
        mSensorMemories[value] = data;
        const auto capture = mTriggerCaptures.find(value);
        if (capture == mTriggerCaptures.end() || data.isEmpty()) {
            return UsbTransferStatus::Completed;
        }
        if (uint8_t(data[0]) == 0x0B) {
            // The trigger index sits little-endian at bytes 6-9 of a 12-byte answer: 300 is stored
            // as 2C 01 00 00.
            QByteArray answer(12, '\0');
            answer.replace(6, 4, KX900Le32Bytes(uint32_t(capture->second.first)));
            mSensorMemories[value] = answer;
        } else if (uint8_t(data[0]) == 0x0C && data.size() >= 5) {
            // Bytes 3-4 give the number of bytes wanted; asking for more than the capture holds
            // returns all of it.
            const int count = uint8_t(data[3]) | uint8_t(data[4]) << 8;
            mSensorMemories[value] = capture->second.second.left(count);
        }
        return UsbTransferStatus::Completed;
    }
    case 0x67:
        // The explicit length matters, since the zeros in the literal would otherwise end the
        // comparison string after its first byte.
        if (mRefuseRearPanel || data != QByteArray("\x03\0\0\0\0\0\0", 7)) {
            return UsbTransferStatus::Stalled;
        }
        mRearPanelCommandSeen = true;
        return UsbTransferStatus::Completed;
    default:
        return UsbTransferStatus::Stalled;
    }
}
