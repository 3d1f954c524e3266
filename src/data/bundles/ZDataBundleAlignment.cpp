// Alignment of the inputs on one axis, in timed steps.
#include "data/bundles/ZDataBundle.h"

#include "core/ids/SharedEnums.h"
#include "core/power/ProgressSteps.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/bundles/ZInterpolationController.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace {

constexpr int32_t kTimeMeasurementType = 1002;
// CompleteAlignment cuts its work into chunks of this many rows. Once that would give more than
// kMaxChunks chunks, the chunk grows instead: 2,000,050 rows make 200 chunks at first, so the
// chunk becomes 20,000 rows and 50 rows remain for a last one.
constexpr uint32_t kChunkRows = 10000;
constexpr uint32_t kMaxChunks = 100;
// Stands for "no budget". AlignByTime compares against it and leaves the clock alone at this
// value, so a real budget has to stay below it.
constexpr double kUnlimitedBudgetMs = 1e9;

bool IsTimeMeasurement(const ZDataInput* input)
{
    return input->GetDataSource() != nullptr &&
           input->GetDataSource()->GetDataSourceType() == kTimeMeasurementType;
}

bool IsMasterTimeBase(const ZDataInput* input)
{
    return input->GetDataSource() != nullptr && input->GetDataSource()->IsMasterTimeBase();
}

bool IsDataMeasurementType(int32_t type)
{
    return type >= 1000 && type <= 1017;
}

// What the input's own chain holds, whatever it has aligned.
uint32_t UpstreamCount(const ZDataInput* input)
{
    const ZDataAdapter* upstream = input->GetUpstream();
    return upstream != nullptr ? upstream->GetCount() : 0;
}

// Entries the input holds for rows: its write target and what waits in its write cache.
uint32_t PendingCount(const ZDataInput* input)
{
    return input->GetCachedCount() + input->GetWriteCacheCount();
}

} // namespace

// In CompleteFrame mode the first input's own count is the answer, capped so that it fits the
// signed result. Otherwise it is mAlignedCount, which the align steps keep at mLastAlignedIndex +
// 1.
int32_t ZDataBundle::GetAlignedCount() const
{
    if (mBurstMode == CompleteFrame && !mInputs.empty()) {
        return static_cast<int32_t>(std::min<uint32_t>(mInputs.front()->GetCount(), INT32_MAX));
    }
    return mAlignedCount;
}

// Not a plain getter: it works out the active mode and the driving input anew. The mode has to
// come first, because SelectDrivingInput switches on it.
double ZDataBundle::GetAlignmentInterval()
{
    RefreshAlignmentMode();
    SelectDrivingInput();
    if (mDrivingInput != nullptr) {
        return mDrivingInput->GetSampleInterval();
    }
    return mTimeBaseInput != nullptr ? mTimeBaseInput->GetSampleInterval() : 1.0;
}

// Unlike GetAlignmentInterval this leaves mode and driving input as they are. A missing info
// object or a negative interval gives 0.0.
double ZDataBundle::GetNominalInterval()
{
    const ZDataInput* input = mDrivingInput != nullptr ? mDrivingInput : ChooseInterpolationMaster();
    const ZData::IDataInfo* info = input != nullptr ? input->GetDataInfo() : nullptr;
    return info != nullptr ? std::max(info->GetIndependentInterval(), 0.0) : 0.0;
}

// Derives mActiveAlignmentMode from the mode asked for and falls back to Index where a time axis
// makes no sense. Undefined is kept, and AlignmentSuspended then blocks all work. Two time-based
// inputs of which one is a time measurement count as 1 and end in Index; a third time-based input
// raises the count to 2 and keeps the time mode.
void ZDataBundle::RefreshAlignmentMode()
{
    mActiveAlignmentMode = mAlignmentMode;
    if (mAlignmentMode == Undefined) {
        return;
    }
    if (mAlignmentMode < Undefined || mAlignmentMode > TimeInterpolated) {
        // A mode no step knows would leave requests that are never worked off.
        mActiveAlignmentMode = Index;
    }
    if (mBurstMode != CompleteFrame) {
        // The first time measurement among time-based inputs repeats their common axis.
        int32_t timeBased = 0;
        bool skippedTime = false;
        for (const ZDataInput* input : mInputs) {
            if (!input->IsTimeBased()) {
                continue;
            }
            // One time measurement is left out of the count; a second one counts like other
            // time-based inputs.
            if (!skippedTime && IsTimeMeasurement(input)) {
                skippedTime = true;
                continue;
            }
            ++timeBased;
        }
        mAlignedInputCount = timeBased;
        if (mAlignmentMode == Index || timeBased <= 1) {
            mActiveAlignmentMode = Index;
        }
    }
    if (mActiveAlignmentMode != Index) {
        // Values of parameter kind 2 have no time of their own to line up by.
        const bool parameterData = std::any_of(mInputs.begin(), mInputs.end(), [](const ZDataInput* input) {
            const ZData::IDataInfo* info = input->GetDataInfo();
            return info != nullptr && info->GetParameterKind() == 2;
        });
        if (parameterData) {
            mActiveAlignmentMode = Index;
        }
    }
}

