/*
 * Moves an experiment between idle, waiting, recording, playback and monitoring, and owns the
 * settings objects that describe it, one per id. SetMode announces a request, looks up a member
 * function in a table by current and requested mode, lets it write the new mode, then announces
 * the outcome; ending a mode goes through StopAcquisition. The settings half keeps live objects in
 * one map and deleted but restorable ones in another. The active settings are a cached pointer
 * that is nulled when the map or the active id changes and looked up again on demand. One instance
 * exists at a time: GetInstance makes it and Shutdown deletes it.
 */
#include "experimentcontrol/ZExperimentControl.h"

#include "core/constants/CoreConstants.h"
#include "core/namespaces/ZNamespaceFactory.h"
#include "core/power/KeepAwake.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZTriggerManager.h"
#include "hardware/api/IHalyx.h"

#include <QDebug>

#include <limits>
#include <iterator>
#include <memory>

using namespace ExperimentControls;

namespace {

// Null until the first GetInstance and again after Shutdown; the destructor clears it too.
ZExperimentControl* gInstance = nullptr;
// Stands in for the settings of any id that has none; lives until Shutdown.
std::unique_ptr<ZExperimentSettings> gDefaultSettings;

// Indexed by error code, so the order has to follow the kEc constants: code 9 reads
// "StateTransitionIsInvalid", and a new name goes at the place its code gives it.
const char* const kErrorNames[] = {
    "Ok",
    "NotImplemented",
    "NotSupported",
    "InvalidParameterValue",
    "ItemDoesNotExist",
    "Ignored",
    "ValidInManualRecordingModeOnly",
    "InvalidCondition",
    "InvalidInCurrentMode",
    "StateTransitionIsInvalid",
    "CanChangeModeWhenIdleOnly",
    "CannotSwitchRunWhileRecording",
    "HasDisconnectedSensors",
    "HardwareError",
    "NoRunsExits",
    "NoCurrentRun",
    "SettingsIdAlreadyExists",
    "SettingsIdDoenNotExist",
    "BadStartCondition",
    "BadStopCondition",
    "TriggerDoesNotExist",
};

// Indexed by hardware error code in the same way: 5 is the last name, and 6 already yields the
// bad-value text.
const char* const kHardwareErrorNames[] = {
    "Ok", "GeneralError", "DataReadError", "DataOverflowError", "BadParameterValue", "FailedToStartSampling",
};

// N comes from the array itself, so the upper bound follows the table when a name is added or
// removed.
template <std::size_t N> QString NameOf(const char* const (&names)[N], int32_t code)
{
    if (code < 0 || static_cast<std::size_t>(code) >= N) {
        return QStringLiteral("***Bad value***");
    }
    return QString::fromLatin1(names[code]);
}

// Guards the indexes into kModeTable; a value outside this range must not reach the table.
bool IsModeValue(int32_t mode)
{
    return mode >= kModeIdle && mode <= kModeMonitoring;
}

} // namespace

