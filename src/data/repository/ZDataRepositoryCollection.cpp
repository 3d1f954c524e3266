/*
 * Drives the repository through the life of a run: opening, triggering and closing collections,
 * attaching and detaching a replay, and restoring runs and trials. The state lives in one
 * collection record, whose state, mode and run id decide which operations may start and how they
 * end. The opening methods fill it through OpenRecord, start the measurements in the order given
 * by MeasurementWalk, flush the deferred data set events and then raise DataCollectionStarted.
 * CloseRecord reverses this with a callback for the part that differs. The remaining code handles
 * cross-run selections, the data timer's time sources, manual sampling targets and transports.
 */
#include "data/repository/ZDataRepository.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/api/IDataReplayControl.h"
#include "data/api/IDataTimeSyncAndControl.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/measurements/calculated/ZCrossRunMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/SurrogateTimeSync.h"
#include "data/sources/ZDataSource.h"
#include "data/sources/video/ZVideoDataSource.h"
#include "data/sources/video/ZVideoSnapshotDataSource.h"
#include "data/transports/ZMeasurementDataTransport.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/ISensor.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <functional>
#include <limits>

namespace {
constexpr double kNoStopTime = std::numeric_limits<double>::max();
constexpr int32_t kOrdinaryRun = 1;
// A value of the record's state, whereas kReplayMode is a value of its mode. Both happen to be 4,
// so a test against the wrong field would still compile.
constexpr int32_t kArmedState = 4;
constexpr int32_t kReplayMode = 4;

// A null source gives a null measurement, so callers can pass an unset master or data timer and
// test only the result.
ZDataMeasurement* MeasurementOf(ZDataSource* source)
{
    return source == nullptr ? nullptr
                             : ZDataRepository::ToDataMeasurementObject(source->GetDataSourceInterface());
}

// Writes the date and time (by default now) into the run's date-time parameters; a null run has none.
void StampRun(const QUuid& runID, std::initializer_list<QUuid> parameterIDs,
              const QDateTime& when = QDateTime::currentDateTime())
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    // Runs that have no id are passed in as a matter of course: CloseRecord stamps even when no
    // run is open and relies on this return.
    if (parameters == nullptr || runID.isNull()) {
        return;
    }
    // The value is built once, so all parameters stamped by one call hold the identical moment.
    const QVariant value(when);
    for (const QUuid& id : parameterIDs) {
        parameters->SetRunParameterValue(runID, id, value, true, false);
    }
}

QUuid RunIdOfNumber(int32_t runNumber)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    // A null id stands both for "no parameter manager" and for whatever the manager reports as
    // null, so callers need a single isNull test.
    return parameters == nullptr ? QUuid() : parameters->GetRunId(static_cast<uint32_t>(runNumber));
}

// The run of that number when it has a row, else a new id.
QUuid RunIdOrNew(int32_t runNumber)
{
    const QUuid existing = RunIdOfNumber(runNumber);
    return existing.isNull() ? ZExperimentUIDManager::GetInstance()->CreateUID() : existing;
}

// Whether an end limit stops the axis: "no stop time" is the largest double, and a negative or
// undefined limit stops nothing either.
bool IsStopTime(double limit)
{
    // With 10.0 the result is true, and 0.0 also counts as a limit. For -1.0 the first test fails,
    // for NaN every comparison is false, and kNoStopTime itself fails the strict upper test.
    return limit >= 0.0 && limit < kNoStopTime;
}

// The same hardware sensor: the same object, or one that reports the same unique id.
bool IsSameSensor(const Halyx::ISensor* a, const Halyx::ISensor* b)
{
    if (a == nullptr || b == nullptr) {
        return false;
    }
    // The null test keeps two different sensors that both lack a unique id from being taken for
    // the same one.
    return a == b || (!a->GetEUID().isNull() && a->GetEUID() == b->GetEUID());
}

// The data measurements a collection step reaches: the masters first, the others in registration
// order, the data timer last.
struct MeasurementWalk
{
    ZDataSource* mMasterTime;
    ZDataSource* mMasterDateTime;
    ZDataSource* mDataTimer;
    // The walk holds a reference and raw pointers and owns nothing, so it is built on the spot for
    // one operation. The lists it returns are separate vectors, collected anew at each call.
    const ZDataRepository& mRepository;

    std::vector<ZDataMeasurement*> Masters() const
    {
        std::vector<ZDataMeasurement*> masters;
        for (ZDataSource* master : {mMasterTime, mMasterDateTime}) {
            // An unset master is left out, so the lists built from this one gain no null entry
            // from it.
            if (ZDataMeasurement* measurement = MeasurementOf(master)) {
                masters.push_back(measurement);
            }
        }
        return masters;
    }

