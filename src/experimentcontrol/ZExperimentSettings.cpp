/*
 * Keeps one settings page: its recording mode, common rate, sensor settings and the run it
 * replays. The page subscribes to the control's run events and, when built with an id, to the
 * root's sensor rate events as well. Replay goes through the control and the data repository, and
 * the position reached in a run is stored before the page leaves that run, so a later replay can
 * resume there. A shared flag keeps positions passed during the page's own seeks out of that
 * store. Setters store the new value before raising their event, so handlers already read the new
 * state.
 */
#include "core/constants/ProcessConstants.h"
#include "experimentcontrol/ZExperimentSettings.h"

#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ExperimentXmlItems.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"

#include <QTextStream>

#include <limits>

namespace {

// Marks a run whose position is not known. Infinity equals itself, unlike NaN, so the plain
// comparison in GetStoredPlaybackPosition works.
constexpr double kNoPosition = std::numeric_limits<double>::infinity();

// While these settings move the replay themselves, the positions it passes are not stored as the
// page's.
class PositionStoreSuppressed
{
public:
    // The former value is kept and put back instead of a plain false, so when one guard is nested
    // in another, the flag stays set until the outer one ends.
    explicit PositionStoreSuppressed(bool& flag) : mFlag(flag), mBefore(flag) { mFlag = true; }
    ~PositionStoreSuppressed() { mFlag = mBefore; }
    PositionStoreSuppressed(const PositionStoreSuppressed&) = delete;
    PositionStoreSuppressed& operator=(const PositionStoreSuppressed&) = delete;

private:
    bool& mFlag;
    bool mBefore;
};

void TellFrameModeFastMonitor(bool on)
{
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        if (Halyx::IFrameMode* frameMode = root->GetTriggerState()) {
            frameMode->SetFastMonitor(on);
        }
    }
}

} // namespace

ZExperimentSettings::ZExperimentSettings(uint32_t id) : mId(id), mCommonRate(GetDefaultSamplingRate())
{
    FollowActiveSettings();
    FollowRuns(true);
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->SensorRateReset.AddHandler(MakeDelegate(this, &ZExperimentSettings::OnSensorRateLimitsChanged));
        root->SensorRateChanged.AddHandler(MakeDelegate(this, &ZExperimentSettings::OnSensorPeriodChanged));
    }
    RebuildAllowedCommonRates();
}

// The default settings carry id 0. They do not follow the current run or the root's rate events,
// and the allowed common rates are not built here.
ZExperimentSettings::ZExperimentSettings() : mId(0), mCommonRate(GetDefaultSamplingRate())
{
    FollowActiveSettings();
    FollowRuns(false);
}

void ZExperimentSettings::FollowRuns(bool currentRun)
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    if (currentRun) {
        control->CurrentRunChanged.AddHandler(
            MakeDelegate(this, &ZExperimentSettings::OnControlCurrentRunChanged));
    }
    control->RunRemoved.AddHandler(MakeDelegate(this, &ZExperimentSettings::OnControlRunRemoved));
    control->RunDeleted.AddHandler(MakeDelegate(this, &ZExperimentSettings::OnControlRunDeleted));
    control->RunRestored.AddHandler(MakeDelegate(this, &ZExperimentSettings::OnControlRunRestored));
}

void ZExperimentSettings::OnControlCurrentRunChanged(ExperimentControls::IExperimentControl&,
                                                     const ExperimentControls::ZRunEventArgs& args)
{
    OnCurrentRunChanged(args.mRunNumber);
}

void ZExperimentSettings::OnControlRunRemoved(ExperimentControls::IExperimentControl& control,
                                              const ExperimentControls::ZRunEventArgs& args)
{
    // The cast relies on FollowRuns having added this handler to a ZExperimentControl, which is
    // therefore the sender.
    OnRunRemoved(args.mRunNumber, static_cast<ZExperimentControl&>(control).GetRunNumbers());
}

