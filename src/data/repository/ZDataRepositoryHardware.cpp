/*
 * Keeps the list of data sources in step with user deletion, undo and the connected hardware.
 * Deletion has two stages: a source is first marked deleted but stays listed, where it can be
 * found and restored, and a purge then unlists and destroys it. User deletion and undo also walk
 * to related sources, one id at a time. Hardware events add, hide, restore or protect sources,
 * mostly matched by the EUID of the measurement or camera. Initialize creates the master sources
 * before it subscribes to these events; Teardown ends a running collection, unsubscribes, deletes
 * the sources in groups and releases leftover bundles last.
 */
#include "data/repository/ZDataRepository.h"

#include "core/ids/SharedEnums.h"
#include "data/api/IDataBundle.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/measurements/calculated/ZCrossRunMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"
#include "data/sources/ZDataSource.h"
#include "data/sources/video/ZVideoDataSource.h"
#include "data/sources/video/ZVideoSnapshotDataSource.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/IVideoMeasurement.h"
#include "hardware/api/IVideoSensor.h"

#include <QDebug>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <vector>

namespace {

using Kind = DataMeasSourceType;

// Relationship type whose sources follow a source into deletion and back.
constexpr int kDependentRelationship = 2;
// Relationship type and source type of the virtual copies of a sensor measurement.
constexpr int kCopyRelationship = 0;
// These two values must stay equal to the 0 and 2 that CreateVirtualSensorMeasurement records, or
// the copies would no longer follow their sensor.
constexpr int kCopySourceType = 2;

// Only the wireless interfaces of this type colour their sensors by subtype.
constexpr int32_t kSubtypeColouredInterface = 1029;
const ZColor kOpaqueRed(0xFFFF0000u);
const ZColor kOpaqueBlue(0xFF0000FFu);

// Asked by DeleteOneDataSource but not by DeleteSource. Sensor measurements, cross-run sources and
// the time and index axes are not in the list, so a user's delete leaves them alone. Experimental
// constants are absent because their answer depends on the single constant, not on the kind.
bool IsUserDeletableKind(int32_t kind)
{
    static const int32_t kinds[] = {Kind::ImmediateCalculation,
                                    Kind::Video,
                                    Kind::VideoSnapshot,
                                    Kind::UserEnteredData,
                                    Kind::ModelRange,
                                    Kind::Calculation,
                                    Kind::VideoAnalysis,
                                    Kind::Snapshot,
                                    Kind::Configurable,
                                    Kind::SenseAndControl,
                                    Kind::RunParameter,
                                    Kind::TrialParameter,
                                    Kind::RunParameterCalculation,
                                    Kind::TrialParameterCalculation};
    return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

// The sources that follow this one into deletion and back, read before anything changes.
QList<QUuid> DependentIDs(ZData::IDataSource* source)
{
    const ZDataSource* object = ZDataRepository::ToSourceObject(source);
    return object != nullptr ? object->GetRelatedSourceIDsByType(kDependentRelationship, false)
                             : QList<QUuid>();
}

// Both the reported type and the cast must agree. Null gives null, so callers can pass in a lookup
// result without testing it.
ZData::ISensorMeasurement* AsSensorMeasurement(ZData::IDataSource* source)
{
    return source != nullptr && source->GetDataSourceType() == Kind::SensorMeasurement
               ? dynamic_cast<ZData::ISensorMeasurement*>(source)
               : nullptr;
}

// A source that is no data measurement counts as having no data sets.
bool HasAnyDataSet(ZData::IDataSource* source)
{
    const ZDataMeasurement* measurement = ZDataRepository::ToDataMeasurementObject(source);
    return measurement != nullptr && measurement->GetDataSetCount(ZDataMeasurement::kAllDataSets) > 0;
}

// Runs the step on the id, then on the ids it names, depth first in their order; the answer is the
// first step's. Relationships come from files, so the walk keeps its own stack: a long chain of
// dependents cannot overflow the thread's.
template <class Step> bool VisitDepthFirst(const QUuid& id, Step step)
{
    // If A names B and C, and B names D, the stack runs [A], [C, B], [C, D], [C] and the visits
    // are A, B, D, C.
    std::vector<QUuid> pending{id};
    std::optional<bool> first;
    while (!pending.empty()) {
        const QUuid next = pending.back();
        pending.pop_back();
        QList<QUuid> named;
        // The walk does not remember the ids it has seen. It ends on a circle of relations because
        // the deletion and undo steps name nothing for an id they have already dealt with.
        const bool done = step(next, named);
        if (!first) {
            first = done;
        }
        // Added in reverse because ids are taken from the back: the first one named is then
        // visited next.
        pending.insert(pending.end(), named.rbegin(), named.rend());
    }
    // The stack starts with one id, so the loop has run at least once and the optional holds a
    // value.
    return *first;
}

// Destroys a source that is no longer in the list, through the object that owns its interface.
void DestroySource(ZData::IDataSource* source)
{
    if (ZDataSource* object = ZDataRepository::ToSourceObject(source)) {
        delete object;
    } else {
        // An interface with no ZDataSource behind it is deleted directly, which needs a virtual
        // destructor in the interface.
        delete source;
    }
}

} // namespace

// ---- Source deletion ----

// Whether a sensor of the datasheet's location group (24) has recorded data; runs of one sensor's
// measurements are looked at once per sensor.
bool ZDataRepository::HasSensorOfListedGroup() const
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    // Without a datasheet database no sensor can be placed in a group, so the answer is no.
    if (database == nullptr) {
        return false;
    }
    int32_t previousId = 0;
    bool first = true;
    for (ZData::IDataSource* source : mDataSources) {
        if (source->GetDataSourceType() != DataMeasSourceType::SensorMeasurement || IsDeleted(source)) {
            continue;
        }
        ZData::ISensorMeasurement* measurement = AsSensorMeasurement(source);
        Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
        if (sensor == nullptr) {
            continue;
        }
        const int32_t sensorId = sensor->GetSensorID();
        // Only neighbours in the list are compared: sensor ids 5, 5, 7, 5 are looked at for the
        // first 5, the 7 and the last 5. The separate flag keeps a first sensor with id 0 from
        // passing for a repeat of the starting value.
        if (!first && sensorId == previousId) {
            continue;
        }
        first = false;
        previousId = sensorId;
        auto* data = dynamic_cast<ZData::IDataMeasurement*>(source);
        if (database->IsSensorInGroup(sensorId, 24) && data != nullptr && data->HasData()) {
            return true;
        }
    }
    return false;
}