    // The data measurements other than the masters and the data timer.
    std::vector<ZDataMeasurement*> Others(bool includeDeleted) const
    {
        // An unset master or timer leaves a null in this array, which matches no real measurement.
        // Without the filter, the masters and the timer would turn up a second time in All.
        const ZDataMeasurement* skipped[] = {MeasurementOf(mMasterTime), MeasurementOf(mMasterDateTime),
                                             MeasurementOf(mDataTimer)};
        std::vector<ZDataMeasurement*> others;
        for (ZDataMeasurement* measurement : mRepository.CollectDataMeasurements(includeDeleted)) {
            if (std::find(std::begin(skipped), std::end(skipped), measurement) == std::end(skipped)) {
                others.push_back(measurement);
            }
        }
        return others;
    }

    // The masters, then the others that take part in new runs; the data timer starts on its own.
    std::vector<ZDataMeasurement*> NewRunMeasurements() const
    {
        // The masters are taken without asking TracksNewRuns; that test applies to the others
        // only.
        std::vector<ZDataMeasurement*> all = Masters();
        for (ZDataMeasurement* measurement : Others(false)) {
            if (measurement->TracksNewRuns()) {
                all.push_back(measurement);
            }
        }
        return all;
    }

    // Masters, the others, then the data timer.
    std::vector<ZDataMeasurement*> All(bool includeDeleted = false) const
    {
        std::vector<ZDataMeasurement*> all = Masters();
        for (ZDataMeasurement* measurement : Others(includeDeleted)) {
            all.push_back(measurement);
        }
        if (ZDataMeasurement* timer = MeasurementOf(mDataTimer)) {
            all.push_back(timer);
        }
        return all;
    }
};

// What every opening operation does first: the run id (an ordinary run reuses the id of its
// number), its run record, and a fresh collection record in that state and mode.
QUuid OpenRecord(ZDataRepository& repository, ZDataRepository::CollectionRecord& collection,
                 const QList<Halyx::ISensor*>& sensors, int32_t runKind, int32_t runNumber,
                 const QString& runName, int32_t state, int32_t mode)
{
    // Opening ordinary run 7 again finds the id stored for number 7 and continues under it. Any
    // other run kind gets a fresh id each time and, below, no run record.
    const QUuid runID =
        runKind == kOrdinaryRun ? RunIdOrNew(runNumber) : ZExperimentUIDManager::GetInstance()->CreateUID();
    if (runKind == kOrdinaryRun) {
        repository.CreateRunRecord(sensors, runID, runNumber, runName, state);
    }
    // The previous state has to be saved before the new one overwrites it, since the events raised
    // later report both.
    collection.mPreviousState = collection.mState;
    collection.mState = state;
    collection.mRunID = runID;
    collection.mRunKind = runKind;
    collection.mStartTime = 0.0;
    collection.mStartFlag = false;
    // Start and stop values are reset here for every way of opening. BeginCollection writes its
    // own afterwards, so its assignments must stay behind the call to this function.
    collection.mStopTime = kNoStopTime;
    collection.mMode = mode;
    return runID;
}

// What every closing operation does: when collecting, end the measurements and announce the end;
// in every case stamp an ordinary run's stop and forget the run.
void CloseRecord(ZDataRepository& repository, ZDataRepository::CollectionRecord& collection,
                 const std::function<void()>& endMeasurements)
{
    // With state 0 there is nothing to end and no event to raise, so a second close in a row only
    // reaches the stamping, which a null run id turns into a no-op.
    if (collection.mState != 0) {
        // Closing a collection in state 1 leaves previous state 1 and state 0, and the event below
        // carries exactly that pair.
        collection.mPreviousState = collection.mState;
        collection.mState = 0;
        collection.mStartTime = 0.0;
        collection.mStartFlag = false;
        collection.mManualSamplingTargets.clear();
        // The callback runs while the record still holds its stop time and run id, because
        // EndCollection hands the stop time to each measurement. Resetting mStopTime earlier would
        // lose the limit.
        endMeasurements();
        collection.mStopTime = kNoStopTime;
        // Flushed before the announcement, so that handlers of DataCollectionEnded come after the
        // data set events that were held back.
        repository.FlushDataSetEvents();
        ZData::DataCollectionEventArgs args(0, collection.mPreviousState, 0.0, false, collection.mRunID,
                                            false);
        repository.DataCollectionEnded.Raise(repository, args);
    }
    if (collection.mRunKind == kOrdinaryRun) {
        StampRun(collection.mRunID, {FixedIds::kStopTimeParameterID});
    }
    // Cleared last: both the event arguments and the stop stamp above still need the id.
    collection.mRunID = QUuid();
}
} // namespace

// ---- Run control: collection, replay, run deletion ----

