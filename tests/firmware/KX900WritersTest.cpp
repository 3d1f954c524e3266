/*
 * Runs the two ModulonProgrammer routines that write firmware to a KX900 against a simulated
 * device. In the table tests each row builds a new KXWriterRig, which scans the device, plants the
 * row's fault and hands driver and image to the programmer. The writer's requests change the
 * simulated device, while its waits, percentages and log lines are recorded, and the row says what
 * must be found afterwards. The last test shares one rig between both writers, takes away the
 * image or the driver and expects no memory, buffer or erase request.
 */
#include "core/events/ZEventHandlerHost.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/kx900/KX900Driver.h"
#include "firmware/programmer/ModulonProgrammer.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedKX900.h"
#include "support/devices/UsbScanSession.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <memory>

namespace {

constexpr uint32_t kKXFlash = SimulatedKX900::kFlashBase;

// The factor 13 is odd, so 256 bytes in a row take every value once and a shifted byte shows up.
// Byte 0 is 5, byte 20 is 265 cut to 9.
QByteArray KXWriterPattern(int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[i] = char((i * 13 + 5) & 0xFF);
    }
    return bytes;
}

// Reads four bytes through the raw pointer without a range check, so the caller keeps at + 4
// within the array; at needs no alignment.
uint32_t KXWriterWord(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

struct KXWriterProgress : ZEventHandlerHost
{
    void On(int32_t percent) { seen.push_back(percent); }
    QVector<int32_t> seen;
};

// Percentages from start in steps of step, count of them.
QVector<int32_t> KXWriterRamp(int32_t start, int32_t step, int count)
{
    QVector<int32_t> ramp;
    for (int i = 0; i < count; ++i) {
        ramp.push_back(start + i * step);
    }
    return ramp;
}

// A universal interface found by the root's USB scan, its protocol object handed to a programmer whose
// waits are only recorded.
struct KXWriterRig
{
    // setup (may be empty) prepares the device before the programmer gets the image.
    explicit KXWriterRig(const std::function<void(SimulatedKX900&)>& setup = nullptr,
                         const QByteArray& image = QByteArray())
    {
        // The scan comes first, so a fault from setup meets the writer's requests and not those
        // that find the device. A null result leaves found false, which the tests check before
        // going on.
        UsbDriver* usb = session.PlugAndScan(device);
        found = usb != nullptr;
        driver.SetUsbDriver(usb);
        if (setup) {
            setup(*device);
        }
        programmer.mImage = image;
        // The programmer and its callbacks hold addresses inside this rig, so a rig has to stay
        // where it was built and must not be copied or moved.
        programmer.mKX900Driver = &driver;
        programmer.SetSleeper([this](int ms) { waits.push_back(ms); });
        programmer.mProgress.AddHandler(MakeDelegate(&progress, &KXWriterProgress::On));
    }

    UsbScanSession session;
    std::shared_ptr<SimulatedKX900> device = std::make_shared<SimulatedKX900>();
    KX900Driver driver;
    ModulonProgrammer programmer;
    KXWriterProgress progress;
    QVector<int> waits;
    bool found = false;
};

TEST(KX900Writers, SecondGenerationProgramsTheFlashWithItsHeader)
{
    // written is the image rounded up to pages of 2048 bytes, but at least two pages because the
    // header ends at 0xF0C: 5000 gives 6144, 100 gives 4096. erased holds the address and length
    // of each erase, in blocks of 16384. progress is a starting 0, then one value per page written
    // and one per page read back: three pages make six steps, 100 * i / 6 cut to 0, 16, 33, 50,
    // 66, 83.
    const struct
    {
        const char* name;
        int imageBytes;
        std::function<void(SimulatedKX900&)> fault;
        int written;
        QVector<std::pair<uint32_t, uint32_t>> erased;
        QVector<int32_t> progress;
    } cases[] = {
        {"three pages", 5000, nullptr, 6144, {{kKXFlash, 16384}}, {0, 0, 16, 33, 50, 66, 83}},
        {"one page gets a second for the header",
         100,
         nullptr,
         4096,
         {{kKXFlash, 16384}},
         {0, 0, 25, 50, 75}},
        {"two erase blocks",
         20000,
         nullptr,
         20480,
         {{kKXFlash, 16384}, {kKXFlash + 16384, 16384}},
         QVector<int32_t>{0} + KXWriterRamp(0, 5, 20)},
        {"a page read wrong once",
         5000,
         [](SimulatedKX900& d) { d.CorruptFlashReads(kKXFlash + 2048, 1); },
         6144,
         {{kKXFlash, 16384}},
         {0, 0, 16, 33, 50, 66, 83}},
        {"a page read wrong twice",
         5000,
         [](SimulatedKX900& d) { d.CorruptFlashReads(kKXFlash + 4096, 2); },
         6144,
         {{kKXFlash, 16384}},
         {0, 0, 16, 33, 50, 66, 83}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray image = KXWriterPattern(c.imageBytes);
        KXWriterRig rig(c.fault, image);
        ASSERT_TRUE(rig.found);
        LogCapture log;

        ASSERT_TRUE(rig.programmer.WriteFirmwareToKXx00Gen2());
        EXPECT_EQ(rig.programmer.mLastError, 0);
        EXPECT_EQ(rig.device->FlashUnlockCode(), 2);
        // The rows with one or two wrong reads expect the same erases and percentages as the first
        // row: checking a page again costs neither a new erase nor an extra report.
        EXPECT_EQ(rig.device->Erased(), c.erased);
        EXPECT_EQ(rig.progress.seen, c.progress);
        EXPECT_EQ(rig.device->FinishCodes(), QVector<int>{0});
        EXPECT_TRUE(log.Contains("Start KXx00 Gen2 upgrade"));
        EXPECT_TRUE(log.Contains("Finish KXx00 Gen2 upgrade"));

        // The image, 0xFF up to the last page, the header; all words with the checksum sum to ~0.
        const QByteArray flash = rig.device->Flash(kKXFlash, c.written + 2048);
        // The header replaces the image's own bytes from 0xF00 to 0xF0B, so those twelve are left
        // out and the image is compared on either side of them.
        EXPECT_EQ(flash.left(std::min(c.imageBytes, 0xF00)), image.left(0xF00));
        if (c.imageBytes > 0xF0C) {
            EXPECT_EQ(flash.mid(0xF0C, c.imageBytes - 0xF0C), image.mid(0xF0C));
        } else {
            EXPECT_EQ(flash.mid(c.imageBytes, 0xF00 - c.imageBytes),
                      QByteArray(0xF00 - c.imageBytes, char(0xFF)));
        }
        EXPECT_EQ(KXWriterWord(flash, 0xF00), 0xBAADF00Du);
        EXPECT_EQ(KXWriterWord(flash, 0xF04), uint32_t(c.written));
        uint32_t sum = 0;
        // The sum wraps at 32 bits. To bring it to all ones, the word at 0xF08 must be the
        // complement of the sum of all other words, padding, marker and length included.
        for (int at = 0; at < c.written; at += 4) {
            sum += KXWriterWord(flash, at);
        }
        EXPECT_EQ(sum, 0xFFFFFFFFu);
        EXPECT_EQ(flash.mid(c.written), QByteArray(2048, char(0xFF))) << "erased and never written";
    }
}

TEST(KX900Writers, SecondGenerationStopsAtTheFirstFailedStep)
{
    // Every row writes 20000 bytes: ten pages in two erase blocks, twenty steps of 5 percent. A
    // page reports only once its step has succeeded, so the list shows where the run broke off: a
    // failed third write leaves 0 and 5 behind the starting 0, a failed second read leaves ten
    // writes and one read, 0 to 50. Two wrong reads of a page are tolerated, the third ends the
    // run.
    const struct
    {
        const char* name;
        std::function<void(SimulatedKX900&)> fault;
        int error;
        const char* line;
        QVector<int32_t> progress;
    } cases[] = {
        {"erase of the second block",
         [](SimulatedKX900& d) { d.FailFirmwareRequest(false, 0xA6, kKXFlash + 16384, 1); },
         7,
         "Failed to erase firmware at addr 0x9d004000",
         {0}},
        {"write of the third page",
         [](SimulatedKX900& d) { d.FailFirmwareRequest(false, 0xA0, kKXFlash + 4096, 1); },
         11,
         "Failed to write firmware at addr 0x9d001000",
         {0, 0, 5}},
        {"read of the second page",
         [](SimulatedKX900& d) { d.FailFirmwareRequest(true, 0xA0, kKXFlash + 2048, 1); }, 10,
         "Failed to read firmware at addr 0x9d000800", QVector<int32_t>{0} + KXWriterRamp(0, 5, 11)},
        {"a page read wrong three times", [](SimulatedKX900& d) { d.CorruptFlashReads(kKXFlash, 3); }, 6,
         "Failed to verify firmware at addr 0x9d000000", QVector<int32_t>{0} + KXWriterRamp(0, 5, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KXWriterRig rig(c.fault, KXWriterPattern(20000));
        ASSERT_TRUE(rig.found);
        LogCapture log;

        EXPECT_FALSE(rig.programmer.WriteFirmwareToKXx00Gen2());
        EXPECT_EQ(rig.programmer.mLastError, c.error);
        EXPECT_TRUE(log.Contains(c.line)) << log.Lines().join('\n').toStdString();
        EXPECT_FALSE(log.Contains("Finish KXx00 Gen2 upgrade"));
        EXPECT_TRUE(rig.device->FinishCodes().isEmpty());
        EXPECT_EQ(rig.progress.seen.mid(0, c.progress.size()), c.progress);
        EXPECT_EQ(rig.progress.seen.size(), c.progress.size());
    }
}

TEST(KX900Writers, FirstGenerationStagesTheImageAndWaitsForTheStore)
{
    // The image goes to a staging buffer in pieces of 4096 bytes, each tried up to five times, and
    // is then copied into the store. A piece reports after it is written, but with its start
    // offset: for 9000 bytes 80 * 4096 / 9000 gives 36 and 80 * 8192 / 9000 gives 72, then 100
    // follows once the store is done. A failed second piece therefore leaves just the 0.
    const struct
    {
        const char* name;
        int imageBytes;
        // The 112 in the row without a staging buffer is the size asked for: ten bytes padded to
        // 12, plus 100. A buffer at 0xFFFFFFF8 has only 8 bytes left before 32-bit addresses wrap,
        // so it ends in the same error 15.
        std::function<void(SimulatedKX900&)> setup;
        bool ok;
        int error; // mLastError afterwards; it starts at 42, which the wait for the store leaves as it is
        QVector<int32_t> progress;
        int busyPolls;
        const char* line;
    } cases[] = {
        {"ten bytes", 10, nullptr, true, 42, {0, 100}, 0, "Copying new firmware to the KX900/KX700"},
        {"three pieces", 9000, nullptr, true, 42, {0, 36, 72, 100}, 0, nullptr},
        {"busy for nineteen polls",
         10,
         [](SimulatedKX900& d) { d.SetStoreBusyPolls(19); },
         true,
         42,
         {0, 100},
         19,
         "Waiting for KX700/KX900 to finish writing main firmware to config EEPROM"},
        {"busy for twenty polls",
         10,
         [](SimulatedKX900& d) { d.SetStoreBusyPolls(20); },
         false,
         42,
         {0},
         20,
         "KX700/KX900 timed out while waiting for main firmware to finish writing"},
        {"a piece written at the fifth try",
         10,
         [](SimulatedKX900& d) { d.FailFirmwareRequest(false, 0xA0, SimulatedKX900::kBufferBase, 4); },
         true,
         42,
         {0, 100},
         0,
         nullptr},
        {"a piece failing five times",
         9000,
         [](SimulatedKX900& d) { d.FailFirmwareRequest(false, 0xA0, SimulatedKX900::kBufferBase + 4096, 5); },
         false,
         4,
         {0},
         0,
         nullptr},
        {"no staging buffer",
         10,
         [](SimulatedKX900& d) { d.FailFirmwareRequest(true, 0xA3, 112, -1); },
         false,
         15,
         {},
         0,
         nullptr},
        {"a staging buffer at the top of the address space",
         10,
         [](SimulatedKX900& d) { d.SetNextBufferAddress(0xFFFFFFF8); },
         false,
         15,
         {},
         0,
         nullptr},
        {"a copy done without its answer",
         10,
         [](SimulatedKX900& d) {
             // The copy runs but its answer is lost. The writer logs a failure and still goes on
             // to poll, so the store's state decides; a copy that was really refused ends in error
             // 11 instead.
             d.DropCopyAnswer(true);
             d.SetStoreBusyPolls(2);
         },
         true,
         42,
         {0, 100},
         2,
         "Failed to copy KX700/KX900 firmware data to EEPROM"},
        {"a copy refused",
         10,
         [](SimulatedKX900& d) { d.RefuseRequest(0xA2, true); },
         false,
         11,
         {0},
         0,
         "KX700/KX900 did not start writing main firmware to config EEPROM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray image = KXWriterPattern(c.imageBytes);
        KXWriterRig rig(c.setup, image);
        ASSERT_TRUE(rig.found);
        // None of the failure codes in the table is 42, so a code left untouched can be told from
        // one that was set.
        rig.programmer.mLastError = 42;
        LogCapture log;

        EXPECT_EQ(rig.programmer.WriteFirmwareToKXx00(), c.ok);
        EXPECT_EQ(rig.programmer.mLastError, c.error);
        EXPECT_EQ(log.Contains(QStringLiteral("ModulonProgrammer error #")), c.error != 42);
        EXPECT_EQ(rig.progress.seen, c.progress);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Contains(c.line)) << log.Lines().join('\n').toStdString();
        }
        const int padded = (c.imageBytes + 3) / 4 * 4;
        if (c.error != 15) {
            EXPECT_EQ(rig.device->Allocations(), QVector<uint32_t>{uint32_t(padded + 100)});
            // A staging write that gave up ends before the wait for the copy.
            EXPECT_EQ(rig.waits, c.error == 4 ? QVector<int>{} : QVector<int>(1 + c.busyPolls, 1000));
            // Each busy poll logs one such line and adds a wait of one second to the one every
            // copy gets, so nineteen busy polls make twenty waits.
            EXPECT_EQ(log.Count("Waiting for KX700/KX900"), c.busyPolls);
        }
        // This writer pads with zeros, where the second generation pads with 0xFF: ten bytes are
        // stored as twelve.
        const QByteArray stored = image + QByteArray(padded - c.imageBytes, '\0');
        EXPECT_EQ(rig.device->StoredImage(), c.ok ? stored : rig.device->StoredImage());
        EXPECT_EQ(rig.device->FinishCodes(), c.ok ? QVector<int>{0} : QVector<int>{});
    }
}

TEST(KX900Writers, BothGenerationsRefuseAMissingDriverOrAnEmptyImage)
{
    const std::pair<const char*, bool (ModulonProgrammer::*)()> writers[] = {
        {"second generation", &ModulonProgrammer::WriteFirmwareToKXx00Gen2},
        {"first generation", &ModulonProgrammer::WriteFirmwareToKXx00},
    };
    KXWriterRig rig;
    ASSERT_TRUE(rig.found);
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.first);
        rig.programmer.mImage.clear();
        EXPECT_FALSE((rig.programmer.*writer.second)());
        EXPECT_EQ(rig.programmer.mLastError, ModulonProgrammer::BadImageSize);

        rig.programmer.mImage = KXWriterPattern(10);
        rig.programmer.mKX900Driver = nullptr;
        EXPECT_FALSE((rig.programmer.*writer.second)());
        EXPECT_EQ(rig.programmer.mLastError, ModulonProgrammer::NoDriver);
        // Puts the driver back, or the next writer would lack both driver and image in its first
        // check.
        rig.programmer.mKX900Driver = &rig.driver;
    }
    // The count covers all four calls. Both refusals must come before the first read or write
    // (0xA0), buffer request (0xA3) or erase (0xA6).
    EXPECT_EQ(
        rig.device->RequestCount(0xA0) + rig.device->RequestCount(0xA3) + rig.device->RequestCount(0xA6), 0);
}

} // namespace
