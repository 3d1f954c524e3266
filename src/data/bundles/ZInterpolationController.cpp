/*
 * Finds the y values that belong to an x position. RequestInterpolation rejects unusable requests,
 * searches ascending x data on the spot with SearchOrdered, and hands other requests to a worker
 * thread whose Scan collects the crossings it meets. Worker results return through the completion
 * to OnWorkerCompleted, and both paths raise ResultsReady and restart the idle deadline. Sequence
 * numbers tie the two threads together: a cancellation names the last number it covers, and Run,
 * WaitUntilLeft and OnWorkerCompleted compare against it. InterpolateInputAt stands apart from all
 * this: it is static, uses no thread, and walks from the input's current source index to the
 * neighbours of a position.
 */
#include "data/bundles/ZInterpolationController.h"

#include "core/ids/SharedEnums.h"
#include "core/threads/ZCallbacks.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataInfo.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// An absolute distance in x units, not scaled to the data. Scan and SearchOrdered treat a point
// this close as lying at the position; InterpolateInputAt compares exactly and does not use it.
constexpr double kPositionTolerance = 1e-9;
constexpr uint32_t kBlock = ZInterpolationWorker::kBlock;
// Compared with less-than, so a value is refused as soon as one of the attribute word's top four
// bits is set.
constexpr uint32_t kUnusable = 0x10000000u;
constexpr uint32_t kExcluded = 0x20000u;
// Flags an interpolated value keeps of what its arithmetic produced.
constexpr uint32_t kKeptFlags = 0x200u | 0x400u | 0x800u | 0x20000u;

// Milliseconds since the first call, not since system start. The cast drops the high bits, so the
// count returns to 0 after 2^32 ms, about 49.7 days.
uint32_t TickCountMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return static_cast<uint32_t>(clock.elapsed());
}

// A row counts only when both halves pass: an excluded or NaN x discards a good y as well, so the
// searches step over the whole row.
bool IsValidPoint(const ZStoredValue& x, const ZStoredValue& y)
{
    auto valid = [](const ZStoredValue& v) {
        return v.GetState() == ZStoredValue::StateValid && !std::isnan(v.GetValue()) &&
               v.GetAttribute() < kUnusable && (v.GetAttribute() & kExcluded) == 0;
    };
    return valid(x) && valid(y);
}

// Looser than the test for data points: the excluded bit does not matter for a position. NaN must
// be stopped here because it compares false with everything, so no point would lie on either side
// of it.
bool IsUsablePosition(const ZStoredValue& position)
{
    return !position.IsEmpty() && !position.IsImaginary() && !std::isnan(position.GetValue()) &&
           position.GetAttribute() < kUnusable;
}

// Keeps the state and the flags in kKeptFlags, drops the other attribute bits and adds the
// interpolated bit. The number itself is not touched.
ZStoredValue MarkInterpolated(const ZStoredValue& value)
{
    const uint32_t attribute = value.GetAttribute();
    return ZStoredValue::FromRaw((attribute & ZStoredValue::kStateMask) | (attribute & kKeptFlags) |
                                     ZDataInput::kInterpolatedBit,
                                 value.GetValue());
}

// For points (2, 10) and (4, 20) and position 3 the slope is 5 and the answer 10 + 1 * 5 = 15. A
// position outside the two points extrapolates: 0 gives 10 - 2 * 5 = 0. The ZStoredValue
// operations decide what comes out when an operand is not valid.
ZStoredValue Linear(const ZStoredValue& x0, const ZStoredValue& y0, const ZStoredValue& x1,
                    const ZStoredValue& y1, const ZStoredValue& position)
{
    const ZStoredValue slope =
        ZStoredValue::Divide(ZStoredValue::Subtract(y1, y0), ZStoredValue::Subtract(x1, x0));
    return MarkInterpolated(
        ZStoredValue::Add(y0, ZStoredValue::Multiply(ZStoredValue::Subtract(position, x0), slope)));
}

