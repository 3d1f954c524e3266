#pragma once

#include "core/threads/ZTimer.h"
#include "experimentcontrol/ZTrigger.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>

class ZExperimentControl;
class ZFrameControl;
class ZTriggerInTheBox;

namespace ExperimentControls {
class IExperimentControl;
class ZRunEventArgs;
} // namespace ExperimentControls

// Kinds of trigger manager, fixed at construction.
enum TriggerManagerKind : int32_t
{
    kTriggerManagerTriggering = 0,  // an ordinary trigger; only this kind can be activated
    kTriggerManagerFreeRunning = 1, // a frame source never activated; no frames while recording continuously
};

// The trigger a client configures: it stores every setting, decides whether its own software trigger or
// the process's one hardware trigger does the work and forwards the settings to it, keeps one frame
// control per run, and returns the experiment control to idle once a one-shot capture has its frame.
// A manager belongs for good to the settings that were active when it was made; while other settings
// run, it only stores what it is told. Data-engine worker only; the class-wide sets are not locked.
class ZTriggerManager : public ZTrigger
{
public:
    explicit ZTriggerManager(int32_t kind);
    ~ZTriggerManager() override;
    ZTriggerManager(const ZTriggerManager&) = delete;
    ZTriggerManager& operator=(const ZTriggerManager&) = delete;

    // Condition operations; a refused call answers 5 and changes nothing.
    int32_t BeginUpdate() override;
    int32_t EndUpdate() override;
    void SetActive(bool active) override;
    int32_t SetOneShot(bool oneShot) override;
    int32_t SetFrameMode(uint32_t mode) override;
    int32_t SetThreshold(const ZPhysicalQuantity& threshold) override;
    // The manager has no offset: a valid 0.
    ZPhysicalQuantity GetOffset() const override;
    int32_t SetOffset(const ZPhysicalQuantity& offset) override;
    int32_t SetBehavior(int32_t behavior) override;
    int32_t SetDataSourceId(const QUuid& id) override;
    int32_t AddDataBundle(ZData::IDataBundle* bundle) override;
    int32_t RemoveDataBundle(ZData::IDataBundle* bundle) override;
    int32_t SetDataBundle(ZData::IDataBundle* bundle, int32_t inputIndex) override;
    int32_t SetSamplingRate(const SamplingRate& rate) override;
    int32_t SetKeepPreData(bool keep) override;
    int32_t SetBuffers(const std::pair<ZDuration, ZDuration>& buffers) override;
    QString GetClassName() const { return QStringLiteral("ZTriggerManager"); }

    int32_t GetKind() const { return mKind; }
    int32_t GetSettingsId() const { return mSettingsId; }
    bool IsRetired() const { return mRetired; }
    int32_t GetRunNumber() const { return mRunNumber; }
    // The software trigger; null until an update chose one.
    Conditions::ICondition* GetOwnTrigger() const { return mOwnTrigger; }
    bool UsesHardwareTrigger() const;
    ZFrameControl* GetFrameControl(int32_t runNumber) const { return mFrameControls.value(runNumber); }
    // Chooses and sets up the trigger that does the work: 0 none, 1 software, 2 hardware, 3 refused.
    int32_t UpdateTrigger();

    // The live managers of the settings.
    static QSet<ZTriggerManager*> GetManagersForSettings(int32_t settingsId);
    // Restorable: the manager retires and keeps its configuration; otherwise it is deleted. False for
    // anything that is not a live manager, and for a second restorable release.
    static bool Release(Conditions::ICondition* condition, bool restorable);
    // 3 for a condition that is no manager, 4 for one that is not retired, else 0.
    static int32_t Restore(Conditions::ICondition* condition);
    // Hands the current run to every live manager once a mode other than idle is entered.
    static void SetRunForAll(int32_t runNumber);
    // Drops every live manager's trigger when sampling or replay ends.
    static void DetachAll();
    // Deletes every live manager (engine reset and shutdown); retired ones stay.
    static void DeleteAll();
    // Deletes the retired managers too (shutdown).
    static void DeleteRetired();
    static ZTriggerInTheBox* GetHardwareTrigger() { return sHardwareTrigger; }
    static int32_t GetHardwareTriggerUsers() { return sHardwareTriggerUsers.size(); }

    // The own software trigger fired (subscribed by that trigger).
    void OnTriggerFired(Conditions::ICondition& trigger, Conditions::ZConditionTriggeredEventArgs& args);

private:
    using Sender = ExperimentControls::IExperimentControl&;

    // Live managers in the order they were made: the gates that look for a largest or fastest one
    // break ties by it.
    static QList<ZTriggerManager*> LiveInOrder();
    static int32_t GetTriggeredManagersForSettings(int32_t settingsId);
    bool IsNotMine() const;
    // The own software trigger, else the hardware trigger when this manager uses it; one UpdateTrigger
    // when it has neither. May be null.
    Conditions::ICondition* GetCurrentTrigger();
    int32_t ChooseTrigger(ZData::IDataBundle* bundle) const;
    void Detach();
    ZFrameControl* CreateFrameControl(int32_t runNumber);
    void JoinFrameControl(ZFrameControl& frameControl);
    // Deletes the run's frame control, and with it the software trigger that uses it.
    void DeleteFrameControl(int32_t runNumber);
    void DeleteOwnTrigger();
    // Stops counting as a user of the hardware trigger; the last user deletes it.
    void LeaveHardwareTrigger();
    static void DeleteHardwareTrigger();
    bool MayActivate() const;
    bool MayChangeFrameMode() const;
    bool MayChangeBuffers(const std::pair<ZDuration, ZDuration>& buffers) const;
    bool MayChangeSamplingRate(const SamplingRate& rate) const;
    int32_t ApplyRateToTrigger(const SamplingRate& rate);
    void AlignTargetPeriods();
    // A free-running manager while the active settings record continuously: no frames.
    bool IsFreeRunningWhileContinuous() const;
    void SwitchBundleFramesOff();
    void StartStopTimer();

    void OnTriggerCompleted(int value);
    void OnCurrentRunChanged(Sender control, const ExperimentControls::ZRunEventArgs& args);
    void OnRunCreated(Sender control, const ExperimentControls::ZRunEventArgs& args);
    void OnRunDeleted(Sender control, const ExperimentControls::ZRunEventArgs& args);
    void OnFrameComplete(ZFrameControl& frameControl);
    void OnStopTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    void RelaySensorRateEvent(ZExperimentControl& control, Conditions::ZSensorSamplingRateEventArgs& args);
    void OnSensorSamplingRateChanged(ZExperimentControl& control,
                                     Conditions::ZSensorSamplingRateEventArgs& args);

    bool mUpdateOpen = false;
    bool mRetired = false;
    int32_t mKind;
    Conditions::ICondition* mOwnTrigger = nullptr; // owned
    int32_t mRunNumber = 0;
    QMap<int32_t, ZFrameControl*> mFrameControls; // values owned
    int32_t mSettingsId = 0;
    int32_t mUpdateDepth = 0;
    int32_t mRateDepth = 0;
    int32_t mRunChangeDepth = 0;
    ZTimer mStopTimer{1};
    uint64_t mSequence = 0;

    static QSet<ZTriggerManager*> sLiveManagers;
    static QSet<ZTriggerManager*> sRetiredManagers;
    static ZTriggerInTheBox* sHardwareTrigger; // owned
    // The managers that use the hardware trigger; it goes with the last of them.
    static QSet<ZTriggerManager*> sHardwareTriggerUsers;
};