void ZDataRepository::UndeleteRun(const QUuid& runID)
{
    // The run's parameters are restored before its data sets, so the run is back by the time the
    // deferred data set events are flushed at the end.
    if (ZDataParameterManager* parameters = ZDataParameterManager::GetInstance()) {
        parameters->RestoreRun(runID);
    }
    const MeasurementWalk walk{mMasterTimeMeasurement, mMasterDateTimeMeasurement, mDataTimer, *this};
    for (ZDataMeasurement* measurement : walk.All()) {
        // Measurements that do not track run deletion are passed over, and their events are not
        // deferred either.
        if (measurement->TracksRunDeletion()) {
            measurement->BeginDeferringDataSetEvents();
            measurement->UndeleteDataSet(runID);
        }
    }
    for (ZVideoDataSource* video : CollectVideoFileSources(false)) {
        video->UndeleteFileSet(runID);
    }
    for (ZVideoSnapshotDataSource* snapshots : CollectSnapshotSources()) {
        snapshots->UndeleteSnapshotSet(runID);
    }
    FlushDataSetEvents();
}

// The second argument is ignored; the run id alone decides what is restored.
void ZDataRepository::UndeleteRun(const QUuid& runID, int32_t)
{
    UndeleteRun(runID);
}

// Restores data sets in measurements only; the run's parameters, videos and snapshots are left
// alone, unlike in UndeleteRun. The result says whether the group kind is accepted, so it is true
// even when no measurement held a deleted set for the run.
bool ZDataRepository::UndeleteRunsOfKind(int32_t groupKind, const QUuid& runID)
{
    if (groupKind != 8 && groupKind != 9 && groupKind != 11 && groupKind != 12) {
        return false;
    }
    const MeasurementWalk walk{mMasterTimeMeasurement, mMasterDateTimeMeasurement, mDataTimer, *this};
    for (ZDataMeasurement* measurement : walk.All()) {
        // The check for a deleted set takes the place of TracksRunDeletion here, so only
        // measurements that have something to restore are touched.
        if (measurement->GetDeletedDataSet(runID) != nullptr) {
            measurement->BeginDeferringDataSetEvents();
            measurement->UndeleteDataSet(runID);
        }
    }
    FlushDataSetEvents();
    return true;
}

// Opens a streamed collection, mode 1. It does nothing while another collection is open, so the
// caller has to end that one first.
void ZDataRepository::BeginCollection(int32_t runKind, int32_t runNumber, const QString& runName,
                                      int32_t state, double startTime, bool startFlag, double stopTime)
{
    if (mCollection.mState != 0) {
        return;
    }
    // Arms the error report again: OnDeferredTimer raises RepositoryError at most once until the
    // next collection is opened.
    mStorageErrorReported = false;
    const QUuid runID =
        OpenRecord(*this, mCollection, ConnectedSensors(), runKind, runNumber, runName, state, 1);
    // These follow OpenRecord because it resets all three. The full stop time is kept even for an
    // armed run, where TriggerCollection reads it back.
    mCollection.mStartTime = startTime;
    mCollection.mStartFlag = startFlag;
    mCollection.mStopTime = stopTime;
    // An armed collection learns its stop time when it is triggered.
    const double limit = state == 1 ? stopTime : kNoStopTime;

    // The measurements read the recording mode where the run name once stood; they take the name
    // from the run's parameters.
    const MeasurementWalk walk{mMasterTimeMeasurement, mMasterDateTimeMeasurement, mDataTimer, *this};
    for (ZDataMeasurement* measurement : walk.NewRunMeasurements()) {
        measurement->BeginDeferringDataSetEvents();
        measurement->BeginRecording(runID, runKind, runNumber, state, startTime, startFlag, limit, true);
    }
    for (ZVideoDataSource* video : CollectVideoFileSources(false)) {
        video->StartVideoRecording(runID, runKind, runNumber, state);
    }
    for (ZVideoSnapshotDataSource* snapshots : CollectSnapshotSources()) {
        snapshots->BeginVideoRun(runID, runKind, runNumber, state);
    }
    // The data timer is not part of NewRunMeasurements, so it is started here, after the
    // measurements and video sources.
    if (ZDataMeasurement* timer = MeasurementOf(mDataTimer)) {
        timer->BeginDeferringDataSetEvents();
        // The start value is set before the timer begins recording, so that its first value
        // already follows from it.
        SetDataTimerStart(startFlag, startTime);
        timer->BeginRecording(runID, runKind, runNumber, state, startTime, startFlag, limit, true);
        // In state 1 with a stop time of 10.0 the limit is 10.0 and the stop point is excluded. In
        // state 4 the limit is kNoStopTime, so this is skipped and TriggerCollection makes the
        // same choice later.
        if (IsStopTime(limit)) {
            SetDataTimerIncludesStopPoint(false);
        }
    }
    if (runKind == kOrdinaryRun) {
        StampRun(runID, {FixedIds::kRecordingStartParameterID, FixedIds::kStartTimeParameterID});
    }
    FlushDataSetEvents();
    ZData::DataCollectionEventArgs args(state, mCollection.mPreviousState, startTime, startFlag, runID,
                                        false);
    DataCollectionStarted.Raise(*this, args);
}

