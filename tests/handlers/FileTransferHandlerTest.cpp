/*
 * Runs file downloads and uploads against an HTTP server on the local machine and checks both the
 * reply and what is left on disk. Most tests call the handler directly; the dispatch tests send
 * requests through the dispatcher to see how transfers wait for one another. The transport is
 * installed globally, so a shared fixture puts in its own and restores the previous one
 * afterwards. Other tests check only how addresses are split into host, port, path and TLS, and
 * how the computer's own address is found.
 */
#include "handlers/transfer/FileTransferHandler.h"
#include "handlers/HandlerCall.h"
#include "handlers/transfer/QtHttpTransport.h"
#include "shell/DispatchFixture.h"
#include "shell/LoopbackHttpServer.h"

#include "core/settings/ZSettings.h"
#include "files/FileAdapter.h"
#include "platform/network/IHostNames.h"
#include "support/FullDiskGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>

namespace {

using Route = LoopbackHttpServer::Route;
using Mode = LoopbackHttpServer::Mode;

// A file that cannot be opened gives the marker text, so a missing file is not mistaken for an
// empty one.
QByteArray ReadTransferred(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Hidden entries are included so that a temporary file with a leading dot is noticed. A folder
// that does not exist gives an empty list, which is also what a failed download into a new folder
// may leave.
QStringList TransferFolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Installs a transport whose stall bound is short, so the tests of silent servers end soon.
class TransferFixture
{
protected:
    // The previous transport is fetched in the initialiser list, before the body replaces it;
    // fetched later, it would be the fixture's own.
    TransferFixture() : mTransport(400), mPrevious(GetHttpTransport()) { InstallHttpTransport(&mTransport); }
    // The destructor body runs before the members go, so the global pointer has left mTransport by
    // the time that is destroyed.
    ~TransferFixture() { InstallHttpTransport(mPrevious); }

    std::string Path(const QString& name) const { return (mDir.path() + "/" + name).toStdString(); }
    std::string Url(const char* path) const
    {
        return mServer.Url(QString::fromLatin1(path)).toString().toStdString();
    }

    QTemporaryDir mDir;
    LoopbackHttpServer mServer;
    QtHttpTransport mTransport;
    // Not owned, and may be null; it is only put back.
    IHttpTransport* mPrevious;
};

// The fixture base is built anew for each test, so each one starts with an empty folder, a server
// without routes and its own transport.
class FileTransferHandlerTest : public ::testing::Test, protected TransferFixture
{
protected:
    JsonValue Download(const std::string& url, const std::string& path)
    {
        return mCall.Result("download", {{"url", url}, {"filePath", path}});
    }

    // Calls the handler function directly, without a dispatcher, so each result is there when the
    // call returns.
    HandlerCall mCall{&FileTransferHandler::HandleRequest, "FileTransferHandler"};
};

TEST_F(FileTransferHandlerTest, ADownloadCountsOnlyWhenEveryDeclaredByteOfA2xxAnswerArrived)
{
    const QByteArray body(1000, 'd');
    // Each row is one server behaviour. An empty 200 answer counts as success and leaves an empty
    // file. In "declaresLess" the answer declares 10 bytes of a 1000-byte body, and the file must
    // hold just the first 10. An answer without a length fails, since there is then no count to
    // check the arrival against.
    const struct
    {
        const char* name;
        Route route;
        QByteArray written; // "" with ok false: nothing is left
        bool ok;
    } cases[] = {
        {"whole", Route(200, body), body, true},
        {"empty", Route(200, ""), "", true},
        {"declaresLess", Route(200, body, Mode::Normal, 0, {}, 10), body.left(10), true},
        {"notFound", Route(404, "nope"), "", false},
        {"serverError", Route(500, body), "", false},
        {"redirect", Route(302, "", Mode::Normal, 0, "/whole"), "", false},
        {"noLength", Route(200, body, Mode::NoLength), "", false},
        {"closesEarly", Route(200, body, Mode::CloseEarly, 10), "", false},
        {"stalls", Route(200, body, Mode::Stall, 10), "", false},
        {"noAnswer", Route(200, body, Mode::NoAnswer), "", false},
        {"endless", Route(200, "", Mode::Endless), "", false},
    };
    for (const auto& c : cases) {
        // Routes stay set from row to row, so "/whole" still serves its body when the "redirect"
        // row points there. Following the redirect would thus leave a file and be caught.
        mServer.SetRoute(QByteArray("/") + c.name, c.route);
        // Every row gets its own folder, not created here, so the listing below shows only what
        // that download left, and a success also proves that the folder was made.
        const QString folder = mDir.path() + "/" + c.name;
        const std::string path = (folder + "/file.bin").toStdString();
        const JsonValue result = Download(Url("/") + c.name, path);
        EXPECT_EQ(result, JsonValue({{"isDownloaded", c.ok}, {"filePath", path}})) << c.name;
        // Progress is read after the transfer: a failure must put it at 0 even when some bytes had
        // arrived, as with the 10 of "closesEarly".
        EXPECT_EQ(mCall.Result("getProgress"), c.ok ? 1.0 : 0.0) << c.name;
        // No partial file and no temporary one beside it.
        EXPECT_EQ(TransferFolderEntries(folder), c.ok ? QStringList{"file.bin"} : QStringList{}) << c.name;
        if (c.ok) {
            EXPECT_EQ(ReadTransferred(QString::fromStdString(path)), c.written) << c.name;
        }
    }
}

TEST_F(FileTransferHandlerTest, AFailedDownloadKeepsTheFileItWouldHaveReplaced)
{
    mServer.SetRoute("/good", Route(200, "new"));
    // The server closes after 3 of the 9 bytes, so the new content is known to be incomplete only
    // after the download has begun.
    mServer.SetRoute("/short", Route(200, "new bytes", Mode::CloseEarly, 3));
    const std::string path = Path("kept.txt");
    ASSERT_EQ(Download(Url("/good"), path)["isDownloaded"], true);
    EXPECT_EQ(Download(Url("/short"), path)["isDownloaded"], false);
    EXPECT_EQ(ReadTransferred(QString::fromStdString(path)), "new");
    mServer.SetRoute("/longer", Route(200, "newer content"));
    JsonValue onFullDisk;
    {
        // The inner scope lifts the disk limit before anything else touches the disk; the reply is
        // held outside so that it can be checked afterwards.
        FullDiskGuard full(4);
        onFullDisk = Download(Url("/longer"), path);
    }
    EXPECT_EQ(onFullDisk["isDownloaded"], false);
    EXPECT_EQ(ReadTransferred(QString::fromStdString(path)), "new");
    // One listing after both failures: neither may leave a temporary file beside the kept one.
    EXPECT_EQ(TransferFolderEntries(mDir.path()), QStringList{"kept.txt"});
}

TEST_F(FileTransferHandlerTest, ADownloadIsWrittenOnlyWhereTheFileServicesMayWriteAndWhereItFits)
{
    mServer.SetRoute("/data", Route(200, QByteArray(1000, 'd')));
    ASSERT_TRUE(QDir().mkpath(mDir.path() + "/folder"));
    // A relative path, an empty one and a path that is an existing folder are all refused, and the
    // reply repeats the path as it was given.
    for (const std::string& path : {std::string("relative/file.bin"), std::string(), Path("folder")}) {
        EXPECT_EQ(Download(Url("/data"), path), JsonValue({{"isDownloaded", false}, {"filePath", path}}))
            << path;
    }
    // A relative path would resolve against the working directory of the test process, outside the
    // temporary folder, so that place is checked separately.
    EXPECT_FALSE(QFileInfo::exists("relative"));
    // A file kept read-only is not replaced.
    QFile kept(mDir.path() + "/folder/kept.bin");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly) && kept.write("old") == 3);
    kept.close();
    // Only the file is made read-only, while its folder stays writable. A download that wrote a
    // temporary file and moved it into place could still succeed on some systems, so the refusal
    // has to come from looking at the file's own permissions.
    ASSERT_TRUE(kept.setPermissions(QFileDevice::ReadOwner));
    EXPECT_EQ(Download(Url("/data"), Path("folder/kept.bin"))["isDownloaded"], false);
    EXPECT_EQ(ReadTransferred(kept.fileName()), "old");