// The row is the current mode, the column the requested one, both in the order idle, waiting,
// recording, playback, monitoring. A null entry refuses the change: recording to playback has
// none, so the caller has to go through idle first. Waiting is the only mode besides idle that
// leads on to another, namely recording.
const ZExperimentControl::Transition ZExperimentControl::kModeTable[5][5] = {
    {nullptr, &ZExperimentControl::StayIdle, &ZExperimentControl::EnterRecording,
     &ZExperimentControl::EnterPlayback, &ZExperimentControl::EnterMonitoring},
    {&ZExperimentControl::LeaveMode, nullptr, &ZExperimentControl::StartRecordingAfterCondition, nullptr,
     nullptr},
    {&ZExperimentControl::LeaveMode, nullptr, nullptr, nullptr, nullptr},
    {&ZExperimentControl::LeaveMode, nullptr, nullptr, nullptr, nullptr},
    {&ZExperimentControl::LeaveMode, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// Deletes a control still alive when the process exits (the engine's shutdown normally has). Made with
// the first control, so it runs before the registries and singletons made before it are torn down.
struct ExitDeleter
{
    // Deleting null does nothing, so a control that Shutdown has already deleted is not deleted a
    // second time.
    ~ExitDeleter() { delete gInstance; }
};

} // namespace

// After Shutdown the pointer is null again, so a later call makes a fresh control, which still
// needs its Start.
ZExperimentControl* ZExperimentControl::GetInstance()
{
    static ExitDeleter exitDeleter;
    if (gInstance == nullptr) {
        auto* made = new ZExperimentControl;
        // A call made while constructing may have stored one already: the new one is kept.
        delete gInstance;
        gInstance = made;
    }
    return gInstance;
}

// Creates nothing, unlike GetInstance, so the caller has to expect null before the first use and
// after Shutdown.
ZExperimentControl* ZExperimentControl::FindInstance()
{
    return gInstance;
}

// Only writes a log line. It raises no event and changes no state, so the caller still has to
// return or recover by itself.
void ZExperimentControl::ReportError(int32_t code, const char* file, int32_t line)
{
    qDebug().noquote() << QStringLiteral("Experiment control error: %1 in %2, line %3")
                              .arg(GetErrorName(code), QString::fromLocal8Bit(file))
                              .arg(line);
}

QString ZExperimentControl::GetErrorName(int32_t code)
{
    return NameOf(kErrorNames, code);
}

QString ZExperimentControl::GetHardwareErrorName(int32_t code)
{
    return NameOf(kHardwareErrorNames, code);
}

ZExperimentControl::ZExperimentControl() = default;

// Shutdown calls LeaveHardware and DestroyRemovedDevices before it deletes the object, so on that
// path both run twice and have to bear it.
ZExperimentControl::~ZExperimentControl()
{
    LeaveHardware();
    DestroyRemovedDevices();
    DestroyAllSettings();
    delete mRecordingSettings;
    // Another instance may already be the current one; its pointer must survive the end of this
    // one.
    if (gInstance == this) {
        gInstance = nullptr;
    }
}

// Can run again on the same object: the old recording settings are deleted first, and
// JoinRunParameters leaves before it joins. Without a hardware root the hardware is simply not
// joined.
void ZExperimentControl::Start()
{
    delete mRecordingSettings;
    mRecordingSettings = new ZExperimentSettings();
    mMonitorRunName = Namespaces::ZNamespaceFactory::GetInstance()->GetMonitorName(QStringLiteral("Run"));
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        JoinHardware(*root);
    }
    JoinRunParameters();
    ZExperimentSettings::BuildStandardRates();
    qDebug() << "ZExperimentControl::Start";
}

void ZExperimentControl::Reset()
{
    ResetStarting.Raise(*this, ZEventArgs());
    // Sampling and the repository's recording or replay end before the mode is forced to idle.
    if (mMode != kModeIdle) {
        // StopAcquisition reads mMode and the active settings, so it has to come before both are
        // cleared below.
        StopAcquisition();
    }
    mPreviousActiveSettingsId = 0;
    DestroyAllSettings();
    DestroyRemovedDevices();
    mDeletedRunRecords.clear();
    mActiveSettingsId = 0;
    mActiveSettings = nullptr;
    // Makes the next RaiseActiveSettingsChanged raise RatesFitChanged even if the burst state is
    // the same as before the reset.
    mRatesFitKnown = false;
    mPreviousActiveSettingsId = 0;
    mRunningSettingsId = 0;
    // Set directly, so no ModeChanged is raised; ResetStarting is the notice that listeners get.
    mMode = kModeIdle;
    mActiveManualTargets.clear();
    mCurrentRunId = GetNullNumberedObjectID();
    mDefaultManualTarget = AllMeasurementsTarget();
    ZTriggerManager::DeleteAll();
    // The live managers went; the retired ones stay for their restore.
    for (auto it = mTriggers.begin(); it != mTriggers.end();) {
        // erase returns the entry after the removed one, which is why the loop head does not
        // advance.
        it = it.value() ? std::next(it) : mTriggers.erase(it);
    }
    // Subscribers to these events have to join again after a reset. ResetStarting,
    // ActiveSettingsChanging and RatesFitChanged are not listed and keep their handlers.
    for (ZEventBase* event : std::initializer_list<ZEventBase*>{
             &ErrorOccurred, &ModeChanging, &ModeChanged, &RecordingModeDetails, &ActiveSettingsChanged,
             &ActiveManualTargetsChanged, &PlaybackStateChanged, &RunCreated, &RunDeleted, &RunRemoved,
             &RunRestored, &ReservedRunEvent, &RunParametersChanged, &CurrentRunChanged,
             &SamplingRateChanging, &SamplingRateChanged, &SensorSamplingRateChanging,
             &SensorSamplingRateChanged}) {
        event->RemoveAllHandlers();
    }
    qDebug() << "ZExperimentControl::Reset";
}

