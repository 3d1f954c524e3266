/*
 * Keeps the records of runs and trials in step across the parameter manager, the registered data
 * sources and the data timer. A run is identified by one id, shared by its row in the parameter
 * manager and its data sets, so run numbers are first turned into ids and the id is then passed to
 * each source. Work that deletes or creates data sets follows a fixed order: defer a measurement's
 * events, change its data sets, then flush once everything has changed. The sources are walked
 * through copied lists, because event handlers may alter the registration list. Calls that need
 * the parameter manager do nothing, or return an empty or failing result, when there is no
 * instance.
 */
#include "data/repository/ZDataRepository.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataReplayControl.h"
#include "data/api/IDataTimer.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/video/ZVideoDataSource.h"
#include "data/sources/video/ZVideoSnapshotDataSource.h"
#include "hardware/api/ISensor.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>
#include <limits>

namespace {

// CreateRunRecord files the run with this number under no trial, even while a current trial is
// set. Passed through RowNumber, -4 becomes 4294967292, which is the key its row is found by.
constexpr int32_t kReservedRunNumber = -4;

bool IsParameterMeasurementKind(int32_t kind)
{
    // A range test on the enumerators: a kind added between these two in the enum counts as a
    // parameter measurement, and reordering the enum changes the answer.
    return kind >= DataMeasSourceType::RunParameter && kind <= DataMeasSourceType::TrialParameterCalculation;
}

// Snapshot, histogram and created data sets are the kinds whose runs can be deleted one kind at a time.
bool IsDeletableRunKind(int32_t groupKind)
{
    return groupKind == 8 || groupKind == 9 || groupKind == 11 || groupKind == 12;
}

// The run and trial numbers of the parameter manager are unsigned; the reserved run keeps its
// negative number in the same 32 bits.
uint32_t RowNumber(int32_t number)
{
    return static_cast<uint32_t>(number);
}

// The registered sources of one class, in registration order, as a copy.
template <class Source>
QList<Source*> SourcesOfClass(const QList<ZData::IDataSource*>& registered, bool includeDeleted)
{
    QList<Source*> sources;
    for (ZData::IDataSource* source : registered) {
        // The cast yields null for sources of another class and for a null entry alike, so both
        // are skipped before IsDeleted is asked.
        auto* object = dynamic_cast<Source*>(source);
        if (object != nullptr && (includeDeleted || !ZDataRepository::IsDeleted(source))) {
            sources.append(object);
        }
    }
    return sources;
}

// The runs of the camera sources count whether or not their files or sets hold anything.
bool HasVideoRun(const ZDataRepository& repository, int32_t groupKind, int32_t groupNumber)
{
    // Both lists leave out sources marked as deleted, so a file or snapshot set that only such a
    // source holds does not make the run count.
    const QList<ZVideoDataSource*> videos = repository.CollectVideoFileSources(false);
    const QList<ZVideoSnapshotDataSource*> cameras = repository.CollectSnapshotSources();
    return std::any_of(videos.begin(), videos.end(),
                       [&](const ZVideoDataSource* video) {
                           return video->FindFileSet(groupKind, groupNumber) != nullptr;
                       }) ||
           std::any_of(cameras.begin(), cameras.end(), [&](const ZVideoSnapshotDataSource* camera) {
               return camera->FindSnapshotSet(groupKind, groupNumber) != nullptr;
           });
}

// The data set's answer to the offset, or code 12 when the measurement or its data set is missing.
int32_t SetRunOffset(const ZDataMeasurement* measurement, const QUuid& dataSetID, double offset,
                     uint32_t (ZDataSet::*setOffset)(double, bool))
{
    // The setter comes in as a member pointer, so the dependent and the independent offset share
    // the same lookup and the same failure code.
    ZDataSet* dataSet = measurement != nullptr ? measurement->GetDataSet(dataSetID) : nullptr;
    if (dataSet == nullptr) {
        return DataErrorCode::InvalidValue;
    }
    return static_cast<int32_t>((dataSet->*setOffset)(offset, false));
}

} // namespace

// ---- Helpers of the run records ----

