// What the bundle does when its inputs change, and the alignment reset.
#include "data/bundles/ZDataBundle.h"

#include "core/ids/SharedEnums.h"
#include "core/values/UnitType.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/api/IRepository.h"
#include "data/bundles/ZRecoverableDataListener.h"

#include <algorithm>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int32_t kTimeKind = 1;
constexpr UnitType kCustomUnit = 32768;

// A range test, so it depends on the attribute kinds having consecutive values: any kind numbered
// between the two bounds counts as an attribute change.
bool IsAttributeKind(int32_t kind)
{
    return kind >= DataChangeKind::Attribute_Selection && kind <= DataChangeKind::Attribute_Preview;
}

// Gives null both when the input has no such adapter and when the adapter found is of another
// class, so callers test the result before using it.
ZUnitConverterAdapter* UnitAdapterOf(ZDataInput& input)
{
    return dynamic_cast<ZUnitConverterAdapter*>(
        input.FindAdapterByType(DataAdapterType::UnitConverter, true));
}

} // namespace

bool ZDataBundle::IsRunStateChanging() const
{
    const ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr && repository->IsCollectionFlagSet();
}

// Takes one of three paths. Without an active alignment mode the change is reported at once.
// Attribute changes, and changes from sources that are not measurements, are reported at once too,
// with the last aligned row attached. Everything else is turned into one or two alignment
// requests: the code works out the first row c that has to be aligned again and leaves the work to
// the queue.
void ZDataBundle::OnInputDataChanged(ZDataInput& input, ZData::ZDataChangedEventArgs& args)
{
    const int32_t first = args.FirstIndex;
    const int32_t last = args.LastIndex;
    const int32_t kind = args.ChangeKind;
    // The data set's own flags: a recording that ends restarts what the inputs show; a replay step
    // changes only what is shown, and readers that compute from the values skip it.
    const bool restart = args.IsOwnerFinishing;
    const bool frame = args.IsReplayCountChange;
    if (mActiveAlignmentMode == Undefined) {
        // An empty range (last of -1, or last before first) raises nothing and leaves
        // mLastReportedIndex as it was. Past this test the range is reported as Modified whatever
        // kind the input sent.
        if (last != -1 && last >= first) {
            mRaisingFrameComplete = false;
            ZData::ZBundleDataChangedEventArgs changed(
                static_cast<uint32_t>(first), static_cast<uint32_t>(last), last, DataChangeKind::Modified,
                DataChangeReason::MeasurementDataChanged, DataChangeKind::Modified, false);
            RaiseBundleDataChanged(changed);
            mLastReportedIndex = last;
        }
        return;
    }
    const ZData::IDataSource* source = input.GetDataSource();
    // An input without a source is treated as a measurement and so goes through alignment. Both
    // ends of the type range, 1000 and 1017, are included.
    const bool measurement =
        source == nullptr || (source->GetDataSourceType() >= 1000 && source->GetDataSourceType() <= 1017);
    if (!measurement || IsAttributeKind(kind)) {
        if (restart) {
            RemovePreviewAdapters();
            mReportingRestart = true;
        }
        // This flag and mReportingRestart are members that hold just for the duration of the raise
        // below, so code run by the event can read them. Both must be cleared again before
        // returning.
        mRaisingFrameComplete = IsRunStateChanging();
        ZData::ZBundleDataChangedEventArgs changed(static_cast<uint32_t>(first), static_cast<uint32_t>(last),
                                                   mLastAlignedIndex, kind,
                                                   DataChangeReason::MeasurementDataChanged, kind, frame);
        RaiseBundleDataChanged(changed);
        mRaisingFrameComplete = false;
        mReportingRestart = false;
        return;
    }
    mAlignmentIdle = false;
    const int32_t a = input.GetLastAlignedIndex();
    // Highest row any input has reached, this one included; it stays -1 while nothing is aligned.
    // It is compared with c further down to tell a plain extension from a change to rows that
    // already exist.
    int32_t b = -1;
    for (const ZDataInput* other : mInputs) {
        b = std::max(b, other->GetLastAlignedIndex());
    }
    // Rows from c on are aligned again: after the input's last aligned row, or from the row that showed
    // the first changed value when that row was aligned already.
    uint32_t c = static_cast<uint32_t>(a + 1);
    // Appended values lie past every value an entry can refer to unless a deletion is still waiting
    // to cut the entries back; only then can the backward search of the entries (linear where they
    // hold interpolated values) lower c for an append.
    const bool deletionWaiting =
        !mAlignmentRequests.empty() &&
        mAlignmentRequests.front().mReason == DataChangeReason::MeasurementDataChanged &&
        mAlignmentRequests.front().mKind == DataChangeKind::Deleted;
    // Example with a = 9, so c starts at 10: a Modified change with first = 4 arrives and row 9
    // shows source value 9. Since 9 >= 4, c drops to the row showing value 4. Had row 9 shown
    // value 3, the change would lie behind the aligned rows and c would stay 10.
    if (a != -1 && (kind != DataChangeKind::Appended || deletionWaiting)) {
        const uint32_t s = input.MapAlignedIndexToSource(static_cast<uint32_t>(a), false);
        if (s == kNone) {
            if (kind == DataChangeKind::Deleted) {
                c = std::min(c, static_cast<uint32_t>(first));
            }
        } else if (static_cast<int64_t>(s) >= first) {
            // The max keeps a negative first from turning into a huge unsigned index. When no row
            // shows the changed value there is no safe starting row, so alignment restarts from
            // row 0.
            const uint32_t row = input.MapSourceIndexToAligned(static_cast<uint32_t>(std::max(first, 0)));
            c = std::min(c, row == kNone ? 0u : row);
        }
    }
    // An interpolated row reads the two values around its time, and the rows before the first value
    // extrapolate from the first two: rows from the one showing the value before the first changed
    // one are aligned again.
    if (a != -1 && kind != DataChangeKind::Appended && mActiveAlignmentMode == TimeInterpolated &&
        input.mUsesReferenceCache && &input != mDrivingInput) {
        // With first = 5 the row showing value 4 is the new lower bound. With first = 0 or 1 the
        // change touches the two values used for extrapolation, so kNone is chosen on purpose and
        // c becomes 0.
        const uint32_t row =
            first <= 1 ? kNone : input.MapSourceIndexToAligned(static_cast<uint32_t>(first - 1));
        c = std::min(c, row == kNone ? 0u : row);
    }
    int32_t d = -1;
    bool beyond = false;
    if (kind == DataChangeKind::Deleted) {
        // A deletion is queued as two requests: this one carries the Deleted kind, and the one at
        // the end of the method aligns the rows from c again. The order matters, and
        // deletionWaiting above looks for this request at the front of the queue.
        QueueAlignmentRequest(c, static_cast<uint32_t>(last), DataChangeReason::MeasurementDataChanged,
                              DataChangeKind::Deleted, -1, frame ? 16u : 0u);
    } else if (b != -1 && static_cast<int64_t>(b) >= static_cast<int64_t>(c)) {
        // Some input already has rows at or after c, so existing rows are redone. With b = 9 and c
        // = 4, d becomes 3 and flag 2 is set below; with c = 10 the request is a plain extension
        // and d stays -1.
        d = static_cast<int32_t>(c) - 1;
        beyond = true;
    }
    int32_t requestKind = kind;
    // The deletion already has its own request, so its follow-up goes out as Modified. An append
    // during a running scratch is likewise queued as Modified.
    if (kind == DataChangeKind::Deleted || (kind == DataChangeKind::Appended && mScratchRunning)) {
        requestKind = DataChangeKind::Modified;
    }
    const uint32_t runState = IsRunStateChanging() ? 1u : 0u;
    uint32_t flags = 0;
    // A restart overrides the row worked out above and covers everything from row 0. The flags are
    // separate bits, so adding them is the same as combining them: a restart while the run state
    // is changing gives 7, and a replay step on top of that gives 23.
    if (restart) {
        input.mPreviewActive = true;
        flags = 6u + runState;
        c = 0;
        d = -1;
        requestKind = DataChangeKind::Modified;
    } else {
        flags = runState + (beyond ? 2u : 0u);
    }
    if (frame) {
        flags += 16u;
    }
    QueueAlignmentRequest(c, static_cast<uint32_t>(last), DataChangeReason::MeasurementDataChanged,
                          requestKind, d, flags);
}

