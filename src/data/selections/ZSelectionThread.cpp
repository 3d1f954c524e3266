#include "data/selections/ZSelectionThread.h"

#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataRead.h"
#include "data/api/IRepository.h"
#include "data/selections/ZSelectionManager.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

namespace {

// How long a join waits before it logs that the worker is still busy, and waits again.
constexpr unsigned long kJoinLogMs = 5000;
// Stop gives up after this long; deletion never does.
constexpr unsigned long kStopWaitMs = 5000;
// The same data source (or an equivalent independent one) and the same data set.
constexpr uint32_t kSameSourceAndDataSet = 0x30;

bool IsExcluded(const ZStoredValue& value)
{
    return (value.GetAttribute() & ZSelectionSet::kExcludedBit) != 0;
}

} // namespace

ZSelectionThread::ZSelectionThread()
    : mCompletionCallback(std::make_unique<ZThreadCompletionCallback<const ZUpdateSelectionArgs&>>(
          this, &ZSelectionThread::OnSelectionUpdated, false))
{
}

ZSelectionThread::~ZSelectionThread()
{
    SetStop(true);
    JoinWorker();
    QMutexLocker callback(&mCallbackMutex);
    // Closes the messenger: a result still queued for the requesting thread is dropped.
    mCompletionCallback.reset();
}

void ZSelectionThread::JoinWorker()
{
    if (QThread::currentThread() == this) {
        return;
    }
    while (!wait(kJoinLogMs)) {
        qWarning() << "ZSelectionThread: the selection worker has not ended yet; still waiting";
    }
}

void ZSelectionThread::SetStop(bool stop)
{
    QMutexLocker lock(&mMutex);
    mStopRequested = stop;
    mStopFlag.store(stop, std::memory_order_relaxed);
    if (stop) {
        mWakeCondition.wakeAll();
    }
}

void ZSelectionThread::SetRestart(bool restart)
{
    QMutexLocker lock(&mMutex);
    mRestartRequested = restart;
    mRestartFlag.store(restart, std::memory_order_relaxed);
}

void ZSelectionThread::Request(const ZSelection& first, const ZSelection& second,
                               ZData::IDataRead* firstInput, ZData::IDataRead* secondInput)
{
    bool launch = false;
    {
        QMutexLocker lock(&mMutex);
        mFirstSelection = first;
        mSecondSelection = second;
        mFirstInput = firstInput;
        mSecondInput = secondInput;
        mResults.clear();
        mRestartRequested = true;
        mRestartFlag.store(true, std::memory_order_relaxed);
        mStopRequested = false;
        mStopFlag.store(false, std::memory_order_relaxed);
        // The loop decides to end under this mutex: it either sees this request or has ended.
        if (mLoopRunning) {
            mWakeCondition.wakeAll();
        } else {
            mLoopRunning = true;
            launch = true;
        }
    }
    if (launch) {
        // A worker that decided to end may still be leaving run().
        JoinWorker();
        start(QThread::InheritPriority);
    }
}

bool ZSelectionThread::Stop()
{
    SetStop(true);
    bool finished = QThread::currentThread() != this && wait(kStopWaitMs);
    QMutexLocker lock(&mMutex);
    mResults.clear();
    return finished;
}

ZSelection ZSelectionThread::GetRequestSelection(int which) const
{
    QMutexLocker lock(&mMutex);
    return which == 0 ? mFirstSelection : mSecondSelection;
}

QVector<ZSelection> ZSelectionThread::GetResults() const
{
    QMutexLocker lock(&mMutex);
    return mResults;
}

int ZSelectionThread::CountCompletedPasses() const
{
    QMutexLocker lock(&mMutex);
    return mCompletedPasses;
}

void ZSelectionThread::run()
{
    for (;;) {
        {
            QMutexLocker lock(&mMutex);
            if (mStopRequested) {
                mLoopRunning = false;
                return;
            }
        }
        ResolveSelection();
        QMutexLocker lock(&mMutex);
        if (mRestartRequested) {
            mRestartRequested = false;
            mRestartFlag.store(false, std::memory_order_relaxed);
            continue;
        }
        // Both flags are checked under the same hold as the wait, so no wake-up is lost.
        while (!mStopRequested && !mRestartRequested) {
            mWakeCondition.wait(&mMutex);
        }
        if (mRestartRequested) {
            mRestartRequested = false;
            mRestartFlag.store(false, std::memory_order_relaxed);
        }
    }
}