// Must run after the active mode is known. In Index mode the driving input is null, and
// AlignByTime answers a null driving input by finishing the request without aligning.
void ZDataBundle::SelectDrivingInput()
{
    switch (mActiveAlignmentMode) {
    case TimeInterleaved:
        mDrivingInput = mTimeBaseInput;
        break;
    case TimeInterpolated:
        mDrivingInput = ChooseInterpolationMaster();
        break;
    default:
        mDrivingInput = nullptr;
        break;
    }
}

// Picks the input whose times the others are interpolated to. The first input in list order that
// is a master time base, or that is time-based but has no usable interval, ends the search at
// once. Otherwise the best input with a fixed interval competes with the best one without, and the
// longer interval wins: 0.01 against 0.5 picks 0.5, and a tie goes to the irregular one.
ZDataInput* ZDataBundle::ChooseInterpolationMaster() const
{
    struct Candidate
    {
        ZDataInput* input = nullptr;
        double interval = 0.0;
    };
    Candidate uniform;
    Candidate irregular;
    // Shared by both candidates: it holds the row count of the input that last replaced either of
    // them. Starting at the maximum lets the first input with fewer rows than that in.
    uint32_t lastReplacingCount = UINT32_MAX;
    for (ZDataInput* input : mInputs) {
        if (IsMasterTimeBase(input)) {
            return input;
        }
        if (!input->IsDataSetTimeBased()) {
            continue;
        }
        const ZData::IDataInfo* info = input->GetDataInfo();
        if (!input->IsInfoOnly() && info == nullptr) {
            return input;
        }
        bool isUniform = false;
        double interval = 0.0;
        // info cannot be null here for an input that is not info-only, since the check above has
        // returned. An info-only input may still lack it, so the other branch tests again.
        if (!input->IsInfoOnly() && info->HasFixedIndependentInterval()) {
            isUniform = true;
            interval = info->GetIndependentInterval();
        } else {
            // Written as a negated comparison so that NaN counts as unusable too, along with zero
            // and negative intervals.
            if (info == nullptr || !(info->GetIndependentInterval() > 0.0)) {
                return input;
            }
            interval = info->GetIndependentInterval();
        }
        const uint32_t rows = UpstreamCount(input);
        Candidate& best = isUniform ? uniform : irregular;
        if (interval > best.interval || rows < lastReplacingCount) {
            best = {input, interval};
            lastReplacingCount = rows;
        }
    }
    if (uniform.input == nullptr || irregular.input == nullptr) {
        return uniform.input != nullptr ? uniform.input : irregular.input;
    }
    return uniform.interval <= irregular.interval ? irregular.input : uniform.input;
}

// Decides which inputs take part in AlignByTime, which skips those without mUsesReferenceCache.
// The answer depends on the active mode, so it has to be refreshed after that changes. An input
// without a data source qualifies if it is time-based.
bool ZDataBundle::RefreshInputCacheUse()
{
    bool any = false;
    const bool timeMode = mActiveAlignmentMode == TimeInterleaved || mActiveAlignmentMode == TimeInterpolated;
    for (ZDataInput* input : mInputs) {
        const ZData::IDataSource* source = input->GetDataSource();
        input->mUsesReferenceCache =
            (timeMode || mBurstMode == CompleteFrame) &&
            (source == nullptr || IsDataMeasurementType(source->GetDataSourceType())) && input->IsTimeBased();
        any = any || input->mUsesReferenceCache;
    }
    return any;
}

// While this holds, QueueAlignmentRequest drops requests instead of storing them, so whoever ends
// the suspension has to queue the work anew.
bool ZDataBundle::AlignmentSuspended() const
{
    return mInputsChanging || mRemovingInputs || mUpdateSuspended || mInfoOnly ||
           mActiveAlignmentMode == Undefined;
}

