// The runs of the experiment control: naming, numbering, creating, deleting and restoring them, and
// the manual sampling targets of a manually recorded run.
#include "experimentcontrol/ZExperimentControl.h"

#include "core/constants/CoreConstants.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/namespaces/ZNamespaceFactory.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/repository/ZDataRepository.h"

#include <QVariant>

#include <algorithm>
#include <vector>

namespace {

// The value of mExperimentKind while calibrating; SetCalibrating sets 1 otherwise. It is also
// passed to the repository when runs are created or asked for data.
constexpr int32_t kCalibratingKind = 1536;
constexpr int32_t kManualRecording = 2;
constexpr int32_t kPlaybackMode = 3;
// Has to stay equal to the constant of the same name in the recording code, which opens the
// monitor run under it.
constexpr int32_t kMonitorRunNumber = -4;

// Error codes of the run operations.
constexpr int kManualModeOnly = 6;
constexpr int kNoSuchItem = 4;
constexpr int kInvalidInMode = 8;
constexpr int kIdleOnly = 10;
constexpr int kNoRuns = 14;

ZData::IRepositoryRunControl* RunControl()
{
    ZDataRepository* repository = ZDataRepository::GetInstance();
    return repository != nullptr ? repository->GetRunControl() : nullptr;
}

// Builds an id for a number without allocating it, so the id may name a run that does not exist.
// New numbers come from ZNumberedObjectID::Create.
ZNumberedObjectID RunId(int32_t number)
{
    return ZNumberedObjectID(NamespaceKind::Run, number);
}

// Released numbers belong to deleted runs that can come back, and they may still be listed as in
// use. With 1, 2, 3 in use and 2 released the answer is 1, 3. The order is kept, and callers take
// the last entry as the run to go on with.
QList<int32_t> LiveNumbers(const QString& nameSpace)
{
    const QList<int32_t> released = ZNumberedObjectID::GetReleasedNumbers(nameSpace);
    QList<int32_t> live;
    for (int32_t number : ZNumberedObjectID::GetInUseNumbers(nameSpace)) {
        if (!released.contains(number)) {
            live.append(number);
        }
    }
    return live;
}

QList<int32_t> LiveRunNumbers()
{
    return LiveNumbers(NamespaceKind::Run);
}

// No run, the monitor run, or a run whose number is in use and not released.
bool CanBeCurrent(const ZNumberedObjectID& id)
{
    return id == GetNullNumberedObjectID() || id.GetNumber() == kMonitorRunNumber ||
           LiveNumbers(id.GetNamespace()).contains(id.GetNumber());
}

// Manual targets are the same list when each names the same source at the same sample index.
bool SameTargets(const QVector<ZDataToken>& a, const QVector<ZDataToken>& b)
{
    // This form of std::equal is given both ends, so lists of different length are unequal and
    // neither is read past its end. Order counts too.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ZDataToken& x, const ZDataToken& y) {
        return x.GetDataSourceID() == y.GetDataSourceID() && x.GetPointIndex() == y.GetPointIndex();
    });
}

} // namespace

ZDataToken ZExperimentControl::AllMeasurementsTarget()
{
    ZDataRepository* repository = ZDataRepository::GetInstance();
    ZDataToken target = repository != nullptr ? repository->GetAnySourceToken() : ZDataToken();
    target.SetPointIndex(0);
    return target;
}

bool ZExperimentControl::IsCalibrating() const
{
    return mExperimentKind == kCalibratingKind;
}

// Changes which of the two current runs GetCurrentRunId and SetCurrentRun work with. Both are
// kept, so leaving calibration brings back the earlier current run.
void ZExperimentControl::SetCalibrating(bool on)
{
    mExperimentKind = on ? kCalibratingKind : 1;
}

void ZExperimentControl::RaiseRunEvent(RunEvent& event, int32_t number)
{
    const ExperimentControls::ZRunEventArgs args(number, 0);
    event.Raise(*this, args);
}

// Number 0 is sent instead of a run's number, since the notice is about the runs as a whole.
void ZExperimentControl::NotifyRunsCleared(const ExperimentControls::ZRunsClearedNotice& notice)
{
    RaiseRunEvent(notice.mRestorable ? RunRemoved : RunDeleted, 0);
}

