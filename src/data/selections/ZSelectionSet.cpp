/*
 * Keeps the selections of one data set in a list under one mutex, raises events about their
 * changes and answers which points they cover. A value range needs help here: the set's
 * ZSelectionThread derives internal index ranges from it, then refills the set through
 * ClearSelections, AddSelection for the user selection and AddSelections for the ranges. The point
 * queries and MarkSelectedValues work from those ranges afterwards. The mutex is not recursive, so
 * methods that raise events or call another locking method let go of it first and carry on with
 * copies.
 */
#include "data/selections/ZSelectionSet.h"

#include "data/selections/ZSelectionThread.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSet>

#include <cmath>

namespace {

// Both ends count: a range of 3 to 5 covers 3 and 5 but not 6. If lower comes back greater than
// upper, no index passes.
bool IsIndexSelectionCovering(const ZSelection& selection, uint32_t index)
{
    uint32_t lower = 0;
    uint32_t upper = 0;
    selection.GetOrderedIndexRange(lower, upper);
    return lower <= index && index <= upper;
}

// Decides whether an update counts as a range change. Bounds are compared in order, so swapping
// the two ends of a range is no change. Types other than the two ranges have no bounds to compare
// and change only by force or by a new type.
bool RangeChanged(const ZSelection& stored, const ZSelection& next, bool force)
{
    if (force || stored.GetType() != next.GetType()) {
        return true;
    }
    if (stored.GetType() == ZSelection::ValueRange) {
        ZStoredValue lowerA, upperA, lowerB, upperB;
        stored.GetOrderedValueRange(lowerA, upperA);
        next.GetOrderedValueRange(lowerB, upperB);
        return lowerA != lowerB || upperA != upperB;
    }
    if (stored.GetType() == ZSelection::IndexRange) {
        uint32_t lowerA, upperA, lowerB, upperB;
        stored.GetOrderedIndexRange(lowerA, upperA);
        next.GetOrderedIndexRange(lowerB, upperB);
        return lowerA != lowerB || upperA != upperB;
    }
    return false;
}

} // namespace

ZSelectionSet::ZSelectionSet(const ZDataToken& token) : mKey(token) {}

ZSelectionSet::~ZSelectionSet()
{
    // The mutex is held just long enough to read the first id, because RemoveSelection locks it
    // again and raises an event. Reading the first entry afresh on each pass also copes with the
    // internal selections that vanish along with their parent.
    for (;;) {
        QUuid id;
        {
            QMutexLocker lock(&mMutex);
            if (mSelections.isEmpty()) {
                break;
            }
            id = mSelections.first().GetID();
        }
        RemoveSelection(id);
    }
    std::unique_ptr<ZSelectionThread> thread;
    {
        QMutexLocker lock(&mMutex);
        // The pointer is moved out under the mutex and the join happens after it, so a long wait
        // for the worker does not block others on this mutex.
        thread = std::move(mThread);
    }
    // The thread's destructor stops and joins it.
    thread.reset();
}

bool ZSelectionSet::IsSelectable(const ZStoredValue& value)
{
    // The excluded bit wins over the selected one: attribute 0x30000 carries both, and the value
    // is still not selectable.
    return IsValidDataValue(value) && (value.GetAttribute() & kExcludedBit) == 0;
}

bool ZSelectionSet::AddSelection(const ZSelection& selection, bool raise)
{
    bool appended = false;
    {
        QMutexLocker lock(&mMutex);
        // An id already present leaves the stored entry untouched, even if the new selection
        // differs; changing it is the work of UpdateSelection.
        if (ZSelection::FindByID(mSelections, selection.GetID()) < 0) {
            mSelections.append(selection);
            appended = true;
        }
    }
    if (raise && !selection.IsInternal() && mSelectionAddedEvent.HasHandlers()) {
        ZData::ZSelectionEventArgs args(selection, EmptySelection);
        mSelectionAddedEvent.Raise(*this, args);
    }
    return appended;
}

void ZSelectionSet::AddSelections(const QVector<ZSelection>& selections)
{
    QMutexLocker lock(&mMutex);
    QSet<QUuid> present;
    present.reserve(mSelections.size() + selections.size());
    for (const ZSelection& selection : qAsConst(mSelections)) {
        present.insert(selection.GetID());
    }
    mSelections.reserve(mSelections.size() + selections.size());
    for (const ZSelection& selection : selections) {
        if (!present.contains(selection.GetID())) {
            // Recording the id at once also drops repeats within the batch: with A stored, adding
            // A, B, B appends a single B.
            present.insert(selection.GetID());
            mSelections.append(selection);
        }
    }
}

