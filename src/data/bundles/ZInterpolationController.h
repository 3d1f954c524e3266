#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/threads/ZThreadCompletionCallback.h"
#include "core/threads/ZTimer.h"
#include "core/values/ZStoredValue.h"
#include "data/api/BundleEventArgs.h"

#include <QMutex>
#include <QWaitCondition>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ZDataInput;
class _ThreadWithMessageQueueQT;

// One request for the y values at an x position.
struct InterpolationParameters
{
    int32_t Type = 0;
    ZDataInput* YInput = nullptr; // not owned
    ZDataInput* XInput = nullptr; // not owned
    ZStoredValue Position;
};

// A request as the worker receives it, numbered so that a cancellation can reach it in the queue.
struct InterpolationJob
{
    InterpolationParameters Request;
    uint64_t Sequence = 0;
};

// What a full scan found, posted from the worker to the controller's thread.
class InterpolationThreadCompletionArgs : public ZThreadCompletionArgs
{
public:
    int32_t Result = 0;
    std::vector<ZStoredValue> Values;
    ZStoredValue Position;
    int32_t Type = 0;
    bool HasSmaller = false;
    bool HasLarger = false;
    // The request the scan served, so that a result of a cancelled request is dropped.
    uint64_t Sequence = 0;
};

// The state the controller shares with its scanning thread. The scan reports every crossing of the
// position by unordered x data. A newer request or a cancellation stops a running scan at its next
// check, and a cancelled scan reports nothing.
class ZInterpolationWorker
{
public:
    using Completion = ZThreadCompletionCallback<const InterpolationThreadCompletionArgs&>;

    // Scans check for a stop at block starts, once at least this many points have passed.
    static constexpr uint32_t kCheckEvery = 5000;
    static constexpr uint32_t kBlock = 100000;

    explicit ZInterpolationWorker(std::unique_ptr<Completion> completion);

    // On the worker thread: one full scan of the request, unless it was cancelled meanwhile.
    void Run(InterpolationJob job);
    // Stops the running scan; requests up to the sequence are not scanned any more.
    void CancelThrough(uint64_t sequence);
    // Stops the running scan (a newer request is on its way).
    void SetCancel();
    // Blocks until no scan of a request up to the sequence reads the inputs.
    void WaitUntilLeft(uint64_t sequence);
    // Drops the completion: a scan that ends from now on reports nothing.
    void DropCompletion();
    bool IsCancelledThrough(uint64_t sequence) const;

private:
    bool Cancelled();
    void Post(const InterpolationThreadCompletionArgs& args);
    // The scan itself; false when a stop ended it.
    bool Scan(const InterpolationParameters& request, InterpolationThreadCompletionArgs& out);

    QMutex mCompletionLock;
    std::unique_ptr<Completion> mCompletion; // guarded by mCompletionLock
    // The block being scanned; only the worker thread touches them.
    std::vector<ZStoredValue> mBlockXs;
    std::vector<ZStoredValue> mBlockYs;

    mutable QMutex mStateLock;
    QWaitCondition mLeft;               // signalled when a scan leaves the inputs
    bool mCancel = false;               // guarded by mStateLock
    std::vector<ZStoredValue> mResults; // guarded by mStateLock
    uint64_t mCancelledThrough = 0;     // guarded by mStateLock
    uint64_t mScanning = 0;             // guarded by mStateLock: the sequence being scanned, 0 none
};

// Answers a bundle's requests for the y values of one input at an x position of another, and
// interpolates one input at a time for the aligner. Ordered x data are answered at once; an x input
// that is not known to ascend is scanned in full on a worker thread of the controller's own.
class ZInterpolationController : public ZEventHandlerHost
{
public:
    // Interpolation types: 1 linear, 2 the later point, 3 the earlier point, 4 the nearer point.
    static constexpr uint32_t kNoDeadline = 0xFFFFFFFFu;
    static constexpr uint32_t kIdleMs = 15000;
    // Milliseconds of a tick count that wraps; tests pass their own.
    using Clock = std::function<uint32_t()>;

    explicit ZInterpolationController(Clock clock = Clock());
    ~ZInterpolationController() override;
    ZInterpolationController(const ZInterpolationController&) = delete;
    ZInterpolationController& operator=(const ZInterpolationController&) = delete;

    ZEvent<ZInterpolationController&, ZData::ZInterpolatedValuesResultArgs&> ResultsReady;
    ZEvent<ZInterpolationController&> IdleTimeout;

    void RequestInterpolation(int32_t type, ZDataInput* yInput, ZDataInput* xInput,
                              const ZStoredValue& position);
    // Returns once no scan reads the request's inputs any more; the cancelled request reports nothing.
    void CancelInterpolation();
    // Copies the pending request into out when there is one.
    void GetPendingRequest(InterpolationParameters& out) const;
    uint32_t GetIdleDeadline() const { return mIdleDeadline; }

    // The input's value at an independent position, linear between its neighbours (extrapolated from
    // the first two points before the first one), marked interpolated; a stored position answers its
    // stored value. The input's current source index is left at the lower neighbour.
    static uint32_t InterpolateInputAt(ZStoredValue& out, ZDataInput& input, const ZStoredValue& position);

    // The idle check of each tick; public so that its owner's tests can run it.
    void CheckIdle();
    bool HasWorker() const { return mWorker != nullptr; }

    // On the controller's thread: a full scan's result.
    void OnWorkerCompleted(const InterpolationThreadCompletionArgs& args);

private:
    void OnIdleTick(ZTimer& timer, ZTimerElapsedEventArgs& args);
    void StartIdleDeadline();
    uint32_t Now() const;
    void StartWorker();
    void PostToWorker(const InterpolationParameters& request);
    // The ordered search over ascending x data.
    void SearchOrdered(const InterpolationParameters& request, ZData::ZInterpolatedValuesResultArgs& result);

    Clock mClock;
    std::unique_ptr<_ThreadWithMessageQueueQT> mWorkerQueue;
    std::unique_ptr<ZInterpolationWorker> mWorker;
    std::unique_ptr<InterpolationParameters> mPendingRequest;
    ZTimer mIdleTimer;
    uint32_t mIdleDeadline = kNoDeadline;
    // Numbers the requests handed to the worker.
    uint64_t mLastSequence = 0;
};
