/*
 * Runs ModulonProgrammer::WriteFirmwareToBleModule against a simulated wireless sensor whose radio
 * module keeps its own flash. A ModuleRig connects sensor and driver, gives the driver a receiver
 * that counts link errors and turns the programmer's waits into a list. The writer erases sectors,
 * sends the image behind a 16-byte header in bursts to RAM, has each burst copied to flash and
 * asks for the upgrade; the tests read these commands back from the sensor's record. One test
 * follows two whole writes, the other breaks single steps, and both check that the receiver is
 * still attached.
 */
#include "ProgrammerProgress.h"
#include "drivers/ble/IKorvoBLEDriverEvents.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "firmware/programmer/ModulonProgrammer.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

namespace {

using ModuleBytes = std::vector<uint8_t>;

// The first byte of each command as the sensor records it, and the key under which the tests plant
// an error.
constexpr uint8_t kEraseFlash = 13;
constexpr uint8_t kXferBurstRam = 14;
constexpr uint8_t kDoFirmwareUpgrade = 16;

// The shift adds one per 1024 bytes, so neighbouring long bursts differ although i * 29 repeats
// every 256 bytes: byte 0 is seed, byte 1024 is seed + 1.
QByteArray ModulePattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 29 + seed + (i >> 10));
    }
    return bytes;
}

