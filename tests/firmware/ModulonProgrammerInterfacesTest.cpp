#include "firmware/programmer/ModulonProgrammer.h"

#include "core/events/ZEventHandlerHost.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/UsbScanSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Firmware = SimulatedModulonFirmware;
using Op = Firmware::Op;
using Request = SimulatedModulonDevice::Request;

enum class Writer
{
    Link,
    UsbBridgeGen1,
    UsbBridge,
    BleBridge,
    Tavik,
    Roamex,
    Voltaro,
    BridgeRam,
};

const char* Name(Writer writer)
{
    static const char* const names[] = {"link",  "usb bridge 1", "usb bridge 2", "ble bridge",
                                        "tavik", "roamex",       "voltaro",      "bridge ram"};
    return names[int(writer)];
}

QByteArray Pattern(int size, int seed = 1)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(i * 7 + seed + (i >> 8));
    }
    return bytes;
}

uint32_t Word(const QByteArray& bytes, int at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

struct Outcome
{
    bool ok = false;
    int error = -1;
    std::vector<int> progress;
    std::vector<int> sleeps;
};

// One interface found by the root's USB scan, its driver, and one programmer that writes into it, as
// the update procedure holds them; made afresh for every case.
class WriterBench : public ZEventHandlerHost
{
public:
    explicit WriterBench(bool withDriver = true)
    {
        UsbDriver* usb = mSession.PlugAndScan(mDevice);
        EXPECT_NE(usb, nullptr);
        mDriver.SetUsbDriver(usb);
        mProgrammer.mModulonDriver = withDriver ? &mDriver : nullptr;
        mProgrammer.mPageMask = 0xFFFFFFFF;
        mProgrammer.mProgress.AddHandler(MakeDelegate(this, &WriterBench::OnProgress));
        mProgrammer.SetSleeper([this](int ms) { mOutcome.sleeps.push_back(ms); });
    }
    ~WriterBench() override { mDriver.SetUsbDriver(nullptr); }

    Outcome Run(Writer writer, const QByteArray& image, bool keepAlive = false)
    {
        mProgrammer.mImage = image;
        mDevice->ClearRequests();
        bool ok = false;
        switch (writer) {
        case Writer::Link:
            ok = mProgrammer.WriteFirmwareToLinkFlash();
            break;
        case Writer::UsbBridgeGen1:
            ok = mProgrammer.WriteFirmwareToUsbBridgeGen1();
            break;
        case Writer::UsbBridge:
            ok = mProgrammer.WriteFirmwareToUsbBridge();
            break;
        case Writer::BleBridge:
            ok = mProgrammer.WriteFirmwareToBleBridge(keepAlive);
            break;
        case Writer::Tavik:
            ok = mProgrammer.WriteFirmwareToTavikLinkAir();
            break;
        case Writer::Roamex:
            ok = mProgrammer.WriteFirmwareToRoamex();
            break;
        case Writer::Voltaro:
            ok = mProgrammer.WriteFirmwareToVoltaroEeprom();
            break;
        case Writer::BridgeRam:
            ok = mProgrammer.LoadBridgeRam();
            break;
        }
        mOutcome.ok = ok;
        mOutcome.error = mProgrammer.mLastError;
        return mOutcome;
    }

    // The requests of one code (and, for the service request, one sub-command) the device saw.
    QVector<Request> Seen(uint8_t request, int sub = -1) const
    {
        QVector<Request> seen;
        for (const Request& r : mDevice->Requests()) {
            if (r.request == request && (sub < 0 || r.index >> 8 == sub)) {
                seen.append(r);
            }
        }
        return seen;
    }

    Firmware& Memories() { return mDevice->Firmware(); }

    UsbScanSession mSession;
    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(6, 1);
    ModulonDriver mDriver{false};
    ModulonProgrammer mProgrammer;

private:
    void OnProgress(int32_t percent) { mOutcome.progress.push_back(percent); }

    Outcome mOutcome;
};

// Images just inside and just outside each writer's limits, and a writer without its driver, which
// fails before a single request.
TEST(InterfaceWritersTest, SizeLimitsAndAMissingDriver)
{
    const struct
    {
        Writer writer;
        int size;
        bool driver;
        int error;
    } cases[] = {
        {Writer::Link, 256, true, 3},         {Writer::Link, 257, true, 0},
        {Writer::Link, 0x20001, true, 3},     {Writer::BleBridge, 256, true, 3},
        {Writer::BleBridge, 257, true, 0},    {Writer::Tavik, 256, true, 3},
        {Writer::Tavik, 289, true, 0},        {Writer::UsbBridgeGen1, 0, true, 3},
        {Writer::UsbBridgeGen1, 1, true, 0},  {Writer::UsbBridge, 0, true, 3},
        {Writer::UsbBridge, 0x2001, true, 3}, {Writer::Roamex, 0, true, 3},
        {Writer::Voltaro, 0, true, 3},        {Writer::Voltaro, 0x30000, true, 3},
        {Writer::Voltaro, 0x2FFFF, true, 0},  {Writer::BridgeRam, 0x2000, true, 0},
        {Writer::BridgeRam, 0x2001, true, 3}, {Writer::BridgeRam, 0, true, 3},
        {Writer::Link, 300, false, 2},        {Writer::UsbBridgeGen1, 300, false, 2},
        {Writer::UsbBridge, 300, false, 2},   {Writer::BleBridge, 300, false, 2},
        {Writer::Tavik, 300, false, 2},       {Writer::Roamex, 300, false, 2},
        {Writer::Voltaro, 300, false, 2},     {Writer::BridgeRam, 300, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << Name(c.writer) << " " << c.size << " bytes");
        WriterBench bench(c.driver);
        LogCapture log;
        const Outcome outcome = bench.Run(c.writer, Pattern(c.size));
        EXPECT_EQ(outcome.ok, c.error == 0);
        EXPECT_EQ(outcome.error, c.error);
        if (c.error != 0) {
            EXPECT_TRUE(bench.mDevice->Requests().isEmpty());
            EXPECT_TRUE(log.Contains(QStringLiteral("ModulonProgrammer error #%1").arg(c.error)));
            EXPECT_TRUE(outcome.progress.empty());
        }
    }
}

// The link writer: a 300-byte image erases one sector, goes out as two verified pages with its header,
// and the link is started.
TEST(InterfaceWritersTest, LinkFlashTakesAShortImageAsTwoPagesWithItsHeader)
{
    WriterBench bench;
    bench.Memories().AddFlashRegion({0x3000, 0x20000, 4096});
    bench.Memories().SetMemory(0x3000, QByteArray(0x2000, '\0')); // the old firmware
    const QByteArray image = Pattern(300);
    const Outcome outcome = bench.Run(Writer::Link, image);
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.error, 0);

    const QVector<Request> erases = bench.Seen(0xFB, 0x06);
    ASSERT_EQ(erases.size(), 1);
    EXPECT_EQ(erases[0].value, 0x3000);
    const QVector<Request> writes = bench.Seen(0xFB, 0x05);
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[1].value, 0x3100);
    EXPECT_EQ(writes[1].length, 256);

    const QByteArray written = bench.Memories().Memory(0x3000, 512);
    EXPECT_EQ(written, bench.mProgrammer.mImage);
    EXPECT_EQ(written.mid(0x48, 300 - 0x48), image.mid(0x48));
    EXPECT_EQ(written.mid(300), QByteArray(212, char(0xFF)));
    EXPECT_EQ(Word(written, 0x44), 300u);
    QByteArray unsummed = written.left(300);
    unsummed.replace(0x40, 4, QByteArray(4, '\0'));
    uint32_t sum = 0;
    for (const char b : unsummed) {
        sum += uint8_t(b);
    }
    EXPECT_EQ(Word(written, 0x40), ~sum);
    EXPECT_EQ(bench.Memories().Memory(0x3200, 0xE00), QByteArray(0xE00, char(0xFF))) << "the rest erased";
    EXPECT_EQ(bench.Memories().Runs(), QVector<uint32_t>{0});
    EXPECT_EQ(outcome.progress, (std::vector<int>{0, 0, 25, 62, 100}));
}