// Dependents are treated with the same keepForUndo. One whose kind may not be deleted stays, and
// the walk does not go on to its own dependents.
bool ZDataRepository::DeleteDataSource(const QUuid& id, bool keepForUndo)
{
    return VisitDepthFirst(id, [this, keepForUndo](const QUuid& next, QList<QUuid>& dependents) {
        return DeleteOneDataSource(next, keepForUndo, dependents);
    });
}

bool ZDataRepository::DeleteOneDataSource(const QUuid& id, bool keepForUndo, QList<QUuid>& dependents)
{
    if (ZData::IDataSource* source = FindSource(id)) {
        const int32_t kind = source->GetDataSourceType();
        // A constant may go only when the user defined it; for other kinds the kind alone decides.
        const bool deletable =
            kind == Kind::ExperimentalConstant ? source->IsUserDefined() : IsUserDeletableKind(kind);
        if (!deletable) {
            return false;
        }
        // Without undo the next call destroys the source, so its dependents have to be read before
        // it.
        dependents = DependentIDs(source);
        DeleteSource(id, keepForUndo);
        return true;
    }
    // Nothing live has this id. Hiding it once more would change nothing, whereas a final deletion
    // goes on to destroy a source hidden earlier.
    if (keepForUndo) {
        return false;
    }
    if (ZData::IDataSource* source = FindDeletedSource(id)) {
        dependents = DependentIDs(source);
    }
    return PurgeSource(id);
}

// Hides a live source and, without undo, purges it. It neither asks whether the kind may be
// deleted nor touches dependents; the hardware handlers and DeleteAllSources use it directly for
// that reason.
void ZDataRepository::DeleteSource(const QUuid& id, bool keepForUndo)
{
    if (ZData::IDataSource* source = FindSource(id)) {
        ZDataSource* object = ToSourceObject(source);
        if (object == nullptr) {
            qDebug() << "ZDataRepository::DeleteSource: source of unknown kind left in place" << id;
            // Returns before the purge too, so such a source stays live whatever keepForUndo says.
            return;
        }
        // PurgeSource looks among the deleted sources only, so the mark must be set before it is
        // called.
        object->mDeleted = true;
        if (mCollection.mState != 0) {
            // A source that leaves during a collection stops taking part in it.
            if (ZDataMeasurement* measurement = ToDataMeasurementObject(source)) {
                // The mode decides how the measurement leaves: 1 and 3 end the recording with
                // DBL_MAX, the largest finite double, as the argument, 2 ends it through the call
                // without a limit, and 4 lets go of the replay control. Other modes need no step.
                switch (mCollection.mMode) {
                case 1:
                case 3:
                    measurement->EndRecording(DBL_MAX);
                    break;
                case 2:
                    measurement->EndRecordingWithoutLimit();
                    break;
                case 4:
                    measurement->DetachReplayControl();
                    break;
                default:
                    break;
                }
            } else if (auto* video = dynamic_cast<ZVideoDataSource*>(object)) {
                // Video sources have a step to take only in modes 1 and 4: finishing the
                // recording, or dropping the replayed files.
                if (mCollection.mMode == 1) {
                    video->FinishVideoRecording();
                } else if (mCollection.mMode == 4) {
                    video->ClearReplayFileSet();
                }
            }
        }
        // Runs after the mark, so the leaving source already counts as deleted when the name
        // qualifiers are worked out.
        UpdateNameQualifiersFor(source);
        if (keepForUndo) {
            // The repository's listeners hear first, then those of the source itself. The true
            // tells them that the source may come back; PurgeSource raises its event with false.
            ZData::ZDataSourceDeletedEventArgs args(source, true);
            DataSourceDeleted.Raise(*this, args);
            ZData::ZDataSourceDeletedEventArgs own(source, true);
            object->RaiseDataSourceDeleted(own);
            return;
        }
    }
    // Also reached when no live source had the id, so a source hidden by an earlier call is
    // destroyed as well.
    if (!keepForUndo) {
        PurgeSource(id);
    }
}

bool ZDataRepository::PurgeSource(const QUuid& id)
{
    // A cross-run pair computes into the data sets of the source it follows: it goes first.
    if (FindDeletedSource(id) != nullptr) {
        for (ZCrossRunMeasurement* measurement : CrossRunMeasurementsOf(id)) {
            DeleteCrossRunSource(measurement->GetEUID());
        }
    }
    // Looked up after the cross-run sources have gone, so no pointer obtained before those
    // deletions is used.
    ZData::IDataSource* source = FindDeletedSource(id);
    if (source == nullptr) {
        return false;
    }
    // Raised while the source is still listed and intact, so handlers can read it a last time.
    // They must drop their pointers to it before they return.
    ZData::ZDataSourceDeletedEventArgs args(source, false);
    DataSourceDeleted.Raise(*this, args);
    // Out of the list before its destructor, which looks its relations up in the repository.
    mDataSources.removeOne(source);
    DestroySource(source);
    return true;
}

