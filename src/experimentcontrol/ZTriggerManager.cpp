/*
 * Keeps the trigger settings of one set of experiment settings and decides whether a software
 * trigger of its own or the one shared hardware trigger carries them out. A setter typically
 * checks its gates, stores the value in ZCondition and passes it to GetCurrentTrigger, which has
 * UpdateTrigger build a trigger when there is none. Static sets track live managers, retired ones
 * and the hardware trigger's users, so a gate can depend on what other managers hold. Run events
 * create and delete one frame control per run for the software trigger. In one-shot captures,
 * completion events start a zero-interval timer whose handler stops the experiment.
 */
#include "experimentcontrol/ZTriggerManager.h"

#include "core/numerics/FloatChecks.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZFrameControl.h"
#include "experimentcontrol/ZSoftTrigger.h"
#include "experimentcontrol/ZTriggerInTheBox.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QList>

#include <algorithm>
#include <cfloat>

using ExperimentControls::kModeIdle;
using ExperimentControls::kModeMonitoring;
using ExperimentControls::kModePlayback;
using ExperimentControls::kModeRecording;
using ExperimentControls::kModeWaiting;

// A manager is in one of these two sets at a time: the constructor adds it to the live ones,
// Release can move it to the retired ones and Restore moves it back.
QSet<ZTriggerManager*> ZTriggerManager::sLiveManagers;
QSet<ZTriggerManager*> ZTriggerManager::sRetiredManagers;
// Owned by the class, not by the manager that created it. It lives as long as the user set below
// has members, and LeaveHardwareTrigger deletes it with the last one.
ZTriggerInTheBox* ZTriggerManager::sHardwareTrigger = nullptr;
QSet<ZTriggerManager*> ZTriggerManager::sHardwareTriggerUsers;

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kNotSupported = 2;
constexpr int32_t kInvalidParameterValue = 3;
constexpr int32_t kItemDoesNotExist = 4;
constexpr int32_t kIgnored = 5;
constexpr double kTolerance = 2.220446049250313e-16;
constexpr int32_t kRecordingContinuous = 1;

// The answer of ChooseTrigger and UpdateTrigger. Only UpdateTrigger gives kRefused: for a retired
// manager, for settings that are not the running ones, and for a free-running manager under
// continuous recording.
enum TriggerChoice : int32_t
{
    kNoTrigger = 0,
    kSoftware = 1,
    kHardware = 2,
    kRefused = 3,
};

// Counts a re-entry for as long as the scope lasts.
class DepthGuard
{
public:
    explicit DepthGuard(int32_t& depth) : mDepth(depth) { ++mDepth; }
    ~DepthGuard() { --mDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int32_t& mDepth;
};

ZExperimentControl* Control()
{
    return ZExperimentControl::FindInstance();
}

int32_t Mode()
{
    const ZExperimentControl* control = Control();
    return control != nullptr ? control->GetMode() : kModeIdle;
}

int32_t RunningSettingsId()
{
    ZExperimentControl* control = Control();
    const ZExperimentSettings* running = control != nullptr ? control->GetRunningSettings() : nullptr;
    // 0 stands for nothing running. UpdateTrigger compares this with the manager's own id, so with
    // nothing running only a manager whose id is 0 gets past that check.
    return running != nullptr ? static_cast<int32_t>(running->GetId()) : 0;
}

ZExperimentSettings* ActiveSettings()
{
    ZExperimentControl* control = Control();
    return control != nullptr ? control->GetActiveSettings() : nullptr;
}

// Takes the interface, so ChooseTrigger can ask the same question of a manager and of the hardware
// trigger and compare the two pointers.
Halyx::IMeasurement* HardwareBehind(const Conditions::ICondition& condition)
{
    ZData::IDataBundle* bundle = nullptr;
    int32_t index = 0;
    condition.GetDataBundle(bundle, index);
    Halyx::IMeasurement* measurement = nullptr;
    Conditions::ZCondition::FindInputHardwareMeasurement(bundle, index, measurement);
    return measurement;
}

} // namespace

