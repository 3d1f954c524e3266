// Starting recording and monitoring: the checks, the transitions that enter them, the start and stop
// conditions, the sampling rates put on the hardware and its start.
#include "experimentcontrol/ZExperimentControl.h"

#include "core/constants/CoreConstants.h"
#include "core/constants/ProcessConstants.h"
#include "core/namespaces/ZNamespaceFactory.h"
#include "core/power/KeepAwake.h"
#include "data/api/IDataReplayControl.h"
#include "data/api/IDataTimer.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "experimentcontrol/ZTriggerManager.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/IMeasurement.h"
#include "data/api/ISensorMeasurement.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"

#include <QDebug>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace ExperimentControls;

namespace {

// The monitor run has this one fixed number instead of an allocated one. EnterMonitoring opens its
// run under it, and EnterRecording deletes that run before it opens its own.
constexpr int32_t kMonitorRunNumber = -4;
// Returned by OpenRecordingRun when a recording without hardware was begun but its run still has
// no row in the repository.
constexpr int32_t kRunCreatedWithoutRow = 21;
// Put into mLastHardwareResult by ApplySamplingRates itself, without asking a sensor. Callers test
// for nonzero, so it counts like a refusal by the hardware.
constexpr int32_t kHardwareBadParameter = 4;
// Given as the stop time when no stop time is known beforehand: the largest double, which no run
// reaches.
constexpr double kNoStopTime = DBL_MAX;
// An absolute difference between two periods in seconds. Neighbouring doubles from 1 s upwards lie
// at least this far apart, so there the test means equality; below 1 s it forgives a rounding
// error in the last digits.
constexpr double kRateTolerance = 2.220446049250313e-16;
// The level kind a start condition's threshold is given to the trigger state with.
constexpr int32_t kLevelKindOfStartCondition = 1;
// What the record target says about the next recording's run.
constexpr int32_t kNewRun = 1;
constexpr int32_t kContinueRun = 3;

// Null when there is no repository, so callers test the result before each use and go on without
// storing.
ZData::IRepositoryRunControl* RunControl()
{
    ZDataRepository* repository = ZDataRepository::GetInstance();
    return repository != nullptr ? repository->GetRunControl() : nullptr;
}

double NaN()
{
    return std::numeric_limits<double>::quiet_NaN();
}

// The duration is taken by value because ConvertTo changes it in place; the caller's own keeps its
// unit.
double SecondsOf(ZDuration duration)
{
    duration.ConvertTo(UnitCode::Seconds);
    return duration.GetValue().GetRealOrNaN();
}

double PeriodOf(const SamplingRate& rate)
{
    return rate.ToSeconds().GetValue().GetRealOrNaN();
}

// An empty value becomes NaN, so that it cannot be mistaken for a real time of 0.
double ValueOf(const ZStoredValue& value)
{
    return value.IsEmpty() ? NaN() : value.GetRealOrNaN();
}

// The pre-data a condition keeps, in seconds; 0 when it keeps none.
double PreDataSeconds(const Conditions::ICondition& condition)
{
    return condition.GetKeepPreData() ? SecondsOf(condition.GetBuffers().first) : 0.0;
}

// The time base's id; null without a repository or time base.
QUuid TimeBaseId()
{
    const ZData::IRepositoryRunControl* runs = RunControl();
    const ZData::IDataTimer* timer = runs != nullptr ? runs->GetDataTimer() : nullptr;
    return timer != nullptr ? timer->GetEUID() : QUuid();
}

// The null test comes first because two null ids compare equal: without a time base, a condition
// that has no data source would otherwise count as one that watches the time.
bool WatchesTimeBase(const Conditions::ICondition& condition)
{
    const QUuid timeBase = TimeBaseId();
    return !timeBase.isNull() && condition.GetDataSourceId() == timeBase;
}

// A sensor takes a rate when it is on and runs at a period at all.
bool AcceptsSamplingRate(const Halyx::ISensor& sensor)
{
    const double period = sensor.GetSamplePeriod(true);
    // The finite test refuses NaN and infinity, the comparison refuses zero and negative periods.
    return sensor.IsActive() && std::isfinite(period) && period > 0.0;
}

} // namespace

