// Playback of recorded runs: entering and leaving mode 3, the replay control's operations and its
// notifications turned into the control's PlaybackStateChanged.
#include "experimentcontrol/ZExperimentControl.h"

#include "core/power/KeepAwake.h"
#include "data/api/IDataReplayControl.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/PlaybackEventArgs.h"

#include <cmath>
#include <limits>

using namespace ExperimentControls;

namespace {

constexpr int32_t kLowestSpeedExponent = -4;
constexpr double kPositionTolerance = 2.220446049250313e-16;

ZData::IRepositoryRunControl* RunControl()
{
    ZDataRepository* repository = ZDataRepository::GetInstance();
    return repository != nullptr ? repository->GetRunControl() : nullptr;
}

// Null when the repository, its run control or the replay control is missing, so each caller
// checks the result. It is looked up anew on each call, never cached.
ZData::IDataReplayControl* Replay()
{
    const ZData::IRepositoryRunControl* runs = RunControl();
    return runs != nullptr ? runs->GetReplayControl() : nullptr;
}

// A ready replay control: one with a run loaded.
ZData::IDataReplayControl* ReadyReplay()
{
    ZData::IDataReplayControl* replay = Replay();
    return replay != nullptr && replay->IsInReplay() ? replay : nullptr;
}

// From 1.0 upwards neighbouring doubles lie at least this tolerance apart, so there only identical
// values match. A NaN on either side matches nothing.
bool SamePosition(double a, double b)
{
    return std::fabs(a - b) < kPositionTolerance;
}

} // namespace

// newMode stays kModeIdle unless the end is reached. The check is made on mCurrentRunId, while the
// run replayed is the one the settings name.
int32_t ZExperimentControl::EnterPlayback(int32_t& newMode)
{
    newMode = kModeIdle;
    if (mCurrentRunId.GetNumber() == GetNullNumberedObjectID().GetNumber()) {
        ReportError(kEcNoCurrentRun, __FILE__, __LINE__);
        return kEcNoCurrentRun;
    }
    // A page without settings replays what the default settings name; nothing is added for it.
    ZExperimentSettings* settings = GetActiveSettings();
    const int32_t run = settings->GetPlaybackRunId().GetNumber();
    if (ZData::IRepositoryRunControl* runs = RunControl()) {
        runs->BeginReplay(run);
    }
    // Has to follow BeginReplay: SetPlaybackSpeed is ignored and GetPlaybackRange gives 0 to 0
    // until the replay control reports a loaded run.
    SetPlaybackSpeed(settings->GetSettingsPlaybackSpeed());
    SeekToStoredPosition(*settings, run);
    newMode = kModePlayback;
    SetSystemKeepAwake(kKeepAwakeSystemAndDisplay);
    return kEcOk;
}

// Positive infinity means that no position is stored; the replay then begins at the start of its
// range. For example, run 0 yields infinity, GetPlaybackRange overwrites position with the start,
// and end is thrown away. A stored 12.5 is sought as it is.
void ZExperimentControl::SeekToStoredPosition(ZExperimentSettings& settings, int32_t run)
{
    ZData::IDataReplayControl* replay = Replay();
    if (replay == nullptr) {
        return;
    }
    // Only positive ids are looked up, since the cast would turn -1 into 4294967295.
    double position = run > 0 ? settings.GetStoredPlaybackPosition(static_cast<uint32_t>(run))
                              : std::numeric_limits<double>::infinity();
    if (std::isinf(position) && position > 0) {
        double end = 0.0;
        GetPlaybackRange(position, end);
    }
    replay->Seek(position);
}

// The handlers are joined before the mode changes, so what the replay control announces while
// playback is being entered already reaches PlaybackStateChanged.
bool ZExperimentControl::StartPlayback()
{
    if (ZData::IDataReplayControl* replay = Replay()) {
        JoinReplay(*replay);
    }
    return SetMode(kModePlayback);
}

// The reverse of StartPlayback: the mode is left while the handlers are still joined, so
// notifications raised on the way out are passed on.
void ZExperimentControl::StopPlayback()
{
    SetMode(kModeIdle);
    LeaveReplay();
}

// Joining the same control again changes nothing, which keeps each handler added once. A different
// control is left first, so at most one is joined at a time.
void ZExperimentControl::JoinReplay(ZData::IDataReplayControl& replay)
{
    if (mJoinedReplay == &replay) {
        return;
    }
    LeaveReplay();
    replay.PlaybackStarted.AddHandler(MakeDelegate(this, &ZExperimentControl::OnReplayStarted));
    replay.PlaybackPaused.AddHandler(MakeDelegate(this, &ZExperimentControl::OnReplayPaused));
    replay.ReplayTimeUpdated.AddHandler(MakeDelegate(this, &ZExperimentControl::OnReplayTimeUpdated));
    replay.SpeedChanged.AddHandler(MakeDelegate(this, &ZExperimentControl::OnReplaySpeedChanged));
    replay.VolumeChanged.AddHandler(MakeDelegate(this, &ZExperimentControl::OnReplaySoundChanged));
    mJoinedReplay = &replay;
}