ZTriggerManager::ZTriggerManager(int32_t kind) : mKind(kind)
{
    static uint64_t sNextSequence = 0;
    // Numbers start at 1 and grow with each manager. LiveInOrder sorts by them because a QSet has
    // no dependable iteration order.
    mSequence = ++sNextSequence;
    // The subscriptions end with this object: the event-host base leaves every event it joined.
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->TriggerFrameComplete.AddHandler(MakeDelegate(this, &ZTriggerManager::OnTriggerCompleted));
    }
    mStopTimer.SetInterval(0);
    mStopTimer.AddHandler(MakeDelegate(this, &ZTriggerManager::OnStopTimer));
    if (ZExperimentControl* control = Control()) {
        control->RunCreated.AddHandler(MakeDelegate(this, &ZTriggerManager::OnRunCreated));
        control->RunDeleted.AddHandler(MakeDelegate(this, &ZTriggerManager::OnRunDeleted));
        control->CurrentRunChanged.AddHandler(MakeDelegate(this, &ZTriggerManager::OnCurrentRunChanged));
        // The manager is tied to the settings that are active at this moment; this id later
        // decides in UpdateTrigger and IsNotMine whether it may touch a trigger.
        mSettingsId = static_cast<int32_t>(control->GetActiveSettingsId());
        if (ZExperimentSettings* settings = control->FindSettings(static_cast<uint32_t>(mSettingsId))) {
            settings->SensorRateNotice.AddHandler(MakeDelegate(this, &ZTriggerManager::RelaySensorRateEvent));
            settings->SensorSamplingRateChanged.AddHandler(
                MakeDelegate(this, &ZTriggerManager::OnSensorSamplingRateChanged));
        }
    }
    sLiveManagers.insert(this);
}

ZTriggerManager::~ZTriggerManager()
{
    mStopTimer.Stop();
    // The software trigger points at one of the frame controls, so it has to go before qDeleteAll
    // frees them.
    DeleteOwnTrigger();
    LeaveHardwareTrigger();
    sLiveManagers.remove(this);
    sRetiredManagers.remove(this);
    qDeleteAll(mFrameControls);
    mFrameControls.clear();
}

// ---- class operations ----

QList<ZTriggerManager*> ZTriggerManager::LiveInOrder()
{
    // The list is a copy, so callers may delete managers or change the live set while they walk
    // it.
    QList<ZTriggerManager*> managers = sLiveManagers.values();
    std::sort(managers.begin(), managers.end(),
              [](const ZTriggerManager* a, const ZTriggerManager* b) { return a->mSequence < b->mSequence; });
    return managers;
}

QSet<ZTriggerManager*> ZTriggerManager::GetManagersForSettings(int32_t settingsId)
{
    QSet<ZTriggerManager*> managers;
    for (ZTriggerManager* manager : qAsConst(sLiveManagers)) {
        if (manager->mSettingsId == settingsId) {
            managers.insert(manager);
        }
    }
    return managers;
}

int32_t ZTriggerManager::GetTriggeredManagersForSettings(int32_t settingsId)
{
    int32_t count = 0;
    for (const ZTriggerManager* manager : qAsConst(sLiveManagers)) {
        count += manager->mSettingsId == settingsId && manager->mKind == kTriggerManagerTriggering ? 1 : 0;
    }
    return count;
}

// Takes a live manager out of service. Without restorable it is deleted at once and the pointer is
// dead afterwards; with it, the manager is detached and kept in the retired set until Restore or
// DeleteRetired. False means that the condition is not a live manager and nothing was done.
bool ZTriggerManager::Release(Conditions::ICondition* condition, bool restorable)
{
    auto* manager = dynamic_cast<ZTriggerManager*>(condition);
    if (manager == nullptr || !sLiveManagers.contains(manager)) {
        return false;
    }
    if (!restorable) {
        delete manager;
        return true;
    }
    if (sRetiredManagers.contains(manager)) {
        return false;
    }
    sLiveManagers.remove(manager);
    sRetiredManagers.insert(manager);
    manager->Detach();
    manager->mRetired = true;
    return true;
}

int32_t ZTriggerManager::Restore(Conditions::ICondition* condition)
{
    auto* manager = dynamic_cast<ZTriggerManager*>(condition);
    if (manager == nullptr) {
        return kInvalidParameterValue;
    }
    if (!sRetiredManagers.contains(manager)) {
        return kItemDoesNotExist;
    }
    sRetiredManagers.remove(manager);
    sLiveManagers.insert(manager);
    // Cleared before UpdateTrigger, which refuses a retired manager. Its result is dropped, so kOk
    // does not promise that a trigger exists now.
    manager->mRetired = false;
    manager->UpdateTrigger();
    return kOk;
}