// Ends with "delete this": the object must come from new, and no caller may use its pointer
// afterwards.
void ZExperimentControl::Shutdown()
{
    qDebug() << "ZExperimentControl::Shutdown";
    DestroyRemovedDevices();
    LeaveHardware();
    LeaveRunParameters();
    ZTriggerManager::DeleteAll();
    ZTriggerManager::DeleteRetired();
    // The cached pointer may be the default settings, which the next line destroys.
    mActiveSettings = nullptr;
    gDefaultSettings.reset();
    delete mRecordingSettings;
    mRecordingSettings = nullptr;
    if (gInstance == this) {
        gInstance = nullptr;
    }
    delete this;
}

// Leaving first keeps a second Start from adding the handler twice. The joined object is
// remembered so that LeaveRunParameters can tell whether it is still the current one.
void ZExperimentControl::JoinRunParameters()
{
    LeaveRunParameters();
    if (ZData::IDataParameterControl* parameters = ZDataRepository::GetParameterControl()) {
        parameters->RunParameterValueChanged.AddHandler(
            MakeDelegate(this, &ZExperimentControl::OnRunParameterChanged));
        mJoinedParameters = parameters;
    }
}

// The remembered pointer is first only compared; it is followed only when the repository still
// hands out that same object.
void ZExperimentControl::LeaveRunParameters()
{
    // The run parameters may have gone with the repository before this object.
    if (mJoinedParameters != nullptr && mJoinedParameters == ZDataRepository::GetParameterControl()) {
        mJoinedParameters->RunParameterValueChanged.RemoveHandler(
            MakeDelegate(this, &ZExperimentControl::OnRunParameterChanged));
    }
    mJoinedParameters = nullptr;
}

void ZExperimentControl::DestroyRemovedDevices()
{
    qDeleteAll(mRemovedDevices);
    mRemovedDevices.clear();
}

// Handlers are removed before the objects are deleted, and the cached active pointer is nulled so
// that it cannot dangle. mActiveSettingsId is left to the caller; until it changes,
// GetActiveSettings finds nothing in the map and falls back to the default settings.
void ZExperimentControl::DestroyAllSettings()
{
    for (ZExperimentSettings* settings : qAsConst(mSettingsMap)) {
        LeaveSettings(*settings);
    }
    mActiveSettings = nullptr;
    qDeleteAll(mSettingsMap);
    mSettingsMap.clear();
    for (ZExperimentSettings* settings : qAsConst(mKeptSettings)) {
        LeaveSettings(*settings);
    }
    qDeleteAll(mKeptSettings);
    mKeptSettings.clear();
}

QUuid ZExperimentControl::GetRunRowUuid(const ZNumberedObjectID& id) const
{
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    // The sign is tested before the cast, since -1 would turn into run 4294967295.
    if (parameters == nullptr || id.GetNumber() < 0) {
        return QUuid();
    }
    return parameters->GetRunId(static_cast<uint32_t>(id.GetNumber()));
}

// ---- modes ----

bool ZExperimentControl::IsSampling() const
{
    // Playback is left out: StopAcquisition ends it with EndReplay, while these three modes end
    // with EndCollection.
    return mMode == kModeWaiting || mMode == kModeRecording || mMode == kModeMonitoring;
}

void ZExperimentControl::Stop()
{
    // Without this test a stop while idle would raise ModeChanging and then log an invalid
    // transition, because the table has no entry from idle to idle.
    if (mMode != kModeIdle) {
        SetMode(kModeIdle);
    }
}

bool ZExperimentControl::CanChangeMode(int32_t requested) const
{
    // Both range tests stand before the lookup because && stops at the first false one.
    return IsModeValue(mMode) && IsModeValue(requested) && kModeTable[mMode][requested] != nullptr;
}

