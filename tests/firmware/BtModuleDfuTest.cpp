#include "core/events/ZEvent.h"
#include "core/settings/ApplicationPaths.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/BtModuleDfu.h"
#include "firmware/BtModuleDownload.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "support/FirmwareRecords.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedBtModule.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/UsbScanSession.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Image bytes of every value, 0xC0 and 0xDB among them.
QByteArray ImageBody(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(i * 31 + (i >> 8));
    }
    return bytes;
}

using firmware_records::DfuFile;

// An interface found by the root's USB scan with a Bluetooth module behind its UART, the download on a
// clock that moves only by the download's own waits.
class DownloadBench : public ZEventHandlerHost
{
public:
    explicit DownloadBench(uint8_t moduleState) : mModule(std::make_shared<SimulatedBtModule>(moduleState))
    {
        mDevice->AttachBtModule(mModule);
        UsbDriver* usb = mSession.PlugAndScan(mDevice);
        EXPECT_NE(usb, nullptr);
        mDriver.SetUsbDriver(usb);
        mDfu.SetClock([this] { return mNow; });
        mDfu.SetSleeper([this](int ms) { mNow += ms; });
        mDfu.mProgress.AddHandler(MakeDelegate(this, &DownloadBench::OnProgress));
    }
    ~DownloadBench() override
    {
        mDfu.mProgress.RemoveHandler(MakeDelegate(this, &DownloadBench::OnProgress));
        mDriver.SetUsbDriver(nullptr);
    }