// Reports the input's range directly, without the queue and without the empty-range test of
// OnInputDataChanged, so an index of -1 reaches the event as 0xFFFFFFFF.
void ZDataBundle::OnInputDataChangedUnaligned(ZDataInput&, ZData::ZDataChangedEventArgs& args)
{
    ZData::ZBundleDataChangedEventArgs changed(
        static_cast<uint32_t>(args.FirstIndex), static_cast<uint32_t>(args.LastIndex), mLastAlignedIndex,
        args.ChangeKind, DataChangeReason::MeasurementDataChanged, args.ChangeKind, args.IsReplayCountChange);
    RaiseBundleDataChanged(changed);
}

void ZDataBundle::OnInputDataSetAdded(ZDataInput& input, ZData::ZDataSetAddedEventArgs& args)
{
    const int32_t group = args.mGroupKind;
    const bool runGroup = group == 1 || group == 14 || group == 15;
    // The two follow settings exclude each other: with mFollowSpecialGroup set, group 1536 is the
    // one accepted, whatever mFollowNewDataSets says. Otherwise groups 1, 14 and 15 are followed
    // by every input, while groups 2 and 3 are followed just by inputs that cannot be edited.
    const bool follow = (mFollowNewDataSets && !mFollowSpecialGroup &&
                         (runGroup || (!input.CanEdit() && (group == 2 || group == 3)))) ||
                        (mFollowSpecialGroup && group == 1536);
    if (!follow) {
        return;
    }
    if (input.mTrackingMode == 1 || input.mTrackingMode == 3) {
        // The old id and data set must be read before the switch, because afterwards the input
        // answers for the new one. If the id is unchanged after the switch, no event is raised.
        const QUuid oldId = input.GetDataSetID();
        ZData::IDataInfo* oldDataSet = input.GetDataInfo();
        SetInputDataSource(&input, input.GetDataSource(), args.mID, true, false, false, 0);
        if (input.GetDataSetID() != oldId) {
            // An id the input only waits for is no run shown yet.
            ZData::IDataInfo* newDataSet = input.GetDataInfo();
            ZData::ZInputDataSetChangedEventArgs added(input.GetIndex(),
                                                       newDataSet != nullptr ? input.GetDataSetID() : QUuid(),
                                                       newDataSet, oldDataSet);
            RaiseInputDataSetAdded(added);
        }
        return;
    }
    // In the other tracking modes the new data set's own id is not used. Its arrival is instead
    // the occasion to set the id the input is still waiting for once more; a null id means it
    // waits for nothing.
    const QUuid pending = input.GetPendingDataSetID();
    if (!pending.isNull()) {
        SetInputDataSource(&input, input.GetDataSource(), pending, true, false, false, 0);
    }
}

