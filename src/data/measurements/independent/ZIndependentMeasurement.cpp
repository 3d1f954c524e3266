/*
 * Keeps own data sets whose independent values are merged from the data sets that the associations
 * follow. RebuildDataSets compares the own sets with the wanted ones and refills them, recording
 * and undelete make a single set at once or through the event queue, and change events of a source
 * merge or recompute part of a set. CreateIndependentDataSet chooses between generated intervals
 * and stored values. With a master, names, units and number format are the master's. The merge
 * caches are keyed by data set address and write back, so a cache has to go before its set does.
 */
#include "data/measurements/independent/ZIndependentMeasurement.h"

#include "data/api/IRepositoryInternals.h"
#include "data/measurements/independent/IndependentReads.h"
#include "data/storage/StorageFactory.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZDataToken.h"
#include "core/numerics/FloatChecks.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IFullReplayDataReadAccess.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QDebug>
#include <QDomElement>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using namespace IndependentReads;

constexpr int32_t kTimeKind = 1;
constexpr int32_t kDateTimeKind = 2;
constexpr int32_t kHistogramSnapshot = 11;
constexpr double kIntervalTolerance = 2.220446049250313e-16;

bool IsSnapshotKind(int32_t kind)
{
    return kind == ZDataMeasurement::kFFTSnapshot || kind == ZDataMeasurement::kScopeSnapshot ||
           kind == kHistogramSnapshot;
}

// The owning measurement confirms that the data set is sampled at a fixed interval.
bool IsPeriodicallySampled(const ZDataSet& dataSet)
{
    // The data set's own answer comes first and its owner has to agree. A set without an owner
    // counts as not periodic, which makes CreateIndependentDataSet take value storages.
    if (!dataSet.HasFixedIndependentInterval()) {
        return false;
    }
    const ZData::IDataMeasurement* owner = dataSet.GetDataMeasurement();
    return owner != nullptr && owner->IsRegularlySampledInRun(dataSet.GetDataSetID());
}

} // namespace

ZIndependentMeasurement::ZIndependentMeasurement(const QUuid& id, int32_t independentKind,
                                                 bool defaultAssociationActive,
                                                 ZIndependentMeasurement* master)
    : ZDataMeasurement(id), mIndependentKind(independentKind),
      mDefaultAssociationActive(defaultAssociationActive), mMaster(master)
{
    // A copy and not a link: a later SetDefaultAccuracy on the master does not change this
    // object's flag.
    if (mMaster != nullptr) {
        mUsingGlobalDefaultAccuracy = mMaster->mUsingGlobalDefaultAccuracy;
    }
    // The base is named in both calls so that the object's own formatter is changed. The plain
    // SetNumberFormatter would forward to the master, if there is one, and alter the master's
    // format.
    ZNumberFormatter formatter = ZDataSource::GetNumberFormatter();
    formatter.SetOutputFormatMode(1);
    ZDataSource::SetNumberFormatter(formatter);
}

// The caches go first, while the data sets held by the base class still exist for them to write
// into. The associations are owning raw pointers: AssociateDataSet allocates them, and either
// RemoveAssociationAt or this loop deletes them.
ZIndependentMeasurement::~ZIndependentMeasurement()
{
    // The derived destructor detached everything; what is left is only released.
    mCaches.clear();
    for (ZDataAssociation* association : mAssociations) {
        delete association;
    }
    mAssociations.clear();
}

// ---- Names, units and formatter ----

QString ZIndependentMeasurement::GetName(int32_t kind, uint32_t flags) const
{
    // In this group of methods the base is named explicitly, because a plain call would come back
    // to the same override without end. A change of name through a follower is written to the
    // master, so both show it.
    return mMaster != nullptr ? mMaster->GetName(kind, flags) : ZDataSource::GetName(kind, flags);
}

QString ZIndependentMeasurement::GetGenericTypeName() const
{
    return mMaster != nullptr ? mMaster->GetGenericTypeName() : ZDataSource::GetGenericTypeName();
}

QString ZIndependentMeasurement::GetMeasurementName() const
{
    return mMaster != nullptr ? mMaster->GetMeasurementName() : ZDataSource::GetMeasurementName();
}

QString ZIndependentMeasurement::GetLongName() const
{
    return mMaster != nullptr ? mMaster->GetLongName() : ZDataSource::GetLongName();
}

QString ZIndependentMeasurement::GetDisplayLongName() const
{
    return mMaster != nullptr ? mMaster->GetDisplayLongName() : ZDataSource::GetDisplayLongName();
}

void ZIndependentMeasurement::SetLongName(const QString& name)
{
    mMaster != nullptr ? mMaster->SetLongName(name) : ZDataSource::SetLongName(name);
}

QString ZIndependentMeasurement::GetShortName() const
{
    return mMaster != nullptr ? mMaster->GetShortName() : ZDataSource::GetShortName();
}

QString ZIndependentMeasurement::GetDisplayShortName() const
{
    return mMaster != nullptr ? mMaster->GetDisplayShortName() : ZDataSource::GetDisplayShortName();
}

void ZIndependentMeasurement::SetShortName(const QString& name)
{
    mMaster != nullptr ? mMaster->SetShortName(name) : ZDataSource::SetShortName(name);
}

QString ZIndependentMeasurement::GetSymbolName() const
{
    return mMaster != nullptr ? mMaster->GetSymbolName() : ZDataSource::GetSymbolName();
}

void ZIndependentMeasurement::SetSymbolName(const QString& name)
{
    mMaster != nullptr ? mMaster->SetSymbolName(name) : ZDataSource::SetSymbolName(name);
}

void ZIndependentMeasurement::SetShowMeasurementSymbol(bool show)
{
    mMaster != nullptr ? mMaster->SetShowMeasurementSymbol(show)
                       : ZDataSource::SetShowMeasurementSymbol(show);
}

bool ZIndependentMeasurement::GetShowMeasurementSymbol() const
{
    return mMaster != nullptr ? mMaster->GetShowMeasurementSymbol() : ZDataSource::GetShowMeasurementSymbol();
}

double ZIndependentMeasurement::GetDefaultAccuracy() const
{
    return mMaster != nullptr ? mMaster->GetDefaultAccuracy() : ZDataSource::GetDefaultAccuracy();
}

void ZIndependentMeasurement::SetDefaultAccuracy(double accuracy)
{
    // From here on the accuracies of the sources are ignored: ApplySourceAccuracy and
    // RecomputeDefaultAccuracy do nothing while this flag is set. ResetDisplayRangeAndAccuracy
    // clears it again.
    mUsingGlobalDefaultAccuracy = true;
    ZDataSource::SetDefaultAccuracy(accuracy);
}

