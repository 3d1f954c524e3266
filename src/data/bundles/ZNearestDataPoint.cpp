/*
 * Finds the point of a bundle nearest to a target on a worker thread and raises the answer as an
 * event. ZNearestDataPoint starts the worker on the first FindNearest, hands it the bundle and
 * then the request; run() wakes, calls Search, and Search passes its result through the completion
 * callback to OnSearchCompleted. mWaitMutex guards the waiting, pending and ending marks,
 * mParameterLock the request, the flags and the found point, and the callback has a mutex of its
 * own. The worker reads a bundle it does not own, so the thread has to be joined before that
 * bundle is deleted.
 */
#include "data/bundles/ZNearestDataPoint.h"

#include "core/ids/SharedEnums.h"
#include "core/numerics/FloatChecks.h"
#include "data/api/IDataBundle2D.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr double kTolerance = 1e-9;
// A point whose x or y attribute carries this bit cannot become the nearest one, though its x
// still counts for the smaller and larger sides.
constexpr uint32_t kExcluded = 0x20000u;

// An imaginary value counts as NaN.
double NumberOf(const ZStoredValue& value)
{
    return value.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : value.GetValue();
}

} // namespace

ZNearestDataPointThread::ZNearestDataPointThread(Pause pause) : mPause(std::move(pause)) {}

ZNearestDataPointThread::~ZNearestDataPointThread()
{
    EndWorker();
    SetCompletion(nullptr);
}

void ZNearestDataPointThread::EndWorker()
{
    // The stop flag makes a running Search return at its next check, while mEnding makes run()
    // leave its loop. With the ending mark alone, a long search would first go through all its
    // points.
    SetStopFlag(true);
    {
        QMutexLocker locker(&mWaitMutex);
        mEnding = true;
        mWakeCondition.wakeAll();
    }
    // The search reads the bundle: the thread must be gone before anything it reads is.
    if (!wait(QDeadlineTimer(5000))) {
        qWarning().noquote() << "ZNearestDataPointThread: waiting for the search to end";
        // The five seconds only decide when the warning is logged; this second wait has no limit,
        // because destroying a QThread that still runs is fatal.
        wait();
    }
}

void ZNearestDataPointThread::SetBundle(ZData::IDataBundle2D* bundle)
{
    QWriteLocker locker(&mParameterLock);
    // The version moves inside the write lock, before the field changes. A search that sees the
    // new number then waits for the read lock and so gets the finished values, not half of them.
    mVersion.fetch_add(1, std::memory_order_release);
    mBundle = bundle;
}

void ZNearestDataPointThread::RequestSearch(double targetX, double targetY, double xScale, double yScale,
                                            bool skip)
{
    // Everything is stored before Wake, so the worker cannot start on an old target. Clearing the
    // data-changed and stop flags here keeps marks left from an earlier search from ending the new
    // one; mEnding is not cleared, so a stopped worker stays stopped.
    SetSkip(skip);
    SetSearchParameters(targetX, targetY, xScale, yScale);
    SetDataChanged(false);
    SetStopFlag(false);
    Wake();
}

void ZNearestDataPointThread::Stop()
{
    RequestStop();
}

void ZNearestDataPointThread::RequestStop()
{
    SetStopFlag(true);
    {
        QMutexLocker locker(&mWaitMutex);
        mEnding = true;
    }
    Wake();
}

void ZNearestDataPointThread::Wake()
{
    QMutexLocker locker(&mWaitMutex);
    // The mark is kept under the same mutex as the wait, so a request made while the worker is
    // searching is not lost: WaitForRequest finds it set and returns without sleeping. Several
    // requests before that collapse into one run.
    mRequestPending = true;
    mWakeCondition.wakeAll();
}

void ZNearestDataPointThread::SetDataChanged(bool changed)
{
    QWriteLocker locker(&mParameterLock);
    mVersion.fetch_add(1, std::memory_order_release);
    mDataChanged = changed;
}

ZData::IDataBundle2D* ZNearestDataPointThread::GetBundle() const
{
    QReadLocker locker(&mParameterLock);
    return mBundle;
}