// The headers the bridge writers add: image size and a checksum the boot code accepts; the second
// generation's header lies beyond a short image, which is first lengthened to hold it.
TEST(InterfaceWritersTest, BridgeHeadersCarryTheSizeAndABalancingChecksum)
{
    const struct
    {
        Writer writer;
        int size;
        uint32_t base;
        int header;
        uint32_t sizeField;   // what the header says
        int programmed;       // bytes in the device
        uint32_t wordSumOver; // bytes whose word sum the checksum balances
        uint32_t balancedSum;
    } cases[] = {
        {Writer::UsbBridgeGen1, 700, 0x2000, 0xC0, 768, 768, 768, 0xFFFFFFFF},
        {Writer::UsbBridge, 100, 0xC000, 0x1F80, 0x2000, 0x2000, 0x2000, 0xFFFFFFFF},
        {Writer::UsbBridge, 0x1F90, 0xC000, 0x1F80, 0x2000, 0x2000, 0x2000, 0xFFFFFFFF},
        {Writer::BleBridge, 301, 0x6000, 0x400, 0x40C, 0x800, 0x40C, 0},
        {Writer::BleBridge, 0x1001, 0x6000, 0x400, 0x1004, 0x1400, 0x1004, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << Name(c.writer) << " " << c.size << " bytes");
        WriterBench bench;
        const Outcome outcome = bench.Run(c.writer, Pattern(c.size));
        ASSERT_TRUE(outcome.ok);
        const QByteArray written = bench.Memories().Memory(c.base, c.programmed);
        EXPECT_EQ(written, bench.mProgrammer.mImage);
        EXPECT_EQ(Word(written, c.header + 4), c.sizeField);
        uint32_t sum = 0;
        for (uint32_t at = 0; at < c.wordSumOver; at += 4) {
            sum += Word(written, int(at));
        }
        EXPECT_EQ(sum, c.balancedSum);
        if (c.writer == Writer::BleBridge) {
            EXPECT_EQ(Word(written, 0x400), 0xF00DFACEu);
        }
        const int kept = std::min(c.size, c.header);
        EXPECT_EQ(written.left(kept), Pattern(c.size).left(kept));
        EXPECT_EQ(bench.Memories().Runs(), QVector<uint32_t>{0});
        EXPECT_EQ(outcome.progress.back(), 100);
    }
}

