// STAPL files run through RunJamPlayer over the JTAG requests of a simulated interface found by the
// root's USB scan. The interface's chain is a wire (TDO follows TDI), so a scan reads back what it sent.
#include "firmware/CJam.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "support/PeakMemory.h"
#include "support/LogCapture.h"
#include "support/Sanitizers.h"
#include "support/devices/SimulatedJtagTap.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/UsbScanSession.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads back a 16-bit pattern: exit 0 when it came back whole, 6 when not.
const char* const kEcho = "ACTION PROGRAM = ECHO;\n"
                          "ACTION VERIFY = ECHO;\n"
                          "PROCEDURE ECHO;\n"
                          "BOOLEAN OK;\n"
                          "BOOLEAN SEEN[16];\n"
                          "STATE RESET IDLE;\n"
                          "DRSCAN 16, $A53C, CAPTURE SEEN[], COMPARE $A53C, $FFFF, OK;\n"
                          "IF !OK THEN EXIT 6;\n"
                          "IF SEEN[2] && !SEEN[0] THEN EXIT 0;\n"
                          "EXIT 4;\n"
                          "ENDPROC;\n";

// Two paths, then a path and a shift for each scan.
QByteArray Scans(int scans)
{
    return QStringLiteral("ACTION PROGRAM = MANY;\nPROCEDURE MANY;\nINTEGER I;\nSTATE RESET;\nSTATE IDLE;\n"
                          "FOR I = 1 TO %1;\nDRSCAN 8, $5A;\nNEXT I;\nENDPROC;\n")
        .arg(scans)
        .toUtf8();
}

// Records each percentage the player reports, with the transfer that caused it.
class RecordingJam : public CJam
{
public:
    void SendJtagBits(int count, const uint8_t* tms, const uint8_t* tdi, uint8_t* tdo) override
    {
        const int32_t before = mLastPercent;
        CJam::SendJtagBits(count, tms, tdi, tdo);
        if (mLastPercent != before) {
            reports.emplace_back(mTransferCount, mLastPercent);
        }
    }
    std::vector<std::pair<int, int>> reports;
};

class StaplRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UsbDriver* usb = mSession.PlugAndScan(mDevice);
        ASSERT_NE(usb, nullptr);
        mDriver.SetUsbDriver(usb);
        ASSERT_TRUE(mFolder.isValid());
    }
    void TearDown() override { mDriver.SetUsbDriver(nullptr); }

    // A file name with characters outside Latin-1: the path must reach the file unchanged.
    QString Write(const QByteArray& program)
    {
        const QString path = mFolder.filePath(QStringLiteral("prüfung-ψ-校验.jbc"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(program);
        return path;
    }
    int32_t Run(CJam& player, const QString& action, const QString& path)
    {
        const QString argv[] = {QStringLiteral("exe"), QStringLiteral("-a") + action, path};
        return RunJamPlayer(&player, 3, argv);
    }
    void Attach(CJam& player)
    {
        player.mTransport = &mDriver;
        player.mExpectedTransfers = 820;
        player.mTransferCount = 0;
    }

    UsbScanSession mSession;
    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(6, 1);
    ModulonDriver mDriver{false};
    QTemporaryDir mFolder;
};

TEST_F(StaplRun, ResultsAndLogLines)
{
    const QByteArray echo(kEcho);
    struct Case
    {
        const char* name;
        QByteArray program; // empty: no file at all
        const char* action;
        int32_t result;
        QString logged;
    };
    const std::vector<Case> cases = {
        {"success", echo, "PROGRAM", 0, QStringLiteral("Exit code = 0 ... Success\r\n")},
        {"quoted action", echo, "\"VERIFY\"", 0, QStringLiteral("Exit code = 0 ... Success")},
        {"verify failure", "ACTION VERIFY = V;\nPROCEDURE V;\nEXIT 6;\nENDPROC;\n", "VERIFY", 206,
         QStringLiteral("Exit code = 6 ... Device verify failure\r\n")},
        {"unknown exit code", "ACTION VERIFY = V;\nPROCEDURE V;\nEXIT 9;\nENDPROC;\n", "VERIFY", 209,
         QStringLiteral("Exit code = 9 ... Unknown exit code")},
        {"exit code that would read as success", "ACTION VERIFY = V;\nPROCEDURE V;\nEXIT -200;\nENDPROC;\n",
         "VERIFY", 299, QStringLiteral("Exit code = -200 ... Unknown exit code")},
        {"exit code that would read as a status", "ACTION VERIFY = V;\nPROCEDURE V;\nEXIT -99;\nENDPROC;\n",
         "VERIFY", 299, QStringLiteral("Exit code = -99 ... Unknown exit code")},
        {"exit code past the range", "ACTION VERIFY = V;\nPROCEDURE V;\nEXIT 2147483647;\nENDPROC;\n",
         "VERIFY", 299, QStringLiteral("Exit code = 2147483647 ... Unknown exit code")},
        {"missing action", echo, "ERASE", 121,
         QStringLiteral("Error on line 0: action name not found.\nProgram terminated.\r\n")},
        {"syntax error", "ACTION A = P;\nPROCEDURE P;\nLET = 3;\nENDPROC;\n", "A", 103,
         QStringLiteral("Error on line 3: syntax error.")},
        {"crc mismatch still runs", echo + "CRC 0000;\n", "PROGRAM", 0,
         QStringLiteral("CRC mismatch: expected 0000")},
        {"missing file", QByteArray(), "PROGRAM", 1, QStringLiteral("Error: can't access file")},
        {"empty file", QByteArray(""), "PROGRAM", 1,
         QStringLiteral("Error: can't allocate memory (0 Kbytes)\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            c.program.isNull() ? mFolder.filePath(QStringLiteral("absent-ψ.jbc")) : Write(c.program);
        LogCapture log;
        CJam player;
        Attach(player);
        EXPECT_EQ(Run(player, QString::fromLatin1(c.action), path), c.result);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(player.mBuffer, nullptr);
    }
}

TEST_F(StaplRun, ProgressComesInStepsOfTwoAndMayPassAHundred)
{
    struct Case
    {
        int scans;
        int transfers;
        std::pair<int, int> lastReport; // transfer, percent
    };
    // 1 + 1 + 2 per scan transfers.
    const std::vector<Case> cases = {
        {409, 820, {820, 100}}, {449, 900, {886, 108}}, // 109 is only one point above the last report

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scans);
        const QString path = Write(Scans(c.scans));
        KorvoFirmwareDevice entry(nullptr, nullptr, nullptr);
        entry.mProgressLow = 50;
        entry.mProgressHigh = 100;
        RecordingJam player;
        Attach(player);
        player.mDevice = &entry;
        EXPECT_EQ(Run(player, QStringLiteral("PROGRAM"), path), 0);
        EXPECT_TRUE(player.mTransfersGood);
        EXPECT_EQ(player.mTransferCount, c.transfers);
        const std::vector<std::pair<int, int>> first = {{17, 2}, {33, 4}, {50, 6}};
        ASSERT_GE(player.reports.size(), first.size());
        const std::vector<std::pair<int, int>> head(player.reports.begin(), player.reports.begin() + 3);
        EXPECT_EQ(head, first);
        EXPECT_EQ(player.reports.back(), c.lastReport);
        for (size_t i = 1; i < player.reports.size(); ++i) {
            EXPECT_GE(player.reports[i].second - player.reports[i - 1].second, 2);
        }
        EXPECT_EQ(entry.mLastPercent, 50 + c.lastReport.second / 2);
    }
}

TEST_F(StaplRun, AFailedTransferFailsThisRunAndTheNextWithoutFurtherRequests)
{
    const QString path = Write(kEcho);
    CJam player;
    Attach(player);
    mDevice->Refuse(0xF5);
    EXPECT_EQ(Run(player, QStringLiteral("PROGRAM"), path), 206); // TDO reads 0: the echo does not match
    EXPECT_FALSE(player.mTransfersGood);

    mDevice->Refuse(0xF5, false);
    mDevice->ClearRequests();
    player.mTransferCount = 0;
    EXPECT_EQ(Run(player, QStringLiteral("VERIFY"), path), 206);
    EXPECT_FALSE(player.mTransfersGood);
    EXPECT_TRUE(mDevice->Requests().isEmpty());

    CJam unattached; // no transport: nothing goes out and the run is not good
    EXPECT_EQ(Run(unattached, QStringLiteral("PROGRAM"), path), 206);
    EXPECT_FALSE(unattached.mTransfersGood);
}

// Files whose statements would each do much work, or that hold more tokens than the memory cap allows,
// run with the player's own budget and cap: each run ends soon with its error line, and the memory it
// took stays near the cap (bounds about ten times what a sound player needs).
TEST_F(StaplRun, WorkAndTokensAreBoundedByThePlayersBudgetAndCap)
{
    QByteArray procedures;
    for (int i = 0; i < 40000; ++i) {
        procedures += "PROCEDURE P" + QByteArray::number(i) + ";\nENDPROC;\n";
    }
    struct Case
    {
        const char* name;
        QByteArray program;
        int32_t result;
        QString logged;
    };
    const std::vector<Case> cases = {
        {"declaration run again",
         "ACTION PROGRAM = P;\nPROCEDURE P;\nAGAIN: BOOLEAN B[16000000];\nGOTO AGAIN;\nENDPROC;\n", 110,
         QStringLiteral("Error on line 3: internal error.")},
        {"jump among many procedures",
         "ACTION PROGRAM = P;\nPROCEDURE P;\nAGAIN: GOTO AGAIN;\nENDPROC;\n" + procedures, 110,
         QStringLiteral("Error on line 3: internal error.")},
        {"empty statements", QByteArray(4 << 20, ';'), 101,
         QStringLiteral("Error on line 1: out of memory.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(c.program);
        LogCapture log;
        CJam player;
        Attach(player);
        const PeakMemory peak;
        // The budget counts work, not time: the run ends with its error whatever the machine's speed.
        EXPECT_EQ(Run(player, QStringLiteral("PROGRAM"), path), c.result);
        if (!kAddressSanitizer && peak.Available()) { // its quarantine keeps freed blocks
            EXPECT_LT(peak.RiseBytes(), 10 * qint64(player.MemoryCap()));
        }
        EXPECT_TRUE(log.Contains(c.logged)) << log.Lines().join(QLatin1Char('\n')).toStdString();
    }
}

// A stop asked in the middle of a long shift leaves the rest of it unsent, and the run fails: the
// interface sees a few more of its requests, not the hundreds the shift still holds.
TEST_F(StaplRun, AStopInALongShiftLeavesTheRestUnsent)
{
    const QString path = Write("ACTION PROGRAM = LONG;\nPROCEDURE LONG;\nSTATE IDLE;\n"
                               "DRSCAN 200000, #0;\nEXIT 0;\nENDPROC;\n");
    CJam player;
    Attach(player);
    long clocks = 0;
    mDevice->AttachJtagChain([&](int, int tdi) {
        if (++clocks == 10000) {
            player.RequestStop();
        }
        return tdi;
    });
    LogCapture log;
    EXPECT_EQ(Run(player, QStringLiteral("PROGRAM"), path), 110);
    EXPECT_TRUE(log.Contains(QStringLiteral("Program stopped at line 4")))
        << log.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(clocks, 10000 + 8192);
}

// A program that keeps clocking after its interface has gone (every transfer failing) is stopped soon
// after, instead of running on without transfers until its statements run out.
TEST_F(StaplRun, AProgramClockingIntoAGoneInterfaceIsStopped)
{
    // Pulls the interface at the tenth time round the loop.
    class PullingJam : public CJam
    {
    public:
        void JamMessage(const std::string&) override
        {
            if (++messages == 10) {
                pull();
            }
        }
        std::function<void()> pull;
        long messages = 0;
    };
    const QString path = Write("ACTION PROGRAM = SPIN;\nPROCEDURE SPIN;\nSTATE RESET IDLE;\n"
                               "AGAIN: DRSCAN 32, $00000000;\nPRINT \"scanned\";\nGOTO AGAIN;\nENDPROC;\n");
    PullingJam player;
    Attach(player);
    player.pull = [this] { mSession.Bus().Unplug(QStringLiteral("1-1")); };
    LogCapture log;
    EXPECT_EQ(Run(player, QStringLiteral("PROGRAM"), path), 110);
    EXPECT_FALSE(player.mTransfersGood);
    EXPECT_LT(player.messages, 10000); // its statements would have lasted for 300000 times round
    EXPECT_TRUE(log.Contains(QStringLiteral("JTAG transfers failed")))
        << log.Lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(StaplRun, ProgramThenVerifyUpdateTheLogicDeviceBehindTheInterface)
{
    // Run mode sends paths and shifts as shift requests; bit mode sends every clock as a request of its own.
    for (const bool runMode : {true, false}) {
        SCOPED_TRACE(runMode ? "run mode" : "bit mode");
        mDevice->ClearRequests();
        SimulatedJtagTap tap(0x1A1B2C3D);
        for (int i = 0; i < SimulatedJtagTap::kWords; ++i) {
            tap.setWord(i, 0x1234); // the old configuration
        }
        mDevice->AttachJtagChain([&tap](int tms, int tdi) { return tap.Clock(tms, tdi); });
        QFile fixture(QStringLiteral(LUMORA_FIXTURES_DIR "/stapl/cpld_update.stp"));
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        const QString path = Write(fixture.readAll());

        // As an update procedure runs them: one player, the progress range moved between the actions.
        KorvoFirmwareDevice entry(nullptr, nullptr, nullptr);
        CJam player;
        Attach(player);
        player.SetRunMode(runMode);
        player.mDevice = &entry;
        entry.mProgressHigh = 50;
        EXPECT_EQ(Run(player, QStringLiteral("VERIFY"), path), 206); // not written yet
        EXPECT_EQ(Run(player, QStringLiteral("PROGRAM"), path), 0);
        player.mTransferCount = 0;
        entry.mProgressLow = 50;
        entry.mProgressHigh = 100;
        EXPECT_EQ(Run(player, QStringLiteral("VERIFY"), path), 0);
        EXPECT_TRUE(player.mTransfersGood);
        const uint16_t image[] = {0xCDEF, 0x89AB, 0x4567, 0x0123};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(tap.word(i), image[i]) << i;
        }
        EXPECT_EQ(tap.word(4), 0xFFFF);
        EXPECT_EQ(entry.mLastPercent > 50, runMode); // only shifts count as transfers

        tap.setWord(3, 0x0122);
        player.mTransferCount = 0;
        EXPECT_EQ(Run(player, QStringLiteral("VERIFY"), path), 206);
        int bits = 0;
        int shifts = 0;
        for (const SimulatedModulonDevice::Request& r : mDevice->Requests()) {
            bits += r.request == 0xF4;
            shifts += r.request == 0xF5;
        }
        EXPECT_EQ(bits > 0, !runMode);
        EXPECT_EQ(shifts > 0, runMode);
    }
}

} // namespace
