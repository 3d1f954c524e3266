#include "FilesTestBase.h"
#include "TestZip.h"

#include "files/FileManager.h"
#include "shell/DispatchFixture.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWaitCondition>

#include <set>

namespace {

// Holds each dialog open until the test closes it, so tests can see requests wait for one another.
class GatedDialogProvider : public IFileDialogProvider
{
public:
    QString Show(const ZFileDialogOptions&) override
    {
        QMutexLocker locker(&mLock);
        ++mOpened;
        mChanged.wakeAll();
        QDeadlineTimer deadline(10000);
        while (mAnswers.empty() && !deadline.hasExpired()) {
            mChanged.wait(&mLock, deadline);
        }
        const QString answer = mAnswers.empty() ? QString() : mAnswers.front();
        if (!mAnswers.empty()) {
            mAnswers.pop_front();
        }
        return answer;
    }
    void ShowError(const QString&, const QString&) override {}
    void Close(const QString& answer)
    {
        QMutexLocker locker(&mLock);
        mAnswers.push_back(answer);
        mChanged.wakeAll();
    }
    int Opened()
    {
        QMutexLocker locker(&mLock);
        return mOpened;
    }

private:
    QMutex mLock;
    QWaitCondition mChanged;
    std::deque<QString> mAnswers;
    int mOpened = 0;
};

class FileHandlerTest : public FilesTest, protected DispatchHarness
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        StartDispatcher();
    }
    void TearDown() override
    {
        EndDispatcher();
        FilesTest::TearDown();
    }

    void Send(const std::string& id, const std::string& method, const JsonValue& params,
              const std::string& session)
    {
        JsonValue envelope = {
            {"requestId", id}, {"object", "FileHandler"}, {"method", method}, {"sessionId", session}};
        if (!params.is_discarded()) {
            envelope["params"] = params;
        }
        ASSERT_EQ(Dispatch(envelope.dump()), ThreadDispatcher::kPosted);
    }

    // One request through the dispatcher; its reply's result.
    JsonValue Ask(const std::string& method, const JsonValue& params = JsonValue::object(),
                  const std::string& session = "system")
    {
        const size_t before = mOutput.texts.size();
        const std::string id = "r" + std::to_string(++mNext);
        Send(id, method, params, session);
        if (!WaitFor([&] { return mOutput.texts.size() > before; })) {
            ADD_FAILURE() << "no reply to " << method;
            return JsonValue::value_t::discarded;
        }
        const JsonValue reply = mOutput.Parsed(before);
        EXPECT_EQ(reply["responseId"], id);
        EXPECT_EQ(reply["jsonrpc"], "2.0");
        return reply["result"];
    }

    // A request that must end without a reply, logged by the worker.
    void ExpectRefused(const std::string& method, const JsonValue& params, const char* logged)
    {
        LogCapture log;
        const size_t before = mOutput.texts.size();
        Send("bad" + std::to_string(++mNext), method, params, "system");
        EXPECT_TRUE(WaitFor([&] {
            return mOutput.texts.size() > before && mDispatcher->InFlightCount() == 0;
        })) << method;
        EXPECT_TRUE(log.Contains(logged)) << log.Lines().join('\n').toStdString();
        EXPECT_FALSE(log.Contains("Exception caught:"));
        ASSERT_EQ(mOutput.texts.size(), before + 1) << "one reply to " << method;
        EXPECT_EQ(mOutput.Parsed(before)["result"], nullptr);
    }

    std::string Support(const std::string& name) const { return Root("data/KORVO scientific/" + name); }

    int mNext = 0;
};

