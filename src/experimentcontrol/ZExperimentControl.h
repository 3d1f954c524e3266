#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/ids/ZDataToken.h"
#include "core/namespaces/IMajorSubsystem.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/values/SamplingRate.h"
#include "core/values/ZPhysicalQuantity.h"
#include "core/xml/ISavable.h"
#include "data/api/IDataParameterControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZRunEventArgs.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <vector>

namespace Halyx {
class ChannelEventArgs;
class DigitalEventArgs;
class DownloadLoggedDataQueryArgs;
class EndLoggedDataRunArgs;
class ErrorEventArgs;
class IHalyx;
class IInterface;
class ISensor;
class InterfaceEventArgs;
class InterfaceRemovedEventArgs;
class SensorEventArgs;
class SensorQueryEventArgs;
class StartLoggedDataRunArgs;
class VideoSensorConnectionEventArgs;
class VideoSensorEventArgs;
class VideoSensorRemovedEventArgs;
} // namespace Halyx

class ZTriggerManager;

namespace Conditions {
class ICondition;
class ZConditionEventArgs;
class ZConditionTriggeredEventArgs;
class ZSensorSamplingRateEventArgs;
} // namespace Conditions

namespace ZData {
class IDataReplayControl;
class ZDataReplayTimeUpdatedEventArgs;
class ZDataReplayVolumeChangedEventArgs;
} // namespace ZData

namespace ExperimentControls {

class IExperimentControl;
class PlaybackEventArgs;
class ZActiveManualTargetsEventArgs;
class ZCommonSamplingRateRangeEventArgs;
class ZRunEventArgs;
class ZSamplingRateEventArgs;

// Codes the experiment control's operations answer; GetErrorName gives their texts.
enum ExperimentControlError : int32_t
{
    kEcOk = 0,
    kEcNotImplemented = 1,
    kEcNotSupported = 2,
    kEcInvalidParameterValue = 3,
    kEcItemDoesNotExist = 4,
    kEcIgnored = 5,
    kEcValidInManualRecordingModeOnly = 6,
    kEcInvalidCondition = 7,
    kEcInvalidInCurrentMode = 8,
    kEcStateTransitionIsInvalid = 9,
    kEcCanChangeModeWhenIdleOnly = 10,
    kEcCannotSwitchRunWhileRecording = 11,
    kEcHasDisconnectedSensors = 12,
    kEcHardwareError = 13,
    kEcNoRunsExist = 14,
    kEcNoCurrentRun = 15,
    kEcSettingsIdAlreadyExists = 16,
    kEcSettingsIdDoesNotExist = 17,
    kEcBadStartCondition = 18,
    kEcBadStopCondition = 19,
    kEcTriggerDoesNotExist = 20,
};

// The tool modes; only SetMode changes them.
enum ToolMode : int32_t
{
    kModeIdle = 0,
    kModeWaiting = 1, // sampling while the start condition is armed, nothing recorded yet
    kModeRecording = 2,
    kModePlayback = 3,
    kModeMonitoring = 4, // live data into the monitor run, nothing recorded
};

// A mode change, an active-settings change or a connection change; raisers without a mode change pass
// the defaults.
class ZExperimentControlEventArgs : public ZEventArgs
{
public:
    ZExperimentControlEventArgs() = default;
    ZExperimentControlEventArgs(const ZNumberedObjectID& runId, int32_t previousMode, int32_t newMode,
                                int32_t previousRecordingMode, int32_t newRecordingMode,
                                bool startedByCondition)
        : mRunId(runId), mPreviousMode(previousMode), mNewMode(newMode),
          mPreviousRecordingMode(previousRecordingMode), mNewRecordingMode(newRecordingMode),
          mStartedByCondition(startedByCondition)
    {
    }

    ZNumberedObjectID mRunId;
    int32_t mPreviousMode = -1;
    int32_t mNewMode = -1;
    int32_t mPreviousRecordingMode = 0;
    int32_t mNewRecordingMode = 0;
    bool mStartedByCondition = false;
};

// A hardware error while sampling: the control's code (13) and the root's.
class ZExperimentControlErrorEventArgs : public ZEventArgs
{
public:
    ZExperimentControlErrorEventArgs(int32_t errorCode, int32_t hardwareErrorCode, const QString& message)
        : mErrorCode(errorCode), mHardwareErrorCode(hardwareErrorCode), mMessage(message)
    {
    }