void ZDataBundle::OnInputDataSetDeleted(ZDataInput& input, ZData::ZDataSetDeletedEventArgs& args)
{
    // The input still follows the data set; it is moved on below.
    ZData::IDataInfo* dataSet = input.GetDataInfo();
    if (dataSet == nullptr) {
        return;
    }
    const QUuid id = input.GetDataSetID();
    // The recovery listener and the event both come before the switch, so that they see the input
    // while it still refers to the deleted data set.
    CreateRecoveryListener(ZRecoverableDataListener::DataSet, input, args);
    ZData::ZInputDataSetDeletedEventArgs deleted(input.GetIndex(), id, dataSet, args.mUndoable);
    RaiseInputDataSetDeleted(deleted);
    // Tracking mode 3 moves on to the latest data set; in the other modes the input keeps its
    // source but is left with a null data set id.
    const QUuid next = input.mTrackingMode == 3 ? input.GetLatestDataSetID() : QUuid();
    SetInputDataSource(&input, input.GetDataSource(), next, true, false, false, 0);
}

void ZDataBundle::OnInputDataSourceDeleted(ZDataInput& input, ZData::ZDataSourceDeletedEventArgs& args)
{
    // The input has left the dying source already; the event names it.
    if (input.GetDataSource() == nullptr && args.mSource == nullptr) {
        return;
    }
    // The listener is created before the input is emptied. Unlike a data set deletion, the event
    // follows the switch, so handlers find the input already without a source.
    CreateRecoveryListener(ZRecoverableDataListener::DataSource, input, args);
    SetInputDataSource(&input, nullptr, QUuid(), true, false, false, 0);
    ZData::ZInputDataSourceDeletedEventArgs deleted(input.GetIndex(), args.mSource, args.mUndoable);
    RaiseInputDataSourceDeleted(deleted);
}