void ZSelectionThread::ResolveSelection()
{
    ZSelection first;
    ZSelection second;
    ZData::IDataRead* firstInput = nullptr;
    ZData::IDataRead* secondInput = nullptr;
    {
        QMutexLocker lock(&mMutex);
        first = mFirstSelection;
        second = mSecondSelection;
        firstInput = mFirstInput;
        secondInput = mSecondInput;
    }
    if (first.GetType() != ZSelection::ValueRange || !first.IsActive() || !second.IsActive()) {
        return;
    }
    ZSelectionManager* manager = ZSelectionManager::GetInstance();
    if (manager->FindSelectionSet(first.GetID()) == nullptr ||
        manager->FindSelectionSet(second.GetID()) == nullptr) {
        return;
    }
    if (firstInput == nullptr || secondInput == nullptr) {
        return;
    }

    ZSelectionSummary summary;
    uint32_t lowest = ZSelection::kUnsetIndex;
    uint32_t highest = 0;
    QVector<ZSelection> found;
    int published = 0;
    const ZDataToken token = [&] {
        ZData::IDataInfo* info = secondInput->GetDataInfo();
        return info == nullptr ? ZDataToken() : ResultToken(info->GetDataToken());
    }();
    auto makeResult = [&](uint32_t begin, uint32_t end, bool excluded) {
        ZSelection result(ZExperimentUIDManager::GetInstance()->CreateUID(), token);
        result.SetIndexRange(static_cast<int32_t>(begin), static_cast<int32_t>(end));
        result.SetInternal(true);
        result.SetResolved(true);
        result.SetParentID(second.GetID());
        result.SetActive(second.IsActive());
        result.SetExcluded(excluded);
        return result;
    };

    uint32_t remaining = std::min(firstInput->GetCount(), secondInput->GetCount());
    uint32_t offset = 0;
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    while (remaining > 0) {
        if (Interrupted()) {
            return;
        }
        uint32_t nx = std::min(remaining, kBlockSize);
        uint32_t ny = nx;
        if (firstInput->GetValues(offset, nx, xs) != 0 || secondInput->GetValues(offset, ny, ys) != 0) {
            return;
        }
        const uint32_t m =
            std::min({nx, ny, static_cast<uint32_t>(xs.size()), static_cast<uint32_t>(ys.size())});
        if (m == 0) {
            break;
        }
        auto inside = [&](uint32_t i) { return first.ContainsValue(xs[i]) && second.ContainsValue(ys[i]); };
        for (uint32_t i = 0; i < m; ++i) {
            if (Interrupted()) {
                return;
            }
            if (!inside(i)) {
                continue;
            }
            const uint32_t start = offset + i;
            if (summary.mSelectedCount == 0) {
                summary.mFirstIndex = static_cast<int32_t>(start);
                summary.mFirstX = xs[i];
                summary.mFirstY = ys[i];
            }
            lowest = std::min(lowest, start);
            bool excluded = IsExcluded(xs[i]) || IsExcluded(ys[i]);
            uint32_t j = i;
            // A run ends at the block's end: a run that goes on makes a second result.
            while (j + 1 < m) {
                if (Interrupted()) {
                    return;
                }
                if (!inside(j + 1)) {
                    break;
                }
                ++j;
                excluded = excluded || IsExcluded(xs[j]) || IsExcluded(ys[j]);
            }
            const uint32_t end = offset + j;
            highest = std::max(highest, end);
            summary.mLastIndex = static_cast<int32_t>(end);
            summary.mLastX = xs[j];
            summary.mLastY = ys[j];
            found.append(makeResult(start, end, excluded));
            summary.mSelectedCount += static_cast<int32_t>(end - start + 1);
            i = j;
        }
        {
            QMutexLocker lock(&mMutex);
            for (int k = published; k < found.size(); ++k) {
                mResults.append(found.at(k));
            }
            published = found.size();
            mFirstSelection.SetOrderedIndexRange(lowest, highest);
            mSecondSelection.SetOrderedIndexRange(lowest, highest);
            if (mRestartRequested) {
                return;
            }
        }
        remaining -= m;
        offset += m;
    }
    {
        // Also for a pass over no data: nothing selected reads lowest 0xFFFFFFFF, highest 0.
        QMutexLocker lock(&mMutex);
        mFirstSelection.SetOrderedIndexRange(lowest, highest);
        mSecondSelection.SetOrderedIndexRange(lowest, highest);
    }

    summary.mMiddleIndex = summary.mLastIndex;
    summary.mMiddleX = summary.mLastX;
    summary.mMiddleY = summary.mLastY;
    FindMiddlePoint(summary, firstInput, secondInput);

    ZUpdateSelectionArgs args;
    {
        QMutexLocker lock(&mMutex);
        args.mFirstSelection = mFirstSelection;
        args.mSecondSelection = mSecondSelection;
        ++mCompletedPasses;
    }
    args.mSummary = summary;
    QMutexLocker callback(&mCallbackMutex);
    if (mCompletionCallback) {
        mCompletionCallback->Invoke(args);
    }
}

