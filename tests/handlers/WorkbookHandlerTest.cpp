/*
 * Sends requests to the workbook handler and checks the answers, the files on disk, the hosting
 * state and the pause of hardware polling. It does so at three depths: by calling the handler
 * function directly, through a dispatcher with a bare worker thread, and through a dispatcher with
 * the whole engine running. The fixtures publish process-wide pointers and sources in SetUp and
 * withdraw them in TearDown, before the objects behind them are destroyed. The engine tests save
 * an empty workbook first and then open that archive, so what they open was written by the same
 * engine.
 */
#include "handlers/session/WorkbookHandler.h"

#include "HandlerCall.h"
#include "core/locale/FixedLocaleProvider.h"
#include "core/locale/ILocaleProvider.h"
#include "core/settings/ApplicationPaths.h"
#include "data/api/IRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentfile/WorkbookTestBase.h"
#include "handlers/session/HostedSessionHelper.h"
#include "shell/DataEngineController.h"
#include "shell/DispatchFixture.h"
#include "shell/EngineTestTools.h"
#include "support/FakeHardware.h"

#include <QTextStream>

namespace {

// A hardware root that records the polling pause and whether it was on when the open read its file.
class PauseRecordingRoot : public FakeHardwareRoot
{
public:
    void PauseConnectionPolling(bool paused, bool) override
    {
        // Keeps the last state and counts the calls. The state alone could not show a pause that
        // was already over when the test looks.
        mPaused = paused;
        ++mPauses;
    }
    // Leaves the count as it is, so mPauses tells how often polling was paused or set, not whether
    // it is paused now.
    void ResumeConnectionPolling() override { mPaused = false; }
    bool mPaused = false;
    int mPauses = 0;
};

// Calls the handler function directly, without a dispatcher, with the recording root in place of
// the hardware.
class WorkbookHandlerTest : public WorkbookTest
{
protected:
    void SetUp() override
    {
        WorkbookTest::SetUp();
        // From here on code that asks for the hardware gets this fixture's root, so the pointer
        // must be cleared before the fixture goes.
        Halyx::HalyxInstance().store(&mRoot);
    }
    void TearDown() override
    {
        // Cleared before the base class tears down and before mRoot is destroyed with the fixture;
        // otherwise the process-wide pointer would dangle into the next test.
        Halyx::HalyxInstance().store(nullptr);
        WorkbookTest::TearDown();
    }
    JsonValue Ask(const std::string& method, const char* params, const std::string& session)
    {
        // Returns only the result member of the reply. The tests read null there as a request that
        // was not accepted, and false as one that was tried or refused with an answer.
        return mCall.Reply(method, JsonValue::parse(params), session)["result"];
    }
    JsonValue Ask(const std::string& method, const char* params = "{}")
    {
        return Ask(method, params, mSession);
    }
    // Takes the path from the handler itself, so the tests look at the very file that requests
    // write and remove.
    std::string Breadcrumb() const { return WorkbookHandler::BreadcrumbPath(mSession); }

