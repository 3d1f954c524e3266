#include "shell/WinPowerHandler.h"

#include "drivers/camera/CameraManager.h"
#include "core/threads/TsanAnnotations.h"
#include "core/threads/ZCallbacks.h"
#include "hardware/KorvoHardware.h"
#include "shell/DataEngineController.h"
#include "shell/WebView.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>
#include <QTime>
#include <QWidget>

namespace {

QMutex gCurrentLock;
WinPowerHandler* gCurrent = nullptr; // the handler the system's callback reaches; guarded by gCurrentLock

// Sets the flag to the wanted state under its lock; false when it was already there.
bool Change(QMutex& lock, bool& flag, bool asleep)
{
    QMutexLocker locker(&lock);
    if (flag == asleep) {
        return false;
    }
    flag = asleep;
    return true;
}

QString Now()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

// Hands the GUI half of a power change to the handler's thread.
void PostPowerSync(WinPowerHandler* handler, int state)
{
    auto* event = new PowerSyncEvent(state);
    ZTsan::ReleaseTo(event);
    QCoreApplication::postEvent(handler, event);
}

} // namespace

QEvent::Type PowerSyncEvent::Type()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

WinPowerHandler::WinPowerHandler(QWidget* window) : QObject(nullptr), mWindow(window)
{
    QMutexLocker locker(&gCurrentLock);
    gCurrent = this;
}

WinPowerHandler::~WinPowerHandler()
{
    // First silence the sources, then forget this handler, so no late notification reaches it.
    mNotifications.reset();
    QMutexLocker locker(&gCurrentLock);
    if (gCurrent == this) {
        gCurrent = nullptr;
    }
}

void WinPowerHandler::SetNotifications(std::unique_ptr<IPowerNotifications> notifications)
{
    mNotifications = std::move(notifications);
}

bool WinPowerHandler::RegisterNotifications()
{
    if (!mNotifications) {
        mNotifications = CreateSystemPowerNotifications();
    }
    bool registered = false;
    if (mNotifications->RegisterSuspendResumeCallback(
            [](int type) { OnConnectedStandby(nullptr, static_cast<unsigned long>(type), nullptr); })) {
        qDebug() << "Registered Power Notifications (Windows 8)";
        suspendCallbackRegistered = true;
        registered = true;
    }
    if (mNotifications->RegisterPowerBroadcasts(
            [this](const PowerBroadcast& b) { HandlePowerBroadcast(b); })) {
        qDebug() << "Registered for Power Notifications (Windows 7)";
        return true;
    }
    qDebug() << "Failed to Register for suspend/resume notifications!";
    return registered;
}

bool WinPowerHandler::HandlePowerBroadcast(const PowerBroadcast& broadcast)
{
    switch (broadcast.eventCode) {
    case 0:
        qDebug() << "APM Query Suspend";
        break;
    case 4:
        qDebug() << "APM Suspend";
        SuspendEngine();
        SuspendGui();
        break;
    case 7:
        qDebug() << "APM Resume via user key";
        break;
    case 10:
        qDebug() << "APM Power Status Change";
        break;
    case 18:
        qDebug() << "APM Resume Automatic";
        ResumeEngine();
        ResumeGui();
        break;
    case 32787:
        if (broadcast.setting == PowerBroadcast::Setting::ConsoleDisplayState) {
            const int v = broadcast.value;
            qDebug() << "Console Display " << (v == 1 ? "on" : v == 2 ? "Dimmed" : "off");
            if (v == 0) {
                if (suspendCallbackRegistered) {
                    ResumeEngine();
                    ResumeGui();
                } else {
                    SuspendEngine();
                    SuspendGui();
                }
            } else if (v == 1) {
                ResumeEngine();
                ResumeGui();
            }
        } else if (broadcast.setting == PowerBroadcast::Setting::MonitorPowerOn) {
            qDebug() << "Monitor Power " << (broadcast.value == 1 ? "on" : "off");
        }
        break;
    default:
        qDebug() << "Power Settings Event";
        break;
    }
    return true;
}