void ZDataBundle::OnInputDataSourceTypeChanging(ZDataInput& input, ZData::ZDataSourceTypeChangingArgs& args)
{
    // The change is taken when it begins; its completion is the listener's.
    if (args.mCompleted) {
        return;
    }
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataSource* target =
        repository != nullptr ? repository->GetDataSource(args.mToken.GetDataSourceID()) : nullptr;
    // Built before the switch to capture the old source and data set id. The new id is filled in
    // afterwards from the input itself, which tells what it really ended up with rather than what
    // the token asked for.
    ZData::ZInputDataSourceTypeChangingEventArgs changing(input.GetIndex(), input.GetDataSource(), target,
                                                          QUuid(), input.GetDataSetID());
    CreateRecoveryListener(ZRecoverableDataListener::TypeChange, input, args);
    SetInputDataSource(&input, target, args.mToken.GetDataSetID(), false, true, false, 0);
    changing.mNewDataSetId = input.GetDataSetID();
    RaiseInputDataSourceTypeChanging(changing);
}

void ZDataBundle::OnInputUnitChanged(ZDataInput& input, ZData::ZUnitChangedEventArgs& args)
{
    // The input's own converter has taken the new base unit; outside a single value it must keep
    // showing that base, or the chain's conversion would be applied to converted values.
    if (!input.IsSingleValue()) {
        input.SetUnit(args.mNewUnit);
    }
    ZUnitConverterAdapter* adapter = args.mFlag ? nullptr : UnitAdapterOf(input);
    if (adapter == nullptr) {
        return;
    }
    CreateRecoveryListener(ZRecoverableDataListener::Unit, input, args);
    ZUnitConverter& converter = adapter->GetConverter();
    const UnitType oldBase = converter.GetBaseUnit();
    const UnitType oldShown = converter.GetConverterUnit();
    // Under the input's write lock: a worker (statistics, calculations) may be reading through it.
    input.ChangeLinkSettings([&]() {
        converter.SetBaseUnit(args.mNewUnit);
        // The shown unit follows the base if it was equal to it, meaning no conversion was in
        // force, or if the new base belongs to another group. Example: a base going from mm to cm
        // while inches are shown leaves inches in place; a base going from mm to kg replaces the
        // inches with kg.
        if (!AreUnitsInSameGroup(args.mOldUnit, args.mNewUnit) || oldBase == oldShown) {
            converter.SetConverterUnit(args.mNewUnit);
        }
    });
    const UnitType newShown = converter.GetConverterUnit();
    // A single value shows the converted unit, so it is set here, once the converter has settled,
    // and not at the top of the method.
    if (input.IsSingleValue()) {
        input.SetUnit(newShown);
    }
    // An unconverted custom unit is reported even when the unit value is the same before and
    // after.
    if (newShown != oldShown || (oldBase == oldShown && oldShown == kCustomUnit)) {
        ZData::ZInputUnitChangedEventArgs shown(input.GetIndex(), oldShown, newShown);
        RaiseInputUnitChanged(shown);
    }
    if (converter.GetBaseUnit() != oldBase) {
        ZData::ZInputUnitChangedEventArgs base(input.GetIndex(), oldBase, converter.GetBaseUnit());
        RaiseInputSourceUnitChanged(base);
    }
    if (input.CanEdit()) {
        ResetAlignment(DataChangeReason::UnitChanged, DataChangeKind::Undefined, false);
    }
}

// Preview reading takes precedence over the burst mode. In AsDataIsAvailable the result depends on
// mScratchRunning, so this has to be called again after that flag changes.
void ZDataBundle::ApplyScratchReadKinds()
{
    int32_t kind = 0;
    if (mPreviewReadMode) {
        kind = 2;
    } else if (mBurstMode == AsDataIsAvailable) {
        kind = mScratchRunning ? 0 : 1;
    } else {
        kind = mBurstMode == CompleteFrame ? 1 : 0;
    }
    for (ZDataInput* input : mInputs) {
        input->SetReadAccessKind(kind);
    }
    if (mTimeBaseInput != nullptr) {
        mTimeBaseInput->SetReadAccessKind(kind);
    }
}

