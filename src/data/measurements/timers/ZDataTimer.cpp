/*
 * Keeps the time axis of a recording as a single data set whose values are moved either by the
 * clock's own ticks or by the newest time a sensor stream delivers. A recording starts with the
 * tick settings, then tries to join the fastest usable stream, and only after that starts the base
 * clock, so the base sees the final period. The trigger time, pre-start time and stop time shift
 * and bound the axis, and LimitNextValue applies the bound during recording and replay alike.
 * Ending a recording lets go of the stream and puts the limits back to their defaults.
 */
#include "data/measurements/timers/ZDataTimer.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/ISensorMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"
#include "data/sources/ZDataSummary.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZIntervalCache.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QDomElement>

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kSecondsUnit = 256;
constexpr int32_t kTimeGenericType = 1;
// The summary of connected hardware: sensor nodes, each with its measurements.
constexpr int32_t kSummarySensorNode = 2;
constexpr int32_t kSummarySourceNode = 11;

const QString kDataTimerName = QStringLiteral("!DataTimer!");

// Null entries in the list are passed over, and a sensor without measurements gives false.
bool HasEnabledMeasurement(const Halyx::ISensor& sensor)
{
    const QList<Halyx::IMeasurement*> measurements = sensor.GetMeasurements();
    return std::any_of(measurements.begin(), measurements.end(),
                       [](const Halyx::IMeasurement* m) { return m != nullptr && m->IsEnabled(); });
}

// The hardware measurement of a summary member that can drive the axis: enabled, available, of
// time data, with a stream.
Halyx::IMeasurement* StreamingMeasurementOf(const ZDataSummary& member)
{
    // A member without a source, or with a source of another kind, ends up as a null hardware
    // measurement and is refused by the check below.
    auto* sensorMeasurement = dynamic_cast<ZData::ISensorMeasurement*>(member.GetSource());
    Halyx::IMeasurement* hardware =
        sensorMeasurement != nullptr ? sensorMeasurement->GetHardwareMeasurement() : nullptr;
    if (hardware == nullptr || !hardware->IsEnabled() || !hardware->IsAvailable() ||
        hardware->GetIndependentKind() != 1 || hardware->GetDataStreamProvider() == nullptr) {
        return nullptr;
    }
    return hardware;
}

} // namespace

ZDataTimer::ZDataTimer(const QUuid& euid, ZDataMeasurement* masterTimeMeasurement)
    : ZDataMeasurementBinding(euid), mMasterTimeMeasurement(masterTimeMeasurement)
{
    ApplyGenericTypeAndBaseUnit(kTimeGenericType, kSecondsUnit, true, false, false);
    mMeasurementName = kDataTimerName;
    mLongName = kDataTimerName;
    ZNumberFormatter formatter = ZDataSource::GetNumberFormatter();
    formatter.SetFixedDecimals(3);
    ZDataSource::SetNumberFormatter(formatter);
    mKeepsRecordingDataSet = true;
    // The base version is called by name because no data set exists yet. It has to run before the
    // data set is built, since both interval caches take their spacing from mPeriod.
    ZClockTimerBase::SetPeriod(kStreamPeriod);
    SetVisible(false);
    mDataGroup = kDataTimerGroup;

    ZExperimentUIDManager* ids = ZExperimentUIDManager::GetInstance();
    // Without an ID manager a random ID is used, so the timer can still be built.
    const QUuid id = ids != nullptr ? ids->CreateUID() : QUuid::createUuid();
    auto* dataSet = new ZDataSet(id, kDataTimerGroupNumber, kDataTimerGroup, true, 1,
                                 StorageFactory::CreateIntervalCache(mPeriod),
                                 StorageFactory::CreateIntervalCache(mPeriod), this);
    RegisterDataSet(dataSet);
    mRecordingDataSet = dataSet;
}

