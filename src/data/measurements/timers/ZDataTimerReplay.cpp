/*
 * Plays a recorded run back by moving the timer's own axis through a range worked out from the
 * run's data and from the attached time syncs. AttachReplayControl has to come first, since
 * playing, seeking and stepping do nothing until the range is known. Playback begins on the
 * timer's own ticks; once the replay time reaches the point where the time syncs start, they are
 * told to play and the chosen master moves the clock through its events. Each value added to the
 * axis in a replay passes through OnValueAdded, which tells listeners and time syncs and handles
 * the end. The flags mReplayActive, mPlaying and mTimeSyncsPlaying tie these paths together.
 */
#include "core/ids/FixedIdentifiers.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"

#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

// The master moves the replay forward in steps of at least this many milliseconds.
constexpr double kMasterStepMs = 50.0;
// Also serves as the slack when a master's time is compared with the replay start.
constexpr double kVolumeTolerance = 2.220446049250313e-16;

// Refuses NaN and infinity as well as zero and negative steps.
bool IsUsableStep(double step)
{
    return std::isfinite(step) && step > 0.0;
}

// A plain number: valid, none of the unusable attribute bits, not NaN.
bool IsPlainNumber(const ZStoredValue& value)
{
    return value.GetState() == ZStoredValue::StateValid &&
           (value.GetAttribute() & ZStoredValue::kUnusableMask) == 0 && !std::isnan(value.GetValue());
}

} // namespace

// ---- Attaching to a replay ----

void ZDataTimer::AttachReplayControl(const QUuid& id, ZData::IDataReplayControl* control)
{
    // A second attach is ignored; the running replay must be detached first.
    if (mInReplay) {
        return;
    }
    // Live samples would otherwise keep moving the axis during the replay.
    DetachFromStream();
    mReplayedDataSetId = id;
    mPendingSeek.Clear();
    // The known range only grows within one replay, so the range of an earlier run must not be
    // left in it.
    mKnownReplayStart.Clear();
    mKnownReplayEnd.Clear();
    // This must precede ComputeReplayRange, which returns at once unless mInReplay is set.
    ZClockTimerBase::AttachReplayControl(id, control);
    ComputeReplayRange();
    mBaselineMs = Now();
    // ComputeReplayRange looks only at the range; the replay also needs a data set to hold its
    // axis. The timer gets its interval here but is started by Play.
    if (!mReplayStart.IsEmpty() && !mReplayEnd.IsEmpty() && mRecordingDataSet != nullptr) {
        mReplayActive = true;
        SubscribeToMaster();
        mPlaying = false;
        mTimer.SetInterval(kReplayIntervalMs);
    } else {
        mReplayActive = false;
    }
}

void ZDataTimer::DetachReplayControl()
{
    if (!mInReplay) {
        return;
    }
    // The time syncs are halted while the replay state is still in place, before the range and
    // flags are cleared.
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        timeSync->Pause();
        timeSync->Stop();
    }
    mTimer.Stop();
    UnsubscribeFromMaster();
    ZClockTimerBase::DetachReplayControl();
    mKnownReplayStart.Clear();
    mKnownReplayEnd.Clear();
    mReplayStart.Clear();
    mReplayEnd.Clear();
    // Speed goes back to normal, exponent 0 being a rate of 1, without a SpeedChanged event.
    // Repeat, mute and volume keep their settings for the next replay.
    mSpeedExponent = 0;
    mRate = 1.0;
    mReplayActive = false;
    mPlaying = false;
    mReplayedDataSetId = QUuid();
}

// Null and repeated entries are ignored. The list does not own its entries and every walk calls
// through them, so a time sync must be removed before it is destroyed.
void ZDataTimer::AddTimeSync(ZData::IDataTimeSyncAndControl* timeSync)
{
    if (timeSync == nullptr ||
        std::find(mTimeSyncs.begin(), mTimeSyncs.end(), timeSync) != mTimeSyncs.end()) {
        return;
    }
    mTimeSyncs.push_back(timeSync);
    ChooseMasterTimeSync();
}

void ZDataTimer::RemoveTimeSync(ZData::IDataTimeSyncAndControl* timeSync)
{
    const auto found = std::find(mTimeSyncs.begin(), mTimeSyncs.end(), timeSync);
    if (found == mTimeSyncs.end()) {
        return;
    }
    // The master that goes is let go of before it leaves the list.
    if (timeSync == mMasterTimeSync) {
        // UnsubscribeFromMaster works through mMasterTimeSync, so the pointer is cleared after it.
        UnsubscribeFromMaster();
        mMasterTimeSync = nullptr;
    }
    mTimeSyncs.erase(found);
    ChooseMasterTimeSync();
}