QList<ZDataMeasurement*> ZDataRepository::CollectDataMeasurements(bool includeDeleted) const
{
    // A copy: deleting data sets raises events whose handlers may register or remove sources.
    QList<ZDataMeasurement*> measurements;
    for (ZData::IDataSource* source : mDataSources) {
        ZDataMeasurement* measurement = ToDataMeasurementObject(source);
        // Sources marked as deleted can still be registered, so callers have to choose:
        // MarkRecordingDataSets wants them, the run operations here do not.
        if (measurement != nullptr && (includeDeleted || !IsDeleted(source))) {
            measurements.append(measurement);
        }
    }
    return measurements;
}

QList<ZVideoDataSource*> ZDataRepository::CollectVideoFileSources(bool includeDeleted) const
{
    return SourcesOfClass<ZVideoDataSource>(mDataSources, includeDeleted);
}

QList<ZVideoSnapshotDataSource*> ZDataRepository::CollectSnapshotSources() const
{
    // Unlike the video file sources, cameras offer no choice here: those marked as deleted are
    // left out for every caller.
    return SourcesOfClass<ZVideoSnapshotDataSource>(mDataSources, false);
}

// Ends the deferral that DeleteRunRecord, DeleteRunsOfKind and CreateRun start with
// BeginDeferringDataSetEvents. Each of them calls this last; a new path that defers events must do
// the same, or its listeners are left waiting.
void ZDataRepository::FlushDataSetEvents()
{
    // The master time axes first, so listeners of the other measurements find their runs' times.
    QList<ZDataMeasurement*> masters;
    for (ZDataSource* master : {mMasterTimeMeasurement, mMasterDateTimeMeasurement}) {
        // A master that is unset or is not a ZDataMeasurement gives null here and is passed over.
        if (auto* measurement = dynamic_cast<ZDataMeasurement*>(master)) {
            masters.append(measurement);
            measurement->FlushDataSetEvents();
        }
    }
    for (ZDataMeasurement* measurement : CollectDataMeasurements(false)) {
        // The masters may also be registered sources; this check keeps them from being flushed a
        // second time.
        if (!masters.contains(measurement)) {
            measurement->FlushDataSetEvents();
        }
    }
}

// ---- Run control ----

void ZDataRepository::DeleteRunByNumber(int32_t runNumber, bool keepForUndo, int32_t extra)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr) {
        return;
    }
    const QUuid runID = parameters->GetRunId(RowNumber(runNumber));
    // A number without a run gives a null id, and nothing is deleted.
    if (!runID.isNull()) {
        DeleteRun(runID, keepForUndo, extra);
    }
}

void ZDataRepository::DeleteRun(const QUuid& runID, int32_t extra)
{
    // This overload deletes without keeping anything for undo.
    DeleteRunRecord(runID, false, extra);
}

void ZDataRepository::DeleteRun(const QUuid& runID, bool keepForUndo, int32_t extra)
{
    DeleteRunRecord(runID, keepForUndo, extra);
}

// The common path of all run deletions. It removes the parameter row first, then the data sets,
// file sets and snapshot sets stored under the same id, and releases the events at the end.
// Without a parameter manager the sources are still cleared, but no name is available for the
// typed-in data sets that remain.
void ZDataRepository::DeleteRunRecord(const QUuid& runID, bool keepForUndo, int32_t extra)
{
    if (runID.isNull()) {
        return;
    }
    QString runName;
    if (ZDataParameterManager* parameters = ZDataParameterManager::GetInstance()) {
        QVariant value;
        // The name has to be read before RemoveRun takes the row away, because the typed-in data
        // sets below are given it.
        if (parameters->GetRunParameterValue(value, runID, FixedIds::kRunNameParameterID) ==
            ZData::ParameterResult::Done) {
            runName = value.toString();
        }
        parameters->RemoveRun(runID, keepForUndo);
    }
    for (ZDataMeasurement* measurement : CollectDataMeasurements(false)) {
        if (measurement->TracksRunDeletion()) {
            // Deferring per measurement keeps listeners from hearing of the deletion while other
            // sources still hold the run's data.
            measurement->BeginDeferringDataSetEvents();
            measurement->DeleteDataSet(runID, keepForUndo, extra);
            continue;
        }
        // Typed-in data that followed the run outlives it under the run's name.
        if (measurement->GetDataSourceType() == DataMeasSourceType::UserEnteredData &&
            measurement->GetDataSetsTrackRuns() && !runName.isEmpty()) {
            if (ZDataSet* dataSet = measurement->GetDataSet(runID)) {
                dataSet->SetName(runName);
            }
        }
    }
    for (ZVideoDataSource* video : CollectVideoFileSources(false)) {
        video->DeleteFileSet(runID, keepForUndo);
    }
    for (ZVideoSnapshotDataSource* snapshots : CollectSnapshotSources()) {
        snapshots->DeleteSnapshotSet(runID, keepForUndo);
    }
    // The timer's bookkeeping is refreshed only in collection state 0, and only after the run's
    // data sets are gone, so that it works from what is left.
    if (mCollection.mState == 0) {
        if (auto* timer = dynamic_cast<ZDataTimer*>(mDataTimer)) {
            timer->RefreshRunBookkeeping();
        }
    }
    // Flushed last, when the parameter row and the video and snapshot sets have been dealt with as
    // well, so listeners do not meet a half-deleted run.
    FlushDataSetEvents();
}