// Each getter takes the lock on its own, so values from two calls in a row may belong to different
// requests. Search therefore copies target and scales together under one read lock.
double ZNearestDataPointThread::GetTargetX() const
{
    QReadLocker locker(&mParameterLock);
    return mTargetX;
}

double ZNearestDataPointThread::GetTargetY() const
{
    QReadLocker locker(&mParameterLock);
    return mTargetY;
}

double ZNearestDataPointThread::GetXScale() const
{
    QReadLocker locker(&mParameterLock);
    return mXScale;
}

double ZNearestDataPointThread::GetYScale() const
{
    QReadLocker locker(&mParameterLock);
    return mYScale;
}

uint32_t ZNearestDataPointThread::GetPointCount() const
{
    QReadLocker locker(&mParameterLock);
    return mPointCount;
}

uint32_t ZNearestDataPointThread::GetFoundIndex() const
{
    QReadLocker locker(&mParameterLock);
    return mFoundIndex;
}

double ZNearestDataPointThread::GetFoundX() const
{
    QReadLocker locker(&mParameterLock);
    return mFoundX;
}

double ZNearestDataPointThread::GetFoundY() const
{
    QReadLocker locker(&mParameterLock);
    return mFoundY;
}

double ZNearestDataPointThread::GetAux1() const
{
    QReadLocker locker(&mParameterLock);
    return mAux1;
}

double ZNearestDataPointThread::GetAux2() const
{
    QReadLocker locker(&mParameterLock);
    return mAux2;
}

bool ZNearestDataPointThread::GetSkip() const
{
    QReadLocker locker(&mParameterLock);
    return mSkip;
}

bool ZNearestDataPointThread::GetDataChanged() const
{
    QReadLocker locker(&mParameterLock);
    return mDataChanged;
}

bool ZNearestDataPointThread::GetStopFlag() const
{
    QReadLocker locker(&mParameterLock);
    return mStop;
}

bool ZNearestDataPointThread::GetRetryFlag() const
{
    QReadLocker locker(&mParameterLock);
    return mRetry;
}

// Stores the four values under one lock, so that a search does not combine a new target with old
// scales.
void ZNearestDataPointThread::SetSearchParameters(double targetX, double targetY, double xScale,
                                                  double yScale)
{
    QWriteLocker locker(&mParameterLock);
    mVersion.fetch_add(1, std::memory_order_release);
    mTargetX = targetX;
    mTargetY = targetY;
    mXScale = xScale;
    mYScale = yScale;
}

void ZNearestDataPointThread::SetPointCount(uint32_t count)
{
    QWriteLocker locker(&mParameterLock);
    mVersion.fetch_add(1, std::memory_order_release);
    mPointCount = count;
}

// Index and coordinates change together, so NotFoundResult cannot copy the index of one point with
// the coordinates of another. The call also moves the version, which costs a running search one
// more reading of its parameters.
void ZNearestDataPointThread::SetFound(uint32_t index, double x, double y)
{
    QWriteLocker locker(&mParameterLock);
    mVersion.fetch_add(1, std::memory_order_release);
    mFoundIndex = index;
    mFoundX = x;
    mFoundY = y;
}

void ZNearestDataPointThread::SetSkip(bool skip)
{
    QWriteLocker locker(&mParameterLock);
    mVersion.fetch_add(1, std::memory_order_release);
    mSkip = skip;
}

// Stop ends the current run without a result and is cleared by the next RequestSearch, unlike
// mEnding, which ends the thread's loop.
void ZNearestDataPointThread::SetStopFlag(bool stop)
{
    QWriteLocker locker(&mParameterLock);
    mVersion.fetch_add(1, std::memory_order_release);
    mStop = stop;
}

void ZNearestDataPointThread::SetRetryFlag(bool retry)
{
    QWriteLocker locker(&mParameterLock);
    mVersion.fetch_add(1, std::memory_order_release);
    mRetry = retry;
}

void ZNearestDataPointThread::SetCompletion(
    std::unique_ptr<ZThreadCompletionCallback<const NearestDataPointFoundArgs&>> callback)
{
    std::unique_ptr<ZThreadCompletionCallback<const NearestDataPointFoundArgs&>> old;
    {
        QMutexLocker locker(&mCompletion.mutex);
        // The old callback is moved out and deleted after the mutex is released. Since DeliverTo
        // invokes under this mutex, no call through the old callback is still in progress once the
        // exchange is done.
        old = std::exchange(mCompletion.callback, std::move(callback));
    }
}