void ZIndependentMeasurement::ResetDisplayRangeAndAccuracy()
{
    ZDataSource::ResetDisplayRangeAndAccuracy();
    // Has to be cleared before the next call, since RecomputeDefaultAccuracy returns at once while
    // it is set.
    mUsingGlobalDefaultAccuracy = false;
    RecomputeDefaultAccuracy();
}

QString ZIndependentMeasurement::GetUnitName() const
{
    return mMaster != nullptr ? mMaster->GetUnitName() : ZDataSource::GetUnitName();
}

UnitType ZIndependentMeasurement::GetBaseUnit() const
{
    return mMaster != nullptr ? mMaster->GetBaseUnit() : ZDataSource::GetBaseUnit();
}

UnitType ZIndependentMeasurement::GetUnit() const
{
    return mMaster != nullptr ? mMaster->GetUnit() : ZDataSource::GetUnit();
}

void ZIndependentMeasurement::SetUnit(UnitType unit)
{
    mMaster != nullptr ? mMaster->SetUnit(unit) : ZDataSource::SetUnit(unit);
}

void ZIndependentMeasurement::GetAvailableUnits(QList<UnitChoice>& units) const
{
    mMaster != nullptr ? mMaster->GetAvailableUnits(units) : ZDataSource::GetAvailableUnits(units);
}

void ZIndependentMeasurement::SetNumberFormatter(const ZNumberFormatter& formatter)
{
    mMaster != nullptr ? mMaster->SetNumberFormatter(formatter) : ZDataSource::SetNumberFormatter(formatter);
}

ZNumberFormatter ZIndependentMeasurement::GetNumberFormatter() const
{
    return mMaster != nullptr ? mMaster->GetNumberFormatter() : ZDataSource::GetNumberFormatter();
}

bool ZIndependentMeasurement::Save(QDomElement& element)
{
    // A follower writes nothing and still reports success, as its names, units and format are kept
    // by the master.
    if (mMaster != nullptr) {
        return true;
    }
    const bool saved = ZDataSource::Save(element);
    element.setAttribute(QStringLiteral("UsingGlobalDefaultAccuracy"), mUsingGlobalDefaultAccuracy ? 1 : 0);
    return saved;
}

bool ZIndependentMeasurement::Open(const QDomElement& element)
{
    const bool opened = ZDataSource::Open(element);
    const QString attribute = QStringLiteral("UsingGlobalDefaultAccuracy");
    // An element without the attribute leaves the flag as it was. The text 1, or true in any
    // letter case and with blanks around it, sets the flag; other text clears it.
    if (element.hasAttribute(attribute)) {
        const QString text = element.attribute(attribute).trimmed();
        mUsingGlobalDefaultAccuracy =
            text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return opened;
}

// ---- Recording ----

bool ZIndependentMeasurement::IsRegularlySampled() const
{
    // The set being recorded decides while there is one. Otherwise the live set does, and without
    // a live set the answer is false.
    if (mRecordingDataSet != nullptr) {
        return mRecordingDataSet->HasFixedIndependentInterval();
    }
    const ZDataSet* live = mLiveDataSetID.isNull() ? nullptr : GetDataSet(mLiveDataSetID);
    return live != nullptr && live->HasFixedIndependentInterval();
}

int32_t ZIndependentMeasurement::BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                                int32_t mode, double startValue, bool flag, double endLimit,
                                                bool live)
{
    // The base class runs first and its result is returned on each path below. What follows
    // concerns only the axis's own set, so a run that no association follows ends here without
    // one.
    const int32_t result = ZDataMeasurement::BeginRecording(runId, groupKind, groupNumber, mode, startValue,
                                                            flag, endLimit, live);
    if (mIgnoreAssociations || !IsAssociatedDataSet(runId)) {
        return result;
    }
    if (mDeferringEvents) {
        // Appended as it is: two recording starts of one run are both carried out.
        auto entry = std::make_unique<PendingEvent>();
        // The entry holds what OnQueuedEvent needs to create, fill and start the set later; the
        // false is its mUndelete flag. Mode, start value and end limit are not kept, so a queued
        // start reads the mode from the recorded set.
        entry->mKind = kRecordingAction;
        entry->mArgs =
            std::make_unique<ZPendingCreateAndFillDataSetAction>(runId, groupKind, groupNumber, false, live);
        mPendingEvents.push_back(std::move(entry));
        return result;
    }
    if (!mAssociations.empty()) {
        // The set has to exist before the next call, because StartRecordingInto looks it up by the
        // run's id and does nothing when it is absent.
        CreateAndFill(runId, groupKind, groupNumber);
        StartRecordingInto(runId, live, false);
    }
    return result;
}

void ZIndependentMeasurement::StartRecordingInto(const QUuid& id, bool live, bool liveSetLikeRecorded)
{
    ZDataSet* recorded = GetDataSet(id);
    if (recorded == nullptr) {
        return;
    }
    // Stays set until the recording ends. IsRegularlySampled and AttachReplayControl take it as
    // the sign that a recording is under way.
    mRecordingDataSet = recorded;
    live ? recorded->SetLiveRecording(true) : recorded->SetReplayRecording(true);
    ZDataSet* liveSet = mLiveDataSetID.isNull() ? nullptr : GetDataSet(mLiveDataSetID);
    if (liveSet == nullptr) {
        return;
    }
    // The last argument separates the two callers. A direct start passes false and marks the live
    // set as live recording even in a replay; a start from the queue passes true, and the live set
    // then gets the same kind of flag as the recorded one.
    if (liveSetLikeRecorded && !live) {
        liveSet->SetReplayRecording(true);
    } else {
        liveSet->SetLiveRecording(true);
    }
    // A follower does not write the mode parameter; only an axis without a master sets it, under
    // the id of its live set.
    if (mMaster == nullptr) {
        // A start carried out from the queue takes the mode its run was recorded in.
        const int32_t mode = liveSetLikeRecorded ? recorded->GetRecordingMode() : mRecordingMode;
        if (ZDataParameterManager* parameters = ZDataParameterManager::GetInstance()) {
            parameters->SetRunParameterValue(liveSet->GetDataSetID(), FixedIds::kModeParameterID,
                                             QVariant(mode), true, false);
        }
    }
}