QList<int32_t> ZExperimentControl::GetRunNumbers() const
{
    return LiveRunNumbers();
}

QMap<int32_t, ZNumberedObjectID> ZExperimentControl::GetRunIds() const
{
    QMap<int32_t, ZNumberedObjectID> ids;
    for (int32_t number : LiveRunNumbers()) {
        ids.insert(number, RunId(number));
    }
    return ids;
}

ZNumberedObjectID ZExperimentControl::GetCurrentRunId() const
{
    return IsCalibrating() ? mCurrentCalibrationRunId : mCurrentRunId;
}

void ZExperimentControl::SetCurrentRun(ZNumberedObjectID id)
{
    // The number may come from a page: one that names no run would leave a current run that is none.
    if (!CanBeCurrent(id)) {
        ReportError(kNoSuchItem, __FILE__, __LINE__);
        return;
    }
    if (mMode == 1 || mMode == 2 || mMode == 4) {
        ReportError(kIdleOnly, __FILE__, __LINE__);
    }
    ZNumberedObjectID& current = IsCalibrating() ? mCurrentCalibrationRunId : mCurrentRunId;
    // Setting the same run again raises no event.
    if (current == id) {
        return;
    }
    current = id;
    RaiseRunEvent(CurrentRunChanged, id.GetNumber());
}

// The run exists in the repository before it is made current, so handlers can already look it up.
// CurrentRunChanged comes before RunCreated here.
int32_t ZExperimentControl::CreateRun()
{
    const ZNumberedObjectID id = ZNumberedObjectID::Create(NamespaceKind::Run);
    const QString name = Namespaces::ZNamespaceFactory::GetInstance()->GetDefaultName(id);
    if (ZData::IRepositoryRunControl* runs = RunControl()) {
        runs->CreateRun(mExperimentKind, id.GetNumber(), name);
    }
    SetCurrentRun(id);
    RaiseRunEvent(RunCreated, id.GetNumber());
    return id.GetNumber();
}

QString ZExperimentControl::GetRunNameByNumber(int32_t number) const
{
    return GetRunName(RunId(number));
}

// The name is read from the run's parameters, where a result of 0 means found. The null id gets a
// name of its own, and a run without a stored name, or a missing repository, gives the missing
// name.
QString ZExperimentControl::GetRunName(ZNumberedObjectID id) const
{
    Namespaces::ZNamespaceFactory* names = Namespaces::ZNamespaceFactory::GetInstance();
    if (id.GetNumber() == GetNullNumberedObjectID().GetNumber()) {
        return names->GetNullIdName(NamespaceKind::Run);
    }
    const ZData::IDataParameterControl* parameters = ZDataRepository::GetParameterControl();
    QVariant name;
    if (parameters != nullptr &&
        parameters->GetRunParameterValueByNumber(name, static_cast<uint32_t>(id.GetNumber()),
                                                 FixedIds::kRunNameParameterID) == 0) {
        return name.toString();
    }
    return names->GetMissingName(NamespaceKind::Run);
}

void ZExperimentControl::DeleteRunByUuid(const QUuid& runUuid, bool restorable, int32_t reason,
                                         const QUuid& undoId)
{
    // A null uuid is also the answer for a run without a row: it must not pick one of those.
    if (runUuid.isNull()) {
        return;
    }
    // Live runs are searched before released ones, so a run that was deleted restorably can also
    // be found by its uuid. The loops run over copies and end at the first match, so the deletion
    // cannot disturb them.
    for (const QList<int32_t>& numbers :
         {LiveRunNumbers(), ZNumberedObjectID::GetReleasedNumbers(NamespaceKind::Run)}) {
        for (int32_t number : numbers) {
            if (GetRunRowUuid(RunId(number)) == runUuid) {
                DeleteRun(RunId(number), restorable, reason, undoId);
                return;
            }
        }
    }
}

// Waiting counts as recording, because the run is already open and sampling while its start
// condition is awaited.
bool ZExperimentControl::IsRecordingInto(const ZNumberedObjectID& id) const
{
    return (mMode == ExperimentControls::kModeWaiting || mMode == ExperimentControls::kModeRecording) &&
           id == GetCurrentRunId();
}

