/*
 * Keeps the statistics of one data source current as its data, bundle or selection changes. Event
 * handlers choose between FullRecalculation, a continuation and doing nothing, and a worker thread
 * carries out the passes. Its reports return to OnCalculationComplete through the owner's message
 * queue, or wait in a mailbox until DeliverPendingReport fetches them; PublishStatistics then
 * stores them and raises the change event. SetDataRead and AttachBundle supply the sources, and a
 * worker that reads old sources has to end before those are released. Request numbers tell reports
 * of the current full pass from outdated ones.
 */
#include "data/analysis/ZDataStats.h"

#include "core/events/ZDelegate.h"
#include "core/ids/SharedEnums.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/analysis/SelectionEventArgs.h"
#include "data/analysis/ZDataStatsCalculation.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataRead.h"
#include "data/api/IRepository.h"

#include <QMutexLocker>
#include <QThread>

#include <limits>
#include <vector>

namespace {

// Values are read in blocks of this many, so a long recording is not held in memory at once.
constexpr uint32_t kBlock = 10000;
// The same data source and data set, respectively the same data source only.
constexpr uint32_t kNamesInputFlags = 0x30;
constexpr uint32_t kNamesTimeFlags = 0x10;

bool IsTimeOrIndexType(int32_t type)
{
    return type == DataMeasSourceType::Time || type == DataMeasSourceType::Index;
}

// Yields 0 if the read, its info or its measurement is missing, so callers can pass a null read.
int32_t SourceTypeOf(ZData::IDataRead* read)
{
    ZData::IDataInfo* info = read != nullptr ? read->GetDataInfo() : nullptr;
    ZData::IDataMeasurement* measurement = info != nullptr ? info->GetDataMeasurement() : nullptr;
    return measurement != nullptr ? measurement->GetDataSourceType() : 0;
}

// A replay counts as live too, since its data can also grow while a pass runs.
bool IsLiveInfo(const ZData::IDataInfo* info)
{
    return info != nullptr &&
           (info->IsLiveRecording() || info->IsReplayRecording() || info->IsReplayActive());
}

} // namespace

// ResetStatistics saves the old list only if it held results, so the first previous list is set by
// hand. GetResult therefore has a list to return from the start.
ZDataStats::ZDataStats()
{
    ResetStatistics();
    mPreviousStatistics = mStatistics;
}

ZDataStats::~ZDataStats()
{
    // The handlers leave first, so no event can ask for a new worker while the current one is
    // being ended.
    Unsubscribe();
    // The worker's destructor ends its thread before anything it reads goes.
    DropWorker(false);
}

bool ZDataStats::Save(QDomElement&)
{
    return true;
}

// No statistics are read back; the state is merely marked as finished, so nothing appears to be
// pending after loading.
bool ZDataStats::Open(const QDomElement&)
{
    mComplete = true;
    mPercent = 100;
    return true;
}

ZNumberFormatter& ZDataStats::InitWholeNumberFormatter(ZNumberFormatter& storage)
{
    // Settings left in the caller's object are cleared first. The same object is returned, so its
    // lifetime stays with the caller.
    storage = ZNumberFormatter();
    storage.SetOutputFormatMode(ZNumberFormatter::kFixedDecimals);
    storage.SetFixedDecimals(0);
    return storage;
}

// ---- sources ----

namespace {

// Joins (on) or leaves the event with the handler.
template <class Event, class Handler> void Follow(Event& event, ZDataStats* self, Handler handler, bool on)
{
    // Joining and leaving each build a new delegate, so removal relies on two delegates for the
    // same object and method being equal.
    if (on) {
        event.AddHandler(MakeDelegate(self, handler));
    } else {
        event.RemoveHandler(MakeDelegate(self, handler));
    }
}

} // namespace

// Handles both joining and leaving, so the two lists of events cannot drift apart. A null source
// is accepted, which spares the callers a check.
void ZDataStats::FollowDataRead(bool on)
{
    if (mDataRead == nullptr) {
        return;
    }
    Follow(mDataRead->mDataChangedEvent, this, &ZDataStats::OnDataChanged, on);
    Follow(mDataRead->mFrameStartedEvent, this, &ZDataStats::OnRefreshStarted, on);
    Follow(mDataRead->mFrameCompletedEvent, this, &ZDataStats::OnRefreshFinished, on);
}