// Linear's answer when all five are valid, field by field: the same double and attribute word without
// the chain of packed records. False (out untouched) when any is not valid, for Linear to answer.
bool LinearOfValid(const ZStoredValue& x0, const ZStoredValue& y0, const ZStoredValue& x1,
                   const ZStoredValue& y1, const ZStoredValue& position, ZStoredValue& out)
{
    const uint32_t a0 = x0.GetAttribute();
    const uint32_t a1 = x1.GetAttribute();
    const uint32_t b0 = y0.GetAttribute();
    const uint32_t b1 = y1.GetAttribute();
    const uint32_t ap = position.GetAttribute();
    constexpr uint32_t kValid = ZStoredValue::StateValid;
    constexpr uint32_t kState = ZStoredValue::kStateMask;
    // The single | evaluates all five comparisons and leaves one branch, which suits a path where
    // nearly everything is valid.
    if (((a0 & kState) != kValid) | ((a1 & kState) != kValid) | ((b0 & kState) != kValid) |
        ((b1 & kState) != kValid) | ((ap & kState) != kValid)) {
        return false;
    }
    const double slope = (y1.GetValue() - y0.GetValue()) / (x1.GetValue() - x0.GetValue());
    const double value = y0.GetValue() + (position.GetValue() - x0.GetValue()) * slope;
    // y0 gives its whole word, state included, because the sum starts from it; the other four add
    // only their flags.
    const uint32_t attribute = b0 | ((a0 | a1 | b1 | ap) & ZStoredValue::kFlagMask);
    // The same masking as MarkInterpolated. The two must change together, or the same point would
    // carry different flags depending on which path computed it.
    out = ZStoredValue::FromRaw(
        (attribute & kState) | (attribute & kKeptFlags) | ZDataInput::kInterpolatedBit, value);
    return true;
}

// The points come in row order, not x order, so x0 may be the larger one. Only type 1 computes a
// value and marks it interpolated; types 2 to 4 hand back a stored y as it is. For type 4 with x0
// = 1, x1 = 4 and position 3 the distances are 2 and 1, so y1 wins; a tie within the tolerance
// goes to y0.
ZStoredValue ValueOfType(int32_t type, const ZStoredValue& x0, const ZStoredValue& y0, const ZStoredValue& x1,
                         const ZStoredValue& y1, const ZStoredValue& position)
{
    switch (type) {
    case 1:
        return Linear(x0, y0, x1, y1, position);
    case 2:
        return y1;
    case 3:
        return y0;
    case 4:
        // Distances, so that descending x (a loop coming back) also gets its nearer point.
        return std::fabs(position.GetValue() - x0.GetValue()) -
                           std::fabs(x1.GetValue() - position.GetValue()) >
                       kPositionTolerance
                   ? y1
                   : y0;
    // CheckRequest turns away only type 0, so any other unlisted type ends here and yields a
    // default-constructed value.
    default:
        return ZStoredValue();
    }
}

// One block of both inputs' values, first..first+n-1, cut to what both gave; the read error or 0.
uint32_t ReadBlockCode(const ZDataInput& x, const ZDataInput& y, uint32_t first, uint32_t n,
                       std::vector<ZStoredValue>& xs, std::vector<ZStoredValue>& ys)
{
    uint32_t nx = n;
    uint32_t ny = n;
    if (const uint32_t code = x.GetValues(first, nx, xs)) {
        return code;
    }
    if (const uint32_t code = y.GetValues(first, ny, ys)) {
        return code;
    }
    // Cutting both to the shortest keeps index k on the same row in xs and ys: if x gives 100
    // values and y gives 60, both end up with 60.
    const size_t got = std::min<size_t>({nx, ny, xs.size(), ys.size()});
    xs.resize(got);
    ys.resize(got);
    return DataErrorCode::NoError;
}

// For SearchOrdered, which answers ValueNotFound on a failed read and so has no use for the code
// itself.
bool ReadBlock(const ZDataInput& x, const ZDataInput& y, uint32_t first, uint32_t n,
               std::vector<ZStoredValue>& xs, std::vector<ZStoredValue>& ys)
{
    return ReadBlockCode(x, y, first, n, xs, ys) == DataErrorCode::NoError;
}