    PauseRecordingRoot mRoot;
    HandlerCall mCall{&WorkbookHandler::HandleRequest, "WorkbookHandler"};
};

// The rows run in order against one session and share its workbook: the page added as number 0 is
// the one deleted two rows later. Missing or mistyped params mostly answer null, as in deletePage
// with "1" instead of 0, while exportData and exportChromeData answer false. Method names are case
// sensitive, so Open is unknown although open exists.
TEST_F(WorkbookHandlerTest, MethodsAnswerWhatThePageExpects)
{
    struct Case
    {
        const char* method;
        const char* params;
        // JSON text, parsed before the comparison, so that spacing and the order of keys do not
        // matter.
        const char* result;
    } const cases[] = {
        {"buildPageJson", R"({"pageConfigurationSettings":{}})", "true"},
        {"buildPageJson", "{}", "null"},
        {"buildPageJson", R"({"pageConfigurationSettings":[1]})", "null"},
        {"clearWorkingFolder", "{}", "true"},
        {"onWorkbookInitialized", "{}", "true"},
        {"closeWorkbook", "{}", "true"},
        {"onWorkbookPageLoading", "{}", "true"},
        {"onWorkbookPageLoaded", "{}", "true"},
        {"getSenseAndControlEUID", "{}", "null"},
        {"getOpenProgress", "{}", "0"},
        {"getSaveProgress", "{}", "0"},
        {"testFileVersion", "{}", R"({"curVersion":"2.2","fileVersion":"","isFileNewer":false})"},
        {"testFileVersion", R"({"filePath":7})", "null"},
        {"exportChromeData", "{}", "false"},
        {"exportChromeData", R"({"filePath":3,"entryHandle":"h"})", "false"},
        {"exportChromeData", R"({"filePath":"/nowhere/x.csv","entryHandle":"h"})",
         R"(["/nowhere/x.csv","h"])"},
        {"exportChromeData", R"({"filePath":"/nowhere/x.csv"})", R"(["/nowhere/x.csv",""])"},
        {"exportData", "{}", "false"},
        {"exportData", R"({"filePath":"/nowhere/x.csv"})", "false"},
        {"validateExperimentForSharedSession", "{}", "true"},
        {"completeQRV2Conversion", R"({"filePath":"/nowhere.qrv"})", "null"},
        {"deletePage", R"({"pageNumber":"1"})", "null"},
        {"addPage",
         R"({"fileName":"1","appVersion":"5","pageNumber":0,"ownsDashboard":false,"json":"{}","html":""})",
         "null"},
        {"addPage",
         R"({"fileName":"1","appVersion":"5","pageNumber":0,"ownsDashboard":false,"needsConversion":false,
             "json":"{\"pageName\":\"P\"}","html":"<p/>"})",
         "true"},
        {"notifyHotSpotsAdded", R"({"pageNumber":-3,"numHotSpots":0,"ownsDashboard":true})", "true"},
        {"deletePage", R"({"pageNumber":0})", "true"},
        {"buildPage", R"({"pageIndex":2,"html":"<b/>"})", "true"},
        {"saveExperiment",
         R"({"filePath":"relative.lmx","shouldClearAssessmentData":false,"appVersion":"5"})", "false"},
        {"copyWorkingFolderToSession", R"({"sessionId":"a/b","shouldClearAssessmentData":false})", "false"},
        {"notifyHostConnected", R"({"sessionId":"s"})", "null"},
        {"Open", R"({"filePath":"x","appVersion":"5"})", "null"},
        {"noSuchMethod", "{}", "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ask(c.method, c.params), JsonValue::parse(c.result)) << c.method << " " << c.params;
    }
    // The buildPage row with pageIndex 2 must have left its file; a true answer alone would not
    // show that.
    EXPECT_TRUE(Exists(mManager->GetWorkbookFolder() + "/EPUB/html/page_2.html"));
}

TEST_F(WorkbookHandlerTest, HostingFollowsThePage)
{
    EXPECT_EQ(Ask("notifyHostConnected", R"({"sessionId":"shared","hostUserId":"teacher"})"), true);
    // A second host is answered with true but does not take over: the user ID stays teacher, the
    // one from the first call. Hosting ends with a single disconnect, even after two connects.
    EXPECT_EQ(Ask("notifyHostConnected", R"({"sessionId":"other","hostUserId":"someone"})"), true);
    EXPECT_TRUE(HostedSessionHelper::GetInstance()->IsHosting());
    EXPECT_EQ(HostedSessionHelper::GetInstance()->GetHostUserId(), "teacher");
    EXPECT_EQ(Ask("notifyHostDisconnected"), true);
    EXPECT_FALSE(HostedSessionHelper::GetInstance()->IsHosting());
}

