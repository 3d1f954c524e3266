#pragma once

#include "core/threads/ZTimer.h"
#include "viewmodels/ViewModelBase.h"
#include "viewmodels/update/IUpdateManagerAccess.h"

#include <atomic>

// The page's software-update panel: forwards its commands to the update manager and reports the
// manager's state and download progress as page events. Its listener calls may come on another thread.
class UpdateManagerViewModel : public ViewModelBase, public IUpdateManagerAccess::Listener
{
public:
    explicit UpdateManagerViewModel(const QUuid& viewModelId);
    ~UpdateManagerViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    // Never saved: the panel is made again by the page.
    void SaveToXml(QDomElement&) override {}
    void LoadFromXml(const QDomElement&) override {}

    void OnUpdateStateChanged(int32_t state) override;
    void OnDownloadProgress(int64_t bytesReceived, int64_t bytesTotal) override;

    // The "StateChanged" text for that state and revisions.
    static QString StateText(int32_t state, const IUpdateManagerAccess::Revision& current,
                             const IUpdateManagerAccess::Revision& update);

private:
    void OnStateChangedTimerElapsed(ZTimer& timer, ZTimerElapsedEventArgs& args);

    ZTimer mStateTimer{1};
    std::atomic<bool> mIsAutoCheckForUpdates{false};
    IUpdateManagerAccess* mManager; // not owned; null without an update manager
};