// Adds work for the align timer, merging it into a queued request where possible. Flag bits as the
// steps use them: 1 sets mRaisingFrameComplete during the event, 2 cuts rows back to restartRow, 4
// removes preview adapters, 8 calls OnAfterAlignment, and 16 is handed on in the event arguments
// and keeps requests that differ in it from merging.
void ZDataBundle::QueueAlignmentRequest(uint32_t first, uint32_t last, int32_t reason, int32_t kind,
                                        int32_t restartRow, uint32_t flags)
{
    if (AlignmentSuspended()) {
        return;
    }
    // Grows the queued range to cover the new one: 10 to 20 widened by 5 to 15 becomes 5 to 20. A
    // side given as kToEnd leaves the queued bound alone.
    auto widen = [&](AlignmentRequest& request) {
        if (first != kToEnd) {
            request.mFirstRow = std::min(request.mFirstRow, first);
        }
        if (last != kToEnd) {
            request.mLastRow = std::max(request.mLastRow, last);
        }
    };
    const bool reported = (flags & 16) != 0;
    if (reason == DataChangeReason::MeasurementDataChanged && kind == DataChangeKind::Deleted) {
        // Deletions go first: later work must not align rows that are about to go.
        if (!mAlignmentRequests.empty()) {
            AlignmentRequest& front = mAlignmentRequests.front();
            if (front.mReason == DataChangeReason::MeasurementDataChanged &&
                front.mKind == DataChangeKind::Deleted && ((front.mFlags & 16) != 0) == reported) {
                widen(front);
                front.mFlags |= flags;
                mAlignTimer.Start();
                return;
            }
        }
        mAlignmentRequests.insert(mAlignmentRequests.begin(),
                                  AlignmentRequest{first, last, reason, kind, flags, false, restartRow});
        mAlignTimer.Start();
        return;
    }
    if (!mAlignmentRequests.empty()) {
        AlignmentRequest& back = mAlignmentRequests.back();
        const bool attributeKind = back.mKind >= DataChangeKind::Attribute_Selection &&
                                   back.mKind <= DataChangeKind::Attribute_Preview;
        // Merging looks at the last request alone, so the order of the queue is kept. A kind
        // smaller than the queued one gets its own request, unless the queued kind is Undefined or
        // an attribute kind.
        if (back.mReason == reason && ((back.mFlags & 16) != 0) == reported &&
            (back.mKind == DataChangeKind::Undefined || attributeKind || kind >= back.mKind)) {
            widen(back);
            if ((flags & 2) != 0) {
                // A started request skips the restart handling in TakeNextAlignmentRequest.
                // Clearing the mark makes the next step cut the rows back even if this request was
                // already half done.
                back.mStarted = false;
                // The smaller restart row wins, -1 counting as the smallest.
                if ((back.mFlags & 2) == 0 || restartRow == -1 ||
                    (back.mRestartRow != -1 && back.mRestartRow > restartRow)) {
                    back.mRestartRow = restartRow;
                }
            }
            // The flags are merged after the restart row was settled: the test above needs the old
            // bit 2 to tell whether back.mRestartRow already means something. With 40 queued and
            // 25 arriving, 25 stays.
            back.mFlags |= flags;
            back.mKind = kind;
            mAlignTimer.Start();
            return;
        }
    }
    mAlignmentRequests.push_back(AlignmentRequest{first, last, reason, kind, flags, false, restartRow});
    mAlignTimer.Start();
}

void ZDataBundle::OnAlignTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    AlignStep();
}

void ZDataBundle::AlignStep()
{
    RunAlignStep();
}

// Runs one step of the active mode and tells whether one ran; the synchronous loops end on false.
// mAligning blocks re-entry, because a step raises events whose handlers may call back into the
// bundle.
bool ZDataBundle::RunAlignStep()
{
    if (mInfoOnly || AlignmentSuspended() || mAligning) {
        return false;
    }
    const bool commonLength = mLengthMode == 1;
    bool ran = true;
    mAligning = true;
    switch (mActiveAlignmentMode) {
    case Index:
        AlignByIndex(commonLength);
        break;
    case TimeInterleaved:
        AlignByTime(true, commonLength);
        break;
    case TimeInterpolated:
        AlignByTime(false, commonLength);
        break;
    default:
        ran = false;
        break;
    }
    mAligning = false;
    return ran;
}

// row is the last row that stays, -1 keeping none. With 100 rows aligned, a cut at 49 leaves
// mLastAlignedIndex at 49 and mAlignedCount at 50. The reported index moves back as well, so that
// the rows behind it are reported again once realigned.
void ZDataBundle::CutRowsBack(int32_t row)
{
    mLastReportedIndex = row;
    if (row == -1 || static_cast<uint32_t>(row) < static_cast<uint32_t>(mLastAlignedIndex)) {
        mLastAlignedIndex = row;
    }
    mAlignedCount = mLastAlignedIndex == -1 ? 0 : mLastAlignedIndex + 1;
}

// The queue must not be empty. The request is returned as a copy, because erasing the front
// invalidates pointers and references into the vector.
ZDataBundle::AlignmentRequest ZDataBundle::PopFrontRequest()
{
    AlignmentRequest request = mAlignmentRequests.front();
    mAlignmentRequests.erase(mAlignmentRequests.begin());
    return request;
}

// Called once a request has left the queue. The timer keeps running while others wait, and
// mAlignmentIdle turns false for them so that the next step goes on working.
void ZDataBundle::EndFinishedRequest()
{
    mAlignmentIdle = mAlignmentRequests.empty();
    if (mAlignmentIdle) {
        mAlignTimer.Stop();
    }
    mReportingRestart = false;
}

void ZDataBundle::FinishAlignmentRequest()
{
    if (!mAlignmentRequests.empty()) {
        mAlignmentRequests.erase(mAlignmentRequests.begin());
    }
    EndFinishedRequest();
}

