#pragma once

#include <QString>

#include <array>
#include <cstdint>

// The application's update manager as the update panel sees it. The shell, which owns the manager,
// registers its implementation at start-up; without one the program has no update manager.
class IUpdateManagerAccess
{
public:
    using Revision = std::array<int32_t, 4>;

    // Told of the manager's state changes and download progress, on the thread that raises them.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void OnUpdateStateChanged(int32_t state) = 0;
        virtual void OnDownloadProgress(int64_t bytesReceived, int64_t bytesTotal) = 0;
    };

    virtual ~IUpdateManagerAccess() = default;

    virtual int32_t GetState() const = 0;
    virtual Revision GetAvailableRevision() const = 0;
    virtual Revision GetCurrentRevision() const = 0;
    virtual void CheckForUpdates() = 0;
    virtual void DownloadUpdate() = 0;
    virtual void CancelDownload() = 0;
    virtual void InstallUpdate(const QString& fileToOpen) = 0;
    virtual void AddListener(Listener* listener) = 0;
    // Once this returns, the listener is not called again, also from another thread.
    virtual void RemoveListener(Listener* listener) = 0;

    // The registered access (not owned); null when there is no update manager.
    static IUpdateManagerAccess* Get();
    static void Register(IUpdateManagerAccess* access);
};