void ZExperimentSettings::OnControlRunDeleted(ExperimentControls::IExperimentControl&,
                                              const ExperimentControls::ZRunEventArgs& args)
{
    OnRunDeleted(args.mRunNumber);
}

void ZExperimentSettings::OnControlRunRestored(ExperimentControls::IExperimentControl&,
                                               const ExperimentControls::ZRunEventArgs& args)
{
    OnRunRestored(args.mRunNumber);
}

// One subscription per page rather than one per sensor settings: a change of the active page's fast
// monitoring refits the rate lists of the sensor settings in use (parked ones refit when they join again).
void ZExperimentSettings::FollowActiveSettings()
{
    ZExperimentControl::GetInstance()->RatesFitChanged.AddHandler(
        MakeDelegate(this, &ZExperimentSettings::OnRatesFitChanged));
}

void ZExperimentSettings::OnRatesFitChanged(ExperimentControls::IExperimentControl&, bool burst)
{
    for (ZSensorSettings* settings : mSensorSettings) {
        settings->UpdateAvailableRates(burst);
    }
}

ZExperimentSettings::~ZExperimentSettings()
{
    ClearSensorSettings();
    mRateGroup.clear();
    // Parked settings are held apart from those in use and need their own pass, made before the
    // container is cleared because the pointers are read from it.
    for (ZSensorSettings* parked : mParked) {
        LeaveSensorSettings(parked);
    }
    mParked.Clear();
}

// Takes over the other page's choices while this page keeps its own id. Playback state, speed,
// repeat and run history are not copied.
void ZExperimentSettings::CopyFrom(const ZExperimentSettings& other)
{
    mRateReentry = 0;
    RebuildAllowedCommonRates();
    mRecordingMode = other.mRecordingMode;
    mCommonRate = other.mCommonRate;
    mUseCommonRate = other.mUseCommonRate;
    mPlaybackRun = other.mPlaybackRun;
    mActiveSensor = other.mActiveSensor;
    mRateGroup.clear();
    ClearSensorSettings();
    Halyx::IHalyx* root = Halyx::GetHalyx();
    for (auto it = other.mSensorSettings.cbegin(); it != other.mSensorSettings.cend(); ++it) {
        // The source may hold settings of a sensor that has gone since (pages other than the workbook's
        // are not told of removals): only sensors the root still has are copied, bound to its object.
        Halyx::ISensor* live = root != nullptr ? root->FindSensorByUuid(it.key()) : nullptr;
        if (live == nullptr) {
            continue;
        }
        ZSensorSettings* copy = it.value()->Clone(static_cast<int32_t>(mId), live);
        copy->SetOwner(this);
        mSensorSettings.insert(it.key(), copy);
        JoinSensorSettings(copy);
    }
    // Linking waits until the map is complete, because each settings object is linked with every
    // one in it. For sensors A and B the calls are A-A, A-B, B-A and B-B.
    for (ZSensorSettings* a : mSensorSettings) {
        for (ZSensorSettings* b : mSensorSettings) {
            a->LinkSensorSettings(b);
        }
    }
    mStartCondition.CopyFrom(other.mStartCondition);
    mStopCondition.CopyFrom(other.mStopCondition);
    // Only the run numbers are taken over, not the positions. A run the source left at 12.5
    // seconds reads here as the start of the playback range while the control is in playback mode.
    for (auto it = other.mStoredPositions.cbegin(); it != other.mStoredPositions.cend(); ++it) {
        mStoredPositions.insert(it.key(), kNoPosition);
    }
}

bool ZExperimentSettings::IsActiveSettings() const
{
    ZExperimentControl* control = Control();
    const ZExperimentSettings* active = control != nullptr ? control->GetActiveSettings() : nullptr;
    // Pages are compared by id, not by address; without a control or an active page the answer is
    // false.
    return active != nullptr && active->GetId() == mId;
}

void ZExperimentSettings::RaiseSettingsChanged()
{
    SettingsArgs args(mId);
    SettingsChanged.Raise(*this, args);
}

