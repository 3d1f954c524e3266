#pragma once

#include "platform/power/IPowerNotifications.h"

#include <QEvent>
#include <QMutex>
#include <QObject>

#include <memory>

class WebView;
class QWidget;

// Carries a sleep (0) or wake (1) to the GUI thread, for the page side of the power handler.
class PowerSyncEvent : public QEvent
{
public:
    static QEvent::Type Type();
    explicit PowerSyncEvent(int state) : QEvent(Type()), mState(state) {}
    int State() const { return mState; }

private:
    int mState;
};

// Follows the computer's sleep and wake: suspends and resumes the hardware root and the camera,
// and tells the page ("app.onPause();", "app.onResume();"). Each side does its work once per sleep.
class WinPowerHandler : public QObject
{
    Q_OBJECT
public:
    explicit WinPowerHandler(QWidget* window);
    ~WinPowerHandler() override;

    // The page that hears of sleep and wake; set once the window's web view exists.
    void SetWebView(WebView* view) { mWebView = view; }
    // The notification source; the system's unless a test gives one before registering.
    void SetNotifications(std::unique_ptr<IPowerNotifications> notifications);
    bool RegisterNotifications();

    bool HandlePowerBroadcast(const PowerBroadcast& broadcast);
    // The system's suspend/resume callback, on a thread of the system.
    static unsigned long OnConnectedStandby(void* context, unsigned long type, void* setting);

    void SuspendEngine();
    void ResumeEngine();
    void SuspendGui();
    void ResumeGui();

protected:
    bool event(QEvent* event) override;

private:
    // On the data-engine worker when there is one, else at once.
    void RunOnEngine(void (WinPowerHandler::*method)());
    void SuspendHardware();
    void ResumeHardware();

    QWidget* mWindow;            // not owned
    WebView* mWebView = nullptr; // not owned
    bool engineAsleep = false;
    bool guiAsleep = false;
    bool suspendCallbackRegistered = false;
    int cameraIndexBeforeSleep = -1;
    QMutex mEngineLock;
    QMutex mGuiLock;
    std::unique_ptr<IPowerNotifications> mNotifications;
};