// In playback the time is the replay position, in the other modes the data timer's. Without a
// repository, replay control or timer the answer is 0 seconds, not an error.
ZPhysicalQuantity ZExperimentControl::GetExperimentTime() const
{
    ZStoredValue now(0.0);
    if (ZData::IRepositoryRunControl* runs = RunControl()) {
        if (mMode == kModePlayback) {
            if (const ZData::IDataReplayControl* replay = runs->GetReplayControl()) {
                now = ZStoredValue(replay->GetReplayTime());
            }
        } else if (ZData::IDataTimer* timer = runs->GetDataTimer()) {
            timer->GetCurrentTime(now);
        }
    }
    return ZPhysicalQuantity(now, UnitCode::Seconds);
}

// The override lifts both sensor tests but not the mode test. A recording without hardware needs
// no usable sensor, yet it still has to pass CheckSensors here; StartRecording skips this whole
// method for such a recording.
bool ZExperimentControl::CanStartRecording()
{
    if (!CheckSensors(false, false, false) && !mSensorCheckOverride) {
        return false;
    }
    if (!CanChangeMode(kModeRecording)) {
        return false;
    }
    if (GetActiveSettings()->IsRecordingWithoutHardware()) {
        return true;
    }
    return HasUsableSensor() || mSensorCheckOverride;
}

// The same tests as for a recording, except that there is no way round the usable sensor for
// settings without hardware: monitoring needs one unless the override is set.
bool ZExperimentControl::CanStartMonitoring()
{
    if (!CheckSensors(false, false, false) && !mSensorCheckOverride) {
        return false;
    }
    return CanChangeMode(kModeMonitoring) && (HasUsableSensor() || mSensorCheckOverride);
}

// Returns true when the mode changed and there is a current run afterwards. The id is written as
// soon as the mode changed, so it can hold the null id while the result is false; when the mode
// did not change it is left as it was.
bool ZExperimentControl::StartRecording(ZNumberedObjectID& id)
{
    if (!GetActiveSettings()->IsRecordingWithoutHardware() && !CanStartRecording()) {
        return false;
    }
    // Only a start from idle opens a new run: a recording already running, or one waiting for its start
    // condition, keeps the run it records into.
    if (mMode == kModeIdle) {
        // Emptied before the transition so that, outside calibration, a run left from earlier
        // cannot satisfy the test at the end of this method.
        mCurrentRunId = GetNullNumberedObjectID();
        mStartedByCondition = false;
        mRecordTarget = kNewRun;
    }
    const bool changed = SetMode(kModeRecording);
    if (changed) {
        id = GetCurrentRunId();
    }
    return changed && GetCurrentRunId() != GetNullNumberedObjectID();
}

// Continues a live run; the number of a deleted but restorable run is refused, because
// GetRunNumbers leaves released numbers out.
bool ZExperimentControl::ResumeRecording(const ZNumberedObjectID& id)
{
    if (!CanStartRecording()) {
        return false;
    }
    // The id may come from a page: data for a run that is not there would go nowhere.
    if (!GetRunNumbers().contains(id.GetNumber())) {
        ReportError(kEcItemDoesNotExist, __FILE__, __LINE__);
        return false;
    }
    mStartedByCondition = false;
    // These two belong together: with this target EnterRecording allocates no number and records
    // into mCurrentRunId, so the id has to be in place before SetMode. It is assigned directly and
    // raises no CurrentRunChanged.
    mRecordTarget = kContinueRun;
    mCurrentRunId = id;
    mActiveManualTargets.clear();
    return SetMode(kModeRecording);
}

bool ZExperimentControl::StartMonitoring()
{
    if (!CanStartMonitoring()) {
        return false;
    }
    mStartedByCondition = false;
    return SetMode(kModeMonitoring);
}