// Second-generation bridge: unlocked for its own flash, erased in 512-byte units each read once, written
// through device memory, locked again before it is started.
TEST(InterfaceWritersTest, UsbBridgeUnlocksErasesWritesAndLocksAgain)
{
    WriterBench bench;
    bench.Memories().AddFlashRegion({0xC000, 0x2000, 512, 2});
    bench.Memories().SetMemory(0xC000, QByteArray(0x2000, '\x11'));
    ASSERT_TRUE(bench.Run(Writer::UsbBridge, Pattern(0x600)).ok);
    QVector<uint16_t> unlocks;
    for (const Request& r : bench.Seen(0xA3)) {
        unlocks.append(r.value);
    }
    EXPECT_EQ(unlocks, (QVector<uint16_t>{2, 0}));
    EXPECT_EQ(bench.Seen(0xFB, 0x06).size(), 16) << "the header makes the image 0x2000 bytes";
    EXPECT_EQ(bench.Memories().Memory(0xC000, 0x2000), bench.mProgrammer.mImage);
    EXPECT_EQ(bench.Memories().UnlockGeneration(), 0);
    const QVector<Request> all = bench.mDevice->Requests();
    EXPECT_EQ(all.last().index >> 8, 0x18) << "started last";
}

// Each step that fails ends the writer with its number and log line; bridges that were unlocked are
// locked again, the Bluetooth LE bridge after its empty request; nothing is started.
TEST(InterfaceWritersTest, AFailedStepEndsTheWriterWithItsNumber)
{
    const struct
    {
        const char* name;
        Writer writer;
        int size;
        std::function<void(Firmware&)> setup;
        int error;
        const char* line; // "" when the writer logs only the error line
        bool relocked;
    } cases[] = {
        {"bridge 2 unlock", Writer::UsbBridge, 0x400, [](Firmware& f) { f.InjectFault({Op::Unlock}); }, 7,
         "WriteFirmwareToUsbBridge: Failed to unlock for generation 2 firmware", false},
        {"bridge 2 erase", Writer::UsbBridge, 0x400,
         [](Firmware& f) {
             f.InjectFault({Op::EraseSector, 0xC200});
         },
         7, "WriteFirmwareToUsbBridge: Erase failed at addr=0000c200", true},
        {"bridge 2 read after erase", Writer::UsbBridge, 0x400,
         [](Firmware& f) {
             f.InjectFault({Op::ReadMemory, 0xC000});
         },
         10, "WriteFirmwareToUsbBridge: Read after Erase failed at addr=0000c000", true},
        {"bridge 2 program", Writer::UsbBridge, 0x400,
         [](Firmware& f) {
             f.InjectFault({Op::WriteMemory, 0xC100});
         },
         11, "WriteFirmwareToUsbBridge: Program failed at addr=0000c100", true},
        {"bridge 2 read back", Writer::UsbBridge, 0x400,
         [](Firmware& f) {
             f.InjectFault({Op::ReadMemory, 0xC100});
         },
         10, "WriteFirmwareToUsbBridge: Read failed at addr=0000c100", true},
        {"bridge 2 verify", Writer::UsbBridge, 0x400,
         [](Firmware& f) {
             f.InjectFault({Op::ReadMemory, 0xC300, 0, 1, true});
         },
         6, "WriteFirmwareToUsbBridge: Verify failed at addr=0000c300", true},
        {"bridge 2 locked flash", Writer::UsbBridge, 0x400,
         [](Firmware& f) {
             f.AddFlashRegion({0xC000, 0x2000, 512, 3});
         },
         7, "WriteFirmwareToUsbBridge: Erase failed at addr=0000c000", true},
        {"bridge 1 verify", Writer::UsbBridgeGen1, 0x400,
         [](Firmware& f) {
             f.InjectFault({Op::ReadMemory, 0x2200, 0, 1, true});
         },
         6, "WriteFirmwareToUsbBridge: Verify failed at addr=00002200", false},
        {"bridge 1 program", Writer::UsbBridgeGen1, 0x400,
         [](Firmware& f) {
             f.InjectFault({Op::ProgramFlash, 0x2000});
         },
         11, "WriteFirmwareToUsbBridge: Program failed at addr=00002000", false},
        {"bridge 1 start", Writer::UsbBridgeGen1, 0x400, [](Firmware& f) { f.InjectFault({Op::Run}); }, 4, "",
         false},
        {"link erase", Writer::Link, 0x1800,
         [](Firmware& f) {
             f.InjectFault({Op::EraseSector, 0x4000});
         },
         7, "", false},
        {"link erase still busy", Writer::Link, 0x400, [](Firmware& f) { f.SetEraseBusyReads(-1, 0); }, 11,
         "", false},
        {"link read back", Writer::Link, 0x1800,
         [](Firmware& f) {
             f.InjectFault({Op::ReadFlash, 0x3500});
         },
         10, "", false},
        {"ble bridge program", Writer::BleBridge, 0x900,
         [](Firmware& f) {
             f.InjectFault({Op::WriteMemory, 0x6400});
         },
         11, "", true},
        {"ble bridge locked", Writer::BleBridge, 0x900,
         [](Firmware& f) {
             f.AddFlashRegion({0x6000, 0x20000, 1024, 4, true});
             f.InjectFault({Op::Unlock});
         },
         11, "", true},
        {"ble bridge not erased", Writer::BleBridge, 0x900,
         [](Firmware& f) {
             f.AddFlashRegion({0x6000, 0x20000, 1024});
             f.SetMemory(0x6800, QByteArray(16, '\0'));
         },
         6, "", true},
        {"ble bridge relock", Writer::BleBridge, 0x900,
         [](Firmware& f) {
             f.InjectFault({Op::Unlock, -1, 1});
         },
         4, "", true},
        {"tavik image check", Writer::Tavik, 600, [](Firmware& f) { f.SetImageCheck(0); }, 6, "", false},
        {"tavik start", Writer::Tavik, 600, [](Firmware& f) { f.InjectFault({Op::Run}); }, 4, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriterBench bench;
        bench.mProgrammer.mUnlockGeneration = 4;
        c.setup(bench.Memories());
        LogCapture log;
        const Outcome outcome = bench.Run(c.writer, Pattern(c.size));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_TRUE(log.Contains(QStringLiteral("ModulonProgrammer error #%1").arg(c.error)));
        if (*c.line != '\0') {
            EXPECT_TRUE(log.Contains(QLatin1String(c.line))) << log.Lines().join('\n').toStdString();
        } else {
            EXPECT_FALSE(log.Contains(QStringLiteral("WriteFirmwareToUsbBridge")));
        }
        EXPECT_TRUE(outcome.progress.empty() || outcome.progress.back() != 100);
        const QVector<Request> unlocks = bench.Seen(0xA3);
        EXPECT_EQ(!unlocks.isEmpty() && unlocks.last().value == 0, c.relocked);
        if (c.writer == Writer::BleBridge && c.relocked) {
            const QVector<Request> all = bench.mDevice->Requests();
            ASSERT_GE(all.size(), 2);
            EXPECT_EQ(all[all.size() - 2].request, 0) << "the empty request first";
        }
        if (c.error != 4) {
            EXPECT_TRUE(bench.Memories().Runs().isEmpty());
        }
    }
}

// With the keep-alive the Bluetooth LE bridge writer wraps every write in empty requests; without it
// only the end has one.
TEST(InterfaceWritersTest, BleBridgeKeepAliveWrapsEveryWrite)
{
    for (const bool keepAlive : {false, true}) {
        SCOPED_TRACE(keepAlive);
        WriterBench bench;
        bench.mProgrammer.mUnlockGeneration = 3;
        ASSERT_TRUE(bench.Run(Writer::BleBridge, Pattern(0x500), keepAlive).ok);
        QString codes;
        for (const Request& r : bench.mDevice->Requests()) {
            codes += r.request == 0      ? QStringLiteral("e")
                     : r.request == 0xA3 ? QStringLiteral("u%1").arg(r.value)
                     : r.request == 0xA0 ? (r.in ? QStringLiteral("r") : QStringLiteral("w"))
                                         : QStringLiteral("s%1").arg(r.index >> 8, 0, 16);
        }
        EXPECT_EQ(codes, keepAlive ? QStringLiteral("u3ewerewereu0s18") : QStringLiteral("u3wrwreu0s18"));
    }
}

// The page writer sends whole pages from 96 on, leaves a shorter tail out and asks the device's own
// image check before it starts the firmware.
TEST(InterfaceWritersTest, TavikPagesAreWholeAndCheckedByTheDevice)
{
    WriterBench bench;
    const QByteArray image = Pattern(600);
    const Outcome outcome = bench.Run(Writer::Tavik, image);
    ASSERT_TRUE(outcome.ok);
    const std::map<uint32_t, QByteArray> pages = bench.Memories().Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages.at(96), image.left(288));
    EXPECT_EQ(pages.at(97), image.mid(288, 288));
    EXPECT_EQ(bench.Memories().BrokenPageFrames(), 0);
    EXPECT_EQ(bench.Seen(0xA1).size(), 1);
    EXPECT_EQ(bench.Memories().Runs(), QVector<uint32_t>{0});
    EXPECT_EQ(outcome.progress, (std::vector<int>{0, 25, 61, 100}));
}