void ZDataStats::FollowBundle(bool on)
{
    if (mBundle == nullptr) {
        return;
    }
    Follow(mBundle->BundleDeletedEvent, this, &ZDataStats::OnBundleRemoved, on);
    Follow(mBundle->BundleDataChangedEvent, this, &ZDataStats::OnBundleContentChanged, on);
    // A changed unit of the source and a changed unit of the input share one handler, because both
    // lead to the same recalculation.
    Follow(mBundle->InputSourceUnitChangedEvent, this, &ZDataStats::OnInputUnitChanged, on);
    Follow(mBundle->InputUnitChangedEvent, this, &ZDataStats::OnInputUnitChanged, on);
    Follow(mBundle->InputAdapterChangedEvent, this, &ZDataStats::OnInputAdapterChanged, on);
    Follow(mBundle->InputDataSetDeletedEvent, this, &ZDataStats::OnInputDataSetDeleted, on);
    Follow(mBundle->SelectionAddedEvent, this, &ZDataStats::OnSelectionAdded, on);
    Follow(mBundle->SelectionUpdatedEvent, this, &ZDataStats::OnSelectionUpdated, on);
    Follow(mBundle->SelectionActivatedEvent, this, &ZDataStats::OnSelectionActivated, on);
    Follow(mBundle->SelectionDeactivatedEvent, this, &ZDataStats::OnSelectionDeactivated, on);
    Follow(mBundle->SelectionRemovedEvent, this, &ZDataStats::OnSelectionRemoved, on);
}

void ZDataStats::Unsubscribe()
{
    FollowDataRead(false);
    FollowBundle(false);
}

// Swaps the sources but starts no pass; FullStart hands the new ones to the worker. A change of
// inputIndex alone keeps a running worker.
void ZDataStats::SetDataRead(ZData::IDataRead* dataRead, int32_t inputIndex, ZData::IDataRead* secondRead)
{
    if (mDataRead != dataRead) {
        FollowDataRead(false);
    }
    // A worker still reading the old sources ends first: they may go once this returns.
    if (mWorker && (dataRead != mDataRead || secondRead != mSecondRead)) {
        DropWorker(true);
    }
    mDataRead = dataRead;
    mInputIndex = inputIndex;
    mSecondRead = secondRead;
    // A delegate already subscribed is not added twice.
    FollowDataRead(true);
}

void ZDataStats::AttachBundle(ZData::IDataBundle* bundle)
{
    // The old bundle's events must be left while mBundle still points to it. Unlike a changed data
    // source, a new bundle does not end the worker, which is told of it instead.
    if (mBundle != bundle) {
        FollowBundle(false);
    }
    mBundle = bundle;
    if (mWorker) {
        mWorker->SetBundle(bundle);
    }
    FollowBundle(true);
}

// ---- the worker ----

bool ZDataStats::HasWork() const
{
    // Only a source with neither info nor rows means no work. A missing source counts as work, so
    // FullStart then still resets the old statistics.
    return mDataRead == nullptr || mDataRead->GetDataInfo() != nullptr || mDataRead->GetCount() != 0;
}

bool ZDataStats::IsLive() const
{
    return mDataRead != nullptr && IsLiveInfo(mDataRead->GetDataInfo());
}

// Collects on the calling thread what a pass has to know about sources and selections. Without a
// bundle the selection facts and the token keep their defaults.
ZDataStatsPassFacts ZDataStats::GatherFacts() const
{
    ZDataStatsPassFacts facts;
    facts.mLive = IsLive();
    const int32_t type = SourceTypeOf(mDataRead);
    facts.mYIsTime = type == DataMeasSourceType::Time;
    facts.mYIsIndex = type == DataMeasSourceType::Index;
    facts.mXUsable = mSecondRead != nullptr && mSecondRead->GetDataInfo() != nullptr;
    if (mBundle != nullptr) {
        const uint32_t own = static_cast<uint32_t>(mInputIndex);
        // Input 0 is paired with input 1, and any other input with input 0: own index 2 gives
        // other 0.
        const uint32_t other = mInputIndex != 0 ? 0u : 1u;
        facts.mOwnSelection = mBundle->InputHasSelectedData(own);
        facts.mSecondInputSelection = mBundle->InputHasSelectedData(1);
        ZData::IDataSource* otherSource = mBundle->GetInputDataSource(other);
        const bool otherTimeOrIndex =
            otherSource != nullptr && IsTimeOrIndexType(otherSource->GetDataSourceType());
        // A selection on the other input is left out if that input carries time or index values.
        facts.mOtherSelection = !otherTimeOrIndex && mBundle->InputHasSelectedData(other);
        facts.mToken = mBundle->GetInputDataToken(own);
    }
    return facts;
}