// Enters a recording in a fixed order: copy the settings, join the conditions, set the sampling
// rates, open the run, announce it, start the hardware, and last give out the new mode. Each
// failure returns before that last step, so newMode stays idle. The new mode is waiting instead of
// recording when a start condition still has to fire.
int32_t ZExperimentControl::EnterRecording(int32_t& newMode)
{
    // The mode stays idle until the end: a failure's acquisition stop must not take it for a recording.
    newMode = kModeIdle;
    // A page without settings records with the default settings; nothing is added for it.
    ZExperimentSettings* active = GetActiveSettings();
    // Conditions, rates and recording mode are read from this copy while the recording is opened.
    // The page's own settings are asked here just for whether there is hardware.
    RecordingSettings().CopyFrom(*active);
    // A recording asked for without a target (SetMode directly) still gets a run of its own.
    if (mRecordTarget != kContinueRun) {
        mRecordTarget = kNewRun;
    }
    // A non-empty harvest list takes another path: no conditions, no rates and no hardware start.
    // The run is begun for the listed sensors, StartHarvesting follows, and the result is kEcOk
    // with the mode still idle.
    const bool harvest = !mHarvestList.isEmpty();
    if (!harvest) {
        // A failure can come after the start condition's handler was joined, as the stop condition
        // is checked second. That is why even this early exit goes through StopAcquisition.
        const int32_t prepared = PrepareRecordingConditions();
        if (prepared != kEcOk) {
            StopAcquisition();
            return prepared;
        }
        mLastHardwareResult = ApplySamplingRates(1);
        // Raised before a run exists, and also when a sensor refused its rate, since the result is
        // tested afterwards. A handler must not take it as proof that the recording will start.
        RecordingAboutToStart.Raise(*this, ZEventArgs());
        if (mLastHardwareResult != 0) {
            StopAcquisition();
            return kEcHardwareError;
        }
    }
    ZData::IRepositoryRunControl* runs = RunControl();
    if (runs != nullptr) {
        runs->DeleteRunByNumber(kMonitorRunNumber, true, 0);
    }
    const bool newRun = mRecordTarget == kNewRun;
    // Allocating takes the number at once, before the repository knows the run, so each failure
    // from here on has to give a new number back.
    const ZNumberedObjectID run = newRun ? AllocateRunId() : mCurrentRunId;
    int32_t mode = kModeRecording;
    if (harvest) {
        if (runs != nullptr) {
            const QString name = Namespaces::ZNamespaceFactory::GetInstance()->GetDefaultName(run);
            runs->BeginSensorRun(QList<Halyx::ISensor*>(mHarvestList.begin(), mHarvestList.end()),
                                 run.GetNumber(), name);
        }
    } else {
        // May change mode to kModeWaiting; it leaves it at kModeRecording otherwise.
        const int32_t opened = OpenRecordingRun(*active, run, mode);
        if (opened != kEcOk) {
            // No run was announced for the number: it goes back unseen, not as a run without data.
            if (newRun) {
                ZNumberedObjectID(run).Release(false);
            }
            return opened;
        }
    }
    if (newRun) {
        RaiseRunEvent(RunCreated, run.GetNumber());
        // A resumed run needs no such call, since ResumeRecording has already made it the current
        // one.
        SetCurrentRun(run);
    } else {
        RaiseRunEvent(RunResumed, run.GetNumber());
    }
    if (harvest) {
        StartHarvesting();
        return kEcOk;
    }
    // The run is open by now, so the first values sampled have a run to go to. A recording without
    // hardware does not reach StartHardware, as the test before it ends the expression.
    if (!active->IsRecordingWithoutHardware() && StartHardware() != 0) {
        StopAcquisition();
        // A resumed run keeps what it held; only a run this start opened goes again.
        if (newRun) {
            DeleteRun(run, false, 4, QUuid());
        }
        return kEcHardwareError;
    }
    newMode = mode;
    SetSystemKeepAwake(kKeepAwakeSystem);
    return kEcOk;
}