void ZTriggerManager::SetRunForAll(int32_t runNumber)
{
    for (ZTriggerManager* manager : LiveInOrder()) {
        // A manager deleted by an earlier one's update is skipped.
        if (!sLiveManagers.contains(manager) || manager->mRunChangeDepth != 0) {
            continue;
        }
        DepthGuard guard(manager->mRunChangeDepth);
        // Set before the update, because UpdateTrigger picks the frame control by this number.
        manager->mRunNumber = runNumber;
        manager->UpdateTrigger();
    }
}

void ZTriggerManager::DetachAll()
{
    for (ZTriggerManager* manager : LiveInOrder()) {
        manager->Detach();
    }
}

void ZTriggerManager::DeleteAll()
{
    // Each destructor removes its manager from the live set, so the loop needs this separate list.
    const QList<ZTriggerManager*> managers = LiveInOrder();
    for (ZTriggerManager* manager : managers) {
        delete manager;
    }
    sLiveManagers.clear();
}

void ZTriggerManager::DeleteRetired()
{
    const QList<ZTriggerManager*> managers = sRetiredManagers.values();
    for (ZTriggerManager* manager : managers) {
        delete manager;
    }
    sRetiredManagers.clear();
}

// ---- the trigger that does the work ----

bool ZTriggerManager::IsNotMine() const
{
    const ZExperimentControl* control = Control();
    // True only while sampling runs under other settings. Setters that ask this still store their
    // value and return kOk, but leave the trigger alone and raise no event.
    return control != nullptr && control->IsSampling() && RunningSettingsId() != mSettingsId;
}

bool ZTriggerManager::UsesHardwareTrigger() const
{
    return sHardwareTrigger != nullptr && sHardwareTriggerUsers.contains(const_cast<ZTriggerManager*>(this));
}

// Only the hardware trigger this manager uses takes its settings: another manager's capture is not its
// to reconfigure.
Conditions::ICondition* ZTriggerManager::GetCurrentTrigger()
{
    // The first pass looks for a trigger and, finding none, lets UpdateTrigger try to build one;
    // the second pass only looks again. A plain setter call can therefore create a trigger. The
    // result may still be null, for instance when called from within UpdateTrigger, where the
    // depth check stops a second build, so callers have to test it.
    for (int pass = 0; pass < 2; ++pass) {
        if (mOwnTrigger != nullptr) {
            return mOwnTrigger;
        }
        if (UsesHardwareTrigger()) {
            return sHardwareTrigger;
        }
        if (pass == 0) {
            UpdateTrigger();
        }
    }
    return nullptr;
}

// The order of the checks decides. Two triggering managers on the same settings give software in
// any mode, even idle, because that test comes before the one for monitoring. The hardware is
// considered only in monitoring mode with at most one triggering manager.
int32_t ZTriggerManager::ChooseTrigger(ZData::IDataBundle* bundle) const
{
    const int32_t mode = Mode();
    if (mode == kModeWaiting || mode == kModeRecording) {
        return kSoftware;
    }
    if (GetTriggeredManagersForSettings(mSettingsId) >= 2) {
        return kSoftware;
    }
    if (mode == kModePlayback) {
        return kSoftware;
    }
    if (mode != kModeMonitoring) {
        return kNoTrigger;
    }
    if (sHardwareTrigger != nullptr) {
        Halyx::IMeasurement* mine = HardwareBehind(*this);
        // An existing hardware trigger watches a single measurement. A manager shares it only if
        // its own input leads to that same measurement; otherwise, or without hardware behind its
        // input, it works in software.
        return mine != nullptr && mine == HardwareBehind(*sHardwareTrigger) ? kHardware : kSoftware;
    }
    // Input 1 is read below, so the bundle needs at least two inputs.
    if (bundle->GetInputCount() < 2) {
        return kNoTrigger;
    }
    const ZData::IDataSource* source = bundle->GetInputDataSource(1);
    const QUuid id = source != nullptr ? source->GetEUID() : QUuid();
    const ZData::IRepository* repository = ZData::GetRepository();
    ZData::ISensorMeasurement* sensorMeasurement =
        id.isNull() || repository == nullptr ? nullptr : repository->GetSensorMeasurement(id);
    // A source that is not known as a sensor measurement can still be triggered on in software.
    // One that is known but has no hardware measurement gets no trigger at all.
    if (sensorMeasurement == nullptr) {
        return kSoftware;
    }
    return sensorMeasurement->GetHardwareMeasurement() != nullptr ? kHardware : kNoTrigger;
}

