#include "shell/ThreadDispatcher.h"

#include "core/threads/ZCallbacks.h"
#include "core/threads/ZStaticCallbacks.h"
#include "core/threads/ZThreadCompletionCallback.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "files/FileHandler.h"
#include "shell/TestManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <exception>
#include <optional>

namespace {

struct Route
{
    const char* name;
    int id;
    RequestFunction function; // null until the handler object's area plugs it in
};

// The handler objects the page can address.
const Route kRoutes[] = {
    {"CameraHandler", 1, nullptr},
    {"DataEngineHandler", 2, nullptr},
    {"FileHandler", 3, &FileHandler::HandleRequest},
    {"FileTransferHandler", 4, nullptr},
    {"FirmwareUpdaterHandler", 5, nullptr},
    {"LocaleHandler", 6, nullptr},
    {"SensorHandler", 7, nullptr},
    {"SensorSummaryHandler", 8, nullptr},
    {"ServerHandler", 9, nullptr},
    {"SignalGeneratorHandler", 10, nullptr},
    {"VentiqHandler", 11, nullptr},
    {"RovanAccessoryHandler", 12, nullptr},
    {"QRVHandler", 13, nullptr},
    {"UserHandler", 14, nullptr},
    {"ViewModelHandler", 15, nullptr},
    {"WorkbookHandler", 16, nullptr},
    {"TestHandler", 17, &TestManager::interface},
};

// These work on the engine's data or drive its hardware, and run one after another on its worker:
// the signal generator, the fan and the cart accessories walk the root's interfaces and drive their
// outputs, which the worker's polls add, read and delete.
bool RunsOnEngineWorker(int id)
{
    return id == 2 || id == 7 || id == 10 || id == 11 || id == 12 || id == 15 || id == 16;
}

std::atomic<ThreadDispatcher*> sInstance{nullptr};
std::atomic<EngineWorkerSource> sEngineWorkerSource{nullptr};

using HandlerWork = ZConstP1RefStaticCallback<JSONRPCRequest, ZCallbackOut1<HandlerArgs>>;

constexpr int kHoldReportMs = 5000;

// Pooled request functions running now, and holds taken or waiting; process-wide because work items
// outlive the dispatcher.
struct PooledGate
{
    void Enter()
    {
        QMutexLocker locker(&lock);
        while (holds > 0) {
            changed.wait(&lock);
        }
        ++running;
    }
    void Leave()
    {
        QMutexLocker locker(&lock);
        --running;
        changed.wakeAll();
    }

    QMutex lock;
    QWaitCondition changed;
    int running = 0;
    int holds = 0;
};

PooledGate& Gate()
{
    static PooledGate gate;
    return gate;
}

// Lets the pooled request function in only while no hold is taken, and out again however it ends.
class PooledGatePass
{
public:
    PooledGatePass() { Gate().Enter(); }
    ~PooledGatePass() { Gate().Leave(); }
    PooledGatePass(const PooledGatePass&) = delete;
    PooledGatePass& operator=(const PooledGatePass&) = delete;
};

} // namespace

// Requests are tracked under a ticket of their own, not the page's request id, so a duplicate or
// empty id cannot hide a request that still runs. A pooled worker is busy until its request
// function has returned (not merely answered), so a request never queues behind one that answered
// early and keeps working.
struct ThreadDispatcher::Pool
{
    struct InFlight
    {
        QString requestId;
        _ThreadWithMessageQueueQT* worker; // not owned
    };

    // The request function has returned, thrown or been dropped unrun: a pooled worker becomes
    // idle, and without an answer to come the request leaves the in-flight map.
    void Finished(quint64 ticket, _ThreadWithMessageQueueQT* pooled, bool unanswerable)
    {
        QMutexLocker locker(&lock);
        if (unanswerable) {
            inFlight.remove(ticket);
        }
        if (pooled != nullptr && busy.removeOne(pooled)) {
            idle.append(pooled);
        }
    }

    mutable QMutex lock;
    QList<_ThreadWithMessageQueueQT*> idle; // owned, oldest-idle first
    QList<_ThreadWithMessageQueueQT*> busy; // owned, running a request function
    QMap<quint64, InFlight> inFlight;       // ticket -> request awaiting its reply
    quint64 lastTicket = 0;
    ThreadDispatcher* owner = nullptr; // cleared when the dispatcher is destroyed
};

