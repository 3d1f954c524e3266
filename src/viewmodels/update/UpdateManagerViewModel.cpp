/*
 * Connects the page's update panel with the registered update manager: numbered requests become
 * manager calls, and the manager's listener calls go back to the page as events with a text
 * payload. The manager is fetched once, in the constructor, so it must be registered before a
 * panel is made. Without one, a timer reports the idle state instead. State texts of every panel
 * take the auto-check flag from the newest one, through a global pointer guarded by a lock.
 */
#include "viewmodels/update/UpdateManagerViewModel.h"

#include "core/events/ZDelegate.h"
#include "core/page/JavascriptText.h"
#include "core/requests/RequestParams.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QVariant>

namespace {

constexpr int32_t kUpdateManagerViewModelType = 9;
constexpr int32_t kIdleState = 1;
constexpr int kNoManagerStateDelayMs = 1500;

// The most recently made panel; its flag goes into every state text. Guarded, as the manager's
// events read it on their own thread.
QMutex gCurrentLock;
UpdateManagerViewModel* gCurrentUpdateManagerViewModel = nullptr;

QString RevisionText(const IUpdateManagerAccess::Revision& revision)
{
    return QStringLiteral("%1.%2.%3.%4").arg(revision[0]).arg(revision[1]).arg(revision[2]).arg(revision[3]);
}

// Read from the application object at each call, so a later change of the property shows in the
// next state text. Without an application, updates count as enabled.
bool SoftwareUpdatesDisabled()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && app->property("DisableSoftwareUpdates").toBool();
}

} // namespace

UpdateManagerViewModel::UpdateManagerViewModel(const QUuid& viewModelId)
    : ViewModelBase(viewModelId, kUpdateManagerViewModelType), mManager(IUpdateManagerAccess::Get())
{
    if (mManager != nullptr) {
        mManager->AddListener(this);
    } else {
        // With no manager nothing else would raise StateChanged, so the timer does it after 1500
        // ms.
        mStateTimer.AddHandler(MakeDelegate(this, &UpdateManagerViewModel::OnStateChangedTimerElapsed));
        mStateTimer.SetInterval(kNoManagerStateDelayMs);
        mStateTimer.Start();
    }
    QMutexLocker locker(&gCurrentLock);
    gCurrentUpdateManagerViewModel = this;
}

UpdateManagerViewModel::~UpdateManagerViewModel()
{
    // Waits for a listener call running on another thread; none starts afterwards.
    if (mManager != nullptr) {
        mManager->RemoveListener(this);
    }
    mStateTimer.Stop();
    // Taken only after RemoveListener: that call waits for a running listener call, which may
    // itself need this lock in StateText, so holding it earlier could deadlock.
    QMutexLocker locker(&gCurrentLock);
    // An older panel must not clear a newer one's entry. With A made before B, destroying A leaves
    // B current, and destroying B leaves none, even if A still lives.
    if (gCurrentUpdateManagerViewModel == this) {
        gCurrentUpdateManagerViewModel = nullptr;
    }
}

ViewModelBase* UpdateManagerViewModel::Make(const QUuid& viewModelId, int32_t)
{
    return new UpdateManagerViewModel(viewModelId);
}

// Every request gets the same positive answer, also an unknown function or one sent without a
// manager; results arrive later as events.
void UpdateManagerViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    const int32_t function = ViewModelInt(params, "Function");
    switch (function) {
    case 0:
        break;
    case 1:
        // Stored before the check starts, because state events raised by it already read the flag.
        mIsAutoCheckForUpdates.store(RequestParams::Bool(params, "IsAutoCheckForUpdates"));
        if (mManager != nullptr) {
            mManager->CheckForUpdates();
        }
        break;
    case 2:
        if (mManager != nullptr) {
            mManager->DownloadUpdate();
        }
        break;
    case 3:
        if (mManager != nullptr) {
            mManager->CancelDownload();
        }
        break;
    case 4:
        if (mManager != nullptr) {
            mManager->InstallUpdate(QString());
        }
        break;
    default:
        qDebug().noquote()
            << QStringLiteral("UpdateManagerViewModel::HandleRequest Undefined function %1").arg(function);
        break;
    }
    response.result = JsonValue{{"ReturnValue", true}};
}

QString UpdateManagerViewModel::StateText(int32_t state, const IUpdateManagerAccess::Revision& current,
                                          const IUpdateManagerAccess::Revision& update)
{
    // The lock covers only the flag, and also keeps the panel from being destroyed while it is
    // read.
    bool autoCheck = false;
    {
        QMutexLocker locker(&gCurrentLock);
        if (gCurrentUpdateManagerViewModel != nullptr) {
            autoCheck = gCurrentUpdateManagerViewModel->mIsAutoCheckForUpdates.load();
        }
    }
    return QStringLiteral("State:%1,CurrentRevision:'%2',UpdateRevision:'%3',AutoCheckForUpdatesComplete:%4,"
                          "DisableSoftwareUpdates:%5")
        .arg(JsNumber(state), JsEscape(RevisionText(current)), JsEscape(RevisionText(update)),
             autoCheck ? QStringLiteral("1") : QStringLiteral("0"),
             SoftwareUpdatesDisabled() ? QStringLiteral("true") : QStringLiteral("false"));
}

// Only the manager calls this, after the constructor registered the listener, so mManager is not
// null here.
void UpdateManagerViewModel::OnUpdateStateChanged(int32_t state)
{
    RaiseViewModelEvent(QStringLiteral("StateChanged"),
                        StateText(state, mManager->GetCurrentRevision(), mManager->GetAvailableRevision()));
}

void UpdateManagerViewModel::OnDownloadProgress(int64_t bytesReceived, int64_t bytesTotal)
{
    RaiseViewModelEvent(QStringLiteral("DownloadProgress"),
                        QStringLiteral("BytesReceived:%1,BytesTotal:%2")
                            .arg(QString::number(bytesReceived), QString::number(bytesTotal)));
}

void UpdateManagerViewModel::OnStateChangedTimerElapsed(ZTimer&, ZTimerElapsedEventArgs&)
{
    // The empty braces give zeroed revisions, so both appear as 0.0.0.0.
    const QString text = StateText(kIdleState, {}, {});
    qDebug().noquote() << QStringLiteral("UpdateManagerViewModel::OnStateChangedTimerElapsed") + text;
    RaiseViewModelEvent(QStringLiteral("StateChanged"), text);
}
