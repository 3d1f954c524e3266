#include "data/measurements/calculated/ZCalculationThread.h"

#include "core/ids/SharedEnums.h"
#include "data/api/ICalculationExpression.h"
#include "data/api/IDataBundlenD.h"
#include "data/sets/ZDataSet.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>

namespace {

// Extending a queued order at its end stops before the merged range spans this many points.
constexpr std::uint32_t kMergeSpan = 500000;
// A computed value that is provisional (recorded live, not yet confirmed).
constexpr std::uint32_t kProvisionalAttribute = 0x400;
// How long a join waits before it logs that the worker is still busy, and waits again.
constexpr unsigned long kJoinLogMs = 5000;

// How many statuses from the first are Valid; tested sixteen at a time without a branch each.
std::uint32_t CountValid(const int* statuses, std::uint32_t n)
{
    static_assert(ZCalculationSupport::EvaluationStatus::Valid == 0, "a run of Valid statuses ORs to zero");
    constexpr std::uint32_t kStride = 16;
    std::uint32_t i = 0;
    for (; i + kStride <= n; i += kStride) {
        int any = 0;
        for (std::uint32_t k = 0; k < kStride; ++k)
            any |= statuses[i + k];
        if (any != 0)
            break;
    }
    while (i < n && statuses[i] == ZCalculationSupport::EvaluationStatus::Valid)
        ++i;
    return i;
}

} // namespace

ZCalculationThread::ZCalculationThread(bool synchronous, ICalculationThreadOwner* owner)
    : mCompletionCallback(std::make_unique<ZThreadCompletionCallback<const ZThreadCompletionArgs&>>(
          this, &ZCalculationThread::ApplyNextCompletedOrder, false)),
      mSynchronous(synchronous), mOwner(owner)
{
}

ZCalculationThread::~ZCalculationThread()
{
    EndWorker();
    DeleteOrders();
    {
        QMutexLocker callback(&mCallbackMutex);
        mCompletionCallback.reset();
    }
    mConstantInputs.clear();
}

bool ZCalculationThread::IsWorkerRunning() const
{
    QMutexLocker run(&mRunMutex);
    return mRunning;
}

QList<ZCalculationWorkOrder> ZCalculationThread::GetPendingOrders() const
{
    QMutexLocker queue(&mQueueMutex);
    QList<ZCalculationWorkOrder> orders;
    for (const ZCalculationWorkOrder* order : mPending)
        orders.append(*order);
    return orders;
}

bool ZCalculationThread::Start(ZCalculationSupport::ICalculationExpression* expression,
                               ZData::IDataBundle* bundle, const QVector<ZStoredValue>& constantInputs,
                               ZDataSet* target)
{
    return Start(expression, bundle, ReaderOf(bundle), constantInputs, target);
}

bool ZCalculationThread::Start(ZCalculationSupport::ICalculationExpression* expression,
                               ZData::IDataBundle* bundle, ICalcInputReader* reader,
                               const QVector<ZStoredValue>& constantInputs, ZDataSet* target)
{
    if (IsWorkerRunning())
        return false;
    // A worker that decided to end may still be leaving run(); it must be gone before its fields change.
    JoinWorker();
    mExpression = expression;
    mBundle = bundle;
    mInputReader = reader;
    mConstantInputs.assign(constantInputs.begin(), constantInputs.end());
    mTargetDataSet = target;
    if (mSynchronous)
        return true;
    {
        QMutexLocker queue(&mQueueMutex);
        QMutexLocker run(&mRunMutex);
        mStarted = true;
        mRunning = true;
    }
    LaunchWorker();
    return true;
}

void ZCalculationThread::LaunchWorker()
{
    {
        QMutexLocker done(&mDoneMutex);
        mWorkerEnded = false;
    }
    start(QThread::InheritPriority);
}

void ZCalculationThread::AddWorkOrder(int kind, std::uint32_t first, std::uint32_t last, bool final,
                                      bool indexBased)
{
    QueueOrder(kind, first, last, final, indexBased);
    if (mSynchronous)
        DropSpareLists();
}