// ---- The replay range ----

double ZDataTimer::ReplayRatesStep() const
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    QVariant value;
    // A result other than 0 means the run has no such parameter, and the default of 0.1 s is used.
    if (parameters == nullptr ||
        parameters->GetRunParameterValue(value, mReplayedDataSetId, FixedIds::kRatesParameterID) != 0) {
        return kStreamPeriod;
    }
    double smallest = DBL_MAX;
    const QVariantMap rates = value.toMap();
    for (auto it = rates.cbegin(); it != rates.cend(); ++it) {
        bool ok = false;
        const double rate = it.value().toDouble(&ok);
        // A rate of zero or less would give the clock no period.
        if (ok && IsUsableStep(rate) && rate < smallest) {
            smallest = rate;
        }
    }
    return smallest < DBL_MAX ? smallest : kStreamPeriod;
}

// Can be run again whenever the master or its offset changes. It gathers the raw range first, then
// adds the lead and the offset, sets the period, restores the position and rounds the end to whole
// periods.
void ZDataTimer::ComputeReplayRange()
{
    if (!mInReplay) {
        return;
    }
    mTimeSyncOffset = 0.0;
    // Work starts from the known range, which is stored before lead and offset are applied.
    // Otherwise each new pass would push the start further back.
    mReplayStart = mKnownReplayStart;
    mReplayEnd = mKnownReplayEnd;

    ZDataSet* replayed =
        mMasterTimeMeasurement != nullptr ? mMasterTimeMeasurement->GetDataSet(mReplayedDataSetId) : nullptr;
    const bool hasValues = replayed != nullptr && replayed->GetCount() > 0;
    if (hasValues) {
        ZStoredValue first;
        replayed->GetValue(0, first);
        if (!first.IsEmpty()) {
            mReplayStart = first;
            // An earlier start already known for this run is kept, and so is a later end below, so
            // the range does not shrink between passes.
            if (!mKnownReplayStart.IsEmpty() && mKnownReplayStart < mReplayStart) {
                mReplayStart = mKnownReplayStart;
            }
            mKnownReplayStart = mReplayStart;
        }
        ZStoredValue last;
        replayed->GetLastValue(last);
        const double w = last.GetRealOrNaN();
        // The highest speed is chosen so that a long run passes in about a minute: 1920 s is 32
        // minutes, log2 gives 5, and 2 to the power 5 is 32. A run of 600 s gives 3.3, rounded to
        // 3 and raised to the lowest maximum of 4. NaN is handled apart because it cannot be
        // converted to an integer.
        const double exponent = std::log2(w / 60.0);
        mMaxSpeedExponent =
            std::isnan(exponent)
                ? kLowestMaxSpeedExponent
                : static_cast<int32_t>(std::clamp(std::round(exponent), double(kLowestMaxSpeedExponent),
                                                  double(kHighestMaxSpeedExponent)));
        if (!last.IsEmpty()) {
            mReplayEnd = last;
            if (!mKnownReplayEnd.IsEmpty() && mKnownReplayEnd > mReplayEnd) {
                mReplayEnd = mKnownReplayEnd;
            }
            mKnownReplayEnd = mReplayEnd;
        }
    } else if (mMasterTimeSync != nullptr && mKnownReplayStart.IsEmpty()) {
        // Without recorded values the master alone sets the range, from 0 to its duration.
        mReplayStart = 0.0;
        // A duration that is no number gives no end, so the replay stays inactive.
        const double duration = mMasterTimeSync->GetDurationForRun(mReplayedDataSetId);
        mReplayEnd = std::isfinite(duration) ? ZStoredValue(duration) : ZStoredValue();
    }
    if (mReplayStart.IsEmpty() || mReplayEnd.IsEmpty()) {
        return;
    }
    mReplayActive = true;
    double duration = 0.0;
    double step = kStreamPeriod;
    if (mMasterTimeSync != nullptr) {
        const double resolution = mMasterTimeSync->GetResolution();
        // A resolution of zero or less would give the clock no period.
        step = IsUsableStep(resolution) ? resolution : kStreamPeriod;
        mTimeSyncOffset = mMasterTimeSync->GetOffsetForRun(mReplayedDataSetId);
        const double earliest = mMasterTimeSync->GetEarliestTime();
        duration = mMasterTimeSync->GetDurationForRun(mReplayedDataSetId);
        // A master that begins before the data pulls the start back to its own beginning.
        if (mReplayStart > ZStoredValue(earliest)) {
            mReplayStart = earliest;
        }
    } else {
        step = ReplayRatesStep();
    }
    mReplayStep = step;
    // Taken before lead and offset are subtracted, so the reported clock start is the first real
    // time and not the lead-in.
    mClockStart = mReplayStart.GetRealOrNaN();
    // The replay starts one period early, so that without an offset the first period ends on the
    // first value: data from 0 with a step of 0.02 starts at -0.02. The lead is at most 0.1 s and
    // also becomes the clock period.
    const double lead = std::min(step, kStreamPeriod);
    mReplayStart = mReplayStart.GetValue() - lead;

    const double offset = mTimeSyncOffset;
    double end = 0.0;
    // Time syncs start when replay time plus offset reaches zero. An offset of 2 turns a range of
    // -0.1 to 10 into -2.1 to 12. With an offset of -3 and a duration of 20 they run from 3 to 23,
    // so the end must reach 23.
    if (offset > 0.0) {
        mReplayStart = mReplayStart.GetValue() - offset;
        end = mReplayEnd.GetValue() + offset;
    } else {
        end = duration - offset;
    }
    // The end is only ever moved later here. A NaN offset or duration fails the finite test and
    // leaves it alone.
    if (std::isfinite(end) && ZStoredValue(end) > mReplayEnd) {
        mReplayEnd = end;
    }

    // Read before SetPeriod, which may put the data set on new storages; the seek afterwards
    // brings the axis back to the same position.
    const ZStoredValue position = LastAxisValue();
    SetPeriod(lead);
    if (IsPlainNumber(position)) {
        Seek(position.GetValue());
    }
    // The end lies a whole number of periods after the start; the count is taken in double, with
    // the tolerance of the time comparisons, so that 10.02 s at 0.02 s counts 501 periods.
    const double periods = WholePeriods(mReplayEnd.GetValue() - mReplayStart.GetValue(), mPeriod);
    // Uses the period set just above. A range that would be negative shrinks to a single point at
    // the start.
    mReplayEnd = mReplayStart.GetValue() + std::max(periods, 0.0) * mPeriod;

    // A seek past the old end is carried out once the range has grown enough, for example a seek
    // to 30 when the end moves from 20 to 40. It is cleared first so that it runs once.
    if (!mPendingSeek.IsEmpty() && mPendingSeek <= mReplayEnd) {
        const double target = mPendingSeek.GetValue();
        mPendingSeek.Clear();
        Seek(target);
    }
}

