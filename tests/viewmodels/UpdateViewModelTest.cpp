/*
 * Drives the update panel's view model through its JSON requests and checks the events it sends
 * back. Most tests register a fake manager: a request runs on the engine's worker and ends in a
 * counter or a state change, and what the fake raises goes to its listeners and comes back as
 * StateChanged or DownloadProgress events. The last test puts the program's own ZUpdateManager in
 * that place, with a downloader that fails. Reading events takes them away, so the waits below
 * gather them in an array while they poll. The manager has to be in place before the panel is
 * created, and the panel is deleted before the manager goes.
 */
#include "ViewModelRequestsTest.h"

#include "platform/installer/SimulatedInstallerLauncher.h"
#include "shell/update/ZUpdateManager.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "viewmodels/update/IUpdateManagerAccess.h"

#include <QCoreApplication>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// An update manager that keeps its state and raises its events on whichever thread the test drives it
// from; the lock held while raising is the one removing a listener waits for.
class UpdatePanelFakeManager : public IUpdateManagerAccess
{
public:
    int32_t GetState() const override { return mState.load(); }
    Revision GetAvailableRevision() const override { return {2, 1, 0, 77}; }
    Revision GetCurrentRevision() const override { return {2, 0, 5, 12}; }
    void CheckForUpdates() override { ++mChecks; }
    void DownloadUpdate() override { ++mDownloads; }
    void CancelDownload() override
    {
        // Each call is counted, but the state moves only from 3 to 2. In the initial state 1 a
        // cancel therefore leaves the state alone and raises nothing.
        ++mCancels;
        if (mState.load() == 3) {
            SetState(2);
        }
    }
    void InstallUpdate(const QString& fileToOpen) override
    {
        ++mInstalls;
        mInstalledWithEmptyName = fileToOpen.isEmpty();
    }
    void AddListener(Listener* listener) override
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        mListeners.push_back(listener);
    }
    void RemoveListener(Listener* listener) override
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        // Removes each entry equal to the pointer and does nothing for one that was not added.
        // Taking the lock makes the call wait for a raise in progress on another thread, so once
        // it returns the listener is no longer being called.
        mListeners.erase(std::remove(mListeners.begin(), mListeners.end(), listener), mListeners.end());
    }

    void SetState(int32_t state)
    {
        // Stored before the listeners are called, so a listener that asks GetState() from its
        // callback already sees the new value. The mutex is recursive, so such a callback may take
        // it again on its own thread, but it must not add or remove listeners, which would change
        // the vector under the loop.
        mState.store(state);
        std::lock_guard<std::recursive_mutex> lock(mLock);
        for (Listener* listener : mListeners) {
            listener->OnUpdateStateChanged(state);
        }
    }
    void Progress(int64_t received, int64_t total)
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        for (Listener* listener : mListeners) {
            listener->OnDownloadProgress(received, total);
        }
    }
    std::size_t ListenerCount()
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        return mListeners.size();
    }

    // Atomic because the test's thread reads these while requests change them on the worker.
    std::atomic<int32_t> mState{1};
    std::atomic<int> mChecks{0};
    std::atomic<int> mDownloads{0};
    std::atomic<int> mCancels{0};
    std::atomic<int> mInstalls{0};
    std::atomic<bool> mInstalledWithEmptyName{false};

private:
    std::recursive_mutex mLock;
    std::vector<Listener*> mListeners;
};

const JsonValue kReturnTrue = {{"ReturnValue", true}};

} // namespace

class UpdateViewModelTest : public ViewModelRequestsTest
{
protected:
    void TearDown() override
    {
        ViewModelRequestsTest::TearDown();
        // A test that stopped early may leave the program's manager behind.
        ZUpdateManager::DestroyInstance();
        // The fake is a member of the fixture and dies with it, so its registration has to be
        // cleared here or the next test would find a dangling pointer.
        IUpdateManagerAccess::Register(nullptr);
    }
    void UseFakeManager() { IUpdateManagerAccess::Register(&mManager); }
    // The "StateChanged" events of the panel once at least one came.
    JsonValue WaitForStates(const std::string& panel)
    {
        JsonValue states = JsonValue::array();
        // Polls add to the same array, and the wait ends at the first poll that finds something,
        // so later events can still be pending. If none came the array stays empty, which callers
        // have to check before they index it.
        WaitFor([&] {
            for (const JsonValue& event : EventsOf(panel, "StateChanged")) {
                states.push_back(event["params"]);
            }
            return !states.empty();
        });
        return states;
    }

    UpdatePanelFakeManager mManager;
};