// The code a request fails with before any reading, 0 when it can be searched.
uint32_t CheckRequest(int32_t type, const ZDataInput* yInput, const ZStoredValue& position)
{
    // Tested before the connection, so a bad position or type is reported as InvalidValue even
    // when the y input is missing as well. The x input is not looked at here; Scan tests it.
    if (!IsUsablePosition(position) || type == 0) {
        return DataErrorCode::InvalidValue;
    }
    if (yInput == nullptr || !yInput->CanEdit()) {
        return DataErrorCode::NoDataConnection;
    }
    return DataErrorCode::NoError;
}

} // namespace

ZInterpolationWorker::ZInterpolationWorker(std::unique_ptr<Completion> completion)
    : mCompletion(std::move(completion))
{
}

// Runs on the worker thread, one job at a time. Whatever the scan's outcome, the inputs are
// declared free before anything is posted.
void ZInterpolationWorker::Run(InterpolationJob job)
{
    {
        QMutexLocker locker(&mStateLock);
        // A cancelled job stays in the queue and is dropped here when its turn comes, before it
        // touches the inputs, which may be gone by then.
        if (job.Sequence <= mCancelledThrough) {
            return;
        }
        mResults.clear();
        // Clears a stop that was meant for an earlier scan; left set, it would end this one at its
        // first check.
        mCancel = false;
        // Set under the same lock as the check above. A caller of CancelThrough and then
        // WaitUntilLeft has therefore either kept this job from starting or finds its number here
        // and waits for it.
        mScanning = job.Sequence;
    }
    InterpolationThreadCompletionArgs out;
    out.Position = job.Request.Position;
    out.Type = job.Request.Type;
    out.Sequence = job.Sequence;
    const bool finished = Scan(job.Request, out);
    {
        QMutexLocker locker(&mStateLock);
        out.Values = mResults;
        // Cleared for a stopped scan too, otherwise WaitUntilLeft would never return.
        mScanning = 0;
        mLeft.wakeAll();
    }
    // A request that failed its checks also counts as finished, so its error code is reported.
    // Only a stopped scan stays silent.
    if (finished) {
        Post(out);
    }
}

