#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/requests/RequestFunction.h"
#include "core/threads/ZCallback.h"
#include "core/threads/ZTimer.h"

#include <QMap>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

class QThread;
class _ThreadWithMessageQueueQT;

// Where the dispatcher finds the data-engine worker for the four engine objects; null while there
// is none. The data-engine controller provides it at start-up.
using EngineWorkerSource = _ThreadWithMessageQueueQT* (*)();

// The single router between the page and the engine: reads each request envelope on the GUI thread,
// runs the named handler object's request function on the data-engine worker (objects 2, 7, 10, 11,
// 12, 15, 16: the engine's data and its hardware) or on a pooled worker, and hands every reply text
// to the output callback on the GUI thread.
//
// Handler objects are the 17 names of the routing table (ThreadDispatcher.cpp). An object without
// a request function is refused with "missing enumerated value …". To plug one in, the shell calls,
// on the GUI thread, before requests for it arrive:
//     ThreadDispatcher::GetInstance()->SetRequestFunction("FileHandler", &FileHandler::HandleRequest);
// (or adds the function to the table's entry). A request function has the RequestFunction signature
// and answers once through JSONRPCResponse::SendResponse.
class ThreadDispatcher : public ZEventHandlerHost
{
public:
    // Results of DispatchRequest.
    static constexpr int kPosted = 0;
    static constexpr int kUnreadable = 2;
    static constexpr int kRefused = 7;

    // The singleton; created, stopped and destroyed on the GUI thread (Stop also from elsewhere).
    static void CreateInstance();
    static ThreadDispatcher* GetInstance();
    // Refuses new requests, asks request functions still running on pooled workers to end, and runs
    // the stopped callback once nothing is in flight (checked every 5 ms on the GUI thread). Called on
    // another thread, it starts that check on the GUI thread.
    static void Stop();
    // Deletes the dispatcher unless a request is in flight; it refuses new requests either way.
    static void DestroyInstance();

    static void SetEngineWorkerSource(EngineWorkerSource source);

    // Sets (or, with null, removes) the request function of a table object. False for a name that
    // is not in the table.
    bool SetRequestFunction(const QString& objectName, RequestFunction function);

    // Receives each reply's text on the GUI thread.
    void SetOutputCallback(const ZCallbackOut1<std::string>& output);
    // Any thread; replaces the callback held before.
    void SetStoppedCallback(ZCallback stopped);
    // Any thread; the callback runs first, then the one held before (a stop the window asked for
    // still closes it).
    void AddStoppedCallback(ZCallback stopped);

    // kPosted when the request went to a worker, kUnreadable for an envelope that cannot be read,
    // kRefused when stopping or when the object is unknown, has no function or no worker.
    int DispatchRequest(const std::string& request);

    // The engine's teardown holds pooled request functions off while it deletes what they reach (the
    // bridge, the hardware root, the repository): Hold waits until none runs and keeps new ones
    // waiting until Release. A request held off runs afterwards and finds those gone. Process-wide,
    // with or without a dispatcher; never called on a pooled worker. IsHolding tells whether a hold
    // is taken or waiting.
    static void HoldPooledRequests();
    static void ReleasePooledRequests();
    static bool IsHoldingPooledRequests();

    // The work item that runs one request function on its worker.
    static ZCallback MakeHandlerWork(RequestFunction function, JSONRPCRequest request,
                                     ZCallbackOut1<HandlerArgs> completion);

    // Requests awaiting their reply; pooled workers waiting for work; pooled workers running a
    // request function (possibly one that has already answered).
    int InFlightCount() const;
    int IdleWorkerCount() const;
    int BusyWorkerCount() const;

    ~ThreadDispatcher() override;

private:
    struct Pool;
    class Completion;
    class Work;

    ThreadDispatcher();
    void OnRequestCompleted(quint64 ticket, HandlerArgs reply);
    void OnStopTimer(ZTimer& sender, ZTimerElapsedEventArgs& args);
    void StartStopTimer();
    static void StartStopTimerOfInstance();
    // Asks the request functions still running on pooled workers to end (QThread interruption).
    void InterruptBusyWorkers();

    ZCallbackOut1<std::string> mOutput;
    ZCallback mStopped;
    QMutex mStoppedLock; // makes AddStoppedCallback's take-and-put one step
    ZTimer mStopTimer;
    std::atomic<bool> mStopping{false};
    QMap<QString, int> mObjectTable;
    QMap<int, RequestFunction> mFunctionTable;
    // Workers and requests in flight, with their lock; shared with work items and completions,
    // which may outlive the dispatcher.
    std::shared_ptr<Pool> mPool;
    QThread* mHomeThread;                  // the GUI thread, which created the dispatcher
    _ThreadWithMessageQueueQT* mHomeQueue; // its queue, not owned; may be null
};

// The page's entry: kRefused when there is no dispatcher, otherwise its DispatchRequest.
int DispatchRequestToEngine(const std::string& request);