TEST_F(FileHandlerTest, FoldersOfTheApplicationAndTheUser)
{
    QCoreApplication::instance()->setProperty("ApplicationVersion", QVariant(QStringLiteral("1.2.3.4")));
    EXPECT_EQ(Ask("getApplicationDocumentsPathForUser", {{"username", "system"}}), Root("documents"));
    EXPECT_EQ(Ask("getApplicationDocumentsPathForUser", {{"username", "anna"}}), Root("documents/anna"));
    const JsonValue paths = Ask("getApplicationPaths");
    EXPECT_EQ(paths.size(), 9u);
    EXPECT_EQ(paths["version"], "1.2.3.4");
    EXPECT_EQ(paths["documentsPath"], Root("documents"));
    EXPECT_EQ(paths["tempPath"], Root("cache/KORVO Radedudoro/Lumora/korvo_system"));
    EXPECT_EQ(JsonValue::parse(Get(Support(".LUinfo.json")).toStdString())["oldQCRemoved"], true)
        << "the old labs' clean-up ran with it";
    EXPECT_EQ(Ask("getApplicationPaths", JsonValue::object(), "anna")["tempPath"],
              Root("cache/KORVO Radedudoro/Lumora/korvo_anna"));
}

TEST_F(FileHandlerTest, BadRequestsAreAnsweredNullAndFreeTheirWorker)
{
    ExpectRefused("getApplicationDocumentsPathForUser", JsonValue::object(), "invalid map<K, T> key");
    ExpectRefused("write", {{"destinationFilePath", Work("a")}, {"contents", 7}},
                  "\"contents\" must be a string");
    ExpectRefused("exists", JsonValue::array({1}), "params\" refused (not an object)");
    ExpectRefused("exists", JsonValue(JsonValue::value_t::discarded), "params\" refused (not an object)");
    ExpectRefused("emailAttachment", {{"filePath", "x"}, {"type", 1.5}}, "\"type\" must be an integer");
    ExpectRefused("openFileChooser", {{"type", "IMAGE"}}, "invalid map<K, T> key");
    ExpectRefused("openFileChooser", {{"type", "IMAGE"}, {"position", {{"x", 1}}}}, "invalid map<K, T> key");
    // The refused dialog requests left nothing held: the next one is answered.
    mDialogs->Answer(QString::fromStdString(Work("pic.png")));
    EXPECT_EQ(Ask("openFileChooser", {{"type", "IMAGE"}, {"position", {{"x", 1}, {"y", 2.5}}}}),
              (JsonValue{{"filePath", Work("pic.png")}}));
    EXPECT_EQ(Ask("noSuchMethod"), nullptr);
}

TEST_F(FileHandlerTest, TextFilesAreWrittenReadAndListed)
{
    EXPECT_EQ(Ask("write", {{"destinationFilePath", Work("t/a.txt")}, {"contents", "one\n"}}), true);
    EXPECT_EQ(Ask("append", {{"destinationFilePath", Work("t/a.txt")}, {"contents", "two\n"}}), true);
    EXPECT_EQ(Ask("readTextFile", {{"filePath", Work("t/a.txt")}}), (JsonValue{{"text", "one\r\ntwo\r\n"}}));
    EXPECT_EQ(Ask("readTextFile", {{"filePath", nullptr}}), (JsonValue{{"text", ""}}));
    EXPECT_EQ(Ask("readTextFile"), (JsonValue{{"text", ""}}));
    EXPECT_EQ(
        Ask("appendBase64", {{"destinationFilePath", Work("t/b.bin")}, {"contents", "data:x;base64,QUJD"}}),
        true);
    EXPECT_EQ(Get(Work("t/b.bin")), "ABC");
    EXPECT_EQ(Ask("exists", {{"filePath", Work("t/b.bin")}}), true);
    EXPECT_EQ(Ask("remove", {{"filePath", Work("t/b.bin")}}), true);
    EXPECT_EQ(Ask("exists", {{"filePath", Work("t/b.bin")}}), false);
    Put(Work("t/sub/x"), "x");
    EXPECT_EQ(Ask("getFolderContents", {{"folderPath", Work("t")}}),
              (JsonValue{{{"filename", "sub"}, {"filePath", Work("t/sub")}, {"type", "folder"}},
                         {{"filename", "a.txt"}, {"filePath", Work("t/a.txt")}, {"type", "file"}}}));

    Put(Work("lang/Tavik_enu.json"), R"({"1":"English"})");
    Put(Work("lang/Tavik_dex.json"), R"({"1":"Deutsch"})");
    EXPECT_EQ(Ask("readLanguageFile", {{"filePath", Work("lang/Tavik_dex.json")}}),
              (JsonValue{{"text", R"({"1":"Deutsch"})"}}));
    EXPECT_EQ(Ask("readLanguageFile", {{"filePath", Work("lang/Tavik_xyz.json")}}),
              (JsonValue{{"text", R"({"1":"English"})"}}));
    EXPECT_EQ(Ask("readLanguageFile", {{"filePath", Work("nolang/Tavik_xyz.json")}}),
              (JsonValue{{"text", ""}}));
}