bool ZIndependentMeasurement::IsSameDataSetEvent(const PendingEvent* queued, const PendingEvent* added) const
{
    // Both kinds are queued with a ZPendingCreateAndFillDataSetAction, which is what makes the
    // static casts valid after this test. Two entries with the same id and the same mUndelete
    // count as one event even if their group or mLive differ. Other kinds are compared by the base
    // class.
    if (queued != nullptr && added != nullptr && queued->mKind == added->mKind &&
        (queued->mKind == kUndeleteAction || queued->mKind == kRecordingAction)) {
        const auto& a = static_cast<const ZPendingCreateAndFillDataSetAction&>(*queued->mArgs);
        const auto& b = static_cast<const ZPendingCreateAndFillDataSetAction&>(*added->mArgs);
        return a.mDataSetID == b.mDataSetID && a.mUndelete == b.mUndelete;
    }
    return ZDataMeasurement::IsSameDataSetEvent(queued, added);
}

void ZIndependentMeasurement::OnQueuedEvent(PendingEvent& entry)
{
    // An entry with arguments of another type gives null here and is left alone.
    const auto* action = dynamic_cast<const ZPendingCreateAndFillDataSetAction*>(entry.mArgs.get());
    if (action == nullptr) {
        return;
    }
    const QUuid id = action->mDataSetID;
    if (entry.mKind == kUndeleteAction) {
        // The set can be back in the map by now, for instance because UndeleteDataSet put it there
        // before it queued this entry. Only a set that is still absent is taken from the deleted
        // ones; if there is none, CreateAndFill has to make it.
        if (action->mUndelete && GetDataSet(id) == nullptr) {
            if (std::unique_ptr<ZDataSet> deleted = TakeDeletedDataSet(id)) {
                mDataSets.emplace(id, std::move(deleted));
            }
        }
        CreateAndFill(id, action->mGroupKind, action->mGroupNumber);
        // Raised after the filling, so a listener that reads the set at once finds its values.
        if (action->mUndelete) {
            RaiseUndeleted(id);
        }
    } else if (entry.mKind == kRecordingAction && !mAssociations.empty()) {
        // The associations may have gone while the entry waited, which is why the condition above
        // tests for them again. Creation comes before the start, as in BeginRecording.
        CreateAndFill(id, action->mGroupKind, action->mGroupNumber);
        StartRecordingInto(id, action->mLive, true);
    }
}

void ZIndependentMeasurement::RaiseUndeleted(const QUuid& id)
{
    // When no set came into being, for example because no source has one of this id, there is
    // nothing to announce.
    if (ZDataSet* dataSet = GetDataSet(id)) {
        ZData::ZDataSetUndeletedEventArgs args(id, dataSet);
        RaiseDataSetUndeleted(args);
    }
}

void ZIndependentMeasurement::SetRecordingDataSet(const QUuid& id, int32_t mode)
{
    ZDataMeasurement::SetRecordingDataSet(id, mode);
    // Without associations there are no sources to fill an own set from, so no set is marked as
    // recording.
    if (mAssociations.empty()) {
        return;
    }
    if (mRecordingDataSet != nullptr) {
        mRecordingDataSet->SetLiveRecording(true);
    }
    if (ZDataSet* liveSet = mLiveDataSetID.isNull() ? nullptr : GetDataSet(mLiveDataSetID)) {
        liveSet->SetLiveRecording(true);
    }
}

void ZIndependentMeasurement::EndRecording(double endLimit)
{
    // Both flags are cleared because StartRecordingInto sets either one, depending on live. The
    // scratch segment is committed while the pointer still names the set. Once the pointer is
    // null, a second call only reaches the base class.
    if (mRecordingDataSet != nullptr) {
        mRecordingDataSet->SetLiveRecording(false);
        mRecordingDataSet->SetReplayRecording(false);
        mRecordingDataSet->CommitScratchSegment();
        mRecordingDataSet = nullptr;
        if (ZDataSet* liveSet = mLiveDataSetID.isNull() ? nullptr : GetDataSet(mLiveDataSetID)) {
            liveSet->SetLiveRecording(false);
        }
    }
    ZDataMeasurement::EndRecording(endLimit);
}

void ZIndependentMeasurement::DeleteDataSet(const QUuid& id, bool undoable)
{
    // The caches are keyed by the data set's address: one left behind would be found again by the
    // next data set made at that address, and would write into the freed one.
    DeleteDataSetCache(id);
    ZDataMeasurement::DeleteDataSet(id, undoable);
}

void ZIndependentMeasurement::UndeleteDataSet(const QUuid& id)
{
    // A set that is present needs no undelete, and no event is raised for it.
    if (GetDataSet(id) != nullptr) {
        return;
    }
    // A group number of -1 means unknown, and no set is restored for it.
    int32_t groupKind = 0;
    int32_t groupNumber = -1;
    bool known = false;
    // Back in the map at once; it is announced once it is filled again.
    if (std::unique_ptr<ZDataSet> deleted = TakeDeletedDataSet(id)) {
        groupKind = deleted->GetDataGroup();
        groupNumber = deleted->GetDataGroupNumber();
        known = true;
        mDataSets.emplace(id, std::move(deleted));
    } else {
        // No deleted copy is left, so the group is taken from the first association whose source
        // has a set of this id. When none has one, the method ends without a set and without an
        // event.
        for (const ZDataAssociation* association : mAssociations) {
            if (const ZDataSet* source = association->GetDataSet(id)) {
                groupKind = source->GetDataGroup();
                groupNumber = source->GetDataGroupNumber();
                known = true;
                break;
            }
        }
    }
    if (!known || groupNumber == -1) {
        return;
    }
    if (mDeferringEvents) {
        // The true is the mUndelete flag. Without it OnQueuedEvent would fill the set but never
        // announce it.
        QueueDataSetEvent(kUndeleteAction, std::make_unique<ZPendingCreateAndFillDataSetAction>(
                                               id, groupKind, groupNumber, true, false));
        return;
    }
    CreateAndFill(id, groupKind, groupNumber);
    RaiseUndeleted(id);
}

void ZIndependentMeasurement::AttachReplayControl(const QUuid& id, ZData::IDataReplayControl* control)
{
    ZDataMeasurement::AttachReplayControl(id, control);
    if (mRecordingDataSet == nullptr || mLiveDataSetID.isNull()) {
        return;
    }
    // The live set joins the replay only if an association is bound to exactly this id. The test
    // compares ids and does not ask FollowsAll, unlike IsAssociatedDataSet.
    const bool followed =
        std::any_of(mAssociations.begin(), mAssociations.end(),
                    [&](const ZDataAssociation* association) { return association->GetDataSetID() == id; });
    ZDataSet* live = GetDataSet(mLiveDataSetID);
    if (followed && live != nullptr && live != mRecordingDataSet) {
        live->AttachReplayControl(control);
    }
}

