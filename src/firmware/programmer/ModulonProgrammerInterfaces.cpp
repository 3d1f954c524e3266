// The writers of the USB-connected wired interfaces: application flash of the links and USB bridge
// controllers, the Bluetooth LE bridge, the page-written flash of the wireless link, the datalogger's
// flash with its display, the configuration store, and the bridge controller's program RAM.
#include "firmware/programmer/ModulonProgrammer.h"

#include "core/util/LogHexDump.h"
#include "drivers/firmware/FirmwareImage.h"
#include "drivers/modulon/ModulonDriver.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kVerifyDumpBytes = 256;
constexpr int kTavikPageBytes = 288;
// Image page k goes to device page 96 + k.
constexpr uint32_t kFirstTavikPage = 96;
// With a 500 ms wait after each unsuccessful poll, the erase gets about 20 seconds before
// TimedOut.
constexpr int kRoamexErasePolls = 40;
constexpr int kRoamexPollWaitMs = 500;
constexpr int kBlockBytes = 4096;
// Flash covered by one bit of mPageMask. The 0x30000 window holds 12 such pages, so bits 0 to 11
// decide.
constexpr uint32_t kRoamexPageBytes = 16384;
constexpr uint32_t kRoamexStoreClear[] = {0x1C000, 0x1D000, 0x1E000, 0x1F000};
constexpr uint32_t kStoreWindow = 0x30000;
constexpr uint32_t kVoltaroFirstOffset = 0x18000;
constexpr uint32_t kVoltaroFlashTarget = 0x100000;
constexpr uint8_t kStartFlashProgram = 0x11;
constexpr int kBridgeRamBytes = 0x2000;
// A full 0x2000-byte image goes out as eight pieces of 1008 bytes and one of 128.
constexpr int kBridgeRamPiece = 1008;

// How one of the direct flash writers checks, prepares and programs its image.
enum class Header
{
    Link,
    UsbBridgeGen1,
    UsbBridge,
    BleBridge,
};

// One row of constants per device, read by DirectFlashRun. The writers differ in their row alone,
// so a change to the shared procedure reaches all four of them.
struct DirectWriter
{
    Header header;
    bool logsSteps; // the two USB bridge writers log each failure before the error line
    uint32_t base;
    int minSize;        // the image must be longer than this
    int maxSize;        // the procedure's window
    int unlock;         // generation to unlock with; -1: none, 0: the programmer's, result ignored
    uint32_t eraseUnit; // 0: no erase
    bool readAfterErase;
    int programUnit;
    bool writeToMemory; // device memory requests instead of the flash service requests
    bool readFromMemory;
    bool emptyRequests; // the Bluetooth LE bridge's empty requests at the end and on failure
};

constexpr const char* kBridgePrefix = "WriteFirmwareToUsbBridge: ";

// The sum wraps at 32 bits. The cast matters where char is signed: without it a byte of 0xFF would
// count as -1 instead of 255.
uint32_t ByteSum(const QByteArray& bytes)
{
    uint32_t sum = 0;
    for (const char b : bytes) {
        sum += uint8_t(b);
    }
    return sum;
}

// Adds little-endian words modulo 2^32. One to three bytes left at the end are not counted, so
// WriteHeader pads the image to whole words before it calls this.
uint32_t WordSum(const QByteArray& bytes)
{
    uint32_t sum = 0;
    for (int i = 0; i + 4 <= bytes.size(); i += 4) {
        sum += uint32_t(uint8_t(bytes[i])) | uint32_t(uint8_t(bytes[i + 1])) << 8 |
               uint32_t(uint8_t(bytes[i + 2])) << 16 | uint32_t(uint8_t(bytes[i + 3])) << 24;
    }
    return sum;
}

// Stores the value low byte first. The caller must make sure that offset + 4 still lies inside the
// array.
void Put32(QByteArray& bytes, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = char(value >> (8 * i));
    }
}

// Erased flash reads 0xFF: what an image is padded with.
void ExtendToMultiple(QByteArray& bytes, int multiple)
{
    const int rest = bytes.size() % multiple;
    if (rest != 0) {
        bytes.append(QByteArray(multiple - rest, char(0xFF)));
    }
}

// Lends the bytes to a temporary FirmwareImage so that its own extension rule applies, then takes
// them back. Both ways are moves, so the image is not copied.
void ExtendForHeader(QByteArray& bytes, uint32_t offset, uint32_t length)
{
    FirmwareImage image;
    image.mData = std::move(bytes);
    image.ExtendForHeader(offset, length);
    bytes = std::move(image.mData);
}