TEST_F(WorkbookHandlerTest, SavedWorkbookOpensUnderAPollingPauseThatAlwaysEnds)
{
    bool pausedWhileReading = false;
    InstallRecordingHooks(false);
    // Assigned after InstallRecordingHooks, so that this hook is the one in place during the open.
    // It samples the pause in the middle of the load, which no check after the request could do.
    WorkbookElementSections::Installed().openSigGenState = [&](const QDomElement&) {
        pausedWhileReading = mRoot.mPaused;
    };
    EXPECT_EQ(Ask("clearWorkingFolder"), true);
    const std::string archive = Work("lesson.lmx");
    // The joined string is a temporary that lives until the end of the whole statement, so its
    // c_str stays valid throughout the call.
    EXPECT_EQ(Ask("saveExperiment", ("{\"filePath\":\"" + archive +
                                     "\",\"shouldClearAssessmentData\":false,\"appVersion\":\"5\"}")
                                        .c_str()),
              true);

    EXPECT_EQ(Ask("open", ("{\"filePath\":\"" + archive + "\",\"appVersion\":\"5\"}").c_str()), true);
    EXPECT_TRUE(pausedWhileReading);
    // Together with the check above this shows both halves: polling was paused while the file was
    // read and is running again once the answer is out.
    EXPECT_FALSE(mRoot.mPaused);
    EXPECT_EQ(Ask("testFileVersion", ("{\"filePath\":\"" + archive + "\"}").c_str()),
              JsonValue::parse(R"({"curVersion":"2.2","fileVersion":"2.2","isFileNewer":false})"));

    // An open refused for its file or its params never pauses polling.
    const int pauses = mRoot.mPauses;
    // A file that is not there answers false; a request without filePath or appVersion answers
    // null.
    EXPECT_EQ(Ask("open", R"({"filePath":"/no/such.lmx","appVersion":"5"})"), false);
    EXPECT_EQ(Ask("open", R"({"filePath":"/no/such.lmx"})"), nullptr);
    EXPECT_EQ(Ask("open", R"({"appVersion":"5"})"), nullptr);
    EXPECT_EQ(mRoot.mPauses, pauses);
    EXPECT_FALSE(mRoot.mPaused);
}

TEST_F(WorkbookHandlerTest, AnOpenThatCannotLoadLeavesTheWorkbookAlone)
{
    EXPECT_EQ(Ask("clearWorkingFolder"), true);
    Put(Config("page1.json"), "{}");
    // Version 1.9 with experiment.json and no main.xml. The second archive has the current version
    // 2.2 but lacks main.xml, so the two are refused on different contents.
    const std::string older =
        MakeArchive("older.lmx", {{"config/versionInfo.json", R"({"fileVersion":"1.9"})"},
                                  {"config/experiment.json", "{}"}});
    const std::string noMain =
        MakeArchive("no-main.lmx", {{"config/versionInfo.json", R"({"fileVersion":"2.2"})"}});
    for (const std::string& archive : {older, noMain}) {
        EXPECT_EQ(Ask("open", ("{\"filePath\":\"" + archive + "\",\"appVersion\":\"5\"}").c_str()), false)
            << archive;
    }
    EXPECT_EQ(Get(Config("page1.json")), "{}");
    // The older archive carries this file. Finding it in the config folder would mean that a
    // refused open had already unpacked into the user's workbook.
    EXPECT_FALSE(Exists(Config("experiment.json")));
    // Each test gets a fresh fixture and root, so zero means that neither open reached the pause.
    EXPECT_EQ(mRoot.mPauses, 0);
}