void ZDataStats::PassFactsToWorker()
{
    if (mWorker) {
        mWorker->SetPassFacts(GatherFacts());
    }
}

// Creates a worker only if there is none and calculation is not suspended; callers must therefore
// test mWorker afterwards. The name is used only on creation, so an existing worker keeps its own.
void ZDataStats::EnsureCalculation(const QString& name)
{
    if (!mWorker && !mSuspended) {
        mName = name;
        mWorker = std::make_unique<ZDataStatsCalculation>(name);
        // Request numbers are compared within one worker, so both marks start over with a new one.
        mFullRequest = mReportRequest = 0;
        // Without a queue the callback would run this object on the worker, beside the owner's thread.
        if (_ThreadWithMessageQueueQT::GetCurrentThreadQueue() != nullptr) {
            mWorker->SetCompletionCallback(std::make_unique<ZDataStatsCalculation::Callback>(
                this, &ZDataStats::OnCalculationComplete, false));
        } else {
            // A report stored this way raises no event until DeliverPendingReport is called,
            // though GetResult can already see it.
            mWorker->SetCompletionCallback(
                std::make_unique<ZDataStatsCalculation::Callback>(&mMailbox, &Mailbox::OnReport, false));
        }
        mWorker->SetStatistics(mStatistics);
        mWorker->SetIncludeMarkedValues(mIncludeMarked);
    }
    mHoldRequested = false;
}

// Kind 0 is treated like a full request but passed on to the worker as 0. Kinds other than these
// and Continue do nothing.
void ZDataStats::StartCalculation(int32_t kind, const QString& name)
{
    if (kind == 0 || kind == ZDataStatsRequestKind::Full) {
        FullStart(kind, name);
    } else if (kind == ZDataStatsRequestKind::Continue) {
        Continuation();
    }
}

void ZDataStats::FullStart(int32_t kind, const QString& name)
{
    if (!HasWork()) {
        return;
    }
    EnsureCalculation(name);
    if (!mWorker) {
        return;
    }
    // Sources, selection and facts are set before Request, so that the requested pass starts from
    // the current ones.
    mWorker->SetSources(mDataRead, mSecondRead, mInputIndex);
    mWorker->SetBundle(mBundle);
    mWorker->SetSelectionId(mSelectionId);
    mWorker->SetPassFacts(GatherFacts());
    ZData::IDataInfo* info = mDataRead != nullptr ? mDataRead->GetDataInfo() : nullptr;
    // For data typed in by the user, OnDataChanged asks for a continuation on every append, not
    // just the first.
    mUserEntered = info != nullptr && info->GetDataGroup() == DataGroup::UserEnteredData;
    // A hold or stop left over from an earlier pass would otherwise apply to this one.
    mWorker->SetHoldFlag(false);
    mWorker->SetStopFlag(false);
    mWorker->SetRequestKind(kind);
    mWorker->Request();
    // Taken after Request, so the mark includes the new request. If the count is now 7, a report
    // numbered 6 is dropped and one numbered 7 is accepted.
    mFullRequest = mWorker->GetRequestCount();
    // Moves valid old results to mPreviousStatistics, where GetResult finds them while live data
    // is being counted afresh.
    ResetStatistics();
    mStarted = true;
    mKeepPrevious = true;
}

// Goes on with the existing worker and never creates one. Unlike FullStart it leaves mFullRequest
// and the statistics alone, so reports from the pass under way still count.
void ZDataStats::Continuation()
{
    if (!mWorker) {
        return;
    }
    mWorker->SetPassFacts(GatherFacts());
    mWorker->SetHoldFlag(false);
    mWorker->SetRequestKind(ZDataStatsRequestKind::Continue);
    mWorker->Request();
}

void ZDataStats::DropWorker(bool stopFirst)
{
    if (!mWorker) {
        return;
    }
    if (stopFirst && mWorker->isRunning()) {
        mWorker->Stop();
    }
    // The callback goes before the thread is joined, so a worker finishing meanwhile has nothing
    // left to report to.
    mWorker->SetCompletionCallback(nullptr);
    // Joins the thread, however long it takes.
    mWorker.reset();
}