// Header fields in place; the size written is the size before the program unit's padding.
void WriteHeader(QByteArray& image, Header header)
{
    switch (header) {
    case Header::Link:
        // The checksum field is zeroed and the size stored before summing, so the sum covers the
        // size but not an old checksum. A byte sum of 0x1234 is stored as 0xFFFFEDCB. The writer's
        // lower limit of 256 bytes keeps both fields inside the image.
        Put32(image, 0x40, 0);
        Put32(image, 0x44, uint32_t(image.size()));
        Put32(image, 0x40, ~ByteSum(image));
        break;
    case Header::UsbBridgeGen1:
    case Header::UsbBridge: {
        const int at = header == Header::UsbBridge ? int(FirmwareImage::kUsbBridgeHeaderOffset) : 0xC0;
        if (header == Header::UsbBridge) {
            ExtendForHeader(image, FirmwareImage::kUsbBridgeHeaderOffset,
                            FirmwareImage::kUsbBridgeHeaderLength);
        }
        // Padding comes before the size is stored, so the header counts it: 1000 bytes become 1024
        // and the field holds 0x400. It also makes room for the first generation's fields at 0xC0
        // to 0xC7 in a very short image.
        ExtendToMultiple(image, 256);
        Put32(image, at, 0);
        Put32(image, at + 4, uint32_t(image.size()));
        // Because the field was zero during the sum, the words of the finished image add up to
        // 0xFFFFFFFF.
        Put32(image, at, ~WordSum(image));
        break;
    }
    case Header::BleBridge: {
        const int at = int(FirmwareImage::kBleBridgeHeaderOffset);
        ExtendForHeader(image, FirmwareImage::kBleBridgeHeaderOffset, FirmwareImage::kBleBridgeHeaderLength);
        ExtendToMultiple(image, 4);
        // The marker and the size must be in place before the sum is taken, since both are part of
        // it.
        Put32(image, at, 0xF00DFACE);
        Put32(image, at + 4, uint32_t(image.size()));
        Put32(image, at + 8, 0);
        // Here the negated sum is stored, not its complement, so all words of the finished image
        // add up to 0. A sum of 5 gives 0xFFFFFFFB.
        Put32(image, at + 8, 0u - WordSum(image));
        break;
    }
    }
}

// A buffer a read-back lands in: unlike the expected bytes everywhere, so an answer shorter than asked
// never passes for the data.
QByteArray UnlikeBuffer(const char* expected, int length)
{
    QByteArray buffer(length, '\0');
    for (int i = 0; i < length; ++i) {
        buffer[i] = char(~expected[i]);
    }
    return buffer;
}

uint8_t* Bytes(QByteArray& bytes)
{
    return reinterpret_cast<uint8_t*>(bytes.data());
}

const uint8_t* Bytes(const QByteArray& bytes, int offset = 0)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData()) + offset;
}

// One run of the shared direct flash procedure.
class DirectFlashRun
{
public:
    // Dereferences the driver pointer at once, so Ready must have accepted the programmer before a
    // run is built.
    DirectFlashRun(ModulonProgrammer& programmer, const DirectWriter& writer, bool keepAlive)
        : mP(programmer), mW(writer), mDriver(*programmer.mModulonDriver), mKeepAlive(keepAlive)
    {
    }

