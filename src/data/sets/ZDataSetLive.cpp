/*
 * Turns a stream provider's events into stored recording data and tells listeners which indexes
 * changed. Blocks of pairs pass a start filter and an end limit in OnNewData, then go into
 * mCurrentSegment; frame events swap that segment with mCompletedSegment, so a finished frame
 * stays whole while the next one fills. Until a pending start point settles, values can carry a
 * preview mark, which later calls clear or use to remove them. Segments and live values change
 * under mLock, and the methods release their guard before they raise events, so that handlers do
 * not run inside it.
 */
#include "core/numerics/FloatChecks.h"
#include "data/api/IDataMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZIntervalCache.h"
#include "hardware/api/IDataStreamProvider.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// A live start value only filters when it holds a usable real number.
bool IsValidRealValue(const ZStoredValue& value)
{
    return !value.IsEmpty() && !value.IsImaginary() && value.GetAttribute() < 0x10000000u &&
           !std::isnan(value.GetValue());
}

// The fixed-interval storage on that side when its interval is not the owner's sampling interval.
ZIntervalCache* IntervalToReset(IDataStorage* storage, const ZData::IDataSetContainer* owner)
{
    if (storage == nullptr || owner == nullptr || storage->GetStorageType() != StorageKind::Interval) {
        return nullptr;
    }
    // An owner that knows no sampling interval yet has nothing to reset to.
    const double period = owner->GetSamplePeriod();
    // Written as a negation so that a NaN period is turned away together with zero and negative
    // ones.
    if (!(period > 0.0) || CompareWithTolerance(storage->GetInterval(), period, ZDataSet::kTolerance) == 0) {
        return nullptr;
    }
    // Null when the storage reports the interval kind but is another class; callers test the
    // result before use.
    return dynamic_cast<ZIntervalCache*>(storage);
}

// Runs a segment's preview operation and gives its storage range as data-set indexes (-1, -1
// for none or without a segment).
void PreviewRange(ZDataSegment* segment, void (ZDataSegment::*operation)(int&, int&), int& first, int& last)
{
    first = -1;
    last = -1;
    if (segment != nullptr) {
        (segment->*operation)(first, last);
    }
    // A half-filled pair counts as no range, so callers may rely on both ends being -1 together.
    if (first == -1 || last == -1) {
        first = -1;
        last = -1;
        return;
    }
    // The operation counts from the segment's own start: with a start index of 100, a range of 3
    // to 7 becomes 103 to 107.
    first += segment->GetStartIndex();
    last += segment->GetStartIndex();
}

} // namespace

void ZDataSet::AttachDataStreamProvider(Halyx::IDataStreamProvider* provider)
{
    // Returns before the detach, so a null argument leaves the present provider attached.
    if (provider == nullptr) {
        return;
    }
    // Removing the old handlers first means that attaching the same provider twice does not
    // deliver each block twice. It also forgets the live start value, which would otherwise filter
    // the new provider's data.
    DetachDataStreamProvider();
    mStreamProvider = provider;
    provider->NewDataEvent.AddHandler(MakeDelegate(this, &ZDataSet::OnNewData));
    provider->FrameStartedEvent.AddHandler(MakeDelegate(this, &ZDataSet::OnFrameStarted));
    provider->FrameCompletedEvent.AddHandler(MakeDelegate(this, &ZDataSet::OnFrameCompleted));
    provider->LiveValueEvent.AddHandler(MakeDelegate(this, &ZDataSet::OnLiveValue));
}