// Makes sure this manager has the trigger that fits the present mode, and returns which kind it
// is. An existing software trigger is kept without choosing again, so a switch to hardware can
// happen only after DeleteOwnTrigger has run. Sharing the hardware trigger means joining its user
// set; a software trigger needs a frame control for the current run.
int32_t ZTriggerManager::UpdateTrigger()
{
    if (mRetired) {
        return kRefused;
    }
    // Building a trigger can lead back into this method through the setters; the inner call leaves
    // the work to the outer one.
    if (mUpdateDepth >= 1) {
        return kNoTrigger;
    }
    if (RunningSettingsId() != mSettingsId) {
        return kRefused;
    }
    DepthGuard guard(mUpdateDepth);
    ZData::IDataBundle* bundle = nullptr;
    int32_t index = 0;
    GetDataBundle(bundle, index);
    if (bundle == nullptr) {
        return kNoTrigger;
    }
    if (mOwnTrigger != nullptr) {
        return kSoftware;
    }
    const int32_t choice = ChooseTrigger(bundle);
    if (choice == kHardware) {
        if (sHardwareTrigger != nullptr) {
            // A free-running manager joins the existing hardware trigger without overwriting the
            // settings it already has; only a triggering manager imposes its own.
            if (mKind == kTriggerManagerTriggering) {
                sHardwareTrigger->CopyFrom(*this);
            }
        } else {
            if (mKind == kTriggerManagerFreeRunning) {
                // Stored before the trigger is built, since its constructor copies this manager's
                // settings. The base call goes around the MayChangeFrameMode gate and raises no
                // event.
                ZCondition::SetFrameMode(FrameMode::CompleteFrame);
            }
            sHardwareTriggerUsers.clear();
            sHardwareTrigger = new ZTriggerInTheBox(this);
        }
        sHardwareTriggerUsers.insert(this);
        return kHardware;
    }
    if (choice != kSoftware) {
        return kNoTrigger;
    }
    // A free-running manager gets no software trigger while the active settings record
    // continuously. Framing is switched off on its bundles and on the frame control of the current
    // run, which is then deleted.
    if (IsFreeRunningWhileContinuous()) {
        SwitchBundleFramesOff();
        if (ZFrameControl* frameControl = mFrameControls.value(mRunNumber, nullptr)) {
            frameControl->SetFrameMode(FrameMode::Off);
            frameControl->SetFramingEnabled(false);
            DeleteFrameControl(mRunNumber);
        }
        return kRefused;
    }
    if (mKind == kTriggerManagerFreeRunning) {
        StoreFrameMode(FrameMode::Off);
    }
    ZFrameControl* frameControl = mFrameControls.value(mRunNumber, nullptr);
    if (frameControl == nullptr) {
        frameControl = CreateFrameControl(mRunNumber);
    }
    // A frame control found in the map may have lost this manager's handler in Detach, so it is
    // joined again here.
    JoinFrameControl(*frameControl);
    // A manager that used the hardware trigger works in software from now on.
    LeaveHardwareTrigger();
    mOwnTrigger = new ZSoftTrigger(this, frameControl);
    return kSoftware;
}

ZFrameControl* ZTriggerManager::CreateFrameControl(int32_t runNumber)
{
    auto* frameControl = new ZFrameControl();
    // Callers first check that the run has no entry: inserting over one would drop the pointer to
    // the old frame control without deleting it.
    mFrameControls.insert(runNumber, frameControl);
    JoinFrameControl(*frameControl);
    return frameControl;
}

void ZTriggerManager::JoinFrameControl(ZFrameControl& frameControl)
{
    // Joining twice would call OnFrameComplete twice for one frame.
    if (!HasJoined(&frameControl.FrameComplete)) {
        frameControl.FrameComplete.AddHandler(MakeDelegate(this, &ZTriggerManager::OnFrameComplete));
    }
}

void ZTriggerManager::DeleteFrameControl(int32_t runNumber)
{
    // Taken out of the map first, so no lookup can find the frame control while it is being
    // deleted. An unknown run number does nothing.
    ZFrameControl* frameControl = mFrameControls.take(runNumber);
    if (frameControl == nullptr) {
        return;
    }
    // The software trigger keeps a pointer to its frame control: it goes first.
    if (auto* own = dynamic_cast<ZSoftTrigger*>(mOwnTrigger);
        own != nullptr && own->GetFrameControl() == frameControl) {
        DeleteOwnTrigger();
    }
    frameControl->FrameComplete.RemoveHandler(MakeDelegate(this, &ZTriggerManager::OnFrameComplete));
    delete frameControl;
}

