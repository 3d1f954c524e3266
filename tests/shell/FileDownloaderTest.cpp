#include "shell/update/IFileDownloaderQtImpl.h"

#include "shell/LoopbackHttpServer.h"
#include "support/FullDiskGuard.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Route = LoopbackHttpServer::Route;
using Mode = LoopbackHttpServer::Mode;

struct Completion
{
    bool success;
    QString digest;
    QString filePath;
};

class DownloadRecorder : public ZEventHandlerHost
{
public:
    explicit DownloadRecorder(IFileDownloader& downloader)
    {
        downloader.DownloadComplete().AddHandler(MakeDelegate(this, &DownloadRecorder::OnComplete));
        downloader.DownloadProgress().AddHandler(MakeDelegate(this, &DownloadRecorder::OnProgress));
    }
    void OnComplete(DownloadCompleteEventArgs& args)
    {
        mCompletions.push_back({args.mSuccess, args.mDigest, args.mFilePath});
    }
    void OnProgress(const DownloadProgressEventArgs& args) { mReceived.push_back(args.mReceived); }
    std::vector<Completion> mCompletions;
    std::vector<qint64> mReceived;
};

QByteArray Bytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

QString Md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Fails every write once the given number of bytes reached the file, as a full disk would.
class FullDiskDownloader : public IFileDownloaderQtImpl
{
public:
    explicit FullDiskDownloader(qint64 room) : mRoom(room) {}

protected:
    qint64 WriteOutput(QFileDevice& output, const QByteArray& bytes) override
    {
        const qint64 n = qMin<qint64>(bytes.size(), mRoom);
        mRoom -= n;
        return n > 0 ? output.write(bytes.constData(), n) : 0;
    }

private:
    qint64 mRoom;
};

class FileDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mFolder.isValid()); }

    QString Target(const QString& name) const { return mFolder.filePath(name); }
    QStringList FolderEntries() const
    {
        return QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    const Completion& WaitForCompletion(DownloadRecorder& recorder)
    {
        EXPECT_TRUE(WaitFor([&] { return !recorder.mCompletions.empty(); }));
        static const Completion none{false, QString(), QString()};
        return recorder.mCompletions.empty() ? none : recorder.mCompletions.front();
    }

    QTemporaryDir mFolder;
    LoopbackHttpServer mServer;
};

