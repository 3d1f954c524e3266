#include "ProcessTools.h"
#include "shell/crash/CrashReportClient.h"

#include "platform/crash/SimulatedCrashSignalHandler.h"
#include "platform/program/ProgramFileVersion.h"
#include "shell/LoopbackHttpServer.h"
#include "shell/crash/ZCrashReportDatabase.h"
#include "support/LogCapture.h"
#include "support/Sanitizers.h"
#include "support/WaitFor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class CrashReportTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mSupport.isValid()); }
    void TearDown() override { StopCrashReportClient(); }

    bool Start(const QByteArray& uploadAddress = "https://crash.example.invalid/submit",
               const QByteArray& version = QByteArray())
    {
        CrashReportClientPlaces places{mSupport.path(), &mHandler};
        return StartCrashReportClient("Lumora", "/crashpad_handler.exe", uploadAddress, Attachment(), 0,
                                      version, places);
    }
    QString Database() const { return mSupport.path() + "/Lumora"; }
    QString Attachment() const { return mSupport.filePath("LumoraLog.Txt"); }
    std::vector<CrashReportEntry> Reports() const
    {
        std::vector<CrashReportEntry> reports;
        auto database = ZCrashReportDatabase::Open(Database());
        EXPECT_TRUE(database && database->GetCompletedReports(reports));
        return reports;
    }
    // A completed report as a crash would have left it, written at the given time.
    QString AddReport(int minutesAgo, bool uploaded)
    {
        auto database = ZCrashReportDatabase::Open(Database());
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QFile file(database->PrepareReport(uuid).reportPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Lumora crash report\nsignal=11\n");
        file.flush();
        file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo),
                         QFileDevice::FileModificationTime);
        file.close();
        if (uploaded) {
            EXPECT_TRUE(database->RequestUpload(uuid));
            EXPECT_TRUE(database->MarkUploaded(uuid));
        }
        return uuid;
    }

    QTemporaryDir mSupport;
    SimulatedCrashSignalHandler mHandler;
};

TEST_F(CrashReportTest, HandlerGetsTheAnnotationsAndPlacesInsideTheDatabase)
{
    ASSERT_TRUE(Start());
    const QByteArray header = mHandler.mSetup.reportHeader;
    for (const QString& line :
         {QStringLiteral("format=minidump"), QStringLiteral("product=Lumora"),
          QStringLiteral("database=Lumora"), "platform=" + QSysInfo::prettyProductName(),
          "architecture=" + QSysInfo::buildCpuArchitecture(), "version=" + GetProgramFileVersion()}) {
        EXPECT_TRUE(header.contains(line.toUtf8() + '\n')) << line.toStdString() << "\n"
                                                           << header.constData();
    }
    EXPECT_TRUE(mHandler.mSetup.reportPath.startsWith(Database() + "/reports/"));
    EXPECT_TRUE(mHandler.mSetup.reportTempPath.startsWith(Database() + "/new/"));
    EXPECT_EQ(mHandler.mSetup.attachmentSourcePath, Attachment());
    EXPECT_FALSE(ZCrashReportDatabase::Open(Database())->GetUploadsEnabled());

    ASSERT_TRUE(Start("https://crash.example.invalid/submit", "7.1.0.3\nforged=1"));
    EXPECT_TRUE(mHandler.mSetup.reportHeader.contains("version=7.1.0.3 forged=1\n"));
}

TEST_F(CrashReportTest, EmptyDatabaseHasNothingPendingAndOperationsDoNothing)
{
    ASSERT_TRUE(Start());
    EXPECT_FALSE(HasPendingCrashReport());
    SendPendingCrashReports();
    DeletePendingCrashReports();
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CrashReportTest, UploadedReportsBeforeThePendingOneAreDeleted)
{
    ASSERT_TRUE(Start());
    const QString sent = AddReport(10, true);
    const QString waiting = AddReport(5, false);
    EXPECT_TRUE(HasPendingCrashReport());
    std::vector<CrashReportEntry> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].uuid, waiting);

    DeletePendingCrashReports();
    EXPECT_TRUE(Reports().empty());
    EXPECT_FALSE(HasPendingCrashReport());
    EXPECT_TRUE(QDir(Database() + "/reports").entryList(QDir::Files).isEmpty());
}

TEST_F(CrashReportTest, WithoutSupportFolderOrStartNothingIsRecorded)
{
    EXPECT_FALSE(HasPendingCrashReport());
    CrashReportClientPlaces places{QString(), &mHandler};
    EXPECT_FALSE(StartCrashReportClient("Lumora", "/crashpad_handler.exe", "", "", 0, "", places));
    EXPECT_EQ(mHandler.mInstallCount, 0);
    EXPECT_FALSE(HasPendingCrashReport());
}