    // Works on the programmer's own mImage, which afterwards holds the header and the padding. The
    // order is fixed: header, unlock, erase, padding, programming with read-back, lock, start.
    bool Run()
    {
        QByteArray& image = mP.mImage;
        WriteHeader(image, mW.header);
        mP.mProgress.Raise(0);
        // Nothing has been unlocked or erased yet, so this failure returns directly instead of
        // going through Fail and its relocking.
        if (mW.unlock > 0 && !mDriver.SetFlashUnlock(uint16_t(mW.unlock))) {
            Log(QStringLiteral("Failed to unlock for generation %1 firmware").arg(mW.unlock));
            return mP.SetError(ModulonProgrammer::EraseFailed);
        }
        if (mW.unlock == 0) {
            mDriver.SetFlashUnlock(uint16_t(mP.mUnlockGeneration)); // a refusal shows at the first write
        }
        // A row with 0 counts as unlocked although the answer was ignored, so the lock request is
        // still sent at the end and on a failure.
        mUnlocked = mW.unlock >= 0;
        // The size is taken before the padding below. Rounding up to whole sectors still covers
        // that padding, because the program unit of each erasing row divides its erase unit; keep
        // this so when changing a row.
        if (mW.eraseUnit != 0 && !Erase(uint32_t(image.size()))) {
            return false;
        }
        // Program sends full units, so the tail is filled here, after the header was written. A
        // 1000-byte link image keeps 1000 in its size field but is programmed as 1024 bytes.
        ExtendToMultiple(image, mW.programUnit);
        if (!Program()) {
            return false;
        }
        // The chain stops at the first refused request. The start request stands last, so it goes
        // out after the flash has been locked again.
        const bool finished = (!mW.emptyRequests || EmptyRequest()) &&
                              (!mUnlocked || mDriver.SetFlashUnlock(0)) && mDriver.RunFirmware(0);
        if (!finished) {
            return mP.SetError(ModulonProgrammer::ControlFailed);
        }
        mP.mProgress.Raise(100);
        return mP.SetError(ModulonProgrammer::NoError);
    }

private:
    bool Erase(uint32_t size)
    {
        // Rounds up to whole sectors: 5000 bytes with 4096-byte sectors give 8192, so two sectors
        // are erased and progress shows 0 and then 12.
        const uint32_t rounded = (size + mW.eraseUnit - 1) / mW.eraseUnit * mW.eraseUnit;
        for (uint32_t o = 0; o < rounded; o += mW.eraseUnit) {
            const uint32_t address = mW.base + o;
            if (!mDriver.EraseFlashSector(address)) {
                return Fail(ModulonProgrammer::EraseFailed, "Erase failed", address);
            }
            // What was read is thrown away; the test is whether the device still answers a read at
            // the erased address. Blankness is not checked here.
            uint8_t ignored[256];
            if (mW.readAfterErase && !mDriver.ReadDeviceMemory(address, ignored, sizeof ignored)) {
                return Fail(ModulonProgrammer::ReadFailed, "Read after Erase failed", address);
            }
            mP.mProgress.Raise(int32_t(25 * uint64_t(o) / rounded));
        }
        return true;
    }

    // Writes, reads back and compares one unit before going on, so a bad unit ends the run at its
    // own address. The image must already be a multiple of the unit, since each request takes a
    // full one.
    bool Program()
    {
        const QByteArray& image = mP.mImage;
        const int size = image.size();
        const int unit = mW.programUnit;
        for (int o = 0; o < size; o += unit) {
            const uint32_t address = mW.base + uint32_t(o);
            // With the keep-alive an empty request goes before and after each write.
            const bool written = (!mKeepAlive || EmptyRequest()) &&
                                 (mW.writeToMemory ? mDriver.WriteDeviceMemory(address, Bytes(image, o), unit)
                                                   : mDriver.ProgramFlash(address, Bytes(image, o), unit)) &&
                                 (!mKeepAlive || EmptyRequest());
            if (!written) {
                return Fail(ModulonProgrammer::WriteFailed, "Program failed", address);
            }
            QByteArray back;
            bool read = false;
            // A memory read reports how many bytes arrived, so a short answer is caught by the
            // count. ReadFlash gives no count, which is why its buffer starts as the complement of
            // the expected bytes.
            if (mW.readFromMemory) {
                back = QByteArray(unit, char(0xFF));
                int actual = 0;
                read = mDriver.ReadDeviceMemory(address, Bytes(back), unit, &actual) && actual == unit;
            } else {
                back = UnlikeBuffer(image.constData() + o, unit);
                read = mDriver.ReadFlash(address, Bytes(back), unit);
            }
            if (!read) {
                return Fail(ModulonProgrammer::ReadFailed, "Read failed", address);
            }
            if (std::memcmp(back.constData(), image.constData() + o, size_t(unit)) != 0) {
                // The dump shows the expected bytes first, then those read back, with at most 256
                // bytes of each.
                if (mW.logsSteps) {
                    Log(QStringLiteral("Verify failed at addr=%1").arg(address, 8, 16, QLatin1Char('0')));
                    LogHexDump(image.constData() + o, size_t(std::min(unit, kVerifyDumpBytes)));
                    LogHexDump(back.constData(), size_t(std::min(unit, kVerifyDumpBytes)));
                }
                return Fail(ModulonProgrammer::VerifyFailed, nullptr, address);
            }
            // Programming takes the share from 25 up. The offset is that of the unit just
            // finished, so four units of 256 bytes show 25, 43, 62 and 81; Run raises 100.
            mP.mProgress.Raise(int32_t(25 + 75 * int64_t(o) / size));
        }
        return true;
    }

