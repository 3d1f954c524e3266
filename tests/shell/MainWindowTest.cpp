#include "WebTestTools.h"

#include "files/FileAdapter.h"
#include "platform/folders/ZRootedKnownFolders.h"
#include "platform/folders/ZStandardKnownFolders.h"
#include "shell/DataEngineController.h"
#include "shell/LumoraMainWindow.h"
#include "shell/TestManager.h"
#include "shell/ThreadDispatcher.h"
#include "shell/update/ZUpdateManager.h"
#include "support/LogCapture.h"

#include <QDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The orderly close stops the dispatcher and the engine worker: generous on a busy two-core machine.
constexpr int kCloseMs = 30000;

// The window in a program folder of its own, with a page that may or may not have a view controller.
class MainWindowTest : public ::testing::Test
{
protected:
    void Open(const QString& pageScript)
    {
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZRootedKnownFolders>(root.path()));
        const QString www = root.filePath(QStringLiteral("program/data/www"));
        ASSERT_TRUE(QDir().mkpath(www));
        QFile page(www + QStringLiteral("/index.html"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(BridgePageHtml(pageScript).toUtf8());
        page.close();
        DataEngineController::SetApplicationFolder(root.filePath(QStringLiteral("program")));

        window = std::make_unique<LumoraMainWindow>();
        window->show();
        ASSERT_TRUE(WaitFor(
            [&] {
                return window->GetWebView()->eval(QStringLiteral("window.bridgeReady === true")).toBool();
            },
            20000));
    }
    void TearDown() override
    {
        window.reset();
        DataEngineController::DestroyInstance();
        ThreadDispatcher::DestroyInstance();
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
    }
    int Questions() { return window->GetWebView()->eval(QStringLiteral("window.questions")).toInt(); }
    bool Closed() { return !window->isVisible(); }

    QTemporaryDir root;
    std::unique_ptr<LumoraMainWindow> window;
};

const QString kAsking =
    QStringLiteral("window.questions = 0; window.keepOpen = true;"
                   "var viewController = { GetCurrentPage: function () { return { OnShutdown: function () {"
                   "  window.questions++; return window.keepOpen; } }; } };");

// The reply to the start-up request comes before the page has loaded: the page gets it once it has.
TEST_F(MainWindowTest, TheStartUpReplyReachesThePageOnceItHasLoaded)
{
    LogCapture log;
    Open(QString());
    EXPECT_TRUE(WaitFor([&] {
        return window->GetWebView()
            ->eval(
                QStringLiteral("window.received.some(function (r) { return r.responseId === 'app_start'; })"))
            .toBool();
    }));
    EXPECT_FALSE(log.Contains(QStringLiteral("nativeBridge is not defined")));
}

TEST_F(MainWindowTest, ThePageDecidesWhetherACloseGoesAhead)
{
    Open(kAsking);
    LogCapture log;
    window->close();
    EXPECT_FALSE(Closed());
    EXPECT_EQ(Questions(), 1);
    EXPECT_TRUE(log.Contains(QStringLiteral("viewController.promptToSave() returned true!")));
    EXPECT_NE(DataEngineController::GetWorker(), nullptr);

    window->GetWebView()->eval(QStringLiteral("window.keepOpen = false;"));
    window->close();
    ASSERT_TRUE(WaitFor([&] { return Closed(); }, kCloseMs));
    EXPECT_EQ(DataEngineController::GetInstance(), nullptr) << "the engine stops before the window closes";
    EXPECT_EQ(ThreadDispatcher::GetInstance(), nullptr);
}

TEST_F(MainWindowTest, ACloseDuringTheStopWaitsForIt)
{
    Open(kAsking);
    window->closeApp();
    window->close(); // asked again while the engine stops: neither the page is asked nor the stop cut short
    EXPECT_EQ(Questions(), 0);
    ASSERT_TRUE(WaitFor([&] { return Closed(); }, kCloseMs));
    EXPECT_EQ(DataEngineController::GetInstance(), nullptr);
}

TEST_F(MainWindowTest, APageWithoutViewControllerLetsTheProgramClose)
{
    Open(QString());
    window->close();
    EXPECT_TRUE(WaitFor([&] { return Closed(); }, kCloseMs));
}

// The system asks the program to end (a signal): the page is asked once; it may keep the program open
// for a while, but a second request, or the grace time running out, closes in order without it.
struct TerminationCase
{
    const char* name;
    bool pageKeepsOpen;
    int requests;
    int graceMs;
};

void PrintTo(const TerminationCase& c, std::ostream* out)
{
    *out << c.name;
}

class TerminationTest : public MainWindowTest, public ::testing::WithParamInterface<TerminationCase>
{
};

TEST_P(TerminationTest, ThePageIsAskedOnceAndTheProgramClosesInOrder)
{
    const TerminationCase& c = GetParam();
    Open(kAsking);
    window->GetWebView()->eval(c.pageKeepsOpen ? QStringLiteral("window.keepOpen = true;")
                                               : QStringLiteral("window.keepOpen = false;"));
    window->SetTerminationGrace(c.graceMs);
    for (int i = 0; i < c.requests; ++i) {
        window->OnTerminationRequested();
        if (i == 0) {
            EXPECT_EQ(Questions(), 1);
            EXPECT_EQ(window->IsClosing(), !c.pageKeepsOpen);
        }
    }
    ASSERT_TRUE(WaitFor([&] { return Closed(); }, kCloseMs));
    EXPECT_EQ(Questions(), 1) << "the page is asked once only";
    EXPECT_EQ(DataEngineController::GetInstance(), nullptr) << "the engine stops before the window closes";
    EXPECT_EQ(ThreadDispatcher::GetInstance(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TerminationTest,
    ::testing::Values(TerminationCase{"ThePageLetsItClose", false, 1, 600000},
                      TerminationCase{"ASecondRequestClosesWithoutThePage", true, 2, 600000},
                      TerminationCase{"ThePageHoldsPastTheGraceTime", true, 1, 200}),
    [](const ::testing::TestParamInfo<TerminationCase>& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, TheInstallerStartClosesWithoutAskingThePage)
{
    ZUpdateManager::Services services;
    services.downloadFolder = root.filePath(QStringLiteral("downloads"));
    ZUpdateManager::Initialize(QUrl(QStringLiteral("http://127.0.0.1:9/SoftwareUpdates.xml")),
                               QStringLiteral("Lumora"), QStringLiteral("Linux"), VersionNumber{}, QString(),
                               services);
    Open(kAsking);
    window->OnUpdateStateChanged(*ZUpdateManager::GetInstance(), SoftwareUpdateState::Downloading);
    EXPECT_FALSE(window->IsClosing());
    window->OnUpdateStateChanged(*ZUpdateManager::GetInstance(), SoftwareUpdateState::InstallerStarted);
    ASSERT_TRUE(WaitFor([&] { return Closed(); }, kCloseMs));
    EXPECT_EQ(Questions(), 0);
    window.reset();
    ZUpdateManager::DestroyInstance();
}

TEST_F(MainWindowTest, RequestsThatCannotBeDispatchedAreLogged)
{
    Open(QString());
    LogCapture log;
    window->sendMessage(QStringLiteral("not a request"));
    EXPECT_TRUE(log.Contains(QStringLiteral("Thread Dispatcher Error 2")));
    window->sendMessage(
        QStringLiteral("{\"requestId\":\"x\",\"object\":\"testhandler\",\"method\":\"ping\"}"));
    EXPECT_TRUE(log.Contains(QStringLiteral("Thread Dispatcher Error 7")));
}

// Should a close wait for the test counter after all, this stops the counter once the close has had
// its time, so that the test fails instead of hanging.
class CounterWatchdog
{
public:
    explicit CounterWatchdog(int afterMs)
        : mThread([this, afterMs] {
              std::unique_lock<std::mutex> locker(mLock);
              if (!mDone.wait_for(locker, std::chrono::milliseconds(afterMs),
                                  [this] { return mCancelled; })) {
                  mFired = true;
                  JSONRPCRequest stop;
                  stop.method = "stopBackgroundCounter";
                  TestManager::interface(stop, ZCallbackOut1<HandlerArgs>());
              }
          })
    {
    }
    ~CounterWatchdog()
    {
        {
            std::lock_guard<std::mutex> locker(mLock);
            mCancelled = true;
        }
        mDone.notify_all();
        mThread.join();
    }
    bool Fired()
    {
        std::lock_guard<std::mutex> locker(mLock);
        return mFired;
    }

private:
    std::mutex mLock;
    std::condition_variable mDone;
    bool mCancelled = false;
    bool mFired = false;
    std::thread mThread;
};

// A test counter that the page started still counts when the program closes: it ends with the close
// instead of holding the engine's teardown up for hours.
TEST_F(MainWindowTest, ARunningTestCounterEndsWithTheClose)
{
    // Steps far longer than the test: only the close can end this counter.
    TestManager::GetInstance().SetCounterStep(std::chrono::minutes(10));
    Open(QString());
    window->sendMessage(QStringLiteral(
        "{\"requestId\":\"count\",\"object\":\"TestHandler\",\"method\":\"startBackgroundCounter\"}"));
    ASSERT_TRUE(WaitFor([&] {
        return window->GetWebView()
            ->eval(QStringLiteral("window.received.some(function (r) { return r.responseId === 'count'; })"))
            .toBool();
    }));
    {
        CounterWatchdog watchdog(kCloseMs);
        window->close();
        EXPECT_TRUE(WaitFor([&] { return Closed(); }, 2 * kCloseMs));
        EXPECT_FALSE(watchdog.Fired()) << "the close waited for the counter";
    }
    EXPECT_EQ(ThreadDispatcher::GetInstance(), nullptr);
    TestManager::GetInstance().SetCounterStep(std::chrono::seconds(1));
}

TEST_F(MainWindowTest, ASecondStartBringsTheWindowBack)
{
    Open(QString());
    window->showMinimized();
    ASSERT_TRUE(window->windowState() & Qt::WindowMinimized);
    window->activate(QStringLiteral("Wake up!"));
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
}

} // namespace