// The answer tells whether the source with the given id came back; failures further down the walk
// do not change it.
bool ZDataRepository::UndeleteDataSource(const QUuid& id)
{
    // Sources that depend on a restored one come back with it.
    return VisitDepthFirst(id, [this](const QUuid& next, QList<QUuid>& followers) {
        return UndeleteOneDataSource(next, followers);
    });
}

bool ZDataRepository::UndeleteOneDataSource(const QUuid& id, QList<QUuid>& followers)
{
    // Null here means that nothing hidden has the id. ToSourceObject takes that null, so one test
    // covers both a missing source and one without a source object.
    ZData::IDataSource* source = FindDeletedSource(id);
    ZDataSource* object = ToSourceObject(source);
    if (object == nullptr) {
        return false;
    }
    // One source per EUID: a source registered since under the same EUID keeps it.
    if (FindSource(id) != nullptr) {
        qDebug() << "ZDataRepository::UndeleteDataSource: a live source holds" << id;
        return false;
    }
    // Cleared before the steps below, so that the name update and the event handlers meet a live
    // source.
    object->mDeleted = false;
    UpdateNameQualifiersOnAdd(source);
    if (ZDataMeasurement* measurement = ToDataMeasurementObject(source)) {
        QList<ZDataSet*> dataSets;
        measurement->GetDataSets(dataSets, ZDataMeasurement::kAllDataSets);
        ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
        for (ZDataSet* dataSet : dataSets) {
            // Only run data sets have a run to restore in the parameter manager, and the manager
            // itself may be absent.
            if (parameters != nullptr && dataSet->IsRunDataSet()) {
                parameters->RestoreRun(dataSet->GetDataSetID());
            }
        }
        // Deletion during a replay detaches the replay control, so a measurement that returns in
        // mode 4 needs it attached again.
        if (mCollection.mMode == 4) {
            measurement->AttachReplayControl(mCollection.mRunID, GetReplayControl());
        }
    }
    // The same order as for a deletion: first the repository's event, then the source's own.
    ZData::ZDataSourceUndeletedEventArgs args(source);
    DataSourceUndeleted.Raise(*this, args);
    ZData::ZDataSourceUndeletedEventArgs own(source);
    object->RaiseDataSourceUndeleted(own);
    NotifyIndependents(source->GetDataToken());
    for (ZData::IDataSource* other : mDataSources) {
        if (other != source && DependentIDs(other).contains(id)) {
            // A live source may be named here too. The next step finds nothing hidden under its
            // id, answers false and names no more, so it does no harm.
            followers.append(other->GetEUID());
        }
    }
    return true;
}

// Hands the appearance and the bundle references of one live source to another. If either is
// missing nothing changes, and the replaced source is not deleted here.
void ZDataRepository::ReplaceDataSource(const QUuid& fromID, const QUuid& toID, uint32_t flags)
{
    ZData::IDataSource* replaced = FindSource(fromID);
    ZData::IDataSource* replacement = FindSource(toID);
    ZDataSource* from = ToSourceObject(replaced);
    ZDataSource* to = ToSourceObject(replacement);
    if (from == nullptr || to == nullptr) {
        return;
    }
    // The names, unit, number format, display switches and accuracy settings move over, so the
    // replacement is shown the way the replaced source was.
    to->SetLongName(from->GetLongName());
    to->SetShortName(from->GetShortName());
    to->SetSymbolName(from->GetSymbolName());
    to->SetNamingConvention(from->GetNamingConvention());
    to->SetUnit(from->GetUnit());
    to->SetNumberFormatter(from->GetNumberFormatter());
    to->SetShowMeasurementSymbol(from->GetShowMeasurementSymbol());
    to->SetShowUnits(from->GetShowUnits());
    from->CopyAccuracySettingsTo(*to);
    // Linked in both directions before the bundles are touched, so either source can lead to the
    // other while they switch.
    to->mReplacedSourceID = fromID;
    from->mReplacementSourceID = toID;
    // A bundle may hand a source to deferred deletion while it moves; walk a copy.
    std::vector<ZData::IDataBundle*> bundles;
    bundles.reserve(mDataBundles.size());
    for (const auto& entry : mDataBundles) {
        bundles.push_back(entry.second);
    }
    for (ZData::IDataBundle* bundle : bundles) {
        // Only the low eight bits of the flags reach the bundles: 0x105 arrives as 0x05. The event
        // raised at the end carries the full value.
        bundle->ReplaceInputSources(fromID, toID, static_cast<uint8_t>(flags));
    }
    // Read after the names were copied, so without a channel label listeners get the long name of
    // the replaced source.
    const QString name =
        replacement->GetShowChannelLabel() ? replacement->GetDisplayLongName() : replacement->GetLongName();
    ZData::ZDataSourceReplacedEventArgs args(fromID, toID, flags, name);
    DataSourceReplaced.Raise(*this, args);
}

void ZDataRepository::DeleteSourceLater(ZData::IDataSource* source)
{
    // The removal doubles as a test that the source is listed: a second call for the same source
    // finds nothing and does not queue it twice.
    if (source == nullptr || !mDataSources.removeOne(source)) {
        return;
    }
    // The source is out of the list at once but stays allocated until the queue is worked off, so
    // code still running inside it can finish first.
    mSourcesToDelete.append(source);
    mDeleteTimer.Start();
}