void ZIndependentMeasurement::DetachReplayControl()
{
    ZDataMeasurement::DetachReplayControl();
    // The conditions of AttachReplayControl are not tested again, because the recording or the
    // associations may have changed since the control was attached.
    if (ZDataSet* live = mLiveDataSetID.isNull() ? nullptr : GetDataSet(mLiveDataSetID)) {
        live->DetachReplayControl();
    }
}

// ---- Associations ----

void ZIndependentMeasurement::AssociateDataSet(const ZDataToken& token)
{
    const int32_t type = static_cast<int32_t>(token.GetDataSourceType());
    const bool plainKind =
        type == DataMeasSourceType::VideoSnapshot || type == DataMeasSourceType::SensorMeasurement ||
        type == DataMeasSourceType::Calculation || type == DataMeasSourceType::VideoAnalysis ||
        type == DataMeasSourceType::Configurable || type == DataMeasSourceType::SenseAndControl;
    const bool followerKind = type == DataMeasSourceType::Time || type == DataMeasSourceType::Snapshot;
    // Time and snapshot sources are accepted by a follower only. On an axis without a master such
    // a token is dropped without a message, like a token of an unlisted type.
    if (!plainKind && !(followerKind && mMaster != nullptr)) {
        return;
    }
    ZData::IDataMeasurement* source = FindSourceMeasurement(token.GetDataSourceID());
    // An axis that followed itself would receive its own changes as those of a source.
    if (source == nullptr || source->GetEUID() == GetEUID()) {
        return;
    }
    // A time axis and a date-time axis do not follow each other, in either direction. An
    // independent source that is no ZIndependentMeasurement gets kind 0 here and passes this test.
    if (IsIndependentMeasurementSourceType(source->GetDataSourceType())) {
        const auto* independent = dynamic_cast<const ZIndependentMeasurement*>(source);
        const int32_t kind = independent != nullptr ? independent->GetIndependentKind() : 0;
        if ((mIndependentKind == kTimeKind && kind == kDateTimeKind) ||
            (mIndependentKind == kDateTimeKind && kind == kTimeKind)) {
            return;
        }
    }
    // The type of the data set itself counts when it can be found. The measurement's type is the
    // fallback for a token whose data set is absent or is not a ZDataSet.
    const ZDataSet* dataSet = dynamic_cast<ZDataSet*>(source->GetDataInfo(token.GetDataSetID()));
    const int32_t sourceType =
        dataSet != nullptr ? dataSet->GetIndVarType() : source->GetIndependentVariableType();
    if (sourceType != GetIndependentVariableType()) {
        return;
    }
    auto* association = new ZDataAssociation(this);
    association->SetForwardAllDataChanges(mDefaultAssociationActive);
    association->Attach(source);
    association->SetDataSetID(token.GetDataSetID());
    // An added source can only raise the accuracy value: with 0.01 in force, a source with 0.001
    // changes nothing and one with 0.1 is taken over.
    if (!mUsingGlobalDefaultAccuracy && source->GetDefaultAccuracy() > GetDefaultAccuracy()) {
        ApplySourceAccuracy(source->GetDefaultAccuracy());
    }
    // The hook runs while the association is not yet in the list. The rebuild has to come after
    // push_back, since it works from the list.
    OnAssociationAdded(*association);
    mAssociations.push_back(association);
    RebuildDataSets();
}

bool ZIndependentMeasurement::IsMasterMeasurement(const ZData::IDataMeasurement* measurement) const
{
    return mMaster != nullptr && measurement != nullptr && measurement->GetEUID() == mMaster->GetEUID();
}

ZData::IDataMeasurement* ZIndependentMeasurement::FindSourceMeasurement(const QUuid& id) const
{
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    return repository != nullptr ? repository->GetDataMeasurement(id) : nullptr;
}

void ZIndependentMeasurement::RemoveAssociationAt(int index, bool notify)
{
    if (index >= 0 && index < AssociationCount()) {
        // The order matters: out of the list first, so that nothing called by the hook or by
        // Detach finds it there, and deleted last because both still use the object.
        ZDataAssociation* association = mAssociations[static_cast<size_t>(index)];
        mAssociations.erase(mAssociations.begin() + index);
        OnAssociationRemoving(*association, notify);
        association->Detach();
        delete association;
    }
    // Also reached with an index out of range. After the last association has gone the rebuild
    // returns at once, so the own data sets that are left stay as they are.
    RebuildDataSets();
}

void ZIndependentMeasurement::RemoveAssociation(const ZDataToken& token)
{
    for (int i = 0; i < AssociationCount(); ++i) {
        const ZDataAssociation* association = mAssociations[static_cast<size_t>(i)];
        const ZData::IDataMeasurement* measurement = association->GetMeasurement();
        // Both the source and the data set have to match, because one source may be followed
        // through several of its sets. The loop stops after the removal, which shifts the later
        // indices.
        if (measurement != nullptr && measurement->GetEUID() == token.GetDataSourceID() &&
            association->GetDataSetID() == token.GetDataSetID()) {
            RemoveAssociationAt(i, false);
            break;
        }
    }
    // The association that went may have supplied the largest accuracy, so the value is worked out
    // again from those that remain.
    RecomputeDefaultAccuracy();
}

void ZIndependentMeasurement::ReplaceAssociationDataSet(const ZDataToken& token, const QUuid& dataSetId)
{
    for (ZDataAssociation* association : mAssociations) {
        const ZData::IDataMeasurement* measurement = association->GetMeasurement();
        if (measurement != nullptr && measurement->GetEUID() == token.GetDataSourceID() &&
            association->GetDataSetID() == token.GetDataSetID()) {
            // The association object stays, so the hooks for adding and removing are not called.
            // The rebuild then deletes the own set of the old id unless another association still
            // wants it.
            association->SetDataSetID(dataSetId);
            RebuildDataSets();
            return;
        }
    }
}

void ZIndependentMeasurement::ResumeRebuild()
{
    // The flag has to fall first, or the rebuild would return at once. One rebuild covers all
    // changes made in the meantime, because it starts from the present associations and not from a
    // list of changes.
    mRebuildSuspended = false;
    RebuildDataSets();
}