// Asks only whether a set for the run exists: an empty data set of a sensor or video analysis
// measurement is enough. HasNonEmptyRun is the stricter question.
bool ZDataRepository::HasRunData(int32_t groupKind, int32_t groupNumber) const
{
    for (ZDataMeasurement* measurement : CollectDataMeasurements(false)) {
        const int32_t kind = measurement->GetDataSourceType();
        if ((kind == DataMeasSourceType::SensorMeasurement || kind == DataMeasSourceType::VideoAnalysis) &&
            measurement->FindDataSet(groupKind, groupNumber) != nullptr) {
            return true;
        }
    }
    return HasVideoRun(*this, groupKind, groupNumber);
}

bool ZDataRepository::HasNonEmptyRun(int32_t groupKind, int32_t groupNumber) const
{
    for (ZDataMeasurement* measurement : CollectDataMeasurements(false)) {
        const int32_t kind = measurement->GetDataSourceType();
        // Differs from HasRunData in two ways: sense-and-control measurements are considered too,
        // and a data set counts only if it holds data. The video part is the same, so a run with
        // empty data sets still gives true when a camera source has a set for it.
        if (kind != DataMeasSourceType::SensorMeasurement && kind != DataMeasSourceType::VideoAnalysis &&
            kind != DataMeasSourceType::SenseAndControl) {
            continue;
        }
        const ZData::IDataInfo* dataSet = measurement->FindDataSet(groupKind, groupNumber);
        if (dataSet != nullptr && dataSet->HasData()) {
            return true;
        }
    }
    return HasVideoRun(*this, groupKind, groupNumber);
}

// Deletes the data sets with this id only where their group equals groupKind; the run's parameter
// row and its video sets stay. False means the kind is not one that may be deleted this way. True
// says only that the kind was accepted, even if no data set matched.
bool ZDataRepository::DeleteRunsOfKind(int32_t groupKind, const QUuid& runID, bool keepForUndo)
{
    if (!IsDeletableRunKind(groupKind)) {
        return false;
    }
    for (ZDataMeasurement* measurement : CollectDataMeasurements(false)) {
        const ZDataSet* dataSet = measurement->GetDataSet(runID);
        if (dataSet != nullptr && dataSet->GetDataGroup() == groupKind) {
            measurement->BeginDeferringDataSetEvents();
            measurement->DeleteDataSet(runID, keepForUndo);
        }
    }
    FlushDataSetEvents();
    return true;
}

bool ZDataRepository::DeleteRunsOfKind(int32_t groupKind, const QUuid& runID)
{
    return DeleteRunsOfKind(groupKind, runID, false);
}

int32_t ZDataRepository::SetPreviewValue(const ZDataToken& token, double value)
{
    // -1 is the token without a point; no other negative index names one either.
    if (token.GetPointIndex() < 0) {
        return DataErrorCode::InvalidIndex;
    }
    const auto index = static_cast<uint32_t>(token.GetPointIndex());
    // The any-source token addresses all live data measurements at once. Their individual results
    // are dropped and the answer is NoError; only a token naming one source returns that
    // measurement's own code.
    if (token.GetDataSourceID() == GetAnySourceToken().GetDataSourceID()) {
        for (ZDataMeasurement* measurement : CollectDataMeasurements(false)) {
            measurement->ReplaceRecordedValue(index, ZStoredValue(value));
        }
        return DataErrorCode::NoError;
    }
    ZDataMeasurement* measurement = FindDataMeasurement(token.GetDataSourceID());
    if (measurement == nullptr) {
        return DataErrorCode::InvalidValue;
    }
    return static_cast<int32_t>(measurement->ReplaceRecordedValue(index, ZStoredValue(value)));
}