TEST_F(FileHandlerTest, CopyAndMoveReplaceTheirDestination)
{
    Put(Work("src/a.txt"), "new");
    Put(Work("dst/a.txt"), "old");
    Put(Work("dst/stale.txt"), "stale");
    EXPECT_EQ(Ask("copy", {{"sourceFilePath", Work("src")}, {"destinationFilePath", Work("dst")}}), true);
    EXPECT_EQ(Get(Work("dst/a.txt")), "new");
    EXPECT_FALSE(Exists(Work("dst/stale.txt"))) << "the old destination was replaced, not merged";
    EXPECT_EQ(Ask("copy",
                  {{"sourceFilePath", Work("src/a.txt")}, {"destinationFilePath", Work("fresh/deep/a.txt")}}),
              true);
    EXPECT_EQ(Get(Work("fresh/deep/a.txt")), "new");
    EXPECT_EQ(Ask("move",
                  {{"sourceFilePath", Work("fresh/deep/a.txt")}, {"destinationFilePath", Work("dst/a.txt")}}),
              true);
    EXPECT_FALSE(Exists(Work("fresh/deep/a.txt")));

    // Neither a copy onto itself nor a missing source may cost the destination.
    EXPECT_EQ(Ask("copy", {{"sourceFilePath", Work("src")}, {"destinationFilePath", Work("src")}}), false);
    EXPECT_EQ(Ask("copy", {{"sourceFilePath", Work("src")}, {"destinationFilePath", Work("src/inner")}}),
              false);
    EXPECT_EQ(
        Ask("move", {{"sourceFilePath", Work("src/a.txt")}, {"destinationFilePath", Work("src/a.txt")}}),
        false);
    EXPECT_EQ(Get(Work("src/a.txt")), "new");
    EXPECT_EQ(Ask("copy", {{"sourceFilePath", Work("missing")}, {"destinationFilePath", Work("dst")}}),
              false);
    EXPECT_EQ(Get(Work("dst/a.txt")), "new");
    EXPECT_EQ(Ask("remove", {{"filePath", Root("documents")}}), false);
}

TEST_F(FileHandlerTest, FailedCopyOrMoveKeepsTheDestination)
{
    Put(Work("dst/keep.txt"), "keep");
    Put(Root("documents/doc.txt"), "doc");
    // A source that may not be moved or copied as a whole, a copy that fails part way (a link to
    // nothing cannot be copied) and a source inside the destination.
    Put(Work("broken/a.txt"), "a");
    ASSERT_TRUE(
        QFile::link(QString::fromStdString(Work("nothing")), QString::fromStdString(Work("broken/link"))));
    Put(Work("dst/sub/inner.txt"), "inner");
    struct Case
    {
        const char* method;
        std::string source;
    };
    const Case cases[] = {
        {"move", Root("documents")}, {"copy", Root("documents")}, {"copy", Work("broken")},
        {"move", Work("dst/sub")},   {"copy", Work("dst/sub")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ask(c.method, {{"sourceFilePath", c.source}, {"destinationFilePath", Work("dst")}}), false)
            << c.method << " " << c.source;
        EXPECT_EQ(Get(Work("dst/keep.txt")), "keep") << c.method << " " << c.source;
        EXPECT_EQ(Get(Work("dst/sub/inner.txt")), "inner") << c.method << " " << c.source;
        EXPECT_FALSE(Exists(Work("dst/a.txt"))) << "no half copy is left in its place";
    }
    EXPECT_EQ(Get(Root("documents/doc.txt")), "doc");
    EXPECT_EQ(QDir(QString::fromStdString(Work()))
                  .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"broken", "dst"}))
        << "nothing set aside is left behind";
}