void ZIndependentMeasurement::SetIgnoreAssociations(bool ignore)
{
    if (ignore == mIgnoreAssociations) {
        return;
    }
    // Turned on, the rebuild finds an empty wanted list and deletes every own set, the live set
    // included. Turned off, it makes the wanted sets again. Both need at least one association and
    // no suspension.
    mIgnoreAssociations = ignore;
    RebuildDataSets();
}

bool ZIndependentMeasurement::IsAssociatedDataSet(const QUuid& id) const
{
    for (const ZDataAssociation* association : mAssociations) {
        // An association that follows everything matches any id, even one that its source does not
        // have.
        if (association->FollowsAll() || association->GetDataSetID() == id) {
            return true;
        }
    }
    return false;
}

bool ZIndependentMeasurement::AreAssociationsReady() const
{
    // True for an empty list, so an axis without associations counts as ready.
    return std::all_of(mAssociations.begin(), mAssociations.end(),
                       [](const ZDataAssociation* association) { return association->IsSettled(); });
}

void ZIndependentMeasurement::DetachAll()
{
    // The queue is emptied first, so no waiting event is carried out once the sets and
    // associations it needs have gone. The caches go while their sets exist, because they write
    // back. Rebuilding is suspended, since each removal would otherwise build new sets from the
    // associations that are left.
    mDeferringEvents = false;
    mPendingEvents.clear();
    DeleteAllDataSetCaches();
    DeleteAllDataSets();
    SuspendRebuild();
    while (!mAssociations.empty()) {
        RemoveAssociationAt(0, true);
    }
    // The list is empty now, so the rebuild inside returns at once and the call merely lifts the
    // suspension.
    ResumeRebuild();
}

// ---- Caches ----

void ZIndependentMeasurement::DeleteAllDataSetCaches()
{
    // Each cache writes back into its data set before it goes.
    mCaches.clear();
}

void ZIndependentMeasurement::DeleteDataSetCache(const QUuid& id)
{
    // The map is keyed by address but searched by id, which reads every key's data set up to the
    // match. The sets therefore have to be alive, and this call belongs before a deletion. The
    // return matters too, as erase makes the iterator invalid.
    for (auto it = mCaches.begin(); it != mCaches.end(); ++it) {
        if (it->first->GetDataSetID() == id) {
            mCaches.erase(it);
            return;
        }
    }
}

void ZIndependentMeasurement::MergeSourceValues(ZDataSet& dataSet, ZDataSet& source, int32_t first,
                                                int32_t last)
{
    IndependentMerge::MergeSourceValues(mCaches, dataSet, *source.GetFullReplayAccess(), first, last);
}

// ---- Rebuilding ----

void ZIndependentMeasurement::RebuildDataSets()
{
    // A measurement marked for removal builds nothing more while the sources go.
    if (mRebuildSuspended || mClearing || mAssociations.empty()) {
        return;
    }
    // Group kind, then group number, then data set id: one place in a group can be held by one id
    // only.
    std::map<int32_t, std::map<int32_t, QUuid>> wanted;
    std::map<QUuid, QString> names;
    if (!mIgnoreAssociations) {
        for (const ZDataAssociation* association : mAssociations) {
            QList<QUuid> ids;
            if (!association->FollowsAll()) {
                ids.append(association->GetDataSetID());
            } else {
                association->GetDataSetIDs(ids, ZDataMeasurement::kOrdinaryDataSets | 4);
            }
            for (const QUuid& id : ids) {
                const ZDataSet* dataSet = association->GetDataSet(id);
                if (dataSet == nullptr) {
                    continue;
                }
                auto& numbers = wanted[dataSet->GetDataGroup()];
                // The first association to offer a group and number wins. If two sources both
                // offer number 3 of the same group, emplace refuses the second id, and no name is
                // noted for it.
                if (numbers.emplace(dataSet->GetDataGroupNumber(), id).second &&
                    IsSnapshotKind(dataSet->GetDataGroup())) {
                    names[id] = dataSet->GetName();
                }
            }
        }
        // Assigned and not emplaced, so the live set takes its place even if an association has
        // already claimed that number.
        if (mMaster != nullptr && !mLiveDataSetID.isNull()) {
            wanted[kRunDataGroup][mLiveGroupNumber] = mLiveDataSetID;
        }
    }
    QList<ZDataSet*> own;
    GetDataSets(own, kAllDataSets);
    for (ZDataSet* dataSet : own) {
        // Without a master the live set is not in the wanted list and would be deleted below, so
        // it is passed over. With the associations ignored it is treated like the other sets.
        if (!mIgnoreAssociations && dataSet->GetDataGroupNumber() == mLiveGroupNumber &&
            dataSet->GetDataSetID() == mLiveDataSetID) {
            continue;
        }
        const QUuid id = dataSet->GetDataSetID();
        const auto kind = wanted.find(dataSet->GetDataGroup());
        // Kind, number and id all have to agree. A set whose place is now held by another id is
        // deleted, and the new id gets a set of its own.
        const bool keep = kind != wanted.end() && kind->second.count(dataSet->GetDataGroupNumber()) != 0 &&
                          kind->second.at(dataSet->GetDataGroupNumber()) == id;
        if (!keep) {
            DeleteDataSetCache(id);
            // The deletion can be undone only on an axis without a master.
            DeleteDataSet(id, mMaster == nullptr);
        }
    }
    // Sets that were kept pass through here as well, so their storages are chosen again from the
    // present sources. This can leave a kept set with new storages, which is why every set is
    // refilled below.
    for (const auto& [kind, numbers] : wanted) {
        for (const auto& [number, id] : numbers) {
            const auto name = names.find(id);
            CreateIndependentDataSet(id, kind, number, name != names.end() ? name->second : QString(), false);
        }
    }
    // Read from the own data sets, so it has to follow their creation. A smallest interval of 0.02
    // gives a tolerance of 0.002.
    mTolerance = ComputeSmallestSampleInterval() / 10.0;
    QList<QUuid> ids;
    GetDataSetIDs(ids, kAllDataSets);
    for (const QUuid& id : ids) {
        RefillDataSet(id);
        if (!mReplayDataSetID.isNull() && id == mReplayDataSetID) {
            if (ZDataSet* replayed = GetDataSet(id)) {
                replayed->ResetReplayTime();
            }
        }
    }
}

int32_t ZIndependentMeasurement::NewDataSetIndependentType() const
{
    // Time and date-time axes share one type for their new data sets, kinds 3 and 4 have one each,
    // and any other kind gives 0.
    switch (mIndependentKind) {
    case 1:
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 6;
    default:
        return 0;
    }
}