void ZTriggerManager::DeleteOwnTrigger()
{
    // The member is null before the destructor runs, so a call that comes back through
    // GetCurrentTrigger cannot meet a half-destroyed trigger.
    delete std::exchange(mOwnTrigger, nullptr);
}

// With users A, the owner, and B, A leaving makes B the owner and keeps the capture going; B
// leaving then deletes the trigger. A manager that is not a user changes nothing.
void ZTriggerManager::LeaveHardwareTrigger()
{
    if (!sHardwareTriggerUsers.remove(this)) {
        return;
    }
    if (sHardwareTriggerUsers.isEmpty()) {
        DeleteHardwareTrigger();
    } else if (sHardwareTrigger != nullptr && sHardwareTrigger->GetOwner() == this) {
        // The trigger asks its owner for the settings id: a remaining user takes over.
        sHardwareTrigger->SetOwner(*sHardwareTriggerUsers.begin());
    }
}

void ZTriggerManager::DeleteHardwareTrigger()
{
    delete std::exchange(sHardwareTrigger, nullptr);
    sHardwareTriggerUsers.clear();
}

void ZTriggerManager::Detach()
{
    if (ZFrameControl* frameControl = mFrameControls.value(mRunNumber, nullptr)) {
        frameControl->ClearTriggerInput();
        for (ZData::IDataBundle* bundle : GetDataBundles()) {
            frameControl->RemoveDataBundle(bundle);
        }
        frameControl->FrameComplete.RemoveHandler(MakeDelegate(this, &ZTriggerManager::OnFrameComplete));
    }
    DeleteOwnTrigger();
    DeleteHardwareTrigger();
    // The keys are copied because the loop removes entries. The base RemoveDataBundle is called on
    // purpose: the manager's own version asks GetCurrentTrigger, which could build a new trigger
    // in the middle of detaching.
    const QList<ZData::IDataBundle*> further = GetFurtherBundles().keys();
    for (ZData::IDataBundle* bundle : further) {
        ZCondition::RemoveDataBundle(bundle);
    }
}

// ---- gates ----

bool ZTriggerManager::MayActivate() const
{
    // A free-running manager can never be activated through SetActive, and neither can a retired
    // one.
    return mKind == kTriggerManagerTriggering && sLiveManagers.contains(const_cast<ZTriggerManager*>(this));
}

bool ZTriggerManager::MayChangeFrameMode() const
{
    // The set includes this manager. A lone manager may always change the mode; with two or more
    // on the same settings, one active triggering manager blocks them all, itself included.
    const QSet<ZTriggerManager*> managers = GetManagersForSettings(mSettingsId);
    if (managers.size() < 2) {
        return true;
    }
    return std::none_of(managers.begin(), managers.end(), [](const ZTriggerManager* manager) {
        return manager->mKind == kTriggerManagerTriggering && manager->IsActive();
    });
}

// While a hardware trigger exists, the manager with the largest buffer total on these settings
// decides the buffers. With totals of 1 + 1 = 2 and 2 + 3 = 5, the second manager may set
// anything, even less, while the first needs more than 5; exactly 5 is refused. On equal totals
// the older manager is the holder. Without a hardware trigger the limit is 0, so a total of 0 is
// refused.
bool ZTriggerManager::MayChangeBuffers(const std::pair<ZDuration, ZDuration>& buffers) const
{
    const ZTriggerManager* holder = nullptr;
    double largest = 0.0;
    if (sHardwareTrigger != nullptr) {
        for (const ZTriggerManager* manager : LiveInOrder()) {
            if (manager->mSettingsId != mSettingsId) {
                continue;
            }
            const auto stored = manager->GetBuffers();
            const double sum = stored.first.GetValue().GetValue() + stored.second.GetValue().GetValue();
            if (sum > largest) {
                largest = sum;
                holder = manager;
            }
        }
    }
    if (holder == this) {
        return true;
    }
    return buffers.first.GetValue().GetValue() + buffers.second.GetValue().GetValue() > largest;
}

