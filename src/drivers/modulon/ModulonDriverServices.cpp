// The requests of the wired interfaces outside the measuring road: the handheld's file commands, the
// log store of the datalogger with logged runs, and the memory, processor, JTAG and service requests of
// the firmware update. Each is a thin wrapper over RequestIn / RequestOut.
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"

#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kLogCountsRequest = 0x85;
constexpr uint8_t kLogSizeRequest = 0x86;
constexpr uint8_t kLogPositionRequest = 0x87;
constexpr uint8_t kLogDataRequest = 0x88;
constexpr uint8_t kFileRequest = 0x90;
constexpr uint8_t kDeviceMemoryRequest = 0xA0;
constexpr uint8_t kProgramFlagRequest = 0xA1;
constexpr uint8_t kGenerationRequest = 0xA2;
constexpr uint8_t kFlashUnlockRequest = 0xA3;
constexpr uint8_t kJtagBitRequest = 0xF4;
constexpr uint8_t kJtagShiftOutRequest = 0xF5;
constexpr uint8_t kJtagShiftInRequest = 0xF6;
constexpr uint8_t kServiceRequest = 0xFB;
constexpr uint16_t kCpuControlRegister = 0x7F92;
constexpr uint8_t kPipeBlockEndpoint = 0x03;

// Commands of kFileRequest. They travel in the request's second argument, and the third carries
// the handle, the open sequence number or 0.
constexpr uint16_t kOpenCommand = 1;
constexpr uint16_t kCloseCommand = 2;
constexpr uint16_t kReadCommand = 4;
constexpr uint16_t kWriteCommand = 5;
constexpr uint16_t kInfoCommand = 9;
constexpr uint16_t kNextEntryCommand = 10;
constexpr uint16_t kHandleCommand = 14;
constexpr uint16_t kDeleteCommand = 15;
// The name starts behind this many bytes in an open payload. OpenRemoteFile fills bytes 0-7 and
// 16-19 and leaves the rest of the header zero.
constexpr int kOpenHeaderBytes = 28;
// 255 UTF-16 units and their terminator take exactly these 512 bytes. The limit is even, so a cut
// never splits a unit.
constexpr int kMaxPathBytes = 512;
// The 28 bytes in front of the name and its first UTF-16 unit: the least reply from which a name
// can start.
constexpr int kMinInfoBytes = 30;
constexpr int kInfoBytes = 540;
constexpr int kMaxSubDeviceWrite = 32;
// One chunk fills 16 bytes of TMS and 16 of TDI, the two halves of the 32-byte block in
// ShiftJtagBits.
constexpr int kJtagChunkBits = 128;

// The open sequence number of the process: 1 first, never 0.
std::atomic<uint16_t> sOpenSequence{0};

// Lock-free, so two threads opening files at once get different numbers. After 0xFFFF the count
// goes on with 1.
uint16_t NextOpenSequence()
{
    uint16_t current = sOpenSequence.load();
    uint16_t next = 0;
    do {
        // A failed exchange loads the newer value into current, so next has to be worked out again
        // on every pass.
        next = current == 0xFFFF ? 1 : uint16_t(current + 1);
    } while (!sOpenSequence.compare_exchange_weak(current, next));
    return next;
}

// UTF-16LE with its terminating 0.
QByteArray Utf16Path(const QString& path)
{
    // Low byte first for each unit: 'A' becomes 41 00. A character outside the basic plane is two
    // QChars and so takes four bytes.
    QByteArray bytes;
    bytes.reserve((path.size() + 1) * 2);
    for (const QChar c : path) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

} // namespace

// ---- Handheld file commands ----

uint16_t ModulonDriver::OpenRemoteFile(const QString& path, uint32_t modeA, uint32_t modeB, uint32_t create)
{
    const uint16_t sequence = NextOpenSequence();
    const QByteArray name = Utf16Path(path).left(kMaxPathBytes);
    std::vector<uint8_t> payload(size_t(kOpenHeaderBytes + name.size()), 0);
    qToLittleEndian<quint32>(modeA, payload.data());
    qToLittleEndian<quint32>(modeB, payload.data() + 4);
    qToLittleEndian<quint32>(create, payload.data() + 16);
    std::memcpy(payload.data() + kOpenHeaderBytes, name.constData(), size_t(name.size()));
    if (!RequestOut(kFileRequest, kOpenCommand, sequence, payload.data(), int(payload.size()))) {
        return 0;
    }
    uint8_t handle[2] = {};
    int actual = 0;
    // A reply of one byte would leave half a handle, so it counts as a failure.
    if (!RequestIn(kFileRequest, kHandleCommand, sequence, handle, 2, &actual) || actual < 2) {
        return 0;
    }
    return uint16_t(handle[0] | handle[1] << 8);
}