    // The body is 1000 bytes and the query reports the margin plus 999, one byte too few, which
    // tests the exact limit.
    FileAdapter::GetInstance()->SetFreeSpaceQuery(
        [](const QString&) { return FileAdapter::kFreeSpaceMargin + qint64(999); });
    EXPECT_EQ(Download(Url("/data"), Path("big.bin"))["isDownloaded"], false);
    // The adapter is one shared instance, so the replacement query must be taken out again or it
    // would affect later transfers and tests.
    FileAdapter::GetInstance()->SetFreeSpaceQuery(nullptr);
    EXPECT_EQ(TransferFolderEntries(mDir.path()), QStringList{"folder"});
    // The same download now succeeds, which shows that the reported space alone had stopped it.
    EXPECT_EQ(Download(Url("/data"), Path("big.bin"))["isDownloaded"], true);
}

TEST_F(FileTransferHandlerTest, WithoutATransportATransferIsAnsweredAsFailed)
{
    // The fixture's destructor puts the previous transport back, so the null does not last beyond
    // this test.
    InstallHttpTransport(nullptr);
    mServer.SetRoute("/data", Route(200, "x"));
    EXPECT_EQ(Download(Url("/data"), Path("x.bin")),
              JsonValue({{"isDownloaded", false}, {"filePath", Path("x.bin")}}));
    // The file to upload really exists, so the failed upload cannot be put down to a missing file.
    QFile file(mDir.path() + "/up.bin");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
    file.close();
    EXPECT_EQ(
        mCall.Result("uploadTo",
                     {{"filePath", Path("up.bin")}, {"destinationUrl", Url("/up")}, {"useSecure", false}}),
        JsonValue({{"isUploaded", false}, {"filePath", ""}}));
    // With no transport, neither the download nor the upload may have reached the server.
    EXPECT_EQ(mServer.Requests().size(), 0);
}