// ---- Time syncs ----

void ZDataTimer::ChooseMasterTimeSync()
{
    // Handlers must be removed while the pointer still names the old master.
    UnsubscribeFromMaster();
    mMasterTimeSync = nullptr;
    double bestResolution = DBL_MAX;
    bool preferredFound = false;
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        const double resolution = timeSync->GetResolution();
        const double offset = timeSync->GetOffsetForRun(mReplayedDataSetId);
        // A time sync with an offset of its own (NaN included) is preferred to those without.
        const bool preferred = !(offset == 0.0);
        // The first time sync with an offset displaces any without one, whatever its resolution.
        // With resolutions 0.01 without offset, then 0.04 and 0.03 with offsets, the master is the
        // last: 0.04 displaces 0.01, and 0.03 is finer than 0.04.
        if (preferred && !preferredFound) {
            preferredFound = true;
            mMasterTimeSync = timeSync;
            bestResolution = resolution;
            continue;
        }
        if (preferredFound && !preferred) {
            continue;
        }
        // The finer resolution wins and a tie keeps the earlier one. A time sync with neither an
        // offset nor a positive resolution is not chosen, so there may be no master even when the
        // list is not empty.
        if (resolution > 0.0 && resolution < bestResolution) {
            mMasterTimeSync = timeSync;
            bestResolution = resolution;
        }
    }
    SubscribeToMaster();
    // Step, offset and range all depend on the master.
    if (mInReplay) {
        ComputeReplayRange();
    }
}