// Both subscriptions are dropped before the data sets go, so no stream or master event can reach a
// timer that is half taken down.
ZDataTimer::~ZDataTimer()
{
    mDeferringEvents = false;
    DetachFromStream();
    UnsubscribeFromMaster();
    mMasterTimeMeasurement = nullptr;
    DeleteAllDataSets();
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

void ZDataTimer::RegisterSourceClass()
{
    SourceClassMaker maker;
    // A master that is not a ZDataMeasurement arrives as null. The timer accepts that; a replay
    // then finds no data set of the run to take its range from.
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        return new ZDataTimer(args.mID, dynamic_cast<ZDataMeasurement*>(args.mMaster));
    };
    // The pointer is turned into IDataTimer before it becomes void*, because a class with several
    // bases can have a different address for each. The receiver must cast it back to exactly
    // IDataTimer.
    maker.mHandOut = [](ZDataSource* source) -> void* {
        auto* timer = dynamic_cast<ZDataTimer*>(source);
        return timer != nullptr ? static_cast<ZData::IDataTimer*>(timer) : nullptr;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::DataTimer, std::move(maker));
}

bool ZDataTimer::Save(QDomElement& element)
{
    SavePeriod(element);
    return ZDataSource::Save(element);
}

// The period is read even when the base part fails, and the result speaks for the base part alone.
bool ZDataTimer::Open(const QDomElement& element)
{
    const bool opened = ZDataSource::Open(element);
    OpenPeriod(element);
    return opened;
}

// Reports the clock start while the axis is empty or still lies before it by more than the
// tolerance. In a replay that starts at -0.1 with a clock start of 0, the lead-in is thus reported
// as 0, given a tolerance below 0.1. An imaginary last value is passed on as it is.
ZStoredValue& ZDataTimer::GetCurrentTime(ZStoredValue& out)
{
    const ZStoredValue last = LastAxisValue();
    if (last.IsEmpty() || (!last.IsImaginary() && mClockStart > last.GetValue() + kTimeTolerance)) {
        out = ZStoredValue(mClockStart);
    } else {
        out = last;
    }
    return out;
}

bool ZDataTimer::SetPeriod(double seconds)
{
    if (!ZClockTimerBase::SetPeriod(seconds)) {
        return false;
    }
    ZDataSet* dataSet = mRecordingDataSet;
    // The storages are replaced only when the interval really differs, so setting the same period
    // again leaves the axis values alone. The negated comparison also treats a NaN interval as
    // different.
    if (dataSet != nullptr && !(dataSet->GetIndependentInterval() == seconds)) {
        dataSet->ReplaceLastSegment(StorageFactory::CreateIntervalCache(seconds),
                                    StorageFactory::CreateIntervalCache(seconds));
    }
    return true;
}

void ZDataTimer::GetStartValue(ZStoredValue& out) const
{
    out = mInReplay ? mReplayStart : mStartValue;
}

// Returns true when the value has been cut to the limit. Modes other than the continuous one have
// no limit while recording.
bool ZDataTimer::LimitNextValue(ZStoredValue& value)
{
    if (mPlaying) {
        if (value >= mReplayEnd) {
            mTimer.Stop();
            value = mReplayEnd;
            return true;
        }
        return false;
    }
    if (mRecordingMode == kContinuousMode && value >= ZStoredValue(mStopTime)) {
        // With a stop time of 10 s and a period of 0.05 s the last value is 10 when the stop point
        // is included and 9.95 when it is not.
        value = mIncludeStopPoint ? mStopTime : mStopTime - mPeriod;
        return true;
    }
    return false;
}

// ---- Recording ----

int32_t ZDataTimer::BeginRecording(const QUuid& runId, int32_t groupKind, int32_t, int32_t mode,
                                   double preStartTime, bool flagA, double endLimit, bool flagB)
{
    // The run's ID is only remembered for the axis. The values go to the timer's own data set, and
    // the group number passed in gives way to kDataTimerGroupNumber.
    mAxisRunId = runId;
    DetachFromStream();
    // Own ticks are the starting point; AttachToFastestStream may then change the period and
    // switch the ticks off, so it has to come after these two lines.
    SetPeriod(kOwnTickPeriod);
    mUsesTimer = true;
    if (!mHardwareIndependent && mode != kFastMonitorMode) {
        AttachToFastestStream();
    }
    const int32_t result =
        ZClockTimerBase::BeginRecording(GetDefaultLatestDataSetID(), groupKind, kDataTimerGroupNumber, mode,
                                        preStartTime, flagA, endLimit, flagB);
    mPreStartTime = preStartTime;
    mStopTime = endLimit;
    return result;
}