void ZExperimentSettings::RaiseCommonRateChanged()
{
    SettingsArgs args(mId);
    CommonRateChanged.Raise(*this, args);
}

void ZExperimentSettings::SetRecordingMode(int32_t mode)
{
    if (mode == mRecordingMode) {
        return;
    }
    // Built before the member is overwritten, so the event carries both the old and the new mode.
    ExperimentControls::ZExperimentSettingsRecordingModeEventArgs args(mId, mRecordingMode, mode);
    TellFrameModeFastMonitor(mode == FastMonitor);
    // The common rate is worked out again only when fast monitoring is entered or left; a switch
    // between two other modes leaves it alone. The test needs the old mode, so it must come before
    // the assignment.
    const bool fastMonitorChanges = (mode == FastMonitor) != (mRecordingMode == FastMonitor);
    mRecordingMode = mode;
    // The lookup in the map guards the dereference below, since a sensor without settings would
    // yield a null pointer.
    if (mUseCommonRate && fastMonitorChanges && !mTargetSensor.isNull() &&
        mSensorSettings.contains(mTargetSensor)) {
        UpdateCommonRate(FastMonitorChanged, mSensorSettings.value(mTargetSensor)->GetSensor());
    }
    RecordingModeChanged.Raise(*this, args);
}

void ZExperimentSettings::SetRecordingWithoutHardware(bool on)
{
    mRecordingWithoutHardware = on;
    SettingsArgs args(mId);
    RecordingWithoutHardwareChanged.Raise(*this, args);
}

ZExperimentControl* ZExperimentSettings::Control() const
{
    // A control set on the page wins over the global one. The result can be null, so callers check
    // it.
    return mControl != nullptr ? mControl : ZExperimentControl::FindInstance();
}

bool ZExperimentSettings::IsReplaying() const
{
    // Playback mode alone is not enough, because the replay may belong to another page; the
    // running settings must be this very object.
    ZExperimentControl* control = Control();
    return control != nullptr && control->GetMode() == ExperimentControls::kModePlayback &&
           control->GetRunningSettings() == this;
}

void ZExperimentSettings::StoreReplayPosition()
{
    const ZExperimentControl* control = Control();
    const int32_t run = mPlaybackRun.GetNumber();
    // Nothing is stored until the playback is ready or while no run is chosen, so an earlier
    // stored position is not overwritten by a meaningless one.
    if (control != nullptr && control->IsPlaybackReady() && run > 0) {
        SetStoredPlaybackPosition(static_cast<uint32_t>(run), control->GetPlaybackPosition());
    }
}

void ZExperimentSettings::SetPlaybackState(int32_t state)
{
    if (state == mPlaybackState) {
        return;
    }
    ZExperimentControl* control = Control();
    // Asked before the state changes or the replay stops, as both the storing and the stopping
    // below depend on the answer.
    const bool replaying = IsReplaying();
    if (mPlaybackState == 1 && replaying) {
        StoreReplayPosition();
    }
    mPlaybackState = state;
    // Only the replay of this page ends, and only the active page replays: a recording, or another
    // page's replay, goes on.
    if (state == 0 && replaying) {
        control->StopPlayback();
    } else if (state == 1 && control != nullptr && IsActiveSettings() && !control->IsSampling()) {
        // The stored position has to survive StartPlayback, because SeekToStoredPosition reads it
        // only afterwards.
        PositionStoreSuppressed suppressed(mPositionStoreSuppressed);
        control->StartPlayback();
        control->SeekToStoredPosition(*this, mPlaybackRun.GetNumber());
    }
    SettingsArgs args(mId);
    PlaybackStateChanged.Raise(*this, args);
}