bool ModulonDriver::CloseRemoteFile(uint16_t handle)
{
    return RequestOut(kFileRequest, kCloseCommand, handle, nullptr, 0);
}

bool ModulonDriver::DeleteRemoteFile(const QString& path)
{
    const QByteArray name = Utf16Path(path);
    return RequestOut(kFileRequest, kDeleteCommand, 0, reinterpret_cast<const uint8_t*>(name.constData()),
                      int(name.size()));
}

// The buffer must hold kInfoBytes (540), since that much is asked for. A reply of 30 bytes or more
// is accepted, and the bytes behind a short one are not cleared here, so callers zero the buffer
// first.
bool ModulonDriver::GetRemoteFileInfo(uint16_t handle, uint8_t* info)
{
    int actual = 0;
    return info != nullptr && RequestIn(kFileRequest, kInfoCommand, handle, info, kInfoBytes, &actual) &&
           actual >= kMinInfoBytes;
}

// Returns a handle of its own for the next entry, which the caller closes apart from the
// directory's. The end of the folder and a failed request both give 0.
uint16_t ModulonDriver::FindNextRemoteEntry(uint16_t directory)
{
    uint8_t entry[2] = {};
    int actual = 0;
    if (!RequestIn(kFileRequest, kNextEntryCommand, directory, entry, 2, &actual) || actual < 2) {
        return 0;
    }
    return uint16_t(entry[0] | entry[1] << 8);
}

// A short read is no failure here: the caller compares actual with the length it asked for.
bool ModulonDriver::ReadRemoteFile(uint16_t handle, uint8_t* buffer, int length, int* actual)
{
    return RequestIn(kFileRequest, kReadCommand, handle, buffer, length, actual);
}

bool ModulonDriver::WriteRemoteFile(uint16_t handle, const uint8_t* data, int length)
{
    return RequestOut(kFileRequest, kWriteCommand, handle, data, length);
}

// ---- Log store ----

bool ModulonDriver::ReadLogFileCounts(uint16_t* datasheetFiles, uint16_t* logFiles)
{
    uint8_t reply[4] = {};
    int actual = 0;
    if (!RequestIn(kLogCountsRequest, 0, 0, reply, 4, &actual) || actual < 4) {
        return false;
    }
    if (datasheetFiles != nullptr) {
        *datasheetFiles = uint16_t(reply[0] | reply[1] << 8);
    }
    if (logFiles != nullptr) {
        *logFiles = uint16_t(reply[2] | reply[3] << 8);
    }
    return true;
}

bool ModulonDriver::GetLogFileSize(uint16_t fileId, uint32_t* size)
{
    uint8_t reply[4] = {};
    int actual = 0;
    if (!RequestIn(kLogSizeRequest, fileId, 0, reply, 4, &actual) || actual < 4) {
        return false;
    }
    if (size != nullptr) {
        *size = qFromLittleEndian<quint32>(reply);
    }
    return true;
}

// The file and index go in the request itself, and the 32-bit position follows as four
// little-endian data bytes.
bool ModulonDriver::SetLogFilePosition(uint16_t fileId, uint16_t index, uint32_t position)
{
    uint8_t data[4];
    qToLittleEndian<quint32>(position, data);
    return RequestOut(kLogPositionRequest, fileId, index, data, 4);
}

// The request carries no position. SetLogFilePosition is the call that sends one.
bool ModulonDriver::ReadLogFileData(uint16_t fileId, uint8_t* buffer, int length, int* actual)
{
    return RequestIn(kLogDataRequest, fileId, 0, buffer, length, actual);
}

// ---- Device memory and processor control ----

bool ModulonDriver::ReadDeviceMemory(uint32_t address, uint8_t* buffer, int length, int* actual)
{
    return RequestIn(kDeviceMemoryRequest, uint16_t(address), uint16_t(address >> 16), buffer, length,
                     actual);
}

bool ModulonDriver::WriteDeviceMemory(uint32_t address, const uint8_t* data, int length)
{
    return RequestOut(kDeviceMemoryRequest, uint16_t(address), uint16_t(address >> 16), data, length);
}