void ZDataSet::DetachDataStreamProvider()
{
    if (mStreamProvider != nullptr) {
        mStreamProvider->NewDataEvent.RemoveHandler(MakeDelegate(this, &ZDataSet::OnNewData));
        mStreamProvider->FrameStartedEvent.RemoveHandler(MakeDelegate(this, &ZDataSet::OnFrameStarted));
        mStreamProvider->FrameCompletedEvent.RemoveHandler(MakeDelegate(this, &ZDataSet::OnFrameCompleted));
        mStreamProvider->LiveValueEvent.RemoveHandler(MakeDelegate(this, &ZDataSet::OnLiveValue));
        mStreamProvider = nullptr;
    }
    // Runs even when no provider was attached. KeepLiveValue writes both values under this same
    // lock.
    ZDataSetWriteGuard guard(mLock);
    mLastLiveValue.Clear();
    mLiveStartValue.Clear();
}

// Works in three stages: choose the run of pairs to accept, append it under the write lock, then
// report with the lock released. Pairs are interleaved, independent value first, and mCount counts
// pairs, not doubles.
void ZDataSet::OnNewData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
{
    if (args.mPairs == nullptr || args.mCount <= 0) {
        return;
    }
    // Pairs at or before the live start value are dropped from the front of the block; from the
    // first accepted pair on, the block is taken as it comes up to the end limit.
    const int32_t n = args.mCount;
    // Gives the time on the data set's own axis: with an offset of -5, a raw 12.5 becomes 7.5.
    // Start value and end limit are compared on this axis, while the raw pairs are what gets
    // appended.
    const auto timeAt = [&args, this](int32_t i) {
        return mIndependentOffset + args.mPairs[2 * static_cast<size_t>(i)];
    };
    int32_t i = 0;
    if (IsValidRealValue(mLiveStartValue)) {
        while (i < n && CompareWithTolerance(timeAt(i), mLiveStartValue.GetValue(), kTolerance) <= 0) {
            ++i;
        }
    }
    const int32_t start = i;
    bool endLimitReached = false;
    const double limit = mEndLimit;
    for (; i < n; ++i) {
        // Eight pairs at a time while all of them lie clearly below the limit: no branch per pair.
        while (n - i >= 8) {
            bool below = true;
            for (int32_t k = 0; k < 8; ++k) {
                // A NaN makes this comparison false, so its group of eight falls through to the
                // single steps below.
                below &= limit - timeAt(i + k) >= kTolerance;
            }
            if (!below) {
                break;
            }
            i += 8;
        }
        // The inner loop can use up the block exactly, as with 16 pairs; without this test, timeAt
        // would read past its end.
        if (i == n) {
            break;
        }
        const double t = timeAt(i);
        // At least the tolerance below the limit is exactly what the comparison calls smaller (NaN
        // fails here too): most pairs need no call.
        if (limit - t >= kTolerance) {
            continue;
        }
        const int order = CompareWithTolerance(t, limit, kTolerance);
        if (order > 0) {
            endLimitReached = true;
            // Leaves before i advances, so the pair beyond the limit is not counted. With limit 10
            // and times 8, 9, 10, 11 from start 0, i stops at 3 and three pairs are accepted.
            break;
        }
        if (order == 0) {
            // A value equal to the limit is still stored, so the scan goes on; later pairs may be
            // equal too.
            endLimitReached = true;
        }
    }
    const int32_t accepted = i - start;

    bool resetInterval = false;
    if (mIntervalCheckPending) {
        // Cleared before the work, so the check runs once for each time the flag is set, whatever
        // it finds.
        mIntervalCheckPending = false;
        ZDataSetReadGuard check(mLock);
        const IDataStorage* independent =
            mCurrentSegment != nullptr ? mCurrentSegment->GetIndependentStorage() : nullptr;
        resetInterval = independent != nullptr && independent->GetStorageType() == StorageKind::Interval;
        // A thread that holds just the read lock would wait for itself if it asked for the write
        // lock, so the read ends before ClearData.
        check.Unlock();
        if (resetInterval) {
            ClearData();
        }
    }

    ZDataSetWriteGuard guard(mLock);
    // Looked up again: between the two locks the segment seen by the interval check may have
    // stopped being the current one.
    ZDataSegment* segment = mCurrentSegment;
    if (segment == nullptr) {
        return;
    }
    if (resetInterval && mOwner != nullptr) {
        auto* interval = dynamic_cast<ZIntervalCache*>(segment->GetIndependentStorage());
        const double period = mOwner->GetSamplePeriod();
        if (interval != nullptr && period > 0.0) {
            interval->ResetInterval(period);
        }
    }
    // Counted after a clear, and from the segment's own start, so a later segment reports its own
    // indexes.
    const int32_t first = segment->GetStartIndex() + static_cast<int32_t>(segment->GetCount());
    uint32_t code = 0;
    if (accepted > 0) {
        // TrySettlePendingStartPoint switches mMarkPreview off, so blocks that arrive after a
        // settled start point are stored without the mark.
        const uint32_t attributes = mMarkPreview ? StoredValueMark::kPreview : 0u;
        const double* from = args.mPairs + 2 * static_cast<size_t>(start);
        const double* end = from + 2 * static_cast<size_t>(accepted);
        // Summed in 64 bits, so a total beyond the 32-bit range reaches the check as it is instead
        // of wrapping to a small number.
        code = CheckRoom(uint64_t(SumCounts()) + uint64_t(accepted));
        if (code == DataErrorCode::NoError) {
            code = segment->AppendPairs(from, end, static_cast<uint32_t>(accepted), 2, attributes);
        }
    }
    // Taken before the unlock, so the reported range matches what this block added even if another
    // thread writes right after.
    const int32_t newEnd = segment->GetEndIndex();
    guard.Unlock();

    // The segment has undone the half-done append; the owner learns that its storage is full.
    if (code != 0) {
        qWarning() << "ZDataSet::OnNewData: a block of" << accepted << "values was not stored, code" << code;
        ReportStorageError(code);
    }

    // With start index 100 and 20 values, first is 120; five new values give an end of 124. If
    // nothing was added, the end lies below first and no event is raised.
    if (newEnd != -1 && first <= newEnd) {
        RaiseRecordedChange(first, newEnd, DataChangeKind::Appended, IsOwnerFinishing());
    }
    // The owner hears of the end limit once in the data set's life.
    if (endLimitReached && !mEndLimitReported && mOwner != nullptr) {
        mEndLimitReported = true;
        mOwner->OnRecordingEndLimitReached();
    }
    // Data that reaches a pending start point settles it at once; the timer only covers the rest.
    if (accepted > 0 && HasPendingStartPoint()) {
        TrySettlePendingStartPoint();
    }
}

