#include "EngineTestTools.h"
#include "WebTestTools.h"

#include "drivers/camera/CameraAdapter.h"
#include "drivers/camera/CameraManager.h"
#include "hardware/KorvoHardware.h"
#include "platform/power/SimulatedPowerNotifications.h"
#include "shell/DataEngineController.h"
#include "shell/WinPowerHandler.h"
#include "support/LogCapture.h"

#include "platform/camera/SimulatedCameraDevices.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

using Setting = PowerBroadcast::Setting;

class PowerHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view = std::make_unique<WebView>(nullptr, &target);
        ASSERT_TRUE(LoadBridgePage(*view, dir));
        KorvoHardware::CreateInstance(true);
        auto devices = std::make_unique<SimulatedCameraDevices>();
        cameras = devices.get();
        cameras->SetNames({QStringLiteral("A"), QStringLiteral("B")});
        CameraAdapter::GetInstance()->SetDevices(std::move(devices));
    }
    void TearDown() override { KorvoHardware::DestroyInstance(); }

    // A handler on simulated notifications; callback says whether the system's callback channel exists.
    std::unique_ptr<WinPowerHandler> MakeHandler(bool callback)
    {
        auto handler = std::make_unique<WinPowerHandler>(nullptr);
        auto source = std::make_unique<SimulatedPowerNotifications>();
        source->callbackAvailable = callback;
        notifications = source.get();
        handler->SetNotifications(std::move(source));
        handler->SetWebView(view.get());
        EXPECT_TRUE(handler->RegisterNotifications());
        return handler;
    }

    int Pauses() { return view->eval(QStringLiteral("window.pauses")).toInt(); }
    int Resumes() { return view->eval(QStringLiteral("window.resumes")).toInt(); }
    bool Suspended() { return KorvoHardware::GetInstance()->IsSuspended(); }

    QTemporaryDir dir;
    RecordingBridgeTarget target;
    std::unique_ptr<WebView> view;
    SimulatedPowerNotifications* notifications = nullptr;
    SimulatedCameraDevices* cameras = nullptr;
};

TEST_F(PowerHandlerTest, SleepAndWakeReachHardwareCameraAndPageOnce)
{
    auto handler = MakeHandler(false);
    CameraManager::GetInstance()->initialize(1);
    notifications->Broadcast(4);
    notifications->Broadcast(4);
    EXPECT_TRUE(Suspended());
    EXPECT_EQ(Pauses(), 1);
    EXPECT_EQ(CameraManager::GetInstance()->getSelectedCameraIndex(), -1);

    notifications->Broadcast(18);
    notifications->Broadcast(18);
    EXPECT_FALSE(Suspended());
    EXPECT_EQ(Resumes(), 1);
    EXPECT_EQ(CameraManager::GetInstance()->getSelectedCameraIndex(), 1) << "the camera of before the sleep";
}

TEST_F(PowerHandlerTest, ResumeWithoutSleepOnlyLogs)
{
    auto handler = MakeHandler(false);
    LogCapture log;
    notifications->Broadcast(18);
    EXPECT_TRUE(log.Contains(QStringLiteral("APM Resume Automatic")));
    EXPECT_FALSE(log.Contains(QStringLiteral("resuming")));
    EXPECT_EQ(Resumes(), 0);
    EXPECT_EQ(CameraManager::GetInstance()->getSelectedCameraIndex(), -1) << "no camera was selected";
}

TEST_F(PowerHandlerTest, DisplayOffSleepsOnlyWithoutTheSystemCallback)
{
    {
        auto handler = MakeHandler(true);
        notifications->Broadcast(32787, Setting::ConsoleDisplayState, 0);
        EXPECT_FALSE(Suspended());
        EXPECT_EQ(Pauses(), 0);
    }
    auto handler = MakeHandler(false);
    notifications->Broadcast(32787, Setting::ConsoleDisplayState, 2);
    EXPECT_FALSE(Suspended()) << "dimmed";
    notifications->Broadcast(32787, Setting::ConsoleDisplayState, 0);
    EXPECT_TRUE(Suspended());
    EXPECT_EQ(Pauses(), 1);
    notifications->Broadcast(32787, Setting::ConsoleDisplayState, 1);
    EXPECT_FALSE(Suspended());
    EXPECT_EQ(Resumes(), 1);
}

TEST_F(PowerHandlerTest, SystemCallbackThreadSuspendsAtOnceAndThePageLater)
{
    auto handler = MakeHandler(true);
    QThread* system = QThread::create([this] { notifications->SuspendResume(4); });
    system->start();
    ASSERT_TRUE(WaitFor([&] { return system->isFinished(); }));
    delete system;
    EXPECT_TRUE(Suspended());
    EXPECT_TRUE(WaitFor([&] { return Pauses() == 1; }));

    system = QThread::create([this] { notifications->SuspendResume(18); });
    system->start();
    ASSERT_TRUE(WaitFor([&] { return system->isFinished(); }));
    delete system;
    EXPECT_FALSE(Suspended());
    EXPECT_TRUE(WaitFor([&] { return Resumes() == 1; }));
}

TEST_F(PowerHandlerTest, NoNotificationReachesAGoneHandler)
{
    auto handler = MakeHandler(true);
    handler.reset();
    WinPowerHandler::OnConnectedStandby(nullptr, 4, nullptr);
    EXPECT_FALSE(Suspended());
}

TEST(PowerHandlerWithoutBus, RegistersNothing)
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumora-test-bus");
    LogCapture log;
    WinPowerHandler handler(nullptr);
    EXPECT_FALSE(handler.RegisterNotifications());
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to Register for suspend/resume notifications!")));
}

} // namespace

namespace {

TEST(PowerHandlerWithEngine, TheHardwareSleepsOnTheDataEngineWorker)
{
    QTemporaryDir program;
    DataEngineController::SetApplicationFolder(program.path());
    DataEngineController::CreateInstance();
    QThread* hardwareThread = nullptr;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        KorvoHardware::CreateInstance(true);
        hardwareThread = QThread::currentThread();
    }));
    WinPowerHandler handler(nullptr);
    auto source = std::make_unique<SimulatedPowerNotifications>();
    SimulatedPowerNotifications* notifications = source.get();
    handler.SetNotifications(std::move(source));
    ASSERT_TRUE(handler.RegisterNotifications());

    notifications->Broadcast(4);
    bool suspended = false;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(),
                      [&] { suspended = KorvoHardware::GetInstance()->IsSuspended(); }));
    EXPECT_TRUE(suspended);
    EXPECT_EQ(hardwareThread, DataEngineController::GetWorker()->Thread());
    notifications->Broadcast(18);
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        suspended = KorvoHardware::GetInstance()->IsSuspended();
        KorvoHardware::DestroyInstance();
    }));
    EXPECT_FALSE(suspended);
    DataEngineController::DestroyInstance();
}

} // namespace