void ZDataRepository::CreateRun(int32_t runKind, int32_t runNumber, const QString& runName)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    // Runs are created by this path only in collection state 0; in any other state the call is
    // silently ignored.
    if (mCollection.mState != 0 || parameters == nullptr) {
        return;
    }
    // A number already in use keeps its id, so CreateRunRecord finds the same run and leaves its
    // row, name and trial in place. Only an unused number gets a new id and with it a new row.
    QUuid runID = parameters->GetRunId(RowNumber(runNumber));
    if (runID.isNull()) {
        runID = ZExperimentUIDManager::GetInstance()->CreateUID();
    }
    CreateRunRecord({}, runID, runNumber, runName, 0);
    // The parameter measurements record into the run just made, so its data sets carry its id.
    constexpr double kNoEndLimit = std::numeric_limits<double>::max();
    for (ZDataMeasurement* measurement : CollectDataMeasurements(false)) {
        if (!IsParameterMeasurementKind(measurement->GetDataSourceType())) {
            continue;
        }
        measurement->BeginDeferringDataSetEvents();
        // Recording starts at 0.0 and is ended at once. The largest double serves as the end limit
        // in both calls, so no finite time cuts the recording short.
        measurement->BeginRecording(runID, runKind, runNumber, 0, 0.0, false, kNoEndLimit, false);
        measurement->EndRecording(kNoEndLimit);
    }
    FlushDataSetEvents();
}

ZDataToken ZDataRepository::GetManualSamplingTarget() const
{
    // The first of the targets, or a default token when there are none; front() on an empty vector
    // would be undefined.
    return mCollection.mManualSamplingTargets.empty() ? ZDataToken()
                                                      : mCollection.mManualSamplingTargets.front();
}

std::vector<ZDataToken> ZDataRepository::GetManualSamplingTargets() const
{
    return mCollection.mManualSamplingTargets;
}

int32_t ZDataRepository::MarkRecordingDataSets()
{
    // Measurements marked as deleted are included, so they carry the marker as well.
    for (ZDataMeasurement* measurement : CollectDataMeasurements(true)) {
        measurement->SetRestartMarker(true);
    }
    // The result counts all registered sources, not just the data measurements marked above.
    return static_cast<int32_t>(mDataSources.size());
}

ZData::IDataReplayControl* ZDataRepository::GetReplayControl() const
{
    // Null when there is no timer or when the timer object does not implement the replay
    // interface, so callers must check the result.
    return dynamic_cast<ZData::IDataReplayControl*>(mDataTimer);
}

ZData::IDataTimer* ZDataRepository::GetDataTimer() const
{
    return dynamic_cast<ZData::IDataTimer*>(mDataTimer);
}

// ---- Trial control ----

QUuid ZDataRepository::CreateTrial(int32_t number, const QString& name)
{
    // Returns the id of the new trial, or a null id when the number is below 1, already taken, or
    // no parameter manager exists. With trial 3 present, a second request for 3 changes nothing
    // and raises no event.
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr) {
        return QUuid();
    }
    // Trial numbers count from 1; 0 stands for "no trial" in the parameter manager's answers.
    if (number < 1) {
        qDebug() << "ZDataRepository::CreateTrial refuses trial number" << number;
        return QUuid();
    }
    if (TrialExists(number)) {
        return QUuid();
    }
    const QUuid id = ZExperimentUIDManager::GetInstance()->CreateUID();
    // The trial group keeps its rows in number order, so a trial numbered below the highest one
    // needs no reordering.
    parameters->AddTrial(id);
    parameters->SetTrialParameterValue(id, FixedIds::kTrialNumberParameterID, QVariant(RowNumber(number)),
                                       true, false);
    parameters->SetTrialParameterValue(id, FixedIds::kTrialNameParameterID, QVariant(name), true, false);
    ZData::TrialEventArgs args(id, number, 0, false);
    // Raised after number and name are stored, so a handler can already read both under the new
    // id.
    TrialAdded.Raise(*this, args);
    return id;
}