// Joins no stream and turns the ticks off. DBL_MAX as the end stands for no stop time.
int32_t ZDataTimer::BeginRecordingWithoutStream(const QUuid& runId, int32_t groupKind, int32_t, int32_t mode)
{
    mAxisRunId = runId;
    SetPeriod(kOwnTickPeriod);
    mUsesTimer = false;
    mPreStartTime = 0.0;
    mStopTime = DBL_MAX;
    return ZClockTimerBase::BeginRecording(GetDefaultLatestDataSetID(), groupKind, kDataTimerGroupNumber,
                                           mode, 0.0, false, DBL_MAX, true);
}

void ZDataTimer::SetRecordingDataSet(const QUuid& id, int32_t mode)
{
    mAxisRunId = id;
    ZClockTimerBase::SetRecordingDataSet(id, mode);
    if (mode != kFastMonitorMode) {
        AttachToFastestStream();
    }
    mPreStartTime = 0.0;
    mStopTime = DBL_MAX;
}

void ZDataTimer::SetRecordingMode(double triggerTime, double, int32_t mode, double endLimit)
{
    mRecordingMode = mode;
    if (mRecordingDataSet != nullptr) {
        mRecordingDataSet->ClearData();
        // The trigger becomes time zero. With a trigger at 2.5 s the start value is -2.5, and
        // OnStreamNewData places a sample of stream time 3.0 at 0.5.
        mStartValue = -triggerTime;
        // The axis begins before zero by the pre-start time, for example at -1 for one second, and
        // the clock start is set to match.
        mRecordingDataSet->RestartGeneratedSeries(-mPreStartTime, 0.0, false, true);
        mClockStart = -mPreStartTime;
        mBaselineMs = Now();
    }
    // DBL_MAX means that the caller has no new limit, so the stop time given at the start stays in
    // force.
    if (endLimit != DBL_MAX) {
        mStopTime = endLimit;
    }
}

// After the stream is dropped, late samples can no longer move the finished axis. The two limits
// are reset so that they do not carry over to the next run.
void ZDataTimer::EndRecording(double endLimit)
{
    ZClockTimerBase::EndRecording(endLimit);
    DetachFromStream();
    mStopTime = DBL_MAX;
    mIncludeStopPoint = true;
}

void ZDataTimer::RefreshRunBookkeeping()
{
    // A running clock or a replay still needs the axis, and a null ID means there is nothing to
    // forget.
    if (IsClockRunning() || mInReplay || mAxisRunId.isNull()) {
        return;
    }
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    // Without a parameter manager the run counts as gone.
    if (parameters != nullptr && parameters->HasRun(mAxisRunId)) {
        return;
    }
    mAxisRunId = QUuid();
    RestartClock();
}

// ---- Following a sensor stream ----