uint32_t Le32At(const ModuleBytes& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// Counts the link errors the driver hands on: none arrive once the receiver is detached.
struct LinkErrors : IKorvoBLEDriverEvents
{
    std::atomic<int> count{0};
    void OnInterfaceError(int) override { ++count; }
};

// The driver on a simulated wireless sensor whose radio module keeps its firmware flash.
struct ModuleRig
{
    explicit ModuleRig(int maxPacketSize)
    {
        sensor.SetConnectionInfo(QByteArray());
        sensor.SetMaxPacketSize(maxPacketSize);
        connected = sensor.Connect(1000);
        driver.AttachDevice(&sensor);
        driver.SetEventHandler(&errors);
        extras.KeepFirmwareFlash(true);
        // Drops what connecting and attaching may have written, so the record holds only the
        // programmer's commands.
        extras.ClearWrites();
        programmer.mBLEDriver = &driver;
        programmer.SetSleeper([this](int milliseconds) { sleeps.push_back(milliseconds); });
        programmer.mProgress.AddHandler(MakeDelegate(&progress, &ProgrammerProgress::OnProgress));
    }
    // Whether the driver still hands link errors to the receiver it had.
    bool ReceiverAttached()
    {
        // Compares the count before and after a raised error. Without the wait the count could be
        // read before the error has come through the driver.
        const int before = errors.count;
        sensor.RaiseLinkError(5);
        EXPECT_TRUE(sensor.WaitIdle());
        return errors.count > before;
    }
    // Copies of burst RAM into flash: (address, bytes).
    std::vector<std::pair<uint32_t, int>> Copies() const
    {
        std::vector<std::pair<uint32_t, int>> copies;
        for (const auto& write : extras.WritesOf(kXferBurstRam)) {
            // Here the address starts at byte 2 and the length, low byte first, at byte 6; in the
            // erase command the address starts at byte 1.
            copies.emplace_back(Le32At(write.bytes, 2), write.bytes[6] | write.bytes[7] << 8);
        }
        return copies;
    }

    // The order matters: extras refers into sensor and needs it built first, and the driver,
    // declared later, is destroyed before the sensor and the receiver it was given.
    SimulatedWirelessSensor sensor;
    SimulatedWirelessSensorExtras& extras = sensor.Extras();
    LinkErrors errors;
    KorvoBLEDriver driver;
    ProgrammerProgress progress;
    ModulonProgrammer programmer;
    std::vector<int> sleeps;
    bool connected = false;
};

TEST(BleModuleProgrammer, ImageGoesOutBehindItsHeaderInBurstsOverErasedSectors)
{
    const struct
    {
        const char* name;
        bool secondGeneration;
        int imageSize;
        int maxPacketSize;
        // These follow from the sizes: 130000 bytes and the header make 130016, which take 32
        // sectors of 4096 and 127 bursts of 1024, the last with 130016 - 126 * 1024 = 992. In the
        // second row 4116 bytes take 17 bursts of 256, the last with 20.
        int burst;
        int sectors;
        int lastPiece;
        uint32_t kind;
    } cases[] = {
        {"first generation, long bursts", false, 130000, 140, 1024, 32, 992, 0xA965E24D},
        // Extended by two bytes to whole words: 4100 bytes behind the header.
        {"second generation, short bursts", true, 4098, 20, 256, 2, 20, 0x79A32F68},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig(c.maxPacketSize);
        ASSERT_TRUE(rig.connected);
        // Old firmware in the module: the new image lands only where it was erased first.
        rig.extras.SetFlash(1, 0, ModuleBytes(8192, 0x5A));
        const QByteArray image = ModulePattern(c.imageSize, c.sectors);
        rig.programmer.mImage = image;
        ASSERT_TRUE(rig.programmer.WriteFirmwareToBleModule(c.secondGeneration));

        const int words = (c.imageSize + 3) / 4 * 4;
        const int stream = words + 16;
        const auto erases = rig.extras.WritesOf(kEraseFlash);
        ASSERT_EQ(static_cast<int>(erases.size()), c.sectors);
        for (int i = 0; i < c.sectors; ++i) {
            // Sector 31 starts at 126976, or 0x1F000, and goes out as 0, 0xF0, 0x01, 0; the 0x00,
            // 0x10 behind it are the 4096 bytes to erase.
            const uint32_t address = uint32_t(i) * 4096;
            EXPECT_EQ(erases[size_t(i)].bytes, (ModuleBytes{kEraseFlash, 0, uint8_t(address >> 8),
                                                            uint8_t(address >> 16), 0, 0x00, 0x10, 0}));
        }
        const auto copies = rig.Copies();
        ASSERT_EQ(static_cast<int>(copies.size()), (stream + c.burst - 1) / c.burst);
        for (size_t i = 0; i + 1 < copies.size(); ++i) {
            EXPECT_EQ(copies[i], std::make_pair(uint32_t(i * size_t(c.burst)), c.burst));
        }
        EXPECT_EQ(copies.back().second, c.lastPiece);
        EXPECT_EQ(copies.back().first + uint32_t(c.lastPiece), uint32_t(stream));

        // The module took the image: its header's kind, length and sum matched.
        ModuleBytes expected(image.begin(), image.end());
        expected.resize(size_t(words), 0xFF);
        ASSERT_EQ(rig.extras.InstalledFirmware().size(), 1u);
        EXPECT_TRUE(rig.extras.InstalledFirmware().front() == expected);
        EXPECT_EQ(Le32At(rig.extras.Flash(1, 0, 16), 0), c.kind);
        EXPECT_EQ(rig.extras.WritesOf(kDoFirmwareUpgrade).front().bytes,
                  (ModuleBytes{kDoFirmwareUpgrade, 0, 0, 0, 0}));

        EXPECT_EQ(rig.sleeps, std::vector<int>(10, 1000));
        // Erasing stays within 0 to 9, the bursts run from 10 to 90, and the last ten values match
        // the ten waits. Division cuts to whole numbers and repeats are reported too: the first
        // long burst gives 10 + 80 * 1024 / 130016 = 10.
        std::vector<int32_t> progress{0};
        for (int i = 0; i < c.sectors; ++i) {
            progress.push_back(10 * i / c.sectors);
        }
        for (int offset = 0; offset < stream; offset += c.burst) {
            progress.push_back(10 + 80 * std::min(offset + c.burst, stream) / stream);
        }
        for (int percent = 91; percent <= 100; ++percent) {
            progress.push_back(percent);
        }
        EXPECT_EQ(rig.progress.values, progress);
        EXPECT_TRUE(rig.ReceiverAttached());
    }
}

// However the write ends, the driver keeps handing its events to the receiver it had: the wireless
// interface goes on hearing its driver's disconnects and data.
TEST(BleModuleProgrammer, FailedStepsEndTheWriteAndKeepTheReceiver)
{
    // A refused burst or copy returns false yet leaves mLastError at 42; only a missing driver, a
    // missing image and a failed erase set a code. Where the third copy is refused, two have
    // passed, so it fails at address 2 * 1024.
    const struct
    {
        const char* name;
        std::function<void(ModuleRig&)> fault;
        bool written;
        int error; // mLastError afterwards; it starts at 42
        const char* log;
    } cases[] = {
        {"no driver", [](ModuleRig& r) { r.programmer.mBLEDriver = nullptr; }, false, 2,
         "WriteFirmwareToBleModule: No driver specified"},
        {"no image", [](ModuleRig& r) { r.programmer.mImage.clear(); }, false, 3,
         "WriteFirmwareToBleModule: No firmware specified"},
        {"erase refused", [](ModuleRig& r) { r.extras.SetError(kEraseFlash, 4); }, false, 7,
         "WriteFirmwareToBleModule: Erase failed at addr 0x00000000"},
        {"burst refused", [](ModuleRig& r) { r.extras.CorruptWriteChecksum(true); }, false, 42,
         "Failed to send burst of 1024 bytes of data to RAM"},
        {"copy refused", [](ModuleRig& r) { r.extras.SetError(kXferBurstRam, 4); }, false, 42,
         "Failed to copy burst of 1024 bytes of data to flash addr 0x000000"},
        // The address is written in decimal after its 0x.
        {"third copy refused", [](ModuleRig& r) { r.extras.SetErrorAfter(kXferBurstRam, 4, 2); }, false, 42,
         "Failed to copy burst of 1024 bytes of data to flash addr 0x002048"},
        // The module restarts into its loader: what it answers does not count.
        {"upgrade refused", [](ModuleRig& r) { r.extras.SetError(kDoFirmwareUpgrade, 4); }, true, 42,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig(140);
        ASSERT_TRUE(rig.connected);
        rig.programmer.mImage = ModulePattern(5000, 1);
        rig.programmer.mLastError = 42;
        // Comes after the image is set, because one row clears it again.
        c.fault(rig);
        LogCapture log;
        EXPECT_EQ(rig.programmer.WriteFirmwareToBleModule(false), c.written);
        EXPECT_EQ(rig.programmer.mLastError, c.error);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
        }
        EXPECT_EQ(rig.progress.values.back() == 100, c.written);
        EXPECT_TRUE(rig.ReceiverAttached());
        // A true result means that the image was sent and the upgrade asked for, not that it was
        // installed: the row with the refused upgrade returns true and still installs nothing.
        EXPECT_TRUE(rig.extras.InstalledFirmware().empty());
    }
}

} // namespace