void ZDataTimer::SubscribeToMaster()
{
    // Attaching a replay and choosing a master both come here; the flag keeps the handlers from
    // being added twice.
    if (mMasterTimeSync == nullptr || mSubscribedToMaster) {
        return;
    }
    mSubscribedToMaster = true;
    mMasterTimeSync->TimeUpdated.AddHandler(MakeDelegate(this, &ZDataTimer::OnMasterTimeUpdated));
    mMasterTimeSync->PlaybackUpdated.AddHandler(MakeDelegate(this, &ZDataTimer::OnMasterPlaybackUpdated));
    mMasterTimeSync->TimeOffsetChanged.AddHandler(MakeDelegate(this, &ZDataTimer::OnMasterOffsetChanged));
}

void ZDataTimer::UnsubscribeFromMaster()
{
    if (mMasterTimeSync == nullptr || !mSubscribedToMaster) {
        return;
    }
    mSubscribedToMaster = false;
    // Events that died with their time sync have already let go of this subscriber.
    if (HasJoined(&mMasterTimeSync->TimeUpdated)) {
        mMasterTimeSync->TimeUpdated.RemoveHandler(MakeDelegate(this, &ZDataTimer::OnMasterTimeUpdated));
    }
    if (HasJoined(&mMasterTimeSync->PlaybackUpdated)) {
        mMasterTimeSync->PlaybackUpdated.RemoveHandler(
            MakeDelegate(this, &ZDataTimer::OnMasterPlaybackUpdated));
    }
    if (HasJoined(&mMasterTimeSync->TimeOffsetChanged)) {
        mMasterTimeSync->TimeOffsetChanged.RemoveHandler(
            MakeDelegate(this, &ZDataTimer::OnMasterOffsetChanged));
    }
}

void ZDataTimer::PlayTimeSyncs()
{
    // Set before the walk, so a value added while a time sync starts does not make OnValueAdded
    // start them all again.
    mTimeSyncsPlaying = true;
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        timeSync->Play();
    }
}

void ZDataTimer::OnMasterTimeUpdated(ZData::IDataTimeSyncAndControl&,
                                     ZData::ZDataReplayTimeUpdatedEventArgs& args)
{
    if (args.mTime.IsEmpty() || mReplayStart.IsEmpty()) {
        return;
    }
    const double time = args.mTime.GetValue();
    const ZStoredValue last = LastAxisValue();
    // An empty axis counts as 50 ms before zero, so a master time of 0 is already a full step and
    // is accepted.
    const double lastTime = last.IsEmpty() ? -kMasterStepMs / 1000.0 : last.GetValue();
    // After a last value of 1.00, a master time of 1.03 is dropped and 1.05 moves the clock.
    // Rounding to milliseconds keeps a tiny floating-point shortfall from losing the step. Times
    // that go backwards are dropped too.
    if (time - mReplayStart.GetValue() > -kVolumeTolerance &&
        std::round((time - lastTime) * 1000.0) >= kMasterStepMs) {
        MoveClockTo(ZStoredValue(time), true);
    }
}

void ZDataTimer::OnMasterPlaybackUpdated(ZData::IDataTimeSyncAndControl&,
                                         ZData::ZDataReplayTimeUpdatedEventArgs&)
{
    const ZStoredValue last = LastAxisValue();
    // An empty axis counts as not yet at the end, so playback goes on with the timer's own ticks.
    // In the other cases the repeat setting decides whether the replay starts over or nothing
    // happens.
    if (mPlaying && (last.IsEmpty() || last < mReplayEnd)) {
        mTimer.Start();
    } else if (mRepeat) {
        Rewind();
        mTimer.Start();
    }
}

void ZDataTimer::OnMasterOffsetChanged(ZData::IDataTimeSyncAndControl&,
                                       ZData::ZDataReplayTimeOffsetChangedEventArgs& args)
{
    if (!mInReplay) {
        return;
    }
    mTimeSyncOffset = args.mOffset;
    ComputeReplayRange();
}

bool ZDataTimer::QueryMasterTimeSync(int a, int b)
{
    return mMasterTimeSync != nullptr && mMasterTimeSync->Query(a, b);
}

// ---- Playing ----

void ZDataTimer::RaiseReplayTime(const ZStoredValue& time)
{
    // The old state is put back instead of false, because a handler may cause a nested raise, for
    // example by calling Rewind. While the flag is set, Seek does nothing, so a listener that
    // seeks to the time it is told cannot loop.
    const bool wasRaising = mRaisingTimeUpdate;
    mRaisingTimeUpdate = true;
    ZData::ZDataReplayTimeUpdatedEventArgs args(time);
    ReplayTimeUpdated.Raise(*this, args);
    mRaisingTimeUpdate = wasRaising;
}

