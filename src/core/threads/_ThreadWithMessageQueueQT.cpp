#include "core/threads/_ThreadWithMessageQueueQT.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <exception>
#include <map>

namespace {

struct Registry
{
    QMutex lock;
    std::map<QThread*, _ThreadWithMessageQueueQT*> queues;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry; // never destroyed: queues may die during static teardown
    return *registry;
}

void LogNotStarted()
{
    qWarning().noquote() << "WinThreadWithMessageQueue::PostWork: Error, thread not started";
}

} // namespace

_ThreadWithMessageQueueQT::_ThreadWithMessageQueueQT() = default;

_ThreadWithMessageQueueQT::~_ThreadWithMessageQueueQT()
{
    {
        Registry& r = TheRegistry();
        QMutexLocker locker(&r.lock);
        auto it = r.queues.find(mThread);
        if (it != r.queues.end() && it->second == this) {
            r.queues.erase(it);
        }
    }
    if (mThread != nullptr && !mAttached) {
        if (mThread->isRunning()) {
            mThread->quit();
            mThread->wait();
        }
        delete mThread;
        mThread = nullptr;
    }
    // Events still queued for this object are discarded by QObject; their callbacks die unrun.
}

void _ThreadWithMessageQueueQT::Register()
{
    Registry& r = TheRegistry();
    QMutexLocker locker(&r.lock);
    r.queues[mThread] = this;
}

void _ThreadWithMessageQueueQT::Start(QThread::Priority priority)
{
    if (mThread != nullptr) {
        qWarning().noquote() << "_ThreadWithMessageQueueQT::Start: thread already started";
        return;
    }
    mQuitting.store(false);
    mThread = new QThread;
    moveToThread(mThread);
    Register();
    mThread->start(priority);
}

void _ThreadWithMessageQueueQT::AttachToThread(QThread* thread)
{
    if (mThread != nullptr || thread == nullptr) {
        return;
    }
    mAttached = true;
    mThread = thread;
    moveToThread(thread);
    Register();
}

void _ThreadWithMessageQueueQT::PostWork(ZCallback work)
{
    Enqueue(work);
}

bool _ThreadWithMessageQueueQT::Enqueue(ZCallback& work)
{
    if (mThread == nullptr) {
        LogNotStarted();
        return false;
    }
    if (mQuitting.load()) {
        return false;
    }
    Post(new CallbackEvent(std::move(work)));
    return true;
}

void _ThreadWithMessageQueueQT::Post(CallbackEvent* event)
{
    ZTsan::ReleaseTo(event);
    QCoreApplication::postEvent(this, event, Qt::NormalEventPriority);
}

void _ThreadWithMessageQueueQT::Quit(ZCallback last)
{
    if (mThread == nullptr) {
        LogNotStarted();
        return;
    }
    auto* event = new QuitCallbackEvent(std::move(last));
    mQuitting.store(true);
    Post(event);
}

_ThreadWithMessageQueueQT* _ThreadWithMessageQueueQT::GetCurrentThreadQueue()
{
    Registry& r = TheRegistry();
    QMutexLocker locker(&r.lock);
    auto it = r.queues.find(QThread::currentThread());
    return it != r.queues.end() ? it->second : nullptr;
}

bool _ThreadWithMessageQueueQT::PostWorkIfAlive(_ThreadWithMessageQueueQT* queue, ZCallback work)
{
    Registry& r = TheRegistry();
    QMutexLocker locker(&r.lock);
    for (const auto& entry : r.queues) {
        if (entry.second == queue) {
            // Under the registry lock the queue cannot be destroyed while we post. Work that is
            // refused is destroyed after the lock is released, as it may run arbitrary code.
            return queue->Enqueue(work);
        }
    }
    return false;
}

void _ThreadWithMessageQueueQT::RunGuarded(ZCallback& work)
{
    // Nothing may escape into Qt's event dispatch: the thread keeps serving its queue.
    try {
        work.Invoke();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Exception caught:" << e.what();
    } catch (...) {
        qWarning().noquote() << "Exception caught:"
                             << "unknown exception";
    }
}

bool _ThreadWithMessageQueueQT::event(QEvent* e)
{
    ZTsan::AcquireFrom(e);
    if (e->type() == CallbackEvent::kType) {
        RunGuarded(static_cast<CallbackEvent*>(e)->Work());
        return true;
    }
    if (e->type() == QuitCallbackEvent::kType) {
        RunGuarded(static_cast<QuitCallbackEvent*>(e)->Work());
        if (mThread != nullptr) {
            mThread->exit(0);
        }
        return true;
    }
    return QObject::event(e);
}