void ZDataStats::DeleteCalculation()
{
    DropWorker(true);
}

// Suspending ends the worker and keeps EnsureCalculation from making another. Lifting the
// suspension starts nothing by itself; that takes the next full start.
void ZDataStats::SetSuspended(bool on)
{
    mSuspended = on;
    if (on) {
        DropWorker(false);
    }
}

void ZDataStats::HoldCalculation()
{
    // Remembered even without a worker, because PublishStatistics reads it later.
    // EnsureCalculation clears it again.
    mHoldRequested = true;
    if (mDataRead != nullptr && mWorker && !mWorker->GetStopFlag()) {
        QMutexLocker lock(&mMutex);
        // The hold refers to the last report this object accepted, not to the last request it
        // sent.
        mWorker->HoldAfterReport(mReportRequest);
        mKeepPrevious = false;
    }
}

void ZDataStats::SetIncludeMarkedValues(bool on)
{
    mIncludeMarked = on;
    if (mWorker) {
        mWorker->SetIncludeMarkedValues(on);
    }
}

// ---- results ----

void ZDataStats::ResetStatistics()
{
    // Blank statistics are not saved, so two resets in a row still keep the last real results. The
    // size test comes first because the slot is read by index.
    if (mStatistics.size() == ZDataStatsResult::kStatisticsCount &&
        mStatistics[StatisticsSlot::RecordsExamined].IsValid()) {
        mPreviousStatistics = mStatistics;
    }
    mStatistics = ZDataStatsResult().mStatistics;
    mComplete = false;
    mPercent = 0;
}

void ZDataStats::OnCalculationComplete(const ZDataStatsCompleteArgs& args)
{
    // Posted before the last full start: shown, it would pass for the new data, and the hold after it
    // would cut short the pass that is to replace it.
    if (args.mRequest < mFullRequest) {
        return;
    }
    // HoldCalculation names this report when it asks the worker to pause.
    mReportRequest = args.mRequest;
    // The data set may have stopped growing since the pass began (asked on the owner's thread only).
    if (mWorker && QThread::currentThread() != mWorker.get()) {
        PassFactsToWorker();
    }
    QList<ZPhysicalQuantity> statistics;
    statistics.reserve(static_cast<int>(args.mStatistics.size()));
    for (const ZPhysicalQuantity& q : args.mStatistics) {
        statistics.append(q);
    }
    PublishStatistics(statistics, args.mComplete, args.mPercent);
}

// Runs on the worker's thread. The copy is made before locking to keep the lock short, and a newer
// report replaces one not yet fetched, so only the latest is delivered.
void ZDataStats::Mailbox::OnReport(const ZDataStatsCompleteArgs& args)
{
    auto copy = std::make_unique<ZDataStatsCompleteArgs>(args);
    QMutexLocker lock(&mMutex);
    mLatest = std::move(copy);
}

bool ZDataStats::Mailbox::Take(std::unique_ptr<ZDataStatsCompleteArgs>& out)
{
    QMutexLocker lock(&mMutex);
    // Moving the pointer empties the mailbox, so a second call returns false until another report
    // arrives.
    out = std::move(mLatest);
    return out != nullptr;
}

// Copies the waiting report without removing it, so DeliverPendingReport can still publish it.
// Reports numbered below fromRequest belong to an earlier full pass and are refused.
bool ZDataStats::Mailbox::Peek(ZDataStatsResult& out, uint64_t fromRequest) const
{
    QMutexLocker lock(&mMutex);
    if (!mLatest || mLatest->mRequest < fromRequest) {
        return false;
    }
    out.mStatistics.clear();
    for (const ZPhysicalQuantity& q : mLatest->mStatistics) {
        out.mStatistics.append(q);
    }
    out.mComplete = mLatest->mComplete;
    out.mPercent = mLatest->mPercent;
    return true;
}

// To be called on the owner's thread. The mailbox lock is released before the report is handled,
// so event handlers do not run under it.
void ZDataStats::DeliverPendingReport()
{
    std::unique_ptr<ZDataStatsCompleteArgs> report;
    if (mMailbox.Take(report)) {
        OnCalculationComplete(*report);
    }
}