void ZDataTimer::OnValueAdded(const ZStoredValue& value)
{
    if (!mInReplay) {
        return;
    }
    // Covers a replay that began before the time syncs' own start: with an offset of -3 they are
    // started when the axis reaches 3.
    if (!mTimeSyncsPlaying && mPlaying && value.GetValue() + mTimeSyncOffset >= -kTimeTolerance) {
        PlayTimeSyncs();
        // From now on the master drives the clock.
        if (mMasterTimeSync != nullptr) {
            mTimer.Stop();
        }
    }
    RaiseReplayTime(value);
    // Below the end, the time syncs just follow the new time. The rest of the method deals with
    // reaching the end.
    if (value < mReplayEnd) {
        for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
            timeSync->SetTime(value.GetValue());
        }
        return;
    }
    if (mPlaying && mRepeat) {
        // Rewind clears mTimeSyncsPlaying, so the time syncs start again at their proper time. The
        // timer needs a fresh start because the master's takeover or LimitNextValue may have
        // stopped it.
        Rewind();
        mTimer.Start();
        return;
    }
    // Pause must run while mPlaying is still set, or it would return without raising
    // PlaybackPaused. The time syncs are stopped separately, since the end can also be reached
    // when nothing is playing.
    Pause();
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        timeSync->Stop();
    }
    mPlaying = false;
    mTimeSyncsPlaying = false;
}

void ZDataTimer::Play()
{
    if (!mReplayActive || mPlaying) {
        return;
    }
    double time = GetReplayTime();
    // Playing from the end starts the replay over.
    if (ZStoredValue(time) >= mReplayEnd) {
        Rewind();
        time = GetReplayTime();
    }
    mPlaying = true;
    if (PlaybackStarted.HasHandlers()) {
        PlaybackStarted.Raise(*this);
    }
    // The same test as in OnValueAdded. If the time syncs start later, the timer ticks alone until
    // then.
    if (time + mTimeSyncOffset >= -kTimeTolerance) {
        PlayTimeSyncs();
    }
    mBaselineMs = Now();
    // Once the time syncs run under a master, its time updates move the clock and own ticks would
    // compete with them.
    if (mMasterTimeSync == nullptr || !mTimeSyncsPlaying) {
        mTimer.Start();
    }
}

void ZDataTimer::Pause()
{
    if (!mReplayActive || !mPlaying) {
        return;
    }
    mTimer.Stop();
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        timeSync->Pause();
    }
    mPlaying = false;
    PlaybackPaused.Raise(*this);
}

// Leaves the axis where it is; only Rewind goes back to the start. It also works when the range is
// incomplete, and PlaybackPaused is raised only if the replay was playing.
void ZDataTimer::Stop()
{
    if (!mInReplay) {
        return;
    }
    const bool wasPlaying = mReplayActive && mPlaying;
    mTimer.Stop();
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        timeSync->Stop();
    }
    mPlaying = false;
    mTimeSyncsPlaying = false;
    if (wasPlaying) {
        PlaybackPaused.Raise(*this);
    }
}

void ZDataTimer::Seek(double time)
{
    if (!mReplayActive || mRaisingTimeUpdate || std::isnan(time)) {
        return;
    }
    mTimeSyncsPlaying = false;
    const ZStoredValue target(time);
    // A target past the end is remembered for ComputeReplayRange, while one before the start is
    // dropped.
    if (target > mReplayEnd) {
        mPendingSeek = target;
        return;
    }
    if (target < mReplayStart) {
        return;
    }
    MoveClockTo(target, true);
    if (mTimeSyncs.empty()) {
        return;
    }
    const std::vector<ZData::IDataTimeSyncAndControl*> timeSyncs = TimeSyncs();
    // During playback the time syncs are halted for the jump, given the new time and then played
    // again; a paused replay just gets the new time.
    if (mPlaying) {
        for (ZData::IDataTimeSyncAndControl* timeSync : timeSyncs) {
            timeSync->Pause();
        }
    }
    for (ZData::IDataTimeSyncAndControl* timeSync : timeSyncs) {
        timeSync->SetTime(time);
    }
    if (mPlaying) {
        PlayTimeSyncs();
    }
}