std::vector<ZDataSet*> ZIndependentMeasurement::SourcesOf(const ZDataAssociation& association,
                                                          const QUuid& id) const
{
    ZDataSet* source = nullptr;
    // The live set has no source under its own id. A follower reads the one set that the
    // association is bound to; without a master, or with an association that follows everything,
    // the live set gets no source.
    if (!mLiveDataSetID.isNull() && id == mLiveDataSetID) {
        if (mMaster != nullptr && !association.FollowsAll()) {
            source = association.GetFollowedDataSet();
        }
    } else {
        source = association.GetDataSet(id);
    }
    // The type is tested again for each set, because an association that follows everything can
    // offer sets of different types. The result holds one source or none, and callers need not
    // test for null.
    if (source == nullptr || source->GetIndVarType() != GetIndependentVariableType()) {
        return {};
    }
    return {source};
}

std::vector<ZDataSet*> ZIndependentMeasurement::AllSources(const QUuid& id) const
{
    std::vector<ZDataSet*> sources;
    for (const ZDataAssociation* association : mAssociations) {
        for (ZDataSet* source : SourcesOf(*association, id)) {
            sources.push_back(source);
        }
    }
    return sources;
}

void ZIndependentMeasurement::CreateIndependentDataSet(const QUuid& id, int32_t groupKind,
                                                       int32_t groupNumber, const QString& name,
                                                       bool keepStorages)
{
    if (mAssociations.empty()) {
        return;
    }
    // Survey: value storages as soon as one source is not sampled at a compatible fixed interval.
    bool found = false;
    bool useValues = false;
    bool manual = false;
    double interval = 0.0;
    double smallestUniform = 0.0;
    QDateTime earliest;
    for (ZDataAssociation* association : mAssociations) {
        // Done for every association, even after the choice has fallen on values, which is why the
        // loop goes on with continue. An earlier pass with manual runs may have switched the
        // forwarding off.
        association->SetForwardAllDataChanges(mDefaultAssociationActive);
        if (useValues) {
            continue;
        }
        for (ZDataSet* source : SourcesOf(*association, id)) {
            found = true;
            if (source->GetRecordingMode() == kManualRecording) {
                useValues = manual = true;
                break;
            }
            if (!source->HasFixedIndependentInterval()) {
                useValues = true;
                break;
            }
            const double sourceInterval = source->GetIndependentInterval();
            // Also counts sources whose owner does not confirm the fixed interval. The value is
            // used only to estimate a capacity further down, never as the interval of the axis.
            if (smallestUniform == 0.0 || sourceInterval < smallestUniform) {
                smallestUniform = sourceInterval;
            }
            // The live set takes the earliest start among its sources; sources without a valid
            // start time are passed over.
            if (id == mLiveDataSetID && source->GetStartTime().isValid() &&
                (!earliest.isValid() || source->GetStartTime() < earliest)) {
                earliest = source->GetStartTime();
            }
            if (!IsPeriodicallySampled(*source)) {
                useValues = true;
                break;
            }
            // The first interval is taken as it is, and each later one is compared with the
            // smallest so far. Sources at 1.0 and 0.5 give 0.5. A third at 0.3 fits once into 0.5
            // and leaves 0.2, so with a tolerance below that the set gets value storages.
            if (interval == 0.0) {
                interval = sourceInterval;
            } else if (AreIntervalsCompatible(sourceInterval, interval)) {
                interval = std::min(interval, sourceInterval);
            } else {
                useValues = true;
                break;
            }
        }
    }
    // No source has this id, so nothing is created and an existing set is left unchanged.
    if (!found) {
        return;
    }
    // Manual runs: only the association whose run started first forwards its changes.
    if (manual && !IsMasterMeasurement(mAssociations.front()->GetMeasurement())) {
        // Every run starts at offset 0 here, so the first manual source in order wins.
        ZDataAssociation* chosen = nullptr;
        for (ZDataAssociation* association : mAssociations) {
            // The loop runs on after the choice, because every association has to be switched off
            // before the chosen one is switched on again.
            association->SetForwardAllDataChanges(false);
            for (ZDataSet* source : SourcesOf(*association, id)) {
                if (chosen == nullptr && source->GetRecordingMode() == kManualRecording) {
                    chosen = association;
                }
            }
        }
        if (chosen != nullptr) {
            chosen->SetForwardAllDataChanges(true);
        }
    }
    // A deleted set that can still be restored is brought back before the lookup, so that it is
    // found as the existing one and no second set is made under its id. The base is named because
    // this class's own UndeleteDataSet would also fill and announce the set.
    if (GetDeletedDataSet(id) != nullptr) {
        ZDataMeasurement::UndeleteDataSet(id);
    }
    ZDataSet* existing = GetDataSet(id);
    IDataStorage* independent = nullptr;
    IDataStorage* dependent = nullptr;
    if (useValues) {
        mUniformInterval = 0.0;
        // With keepStorages an existing set keeps its values, and both storage pointers stay null.
        if (existing == nullptr || !keepStorages) {
            uint32_t capacity = 0;
            for (const ZDataSet* source : AllSources(id)) {
                capacity = std::max(capacity, source->GetFullCount());
            }
            // The sources have no values yet, so room is made for a span of two units: an interval
            // of 0.25 gives 8 values. Without a known interval the capacity stays 0.
            if (capacity == 0 && smallestUniform > 0.0) {
                capacity = static_cast<uint32_t>(std::trunc(2.0 / smallestUniform));
            }
            const int kind = GetStorageKind(GetIndependentVariableType());
            independent = StorageFactory::CreateStorageCache(kind, capacity, kValueTolerance, false, false);
            dependent = StorageFactory::CreateStorageCache(kind, capacity, kValueTolerance, false, false);
        }
    } else {
        mUniformInterval = interval;
        // A set that is already generated at this very interval keeps its storages. The comparison
        // is exact, so the smallest change of interval brings new ones.
        if (existing == nullptr || !existing->HasFixedDependentInterval() ||
            existing->GetDependentInterval() != interval) {
            independent = StorageFactory::CreateIntervalCache(interval);
            dependent = StorageFactory::CreateIntervalCache(interval);
        }
    }
    ZDataSet* dataSet = existing;
    if (existing != nullptr) {
        if (independent != nullptr && dependent != nullptr) {
            // The dependent storage comes first here, while the ZDataSet constructor below takes
            // the independent one first. Both have the same type, so the compiler would not notice
            // a swap.
            existing->ReplaceLastSegment(dependent, independent);
            // A cache opened on the replaced storages would go on working with what it had read
            // from them.
            for (auto& [set, cache] : mCaches) {
                if (set == existing) {
                    cache->Reload();
                }
            }
        } else {
            // Deleting null has no effect, so this covers both the case where nothing had to be
            // replaced and the case where only one of the two storages was made.
            delete independent;
            delete dependent;
        }
    } else {
        // A new set needs both storages. If one is missing, the other is freed and no set comes
        // into being, so callers have to look the set up again by its id.
        if (independent == nullptr || dependent == nullptr) {
            delete independent;
            delete dependent;
            return;
        }
        dataSet = new ZDataSet(id, groupNumber, groupKind, true, NewDataSetIndependentType(), independent,
                               dependent, this);
        OnIndependentDataSetCreated(*dataSet, groupNumber);
        if (!name.isEmpty()) {
            dataSet->SetName(name);
        }
    }
    if (mMaster != nullptr) {
        if (ZDataSet* masterSet = mMaster->GetDataSet(id)) {
            dataSet->SetSymbol(masterSet->GetSymbol());
        }
    }
    if (id == mLiveDataSetID && earliest.isValid()) {
        dataSet->SetStartTime(earliest);
    }
    // A follower made during a replay joins it as the master's data sets did.
    if (mMaster != nullptr) {
        const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
        const QUuid replayed = repository != nullptr ? repository->GetReplayedRunID() : QUuid();
        if (!replayed.isNull()) {
            dataSet->SetLiveRecording(true);
            // Every set made during the replay is marked as recording, but only the one of the
            // replayed run becomes mRecordingDataSet, which EndRecording later finishes.
            if (replayed == id) {
                mRecordingDataSet = dataSet;
            }
        }
    }
    // Registered only after name, symbol, start time and recording flags are in place, so the set
    // does not enter the measurement half prepared. An existing set is registered already.
    if (existing == nullptr) {
        RegisterDataSet(dataSet);
    }
    // Comes after the registration because AttachReplayControl works with ids and looks the sets
    // up by them.
    if (!mReplayDataSetID.isNull() && id == mReplayDataSetID && mReplayControl != nullptr) {
        AttachReplayControl(id, mReplayControl);
    }
}

