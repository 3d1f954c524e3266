#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "experimentcontrol/ZRunEventArgs.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/values/SamplingRate.h"
#include "core/xml/ISavable.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "experimentcontrol/ZStartStopCondition.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>

namespace Halyx {
class IHalyx;
class ISensor;
class SensorEventArgs;
} // namespace Halyx
class ZExperimentControl;

namespace ExperimentControls {

class IExperimentControl;
class ZExperimentControlEventArgs;

class ZExperimentSettingsEventArgs : public ZEventArgs
{
public:
    explicit ZExperimentSettingsEventArgs(uint32_t id) : mId(id) {}
    uint32_t mId;
};

class ZExperimentSettingsRecordingModeEventArgs : public ZExperimentSettingsEventArgs
{
public:
    ZExperimentSettingsRecordingModeEventArgs(uint32_t id, int32_t oldMode, int32_t newMode)
        : ZExperimentSettingsEventArgs(id), mOldMode(oldMode), mNewMode(newMode)
    {
    }
    int32_t mOldMode;
    int32_t mNewMode;
};

// The slowest and the fastest rate every sensor that is on can take.
class ZCommonSamplingRateRangeEventArgs : public ZEventArgs
{
public:
    ZCommonSamplingRateRangeEventArgs(const SamplingRate& slowest, const SamplingRate& fastest)
        : mSlowest(slowest), mFastest(fastest)
    {
    }
    SamplingRate mSlowest;
    SamplingRate mFastest;
};

} // namespace ExperimentControls

// How one workbook page records and replays: the recording mode, a rate common to all sensors or one
// per sensor (within what the connected sensors allow), the active and target sensors, the start and
// stop conditions and the page's playback run. Data-engine worker only; nothing here locks.
class ZExperimentSettings : public ZEventHandlerHost, public ISavable
{
public:
    using SettingsArgs = ExperimentControls::ZExperimentSettingsEventArgs;
    using SettingsEvent = ZEvent<ZExperimentSettings&, SettingsArgs&>;

    enum RecordingMode : int32_t
    {
        None = 0,
        Continuous = 1,
        Manual = 2,
        FastMonitor = 3,
        PreStart = 4,
        CreateEmptyRun = 5
    };
    // Why the common rate is brought back into range.
    enum UpdateKind : int32_t
    {
        SensorAdded = 0,
        SensorRemovedOrBack = 1,
        ActiveSensorGivenUp = 2,
        SensorAvailable = 3,
        SensorUnavailable = 4,
        FastMonitorChanged = 5
    };

    // A page's settings: joins the root's sensor-rate events and fits the allowed rates to the sensors.
    explicit ZExperimentSettings(uint32_t id);
    // The shared default (id 0) and the control's recording copy: no hardware events, no rate list.
    ZExperimentSettings();
    ~ZExperimentSettings() override;
    ZExperimentSettings(const ZExperimentSettings&) = delete;
    ZExperimentSettings& operator=(const ZExperimentSettings&) = delete;

    // Takes over another page's recording settings, sensor settings and conditions; keeps id, tag,
    // playback state, speed, repeat, history, target sensor, rate group and parked sensor settings.
    void CopyFrom(const ZExperimentSettings& other);
    // The control that owns these settings; their playback goes through it. Without one, the
    // process's control.
    void SetControl(ZExperimentControl* control) { mControl = control; }

    uint32_t GetId() const { return mId; }
    int32_t GetTag() const { return mTag; }
    void SetTag(int32_t tag) { mTag = tag; }
    bool GetSpareFlag() const { return false; }
    bool IsActiveSettings() const;
    bool ReservedQuery() const { return true; }

    int32_t GetRecordingMode() const { return mRecordingMode; }
    void SetRecordingMode(int32_t mode);
    bool IsRecordingWithoutHardware() const { return mRecordingWithoutHardware; }
    void SetRecordingWithoutHardware(bool on);
    ZStartCondition* GetStartCondition() { return &mStartCondition; }
    ZStopCondition* GetStopCondition() { return &mStopCondition; }