// Begins the replay directly at the repository and raises no PlaybackStateChanged. The inner block
// ends the suppression before the state is set, and the state becomes 1 even when no run is
// chosen.
void ZExperimentSettings::BeginSettingsPlayback(bool)
{
    {
        PositionStoreSuppressed suppressed(mPositionStoreSuppressed);
        const int32_t run = mPlaybackRun.GetNumber();
        if (ZDataRepository* repository = ZDataRepository::GetInstance(); repository != nullptr && run > 0) {
            repository->BeginReplay(run);
            if (ZExperimentControl* control = Control()) {
                control->SeekToStoredPosition(*this, run);
            }
        }
    }
    mPlaybackState = 1;
}

void ZExperimentSettings::SetPlaybackRunId(const ZNumberedObjectID& id, bool force)
{
    if (id == mPlaybackRun && !force) {
        return;
    }
    ZDataRepository* repository = ZDataRepository::GetInstance();
    // The run replayed now is left where it is; the new one is replayed from where it was left.
    const bool restart = IsReplaying();
    // The position and the history entry must be taken while mPlaybackRun still names the old run.
    // Going from run 3 to run 5 during a replay stores the position of 3, adds 3 to the history,
    // ends its replay, then begins 5 and raises the event with 5 and 3. A new run of 0 ends the
    // replay and begins none.
    if (restart) {
        StoreReplayPosition();
        mRunHistory.append(mPlaybackRun.GetNumber());
        if (repository != nullptr) {
            repository->EndReplay();
        }
    }
    const int32_t old = mPlaybackRun.GetNumber();
    mPlaybackRun = id;
    const int32_t run = mPlaybackRun.GetNumber();
    if (restart && repository != nullptr && run > 0) {
        PositionStoreSuppressed suppressed(mPositionStoreSuppressed);
        repository->BeginReplay(run);
        // Used without a check because restart is true only when IsReplaying found a control.
        Control()->SeekToStoredPosition(*this, run);
    }
    const ZExperimentControl* control = Control();
    if (control != nullptr && control->GetMode() == ExperimentControls::kModePlayback) {
        ExperimentControls::ZRunEventArgs args(run, old);
        PlaybackRunChanged.Raise(*this, args);
    }
}

void ZExperimentSettings::SetStoredPlaybackPosition(uint32_t run, double seconds)
{
    if (!mPositionStoreSuppressed) {
        mStoredPositions.insert(run, seconds);
    }
}

// A run that was never stored gives infinity. One marked as not known gives the start of the
// playback range in playback mode and infinity otherwise, so callers must be ready for infinity.
double ZExperimentSettings::GetStoredPlaybackPosition(uint32_t run) const
{
    const auto it = mStoredPositions.constFind(run);
    if (it == mStoredPositions.cend()) {
        return kNoPosition;
    }
    if (it.value() != kNoPosition) {
        return it.value();
    }
    const ZExperimentControl* control = Control();
    if (control != nullptr && control->GetMode() == ExperimentControls::kModePlayback) {
        double start = 0.0;
        double end = 0.0;
        control->GetPlaybackRange(start, end);
        return start;
    }
    return kNoPosition;
}

void ZExperimentSettings::RemoveStoredPlaybackPosition(uint32_t run)
{
    mStoredPositions.remove(run);
}

void ZExperimentSettings::SetSettingsPlaybackSpeed(int32_t speed)
{
    mPlaybackSpeed = speed;
    if (ZExperimentControl* control = Control()) {
        control->SetPlaybackSpeed(speed);
    }
    SettingsArgs args(mId);
    PlaybackSpeedChanged.Raise(*this, args);
}

void ZExperimentSettings::SetSettingsPlaybackRepeat(bool repeat)
{
    mPlaybackRepeat = repeat;
    if (ZExperimentControl* control = Control()) {
        control->SetPlaybackRepeat(repeat);
    }
    SettingsArgs args(mId);
    PlaybackRepeatChanged.Raise(*this, args);
}

void ZExperimentSettings::OnCurrentRunChanged(int32_t run)
{
    // Fills in a run only where none is chosen: a page at 0 takes run 4 when that becomes current,
    // while a page at run 2 stays there. No event is raised.
    if (mPlaybackRun.GetNumber() == 0) {
        mPlaybackRun = ZNumberedObjectID(QStringLiteral("Run"), run);
    }
}