bool ZIndependentMeasurement::AreIntervalsCompatible(double a, double b)
{
    // Lets two equal intervals pass before anything is divided, even two zeros; the test for a
    // smaller value of 0 or less then guards the division.
    if (a == b) {
        return true;
    }
    const double smaller = std::min(a, b);
    const double larger = std::max(a, b);
    if (smaller <= 0.0) {
        return false;
    }
    // The larger interval has to be a whole multiple of the smaller. For 0.5 and 1.5 the quotient
    // is 3 and the rest 0. For 0.4 and 1.0 it is cut from 2.5 to 2, which leaves a rest of 0.2 to
    // be held against the tolerance.
    return std::fabs(std::trunc(larger / smaller) * smaller - larger) < kValueTolerance;
}

// ---- Tolerance and accuracy ----

double ZIndependentMeasurement::ComputeSmallestSampleInterval() const
{
    // Acts as the ceiling: it is also the answer when there are no own sets, and an interval above
    // it is never returned.
    double result = kCoarsestInterval;
    QList<ZDataSet*> own;
    GetDataSets(own, kAllDataSets);
    for (const ZDataSet* dataSet : own) {
        // Without a master the axis's own live set does not count.
        if (mMaster == nullptr && !mLiveDataSetID.isNull() && dataSet->GetDataSetID() == mLiveDataSetID) {
            continue;
        }
        if (!dataSet->HasFixedIndependentInterval()) {
            // One set without a fixed interval decides for all of them, however fine the intervals
            // found so far.
            return kCoarsestInterval;
        }
        const double interval = dataSet->GetIndependentInterval();
        if (Compare(interval, result, kIntervalTolerance) < 0) {
            result = interval;
        }
    }
    return result;
}

void ZIndependentMeasurement::RecomputeDefaultAccuracy()
{
    if (mUsingGlobalDefaultAccuracy) {
        return;
    }
    // Starts again from 0, so a value left by a removed source cannot survive. Sources with 0.01,
    // 0.05 and 0.02 then end at 0.05.
    ApplySourceAccuracy(0.0);
    for (const ZDataAssociation* association : mAssociations) {
        const ZData::IDataMeasurement* measurement = association->GetMeasurement();
        // The base is asked for this object's own value; the override would answer with the
        // master's.
        if (measurement != nullptr && measurement->GetDefaultAccuracy() > ZDataSource::GetDefaultAccuracy()) {
            ApplySourceAccuracy(measurement->GetDefaultAccuracy());
        }
    }
}

void ZIndependentMeasurement::ApplySourceAccuracy(double accuracy)
{
    if (!mUsingGlobalDefaultAccuracy) {
        // Goes straight to the base. SetDefaultAccuracy of this class would also set the flag and
        // so shut out every later source.
        ZDataSource::SetDefaultAccuracy(accuracy);
    }
}

// ---- Reacting to associated data sets ----

std::vector<ZDataSet*> ZIndependentMeasurement::AffectedDataSets(const ZDataAssociation& association,
                                                                 const ZDataSet& source) const
{
    // At most two sets are affected: the own set with the source's id and, on a follower, the live
    // set when the association is bound to this very source. The search below keeps one set from
    // being listed, and then merged into, twice.
    std::vector<ZDataSet*> affected;
    if (ZDataSet* own = GetDataSet(source.GetDataSetID())) {
        affected.push_back(own);
    }
    if (!mLiveDataSetID.isNull() && mMaster != nullptr &&
        association.GetDataSetID() == source.GetDataSetID()) {
        if (ZDataSet* live = GetDataSet(mLiveDataSetID)) {
            if (std::find(affected.begin(), affected.end(), live) == affected.end()) {
                affected.push_back(live);
            }
        }
    }
    return affected;
}

void ZIndependentMeasurement::OnAssociationDataSetAdded(ZDataAssociation& association,
                                                        ZData::ZDataSetAddedEventArgs& args)
{
    const int32_t kind = args.mGroupKind;
    // Sets of other groups are not made on this event; the set of a run, for instance, is made
    // when its recording begins.
    if (!IsSnapshotKind(kind) && kind != kCreatedDataGroup) {
        return;
    }
    const ZDataSet* source = association.GetDataSet(args.mID);
    CreateIndependentDataSet(args.mID, kind, args.mGroupNumber,
                             source != nullptr ? source->GetName() : QString(), false);
    // A new set starts without values of its own, so it is filled right after it is made.
    RefillDataSet(args.mID);
}

