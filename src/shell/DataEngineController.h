#pragma once

#include "core/engine/IDataEngineController.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/threads/ZCallback.h"
#include "data/api/IRepository.h"

#include <QList>
#include <QMutex>
#include <QUuid>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class PlatformServices;
class _ThreadWithMessageQueueQT;

// Owns the data-engine worker and the order in which the engine's singletons (hardware bridge,
// repository, calculation manager, namespace factory, experiment control) are created, reset and
// destroyed on it; turns repository and data-source changes into page events.
class DataEngineController : public ZEventHandlerHost, public IDataEngineController
{
public:
    // GUI thread: makes the controller and starts its worker; a second call does nothing.
    static void CreateInstance();
    // Tears the engine down on the worker, ends the worker and deletes the controller; waits
    // without a time limit, serving the calling thread's queue meanwhile when it has one.
    static void DestroyInstance();
    static DataEngineController* GetInstance();
    // The folder the resource paths are taken from; the program's folder unless a test sets one.
    static void SetApplicationFolder(const QString& folder);

    static _ThreadWithMessageQueueQT* GetWorker();
    static bool IsEngineStarted();
    static void PostWork(ZCallback work);
    static void PostResetSubsystems();
    // On the data-engine worker.
    static void ResetSubsystemsNow();
    static bool StartDeferred();
    static bool IsRemovedDataSource(const QUuid& euid);

    // Whether "datasheets.xml" lies in the datasheet folder.
    bool DataSheetsFilePresent();

    // Page events of the repository and its sources (data-engine worker).
    void OnDataSourceAdded(ZData::IRepository& repository, ZData::ZDataSourceEventArgs& args);
    void OnDataSourceDeleted(ZData::IRepository& repository, ZData::ZDataSourceDeletedEventArgs& args);
    void OnSourceNameChanged(ZData::IDataSource& source, ZData::ZNameChangedEventArgs& args);
    void OnSourceChanged(ZData::IDataSource& source);
    void OnUnitChanged(ZData::IDataSource& source, ZData::ZUnitChangedEventArgs& args);

    // IDataEngineController
    _ThreadWithMessageQueueQT* GetWorkerQueue() override { return mWorker.get(); }
    bool EngineStarted() override { return mEngineStarted.load(); }
    void PostEngineWork(ZCallback work) override;
    void PostReset() override;
    void ResetNow() override { ResetSubsystems(); }
    bool StartEngineNow() override;
    void RequestPolling() override;
    bool WasRemoved(const QUuid& euid) override { return mRemovedDataSources.contains(euid); }

private:
    DataEngineController() = default;
    ~DataEngineController() override;

    void Start();
    void StartEngine();
    void ResetSubsystems();
    void ShutdownEngine();
    void SubscribeToRepository();
    void Post(void (DataEngineController::*method)());
    void RaisePageEvent(const QString& eventName, const QString& parameters);
    // Waits until done() holds; a thread with a queue keeps serving it, so a worker that waits for
    // this thread meanwhile is answered.
    void WaitServingQueue(const std::function<bool()>& done, QMutex* lock, const char* what);

    std::unique_ptr<PlatformServices> mPlatformServices; // from Start until the worker has ended
    std::unique_ptr<_ThreadWithMessageQueueQT> mWorker;  // null before Start and after the teardown
    bool mLanguageChosen = false;   // a stored locale choice named the language (set by Start)
    bool mPollingRequested = false; // the page asked for polling (data-engine worker only)
    std::atomic<bool> mEngineStarted{false};
    QList<QUuid> mRemovedDataSources;
    QWaitCondition mTeardownDone;
    QMutex mLock;
    bool mTeardownFinished = false; // guarded by mLock
};