    // The device is left locked again after a failure past the unlock.
    bool Fail(int32_t error, const char* what, uint32_t address)
    {
        // A mismatch passes null because Program has already logged it with its dumps.
        if (what != nullptr) {
            Log(QStringLiteral("%1 at addr=%2")
                    .arg(QLatin1String(what))
                    .arg(address, 8, 16, QLatin1Char('0')));
        }
        // The answers to these closing requests are ignored, so the error that ended the run is
        // the one stored.
        if (mW.emptyRequests) {
            EmptyRequest();
        }
        if (mUnlocked) {
            mDriver.SetFlashUnlock(0);
        }
        // The error passed in is not zero, so this returns false and callers can return the result
        // of Fail directly.
        return mP.SetError(error);
    }

    void Log(const QString& message) const
    {
        if (mW.logsSteps) {
            qDebug().noquote() << QLatin1String(kBridgePrefix) + message;
        }
    }

    bool EmptyRequest() { return mDriver.RequestOut(0, 0, 0, nullptr, 0); }

    ModulonProgrammer& mP;
    // A reference, so the row must outlive the run; the writers keep theirs in static constants.
    const DirectWriter& mW;
    ModulonDriver& mDriver;
    const bool mKeepAlive;
    // Set once the unlock step is past; tells Run and Fail whether a lock request is due.
    bool mUnlocked = false;
};

// A driver to write through and an image longer than above and at most atMost bytes; else the error.
bool Ready(ModulonProgrammer& programmer, int above, int atMost, bool logSteps = false)
{
    // The driver is checked before the image, so NoDriver wins when both are missing. SetError
    // returns false for either number, which makes it the result as well.
    if (programmer.mModulonDriver == nullptr) {
        if (logSteps) {
            qDebug("%sNo driver specified", kBridgePrefix);
        }
        return programmer.SetError(ModulonProgrammer::NoDriver);
    }
    const int size = programmer.mImage.size();
    // The lower limit is exclusive and the upper one inclusive: with 256 and 0x20000, sizes from
    // 257 to 0x20000 pass. A lower limit of 0 rejects an empty image.
    if (size <= above || size > atMost) {
        if (logSteps) {
            qDebug("%sNo firmware specified", kBridgePrefix);
        }
        return programmer.SetError(ModulonProgrammer::BadImageSize);
    }
    return true;
}

bool WriteDirect(ModulonProgrammer& programmer, const DirectWriter& writer, bool keepAlive = false)
{
    // The && keeps the run from being built on a null driver. The size is checked as supplied,
    // before header and padding can lengthen the image.
    return Ready(programmer, writer.minSize, writer.maxSize, writer.logsSteps) &&
           DirectFlashRun(programmer, writer, keepAlive).Run();
}

QString Percent(int64_t value)
{
    return QStringLiteral("%1%  ").arg(value);
}

} // namespace

// Erases 4096-byte sectors from 0x3000 on without an unlock, and both writes and reads back
// through the flash service requests.
bool ModulonProgrammer::WriteFirmwareToLinkFlash()
{
    static const DirectWriter writer{Header::Link, false, 0x3000, 256,   0x20000, -1,
                                     4096,         false, 256,    false, false,   false};
    return WriteDirect(*this, writer);
}

// Programs through the flash service but reads back through device memory. The largest image,
// 0x6000 bytes from 0x2000, ends just below 0x8000.
bool ModulonProgrammer::WriteFirmwareToUsbBridgeGen1()
{
    static const DirectWriter writer{
        Header::UsbBridgeGen1, true, 0x2000, 0, 0x6000, -1, 4096, false, 256, false, true, false};
    return WriteDirect(*this, writer);
}

// Unlocks for generation 2 and stops if that is refused. Sectors are 512 bytes, so the full
// 0x2000-byte window takes 16 erases, each followed by a trial read.
bool ModulonProgrammer::WriteFirmwareToUsbBridge()
{
    static const DirectWriter writer{
        Header::UsbBridge, true, 0xC000, 0, 0x2000, 2, 512, true, 256, true, true, false};
    return WriteDirect(*this, writer);
}