    int32_t mErrorCode;
    int32_t mHardwareErrorCode;
    QString mMessage;
};

class ZVideoSensorEventArgs : public ZEventArgs
{
};

class ZVideoSensorConnectionEventArgs : public ZEventArgs
{
};

// The engine's experiment controller as its users see it: the events they join and the operations
// they call. Everything runs on the data-engine worker.
class IExperimentControl : public IMajorSubsystem
{
public:
    using Sender = IExperimentControl&;

    ZEvent<Sender, const ZExperimentControlErrorEventArgs&> ErrorOccurred;
    ZEvent<Sender, const ZEventArgs&> ResetStarting;
    ZEvent<Sender, const ZExperimentControlEventArgs&> InterfaceConnectionChanged;
    ZEvent<Sender, const ZEventArgs&> FileOpenStarted;
    ZEvent<Sender, const ZEventArgs&> FileOpenCompleted;
    ZEvent<Sender, const ZExperimentControlEventArgs&> ModeChanging;
    ZEvent<Sender, const ZExperimentControlEventArgs&> ModeChanged;
    ZEvent<Sender, const ZExperimentControlEventArgs&> RecordingModeDetails;
    ZEvent<Sender, const ZExperimentControlEventArgs&> ActiveSettingsChanging;
    ZEvent<Sender, const ZExperimentControlEventArgs&> ActiveSettingsChanged;
    // Raised just before ActiveSettingsChanged when the active page's fast monitoring differs from what
    // the sensor settings' rate lists were fitted for (true: burst rates). Common-rate changes of every
    // page raise ActiveSettingsChanged, and refitting each page on those would change nothing.
    ZEvent<Sender, bool> RatesFitChanged;
    ZEvent<Sender, const ZVideoSensorEventArgs&> VideoSensorAdded;
    ZEvent<Sender, const ZVideoSensorEventArgs&> VideoSensorRemoved;
    ZEvent<Sender, const ZVideoSensorEventArgs&> VideoSensorRestored;
    ZEvent<Sender, const ZVideoSensorConnectionEventArgs&> VideoSensorConnected;
    ZEvent<Sender, const ZVideoSensorConnectionEventArgs&> VideoSensorDisconnected; // never raised
    ZEvent<Sender, const ZActiveManualTargetsEventArgs&> ActiveManualTargetsChanged;
    ZEvent<Sender, const PlaybackEventArgs&> PlaybackStateChanged;
    ZEvent<Sender, const ZEventArgs&> RecordingAboutToStart;
    ZEvent<Sender, const ZRunEventArgs&> RunCreated;
    ZEvent<Sender, const ZRunEventArgs&> RunResumed;
    ZEvent<Sender, const ZRunEventArgs&> RunDeleted;
    ZEvent<Sender, const ZRunEventArgs&> RunRemoved;
    ZEvent<Sender, const ZRunEventArgs&> RunRestored;
    ZEvent<Sender, const ZRunEventArgs&> ReservedRunEvent; // never raised
    ZEvent<Sender, const ZRunEventArgs&> RunParametersChanged;
    ZEvent<Sender, const ZRunEventArgs&> CurrentRunChanged;
    // Subscribers of the sampling-rate events may write into the arguments.
    ZEvent<Sender, Conditions::ZSensorSamplingRateEventArgs&> SensorSamplingRateChanging; // never raised
    ZEvent<Sender, Conditions::ZSensorSamplingRateEventArgs&> SensorSamplingRateChanged;  // never raised
    ZEvent<Sender, ZSamplingRateEventArgs&> SamplingRateChanging;
    ZEvent<Sender, ZSamplingRateEventArgs&> SamplingRateChanged;
    ZEvent<Sender, ZCommonSamplingRateRangeEventArgs&> CommonRateRangeChanged;