bool ZTriggerManager::MayChangeSamplingRate(const SamplingRate& rate) const
{
    // Without a hardware trigger no manager holds the rate, and any rate with a period gets through.
    const ZTriggerManager* holder = nullptr;
    double fastest = DBL_MAX;
    if (sHardwareTrigger != nullptr) {
        const int32_t mode = Mode();
        // -1 means no filter: outside idle and monitoring, the managers of all settings compete
        // for the rate.
        int32_t settingsId = -1;
        if (mode == kModeIdle) {
            const ZExperimentSettings* active = ActiveSettings();
            settingsId = active != nullptr ? static_cast<int32_t>(active->GetId()) : 0;
        } else if (mode == kModeMonitoring) {
            settingsId = RunningSettingsId();
        }
        for (const ZTriggerManager* manager : LiveInOrder()) {
            if (settingsId != -1 && manager->mSettingsId != settingsId) {
                continue;
            }
            const double period = PeriodInSeconds(manager->GetSamplingRate());
            if (period < fastest) {
                fastest = period;
                holder = manager;
            }
        }
    }
    // The manager with the shortest period holds the rate and may change it freely. With periods
    // of 0.1 s and 0.01 s, the first manager gets through only with less than 0.01 s, while the
    // second may also slow down.
    return holder == this || PeriodInSeconds(rate) < fastest;
}

bool ZTriggerManager::IsFreeRunningWhileContinuous() const
{
    // Looks at the active settings, which need not be the running ones that UpdateTrigger compares
    // against.
    const ZExperimentSettings* active = ActiveSettings();
    return mKind == kTriggerManagerFreeRunning && active != nullptr &&
           active->GetRecordingMode() == kRecordingContinuous;
}

void ZTriggerManager::SwitchBundleFramesOff()
{
    for (ZData::IDataBundle* bundle : GetDataBundles()) {
        ZFrameControl::SetBundleFrameMode(bundle, FrameMode::Off);
    }
}

// ---- condition operations ----

int32_t ZTriggerManager::BeginUpdate()
{
    // Pairs do not nest: a second BeginUpdate is ignored, and the first EndUpdate closes the
    // update.
    if (mUpdateOpen || Mode() != kModeMonitoring) {
        return kIgnored;
    }
    mUpdateOpen = true;
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->BeginUpdate();
    }
    return kOk;
}

int32_t ZTriggerManager::EndUpdate()
{
    if (!mUpdateOpen || Mode() != kModeMonitoring) {
        return kIgnored;
    }
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->EndUpdate();
    }
    mUpdateOpen = false;
    return kOk;
}

void ZTriggerManager::SetActive(bool active)
{
    if (mRetired || !MayActivate()) {
        return;
    }
    // Stored before GetCurrentTrigger, because a hardware trigger built there copies this
    // manager's settings and has to find the new value. The other setters that store first rely on
    // the same order.
    ZCondition::SetActive(active);
    if (IsNotMine()) {
        return;
    }
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->SetActive(active);
    }
}

int32_t ZTriggerManager::SetOneShot(bool oneShot)
{
    if (mRetired) {
        return kIgnored;
    }
    ZCondition::SetOneShot(oneShot);
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->SetOneShot(oneShot);
    }
    return kOk;
}

int32_t ZTriggerManager::SetFrameMode(uint32_t mode)
{
    if (mRetired || !MayChangeFrameMode()) {
        return kIgnored;
    }
    ZCondition::SetFrameMode(mode);
    // A free-running manager writes the mode to its bundles directly, even when other settings are
    // running and the trigger is left alone.
    if (mKind == kTriggerManagerFreeRunning) {
        for (ZData::IDataBundle* bundle : GetDataBundles()) {
            ZFrameControl::SetBundleFrameMode(bundle, static_cast<int32_t>(mode));
        }
    }
    if (IsNotMine()) {
        return kOk;
    }
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->SetFrameMode(mode);
    }
    if (ZExperimentControl* control = Control()) {
        Conditions::ZTriggerFrameModeEventArgs args(mode);
        FrameModeChanged.Raise(*control, args);
    }
    return kOk;
}

int32_t ZTriggerManager::SetThreshold(const ZPhysicalQuantity& threshold)
{
    if (mRetired) {
        return kIgnored;
    }
    ZCondition::SetThreshold(threshold);
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        // The trigger's own result is dropped: kOk says that the threshold was stored, not that
        // the hardware took it.
        trigger->SetThreshold(threshold);
    }
    return kOk;
}

ZPhysicalQuantity ZTriggerManager::GetOffset() const
{
    // Offsets are not supported: reading gives zero and SetOffset always refuses.
    return ZPhysicalQuantity(0.0, 0);
}

int32_t ZTriggerManager::SetOffset(const ZPhysicalQuantity&)
{
    return kNotSupported;
}