// From waiting this gives idle and recording; from recording, playback or monitoring only idle.
std::vector<int32_t> ZExperimentControl::GetReachableModes() const
{
    std::vector<int32_t> modes;
    for (int32_t requested = kModeIdle; requested <= kModeMonitoring; ++requested) {
        if (CanChangeMode(requested)) {
            modes.push_back(requested);
        }
    }
    return modes;
}

std::vector<int32_t> ZExperimentControl::GetAllModes() const
{
    return {kModeIdle, kModeWaiting, kModeRecording, kModePlayback, kModeMonitoring};
}

// Returns true only when a transition ran and succeeded; a repeated, refused or failed request
// gives false. ModeChanging is raised before the table is consulted, so a refused request has
// raised it with no ModeChanged to follow.
bool ZExperimentControl::SetMode(int32_t requested)
{
    // A request that changes nothing keeps the settings in use: the replay goes on storing its
    // positions in them.
    if (requested == mMode && mMode != kModeIdle) {
        return false;
    }
    const int32_t previous = mMode;
    const int32_t recordingMode = ActiveRecordingMode();
    ModeChanging.Raise(*this, ZExperimentControlEventArgs(mCurrentRunId, previous, requested, recordingMode,
                                                          recordingMode, false));
    if (!CanChangeMode(requested)) {
        ReportError(kEcStateTransitionIsInvalid, __FILE__, __LINE__);
        return false;
    }
    // Until the transition has succeeded, GetRunningSettings answers with the default settings.
    mRunningSettingsId = 0;
    mInTransition = true;
    // The transition receives mMode by reference and writes the new mode itself, so what it calls
    // beforehand still sees the old one.
    const int32_t result = (this->*kModeTable[mMode][requested])(mMode);
    if (result != kEcOk) {
        ReportError(result, __FILE__, __LINE__);
        // A transition that failed out of a sampling mode must not leave the hardware sampling.
        if (previous != kModeIdle) {
            // The failed transition may have overwritten mMode, and StopAcquisition decides by it
            // what to end and whether to drop an empty run.
            mMode = previous;
            StopAcquisition();
        }
        mInTransition = false;
        mMode = kModeIdle;
        // Listeners are told of the fall to idle, whatever mode was requested.
        ModeChanged.Raise(*this, ZExperimentControlEventArgs(mCurrentRunId, previous, kModeIdle,
                                                             recordingMode, recordingMode, false));
        return false;
    }
    mInTransition = false;
    // Tests the mode reached, not the one requested, as a request for waiting ends in idle. The id
    // is fixed here, so activating another page later does not change what GetRunningSettings
    // returns.
    mRunningSettingsId = mMode != kModeIdle ? static_cast<uint32_t>(GetActiveSettings()->GetId()) : 0;
    ModeChanged.Raise(*this, ZExperimentControlEventArgs(mCurrentRunId, previous, mMode, recordingMode,
                                                         recordingMode, mStartedByCondition));
    if (mMode != kModeIdle) {
        ZTriggerManager::SetRunForAll(mCurrentRunId.GetNumber());
    }
    return true;
}

// newMode is mMode itself, so the assignment has to follow StopAcquisition. The other way round, a
// playback would look idle and its replay would not be ended.
int32_t ZExperimentControl::LeaveMode(int32_t& newMode)
{
    StopAcquisition();
    newMode = kModeIdle;
    return kEcOk;
}

int32_t ZExperimentControl::StayIdle(int32_t& newMode)
{
    // Mode 1 is only reached by a recording that waits for its start condition.
    newMode = kModeIdle;
    // Success makes SetMode raise ModeChanged with idle as both the old and the new mode.
    return kEcOk;
}