// Walks the rows in order and remembers on which side of the position the last valid point lay; a
// change of side is a crossing. For x = 1, 3, 1 with y = 10, 30, 50 and position 2, linear, the
// pair (1, 3) gives 20 and the pair (3, 1) gives 40, so both are reported.
bool ZInterpolationWorker::Scan(const InterpolationParameters& request,
                                InterpolationThreadCompletionArgs& out)
{
    out.Result = CheckRequest(request.Type, request.YInput, request.Position);
    // RequestInterpolation posts a request without a usable x input to the worker as well, and
    // this is where it gets its error.
    if (out.Result == DataErrorCode::NoError && (request.XInput == nullptr || !request.XInput->CanEdit())) {
        out.Result = DataErrorCode::NoDataConnection;
    }
    if (out.Result != DataErrorCode::NoError) {
        return true;
    }
    const ZDataInput& x = *request.XInput;
    const ZDataInput& y = *request.YInput;
    const double at = request.Position.GetValue();
    // Rows that only one of the inputs has cannot form a point.
    const uint64_t count = std::min(x.GetCount(), y.GetCount());
    // No rows at all ends with NoError and no values; rows without a crossing end with
    // ValueNotFound further down.
    if (count == 0) {
        return true;
    }
    // Members rather than locals, so their memory is reused from block to block and from job to
    // job.
    std::vector<ZStoredValue>& xs = mBlockXs;
    std::vector<ZStoredValue>& ys = mBlockYs;
    // The pending earlier point: its side of the position (0 none, -1 below, 1 above) and, while
    // it lies in the block being scanned, its index there; a copy once the block moves on.
    int earlierSide = 0;
    size_t earlierIndex = 0;
    bool earlierCopied = false;
    ZStoredValue earlierX;
    ZStoredValue earlierY;
    const double below = at - kPositionTolerance;
    const double above = at + kPositionTolerance;
    std::vector<ZStoredValue> found;
    // The row from which the next stop check is due. Full blocks are larger than kCheckEvery, so
    // each of them is preceded by a check. With short reads of 2000 rows the checks fall at rows
    // 0, 6000 and 12000.
    uint64_t checkMark = 0;
    for (uint64_t start = 0; start < count;) {
        if (start >= checkMark) {
            if (Cancelled()) {
                return false;
            }
            checkMark = start + kCheckEvery;
        }
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBlock, count - start));
        // The read below overwrites xs and ys, so a pending point that still lives in them is
        // saved first. Once copied it must not be fetched again, because earlierIndex then refers
        // to a block that is gone.
        if (earlierSide != 0 && !earlierCopied) {
            earlierX = xs[earlierIndex];
            earlierY = ys[earlierIndex];
            earlierCopied = true;
        }
        // A failed read ends the scan but not the report: crossings found so far are delivered
        // together with the error code.
        if (const uint32_t code = ReadBlockCode(x, y, static_cast<uint32_t>(start), n, xs, ys)) {
            out.Result = code;
            break;
        }
        // An empty block would leave start where it is and the loop would never end.
        if (xs.empty()) {
            break; // nothing more to read: the scan ends with what it found
        }
        for (size_t k = 0; k < xs.size(); ++k) {
            // Skipping leaves the pending point in place, so a crossing is still found across a
            // gap of invalid rows, between the valid points on both sides of it.
            if (!IsValidPoint(xs[k], ys[k])) {
                continue;
            }
            const double px = xs[k].GetValue();
            const int side = px < below ? -1 : (px > above ? 1 : 0);
            out.HasSmaller = out.HasSmaller || side < 0;
            out.HasLarger = out.HasLarger || side > 0;
            if (side == 0) {
                // A point at the position is a crossing of its own; the next pair starts after it.
                found.push_back(ys[k]);
                earlierSide = 0;
                continue;
            }
            // side is 1 or -1 here, so a pending side of 0 never matches. Points that stay on one
            // side only replace the pending point, which leaves the last one before the crossing
            // as its partner.
            if (earlierSide == -side) {
                found.push_back(earlierCopied ? ValueOfType(request.Type, earlierX, earlierY, xs[k], ys[k],
                                                            request.Position)
                                              : ValueOfType(request.Type, xs[earlierIndex], ys[earlierIndex],
                                                            xs[k], ys[k], request.Position));
            }
            earlierSide = side;
            earlierIndex = k;
            earlierCopied = false;
        }
        // Moves on by the rows received, not by those asked for, so a short read continues at the
        // next row.
        start += xs.size();
    }
    if (out.Result == DataErrorCode::NoError && found.empty()) {
        out.Result = DataErrorCode::ValueNotFound;
    }
    QMutexLocker locker(&mStateLock);
    mResults = std::move(found);
    return true;
}

bool ZInterpolationWorker::Cancelled()
{
    QMutexLocker locker(&mStateLock);
    return mCancel;
}

void ZInterpolationWorker::SetCancel()
{
    QMutexLocker locker(&mStateLock);
    mCancel = true;
}

// Two marks are needed: the flag ends the scan that is running, the sequence covers jobs still
// queued and results already posted. The maximum keeps a later call with a smaller number from
// reviving cancelled requests.
void ZInterpolationWorker::CancelThrough(uint64_t sequence)
{
    QMutexLocker locker(&mStateLock);
    mCancel = true;
    mCancelledThrough = std::max(mCancelledThrough, sequence);
}

bool ZInterpolationWorker::IsCancelledThrough(uint64_t sequence) const
{
    QMutexLocker locker(&mStateLock);
    return sequence <= mCancelledThrough;
}

// Call CancelThrough first, or this blocks for the whole scan. Queued jobs are not waited for, as
// the cancelled mark stops them, and a scan with a higher number does not hold the caller. The
// wait releases mStateLock, which Run needs to report that it has left.
void ZInterpolationWorker::WaitUntilLeft(uint64_t sequence)
{
    QMutexLocker locker(&mStateLock);
    while (mScanning != 0 && mScanning <= sequence) {
        mLeft.wait(&mStateLock);
    }
}

void ZInterpolationWorker::DropCompletion()
{
    // Declared outside the locked block, so the completion is destroyed after mCompletionLock has
    // been released.
    std::unique_ptr<Completion> dropped;
    {
        QMutexLocker locker(&mCompletionLock);
        dropped = std::move(mCompletion);
    }
}