void ZDataSet::OnLiveValue(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
{
    // Readers on other threads take the value under the read lock: a 12-byte copy is not atomic.
    ZDataSetWriteGuard guard(mLock);
    // Takes the dependent half of the first pair and ignores further pairs. An event without pairs
    // sets the live value to 0.0, not to empty.
    if (args.mPairs != nullptr && args.mCount > 0) {
        mLiveValue = ZStoredValue(args.mPairs[1]);
    } else {
        mLiveValue = ZStoredValue(0.0);
    }
}

void ZDataSet::OnFrameStarted(Halyx::IHalyx&, Halyx::MeasurementEventArgs&)
{
    BeginScratchSegment();
}

void ZDataSet::OnFrameCompleted(Halyx::IHalyx&, Halyx::MeasurementEventArgs&)
{
    EndScratchSegment();
}

// Prepares mCurrentSegment for a new frame. While it and mCompletedSegment are the same object, a
// second segment with the same kind of storage is made first; later frames reuse the two in turn.
// Without a current segment it stops early and raises no event.
void ZDataSet::BeginScratchSegment()
{
    mFrameOpen = true;
    ZDataSetWriteGuard guard(mLock);
    if (mCurrentSegment == nullptr) {
        return;
    }
    IDataStorage* currentIndependent = mCurrentSegment->GetIndependentStorage();
    if (mCurrentSegment == mCompletedSegment) {
        IDataStorage* dependent = StorageFactory::CreateStorageLike(mCurrentSegment->GetDependentStorage());
        // A non-null answer also proves that mOwner exists and has a positive period, so the call
        // on the next line needs no test of its own.
        IDataStorage* independent = IntervalToReset(currentIndependent, mOwner) != nullptr
                                        ? StorageFactory::CreateIntervalCache(mOwner->GetSamplePeriod())
                                        : StorageFactory::CreateStorageLike(currentIndependent);
        if (dependent != nullptr && independent != nullptr) {
            auto* spare = new ZDataSegment(dependent, independent, this);
            // A placeholder: the segment is not in the list yet and gets its real start index in
            // SwapInCompletedBuffer.
            spare->SetStartIndex(0);
            mCompletedSegment = spare;
        } else {
            // Without a second buffer every frame refills the one segment the list shows.
            qWarning() << "ZDataSet::BeginScratchSegment: no frame buffer can be made for storage types"
                       << (mCurrentSegment->GetDependentStorage() != nullptr
                               ? mCurrentSegment->GetDependentStorage()->GetStorageType()
                               : -1)
                       << (currentIndependent != nullptr ? currentIndependent->GetStorageType() : -1);
            // No segment has taken the storages over here, and one of the two may have been
            // created; deleting the null one does nothing.
            delete dependent;
            delete independent;
        }
    }
    if (ZIntervalCache* interval = IntervalToReset(currentIndependent, mOwner)) {
        interval->ResetInterval(mOwner->GetSamplePeriod());
    }
    // The segment is emptied and its interval matched here, so the first block of the frame need
    // not trigger the clear in OnNewData.
    mIntervalCheckPending = false;
    // Cleared and renumbered under one lock, so a reader cannot see the new frame number with the
    // old frame's values.
    mCurrentSegment->Clear();
    ++mFrameCounter;
    mCurrentSegment->SetSequenceNumber(mFrameCounter);
    guard.Unlock();

    if (mDataSetFrameStartedEvent.HasHandlers()) {
        mDataSetFrameStartedEvent.Raise(*this);
    }
}

// Closes a frame by trading roles: the filled segment leaves the list and becomes
// mCompletedSegment, while the other buffer takes its place as mCurrentSegment and will be cleared
// when the next frame starts. With a single buffer nothing moves, but the event is still raised.
void ZDataSet::EndScratchSegment()
{
    mFrameOpen = false;
    {
        ZDataSetWriteGuard guard(mLock);
        if (mCurrentSegment != mCompletedSegment && !mSegments.empty()) {
            mCompletedSegment = SwapInCompletedBuffer();
        }
    }
    if (mDataSetFrameCompletedEvent.HasHandlers()) {
        mDataSetFrameCompletedEvent.Raise(*this);
    }
}

void ZDataSet::CommitScratchSegment()
{
    ZDataSetWriteGuard guard(mLock);
    if (mCurrentSegment == mCompletedSegment || mSegments.empty()) {
        return;
    }
    // Puts the last completed frame back in the list and discards the one being filled. Afterwards
    // both pointers name the same segment, so the next frame start makes a new second buffer.
    delete SwapInCompletedBuffer();
}

// Needs the write lock, a non-empty list and a completed segment that is not in the list. The
// replaced segment is returned with its ownership: EndScratchSegment keeps it as the completed
// frame, CommitScratchSegment deletes it.
ZDataSegment* ZDataSet::SwapInCompletedBuffer()
{
    ZDataSegment* taken = mSegments.back();
    mSegments.pop_back();
    // The buffer takes the place, and so the indexes, of the segment it replaces.
    mCompletedSegment->SetStartIndex(taken->GetStartIndex());
    mSegments.push_back(mCompletedSegment);
    mCurrentSegment = mCompletedSegment;
    return taken;
}

void ZDataSet::SetPendingStartPoint(double time, double preSpan)
{
    {
        ZDataSetWriteGuard guard(mLock);
        // Replaces an earlier pending point together with any end limit deferred on it.
        mPendingStartPoint = std::make_unique<PendingStartPoint>();
        // Cuts the time to whole steps of 1e-10, towards zero: 1.23456789012 becomes about
        // 1.2345678901.
        mPendingStartPoint->time = std::trunc(time / 1e-10) * 1e-10;
        mPendingStartPoint->preSpan = preSpan;
    }
    // Started before the attempt, because a start point that settles at once stops the timer; the
    // other order would leave it running.
    mPendingStartPointTimer.Start();
    TrySettlePendingStartPoint();
}

void ZDataSet::OnPendingStartPointTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    TrySettlePendingStartPoint();
}