// Takes up an existing run under its stored state without creating a record or stamping times.
// Unlike the opening methods it does not check for an open collection; it overwrites the record
// and reports the former state as the previous one.
void ZDataRepository::ContinueRun(int32_t runNumber)
{
    const QUuid runID = RunIdOfNumber(runNumber);
    int32_t storedState = 0;
    QVariant value;
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters != nullptr && !runID.isNull() &&
        parameters->GetRunParameterValue(value, runID, FixedIds::kModeParameterID) == 0) {
        bool ok = false;
        storedState = value.toInt(&ok);
        // A missing or non-numeric mode parameter ends up as state 0, the same value the record
        // has when nothing is collected.
        if (!ok) {
            storedState = 0;
        }
    }
    mCollection.mPreviousState = mCollection.mState;
    mCollection.mState = storedState;
    mCollection.mRunID = runID;
    mCollection.mRunKind = kOrdinaryRun;
    mCollection.mStartTime = 0.0;
    mCollection.mStartFlag = false;
    mCollection.mStopTime = kNoStopTime;
    // Deleted measurements too: one restored later records into the same run.
    for (ZDataMeasurement* measurement : CollectDataMeasurements(true)) {
        measurement->SetRecordingDataSet(runID, storedState);
    }
    // The last argument is true here and false in the other start events, which lets handlers tell
    // a continued run from a newly opened one.
    ZData::DataCollectionEventArgs args(storedState, mCollection.mPreviousState, 0.0, false, runID, true);
    DataCollectionStarted.Raise(*this, args);
}

// Turns an armed collection into a running one, from state 4 to state 1, under the same run id. In
// any other state the call has no effect, so a repeated trigger is ignored. The third argument is
// not used.
void ZDataRepository::TriggerCollection(double triggerTime, double secondTime, bool)
{
    if (mCollection.mState != kArmedState) {
        return;
    }
    mCollection.mPreviousState = kArmedState;
    mCollection.mState = 1;
    const MeasurementWalk walk{mMasterTimeMeasurement, mMasterDateTimeMeasurement, mDataTimer, *this};
    for (ZDataMeasurement* measurement : walk.NewRunMeasurements()) {
        measurement->BeginDeferringDataSetEvents();
        // The stop time withheld from the measurements while armed is passed on now. A call to
        // SetCollectionStopTime made before the trigger therefore takes effect here.
        measurement->SetRecordingMode(triggerTime, secondTime, 1, mCollection.mStopTime);
    }
    for (ZVideoDataSource* video : CollectVideoFileSources(false)) {
        // Video sources take a flag instead of the second time: 0.0 becomes false and any other
        // value true.
        video->TriggerVideoRecording(triggerTime, secondTime != 0.0, 1);
    }
    if (ZDataMeasurement* timer = MeasurementOf(mDataTimer)) {
        timer->BeginDeferringDataSetEvents();
        timer->SetRecordingMode(triggerTime, secondTime, 1, mCollection.mStopTime);
        if (IsStopTime(mCollection.mStopTime)) {
            SetDataTimerIncludesStopPoint(false);
        }
    }
    if (mCollection.mRunKind == kOrdinaryRun) {
        // Only the start time is written, since BeginCollection already stamped the start of
        // recording when the run was armed.
        StampRun(mCollection.mRunID, {FixedIds::kStartTimeParameterID});
    }
    FlushDataSetEvents();
    // The trigger times go to the measurements and sources only; the record and the event both
    // report a start of 0.0 with the flag off.
    mCollection.mStartTime = 0.0;
    mCollection.mStartFlag = false;
    ZData::DataCollectionEventArgs args(1, kArmedState, 0.0, false, mCollection.mRunID, false);
    DataCollectionStarted.Raise(*this, args);
}

void ZDataRepository::EndCollection()
{
    CloseRecord(*this, mCollection, [this] {
        // The walk is built inside the callback, so the measurements are gathered only if a
        // collection is really open.
        const MeasurementWalk walk{mMasterTimeMeasurement, mMasterDateTimeMeasurement, mDataTimer, *this};
        for (ZDataMeasurement* measurement : walk.All()) {
            measurement->BeginDeferringDataSetEvents();
            measurement->EndRecording(mCollection.mStopTime);
        }
        // A source deleted while it recorded is finished too.
        for (ZVideoDataSource* video : CollectVideoFileSources(true)) {
            video->FinishVideoRecording();
        }
    });
}

void ZDataRepository::BeginSensorRun(const QList<Halyx::ISensor*>& sensors, int32_t runNumber,
                                     const QString& runName)
{
    OpenSensorRun(sensors, runNumber, runName, false);
}

// Closing needs no list of sensors: EndCollection goes through all measurements that are not
// deleted.
void ZDataRepository::EndSensorRun()
{
    EndCollection();
}

