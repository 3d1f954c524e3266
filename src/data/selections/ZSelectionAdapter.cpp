#include "data/selections/ZSelectionAdapter.h"

#include "core/ids/SharedEnums.h"
#include "data/selections/ZSelectionManager.h"

#include <QMutexLocker>

namespace {

// The lock of a read: tried for a bounded time, released on every way out.
class TimedLock
{
public:
    TimedLock(QMutex& mutex, int waitMs) : mMutex(mutex), mLocked(mutex.tryLock(waitMs)) {}
    ~TimedLock()
    {
        if (mLocked) {
            mMutex.unlock();
        }
    }
    TimedLock(const TimedLock&) = delete;
    TimedLock& operator=(const TimedLock&) = delete;
    bool Locked() const { return mLocked; }

private:
    QMutex& mMutex;
    bool mLocked;
};

constexpr uint32_t kNoPointIndex = 0xFFFFFFFFu;

} // namespace

ZSelectionAdapter::ZSelectionAdapter(const QUuid& setID, const ZDataToken& token, const QUuid& scopeID)
    : ZDataAdapter(kRank), mSetID(setID), mScopeID(scopeID), mToken(token)
{
}

ZSelectionAdapter::~ZSelectionAdapter()
{
    // A read still in progress finishes before the adapter goes.
    QMutexLocker lock(&mAdapterMutex);
}

void ZSelectionAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::Selection;
    descriptor.mRank = static_cast<int32_t>(mRank);
}

void ZSelectionAdapter::MarkValue(uint32_t index, ZStoredValue& value) const
{
    const ZSelectionManager* manager = ZSelectionManager::FindInstance();
    bool selected = false;
    if (manager != nullptr && mMultiSelection) {
        selected = manager->IsPointSelected(mToken, mScopeID, index, value);
    } else if (manager != nullptr) {
        bool found = false;
        selected = manager->IsPointSelectedInSet(mSetID, index, value, found);
    }
    const uint32_t attribute = value.GetAttribute();
    value.SetAttribute(selected ? attribute | ZSelectionSet::kSelectedBit
                                : attribute & ~ZSelectionSet::kSelectedBit);
}

uint32_t ZSelectionAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    TimedLock lock(mAdapterMutex, kLockWaitMs);
    if (!lock.Locked()) {
        return DataErrorCode::UndefinedResult;
    }
    if (mUpstream == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    const uint32_t code = mUpstream->GetValue(index, out);
    if (code == DataErrorCode::NoError) {
        MarkValue(index, out);
    }
    return code;
}

uint32_t ZSelectionAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    TimedLock lock(mAdapterMutex, kLockWaitMs);
    if (!lock.Locked()) {
        return DataErrorCode::UndefinedResult;
    }
    if (mUpstream == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    const uint32_t code = mUpstream->GetValueAtIndependent(x, index, out);
    if (code == DataErrorCode::NoError) {
        MarkValue(static_cast<uint32_t>(index), out);
    }
    return code;
}

uint32_t ZSelectionAdapter::GetLastValue(ZStoredValue& out) const
{
    TimedLock lock(mAdapterMutex, kLockWaitMs);
    if (!lock.Locked()) {
        return DataErrorCode::UndefinedResult;
    }
    if (mUpstream == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    const uint32_t code = mUpstream->GetLastValue(out);
    if (code == DataErrorCode::NoError) {
        MarkValue(mUpstream->GetCount() - 1, out);
    }
    return code;
}

uint32_t ZSelectionAdapter::EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const
{
    TimedLock lock(mAdapterMutex, kLockWaitMs);
    if (!lock.Locked()) {
        return DataErrorCode::UndefinedResult;
    }
    if (mUpstream == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    const uint32_t code = mUpstream->EvaluateAt(input, out);
    if (code == DataErrorCode::NoError) {
        MarkValue(kNoPointIndex, out);
    }
    return code;
}

uint32_t ZSelectionAdapter::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    TimedLock lock(mAdapterMutex, kLockWaitMs);
    if (!lock.Locked()) {
        return DataErrorCode::UndefinedResult;
    }
    if (mUpstream == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    const uint32_t code = mUpstream->GetValues(first, n, out);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    const ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (mMultiSelection) {
        // Every set may add the bit, none clears it: a bit brought from upstream stays.
        if (manager != nullptr) {
            manager->MarkSelectedValues(mToken, mScopeID, first, out, true);
        }
        return code;
    }
    bool found = false;
    if (manager != nullptr) {
        manager->MarkSelectedValuesInSet(mSetID, first, out, false, found);
    }
    if (!found) {
        for (ZStoredValue& value : out) {
            value.SetAttribute(value.GetAttribute() & ~ZSelectionSet::kSelectedBit);
        }
    }
    return code;
}