// ---- Start and teardown ----

void ZDataRepository::SubscribeToHardware(Halyx::IHalyx& root, bool subscribe)
{
    // Adds or removes one delegate; both sides of the table stay in one place.
    auto on = [subscribe](auto& event, const auto& delegate) {
        if (subscribe) {
            event.AddHandler(delegate);
        } else {
            event.RemoveHandler(delegate);
        }
    };
    // Removal is given a newly built delegate, not the one that was added, so it depends on
    // delegates being equal when object and method are.
    on(root.MeasurementAdded, MakeDelegate(this, &ZDataRepository::OnMeasurementAdded));
    on(root.MeasurementRemoved, MakeDelegate(this, &ZDataRepository::OnMeasurementRemoved));
    on(root.MeasurementAnnounced, MakeDelegate(this, &ZDataRepository::OnMeasurementReturned));
    on(root.MeasurementQuery, MakeDelegate(this, &ZDataRepository::OnMeasurementQuery));
    // Both directions share one handler because it only passes on that the state has changed.
    on(root.MeasurementAvailable, MakeDelegate(this, &ZDataRepository::OnMeasurementAvailabilityChanged));
    on(root.MeasurementUnavailable, MakeDelegate(this, &ZDataRepository::OnMeasurementAvailabilityChanged));
    // Announcing and announced, like the events A and B below, form a bracket: the first holds
    // back the rebuild of the master time axes and the second lets it go. Dropping one side of a
    // pair would leave the hold unbalanced.
    on(root.SensorAnnouncing, MakeDelegate(this, &ZDataRepository::OnSensorChangeBegins));
    on(root.SensorAnnounced, MakeDelegate(this, &ZDataRepository::OnSensorChangeEnds));
    on(root.SensorEventA, MakeDelegate(this, &ZDataRepository::OnSensorChangeBegins));
    on(root.SensorEventB, MakeDelegate(this, &ZDataRepository::OnSensorChangeEnds));
    on(root.SensorAdded,
       MakeDelegate(this, &ZDataRepository::OnHardwareEventIgnored<Halyx::SensorEventArgs>));
    on(root.SensorQuery, MakeDelegate(this, &ZDataRepository::OnSensorQuery));
    on(root.SensorChanged, MakeDelegate(this, &ZDataRepository::OnSensorNameChanged));
    on(root.VideoSensorAdded,
       MakeDelegate(this, &ZDataRepository::OnHardwareEventIgnored<Halyx::VideoSensorEventArgs>));
    on(root.VideoSensorRemoved,
       MakeDelegate(this, &ZDataRepository::OnHardwareEventIgnored<Halyx::VideoSensorRemovedEventArgs>));
    on(root.VideoSensorChanged,
       MakeDelegate(this, &ZDataRepository::OnHardwareEventIgnored<Halyx::VideoSensorEventArgs>));
    on(root.VideoSensorConnected,
       MakeDelegate(this, &ZDataRepository::OnHardwareEventIgnored<Halyx::VideoSensorConnectionEventArgs>));
    on(root.VideoSensorDisconnected,
       MakeDelegate(this, &ZDataRepository::OnHardwareEventIgnored<Halyx::VideoSensorConnectionEventArgs>));
    on(root.VideoMeasurementAdded, MakeDelegate(this, &ZDataRepository::OnVideoMeasurementAdded));
    on(root.VideoMeasurementRemoved, MakeDelegate(this, &ZDataRepository::OnVideoMeasurementRemoved));
    on(root.VideoMeasurementChanged, MakeDelegate(this, &ZDataRepository::OnVideoMeasurementReturned));
    on(root.VideoSensorQuery, MakeDelegate(this, &ZDataRepository::OnVideoSensorQuery));
    on(root.SensorConnected, MakeDelegate(this, &ZDataRepository::OnSensorStateChanged));
    on(root.SensorDisconnected, MakeDelegate(this, &ZDataRepository::OnSensorStateChanged));
    on(root.InterfaceSubtypeChanged, MakeDelegate(this, &ZDataRepository::OnInterfaceSubtypeChanged));
}

void ZDataRepository::Initialize()
{
    // A second start would add the timer handlers and hardware subscriptions again, and each event
    // would then be handled twice.
    if (mStarted) {
        return;
    }
    mDeleteTimer.AddHandler(MakeDelegate(this, &ZDataRepository::OnDeleteTimer));
    mDeleteTimer.Stop();
    mDeleteTimer.SetInterval(1);
    mDeferredTimer.AddHandler(MakeDelegate(this, &ZDataRepository::OnDeferredTimer));
    mDeferredTimer.SetInterval(1);
    // The master sources come before the subscription, so they exist when the first measurement is
    // announced.
    CreateMasterSources();
    // Without a hardware root the repository still starts; it just hears no hardware events.
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        SubscribeToHardware(*root, true);
    }
    mStarted = true;
}

