/*
 * Runs ModulonProgrammer's CC26xx chip id read and firmware write against a simulated boot ROM,
 * and judges them by what the ROM recorded, the waits asked for, the progress raised and the log.
 * Each test prepares a ROM's contents and faults and hands it to Plug, which scans it in and binds
 * driver and programmer to it; only then is the programmer called. Downloads and Pieces turn the
 * packets the ROM received into lists a test can compare. Waits and progress pile up in the
 * fixture, so a test that loops over cases clears them or looks only at the last value.
 */
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/programmer/ModulonProgrammer.h"
#include "ProgrammerProgress.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedCC26xxBootRom.h"
#include "support/devices/UsbScanSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// The healthy case spells this value out in lower-case hex in its expected log line, so the two
// must change together.
constexpr uint32_t kRomChipId = 0x2B9BE02F;
// Flash that ends exactly with the configuration page: 0xAF000 + 0x1000 = 0xB0000.
constexpr int kLongFlash = 0xB0000;

// The i >> 9 term shifts the sequence by one more every 512 bytes, and seed sets one content apart
// from another. With seed 1, byte 0 is 1 and byte 512 is (6656 + 1 + 1) % 255 = 28.
QByteArray RomPattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        // Never 0xFF, so every byte counts as programmed.
        bytes[i] = static_cast<char>((i * 13 + seed + (i >> 9)) % 0xFF);
    }
    return bytes;
}

// Takes the highest byte first: 00 01 10 00 gives 0x00011000. The caller must make sure that at +
// 3 lies inside the array. Without the cast to uint8_t, a byte of 0x80 or more would, where char
// is signed, spread its sign over the bytes already shifted in.
uint32_t RomWordAt(const QByteArray& bytes, int at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    }
    return value;
}

// The module's ROM behind a USB device found by the root's scan, reached through the device's driver.
class CC26xxProgrammerTest : public ::testing::Test
{
protected:
    void Plug(std::shared_ptr<SimulatedCC26xxBootRom> rom)
    {
        mRom = std::move(rom);
        UsbDriver* usb = mSession.PlugAndScan(mRom);
        // A fatal assertion returns from Plug only, not from the test that called it.
        ASSERT_NE(usb, nullptr);
        mModulon.SetUsbDriver(usb);
        mProgrammer.mModulonDriver = &mModulon;
    }
    void SetUp() override
    {
        // Waits are recorded instead of slept, so the tests run at full speed and can compare the
        // exact sequence of pauses.
        mProgrammer.SetSleeper([this](int milliseconds) { mSleeps.push_back(milliseconds); });
        mProgrammer.mProgress.AddHandler(MakeDelegate(&mProgress, &ProgrammerProgress::OnProgress));
    }
    // Downloads the loader was asked for: (address, size).
    std::vector<std::pair<uint32_t, uint32_t>> Downloads() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> downloads;
        for (const QByteArray& packet : mRom->Received()) {
            // Three leading bytes, with the command at index 2, and two 4-byte words make 11. The
            // size check also keeps both RomWordAt calls inside the packet.
            if (packet.size() == 11 && static_cast<uint8_t>(packet.at(2)) == 0x21) {
                downloads.emplace_back(RomWordAt(packet, 3), RomWordAt(packet, 7));
            }
        }
        return downloads;
    }
    // Data bytes of each SendData packet, in order.
    std::vector<int> Pieces() const
    {
        std::vector<int> pieces;
        for (const QByteArray& packet : mRom->Received()) {
            // More than three bytes means there is data behind the command, and that index 2
            // exists.
            if (packet.size() > 3 && static_cast<uint8_t>(packet.at(2)) == 0x24) {
                pieces.push_back(packet.size() - 3);
            }
        }
        return pieces;
    }

    // Members are destroyed in reverse order, so mModulon goes before the session whose scan
    // supplied its USB driver.
    UsbScanSession mSession;
    ModulonDriver mModulon{false};
    ModulonProgrammer mProgrammer;
    std::shared_ptr<SimulatedCC26xxBootRom> mRom;
    std::vector<int> mSleeps;
    ProgrammerProgress mProgress;
};