    virtual ZExperimentSettings* CreateSettings(uint32_t id, bool copyFromActive) = 0;
    virtual bool HasSettings(uint32_t id) const = 0;
    virtual void DeleteSettings(uint32_t id, bool keep) = 0;
    virtual void DeleteAllSettings(bool keep) = 0;
    virtual void RestoreSettings(uint32_t id) = 0;
    virtual void ReservedSettingsOperation() = 0;
    virtual ZExperimentSettings* GetSettings(uint32_t id) = 0;
    virtual ZExperimentSettings* GetActiveSettings() = 0;
    virtual ZExperimentSettings* GetRunningSettings() = 0;
    virtual void SetActiveSettings(uint32_t id) = 0;
    virtual ZExperimentSettings* FindSettings(uint32_t id) const = 0;
    virtual QList<int32_t> GetReservedList() const = 0;
    virtual void ReservedRunOperation() = 0;
    virtual bool IsIdle() const = 0;
    virtual int32_t GetMode() const = 0;
    virtual bool IsSampling() const = 0;
    virtual void Stop() = 0;
    virtual void SetStoredFlag(bool on) = 0;
    virtual bool GetStoredFlag() const = 0;
    virtual void SetSensorCheckOverride(bool on) = 0;
    virtual bool GetSensorCheckOverride() const = 0;
    virtual int32_t GetLastHardwareResult() const = 0;
    virtual void SetAutoSelectSensor(bool on) = 0;
    virtual bool IsAutoSelectSensor() const = 0;
    virtual void SetKeepEmptyRuns(bool on) = 0;
    virtual bool GetKeepEmptyRuns() const = 0;
};

} // namespace ExperimentControls