void ZSelectionSet::RemoveSelection(const QUuid& id)
{
    ZSelection removed;
    {
        QMutexLocker lock(&mMutex);
        const int at = ZSelection::FindByID(mSelections, id);
        if (at < 0) {
            return;
        }
        removed = mSelections.at(at);
        mSelections.remove(at);
        // Walks backwards so that removing entry i shifts only entries already looked at. The
        // derived selections go without an event of their own.
        for (int i = mSelections.size() - 1; i >= 0; --i) {
            if (mSelections.at(i).IsInternal() && mSelections.at(i).GetParentID() == id) {
                mSelections.remove(i);
            }
        }
    }
    if (mSelectionRemovedEvent.HasHandlers()) {
        ZData::ZSelectionEventArgs args(removed, removed);
        mSelectionRemovedEvent.Raise(*this, args);
    }
}

void ZSelectionSet::UpdateSelection(const ZSelection& selection, bool force, bool raise,
                                    const ZSelectionSummary& summary)
{
    bool rangeChanged = false;
    bool activeChanged = false;
    ZSelection previous;
    {
        QMutexLocker lock(&mMutex);
        const int at = ZSelection::FindByID(mSelections, selection.GetID());
        if (at < 0) {
            // AddSelection takes the same mutex and would deadlock if it were still held. The
            // added event is asked for here whatever raise says.
            lock.unlock();
            AddSelection(selection, true);
            return;
        }
        ZSelection& stored = mSelections[at];
        rangeChanged = RangeChanged(stored, selection, force);
        activeChanged = stored.IsActive() != selection.IsActive();
        // A change of the excluded state alone passes this test and is stored, but neither event
        // below goes out for it.
        if (!rangeChanged && !activeChanged && stored.IsExcluded() == selection.IsExcluded()) {
            return;
        }
        // Listeners get the user selection that ClearSelections last put aside, not the entry
        // overwritten here. After a refill by the thread the stored entry is already the new one,
        // so it could not tell them what was there before.
        previous = mLastUserSelection;
        stored = selection;
    }
    if (selection.IsInternal()) {
        return;
    }
    if (rangeChanged && raise && mSelectionUpdatedEvent.HasHandlers()) {
        ZData::ZSelectionUpdatedEventArgs args(selection, previous, summary);
        mSelectionUpdatedEvent.Raise(*this, args);
    }
    if (activeChanged) {
        qDebug() << "Activation changed";
        if (mSelectionActivationChangedEvent.HasHandlers()) {
            ZData::ZSelectionEventArgs args(selection, previous);
            mSelectionActivationChangedEvent.Raise(*this, args);
        }
    }
}

void ZSelectionSet::ClearSelections()
{
    QMutexLocker lock(&mMutex);
    // With several user selections the last in the list is kept; with none, the one kept earlier
    // stays.
    for (const ZSelection& selection : qAsConst(mSelections)) {
        if (!selection.IsInternal()) {
            mLastUserSelection = selection;
        }
    }
    mSelections.clear();
}

ZSelection ZSelectionSet::GetSelection(const QUuid& id) const
{
    QMutexLocker lock(&mMutex);
    const int at = ZSelection::FindByID(mSelections, id);
    return at < 0 ? ZSelection() : mSelections.at(at);
}

QVector<ZSelection> ZSelectionSet::GetSelections() const
{
    QMutexLocker lock(&mMutex);
    // The caller gets a snapshot: QVector shares its data until one side writes, so later changes
    // to the set do not show in it.
    return mSelections;
}

QVector<ZSelection> ZSelectionSet::GetUserSelections() const
{
    QMutexLocker lock(&mMutex);
    QVector<ZSelection> users;
    for (const ZSelection& selection : mSelections) {
        if (!selection.IsInternal()) {
            users.append(selection);
        }
    }
    return users;
}

uint32_t ZSelectionSet::CountUserSelections() const
{
    QMutexLocker lock(&mMutex);
    uint32_t count = 0;
    for (const ZSelection& selection : mSelections) {
        count += selection.IsInternal() ? 0u : 1u;
    }
    return count;
}

bool ZSelectionSet::HasActiveSelection() const
{
    QMutexLocker lock(&mMutex);
    // Internal selections count here too, unlike in CountUserSelections.
    for (const ZSelection& selection : mSelections) {
        if (selection.IsActive()) {
            return true;
        }
    }
    return false;
}

bool ZSelectionSet::HasEqualValueSelection(const ZSelection& wanted) const
{
    if (wanted.GetType() != ZSelection::ValueRange) {
        return false;
    }
    ZStoredValue wantedBegin, wantedEnd;
    wanted.GetValueRange(wantedBegin, wantedEnd);
    QMutexLocker lock(&mMutex);
    for (const ZSelection& selection : mSelections) {
        // Only a selection in the same active state can match, so an inactive range does not count
        // as equal to an active one with the same bounds.
        if (selection.GetType() != ZSelection::ValueRange || selection.IsActive() != wanted.IsActive()) {
            continue;
        }
        ZStoredValue begin, end;
        selection.GetValueRange(begin, end);
        if (begin == wantedBegin && end == wantedEnd) {
            return true;
        }
    }
    return false;
}