// The guarded way to delete a run: it refuses when there are no runs or when the run is being
// recorded into, and leaves the work to RemoveRun.
bool ZExperimentControl::DeleteRun(ZNumberedObjectID id, bool restorable, int32_t reason, const QUuid& undoId)
{
    if (LiveRunNumbers().isEmpty()) {
        ReportError(kNoRuns, __FILE__, __LINE__);
        return false;
    }
    // The recording would go on storing into a run that is gone.
    if (IsRecordingInto(id)) {
        ReportError(kInvalidInMode, __FILE__, __LINE__);
        return false;
    }
    RemoveRun(id, restorable, reason, undoId);
    return true;
}

// Removes a run and repairs everything that pointed to it. The replay is ended first, pages that
// played the run move to a replacement, then the data goes and the number is released. The current
// runs are corrected after that, the replay is resumed, and the event comes last. It does not test
// for a running recording; callers do.
void ZExperimentControl::RemoveRun(ZNumberedObjectID id, bool restorable, int32_t reason, const QUuid& undoId)
{
    if (LiveRunNumbers().isEmpty()) {
        ReportError(kNoRuns, __FILE__, __LINE__);
        return;
    }
    ZData::IRepositoryRunControl* runs = RunControl();
    const bool playingBack = mMode == kPlaybackMode;
    bool deletingPlaybackRun = false;
    if (playingBack) {
        deletingPlaybackRun = id == GetActiveSettings()->GetPlaybackRunId();
        if (runs != nullptr) {
            runs->EndReplay();
        }
    }
    ZNumberedObjectID replacement = GetNullNumberedObjectID();
    DeletedRunRecord record;
    record.wasPlayingBack = playingBack;
    // The pages that were replaying the run go on with another one.
    QList<int32_t> live = LiveRunNumbers();
    // With runs 1, 2, 3 and the active page playing 3, deleting 3 gives 2 as the replacement,
    // while deleting 2 gives 3, the run already playing. If the deleted run was the last one left,
    // the replacement stays null and the replay is not resumed.
    if (playingBack && !live.isEmpty()) {
        if (deletingPlaybackRun) {
            live.removeOne(id.GetNumber());
            if (!live.isEmpty()) {
                replacement = RunId(live.last());
            }
        } else {
            replacement = GetActiveSettings()->GetPlaybackRunId();
        }
        for (ZExperimentSettings* settings : qAsConst(mSettingsMap)) {
            if (settings->GetPlaybackRunId() == id) {
                record.settings.append(settings);
                // Noted before the page is moved to the replacement, so that RestoreRun can set
                // playback going again for the pages that were playing.
                record.wasPlaying.insert(settings, settings->GetPlaybackState() == 1);
                settings->SetPlaybackRunId(replacement, false);
            }
        }
    }
    // The record is worth keeping just when a page was affected and the caller has an undo id to
    // find it by; RestoreRun takes it out again under the same id.
    if (!record.settings.isEmpty() && !undoId.isNull()) {
        mDeletedRunRecords.insert(undoId, record);
    }
    if (runs != nullptr) {
        runs->DeleteRunByNumber(id.GetNumber(), restorable, reason);
    }
    const bool wasCurrent = id == mCurrentRunId;
    id.Release(restorable);
    if (wasCurrent) {
        // Read again after the release, so the deleted run can no longer be chosen. With 1 and 2
        // left, 2 becomes current. The assignment is direct and raises no CurrentRunChanged.
        const QList<int32_t> live = LiveRunNumbers();
        mCurrentRunId = live.isEmpty() ? GetNullNumberedObjectID() : RunId(live.last());
    }
    // A run made while calibrating is the calibration's current run; it must not outlive the run either.
    if (id == mCurrentCalibrationRunId) {
        mCurrentCalibrationRunId = GetNullNumberedObjectID();
    }
    // With no run left there is nothing to stay in a mode for. During a transition the mode is
    // left alone, because a failed start in EnterRecording deletes its new run through here and
    // the transition decides the mode itself.
    if (LiveRunNumbers().isEmpty() && mMode != 0 && !mInTransition) {
        SetMode(0);
        GetActiveSettings()->SetPlaybackState(0);
    }
    // Still replaying: the replacement is loaded where its page left it.
    if (replacement != GetNullNumberedObjectID() && mMode == kPlaybackMode && runs != nullptr) {
        runs->BeginReplay(replacement.GetNumber());
        SeekToStoredPosition(*GetActiveSettings(), replacement.GetNumber());
    }
    RaiseRunEvent(restorable ? RunRemoved : RunDeleted, id.GetNumber());
}