void ZCalculationThread::QueueOrder(int kind, std::uint32_t first, std::uint32_t last, bool final,
                                    bool indexBased)
{
    auto order = std::make_unique<ZCalculationWorkOrder>();
    order->mKind = kind;
    order->mFirst = first;
    order->mLast = last;
    order->mFinal = final;
    order->mIndexBased = indexBased;
    if (mSynchronous) {
        ComputeAndWriteNow(*order);
        return;
    }
    bool relaunch = false;
    {
        QMutexLocker queue(&mQueueMutex);
        QueueMerged(std::move(order));
        mQueueCondition.wakeOne();
        // The worker decides to end under the queue lock: either it sees this order, or it has
        // ended already and is started again here, so the order is never stranded.
        QMutexLocker run(&mRunMutex);
        if (mStarted && !mRunning) {
            mRunning = true;
            relaunch = true;
        }
    }
    if (relaunch) {
        JoinWorker();
        LaunchWorker();
    }
}

void ZCalculationThread::AddWorkOrderInPieces(int kind, std::uint32_t first, std::uint32_t last, bool final,
                                              bool indexBased)
{
    // last - first would wrap into thousands of orders.
    if (last < first)
        return;
    while (last - first > kOrderPiece) {
        QueueOrder(kind, first, first + kOrderPiece - 1, final, indexBased);
        first += kOrderPiece;
    }
    QueueOrder(kind, first, last, final, indexBased);
    if (mSynchronous)
        DropSpareLists();
}

void ZCalculationThread::TakeSpareLists(ZCalculationWorkOrder& order)
{
    if (order.mValues.capacity() != 0 || order.mIndependentValues.capacity() != 0)
        return;
    QMutexLocker done(&mDoneMutex);
    order.mIndependentValues.swap(mSpareIndependentValues);
    order.mValues.swap(mSpareValues);
}

void ZCalculationThread::KeepSpareLists(ZCalculationWorkOrder& order)
{
    // Kept at their length: the next order writes over the values instead of filling new room.
    QMutexLocker done(&mDoneMutex);
    if (order.mValues.capacity() > mSpareValues.capacity()) {
        mSpareIndependentValues.swap(order.mIndependentValues);
        mSpareValues.swap(order.mValues);
    }
}

void ZCalculationThread::DropSpareLists()
{
    QMutexLocker done(&mDoneMutex);
    std::vector<ZStoredValue>().swap(mSpareIndependentValues);
    std::vector<ZStoredValue>().swap(mSpareValues);
    std::vector<ZStoredValue>().swap(mSpareBlockXs);
    std::vector<ZStoredValue>().swap(mSpareBlockYs);
}

void ZCalculationThread::QueueMerged(std::unique_ptr<ZCalculationWorkOrder> order)
{
    ZCalculationWorkOrder& n = *order;
    if (mPending.isEmpty() || n.mKind == WorkOrderKind::Delete || mPending.last()->mKind != n.mKind) {
        mPending.append(order.release());
        return;
    }
    ZCalculationWorkOrder& l = *mPending.last();
    bool extendAtEnd = false;
    if (l.mFirst <= n.mFirst) {
        const bool adjacent = l.mLast < n.mFirst && l.mLast == n.mFirst - 1;
        const bool overlapsPastEnd = l.mLast >= n.mFirst && l.mLast < n.mLast;
        if (!adjacent && !overlapsPastEnd) {
            mPending.append(order.release());
            return;
        }
        extendAtEnd = true;
    } else if (n.mLast >= l.mFirst) {
        l.mFirst = n.mFirst;
        l.mLast = std::max(l.mLast, n.mLast);
    } else if (n.mLast == l.mFirst - 1) {
        l.mFirst = n.mFirst;
    } else {
        mPending.append(order.release());
        return;
    }
    if (extendAtEnd) {
        if (n.mLast == 0 || n.mLast - l.mFirst >= kMergeSpan) {
            mPending.append(order.release());
            return;
        }
        l.mLast = n.mLast;
    }
    if (n.mFinal)
        l.mFinal = true;
}

void ZCalculationThread::Stop()
{
    EndWorker();
    DeleteOrders();
    DropSpareLists();
    // A notice the worker posted before it ended finds nothing left to write or to clear.
    {
        QMutexLocker done(&mDoneMutex);
        mWorkerEnded = false;
    }
    if (mTargetDataSet != nullptr && !mSynchronous)
        mTargetDataSet->SetReplayRecording(false);
}