// Receives a reply on the GUI thread and settles its ticket. All copies share one answer state: when
// the last copy goes without a reply having been delivered (the request function returned without
// answering, or its reply could not be written), nobody can answer any more and the ticket is
// settled, so a stop still completes.
class ThreadDispatcher::Completion : public ICallbackWithOutput<HandlerArgs>
{
public:
    Completion(std::shared_ptr<Pool> pool, quint64 ticket)
        : mAnswer(std::make_shared<Answer>(std::move(pool), ticket))
    {
    }
    void Invoke(HandlerArgs reply) override
    {
        mAnswer->delivered.store(true);
        ThreadDispatcher* owner = nullptr;
        {
            QMutexLocker locker(&mAnswer->pool->lock);
            owner = mAnswer->pool->owner;
        }
        if (owner != nullptr) {
            owner->OnRequestCompleted(mAnswer->ticket, std::move(reply));
        }
    }
    Completion* Clone() const override { return new Completion(*this); }

private:
    struct Answer
    {
        Answer(std::shared_ptr<Pool> p, quint64 t) : pool(std::move(p)), ticket(t) {}
        ~Answer()
        {
            if (!delivered.load()) {
                QMutexLocker locker(&pool->lock);
                pool->inFlight.remove(ticket);
            }
        }
        std::shared_ptr<Pool> pool;
        quint64 ticket;
        std::atomic<bool> delivered{false};
    };
    std::shared_ptr<Answer> mAnswer;
};

// One request on its worker: runs the handler work, catches what it throws, and reports the end of
// the request function to the pool.
class ThreadDispatcher::Work : public ZStaticCallbackBase
{
public:
    Work(RequestFunction function, ZCallback handlerWork, std::shared_ptr<Pool> pool, quint64 ticket,
         _ThreadWithMessageQueueQT* pooled)
        : ZStaticCallbackBase(function), mHandlerWork(std::move(handlerWork)), mPool(std::move(pool)),
          mTicket(ticket), mPooled(pooled)
    {
    }
    ~Work() override
    {
        // A queue that refused or discarded the work: nobody will answer.
        if (!mRan) {
            mPool->Finished(mTicket, mPooled, true);
        }
    }
    void Invoke() override
    {
        mRan = true;
        bool threw = false;
        try {
            std::optional<PooledGatePass> pass;
            if (mPooled != nullptr) {
                pass.emplace();
            }
            mHandlerWork.Invoke();
        } catch (const std::exception& e) {
            qWarning().noquote() << "Exception caught:" << e.what();
            threw = true;
        } catch (...) {
            qWarning().noquote() << "Exception caught:"
                                 << "unknown exception";
            threw = true;
        }
        mPool->Finished(mTicket, mPooled, threw);
    }

private:
    ZCallback mHandlerWork;
    std::shared_ptr<Pool> mPool;
    quint64 mTicket;
    _ThreadWithMessageQueueQT* mPooled; // null on the data-engine worker
    bool mRan = false;
};

ThreadDispatcher::ThreadDispatcher()
    : mStopTimer(0), mPool(std::make_shared<Pool>()), mHomeThread(QThread::currentThread()),
      mHomeQueue(_ThreadWithMessageQueueQT::GetCurrentThreadQueue())
{
    for (const Route& route : kRoutes) {
        mObjectTable.insert(QString::fromLatin1(route.name), route.id);
        if (route.function != nullptr) {
            mFunctionTable.insert(route.id, route.function);
        }
    }
    mPool->owner = this;
}

ThreadDispatcher::~ThreadDispatcher()
{
    QList<_ThreadWithMessageQueueQT*> workers;
    {
        QMutexLocker locker(&mPool->lock);
        mPool->owner = nullptr;
        workers = mPool->idle + mPool->busy;
        mPool->idle.clear();
        mPool->busy.clear();
    }
    // Outside the lock: a busy worker reports its end to the pool before it can finish. A busy worker
    // may also answer once more and wait for this thread to take the reply, so this thread's queue is
    // served while it waits.
    _ThreadWithMessageQueueQT* ownQueue = _ThreadWithMessageQueueQT::GetCurrentThreadQueue();
    for (_ThreadWithMessageQueueQT* worker : workers) {
        worker->SetQuitting();
        QThread* thread = worker->Thread();
        thread->requestInterruption();
        thread->quit();
        QDeadlineTimer report(200);
        bool reported = false;
        while (!thread->wait(10)) {
            if (ownQueue != nullptr) {
                QCoreApplication::sendPostedEvents(ownQueue, CallbackEvent::kType);
            }
            if (!reported && report.hasExpired()) {
                qWarning().noquote()
                    << "ThreadDispatcher: waiting for a worker that is still running a request";
                reported = true;
            }
        }
        delete worker;
    }
}