// mRaisingFrameComplete holds just while the event is being raised, so it can be read from inside
// a handler but not afterwards.
void ZDataBundle::RaiseAlignedRows(uint32_t first, uint32_t last, int32_t changeKind,
                                   const AlignmentRequest& request)
{
    ZData::ZBundleDataChangedEventArgs args(first, last, mLastAlignedIndex, changeKind, request.mReason,
                                            request.mKind, (request.mFlags & 16) != 0);
    mRaisingFrameComplete = (request.mFlags & 1) != 0;
    RaiseBundleDataChanged(args);
    mRaisingFrameComplete = false;
}

// Prepares the front request and returns it, or null if nothing is left to align. A deletion at
// the front is carried out here completely, including its event, and the request behind it is
// returned. The pointer leads into the vector: it is stale after an insertion or removal, so the
// steps copy the request or fetch it again.
ZDataBundle::AlignmentRequest* ZDataBundle::TakeNextAlignmentRequest()
{
    if (mAlignmentRequests.empty()) {
        return nullptr;
    }
    const AlignmentRequest& front = mAlignmentRequests.front();
    if (front.mReason == DataChangeReason::MeasurementDataChanged && front.mKind == DataChangeKind::Deleted) {
        AlignmentRequest deletion = PopFrontRequest();
        deletion.mStarted = true;
        const bool fromStart = deletion.mFirstRow == 0 || deletion.mFirstRow == kToEnd;
        // The cut names the last row before the deleted range: a deletion from row 50 gives 49,
        // one from row 0 or without a first row gives -1.
        const int32_t cut = fromStart ? -1 : static_cast<int32_t>(deletion.mFirstRow - 1);
        if (fromStart || (mLastReportedIndex != -1 && cut < mLastReportedIndex)) {
            CutRowsBack(cut);
        }
        for (ZDataInput* input : mInputs) {
            input->TrimReferenceCache(cut);
        }
        RaiseAlignedRows(deletion.mFirstRow, deletion.mLastRow, DataChangeKind::Deleted, deletion);
        EndFinishedRequest();
        // The handlers of the event may have changed the queue, so it is checked again before its
        // front is used.
        if (mAlignmentRequests.empty()) {
            return nullptr;
        }
    }
    // This request was begun in an earlier step; removing previews and cutting rows back must not
    // be repeated for it.
    if (mAlignmentRequests.front().mStarted) {
        return &mAlignmentRequests.front();
    }
    if ((mAlignmentRequests.front().mFlags & 4) != 0) {
        // The bit is cleared before the adapters are removed, and the front is fetched anew below,
        // so nothing relies on the queue staying the same meanwhile.
        mAlignmentRequests.front().mFlags &= ~4u;
        for (ZDataInput* input : mInputs) {
            if (input->mPreviewActive) {
                RemoveInputPreviewAdapter(input);
            }
        }
        const bool anyPreview = std::any_of(mInputs.begin(), mInputs.end(), [](const ZDataInput* input) {
            return input->mPreviewAdapterType != 0;
        });
        if (!anyPreview) {
            if (mTimeBaseInput != nullptr) {
                RemoveInputPreviewAdapter(mTimeBaseInput);
            }
            RefreshInputCacheUse();
        }
        mReportingRestart = true;
        if (mAlignmentRequests.empty()) {
            return nullptr;
        }
    }
    AlignmentRequest& request = mAlignmentRequests.front();
    if ((request.mFlags & 2) != 0) {
        const int32_t restart = request.mRestartRow;
        if (restart == -1 || (mLastReportedIndex != -1 && restart < mLastReportedIndex)) {
            CutRowsBack(restart);
        }
        for (ZDataInput* input : mInputs) {
            input->TrimReferenceCache(restart);
        }
        // The restart is used up. Left set, the bit would cut the rows again as soon as the
        // request is prepared another time.
        request.mFlags &= ~2u;
        request.mRestartRow = -1;
    }
    return &request;
}

// Sets how the inputs are read during a step, preview reading taking precedence over a running
// scratch. Both step methods call ApplyReadAccessKinds once they have read, which has to stay
// paired with this.
void ZDataBundle::ApplyAlignmentReadKinds()
{
    const int32_t kind = mPreviewReadMode ? 2 : (mScratchRunning ? 0 : 1);
    for (ZDataInput* input : mInputs) {
        input->SetReadAccessKind(kind);
    }
}

// Outside CompleteFrame mode rows may be reported at any time. Within it, all inputs must have
// ended their scratch, and a measurement data change counts only with the kind FrameComplete.
bool ZDataBundle::ReportConditionHolds(int32_t reason, int32_t kind) const
{
    return mBurstMode != CompleteFrame ||
           (mAllInputsScratchEnded &&
            (reason != DataChangeReason::MeasurementDataChanged || kind == DataChangeKind::FrameComplete));
}