// Works from mMode and mRecordTarget as the ending acquisition left them and does not change the
// mode; the callers do that afterwards. The hardware stops before the repository closes its
// collection, and only then is the run tested for being empty.
void ZExperimentControl::StopAcquisition()
{
    SetSystemKeepAwake(kKeepAwakeNone);
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        if (root->IsSampling()) {
            root->StopSampling(mMode == kModeRecording, false);
            root->SetMeasurementOption(true);
        }
    }
    if (ZDataRepository* repository = ZDataRepository::GetInstance()) {
        if (mMode == kModePlayback) {
            repository->EndReplay();
        } else if (IsSampling() || repository->IsCollecting()) {
            // Also a run opened by a start that failed before its mode was set.
            repository->EndCollection();
        }
    }
    DisarmRecordingConditions();
    if (mRecordingSettings != nullptr) {
        mRecordingSettings->ClearSensorSettings();
    }
    ZTriggerManager::DetachAll();
    // A run opened for this acquisition that received nothing goes for good.
    const bool dropsEmptyRun =
        ((mMode == kModeMonitoring || mMode == kModeRecording) && !mKeepEmptyRuns) || mMode == kModeWaiting;
    // A recording still waiting for its condition drops its empty run whatever mKeepEmptyRuns
    // says; recording and monitoring drop it only when that flag is off.
    if (dropsEmptyRun && mRecordTarget == 1) {
        ZDataRepository* repository = ZDataRepository::GetInstance();
        ZData::IRepositoryRunControl* runs = repository != nullptr ? repository->GetRunControl() : nullptr;
        if (runs != nullptr && !runs->HasNonEmptyRun(mExperimentKind, GetCurrentRunId().GetNumber())) {
            // The control ends its own run here, also while the hardware stopped a recording.
            const QList<int32_t> live = GetRunNumbers();
            RemoveRun(ZNumberedObjectID(NamespaceKind::Run, live.isEmpty() ? 0 : live.last()), false, 7,
                      QUuid());
        }
    }
    // The page shows the run just recorded, from its end.
    if (mMode == kModeRecording || mMode == kModeMonitoring) {
        // Read afresh, because the removal above may have taken the last run off the list.
        const QList<int32_t> live = GetRunNumbers();
        if (!live.isEmpty()) {
            ZExperimentSettings* active = GetActiveSettings();
            active->SetStoredPlaybackPosition(static_cast<uint32_t>(live.last()),
                                              std::numeric_limits<double>::infinity());
            active->SetPlaybackRunId(GetCurrentRunId(), false);
        }
    }
    // Cleared last, since the empty-run test needs it; a second call then removes no run.
    mRecordTarget = 0;
}

// RatesFitChanged comes first, and only when the burst state differs from the last one announced
// or none is known. Going from FastMonitor to another mode raises it; going between two other
// modes does not.
void ZExperimentControl::RaiseActiveSettingsChanged()
{
    const bool burst = GetActiveSettings()->GetRecordingMode() == ZExperimentSettings::FastMonitor;
    if (!mRatesFitKnown || burst != mRatesFitForBurst) {
        mRatesFitKnown = true;
        mRatesFitForBurst = burst;
        RatesFitChanged.Raise(*this, burst);
    }
    ActiveSettingsChanged.Raise(*this, ZExperimentControlEventArgs());
}

int32_t ZExperimentControl::ActiveRecordingMode()
{
    return GetActiveSettings()->GetRecordingMode();
}

QString ZExperimentControl::GetDebugText() const
{
    QString text;
    for (const ZExperimentSettings* settings : mSettingsMap) {
        text += settings->GetDebugText() + QLatin1Char('\n');
    }
    return text;
}

// ---- settings ----

namespace {
// The unit the settings operations name in their error lines.
const char* const kSettingsUnit = "ZExperimentControl.Settings";
} // namespace

// Made on first request and then shared, so a change written through it shows for every id that
// has no settings of its own.
ZExperimentSettings* ZExperimentControl::DefaultSettings()
{
    if (!gDefaultSettings) {
        gDefaultSettings = std::make_unique<ZExperimentSettings>();
    }
    return gDefaultSettings.get();
}

// Returns null instead of creating the object.
ZExperimentSettings* ZExperimentControl::FindDefaultSettings()
{
    return gDefaultSettings.get();
}

void ZExperimentControl::JoinSettings(ZExperimentSettings& settings)
{
    settings.CommonRateChanged.AddHandler(MakeDelegate(this, &ZExperimentControl::OnSettingsChanged));
    settings.SettingsReplaced.AddHandler(MakeDelegate(this, &ZExperimentControl::OnSettingsChanged));
    settings.RecordingModeChanged.AddHandler(
        MakeDelegate(this, &ZExperimentControl::OnSettingsRecordingModeChanged));
}