    // ---- playback ----
    int32_t GetPlaybackState() const { return mPlaybackState; }
    // 1 replays the playback run while these are the active settings, 0 ends that replay; the
    // position reached is kept for the next time.
    void SetPlaybackState(int32_t state);
    // Loads the playback run into the repository's replay where it was left; state 1, told to no one.
    void BeginSettingsPlayback(bool flag);
    ZNumberedObjectID GetPlaybackRunId() const { return mPlaybackRun; }
    void SetPlaybackRunId(const ZNumberedObjectID& id, bool force);
    const QMap<uint32_t, double>& GetStoredPlaybackPositions() const { return mStoredPositions; }
    void SetStoredPlaybackPosition(uint32_t run, double seconds);
    // +infinity when the run has no position.
    double GetStoredPlaybackPosition(uint32_t run) const;
    void RemoveStoredPlaybackPosition(uint32_t run);
    int32_t GetSettingsPlaybackSpeed() const { return mPlaybackSpeed; }
    void SetSettingsPlaybackSpeed(int32_t speed);
    bool GetSettingsPlaybackRepeat() const { return mPlaybackRepeat; }
    void SetSettingsPlaybackRepeat(bool repeat);
    const QList<int32_t>& GetRunHistory() const { return mRunHistory; }
    // The control's run events, by run number.
    void OnCurrentRunChanged(int32_t run);
    void OnRunRemoved(int32_t run, const QList<int32_t>& liveRuns);
    void OnRunDeleted(int32_t run);
    void OnRunRestored(int32_t run);
    // Switching pages: the page left stops its replay and keeps where it was; the page returned to
    // replays from there.
    void OnActivated();
    void OnDeactivated();

    // ---- rates ----
    // The 60 standard rates, slowest first, built once per process; the default settings take
    // GetDefaultCommonRate as their common rate.
    static void BuildStandardRates();
    static const QVector<SamplingRate>& GetStandardRatesTable();
    static QVector<SamplingRate> CopyStandardRates() { return GetStandardRatesTable(); }
    // Periods of the standard rates in seconds, in table order.
    static const QVector<double>& GetStandardPeriods();
    // The slice [first, end) of the table with periods from slowest down to fastest (seconds).
    static void StandardSlice(double slowest, double fastest, int& first, int& end);
    static SamplingRate GetDefaultCommonRate();
    static SamplingRate getFastestCommonSamplingRate();
    static SamplingRate getSlowestCommonSamplingRate();
    static void CommonRateRange(SamplingRate& slowest, SamplingRate& fastest);
    static bool NextFasterListRate(const QVector<SamplingRate>& list, SamplingRate& rate);
    static bool NextSlowerListRate(const QVector<SamplingRate>& list, SamplingRate& rate);
    static bool StepToFasterRate(const QVector<SamplingRate>& list, SamplingRate& rate);
    static bool StepToSlowerRate(const QVector<SamplingRate>& list, SamplingRate& rate);
    static bool SnapToFasterRate(const QVector<SamplingRate>& list, SamplingRate& rate);
    static bool SnapToSlowerRate(const QVector<SamplingRate>& list, SamplingRate& rate);
    // Periods in seconds; NaN (an imaginary value) compares false.
    static double PeriodOf(const SamplingRate& rate);
    static bool IsSlowerThan(const SamplingRate& a, const SamplingRate& b);
    static bool IsSlowerOrEqual(const SamplingRate& a, const SamplingRate& b);
    static bool AreRatesEqual(const SamplingRate& a, const SamplingRate& b);
    static bool ContainsRate(const QVector<SamplingRate>& list, const SamplingRate& rate);