TEST_F(FileHandlerTest, CreateDirectoryEmptiesAnExistingFolder)
{
    Put(Work("made/old.txt"), "x");
    EXPECT_EQ(Ask("createDirectory", {{"filePath", Work("made")}}), true);
    EXPECT_TRUE(QDir(QString::fromStdString(Work("made"))).isEmpty());
    EXPECT_EQ(Ask("createDirectory", {{"filePath", Work("a/b/c")}}), true);
    Put(Root("documents/keep.txt"), "keep");
    EXPECT_EQ(Ask("createDirectory", {{"filePath", Root("documents")}}), false);
    EXPECT_EQ(Get(Root("documents/keep.txt")), "keep");
}

TEST_F(FileHandlerTest, ZipProgressFollowsTheSessionAndUnzipsUnderSystem)
{
    Put(Work("EPUB/config/toc.json"), "{}");
    EXPECT_EQ(Ask("zipFile", {{"destinationFilePath", Work("out.qrvlab")}, {"contents", Work("EPUB")}}, "s1"),
              true);
    EXPECT_EQ(Ask("getZipProgress", JsonValue::object(), "s1"), 0);
    EXPECT_EQ(Ask("unzipFile",
                  {{"sourceFilePath", Work("out.qrvlab")}, {"destinationFilePath", Work("open/")}}, "s1"),
              true);
    EXPECT_EQ(Get(Work("open/EPUB/config/toc.json")), "{}");
    EXPECT_EQ(Ask("getZipProgress", JsonValue::object(), "system"), 1);
    Put(Work("bad.qrvlab"), "s" + BuildTestZip({{"../escape", "x"}}));
    EXPECT_EQ(
        Ask("unzipFile", {{"sourceFilePath", Work("bad.qrvlab")}, {"destinationFilePath", Work("open/")}}),
        false);
    EXPECT_EQ(Get(Work("open/EPUB/config/toc.json")), "{}");
}

TEST_F(FileHandlerTest, SettingsPropertiesKeepTheirTypeAndBadFilesStayUntouched)
{
    EXPECT_EQ(Ask("getPropertyInSettingsFile", {{"isGlobalScope", true}, {"propertyName", "zoom"}}),
              (JsonValue{{"success", false}}));
    EXPECT_EQ(Ask("setPropertyInSettingsFile",
                  {{"isGlobalScope", false}, {"propertyName", "zoom"}, {"propertyValue", 1.25}}),
              true);
    EXPECT_EQ(Ask("setPropertyInSettingsFile",
                  {{"isGlobalScope", true}, {"propertyName", "name"}, {"propertyValue", "Lab 1"}}),
              true);
    EXPECT_EQ(Ask("getPropertyInSettingsFile", {{"isGlobalScope", true}, {"propertyName", "zoom"}}),
              (JsonValue{{"success", true}, {"propertyValue", 1.25}}));
    EXPECT_EQ(Ask("getPropertyInSettingsFile", {{"isGlobalScope", false}, {"propertyName", "name"}}),
              (JsonValue{{"success", true}, {"propertyValue", "Lab 1"}}));

    const QByteArray before = Get(Support(".LUinfo.json"));
    for (const JsonValue& value : {JsonValue::object(), JsonValue::array(), JsonValue()}) {
        EXPECT_EQ(Ask("setPropertyInSettingsFile",
                      {{"isGlobalScope", true}, {"propertyName", "zoom"}, {"propertyValue", value}}),
                  false);
    }
    EXPECT_EQ(Ask("setPropertyInSettingsFile", {{"propertyName", "zoom"}, {"propertyValue", 2}}), false)
        << "isGlobalScope must be there";
    EXPECT_EQ(Get(Support(".LUinfo.json")), before);

    Put(Support(".LUinfo.json"), R"({"zoom": 1.25, "name": )");
    EXPECT_EQ(Ask("setPropertyInSettingsFile",
                  {{"isGlobalScope", true}, {"propertyName", "zoom"}, {"propertyValue", true}}),
              false);
    EXPECT_EQ(Get(Support(".LUinfo.json")), R"({"zoom": 1.25, "name": )");
    EXPECT_EQ(Ask("getPropertyInSettingsFile", {{"isGlobalScope", true}, {"propertyName", "zoom"}}),
              (JsonValue{{"success", false}}));
}