TEST_F(FileTransferHandlerTest, AnUploadPostsTheFileAndReportsEveryFailure)
{
    // The length is given because the content has a zero byte after its 14 letters and spaces;
    // without it the array would end there. With the zero, 0x01 and 0xff bytes the total is 17,
    // and the comparison at the end shows they were sent unchanged.
    const QByteArray content("workbook bytes\0\x01\xff", 17);
    QFile file(mDir.path() + "/book.qrvlab");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();
    mServer.SetRoute("/store", Route(200, "stored-key-1"));
    mServer.SetRoute("/fails", Route(500, "broken"));
    mServer.SetRoute("/silent", Route(200, "", Mode::NoAnswer));
    const std::string port = std::to_string(mServer.Url("/").port());
    const struct
    {
        std::string filePath;
        std::string destination;
        JsonValue result;
        // Plain HTTP unless a row says otherwise; only the last row turns TLS on.
        bool secure = false;
    } cases[] = {
        {Path("book.qrvlab"),
         "http://127.0.0.1:" + port + "/store",
         {{"isUploaded", true}, {"filePath", "stored-key-1"}}},
        {Path("book.qrvlab"), "127.0.0.1:" + port + "/fails", {{"isUploaded", false}, {"filePath", ""}}},
        {Path("book.qrvlab"), "127.0.0.1:" + port + "/silent", {{"isUploaded", false}, {"filePath", ""}}},
        {Path("missing.qrvlab"), "127.0.0.1:" + port + "/store", {{"isUploaded", false}, {"filePath", ""}}},
        {Path("book.qrvlab"), "127.0.0.1:port/store", {{"isUploaded", false}, {"filePath", ""}}},
        {Path("book.qrvlab"),
         "127.0.0.1:" + port + "/" + std::string(1100, 'p'),
         {{"isUploaded", false}, {"filePath", ""}}},
        // Over TLS to a server that speaks none: the handshake fails and nothing is posted.
        {Path("book.qrvlab"),
         "127.0.0.1:" + port + "/store",
         {{"isUploaded", false}, {"filePath", ""}},
         true},
    };
    // The rows run one after another, so the server records their requests in table order.
    for (const auto& c : cases) {
        EXPECT_EQ(mCall.Result(
                      "uploadTo",
                      {{"filePath", c.filePath}, {"destinationUrl", c.destination}, {"useSecure", c.secure}}),
                  c.result)
            << c.destination;
    }
    const QList<LoopbackHttpServer::Request> requests = mServer.Requests();
    // Only the first three rows get as far as a request: the stored one, the one answered 500 and
    // the one never answered. The missing file, the port that is no number, the path of over 1100
    // characters and the TLS attempt add none.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.value("content-type"), "application/octet-stream");
    // The first request is the "/store" row, the only one whose body is compared.
    EXPECT_EQ(requests[0].body, content);
}