// Creates the settings copy on first use and keeps it for later recordings.
// PrepareRecordingConditions and OpenRecordingRun use mRecordingSettings without a null test, so
// this has to be called before them.
ZExperimentSettings& ZExperimentControl::RecordingSettings()
{
    if (mRecordingSettings == nullptr) {
        mRecordingSettings = new ZExperimentSettings();
    }
    return *mRecordingSettings;
}

// Checks the conditions and joins their handlers but arms nothing: arming waits until the run is
// open. The joined flags tell DisarmRecordingConditions what to take off again. Manual recordings
// join neither condition, and a hardware-triggered one leaves before both, so its stop condition
// gets no handler either.
int32_t ZExperimentControl::PrepareRecordingConditions()
{
    ZStartCondition* start = mRecordingSettings->GetStartCondition();
    ZStopCondition* stop = mRecordingSettings->GetStopCondition();
    // The hardware watches the start itself; it is handed over when the run opens.
    if (start->GetUseHardwareTriggering()) {
        return kEcOk;
    }
    const bool manual = mRecordingSettings->GetRecordingMode() == ZExperimentSettings::Manual;
    if (start->IsActive() && !manual) {
        if (!start->IsValid()) {
            return kEcBadStartCondition;
        }
        start->Triggered.AddHandler(MakeDelegate(this, &ZExperimentControl::OnStartConditionTriggered));
        mStartConditionJoined = true;
    }
    if (stop->IsActive() && !manual) {
        if (!stop->IsValid()) {
            return kEcBadStopCondition;
        }
        stop->Triggered.AddHandler(MakeDelegate(this, &ZExperimentControl::OnStopConditionTriggered));
        mStopConditionJoined = true;
    }
    return kEcOk;
}

// Opens the run in one of several ways. A software start condition in continuous mode opens it
// waiting and returns; a continued run is picked up again and returns. Hardware-triggered and
// plain runs go on to the common part below, where a recording without hardware is opened
// manually. A result other than kEcOk makes EnterRecording release a newly allocated number.
int32_t ZExperimentControl::OpenRecordingRun(ZExperimentSettings& active, const ZNumberedObjectID& run,
                                             int32_t& mode)
{
    ZData::IRepositoryRunControl* runs = RunControl();
    ZStartCondition* start = mRecordingSettings->GetStartCondition();
    ZStopCondition* stop = mRecordingSettings->GetStopCondition();
    const int32_t recordingMode = mRecordingSettings->GetRecordingMode();
    const QString name = Namespaces::ZNamespaceFactory::GetInstance()->GetDefaultName(run);
    const bool hardwareTriggered = start->GetUseHardwareTriggering();
    double stopTime = kNoStopTime;
    ReleaseHardwareTrigger();
    if (hardwareTriggered) {
        // A stop time is handed over just for a hardware-triggered run whose stop condition
        // watches the time base: a threshold of 30 gives 30. In the other cases it stays at
        // kNoStopTime, and a software stop condition ends the run through its event.
        if (stop->IsActive() && WatchesTimeBase(*stop)) {
            stopTime = stop->GetThreshold().GetValue().GetRealOrNaN();
        }
        ArmHardwareTrigger(*start, *stop);
    } else if (start->IsActive() && recordingMode == ZExperimentSettings::Continuous) {
        // Sampling starts now; the run keeps data once the start condition fires.
        mode = kModeWaiting;
        const bool atTime = WatchesTimeBase(*start);
        // The meaning depends on atTime. A start at time 5 passes 5 with true; a start on a sensor
        // value with 2 s of pre-data passes 2 with false, and 0 if it keeps none.
        const double startValue =
            atTime ? start->GetThreshold().GetValue().GetRealOrNaN() : PreDataSeconds(*start);
        if (runs != nullptr) {
            runs->BeginCollection(mExperimentKind, run.GetNumber(), name, ZExperimentSettings::PreStart,
                                  startValue, atTime, stopTime);
        }
        // Armed once the run is open: its test bundle watches the run's data from the first value.
        start->Arm();
        return kEcOk;
    } else if (mRecordTarget == kContinueRun) {
        if (runs != nullptr) {
            runs->ContinueRun(run.GetNumber());
        }
        return kEcOk;
    }
    if (active.IsRecordingWithoutHardware()) {
        if (runs != nullptr) {
            runs->BeginManualCollection(1, run.GetNumber(), name, recordingMode);
        }
        // The row is the proof that the run was really created. Without a repository there is
        // none, so such a recording fails here instead of running without storage.
        if (GetRunRowUuid(run).isNull()) {
            StopAcquisition();
            return kRunCreatedWithoutRow;
        }
        return kEcOk;
    }
    if (runs != nullptr) {
        runs->BeginCollection(mExperimentKind, run.GetNumber(), name, recordingMode, 0.0, false, stopTime);
    }
    if (!hardwareTriggered && stop->IsActive()) {
        // Armed after BeginCollection, so it tests this run's data. A run that waits for its start
        // condition has returned before this; its stop is armed by OnStartConditionTriggered.
        stop->Arm();
    }
    return kEcOk;
}