unsigned long WinPowerHandler::OnConnectedStandby(void*, unsigned long type, void*)
{
    // The handler stays registered while it runs; its destructor waits for this lock.
    QMutexLocker locker(&gCurrentLock);
    WinPowerHandler* handler = gCurrent;
    if (handler == nullptr) {
        return 0;
    }
    switch (type) {
    case 4:
        qDebug().noquote() << "Connected Standby: Suspend ";
        handler->SuspendEngine();
        PostPowerSync(handler, 0);
        break;
    case 7:
    case 18:
        qDebug().noquote() << (type == 7 ? "Connected Standby: Resume "
                                         : "Connected Standby: Resume via Keystroke  ");
        handler->ResumeEngine();
        PostPowerSync(handler, 1);
        break;
    default:
        qDebug().noquote() << "Connected Standby: Unknown Request ";
        break;
    }
    return 0;
}

bool WinPowerHandler::event(QEvent* event)
{
    ZTsan::AcquireFrom(event);
    if (event->type() == PowerSyncEvent::Type()) {
        if (static_cast<PowerSyncEvent*>(event)->State() == 0) {
            SuspendGui();
        } else {
            ResumeGui();
        }
    }
    return true;
}

void WinPowerHandler::SuspendEngine()
{
    if (!Change(mEngineLock, engineAsleep, true)) {
        return;
    }
    qDebug().noquote() << QStringLiteral("%1 Lumora going to sleep").arg(Now());
    RunOnEngine(&WinPowerHandler::SuspendHardware);
    CameraManager* cameras = CameraManager::GetInstance();
    cameraIndexBeforeSleep = cameras->getSelectedCameraIndex();
    if (cameraIndexBeforeSleep >= 0) {
        cameras->stopCamera();
        cameras->deinitialize();
    }
    qDebug() << "Lumora is asleep";
}

void WinPowerHandler::ResumeEngine()
{
    if (!Change(mEngineLock, engineAsleep, false)) {
        return;
    }
    qDebug().noquote() << QStringLiteral("%1 Lumora resuming from Sleep").arg(Now());
    RunOnEngine(&WinPowerHandler::ResumeHardware);
    if (cameraIndexBeforeSleep != -1) {
        CameraManager::GetInstance()->initialize(cameraIndexBeforeSleep);
    }
    qDebug() << "Lumora resumed";
}

void WinPowerHandler::RunOnEngine(void (WinPowerHandler::*method)())
{
    // The hardware root and its timers live on the data-engine worker, and the teardown deletes it
    // there: its sleep and wake run there too, in order with the engine's other work.
    if (DataEngineController::GetWorker() != nullptr) {
        DataEngineController::PostWork(ZCallback(new ZCallback0<WinPowerHandler>(this, method)));
    } else {
        (this->*method)();
    }
}

void WinPowerHandler::SuspendHardware()
{
    if (KorvoHardware* root = KorvoHardware::GetInstance()) {
        root->Suspend();
    }
}

void WinPowerHandler::ResumeHardware()
{
    if (KorvoHardware* root = KorvoHardware::GetInstance()) {
        root->Resume();
    }
}

void WinPowerHandler::SuspendGui()
{
    if (!Change(mGuiLock, guiAsleep, true)) {
        return;
    }
    qDebug().noquote() << QStringLiteral("%1 Lumora GUI going to sleep").arg(Now());
    if (mWebView != nullptr) {
        mWebView->eval(QStringLiteral("app.onPause();"));
    }
    qDebug() << "Lumora GUI is asleep";
}

void WinPowerHandler::ResumeGui()
{
    if (!Change(mGuiLock, guiAsleep, false)) {
        return;
    }
    qDebug().noquote() << QStringLiteral("%1 Lumora resuming GUI from sleep").arg(Now());
    if (mWebView != nullptr) {
        mWebView->eval(QStringLiteral("app.onResume();"));
    }
    qDebug() << "Lumora resumed GUI from sleep";
    if (mWebView != nullptr) {
        mWebView->resize(mWebView->width() + 1, mWebView->height() + 1);
    }
}