void ZDataStats::PublishStatistics(const QList<ZPhysicalQuantity>& statistics, bool complete, int32_t percent)
{
    // Stored before the test for a source, so GetResult returns the new values even when no event
    // can be raised.
    mStatistics = statistics;
    mComplete = complete;
    mPercent = percent;
    ZData::ZDataStatsEventArgs args;
    args.mResult.mComplete = complete;
    args.mResult.mPercent = percent;
    args.mResult.mStatistics = statistics;
    if (mDataRead == nullptr) {
        return;
    }
    const bool hasSelection =
        mBundle != nullptr && mBundle->GetInputSelectionCount(static_cast<uint32_t>(mInputIndex)) != 0;
    args.mResult.mHasSelection = hasSelection;
    const bool nineSlots = mStatistics.size() == ZDataStatsResult::kStatisticsCount;
    const ZStoredValue count = nineSlots ? mStatistics[StatisticsSlot::Count].GetValue() : ZStoredValue(0.0);
    // A count that is not a real number is taken as 0, which lets the event through the condition
    // below.
    const int64_t n = count.IsImaginary() ? 0 : static_cast<int64_t>(count.GetValue());
    const bool rangeKnown = nineSlots && mStatistics[StatisticsSlot::Minimum].IsValid() &&
                            mStatistics[StatisticsSlot::Maximum].IsValid();
    // Without a bundle nothing says the points are missing: the event goes out.
    if (mBundle == nullptr || mBundle->GetAlignedCount() == 0 || n == 0 || hasSelection || rangeKnown) {
        mDataRead->mStatsChangedEvent.Raise(*mDataRead, args);
    }
    if (mPublishTwice) {
        // Cleared before the second event, so a handler that leads back here does not double its
        // own event as well.
        mPublishTwice = false;
        ZData::ZDataStatsEventArgs again;
        again.mResult = args.mResult;
        mDataRead->mStatsChangedEvent.Raise(*mDataRead, again);
    }
    // Once a hold is requested and the count equals the rows of the source, the result is final,
    // and GetResult no longer needs the previous one.
    if (mHoldRequested && nineSlots && mStatistics[StatisticsSlot::Count].GetValidFlag() &&
        n == static_cast<int64_t>(mDataRead->GetCount())) {
        mKeepPrevious = false;
    }
}

void ZDataStats::GetResult(ZDataStatsResult& out) const
{
    // A waiting report of the current full pass is newer than the members, so it comes first.
    if (mMailbox.Peek(out, mFullRequest)) {
        return;
    }
    // While live data is being counted again and no record has been examined, the last results are
    // returned as finished instead of blanks.
    if (mKeepPrevious && IsLive() && !mStatistics.isEmpty() &&
        !mStatistics[StatisticsSlot::RecordsExamined].IsValid()) {
        out.mStatistics = mPreviousStatistics;
        out.mComplete = true;
        out.mPercent = 100;
        return;
    }
    out.mStatistics = mStatistics;
    out.mComplete = mComplete;
    out.mPercent = mPercent;
}

// Works on the calling thread, without the worker, and replaces just the minimum and maximum; the
// other slots keep what the last report gave them.
void ZDataStats::RecalculateRange()
{
    // The bounds start at the opposite extremes, so the first ordinary number replaces both.
    double minimum = std::numeric_limits<double>::max();
    double maximum = -std::numeric_limits<double>::max();
    bool any = false;
    if (mDataRead != nullptr) {
        const uint32_t count = mDataRead->GetCount();
        std::vector<ZStoredValue> values;
        for (uint32_t first = 0; first < count && count != 0xFFFFFFFFu; first += kBlock) {
            // The last block is shortened: 25000 rows are read as 10000, 10000 and 5000.
            uint32_t n = std::min(kBlock, count - first);
            // n cannot be 0 before the call, so testing it afterwards covers a read that hands
            // back nothing.
            if (mDataRead->GetValues(first, n, values) != 0 || n == 0) {
                break;
            }
            for (uint32_t i = 0; i < n && i < values.size(); ++i) {
                const double value = values[i].GetRealOrNaN();
                any = true;
                // A NaN fails both comparisons and so moves neither bound.
                if (value < minimum) {
                    minimum = value;
                }
                if (value > maximum) {
                    maximum = value;
                }
            }
        }
    }
    // The two slots are written by index below, so a list of another length is replaced first.
    if (mStatistics.size() != ZDataStatsResult::kStatisticsCount) {
        mStatistics = ZDataStatsResult().mStatistics;
    }
    ZPhysicalQuantity low(minimum, UnitCode::Unitless);
    // If no value was read, the flag is false and the starting extremes are not taken for a real
    // range.
    low.SetValidFlag(any);
    ZPhysicalQuantity high(maximum, UnitCode::Unitless);
    high.SetValidFlag(any);
    mStatistics[StatisticsSlot::Minimum] = low;
    mStatistics[StatisticsSlot::Maximum] = high;
}