// Changes the mode and nothing else: the run was opened and sampling started when the wait began,
// and repeating either would break into a capture that is under way.
int32_t ZExperimentControl::StartRecordingAfterCondition(int32_t& newMode)
{
    newMode = kModeRecording;
    return kEcOk;
}

// Opens the monitor run and starts the hardware. Start and stop conditions play no part, and no
// run number is allocated. As in EnterRecording, the mode is given out last, so a failed start
// leaves it idle.
int32_t ZExperimentControl::EnterMonitoring(int32_t& newMode)
{
    newMode = kModeIdle;
    RecordingSettings().CopyFrom(*GetActiveSettings());
    mLastHardwareResult = ApplySamplingRates(3);
    if (ZData::IRepositoryRunControl* runs = RunControl()) {
        // The number is used again for each monitoring, so the earlier monitor run has to go
        // before a new one is opened under it. Here it is deleted for good, while EnterRecording
        // deletes it restorably.
        runs->DeleteRunByNumber(kMonitorRunNumber, false, 0);
        runs->BeginCollection(mExperimentKind, kMonitorRunNumber, mMonitorRunName,
                              ZExperimentSettings::FastMonitor, 0.0, false, kNoStopTime);
    }
    const ZNumberedObjectID monitorRun(NamespaceKind::Run, kMonitorRunNumber);
    RaiseRunEvent(RunCreated, kMonitorRunNumber);
    // SetCurrentRun accepts this number although no such run is among the live ones, because
    // CanBeCurrent makes an exception for it.
    SetCurrentRun(monitorRun);
    mLastHardwareResult = StartHardware();
    if (mLastHardwareResult != 0) {
        StopAcquisition();
        return kEcHardwareError;
    }
    newMode = kModeMonitoring;
    // Monitoring keeps the display awake as well, while a recording keeps just the system awake.
    SetSystemKeepAwake(kKeepAwakeSystemAndDisplay);
    return kEcOk;
}

// Turns a waiting run into a recording one. The handler removes itself first, so one wait is ended
// by one trigger. The run is then told its start time and pre-data, the mode changes, and the stop
// condition is armed last.
void ZExperimentControl::OnStartConditionTriggered(Conditions::ICondition&,
                                                   Conditions::ZConditionTriggeredEventArgs& args)
{
    ZStartCondition* start = mRecordingSettings->GetStartCondition();
    start->Triggered.RemoveHandler(MakeDelegate(this, &ZExperimentControl::OnStartConditionTriggered));
    mStartConditionJoined = false;
    const double preData = PreDataSeconds(*start);
    // A copy, so that the offset does not alter the trigger time. A trigger at 12.0 with an offset
    // of 0.5 starts the run at 12.5, while the stop condition below is still armed from 12.0.
    ZStoredValue startTime = args.mTime;
    startTime.AddAssign(start->GetOffset().GetValue());
    if (ZData::IRepositoryRunControl* runs = RunControl()) {
        runs->TriggerCollection(ValueOf(startTime), preData, false);
    }
    // Set by the condition and hardware trigger handlers before they change the mode. An explicit
    // start from idle, a resume and a monitoring start clear it.
    mStartedByCondition = true;
    SetMode(kModeRecording);
    // The block that fired the start may already hold the stop value: what it stored after the trigger
    // is tested too, once the recording runs, so that the stop can end it.
    ZStopCondition* stop = mRecordingSettings->GetStopCondition();
    // The mode is tested again because SetMode may not have led to a recording; the stop must not
    // be armed then.
    if (stop->IsActive() && GetMode() == kModeRecording) {
        stop->ArmAfter(args.mTime.GetRealOrNaN());
    }
}

