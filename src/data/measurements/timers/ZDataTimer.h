#pragma once

#include "core/values/ZStoredValue.h"
#include "data/api/IDataReplayControl.h"
#include "data/api/IDataTimeSyncAndControl.h"
#include "data/api/IDataTimer.h"
#include "data/measurements/timers/ZClockTimerBase.h"
#include "data/measurements/ZDataMeasurementBinding.h"

#include <QUuid>

#include <cfloat>
#include <cstdint>
#include <vector>

namespace Halyx {
class IDataStreamProvider;
class ZNewDataEventArgs;
} // namespace Halyx

// The engine's one time base: the common time axis of a recording, driven by the fastest sensor
// stream or its own ticks, and the clock of a replay, which it plays, pauses, seeks and paces.
class ZDataTimer : public ZDataMeasurementBinding<ZData::IDataTimer, ZClockTimerBase>,
                   public ZData::IDataReplayControl
{
public:
    static constexpr int32_t kDataTimerGroup = 4094;
    static constexpr int32_t kDataTimerGroupNumber = -4;
    // The default and largest period while a sensor stream drives the axis.
    static constexpr double kStreamPeriod = 0.1;
    static constexpr double kOwnTickPeriod = 0.05;
    static constexpr int kReplayIntervalMs = 50;
    static constexpr int kMinSpeedExponent = -4;
    static constexpr int kLowestMaxSpeedExponent = 4;
    static constexpr int kHighestMaxSpeedExponent = 20;
    static constexpr int32_t kFastMonitorMode = 3;
    static constexpr int32_t kContinuousMode = 1;

    // The master time measurement is not owned; the replay finds the replayed run's data set in it.
    ZDataTimer(const QUuid& euid, ZDataMeasurement* masterTimeMeasurement);
    ~ZDataTimer() override;

    // Makes the repository create the data timer among its master sources.
    static void RegisterSourceClass();

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return DataMeasSourceType::DataTimer; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    bool IsUserDefined() const override { return false; }
    bool IsRunParameter() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return false; }
    bool IsCalculated() const override { return false; }
    bool IsPlainCalculation() const override { return true; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return mKeepsRecordingDataSet; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    double GetResolution() const override { return mPeriod; }
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t GetIndependentVariableType() const override { return 1; }
    bool IsRegularlySampled() const override { return true; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return true; }
    double GetSamplePeriod() const override { return mPeriod; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return 1; }
    int32_t GetIndependentSource(QUuid&) const override { return 1; }
    double GetIndependentAccuracy() const override { return 0.0; }
    double GetRunSamplePeriod(const QUuid&) const override { return 0.0; }
    bool HasRunSamplePeriods() const override { return false; }
    // The data timer never creates a data set on request.
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    ZDataSet* GetOrCreateDataSet(int32_t, int32_t, QUuid&) override { return nullptr; }
    // The period and the data-source attributes; the time axis is not saved.
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // ---- IDataTimer ----
    ZStoredValue& GetCurrentTime(ZStoredValue& out) override;
    int64_t RestartClock() override { return ZClockTimerBase::RestartClock(); }
    void SetHardwareIndependent(bool independent) override { mHardwareIndependent = independent; }
    bool IsHardwareIndependent() const override { return mHardwareIndependent; }

    // ---- Clock-timer hooks ----
    // Also lays the data set onto interval storages of the new period.
    bool SetPeriod(double seconds) override;
    void GetStartValue(ZStoredValue& out) const override;
    bool LimitNextValue(ZStoredValue& value) override;
    void OnValueAdded(const ZStoredValue& value) override;

    // ---- Recording ----
    int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                           double preStartTime, bool flagA, double endLimit, bool flagB) override;
    int32_t BeginRecordingWithoutStream(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                        int32_t mode) override;
    void SetRecordingDataSet(const QUuid& id, int32_t mode) override;
    void SetRecordingMode(double triggerTime, double secondTime, int32_t mode, double endLimit) override;
    void EndRecording(double endLimit) override;
    // The data timer is the replay clock: the repository's replay time does not move it.
    void OnReplayTimeUpdated(const ZStoredValue&) override {}
    void AttachReplayControl(const QUuid& id, ZData::IDataReplayControl* control) override;
    void DetachReplayControl() override;

    // Follows the stream of the connected sensor that samples fastest, when one qualifies.
    void AttachToFastestStream();
    void DetachFromStream();
    void OnStreamNewData(Halyx::IDataStreamProvider& sender, Halyx::ZNewDataEventArgs& args);
    bool IsFollowingStream() const { return mStreamNewDataEvent != nullptr; }

    // ---- What the repository calls ----
    void AddTimeSync(ZData::IDataTimeSyncAndControl* timeSync);
    void RemoveTimeSync(ZData::IDataTimeSyncAndControl* timeSync);
    void SetIncludeStopPoint(bool include);
    bool GetIncludeStopPoint() const { return mIncludeStopPoint; }
    void ResetStartValue();
    void SetStartValueBefore(double seconds);
    double GetPreStartTime() const { return mPreStartTime; }
    double GetStopTime() const { return mStopTime; }
    const ZStoredValue& GetStartValueField() const { return mStartValue; }
    double GetReplayStep() const { return mReplayStep; }
    bool IsReplayActive() const { return mReplayActive; }
    // Without a collection: a clock that shows the time of a run that is gone goes back to rest.
    void RefreshRunBookkeeping();

    // ---- IDataReplayControl ----
    void Play() override;
    void Pause() override;
    void Stop() override;
    bool IsInReplay() const override { return mInReplay; }
    bool IsPlaying() const override { return mPlaying; }
    void Seek(double time) override;
    double GetReplayTime() const override;
    double GetClockStart() const override { return mClockStart; }
    void StepForward() override;
    void StepBackward() override;
    void Rewind() override;
    void GoToEnd() override;
    void GetReplayRange(ZStoredValue& start, ZStoredValue& end) const override;
    ZData::IDataTimeSyncAndControl* GetMasterTimeSync() const override { return mMasterTimeSync; }
    // GetSpeedExponentRange gives the range a caller should keep to; any exponent is stored.
    void SetSpeedExponent(int exponent) override;
    int GetSpeedExponent() const override { return mSpeedExponent; }
    int GetSpeedExponentRange(int& minimum, int& maximum) const override;
    void SetRepeat(bool repeat) override { mRepeat = repeat; }
    bool GetRepeat() const override { return mRepeat; }
    void SetMuted(bool muted) override;
    bool IsMuted() const override { return mMuted; }
    void SetVolume(double volume) override;
    double GetVolume() const override { return mVolume; }
    bool QueryMasterTimeSync(int a, int b) override;

    // The handlers of the master time sync's events.
    void OnMasterTimeUpdated(ZData::IDataTimeSyncAndControl& sender,
                             ZData::ZDataReplayTimeUpdatedEventArgs& args);
    void OnMasterPlaybackUpdated(ZData::IDataTimeSyncAndControl& sender,
                                 ZData::ZDataReplayTimeUpdatedEventArgs& args);
    void OnMasterOffsetChanged(ZData::IDataTimeSyncAndControl& sender,
                               ZData::ZDataReplayTimeOffsetChangedEventArgs& args);