// The datalogger: a mass erase polled until flash 0 reads blank twice, its store area cleared, then only
// the 16 KiB pages the image holds data in, each blank-checked, written and verified; the display follows.
TEST(InterfaceWritersTest, RoamexWritesOnlyThePagesOfItsMask)
{
    WriterBench bench;
    bench.Memories().AddFlashRegion({0, 0x30000, 4096});
    bench.Memories().SetMemory(0, QByteArray(0x30000, '\x5A'));
    bench.Memories().SetStore(0x1C000, QByteArray(0x4000, '\x77'));
    bench.Memories().SetEraseBusyReads(0, 3);
    bench.mProgrammer.mPageMask = 0x05;
    const QByteArray image = Pattern(0xA000);
    const Outcome outcome = bench.Run(Writer::Roamex, image);
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.sleeps, (std::vector<int>{500, 500}));
    EXPECT_EQ(bench.Memories().Memory(0, 0x4000), image.left(0x4000));
    EXPECT_EQ(bench.Memories().Memory(0x4000, 0x4000), QByteArray(0x4000, char(0xFF)));
    EXPECT_EQ(bench.Memories().Memory(0x8000, 0x2000), image.mid(0x8000));
    EXPECT_EQ(bench.Memories().Store(0x1C000, 0x4000), QByteArray(0x4000, '\0'));
    QVector<uint32_t> written;
    for (const Request& r : bench.Seen(0xFB, 0x05)) {
        written.append(uint32_t(r.index & 0xFF) << 16 | r.value);
    }
    EXPECT_EQ(written, (QVector<uint32_t>{0, 0x1000, 0x2000, 0x3000, 0x8000, 0x9000}));
    QStringList shown;
    for (const auto& text : bench.Memories().DisplayTexts()) {
        shown << QStringLiteral("%1:%2").arg(text.first).arg(text.second);
    }
    EXPECT_EQ(shown,
              (QStringList{"0:Erasing", "16:0%  ", "16:7%  ", "16:14%  ", "0:Program", "16:0%  ", "16:10%  ",
                           "16:20%  ", "16:30%  ", "16:80%  ", "16:90%  ", "0:Success!", "16:     "}));
    EXPECT_EQ(outcome.progress, (std::vector<int>{5, 5, 6, 25, 25, 32, 40, 47, 85, 92, 100}));
}