bool ZExperimentControl::DeleteAllRuns(bool restorable, int32_t reason)
{
    // All or none: the run being recorded stays, and so do the others.
    const QList<int32_t> all = LiveRunNumbers();
    for (int32_t number : all) {
        if (IsRecordingInto(RunId(number))) {
            ReportError(kInvalidInMode, __FILE__, __LINE__);
            return false;
        }
    }
    // The list is read anew after each removal, since RemoveRun changes it. Runs go from last to
    // first and with a null undo id, so no playback record is kept for them.
    for (QList<int32_t> live = all; !live.isEmpty(); live = LiveRunNumbers()) {
        RemoveRun(RunId(live.last()), restorable, reason, QUuid());
    }
    return !all.isEmpty();
}

bool ZExperimentControl::DeleteLastRun(bool restorable, int32_t reason)
{
    const QList<int32_t> live = LiveRunNumbers();
    if (live.isEmpty()) {
        ReportError(kNoRuns, __FILE__, __LINE__);
        return false;
    }
    return DeleteRun(RunId(live.last()), restorable, reason, QUuid());
}

// Brings a run back and, if an undo record exists, the playback of the pages that were showing it.
// The record is taken out of the map, so it serves once. Without affected pages the method ends
// after restoring the run and leaves mode and replay alone.
void ZExperimentControl::RestoreRun(int32_t number, const QUuid& runUuid, const QUuid& undoId)
{
    DeletedRunRecord record;
    if (!undoId.isNull()) {
        record = mDeletedRunRecords.take(undoId);
    }
    ZData::IRepositoryRunControl* runs = RunControl();
    const bool playbackFollows =
        (mMode == kPlaybackMode || record.wasPlayingBack) && !record.settings.isEmpty();
    if (playbackFollows && runs != nullptr) {
        runs->EndReplay();
    }
    ZNumberedObjectID id = RunId(number);
    // Guards against a second restore: a run that is already back raises no second RunRestored.
    if (id.IsReleased()) {
        id.Restore();
        if (runs != nullptr) {
            runs->UndeleteRun(runUuid);
        }
        RaiseRunEvent(RunRestored, number);
    }
    // A run already back (an earlier reconcile restored it) still takes its pages' playback back; a
    // number that names no run is replayed by none.
    if (!playbackFollows || !LiveRunNumbers().contains(number)) {
        return;
    }
    // Only pages still in the map are touched: the record may name settings deleted since.
    for (ZExperimentSettings* settings : qAsConst(mSettingsMap)) {
        if (!record.settings.contains(settings)) {
            continue;
        }
        settings->SetPlaybackRunId(id, true);
        if (record.wasPlaying.value(settings) && settings->GetPlaybackState() != 1) {
            settings->SetPlaybackState(1);
        }
    }
    if (mMode != kPlaybackMode) {
        if (mCurrentRunId == GetNullNumberedObjectID()) {
            SetCurrentRun(id);
        }
        SetMode(kPlaybackMode);
    }
    if (runs != nullptr) {
        runs->BeginReplay(number);
        SeekToStoredPosition(*GetActiveSettings(), number);
    }
}

// Allocates the number in the calibration namespace while calibrating. In manual mode it also sets
// the sampling back to the default target, so a new run does not go on at the sample index the
// previous one had reached.
ZNumberedObjectID ZExperimentControl::AllocateRunId()
{
    const ZNumberedObjectID id =
        ZNumberedObjectID::Create(IsCalibrating() ? NamespaceKind::CalibrationRun : NamespaceKind::Run);
    const ZExperimentSettings* settings = GetActiveSettings();
    if (settings != nullptr && settings->GetRecordingMode() == kManualRecording) {
        SetActiveManualTargets({mDefaultManualTarget});
    }
    return id;
}