void ZCalculationThread::EndWorker()
{
    {
        QMutexLocker run(&mRunMutex);
        mRunning = false;
        mStarted = false;
    }
    // Wakes an idle worker at once; a busy one sees the cleared flag after its current block.
    {
        QMutexLocker queue(&mQueueMutex);
        mQueueCondition.wakeAll();
    }
    JoinWorker();
}

void ZCalculationThread::JoinWorker()
{
    if (QThread::currentThread() == this)
        return;
    while (!wait(kJoinLogMs))
        qWarning() << "ZCalculationThread: the calculation worker has not ended yet; still waiting";
}

void ZCalculationThread::DeleteOrders()
{
    {
        QMutexLocker queue(&mQueueMutex);
        qDeleteAll(mPending);
        mPending.clear();
    }
    QMutexLocker done(&mDoneMutex);
    qDeleteAll(mCompleted);
    mCompleted.clear();
}

void ZCalculationThread::run()
{
    ProcessQueue();
}

void ZCalculationThread::ProcessQueue()
{
    for (;;) {
        bool taken = false;
        {
            QMutexLocker queue(&mQueueMutex);
            // Woken by a new order or by Stop; the timeout is the poll of the inputs below.
            if (mPending.isEmpty() && IsWorkerRunning())
                mQueueCondition.wait(&mQueueMutex, kIdlePollMs);
            if (!mPending.isEmpty()) {
                std::unique_ptr<ZCalculationWorkOrder> first(mPending.takeFirst());
                mCurrentOrder = std::move(*first);
                taken = true;
            }
        }
        if (!IsWorkerRunning())
            break;
        if (taken) {
            ComputeCurrentOrder();
            continue;
        }
        // Asked without the queue lock: the bundle takes the locks of its inputs' data sets.
        const bool canGrow = InputsCanGrow();
        QMutexLocker queue(&mQueueMutex);
        if (canGrow || !mPending.isEmpty())
            continue;
        QMutexLocker run(&mRunMutex);
        mRunning = false;
        break;
    }
    {
        QMutexLocker done(&mDoneMutex);
        mWorkerEnded = true;
    }
    // One more notice, so that the owner clears the data-arriving flag after the last write.
    NotifyOwnerThread();
}

bool ZCalculationThread::ComputeCurrentOrder()
{
    const int kind = mCurrentOrder.mKind;
    const bool computed =
        kind == WorkOrderKind::Append || kind == WorkOrderKind::Update || kind == WorkOrderKind::Recompute;
    if (computed && mCurrentOrder.mLast >= mCurrentOrder.mFirst &&
        !ComputeRange(mCurrentOrder, [this] { return !IsWorkerRunning(); })) {
        return false;
    }
    HandOver();
    return true;
}

namespace {

// Closes up points [inPlace, evaluated) of a block evaluated at base of x and y where points have no
// value; kept counts the points with values from the start of x. False when the evaluation ended there.
bool CloseUpBlock(ZStoredValue* x, ZStoredValue* y, std::size_t base, std::uint32_t inPlace,
                  std::uint32_t evaluated, const int* statuses, std::size_t& kept, bool& replaceFromStart)
{
    for (std::uint32_t k = inPlace; k < evaluated; ++k) {
        const std::size_t at = base + k;
        switch (statuses[k]) {
        case ZCalculationSupport::EvaluationStatus::Valid:
            if (kept != at) {
                x[kept] = x[at];
                y[kept] = y[at];
            }
            ++kept;
            break;
        case ZCalculationSupport::EvaluationStatus::NoValue:
            break;
        case ZCalculationSupport::EvaluationStatus::SingleValue:
            // A value for the whole data set: it belongs at the start.
            x[kept == 0 ? kept : 0] = x[at];
            y[kept == 0 ? kept : 0] = y[at];
            if (kept == 0)
                ++kept;
            replaceFromStart = true;
            break;
        default:
            // No expression, no compiled formula, or the index lies beyond the input data.
            return false;
        }
    }
    return true;
}

} // namespace

