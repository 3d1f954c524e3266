#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/threads/ZThreadCompletionCallback.h"
#include "core/values/ZStoredValue.h"
#include "data/api/BundleEventArgs.h"

#include <QMutex>
#include <QReadWriteLock>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ZData {
class IDataBundle;
class IDataBundle2D;
} // namespace ZData

// What one search run found, posted from the worker to the requesting thread.
class NearestDataPointFoundArgs : public ZThreadCompletionArgs
{
public:
    int32_t mFoundIndex = 0;
    double mFoundX = 0.0;
    double mFoundY = 0.0;
    double mAux1 = 0.0;
    double mAux2 = 0.0;
    bool mFound = false;
    bool mSkip = false;
    bool mHasSmallerX = false;
    bool mHasLargerX = false;
};

// Searches a bundle's aligned points for the one nearest to a target, chunk by chunk, on a thread of
// its own. Requests coalesce: a newer one redirects a running search, and one that arrives while the
// worker is busy leads to one more run, so none stays unanswered.
class ZNearestDataPointThread : public QThread
{
public:
    // Pauses the worker for the given milliseconds; tests and benches pass one that returns at once.
    using Pause = std::function<void(unsigned long)>;

    // A completion callback with the mutex that guards it.
    template <typename A> struct CompletionHolder
    {
        QMutex mutex;
        std::unique_ptr<ZThreadCompletionCallback<const A&>> callback;
    };

    static constexpr uint32_t kChunk = 10000;
    static constexpr unsigned long kPauseMs = 10;
    static constexpr uint32_t kUnknownCount = 0xFFFFFFFFu;

    explicit ZNearestDataPointThread(Pause pause = Pause());
    // Stops the loop and joins the thread before returning, whatever it takes.
    ~ZNearestDataPointThread() override;
    ZNearestDataPointThread(const ZNearestDataPointThread&) = delete;
    ZNearestDataPointThread& operator=(const ZNearestDataPointThread&) = delete;

    virtual void SetBundle(ZData::IDataBundle2D* bundle);
    // Stores the request and wakes the worker; never waits for a search.
    virtual void RequestSearch(double targetX, double targetY, double xScale, double yScale, bool skip);
    // Ends the worker loop for good.
    virtual void Stop();
    virtual void SetDataChanged(bool changed);

    virtual ZData::IDataBundle2D* GetBundle() const;
    virtual double GetTargetX() const;
    virtual double GetTargetY() const;
    virtual double GetXScale() const;
    virtual double GetYScale() const;
    virtual uint32_t GetPointCount() const;
    virtual uint32_t GetFoundIndex() const;
    virtual double GetFoundX() const;
    virtual double GetFoundY() const;
    virtual double GetAux1() const;
    virtual double GetAux2() const;
    virtual bool GetSkip() const;
    virtual bool GetDataChanged() const;
    virtual bool GetStopFlag() const;
    virtual bool GetRetryFlag() const;

    virtual void SetSearchParameters(double targetX, double targetY, double xScale, double yScale);
    virtual void SetPointCount(uint32_t count);
    virtual void SetFound(uint32_t index, double x, double y);
    virtual void SetSkip(bool skip);
    virtual void SetStopFlag(bool stop);
    virtual void SetRetryFlag(bool retry);
    virtual void RequestStop();
    // Marks a request pending and wakes the worker.
    virtual void Wake();
    // One search run over the bundle's aligned points.
    virtual void Search();

    // Replaces the callback results go to (deleting the one held before); null drops results.
    void SetCompletion(std::unique_ptr<ZThreadCompletionCallback<const NearestDataPointFoundArgs&>> callback);
    bool HasCompletion();
    // How many search runs have begun, and whether the worker waits for a request (for tests and
    // diagnostics).
    int CountSearchRuns() const;
    bool IsWaitingForRequest() const;

protected:
    void run() override;
    // Posts the result when a callback is held; the worker never waits for its delivery.
    template <typename A> static void DeliverTo(CompletionHolder<A>& holder, const A& args)
    {
        QMutexLocker locker(&holder.mutex);
        if (holder.callback) {
            holder.callback->Invoke(args);
        }
    }
    void DeliverResult(const NearestDataPointFoundArgs& args);
    // The result of a run that found nothing: the last found point, with found and both sides false.
    NearestDataPointFoundArgs NotFoundResult() const;
    // Whether the run must end now without a result.
    bool Interrupted() const;
    void PauseFor(unsigned long ms) const;
    // Whether the loop has been told to end for good.
    bool IsEnding() const;
    // Ends the loop and joins the thread, however long that takes; a subclass with members the
    // worker uses calls it first in its destructor.
    void EndWorker();