// Tries to make the pending time the zero of the independent axis: finds the first value to keep,
// shifts the offsets, deletes what lies before it and clears the preview marks. Called from the
// timer, from new data and directly, so it must cope with finding nothing pending or too little
// data.
void ZDataSet::TrySettlePendingStartPoint()
{
    ZDataSetWriteGuard guard(mLock);
    if (mPendingStartPoint == nullptr) {
        guard.Unlock();
        StopPendingStartPointTimer();
        return;
    }
    const double time = mPendingStartPoint->time;
    const double preSpan = mPendingStartPoint->preSpan;
    ZDataSegment* segment = LastSegment();
    const bool wasEmpty = segment == nullptr || segment->GetCount() == 0;
    IDataStorage* independent = segment != nullptr ? segment->GetIndependentStorage() : nullptr;

    // Keeps preSpan of data before the start, but not from below zero: time 5 with span 2 cuts at
    // 3, time 1 with span 2 cuts at 0.
    const double cut = time > preSpan ? time - preSpan : 0.0;
    const int index =
        independent != nullptr ? independent->FindNearestIndex(ZStoredValue(cut), true, true) : -1;
    if (index < 0) {
        // The data does not reach the cut time yet: the timer tries again.
        guard.Unlock();
        // An empty data set still sends a rangeless event on each failed try, so listeners hear
        // from it before any value exists.
        if (wasEmpty) {
            RaiseRecordedChange(-1, -1, DataChangeKind::Attribute_Preview, true);
        }
        return;
    }

    // From here on the start point reads as zero: with time 5, a raw 7.5 becomes 2.5 and a kept
    // earlier 3 becomes -2. The separate case for zero avoids an offset of -0.0.
    mIndependentOffset = CompareWithTolerance(time, 0.0, kTolerance) == 0 ? 0.0 : -time;
    mMarkPreview = false;
    bool hasRange = false;
    int32_t rangeFirst = -1;
    int32_t rangeLast = -1;
    ZStoredValue atCut;
    if (independent->GetValue(static_cast<uint32_t>(index), atCut) == 0) {
        segment->SetIndependentDataOffset(mIndependentOffset);
        ZData::IDataMeasurement* measurement = GetDataMeasurement();
        if (measurement != nullptr && measurement->GetGenericType() == 1) {
            segment->SetDependentDataOffset(mIndependentOffset);
        }
        const int32_t segmentStart = segment->GetStartIndex();
        // The segment deletes by data-set index.
        const bool cutDone =
            index == 0 || segment->DeleteRange(static_cast<uint32_t>(segmentStart),
                                               static_cast<uint32_t>(segmentStart + index - 1)) == 0;
        if (cutDone) {
            int markFirst = -1;
            int markLast = -1;
            PreviewRange(segment, &ZDataSegment::ClearPreviewMarks, markFirst, markLast);
            hasRange = true;
            rangeFirst = segmentStart;
            // The offset has moved the values that stay, so the range runs from the segment's
            // start to its end, not just over the cleared marks.
            rangeLast = std::max(segment->GetEndIndex(), static_cast<int32_t>(markLast));
        }
    }
    // Copied out because the reset destroys the pending point; SetEndLimit then runs with no start
    // point pending and the lock released. Here 0.0 stands for no deferred limit.
    const double deferredEndLimit = mPendingStartPoint->deferredEndLimit;
    mPendingStartPoint.reset();
    guard.Unlock();

    StopPendingStartPointTimer();
    if (deferredEndLimit != 0.0) {
        SetEndLimit(deferredEndLimit);
    }
    if (hasRange) {
        RaiseRecordedChange(rangeFirst, rangeLast, DataChangeKind::Modified, true);
    } else if (wasEmpty) {
        RaiseRecordedChange(-1, -1, DataChangeKind::Attribute_Preview, true);
    }
}