TEST_F(WorkbookHandlerTest, BreadcrumbIsAppendedAndRemovedAroundEachRequestButTheProgressOnes)
{
    // A breadcrumb left by an earlier run. The progress requests must leave its text alone, while
    // any other request, even one with an unknown method, ends by removing the file.
    Put(Breadcrumb(), "left over\n");
    EXPECT_EQ(Ask("getOpenProgress"), 0);
    EXPECT_EQ(Ask("getSaveProgress"), 0);
    EXPECT_EQ(Get(Breadcrumb()), "left over\n");
    EXPECT_EQ(Ask("unknownMethod"), nullptr);
    EXPECT_FALSE(Exists(Breadcrumb()));

    // A breadcrumb that cannot be written is reported and the method still runs.
    QDir().mkpath(QString::fromStdString(Breadcrumb() + "/blocked"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Ask("closeWorkbook"), true);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The message is matched only up to the error code, since the number depends on the system.
    EXPECT_NE(printed.find("Error opening temp file \"" + Breadcrumb() + "\", Error code = "),
              std::string::npos)
        << printed;
}

TEST_F(WorkbookHandlerTest, SessionIdsThatCouldLeaveTheSupportFolderAreRefusedFirst)
{
    // What "x/../.." would name as its breadcrumb and working folder.
    const std::string support = FileManager::getSupportPath();
    // The parent of the support folder, two steps up from a session folder inside it, which is
    // where an ID with two parent steps would lead.
    const std::string escaped = QFileInfo(QString::fromStdString(support)).absolutePath().toStdString();
    Put(escaped + "/slush.txt", "keep");
    // Covers both kinds of slash, a bare parent step, two dots inside a name and a single
    // separator. The ID a..b has no separator at all and is refused all the same.
    for (const char* session : {"x/../..", "x\\..\\..", "..", "a..b", "a/b"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Ask("clearWorkingFolder", "{}", session), nullptr) << session;
        // For a valid session this method answers 0, so null shows that the ID is checked before
        // the method runs. The empty output shows that the refusal prints nothing.
        EXPECT_EQ(Ask("getOpenProgress", "{}", session), nullptr) << session;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << session;
    }
    // The file outside the support folder must survive, because clearWorkingFolder under such an
    // ID could otherwise empty a folder that is not the session's.
    EXPECT_EQ(Get(escaped + "/slush.txt"), "keep");
    EXPECT_FALSE(Exists(escaped + "/korvo"));
    EXPECT_FALSE(Exists(support + "/korvo_a"));
}

// The dispatcher takes a plain function as the source of its worker, and such a function cannot
// carry a fixture. This pointer hands it the worker of the running test.
_ThreadWithMessageQueueQT* sWorkbookEngineWorker = nullptr;
_ThreadWithMessageQueueQT* WorkbookEngineWorker()
{
    return sWorkbookEngineWorker;
}

// Puts a real dispatcher in front of the handler but only a bare message thread in the place of
// the engine, for requests that need no running engine.
class WorkbookHandlerDispatchTest : public WorkbookTest, protected DispatchHarness
{
protected:
    void SetUp() override
    {
        WorkbookTest::SetUp();
        StartDispatcher();
        mEngine.Start();
        sWorkbookEngineWorker = &mEngine;
        // Registered last, when the worker is running and the pointer is set, so the source does
        // not hand out a null or idle worker.
        ThreadDispatcher::SetEngineWorkerSource(&WorkbookEngineWorker);
    }
    void TearDown() override
    {
        // The dispatcher ends first, so that no request can still ask for the worker while the
        // pointer is cleared and mEngine is destroyed.
        EndDispatcher();
        sWorkbookEngineWorker = nullptr;
        WorkbookTest::TearDown();
    }
    _ThreadWithMessageQueueQT mEngine;
};

TEST_F(WorkbookHandlerDispatchTest, RequestsThroughTheDispatcherGetOneReplyEach)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("WorkbookHandler", &WorkbookHandler::HandleRequest));
    // Ends in a comma; each request adds its ID, method and params and closes the object.
    const std::string head = R"({"object":"WorkbookHandler","sessionId":")" + mSession + R"(",)";
    ASSERT_EQ(Dispatch(head + R"("requestId":"1","method":"clearWorkingFolder","params":{}})"), 0);
    // Dispatch returns 0 here although the request lacks appVersion. Bad params show only in the
    // reply, as null, and so it is with the array given as params in the next one.
    ASSERT_EQ(Dispatch(head + R"("requestId":"2","method":"open","params":{"filePath":"/none"}})"), 0);
    ASSERT_EQ(Dispatch(head + R"("requestId":"3","method":"deletePage","params":[]})"), 0);
    ASSERT_EQ(Dispatch(head + R"("requestId":"4","method":"testFileVersion","params":{}})"), 0);
    ASSERT_TRUE(WaitForReplies(4));
    ASSERT_EQ(mOutput.texts.size(), 4u);
    const char* expected[] = {"true", "null", "null",
                              R"({"curVersion":"2.2","fileVersion":"","isFileNewer":false})"};
    for (std::size_t i = 0; i < 4; ++i) {
        // Expects the replies in the order of the requests: the one at index 0 answers ID 1, the
        // one at index 3 answers ID 4.
        EXPECT_EQ(mOutput.Parsed(i)["responseId"], std::to_string(i + 1));
        EXPECT_EQ(mOutput.Parsed(i)["result"], JsonValue::parse(expected[i])) << mOutput.texts[i];
    }
    EXPECT_TRUE(Exists(mManager->GetConfigFolder()));
}

} // namespace