TEST_F(UpdateViewModelTest, WithoutAManagerOneIdleStateArrivesCarryingTheAutoCheckFlag)
{
    const std::string panel = Create(9);
    ASSERT_FALSE(panel.empty());
    EXPECT_EQ(RequestTo(panel, {{"Function", 1}, {"IsAutoCheckForUpdates", true}}), kReturnTrue);
    const JsonValue states = WaitForStates(panel);
    // With no manager to ask, the panel still reports state 1 and fills both revisions with zeros;
    // the flag from the request comes back as the number 1, not as true.
    const JsonValue expected = {{"State", 1},
                                {"CurrentRevision", "0.0.0.0"},
                                {"UpdateRevision", "0.0.0.0"},
                                {"AutoCheckForUpdatesComplete", 1},
                                {"DisableSoftwareUpdates", false}};
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], expected);
    // The timer is single shot, and every command is still answered.
    for (int function : {2, 3, 4}) {
        EXPECT_EQ(RequestTo(panel, {{"Function", function}}), kReturnTrue) << function;
    }
    EXPECT_TRUE(EventsOf(panel, "StateChanged").empty());
}

TEST_F(UpdateViewModelTest, CommandsReachTheManagerAndBadRequestsAreRefused)
{
    UseFakeManager();
    const std::string panel = Create(9);
    ASSERT_FALSE(panel.empty());
    EXPECT_EQ(mManager.ListenerCount(), 1u);
    // A second panel is not made: the one there is answers.
    EXPECT_EQ(Create(9), panel);

    LogCapture log;
    // The counters checked below follow from these rows: one check, one download, one cancel and
    // one install. The 1.9 has to be cut to 1, since rounding it to 2 would send command 2 twice.
    // An unknown number such as 7 is still answered with true and just logged, while a function
    // given as text, or a flag that is absent or not a boolean, is refused.
    const struct
    {
        JsonValue params;
        JsonValue result;
    } cases[] = {
        {{{"Function", 0}}, kReturnTrue},
        {{{"Function", 1.9}, {"IsAutoCheckForUpdates", false}}, kReturnTrue},
        {{{"Function", 2}}, kReturnTrue},
        {{{"Function", 3}}, kReturnTrue},
        {{{"Function", 4}}, kReturnTrue},
        {{{"Function", 7}}, kReturnTrue},
        // Refused: the frame answers null and the manager is not called.
        {JsonValue::object(), JsonValue()},
        {{{"Function", "2"}}, JsonValue()},
        {{{"Function", 1}}, JsonValue()},
        {{{"Function", 1}, {"IsAutoCheckForUpdates", 1}}, JsonValue()},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(RequestTo(panel, item.params), item.result) << item.params.dump();
    }
    EXPECT_EQ(mManager.mChecks.load(), 1);
    EXPECT_EQ(mManager.mDownloads.load(), 1);
    EXPECT_EQ(mManager.mInstalls.load(), 1);
    EXPECT_TRUE(mManager.mInstalledWithEmptyName.load());
    EXPECT_TRUE(log.Contains(QStringLiteral("UpdateManagerViewModel::HandleRequest Undefined function 7")));
    // Not downloading: cancelling changed nothing.
    EXPECT_EQ(mManager.mCancels.load(), 1);
    EXPECT_EQ(mManager.GetState(), 1);
    EXPECT_TRUE(EventsOf(panel, "StateChanged").empty());
}

TEST_F(UpdateViewModelTest, StatesAndProgressRaisedOnTheGuiThreadReachThePage)
{
    UseFakeManager();
    const std::string panel = Create(9);
    ASSERT_FALSE(panel.empty());
    EXPECT_EQ(RequestTo(panel, {{"Function", 1}, {"IsAutoCheckForUpdates", true}}), kReturnTrue);
    // The property is set for the first state and cleared again before the cancel, so the two
    // StateChanged events must carry true and then false. That shows it is read when a state is
    // reported and not once at creation. Setting an invalid QVariant removes a dynamic property.
    QCoreApplication::instance()->setProperty("DisableSoftwareUpdates", true);

    // The manager's events come on this (the GUI) thread, the requests run on the engine's worker.
    mManager.SetState(3);
    // Five billion does not fit in 32 bits, so a narrowing anywhere on the way to the page would
    // change the number. The total of -1 has to arrive unchanged too.
    mManager.Progress(5000000000LL, -1);
    QCoreApplication::instance()->setProperty("DisableSoftwareUpdates", QVariant());
    // The state is 3 here, so the fake's CancelDownload() sets it to 2 and raises that from the
    // worker.
    EXPECT_EQ(RequestTo(panel, {{"Function", 3}}), kReturnTrue);

    WaitFor([&] { return mManager.GetState() == 2; });
    mManager.Progress(10, 20);

    // Every event of the panel, in order, each taken once.
    JsonValue events = JsonValue::array();
    WaitFor([&] {
        for (const JsonValue& event : EventsOf(panel)) {
            events.push_back(event);
        }
        return events.size() >= 4;
    });
    // The arrays are compared whole, so order counts as well as content: state 3, its progress,
    // state 2 from the cancel, then the progress of 10 out of 20.
    const JsonValue expected = {
        {{"name", "StateChanged"},
         {"params",
          {{"State", 3},
           {"CurrentRevision", "2.0.5.12"},
           {"UpdateRevision", "2.1.0.77"},
           {"AutoCheckForUpdatesComplete", 1},
           {"DisableSoftwareUpdates", true}}}},
        {{"name", "DownloadProgress"}, {"params", {{"BytesReceived", 5000000000LL}, {"BytesTotal", -1}}}},
        // Cancelling while downloading went back to "update available", raised on the worker.
        {{"name", "StateChanged"},
         {"params",
          {{"State", 2},
           {"CurrentRevision", "2.0.5.12"},
           {"UpdateRevision", "2.1.0.77"},
           {"AutoCheckForUpdatesComplete", 1},
           {"DisableSoftwareUpdates", false}}}},
        {{"name", "DownloadProgress"}, {"params", {{"BytesReceived", 10}, {"BytesTotal", 20}}}},
    };
    EXPECT_EQ(events, expected);
}