void ZSelectionThread::FindMiddlePoint(ZSelectionSummary& summary, ZData::IDataRead* firstInput,
                                       ZData::IDataRead* secondInput) const
{
    const int32_t count = summary.mSelectedCount;
    if (count <= 2) {
        return;
    }
    const QVector<ZSelection> results = GetResults();
    const int64_t half = count / 2;
    int64_t before = 0;
    for (const ZSelection& result : results) {
        if (result.GetType() != ZSelection::IndexRange) {
            continue;
        }
        uint32_t lower = 0, upper = 0;
        result.GetOrderedIndexRange(lower, upper);
        const int64_t size = int64_t(upper) - int64_t(lower) + 1;
        if (before + size > half) {
            const uint32_t middle = lower + static_cast<uint32_t>(half - before);
            summary.mMiddleIndex = static_cast<int32_t>(middle);
            firstInput->GetValue(middle, summary.mMiddleX);
            secondInput->GetValue(middle, summary.mMiddleY);
            return;
        }
        before += size;
    }
}

ZDataToken ZSelectionThread::ResultToken(const ZDataToken& inputToken)
{
    const ZData::IRepository* repository = ZData::GetRepository();
    const int32_t type = static_cast<int32_t>(inputToken.GetDataSourceType());
    if (repository == nullptr || (type != DataMeasSourceType::Time && type != DataMeasSourceType::Index)) {
        return inputToken;
    }
    const ZDataToken master =
        type == DataMeasSourceType::Time ? repository->GetMasterTimeToken() : repository->GetIndexToken();
    return repository->GetToken(master.GetDataSourceID(), inputToken.GetDataSetID());
}

void ZSelectionThread::OnSelectionUpdated(const ZUpdateSelectionArgs& args)
{
    ApplySelectionUpdate(args.mFirstSelection, args.mSecondSelection, args.mSummary);
}

void ZSelectionThread::ApplySelectionUpdate(ZSelection first, ZSelection second,
                                            const ZSelectionSummary& summary)
{
    QVector<ZSelection> results;
    {
        QMutexLocker lock(&mMutex);
        if (first != mFirstSelection || second != mSecondSelection) {
            mRestartRequested = true;
            mRestartFlag.store(true, std::memory_order_relaxed);
            return;
        }
        if (mStopRequested || !isRunning()) {
            return;
        }
        results = mResults;
    }
    if (ZData::IDataBundle* bundle = second.GetOwner()) {
        RefillSide(second, bundle->FindInputByToken(second.GetDataToken(), kSameSourceAndDataSet), results,
                   false);
    }
    if (ZData::IDataBundle* bundle = first.GetOwner()) {
        RefillSide(first, bundle->FindInputByToken(first.GetDataToken(), kSameSourceAndDataSet), results,
                   true);
    }
    ZSelectionManager* manager = ZSelectionManager::GetInstance();
    manager->UpdateSelection(second, !second.IsInternal(), true, summary);
    manager->UpdateSelection(first, !first.IsInternal(), true, summary);
}

void ZSelectionThread::RefillSide(ZSelection& user, ZDataInput* input, const QVector<ZSelection>& results,
                                  bool firstSide)
{
    if (input == nullptr) {
        return;
    }
    const int32_t sourceType = static_cast<int32_t>(input->GetDataToken().GetDataSourceType());
    if (firstSide && (sourceType == DataMeasSourceType::Time || sourceType == DataMeasSourceType::Index)) {
        return;
    }
    ZSelectionSet* set = ZSelectionManager::GetInstance()->FindSelectionSet(user.GetID());
    if (set == nullptr) {
        return;
    }
    set->ClearSelections();
    user.SetResolved(true);
    set->AddSelection(user, false);
    for (const ZSelection& result : results) {
        set->AddSelection(result, false);
    }
}