TEST_F(FileHandlerTest, MethodsWithFixedAnswers)
{
    struct Case
    {
        const char* method;
        JsonValue params;
        JsonValue result;
    };
    const Case cases[] = {
        {"readBase64", {{"filePath", "x"}}, ""},
        {"writeBase64", {{"destinationFilePath", Work("never")}, {"contents", "QUJD"}}, true},
        {"emailFile", {{"filePath", "x"}}, nullptr},
        {"emailFile", {{"filePath", "x"}, {"emailAddresses", "a@b.c"}}, true},
        {"emailAttachment", {{"filePath", "x"}, {"type", 2}}, false},
        {"printDocument", {{"contents", "<p/>"}}, false},
        {"checkExternalFilePath", JsonValue::object(), ""},
        {"clearExternalFilePath", JsonValue::object(), true},
        {"share", JsonValue::object(), true},
        {"openUrl", JsonValue::object(), true},
        {"openUrl", {{"Url", "javascript:alert(1)"}}, true},
        {"openUrl", {{"Url", "https://example.org/"}}, true},
        {"readImageDataBase64", {{"imagePath", Work("none.png")}}, "data:image/png;base64,"},
        {"saveScreenshotToDisk",
         {{"image", "data:image/png;base64,QUJD"}, {"filePath", Work("s/a.png")}},
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ask(c.method, c.params), c.result) << c.method << " " << c.params.dump();
    }
    EXPECT_FALSE(Exists(Work("never")));
    EXPECT_EQ(Get(Work("s/a.png")), "ABC");
    ASSERT_EQ(mOpener->mOpened.size(), 1u);
    EXPECT_EQ(mOpener->mOpened.front().toString(), "https://example.org/");
}

TEST_F(FileHandlerTest, AnswersThatComeBackThroughTheDelegate)
{
    EXPECT_EQ(Ask("copyContentURIToFilePath", {{"sourceURI", "content://a"}, {"destinationPath", Work("a")}}),
              (JsonValue{{"errorCode", 1}, {"filePath", ""}}));
    EXPECT_EQ(Ask("copyFilePathToContentURI", {{"destinationURI", "content://b"}, {"sourcePath", Work("b")}}),
              (JsonValue{{"errorCode", 1}}));
    Put(Work("labs/L.qrvlab"), "lab");
    mDialogs->Answer(QString::fromStdString(Work("labs/L.qrvlab")));
    EXPECT_EQ(Ask("openFileChooser", {{"type", "OPEN_LAB"}, {"position", {{"x", 0}, {"y", 0}}}}),
              (JsonValue{{"filePath", Root("cache/KORVO Radedudoro/Lumora/tempMedia/L.qrvlab")}}));
    EXPECT_EQ(Ask("openFileChooser", {{"type", "SAVE"}, {"position", {{"x", 0}, {"y", 0}}}}),
              (JsonValue{{"filePath", ""}}))
        << "cancelled";
}