// Opens mode 2, in which the masters record as usual while the other measurements and the data
// timer record without a stream. The matching close is EndManualCollection, which also removes the
// substitute time source created here.
void ZDataRepository::BeginManualCollection(int32_t runKind, int32_t runNumber, const QString& runName,
                                            int32_t state)
{
    if (mCollection.mState != 0) {
        return;
    }
    mStorageErrorReported = false;
    const QUuid runID =
        OpenRecord(*this, mCollection, ConnectedSensors(), runKind, runNumber, runName, state, 2);
    // The replay clock of a run kept by hand follows the times reported to the repository.
    DropTimeSync();
    // The repository owns this object through a raw pointer. Dropping the former one first keeps
    // it from leaking when a new collection is opened over it.
    mTimeSync = new SurrogateTimeSync(*this);

    const MeasurementWalk walk{mMasterTimeMeasurement, mMasterDateTimeMeasurement, mDataTimer, *this};
    // The masters are opened first and without a limit, ahead of the measurements that are filled
    // by hand.
    for (ZDataMeasurement* master : walk.Masters()) {
        master->BeginDeferringDataSetEvents();
        master->BeginRecording(runID, runKind, runNumber, state, 0.0, false, kNoStopTime, true);
    }
    for (ZDataMeasurement* measurement : walk.Others(false)) {
        if (measurement->TracksNewRuns()) {
            measurement->BeginDeferringDataSetEvents();
            measurement->BeginRecordingWithoutStream(runID, runKind, runNumber, state);
        }
    }
    if (runKind == kOrdinaryRun) {
        StampRun(runID, {FixedIds::kRecordingStartParameterID, FixedIds::kStartTimeParameterID});
    }
    if (ZDataMeasurement* timer = MeasurementOf(mDataTimer)) {
        timer->BeginDeferringDataSetEvents();
        SetDataTimerStart(false, 0.0);
        timer->BeginRecordingWithoutStream(runID, runKind, runNumber, state);
    }
    FlushDataSetEvents();
    ZData::DataCollectionEventArgs args(state, mCollection.mPreviousState, 0.0, false, runID, false);
    DataCollectionStarted.Raise(*this, args);
}

void ZDataRepository::EndManualCollection()
{
    // No collection kept by hand outlives this call, whatever state it was opened in.
    DropTimeSync();
    CloseRecord(*this, mCollection, [this] {
        // Only sensor measurements sample by hand.
        for (ZDataMeasurement* measurement : CollectDataMeasurements(false)) {
            if (measurement->GetDataSourceType() == DataMeasSourceType::SensorMeasurement) {
                measurement->BeginDeferringDataSetEvents();
                measurement->EndRecordingWithoutLimit();
            }
        }
    });
}

void ZDataRepository::BeginManualSensorRun(const QList<Halyx::ISensor*>& sensors, int32_t runNumber,
                                           const QString& runName)
{
    OpenSensorRun(sensors, runNumber, runName, true);
}

// Uses the ordinary close, because OpenSensorRun creates no substitute time source that would have
// to be dropped.
void ZDataRepository::EndManualSensorRun()
{
    EndCollection();
}

void ZDataRepository::SetManualSamplingTarget(const ZDataToken& token)
{
    SetManualSamplingTargets({token});
}

// Replaces the whole list of targets and raises the change event only when the list really
// differs. CloseRecord empties the list without raising this event.
void ZDataRepository::SetManualSamplingTargets(const std::vector<ZDataToken>& tokens)
{
    const std::vector<ZDataToken>& current = mCollection.mManualSamplingTargets;
    // The form with four iterators also compares lengths, so a shorter list never passes as equal.
    // Order counts: targets A, B replaced by B, A are a change.
    const bool same = std::equal(current.begin(), current.end(), tokens.begin(), tokens.end(),
                                 [](const ZDataToken& a, const ZDataToken& b) {
                                     return a.GetDataSourceID() == b.GetDataSourceID() &&
                                            a.GetPointIndex() == b.GetPointIndex();
                                 });
    if (same) {
        return;
    }
    // This must be a copy, because current refers to the member that the next line overwrites.
    std::vector<ZDataToken> previous = current;
    mCollection.mManualSamplingTargets = tokens;
    const ZData::ManualSamplingTargetsChangedEventArgs args(std::move(previous), tokens);
    ManualSamplingTargetsChanged.Raise(*this, args);
}

// Only stores the value; running measurements are not told. It is read when an armed collection is
// triggered and when EndCollection closes the run.
void ZDataRepository::SetCollectionStopTime(double seconds)
{
    mCollection.mStopTime = seconds;
}