    SamplingRate GetFastestCommonRate() const { return getFastestCommonSamplingRate(); }
    SamplingRate GetSlowestCommonRate() const { return getSlowestCommonSamplingRate(); }
    SamplingRate GetCommonRate() const { return mCommonRate; }
    void SetCommonRate(const SamplingRate& rate);
    bool IsCommonRateSet() const { return mCommonRateSet; }
    const QVector<SamplingRate>& GetAllowedCommonRates() const { return mAllowedCommonRates; }
    void IncreaseCommonRate();
    void DecreaseCommonRate();
    bool AcceptsRateChanges(const Halyx::ISensor* sensor = nullptr, const SamplingRate* rate = nullptr) const;
    bool CanIncreaseCommonRate() const;
    bool CanDecreaseCommonRate() const;
    bool CanApplyRatesToHardware() const;
    // Sets each listed sensor's rate (programming the hardware when allowed); the rate becomes what the
    // hardware took. A nested call is dropped.
    void SetSensorRates(const QVector<Halyx::ISensor*>& sensors, SamplingRate& rate);
    void SetSensorRate(Halyx::ISensor* sensor, SamplingRate& rate);
    // False (nothing changed) when some uid has no sensor settings.
    bool SetRateGroup(const QList<QUuid>& uids);
    const ExperimentControls::SensorSettingsCollection& GetRateGroup() const { return mRateGroup; }
    const QVector<SamplingRate>& GetGroupRates() const { return mGroupRates; }
    bool CanIncreaseGroupRate() const;
    bool CanDecreaseGroupRate() const;
    void UpdateCommonRate(UpdateKind kind, Halyx::ISensor* sensor);

    // ---- sensors ----
    bool CanUseCommonRate() const;
    bool GetUseCommonRate() const { return mUseCommonRate; }
    void SetUseCommonRate(bool on);
    bool HasNoActiveSensor() const { return mActiveSensor.isNull(); }
    QUuid GetActiveSensorUid() const { return mActiveSensor; }
    QUuid GetTargetSensor() const { return mTargetSensor; }
    void SetTargetSensor(const QUuid& uid);
    const ExperimentControls::SensorSettingsCollection& GetSensorSettings() const { return mSensorSettings; }
    const ExperimentControls::SensorSettingsCollection& GetParkedSensorSettings() const { return mParked; }
    ZSensorSettings* GetActiveSensorSettings() const;
    Halyx::ISensor* GetActiveSensor() const;
    void SetActiveSensorByUid(const QUuid& uid, bool apply);
    void SetActiveSensorSettings(ZSensorSettings* settings, bool apply);
    bool AddSensorByUid(const QUuid& uid);
    bool RemoveSensorByUid(const QUuid& uid);
    bool KeepOnlySensor(const QUuid& uid);
    // Deletes the sensor settings (the parked ones stay).
    void ClearSensorSettings();
    void OnSensorAdded(Halyx::ISensor* sensor);
    void OnSensorRemoved(Halyx::ISensor* sensor);
    void OnSensorRestored(Halyx::ISensor* sensor);
    void OnSensorAvailabilityChanged(Halyx::ISensor* sensor, bool available);
    void OnInterfaceAdded() {}
    void OnInterfaceRemoved();
    // Connection notices of sensors and channels: the page's view of the sensors changed.
    void OnHardwareNoticeA() { RaiseSettingsChanged(); }
    void OnHardwareNoticeB() { RaiseSettingsChanged(); }
    void OnHardwareNoticeC() { RaiseSettingsChanged(); }
    void OnHardwareNoticeD() { RaiseSettingsChanged(); }
    void OnHardwareNoticeE() { RaiseSettingsChanged(); }
    void OnHardwareNoticeF() { RaiseSettingsChanged(); }
    void OnSensorRateRequest(ZExperimentControl& sender, Conditions::ZSensorSamplingRateEventArgs& args);

    QString GetDebugText() const;

    ZEvent<ZExperimentSettings&, SettingsArgs&> TriggersChanged;
    SettingsEvent CommonRateChanged;
    SettingsEvent SettingsReplaced;
    ZEvent<ZExperimentSettings&, ExperimentControls::ZExperimentSettingsRecordingModeEventArgs&>
        RecordingModeChanged;
    SettingsEvent RecordingWithoutHardwareChanged;
    SettingsEvent SettingsChanged;
    SettingsEvent ActiveSensorChanged;
    SettingsEvent PlaybackStateChanged;
    ZEvent<ZExperimentControl&, Conditions::ZSensorSamplingRateEventArgs&> SensorRateNotice;
    ZEvent<ZExperimentControl&, Conditions::ZSensorSamplingRateEventArgs&> SensorSamplingRateChanged;
    ZEvent<ZExperimentSettings&, ExperimentControls::ZRunEventArgs&> PlaybackRunChanged;
    SettingsEvent PlaybackSpeedChanged;
    SettingsEvent PlaybackRepeatChanged;
    ZEvent<ZSensorSettings&, ExperimentControls::ZExperimentSensorSettingsEventArgs&> SensorSettingsNoticeA;
    ZEvent<ZSensorSettings&, ExperimentControls::ZExperimentSensorSettingsEventArgs&> SensorSettingsNoticeB;