void ZDataRepository::Teardown()
{
    if (!mStarted) {
        return;
    }
    // Cleared at the start, so a further call made while the teardown runs returns at once.
    mStarted = false;
    mResetting = true;
    mDeferredTimer.Stop();
    mDeferredTimer.RemoveHandler(MakeDelegate(this, &ZDataRepository::OnDeferredTimer));
    // A collection or replay is ended while its sources still exist.
    EndCollectionOrReplay();
    // A root that is gone already took its events, and with them these subscriptions.
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        SubscribeToHardware(*root, false);
    }
    mDeleteTimer.Stop();
    mDeleteTimer.RemoveHandler(MakeDelegate(this, &ZDataRepository::OnDeleteTimer));
    // With the timer stopped, nothing would later destroy what DeleteSourceLater has queued, so
    // the queue is worked off by hand.
    RunDeferredDeletion();
    DeleteAllSources();
    // The repository owns the bundles that no owner gave back.
    ReleaseRemainingBundles();
    // The list owns its sources: whatever no deletion reached goes with the repository.
    if (!mDataSources.isEmpty()) {
        qDebug() << "ZDataRepository::Teardown: destroying" << mDataSources.size() << "remaining sources";
    }
    while (!mDataSources.isEmpty()) {
        // Taken out of the list before it is destroyed, for the same reason as in PurgeSource.
        DestroySource(mDataSources.takeLast());
    }
    mResetting = false;
}

void ZDataRepository::DeleteAllSources()
{
    // Bundles still registered hear their sources go; none may make a new axis among them.
    for (const auto& entry : mDataBundles) {
        ClassMakers::MarkDataBundleDeleted(entry.second, true);
    }
    // Before the data timer it is registered with.
    DropTimeSync();
    QList<QUuid> crossRuns;
    QList<QUuid> calculations;
    QList<QUuid> independents;
    QList<QUuid> others;
    // This pass only sorts ids into groups. Deleting here would change the list that the loop is
    // walking.
    for (ZData::IDataSource* source : mDataSources) {
        ZDataSource* object = ToSourceObject(source);
        if (object != nullptr) {
            object->OnExperimentClearing();
        }
        const QUuid id = source->GetEUID();
        switch (source->GetDataSourceType()) {
        // Left out of the groups, because it is deleted through mDataTimer further down.
        case Kind::DataTimer:
            break;
        case Kind::Calculation:
        case Kind::RunParameterCalculation:
        case Kind::TrialParameterCalculation:
            calculations.append(id);
            break;
        case Kind::CrossRun:
            crossRuns.append(id);
            break;
        case Kind::Time:
        case Kind::Index:
        case Kind::Frequency:
        case Kind::Wavelength: {
            // Nothing is rebuilt while the sources it follows go.
            HoldRebuild({object}, true);
            // The two master time axes enter no group, as they are deleted through their members
            // below. The master index and wavelength go with the remaining sources at the end, and
            // an axis that is no master goes before those.
            const bool masterTime = object == mMasterTimeMeasurement || object == mMasterDateTimeMeasurement;
            const bool master = masterTime || object == mIndexMeasurement || object == mWavelengthMeasurement;
            if (!master) {
                independents.append(id);
            } else if (!masterTime) {
                others.append(id);
            }
            break;
        }
        default:
            others.append(id);
            break;
        }
    }
    const auto deleteAll = [this](const QList<QUuid>& ids) {
        for (const QUuid& id : ids) {
            // An id that went along with an earlier source matches nothing any more, and the call
            // then has no effect.
            DeleteSource(id, false);
        }
    };
    // Cross-run sources and calculations go first because they work on the data of other sources,
    // which are still there at this point.
    deleteAll(crossRuns);
    deleteAll(calculations);
    // Repeated after the groups that follow, so that whatever a deletion has queued is gone before
    // the next group starts.
    RunDeferredDeletion();
    // Walks over the addresses of the members, not their values, so each member can be cleared as
    // soon as its source is gone.
    for (ZDataSource** master : {&mDataTimer, &mMasterTimeMeasurement, &mMasterDateTimeMeasurement}) {
        if (*master != nullptr) {
            DeleteSource((*master)->GetEUID(), false);
            *master = nullptr;
        }
    }
    deleteAll(independents);
    RunDeferredDeletion();
    deleteAll(others);
    RunDeferredDeletion();
    // A bundle whose owner outlives a reset follows the next experiment's sources again.
    for (const auto& entry : mDataBundles) {
        ClassMakers::MarkDataBundleDeleted(entry.second, false);
    }
}

// ---- Hardware events ----

void ZDataRepository::OnMeasurementAdded(Halyx::IHalyx& root, Halyx::MeasurementAddedEventArgs& args)
{
    Halyx::IMeasurement* measurement = args.mMeasurement;
    if (measurement == nullptr) {
        return;
    }
    const QUuid id = measurement->GetEUID();
    // A hidden measurement announced again, with or without the return flag, gets its own source back
    // with its runs: a second source would share its EUID once the first was restored.
    if (FindSource(id) == nullptr && FindDeletedSource(id) != nullptr) {
        OnMeasurementReturned(root, args);
        return;
    }
    // One source per measurement: a second would shadow the first under the same EUID.
    if (id.isNull() || FindSource(id) != nullptr) {
        qWarning() << "ZDataRepository: refused measurement" << id << "without an EUID of its own";
        return;
    }
    const SourceClassMaker* maker = FindSourceClass(Kind::SensorMeasurement);
    if (maker == nullptr || !maker->mCreate) {
        qDebug() << "ZDataRepository: no sensor measurement class for measurement" << id;
        return;
    }
    SourceMakeArgs make;
    // The source takes the EUID of the measurement, which is how the removal, return and query
    // handlers find it again.
    make.mID = id;
    ZDataSource* object = maker->mCreate(make);
    ZData::IDataSource* source = object != nullptr ? object->GetDataSourceInterface() : nullptr;
    ZData::ISensorMeasurement* sensor = AsSensorMeasurement(source);
    if (sensor == nullptr || !sensor->AttachHardwareMeasurement(measurement)) {
        qDebug() << "ZDataRepository: measurement" << id << "could not be attached";
        // Covers two cases: an object that could not be attached, and no object at all, where
        // deleting null does nothing.
        delete object;
        return;
    }
    if (mKeepSensorSourcesAlive) {
        // A usage count above zero makes OnMeasurementQuery refuse the removal of the measurement.
        source->IncrementUsageCount();
    }
    mDataSources.append(source);
    UpdateNameQualifiers();
    UpdateSymbolQualifiers();
    ZData::ZDataSourceEventArgs added(source);
    // Raised once the source is attached, listed and has its qualifiers, so handlers meet it
    // complete.
    DataSourceAdded.Raise(*this, added);
    NotifyIndependents(source->GetDataToken());
}