TEST_F(FileTransferHandlerTest, AnUploadWithoutDestinationGoesToTheFileStoreOfTheSettings)
{
    {
        // The inner scope destroys the settings object, so its values are written out before the
        // adapter reads them through another one.
        ZSettings settings(QSettings::UserScope);
        settings.setValue("FileStore/Host", "127.0.0.1");
        settings.setValue("FileStore/AccessKey", "K3y");
    }
    // An empty destination takes its host and key from the settings. Without TLS the port is 80,
    // and the path is built from the key and a fixed file name.
    const TransferAddress store = FileTransferAdapter::SplitUploadDestination("", false);
    EXPECT_EQ(store.host, "127.0.0.1");
    EXPECT_EQ(store.port, 80);
    EXPECT_EQ(store.path, "/api/store/S3?key=K3y&filename=temp.qrvlab");
    EXPECT_FALSE(store.secure);
    QFile file(mDir.path() + "/book.qrvlab");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
    file.close();
    // Nothing of ours listens on port 80 here: the failure is answered.
    EXPECT_EQ(mCall.Result("upload", {{"filePath", Path("book.qrvlab")}}),
              JsonValue({{"isUploaded", false}, {"filePath", ""}}));
    // User settings outlive the test process, so the whole group is removed, host and key
    // together, to keep later tests and runs from using this store.
    ZSettings(QSettings::UserScope).remove("FileStore");
}

TEST_F(FileTransferHandlerTest, RefusedParamsAreAnsweredNullAndLeaveNothingHeld)
{
    // Each row breaks one rule: a number where a boolean is due, a missing destination, path or
    // file name, a number as address, an array in place of named params, and a method name in the
    // wrong case.
    const struct
    {
        const char* method;
        JsonValue params;
    } cases[] = {
        {"uploadTo", {{"filePath", "/tmp/x"}, {"destinationUrl", "h"}, {"useSecure", 1}}},
        {"uploadTo", {{"filePath", "/tmp/x"}, {"useSecure", true}}},
        {"upload", JsonValue::object()},
        {"download", {{"url", "http://127.0.0.1/"}}},
        {"download", {{"url", 5}, {"filePath", "/tmp/x"}}},
        {"download", JsonValue::array({"http://127.0.0.1/", "/tmp/x"})},
        {"Download", JsonValue::object()},
    };
    for (const auto& c : cases) {
        // The transfer functions print traces when they are entered. Empty output therefore shows
        // that the params were refused before any transfer began.
        testing::internal::CaptureStdout();
        EXPECT_EQ(mCall.Result(c.method, c.params), nullptr) << c.method << " " << c.params.dump();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.method;
    }
    // Transfers wait on a shared lock, so one good download at the end shows that no refused
    // request kept it.
    mServer.SetRoute("/after", Route(200, "ok"));
    EXPECT_EQ(Download(Url("/after"), Path("after.txt"))["isDownloaded"], true);
}

TEST(FileTransferAddressTest, DownloadAddressesSplitIntoHostPortPathAndTls)
{
    // A port of 0 means that the address named no usable one. The number is read up to the first
    // character that does not fit, so "8080.9" gives 8080 and "abc" gives 0 with the address still
    // valid. A number outside the port range, such as 70000 or -1, also gives 0 but makes the
    // address invalid.
    const struct
    {
        const char* address;
        const char* host;
        int port;
        const char* path;
        bool secure;
        bool valid;
    } cases[] = {
        {"https://lab.example:8443/data/run.csv", "lab.example", 8443, "/data/run.csv", true, true},
        {"http://lab.example/a?b=1", "lab.example", 0, "/a?b=1", false, true},
        {"lab.example", "lab.example", 0, "", false, true},
        {"lab.example:8080.9/x", "lab.example", 8080, "/x", false, true},
        {"lab.example:abc/x", "lab.example", 0, "/x", false, true},
        {"lab.example:70000/x", "lab.example", 0, "/x", false, false},
        {"lab.example:-1/x", "lab.example", 0, "/x", false, false},
    };
    for (const auto& c : cases) {
        const TransferAddress a = FileTransferAdapter::SplitDownloadAddress(c.address);
        EXPECT_EQ(a.host, c.host) << c.address;
        EXPECT_EQ(a.port, c.port) << c.address;
        EXPECT_EQ(a.path, c.path) << c.address;
        EXPECT_EQ(a.secure, c.secure) << c.address;
        EXPECT_EQ(a.valid, c.valid) << c.address;
    }
}