// A one-byte memory write to the control register: 1 holds the processor, 0 lets it run.
bool ModulonDriver::SetCpuReset(bool hold)
{
    const uint8_t byte = hold ? 1 : 0;
    return RequestOut(kDeviceMemoryRequest, kCpuControlRegister, 0, &byte, 1);
}

// A failed request also reads as false, so false alone does not prove that the flag is clear.
bool ModulonDriver::ReadProgramFlag()
{
    uint8_t byte = 0;
    int actual = 0;
    return RequestIn(kProgramFlagRequest, 0, 0, &byte, 1, &actual) && actual >= 1 && byte != 0;
}

// Falls back to 1 when the device does not answer, so a caller cannot tell that case from a device
// that reports 1. A reply of 0 is passed on as 0.
int ModulonDriver::ReadHardwareGeneration()
{
    uint8_t byte = 0;
    int actual = 0;
    return RequestIn(kGenerationRequest, 0, 0, &byte, 1, &actual) && actual >= 1 ? byte : 1;
}

bool ModulonDriver::SetFlashUnlock(uint16_t generation)
{
    return RequestOut(kFlashUnlockRequest, generation, 0, nullptr, 0);
}

// TMS goes in bit 0 and TDI in bit 8 of one argument, so both set give 0x101. The sampled TDO
// comes back as the reply byte. After a failure tdo is set to false, and only the return value
// shows that it was not sampled.
bool ModulonDriver::ClockJtagBit(bool tms, bool tdi, bool* tdo)
{
    uint8_t byte = 0;
    int actual = 0;
    const bool ok =
        RequestIn(kJtagBitRequest, uint16_t((tms ? 1 : 0) | (tdi ? 0x100 : 0)), 0, &byte, 1, &actual);
    if (tdo != nullptr) {
        *tdo = ok && actual >= 1 && byte != 0;
    }
    return ok;
}

// Bit streams are packed least significant bit first. They go out in chunks of at most 128 bits,
// each followed by a read of the captured bits if tdo is given. With 130 bits the first chunk
// takes 128 bits from 16 bytes and the second 2 bits from 1 byte. A failure stops at once, but
// earlier chunks have already been shifted and their tdo bits stored.
bool ModulonDriver::ShiftJtagBits(int bitCount, const uint8_t* tms, const uint8_t* tdi, uint8_t* tdo)
{
    if (bitCount <= 0 || tms == nullptr || tdi == nullptr) {
        return false;
    }
    int done = 0;
    int offset = 0;
    bool ok = false;
    while (done < bitCount) {
        const int chunk = std::min(bitCount - done, kJtagChunkBits);
        // Rounds up to whole bytes: 1 to 8 bits need 1 byte, 9 bits need 2.
        const int bytes = (chunk - 1) / 8 + 1;
        // The block is sent at its full 32 bytes even for a short last chunk. Its unused bytes are
        // zero, and the chunk argument tells how many bits count.
        uint8_t block[32] = {};
        std::memcpy(block, tms + offset, size_t(bytes));
        std::memcpy(block + 16, tdi + offset, size_t(bytes));
        ok = RequestOut(kJtagShiftOutRequest, uint16_t(chunk), 0, block, sizeof block);
        if (ok && tdo != nullptr) {
            uint8_t captured[16] = {};
            int actual = 0;
            ok = RequestIn(kJtagShiftInRequest, uint16_t(chunk), 0, captured, bytes, &actual);
            for (int bit = 0; ok && bit < chunk; ++bit) {
                const int to = done + bit;
                const bool set = (captured[bit / 8] >> (bit % 8)) & 1;
                // Sets or clears one bit at a time, so tdo bits behind bitCount keep their old
                // value. In the second chunk, bit 1 is overall bit 129 and lands in byte 16, bit
                // 1.
                tdo[to / 8] = uint8_t(set ? tdo[to / 8] | (1 << (to % 8)) : tdo[to / 8] & ~(1 << (to % 8)));
            }
        }
        if (!ok) {
            return false;
        }
        // A byte offset is enough because every chunk before the last is a full 128 bits, so each
        // new chunk starts on a byte boundary.
        offset += bytes;
        done += chunk;
    }
    return ok;
}

