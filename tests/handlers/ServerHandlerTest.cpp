/*
 * Checks that ServerHandler answers its commands and keeps the server settings text in a file in
 * the system documents folder. TemporaryUserFolders points the process-wide FileAdapter at a
 * temporary root, so the handler and ServerSettingsPath resolve to the same throwaway place. Most
 * tests call the handler through HandlerCall; the last one sends a write and a read through the
 * dispatcher.
 */
#include "handlers/HandlerCall.h"
#include "handlers/session/ServerHandler.h"
#include "shell/DispatchFixture.h"

#include "files/FileAdapter.h"
#include "files/FileManager.h"
#include "platform/folders/ZRootedKnownFolders.h"
#include "platform/folders/ZStandardKnownFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// Worked out anew on every call, because the folder depends on which known folders are installed
// at that moment.
std::string ServerSettingsPath()
{
    return FileManager::getDocumentsPath("system") + "/.server.json";
}

// The user's folders below a temporary root for the length of a test.
class TemporaryUserFolders
{
public:
    // The rooted folders must be installed before the path is asked for; in the other order the
    // directory would be made in the user's real documents.
    TemporaryUserFolders()
    {
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZRootedKnownFolders>(mRoot.path()));
        QDir().mkpath(QString::fromStdString(FileManager::getDocumentsPath("system")));
    }
    ~TemporaryUserFolders()
    {
        // Installs a new standard provider, not the one found at construction. This runs before
        // mRoot is destroyed, so the adapter has stopped using the temporary folder by the time it
        // is deleted.
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
    }

private:
    QTemporaryDir mRoot;
};

class ServerHandlerTest : public ::testing::Test
{
protected:
    TemporaryUserFolders mFolders;
    HandlerCall mCall{&ServerHandler::HandleRequest, "ServerHandler"};
};

TEST_F(ServerHandlerTest, TheCommandsAnswerTrueWhateverTheirParams)
{
    const JsonValue params[] = {JsonValue::object(), JsonValue::parse(R"({"x": 1})"), JsonValue::array(),
                                JsonValue()};
    for (const char* method : {"startWebServerIfEnabled", "startWebServer", "stopWebServer", "logout",
                               "overridePreviousSession"}) {
        for (const JsonValue& p : params) {
            EXPECT_EQ(mCall.Result(method, p), true) << method << " " << p.dump();
        }
    }
}

// Reading must not create the file as a side effect. The fixture builds a new temporary root for
// each test, so no earlier write can be found here.
TEST_F(ServerHandlerTest, WithoutAFileTheDefaultIsAnsweredAndNoFileIsMade)
{
    EXPECT_EQ(mCall.Result("getServerJsonString"),
              R"({"name":"Lumora Server","port":3001,"isEnabled":true})");
    EXPECT_FALSE(FileManager::exists(ServerSettingsPath()));
}

// The handler treats the text as opaque: "not json {" comes back as written. Each pass also
// replaces what the previous one stored.
TEST_F(ServerHandlerTest, TheWrittenTextIsAnsweredBackUnchangedFromTheDocumentsFolder)
{
    for (const char* text : {"abc", R"({"name":"Lab","port":8080,"isEnabled":false})", "not json {", ""}) {
        EXPECT_EQ(mCall.Result("writeServerJsonString", {{"jsonString", text}}), true) << text;
        EXPECT_EQ(mCall.Result("getServerJsonString"), text);
        EXPECT_TRUE(FileManager::exists(ServerSettingsPath()));
    }
}

TEST_F(ServerHandlerTest, AWriteThatFailsAnswersFalseAndKeepsTheDefault)
{
    // A folder where the file should be cannot be replaced by it.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ServerSettingsPath()) + "/inner"));
    EXPECT_EQ(mCall.Result("writeServerJsonString", {{"jsonString", "abc"}}), false);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(ServerSettingsPath())).isDir());
}

// Null marks a request that was not understood, unlike the false of a write that was tried and
// failed.
TEST_F(ServerHandlerTest, ARefusedWriteOrAnUnknownMethodIsAnsweredNullSilently)
{
    const struct
    {
        const char* method;
        JsonValue params;
    } cases[] = {
        {"writeServerJsonString", JsonValue::object()},
        {"writeServerJsonString", {{"jsonString", 5}}},
        {"writeServerJsonString", JsonValue::array({"abc"})},
        {"getserverjsonstring", JsonValue::object()},
        {"noSuchMethod", JsonValue::object()},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(mCall.Result(c.method, c.params), nullptr) << c.method << " " << c.params.dump();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.method;
    }
    EXPECT_FALSE(FileManager::exists(ServerSettingsPath()));
}

class ServerHandlerDispatchTest : public DispatchTest
{
protected:
    TemporaryUserFolders mFolders;
};

TEST_F(ServerHandlerDispatchTest, SettingsWrittenThroughTheDispatcherAreReadBack)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("ServerHandler", &ServerHandler::HandleRequest));
    Dispatch(R"({"requestId":"w","object":"ServerHandler","method":"writeServerJsonString",)"
             R"("params":{"jsonString":"{\"port\":1}"}})");
    // The read is sent after the write has been answered, so the two cannot overtake each other.
    ASSERT_TRUE(WaitForReplies(1));
    Dispatch(R"({"requestId":"r","object":"ServerHandler","method":"getServerJsonString","params":{}})");
    ASSERT_TRUE(WaitForReplies(2));
    EXPECT_EQ(mOutput.Parsed(0), JsonValue::parse(R"({"responseId":"w","result":true,"jsonrpc":"2.0"})"));
    // The result is a JSON string holding the stored text, not the object that text describes.
    EXPECT_EQ(mOutput.Parsed(1),
              JsonValue::parse(R"({"responseId":"r","result":"{\"port\":1}","jsonrpc":"2.0"})"));
}

} // namespace