TEST_F(CrashReportTest, SendsMarkedReportsOnlyWhenAskedAndOnlyOnce)
{
    LoopbackHttpServer server;
    server.SetRoute("/crash", LoopbackHttpServer::Route{200, "ok"});
    ASSERT_TRUE(Start(server.Url("/crash").toEncoded()));
    QFile log(Attachment());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("log line before the crash\n");
    log.close();
    const QString uuid = AddReport(1, false);
    QFile::copy(Attachment(), ZCrashReportDatabase::Open(Database())->PrepareReport(uuid).attachmentPath);
    EXPECT_EQ(server.RequestCount("/crash"), 0);

    SendPendingCrashReports();
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount("/crash") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !Reports().empty() && Reports()[0].uploaded; }));
    const QByteArray body = server.Requests()[0].body;
    EXPECT_EQ(server.Requests()[0].method, "POST");
    EXPECT_TRUE(body.contains("name=\"product\"\r\n\r\nLumora"));
    EXPECT_TRUE(body.contains("name=\"guid\"\r\n\r\n" + uuid.toUtf8()));
    EXPECT_TRUE(body.contains("Lumora crash report\nsignal=11\n"));
    EXPECT_TRUE(body.contains("log line before the crash"));

    EXPECT_FALSE(HasPendingCrashReport());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CrashReportTest, FailedSendKeepsTheReportForTheNextRequest)
{
    LoopbackHttpServer server;
    server.SetRoute("/crash", LoopbackHttpServer::Route{500, "busy"});
    ASSERT_TRUE(Start(server.Url("/crash").toEncoded()));
    AddReport(1, false);
    SendPendingCrashReports();
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount("/crash") == 1; }));
    SendPendingCrashReports();
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount("/crash") == 2; }));
    EXPECT_TRUE(HasPendingCrashReport());
}

TEST_F(CrashReportTest, InsecureUploadAddressSendsNothing)
{
    ASSERT_TRUE(Start("http://crash.example.invalid/submit"));
    AddReport(1, false);
    LogCapture log;
    SendPendingCrashReports();
    ASSERT_TRUE(WaitFor([&] { return log.Contains("Crash reports not sent"); }));
    EXPECT_TRUE(HasPendingCrashReport());
}

struct CrashCase
{
    const char* mode;
    const char* signalLine;
    const char* frame; // a function the backtrace must name; empty: none required
};

void PrintTo(const CrashCase& c, std::ostream* os)
{
    *os << c.mode;
}

class RealCrash : public CrashReportTest, public ::testing::WithParamInterface<CrashCase>
{
};

TEST_P(RealCrash, CrashingProcessLeavesACompletedReport)
{
    const CrashCase& c = GetParam();
    // The sanitizers own SIGSEGV and stop the null write before it reaches the program's handler.
    if (kAddressSanitizer && std::strcmp(c.mode, "segv") == 0) {
        GTEST_SKIP() << "the sanitizers take the fault";
    }
    QFile log(Attachment());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("Starting with GUI\nlast words\n");
    log.close();

    QProcess child;
    // No core file: the crash is meant, and the report is what the test reads.
    child.start("/bin/sh", {"-c", "ulimit -c 0; exec \"$0\" \"$@\"", LUMORA_CRASH_CHILD, mSupport.path(),
                            Attachment(), c.mode});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().constData();

    ASSERT_TRUE(Start());
    EXPECT_TRUE(HasPendingCrashReport());
    const std::vector<CrashReportEntry> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].uploaded);
    const QByteArray report = ReadAll(reports[0].reportPath);
    EXPECT_TRUE(report.startsWith("Lumora crash report\nreport_id=" + reports[0].uuid.toUtf8() + "\n"));
    EXPECT_TRUE(report.contains("product=Lumora\n"));
    EXPECT_TRUE(report.contains("version=" + GetProgramFileVersion().toUtf8() + "\n"));
    EXPECT_TRUE(report.contains(c.signalLine)) << report.constData();
    EXPECT_TRUE(report.contains("backtrace:\n"));
    EXPECT_TRUE(report.contains(c.frame)) << report.constData();
    EXPECT_EQ(ReadAll(reports[0].attachmentPath), "Starting with GUI\nlast words\n");
    EXPECT_TRUE(QDir(Database() + "/new").entryList(QDir::Files).isEmpty());
}

const CrashCase kCrashes[] = {
    {"segv", "signal_name=SIGSEGV\n", "CrashChildFaultHere"},
    {"abort", "signal_name=SIGABRT\n", "abort"},
    {"overflow", "signal_name=SIGSEGV\n", "CrashChildRecurse"},
};

INSTANTIATE_TEST_SUITE_P(Modes, RealCrash, ::testing::ValuesIn(kCrashes),
                         [](const auto& info) { return std::string(info.param.mode); });

} // namespace