template <typename StopCheck>
bool ZCalculationThread::ComputeRange(ZCalculationWorkOrder& order, StopCheck shouldStop,
                                      ZComputedAppend* direct)
{
    const QUuid dataSetId = mTargetDataSet != nullptr ? mTargetDataSet->GetDataSetID() : QUuid();
    const std::uint64_t total = std::uint64_t(order.mLast) - order.mFirst + 1;
    const auto largest = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kEvaluationBlock));
    std::uint32_t blockSize = std::min(largest, kFirstEvaluationBlock);
    std::vector<int> statuses(largest);
    std::vector<ZStoredValue>& xs = order.mIndependentValues;
    std::vector<ZStoredValue>& ys = order.mValues;
    // Straight into the data set, each block passes through room of its own that stays in the cache.
    // Kept between the orders of a fill, so that each does not map and fault in its own.
    struct BlockRoom
    {
        explicit BlockRoom(ZCalculationThread& thread, std::uint32_t size) : mThread(thread), mUsed(size != 0)
        {
            if (!mUsed)
                return;
            QMutexLocker done(&mThread.mDoneMutex);
            mXs.swap(mThread.mSpareBlockXs);
            mYs.swap(mThread.mSpareBlockYs);
            if (mXs.size() < size)
                mXs.resize(size);
            if (mYs.size() < size)
                mYs.resize(size);
        }
        ~BlockRoom()
        {
            if (!mUsed)
                return;
            QMutexLocker done(&mThread.mDoneMutex);
            if (mXs.size() > mThread.mSpareBlockXs.size()) {
                mXs.swap(mThread.mSpareBlockXs);
                mYs.swap(mThread.mSpareBlockYs);
            }
        }
        BlockRoom(const BlockRoom&) = delete;
        BlockRoom& operator=(const BlockRoom&) = delete;
        ZCalculationThread& mThread;
        const bool mUsed;
        std::vector<ZStoredValue> mXs;
        std::vector<ZStoredValue> mYs;
    };
    BlockRoom room(*this, direct != nullptr ? largest : 0);
    std::vector<ZStoredValue>& blockXs = room.mXs;
    std::vector<ZStoredValue>& blockYs = room.mYs;
    const auto useLists = [&] {
        TakeSpareLists(order);
        xs.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, kMergeSpan + 1)));
        ys.reserve(xs.capacity());
    };
    if (direct == nullptr)
        useLists();
    // The points with values so far; the lists may be longer, with values of an earlier order.
    std::size_t kept = 0;
    const auto keepOnly = [&] {
        if (direct != nullptr)
            return;
        xs.resize(kept);
        ys.resize(kept);
    };
    std::uint64_t index = order.mFirst;
    // Leaves the data set's room for the lists with the points placed so far; false when the data
    // set changed meanwhile, and the range is then computed again from its start.
    const auto toLists = [&] {
        useLists();
        xs.clear();
        ys.clear();
        const bool taken = mTargetDataSet->TakeBackComputed(*direct, xs, ys);
        direct->active = false;
        direct = nullptr;
        if (!taken) {
            qWarning() << "ZCalculationThread: the data set changed while points were computed into it;"
                          " computing the range again";
            xs.clear();
            ys.clear();
            index = order.mFirst;
        }
        kept = xs.size();
        return taken;
    };
    while (index <= order.mLast) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(order.mLast - index + 1, blockSize));
        // Evaluated straight into the order's lists (or the block's room), then closed up where points
        // have no value. Room that lists taken over from an earlier order already hold is not filled again.
        std::size_t base = direct != nullptr ? 0 : kept;
        if (direct == nullptr) {
            if (xs.size() < base + count)
                xs.resize(base + count);
            if (ys.size() < base + count)
                ys.resize(base + count);
        }
        ZStoredValue* x = direct != nullptr ? blockXs.data() : xs.data();
        ZStoredValue* y = direct != nullptr ? blockYs.data() : ys.data();
        std::uint32_t evaluated = 0;
        const auto started = std::chrono::steady_clock::now();
        if (mExpression != nullptr) {
            evaluated = mExpression->EvaluatePoints(dataSetId, static_cast<std::uint32_t>(index), count,
                                                    mInputReader, &mConstantInputs, order.mIndexBased,
                                                    x + base, y + base, statuses.data());
        }
        // Points with values up to the first that has none stay where they are.
        const std::uint32_t inPlace = CountValid(statuses.data(), evaluated);
        std::size_t blockKept = inPlace;
        const int* tail = statuses.data() + inPlace;
        const int* end = statuses.data() + evaluated;
        if (direct != nullptr &&
            std::find(tail, end, static_cast<int>(ZCalculationSupport::EvaluationStatus::SingleValue)) !=
                end) {
            // A value for the whole data set rewrites it from the start: the lists take that write.
            if (!toLists())
                continue;
            base = kept;
            xs.insert(xs.end(), blockXs.begin(), blockXs.begin() + evaluated);
            ys.insert(ys.end(), blockYs.begin(), blockYs.begin() + evaluated);
            x = xs.data();
            y = ys.data();
        }
        std::size_t& keptHere = direct != nullptr ? blockKept : kept;
        if (direct == nullptr)
            kept = base + inPlace;
        const bool ended = evaluated == 0 || !CloseUpBlock(x, y, base, inPlace, evaluated, statuses.data(),
                                                           keptHere, order.mReplaceFromStart);
        if (direct != nullptr && blockKept != 0 &&
            !mTargetDataSet->PlaceComputed(*direct, blockXs.data(), blockYs.data(),
                                           static_cast<std::uint32_t>(blockKept))) {
            if (!toLists())
                continue;
            xs.insert(xs.end(), blockXs.begin(), blockXs.begin() + static_cast<std::ptrdiff_t>(blockKept));
            ys.insert(ys.end(), blockYs.begin(), blockYs.begin() + static_cast<std::ptrdiff_t>(blockKept));
            kept = xs.size();
        }
        if (ended) {
            keepOnly();
            return true;
        }
        index += evaluated;
        if (shouldStop()) {
            keepOnly();
            return false;
        }
        // Slow points (a wide smoothing window) get smaller blocks, quick ones larger.
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                .count();
        if (took > kBlockTargetMicroseconds)
            blockSize = std::max<std::uint32_t>(1, blockSize / 2);
        else if (took < kBlockTargetMicroseconds / 4)
            blockSize = std::min(largest, blockSize * 2);
    }
    keepOnly();
    return true;
}