void ZDataBundle::OnInputScratchBegun(ZDataInput&, ZData::IDataRead&)
{
    mAllInputsScratchEnded = false;
    mScratchRunning = true;
    // The Undefined reason makes ResetAlignment drop the aligned rows without queuing a new
    // request. The read kinds are applied last because they depend on mScratchRunning, set above.
    ResetAlignment(DataChangeReason::Undefined, DataChangeKind::Undefined, false);
    ApplyScratchReadKinds();
}

void ZDataBundle::OnInputScratchEnded(ZDataInput&, ZData::IDataRead&)
{
    mAllInputsScratchEnded = std::all_of(mInputs.begin(), mInputs.end(),
                                         [](const ZDataInput* input) { return input->GetScratchEnded(); });
    // Each input reports its own end; the work below waits for the last of them, so earlier calls
    // leave mScratchRunning set.
    if (!mAllInputsScratchEnded) {
        return;
    }
    mScratchRunning = false;
    // Rows aligned during the scratch are discarded for every input, so that the request below
    // aligns the whole range again from row 0.
    for (ZDataInput* input : mInputs) {
        input->SetLastAlignedIndex(-1);
    }
    QueueAlignmentRequest(0, kToEnd, DataChangeReason::MeasurementDataChanged,
                          mBurstMode != BurstOff ? DataChangeKind::FrameComplete : DataChangeKind::Modified,
                          -1, 0);
    CompleteAlignmentNow();
    // Comes after the alignment has been completed: without preview reading, this is where
    // AsDataIsAvailable goes from read kind 0 to 1.
    ApplyScratchReadKinds();
}

void ZDataBundle::OnInputDataTypeChanged(ZDataInput& input, ZData::ZDataTypeChangedEventArgs& args)
{
    if (ZUnitConverterAdapter* adapter = UnitAdapterOf(input)) {
        adapter->SetSourceDataKind(args.mNewType);
    }
}

void ZDataBundle::OnInputStatsChanged(ZDataInput&, ZData::ZDataStatsEventArgs& args)
{
    RaiseDataStats(args);
}

void ZDataBundle::OnInputNumberFormatterChanged(ZDataInput&,
                                                ZData::ZInputNumberFormatterChangedEventArgs& args)
{
    RaiseInputNumberFormatterChanged(args);
}

void ZDataBundle::OnInputSingletonValueChanged(ZDataInput& input)
{
    const ZData::IDataInfo* info = input.GetDataInfo();
    const ZData::IDataRead* read =
        info != nullptr ? const_cast<ZData::IDataInfo*>(info)->GetDataRead() : nullptr;
    const uint32_t count = read != nullptr ? read->GetCount() : 0;
    // With no values the range is 0 to 0, because count - 1 would wrap to 0xFFFFFFFF. The event is
    // raised directly and no alignment is queued.
    ZData::ZBundleDataChangedEventArgs changed(0, count == 0 ? 0 : count - 1, 0, DataChangeKind::Modified,
                                               DataChangeReason::MeasurementDataChanged,
                                               DataChangeKind::Modified, false);
    RaiseBundleDataChanged(changed);
}

void ZDataBundle::OnInputIndependentVariableTypeChanged(ZDataInput& input,
                                                        ZData::ZIndependentVariableTypeChangedEventArgs& args)
{
    if (mInfoOnly) {
        return;
    }
    const ZDataToken token = input.GetDataToken();
    for (ZData::IDataMeasurement* measurement : mIndependentMeasurements) {
        auto* independent = dynamic_cast<ZData::IIndependentMeasurement*>(measurement);
        if (independent == nullptr) {
            continue;
        }
        // Moves the input's token from measurements of the old kind to those of the new one. When
        // both kinds are equal neither branch applies, so the association is not dropped and made
        // again.
        const int32_t type = independent->GetIndependentKind();
        if (type == args.mOldType && type != args.mNewType) {
            independent->RemoveAssociation(token);
        } else if (type == args.mNewType && type != args.mOldType) {
            independent->AssociateDataSet(token);
        }
    }
}

void ZDataBundle::OnInputErrorOptionsChanged(ZDataInput&, ZData::ZErrorOptionsChangedEventArgs& args)
{
    RaiseErrorOptionsChanged(args);
}