    CompletionHolder<NearestDataPointFoundArgs> mCompletion;

private:
    // Blocks until a request is pending or the loop is ending; consumes the pending mark.
    void WaitForRequest();

    Pause mPause;
    // The chunk being searched; only the worker touches them.
    std::vector<ZStoredValue> mChunkXs;
    std::vector<ZStoredValue> mChunkYs;
    mutable QMutex mWaitMutex;
    QWaitCondition mWakeCondition;
    bool mRequestPending = false; // guarded by mWaitMutex
    bool mEnding = false;         // guarded by mWaitMutex; set once, never cleared
    int mSearchRuns = 0;          // guarded by mWaitMutex
    bool mWaiting = false;        // guarded by mWaitMutex

    mutable QReadWriteLock mParameterLock;
    // Moves on with every change of the fields below, so that a search reads them again only then.
    std::atomic<uint32_t> mVersion{0};
    bool mStop = false;
    bool mRetry = false;
    ZData::IDataBundle2D* mBundle = nullptr; // not owned
    double mTargetX = 0.0;
    double mTargetY = 0.0;
    double mXScale = 1.0;
    double mYScale = 1.0;
    uint32_t mPointCount = 0;
    uint32_t mFoundIndex = 0;
    double mFoundX = 0.0;
    double mFoundY = 0.0;
    double mAux1 = 0.0;
    double mAux2 = 0.0;
    bool mSkip = false;
    bool mDataChanged = false;
};

// A bundle's search for the aligned point nearest to a position; reports what it found through
// NearestPointFound, raised on the thread that made the first request. It lives as long as its
// bundle, which removes its handler and stops it before deleting it.
class ZNearestDataPoint : public ZEventHandlerHost
{
public:
    ZNearestDataPoint() = default;
    virtual ~ZNearestDataPoint();
    ZNearestDataPoint(const ZNearestDataPoint&) = delete;
    ZNearestDataPoint& operator=(const ZNearestDataPoint&) = delete;

    // The bundle passes itself before every request.
    virtual void SetBundle(ZData::IDataBundle2D* bundle);
    // Starts the worker on first use, then hands it the request; never waits for a search.
    virtual void FindNearest(double targetX, double targetY, double xScale, double yScale, bool skip);
    // No result arrives after this, and later requests are not served.
    virtual void Stop();
    // Deleted data or a new frame end a running search with a not-found result.
    virtual void OnBundleDataChanged(ZData::IDataBundle& sender, ZData::ZBundleDataChangedEventArgs& args);
    virtual void AttachWorker();
    virtual void StartWorker();

    // On the requesting thread: turns a result into NearestPointFound.
    void OnSearchCompleted(const NearestDataPointFoundArgs& args);

    // The pause between chunks of the worker made next (tests and benches pass one that returns).
    void SetPause(ZNearestDataPointThread::Pause pause) { mPause = std::move(pause); }
    ZNearestDataPointThread* GetWorker() const { return mWorker; }
    ZData::IDataBundle2D* GetBundle() const { return mBundle; }

    ZEvent<ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs&> NearestPointFound;

protected:
    // The worker that Stop, OnBundleDataChanged and AttachWorker act on.
    virtual ZNearestDataPointThread* ActiveWorker() const { return mWorker; }
    const ZNearestDataPointThread::Pause& GetPause() const { return mPause; }
    // Subscribes or unsubscribes OnBundleDataChanged on the bundle's data-change event.
    void ListenToBundle(bool listen);

    ZNearestDataPointThread* mWorker = nullptr; // owned
    ZData::IDataBundle2D* mBundle = nullptr;    // not owned

private:
    ZNearestDataPointThread::Pause mPause;
    ZData::IDataBundle* mListenedBundle = nullptr; // the bundle OnBundleDataChanged is subscribed to
};