void ZCalculationThread::HandOver()
{
    {
        QMutexLocker done(&mDoneMutex);
        mCompleted.append(new ZCalculationWorkOrder(std::move(mCurrentOrder)));
    }
    mCurrentOrder = ZCalculationWorkOrder();
    NotifyOwnerThread();
}

void ZCalculationThread::NotifyOwnerThread()
{
    QMutexLocker callback(&mCallbackMutex);
    if (mCompletionCallback)
        mCompletionCallback->Invoke(ZThreadCompletionArgs());
}

void ZCalculationThread::ApplyNextCompletedOrder(const ZThreadCompletionArgs&)
{
    std::unique_ptr<ZCalculationWorkOrder> order;
    bool lastWritten = false;
    {
        QMutexLocker done(&mDoneMutex);
        // Empty after a Stop, or for the notice that the worker ended.
        if (!mCompleted.isEmpty())
            order.reset(mCompleted.takeFirst());
    }
    if (order) {
        ProcessWorkOrder(*order, mTargetDataSet);
        KeepSpareLists(*order);
    }
    {
        QMutexLocker done(&mDoneMutex);
        lastWritten = mWorkerEnded && mCompleted.isEmpty();
        if (lastWritten)
            mWorkerEnded = false;
    }
    // The fill is over: an idle data set keeps no lists.
    if (lastWritten)
        DropSpareLists();
    // The data set reads as complete only once the worker ended and its last order is written.
    if (lastWritten && mTargetDataSet != nullptr)
        mTargetDataSet->SetReplayRecording(false);
}