// Sends the block between two 8-byte frames on the bulk endpoint: a start marker padded with
// zeros, then the data, then an end marker with the block number. A null block is accepted only
// with length 0.
bool ModulonDriver::WritePipeBlock(const uint8_t* block, int length, uint32_t blockNumber)
{
    UsbDriver* driver = mDriver.load();
    if (driver == nullptr || length < 0 || (block == nullptr && length > 0)) {
        return false;
    }
    // Held over all three writes, so no other holder of this lock can put its traffic between the
    // frames and their data.
    QMutexLocker locker(&mRequestLock);
    uint8_t start[8] = {};
    qToLittleEndian<quint32>(0xDECACAFE, start);
    uint8_t end[8] = {};
    qToLittleEndian<quint32>(0xFACE0FF, end);
    // The block number goes high half first, but each half low byte first: 0x12345678 becomes 34
    // 12 78 56. A plain little-endian store would give another order.
    end[4] = uint8_t(blockNumber >> 16);
    end[5] = uint8_t(blockNumber >> 24);
    end[6] = uint8_t(blockNumber);
    end[7] = uint8_t(blockNumber >> 8);
    int actual = 0;
    driver->BulkWrite(kPipeBlockEndpoint, start, sizeof start, &actual);
    driver->BulkWrite(kPipeBlockEndpoint, block, length, &actual);
    return driver->BulkWrite(kPipeBlockEndpoint, end, sizeof end, &actual);
}

// ---- Service sub-commands of request 0xFB ----

bool ModulonDriver::ServiceIn(uint8_t subCommand, uint16_t value, uint8_t indexLow, uint8_t* buffer,
                              int length, int* actual)
{
    return RequestIn(kServiceRequest, value, uint16_t(subCommand << 8 | indexLow), buffer, length, actual);
}

bool ModulonDriver::ServiceOut(uint8_t subCommand, uint16_t value, uint8_t indexLow, const uint8_t* data,
                               int length)
{
    return RequestOut(kServiceRequest, value, uint16_t(subCommand << 8 | indexLow), data, length);
}

// One Latin-1 byte per character, sent without a terminating 0.
bool ModulonDriver::WriteDisplayText(uint16_t position, const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    return ServiceOut(0x01, position, 0, reinterpret_cast<const uint8_t*>(bytes.constData()),
                      int(bytes.size()));
}

// Service addresses have 24 bits: the low 16 go in the value, the next 8 in the low index byte.
// 0x123456 becomes 0x3456 and 0x12, and bits 24 to 31 are not sent. The other store, flash and
// auxiliary memory calls do the same.
bool ModulonDriver::ReadStore(uint32_t address, uint8_t* buffer, int length, int* actual)
{
    return ServiceIn(0x03, uint16_t(address), uint8_t(address >> 16), buffer, length, actual);
}

bool ModulonDriver::WriteStore(uint32_t address, const uint8_t* data, int length)
{
    return ServiceOut(0x03, uint16_t(address), uint8_t(address >> 16), data, length);
}

bool ModulonDriver::ReadFlash(uint32_t address, uint8_t* buffer, int length, int* actual)
{
    return ServiceIn(0x04, uint16_t(address), uint8_t(address >> 16), buffer, length, actual);
}

bool ModulonDriver::ProgramFlash(uint32_t address, const uint8_t* data, int length)
{
    return ServiceOut(0x05, uint16_t(address), uint8_t(address >> 16), data, length);
}

bool ModulonDriver::EraseFlashSector(uint32_t address)
{
    return ServiceOut(0x06, uint16_t(address), uint8_t(address >> 16), nullptr, 0);
}

// An IN request without data: the code itself is in the value. Only its low byte is sent, so -1
// arrives as 0xFF.
bool ModulonDriver::SendCompletionCode(int code)
{
    return ServiceIn(0x0A, uint16_t(code & 0xFF), 0, nullptr, 0);
}

bool ModulonDriver::StartMassErase()
{
    return ServiceIn(0x0B, 0, 0, nullptr, 0);
}

bool ModulonDriver::ReadAuxMemory(uint32_t address, uint8_t* buffer, int length, int* actual)
{
    return ServiceIn(0x0C, uint16_t(address), uint8_t(address >> 16), buffer, length, actual);
}

// Reports no byte count, so the caller cannot see a short reply from the return value.
bool ModulonDriver::ReadSubDevice(uint16_t offset, uint8_t* buffer, int length)
{
    return ServiceIn(0x10, offset, 0, buffer, length);
}

// More than 32 bytes are refused, not split. The caller has to cut longer data and advance the
// offset itself.
bool ModulonDriver::WriteSubDevice(uint16_t offset, const uint8_t* data, int length)
{
    return length <= kMaxSubDeviceWrite && ServiceOut(0x10, offset, 0, data, length);
}