// Gives the replay start for an empty axis, as after Rewind, and NaN when there is no start
// either.
double ZDataTimer::GetReplayTime() const
{
    const ZStoredValue last = LastAxisValue();
    if (last.IsEmpty() || last < mReplayStart) {
        return mReplayStart.GetRealOrNaN();
    }
    return last.GetRealOrNaN();
}

void ZDataTimer::StepForward()
{
    if (!mReplayActive || mPlaying) {
        return;
    }
    const ZStoredValue time(GetReplayTime());
    if (time >= mReplayEnd) {
        return;
    }
    // Moves by the replay step, which can be longer than the clock period: a step of 0.5 s goes
    // with a period of 0.1 s.
    ZStoredValue target = time < mReplayStart ? mReplayStart : ZStoredValue(time.GetValue() + mReplayStep);
    // A step that reaches or passes the end goes through GoToEnd, so the time syncs are stopped as
    // well. From 9.95 with a step of 0.1 and an end of 10, the target becomes 10.
    if (target >= mReplayEnd) {
        GoToEnd();
        target = mReplayEnd;
    }
    MoveClockTo(target, true);
}

void ZDataTimer::StepBackward()
{
    if (!mReplayActive || mPlaying) {
        return;
    }
    const ZStoredValue last = LastAxisValue();
    const ZStoredValue target = last.IsEmpty() ? mReplayStart : ZStoredValue(last.GetValue() - mReplayStep);
    // A step that would land on or before the start becomes a full rewind, which also takes the
    // time syncs back.
    if (target > mReplayStart) {
        MoveClockTo(target, true);
    } else {
        Rewind();
    }
}

void ZDataTimer::Rewind()
{
    if (!mReplayActive) {
        return;
    }
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        timeSync->Rewind();
    }
    if (mRecordingDataSet != nullptr) {
        // Clearing the axis is what makes GetReplayTime return the start, so it must happen before
        // the time is raised below. mPlaying is not touched; a caller that wants to go on playing
        // has to start the timer.
        mRecordingDataSet->ClearData();
    }
    mTimeSyncsPlaying = false;
    mBaselineMs = Now();
    RaiseReplayTime(ZStoredValue(GetReplayTime()));
}

void ZDataTimer::GoToEnd()
{
    if (!mReplayActive) {
        return;
    }
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        timeSync->Stop();
    }
    MoveClockTo(mReplayEnd, true);
}

void ZDataTimer::GetReplayRange(ZStoredValue& start, ZStoredValue& end) const
{
    // In a replay the values may be empty if no range was found; outside one, both are 0.
    if (mInReplay) {
        start = mReplayStart;
        end = mReplayEnd;
        return;
    }
    start = 0.0;
    end = 0.0;
}

// ---- Speed and sound ----

int ZDataTimer::GetSpeedExponentRange(int& minimum, int& maximum) const
{
    // The maximum comes from the length of the run and is at least 4, so the advised speeds reach
    // from a sixteenth to at least sixteen times normal.
    minimum = kMinSpeedExponent;
    maximum = mMaxSpeedExponent;
    return maximum;
}

// The range is advice for the caller: an exponent outside it is taken as it is.
void ZDataTimer::SetSpeedExponent(int exponent)
{
    if (!mInReplay || exponent == mSpeedExponent) {
        return;
    }
    mSpeedExponent = exponent;
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        timeSync->SetSpeedExponent(exponent);
    }
    // Each step of the exponent doubles or halves the rate: 3 gives 8 and -2 gives 0.25.
    mRate = std::ldexp(1.0, exponent);
    SpeedChanged.Raise(*this);
}

void ZDataTimer::SetMuted(bool muted)
{
    // An unchanged setting raises no event. The change is kept outside a replay too, and the event
    // carries volume and mute together.
    if (muted == mMuted) {
        return;
    }
    mMuted = muted;
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        timeSync->SetMuted(muted);
    }
    ZData::ZDataReplayVolumeChangedEventArgs args(mVolume, mMuted);
    VolumeChanged.Raise(*this, args);
}

void ZDataTimer::SetVolume(double volume)
{
    // Written as a negation so that a NaN volume is ignored along with changes too small to
    // matter.
    if (!(std::fabs(volume - mVolume) > kVolumeTolerance)) {
        return;
    }
    mVolume = volume;
    for (ZData::IDataTimeSyncAndControl* timeSync : TimeSyncs()) {
        timeSync->SetVolume(volume);
    }
    ZData::ZDataReplayVolumeChangedEventArgs args(mVolume, mMuted);
    VolumeChanged.Raise(*this, args);
}