bool ZNearestDataPointThread::HasCompletion()
{
    QMutexLocker locker(&mCompletion.mutex);
    return mCompletion.callback != nullptr;
}

int ZNearestDataPointThread::CountSearchRuns() const
{
    QMutexLocker locker(&mWaitMutex);
    return mSearchRuns;
}

void ZNearestDataPointThread::DeliverResult(const NearestDataPointFoundArgs& args)
{
    DeliverTo(mCompletion, args);
}

NearestDataPointFoundArgs ZNearestDataPointThread::NotFoundResult() const
{
    QReadLocker locker(&mParameterLock);
    NearestDataPointFoundArgs args;
    // Copies the stored point, which may stem from an earlier run since nothing resets it. A
    // receiver has to look at mFound before it trusts index and coordinates.
    args.mFoundIndex = static_cast<int32_t>(mFoundIndex);
    args.mFoundX = mFoundX;
    args.mFoundY = mFoundY;
    args.mAux1 = mAux1;
    args.mAux2 = mAux2;
    args.mSkip = mSkip;
    return args;
}

bool ZNearestDataPointThread::Interrupted() const
{
    QReadLocker locker(&mParameterLock);
    return mStop || mRetry;
}

// Runs on the worker thread, so a supplied mPause is called there and not on the thread that set
// it.
void ZNearestDataPointThread::PauseFor(unsigned long ms) const
{
    if (mPause) {
        mPause(ms);
    } else {
        QThread::msleep(ms);
    }
}

bool ZNearestDataPointThread::IsEnding() const
{
    QMutexLocker locker(&mWaitMutex);
    return mEnding;
}

bool ZNearestDataPointThread::IsWaitingForRequest() const
{
    QMutexLocker locker(&mWaitMutex);
    return mWaiting;
}

void ZNearestDataPointThread::WaitForRequest()
{
    QMutexLocker locker(&mWaitMutex);
    mWaiting = true;
    // The loop tests the marks again after waking, because a wait condition may wake without a
    // request. The ending mark lets the worker out even when nothing is pending.
    while (!mRequestPending && !mEnding) {
        mWakeCondition.wait(&mWaitMutex);
    }
    mWaiting = false;
    mRequestPending = false;
}

void ZNearestDataPointThread::run()
{
    // A run begins only after a request has stored its parameters; a request that arrives during a
    // run leaves its mark pending, so one more run follows.
    for (;;) {
        WaitForRequest();
        // Repeats the search for as long as a run ends with the retry flag set, without needing a
        // new request.
        for (;;) {
            if (IsEnding()) {
                return;
            }
            // Without a bundle the request is used up and no result is delivered. Search tests
            // again, because the bundle may be replaced between the two reads.
            if (GetBundle() != nullptr) {
                {
                    QMutexLocker locker(&mWaitMutex);
                    ++mSearchRuns;
                }
                Search();
            }
            if (!GetRetryFlag()) {
                break;
            }
            // Cleared before the next round, since Interrupted() would otherwise end the new
            // search at once.
            SetRetryFlag(false);
            PauseFor(kPauseMs);
        }
    }
}

