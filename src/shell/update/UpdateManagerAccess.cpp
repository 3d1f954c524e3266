#include "shell/update/UpdateManagerAccess.h"

#include "core/events/ZDelegate.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

IUpdateManagerAccess::Revision Parts(const VersionNumber& version)
{
    return {version.major, version.minor, version.build, version.revision};
}

} // namespace

UpdateManagerAccess::UpdateManagerAccess(ZUpdateManager& manager) : mManager(manager)
{
    mManager.StateChanged().AddHandler(MakeDelegate(this, &UpdateManagerAccess::OnStateChanged));
    mManager.DownloadProgress().AddHandler(MakeDelegate(this, &UpdateManagerAccess::OnDownloadProgress));
}

UpdateManagerAccess::~UpdateManagerAccess()
{
    mManager.StateChanged().RemoveHandler(MakeDelegate(this, &UpdateManagerAccess::OnStateChanged));
    mManager.DownloadProgress().RemoveHandler(MakeDelegate(this, &UpdateManagerAccess::OnDownloadProgress));
}

int32_t UpdateManagerAccess::GetState() const
{
    return mManager.GetState();
}

IUpdateManagerAccess::Revision UpdateManagerAccess::GetAvailableRevision() const
{
    return Parts(mManager.GetAvailableRevision());
}

IUpdateManagerAccess::Revision UpdateManagerAccess::GetCurrentRevision() const
{
    return Parts(mManager.GetRunningVersion());
}

void UpdateManagerAccess::CheckForUpdates()
{
    mManager.CheckForUpdates();
}

void UpdateManagerAccess::DownloadUpdate()
{
    mManager.DownloadUpdate();
}

void UpdateManagerAccess::CancelDownload()
{
    mManager.CancelDownload();
}

void UpdateManagerAccess::InstallUpdate(const QString& fileToOpen)
{
    mManager.InstallUpdate(fileToOpen);
}

void UpdateManagerAccess::AddListener(Listener* listener)
{
    QMutexLocker locker(&mLock);
    mListeners.push_back(listener);
}

void UpdateManagerAccess::RemoveListener(Listener* listener)
{
    QMutexLocker locker(&mLock);
    mListeners.erase(std::remove(mListeners.begin(), mListeners.end(), listener), mListeners.end());
}

template <typename Call> void UpdateManagerAccess::Notify(Call&& call)
{
    QMutexLocker locker(&mLock);
    // A listener may remove itself or another one from inside its call.
    const std::vector<Listener*> snapshot = mListeners;
    for (Listener* listener : snapshot) {
        if (std::find(mListeners.begin(), mListeners.end(), listener) != mListeners.end()) {
            call(*listener);
        }
    }
}

void UpdateManagerAccess::OnStateChanged(ZUpdateManager&, SoftwareUpdateState::Enum state)
{
    Notify([state](Listener& listener) { listener.OnUpdateStateChanged(state); });
}

void UpdateManagerAccess::OnDownloadProgress(const DownloadProgressEventArgs& args)
{
    Notify([&args](Listener& listener) { listener.OnDownloadProgress(args.mReceived, args.mTotal); });
}