// A failed read returns 0 whatever the cause, so the log line tells the cases apart. The id is
// also dropped when it was read but the closing reset is refused.
TEST_F(CC26xxProgrammerTest, ChipIdIsReadInTheRomAndTheModuleGoesBackToItsFirmware)
{
    const struct
    {
        const char* name;
        std::function<void(SimulatedCC26xxBootRom&)> fault;
        uint32_t id;
        const char* log;
        // Counts refused resets too. Failures before the id request expect 0, while from that
        // request on the module is reset even if no usable id came back.
        int resets;
    } cases[] = {
        {"healthy", [](SimulatedCC26xxBootRom&) {}, kRomChipId, "CC26XX Chip ID: 0x2b9be02f", 1},
        {"boot mode refused", [](SimulatedCC26xxBootRom& r) { r.RefuseBootMode(true); }, 0,
         "Failed to reset BLE module", 0},
        {"no sync", [](SimulatedCC26xxBootRom& r) { r.MissSyncs(1); }, 0, "Failed to auto-set baud rate", 0},
        {"no ping", [](SimulatedCC26xxBootRom& r) { r.RefuseCommand(0x20); }, 0,
         "Warning: Failed to ping device after force boot mode", 0},
        {"no id", [](SimulatedCC26xxBootRom& r) { r.RefuseCommand(0x28); }, 0, "CC26XX Chip ID: 0x00000000",
         1},
        {"short id", [](SimulatedCC26xxBootRom& r) { r.CutAnswers(5); }, 0, "holds no chip id", 1},
        {"reset refused", [](SimulatedCC26xxBootRom& r) { r.RefuseModuleReset(true); }, 0,
         "Failed to reset the BLE module", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rom = std::make_shared<SimulatedCC26xxBootRom>(kRomChipId);
        // Gives the chip firmware to return to; without it, leaving the ROM could not be checked
        // after the reset.
        rom->RunApplication(RomPattern(0x400, 1));
        c.fault(*rom);
        Plug(rom);
        LogCapture log;
        EXPECT_EQ(mProgrammer.GetCC26xxChipId(), c.id);
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
        // Exactly one request for mode 2, which is recorded even when the ROM refuses it.
        EXPECT_EQ(mRom->BootModes(), QVector<uint16_t>{2});
        EXPECT_EQ(mRom->Resets(), c.resets);
        if (c.id != 0) {
            EXPECT_FALSE(mRom->InRom());
        }
    }
}

TEST_F(CC26xxProgrammerTest, NothingIsAskedWithoutADriver)
{
    Plug(std::make_shared<SimulatedCC26xxBootRom>(kRomChipId));
    mProgrammer.mModulonDriver = nullptr;
    // A non-empty image leaves the absent driver as the reason for the refusal.
    mProgrammer.mImage = RomPattern(0x100, 2);
    EXPECT_EQ(mProgrammer.GetCC26xxChipId(), 0u);
    EXPECT_FALSE(mProgrammer.WriteFirmwareToCC26xx(false));
    EXPECT_TRUE(mRom->Received().isEmpty());
    EXPECT_TRUE(mRom->BootModes().isEmpty());
}

// An image of the second generation: programmed bytes up to lastUsed (none when negative), erased flash
// after them, and a configuration page.
QByteArray LongImage(int lastUsed, int size = kLongFlash)
{
    QByteArray image(size, char(0xFF));
    if (lastUsed >= 0) {
        // The replacement is as long as the part it replaces, so the image keeps its size.
        // lastUsed must therefore be below size.
        image.replace(0, lastUsed + 1, RomPattern(lastUsed + 1, 3));
    }
    if (size > 0xAF000) {
        image.replace(0xAF000, size - 0xAF000, RomPattern(size - 0xAF000, 9));
    }
    return image;
}

// An image of up to 0x21000 bytes goes out as one region of its own length. A longer one is cut
// after the sector of its last byte that is not 0xFF, so 0x10000 gives 0x11000 and 0xFFFF gives
// 0x10000, and the configuration page follows as its own region. With nothing programmed below
// that page, the first region is left out.
TEST_F(CC26xxProgrammerTest, RegionsEndAtTheSectorAfterTheLastProgrammedByte)
{
    using Regions = std::vector<std::pair<uint32_t, uint32_t>>;
    const struct
    {
        const char* name;
        QByteArray image;
        Regions downloads;
    } cases[] = {
        {"last byte on a sector boundary", LongImage(0x10000), {{0, 0x11000}, {0xAF000, 0x1000}}},
        {"last byte just below a boundary", LongImage(0xFFFF), {{0, 0x10000}, {0xAF000, 0x1000}}},
        {"last byte below the configuration page", LongImage(0xAEFFF), {{0, 0xAF000}, {0xAF000, 0x1000}}},
        {"only the configuration page", LongImage(-1), {{0xAF000, 0x1000}}},
        {"first generation at its largest", RomPattern(0x21000, 5), {{0, 0x21000}}},
        // Shorter than the configuration page's end: the page is written erased.
        {"just longer than the first generation",
         LongImage(0x20FFF, 0x21001),
         {{0, 0x21000}, {0xAF000, 0x1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rom = std::make_shared<SimulatedCC26xxBootRom>(kRomChipId, kLongFlash);
        // Old firmware shows whether the erase happened: in the case with only the configuration
        // page nothing is downloaded to address 0, yet the flash there must read 0xFF afterwards.
        rom->RunApplication(RomPattern(0x300, 7));
        Plug(rom);
        mSleeps.clear();
        mProgrammer.mImage = c.image;
        ASSERT_TRUE(mProgrammer.WriteFirmwareToCC26xx(false));
        EXPECT_EQ(Downloads(), c.downloads);
        QByteArray expected = c.image;
        // What the image does not reach must be erased. A full-length image appends zero bytes.
        expected.append(QByteArray(kLongFlash - expected.size(), char(0xFF)));
        EXPECT_TRUE(mRom->Flash() == expected);
        EXPECT_EQ(mSleeps, (std::vector<int>{500, 200}));
        // The values of earlier cases are still in the list, so only the last one is compared.
        EXPECT_EQ(mProgress.values.back(), 100);
        // Reset out of the ROM, the module runs what was written.
        EXPECT_FALSE(mRom->InRom());
    }
}

TEST_F(CC26xxProgrammerTest, ShortImageGoesOutIn128BytePiecesWithProgressOverTheRegion)
{
    Plug(std::make_shared<SimulatedCC26xxBootRom>(kRomChipId));
    // 4112 bytes: 32 full pieces and a rest of 16. It is no multiple of a sector, which shows that
    // a short image's region is not rounded up.
    const int size = 32 * 128 + 16;
    mProgrammer.mImage = RomPattern(size, 11);
    ASSERT_TRUE(mProgrammer.WriteFirmwareToCC26xx(false));
    std::vector<int> pieces(32, 128);
    pieces.push_back(16);
    EXPECT_EQ(Pieces(), pieces);
    EXPECT_EQ(Downloads(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, uint32_t(size)}}));
    EXPECT_EQ(mRom->Flash().left(size), mProgrammer.mImage);
    std::vector<int32_t> progress{0};
    // Each piece raises the share sent before it, after an opening 0. The list thus starts 0, 0, 3
    // (12800 / 4112) and ends 99 (409600 / 4112), 100.
    for (int offset = 0; offset < size; offset += 128) {
        progress.push_back(100 * offset / size);
    }
    progress.push_back(100);
    EXPECT_EQ(mProgress.values, progress);
}

// Boot mode 1 starts what the flash holds, so only a blank chip comes up in its ROM; mode 2 forces it.
TEST_F(CC26xxProgrammerTest, BlankDeviceFlagPicksTheBootMode)
{
    const struct
    {
        const char* name;
        bool blankFlag;
        bool blankChip;
        // Number of syncs the ROM leaves unanswered. One miss costs a reset and a second 500 ms
        // wait before the retry; a second miss ends the write.
        int missedSyncs;
        bool written;
        std::vector<int> sleeps;
        // Includes the closing reset of a successful write, so a blank chip that needed the retry
        // counts 2.
        int resets;
    } cases[] = {
        {"programmed chip forced", false, false, 0, true, {500, 200}, 1},
        {"blank chip", true, true, 0, true, {500, 200}, 1},
        {"blank chip not yet listening", true, true, 1, true, {500, 500, 200}, 2},
        {"blank chip that never listens", true, true, 2, false, {500, 500}, 1},
        {"programmed chip taken for blank", true, false, 0, false, {500, 500}, 1},
        // A plain reset starts the programmed firmware again: the retry only helps a blank chip.
        {"forced chip not yet listening", false, false, 1, false, {500, 500}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rom = std::make_shared<SimulatedCC26xxBootRom>(kRomChipId);
        if (!c.blankChip) {
            rom->RunApplication(RomPattern(0x300, 7));
        }
        rom->MissSyncs(c.missedSyncs);
        Plug(rom);
        mSleeps.clear();
        mProgrammer.mImage = RomPattern(0x500, 4);
        LogCapture log;
        EXPECT_EQ(mProgrammer.WriteFirmwareToCC26xx(c.blankFlag), c.written);
        // A single entry, because the retry uses a plain reset and does not ask for the boot mode
        // again.
        EXPECT_EQ(mRom->BootModes(), QVector<uint16_t>{uint16_t(c.blankFlag ? 1 : 2)});
        EXPECT_EQ(mSleeps, c.sleeps);
        EXPECT_EQ(mRom->Resets(), c.resets);
        // The warning marks a first sync that failed. Either the retry worked, which leaves three
        // waits, or the write failed, which leaves two. It appears for a forced chip as well,
        // despite its wording.
        EXPECT_EQ(
            log.Contains(QStringLiteral("Warning: could not auto-set baud rate after blank device reset")),
            c.sleeps.size() > 2 || !c.written);
        EXPECT_EQ(mRom->Flash().left(0x500) == mProgrammer.mImage, c.written);
        if (!c.written) {
            EXPECT_TRUE(log.Contains(QStringLiteral("Failed to auto-set baud rate")));
        }
    }
}

// The cases follow the order of the write, from the boot mode request to the closing reset.
TEST_F(CC26xxProgrammerTest, EachFailedStepEndsTheWriteWithItsMessage)
{
    const struct
    {
        const char* name;
        std::function<void(SimulatedCC26xxBootRom&)> fault;
        // The 0x500-byte image fits 0x20000 but not 0x400, which is how one case gets the ROM
        // itself to answer with status 0x43.
        int flashSize;
        const char* log;
    } cases[] = {
        {"boot mode refused", [](SimulatedCC26xxBootRom& r) { r.RefuseBootMode(true); }, 0x20000,
         "Failed to reset BLE module"},
        {"reset after a missed sync refused",
         [](SimulatedCC26xxBootRom& r) {
             // The missed sync brings on the reset that is then refused. The message expected here
             // lacks the "the" that the closing reset's message has, so the two cannot be mistaken
             // for each other.
             r.MissSyncs(1);
             r.RefuseModuleReset(true);
         },
         0x20000, "Failed to reset BLE module"},
        {"ping refused", [](SimulatedCC26xxBootRom& r) { r.RefuseCommand(0x20); }, 0x20000,
         "Warning: Failed to ping device after force boot mode"},
        {"erase refused", [](SimulatedCC26xxBootRom& r) { r.RefuseCommand(0x2C); }, 0x20000,
         "Failed to erase device flash"},
        {"download refused", [](SimulatedCC26xxBootRom& r) { r.RefuseCommand(0x21); }, 0x20000,
         "Failed to prep for download"},
        {"download past the flash", [](SimulatedCC26xxBootRom&) {}, 0x400,
         "Status 0x43 from prep for download"},
        {"no status", [](SimulatedCC26xxBootRom& r) { r.RefuseCommand(0x23); }, 0x20000,
         "Status 0xffffffff from prep for download"},
        {"data refused", [](SimulatedCC26xxBootRom& r) { r.RefuseCommand(0x24); }, 0x20000,
         "Failed to send 128 bytes of data to addr 0x00000000"},
        {"final reset refused", [](SimulatedCC26xxBootRom& r) { r.RefuseModuleReset(true); }, 0x20000,
         "Failed to reset the BLE module"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rom = std::make_shared<SimulatedCC26xxBootRom>(kRomChipId, c.flashSize);
        c.fault(*rom);
        Plug(rom);
        mProgress.values.clear();
        mProgrammer.mImage = RomPattern(0x500, 4);
        // An arbitrary mark: this write reports through its return value and the log and must
        // leave mLastError alone.
        mProgrammer.mLastError = 42;
        LogCapture log;
        EXPECT_FALSE(mProgrammer.WriteFirmwareToCC26xx(false));
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
        EXPECT_EQ(mProgrammer.mLastError, 42);
        // Reading back() needs at least one value, so even a run refused at the boot mode must
        // have raised a figure. A refused closing reset must not show 100 either, although all
        // data was sent.
        EXPECT_NE(mProgress.values.back(), 100);
    }
}

} // namespace