// The run is given the time at which the condition was met before Stop ends it, because this
// handler runs later than the value that fired it.
void ZExperimentControl::OnStopConditionTriggered(Conditions::ICondition&,
                                                  Conditions::ZConditionTriggeredEventArgs& args)
{
    mStartedByCondition = true;
    if (ZData::IRepositoryRunControl* runs = RunControl()) {
        runs->SetCollectionStopTime(args.mTime.GetRealOrNaN());
    }
    Stop();
}

void ZExperimentControl::ReleaseHardwareTrigger()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::IFrameMode* trigger = root != nullptr ? root->GetTriggerState() : nullptr;
    // A trigger left by an earlier hardware-triggered capture or by remote logging would have the
    // interfaces wait for it in this run too.
    if (trigger != nullptr && trigger->IsHardwareTriggerEnabled()) {
        trigger->SetTriggerMeasurement(nullptr);
        trigger->SetTriggerMode(0);
    }
}

// Hands the start condition to the hardware. All lookups come first: without a trigger state, a
// known data source or a hardware measurement behind it, the method returns before it has changed
// the trigger or joined the event.
void ZExperimentControl::ArmHardwareTrigger(const Conditions::ICondition& start,
                                            const Conditions::ICondition& stop)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::IFrameMode* trigger = root != nullptr ? root->GetTriggerState() : nullptr;
    if (trigger == nullptr) {
        return;
    }
    ZDataRepository* repository = ZDataRepository::GetInstance();
    ZData::ISensorMeasurement* source =
        repository != nullptr ? repository->GetSensorMeasurement(start.GetDataSourceId()) : nullptr;
    Halyx::IMeasurement* measurement = source != nullptr ? source->GetHardwareMeasurement() : nullptr;
    if (measurement == nullptr) {
        return;
    }
    trigger->SetHardwareTriggerEnabled(true);
    trigger->SetTriggerOption(kLevelKindOfStartCondition);
    trigger->SetTriggerMeasurement(measurement);
    trigger->SetTriggerLevel(start.GetThreshold().GetValue().GetRealOrNaN());
    trigger->SetTriggerMode(start.GetBehavior());
    // Without pre-data none is held, whatever an earlier capture left.
    trigger->SetPreTriggerTime(PreDataSeconds(start));
    // An active stop condition's threshold becomes the time kept after the trigger, so a threshold
    // of 30 sets 30. Without one the fixed 10000.0 is set, so that no value from an earlier
    // capture remains.
    trigger->SetPostTriggerTime(stop.IsActive() ? stop.GetThreshold().GetValue().GetRealOrNaN() : 10000.0);
    root->TriggerFrameComplete.AddHandler(
        MakeDelegate(this, &ZExperimentControl::OnHardwareTriggerCompleted));
    mHardwareTriggerJoined = true;
}

// Ends the recording once the hardware has its capture. A completion that arrives while hardware
// triggering is off is ignored and leaves the handler joined.
void ZExperimentControl::OnHardwareTriggerCompleted(int)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::IFrameMode* trigger = root != nullptr ? root->GetTriggerState() : nullptr;
    if (trigger == nullptr || !trigger->IsHardwareTriggerEnabled()) {
        return;
    }
    root->TriggerFrameComplete.RemoveHandler(
        MakeDelegate(this, &ZExperimentControl::OnHardwareTriggerCompleted));
    mHardwareTriggerJoined = false;
    mStartedByCondition = true;
    Stop();
}