namespace {

// Notes, when the engine reset begins, whether the caches it destroys are to delete their files.
struct CacheFlagWatch : ZEventHandlerHost
{
    void OnResetStarting(ExperimentControls::IExperimentControl&, const ZEventArgs&)
    {
        // Stored as 1 or 0, so that the initial -1 still tells that no reset has begun.
        removeFiles = GetRemoveCacheFilesOnDestroy() ? 1 : 0;
    }
    // Atomic because the handler runs with the engine while the test reads and resets the value on
    // its own thread.
    std::atomic<int> removeFiles{-1};
};

// The running engine behind the dispatcher, as the program has it.
class WorkbookEngineTest : public WorkbookTest, protected DispatchHarness
{
protected:
    void SetUp() override
    {
        WorkbookTest::SetUp();
        // The strings and the sensor datasheets are copied under the test's own folder, and that
        // folder is made the application folder before the engine is created, so the engine starts
        // from these files.
        const QString resources = mRoot.filePath(QStringLiteral("data/BundleResources"));
        QDir().mkpath(resources + QStringLiteral("/Strings"));
        QDir().mkpath(resources + QStringLiteral("/Sensors"));
        const QString shipped = QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources");
        ASSERT_TRUE(QFile::copy(shipped + "/Strings/Tavik_enu.json", resources + "/Strings/Tavik_enu.json"));
        ASSERT_TRUE(QFile::copy(shipped + "/Sensors/datasheets.xml", resources + "/Sensors/datasheets.xml"));
        DataEngineController::SetApplicationFolder(mRoot.path());
        // The provider that was set before is kept, to be put back once the engine is gone.
        mOtherProvider = SetLocaleProvider(std::make_unique<FixedLocaleProvider>());
        DataEngineController::CreateInstance();
        // Creating the instance does not mean that it has started, so SetUp waits up to 20 seconds
        // before requests can be dispatched.
        ASSERT_TRUE(WaitFor([] { return DataEngineController::IsEngineStarted(); }, 20000));
        StartDispatcher();
        ThreadDispatcher::SetEngineWorkerSource(&DataEngineController::GetWorker);
        ASSERT_TRUE(mDispatcher->SetRequestFunction("WorkbookHandler", &WorkbookHandler::HandleRequest));
    }
    void TearDown() override
    {
        // Runs opposite to SetUp: no more requests, then no engine, and only then the earlier
        // locale provider, which the engine must not see while it is alive.
        EndDispatcher();
        DataEngineController::DestroyInstance();
        SetLocaleProvider(std::move(mOtherProvider));
        WorkbookTest::TearDown();
    }
    JsonValue Request(const std::string& method, const std::string& params)
    {
        // The number of replies so far serves as request ID and as index of the awaited reply:
        // with two replies in, the request is "2" and its answer is read at index 2. This works
        // only while requests are sent one at a time.
        const std::size_t before = mOutput.texts.size();
        const std::string id = std::to_string(before);
        EXPECT_EQ(Dispatch(R"({"object":"WorkbookHandler","sessionId":")" + mSession + R"(","requestId":")" +
                           id + R"(","method":")" + method + R"(","params":)" + params + "}"),
                  0);
        EXPECT_TRUE(WaitForReplies(before + 1)) << method;
        // If no reply came, the failure is already recorded and null is returned rather than
        // reading past the end.
        return mOutput.texts.size() > before ? mOutput.Parsed(before)["result"] : JsonValue();
    }

    // An empty workbook of the running engine, saved as that file.
    void SaveNewWorkbook(const std::string& archive)
    {
        EXPECT_EQ(Request("clearWorkingFolder", "{}"), true);
        EXPECT_EQ(Request("saveExperiment", R"({"filePath":")" + archive +
                                                R"(","shouldClearAssessmentData":false,"appVersion":"5"})"),
                  true);
    }

    std::unique_ptr<ILocaleProvider> mOtherProvider;
};