// The lock is held during Invoke, so DropCompletion cannot return while a result is being handed
// over.
void ZInterpolationWorker::Post(const InterpolationThreadCompletionArgs& args)
{
    QMutexLocker locker(&mCompletionLock);
    if (mCompletion) {
        mCompletion->Invoke(args);
    }
}

// The timer runs from the start, but the deadline is still kNoDeadline, so ticks do nothing until
// a first answer sets a real one. An empty clock means TickCountMs.
ZInterpolationController::ZInterpolationController(Clock clock) : mClock(std::move(clock))
{
    mIdleTimer.SetInterval(1000);
    mIdleTimer.AddHandler(MakeDelegate(this, &ZInterpolationController::OnIdleTick));
    mIdleTimer.Start();
}

ZInterpolationController::~ZInterpolationController()
{
    mPendingRequest.reset();
    mIdleTimer.Stop();
    mIdleTimer.RemoveHandler(MakeDelegate(this, &ZInterpolationController::OnIdleTick));
    if (mWorker != nullptr) {
        // Every request posted so far is cancelled, nothing is reported any more, and the thread is
        // joined before the inputs the scans read can go.
        mWorker->CancelThrough(std::numeric_limits<uint64_t>::max());
        mWorker->DropCompletion();
        mWorkerQueue->Quit(ZCallback());
        // Queued callbacks hold the raw mWorker pointer, so the worker may be freed only after the
        // thread has ended.
        mWorkerQueue->Thread()->wait();
        mWorkerQueue.reset();
        mWorker.reset();
    }
}

// Called for the first request that needs a full scan, so a controller that sees only ordered data
// never owns a thread. Once started, the thread stays until the destructor.
void ZInterpolationController::StartWorker()
{
    mWorkerQueue = std::make_unique<_ThreadWithMessageQueueQT>();
    mWorkerQueue->Start(QThread::InheritPriority);
    mWorker = std::make_unique<ZInterpolationWorker>(std::make_unique<ZInterpolationWorker::Completion>(
        this, &ZInterpolationController::OnWorkerCompleted, false));
}

void ZInterpolationController::PostToWorker(const InterpolationParameters& request)
{
    if (mWorker == nullptr) {
        StartWorker();
    }
    // The request stays recorded after its result has arrived; CancelInterpolation or the
    // destructor clears it. Requests answered directly never get here.
    if (mPendingRequest == nullptr) {
        mPendingRequest = std::make_unique<InterpolationParameters>();
    }
    *mPendingRequest = request;
    // Must come before the post: the new job clears the flag when it starts, and a stop set after
    // that would end the new scan instead of the old one.
    mWorker->SetCancel();
    // The job carries its own copy of the request, but the inputs in it are plain pointers, so
    // they must live until the scan is over or CancelInterpolation has returned. Numbers start at
    // 1, which leaves 0 free to mean that nothing is being scanned.
    mWorkerQueue->PostWork(
        ZCallback(new ZCallback1V<ZInterpolationWorker, ZInterpolationWorker, InterpolationJob>(
            mWorker.get(), &ZInterpolationWorker::Run, InterpolationJob{request, ++mLastSequence})));
}

void ZInterpolationController::OnWorkerCompleted(const InterpolationThreadCompletionArgs& args)
{
    // Run gives up the inputs before it posts, so CancelInterpolation can return while a result is
    // still on its way here.
    if (mWorker != nullptr && mWorker->IsCancelledThrough(args.Sequence)) {
        return; // cancelled after the scan had ended
    }
    ZData::ZInterpolatedValuesResultArgs result;
    result.mResult = static_cast<int32_t>(args.Result);
    result.mValues = args.Values;
    result.mType = args.Type;
    result.mPosition = args.Position;
    result.mAllCrossings = true;
    result.mHasSmaller = args.HasSmaller;
    result.mHasLarger = args.HasLarger;
    if (ResultsReady.HasHandlers()) {
        ResultsReady.Raise(*this, result);
    }
    StartIdleDeadline();
}