void ZExperimentControl::LeaveReplay()
{
    // The replay control belongs to the repository's time base: only the one still there is left.
    if (mJoinedReplay == nullptr || mJoinedReplay != Replay()) {
        // The old pointer is only compared and then dropped, never followed, because its object
        // may no longer exist.
        mJoinedReplay = nullptr;
        return;
    }
    // This list has to mirror JoinReplay: a handler added there and not removed here would still
    // be called after playback was left.
    mJoinedReplay->PlaybackStarted.RemoveHandler(MakeDelegate(this, &ZExperimentControl::OnReplayStarted));
    mJoinedReplay->PlaybackPaused.RemoveHandler(MakeDelegate(this, &ZExperimentControl::OnReplayPaused));
    mJoinedReplay->ReplayTimeUpdated.RemoveHandler(
        MakeDelegate(this, &ZExperimentControl::OnReplayTimeUpdated));
    mJoinedReplay->SpeedChanged.RemoveHandler(MakeDelegate(this, &ZExperimentControl::OnReplaySpeedChanged));
    mJoinedReplay->VolumeChanged.RemoveHandler(MakeDelegate(this, &ZExperimentControl::OnReplaySoundChanged));
    mJoinedReplay = nullptr;
}

bool ZExperimentControl::PausePlayback()
{
    ZData::IDataReplayControl* replay = Replay();
    if (replay == nullptr || !replay->IsPlaying()) {
        return false;
    }
    replay->Pause();
    return true;
}

// The speed is taken from the active settings again before playing, so a change made there during
// the pause takes effect now. The result is what the control reports after Play, not merely that
// Play was called.
bool ZExperimentControl::ResumePlayback()
{
    ZData::IDataReplayControl* replay = ReadyReplay();
    if (replay == nullptr) {
        return false;
    }
    SetPlaybackSpeed(GetActiveSettings()->GetSettingsPlaybackSpeed());
    replay->Play();
    return replay->IsPlaying();
}

bool ZExperimentControl::IsPlaybackReady() const
{
    return ReadyReplay() != nullptr;
}

bool ZExperimentControl::IsPlaybackRunning() const
{
    const ZData::IDataReplayControl* replay = Replay();
    return replay != nullptr && replay->IsPlaying();
}

void ZExperimentControl::SetPlaybackSpeed(int32_t exponent)
{
    ZData::IDataReplayControl* replay = ReadyReplay();
    // An unchanged exponent is not set again, which spares the subscribers a needless speed
    // notification.
    if (replay != nullptr && replay->GetSpeedExponent() != exponent) {
        replay->SetSpeedExponent(exponent);
    }
}

int32_t ZExperimentControl::GetPlaybackSpeed() const
{
    const ZData::IDataReplayControl* replay = Replay();
    return replay != nullptr ? replay->GetSpeedExponent() : 0;
}

// The lower limit is fixed at -4: the minimum the replay control reports is read but not used.
// Only the upper limit comes from the control, and it is 0 without one.
int32_t ZExperimentControl::GetPlaybackSpeedLimits(int32_t& lowest, int32_t& highest) const
{
    lowest = kLowestSpeedExponent;
    int minimum = kLowestSpeedExponent;
    int maximum = 0;
    if (const ZData::IDataReplayControl* replay = Replay()) {
        replay->GetSpeedExponentRange(minimum, maximum);
    }
    highest = maximum;
    return highest;
}

void ZExperimentControl::ReservedPlaybackOperation1()
{
    ReportError(kEcNotImplemented, "ZExperimentControl.Playback", 157);
}

void ZExperimentControl::ReservedPlaybackOperation2()
{
    ReportError(kEcNotImplemented, "ZExperimentControl.Playback", 162);
}

// With an upper limit of 4, speed 0 can go both ways, speed 4 can only decrease and speed -4 can
// only increase.
bool ZExperimentControl::CanIncreasePlaybackSpeed() const
{
    int32_t lowest = 0;
    int32_t highest = 0;
    GetPlaybackSpeedLimits(lowest, highest);
    return GetPlaybackSpeed() < highest;
}

bool ZExperimentControl::CanDecreasePlaybackSpeed() const
{
    int32_t lowest = 0;
    int32_t highest = 0;
    GetPlaybackSpeedLimits(lowest, highest);
    return lowest < GetPlaybackSpeed();
}

// Positions outside the range are pulled to its nearer end: in a range of 2.0 to 10.0, 1.0 becomes
// 2.0 and 12.0 becomes 10.0. With no run loaded the range is 0 to 0, so the seek goes to 0. A NaN
// bound fails its comparison and does not limit the position.
void ZExperimentControl::SetPlaybackPosition(double seconds)
{
    ZData::IDataReplayControl* replay = Replay();
    if (replay == nullptr) {
        return;
    }
    double start = 0.0;
    double end = 0.0;
    GetPlaybackRange(start, end);
    if (seconds < start) {
        seconds = start;
    }
    if (seconds > end) {
        seconds = end;
    }
    replay->Seek(seconds);
}