std::uint32_t ZCalculationThread::ProcessWorkOrder(ZCalculationWorkOrder& order, ZDataSet* dataSet)
{
    mWritingFinalOrder = order.mFinal;
    std::uint32_t code = DataErrorCode::NoError;
    if (dataSet != nullptr) {
        const std::vector<ZStoredValue>& x = order.mIndependentValues;
        const std::vector<ZStoredValue>& y = order.mValues;
        const int kind = order.mKind;
        if (order.mReplaceFromStart && kind != WorkOrderKind::Delete) {
            code = dataSet->ReplaceData(0, x, y, true, true);
        } else if (kind == WorkOrderKind::Append) {
            code = dataSet->ReplaceData(order.mFirst, x, y, true, true);
        } else if (kind == WorkOrderKind::Update) {
            code = dataSet->ReplaceData(order.mFirst, x, y, false, true);
        } else if (kind == WorkOrderKind::Recompute) {
            const bool provisional = !y.empty() && (y.back().GetAttribute() & kProvisionalAttribute) != 0;
            code = dataSet->ReplaceData(order.mFirst, x, y, order.mFinal && !provisional, true);
        } else if (kind == WorkOrderKind::Delete) {
            QUuid noTransaction;
            code = dataSet->DeleteData(noTransaction, order.mFirst, order.mLast, false);
        } else if (kind == WorkOrderKind::RefreshAttributes) {
            dataSet->CommitPreview();
        }
    }
    mWritingFinalOrder = false;
    ReportWritten(order, dataSet);
    return code;
}

void ZCalculationThread::ReportWritten(ZCalculationWorkOrder& order, ZDataSet* dataSet)
{
    if (mOwner != nullptr && mOwner->OnWorkOrderCompleted(mBundle, dataSet, order.mFirst, order.mLast))
        mOwner = nullptr;
}

bool ZCalculationThread::ComputeAndWriteInPlace(ZCalculationWorkOrder& order)
{
    // At the end of the data set the three computed kinds write alike: no tail to keep or drop.
    ZComputedAppend append;
    const std::uint64_t total = std::uint64_t(order.mLast) - order.mFirst + 1;
    if (total > UINT32_MAX ||
        !mTargetDataSet->BeginComputedAppend(order.mFirst, static_cast<std::uint32_t>(total), true, append))
        return false;
    ComputeRange(
        order, [] { return false; }, &append);
    if (append.active) {
        mWritingFinalOrder = order.mFinal;
        std::uint32_t code = DataErrorCode::NoError;
        const bool taken = mTargetDataSet->EndComputedAppend(append, code);
        mWritingFinalOrder = false;
        if (taken) {
            ReportWritten(order, mTargetDataSet);
            return true;
        }
        qWarning() << "ZCalculationThread: the data set changed while points were computed into it;"
                      " computing the order again";
        order.mReplaceFromStart = false;
        ComputeRange(order, [] { return false; });
    }
    // Left for the lists: written as every other order.
    ProcessWorkOrder(order, mTargetDataSet);
    return true;
}

void ZCalculationThread::ComputeAndWriteNow(ZCalculationWorkOrder& order)
{
    const int kind = order.mKind;
    const bool computed = (kind == WorkOrderKind::Append || kind == WorkOrderKind::Update ||
                           kind == WorkOrderKind::Recompute) &&
                          order.mLast >= order.mFirst;
    if (computed && mTargetDataSet != nullptr && ComputeAndWriteInPlace(order)) {
        KeepSpareLists(order);
        return;
    }
    if (computed)
        ComputeRange(order, [] { return false; });
    if (mTargetDataSet != nullptr)
        ProcessWorkOrder(order, mTargetDataSet);
    KeepSpareLists(order);
}

ICalcInputReader* ZCalculationThread::ReaderOf(ZData::IDataBundle* bundle)
{
    auto* bundleND = dynamic_cast<ZData::IDataBundlenD*>(bundle);
    return bundleND != nullptr ? bundleND->GetCalcInputReader() : nullptr;
}

bool ZCalculationThread::InputsCanGrow() const
{
    const auto* bundleND = dynamic_cast<const ZData::IDataBundlenD*>(mBundle);
    if (bundleND == nullptr)
        return false;
    for (std::uint32_t i = 0; i < bundleND->GetInputCount(); ++i) {
        if (bundleND->GetInputStateFlag(i) || bundleND->IsInputReplayAttached(i))
            return true;
    }
    return false;
}