// Appends to out without clearing it, and skips measurements that do not offer the independent
// interface.
void ZDataBundle::GetIndependentMeasurements(std::vector<ZData::IIndependentMeasurement*>& out)
{
    for (ZData::IDataMeasurement* measurement : mIndependentMeasurements) {
        if (auto* independent = dynamic_cast<ZData::IIndependentMeasurement*>(measurement)) {
            out.push_back(independent);
        }
    }
}

// Throws away the aligned rows and rebuilds what alignment depends on: mode, caches, time axis and
// driving input. It does nothing while inputs are being changed or removed, while updates are
// suspended, or without an active mode. With keepEnd set, listeners are told that the old rows are
// gone.
void ZDataBundle::ResetAlignment(int32_t reason, int32_t kind, bool keepEnd)
{
    if (mInputsChanging || mRemovingInputs || mUpdateSuspended || mActiveAlignmentMode == Undefined) {
        return;
    }
    const int32_t before = mAlignedCount;
    int32_t end = -1;
    if (keepEnd && before != 0) {
        uint32_t largest = static_cast<uint32_t>(before - 1);
        // Example: 10 aligned rows give 9; an input holding 25 values raises that to 24, so the
        // Deleted event covers 0 to 24. In length mode 1 the aligned rows alone decide.
        if (mLengthMode != 1) {
            // Unsigned on purpose: an input without values gives 0xFFFFFFFF, and no event follows.
            for (const ZDataInput* input : mInputs) {
                largest = std::max(largest, input->GetCount() - 1u);
            }
        }
        end = static_cast<int32_t>(largest);
    }
    mAlignedCount = 0;
    mLastReportedIndex = -1;
    mLastAlignedIndex = -1;
    mAlignmentIdle = false;
    RefreshAlignmentMode();
    RefreshInputCacheUse();
    // Read after the two refresh calls, since the mode and each input's mUsesReferenceCache have
    // to be current before the loop decides about caches.
    const bool timeMode = mActiveAlignmentMode == TimeInterleaved || mActiveAlignmentMode == TimeInterpolated;
    for (ZDataInput* input : mInputs) {
        CancelInterpolationOf(input);
        if (timeMode && input->mUsesReferenceCache) {
            input->CreateReferenceCaches(mBurstMode == CompleteFrame && mCollectionState.mState != 0);
        } else if (input->HasReferenceCaches()) {
            // Caches left over from an earlier time mode, or from when this input still used them,
            // are removed here.
            input->DeleteReferenceCaches();
        }
        input->SetLastAlignedIndex(-1);
        input->SetCurrentSourceIndex(-1);
    }
    // Interleaved rows are the merged times of the bundle's own time axis, whatever runs the inputs follow:
    // without it nothing would be aligned.
    if (mActiveAlignmentMode == TimeInterleaved && mTimeBaseInput == nullptr) {
        GetOrCreateIndependentMeasurement(kTimeKind);
    }
    SelectDrivingInput();
    if (mAlignmentResetEvent.HasHandlers()) {
        // The interval comes from the driving input if there is one, then from the time base, and
        // is otherwise 1.0. That is why the driving input is selected before this point.
        double interval = 1.0;
        if (mDrivingInput != nullptr) {
            interval = mDrivingInput->GetSampleInterval();
        } else if (mTimeBaseInput != nullptr) {
            interval = mTimeBaseInput->GetSampleInterval();
        }
        ZData::ZAlignmentResetEventArgs reset(interval);
        mAlignmentResetEvent.Raise(*this, reset);
    }
    // Raised once the counters are cleared and before the new request is queued, so listeners hear
    // of the old rows going before this reset asks for new ones.
    if (keepEnd && end != -1) {
        ZData::ZBundleDataChangedEventArgs cleared(
            0, static_cast<uint32_t>(end), before, DataChangeKind::Deleted,
            DataChangeReason::MeasurementDataChanged, DataChangeKind::Deleted, false);
        RaiseBundleDataChanged(cleared);
    }
    mAlignTimeBudgetMs = 10.0;
    // Callers pass Undefined to clear without aligning again; any other reason queues the full
    // range from row 0.
    if (reason != DataChangeReason::Undefined) {
        QueueAlignmentRequest(0, kToEnd, reason, kind, -1, 0);
    }
}