TEST_F(FileHandlerTest, SecondFileDialogWaitsForTheFirst)
{
    auto gated = std::make_shared<GatedDialogProvider>();
    Adapter().SetDialogProvider(gated);
    const JsonValue params = {{"type", "IMAGE"}, {"position", {{"x", 0}, {"y", 0}}}};
    Send("first", "openFileChooser", params, "system");
    ASSERT_TRUE(WaitFor([&] { return gated->Opened() == 1; }));
    Send("second", "openFileChooser", params, "system");
    // Other requests are served meanwhile; the second dialog is not shown.
    EXPECT_EQ(Ask("exists", {{"filePath", Work()}}), true);
    EXPECT_FALSE(WaitFor([&] { return gated->Opened() == 2; }, 200));

    gated->Close("/pictures/one.png");
    ASSERT_TRUE(WaitFor([&] { return gated->Opened() == 2; }));
    gated->Close("/pictures/two.png");
    ASSERT_TRUE(WaitFor([&] { return mOutput.texts.size() == 3; }));
    EXPECT_EQ(mOutput.Parsed(1)["responseId"], "first");
    EXPECT_EQ(mOutput.Parsed(1)["result"], (JsonValue{{"filePath", "/pictures/one.png"}}));
    EXPECT_EQ(mOutput.Parsed(2)["responseId"], "second");
    EXPECT_EQ(mOutput.Parsed(2)["result"], (JsonValue{{"filePath", "/pictures/two.png"}}));
}

TEST_F(FileHandlerTest, BackToBackFileDialogsEachKeepTheirChoice)
{
    // Every dialog is answered at once, so each request is pending while the one before it is still
    // returning from its dialog.
    auto gated = std::make_shared<GatedDialogProvider>();
    Adapter().SetDialogProvider(gated);
    constexpr int kDialogs = 40;
    std::set<JsonValue> chosen;
    for (int i = 0; i < kDialogs; ++i) {
        const std::string path = "/pictures/" + std::to_string(i) + ".png";
        gated->Close(QString::fromStdString(path));
        chosen.insert(JsonValue{{"filePath", path}});
    }
    LogCapture log;
    const JsonValue params = {{"type", "IMAGE"}, {"position", {{"x", 0}, {"y", 0}}}};
    for (int i = 0; i < kDialogs; ++i) {
        Send("pick" + std::to_string(i), "openFileChooser", params, "system");
    }
    ASSERT_TRUE(WaitFor([&] { return mOutput.texts.size() == kDialogs && gated->Opened() == kDialogs; }));
    std::set<JsonValue> answered;
    for (int i = 0; i < kDialogs; ++i) {
        answered.insert(mOutput.Parsed(i)["result"]);
    }
    EXPECT_EQ(answered, chosen);
    EXPECT_FALSE(log.Contains("no answer from the file manager"));
}

TEST_F(FileHandlerTest, StrayDelegateCallsAnswerNothing)
{
    struct Probe : FileManagerDelegate
    {
    };
    FileManagerDelegate* handler = FileManager::GetInstance()->mDelegate.load();
    if (handler == nullptr) {
        // The handler installs itself on its first request that answers later.
        Ask("copyFilePathToContentURI", {{"destinationURI", "content://b"}, {"sourcePath", Work("b")}});
        handler = FileManager::GetInstance()->mDelegate.load();
    }
    ASSERT_NE(handler, nullptr);
    const size_t before = mOutput.texts.size();
    handler->OnFilePicked("/x");
    handler->OnEmailResponse("{not json");
    handler->OnFolderContents({});
    EXPECT_EQ(mOutput.texts.size(), before);
    EXPECT_EQ(Ask("copyFilePathToContentURI", {{"destinationURI", "content://b"}, {"sourcePath", Work("b")}}),
              (JsonValue{{"errorCode", 1}}))
        << "and leave the next request free to run";
}

} // namespace