// Attaches the measurements, videos and snapshots of a run to the replay control. A repeated call
// during a replay returns at once, which also keeps the time handler from being added twice.
void ZDataRepository::BeginReplay(int32_t runNumber)
{
    if (mCollection.mMode == kReplayMode) {
        return;
    }
    // The busy flag spans the whole attachment, so each way out below has to clear it again.
    mReplayBusy = true;
    mCollection.mMode = kReplayMode;
    ZData::IDataReplayControl* control = GetReplayControl();
    if (control != nullptr) {
        control->ReplayTimeUpdated.AddHandler(MakeDelegate(this, &ZDataRepository::OnReplayTimeUpdated));
    }
    mCollection.mRunID = RunIdOfNumber(runNumber);
    // For an unknown run number nothing is attached, but the mode and the time handler are already
    // set, so EndReplay is still the call that undoes them.
    if (mCollection.mRunID.isNull()) {
        mReplayBusy = false;
        return;
    }
    const MeasurementWalk walk{mMasterTimeMeasurement, mMasterDateTimeMeasurement, mDataTimer, *this};
    for (ZDataMeasurement* measurement : walk.All()) {
        measurement->AttachReplayControl(mCollection.mRunID, control);
    }
    for (ZVideoDataSource* video : CollectVideoFileSources(false)) {
        video->SelectReplayFileSet(mCollection.mRunID);
    }
    for (ZVideoSnapshotDataSource* snapshots : CollectSnapshotSources()) {
        snapshots->AttachReplayControl(mCollection.mRunID, control);
    }
    mReplayBusy = false;
}

// Undoes BeginReplay: the control is stopped first, then the sources let go of it, and the run id
// is cleared last.
void ZDataRepository::EndReplay()
{
    mReplayBusy = true;
    if (ZData::IDataReplayControl* control = GetReplayControl()) {
        control->Stop();
        // The delegate has to name the same object and method as the one added in BeginReplay to
        // match it.
        control->ReplayTimeUpdated.RemoveHandler(MakeDelegate(this, &ZDataRepository::OnReplayTimeUpdated));
    }
    mCollection.mMode = 0;
    const MeasurementWalk walk{mMasterTimeMeasurement, mMasterDateTimeMeasurement, mDataTimer, *this};
    for (ZDataMeasurement* measurement : walk.All()) {
        measurement->DetachReplayControl();
    }
    // Deleted video sources are included, although BeginReplay selects only the others, so a
    // source deleted during the replay lets go of its file set as well.
    for (ZVideoDataSource* video : CollectVideoFileSources(true)) {
        video->ClearReplayFileSet();
    }
    for (ZVideoSnapshotDataSource* snapshots : CollectSnapshotSources()) {
        snapshots->DetachReplayControl();
    }
    mCollection.mRunID = QUuid();
    mReplayBusy = false;
}

// ---- Trial control ----

void ZDataRepository::UndeleteTrial(const QUuid& trialID)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (trialID.isNull() || parameters == nullptr) {
        return;
    }
    // Restored before the trial number is read, so the lookup below works on a trial that is
    // present again.
    parameters->RestoreTrial(trialID);
    QVariant value;
    int32_t number = 0;
    if (parameters->GetTrialParameterValue(value, trialID, FixedIds::kTrialNumberParameterID) == 0) {
        bool ok = false;
        number = value.toInt(&ok);
        if (!ok) {
            // An unreadable number is reported as 0 and the event is raised all the same; handlers
            // should rely on the trial id.
            number = 0;
        }
    }
    ZData::TrialEventArgs args(trialID, number, 0, false);
    TrialUndeleted.Raise(*this, args);
}

void ZDataRepository::PurgeTrial(const QUuid& trialID)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (trialID.isNull() || parameters == nullptr) {
        return;
    }
    parameters->RemoveTrial(trialID, false);
}

void ZDataRepository::SetCurrentTrial(int32_t trialNumber)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    // A negative number is turned away before the cast, which would make -1 into 4294967295.
    if (parameters == nullptr || trialNumber < 0) {
        return;
    }
    const QUuid id = parameters->GetTrialId(static_cast<uint32_t>(trialNumber));
    // An unknown trial number leaves the current trial as it was and raises no event.
    if (id.isNull()) {
        return;
    }
    mCurrentTrialID = id;
    ZData::TrialEventArgs args(id, trialNumber, 0, false);
    CurrentTrialChanged.Raise(*this, args);
}

// ---- Cross-run measurements, time sources, replay time, transports ----

void ZDataRepository::UpdateCrossRunDataSource(const QUuid& sourceID, const std::vector<int32_t>& runNumbers)
{
    qDebug() << "ZDataRepository::UpdateCrossRunDataSource";
    // The -1 and the last false merely fill the parameters of the one-run form, which are not read
    // when the third argument is false.
    ApplyCrossRunSelection(sourceID, false, runNumbers, -1, false);
}

void ZDataRepository::UpdateCrossRunDataSource(const QUuid& sourceID, int32_t runNumber, bool include)
{
    ApplyCrossRunSelection(sourceID, true, {}, runNumber, include);
}