// Takes off what the joined flags say was joined, then disarms both conditions. It can be called
// repeatedly, and before the first recording, when there are no settings yet. The hardware trigger
// is handled before that null test because its handler hangs on the hardware root, not on the
// settings.
void ZExperimentControl::DisarmRecordingConditions()
{
    if (mHardwareTriggerJoined) {
        if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
            root->TriggerFrameComplete.RemoveHandler(
                MakeDelegate(this, &ZExperimentControl::OnHardwareTriggerCompleted));
        }
        mHardwareTriggerJoined = false;
    }
    if (mRecordingSettings == nullptr) {
        return;
    }
    ZStartCondition* start = mRecordingSettings->GetStartCondition();
    ZStopCondition* stop = mRecordingSettings->GetStopCondition();
    if (mStartConditionJoined) {
        start->Triggered.RemoveHandler(MakeDelegate(this, &ZExperimentControl::OnStartConditionTriggered));
        mStartConditionJoined = false;
    }
    if (mStopConditionJoined) {
        stop->Triggered.RemoveHandler(MakeDelegate(this, &ZExperimentControl::OnStopConditionTriggered));
        mStopConditionJoined = false;
    }
    start->Disarm();
    stop->Disarm();
}

// Gives each connected, active sensor its period and stops at the first failure; sensors before
// that one keep their new period. Purpose 3 is monitoring, and EnterRecording passes 1. Without a
// hardware root the result is 0, which counts as success.
int32_t ZExperimentControl::ApplySamplingRates(int32_t purpose)
{
    mLastHardwareResult = 0;
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr || mRecordingSettings == nullptr) {
        return mLastHardwareResult;
    }
    const ZExperimentSettings& settings = *mRecordingSettings;
    const SensorSettingsCollection& perSensor = settings.GetSensorSettings();
    for (Halyx::ISensor* sensor : root->GetConnectedSensors()) {
        if (sensor == nullptr || !AcceptsSamplingRate(*sensor)) {
            continue;
        }
        const ZSensorSettings* own = perSensor.value(sensor->GetEUID(), nullptr);
        SamplingRate rate = settings.GetCommonRate();
        if (purpose == 3) {
            const SamplingRate& standard = GetDefaultSamplingRate();
            rate = own != nullptr ? own->GetSamplingRate() : standard;
            // In monitoring, an own rate equal to the default counts as not chosen. With a default
            // period of 0.1 s and a common one of 0.05 s, a sensor set to 0.1 gets 0.05, one set
            // to 0.02 keeps 0.02, and one without settings gets 0.05. A NaN period fails this
            // comparison and is caught below.
            if (std::fabs(PeriodOf(rate) - PeriodOf(standard)) < kRateTolerance) {
                rate = settings.GetCommonRate();
            }
        } else if (!settings.GetUseCommonRate()) {
            if (own != nullptr) {
                rate = own->GetSamplingRate();
            } else if (IsCalibrating() && !perSensor.isEmpty()) {
                rate = perSensor.first()->GetSamplingRate();
            }
        }
        const double period = PeriodOf(rate);
        // A rate that is no period never reaches a sensor.
        if (!std::isfinite(period) || period <= 0.0) {
            qWarning().noquote() << QStringLiteral("ExperimentControl: rate %1 for sensor %2 is no period")
                                        .arg(rate.ToText(), sensor->GetName());
            mLastHardwareResult = kHardwareBadParameter;
            break;
        }
        mLastHardwareResult = sensor->SetSamplePeriod(period);
        if (mLastHardwareResult != 0) {
            break;
        }
    }
    return mLastHardwareResult;
}

// No hardware root counts as success, with a result of 0. The measurement option is set before
// sampling begins.
int32_t ZExperimentControl::StartHardware()
{
    mLastHardwareResult = 0;
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return mLastHardwareResult;
    }
    root->SetMeasurementOption(false);
    mLastHardwareResult = root->StartSampling(false);
    return mLastHardwareResult;
}