// The engine's single experiment controller, behind GetInstance: the tool mode and its transitions, the
// experiment settings of every workbook page and which of them is active. Started with the engine,
// reset with the experiment, destroyed by Shutdown. Data-engine worker only; no locks.
class ZExperimentControl : public ExperimentControls::IExperimentControl,
                           public ZEventHandlerHost,
                           public ISavable
{
public:
    // The process-wide control, made on first use; a new one after Shutdown.
    static ZExperimentControl* GetInstance();
    // The control if one exists; never makes one (settings ask while the control goes).
    static ZExperimentControl* FindInstance();
    // Logs "Experiment control error: <name> in <file>, line <line>"; the caller returns the code.
    static void ReportError(int32_t code, const char* file, int32_t line);
    static QString GetErrorName(int32_t code);
    static QString GetHardwareErrorName(int32_t code);

    ~ZExperimentControl() override;

    void Start() override;
    // Empties the experiment: settings, modes and the subscribers of the experiment's events.
    void Reset() override;
    // Leaves the root's events and destroys this object (and the shared default settings).
    void Shutdown() override;

    // Settings of the workbook pages; a missing id answers the shared default settings (id 0).
    ZExperimentSettings* CreateSettings(uint32_t id, bool copyFromActive) override;
    bool HasSettings(uint32_t id) const override { return mSettingsMap.contains(id); }
    // With keep the settings wait for RestoreSettings.
    void DeleteSettings(uint32_t id, bool keep) override;
    void DeleteAllSettings(bool keep) override;
    void RestoreSettings(uint32_t id) override;
    void ReservedSettingsOperation() override {}
    ZExperimentSettings* GetSettings(uint32_t id) override;
    ZExperimentSettings* GetActiveSettings() override;
    // The settings in use since the last mode change.
    ZExperimentSettings* GetRunningSettings() override;
    // Id 0 leaves no settings active.
    void SetActiveSettings(uint32_t id) override;
    // Null where GetSettings would answer the default settings.
    ZExperimentSettings* FindSettings(uint32_t id) const override;
    // Null when the active id has no settings; the default settings when none is active.
    ZExperimentSettings* FindActiveSettings();
    uint32_t GetActiveSettingsId() const { return mActiveSettingsId; }
    QList<int32_t> GetReservedList() const override { return mReservedList; }
    // The uuid of the run's row in the run parameters; null when there is no such row.
    QUuid GetRunRowUuid(const ZNumberedObjectID& id) const;
    void ReservedRunOperation() override {}
    // Raises RunRemoved (restorable) or RunDeleted for run number 0.
    void NotifyRunsCleared(const ExperimentControls::ZRunsClearedNotice& notice);
    ZStartCondition* GetControlStartCondition() { return &mControlStartCondition; }
    ZStopCondition* GetControlStopCondition() { return &mControlStopCondition; }
    // Every page's settings' debug text, one after the other in id order.
    QString GetDebugText() const;

    bool IsIdle() const override { return mMode == ExperimentControls::kModeIdle; }
    int32_t GetMode() const override { return mMode; }
    bool IsSampling() const override;
    bool IsPlayingBack() const { return mMode == ExperimentControls::kModePlayback; }
    // Back to idle unless idle.
    void Stop() override;
    std::vector<int32_t> GetReachableModes() const;
    std::vector<int32_t> GetAllModes() const;
    bool CanChangeMode(int32_t requested) const;
    // Runs the transition of the mode table; false when there is none or it failed (then idle).
    bool SetMode(int32_t requested);
    // Ends sampling, recording or replay; the caller sets the mode afterwards.
    void StopAcquisition();

    void SetStoredFlag(bool on) override { mStoredFlag = on; }
    bool GetStoredFlag() const override { return mStoredFlag; }
    void SetSensorCheckOverride(bool on) override { mSensorCheckOverride = on; }
    bool GetSensorCheckOverride() const override { return mSensorCheckOverride; }
    int32_t GetLastHardwareResult() const override { return mLastHardwareResult; }
    void SetAutoSelectSensor(bool on) override { mAutoSelectSensor = on; }
    bool IsAutoSelectSensor() const override { return mAutoSelectSensor; }
    void SetKeepEmptyRuns(bool on) override { mKeepEmptyRuns = on; }
    bool GetKeepEmptyRuns() const override { return mKeepEmptyRuns; }

    // Runs and manual sampling targets
    // The live runs: numbers of the "Run" namespace in use and not released, ascending.
    QList<int32_t> GetRunNumbers() const;
    QMap<int32_t, ZNumberedObjectID> GetRunIds() const;
    // The calibration run while calibrating, else the current run; the null id when there is none.
    ZNumberedObjectID GetCurrentRunId() const;
    // Switches even while sampling (error 10 is only logged); raises CurrentRunChanged on a change.
    void SetCurrentRun(ZNumberedObjectID id);
    // A new run in the repository under the next number and default name, made current.
    int32_t CreateRun();
    QString GetRunNameByNumber(int32_t number) const;
    QString GetRunName(ZNumberedObjectID id) const;
    // Restorable deletions raise RunRemoved and may come back through RestoreRun; others RunDeleted.
    // The run being recorded is not deleted (error 8); the three answer whether they deleted.
    void DeleteRunByUuid(const QUuid& runUuid, bool restorable, int32_t reason, const QUuid& undoId);
    bool DeleteRun(ZNumberedObjectID id, bool restorable, int32_t reason, const QUuid& undoId);
    bool DeleteAllRuns(bool restorable, int32_t reason);
    bool DeleteLastRun(bool restorable, int32_t reason);
    // The run a recording (also one waiting for its start condition) stores into.
    bool IsRecordingInto(const ZNumberedObjectID& id) const;
    void RestoreRun(int32_t number, const QUuid& runUuid, const QUuid& undoId);
    // A new run number for recording or harvesting; a manual run starts with the default target.
    ZNumberedObjectID AllocateRunId();
    // Releases the live runs whose data left the repository (noting their row uuids in runUuids) or
    // takes back the released runs whose data is there again.
    void ReconcileRuns(bool restore, QMap<int32_t, QUuid>* runUuids);
    void SetCalibrating(bool on);
    // One sample at the experiment time into every active target; error 6 outside manual recording.
    int32_t RecordManualSample();
    void SetDefaultManualTarget(const ZDataToken& target);
    void SetActiveManualTarget(const ZDataToken& target);
    void SetActiveManualTargets(const QVector<ZDataToken>& targets);
    QVector<ZDataToken> GetActiveManualTargets() const { return mActiveManualTargets; }

    // Recording, monitoring, harvesting, playback and trigger registration
    // The time base's current time in seconds; while playing back, the replay clock's.
    ZPhysicalQuantity GetExperimentTime() const;
    // Records into a new run, which the id receives; what SetMode answered.
    bool StartRecording(ZNumberedObjectID& id);
    // Records more data into the run; what SetMode answered.
    bool ResumeRecording(const ZNumberedObjectID& id);
    bool StartMonitoring();
    bool CanStartRecording();
    bool CanStartMonitoring();
    // Sets every sensor that takes a rate to the rate of the recording settings: purpose 1 and 2 record,
    // 3 monitors. The first sensor's refusal ends it and is the answer.
    int32_t ApplySamplingRates(int32_t purpose);
    int32_t StartHardware();
    bool HasInterfaceSensors() const;
    bool HasExtraSensors() const;
    bool HasFlaggedInterface() const;
    bool HasSensors() const;
    // Downloads what the sensors logged on their own into a new run, which becomes current; imported
    // data only needs its run opened and closed. True when a run is current afterwards.
    bool StartHarvestingData(const QVector<Halyx::ISensor*>& items, ZNumberedObjectID& id, bool imported);
    // The harvest branch of entering recording; ends in idle.
    int32_t StartHarvesting();
    bool IsHarvesting() const { return !mHarvestList.isEmpty(); }
    // The copy of the active settings the last recording or monitoring started with.
    ZExperimentSettings* GetRecordingSettings() { return mRecordingSettings; }
    // Joins the replay control and enters playback; what SetMode answered.
    bool StartPlayback();
    void StopPlayback();
    bool PausePlayback();
    bool ResumePlayback();
    bool IsPlaybackReady() const;
    bool IsPlaybackRunning() const;
    // Replay at 2 to the exponent times real time.
    void SetPlaybackSpeed(int32_t exponent);
    int32_t GetPlaybackSpeed() const;
    int32_t GetPlaybackSpeedLimits(int32_t& lowest, int32_t& highest) const;
    void ReservedPlaybackOperation1();
    void ReservedPlaybackOperation2();
    bool CanIncreasePlaybackSpeed() const;
    bool CanDecreasePlaybackSpeed() const;
    // Seeks, clamped to the replayed run's range.
    void SetPlaybackPosition(double seconds);
    double GetPlaybackPosition() const;
    // NaN for an imaginary bound; 0 and 0 while nothing is loaded.
    void GetPlaybackRange(double& start, double& end) const;
    // 0 to the start, 1 or 2 a step back, 3 or 4 a step forward, 5 to the end.
    void StepPlayback(int32_t kind);
    void SetPlaybackVolume(double volume);
    void SetPlaybackMuted(bool muted);
    bool IsPlaybackMuted() const;
    bool IsPlaybackAtStart() const;
    bool IsPlaybackAtEnd() const;
    void SetPlaybackRepeat(bool repeat);
    bool CanStartPlayback() const;
    // Seeks the replay to where the settings left the run; to the run's start when they keep none.
    void SeekToStoredPosition(ZExperimentSettings& settings, int32_t run);
    // A trigger manager of the kind (0 triggering, 1 free-running) for the active settings; 0.
    int32_t CreateTrigger(ZTriggerManager*& trigger, int32_t kind);
    // Restorable keeps it retired for RestoreTrigger; 3 for what is no live manager made here.
    int32_t DeleteTrigger(ZTriggerManager* trigger, bool restorable);
    // 20 for what is no retired manager made here.
    int32_t RestoreTrigger(ZTriggerManager* trigger);
    QSet<ZTriggerManager*> GetTriggers(int32_t settingsId) const;

    // Experiment XML section
    // Writes "Runs" and, when any settings exist, "ExperimentSettingsCollection" into the section.
    bool Save(QDomElement& section) override;
    // Replaces every page's settings with the section's; missing or malformed items take defaults. A
    // null section is refused (false) and changes nothing.
    bool Open(const QDomElement& section) override;
    // The recording mode of the active page in a cached section; Continuous when it names none.
    static int32_t ReadActiveRecordingMode(const QDomElement& section);

protected:
    ZExperimentControl();

    // Transitions of the mode table: each writes the mode it ends in and answers an error code.
    int32_t LeaveMode(int32_t& newMode);
    int32_t StayIdle(int32_t& newMode);
    virtual int32_t EnterRecording(int32_t& newMode);
    virtual int32_t EnterPlayback(int32_t& newMode);
    virtual int32_t EnterMonitoring(int32_t& newMode);
    virtual int32_t StartRecordingAfterCondition(int32_t& newMode);

public:
    // Hardware events and sampling rates
    // Whether the root last reported the interface connected; false for one it never reported.
    bool IsInterfaceConnected(Halyx::IInterface* interface) const
    {
        return mInterfaceConnected.value(interface);
    }
    // The standard rates the sensor can take, slowest first; capped at one hour when asked, at its burst
    // limit when asked and the active settings fast-monitor. Empty for a sensor with unusable periods.
    QVector<SamplingRate> GetAvailableSamplingRates(Halyx::ISensor* sensor, bool capAtOneHour,
                                                    bool burstWhenFastMonitoring);
    // The period of the sensor behind the data source; the fastest possible rate when there is none.
    SamplingRate GetSensorSamplingRate(const QUuid& dataSourceId) const;
    // The fastest period in use among the connected sensors; the slowest possible rate without one.
    SamplingRate GetCommonSamplingRate() const;
    // The rate on every connected sensor (with apply, on the hardware too); 5 while waiting, recording or
    // replaying, 3 for a rate that is no period.
    int32_t SetCommonSamplingRate(const SamplingRate& rate, bool apply);
    // The rate on the sensor behind the data source; 2 outside idle and monitoring or without a sensor.
    int32_t SetSensorSamplingRate(const QUuid& dataSourceId, const SamplingRate& rate, bool apply);
    int32_t GetLastAppliedRate(SamplingRate& rate) const;
    // A usable sensor is attached (the sensor check of recording and monitoring is CheckSensors).
    bool HasUsableSensor() const;
    bool CheckSensors(bool withoutExcluded, bool skipExtra, bool skipTimers) const;
    // One sensor's rate, announced before (subscribers may cancel) and after.
    int32_t ApplySensorSamplingRate(Halyx::ISensor* sensor, const SamplingRate& rate, bool apply,
                                    void* context);
    // Asks the sensor for the period; on success the rate becomes what it runs at, in the rate's unit.
    int32_t SetSensorPeriod(Halyx::ISensor* sensor, SamplingRate& rate);
    // Steps the rate through the active settings' allowed common rates: 4 without active settings, 5 when
    // there is no step.
    int32_t GetNextFasterCommonRate(SamplingRate& rate);
    int32_t GetNextSlowerCommonRate(SamplingRate& rate);

private:
    // The settings a device that went away leaves behind, with the runs released because of it.
    struct RemovedDeviceRecord
    {
        QUuid mDeviceId;
        QMap<int32_t, QUuid> mReleasedRuns;
    };
    using Transition = int32_t (ZExperimentControl::*)(int32_t&);
    static const Transition kModeTable[5][5];

    static ZExperimentSettings* DefaultSettings();
    // The default settings when they have been made; null before.
    static ZExperimentSettings* FindDefaultSettings();
    // DeleteRun without the recording check: the control's own ending of a run.
    void RemoveRun(ZNumberedObjectID id, bool restorable, int32_t reason, const QUuid& undoId);
    void JoinSettings(ZExperimentSettings& settings);
    void LeaveSettings(ZExperimentSettings& settings);
    void DestroyAllSettings();
    void DestroyRemovedDevices();
    void JoinHardware(Halyx::IHalyx& root);
    void LeaveHardware();
    void JoinRunParameters();
    void LeaveRunParameters();
    void OnHardwareSamplingStopped(Halyx::IHalyx& root, const ZEventArgs& args);
    void OnSettingsChanged(ZExperimentSettings& settings,
                           ExperimentControls::ZExperimentSettingsEventArgs& args);
    void OnSettingsRecordingModeChanged(ZExperimentSettings& settings,
                                        ExperimentControls::ZExperimentSettingsRecordingModeEventArgs& args);
    int32_t ActiveRecordingMode();
    void RaiseActiveSettingsChanged();

    QMap<QUuid, RemovedDeviceRecord*> mRemovedDevices;  // values owned
    QList<int32_t> mReservedList;                       // never filled
    QMap<uint32_t, ZExperimentSettings*> mSettingsMap;  // values owned
    QMap<uint32_t, ZExperimentSettings*> mKeptSettings; // values owned, waiting for RestoreSettings
    ZStartCondition mControlStartCondition;
    ZStopCondition mControlStopCondition;
    uint32_t mActiveSettingsId = 0;
    // What GetActiveSettings answers, found again after the map or the active id changes: every sensor
    // settings asks on each refit.
    ZExperimentSettings* mActiveSettings = nullptr;
    bool mRatesFitKnown = false;
    bool mRatesFitForBurst = false;
    uint32_t mPreviousActiveSettingsId = 0;
    bool mAutoSelectSensor = true;
    bool mKeepEmptyRuns = false;
    int32_t mMode = ExperimentControls::kModeIdle;
    bool mStoredFlag = false; // stored for callers; never read here
    bool mSensorCheckOverride = false;
    bool mStartedByCondition = false;
    ZNumberedObjectID mCurrentRunId;
    int32_t mLastHardwareResult = 0;
    uint32_t mRunningSettingsId = 0;
    ZExperimentSettings* mRecordingSettings = nullptr; // owned; made by Start
    int32_t mRecordTarget = 0;
    int32_t mExperimentKind = 1;
    QString mMonitorRunName;
    Halyx::IHalyx* mJoinedRoot = nullptr; // the root whose events Start joined; not owned
    ZData::IDataParameterControl* mJoinedParameters = nullptr; // joined by Start; not owned

    // Runs and manual sampling targets
    // What a deletion took from the pages that were playing the run back, for its restore.
    struct DeletedRunRecord
    {
        bool wasPlayingBack = false;
        QList<ZExperimentSettings*> settings; // not owned
        QMap<ZExperimentSettings*, bool> wasPlaying;
    };
    static ZDataToken AllMeasurementsTarget();
    using RunEvent = decltype(RunCreated);
    void RaiseRunEvent(RunEvent& event, int32_t number);
    bool IsCalibrating() const;
    // Follows the monitor run's name and tells the run parameters' changes on.
    void OnRunParameterChanged(ZData::IDataParameterControl& sender,
                               ZData::ZDataParameterValueChangedEventArgs& args);

    QMap<QUuid, DeletedRunRecord> mDeletedRunRecords;
    ZDataToken mDefaultManualTarget = AllMeasurementsTarget();
    QVector<ZDataToken> mActiveManualTargets;
    ZNumberedObjectID mCurrentCalibrationRunId;

    // Hardware events and sampling rates
    void WireHardware(Halyx::IHalyx& root, bool join);
    int32_t StepCommonRate(SamplingRate& rate, bool (*step)(const QVector<SamplingRate>&, SamplingRate&));
    template <class Call> void ForEachSettings(Call call);
    // The pages, the pages kept for a restore, the acquisition's copy and the default settings: every
    // object that may hold a sensor.
    template <class Call> void ForEachSensorHolder(Call call);
    void RecordRemovedDevice(const QUuid& deviceId);
    void RestoreRemovedDevice(const QUuid& deviceId);
    void OnHardwareError(Halyx::IHalyx& root, Halyx::ErrorEventArgs& args);
    void OnHardwareSensorAdded(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnHardwareSensorRemoved(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnHardwareSensorRestored(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnHardwareSensorConnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnHardwareSensorDisconnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnHardwareSensorSwitchedOn(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnHardwareSensorSwitchedOff(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnHardwareInterfaceAdded(Halyx::IHalyx& root, Halyx::InterfaceEventArgs& args);
    void OnHardwareInterfaceRemoved(Halyx::IHalyx& root, Halyx::InterfaceRemovedEventArgs& args);
    void OnHardwareInterfaceConnected(Halyx::IHalyx& root, Halyx::InterfaceEventArgs& args);
    void OnHardwareInterfaceLost(Halyx::IHalyx& root, Halyx::InterfaceEventArgs& args);
    void OnHardwareSensorQuery(Halyx::IHalyx& root, Halyx::SensorQueryEventArgs& args);
    void OnHardwareDigitalEvent(Halyx::IHalyx& root, Halyx::DigitalEventArgs& args);
    void OnStartLoggedDataRun(Halyx::IHalyx& root, Halyx::StartLoggedDataRunArgs& args);
    void OnEndLoggedDataRun(Halyx::IHalyx& root, Halyx::EndLoggedDataRunArgs& args);
    void OnHardwareVideoSensorAdded(Halyx::IHalyx& root, Halyx::VideoSensorEventArgs& args);
    void OnHardwareVideoSensorRemoved(Halyx::IHalyx& root, Halyx::VideoSensorRemovedEventArgs& args);
    void OnHardwareVideoSensorRestored(Halyx::IHalyx& root, Halyx::VideoSensorEventArgs& args);
    void OnHardwareVideoSensorConnected(Halyx::IHalyx& root, Halyx::VideoSensorConnectionEventArgs& args);
    void OnHardwareVideoSensorDisconnected(Halyx::IHalyx& root, Halyx::VideoSensorConnectionEventArgs& args);
    void OnHardwareChannelConnected(Halyx::IHalyx& root, Halyx::ChannelEventArgs& args);
    void OnHardwareChannelDisconnected(Halyx::IHalyx& root, Halyx::ChannelEventArgs& args);

    QMap<Halyx::IInterface*, bool> mInterfaceConnected; // keys not owned, never dereferenced
    QUuid mRateChangeSensorId;                          // the sensor whose rate is being changed
    SamplingRate mLastAppliedRate;                      // the rate the last changed sensor adopted

    // Recording, monitoring, harvesting, playback and trigger registration
    void JoinReplay(ZData::IDataReplayControl& replay);
    void LeaveReplay();
    void RaisePlaybackState(int32_t state, double position);
    void DisarmRecordingConditions();
    // Hands the start condition's level, behavior and data lengths to the root's trigger state.
    void ArmHardwareTrigger(const Conditions::ICondition& start, const Conditions::ICondition& stop);
    // Takes a hardware trigger still held in the root's trigger state off it.
    void ReleaseHardwareTrigger();
    // The recording copy; made here when Start has not made it.
    ZExperimentSettings& RecordingSettings();
    // Joins the recording settings' active conditions (unless they wait for the hardware); 18 or 19 for
    // one that is not valid.
    int32_t PrepareRecordingConditions();
    // Opens the run in the repository as the conditions ask; mode becomes 1 when the start waits.
    int32_t OpenRecordingRun(ZExperimentSettings& active, const ZNumberedObjectID& run, int32_t& mode);
    void OnStartConditionTriggered(Conditions::ICondition& condition,
                                   Conditions::ZConditionTriggeredEventArgs& args);
    void OnStopConditionTriggered(Conditions::ICondition& condition,
                                  Conditions::ZConditionTriggeredEventArgs& args);
    void OnDownloadLoggedDataQuery(Halyx::IHalyx& root, Halyx::DownloadLoggedDataQueryArgs& args);
    void OnReplayStarted(ZData::IDataReplayControl& replay);
    void OnReplayPaused(ZData::IDataReplayControl& replay);
    void OnReplaySpeedChanged(ZData::IDataReplayControl& replay);
    void OnReplayTimeUpdated(ZData::IDataReplayControl& replay, ZData::ZDataReplayTimeUpdatedEventArgs& args);
    void OnReplaySoundChanged(ZData::IDataReplayControl& replay,
                              ZData::ZDataReplayVolumeChangedEventArgs& args);

    // The settings of the trigger's id hear of its changes through their TriggersChanged.
    void LinkTrigger(ZTriggerManager& trigger, bool join);
    void OnLinkedTriggerChanged(Conditions::ICondition& trigger, Conditions::ZConditionEventArgs& args);
    void OnHardwareTriggerCompleted(int value);

    // The managers CreateTrigger made and that still exist, each with whether it is retired. Only these
    // are ever dereferenced: a page may hand back anything.
    QMap<ZTriggerManager*, bool> mTriggers;
    bool mHardwareTriggerJoined = false;
    QVector<Halyx::ISensor*> mHarvestList; // not owned; non-empty only while harvesting
    // Set while a transition of the mode table runs: a run deleted by it must not ask for another one.
    bool mInTransition = false;
    double mLastReplayTime = 0.0;
    ZData::IDataReplayControl* mJoinedReplay = nullptr; // the replay control StartPlayback joined; not owned
    bool mStartConditionJoined = false;
    bool mStopConditionJoined = false;

    // Experiment XML section
    void OpenRuns(const QDomElement& runs);
    void OpenSettingsCollection(const QDomElement& collection);
};