int32_t ZTriggerManager::SetBehavior(int32_t behavior)
{
    // Counts live managers of all settings, not only those sharing this one's id.
    if (mRetired || (sLiveManagers.size() >= 2 && mKind == kTriggerManagerFreeRunning)) {
        return kIgnored;
    }
    ZCondition::SetBehavior(behavior);
    if (IsNotMine()) {
        return kOk;
    }
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->SetBehavior(behavior);
    }
    if (ZExperimentControl* control = Control()) {
        Conditions::ZTriggerBehaviorEventArgs args(behavior);
        BehaviorChanged.Raise(*control, args);
    }
    return kOk;
}

int32_t ZTriggerManager::SetDataSourceId(const QUuid&)
{
    return kNotSupported;
}

int32_t ZTriggerManager::AddDataBundle(ZData::IDataBundle* bundle)
{
    if (mRetired) {
        return kIgnored;
    }
    ZCondition::AddDataBundle(bundle);
    if (mKind == kTriggerManagerFreeRunning) {
        ZFrameControl::SetBundleFrameMode(bundle, FrameMode::Off);
    }
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->AddDataBundle(bundle);
    }
    // The bundle can change the set of target sensors, so their periods are brought together again
    // afterwards.
    AlignTargetPeriods();
    return kOk;
}

int32_t ZTriggerManager::RemoveDataBundle(ZData::IDataBundle* bundle)
{
    if (mRetired) {
        return kIgnored;
    }
    ZCondition::RemoveDataBundle(bundle);
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->RemoveDataBundle(bundle);
    }
    AlignTargetPeriods();
    return kOk;
}

int32_t ZTriggerManager::SetDataBundle(ZData::IDataBundle* bundle, int32_t inputIndex)
{
    ZData::IDataBundle* stored = nullptr;
    int32_t storedIndex = 0;
    GetDataBundle(stored, storedIndex);
    // Setting the same bundle and index again is ignored, which spares the trigger a needless
    // reconfiguration.
    if (mRetired || (bundle == stored && inputIndex == storedIndex)) {
        return kIgnored;
    }
    ZCondition::SetDataBundle(bundle, inputIndex);
    if (bundle == nullptr) {
        AlignTargetPeriods();
        return kOk;
    }
    if (IsFreeRunningWhileContinuous()) {
        ZFrameControl::SetBundleFrameMode(bundle, FrameMode::Off);
    }
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->SetDataBundle(bundle, inputIndex);
    }
    SelectInputSensor(mSettingsId);
    return kOk;
}

int32_t ZTriggerManager::SetSamplingRate(const SamplingRate& rate)
{
    if (mRetired) {
        return kIgnored;
    }
    // A call that arrives while a rate is being applied does nothing but still returns kOk. The
    // result of ApplyRateToTrigger is dropped too, so a rate turned down by the gate also looks
    // like success here.
    if (mRateDepth == 0) {
        ApplyRateToTrigger(rate);
    }
    return kOk;
}

int32_t ZTriggerManager::ApplyRateToTrigger(const SamplingRate& rate)
{
    DepthGuard guard(mRateDepth);
    if (!MayChangeSamplingRate(rate)) {
        return kIgnored;
    }
    // With a trigger, the rate goes through it and is then stored here. Without one, it is applied
    // to the target sensors directly under this manager's settings id.
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->SetSamplingRate(rate);
        ZCondition::SetSamplingRate(rate);
    } else {
        ApplyRateToTargets(rate, mSettingsId, false);
    }
    return kOk;
}

int32_t ZTriggerManager::SetKeepPreData(bool keep)
{
    if (mRetired) {
        return kIgnored;
    }
    ZCondition::SetKeepPreData(keep);
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->SetKeepPreData(keep);
    }
    return kOk;
}

int32_t ZTriggerManager::SetBuffers(const std::pair<ZDuration, ZDuration>& buffers)
{
    if (mRetired || !MayChangeBuffers(buffers)) {
        return kIgnored;
    }
    ZCondition::SetBuffers(buffers);
    if (IsNotMine()) {
        return kOk;
    }
    if (Conditions::ICondition* trigger = GetCurrentTrigger()) {
        trigger->SetBuffers(buffers);
    }
    if (ZExperimentControl* control = Control()) {
        Conditions::ZTriggerBuffersEventArgs args(buffers.first, buffers.second);
        BuffersChanged.Raise(*control, args);
    }
    return kOk;
}