    QString WriteFile(const QByteArray& bytes)
    {
        const QString path = mDir.filePath(QStringLiteral("módulo.dfu"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    bool Download(const QByteArray& body)
    {
        mDfu.Attach(mDriver);
        EXPECT_TRUE(mDfu.OpenImage(WriteFile(DfuFile(body))));
        return mDfu.Run();
    }

    void OnProgress(int32_t percent) { mProgress.push_back(percent); }

    UsbScanSession mSession;
    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(6, 1);
    std::shared_ptr<SimulatedBtModule> mModule;
    ModulonDriver mDriver{false};
    BtModuleDfu mDfu;
    QTemporaryDir mDir;
    qint64 mNow = 0;
    std::vector<int> mProgress;
};

constexpr int kStatus = 3, kDetach = 0, kDownload = 1, kClear = 4, kAbort = 6, kReset = 7;

TEST(BtModuleDfuTest, DownloadsTheImageByteForByteFromEveryStartingState)
{
    struct Case
    {
        const char* name;
        uint8_t moduleState;
        bool repeatAnswers;
        QVector<int> firstRequests; // before the first download block
        int restarts;
        int corruptAnswer; // 0: none
    };
    const Case cases[] = {
        {"already in DFU idle", 2, false, {kStatus, kStatus}, 0, 0},
        {"in error", 10, false, {kStatus, kClear, kAbort, kStatus, kStatus}, 0, 0},
        {"in its application", 0, false, {kStatus, kDetach, kStatus, kReset, kStatus, kStatus}, 1, 0},
        {"repeating every answer", 0, true, {kStatus, kDetach, kStatus, kReset, kStatus, kStatus}, 1, 0},
        {"damaging an answer", 2, false, {kStatus, kStatus}, 0, 4},
    };
    // Blocks from 0, 1023, 2046 and 3069 of 3169 bytes give 0 (raised already), 16, 32 and 48; each
    // second of storing raises its figure, repeats included.
    std::vector<int> progress = {0, 16, 32, 48};
    for (int i = 0; i < 60; ++i) {
        progress.push_back(50 + i / 2);
    }
    for (int i = 0; i < 40; ++i) {
        progress.push_back(80 + i / 2);
    }
    progress.push_back(100);
    const int bodySize = 3 * BtModuleDfu::kBlockSize + 100;
    const QByteArray body = ImageBody(bodySize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        DownloadBench bench(c.moduleState);
        bench.mModule->SetRepeatAnswers(c.repeatAnswers);
        bench.mModule->CorruptAnswer(c.corruptAnswer);
        bench.mModule->SetLineNoise(QByteArray("\x55\x00\x55", 3));
        ASSERT_TRUE(bench.Download(body));
        // Each byte outside a frame leaves a dot in the log.
        EXPECT_EQ(log.Lines().count(QStringLiteral(".")), 3);
        // A damaged answer is refused and taken when the module sends it again.
        EXPECT_EQ(log.Count(QStringLiteral("Pkt Failed CRC")), c.corruptAnswer != 0 ? 1 : 0);
        EXPECT_EQ(bench.mModule->Retransmissions(), c.corruptAnswer != 0 ? 1 : 0);
        EXPECT_EQ(bench.mModule->StoredImage(), body);
        // Four blocks of data numbered from 0, then the empty one.
        EXPECT_EQ(bench.mModule->Blocks(), QVector<int>({0, 1, 2, 3, 4}));
        const QVector<int> codes = bench.mModule->RequestCodes();
        EXPECT_EQ(codes.mid(0, c.firstRequests.size()), c.firstRequests);
        EXPECT_EQ(codes.count(kDownload), 5);
        EXPECT_EQ(bench.mModule->Restarts(), c.restarts);
        EXPECT_EQ(bench.mModule->BadFrames(), 0);
        EXPECT_EQ(bench.mModule->WrongAcks(), 0);
        // Each answer acknowledged, a repeat again; the repeats of the reset's and the last answer are
        // never read.
        EXPECT_EQ(bench.mModule->Acks(), c.repeatAnswers ? 2 * codes.size() - 2 : codes.size());
        EXPECT_EQ(bench.mModule->ParityChanges(), QVector<int>({0, 2, 0}));
        EXPECT_EQ(bench.mModule->IapChanges(), QVector<int>({0, 1}));
        EXPECT_EQ(bench.mProgress, progress);
        const QStringList lines = log.Lines();
        for (const char* line : {"Link established, beginning download\r\n",
                                 "Download complete, storing...\r\n", "BT Upgrade Complete!\r\n"}) {
            EXPECT_TRUE(lines.contains(QString::fromLatin1(line))) << line;
        }
        EXPECT_EQ(lines.contains(QStringLiteral("Switching device into DFU mode ...\r\n")), c.restarts == 1);
        // The storing waits: 100 seconds of the download's clock.
        EXPECT_GE(bench.mNow, 100000);
    }
}

TEST(BtModuleDfuTest, AnInterruptedDownloadFailsAndStoresNothing)
{
    struct Case
    {
        const char* name;
        uint8_t moduleState;
        bool silent;
        int stopAfterBlocks;
        bool shrinkFile;
        const char* message;
        bool moduleStored; // the module took the final block before it went
    };
    const Case cases[] = {
        {"no link offered", 2, true, -1, false, "Error!!!: Init failed\r\n", false},
        // The C library's text and number of the last error follow the failed request's message.
        {"requests unanswered", 2, false, -1, false, "Can't get status: ", false},
        {"module gone mid-download", 2, false, 2, false, "Error!!!: Download failed\r\n", false},
        {"module gone while storing", 2, false, 5, false, "Error!!!: Download failed while finishing\r\n",
         true},
        {"image file cut short", 2, false, -1, true, "Error!!!: Image read short", false},
    };
    const QByteArray body = ImageBody(3 * BtModuleDfu::kBlockSize + 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        DownloadBench bench(c.moduleState);
        bench.mModule->SetSilent(c.silent);
        bench.mModule->StopAfterBlocks(c.stopAfterBlocks);
        bench.mModule->IgnoreRequests(std::string(c.name) == "requests unanswered");
        bench.mDfu.Attach(bench.mDriver);
        const QString path = bench.WriteFile(DfuFile(body));
        ASSERT_TRUE(bench.mDfu.OpenImage(path));
        if (c.shrinkFile) {
            ASSERT_TRUE(QFile::resize(path, BtModuleDfu::kBlockSize + 5));
        }
        EXPECT_FALSE(bench.mDfu.Run());
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.message))) << log.Lines().join('\n').toStdString();
        if (std::string(c.name) == "requests unanswered") {
            const QStringList lines = log.Lines().filter(QStringLiteral("Can't get status: "));
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^Can't get status: .+ \\(-?\\d+\\)\r\n$"))
                            .match(lines.first())
                            .hasMatch())
                << lines.first().toStdString();
        }
        EXPECT_TRUE(log.Lines().contains(QStringLiteral("Error!!!: ProcessPackets failed\r\n")) ||
                    log.Lines().contains(QStringLiteral("Error!!!: Init failed\r\n")));
        EXPECT_EQ(bench.mModule->StoredImage().isEmpty(), !c.moduleStored);
        EXPECT_NE(bench.mProgress.back(), 100);
        // The parity and iAP mode stay as the download left them.
        EXPECT_EQ(bench.mModule->IapChanges(), QVector<int>({0}));
    }
}