void ZDataRepository::DeleteTrial(int32_t number, bool keepForUndo)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr || number < 1) {
        return;
    }
    const QUuid id = parameters->GetTrialId(RowNumber(number));
    if (id.isNull()) {
        return;
    }
    ZData::TrialEventArgs deleting(id, number, 0, keepForUndo);
    // The two events bracket the removal: handlers of TrialDeleting can still look the trial up,
    // those of TrialDeleted run once it has been removed. An unknown number returns earlier and
    // raises neither.
    TrialDeleting.Raise(*this, deleting);
    parameters->RemoveTrial(id, keepForUndo);
    ZData::TrialEventArgs deleted(id, number, 0, keepForUndo);
    TrialDeleted.Raise(*this, deleted);
}

bool ZDataRepository::TrialExists(int32_t number) const
{
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    // The lower bound is tested before the conversion to unsigned, since -1 would otherwise be
    // looked up as 4294967295.
    return parameters != nullptr && number >= 1 && !parameters->GetTrialId(RowNumber(number)).isNull();
}

// Answers 0 for "no trial": without a manager, without a current trial, or when the trial's number
// cannot be read. Real trials start at 1, so 0 is unambiguous.
int32_t ZDataRepository::GetCurrentTrialNumber() const
{
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr || mCurrentTrialID.isNull()) {
        return 0;
    }
    QVariant value;
    if (parameters->GetTrialParameterValue(value, mCurrentTrialID, FixedIds::kTrialNumberParameterID) !=
            ZData::ParameterResult::Done ||
        !value.isValid()) {
        return 0;
    }
    return static_cast<int32_t>(value.toUInt());
}

// Returns a ParameterResult code. Trial numbers below 1 are refused, so this cannot be used to
// take a run out of its trial.
int32_t ZDataRepository::MoveRunToTrial(int32_t runNumber, int32_t trialNumber)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr) {
        return ZData::ParameterResult::NoGroup;
    }
    if (trialNumber < 1) {
        return ZData::ParameterResult::NoParameter;
    }
    int32_t previousTrial = 0;
    const int result =
        parameters->AssignRunToTrial(RowNumber(runNumber), RowNumber(trialNumber), previousTrial);
    // Listeners hear only of moves that succeeded, with the trial number that AssignRunToTrial
    // reported as the previous one.
    if (result == ZData::ParameterResult::Done) {
        ZData::ZRunMovedToTrialEventArgs args(runNumber, previousTrial, trialNumber);
        RunMovedToTrial.Raise(*this, args);
    }
    return result;
}

// ---- Run records ----

bool ZDataRepository::GetRunName(QString& name, const ZDataToken& token) const
{
    // Cleared first, so a caller that ignores a false result sees an empty text and not a stale
    // name.
    name.clear();
    const QUuid& dataSetID = token.GetDataSetID();
    if (dataSetID.isNull()) {
        return false;
    }
    // The run's parameter row has precedence. The data set's own name is the fallback for ids that
    // have no name there, and it needs a token that names the source too.
    if (const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance()) {
        QVariant value;
        if (parameters->GetRunParameterValue(value, dataSetID, FixedIds::kRunNameParameterID) ==
                ZData::ParameterResult::Done &&
            value.isValid()) {
            // A run named with an empty text keeps that name; only a run without one takes the data set's.
            name = value.toString();
            return true;
        }
    }
    const ZDataMeasurement* measurement = FindDataMeasurement(token.GetDataSourceID());
    const ZDataSet* dataSet = measurement != nullptr ? measurement->GetDataSet(dataSetID) : nullptr;
    if (dataSet == nullptr) {
        return false;
    }
    name = dataSet->GetName();
    return true;
}

