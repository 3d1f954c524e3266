#pragma once

#include "core/ids/ZDataToken.h"
#include "core/threads/ZThreadCompletionCallback.h"
#include "core/values/ZPhysicalQuantity.h"
#include "core/values/ZStoredValue.h"

#include <QList>
#include <QMutex>
#include <QReadWriteLock>
#include <QString>
#include <QThread>
#include <QUuid>
#include <QWaitCondition>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ZData {
class IDataBundle;
class IDataRead;
} // namespace ZData

// Positions in a statistics list (nine entries); 5 and 7 belong to the histogram bundle.
namespace StatisticsSlot {
enum : int
{
    Minimum = 0,
    Maximum = 1,
    Mean = 2,
    StandardDeviation = 3,
    Count = 4,
    Area = 6,
    RecordsExamined = 8,
};
}

namespace ZDataStatsRequestKind {
enum : int32_t
{
    Full = 1,
    Continue = 3,
};
}

// One report of the statistics worker: the nine slots, whether they cover every record, and progress.
// A plain vector: the report crosses threads, and a list shared implicitly between them would not be
// guarded by the worker's lock.
class ZDataStatsCompleteArgs : public ZThreadCompletionArgs
{
public:
    std::vector<ZPhysicalQuantity> mStatistics;
    bool mComplete = false;
    int32_t mPercent = 0;
    // How many requests the worker had taken when the pass that made the report began: a report older
    // than the owner's last full request describes data from before the restart.
    uint64_t mRequest = 0;
};

// What the worker needs to know of the data set and the bundle for a pass. The owner gathers it on
// its own thread, where the data set's flags and the bundle's selections live, and hands it over with
// every request.
struct ZDataStatsPassFacts
{
    // The data set is being recorded into or has a replay attached: its count may still grow.
    bool mLive = false;
    bool mYIsTime = false;
    bool mYIsIndex = false;
    // The second read exists and reads a data set.
    bool mXUsable = false;
    // The input's own selection, the second input's (index 1), and the other input's when it reads
    // neither time nor an index.
    bool mOwnSelection = false;
    bool mSecondInputSelection = false;
    bool mOtherSelection = false;
    // The input's data token, for the bundle's range-selected test.
    ZDataToken mToken;
};

// The statistics worker of one data input: reads the input's values in chunks on a thread of its own
// and accumulates minimum, maximum, mean, sample deviation, count and area incrementally, so appended
// records never cause old ones to be read again. While live data grows it polls; once a poll finds
// nothing new it sleeps until a request (new data or a change) wakes it. Reports go to the completion
// callback, which posts them to the thread that made it.
class ZDataStatsCalculation : public QThread
{
public:
    using Callback = ZThreadCompletionCallback<const ZDataStatsCompleteArgs&>;
    // Waits between polls of growing data; the default waits on the wake condition, so a request or a
    // stop ends the wait early. Tests and benches put their own in.
    using Sleeper = std::function<void(unsigned long ms)>;

    static constexpr uint32_t kChunk = 10000;
    // Records between two looks at the stop, reset, hold and restart flags inside a chunk.
    static constexpr uint32_t kCheckEvery = 256;
    static constexpr unsigned long kPollMs = 200;
    // Passes in a row that end without reaching the end of the data (read errors) before the worker
    // stops retrying and waits for a request.
    static constexpr int kRetries = 5;
    static constexpr unsigned long kPassWaitMs = 500;
    static constexpr unsigned long kStopWaitMs = 1000;

    explicit ZDataStatsCalculation(const QString& name);
    // Stops, wakes and joins the thread (logging while it takes long); then the callback goes.
    ~ZDataStatsCalculation() override;
    ZDataStatsCalculation(const ZDataStatsCalculation&) = delete;
    ZDataStatsCalculation& operator=(const ZDataStatsCalculation&) = delete;

    // Starts or wakes the thread for the request kind set (full, continue). A continuation of a sleeping
    // worker over at most one chunk runs on the caller's thread instead: waking a thread costs more than
    // reading that much. The completion callback must therefore never wait for its delivery.
    void Request();
    // Ends the thread; waits up to 1000 ms. Deleting the worker waits for as long as it takes.
    void Stop();
    void Wake();
    // On: no further passes until a request clears it; a running pass ends at its next record.
    void SetHold(bool on);
    // Holds as SetHold(true) after a complete report (request: its mRequest), unless a request came
    // after the pass that made it or a pass is running: the hold would cut short a pass over data that
    // came after the report.
    void HoldAfterReport(uint64_t request);

    // An append to the data read. True when the worker sleeps (not held) and needs a continuation to
    // read it; otherwise a worker between passes reads it with its next poll instead of going to sleep.
    bool NoteAppended();