void ZNearestDataPointThread::Search()
{
    ZData::IDataBundle2D* bundle = GetBundle();
    if (bundle == nullptr) {
        DeliverResult(NotFoundResult());
        return;
    }
    const uint32_t count = bundle->GetPointCount();
    // An unknown count or a skip request ends the run without a result and without a retry.
    if (count == kUnknownCount) {
        return;
    }
    SetPointCount(count);
    if (GetSkip() || Interrupted()) {
        return;
    }
    constexpr double kLargest = std::numeric_limits<double>::max();
    double best = kLargest;
    bool found = false;
    // The two start at opposite ends of the range, so a value still unchanged after the walk means
    // that no x was a number.
    double minX = kLargest;
    double maxX = -kLargest;
    uint32_t start = 0;
    uint32_t remaining = count;
    std::vector<ZStoredValue>& xs = mChunkXs;
    std::vector<ZStoredValue>& ys = mChunkYs;
    // The best point of the chunk, written to the found fields at its end.
    bool candidate = false;
    uint32_t bestIndex = 0;
    double bestX = 0.0;
    double bestY = 0.0;
    // One less than the current version, so the first point is sure to see a difference and load
    // target and scales. From 0 it wraps to the largest uint32_t, which differs as well.
    uint32_t seen = mVersion.load(std::memory_order_acquire) - 1;
    double targetX = 0.0;
    double targetY = 0.0;
    double xScale = 0.0;
    double yScale = 0.0;
    while (remaining > 0) {
        if (Interrupted()) {
            return;
        }
        // With 25000 points the chunks are 10000, 10000 and 5000.
        uint32_t chunk = std::min(remaining, kChunk);
        xs.clear();
        ys.clear();
        const uint32_t code = bundle->GetDataRange(start, chunk, xs, ys);
        // The shorter of the two lists sets the limit, so neither is read past its end when they
        // differ in length.
        const size_t read = std::min(xs.size(), ys.size());
        if (code == DataErrorCode::InvalidIndex ||
            (code == DataErrorCode::NoError && (chunk == 0 || read == 0))) {
            // The data ended before the count said: the points read so far decide. Retrying would
            // ask for the same missing points for ever.
            break;
        }
        if (code != DataErrorCode::NoError) {
            // Other errors count as passing: run() pauses, then searches again from the first
            // point. This run delivers nothing.
            SetRetryFlag(true);
            return;
        }
        for (uint32_t i = 0; i < chunk; ++i) {
            // Target, scales and flags count at every point, so that a newer request redirects the
            // rest of the run and a stop or a data change ends it at once; they are read again only
            // when one of them changed.
            if (const uint32_t version = mVersion.load(std::memory_order_acquire); version != seen) {
                QReadLocker locker(&mParameterLock);
                // Keeps the number loaded before the lock. If another change slipped in before the
                // lock was taken, the next point sees a newer version and reads once more, so no
                // change is missed.
                seen = version;
                if (mStop || mRetry) {
                    return;
                }
                if (mDataChanged) {
                    // SetFound and NotFoundResult take the same lock, and SetFound needs it for
                    // writing: holding the read lock here would block the worker on itself.
                    locker.unlock();
                    if (candidate) {
                        SetFound(bestIndex, bestX, bestY);
                    }
                    DeliverResult(NotFoundResult());
                    return;
                }
                targetX = mTargetX;
                targetY = mTargetY;
                xScale = mXScale;
                yScale = mYScale;
            }
            if (i >= read) {
                continue;
            }
            const double x = NumberOf(xs[i]);
            const double y = NumberOf(ys[i]);
            // Beyond the tolerance only; a NaN x lies on neither side of anything.
            if (!std::isnan(x) && CompareWithTolerance(x, minX, kTolerance) < 0) {
                minX = x;
            }
            if (!std::isnan(x) && CompareWithTolerance(x, maxX, kTolerance) > 0) {
                maxX = x;
            }
            // Tested after the range update on purpose of order: an excluded point can widen minX
            // and maxX but goes no further.
            if (((xs[i].GetAttribute() | ys[i].GetAttribute()) & kExcluded) != 0) {
                continue;
            }
            const double dx = xScale * (targetX - x);
            const double dy = yScale * (targetY - y);
            // The squared distance is enough for comparing, so no root is taken. With scales 2 and
            // 1, target (3, 5) and point (1, 2), dx is 4, dy is 3 and d is 25.
            const double d = dx * dx + dy * dy;
            // A NaN coordinate makes d NaN and the comparison false, so such a point is not
            // chosen. On equal distances the earlier point stays.
            if (d < best) {
                best = d;
                found = true;
                candidate = true;
                bestIndex = start + i;
                bestX = x;
                bestY = y;
            }
        }
        // Written once per chunk instead of at each improvement, which saves taking the write lock
        // and moving the version inside the loop.
        if (candidate) {
            SetFound(bestIndex, bestX, bestY);
            candidate = false;
        }
        start += chunk;
        // The min keeps the unsigned remainder from wrapping below zero.
        remaining -= std::min(remaining, chunk);
        PauseFor(kPauseMs);
    }
    NearestDataPointFoundArgs result = NotFoundResult();
    result.mFound = found;
    // With a found x of 5, minX 2 and maxX 5, there is a smaller x but no larger one.
    result.mHasSmallerX =
        found && minX != kLargest && CompareWithTolerance(minX, result.mFoundX, kTolerance) < 0;
    result.mHasLargerX =
        found && maxX != -kLargest && CompareWithTolerance(maxX, result.mFoundX, kTolerance) > 0;
    DeliverResult(result);
}