void ZDataRepository::OnMeasurementReturned(Halyx::IHalyx&, Halyx::MeasurementEventArgs& args)
{
    Halyx::IMeasurement* measurement = args.mMeasurement;
    ZData::IDataSource* source = measurement != nullptr ? FindDeletedSource(measurement->GetEUID()) : nullptr;
    // A live source of the measurement keeps it; the hidden one stays hidden.
    if (source == nullptr || FindSource(source->GetEUID()) != nullptr) {
        return;
    }
    const auto attachAndRestore = [this, measurement](ZData::IDataSource* returning) {
        if (ZData::ISensorMeasurement* sensor = AsSensorMeasurement(returning)) {
            sensor->AttachHardwareMeasurement(measurement);
        }
        // Restored after the hardware is attached, so handlers of the undelete event already find
        // the sensor measurement connected.
        UndeleteDataSource(returning->GetEUID());
    };
    const ZDataSource* object = ToSourceObject(source);
    // The ids of the copies are read before the first restore changes anything.
    const QList<QUuid> copies =
        object != nullptr ? object->GetRelatedSourceIDs(kCopyRelationship, kCopySourceType) : QList<QUuid>();
    attachAndRestore(source);
    for (const QUuid& copyID : copies) {
        // A copy that is already live, or was purged meanwhile, is not found here and is passed
        // over.
        if (ZData::IDataSource* copy = FindDeletedSource(copyID)) {
            attachAndRestore(copy);
        }
    }
}

void ZDataRepository::OnMeasurementRemoved(Halyx::IHalyx&, Halyx::MeasurementRemovedEventArgs& args)
{
    Halyx::IMeasurement* measurement = args.mMeasurement;
    ZData::IDataSource* source = measurement != nullptr ? FindSource(measurement->GetEUID()) : nullptr;
    if (source == nullptr) {
        return;
    }
    const ZDataSource* object = ToSourceObject(source);
    QList<QUuid> ids =
        object != nullptr ? object->GetRelatedSourceIDs(kCopyRelationship, kCopySourceType) : QList<QUuid>();
    // The copies come first and their sensor last: copies B and C of A give the order B, C, A.
    ids.append(source->GetEUID());
    for (const QUuid& id : ids) {
        ZData::IDataSource* leaving = FindSource(id);
        if (leaving == nullptr) {
            continue;
        }
        // The time axes stop following the source; a hidden one is followed again when it returns.
        const ZDataToken token = leaving->GetDataToken();
        for (ZDataSource* master : {mMasterTimeMeasurement, mMasterDateTimeMeasurement}) {
            // A master may be absent or offer no such interface; it is then skipped.
            if (ZData::IIndependentMeasurement* independent = ToIndependent(master)) {
                independent->RemoveAssociation(token);
            }
        }
        if (args.mKeep) {
            // Hidden before the hardware is detached, so a running recording ends while the
            // measurement is still connected. The pointer stays valid because a kept source is not
            // destroyed.
            DeleteSource(id, true);
            if (ZData::ISensorMeasurement* sensor = AsSensorMeasurement(leaving)) {
                sensor->DetachHardwareMeasurement();
            }
        }
    }
    // Purging waits for a second pass, so the time axes have let go of the copies and of the
    // sensor before the first of them is destroyed.
    if (!args.mKeep) {
        for (const QUuid& id : ids) {
            DeleteSource(id, false);
        }
    }
    // Once for the whole group, as the remaining sources may need fewer qualifiers to be told
    // apart.
    UpdateNameQualifiers();
    UpdateSymbolQualifiers();
}

void ZDataRepository::OnMeasurementQuery(Halyx::IHalyx&, Halyx::MeasurementQueryEventArgs& args)
{
    ZData::IDataSource* source =
        args.mMeasurement != nullptr ? FindSource(args.mMeasurement->GetEUID()) : nullptr;
    // No live source means that nothing stands in the way. Otherwise the usage count must be 0 or
    // less and there must be no data set: a count of 1, or a single data set, is enough to refuse.
    args.mMayRemove = source == nullptr || (source->GetUsageCount() <= 0 && !HasAnyDataSet(source));
}

void ZDataRepository::OnSensorQuery(Halyx::IHalyx&, Halyx::SensorQueryEventArgs& args)
{
    if (args.mSensor == nullptr) {
        // Without a sensor the answer already in args is left as it came.
        return;
    }
    int32_t usage = 0;
    bool hasData = false;
    for (Halyx::IMeasurement* measurement : args.mSensor->GetMeasurements()) {
        const QUuid id = measurement != nullptr ? measurement->GetEUID() : QUuid();
        if (id.isNull()) {
            continue;
        }
        // The first source with the EUID decides, deleted or not; a deleted one counts nothing.
        const SourceList::Matches found = mDataSources.WithEuid(id);
        if (found.isEmpty() || IsDeleted(found.front())) {
            continue;
        }
        // Usage adds up over the measurements of the sensor: counts of 0, 0 and 1 give 1 and keep
        // it. A data set settles the answer by itself, so the loop can stop there.
        usage += found.front()->GetUsageCount();
        if (HasAnyDataSet(found.front())) {
            hasData = true;
            break;
        }
    }
    if (usage > 0 || hasData) {
        // Set to false only, never to true, so a refusal already present in args stands.
        args.mMayRemove = false;
    }
}