// Reads the whole source before returning, so the cost grows with the number of rows.
void ZDataStats::GetStatisticsWithRange(QList<ZPhysicalQuantity>& out)
{
    RecalculateRange();
    out = mStatistics;
}

// ---- handlers ----

void ZDataStats::OnDataChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs& args)
{
    // Appends come with every recorded value: only a continuation gathers the facts again.
    if (args.ChangeKind != DataChangeKind::Appended) {
        PassFactsToWorker();
    }
    switch (args.ChangeKind) {
    case DataChangeKind::Appended:
        // A worker that went to sleep when the data stopped growing is woken; one between polls reads
        // the new records with its next one.
        if (mStarted || mUserEntered || (mWorker && mWorker->NoteAppended())) {
            Continuation();
            // Makes the first append after a full start ask for a continuation. Later ones do so
            // only for user-entered data or if NoteAppended reports that the worker needs it.
            mStarted = false;
        }
        return;
    case DataChangeKind::Deleted:
        if (mDataRead == nullptr) {
            return;
        }
        // Statistics cannot be continued after a deletion, because the removed rows are already
        // part of them.
        if (mDataRead->GetCount() != 0) {
            FullRecalculation();
            return;
        }
        // With the source empty, zero counts are published at once, without waiting for a pass. A
        // count of 0 passes the condition in PublishStatistics, and this flag makes it raise the
        // event twice.
        mPublishTwice = true;
        ResetStatistics();
        mStatistics[StatisticsSlot::RecordsExamined] = ZPhysicalQuantity(0.0, UnitCode::Unitless);
        mStatistics[StatisticsSlot::Count] = ZPhysicalQuantity(0.0, UnitCode::Unitless);
        PublishStatistics(mStatistics, true, 100);
        FullRecalculation();
        return;
    case DataChangeKind::Attribute_Preview:
        return;
    default:
        FullRecalculation();
        return;
    }
}

void ZDataStats::OnRefreshStarted(ZData::IDataRead&) {}

// After a refresh the new range is published immediately, together with the other slots as they
// stand.
void ZDataStats::OnRefreshFinished(ZData::IDataRead&)
{
    PassFactsToWorker();
    RecalculateRange();
    PublishStatistics(mStatistics, true, 100);
}

void ZDataStats::OnBundleRemoved(ZData::IDataBundle&, ZData::ZDataBundleDeletedEventArgs&)
{
    // The worker goes first because it may still be reading these sources. The events are left
    // next, which needs the pointers, and only then are those cleared.
    DropWorker(true);
    Unsubscribe();
    mBundle = nullptr;
    mDataRead = nullptr;
    mSecondRead = nullptr;
}

void ZDataStats::OnBundleContentChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs& args)
{
    const int32_t kind = args.mChangeKind;
    const int32_t second = args.mRequestKind;
    const auto structural = [](int32_t k) {
        return k == DataChangeKind::Deleted || k == DataChangeKind::Inserted || k == DataChangeKind::Modified;
    };
    // With an active selection even an append needs a full recalculation, as the selected part may
    // have changed.
    if (bundle.HasActiveSelection() || structural(kind) || kind == DataChangeKind::Attribute_Exclusion ||
        structural(second)) {
        FullRecalculation();
        return;
    }
    if (kind != DataChangeKind::Appended) {
        return;
    }
    // A count of 500 covers rows 0 to 499. Last row 499 is already counted, since 500 > 499, while
    // last row 500 leads to a continuation. A count that reads as NaN also fails the comparison
    // and so continues.
    const bool nineSlots = mStatistics.size() == ZDataStatsResult::kStatisticsCount;
    const double count = nineSlots ? mStatistics[StatisticsSlot::Count].GetValue().GetRealOrNaN()
                                   : std::numeric_limits<double>::quiet_NaN();
    // Rows the statistics have not counted go on from where the last pass ended. That holds from row 0
    // too: a run connected empty tells its first rows as appended, and a pass that had seen only some
    // of them would otherwise stay the last.
    if (args.mReason != DataChangeReason::InputChangedDataConnection && nineSlots &&
        !(count > static_cast<double>(args.mLastRow))) {
        if (mWorker) {
            Continuation();
        } else {
            // A continuation needs a worker that knows where it stopped; without one the pass has
            // to begin anew.
            FullRecalculation();
        }
    } else if (args.mReason == DataChangeReason::Undefined ||
               args.mReason == DataChangeReason::MeasurementDataChanged) {
        // The rows are already counted and the reason names no other change, so the statistics
        // stand.
        return;
    } else {
        FullRecalculation();
    }
}