TEST_F(UpdateViewModelTest, DeletingThePanelWhileTheManagerRaisesOnAnotherThreadIsSafe)
{
    UseFakeManager();
    const std::string panel = Create(9);
    ASSERT_FALSE(panel.empty());
    std::atomic<bool> stop{false};
    std::atomic<int> raised{0};
    // Up to the join below the test uses EXPECT and no ASSERT: an early return would destroy a
    // thread that is still joinable, which ends the program.
    std::thread raiser([&] {
        while (!stop.load()) {
            mManager.Progress(raised.fetch_add(1), 100);
        }
    });
    // Waits until raises are well under way, so that the deletion meets a manager busy on the
    // other thread.
    WaitFor([&] { return raised.load() > 50; });
    Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", panel}});
    EXPECT_EQ(mManager.ListenerCount(), 0u);
    const int afterDelete = raised.load();
    // Lets some fifty more raises pass after the deletion, so a listener pointer left behind would
    // be called here.
    WaitFor([&] { return raised.load() > afterDelete + 50; });
    stop.store(true);
    raiser.join();
    // A new panel starts listening again and is the one whose flag the state text reads.
    const std::string again = Create(9);
    EXPECT_NE(again, panel);
    EXPECT_EQ(mManager.ListenerCount(), 1u);
    EXPECT_EQ(RequestTo(again, {{"Function", 1}, {"IsAutoCheckForUpdates", true}}), kReturnTrue);
    mManager.SetState(5);
    const JsonValue states = WaitForStates(again);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0]["State"], 5);
    EXPECT_EQ(states[0]["AutoCheckForUpdatesComplete"], 1);
}

namespace {

// A downloader whose every transfer fails at once, as with no network.
class UpdatePanelOfflineDownloader : public IFileDownloader
{
public:
    bool StartDownload(const QUrl&, const QString& filePath) override
    {
        // The completion is raised before StartDownload() returns, so the manager must cope with a
        // result that arrives inside its own call. The true below says that the transfer was
        // started, not that it succeeded.
        DownloadCompleteEventArgs args(false, QString(), filePath);
        mDownloadComplete.Raise(args);
        return true;
    }
    void Cancel() override {}
    bool IsDownloading() override { return false; }
};

} // namespace

TEST_F(UpdateViewModelTest, TheProgramsUpdateManagerReportsAFailedCheckThroughThePanel)
{
    // The services carry the addresses of these two locals, so the manager is destroyed at the end
    // of the test while both still exist.
    UpdatePanelOfflineDownloader downloader;
    SimulatedInstallerLauncher launcher;
    ZUpdateManager::Services services;
    services.downloadFolder = mFolder.path();
    services.downloader = &downloader;
    services.installerLauncher = &launcher;
    services.workQueue = &DataEngineController::GetWorker;
    ZUpdateManager::Initialize(QUrl(QStringLiteral("http://127.0.0.1:9/SoftwareUpdates.xml")),
                               QStringLiteral("Lumora"), QStringLiteral("TestOS"), VersionNumber{3, 1, 4, 15},
                               QStringLiteral("/nowhere/Lumora"), services);
    ASSERT_NE(IUpdateManagerAccess::Get(), nullptr);

    const std::string panel = Create(9);
    ASSERT_FALSE(panel.empty());
    EXPECT_EQ(RequestTo(panel, {{"Function", 1}, {"IsAutoCheckForUpdates", true}}), kReturnTrue);
    JsonValue states = JsonValue::array();
    WaitFor([&] {
        for (const JsonValue& event : EventsOf(panel, "StateChanged")) {
            states.push_back(event["params"]["State"]);
            EXPECT_EQ(event["params"]["CurrentRevision"], "3.1.4.15");
            EXPECT_EQ(event["params"]["AutoCheckForUpdatesComplete"], 1);
        }
        // Stops at state 1 and not at the first event, because the check passes through state 0
        // before it.
        return !states.empty() && states.back() == 1;
    });
    EXPECT_EQ(states, JsonValue::array({0, 1})) << "checking, then idle after the failed check";

    // The panel goes before the manager, which then leaves the interface unregistered.
    Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", panel}});
    RunOn(DataEngineController::GetWorker(), [] { ZUpdateManager::DestroyInstance(); });
    EXPECT_EQ(IUpdateManagerAccess::Get(), nullptr);
}