void ZDataSet::CommitPreview()
{
    ZDataSetWriteGuard guard(mLock);
    int first = -1;
    int last = -1;
    PreviewRange(LastSegment(), &ZDataSegment::ClearPreviewMarks, first, last);
    guard.Unlock();

    if (first != -1 && last != -1) {
        RaiseRecordedChange(first, last, DataChangeKind::Attribute_Preview, IsOwnerFinishing());
    } else if (IsOwnerFinishing()) {
        // A finishing owner gets an event even when no mark was cleared, with -1, -1 as the range.
        RaiseRecordedChange(-1, -1, DataChangeKind::Attribute_Preview, true);
    }
}

// Changes no value; it takes the last segment's range under the read lock and announces it again
// so that listeners reread the attributes.
void ZDataSet::RefreshLastSegmentAttributes()
{
    ZDataSetReadGuard guard(mLock);
    const ZDataSegment* segment = LastSegment();
    const int32_t first = segment != nullptr ? segment->GetStartIndex() : -1;
    const int32_t last = segment != nullptr ? segment->GetEndIndex() : -1;
    guard.Unlock();

    if (first >= 0 && last >= first) {
        RaiseRecordedChange(first, last, DataChangeKind::Attribute_Preview, IsOwnerFinishing());
    }
}