ZNearestDataPoint::~ZNearestDataPoint()
{
    // Unsubscribing comes first, so that no data change reaches the handler while the worker is
    // being deleted.
    ListenToBundle(false);
    if (mWorker != nullptr) {
        // A result still on its way is dropped with its callback.
        mWorker->SetCompletion(nullptr);
        delete mWorker;
        mWorker = nullptr;
    }
}

void ZNearestDataPoint::SetBundle(ZData::IDataBundle2D* bundle)
{
    mBundle = bundle;
}

void ZNearestDataPoint::FindNearest(double targetX, double targetY, double xScale, double yScale, bool skip)
{
    if (mWorker == nullptr) {
        StartWorker();
        // The worker is already running but sleeps until a request is pending, so the callback is
        // in place before any search can deliver.
        mWorker->SetCompletion(std::make_unique<ZThreadCompletionCallback<const NearestDataPointFoundArgs&>>(
            this, &ZNearestDataPoint::OnSearchCompleted, false));
    }
    AttachWorker();
    mWorker->RequestSearch(targetX, targetY, xScale, yScale, skip);
}

void ZNearestDataPoint::Stop()
{
    if (ZNearestDataPointThread* worker = ActiveWorker()) {
        worker->Stop();
    }
}

void ZNearestDataPoint::OnBundleDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
{
    ZNearestDataPointThread* worker = ActiveWorker();
    if ((args.mChangeKind == DataChangeKind::Deleted || args.mChangeKind == DataChangeKind::FrameComplete) &&
        worker != nullptr) {
        // The mark stays set until the next RequestSearch clears it; a running search meets it at
        // its next point.
        worker->SetDataChanged(true);
    }
}

void ZNearestDataPoint::AttachWorker()
{
    if (ZNearestDataPointThread* worker = ActiveWorker()) {
        worker->SetBundle(mBundle);
    }
    ListenToBundle(mBundle != nullptr);
}

void ZNearestDataPoint::StartWorker()
{
    mWorker = new ZNearestDataPointThread(mPause);
    mWorker->start(QThread::InheritPriority);
}

void ZNearestDataPoint::ListenToBundle(bool listen)
{
    ZData::IDataBundle* target = listen ? static_cast<ZData::IDataBundle*>(mBundle) : nullptr;
    // FindNearest comes through here with every request; returning when the target is unchanged
    // keeps the handler from being added twice.
    if (target == mListenedBundle) {
        return;
    }
    if (mListenedBundle != nullptr) {
        mListenedBundle->BundleDataChangedEvent.RemoveHandler(
            MakeDelegate(this, &ZNearestDataPoint::OnBundleDataChanged));
    }
    mListenedBundle = target;
    if (mListenedBundle != nullptr) {
        mListenedBundle->BundleDataChangedEvent.AddHandler(
            MakeDelegate(this, &ZNearestDataPoint::OnBundleDataChanged));
    }
}

void ZNearestDataPoint::OnSearchCompleted(const NearestDataPointFoundArgs& args)
{
    ZData::ZFindNearestPointEventArgs event;
    event.mIndex = args.mFoundIndex;
    event.mX = args.mFoundX;
    event.mY = args.mFoundY;
    event.mFound = args.mFound;
    event.mSkip = args.mSkip;
    event.mPointX = args.mFoundX;
    event.mPointY = args.mFoundY;
    event.mAux1 = args.mAux1;
    event.mAux2 = args.mAux2;
    event.mHasSmallerX = args.mHasSmallerX;
    event.mHasLargerX = args.mHasLargerX;
    // The event passes the bundle by reference, so without one the result is dropped.
    if (mBundle != nullptr) {
        NearestPointFound.Raise(*mBundle, event);
    }
}