// Common path of both updates: it creates the cross-run measurements of a source on first use,
// then either replaces their run list or adds or removes a single run. The run list is ignored in
// the one-run form, and the run number and add flag in the other.
void ZDataRepository::ApplyCrossRunSelection(const QUuid& sourceID, bool oneRun,
                                             const std::vector<int32_t>& runNumbers, int32_t runNumber,
                                             bool add)
{
    if (sourceID.isNull()) {
        return;
    }
    if (!HasCrossRunPair(sourceID)) {
        CreateCrossRunMeasurements(sourceID, QStringLiteral("CrossRun"));
    }
    const QVector<int32_t> list(runNumbers.begin(), runNumbers.end());
    // Looked up after the creation step, so newly made measurements receive the selection in the
    // same call.
    for (ZCrossRunMeasurement* measurement : CrossRunMeasurementsOf(sourceID)) {
        // Cross-run measurements of other data groups can share the source; their run selection
        // stays untouched.
        const int32_t group = measurement->GetDataGroup();
        if (group != ZDataMeasurement::kCrossRunDataGroup &&
            group != ZDataMeasurement::kCrossRunDeviationDataGroup) {
            continue;
        }
        if (oneRun) {
            measurement->AddOrRemoveRunNumber(runNumber, add);
        } else {
            measurement->SetRunNumbers(list);
        }
    }
}

bool ZDataRepository::HasCrossRunPair(const QUuid& sourceID) const
{
    // One live cross-run measurement is enough for true; whether both data groups are present is
    // not checked.
    return !sourceID.isNull() && !CrossRunMeasurementsOf(sourceID).isEmpty();
}

QList<ZCrossRunMeasurement*> ZDataRepository::CrossRunMeasurementsOf(const QUuid& sourceID) const
{
    QList<ZCrossRunMeasurement*> found;
    for (ZData::IDataSource* source : mDataSources.OfKind(DataMeasSourceType::CrossRun)) {
        auto* measurement = dynamic_cast<ZCrossRunMeasurement*>(ToSourceObject(source));
        // Deleted measurements do not count, so a source whose cross-run measurements were all
        // deleted gets new ones at its next selection.
        if (measurement != nullptr && !measurement->mDeleted && measurement->GetSourceId() == sourceID) {
            found.append(measurement);
        }
    }
    return found;
}

// The data timer keeps the time sources and chooses the one that paces a replay.
void ZDataRepository::AddTimeSyncListener(ZData::IDataTimeSyncAndControl* source)
{
    // The cast also gives null when no data timer is set, in which case the listener is not
    // registered.
    ZDataTimer* timer = dynamic_cast<ZDataTimer*>(mDataTimer);
    if (timer != nullptr && source != nullptr) {
        timer->AddTimeSync(source);
    }
}

void ZDataRepository::RemoveTimeSyncListener(ZData::IDataTimeSyncAndControl* source)
{
    if (ZDataTimer* timer = dynamic_cast<ZDataTimer*>(mDataTimer)) {
        timer->RemoveTimeSync(source);
    }
}

void ZDataRepository::SetDataTimerStart(bool startFlag, double startTime)
{
    ZDataTimer* timer = dynamic_cast<ZDataTimer*>(mDataTimer);
    if (timer == nullptr) {
        return;
    }
    if (startFlag) {
        // Called just before the timer begins recording. Without a start flag the value is reset
        // instead, so a start time from an earlier run cannot carry over.
        timer->SetStartValueBefore(startTime);
    } else {
        timer->ResetStartValue();
    }
}

void ZDataRepository::SetDataTimerIncludesStopPoint(bool include)
{
    if (ZDataTimer* timer = dynamic_cast<ZDataTimer*>(mDataTimer)) {
        timer->SetIncludeStopPoint(include);
    }
}

// Only the substitute time source of a collection kept by hand is raised.
void ZDataRepository::RaiseReplayTimeUpdated(const ZStoredValue& time)
{
    if (mTimeSync == nullptr) {
        return;
    }
    ZData::ZDataReplayTimeUpdatedEventArgs args(time);
    mTimeSync->TimeUpdated.Raise(*mTimeSync, args);
}

// May be called at any time, since deleting a null pointer does nothing. Setting the member to
// null also makes RaiseReplayTimeUpdated do nothing from then on.
void ZDataRepository::DropTimeSync()
{
    // Unregisters itself from the data timer on the way out.
    delete mTimeSync;
    mTimeSync = nullptr;
}

// Every transport is tried; a refused one leaves its data set as it was.
bool ZDataRepository::DeliverDataTransport(int32_t, ZData::IMultiMeasurementDataTransport* transport)
{
    if (transport == nullptr) {
        return false;
    }
    bool delivered = true;
    for (int32_t i = 0; i < transport->GetTransportCount(); ++i) {
        // Apply stands on the left of && so that it runs even after an earlier failure. With
        // results ok, refused, ok, all three are tried and the method returns false.
        delivered = transport->GetTransport(i)->Apply() == DataErrorCode::NoError && delivered;
    }
    return delivered;
}