// Also removes the SettingsChanged handler, which JoinSettings does not add but RestoreSettings
// does.
void ZExperimentControl::LeaveSettings(ZExperimentSettings& settings)
{
    settings.CommonRateChanged.RemoveHandler(MakeDelegate(this, &ZExperimentControl::OnSettingsChanged));
    settings.SettingsReplaced.RemoveHandler(MakeDelegate(this, &ZExperimentControl::OnSettingsChanged));
    settings.SettingsChanged.RemoveHandler(MakeDelegate(this, &ZExperimentControl::OnSettingsChanged));
    settings.RecordingModeChanged.RemoveHandler(
        MakeDelegate(this, &ZExperimentControl::OnSettingsRecordingModeChanged));
}

void ZExperimentControl::OnSettingsRecordingModeChanged(
    ZExperimentSettings& settings, ExperimentControls::ZExperimentSettingsRecordingModeEventArgs& args)
{
    RaiseActiveSettingsChanged();
    // The recording mode changed, not the control's mode: -1 stands in for the previous mode, and
    // the run id is that of default-made arguments, not mCurrentRunId.
    const ZExperimentControlEventArgs details(ZExperimentControlEventArgs().mRunId, -1, mMode, args.mOldMode,
                                              args.mNewMode, false);
    RecordingModeDetails.Raise(*this, details);
    // Sensors left at their burst rates go back to the page's rates.
    if (args.mOldMode == ZExperimentSettings::FastMonitor &&
        args.mNewMode != ZExperimentSettings::FastMonitor) {
        ApplySamplingRates(settings.GetRecordingMode());
    }
}

void ZExperimentControl::OnSettingsChanged(ZExperimentSettings&,
                                           ExperimentControls::ZExperimentSettingsEventArgs&)
{
    RaiseActiveSettingsChanged();
}

// The map owns the result. For an id already in use the caller gets the shared default settings,
// not the existing object.
ZExperimentSettings* ZExperimentControl::CreateSettings(uint32_t id, bool copyFromActive)
{
    if (mSettingsMap.contains(id)) {
        ReportError(kEcSettingsIdAlreadyExists, kSettingsUnit, 380);
        return DefaultSettings();
    }
    auto* settings = new ZExperimentSettings(static_cast<int>(id));
    settings->SetControl(this);
    mSettingsMap.insert(id, settings);
    // The cache may hold the default settings as a fallback for this very id, so it has to be
    // looked up again.
    mActiveSettings = nullptr;
    if (id != 0) {
        JoinSettings(*settings);
    }
    // A new page starts from the page that was active last, or from the active one when asked.
    const ZExperimentSettings* source = nullptr;
    // With no page active and page 2 active last, the new page copies page 2; with no earlier page
    // it copies the defaults. With a page active and copyFromActive false, it keeps its
    // constructor's values.
    if (mActiveSettingsId == 0) {
        source = mPreviousActiveSettingsId == 0 ? DefaultSettings()
                                                : mSettingsMap.value(mPreviousActiveSettingsId);
    } else if (copyFromActive) {
        source = mSettingsMap.value(mActiveSettingsId);
    }
    // The lookup gives null for an id that has left the map, and the previous id may be the very
    // one being created; neither is copied.
    if (source != nullptr && source != settings) {
        settings->CopyFrom(*source);
    }
    return settings;
}

// With keep the object moves to mKeptSettings, where RestoreSettings finds it; otherwise it is
// deleted. Its handlers are removed either way.
void ZExperimentControl::DeleteSettings(uint32_t id, bool keep)
{
    const auto found = mSettingsMap.find(id);
    if (found == mSettingsMap.end()) {
        ReportError(kEcSettingsIdDoesNotExist, kSettingsUnit, 452);
        return;
    }
    ZExperimentSettings* settings = found.value();
    mSettingsMap.erase(found);
    mActiveSettings = nullptr;
    LeaveSettings(*settings);
    if (keep) {
        // A kept object that this one replaces would otherwise be lost without being deleted.
        delete mKeptSettings.value(id, nullptr);
        mKeptSettings.insert(id, settings);
    } else {
        delete settings;
    }
    // Deleting the active page leaves the default settings active, without raising
    // ActiveSettingsChanged.
    if (id == mActiveSettingsId) {
        mActiveSettingsId = 0;
        mActiveSettings = nullptr;
    }
    if (id == mPreviousActiveSettingsId) {
        // The map is sorted by id, so this picks the highest one left: with 1, 3 and 7, deleting 7
        // makes it 3.
        mPreviousActiveSettingsId = mSettingsMap.isEmpty() ? 0 : mSettingsMap.lastKey();
    }
}