// Matches the runs to the data the repository holds. With restore false, live runs without data
// are deleted restorably; with restore true, released runs that have data come back. Call it with
// the same map both times, so that the second pass finds the uuids noted in the first.
void ZExperimentControl::ReconcileRuns(bool restore, QMap<int32_t, QUuid>* runUuids)
{
    ZData::IRepositoryRunControl* runs = RunControl();
    if (runs == nullptr) {
        return;
    }
    if (!restore) {
        for (int32_t number : LiveRunNumbers()) {
            if (runs->HasRunData(mExperimentKind, number)) {
                continue;
            }
            if (runUuids != nullptr && !runUuids->contains(number)) {
                // Noted before the deletion, while the run can still be asked for its row. An
                // entry that is already there is kept.
                runUuids->insert(number, GetRunRowUuid(RunId(number)));
            }
            DeleteRun(RunId(number), true, 5, QUuid());
        }
        return;
    }
    for (int32_t number : ZNumberedObjectID::GetReleasedNumbers(NamespaceKind::Run)) {
        if (!runs->HasRunData(mExperimentKind, number)) {
            continue;
        }
        const QUuid uuid = runUuids != nullptr && runUuids->contains(number) ? runUuids->value(number)
                                                                             : GetRunRowUuid(RunId(number));
        // The null undo id means no playback record is looked up: the run returns, but no page is
        // switched to it.
        RestoreRun(number, uuid, QUuid());
    }
}

void ZExperimentControl::OnRunParameterChanged(ZData::IDataParameterControl&,
                                               ZData::ZDataParameterValueChangedEventArgs& args)
{
    // Run numbers arrive unsigned here, so -4 has to be compared as 4294967292. The name is kept
    // for EnterMonitoring, which opens the next monitor run with it.
    if (args.mNumber == static_cast<uint32_t>(kMonitorRunNumber)) {
        mMonitorRunName = args.mNewValue.toString();
    }
    RaiseRunEvent(RunParametersChanged, GetCurrentRunId().GetNumber());
}

// Stores one value for each active target, all with the same time because it is read once before
// the loop. Outside manual mode the error is reported and returned; with no targets there is
// nothing to do and the result is 0.
int32_t ZExperimentControl::RecordManualSample()
{
    const ZExperimentSettings* settings = GetActiveSettings();
    if (settings == nullptr || settings->GetRecordingMode() != kManualRecording) {
        ReportError(kManualModeOnly, __FILE__, __LINE__);
        return kManualModeOnly;
    }
    const double time = GetExperimentTime().GetValue().GetRealOrNaN();
    if (mActiveManualTargets.isEmpty()) {
        return 0;
    }
    ZData::IRepositoryRunControl* runs = RunControl();
    QVector<ZDataToken> recorded;
    recorded.reserve(mActiveManualTargets.size());
    bool allRecorded = true;
    for (const ZDataToken& target : mActiveManualTargets) {
        const bool done = runs != nullptr && runs->SetPreviewValue(target, time) == 0;
        allRecorded = allRecorded && done;
        recorded.append(target);
        // A target moves to its next sample index as long as no value has failed so far. With
        // three targets at index 4 and the second one refused, the new indices are 5, 4 and 4.
        if (allRecorded) {
            recorded.last().SetPointIndex(target.GetPointIndex() + 1);
        }
    }
    SetActiveManualTargets(recorded);
    return 0;
}

void ZExperimentControl::SetDefaultManualTarget(const ZDataToken& target)
{
    mDefaultManualTarget = target;
}

void ZExperimentControl::SetActiveManualTarget(const ZDataToken& target)
{
    SetActiveManualTargets({target});
}

// Replaces the targets, tells the handlers and then the repository. An unchanged list ends the
// call early, without event or hand-over; shared storage settles that without comparing the
// entries.
void ZExperimentControl::SetActiveManualTargets(const QVector<ZDataToken>& targets)
{
    if (targets.isSharedWith(mActiveManualTargets) || SameTargets(targets, mActiveManualTargets)) {
        return;
    }
    // Built before the assignment, because it carries the old list along with the new one.
    const ExperimentControls::ZActiveManualTargetsEventArgs args(mActiveManualTargets, targets);
    mActiveManualTargets = targets;
    if (ActiveManualTargetsChanged.HasHandlers()) {
        ActiveManualTargetsChanged.Raise(*this, args);
    }
    if (ZData::IRepositoryRunControl* runs = RunControl()) {
        runs->SetManualSamplingTargets(
            std::vector<ZDataToken>(mActiveManualTargets.begin(), mActiveManualTargets.end()));
    }
}