    // Experiment XML section
    // The page's eleven children, conditions and sensor settings included.
    bool Save(QDomElement& element) override;
    // Reads what the element holds; sensor settings only of sensors connected now.
    bool Open(const QDomElement& element) override;

private:
    ZExperimentControl* Control() const;
    // True when the control replays with these settings.
    bool IsReplaying() const;
    // The replay's time as the position reached in the playback run.
    void StoreReplayPosition();
    void RaiseSettingsChanged();
    void FollowActiveSettings();
    void OnRatesFitChanged(ExperimentControls::IExperimentControl&, bool burst);
    // The control's run events; the pages follow the current run too, the default and recording copies
    // do not.
    void FollowRuns(bool currentRun);
    void OnControlCurrentRunChanged(ExperimentControls::IExperimentControl&,
                                    const ExperimentControls::ZRunEventArgs& args);
    void OnControlRunRemoved(ExperimentControls::IExperimentControl& control,
                             const ExperimentControls::ZRunEventArgs& args);
    void OnControlRunDeleted(ExperimentControls::IExperimentControl&,
                             const ExperimentControls::ZRunEventArgs& args);
    void OnControlRunRestored(ExperimentControls::IExperimentControl&,
                              const ExperimentControls::ZRunEventArgs& args);
    void RaiseCommonRateChanged();
    void RebuildAllowedCommonRates();
    void RebuildAllowedCommonRates(const SamplingRate& slowest, const SamplingRate& fastest);
    static void CommonRateRange(const QVector<Halyx::ISensor*>& on, SamplingRate& slowest,
                                SamplingRate& fastest);
    void RebuildGroupRates();
    bool AllSensorsShareOneRate(SamplingRate& rate) const;
    bool ClampToSensorRanges(const QVector<Halyx::ISensor*>& sensors, SamplingRate& rate) const;
    bool IsBurst() const { return mRecordingMode == FastMonitor; }
    void JoinSensorSettings(ZSensorSettings* settings);
    void LeaveSensorSettings(ZSensorSettings* settings);
    void OnSensorSettingsChanged(ZSensorSettings&, ExperimentControls::ZExperimentSensorSettingsEventArgs&);
    void OnSensorSettingsRateChanged(ZExperimentControl&, Conditions::ZSensorSamplingRateEventArgs& args);
    void OnSensorRateLimitsChanged(Halyx::IHalyx&, Halyx::SensorEventArgs& args);
    void OnSensorPeriodChanged(Halyx::IHalyx&, Halyx::SensorEventArgs& args);

    ZExperimentControl* mControl = nullptr; // not owned; the control owns these settings
    QList<int32_t> mRunHistory;
    QMap<uint32_t, double> mStoredPositions;
    bool mPositionStoreSuppressed = false;
    int32_t mPlaybackSpeed = 0;
    bool mPlaybackRepeat = false;
    ExperimentControls::SensorSettingsCollection mSensorSettings; // owned
    ExperimentControls::SensorSettingsCollection mRateGroup;      // entries of mSensorSettings
    ExperimentControls::SensorSettingsCollection mParked;         // owned
    QUuid mActiveSensor;
    uint32_t mId;
    int32_t mTag = 0;
    int32_t mRecordingMode = Continuous;
    bool mRecordingWithoutHardware = false;
    int32_t mRateReentry = 0;
    SamplingRate mCommonRate;
    bool mUseCommonRate = false;
    bool mCommonRateSet = false;
    QVector<SamplingRate> mAllowedCommonRates;
    QVector<SamplingRate> mGroupRates;
    ZStartCondition mStartCondition;
    ZStopCondition mStopCondition;
    QUuid mTargetSensor;
    ZNumberedObjectID mPlaybackRun;
    int32_t mPlaybackState = 0;
};