void ThreadDispatcher::CreateInstance()
{
    if (sInstance.load() == nullptr) {
        sInstance.store(new ThreadDispatcher);
    }
}

ThreadDispatcher* ThreadDispatcher::GetInstance()
{
    return sInstance.load();
}

void ThreadDispatcher::Stop()
{
    ThreadDispatcher* dispatcher = sInstance.load();
    if (dispatcher == nullptr) {
        return;
    }
    dispatcher->mStopping.store(true);
    dispatcher->InterruptBusyWorkers();
    if (QThread::currentThread() == dispatcher->mHomeThread || dispatcher->mHomeQueue == nullptr) {
        dispatcher->StartStopTimer();
    } else {
        // The stop timer belongs to the GUI thread: start it there.
        _ThreadWithMessageQueueQT::PostWorkIfAlive(
            dispatcher->mHomeQueue,
            ZCallback(new ZStaticCallback0(&ThreadDispatcher::StartStopTimerOfInstance)));
    }
}

void ThreadDispatcher::InterruptBusyWorkers()
{
    // A request function that answered and goes on working (the test counter) would keep the engine's
    // teardown and this dispatcher's end waiting: asked to end, it ends at its next check.
    QMutexLocker locker(&mPool->lock);
    for (_ThreadWithMessageQueueQT* worker : mPool->busy) {
        worker->Thread()->requestInterruption();
    }
}

void ThreadDispatcher::StartStopTimerOfInstance()
{
    if (ThreadDispatcher* dispatcher = sInstance.load()) {
        dispatcher->StartStopTimer();
    }
}

void ThreadDispatcher::StartStopTimer()
{
    mStopTimer.AddHandler(MakeDelegate(this, &ThreadDispatcher::OnStopTimer));
    mStopTimer.SetInterval(5);
    mStopTimer.Start();
}

void ThreadDispatcher::OnStopTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    {
        QMutexLocker locker(&mPool->lock);
        if (!mPool->inFlight.isEmpty()) {
            return;
        }
    }
    mStopTimer.Stop();
    mStopTimer.RemoveHandler(MakeDelegate(this, &ThreadDispatcher::OnStopTimer));
    mStopped.Invoke();
}

void ThreadDispatcher::DestroyInstance()
{
    ThreadDispatcher* dispatcher = sInstance.load();
    if (dispatcher == nullptr) {
        return;
    }
    dispatcher->mStopping.store(true);
    if (dispatcher->InFlightCount() > 0) {
        return;
    }
    sInstance.store(nullptr);
    delete dispatcher;
}

void ThreadDispatcher::HoldPooledRequests()
{
    PooledGate& gate = Gate();
    QMutexLocker locker(&gate.lock);
    ++gate.holds;
    QDeadlineTimer report(kHoldReportMs);
    bool reported = false;
    while (gate.running > 0) {
        gate.changed.wait(&gate.lock, QDeadlineTimer(kHoldReportMs));
        if (!reported && gate.running > 0 && report.hasExpired()) {
            qWarning().noquote() << "ThreadDispatcher: waiting for pooled requests that are still running";
            reported = true;
        }
    }
}

void ThreadDispatcher::ReleasePooledRequests()
{
    PooledGate& gate = Gate();
    QMutexLocker locker(&gate.lock);
    if (gate.holds > 0) {
        --gate.holds;
    }
    gate.changed.wakeAll();
}

bool ThreadDispatcher::IsHoldingPooledRequests()
{
    PooledGate& gate = Gate();
    QMutexLocker locker(&gate.lock);
    return gate.holds > 0;
}

void ThreadDispatcher::SetEngineWorkerSource(EngineWorkerSource source)
{
    sEngineWorkerSource.store(source);
}

bool ThreadDispatcher::SetRequestFunction(const QString& objectName, RequestFunction function)
{
    const auto found = mObjectTable.constFind(objectName);
    if (found == mObjectTable.constEnd()) {
        return false;
    }
    if (function != nullptr) {
        mFunctionTable.insert(*found, function);
    } else {
        mFunctionTable.remove(*found);
    }
    return true;
}

void ThreadDispatcher::SetOutputCallback(const ZCallbackOut1<std::string>& output)
{
    mOutput = output;
}

void ThreadDispatcher::SetStoppedCallback(ZCallback stopped)
{
    QMutexLocker locker(&mStoppedLock);
    mStopped = std::move(stopped);
}