TEST_F(FileDownloaderTest, WritesTheFileAndReportsItsDigestAndProgress)
{
    const QByteArray body = Bytes(300 * 1024);
    mServer.SetRoute("/pkg.bin", Route{200, body});
    IFileDownloaderQtImpl downloader;
    DownloadRecorder recorder(downloader);

    EXPECT_TRUE(downloader.StartDownload(mServer.Url("/pkg.bin"), Target("pkg.bin")));
    const Completion& done = WaitForCompletion(recorder);

    EXPECT_TRUE(done.success);
    EXPECT_EQ(done.digest, Md5(body));
    EXPECT_EQ(done.filePath, Target("pkg.bin"));
    QFile file(Target("pkg.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    ASSERT_FALSE(recorder.mReceived.empty());
    EXPECT_EQ(recorder.mReceived.back(), body.size());
    EXPECT_FALSE(downloader.IsDownloading());
    EXPECT_EQ(FolderEntries(), QStringList{"pkg.bin"});
    const QFile::Permissions permissions = QFile::permissions(Target("pkg.bin"));
    EXPECT_TRUE(permissions.testFlag(QFileDevice::ReadOwner) &&
                permissions.testFlag(QFileDevice::WriteOwner));
}

TEST_F(FileDownloaderTest, EmptyFileSucceedsWithTheDigestOfNothing)
{
    mServer.SetRoute("/empty", Route{200, QByteArray()});
    IFileDownloaderQtImpl downloader;
    DownloadRecorder recorder(downloader);
    downloader.StartDownload(mServer.Url("/empty"), Target("empty"));
    const Completion& done = WaitForCompletion(recorder);
    EXPECT_TRUE(done.success);
    EXPECT_EQ(done.digest, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_TRUE(QFile::exists(Target("empty")));
}

TEST_F(FileDownloaderTest, ExeKeepsOwnerReadWriteAndGainsGroupReadExecute)
{
    mServer.SetRoute("/setup.exe", Route{200, Bytes(1000)});
    IFileDownloaderQtImpl downloader;
    DownloadRecorder recorder(downloader);
    downloader.StartDownload(mServer.Url("/setup.exe"), Target("setup.exe"));
    ASSERT_TRUE(WaitForCompletion(recorder).success);
    const QFile::Permissions permissions = QFile::permissions(Target("setup.exe"));
    EXPECT_TRUE(permissions.testFlag(QFileDevice::ReadOwner));
    EXPECT_TRUE(permissions.testFlag(QFileDevice::WriteOwner));
    EXPECT_TRUE(permissions.testFlag(QFileDevice::ReadGroup));
    EXPECT_TRUE(permissions.testFlag(QFileDevice::ExeGroup));
}

struct FailureCase
{
    const char* name;
    Route route;         // served at /file
    const char* address; // empty: the loopback server's /file
    const char* logLine;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileDownloaderFailure : public FileDownloaderTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FileDownloaderFailure, EndsWithoutSuccessLogsAndLeavesNoFile)
{
    const FailureCase& c = GetParam();
    Route route = c.route;
    if (route.location == "loopback") {
        route.location = mServer.Url("/elsewhere").toEncoded();
    }
    mServer.SetRoute("/file", route);
    LogCapture log;
    IFileDownloaderQtImpl downloader;
    DownloadRecorder recorder(downloader);
    const QUrl address = *c.address ? QUrl(c.address) : mServer.Url("/file");

    downloader.StartDownload(address, Target("file.bin"));
    const Completion& done = WaitForCompletion(recorder);

    EXPECT_FALSE(done.success);
    EXPECT_TRUE(done.digest.isEmpty());
    EXPECT_TRUE(log.Contains(c.logLine)) << log.Lines().join('\n').toStdString();
    EXPECT_TRUE(FolderEntries().isEmpty()) << FolderEntries().join(' ').toStdString();
    EXPECT_EQ(recorder.mCompletions.size(), 1u);
    EXPECT_FALSE(downloader.IsDownloading());
}

const FailureCase kFailures[] = {
    {"NotFound", Route{404, "missing"}, "", "ContentNotFoundError"},
    {"ServerError", Route{500, "oops"}, "", "InternalServerError"},
    {"ClosesEarly", Route{200, Bytes(100000), Mode::CloseEarly, 5000}, "", "Removing incomplete local file"},
    {"PlainHttpElsewhere", Route{}, "http://updates.example.invalid/file.bin", "Refusing to download from"},
    {"LocalFileScheme", Route{}, "file:///etc/hostname", "Refusing to download from"},
    {"RedirectToPlainHttpElsewhere", Route{302, "", Mode::Normal, 0, "http://updates.example.invalid/x"}, "",
     "Refusing redirect to http://updates.example.invalid/x"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileDownloaderFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileDownloaderTest, ShortWriteFailsTheDownload)
{
    mServer.SetRoute("/pkg.bin", Route{200, Bytes(200 * 1024)});
    LogCapture log;
    FullDiskDownloader downloader(4096);
    DownloadRecorder recorder(downloader);
    downloader.StartDownload(mServer.Url("/pkg.bin"), Target("pkg.bin"));
    const Completion& done = WaitForCompletion(recorder);
    EXPECT_FALSE(done.success);
    EXPECT_TRUE(log.Contains("Error writing"));
    EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(FileDownloaderTest, AFullDiskFailsTheDownloadAndKeepsTheOlderFile)
{
    {
        QFile older(Target("pkg.bin"));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("older");
    }
    mServer.SetRoute("/pkg.bin", Route{200, Bytes(2048)});
    IFileDownloaderQtImpl downloader;
    DownloadRecorder recorder(downloader);
    bool success = true;
    {
        FullDiskGuard full(512);
        downloader.StartDownload(mServer.Url("/pkg.bin"), Target("pkg.bin"));
        success = WaitForCompletion(recorder).success;
    }
    EXPECT_FALSE(success);
    QFile file(Target("pkg.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "older");
    EXPECT_EQ(FolderEntries(), QStringList{"pkg.bin"});
}

TEST_F(FileDownloaderTest, FollowsRedirectOnLoopback)
{
    const QByteArray body = Bytes(5000);
    mServer.SetRoute("/new", Route{200, body});
    mServer.SetRoute("/old", Route{302, "", Mode::Normal, 0, mServer.Url("/new").toEncoded()});
    IFileDownloaderQtImpl downloader;
    DownloadRecorder recorder(downloader);
    downloader.StartDownload(mServer.Url("/old"), Target("x"));
    const Completion& done = WaitForCompletion(recorder);
    EXPECT_TRUE(done.success);
    EXPECT_EQ(done.digest, Md5(body));
}

TEST_F(FileDownloaderTest, RequestWhileBusyIsIgnoredWithoutEvent)
{
    mServer.SetRoute("/a", Route{200, Bytes(2000)});
    mServer.SetRoute("/b", Route{200, Bytes(3000)});
    IFileDownloaderQtImpl downloader;
    DownloadRecorder recorder(downloader);
    downloader.StartDownload(mServer.Url("/a"), Target("a"));
    downloader.StartDownload(mServer.Url("/b"), Target("b"));
    ASSERT_TRUE(WaitForCompletion(recorder).success);
    // Both requests were delivered before the first transfer could end.
    EXPECT_EQ(recorder.mCompletions.size(), 1u);
    EXPECT_EQ(recorder.mCompletions[0].filePath, Target("a"));
    EXPECT_EQ(mServer.RequestCount("/b"), 0);
    EXPECT_FALSE(QFile::exists(Target("b")));
}

TEST_F(FileDownloaderTest, CancelEndsAStalledTransferAndLeavesNoFile)
{
    mServer.SetRoute("/slow", Route{200, Bytes(100000), Mode::Stall, 1000});
    LogCapture log;
    IFileDownloaderQtImpl downloader;
    DownloadRecorder recorder(downloader);
    downloader.StartDownload(mServer.Url("/slow"), Target("slow.bin"));
    // The server has sent a part of the body and then goes quiet.
    ASSERT_TRUE(WaitFor([&] { return mServer.RequestCount("/slow") == 1; }));
    downloader.Cancel();
    const Completion& done = WaitForCompletion(recorder);
    EXPECT_FALSE(done.success);
    EXPECT_TRUE(FolderEntries().isEmpty());
    EXPECT_TRUE(log.Contains("Removing incomplete local package: 1")) << log.Lines().join('\n').toStdString();
}

TEST_F(FileDownloaderTest, CancelWhileIdleDoesNotTouchTheNextDownload)
{
    mServer.SetRoute("/a", Route{200, Bytes(2000)});
    IFileDownloaderQtImpl downloader;
    DownloadRecorder recorder(downloader);
    downloader.Cancel();
    downloader.StartDownload(mServer.Url("/a"), Target("a"));
    EXPECT_TRUE(WaitForCompletion(recorder).success);
}

} // namespace