// Only these three sub-commands are let through, since the same payload under another number would
// start a different service. The payload is three little-endian words: target, source, length.
bool ModulonDriver::CommitImage(uint8_t subCommand, uint32_t target, uint32_t source, uint32_t length)
{
    if (subCommand != 0x11 && subCommand != 0x17 && subCommand != 0x1B) {
        return false;
    }
    uint8_t payload[12];
    qToLittleEndian<quint32>(target, payload);
    qToLittleEndian<quint32>(source, payload + 4);
    qToLittleEndian<quint32>(length, payload + 8);
    return ServiceOut(subCommand, 0, 0, payload, sizeof payload);
}

bool ModulonDriver::ResetRadioModule()
{
    return ServiceOut(0x12, 0, 0, nullptr, 0);
}

bool ModulonDriver::ReadModuleSerial(uint8_t* buffer, int length, int* actual)
{
    return ServiceIn(0x14, 0, 0, buffer, length, actual);
}

bool ModulonDriver::WriteModuleSerial(const uint8_t* data, int length)
{
    return ServiceOut(0x14, 0, 0, data, length);
}

// The address goes as data, not in the value and index, so all 32 bits reach the device.
bool ModulonDriver::RunFirmware(uint32_t address)
{
    uint8_t data[4];
    qToLittleEndian<quint32>(address, data);
    return ServiceOut(0x18, 0, 0, data, 4);
}

bool ModulonDriver::ReadCommitStatus(int32_t* status)
{
    uint8_t reply[4] = {};
    int actual = 0;
    if (!ServiceIn(0x19, 0, 0, reply, 4, &actual) || actual < 4) {
        return false;
    }
    if (status != nullptr) {
        *status = int32_t(qFromLittleEndian<quint32>(reply));
    }
    return true;
}

// A length of 0 or less sends the command alone, without data.
bool ModulonDriver::SendAccessoryCommand(uint16_t command, uint8_t argument, const uint8_t* data, int length)
{
    return ServiceOut(0x1A, command, argument, length > 0 ? data : nullptr, std::max(length, 0));
}

// Two reads of one sub-command: value 0 fetches a 6-byte head, value 1 the information. A head
// whose first word is 0 ends the call before the second read. word comes from bytes 2 and 3 of the
// head and is already stored if the second read then fails.
bool ModulonDriver::ReadAccessoryInfo(uint8_t* buffer, int length, uint16_t* word)
{
    uint8_t head[6] = {};
    int actual = 0;
    if (!ServiceIn(0x1C, 0, 0, head, 6, &actual) || actual != 6 || (head[0] | head[1] << 8) == 0) {
        return false;
    }
    if (word != nullptr) {
        *word = uint16_t(head[2] | head[3] << 8);
    }
    return ServiceIn(0x1C, 1, 0, buffer, length);
}

// On failure the outputs are set to 0, unlike the other readers here, which leave them alone.
bool ModulonDriver::ReadComponentVersions(uint32_t* first, uint32_t* second, uint32_t* third)
{
    uint8_t reply[6] = {};
    int actual = 0;
    const bool ok = ServiceIn(0x1E, 0, 0, reply, 6, &actual) && actual == 6;
    uint32_t* out[3] = {first, second, third};
    for (int i = 0; i < 3; ++i) {
        if (out[i] != nullptr) {
            *out[i] = ok ? uint32_t(reply[2 * i + 1]) * 65536 + reply[2 * i] : 0;
        }
    }
    return ok;
}

bool ModulonDriver::SetRadioBootMode(uint16_t mode)
{
    return ServiceOut(0x21, mode, 0, nullptr, 0);
}

// This word comes high byte first, unlike the other replies here: 01 02 gives 0x0102.
bool ModulonDriver::ReadVersionWord(uint16_t selector, uint16_t* word)
{
    uint8_t reply[2] = {};
    int actual = 0;
    if (!ServiceIn(0x22, selector, 0, reply, 2, &actual) || actual != 2) {
        return false;
    }
    if (word != nullptr) {
        *word = uint16_t(reply[0] << 8 | reply[1]);
    }
    return true;
}

bool ModulonDriver::WriteParameterBlock(uint16_t value, uint8_t indexLow, const uint8_t* data, int length)
{
    return ServiceOut(0x24, value, indexLow, data, length);
}

bool ModulonDriver::SetModuleParity(uint16_t parity)
{
    return ServiceOut(0x27, parity, 0, nullptr, 0);
}

bool ModulonDriver::SetIapState(int state)
{
    return ServiceOut(0x28, uint16_t(state & 0xFF), 0, nullptr, 0);
}
