#include "shell/update/ZUpdateManager.h"

#include "core/ThreadTestTools.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "platform/installer/SimulatedInstallerLauncher.h"
#include "shell/LoopbackHttpServer.h"
#include "shell/update/IFileDownloaderQtImpl.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using Route = LoopbackHttpServer::Route;
using Mode = LoopbackHttpServer::Mode;
using States = std::vector<int>;

// Records every state change and progress event; both arrive on the manager's work thread.
class StateRecorder : public ZEventHandlerHost
{
public:
    void OnStateChanged(ZUpdateManager&, SoftwareUpdateState::Enum state)
    {
        QMutexLocker locker(&mLock);
        mStates.push_back(state);
    }
    void OnProgress(const DownloadProgressEventArgs&) { ++mProgress; }
    States Take()
    {
        QMutexLocker locker(&mLock);
        States taken;
        taken.swap(mStates);
        return taken;
    }
    int Last()
    {
        QMutexLocker locker(&mLock);
        return mStates.empty() ? -1 : mStates.back();
    }

    std::atomic<int> mProgress{0};

private:
    QMutex mLock;
    States mStates;
};

QByteArray Installer(char fill = 'x')
{
    return QByteArray(64 * 1024, fill) + "installer";
}

QString Md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray UpdateEntry(const QString& revision, const QString& installer, const QString& digest,
                       const QString& platform = QStringLiteral("TestOS"))
{
    return QStringLiteral("<Update Platform=\"%1\" Revision=\"%2\" InstallerURL=\"%3\" "
                          "ApplicationPageURL=\"https://example.invalid/news\" MD5FileHash=\"%4\"/>")
        .arg(platform, revision, installer, digest)
        .toUtf8();
}

QByteArray Metadata(const QByteArray& updates, const QByteArray& id = "Lumora",
                    const QByteArray& tag = "Application")
{
    return "<?xml version=\"1.0\"?>\n<Applications><" + tag + " id=\"" + id + "\">" + updates + "</" + tag +
           "></Applications>";
}

class UpdateManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mFolder.isValid());
        mWorker = std::make_unique<_ThreadWithMessageQueueQT>();
        mWorker->Start();
        MakeManager(VersionNumber{1, 2, 3, 4});
    }
    void TearDown() override
    {
        mWorker.reset();
        ZUpdateManager::DestroyInstance();
    }

    void MakeManager(const VersionNumber& running)
    {
        ZUpdateManager::Services services;
        services.downloadFolder = mFolder.path();
        services.downloader = &mDownloader;
        services.installerLauncher = &mLauncher;
        services.workQueue = [worker = mWorker.get()] { return worker; };
        ZUpdateManager::Initialize(mServer.Url("/SoftwareUpdates.xml"), "Lumora", "TestOS", running,
                                   "/opt/lumora/Lumora", services);
        mManager = ZUpdateManager::GetInstance();
        mManager->StateChanged().AddHandler(MakeDelegate(&mRecorder, &StateRecorder::OnStateChanged));
        mManager->DownloadProgress().AddHandler(MakeDelegate(&mRecorder, &StateRecorder::OnProgress));
    }

    // Runs the operation on the work thread, as the page's update requests do.
    void OnWorker(std::function<void()> operation)
    {
        std::atomic<bool> done{false};
        mWorker->PostWork(ZCallback(new ProbeWork([&] {
            operation();
            done = true;
        })));
        ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    }
    void ServeUpdate(const QByteArray& installer, const QString& revision = QStringLiteral("1.2.4.0"))
    {
        mServer.SetRoute("/LumoraSetup.bin", Route{200, installer});
        mServer.SetRoute("/SoftwareUpdates.xml",
                         Route{200, Metadata(UpdateEntry(revision, mServer.Url("/LumoraSetup.bin").toString(),
                                                         Md5(Installer())))});
    }
    States Check()
    {
        OnWorker([this] { mManager->CheckForUpdates(); });
        EXPECT_TRUE(WaitFor([this] { return mRecorder.Last() != SoftwareUpdateState::CheckingForUpdates; }));
        OnWorker([] {}); // the handler that raised the last state has finished too
        return mRecorder.Take();
    }
    States Download()
    {
        OnWorker([this] { mManager->DownloadUpdate(); });
        EXPECT_TRUE(WaitFor([this] { return mRecorder.Last() != SoftwareUpdateState::Downloading; }));
        OnWorker([] {});
        return mRecorder.Take();
    }
    QString InstallerPath() const { return mFolder.filePath("LumoraSetup.bin"); }
    QStringList FilesOtherThanMetadata() const
    {
        QStringList files = QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        files.removeAll("SoftwareUpdates.xml");
        return files;
    }
    void PutInstaller(const QByteArray& bytes)
    {
        QFile file(InstallerPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir mFolder;
    LoopbackHttpServer mServer;
    IFileDownloaderQtImpl mDownloader;
    SimulatedInstallerLauncher mLauncher;
    StateRecorder mRecorder;
    std::unique_ptr<_ThreadWithMessageQueueQT> mWorker;
    ZUpdateManager* mManager = nullptr;
};

TEST_F(UpdateManagerTest, ChecksDownloadsVerifiesAndStartsTheInstaller)
{
    ServeUpdate(Installer());
    EXPECT_EQ(Check(), (States{0, 2}));
    EXPECT_EQ(mManager->GetAvailableRevision(), (VersionNumber{1, 2, 4, 0}));
    EXPECT_EQ(Download(), (States{3, 5}));
    EXPECT_GT(mRecorder.mProgress.load(), 0);
    EXPECT_TRUE(mLauncher.Requests().empty());

    OnWorker([this] { mManager->InstallUpdate(QString()); });
    EXPECT_EQ(mRecorder.Take(), (States{8}));
    ASSERT_EQ(mLauncher.Requests().size(), 1u);
    const InstallerStartRequest request = mLauncher.Requests()[0];
    EXPECT_EQ(request.installerPath, QDir::toNativeSeparators(InstallerPath()));
    EXPECT_EQ(
        request.arguments,
        "/v\"/log C:\\LumoraLog.Txt /qb START_APPLICATION=1  OLD_APP_PATH=\\\"/opt/lumora/Lumora\\\"\"");
    EXPECT_EQ(request.oldApplicationPath, "/opt/lumora/Lumora");
    const QFile::Permissions permissions = QFile::permissions(InstallerPath());
    EXPECT_TRUE(permissions.testFlag(QFileDevice::ReadOwner) &&
                permissions.testFlag(QFileDevice::WriteOwner));
}

struct MetadataCase
{
    const char* name;
    VersionNumber running;
    QByteArray metadata; // "404" and "close" stand for a missing and a cut-off metadata file
    States states;
    const char* logLine;
};

void PrintTo(const MetadataCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateMetadata : public UpdateManagerTest, public ::testing::WithParamInterface<MetadataCase>
{
};

const QString kDigest = Md5(Installer());
const QString kInstaller = QStringLiteral("https://updates.example.invalid/LumoraSetup.bin");

const MetadataCase kMetadataCases[] = {
    {"SameVersion",
     {1, 2, 3, 4},
     Metadata(UpdateEntry("1.2.3.4", kInstaller, kDigest)),
     {0, 1},
     ": No update available."},
    {"NewerBuild",
     {1, 2, 3, 4},
     Metadata(UpdateEntry("1.2.4.0", kInstaller, kDigest)),
     {0, 2},
     " Found software update 1.2.4.0 at "},
    {"PartAbove65535Overlaps",
     {1, 0, 0, 65536},
     Metadata(UpdateEntry("1.0.1.0", kInstaller, kDigest)),
     {0, 1},
     ": No update available."},
    {"IdIgnoresCase",
     {1, 2, 3, 4},
     Metadata(UpdateEntry("2.0.0.0", kInstaller, kDigest), "LUMORA"),
     {0, 2},
     " Found software update 2.0.0.0"},
    {"FirstChildOfAnyName",
     {1, 2, 3, 4},
     Metadata(UpdateEntry("2.0.0.0", kInstaller, kDigest), "Lumora", "Product"),
     {0, 2},
     " Found software update 2.0.0.0"},
    {"OtherApplication",
     {1, 2, 3, 4},
     Metadata(UpdateEntry("2.0.0.0", kInstaller, kDigest), "Other"),
     {0, 1},
     ": No update available."},
    {"OtherPlatform",
     {1, 2, 3, 4},
     Metadata(UpdateEntry("2.0.0.0", kInstaller, kDigest, "Win64")),
     {0, 1},
     ": No update available."},
    {"PlainHttpInstallerBecomesHttps",
     {1, 2, 3, 4},
     Metadata(UpdateEntry("2.0.0.0", "http://updates.example.invalid/LumoraSetup.bin", kDigest)),
     {0, 2},
     " at https://updates.example.invalid/LumoraSetup.bin"},
    {"MalformedXml",
     {1, 2, 3, 4},
     "<Applications><Application id=\"Lumora\">",
     {0, 1},
     ": Update data received, but is bad formatted."},
    {"MissingRoot", {1, 2, 3, 4}, "<Programs/>", {0, 1}, ": Update data missing root element."},
    // 25,000 nested elements overflow the stack of a recursive parser.
    {"NestedTooDeep",
     {1, 2, 3, 4},
     Metadata(QByteArray("<a>").repeated(25000) + QByteArray("</a>").repeated(25000)),
     {0, 1},
     "XML nested deeper than 256 elements"},
    {"InstallerNamesNoFile",
     {1, 2, 3, 4},
     Metadata(UpdateEntry("2.0.0.0", "https://updates.example.invalid/", kDigest)),
     {0, 1},
     "names no usable installer"},
    {"InstallerNamesParent",
     {1, 2, 3, 4},
     Metadata(UpdateEntry("2.0.0.0", "https://updates.example.invalid/a/..", kDigest)),
     {0, 1},
     "names no usable installer"},
    {"DigestNotHex",
     {1, 2, 3, 4},
     Metadata(UpdateEntry("2.0.0.0", kInstaller, "not-a-digest")),
     {0, 1},
     "names no usable installer"},
    {"MetadataMissing", {1, 2, 3, 4}, "404", {0, 1}, ": Failed downloading update metadata."},
    {"MetadataCutOff", {1, 2, 3, 4}, "close", {0, 1}, ": Failed downloading update metadata."},
};

TEST_P(UpdateMetadata, EndsInTheExpectedStateWithItsLogLine)
{
    const MetadataCase& c = GetParam();
    ZUpdateManager::DestroyInstance();
    MakeManager(c.running);
    if (c.metadata == "close") {
        mServer.SetRoute("/SoftwareUpdates.xml",
                         Route{200, Metadata(QByteArray(4000, ' ')), Mode::CloseEarly, 100});
    } else if (c.metadata != "404") {
        mServer.SetRoute("/SoftwareUpdates.xml", Route{200, c.metadata});
    }
    LogCapture log;
    EXPECT_EQ(Check(), c.states);
    EXPECT_TRUE(log.Contains(c.logLine)) << log.Lines().join('\n').toStdString();
    // Nothing here is downloaded beyond the metadata, and no outside address is contacted.
    EXPECT_EQ(mServer.Requests().size(), 1);
    EXPECT_TRUE(FilesOtherThanMetadata().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateMetadata, ::testing::ValuesIn(kMetadataCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct InstallerFailure
{
    const char* name;
    Route route;
    const char* logLine;
};

void PrintTo(const InstallerFailure& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateInstallerFailure : public UpdateManagerTest,
                               public ::testing::WithParamInterface<InstallerFailure>
{
};

TEST_P(UpdateInstallerFailure, FailsBackToUpdateAvailableAndLeavesNoInstaller)
{
    ServeUpdate(Installer());
    mServer.SetRoute("/LumoraSetup.bin", GetParam().route);
    ASSERT_EQ(Check(), (States{0, 2}));
    LogCapture log;
    EXPECT_EQ(Download(), (States{3, 4, 2}));
    EXPECT_TRUE(log.Contains(GetParam().logLine)) << log.Lines().join('\n').toStdString();
    EXPECT_TRUE(FilesOtherThanMetadata().isEmpty()) << FilesOtherThanMetadata().join(' ').toStdString();
    EXPECT_FALSE(mManager->IsUpdateDownloaded());
    OnWorker([this] { mManager->InstallUpdate(QString()); });
    EXPECT_TRUE(mLauncher.Requests().empty());
}

const InstallerFailure kInstallerFailures[] = {
    {"NotFound", Route{404, "gone"}, "ContentNotFoundError"},
    {"ServerClosesEarly", Route{200, Installer(), Mode::CloseEarly, 1000}, "Removing incomplete local file"},
    {"WrongDigest", Route{200, Installer('y')}, "Downloaded package corrupted."},
    {"TruncatedWithoutLength", Route{200, Installer().left(1000), Mode::NoLength},
     "Downloaded package corrupted."},
};

INSTANTIATE_TEST_SUITE_P(Cases, UpdateInstallerFailure, ::testing::ValuesIn(kInstallerFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateManagerTest, CancelGoesBackToUpdateAvailableWithoutFailure)
{
    ServeUpdate(Installer());
    mServer.SetRoute("/LumoraSetup.bin", Route{200, Installer(), Mode::Stall, 1000});
    ASSERT_EQ(Check(), (States{0, 2}));
    OnWorker([this] { mManager->DownloadUpdate(); });
    ASSERT_TRUE(WaitFor([this] { return mServer.RequestCount("/LumoraSetup.bin") == 1; }));
    OnWorker([this] { mManager->CancelDownload(); });
    ASSERT_TRUE(WaitFor([this] { return mRecorder.Last() == SoftwareUpdateState::UpdateAvailable; }));
    EXPECT_EQ(mRecorder.Take(), (States{3, 2}));
    EXPECT_TRUE(FilesOtherThanMetadata().isEmpty());
}

TEST_F(UpdateManagerTest, VerifiedInstallerFromEarlierIsReadyAtOnceAndNotFetchedAgain)
{
    ServeUpdate(Installer());
    PutInstaller(Installer());
    EXPECT_EQ(Check(), (States{0, 2, 7, 5}));

    LogCapture log;
    OnWorker([this] { mManager->DownloadUpdate(); });
    EXPECT_TRUE(log.Contains("Update already downloaded: "));
    EXPECT_TRUE(mRecorder.Take().empty());
    EXPECT_EQ(mServer.RequestCount("/LumoraSetup.bin"), 0);
}

TEST_F(UpdateManagerTest, StaleFileOfTheInstallersNameIsRemovedNotTrusted)
{
    ServeUpdate(Installer());
    PutInstaller("a partial download from before");
    EXPECT_EQ(Check(), (States{0, 2}));
    EXPECT_FALSE(QFile::exists(InstallerPath()));
    EXPECT_EQ(Download(), (States{3, 5}));
}

TEST_F(UpdateManagerTest, RefusedInstallerStartStaysReadyToInstall)
{
    ServeUpdate(Installer());
    Check();
    ASSERT_EQ(Download(), (States{3, 5}));
    mLauncher.SetResult(InstallerStartResult{false, 5, 0x4c7});
    LogCapture log;
    OnWorker([this] { mManager->InstallUpdate(QString()); });
    EXPECT_EQ(mRecorder.Take(), (States{7, 5}));
    EXPECT_TRUE(log.Contains("Installation canceled by UAC or process failed to start"));
    EXPECT_TRUE(log.Contains("ShellExecute() = 5; GetLastError() = 4c7"));
}

TEST_F(UpdateManagerTest, InstallerChangedAfterVerificationIsNeverStarted)
{
    ServeUpdate(Installer());
    Check();
    ASSERT_EQ(Download(), (States{3, 5}));
    PutInstaller(Installer('z'));
    OnWorker([this] { mManager->InstallUpdate(QStringLiteral("/home/student/run.lum")); });
    EXPECT_TRUE(mLauncher.Requests().empty());
    EXPECT_EQ(mRecorder.Take(), (States{4, 2}));
    EXPECT_FALSE(QFile::exists(InstallerPath()));
}

TEST_F(UpdateManagerTest, CheckWithNothingNewerRemovesTheOutdatedInstaller)
{
    ServeUpdate(Installer());
    Check();
    ASSERT_EQ(Download(), (States{3, 5}));
    ServeUpdate(Installer(), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(Check(), (States{0, 1}));
    EXPECT_FALSE(QFile::exists(InstallerPath()));
    EXPECT_FALSE(QFile::exists(mFolder.filePath("SoftwareUpdates.xml")));
}

TEST_F(UpdateManagerTest, InsecureMetadataAddressIsRefusedWithoutContact)
{
    ZUpdateManager::Services services;
    services.downloadFolder = mFolder.path();
    services.downloader = &mDownloader;
    services.installerLauncher = &mLauncher;
    ZUpdateManager::Initialize(QUrl("http://updates.example.invalid/SoftwareUpdates.xml"), "Lumora", "TestOS",
                               VersionNumber{1, 0, 0, 0}, "/opt/lumora/Lumora", services);
    mManager = ZUpdateManager::GetInstance();
    mManager->StateChanged().AddHandler(MakeDelegate(&mRecorder, &StateRecorder::OnStateChanged));
    LogCapture log;
    mManager->CheckForUpdates(); // no work queue: results are handled where they arrive
    ASSERT_TRUE(WaitFor([this] { return mRecorder.Last() == SoftwareUpdateState::Idle; }));
    EXPECT_EQ(mRecorder.Take(), (States{0, 1}));
    EXPECT_TRUE(log.Contains("Refusing to download from http://updates.example.invalid/"));
}

} // namespace