void ZIndependentMeasurement::OnAssociationDataSetDeleted(ZDataAssociation& association,
                                                          ZData::ZDataSetDeletedEventArgs& args)
{
    // Every deletion of the measurement arrives; an own data set of an id this association does not
    // follow may belong to another association and stays.
    if (!association.IsFollowed(args.mID)) {
        return;
    }
    // The cache goes while the set still exists, because it writes back into it.
    DeleteDataSetCache(args.mID);
    if (GetDataSet(args.mID) != nullptr) {
        DeleteDataSet(args.mID, args.mUndoable);
    }
    // The live set held values of the deleted set, so its storages are chosen again and it is
    // refilled from what the associations still offer.
    if (!mLiveDataSetID.isNull() && association.GetDataSetID() == args.mID) {
        CreateIndependentDataSet(mLiveDataSetID, kRunDataGroup, mLiveGroupNumber, QString(), false);
        RefillDataSet(mLiveDataSetID);
    }
}

void ZIndependentMeasurement::OnAssociationSourceDeleted(ZDataAssociation& association,
                                                         ZData::ZDataSourceDeletedEventArgs&)
{
    for (int i = 0; i < AssociationCount();) {
        // Compared by address, since several associations may follow the same source.
        if (mAssociations[static_cast<size_t>(i)] == &association) {
            RemoveAssociationAt(i, false);
            // The association is gone: nothing of it may be touched from here.
            return;
        }
        ++i;
    }
}

void ZIndependentMeasurement::OnAssociationDataChanged(ZDataAssociation& association, ZDataSet& source,
                                                       ZData::ZDataChangedEventArgs& args)
{
    // Changes of the dependent offset or of the replay count are not merged, and neither are
    // changes of a source that has no own set under its id.
    if (mIgnoreAssociations || args.IsDependentOffsetChange || args.IsReplayCountChange ||
        GetDataSet(source.GetDataSetID()) == nullptr) {
        return;
    }
    mRecordingFinishing = args.IsOwnerFinishing;
    // Read once before the loop, so that both the own set and the live set are created again when
    // it is set.
    const bool recreate = mRecreateOnNextChange;
    for (ZDataSet* dataSet : AffectedDataSets(association, source)) {
        if (recreate) {
            CreateAndFill(dataSet->GetDataSetID(), dataSet->GetDataGroup(), dataSet->GetDataGroupNumber());
        }
        // True for a generated own set whose source no longer has a fixed interval. Inserted,
        // modified or deleted source values then need value storages before they can be carried
        // over.
        const bool convert = dataSet->HasFixedDependentInterval() && !source.HasFixedIndependentInterval();
        const bool reshaped = args.ChangeKind == DataChangeKind::Inserted ||
                              args.ChangeKind == DataChangeKind::Modified ||
                              args.ChangeKind == DataChangeKind::Deleted;
        // A generated axis that the disk cannot take as values stays generated, and is not merged
        // into as if it were values; the data set has told this measurement of the storage error.
        if (convert && reshaped && dataSet->ConvertIntervalStorages() < 0) {
            continue;
        }
        switch (args.ChangeKind) {
        case DataChangeKind::Appended:
        case DataChangeKind::Inserted:
            // Only the changed range is read, with both ends included: indices 500 to 599 bring
            // 100 values into the merge.
            MergeSourceValues(*dataSet, source, args.FirstIndex, args.LastIndex);
            break;
        case DataChangeKind::Modified:
        case DataChangeKind::Deleted: {
            ZStoredValue before;
            // The last value before the change serves as the starting point: a change from index
            // 40 on is worked through from the value at 39. At index 0, or when that read fails,
            // there is no such value and the set is emptied before it is updated.
            if (args.FirstIndex > 0 &&
                ReadIndependentValue(source, static_cast<uint32_t>(args.FirstIndex - 1), before) ==
                    DataErrorCode::NoError) {
                UpdateDataSet(*dataSet, before);
            } else {
                // The cache has to go before the data. Left in place, it would still hold the
                // values that the next line removes and could write them back.
                DeleteDataSetCache(dataSet->GetDataSetID());
                DeleteAllData(*dataSet);
                UpdateDataSet(*dataSet, ZStoredValue());
            }
            break;
        }
        case DataChangeKind::Attribute_Preview:
            // No value has changed here, so nothing is merged.
            dataSet->RefreshLastSegmentAttributes();
            break;
        default:
            break;
        }
    }
    // Both flags apply to one handled change only. The early return at the top leaves
    // mRecreateOnNextChange standing, so an ignored change does not use it up.
    mRecordingFinishing = false;
    mRecreateOnNextChange = false;
}

void ZIndependentMeasurement::OnAssociationDataSetChanged(ZDataAssociation& association, ZDataSet& source,
                                                          ZData::ZDataChangedEventArgs& args)
{
    if (args.IsReplayCountChange) {
        return;
    }
    for (ZDataSet* dataSet : AffectedDataSets(association, source)) {
        // The range in the event is not used: the update gets an empty start value, as it does
        // after a change at index 0.
        UpdateDataSet(*dataSet, ZStoredValue());
    }
}

void ZIndependentMeasurement::OnAssociationScratchBegun(ZDataAssociation& association, ZDataSet& source)
{
    if (mIgnoreAssociations || GetDataSet(source.GetDataSetID()) == nullptr) {
        return;
    }
    for (ZDataSet* dataSet : AffectedDataSets(association, source)) {
        // The scratch segment is begun before the storages are chosen again. With keepStorages
        // true, value storages that are in place are not exchanged; only a set that now needs
        // another generated interval gets new ones.
        dataSet->BeginScratchSegment();
        CreateIndependentDataSet(dataSet->GetDataSetID(), dataSet->GetDataGroup(),
                                 dataSet->GetDataGroupNumber(), QString(), true);
    }
}

void ZIndependentMeasurement::OnAssociationScratchEnded(ZDataAssociation& association, ZDataSet& source)
{
    // The segment is closed only when every association has settled. With several sources, the
    // events of those that finish earlier return here and the last one ends the scratch segment.
    if (mIgnoreAssociations || !AreAssociationsReady() || GetDataSet(source.GetDataSetID()) == nullptr) {
        return;
    }
    for (ZDataSet* dataSet : AffectedDataSets(association, source)) {
        dataSet->EndScratchSegment();
    }
}