void ZInterpolationController::RequestInterpolation(int32_t type, ZDataInput* yInput, ZDataInput* xInput,
                                                    const ZStoredValue& position)
{
    // No idle timeout may fire while a request is being worked on; the countdown restarts once its
    // answer has been delivered.
    mIdleTimer.Stop();
    mIdleDeadline = kNoDeadline;
    ZData::ZInterpolatedValuesResultArgs result;
    result.mType = type;
    result.mPosition = position;
    result.mResult = static_cast<int32_t>(CheckRequest(type, yInput, position));
    if (result.mResult != DataErrorCode::NoError) {
        // Reported below.
    } else if (xInput == nullptr || !xInput->CanEdit() || xInput->GetDataInfo() == nullptr ||
               !xInput->GetDataInfo()->IsDependentIncreasing()) {
        // The answer comes later through OnWorkerCompleted, so neither the event nor the idle
        // countdown is touched here.
        PostToWorker(InterpolationParameters{type, yInput, xInput, position});
        return;
    } else {
        SearchOrdered(InterpolationParameters{type, yInput, xInput, position}, result);
    }
    if (ResultsReady.HasHandlers()) {
        ResultsReady.Raise(*this, result);
    }
    StartIdleDeadline();
}

// Finds the nearest valid points around the position and reports at most one value. If FindIndex
// gives row 1 for position 2.5 in x = 1, 2, 3, 4, the backward walk stops at x = 2, the forward
// walk at x = 3, and ValueOfType picks from these two.
void ZInterpolationController::SearchOrdered(const InterpolationParameters& request,
                                             ZData::ZInterpolatedValuesResultArgs& result)
{
    // Set first so that each early return below already carries the right answer.
    result.mResult = DataErrorCode::ValueNotFound;
    const ZDataInput& x = *request.XInput;
    const ZDataInput& y = *request.YInput;
    const int found = x.FindIndex(request.Position, false, false);
    if (found < 0) {
        return;
    }
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    // Backwards from the found index to the first valid point; bounds are signed so they stop at 0.
    int64_t earlier = -1;
    ZStoredValue x0;
    ZStoredValue y0;
    // For found = 250000 the blocks are 150001 to 250000, 50001 to 150000 and 0 to 50000; end then
    // turns negative and the loop stops.
    for (int64_t end = found; end >= 0 && earlier < 0; end -= kBlock) {
        const int64_t start = std::max<int64_t>(0, end - kBlock + 1);
        if (!ReadBlock(x, y, static_cast<uint32_t>(start), static_cast<uint32_t>(end - start + 1), xs, ys)) {
            return;
        }
        for (int64_t k = static_cast<int64_t>(xs.size()) - 1; k >= 0; --k) {
            if (IsValidPoint(xs[k], ys[k])) {
                earlier = start + k;
                x0 = xs[k];
                y0 = ys[k];
                break;
            }
        }
    }
    if (earlier < 0) {
        return;
    }
    // Judged by row number alone: the rows before this one are not checked for validity.
    result.mHasSmaller = earlier > 0;
    // A hit within the tolerance returns the stored y for every type, without the interpolated
    // mark.
    if (std::fabs(x0.GetValue() - request.Position.GetValue()) <= kPositionTolerance) {
        result.mResult = DataErrorCode::NoError;
        result.mValues.push_back(y0);
        result.mHasLarger = static_cast<uint64_t>(earlier) + 1 < x.GetCount();
        return;
    }
    const uint64_t limit = std::min(x.GetCount(), y.GetCount());
    // Starts after found rather than after earlier, because the rows between the two were already
    // seen to be invalid. When no valid point follows, ValueNotFound stands: this search does not
    // extrapolate past the end.
    for (uint64_t start = static_cast<uint64_t>(found) + 1; start < limit; start += kBlock) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBlock, limit - start));
        if (!ReadBlock(x, y, static_cast<uint32_t>(start), n, xs, ys)) {
            return;
        }
        for (size_t k = 0; k < xs.size(); ++k) {
            if (IsValidPoint(xs[k], ys[k])) {
                result.mResult = DataErrorCode::NoError;
                result.mValues.push_back(ValueOfType(request.Type, x0, y0, xs[k], ys[k], request.Position));
                result.mHasLarger = true;
                return;
            }
        }
    }
}