// Matches rows by position, so no values are read and one step finishes the request. Inputs with
// 100, 80 and 90 rows give mLastAlignedIndex 79 and 80 aligned rows. With a common length each
// input is set to 79; without it they keep 99, 79 and 89, and the reported range ends at 99.
void ZDataBundle::AlignByIndex(bool commonLength)
{
    AlignmentRequest* next = TakeNextAlignmentRequest();
    if (next == nullptr) {
        return;
    }
    if (ZData::IRepository* repository = ZData::GetRepository();
        repository != nullptr && repository->GetCollectionState() == 2 && mPreviewEnabled) {
        // Live previews start where the inputs' recorded values end, not behind the placeholders shown.
        uint32_t contiguous = UINT32_MAX;
        for (const ZDataInput* input : mInputs) {
            contiguous = std::min(contiguous, input->GetRecordedCount());
        }
        for (ZDataInput* input : mInputs) {
            if (input->mPreviewAdapterType == 0) {
                continue;
            }
            if (ZDataAdapter* preview = input->FindAdapterByType(input->mPreviewAdapterType, true)) {
                preview->SetParameter1(QVariant(contiguous));
            }
        }
        ApplyManualSample(mPreviewToken, mPreviewIndex);
        // ApplyManualSample may have changed the queue, so the earlier pointer is not used any
        // further.
        next = mAlignmentRequests.empty() ? nullptr : &mAlignmentRequests.front();
        if (next == nullptr) {
            return;
        }
    }
    next->mStarted = true;
    // Worked on as a copy, since the entry is removed from the queue before its rows are reported.
    const AlignmentRequest request = *next;
    ApplyAlignmentReadKinds();
    bool incomplete = false;
    int64_t smallest = -1;
    int64_t largest = -1;
    std::vector<int64_t> lastIndexes;
    lastIndexes.reserve(mInputs.size());
    for (const ZDataInput* input : mInputs) {
        const int64_t last = static_cast<int64_t>(input->GetCachedCount()) - 1;
        lastIndexes.push_back(last);
        // One input that is empty or cannot be edited sets the aligned end to -1. The others still
        // count for smallest and largest, so without a common length their rows can be reported.
        if (!input->CanEdit() || last < 0) {
            incomplete = true;
            continue;
        }
        smallest = smallest < 0 ? last : std::min(smallest, last);
        largest = std::max(largest, last);
    }
    ApplyReadAccessKinds();
    // Stops one short of INT32_MAX so that the count, index plus one, still fits.
    const auto clamp = [](int64_t row) {
        return static_cast<int32_t>(std::min<int64_t>(row, INT32_MAX - 1));
    };
    mLastAlignedIndex = incomplete ? -1 : clamp(smallest);
    mAlignedCount = mLastAlignedIndex == -1 ? 0 : mLastAlignedIndex + 1;
    for (size_t i = 0; i < mInputs.size(); ++i) {
        mInputs[i]->SetLastAlignedIndex(commonLength ? mLastAlignedIndex : clamp(lastIndexes[i]));
    }
    mAlignmentIdle = true;
    if ((request.mFlags & 8) != 0) {
        OnAfterAlignment();
    }
    const int32_t reportedEnd = commonLength ? mLastAlignedIndex : clamp(largest);
    // Continues behind the last reported row, but goes back to the end of the shortest input: with
    // 99 reported and a smallest last index of 79, it starts at 79. If smallest is -1, the cast
    // makes it the largest unsigned value and the row behind the last reported one is taken.
    const uint32_t reportedStart =
        mLastReportedIndex == -1
            ? 0u
            : std::min(static_cast<uint32_t>(mLastReportedIndex + 1), static_cast<uint32_t>(clamp(smallest)));
    const bool report = reportedEnd != -1 && static_cast<uint32_t>(reportedEnd) >= reportedStart &&
                        ReportConditionHolds(request.mReason, request.mKind);
    // Removed before the event, so that a request queued by a handler is not merged into the
    // finished one. The queue may be empty by now, as OnAfterAlignment ran in between.
    if (!mAlignmentRequests.empty()) {
        PopFrontRequest();
    }
    if (report) {
        RaiseAlignedRows(reportedStart, static_cast<uint32_t>(reportedEnd), DataChangeKind::Appended,
                         request);
        mLastReportedIndex = reportedEnd;
    }
    EndFinishedRequest();
}

// Has to run before AlignElapsedMs. A clock function set in mAlignClock replaces the stopwatch for
// both.
void ZDataBundle::StartAlignClock()
{
    if (mAlignClock) {
        mAlignClockStart = mAlignClock();
    } else {
        mAlignStopwatch.Start();
    }
}

double ZDataBundle::AlignElapsedMs() const
{
    return mAlignClock ? mAlignClock() - mAlignClockStart : mAlignStopwatch.GetElapsedMs();
}