void ZExperimentSettings::OnRunRemoved(int32_t run, const QList<int32_t>& liveRuns)
{
    if (run != mPlaybackRun.GetNumber()) {
        return;
    }
    // The history lets the page return to the run. If 3 is removed from runs 1, 2 and 3, the page
    // moves to 2 and remembers 3; OnRunRestored brings it back to 3, while OnRunDeleted only
    // forgets the entry and the page stays at 2.
    mRunHistory.append(run);
    mPlaybackRun =
        liveRuns.isEmpty() ? ZNumberedObjectID() : ZNumberedObjectID(QStringLiteral("Run"), liveRuns.last());
    if (mPlaybackState == 1) {
        ExperimentControls::ZRunEventArgs args(mPlaybackRun.GetNumber(), run);
        PlaybackRunChanged.Raise(*this, args);
    }
}

void ZExperimentSettings::OnRunDeleted(int32_t run)
{
    // Switching runs during a replay adds to the history too, so a run can be in it more than
    // once; only its newest entry is removed. A run this page has not left is ignored without an
    // event.
    const int at = mRunHistory.lastIndexOf(run);
    if (at < 0) {
        return;
    }
    mRunHistory.removeAt(at);
    ExperimentControls::ZRunEventArgs args(mPlaybackRun.GetNumber(), run);
    PlaybackRunChanged.Raise(*this, args);
}

void ZExperimentSettings::OnRunRestored(int32_t run)
{
    const int at = mRunHistory.lastIndexOf(run);
    if (at < 0) {
        return;
    }
    mRunHistory.removeAt(at);
    mPlaybackRun = ZNumberedObjectID(QStringLiteral("Run"), run);
    ExperimentControls::ZRunEventArgs args(mPlaybackRun.GetNumber(), run);
    PlaybackRunChanged.Raise(*this, args);
}

void ZExperimentSettings::OnActivated()
{
    ZExperimentControl* control = Control();
    if (mPlaybackState == 1 && control != nullptr && !control->IsSampling()) {
        // With no run to replay the page leaves the playback state through the setter, so
        // listeners hear of the change.
        if (mPlaybackRun.GetNumber() == 0) {
            SetPlaybackState(0);
        } else {
            PositionStoreSuppressed suppressed(mPositionStoreSuppressed);
            control->StartPlayback();
            control->SeekToStoredPosition(*this, mPlaybackRun.GetNumber());
        }
    }
    // The frame mode is shared by all pages, so the page taking over states its own mode again,
    // whether or not it replays.
    TellFrameModeFastMonitor(mRecordingMode == FastMonitor);
}

// Stops the replay but leaves mPlaybackState at 1, which is what makes OnActivated resume it when
// the page comes back.
void ZExperimentSettings::OnDeactivated()
{
    ZExperimentControl* control = Control();
    if (mPlaybackState != 1 || control == nullptr ||
        control->GetMode() != ExperimentControls::kModePlayback) {
        return;
    }
    // Must come before the guard below, which would make the store drop this position.
    StoreReplayPosition();
    PositionStoreSuppressed suppressed(mPositionStoreSuppressed);
    control->StopPlayback();
}

QString ZExperimentSettings::GetDebugText() const
{
    QString text;
    QTextStream stream(&text);
    stream << "EC::Settings ID = " << mId << ", Common SR = " << mCommonRate.ToText()
           << ", UseCommon = " << (mUseCommonRate ? 1 : 0)
           << ", Recording mode = " << ExperimentXml::RecordingModeName(mRecordingMode);
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        // An active sensor the root cannot find is left out of the text.
        if (const Halyx::ISensor* sensor =
                mActiveSensor.isNull() ? nullptr : root->FindSensorByUuid(mActiveSensor)) {
            stream << ", Active Sensor = " << sensor->GetName();
        }
    }
    stream << '\n';
    stream.flush();
    return text + mSensorSettings.ToDebugString();
}