// Makes sure that runNumber belongs to runID, then writes the run's mode and sample periods. If
// the number already has this id, the row is kept and runName is not applied. If it has another
// id, that run is removed without undo and replaced. If it is free, a row is added.
void ZDataRepository::CreateRunRecord(const QList<Halyx::ISensor*>& sources, const QUuid& runID,
                                      int32_t runNumber, const QString& runName, int32_t runKind)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr || runID.isNull()) {
        return;
    }
    const uint32_t number = RowNumber(runNumber);
    const QUuid existing = parameters->GetRunId(number);
    if (existing != runID) {
        if (!existing.isNull()) {
            parameters->RemoveRun(existing, false);
        }
        const QUuid trialID = runNumber == kReservedRunNumber ? QUuid() : mCurrentTrialID;
        int32_t previous = 0;
        // Asked before AddRun, so the new run is not yet among the trial's runs when its
        // predecessor is looked for.
        const bool hasPrevious = parameters->GetPreviousRunOfTrial(runNumber, trialID, previous);
        parameters->AddRun(runID);
        // The trial first: setting the number files the run under the trial it names.
        parameters->SetRunParameterValue(runID, FixedIds::kTrialIDParameterID, QVariant(trialID.toString()),
                                         true, false);
        parameters->SetRunParameterValue(runID, FixedIds::kRunNumberParameterID, QVariant(number), true,
                                         false);
        parameters->SetRunParameterValue(runID, FixedIds::kRunNameParameterID, QVariant(runName), true,
                                         false);
        // The comparison keeps a run from being copied onto itself. For run 5 whose predecessor in
        // the trial is run 4, the call becomes CopyRunParameters(5, 4).
        if (hasPrevious && previous != runNumber) {
            parameters->CopyRunParameters(number, RowNumber(previous));
        }
    }
    // Mode and sample periods are written for an existing run as well, so a repeated call with the
    // same id refreshes these two values and nothing else.
    parameters->SetRunParameterValue(runID, FixedIds::kModeParameterID, QVariant(runKind), true, false);
    QVariantMap sampling;
    for (const Halyx::ISensor* sensor : sources) {
        // Null entries and digital timing sensors get no entry. The map is keyed by the sensor's
        // id text, so a sensor listed twice keeps its last period, and an empty source list stores
        // an empty map.
        if (sensor != nullptr && !sensor->IsDigitalTimingSensor()) {
            sampling.insert(sensor->GetEUID().toString(), sensor->GetSamplePeriod(true));
        }
    }
    parameters->SetRunParameterValue(runID, FixedIds::kRatesParameterID, QVariant(sampling), true, false);
}

void ZDataRepository::CreateUserRun(const QUuid& runID, int32_t runNumber, const QString& runName)
{
    const QString name =
        runName.isEmpty() ? QString(mRunNameTemplate).replace(QLatin1String("%1"), QString::number(runNumber))
                          : runName;
    // Typed-in runs are recorded like a sampled run.
    CreateRunRecord(ConnectedSensors(), runID, runNumber, name, 1);
}

void ZDataRepository::CollectSensorRunIDs(QList<QUuid>& ids) const
{
    // Every typed-in measurement made asks this: only the sensor measurements are walked.
    for (ZData::IDataSource* source : mDataSources.OfKind(DataMeasSourceType::SensorMeasurement)) {
        if (ZDataMeasurement* measurement = ToDataMeasurementObject(source)) {
            QList<QUuid> runs;
            measurement->GetDataSetIDsOfGroup(runs, ZDataMeasurement::kRunDataGroup,
                                              ZDataMeasurement::kOrdinaryDataSets);
            // Appends to what the caller passes in, without clearing it or dropping repeats: a run
            // held by two sensor measurements is listed twice.
            ids.append(runs);
        }
    }
}

int32_t ZDataRepository::SetRunDependentOffset(const QUuid& sourceID, const QUuid& dataSetID, double offset)
{
    // The result is the data set's own code, so success here means that the data set accepted the
    // offset.
    return SetRunOffset(FindDataMeasurement(sourceID), dataSetID, offset, &ZDataSet::SetDependentDataOffset);
}

int32_t ZDataRepository::SetRunIndependentOffset(const QUuid& sourceID, const QUuid& dataSetID, double offset)
{
    return SetRunOffset(FindDataMeasurement(sourceID), dataSetID, offset,
                        &ZDataSet::SetIndependentDataOffset);
}

void ZDataRepository::NotifyDataTimerIfIdle()
{
    for (ZData::IDataSource* source : mDataSources) {
        const ZDataSource* object = ToSourceObject(source);
        // One live source with an end limit still ahead is enough to stop here. Sources marked as
        // deleted or without a limit do not hold the axis back, so with no limits at all the stop
        // point is included. The setting is only switched on here, not off.
        if (object != nullptr && !object->mDeleted && object->HasRecordingEndLimit() &&
            !object->IsRecordingEndLimitReached()) {
            return;
        }
    }
    // Every source has reached its end limit: the time axis may now reach the stop time itself.
    SetDataTimerIncludesStopPoint(true);
}

void ZDataRepository::DeleteCrossRunSource(const QUuid& id)
{
    ZData::IDataSource* source = FindSource(id);
    // The internal deletion: the user-facing one refuses cross-run sources.
    if (source != nullptr && source->GetDataSourceType() == DataMeasSourceType::CrossRun) {
        DeleteSource(id, false);
    }
}