void ZDataRepository::OnMeasurementAvailabilityChanged(Halyx::IHalyx&, Halyx::MeasurementEventArgs& args)
{
    // Hidden measurements hear it too, so they show the right state when they come back.
    for (ZData::IDataSource* source : mDataSources) {
        ZData::ISensorMeasurement* sensor = AsSensorMeasurement(source);
        // Compared by the attached hardware and not by EUID, so a virtual copy bound to the same
        // measurement, which has an EUID of its own, is reached too.
        if (sensor != nullptr && sensor->GetHardwareMeasurement() == args.mMeasurement) {
            sensor->RaiseSensorStateEvent();
        }
    }
}

void ZDataRepository::OnSensorStateChanged(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    for (ZData::IDataSource* source : mDataSources) {
        ZData::ISensorMeasurement* sensor = AsSensorMeasurement(source);
        // Hidden sources are passed over here, unlike in the availability handler above.
        if (sensor != nullptr && !IsDeleted(source) && sensor->GetSensor() == args.mSensor) {
            sensor->RaiseSensorStateEvent();
        }
    }
}

// The master time measurements rebuild their time data once for all the measurements of a sensor.
void ZDataRepository::OnSensorChangeBegins(Halyx::IHalyx&, Halyx::SensorEventArgs&)
{
    HoldRebuild({mMasterTimeMeasurement, mMasterDateTimeMeasurement}, true);
}

void ZDataRepository::OnSensorChangeEnds(Halyx::IHalyx&, Halyx::SensorEventArgs&)
{
    HoldRebuild({mMasterTimeMeasurement, mMasterDateTimeMeasurement}, false);
}

void ZDataRepository::OnSensorNameChanged(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* hardwareSensor = args.mSensor;
    if (hardwareSensor == nullptr) {
        return;
    }
    for (ZData::IDataSource* source : mDataSources) {
        ZData::ISensorMeasurement* sensor = AsSensorMeasurement(source);
        if (sensor == nullptr || IsDeleted(source) || sensor->GetSensor() != hardwareSensor) {
            continue;
        }
        const Halyx::IMeasurement* measurement = sensor->GetHardwareMeasurement();
        // A source may belong to the sensor without having a hardware measurement to take the
        // label from.
        if (measurement == nullptr) {
            continue;
        }
        const QString text = measurement->GetChannelLabel();
        const Halyx::IInterface* owner = hardwareSensor->GetInterface();
        // The channel's own label wins and the device label fills in when that is empty. With
        // neither, the source keeps the label it has.
        if (!text.isEmpty()) {
            sensor->SetChannelLabel(text);
        } else if (owner != nullptr && owner->HasDeviceLabel()) {
            sensor->SetChannelLabel(owner->GetDeviceLabel());
        }
    }
    // The labels can change which names need telling apart, so the qualifiers are worked out once
    // after the loop.
    UpdateNameQualifiers();
    UpdateSymbolQualifiers();
}

void ZDataRepository::OnInterfaceSubtypeChanged(Halyx::IHalyx&, Halyx::InterfaceSubtypeChangedEventArgs& args)
{
    const Halyx::IInterface* owner = args.mInterface;
    // Interfaces of other types, and a change from subtype 0, leave the colours alone.
    if (owner == nullptr || owner->GetType() != kSubtypeColouredInterface || args.mOldSubtype == 0) {
        return;
    }
    QList<ZDataMeasurement*> measurements;
    for (ZData::IDataSource* source : mDataSources) {
        ZData::ISensorMeasurement* sensor = AsSensorMeasurement(source);
        if (sensor == nullptr || IsDeleted(source)) {
            continue;
        }
        const Halyx::IMeasurement* hardware = sensor->GetHardwareMeasurement();
        const Halyx::ISensor* hardwareSensor = hardware != nullptr ? hardware->GetSensor() : nullptr;
        if (hardwareSensor == nullptr || hardwareSensor->GetInterface() != owner) {
            continue;
        }
        ZDataMeasurement* measurement = ToDataMeasurementObject(source);
        // A measurement with data, or one the user coloured, keeps its colour, and so do the others.
        if (measurement == nullptr || measurement->HasData() || !measurement->GetUsePreferredColor()) {
            // Leaving in the middle of the loop is harmless, because colours are set only after
            // all the measurements have been looked at.
            return;
        }
        // Comparing with the first is enough: when each one equals the first, they share a single
        // colour.
        if (!measurements.isEmpty() &&
            measurement->GetPreferredColor() != measurements.first()->GetPreferredColor()) {
            return;
        }
        measurements.append(measurement);
    }
    if (measurements.isEmpty()) {
        return;
    }
    // The colour follows the subtype only while it is still the old subtype's own colour.
    const ZColor common = measurements.first()->GetPreferredColor();
    ZColor colour;
    // A change from 1 to 2 turns red into blue, and 2 to 1 turns blue into red. Other changes, or
    // another common colour, end without touching anything.
    if (args.mOldSubtype == 1 && args.mNewSubtype == 2 && common == kOpaqueRed) {
        colour = kOpaqueBlue;
    } else if (args.mOldSubtype == 2 && args.mNewSubtype == 1 && common == kOpaqueBlue) {
        colour = kOpaqueRed;
    } else {
        return;
    }
    for (ZDataMeasurement* measurement : measurements) {
        measurement->SetPreferredColor(colour);
    }
}