void ZDataTimer::AttachToFastestStream()
{
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    // Leaving early here or further down keeps the tick settings the caller has made.
    if (repository == nullptr) {
        return;
    }
    ZDataSummaryDefinition definition;
    definition.AddChild(kSummarySensorNode)->AddChild(kSummarySourceNode);
    ZDataSummary summary;
    repository->ConstructDataSummary(summary, definition, 0, ZDataMeasurement::kOrdinaryDataSets, -1, -1, {});

    const ZDataSummary* bestGroup = nullptr;
    const Halyx::ISensor* best = nullptr;
    for (int32_t i = 0; i < summary.GetChildCount(); ++i) {
        const ZDataSummary* group = summary.GetChild(i);
        const Halyx::ISensor* sensor = group != nullptr ? group->GetSensor() : nullptr;
        if (sensor == nullptr || group->GetChildCount() == 0 || !sensor->IsConnected() ||
            !sensor->IsTurnedOn() || sensor->IsPhotogateTimer()) {
            continue;
        }
        // A sensor of group 22 gives way to any other; otherwise the faster one wins.
        const bool replaces = best == nullptr || (best->IsInGroup22() && !sensor->IsInGroup22()) ||
                              sensor->GetSamplePeriod(true) < best->GetSamplePeriod(true);
        // A sensor that would win but has no enabled measurement is passed over, and the earlier
        // choice stays. On equal periods the sensor found first is kept.
        if (replaces && HasEnabledMeasurement(*sensor)) {
            best = sensor;
            bestGroup = group;
        }
    }
    if (bestGroup == nullptr) {
        return;
    }
    Halyx::IMeasurement* hardware = nullptr;
    // The first suitable measurement of the chosen sensor is taken. If it has none, no other
    // sensor is tried.
    for (int32_t i = 0; i < bestGroup->GetChildCount() && hardware == nullptr; ++i) {
        const ZDataSummary* member = bestGroup->GetChild(i);
        hardware = member != nullptr ? StreamingMeasurementOf(*member) : nullptr;
    }
    if (hardware == nullptr) {
        return;
    }
    auto* event = &hardware->GetDataStreamProvider()->NewDataEvent;
    // A stream that is already followed is not joined again, which would deliver each batch twice.
    if (event != mStreamNewDataEvent) {
        DetachFromStream();
        mStreamNewDataEvent = event;
        mStreamNewDataEvent->AddHandler(MakeDelegate(this, &ZDataTimer::OnStreamNewData));
    }
    const Halyx::ISensor* sensor = hardware->GetSensor() != nullptr ? hardware->GetSensor() : best;
    const double period = sensor->GetSamplePeriod(true);
    // The period is capped at 0.1 s. A sensor sampling every 0.02 s gives that period and drives
    // the axis alone; one sampling every second gives 0.1 s and leaves mUsesTimer as it was, so
    // ticks can fill the gaps.
    SetPeriod(std::min(period, kStreamPeriod));
    if (period <= kStreamPeriod) {
        mUsesTimer = false;
    }
}

void ZDataTimer::DetachFromStream()
{
    if (mStreamNewDataEvent == nullptr) {
        return;
    }
    // An event that died with its hardware measurement has already let go of this subscriber.
    if (HasJoined(mStreamNewDataEvent)) {
        mStreamNewDataEvent->RemoveHandler(MakeDelegate(this, &ZDataTimer::OnStreamNewData));
    }
    mStreamNewDataEvent = nullptr;
}

void ZDataTimer::OnStreamNewData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
{
    if (args.mCount < 1 || args.mPairs == nullptr) {
        return;
    }
    // Each pair starts with its time, so for three pairs the newest time is at index 4. Only this
    // one is needed, because the clock is moved straight to it.
    const double last = args.mPairs[2 * (static_cast<size_t>(args.mCount) - 1)];
    MoveClockTo(ZStoredValue(last + mStartValue.GetValue()), false);
}

// ---- What the repository calls ----

void ZDataTimer::SetIncludeStopPoint(bool include)
{
    if (include == mIncludeStopPoint) {
        return;
    }
    mIncludeStopPoint = include;
    // Switching the stop point on adds the end that LimitNextValue had held back, for example 10
    // after a last value of 9.95. It needs a real stop time and a recording mode other than 0.
    if (include && mStopTime >= 0.0 && mStopTime < DBL_MAX && mRecordingMode != 0) {
        MoveClockTo(ZStoredValue(mStopTime), false);
    }
}

void ZDataTimer::ResetStartValue()
{
    mStartValue = 0.0;
}

// The sign is turned: 2 seconds give a start value of -2, which moves stream times back by two
// seconds.
void ZDataTimer::SetStartValueBefore(double seconds)
{
    mStartValue = -seconds;
}

// A failed read counts as no value, so callers need to check only IsEmpty.
ZStoredValue ZDataTimer::LastAxisValue() const
{
    ZStoredValue last;
    if (mRecordingDataSet == nullptr || mRecordingDataSet->GetCount() == 0 ||
        mRecordingDataSet->GetLastValue(last) != 0) {
        return ZStoredValue();
    }
    return last;
}