    // Replaces (and deletes) the callback held before; null drops reports.
    void SetCompletionCallback(std::unique_ptr<Callback> callback);
    void SetSources(ZData::IDataRead* dataRead, ZData::IDataRead* secondRead, int32_t inputIndex);
    void SetBundle(ZData::IDataBundle* bundle);
    void SetPassFacts(const ZDataStatsPassFacts& facts);
    // Both copy element by element: the worker's list never shares its data with the owner's.
    void SetStatistics(const QList<ZPhysicalQuantity>& statistics);
    std::vector<ZPhysicalQuantity> GetStatistics() const;
    void SetIncludeMarkedValues(bool on);
    void SetRequestKind(int32_t kind);
    void SetHoldFlag(bool on);
    bool GetHoldFlag() const;
    void SetStopFlag(bool on);
    bool GetStopFlag() const;
    void SetSelectionId(const QUuid& id);
    bool IsBusy() const;
    bool IsIdle() const;
    bool IsComplete() const;
    uint32_t GetNextIndex() const;
    // Requests taken so far; reports carry the count their pass began with.
    uint64_t GetRequestCount() const;
    // Records read from the data read since the worker was made (for tests and benches).
    uint64_t GetRecordsRead() const;
    // Of those, the records of chunks a pass cut short dropped: the next pass reads them again.
    uint64_t GetRecordsDropped() const;
    const QString& GetName() const { return mName; }
    void SetSleeper(Sleeper sleeper);

protected:
    void run() override;

private:
    using Slots = std::array<ZPhysicalQuantity, 9>;
    struct Mode
    {
        uint32_t total = 0;
        bool secondUsed = false;
        bool xExclusions = false;
        bool selectionMode = false;
    };
    // The running sums and the last accepted point, carried between chunks and passes.
    struct Running
    {
        double sum = 0.0;
        double sumSquares = 0.0;
        double count = 0.0;
        // The last accepted point: its values, the attribute words of both, and whether x was usable
        // (y always is).
        double previousX = 0.0;
        double previousY = 0.0;
        uint32_t previousAttributes = 0;
        bool previousUsable = false;
        int64_t previousIndex = -1;
    };

    // What one chunk reads and where its accepted values go; the loops keep these in locals.
    struct Span
    {
        const ZStoredValue* y = nullptr;
        const ZStoredValue* x = nullptr;
        uint32_t start = 0;
        uint32_t skipMask = 0;
        bool xExclusions = false;
        ZData::IDataBundle* bundle = nullptr;
        const ZDataToken* token = nullptr;
        const QUuid* selectionId = nullptr;
    };
    struct Extremes
    {
        double minimum = 0.0;
        bool minimumValid = false;
        double maximum = 0.0;
        bool maximumValid = false;
        double area = 0.0;
        bool areaValid = false;
        // At least one record of the chunk was accepted.
        bool accepted = false;
    };

    enum class PassOutcome
    {
        Ran,
        // Another thread runs a pass.
        Busy,
        // More records than the limit remain; nothing was read.
        TooLong,
    };
    // One pass at a time, on whichever thread; claimed: the caller has set pass-running already.
    PassOutcome CalculatePass(uint32_t limit, bool claimed);
    PassOutcome RunPass(uint32_t limit);
    // The continuation of a sleeping worker on the caller's thread; false when the worker must take it
    // (the request is then already counted).
    bool ContinueHere(bool& counted);
    // The worker waits while a pass runs on another thread.
    void WaitForOtherPass();
    // The hold of SetHold(true); with a request count, only when no request came after it.
    void Hold(const uint64_t* request);
    // False when the pass ends (the chunk is dropped).
    bool ProcessChunk(uint32_t start, const std::vector<ZStoredValue>& y, const std::vector<ZStoredValue>& x,
                      uint32_t records, const Mode& mode, Slots& pass, Running& running);
    // Records [from, to) of the span; one instance per use of the second read and of selections.
    template <bool kSecond, bool kSelection>
    static void AccumulateRecords(const Span& span, uint32_t from, uint32_t to, Extremes& e, Running& r);
    // Whether the pass must end before the next record; takes the lock only when a flag is up.
    bool PassInterrupted(bool live);
    // Everything back to the start of a full pass; the caller holds the write lock.
    void ResetLocked();
    // Sums, slots and the previous point back to zero: the retry after a read error starts afresh.
    void ResetSums();
    void Report(bool complete, int32_t percent, uint64_t request);
    void Sleep(unsigned long ms);
    void UpdateInterrupt();
    void JoinThread();
    // Adds the segment from the previous point to (x, y): trapezoids, split where they cross zero.
    static inline void AccumulateArea(double& area, double px, double py, double cx, double cy);

    QMutex mCompletionMutex;
    std::unique_ptr<Callback> mCompletionCallback; // guarded by mCompletionMutex

    mutable QReadWriteLock mLock;
    // Everything below up to the wake mutex is guarded by mLock.
    Slots mStatistics;
    ZData::IDataRead* mDataRead = nullptr;   // not owned
    ZData::IDataRead* mSecondRead = nullptr; // not owned
    ZData::IDataBundle* mBundle = nullptr;   // not owned
    ZDataStatsPassFacts mFacts;
    bool mRestart = false;
    bool mBusy = false;
    bool mIdle = false;
    bool mStop = false;
    bool mReset = false;
    bool mComplete = false;
    bool mHold = false;
    bool mIncludeMarked = false;
    // A pass runs, on the worker or on a thread that asked for a continuation; unlike busy it stays
    // set until the pass has handed over its last report.
    bool mPassRunning = false;
    // The last pass read new records; an append was noted since the last pass began.
    bool mGrew = false;
    bool mAppendSeen = false;
    int mFailedPasses = 0;
    // run() has not decided to end: a request then wakes it instead of starting it.
    bool mLoopRunning = false;
    int32_t mRequestKind = 0;
    uint64_t mRequests = 0;
    uint32_t mNextIndex = 0;
    int32_t mAcceptedCount = 0;
    uint32_t mTotal = 0;
    int32_t mInputIndex = -1;
    QUuid mSelectionId;
    uint64_t mRecordsRead = 0;
    uint64_t mRecordsDropped = 0;
    Sleeper mSleeper;

    // Mirrors of stop, reset or hold (halt) and of restart: the record loop looks at them without the
    // lock, before every record.
    std::atomic<bool> mHalt{false};
    std::atomic<bool> mRestartSet{false};

    QMutex mWakeMutex;
    QWaitCondition mWakeCondition;
    bool mWakePending = false; // guarded by mWakeMutex
    QMutex mPassMutex;
    QWaitCondition mPassDone;

    const QString mName;
    // Only the thread that runs a pass (busy) touches it.
    Running mRunning;
};