// ---- Helpers of the run control ----

QList<Halyx::ISensor*> ZDataRepository::ConnectedSensors()
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr ? root->GetSensors().toList() : QList<Halyx::ISensor*>();
}

// Opens mode 3, always as an ordinary run in state 1, with the given sensors in the run record
// instead of all connected ones. The manual flag changes only how the sensor measurements start:
// without a stream when it is true.
void ZDataRepository::OpenSensorRun(const QList<Halyx::ISensor*>& sensors, int32_t runNumber,
                                    const QString& runName, bool manual)
{
    if (mCollection.mState != 0) {
        return;
    }
    mStorageErrorReported = false;
    const QUuid runID = OpenRecord(*this, mCollection, sensors, kOrdinaryRun, runNumber, runName, 1, 3);
    const MeasurementWalk walk{mMasterTimeMeasurement, mMasterDateTimeMeasurement, mDataTimer, *this};
    for (ZDataMeasurement* master : walk.Masters()) {
        master->BeginDeferringDataSetEvents();
        master->BeginRecording(runID, kOrdinaryRun, runNumber, 1, 0.0, false, 0.0, false);
    }
    // The sensor measurements of the logging sensors, in the order of the sensors.
    for (const Halyx::ISensor* logging : sensors) {
        // The inner loop does not stop at the first match, so several measurements of the same
        // sensor are all opened. Sensors without a measurement are simply passed over.
        for (ZDataMeasurement* measurement : walk.Others(false)) {
            if (measurement->GetDataSourceType() != DataMeasSourceType::SensorMeasurement) {
                continue;
            }
            auto* sensor = dynamic_cast<ZData::ISensorMeasurement*>(measurement->GetDataSourceInterface());
            if (sensor == nullptr || !IsSameSensor(sensor->GetSensor(), logging)) {
                continue;
            }
            measurement->BeginDeferringDataSetEvents();
            if (manual) {
                measurement->BeginRecordingWithoutStream(runID, kOrdinaryRun, runNumber, 1);
            } else {
                measurement->BeginRecording(runID, kOrdinaryRun, runNumber, 1, 0.0, false, 0.0, false);
            }
        }
    }
    // The run began when the first sensor's interface started logging.
    const Halyx::ISensor* first = sensors.isEmpty() ? nullptr : sensors.first();
    // Each link may be missing: an empty list, a null sensor or no interface all lead to 0, and
    // then no start time is stamped here.
    const Halyx::IInterface* owner = first != nullptr ? first->GetInterface() : nullptr;
    const int64_t loggingStart = owner != nullptr ? owner->GetLogStartTime() : 0;
    if (loggingStart > 0) {
        StampRun(runID, {FixedIds::kRecordingStartParameterID, FixedIds::kStartTimeParameterID},
                 QDateTime::fromMSecsSinceEpoch(loggingStart));
    }
    FlushDataSetEvents();
    ZData::DataCollectionEventArgs args(1, mCollection.mPreviousState, 0.0, false, runID, false);
    DataCollectionStarted.Raise(*this, args);
}

// Picks the close that belongs to the way the record was opened. Closing a collection leaves the
// mode as it was, so the mode alone does not show that one is still open; EndCollectionOrReplay
// therefore asks IsCollecting as well.
void ZDataRepository::EndCollectionByMode()
{
    switch (mCollection.mMode) {
    case 1:
        EndCollection();
        break;
    case 2:
        EndManualCollection();
        break;
    case 3:
        EndSensorRun();
        break;
    case kReplayMode:
        EndReplay();
        break;
    default:
        break;
    }
}

void ZDataRepository::EndCollectionOrReplay()
{
    // A replay is no collection, yet its measurements follow the data timer: they let go of it
    // before the sources, the data timer among them, are deleted.
    if (IsCollecting() || mCollection.mMode == kReplayMode) {
        EndCollectionByMode();
    }
}

// Reached only between BeginReplay and EndReplay, which add and remove it as a handler. It passes
// the time on to the masters first and the data timer last.
void ZDataRepository::OnReplayTimeUpdated(ZData::IDataReplayControl&,
                                          ZData::ZDataReplayTimeUpdatedEventArgs& args)
{
    const MeasurementWalk walk{mMasterTimeMeasurement, mMasterDateTimeMeasurement, mDataTimer, *this};
    for (ZDataMeasurement* measurement : walk.All()) {
        measurement->OnReplayTimeUpdated(args.mTime);
    }
}

void ZDataRepository::OnDeferredTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    // Stopped first, so that one start of the timer leads to one pass through here.
    mDeferredTimer.Stop();
    if (mStorageErrorReported) {
        return;
    }
    // Set before the event is raised, so that a handler which brings this timer round again does
    // not cause a second report.
    mStorageErrorReported = true;
    ZData::RepositoryErrorEventArgs args(1);
    RepositoryError.Raise(*this, args);
}