// Finds one period for all target sensors, starting from that of the first. Each further sensor in
// turn pulls the candidate into its own limits. With a first period of 0.1 s and a second sensor
// running at 0.05 s with limits of 0.02 s and 0.08 s, the periods differ and the candidate drops
// to 0.08 s, which is then set. With fewer than two targets there is nothing to align.
void ZTriggerManager::AlignTargetPeriods()
{
    const QVector<Halyx::ISensor*>& targets = GetTargetSensors();
    if (targets.size() < 2 || targets.first() == nullptr) {
        return;
    }
    double candidate = targets.first()->GetSamplePeriod(true);
    bool changed = false;
    for (int i = 1; i < targets.size(); ++i) {
        const Halyx::ISensor* sensor = targets.at(i);
        if (sensor == nullptr) {
            continue;
        }
        if (CompareWithTolerance(sensor->GetSamplePeriod(true), candidate, kTolerance) != 0) {
            changed = true;
        }
        const double slowest = sensor->GetMaximumPeriod();
        // A maximum period of zero or less is treated as no limit.
        if (slowest > 0.0 && slowest < candidate) {
            candidate = slowest;
            changed = true;
        }
        const double fastest = sensor->GetMinimumPeriod(true, false);
        if (fastest > candidate) {
            candidate = fastest;
            changed = true;
        }
    }
    if (changed) {
        // Goes through the normal setter, so MayChangeSamplingRate can still turn the common
        // period down.
        SetSamplingRate(SamplingRate(candidate, UnitCode::Seconds));
    }
}

// ---- notifications ----

void ZTriggerManager::StartStopTimer()
{
    mStopTimer.SetInterval(0);
    mStopTimer.Start();
}

void ZTriggerManager::OnTriggerCompleted(int)
{
    // The root raises this inside its sample poll: the stop waits for the next turn of the loop.
    const int32_t mode = Mode();
    // Every manager hears the root's event, so those that do not use the hardware trigger have to
    // be filtered out here.
    if (IsOneShot() && UsesHardwareTrigger() && (mode == kModeRecording || mode == kModeMonitoring)) {
        StartStopTimer();
    }
}

void ZTriggerManager::OnCurrentRunChanged(Sender, const ExperimentControls::ZRunEventArgs& args)
{
    // Only the number changes; unlike SetRunForAll, this does not update the trigger.
    mRunNumber = args.mRunNumber;
}

void ZTriggerManager::OnRunCreated(Sender, const ExperimentControls::ZRunEventArgs& args)
{
    mRunNumber = args.mRunNumber;
    // UpdateTrigger may already have created the frame control for this run, and a second one
    // would replace it in the map.
    if (!mFrameControls.contains(args.mRunNumber)) {
        CreateFrameControl(args.mRunNumber);
    }
}

void ZTriggerManager::OnRunDeleted(Sender, const ExperimentControls::ZRunEventArgs& args)
{
    // If the software trigger works on this run's frame control, it is deleted along with it.
    DeleteFrameControl(args.mRunNumber);
}

void ZTriggerManager::OnFrameComplete(ZFrameControl&)
{
    // The software counterpart of OnTriggerCompleted: here the finished frame is reported by a
    // frame control, so the mode and the hardware trigger need no check.
    if (IsOneShot()) {
        StartStopTimer();
    }
}

void ZTriggerManager::OnTriggerFired(Conditions::ICondition&, Conditions::ZConditionTriggeredEventArgs&)
{
    // A one-shot capture ends once its frame is complete; without frame adapters there is no frame to
    // wait for.
    const auto* own = dynamic_cast<const ZSoftTrigger*>(mOwnTrigger);
    const ZFrameControl* frameControl = own != nullptr ? own->GetFrameControl() : nullptr;
    if (IsOneShot() && (frameControl == nullptr || frameControl->GetFrameAdapters().isEmpty())) {
        StartStopTimer();
    }
}

void ZTriggerManager::OnStopTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    // Stopped before the experiment is, so the zero-interval timer asks for one stop only and does
    // not keep firing.
    mStopTimer.Stop();
    if (ZExperimentControl* control = Control()) {
        control->Stop();
    }
}

void ZTriggerManager::RelaySensorRateEvent(ZExperimentControl& control,
                                           Conditions::ZSensorSamplingRateEventArgs& args)
{
    SamplingRateRelayA.Raise(control, args);
}

void ZTriggerManager::OnSensorSamplingRateChanged(ZExperimentControl& control,
                                                  Conditions::ZSensorSamplingRateEventArgs& args)
{
    // The sensor has already changed, so the rate is only stored through the base. The manager's
    // own SetSamplingRate would send it out again.
    ZCondition::SetSamplingRate(args.mSecondRate);
    SamplingRateRelayB.Raise(control, args);
}