// Sends no erase requests, so progress goes from 0 straight to 25 after the first 1024-byte unit.
// mUnlockGeneration must be set beforehand. With keepAlive, two empty requests accompany each unit
// written.
bool ModulonProgrammer::WriteFirmwareToBleBridge(bool keepAlive)
{
    static const DirectWriter writer{
        Header::BleBridge, false, 0x6000, 256, 0x20000, 0, 0, false, 1024, true, true, true};
    return WriteDirect(*this, writer, keepAlive);
}

// Sends the image as numbered pages and reads none of them back; the device's program flag, asked
// for once after the last page, decides whether the write counts.
bool ModulonProgrammer::WriteFirmwareToTavikLinkAir()
{
    if (!Ready(*this, 256, 0x20000)) {
        return false;
    }
    const int size = mImage.size();
    RaiseProgress(0);
    // Whole pages only: a tail shorter than a page is not sent.
    const int pages = size / kTavikPageBytes;
    // An image of 1000 bytes gives three pages, numbered 96 to 98, which carry its first 864
    // bytes.
    for (int k = 0; k < pages; ++k) {
        if (!mModulonDriver->WritePipeBlock(Bytes(mImage, k * kTavikPageBytes), kTavikPageBytes,
                                            kFirstTavikPage + uint32_t(k))) {
            return SetError(WriteFailed);
        }
        RaiseProgress(int32_t(25 + 75 * int64_t(kTavikPageBytes) * k / size));
    }
    // Must come after the last page and before the start request: a false answer ends the write as
    // VerifyFailed and the firmware is not started.
    if (!mModulonDriver->ReadProgramFlag()) {
        return SetError(VerifyFailed);
    }
    if (!mModulonDriver->RunFirmware(0)) {
        return SetError(ControlFailed);
    }
    RaiseProgress(100);
    return SetError(NoError);
}

// Erases the whole flash, clears four blocks of the store, then programs the pages that mPageMask
// selects. The mask must belong to the image, as SetFirmware arranges by taking both together.
bool ModulonProgrammer::WriteFirmwareToRoamex()
{
    if (!Ready(*this, 0, int(kStoreWindow))) {
        return false;
    }
    const int size = mImage.size();
    ModulonDriver& driver = *mModulonDriver;
    // The display is the user's view of the run; a text it did not take changes nothing of the image.
    RaiseProgress(5);
    driver.WriteDisplayText(0, QStringLiteral("Erasing"));
    if (!driver.StartMassErase()) {
        return SetError(EraseFailed);
    }
    bool erased = false;
    for (int poll = 0; poll < kRoamexErasePolls && !erased; ++poll) {
        driver.WriteDisplayText(16, Percent(100 * poll / 14));
        uint8_t first = 0;
        uint8_t second = 0;
        // Both reads of address 0 must succeed and give 0xFF. The bytes start at 0, so a read that
        // delivers nothing does not pass for erased flash. Other addresses are checked block by
        // block before they are programmed.
        erased = driver.ReadFlash(0, &first, 1) && driver.ReadFlash(0, &second, 1) && first == 0xFF &&
                 second == 0xFF;
        if (!erased) {
            Sleep(kRoamexPollWaitMs);
            RaiseProgress(5 + poll);
        }
    }
    if (!erased) {
        return SetError(TimedOut);
    }
    const QByteArray zeros(kBlockBytes, '\0');
    // Four zero blocks of 4096 bytes clear the store from 0x1C000 through 0x1FFFF. This waits
    // until the erase is confirmed, so a timeout leaves the store as it was.
    for (const uint32_t address : kRoamexStoreClear) {
        if (!driver.WriteStore(address, Bytes(zeros), kBlockBytes)) {
            // Both numbers are logged, but the second call overwrites the first, so mLastError
            // ends as ConfigClearFailed.
            SetError(ControlFailed);
            return SetError(ConfigClearFailed);
        }
    }
    RaiseProgress(25);
    driver.WriteDisplayText(0, QStringLiteral("Program"));
    // The loop header has no step because the body advances by different amounts: a whole 16 KiB
    // page when skipping, one block when programming.
    for (int o = 0; o < size;) {
        // Bit n stands for page n. A mask of 0x5 programs 0x0000 to 0x3FFF and 0x8000 to 0xBFFF,
        // as far as the image reaches, and skips the page between. The bit is the same for all
        // blocks of a page, so a skip happens at a page start and keeps the offset aligned.
        if ((mPageMask >> ((uint32_t(o) / kRoamexPageBytes) % 32) & 1) == 0) {
            o += int(kRoamexPageBytes);
            continue;
        }
        driver.WriteDisplayText(16, Percent(100 * int64_t(o) / size));
        const int length = std::min(kBlockBytes, size - o);
        // Starts unlike blank, so a short answer is not taken for erased flash.
        QByteArray blank(length, '\0');
        if (!driver.ReadFlash(uint32_t(o), Bytes(blank), length)) {
            return SetError(ReadFailed);
        }
        // One byte other than 0xFF stops the run before this block is programmed; blocks
        // programmed earlier stay in the flash.
        if (blank.count(char(0xFF)) != length) {
            return SetError(NotBlank);
        }
        if (!driver.ProgramFlash(uint32_t(o), Bytes(mImage, o), length)) {
            return SetError(WriteFailed);
        }
        QByteArray back = UnlikeBuffer(mImage.constData() + o, length);
        if (!driver.ReadFlash(uint32_t(o), Bytes(back), length)) {
            return SetError(ReadFailed);
        }
        if (std::memcmp(back.constData(), mImage.constData() + o, size_t(length)) != 0) {
            return SetError(VerifyFailed);
        }
        RaiseProgress(int32_t(25 + 75 * int64_t(o) / size));
        o += length;
    }
    RaiseProgress(100);
    driver.WriteDisplayText(0, QStringLiteral("Success!"));
    driver.WriteDisplayText(16, QStringLiteral("     "));
    return SetError(NoError);
}