namespace {
// A video measurement's source carries the EUID of the measurement's camera; null without one.
QUuid VideoEuidOf(const Halyx::IVideoMeasurement* measurement)
{
    const Halyx::IVideoSensor* sensor = measurement != nullptr ? measurement->GetVideoSensor() : nullptr;
    return sensor != nullptr ? sensor->GetEUID() : QUuid();
}

// A camera whose recorder only takes snapshots feeds a snapshot source.
bool TakesSnapshotsOnly(const Halyx::IVideoMeasurement& measurement)
{
    // A missing camera or recorder counts as no, so the measurement is then treated as ordinary
    // video.
    const Halyx::IVideoSensor* sensor = measurement.GetVideoSensor();
    const Halyx::IVideoRecorder* recorder = sensor != nullptr ? sensor->GetRecorder() : nullptr;
    return recorder != nullptr && recorder->IsSnapshotOnly();
}
} // namespace

void ZDataRepository::OnVideoMeasurementAdded(Halyx::IHalyx&, Halyx::VideoMeasurementEventArgs& args)
{
    Halyx::IVideoMeasurement* measurement = args.mMeasurement;
    // An id that is not null also shows that the measurement and its camera exist, which is why
    // both are used below without a further test.
    const QUuid id = VideoEuidOf(measurement);
    // One source per camera: a second would shadow the first under the same EUID.
    if (id.isNull() || FindSource(id) != nullptr) {
        qDebug() << "ZDataRepository: refused video measurement" << id;
        return;
    }
    ZDataSource* object = nullptr;
    bool attached = false;
    if (TakesSnapshotsOnly(*measurement)) {
        // The snapshot source is attached to the measurement, whereas the video source in the
        // other branch is given the camera itself. Either call may refuse.
        auto* snapshots = new ZVideoSnapshotDataSource(id, 0);
        attached = snapshots->AttachSensorMeasurement(measurement);
        object = snapshots;
    } else {
        auto* video = new ZVideoDataSource(id);
        attached = video->SetVideoSensor(measurement->GetVideoSensor());
        object = video;
    }
    if (!attached) {
        qDebug() << "ZDataRepository: video measurement" << id << "could not be attached";
        // The object is not listed or announced yet, so it can simply be deleted.
        delete object;
        return;
    }
    object->SetLongName(measurement->GetName());
    ZData::IDataSource* source = object->GetDataSourceInterface();
    mDataSources.append(source);
    // Announced after naming and listing, so a handler can find the source under the camera's
    // EUID.
    ZData::ZDataSourceEventArgs added(source);
    DataSourceAdded.Raise(*this, added);
}

void ZDataRepository::OnVideoMeasurementRemoved(Halyx::IHalyx&, Halyx::VideoMeasurementRemovedEventArgs& args)
{
    const QUuid id = VideoEuidOf(args.mMeasurement);
    ZData::IDataSource* source = FindSource(id);
    // A live source of another type under this id does not count. The hidden ones are tried next,
    // so a final removal also reaches a video source that was hidden earlier.
    if (source == nullptr || source->GetDataSourceType() != DataMeasSourceType::Video) {
        source = FindDeletedSource(id);
    }
    auto* video = source != nullptr && source->GetDataSourceType() == DataMeasSourceType::Video
                      ? dynamic_cast<ZVideoDataSource*>(ToSourceObject(source))
                      : nullptr;
    if (video == nullptr) {
        return;
    }
    if (!args.mKeep) {
        // Purged, it goes with its deletion: it lets go of the camera first.
        video->ClearVideoSensor();
    }
    DeleteSource(id, args.mKeep);
    // A kept source survives DeleteSource, so it can let go of the camera afterwards, once a
    // running recording has been finished.
    if (args.mKeep) {
        video->ClearVideoSensor();
    }
}

void ZDataRepository::OnVideoMeasurementReturned(Halyx::IHalyx&, Halyx::VideoMeasurementEventArgs& args)
{
    const QUuid id = VideoEuidOf(args.mMeasurement);
    ZData::IDataSource* source = FindDeletedSource(id);
    auto* video = source != nullptr && source->GetDataSourceType() == DataMeasSourceType::Video
                      ? dynamic_cast<ZVideoDataSource*>(ToSourceObject(source))
                      : nullptr;
    if (video == nullptr) {
        return;
    }
    // The camera is set before the source is restored, so handlers of the undelete event already
    // find it in place.
    video->SetVideoSensor(args.mMeasurement->GetVideoSensor());
    UndeleteDataSource(id);
}

void ZDataRepository::OnVideoSensorQuery(Halyx::IHalyx&, Halyx::VideoSensorQueryEventArgs& args)
{
    // A camera feeds one source, under its own EUID.
    ZData::IDataSource* source = args.mSensor != nullptr ? FindSource(args.mSensor->GetEUID()) : nullptr;
    const auto* video = source != nullptr && source->GetDataSourceType() == DataMeasSourceType::Video
                            ? dynamic_cast<const ZVideoDataSource*>(ToSourceObject(source))
                            : nullptr;
    // Usage and recorded data each hold the camera back: a count of 0 with data is refused, and so
    // is a count of 1 without data. With no video source under the id the camera may go.
    args.mMayRemove = video == nullptr || (video->GetUsageCount() <= 0 && !video->HasData());
}