// Blocks the calling thread until a running scan reaches its next stop check, which can take the
// reading of a whole block. After that the caller may release the inputs.
void ZInterpolationController::CancelInterpolation()
{
    mPendingRequest.reset();
    if (mWorker != nullptr) {
        mWorker->CancelThrough(mLastSequence);
        mWorker->WaitUntilLeft(mLastSequence);
    }
    StartIdleDeadline();
}

void ZInterpolationController::GetPendingRequest(InterpolationParameters& out) const
{
    if (mPendingRequest != nullptr) {
        out = *mPendingRequest;
    }
}

// Each answer pushes the deadline out: one at 1000 ms sets it to 16000, another at 10000 moves it
// to 25000.
void ZInterpolationController::StartIdleDeadline()
{
    mIdleDeadline = Now() + kIdleMs;
    mIdleTimer.Start();
}

uint32_t ZInterpolationController::Now() const
{
    return mClock ? mClock() : TickCountMs();
}

void ZInterpolationController::OnIdleTick(ZTimer&, ZTimerElapsedEventArgs&)
{
    CheckIdle();
}

void ZInterpolationController::CheckIdle()
{
    if (Now() < mIdleDeadline) {
        return;
    }
    // Reset before the event, so that a deadline set by a handler's new request is not wiped out.
    // With the timer stopped, one idle period raises the event once.
    mIdleDeadline = kNoDeadline;
    mIdleTimer.Stop();
    if (IdleTimeout.HasHandlers()) {
        IdleTimeout.Raise(*this);
    }
}

namespace {

// The line through the two neighbours at the position, with y1 read at lower + 1.
inline __attribute__((always_inline)) uint32_t LinearToUpper(ZStoredValue& out, ZDataInput& input,
                                                             uint32_t lower, const ZStoredValue& x0,
                                                             const ZStoredValue& y0, const ZStoredValue& x1,
                                                             const ZStoredValue& position)
{
    ZStoredValue y1;
    if (input.GetValueCached(lower + 1, y1) != DataErrorCode::NoError) {
        return DataErrorCode::ValueNotFound;
    }
    // The quick path for valid operands; Linear handles the rest and comes to the same answer
    // where both apply.
    if (LinearOfValid(x0, y0, x1, y1, position, out)) {
        return DataErrorCode::NoError;
    }
    const ZStoredValue result = Linear(x0, y0, x1, y1, position);
    out = ZStoredValue::FromRaw(result.GetAttribute(), result.GetValue());
    return DataErrorCode::NoError;
}

// The end of the walk when times[step] is the first point from the hint at or above the position and the
// one before it lies below: the lower neighbour is that point when it is the position, else the one before.
uint32_t InterpolateAtStep(ZStoredValue& out, ZDataInput& input, const ZStoredValue& position, uint32_t hint,
                           const ZStoredValue* times, uint32_t step)
{
    const double at = position.GetValue();
    // The caller has established that this point is at or above the position, so not above means
    // equal.
    const bool exact = !(times[step].GetValue() > at);
    // With hint 10 and step 2, a position equal to times[2] gives row 12, and one between times[1]
    // and times[2] gives row 11. In the second case times[step] is row lower + 1, the row
    // LinearToUpper reads y1 from.
    const uint32_t lower = hint + step - (exact ? 0 : 1);
    // Becomes the hint for the next call, so positions that rise in small steps are found within
    // the window.
    input.SetCurrentSourceIndex(static_cast<int32_t>(lower));
    ZStoredValue y0;
    if (input.GetValueCached(lower, y0) != DataErrorCode::NoError) {
        return DataErrorCode::ValueNotFound;
    }
    if (exact) {
        out = y0;
        return DataErrorCode::NoError;
    }
    return LinearToUpper(out, input, lower, times[step - 1], y0, times[step], position);
}

} // namespace