TEST(FileTransferAddressTest, UploadDestinationsTakeTlsOnlyFromTheFlag)
{
    // The store's host is asked for, not written out, because it depends on the settings of the
    // machine running the test.
    const std::string store = FileTransferAdapter::SplitUploadDestination("", false).host;
    // The scheme is dropped and only the flag decides: "https" with the flag off gets port 80,
    // "http" with it on gets 443. A backslash also starts the path, and a colon after the first
    // slash belongs to the path, as in "/a:b". A bare name with neither port nor path goes to the
    // store's host. Unlike a download address, a port that is no number makes the destination
    // invalid.
    const struct
    {
        const char* destination;
        bool secure;
        std::string host;
        int port;
        const char* path;
        bool valid;
    } cases[] = {
        {"lab.example:8080", false, "lab.example", 8080, "", true},
        {"https://lab.example/up", false, "lab.example", 80, "/up", true},
        {"http://lab.example/up", true, "lab.example", 443, "/up", true},
        {"lab.example\\up", false, "lab.example", 80, "\\up", true},
        {"lab.example/a:b", false, "lab.example", 80, "/a:b", true},
        {"lab.example", false, store, 80, "", true},
        {"lab.example:x/up", false, "lab.example", 80, "/up", false},
        {"lab.example:99999", false, "lab.example", 80, "", false},
    };
    for (const auto& c : cases) {
        const TransferAddress a = FileTransferAdapter::SplitUploadDestination(c.destination, c.secure);
        EXPECT_EQ(a.host, c.host) << c.destination;
        EXPECT_EQ(a.port, c.port) << c.destination;
        EXPECT_EQ(a.path, c.path) << c.destination;
        EXPECT_EQ(a.secure, c.secure) << c.destination;
        EXPECT_EQ(a.valid, c.valid) << c.destination;
    }
}

// Answers the two name lookups from flags, so the test does not depend on the network set-up of
// the machine.
class ScriptedHostNames : public IHostNames
{
public:
    ScriptedHostNames(bool named, bool resolves) : mNamed(named), mResolves(resolves) {}
    bool HostName(std::string& name) override
    {
        name = mNamed ? "lab-pc" : "";
        return mNamed;
    }
    bool FirstIPv4Address(const std::string& name, std::array<std::uint8_t, 4>& address) override
    {
        address = {192, 168, 1, 20};
        // Only the name given out by HostName resolves, so the manager has to pass on what it got
        // from the first lookup.
        return mResolves && name == "lab-pc";
    }

private:
    bool mNamed;
    bool mResolves;
};

TEST(FileTransferAddressTest, TheNetworkAddressFallsBackToTheNameThenNone)
{
    HandlerCall call(&FileTransferHandler::HandleRequest, "FileTransferHandler");
    // Three steps of falling back: the address when the name resolves, the name itself when it
    // does not, and "none" when there is no name.
    const struct
    {
        bool named;
        bool resolves;
        const char* answer;
    } cases[] = {{true, true, "192.168.1.20"}, {true, false, "lab-pc"}, {false, false, "none"}};
    for (const auto& c : cases) {
        ScriptedHostNames names(c.named, c.resolves);
        // The manager is given a pointer to a local object that ends with the round, so it must be
        // replaced before the next request, by the next round or by the null after the loop.
        FileTransferManager::SetHostNames(&names);
        EXPECT_EQ(call.Result("getIPAddress", JsonValue::array()), c.answer);
    }
    FileTransferManager::SetHostNames(nullptr);
    // Back on the machine's real names, the answer differs from computer to computer, so only its
    // type is checked.
    EXPECT_TRUE(call.Result("getIPAddress").is_string());
}

// Sends transfers through the dispatcher, so they run away from the test's thread and their
// replies arrive in the output list.
class FileTransferDispatchTest : public DispatchTest, protected TransferFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the handler is registered with the dispatcher it
        // prepares.
        DispatchTest::SetUp();
        ASSERT_TRUE(
            mDispatcher->SetRequestFunction("FileTransferHandler", &FileTransferHandler::HandleRequest));
    }
    // Returns without waiting for the reply, which lets a test have several transfers under way at
    // once.
    void Send(const std::string& id, const std::string& method, const JsonValue& params)
    {
        const JsonValue envelope = {
            {"requestId", id}, {"object", "FileTransferHandler"}, {"method", method}, {"params", params}};
        Dispatch(envelope.dump());
    }
    // Searches by id because the position of a reply depends on which request finished first. If
    // there is none, the result is a discarded value, which differs from the null of a refused
    // request.
    JsonValue ReplyTo(const std::string& id)
    {
        for (std::size_t i = 0; i < mOutput.texts.size(); ++i) {
            const JsonValue reply = mOutput.Parsed(i);
            if (reply["responseId"] == id) {
                return reply["result"];
            }
        }
        return JsonValue::value_t::discarded;
    }
};