// Uses the store as a staging area: blocks are written and read back there, and once all of them
// match, the device is asked to copy them into its flash.
bool ModulonProgrammer::WriteFirmwareToVoltaroEeprom()
{
    if (!Ready(*this, 0, int(kStoreWindow) - 1)) {
        return false;
    }
    const int size = mImage.size();
    const int first = int(kVoltaroFirstOffset);
    // Image offsets are also store offsets, so the bytes of the image below 0x18000 are not sent.
    for (int o = first; o < size; o += kBlockBytes) {
        const int length = std::min(kBlockBytes, size - o);
        if (!mModulonDriver->WriteStore(uint32_t(o), Bytes(mImage, o), length)) {
            return SetError(WriteFailed);
        }
        QByteArray back = UnlikeBuffer(mImage.constData() + o, length);
        if (!mModulonDriver->ReadStore(uint32_t(o), Bytes(back), length)) {
            return SetError(ReadFailed);
        }
        if (std::memcmp(back.constData(), mImage.constData() + o, size_t(length)) != 0) {
            return SetError(VerifyFailed);
        }
        // The divisor cannot be 0, since the body runs only while size is above first. An image of
        // 0x1A000 bytes has two blocks here and shows 0 and 47; the copy request accounts for the
        // rest.
        RaiseProgress(int32_t(95 * int64_t(o - first) / (size - first)));
    }
    // The device copies the store into its flash: an update whose copy was refused did not happen.
    if (!mModulonDriver->CommitImage(kStartFlashProgram, kVoltaroFlashTarget, kVoltaroFirstOffset,
                                     kVoltaroFirstOffset)) {
        return SetError(EraseFailed);
    }
    RaiseProgress(100);
    return SetError(NoError);
}

// Loads the program from address 0 on while the controller is held in reset. There is no read-back
// and no progress event; success means that the writes were accepted.
bool ModulonProgrammer::LoadBridgeRam()
{
    if (!Ready(*this, 0, kBridgeRamBytes)) {
        return false;
    }
    const int size = mImage.size();
    // The reset must take hold before the first write, or the controller would be running while
    // its program memory is replaced. A refusal therefore ends the load with nothing written.
    if (!mModulonDriver->SetCpuReset(true)) {
        return SetError(ControlFailed);
    }
    for (int o = 0; o < size; o += kBridgeRamPiece) {
        if (!mModulonDriver->WriteDeviceMemory(uint32_t(o), Bytes(mImage, o),
                                               std::min(kBridgeRamPiece, size - o))) {
            return SetError(ControlFailed);
        }
    }
    // The released controller starts the loaded program and may leave the bus before it answers.
    if (!mModulonDriver->SetCpuReset(false)) {
        qDebug("LoadBridgeRam: no answer to the release; the controller may have restarted already");
    }
    // Reached with or without an answer to the release, so a missing answer is logged but does not
    // set an error.
    return SetError(NoError);
}