// Works best when successive positions lie close together, since each search starts where the last
// one ended. The x values must ascend for the two walks to meet at the right neighbours.
uint32_t ZInterpolationController::InterpolateInputAt(ZStoredValue& out, ZDataInput& input,
                                                      const ZStoredValue& position)
{
    out.Clear();
    ZStoredValue first;
    if (const uint32_t code = input.GetFirstIndependentValue(first)) {
        return code;
    }
    const double at = position.GetValue();
    ZStoredValue x0;
    ZStoredValue x1;
    ZStoredValue y0;
    ZStoredValue y1;
    // Points (1, 10) and (2, 20) give 0 at position 0. This branch leaves the current source index
    // as it was.
    if (at < first.GetValue()) {
        // Before the first point: the first two extrapolate.
        for (uint32_t code : {input.GetIndependentValueCached(0, x0), input.GetIndependentValueCached(1, x1),
                              input.GetValueCached(0, y0), input.GetValueCached(1, y1)}) {
            if (code != DataErrorCode::NoError) {
                return code;
            }
        }
        out = Linear(x0, y0, x1, y1, position);
        return DataErrorCode::NoError;
    }
    // Up from the hint to the first point at or above the position, then down to one at or below it.
    // Indexes are 64-bit so neither walk wraps at either end of the unsigned range.
    // A point read on one walk is not read again on the other: the last one below the position on the
    // way up, the one above it on the way down. Points are kept field by field: a whole-record copy
    // of a packed value read straight back stalls on its two halves.
    int64_t index = std::max(input.GetCurrentSourceIndex(), 0);
    // Rows move on a point or two at a time: when the read window holds the hint and the two points
    // after it, the walk's first steps are taken on the window itself, with the same comparisons.
    if (const ZStoredValue* times = input.GetWindowedIndependentValues(static_cast<uint32_t>(index), 3)) {
        if (!(times[0].GetValue() >= at)) {
            // For times 1, 2, 3 a position of 2.5 gives step 2. A position of 3.5 gives 0, meaning
            // that neither point reaches it, and the full walk below takes over.
            const uint32_t step = times[1].GetValue() >= at ? 1 : (times[2].GetValue() >= at ? 2 : 0);
            if (step != 0) {
                return InterpolateAtStep(out, input, position, static_cast<uint32_t>(index), times, step);
            }
        }
    }
    ZStoredValue x;
    struct Kept
    {
        bool held = false;
        uint32_t attribute = 0;
        double value = 0.0;
        void Keep(const ZStoredValue& v)
        {
            held = true;
            attribute = v.GetAttribute();
            value = v.GetValue();
        }
        ZStoredValue Get() const { return ZStoredValue::FromRaw(attribute, value); }
    };
    Kept below;
    for (;; ++index) {
        // The cast below would turn the next index into 0 and start the walk over.
        if (index > static_cast<int64_t>(UINT32_MAX)) {
            return DataErrorCode::InvalidIndex;
        }
        // There is no check against the row count: a walk that never reaches the position ends
        // when a read fails, and returns that code.
        if (const uint32_t code = input.GetIndependentValueCached(static_cast<uint32_t>(index), x)) {
            return code;
        }
        if (x.GetValue() >= at) {
            break;
        }
        below.Keep(x);
    }
    Kept above;
    // For x = 1, 2, 3, position 2.5 and a walk from row 0, the way up stops at 3 with 2 kept in
    // below. One step down puts 3 into above and takes 2 back from below, so both neighbours are
    // known without another read.
    while (x.GetValue() > at) {
        if (--index < 0) {
            return DataErrorCode::ValueNotFound;
        }
        above.Keep(x);
        if (below.held) {
            x = below.Get();
            below.held = false;
        } else if (const uint32_t code = input.GetIndependentValueCached(static_cast<uint32_t>(index), x)) {
            return code;
        }
    }
    const auto lower = static_cast<uint32_t>(index);
    input.SetCurrentSourceIndex(static_cast<int32_t>(lower));
    if (input.GetValueCached(lower, y0) != DataErrorCode::NoError) {
        return DataErrorCode::ValueNotFound;
    }
    if (x.GetValue() == at) {
        // A stored position answers its stored value; the formula would divide 0 by 0.
        out = y0;
        return DataErrorCode::NoError;
    }
    // There is no row after this one to index: lower + 1 would wrap to 0.
    if (lower == UINT32_MAX) {
        return DataErrorCode::InvalidIndex;
    }
    if (above.held) {
        x1 = above.Get();
    } else if (const uint32_t code = input.GetIndependentValueCached(lower + 1, x1)) {
        return code;
    }
    return LinearToUpper(out, input, lower, x, y0, x1, position);
}