void ZDataSet::FlushLiveData()
{
    ZDataSetWriteGuard guard(mLock);
    // Dropped under the lock before the preview values go, so a timer tick that comes in between
    // finds nothing to settle.
    mPendingStartPoint.reset();
    mLiveStartValue.Clear();
    int first = -1;
    int last = -1;
    PreviewRange(LastSegment(), &ZDataSegment::RemovePreviewRun, first, last);
    guard.Unlock();
    StopPendingStartPointTimer();

    if (first != -1 && last != -1) {
        RaiseRecordedChange(first, last, DataChangeKind::Deleted, IsOwnerFinishing());
    }
}

void ZDataSet::TrimTrailingValues()
{
    ZDataSetWriteGuard guard(mLock);
    if (mSegments.empty()) {
        return;
    }
    // Compared before the loop, since a deleted segment's address must not be relied on
    // afterwards. If both pointers shared a segment, the completed one has to follow, or it would
    // point at freed memory.
    const bool sameBuffer = mCurrentSegment == mCompletedSegment;
    // The first segment stays even when empty: counts 5, 0, 0 leave one segment, and so do 0, 0.
    while (mSegments.size() > 1 && mSegments.back()->GetCount() == 0) {
        delete mSegments.back();
        mSegments.pop_back();
    }
    mCurrentSegment = mSegments.back();
    if (sameBuffer) {
        mCompletedSegment = mCurrentSegment;
    }
}