bool ZSelectionSet::IsIndexInIndexSelection(uint32_t index) const
{
    QMutexLocker lock(&mMutex);
    for (const ZSelection& selection : mSelections) {
        if (selection.GetType() == ZSelection::IndexRange && IsIndexSelectionCovering(selection, index)) {
            return true;
        }
    }
    return false;
}

bool ZSelectionSet::IsPointSelected(uint32_t index, const ZStoredValue& value) const
{
    if (!IsSelectable(value)) {
        return false;
    }
    QMutexLocker lock(&mMutex);
    for (const ZSelection& selection : mSelections) {
        // Value ranges are passed over because their derived index ranges stand in for them;
        // testing the value here would select points before the thread has resolved the range.
        if (!selection.IsActive() || selection.GetType() == ZSelection::ValueRange) {
            continue;
        }
        if (selection.GetType() == ZSelection::IndexRange) {
            if (IsIndexSelectionCovering(selection, index)) {
                return true;
            }
            continue;
        }
        ZStoredValue lower, upper;
        selection.GetOrderedValueRange(lower, upper);
        if (lower <= value && value <= upper) {
            return true;
        }
    }
    return false;
}

bool ZSelectionSet::ContainsIndexRange(uint32_t begin, uint32_t end) const
{
    if (begin == ZSelection::kUnsetIndex || end == ZSelection::kUnsetIndex) {
        return false;
    }
    QMutexLocker lock(&mMutex);
    // A lone selection is tested by its index range whatever its type or active state; among
    // several, only active index ranges count.
    const bool single = mSelections.size() == 1;
    for (const ZSelection& selection : mSelections) {
        if (!single && (!selection.IsActive() || selection.GetType() != ZSelection::IndexRange)) {
            continue;
        }
        // One selection must cover both ends. With ranges 0 to 9 and 10 to 19, asking for 5 to 15
        // gives false although each end is covered.
        if (IsIndexSelectionCovering(selection, begin) && IsIndexSelectionCovering(selection, end)) {
            return true;
        }
    }
    return false;
}

void ZSelectionSet::MarkSelectedValues(uint32_t start, std::vector<ZStoredValue>& values, bool addOnly) const
{
    QMutexLocker lock(&mMutex);
    // An empty set leaves the block as it is, so selected bits set earlier stay even when addOnly
    // is false.
    if (mSelections.isEmpty()) {
        return;
    }
    // One value range alone selects nothing until the thread has derived its index ranges.
    if (mSelections.size() == 1 && mSelections.first().GetType() == ZSelection::ValueRange) {
        return;
    }
    // The covering ranges once per block, not once per value.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    // If no range is collected here, the loop below still runs and, unless addOnly, clears the bit
    // of each selectable value.
    for (const ZSelection& selection : mSelections) {
        if (selection.IsActive() && selection.GetType() != ZSelection::ValueRange &&
            selection.GetType() != ZSelection::All) {
            uint32_t lower = 0, upper = 0;
            selection.GetOrderedIndexRange(lower, upper);
            ranges.emplace_back(lower, upper);
        }
    }
    for (size_t k = 0; k < values.size(); ++k) {
        ZStoredValue& value = values[k];
        if (!IsSelectable(value)) {
            continue;
        }
        // Ranges hold indexes of the data set, not of the block: with start 100 and a range of 102
        // to 103, values[2] and values[3] get the bit.
        const uint32_t index = start + static_cast<uint32_t>(k);
        bool covered = false;
        for (const auto& [lower, upper] : ranges) {
            if (lower <= index && index <= upper) {
                covered = true;
                break;
            }
        }
        if (covered) {
            value.SetAttribute(value.GetAttribute() | kSelectedBit);
        } else if (!addOnly) {
            value.SetAttribute(value.GetAttribute() & ~kSelectedBit);
        }
    }
}

void ZSelectionSet::RaiseActivationChanged(const ZSelection& selection, const ZSelection& other)
{
    if (mSelectionActivationChangedEvent.HasHandlers()) {
        ZData::ZSelectionEventArgs args(selection, other);
        mSelectionActivationChangedEvent.Raise(*this, args);
    }
}

ZSelectionThread* ZSelectionSet::GetThread() const
{
    QMutexLocker lock(&mMutex);
    // The set keeps ownership, and the mutex covers only the reading of the pointer, so the result
    // must not be used beyond the set's life.
    return mThread.get();
}

ZSelectionThread& ZSelectionSet::GetOrCreateThread()
{
    QMutexLocker lock(&mMutex);
    if (!mThread) {
        // Created under the mutex, so two callers at once get the same thread. Creating it starts
        // no worker; its Request does that.
        mThread = std::make_unique<ZSelectionThread>();
    }
    return *mThread;
}

bool ZSelectionSet::StopThread()
{
    ZSelectionThread* thread = GetThread();
    // Stop can wait for seconds, so it runs without this set's mutex. The thread object stays, and
    // a later Request can start it again.
    return thread == nullptr || thread->Stop();
}