TEST(InterfaceWritersTest, RoamexFailures)
{
    const struct
    {
        const char* name;
        std::function<void(Firmware&)> setup;
        int error;
        int sleeps;
        const char* firstLine;
    } cases[] = {
        {"mass erase refused", [](Firmware& f) { f.InjectFault({Op::MassErase}); }, 7, 0, nullptr},
        {"erase never ends", [](Firmware& f) { f.SetEraseBusyReads(0, -1); }, 8, 40, nullptr},
        {"erase poll reads fail",
         [](Firmware& f) {
             f.InjectFault({Op::ReadFlash, 0, 0, -1});
         },
         8, 40, nullptr},
        {"store clear",
         [](Firmware& f) {
             f.InjectFault({Op::WriteStore, 0x1D000});
         },
         9, 0, "ModulonProgrammer error #4"},
        {"not blank",
         [](Firmware& f) {
             f.InjectFault({Op::ReadFlash, 0x1000, 0, 1, true});
         },
         5, 0, nullptr},
        {"write",
         [](Firmware& f) {
             f.InjectFault({Op::ProgramFlash, 0x2000});
         },
         11, 0, nullptr},
        {"read back",
         [](Firmware& f) {
             f.InjectFault({Op::ReadFlash, 0x2000, 1});
         },
         10, 0, nullptr},
        {"verify",
         [](Firmware& f) {
             f.InjectFault({Op::ReadFlash, 0x2000, 1, 1, true});
         },
         6, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriterBench bench;
        c.setup(bench.Memories());
        LogCapture log;
        const Outcome outcome = bench.Run(Writer::Roamex, Pattern(0x3000));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(int(outcome.sleeps.size()), c.sleeps);
        if (c.firstLine != nullptr) {
            EXPECT_EQ(log.Lines().value(0), QLatin1String(c.firstLine));
        }
        EXPECT_NE(bench.Memories().DisplayAt(0), QStringLiteral("Success!"));
        if (c.error == 8) {
            // The shown percentage passes 100 from the sixteenth poll on.
            const auto texts = bench.Memories().DisplayTexts();
            ASSERT_EQ(texts.size(), 41);
            EXPECT_EQ(texts[15].second, QStringLiteral("100%  "));
            EXPECT_EQ(texts[16].second, QStringLiteral("107%  "));
            EXPECT_EQ(outcome.progress.back(), 44);
        }
    }
}

// The configuration store: only what lies at 0x18000 and above is written, in verified 4 KiB blocks,
// then the device is asked to copy it into its flash.
TEST(InterfaceWritersTest, VoltaroWritesTheUpperStoreAndAsksForTheCopy)
{
    const struct
    {
        const char* name;
        int size;
        std::function<void(Firmware&)> setup;
        int error;
        int blocks;
        std::vector<int> progress;
    } cases[] = {
        {"short image", 0x18000, [](Firmware&) {}, 0, 0, {100}},
        {"two blocks", 0x19800, [](Firmware&) {}, 0, 2, {0, 63, 100}},
        {"write",
         0x19800,
         [](Firmware& f) {
             f.InjectFault({Op::WriteStore, 0x19000});
         },
         11,
         2,
         {0}},
        {"read back", 0x19800, [](Firmware& f) { f.InjectFault({Op::ReadStore}); }, 10, 1, {}},
        {"verify",
         0x19800,
         [](Firmware& f) {
             f.InjectFault({Op::ReadStore, -1, 0, 1, true});
         },
         6,
         1,
         {}},
        {"copy refused", 0x19800, [](Firmware& f) { f.InjectFault({Op::Commit}); }, 7, 2, {0, 63}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriterBench bench;
        c.setup(bench.Memories());
        const QByteArray image = Pattern(c.size);
        const Outcome outcome = bench.Run(Writer::Voltaro, image);
        EXPECT_EQ(outcome.ok, c.error == 0);
        EXPECT_EQ(outcome.error, c.error);
        int writes = 0;
        for (const Request& r : bench.Seen(0xFB, 0x03)) {
            writes += r.in ? 0 : 1;
        }
        EXPECT_EQ(writes, c.blocks);
        EXPECT_EQ(outcome.progress, c.progress);
        if (c.error == 0) {
            EXPECT_EQ(bench.Memories().Store(0, 0x18000), QByteArray(0x18000, char(0xFF))) << "lower part";
            EXPECT_EQ(bench.Memories().Store(0x18000, c.size - 0x18000), image.mid(0x18000));
            const QVector<Firmware::StagedRun> runs = bench.Memories().StagedRuns();
            ASSERT_EQ(runs.size(), 1);
            EXPECT_EQ(runs[0].subCommand, 0x11);
            EXPECT_EQ(runs[0].target, 0x100000u);
            EXPECT_EQ(runs[0].source, 0x18000u);
            EXPECT_EQ(runs[0].length, 0x18000u);
        }
    }
}

// The bridge controller's RAM: CPU held, the program in pieces of at most 1008 bytes, CPU released.
TEST(InterfaceWritersTest, BridgeRamIsLoadedWhileTheCpuIsHeld)
{
    {
        WriterBench bench;
        const QByteArray image = Pattern(3000);
        const Outcome outcome = bench.Run(Writer::BridgeRam, image);
        ASSERT_TRUE(outcome.ok);
        QVector<int> pieces;
        for (const Request& r : bench.Seen(0xA0)) {
            pieces.append(r.length);
        }
        EXPECT_EQ(pieces, (QVector<int>{1, 1008, 1008, 984, 1}));
        EXPECT_EQ(bench.mDevice->LoaderMemory(), image);
        EXPECT_EQ(bench.mDevice->CpuResetWrites(), (QVector<uint8_t>{1, 0}));
        EXPECT_TRUE(outcome.progress.empty());
    }
    const struct
    {
        const char* name;
        std::function<void(WriterBench&)> setup;
        QVector<uint8_t> cpuWrites;
    } failures[] = {
        {"hold refused", [](WriterBench& b) { b.mDevice->RefuseReset(true); }, {}},
        {"piece refused",
         [](WriterBench& b) {
             b.Memories().InjectFault({Op::WriteMemory, 1500, 0});
         },
         {1}},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        WriterBench bench;
        c.setup(bench);
        const Outcome outcome = bench.Run(Writer::BridgeRam, Pattern(3000));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, 4);
        EXPECT_EQ(bench.mDevice->CpuResetWrites(), c.cpuWrites);
    }
}

// The staged runs the datalogger's writers follow: erase, then bytes remaining, then 0 and the copy.
TEST(InterfaceWritersTest, StagedRunsAnswerTheirStatusSequenceAndCopyAtTheEnd)
{
    WriterBench bench;
    const QByteArray image = Pattern(5000);
    ModulonDriver& driver = bench.mDriver;
    ASSERT_TRUE(
        driver.WriteDeviceMemory(0x20040000, reinterpret_cast<const uint8_t*>(image.constData()), 4096));
    ASSERT_TRUE(driver.WriteDeviceMemory(0x20041000,
                                         reinterpret_cast<const uint8_t*>(image.constData()) + 4096, 904));
    Firmware::StagedRunPlan plan;
    plan.erasePolls = 2;
    plan.programPolls = 3;
    bench.Memories().PlanStagedRuns(plan);
    bench.Memories().InjectFault({Op::ReadStatus, -1, 1, 1});
    ASSERT_TRUE(driver.CommitImage(0x1B, 0x8000, 0x20040000, 5004));
    QVector<int32_t> seen;
    for (int i = 0; i < 8; ++i) {
        int32_t status = 99;
        seen.append(driver.ReadCommitStatus(&status) ? status : -99);
    }
    EXPECT_EQ(seen, (QVector<int32_t>{0x7FFFFFFF, -99, 0x7FFFFFFF, 3753, 2502, 1251, 0, 0}));
    EXPECT_EQ(bench.Memories().RunTarget(0x1B, 0x8000, 5000), image);
    EXPECT_EQ(bench.Memories().RunTarget(0x1B, 0x8000 + 5000, 4), QByteArray(4, char(0xFF)));
}

} // namespace
