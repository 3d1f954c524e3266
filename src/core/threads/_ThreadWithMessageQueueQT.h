#pragma once

#include "core/threads/TsanAnnotations.h"
#include "core/threads/ZCallback.h"

#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>

// A QEvent that carries one work callback (type 1001) or the last callback before the loop ends (1002).
// The poster releases the whole event to ThreadSanitizer before posting; whoever runs it (event())
// or destroys it unrun acquires it first, as Qt's queue orders them out of TSan's sight.
class CallbackEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(1001);
    explicit CallbackEvent(ZCallback work, QEvent::Type type = kType) : QEvent(type), mWork(std::move(work))
    {
    }
    ~CallbackEvent() override { ZTsan::AcquireFrom(this); }
    ZCallback& Work() { return mWork; }

private:
    ZCallback mWork;
};

class QuitCallbackEvent : public CallbackEvent
{
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(1002);
    explicit QuitCallbackEvent(ZCallback last) : CallbackEvent(std::move(last), kType) {}
    ~QuitCallbackEvent() override { ZTsan::AcquireFrom(this); }
};

// Runs callbacks that any thread posts, one after another in posting order, on one thread: either
// a thread of its own (Start) or an existing thread whose event loop someone else runs (AttachToThread).
// A process-wide registry maps each thread to its queue.
class _ThreadWithMessageQueueQT : public QObject
{
    Q_OBJECT
public:
    _ThreadWithMessageQueueQT();
    ~_ThreadWithMessageQueueQT() override;

    void Start(QThread::Priority priority = QThread::InheritPriority);
    void AttachToThread(QThread* thread);
    void PostWork(ZCallback work);
    void Quit(ZCallback last);

    // The owner is about to end the thread itself: from now on new work is dropped.
    void SetQuitting() { mQuitting.store(true); }
    bool IsQuitting() const { return mQuitting.load(); }
    QThread* Thread() const { return mThread; }

    static _ThreadWithMessageQueueQT* GetCurrentThreadQueue();
    // Posts to the queue only while it is still registered, so a queue destroyed meanwhile is never
    // touched. Returns false (and destroys the work unrun) when it is gone.
    static bool PostWorkIfAlive(_ThreadWithMessageQueueQT* queue, ZCallback work);

protected:
    bool event(QEvent* e) override;

private:
    void Register();
    // Posts the work, or leaves it in the holder when the queue refuses it.
    bool Enqueue(ZCallback& work);
    void Post(CallbackEvent* event);
    static void RunGuarded(ZCallback& work);

    std::atomic<bool> mQuitting{false};
    QThread* mThread = nullptr; // owned unless attached
    bool mAttached = false;
};