void ZExperimentControl::DeleteAllSettings(bool keep)
{
    // A copy of the ids, because DeleteSettings erases from the map during the loop.
    const QList<uint32_t> ids = mSettingsMap.keys();
    for (uint32_t id : ids) {
        DeleteSettings(id, keep);
    }
}

// Hands ownership back to the live map under the same id. The active id stays as it is, so
// restoring a page does not activate it.
void ZExperimentControl::RestoreSettings(uint32_t id)
{
    const auto kept = mKeptSettings.find(id);
    if (kept == mKeptSettings.end()) {
        ReportError(kEcSettingsIdDoesNotExist, kSettingsUnit, 511);
        return;
    }
    // Restoring over live settings of the id would lose them: refused.
    if (mSettingsMap.contains(id)) {
        ReportError(kEcSettingsIdAlreadyExists, kSettingsUnit, 511);
        return;
    }
    ZExperimentSettings* settings = kept.value();
    mKeptSettings.erase(kept);
    mSettingsMap.insert(id, settings);
    mActiveSettings = nullptr;
    if (mActiveSettingsId != 0) {
        JoinSettings(*settings);
        settings->SettingsChanged.AddHandler(MakeDelegate(this, &ZExperimentControl::OnSettingsChanged));
    }
}

// Falls back to the default settings for 0 and for unknown ids, so the result is never null.
ZExperimentSettings* ZExperimentControl::GetSettings(uint32_t id)
{
    if (id != 0) {
        if (ZExperimentSettings* settings = mSettingsMap.value(id, nullptr)) {
            return settings;
        }
    }
    return DefaultSettings();
}

// The lookup is cached, so code that changes the map or mActiveSettingsId has to null
// mActiveSettings.
ZExperimentSettings* ZExperimentControl::GetActiveSettings()
{
    if (mActiveSettings == nullptr) {
        mActiveSettings = GetSettings(mActiveSettingsId);
    }
    return mActiveSettings;
}

ZExperimentSettings* ZExperimentControl::GetRunningSettings()
{
    return GetSettings(mRunningSettingsId);
}

// Gives null for an unknown id, where GetSettings would give the defaults.
ZExperimentSettings* ZExperimentControl::FindSettings(uint32_t id) const
{
    return mSettingsMap.value(id, nullptr);
}

// Bypasses the cache and returns null when the active id has no live settings, so a caller can
// tell that case from real settings.
ZExperimentSettings* ZExperimentControl::FindActiveSettings()
{
    if (mActiveSettingsId == 0) {
        return DefaultSettings();
    }
    return mSettingsMap.value(mActiveSettingsId, nullptr);
}

// Id 0 is accepted and leaves no page active. The old page is deactivated before the switch, and
// the new one is activated before ActiveSettingsChanged is raised.
void ZExperimentControl::SetActiveSettings(uint32_t id)
{
    if (id != 0 && !mSettingsMap.contains(id)) {
        ReportError(kEcSettingsIdDoesNotExist, kSettingsUnit, 598);
        return;
    }
    if (id == mActiveSettingsId) {
        return;
    }
    if (ZExperimentSettings* leaving = mSettingsMap.value(mActiveSettingsId)) {
        leaving->OnDeactivated();
    }
    // Keeps the last real page across a gap: going from 2 to 0 and then to 5 leaves 2 here until 5
    // is left in turn.
    if (mActiveSettingsId != 0) {
        mPreviousActiveSettingsId = mActiveSettingsId;
    }
    // While ActiveSettingsChanging runs, no page is active, and GetActiveSettings gives its
    // handlers the defaults.
    mActiveSettingsId = 0;
    mActiveSettings = nullptr;
    ActiveSettingsChanging.Raise(*this, ZExperimentControlEventArgs());
    mActiveSettingsId = id;
    // A handler may have made GetActiveSettings cache the defaults, so the pointer is nulled a
    // second time.
    mActiveSettings = nullptr;
    if (ZExperimentSettings* arriving = mSettingsMap.value(id)) {
        arriving->OnActivated();
    }
    RaiseActiveSettingsChanged();
}
