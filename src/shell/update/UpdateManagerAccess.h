#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "shell/update/ZUpdateManager.h"
#include "viewmodels/update/IUpdateManagerAccess.h"

#include <QRecursiveMutex>

#include <vector>

// The update manager behind the panel's interface: hands the manager's events to the listeners under
// one lock, so that removing a listener waits for a call in progress on another thread.
class UpdateManagerAccess : public IUpdateManagerAccess, public ZEventHandlerHost
{
public:
    explicit UpdateManagerAccess(ZUpdateManager& manager);
    ~UpdateManagerAccess() override;

    int32_t GetState() const override;
    Revision GetAvailableRevision() const override;
    Revision GetCurrentRevision() const override;
    void CheckForUpdates() override;
    void DownloadUpdate() override;
    void CancelDownload() override;
    void InstallUpdate(const QString& fileToOpen) override;
    void AddListener(Listener* listener) override;
    void RemoveListener(Listener* listener) override;

private:
    void OnStateChanged(ZUpdateManager& manager, SoftwareUpdateState::Enum state);
    void OnDownloadProgress(const DownloadProgressEventArgs& args);
    template <typename Call> void Notify(Call&& call);

    ZUpdateManager& mManager;
    QRecursiveMutex mLock;
    std::vector<Listener*> mListeners; // not owned
};