// Turns the newest preview value into a lasting one at the given index and removes the rest of the
// preview run. Returns 0 on success, otherwise the code of the step that failed.
uint32_t ZDataSet::KeepLiveValue(uint32_t index, const ZStoredValue& independentValue)
{
    ZDataSetWriteGuard guard(mLock);
    const uint32_t count = GetValueCount(true);
    if (count == 0) {
        return DataErrorCode::InvalidIndex;
    }
    ZStoredValue kept;
    // Has to come before RemovePreviewRun, which may delete this very value.
    const uint32_t readCode = ReadValue(count - 1, kept, true);
    if (readCode != 0) {
        return readCode;
    }
    if ((kept.GetAttribute() & StoredValueMark::kPreview) == 0) {
        // The last stored value is no preview, so the one kept by an earlier call is used again;
        // this lets repeated calls work without new data in between.
        kept = mLastLiveValue;
    }
    int first = -1;
    int last = -1;
    PreviewRange(FindSegment(count - 1), &ZDataSegment::RemovePreviewRun, first, last);

    kept.SetAttribute(kept.GetAttribute() & ~StoredValueMark::kPreview);
    ZStoredValue independent = independentValue;
    independent.SetAttribute(independent.GetAttribute() & ~StoredValueMark::kPreview);
    // From now on OnNewData drops leading pairs at or before this point, so the kept value is not
    // followed by older data.
    mLiveStartValue = independent;

    uint32_t code = 0;
    // Looked up after the removal: an index that still exists is overwritten, one that fell away
    // with the preview run is inserted into the last segment.
    if (ZDataSegment* holder = FindSegment(index)) {
        code = holder->ReplaceValue(index, independent, kept);
    } else if (ZDataSegment* lastSegment = LastSegment()) {
        code = lastSegment->InsertValue(index, independent, kept);
    } else {
        code = DataErrorCode::InvalidIndex;
    }
    // Removal and insertion change segment lengths, so the start indexes of later segments must be
    // brought in line before the lock is released.
    RenumberSegments();
    if (code == 0) {
        mLastLiveValue = kept;
        mLastLiveValue.SetAttribute(kept.GetAttribute() | StoredValueMark::kPreview);
    }
    guard.Unlock();
    if (code != 0) {
        return code;
    }
    const int32_t at = static_cast<int32_t>(index);
    // Widens the removed range to include the written index: 8 to 10 with index 12 gives 8 to 12,
    // and no removal gives 12 to 12.
    first = first == -1 ? at : std::min(first, at);
    last = last == -1 ? at : std::max(last, at);
    RaiseRecordedChange(first, last, DataChangeKind::Modified, IsOwnerFinishing());
    return code;
}

void ZDataSet::OnParameterValueChanged(ZData::IDataParameterControl&,
                                       ZData::ZDataParameterValueChangedEventArgs& args)
{
    // Both the group and the row key must match, as the event also reports changes to other rows.
    if (args.mGroupKind != mDataGroup || args.mRowKey != mID) {
        return;
    }
    ZData::ZDataSetNameChangedEventArgs named(args.mNewValue.toString());
    mNameChangedEvent.Raise(*static_cast<ZData::IDataInfo*>(this), named);
    // Listeners on the measurement learn of the new name through its DataSetRestored event;
    // without a measurement just the name event above is raised.
    if (ZData::IDataMeasurement* measurement = GetDataMeasurement()) {
        ZData::ZDataSetUndeletedEventArgs renamed(mID, this);
        measurement->DataSetRestored.Raise(*measurement, renamed);
    }
}

void ZDataSet::StopPendingStartPointTimer()
{
    // A Qt timer stops only on its own thread; a tick elsewhere finds nothing pending and stops it.
    if (QThread::currentThread() == mTimerThread) {
        mPendingStartPointTimer.Stop();
    }
}

// Callers release their guard first, as handlers run inside this call. A range of -1, -1 says that
// no particular values are meant.
void ZDataSet::RaiseRecordedChange(int32_t first, int32_t last, int32_t kind, bool ownerFinishing)
{
    ZData::ZDataChangedEventArgs args(first, last, kind);
    args.IsRecordedData = true;
    args.IsOwnerFinishing = ownerFinishing;
    RaiseDataChanged(args);
}