bool ZExperimentControl::HasInterfaceSensors() const
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr && !root->GetConnectedSensors().isEmpty();
}

bool ZExperimentControl::HasExtraSensors() const
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr && !root->GetEmptyListB().isEmpty();
}

bool ZExperimentControl::HasFlaggedInterface() const
{
    for (const bool flagged : mInterfaceConnected) {
        if (flagged) {
            return true;
        }
    }
    return false;
}

bool ZExperimentControl::HasSensors() const
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr && !root->GetSensors().isEmpty();
}

// The map's value tells whether a trigger is deleted but restorable: false is live, true is
// deleted. The trigger is entered before it is linked, because OnLinkedTriggerChanged ignores
// those that are not in the map.
int32_t ZExperimentControl::CreateTrigger(ZTriggerManager*& trigger, int32_t kind)
{
    trigger = new ZTriggerManager(kind);
    mTriggers.insert(trigger, false);
    LinkTrigger(*trigger, true);
    return kEcOk;
}

// Unlinks first, while the trigger can still be asked for its settings id. A restorable deletion
// keeps the entry marked true for RestoreTrigger; a final one removes it. An unknown or already
// deleted trigger is refused without being touched.
int32_t ZExperimentControl::DeleteTrigger(ZTriggerManager* trigger, bool restorable)
{
    const auto found = mTriggers.find(trigger);
    if (found == mTriggers.end() || found.value()) {
        return kEcInvalidParameterValue;
    }
    LinkTrigger(*trigger, false);
    if (!ZTriggerManager::Release(trigger, restorable)) {
        return kEcInvalidParameterValue;
    }
    if (restorable) {
        found.value() = true;
    } else {
        mTriggers.erase(found);
    }
    return kEcOk;
}

int32_t ZExperimentControl::RestoreTrigger(ZTriggerManager* trigger)
{
    const auto found = mTriggers.find(trigger);
    // The order matters: the pointer is looked up before it is used, and Restore is tried just for
    // an entry that is marked as deleted.
    if (found == mTriggers.end() || !found.value() || ZTriggerManager::Restore(trigger) != kEcOk) {
        return kEcTriggerDoesNotExist;
    }
    found.value() = false;
    LinkTrigger(*trigger, true);
    return kEcOk;
}

QSet<ZTriggerManager*> ZExperimentControl::GetTriggers(int32_t settingsId) const
{
    return ZTriggerManager::GetManagersForSettings(settingsId);
}

// Joins or leaves the trigger's Changed event and tells the settings that their triggers changed,
// in both directions. A trigger whose settings cannot be found is left unlinked without an error.
void ZExperimentControl::LinkTrigger(ZTriggerManager& trigger, bool join)
{
    ZExperimentSettings* settings = FindSettings(static_cast<uint32_t>(trigger.GetSettingsId()));
    if (settings == nullptr) {
        return;
    }
    const auto handler = MakeDelegate(this, &ZExperimentControl::OnLinkedTriggerChanged);
    // Joining twice adds nothing.
    trigger.Changed.RemoveHandler(handler);
    if (join) {
        trigger.Changed.AddHandler(handler);
    }
    ZExperimentSettings::SettingsArgs args(settings->GetId());
    settings->TriggersChanged.Raise(*settings, args);
}

void ZExperimentControl::OnLinkedTriggerChanged(Conditions::ICondition& condition,
                                                Conditions::ZConditionEventArgs&)
{
    // The event hands over the base type. The cast holds because LinkTrigger joins this handler to
    // trigger managers and nothing else; the map test then drops those that are no longer kept.
    auto* trigger = static_cast<ZTriggerManager*>(&condition);
    if (!mTriggers.contains(trigger)) {
        return;
    }
    if (ZExperimentSettings* settings = FindSettings(static_cast<uint32_t>(trigger->GetSettingsId()))) {
        ZExperimentSettings::SettingsArgs args(settings->GetId());
        settings->TriggersChanged.Raise(*settings, args);
    }
}