// Walks the rows of the driving input and looks up its time in each input that takes part. A hit
// is appended as found; a gap gets an empty value when interleaved and an interpolated one
// otherwise. When the time budget runs out, the request stays queued with a new first row and the
// next timer step goes on from there.
void ZDataBundle::AlignByTime(bool interleaved, bool commonLength)
{
    if (mDrivingInput == nullptr || mAlignmentRequests.empty()) {
        FinishAlignmentRequest();
        return;
    }
    AlignmentRequest* next = TakeNextAlignmentRequest();
    if (next == nullptr) {
        return;
    }
    ZDataInput* driving = mDrivingInput;
    ApplyAlignmentReadKinds();
    const uint32_t drivingCount = UpstreamCount(driving);
    if (driving->GetUpstream() == nullptr || drivingCount == 0) {
        mAlignmentIdle = true;
    }
    // Rows are 64-bit here so that neither the last row 0xFFFFFFFF nor a step past it wraps.
    int64_t lastDrivingRow = static_cast<int64_t>(drivingCount) - 1;
    // Only a user request limits the end; other requests run to the last driving row, whatever
    // their last row says. With 1000 driving rows and a requested end of 499, the step stops after
    // row 499.
    if (next->mReason == DataChangeReason::UserRequested && next->mLastRow != kToEnd) {
        lastDrivingRow = std::min<int64_t>(lastDrivingRow, next->mLastRow);
    }
    int64_t row = next->mFirstRow == kToEnd ? 0 : next->mFirstRow;
    if (commonLength) {
        // A common length allows no gap behind the aligned rows: a request from row 500 with 299
        // aligned last starts at row 300.
        row = std::min<int64_t>(row, static_cast<int64_t>(mLastAlignedIndex) + 1);
    }
    if (mAlignmentIdle || lastDrivingRow < row) {
        // Saved first, because finishing the request erases the entry that next points to.
        const uint32_t flags = next->mFlags;
        FinishAlignmentRequest();
        if ((flags & 8) != 0) {
            OnAfterAlignment();
        }
        ApplyReadAccessKinds();
        return;
    }
    next->mStarted = true;
    const AlignmentRequest taken = *next;
    const int64_t stepFirst = row;
    // Entries each taking-part input holds, counted here as they are appended instead of asking the
    // input (and its lock) on every row.
    std::vector<ZDataInput*> taking;
    std::vector<int64_t> held;
    for (ZDataInput* input : mInputs) {
        if (input->mUsesReferenceCache && input->CanEdit()) {
            taking.push_back(input);
            held.push_back(PendingCount(input));
        }
    }
    auto append = [&](size_t i, const ZStoredValue& value, int32_t sourceIndex) {
        // A refused append (a write target that failed) is counted again from the input.
        held[i] = taking[i]->AppendToWriteCache(value, sourceIndex) == DataErrorCode::NoError
                      ? held[i] + 1
                      : PendingCount(taking[i]);
    };
    StartAlignClock();
    // A synchronous completion has no budget to keep: its rows skip the clock.
    const bool timed = mAlignTimeBudgetMs < kUnlimitedBudgetMs;
    // The clock is looked at between rows, so a row once begun is worked through for the inputs
    // even if the budget runs out on it.
    while (!mAlignmentIdle && (!timed || AlignElapsedMs() < mAlignTimeBudgetMs)) {
        ZStoredValue time;
        const uint32_t read = driving->GetIndependentValueCached(static_cast<uint32_t>(row), time);
        if (read != DataErrorCode::NoError) {
            // An invalid index just means that the driving input has no such row, so it ends the
            // work without a message.
            if (read != DataErrorCode::InvalidIndex) {
                qDebug().noquote()
                    << QStringLiteral("Error getting data from Time Measurement: %1").arg(read);
            }
            mAlignmentIdle = true;
            break;
        }
        if (mInputs.empty()) {
            mLastAlignedIndex = static_cast<int32_t>(row);
        }
        bool complete = true;
        bool visitedAll = true;
        for (size_t i = 0; i < taking.size(); ++i) {
            ZDataInput* input = taking[i];
            int32_t found = -1;
            ZStoredValue value;
            const uint32_t code = input->GetValueAtIndependentCached(time, found, value);
            if (code == DataErrorCode::NoError) {
                // Entry n of an input belongs to driving row n. With 300 entries held, row 300 is
                // appended, while rows 0 to 299 are already there and are passed over when walked
                // again.
                if (held[i] <= row) {
                    append(i, value, found);
                }
                continue;
            }
            ZStoredValue last;
            // Tells a gap from data still to come. With a last time of 4.0 and a tolerance of
            // 0.001, a missing value at 3.7 is a gap to fill, while 4.5 has not been reached and
            // leaves the row incomplete.
            if (code != DataErrorCode::ValueNotFound ||
                input->GetLastIndependentValue(last) != DataErrorCode::NoError || last.IsEmpty() ||
                time.GetValue() > last.GetValue() + mTimeTolerance) {
                // The input has not reached this time yet.
                complete = false;
                continue;
            }
            if (held[i] > row) {
                continue;
            }
            if (interleaved) {
                append(i, ZStoredValue(), -1);
                continue;
            }
            ZStoredValue interpolated;
            if (ZInterpolationController::InterpolateInputAt(interpolated, *input, time) !=
                DataErrorCode::NoError) {
                // A row that could not be interpolated does not count as aligned, and the
                // remaining inputs are not visited for it. With a common length the work ends
                // here, since no later row could extend the aligned range without a gap.
                visitedAll = false;
                if (commonLength) {
                    mAlignmentIdle = true;
                }
                break;
            }
            append(i, interpolated, input->GetCurrentSourceIndex());
        }
        if (visitedAll && complete) {
            mLastAlignedIndex = static_cast<int32_t>(row);
        } else if (!complete && commonLength) {
            mAlignmentIdle = true;
        }
        ++row;
        if (row > lastDrivingRow) {
            mAlignmentIdle = true;
        }
    }
    mAlignStopwatch.Stop();
    int32_t reportedEnd = -1;
    for (ZDataInput* input : mInputs) {
        // Flushing has to come before GetCachedCount, which does not include what waits in the
        // write cache.
        input->FlushWriteCache();
        const int32_t end =
            commonLength ? mLastAlignedIndex
                         : static_cast<int32_t>(std::min<uint32_t>(input->GetCachedCount(), INT32_MAX)) - 1;
        input->SetLastAlignedIndex(end);
        reportedEnd = std::max(reportedEnd, end);
    }
    if (commonLength) {
        reportedEnd = mLastAlignedIndex;
    }
    mAlignedCount = mLastAlignedIndex + 1;
    // The request may have moved while inputs flushed, and what ran in the step may have emptied the
    // queue (a reset, removed inputs): the rows aligned are then reported under the request taken.
    AlignmentRequest* current = mAlignmentRequests.empty() ? nullptr : &mAlignmentRequests.front();
    const AlignmentRequest worked = current != nullptr ? *current : taken;
    if (mAlignmentIdle) {
        // The swap is done once the frame is finished, ahead of OnAfterAlignment and the event, so
        // both run on the swapped caches.
        if (mBurstMode == CompleteFrame && mAllInputsScratchEnded) {
            for (ZDataInput* input : mInputs) {
                input->SwapReferenceCaches();
            }
        }
        if ((worked.mFlags & 8) != 0) {
            OnAfterAlignment();
        }
        // The next request starts with a short budget again: 50 ms after one that had grown beyond
        // 100, otherwise 10 ms.
        mAlignTimeBudgetMs = mAlignTimeBudgetMs > 100.0 ? 50.0 : 10.0;
    } else {
        if (current != nullptr) {
            // With a common length the next step repeats from the first row not aligned for all
            // inputs; otherwise it takes up the row where this one stopped.
            current->mFirstRow =
                static_cast<uint32_t>(commonLength ? static_cast<int64_t>(mLastAlignedIndex) + 1 : row);
        }
        // Steps that get fewer than 100 rows done are given more time: 10, 20, 40, 80 and 160 ms,
        // then 10 ms more each time.
        if (static_cast<int64_t>(reportedEnd) - stepFirst + 1 < 100) {
            mAlignTimeBudgetMs =
                mAlignTimeBudgetMs < 100.0 ? mAlignTimeBudgetMs * 2.0 : mAlignTimeBudgetMs + 10.0;
        }
    }
    // Kept in a local, because handlers of the event below may change mAlignmentIdle before the
    // closing step is decided.
    const bool finished = mAlignmentIdle;
    if (finished && !mAlignmentRequests.empty()) {
        PopFrontRequest();
    }
    if (reportedEnd != -1 && (mLastReportedIndex == -1 || reportedEnd > mLastReportedIndex) &&
        ReportConditionHolds(worked.mReason, worked.mKind)) {
        RaiseAlignedRows(
            static_cast<uint32_t>(stepFirst), static_cast<uint32_t>(reportedEnd),
            mBurstMode == CompleteFrame ? DataChangeKind::FrameComplete : DataChangeKind::Appended, worked);
        mLastReportedIndex = reportedEnd;
    }
    if (finished) {
        // Comes after the event, so a request queued by a handler is seen and keeps the timer
        // running.
        EndFinishedRequest();
    }
    ApplyReadAccessKinds();
}