private:
    // Works out the replay range, the step and the clock period from the replayed run and the master.
    void ComputeReplayRange();
    void ChooseMasterTimeSync();
    void SubscribeToMaster();
    void UnsubscribeFromMaster();
    // Sets mTimeSyncsPlaying, then tells each time sync to play.
    void PlayTimeSyncs();
    void RaiseReplayTime(const ZStoredValue& time);
    // The smallest usable "!Rates!" period of the replayed run; 0.1 when it has none.
    double ReplayRatesStep() const;
    // The last value of the timer's data set; empty when it has none or there is no data set.
    ZStoredValue LastAxisValue() const;
    // The time syncs as they are now: a handler that adds or removes one does not upset a walk.
    std::vector<ZData::IDataTimeSyncAndControl*> TimeSyncs() const { return mTimeSyncs; }

    ZEvent<Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs&>* mStreamNewDataEvent =
        nullptr;                                        // not owned
    ZDataMeasurement* mMasterTimeMeasurement = nullptr; // not owned
    double mPreStartTime = 0.0;
    double mStopTime = DBL_MAX;
    bool mIncludeStopPoint = true;
    bool mHardwareIndependent = false;
    QUuid mReplayedDataSetId;
    // The run whose time the axis shows; null when it shows none.
    QUuid mAxisRunId;
    std::vector<ZData::IDataTimeSyncAndControl*> mTimeSyncs;   // not owned
    ZData::IDataTimeSyncAndControl* mMasterTimeSync = nullptr; // not owned
    ZStoredValue mKnownReplayStart;
    ZStoredValue mKnownReplayEnd;
    ZStoredValue mReplayStart;
    ZStoredValue mReplayEnd;
    ZStoredValue mPendingSeek;
    double mReplayStep = kStreamPeriod;
    bool mReplayActive = false;
    bool mPlaying = false;
    bool mMuted = false;
    double mVolume = 50.0;
    double mTimeSyncOffset = 0.0;
    bool mTimeSyncsPlaying = false;
    bool mSubscribedToMaster = false;
    bool mRaisingTimeUpdate = false;
    int32_t mSpeedExponent = 0;
    int32_t mMaxSpeedExponent = kLowestMaxSpeedExponent;
    bool mRepeat = false;
};
