#include "experimentfile/qrvhandler/QRVSystemShutdown.h"

#include "core/threads/ZCallbacks.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "experimentfile/qrvhandler/IQRVHandlerServices.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>

namespace {

// The sequence's worker and handler are made by the first request and live on; the lock keeps two
// requests at once from both starting it.
struct ShutdownState
{
    QMutex lock;
    _ThreadWithMessageQueueQT* worker = nullptr; // owned
    QRVSystemShutdown* handler = nullptr;        // owned
    std::atomic<bool> finished{false};
};

ShutdownState& State()
{
    static ShutdownState state;
    return state;
}

} // namespace

bool QRVSystemShutdown::Initiate()
{
    ShutdownState& state = State();
    QMutexLocker locker(&state.lock);
    if (state.worker != nullptr) {
        return false;
    }
    state.handler = new QRVSystemShutdown;
    state.worker = new _ThreadWithMessageQueueQT;
    state.worker->Start(QThread::InheritPriority);
    state.worker->PostWork(
        ZCallback(new ZCallback0<QRVSystemShutdown>(state.handler, &QRVSystemShutdown::BeginSystemShutdown)));
    return true;
}

bool QRVSystemShutdown::Finished()
{
    return State().finished.load();
}

void QRVSystemShutdown::ResetForTests()
{
    ShutdownState& state = State();
    QMutexLocker locker(&state.lock);
    if (state.worker != nullptr) {
        state.worker->SetQuitting();
        state.worker->Thread()->quit();
        state.worker->Thread()->wait();
        delete state.worker;
        state.worker = nullptr;
    }
    delete state.handler;
    state.handler = nullptr;
    state.finished.store(false);
}

void QRVSystemShutdown::BeginSystemShutdown()
{
    IQRVHandlerServices* services = GetQRVHandlerServices();
    if (services == nullptr) {
        qWarning().noquote() << "QRVHandler: no shell services registered; the engine is not shut down";
        return;
    }
    services->StopDispatcher(
        ZCallback(new ZCallback0<QRVSystemShutdown>(this, &QRVSystemShutdown::OnDispatcherStopped)));
}

void QRVSystemShutdown::OnDispatcherStopped()
{
    // The last step runs from a timer of its own, after the dispatcher's timer handler has returned.
    mShutdownTimer = std::make_unique<ZTimer>(0);
    mShutdownTimer->AddHandler(MakeDelegate(this, &QRVSystemShutdown::FinishSystemShutdown));
    mShutdownTimer->SetInterval(1);
    mShutdownTimer->Start();
}

void QRVSystemShutdown::FinishSystemShutdown(ZTimer& sender, ZTimerElapsedEventArgs&)
{
    sender.Stop();
    sender.RemoveHandler(MakeDelegate(this, &QRVSystemShutdown::FinishSystemShutdown));
    if (IQRVHandlerServices* services = GetQRVHandlerServices()) {
        services->DestroyDataEngineController();
        services->DestroyDispatcher();
    }
    ShutdownState& state = State();
    QMutexLocker locker(&state.lock);
    if (state.worker != nullptr) {
        state.worker->SetQuitting();
        state.worker->Thread()->quit();
    }
    state.finished.store(true);
}
