#pragma once

#include "core/threads/ZThreadCompletionCallback.h"
#include "data/analysis/SelectionEventArgs.h"
#include "data/analysis/ZSelection.h"

#include <QMutex>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ZDataInput;

namespace ZData {
class IDataRead;
class IDataBundle;
} // namespace ZData

// Turns a rectangle on a graph (a value range of a first and of a second input) into the index ranges
// of the points inside both, reading both inputs block by block on a worker of its own. Results
// come back on the thread that made the selection thread, where they refill the two inputs' selection
// sets and update the user selections. A new request ends a running pass and starts a fresh one.
class ZSelectionThread : public QThread
{
public:
    class ZUpdateSelectionArgs : public ZThreadCompletionArgs
    {
    public:
        ZSelection mFirstSelection;
        ZSelection mSecondSelection;
        ZSelectionSummary mSummary;
        // The request the pass served: a result of an older one is dropped.
        uint64_t mGeneration = 0;
    };

    // Results go to the message queue of the calling thread; without one they are applied on the
    // worker at the end of its pass.
    ZSelectionThread();
    // Stops, wakes and joins the worker (logging while it takes long), then drops results still queued.
    ~ZSelectionThread() override;
    ZSelectionThread(const ZSelectionThread&) = delete;
    ZSelectionThread& operator=(const ZSelectionThread&) = delete;

    // The inputs must outlive the pass: their owner stops the thread before it lets them go.
    void Request(const ZSelection& first, const ZSelection& second, ZData::IDataRead* firstInput,
                 ZData::IDataRead* secondInput);
    // Ends the worker; false when it has not ended within 5000 ms.
    bool Stop();
    // When the request reads that input: stops, wakes and joins the worker, forgets the request and
    // drops its results, also those already queued for the requesting thread. True when it did.
    bool ReleaseInput(const ZData::IDataRead* input);
    // 0 the first request selection, 1 the second.
    ZSelection GetRequestSelection(int which) const;
    QVector<ZSelection> GetResults() const;
    // How many passes ran to their end (for tests and diagnostics).
    int CountCompletedPasses() const;

    // On the requesting thread: the result of a pass.
    void OnSelectionUpdated(const ZUpdateSelectionArgs& args);

    // Values read at once from each input.
    static constexpr uint32_t kBlockSize = 10000;

protected:
    void run() override;

private:
    void ResolveSelection();
    bool Interrupted() const { return mInterrupted.load(std::memory_order_relaxed); }
    void SetStop(bool stop);
    // The two requests change only through these, with mMutex held.
    void SetStopLocked(bool stop);
    void SetRestartLocked(bool restart);
    // The middle of the selected points, read from both inputs.
    void FindMiddlePoint(ZSelectionSummary& summary, ZData::IDataRead* firstInput,
                         ZData::IDataRead* secondInput) const;
    void ApplySelectionUpdate(ZSelection first, ZSelection second, const ZSelectionSummary& summary,
                              uint64_t generation);
    // Replaces the derived selections of the set of the user selection with the pass's results.
    void RefillSide(ZSelection& user, ZDataInput* input, const QVector<ZSelection>& results, bool firstSide);
    // The token the results name: the input's data set, the time and index measurements as the
    // repository's own.
    static ZDataToken ResultToken(const ZDataToken& inputToken);
    void JoinWorker();

    mutable QMutex mMutex;
    QWaitCondition mWakeCondition;
    ZSelection mFirstSelection;               // guarded by mMutex
    ZSelection mSecondSelection;              // guarded by mMutex
    ZData::IDataRead* mFirstInput = nullptr;  // not owned; guarded by mMutex
    ZData::IDataRead* mSecondInput = nullptr; // not owned; guarded by mMutex
    bool mStopRequested = false;              // guarded by mMutex
    bool mRestartRequested = false;           // guarded by mMutex
    bool mLoopRunning = false;                // guarded by mMutex: run() has not decided to end
    QVector<ZSelection> mResults;             // guarded by mMutex
    int mCompletedPasses = 0;                 // guarded by mMutex
    uint64_t mGeneration = 0;                 // guarded by mMutex: one more per request and release
    // Whether either request is set: read by the pass before every point without taking the mutex.
    std::atomic<bool> mInterrupted{false};

    QMutex mCallbackMutex;
    std::unique_ptr<ZThreadCompletionCallback<const ZUpdateSelectionArgs&>> mCompletionCallback;
};