double ZExperimentControl::GetPlaybackPosition() const
{
    const ZData::IDataReplayControl* replay = Replay();
    return replay != nullptr ? replay->GetReplayTime() : 0.0;
}

// Both ends are 0 until a run is loaded. Afterwards either may be NaN if the stored value is not a
// number, so callers cannot rely on start being at most end.
void ZExperimentControl::GetPlaybackRange(double& start, double& end) const
{
    start = 0.0;
    end = 0.0;
    const ZData::IDataReplayControl* replay = ReadyReplay();
    if (replay == nullptr) {
        return;
    }
    ZStoredValue first;
    ZStoredValue last;
    replay->GetReplayRange(first, last);
    start = first.GetRealOrNaN();
    end = last.GetRealOrNaN();
}

// Kinds 1 and 2 step back alike, as 3 and 4 step forward alike; kinds outside 0 to 5 are ignored.
void ZExperimentControl::StepPlayback(int32_t kind)
{
    ZData::IDataReplayControl* replay = Replay();
    if (replay == nullptr) {
        return;
    }
    switch (kind) {
    case 0:
        replay->Rewind();
        break;
    case 1:
    case 2:
        replay->StepBackward();
        break;
    case 3:
    case 4:
        replay->StepForward();
        break;
    case 5:
        replay->GoToEnd();
        break;
    default:
        break;
    }
}

void ZExperimentControl::SetPlaybackVolume(double volume)
{
    if (ZData::IDataReplayControl* replay = Replay()) {
        replay->SetVolume(volume);
    }
}

void ZExperimentControl::SetPlaybackMuted(bool muted)
{
    if (ZData::IDataReplayControl* replay = Replay()) {
        replay->SetMuted(muted);
    }
}

bool ZExperimentControl::IsPlaybackMuted() const
{
    const ZData::IDataReplayControl* replay = Replay();
    return replay != nullptr && replay->IsMuted();
}

// Without a replay control position and range are all 0, so this and IsPlaybackAtEnd both answer
// true.
bool ZExperimentControl::IsPlaybackAtStart() const
{
    double start = 0.0;
    double end = 0.0;
    GetPlaybackRange(start, end);
    return SamePosition(GetPlaybackPosition(), start);
}

bool ZExperimentControl::IsPlaybackAtEnd() const
{
    double start = 0.0;
    double end = 0.0;
    GetPlaybackRange(start, end);
    return SamePosition(GetPlaybackPosition(), end);
}

void ZExperimentControl::SetPlaybackRepeat(bool repeat)
{
    if (ZData::IDataReplayControl* replay = Replay()) {
        replay->SetRepeat(repeat);
    }
}

bool ZExperimentControl::CanStartPlayback() const
{
    return CanChangeMode(kModePlayback) && !GetRunNumbers().isEmpty();
}

// The states are 0 for playing, 1 for paused and 2 for a new time. Speed and clock start are read
// from the control at the moment of raising and are 0 when there is none.
void ZExperimentControl::RaisePlaybackState(int32_t state, double position)
{
    const ZData::IDataReplayControl* replay = Replay();
    const PlaybackEventArgs args(state, position, replay != nullptr ? replay->GetSpeedExponent() : 0,
                                 replay != nullptr ? replay->GetClockStart() : 0.0);
    PlaybackStateChanged.Raise(*this, args);
}

void ZExperimentControl::OnReplayStarted(ZData::IDataReplayControl& replay)
{
    RaisePlaybackState(0, replay.GetReplayTime());
}

void ZExperimentControl::OnReplayPaused(ZData::IDataReplayControl& replay)
{
    RaisePlaybackState(1, replay.GetReplayTime());
}

void ZExperimentControl::OnReplaySpeedChanged(ZData::IDataReplayControl& replay)
{
    RaisePlaybackState(replay.IsPlaying() ? 0 : 1, replay.GetReplayTime());
}

// The new volume is not passed on: subscribers get the current play state again and have to ask
// for the sound settings themselves.
void ZExperimentControl::OnReplaySoundChanged(ZData::IDataReplayControl& replay,
                                              ZData::ZDataReplayVolumeChangedEventArgs&)
{
    RaisePlaybackState(replay.IsPlaying() ? 0 : 1, replay.GetReplayTime());
}

void ZExperimentControl::OnReplayTimeUpdated(ZData::IDataReplayControl&,
                                             ZData::ZDataReplayTimeUpdatedEventArgs& args)
{
    // Kept before the event is raised, so a handler that causes this member to be read finds the
    // time it was just told.
    mLastReplayTime = args.mTime.GetRealOrNaN();
    RaisePlaybackState(2, mLastReplayTime);
    // The page resumes this run where it was left next time.
    ZExperimentSettings* running = GetRunningSettings();
    // Stored under the run's own id, so each run keeps its own place. If run 7 is left at 12.5,
    // SeekToStoredPosition finds 12.5 when the same settings replay it. Without a positive run id
    // nothing is stored.
    const int32_t run = running->GetPlaybackRunId().GetNumber();
    if (run > 0) {
        running->SetStoredPlaybackPosition(static_cast<uint32_t>(run), mLastReplayTime);
    }
}