TEST_F(WorkbookEngineTest, AnOpenedWorkbookSavesTheSameExperimentAgain)
{
    const std::string archive = Work("engine.lmx");
    SaveNewWorkbook(archive);
    const QByteArray saved = Get(Config("main.xml"));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(saved));
    // Makes sure that the saved XML has real engine content, since the comparison further down
    // would also hold for two equally empty documents.
    EXPECT_TRUE(document.documentElement().firstChildElement("NameFactory").hasChildNodes())
        << saved.constData();
    EXPECT_TRUE(document.documentElement().firstChildElement("Hardware").hasAttributes())
        << saved.constData();

    EXPECT_EQ(Request("open", R"({"filePath":")" + archive + R"(","appVersion":"5"})"), true);
    // Has the engine write main.xml anew after the load. Without it, the comparison would only see
    // the file as it came out of the archive.
    EXPECT_EQ(Request("updateExperimentXml", "{}"), true);
    EXPECT_EQ(Get(Config("main.xml")), saved);
    // Run data recorded from here on is kept in the workbook, so the next save takes it along.
    EXPECT_EQ(GetExperimentStagingSubfolder(kStagingData).absolutePath(),
              QDir(QString::fromStdString(Config("data"))).absolutePath());
    EXPECT_TRUE(Exists(Config("data")));
}

TEST_F(WorkbookEngineTest, ResetsBeforeALoadKeepDataFilesWhenAskedAndAlwaysOnOpen)
{
    const std::string archive = Work("files.lmx");
    SaveNewWorkbook(archive);
    struct Case
    {
        std::string method;
        std::string params;
        // The flag expected when the reset begins: 1 if the caches are to delete their files, 0 if
        // the files are to be kept.
        int removeFiles;
    } const cases[] = {
        {"reloadExperimentXml", R"({"persistDataFiles":false})", 1},
        {"reloadExperimentXml", R"({"persistDataFiles":true})", 0},
        // The unpacked file's data files may carry the names of the closed workbook's caches.
        {"open", R"({"filePath":")" + archive + R"(","appVersion":"5"})", 0},
    };
    auto watch = std::make_unique<CacheFlagWatch>();
    // The handler is added on the engine's worker, and the watch is also destroyed there at the
    // end, so neither overlaps with other work on that thread.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentControl::GetInstance()->ResetStarting.AddHandler(
            MakeDelegate(watch.get(), &CacheFlagWatch::OnResetStarting));
    }));
    for (const Case& c : cases) {
        // Back to -1 for each case, so a request that resets nothing fails instead of passing with
        // the value of the case before.
        watch->removeFiles = -1;
        EXPECT_EQ(Request(c.method, c.params), true) << c.method;
        EXPECT_EQ(watch->removeFiles.load(), c.removeFiles) << c.method << c.params;
        // Keeping the files holds for one reset only. After each request the flag is true again,
        // so a later reset does not leave caches behind by accident.
        EXPECT_TRUE(GetRemoveCacheFilesOnDestroy());
    }
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] { watch.reset(); }));
}

} // namespace

namespace {

TEST_F(WorkbookEngineTest, AnOpenedWorkbookFollowsTheRepositoryAndTheHardwareAfterTheReset)
{
    const std::string archive = Work("follow.lmx");
    SaveNewWorkbook(archive);
    // Opens twice, because the second open resets an engine whose events the manager has already
    // joined and must join again.
    for (int open = 0; open < 2; ++open) {
        EXPECT_EQ(Request("open", R"({"filePath":")" + archive + R"(","appVersion":"5"})"), true);
        std::vector<bool> joined;
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            Halyx::IHalyx* hardware = Halyx::GetHalyx();
            ZData::IRepository* repository = ZData::GetRepository();
            // A failed assertion leaves only the lambda. The vector then stays empty and the
            // comparison with four true values fails too.
            ASSERT_NE(hardware, nullptr);
            ASSERT_NE(repository, nullptr);
            joined = {mManager->HasJoined(&repository->DataSourceDeleted),
                      mManager->HasJoined(&hardware->MeasurementAdded),
                      mManager->HasJoined(&hardware->MeasurementAvailable),
                      mManager->HasJoined(&hardware->MeasurementEventA)};
        }));
        EXPECT_EQ(joined, std::vector<bool>(4, true)) << "open " << open;
    }
}

} // namespace