void ZDataStats::OnInputUnitChanged(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs&)
{
    FullRecalculation();
}

void ZDataStats::OnInputAdapterChanged(ZData::IDataBundle&, ZData::ZInputAdapterChangedEventArgs&)
{
    FullRecalculation();
}

void ZDataStats::OnInputDataSetDeleted(ZData::IDataBundle&, ZData::ZInputDataSetDeletedEventArgs&)
{
    // Only the running pass is stopped; the worker object stays for the next request.
    if (mWorker && mWorker->isRunning()) {
        mWorker->Stop();
    }
}

// Shared by the five selection events. The order picks a column of the tables, which say whether
// the event needs an active selection, whether it must concern this input, and whether its id is
// kept.
void ZDataStats::OnSelectionEvent(int order, const ZData::ZSelectionEventArgs& args)
{
    // By declaration order: added, updated, activated, deactivated, removed.
    static constexpr bool kNeedsSelection[5] = {true, true, true, false, false};
    static constexpr bool kNeedsInput[5] = {false, true, true, true, false};
    static constexpr bool kTakesId[5] = {true, true, true, false, false};
    ZData::IRepository* repository = ZData::GetRepository();
    if (mBundle == nullptr || order < 0 || order > 4) {
        return;
    }
    // Added, updated and activated events mean nothing here unless a selection is active;
    // deactivated and removed ones must get through without one.
    if (kNeedsSelection[order] && !mBundle->HasActiveSelection()) {
        return;
    }
    const ZDataToken& token = args.mSelection.GetDataToken();
    // Without a repository the tokens cannot be compared, so events that must concern this input
    // are dropped.
    if (kNeedsInput[order] &&
        (repository == nullptr ||
         !repository->TokensMatch(token, mBundle->GetInputDataToken(static_cast<uint32_t>(mInputIndex)),
                                  kNamesInputFlags))) {
        return;
    }
    // An empty id after deactivation or removal releases the old selection. The id is stored even
    // if no recalculation follows, and the next FullStart passes it to the worker.
    mSelectionId = kTakesId[order] ? args.mSelection.GetID() : QUuid();
    const bool namesTime = repository != nullptr &&
                           repository->TokensMatch(token, repository->GetMasterTimeToken(), kNamesTimeFlags);
    // A selection made on the master time causes no recalculation here.
    if (!namesTime) {
        FullRecalculation();
    }
}

// The numbers in these five handlers index the tables of OnSelectionEvent, so both must be changed
// together.
void ZDataStats::OnSelectionAdded(ZData::IDataBundle&, ZData::ZSelectionEventArgs& args)
{
    OnSelectionEvent(0, args);
}

void ZDataStats::OnSelectionUpdated(ZData::IDataBundle&, ZData::ZSelectionUpdatedEventArgs& args)
{
    OnSelectionEvent(1, args);
}

void ZDataStats::OnSelectionActivated(ZData::IDataBundle&, ZData::ZSelectionEventArgs& args)
{
    OnSelectionEvent(2, args);
}

void ZDataStats::OnSelectionDeactivated(ZData::IDataBundle&, ZData::ZSelectionEventArgs& args)
{
    OnSelectionEvent(3, args);
}

// Neither an active selection nor a match with this input is required, so removing any selection
// of the bundle clears mSelectionId.
void ZDataStats::OnSelectionRemoved(ZData::IDataBundle&, ZData::ZSelectionEventArgs& args)
{
    OnSelectionEvent(4, args);
}