namespace {

// Runs one callback, then the other.
class ChainedCallback : public ICallback
{
public:
    ChainedCallback(ZCallback first, ZCallback second) : mFirst(std::move(first)), mSecond(std::move(second))
    {
    }
    void Invoke() override
    {
        mFirst.Invoke();
        mSecond.Invoke();
    }
    bool Matches(const void*, const MethodKey&) const override { return false; }
    bool Equals(const ICallback&) const override { return false; }

private:
    ZCallback mFirst;
    ZCallback mSecond;
};

} // namespace

void ThreadDispatcher::AddStoppedCallback(ZCallback stopped)
{
    QMutexLocker locker(&mStoppedLock);
    ZCallback previous(std::move(mStopped));
    mStopped = ZCallback(new ChainedCallback(std::move(stopped), std::move(previous)));
}

ZCallback ThreadDispatcher::MakeHandlerWork(RequestFunction function, JSONRPCRequest request,
                                            ZCallbackOut1<HandlerArgs> completion)
{
    return ZCallback(new HandlerWork(function, std::move(request), std::move(completion)));
}

int ThreadDispatcher::DispatchRequest(const std::string& text)
{
    if (mStopping.load()) {
        return kRefused;
    }
    JSONRPCRequest request;
    const JsonReadError error = JSONRPCRequest::Read(text, request);
    if (error.Failed()) {
        qWarning().noquote() << "Error parsing json:" << QString::fromStdString(FormatJsonError(error, text));
        return kUnreadable;
    }
    const QString objectName = QString::fromStdString(request.object);
    const auto found = mObjectTable.constFind(objectName);
    if (found == mObjectTable.constEnd()) {
        qWarning().noquote()
            << QString("ThreadDispatcher::DispatchRequest, unknown object name, %1").arg(objectName);
        return kRefused;
    }
    const int id = *found;
    const RequestFunction function = mFunctionTable.value(id, nullptr);
    if (function == nullptr) {
        qWarning().noquote()
            << QString(
                   "ThreadDispatcher::DispatchRequest: missing enumerated value for handle function pointer "
                   "list, value = %1")
                   .arg(id);
        return kRefused;
    }

    _ThreadWithMessageQueueQT* worker = nullptr;
    const bool pooled = !RunsOnEngineWorker(id);
    quint64 ticket = 0;
    {
        QMutexLocker locker(&mPool->lock);
        if (!pooled) {
            const EngineWorkerSource source = sEngineWorkerSource.load();
            worker = source != nullptr ? source() : nullptr;
        } else if (mPool->idle.isEmpty()) {
            worker = new _ThreadWithMessageQueueQT;
            worker->Start(QThread::InheritPriority);
        } else {
            worker = mPool->idle.takeFirst();
        }
        if (worker != nullptr) {
            if (pooled) {
                mPool->busy.append(worker);
            }
            ticket = ++mPool->lastTicket;
            mPool->inFlight.insert(ticket, {QString::fromStdString(request.requestId), worker});
        }
    }
    if (worker == nullptr) {
        qWarning().noquote() << "ThreadDispatcher::DispatchRequest: no worker thread found";
        return kRefused;
    }

    // The worker waits in SendResponse until this thread has taken the reply.
    ZCallbackOut1<HandlerArgs> completion(
        new ZThreadCompletionCallback<HandlerArgs>(new Completion(mPool, ticket), true));
    // Posted outside the pool lock: a queue that refuses the work settles the ticket at once.
    worker->PostWork(ZCallback(new Work(function, MakeHandlerWork(function, std::move(request), completion),
                                        mPool, ticket, pooled ? worker : nullptr)));
    return kPosted;
}

void ThreadDispatcher::OnRequestCompleted(quint64 ticket, HandlerArgs reply)
{
    {
        QMutexLocker locker(&mPool->lock);
        mPool->inFlight.remove(ticket);
    }
    // Also a reply that is no longer in flight (a second answer) reaches the page.
    mOutput.Invoke(std::move(reply.replyText));
}

int ThreadDispatcher::InFlightCount() const
{
    QMutexLocker locker(&mPool->lock);
    return mPool->inFlight.size();
}

int ThreadDispatcher::IdleWorkerCount() const
{
    QMutexLocker locker(&mPool->lock);
    return mPool->idle.size();
}

int ThreadDispatcher::BusyWorkerCount() const
{
    QMutexLocker locker(&mPool->lock);
    return mPool->busy.size();
}

int DispatchRequestToEngine(const std::string& request)
{
    ThreadDispatcher* dispatcher = ThreadDispatcher::GetInstance();
    return dispatcher != nullptr ? dispatcher->DispatchRequest(request) : ThreadDispatcher::kRefused;
}