TEST(BtModuleDfuTest, FilesThatAreNoDfuImageAreRefused)
{
    const QByteArray good = DfuFile(ImageBody(100));
    QByteArray badCrc = good;
    badCrc[10] = char(badCrc[10] ^ 0x01);
    QByteArray badSignature = good;
    badSignature[good.size() - 8] = 'X';
    struct Case
    {
        const char* name;
        QByteArray file;
        bool accepted;
    };
    const Case cases[] = {
        {"good", good, true},
        {"suffix only", DfuFile(QByteArray()), true},
        {"shorter than the suffix", good.left(15), false},
        {"damaged byte", badCrc, false},
        {"no signature", badSignature, false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadBench bench(2);
        bench.mDfu.Attach(bench.mDriver);
        EXPECT_EQ(bench.mDfu.OpenImage(bench.WriteFile(c.file)), c.accepted);
    }
    DownloadBench bench(2);
    bench.mDfu.Attach(bench.mDriver);
    EXPECT_FALSE(bench.mDfu.OpenImage(bench.mDir.filePath(QStringLiteral("missing.dfu"))));
}

// The update's Bluetooth module step on an entry of no registry whose waits are only counted: the file
// from the firmware folder, the entry's progress, and a bounded end when the module never links.
TEST(BtModuleDfuTest, UpdateStepDownloadsTheFirmwareFolderFile)
{
    struct Case
    {
        const char* name;
        bool fileThere;
        bool silent;
        bool result;
        const char* message;
    };
    const Case cases[] = {
        {"module answers", true, false, true, "BT Upgrade Complete!"},
        {"no file", false, false, false, "Firmware/AirModule.dfu'\r\n"},
        {"module never links", true, true, false, "Could not upgrade Bluetooth firmware\r\n"},
    };
    const QByteArray body = ImageBody(2 * BtModuleDfu::kBlockSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir resources;
        ASSERT_TRUE(QDir(resources.path()).mkpath(QStringLiteral("Firmware")));
        if (c.fileThere) {
            QFile file(resources.filePath(QStringLiteral("Firmware/AirModule.dfu")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(DfuFile(body));
        }
        const QString previous = GetCommonResourcePath();
        SetCommonResourcePath(resources.path());
        LogCapture log;
        DownloadBench bench(2);
        bench.mModule->SetSilent(c.silent);
        KorvoFirmwareDevice entry(nullptr, nullptr, nullptr);
        int waits = 0;
        entry.mSleeper = [&waits](int) { ++waits; };
        const bool result = DownloadBtModuleFirmware(entry, bench.mDriver, QStringLiteral("AirModule.dfu"));
        SetCommonResourcePath(previous);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.message))) << log.Lines().join('\n').toStdString();
        EXPECT_TRUE(log.Lines().contains(QStringLiteral("Updating Bluetooth module firmware...\r\n")));
        if (!c.fileThere) {
            EXPECT_TRUE(
                log.Contains(QStringLiteral("Could not open Bluetooth firmware file '") + resources.path()));
        }
        EXPECT_EQ(bench.mModule->StoredImage(), c.result ? body : QByteArray());
        EXPECT_EQ(entry.mLastPercent, c.result ? 100 : 0);
        // The link's 10 s bound in 10 ms waits, or the 100 one-second waits of storing, and little more.
        EXPECT_LE(waits, 1100);
    }
}

} // namespace