TEST_F(FileTransferDispatchTest, TransfersAreAnsweredEachUnderItsOwnIdWhileProgressAnswersAtOnce)
{
    mServer.SetRoute("/one", Route(200, "first"));
    mServer.SetRoute("/two", Route(200, "second"));
    mServer.SetRoute("/slow", Route(200, "slow body", Mode::Stall, 2));
    Send("slow", "download", {{"url", Url("/slow")}, {"filePath", Path("slow.txt")}});
    // Once the server has seen the slow request, that transfer is known to be running and holding
    // the lock. Without this wait, one of the later requests could get in ahead of it and the
    // order checked at the end would be left to chance.
    ASSERT_TRUE(WaitFor([&] { return mServer.RequestCount("/slow") == 1; }));
    Send("progress", "getProgress", JsonValue::object());
    // One reply is enough here: the slow download is still stalled, so the progress request must
    // have been answered without waiting for it.
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(ReplyTo("progress"), 0.0);
    Send("one", "download", {{"url", Url("/one")}, {"filePath", Path("one.txt")}});
    Send("two", "download", {{"url", Url("/two")}, {"filePath", Path("two.txt")}});
    // Progress is reply 0, so the slow download must be reply 1. The order of the other two is
    // left open, and they are looked up by id.
    ASSERT_TRUE(WaitForReplies(4));
    EXPECT_EQ(ReplyTo("slow"), JsonValue({{"isDownloaded", false}, {"filePath", Path("slow.txt")}}));
    EXPECT_EQ(ReplyTo("one"), JsonValue({{"isDownloaded", true}, {"filePath", Path("one.txt")}}));
    EXPECT_EQ(ReplyTo("two"), JsonValue({{"isDownloaded", true}, {"filePath", Path("two.txt")}}));
    EXPECT_EQ(ReadTransferred(mDir.path() + "/two.txt"), "second");
    // The slow one held the transfer lock: the others started only after its reply.
    EXPECT_EQ(mOutput.Parsed(1)["responseId"], "slow");
}

TEST_F(FileTransferDispatchTest, AnUploadPrintsTheServersAnswerAndItsTracesAsTheyAre)
{
    QFile file(mDir.path() + "/book.qrvlab");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
    file.close();
    mServer.SetRoute("/store", Route(200, "stored-key-1"));
    // From here until the captured text is fetched, nothing may leave the test early, or standard
    // output would stay redirected. That is why the waits go into a flag that is asserted only
    // afterwards.
    testing::internal::CaptureStdout();
    // The second transfer starts only once the first has ended, traces and all.
    Send("missing", "upload", {{"filePath", Path("missing.qrvlab")}});
    bool answered = WaitForReplies(1);
    Send("stored", "uploadTo",
         {{"filePath", Path("book.qrvlab")}, {"destinationUrl", Url("/store")}, {"useSecure", false}});
    // If the first reply never came, the second wait is skipped and the test fails at the
    // assertion below.
    answered = answered && WaitForReplies(2);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered);
    EXPECT_EQ(ReplyTo("missing"), JsonValue({{"isUploaded", false}, {"filePath", ""}}));
    EXPECT_EQ(ReplyTo("stored"), JsonValue({{"isUploaded", true}, {"filePath", "stored-key-1"}}));
    // Long runs of output are compared as a whole, so the order of the traces and their missing
    // line feeds are checked, not just their words. The failed upload prints 0 and an empty file
    // path.
    const std::string expected[] = {
        // The two traces end without a line feed; the notice of the missing file comes before its trace.
        "++ Called uploadFile in FileTransferManager\nupload!++ onUploadCompleted called in "
        "FileTransferHandlerisUploaded = 0\nfilePath = \ncan not open file:" +
            Path("missing.qrvlab") + "++ Called uploadFile in FileTransferHandler",
        // Each piece of the answer goes to standard output before the notice.
        "stored-key-1++ onUploadCompleted called in FileTransferHandler",
    };
    for (const std::string& text : expected) {
        // The texts are searched for within the output, since other lines may be printed before,
        // between and after them.
        EXPECT_NE(printed.find(text), std::string::npos) << text << "\nin:\n" << printed;
    }
}

} // namespace