// Works off the whole queue in the calling thread instead of by timer. In the time modes a
// finished request sets the budget back to a short one, yet the loop goes on step by step until
// the queue is empty. The caller's budget is restored at the end.
void ZDataBundle::CompleteAlignmentNow()
{
    mAlignTimer.Stop();
    if (AlignmentSuspended()) {
        return;
    }
    mAlignmentIdle = false;
    const double budget = mAlignTimeBudgetMs;
    mAlignTimeBudgetMs = kUnlimitedBudgetMs;
    // A step that runs nothing (an unknown mode) ends the loop instead of spinning on it.
    while (!mAlignmentIdle && !mAlignmentRequests.empty() && RunAlignStep()) {
    }
    if (mAlignmentRequests.empty()) {
        mAlignmentIdle = true;
    }
    mAlignTimeBudgetMs = budget;
}

// Aligns up to count rows before it returns, chunk by chunk so that progress can be raised in
// between. The count is capped by the driving input's rows, or by the shortest input if there is a
// common length or no driving input.
void ZDataBundle::CompleteAlignment(uint32_t count, bool showProgress)
{
    if (mDrivingInput == nullptr) {
        SelectDrivingInput();
    }
    if (mInputs.empty()) {
        return;
    }
    uint32_t available = UINT32_MAX;
    if (mDrivingInput != nullptr && mLengthMode != 1) {
        available = UpstreamCount(mDrivingInput);
    } else {
        for (const ZDataInput* input : mInputs) {
            available = std::min(available, UpstreamCount(input));
        }
    }
    count = std::min(count, available);
    if (count == 0) {
        return;
    }
    const bool progress = showProgress && count >= kChunkRows;
    uint32_t chunk = kChunkRows;
    uint32_t chunks = count / chunk;
    if (chunks > kMaxChunks) {
        chunk = count / kMaxChunks;
        chunks = kMaxChunks;
    }
    // The extra one is the progress raised before the first chunk. 25,000 rows make two full
    // chunks, a rest of 5,000 and that one, so 4 steps.
    const int32_t steps = static_cast<int32_t>(chunks + (count % chunk != 0 ? 1 : 0) + 1);
    auto raiseProgress = [this](int32_t stage, int32_t value) {
        ZData::ZProgressEventArgs args(stage, value);
        RaiseProgress(args);
    };
    try {
        if (progress) {
            if (HasProgressMonitor()) {
                raiseProgress(0, steps);
            }
            raiseProgress(1, steps);
            raiseProgress(2, 1);
        }
        // Rows past the earliest last time of the time-based inputs cannot be aligned yet.
        bool hasLimit = false;
        double timeLimit = std::numeric_limits<double>::infinity();
        if (mDrivingInput != nullptr &&
            (IsMasterTimeBase(mDrivingInput) || mDrivingInput->IsDataSetTimeBased())) {
            for (ZDataInput* input : mInputs) {
                ZStoredValue last;
                if (input->GetIndependentVariableType() == 1 &&
                    input->GetLastIndependentValue(last) == DataErrorCode::NoError && !last.IsEmpty()) {
                    hasLimit = true;
                    timeLimit = std::min(timeLimit, last.GetValue());
                }
            }
        }
        // The index that shows progress depends on the length mode, and the next start below is
        // taken from the same one.
        const int32_t done = mLengthMode == 1 ? mLastAlignedIndex : mLastReportedIndex;
        int64_t start = static_cast<int64_t>(done) + 1;
        while (start <= static_cast<int64_t>(count) - 1) {
            const int64_t last = std::min<int64_t>(static_cast<int64_t>(count) - 1, start + chunk - 1);
            // The reason UserRequested matters: it makes AlignByTime respect the last row, which
            // keeps a step within its chunk.
            QueueAlignmentRequest(static_cast<uint32_t>(start), static_cast<uint32_t>(last),
                                  DataChangeReason::UserRequested, DataChangeKind::Undefined, -1, 0);
            // Queuing started the timer, but the steps are run right here.
            mAlignTimer.Stop();
            if (!AlignmentSuspended()) {
                mAlignmentIdle = false;
                const double budget = mAlignTimeBudgetMs;
                mAlignTimeBudgetMs = kUnlimitedBudgetMs;
                while (!mAlignmentIdle && RunAlignStep()) {
                }
                mAlignTimeBudgetMs = budget;
            }
            int64_t nextStart = 0;
            if (mLengthMode == 1) {
                // Nothing aligned at all ends the loop by jumping to count.
                nextStart = mLastAlignedIndex == -1 ? count : static_cast<int64_t>(mLastAlignedIndex) + 1;
                if (hasLimit && nextStart != count && mDrivingInput != nullptr) {
                    ZStoredValue time;
                    // If the next driving time cannot be read, is empty or lies behind the
                    // earliest last time, further chunks could align nothing.
                    if (mDrivingInput->GetIndependentValue(static_cast<uint32_t>(nextStart), time) !=
                            DataErrorCode::NoError ||
                        time.IsEmpty() || time.GetValue() > timeLimit) {
                        nextStart = count;
                    }
                }
            } else {
                nextStart = mLastReportedIndex == -1 ? count : static_cast<int64_t>(mLastReportedIndex) + 1;
            }
            if (progress) {
                raiseProgress(2, 1);
            }
            // A chunk that aligned nothing would be asked for again and again.
            if (nextStart <= start) {
                break;
            }
            start = nextStart;
        }
        if (progress) {
            raiseProgress(3, 0);
        }
    } catch (const ProgressCancelException&) {
        qDebug().noquote() << QStringLiteral("CompleteAlignment canceled");
        // Rows aligned before the cancellation stay as they are; nothing is rolled back. The
        // exception is passed on so that the caller learns the work is incomplete.
        NotifyProgressCancelled();
        throw;
    }
}
