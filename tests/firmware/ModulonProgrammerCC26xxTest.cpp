#include "drivers/api/UsbDriver.h"
#include "core/events/ZEventHandlerHost.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/programmer/ModulonProgrammer.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedCC26xxBootRom.h"
#include "support/devices/UsbScanSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kRomChipId = 0x2B9BE02F;
constexpr int kLongFlash = 0xB0000;

QByteArray RomPattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        // Never 0xFF, so every byte counts as programmed.
        bytes[i] = static_cast<char>((i * 13 + seed + (i >> 9)) % 0xFF);
    }
    return bytes;
}

uint32_t RomWordAt(const QByteArray& bytes, int at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    }
    return value;
}

struct Progress : ZEventHandlerHost
{
    std::vector<int32_t> values;
    void OnProgress(int32_t percent) { values.push_back(percent); }
};

// The module's ROM behind a USB device found by the root's scan, reached through the device's driver.
class CC26xxProgrammerTest : public ::testing::Test
{
protected:
    void Plug(std::shared_ptr<SimulatedCC26xxBootRom> rom)
    {
        mRom = std::move(rom);
        UsbDriver* usb = mSession.PlugAndScan(mRom);
        ASSERT_NE(usb, nullptr);
        mModulon.SetUsbDriver(usb);
        mProgrammer.mModulonDriver = &mModulon;
    }
    void SetUp() override
    {
        mProgrammer.SetSleeper([this](int milliseconds) { mSleeps.push_back(milliseconds); });
        mProgrammer.mProgress.AddHandler(MakeDelegate(&mProgress, &Progress::OnProgress));
    }
    // Downloads the loader was asked for: (address, size).
    std::vector<std::pair<uint32_t, uint32_t>> Downloads() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> downloads;
        for (const QByteArray& packet : mRom->Received()) {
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
            if (packet.size() > 3 && static_cast<uint8_t>(packet.at(2)) == 0x24) {
                pieces.push_back(packet.size() - 3);
            }
        }
        return pieces;
    }

    UsbScanSession mSession;
    ModulonDriver mModulon{false};
    ModulonProgrammer mProgrammer;
    std::shared_ptr<SimulatedCC26xxBootRom> mRom;
    std::vector<int> mSleeps;
    Progress mProgress;
};

TEST_F(CC26xxProgrammerTest, ChipIdIsReadInTheRomAndTheModuleGoesBackToItsFirmware)
{
    const struct
    {
        const char* name;
        std::function<void(SimulatedCC26xxBootRom&)> fault;
        uint32_t id;
        const char* log;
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
        rom->RunApplication(RomPattern(0x400, 1));
        c.fault(*rom);
        Plug(rom);
        LogCapture log;
        EXPECT_EQ(mProgrammer.GetCC26xxChipId(), c.id);
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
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
    mProgrammer.mImage = RomPattern(0x100, 2);
    EXPECT_EQ(mProgrammer.GetCC26xxChipId(), 0u);
    EXPECT_FALSE(mProgrammer.WriteFirmwareToCC26xx(false));
    EXPECT_TRUE(mRom->Received().isEmpty());
    EXPECT_TRUE(mRom->BootModes().isEmpty());
}

} // namespace
