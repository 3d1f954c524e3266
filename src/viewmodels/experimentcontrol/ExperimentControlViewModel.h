#pragma once

#include "core/namespaces/ZNumberedObjectID.h"
#include "core/threads/ZTimer.h"
#include "core/values/SamplingRate.h"
#include "viewmodels/ViewModelBase.h"
#include "viewmodels/experimentcontrol/ExperimentControlSamplingOptions.h"

#include <QDomDocument>
#include <QSet>
#include <QUuid>

class ZExperimentSettings;

namespace Halyx {
class ISensor;
}

// Arguments of the engine events the panel reports to the page.
class ICameraManager;
namespace ExperimentControls {
class ZExperimentControlErrorEventArgs;
class ZRunEventArgs;
} // namespace ExperimentControls
namespace ZData {
class IDataParameterControl;
class ZDataParameterValueChangedEventArgs;
} // namespace ZData
namespace Halyx {
class AccessoryChangedEventArgs;
class ChannelEventArgs;
class ErrorEventArgs;
class IHalyx;
class IInterface;
class InterfaceEventArgs;
class InterfaceRemovedEventArgs;
class MeasurementAddedEventArgs;
class MeasurementRemovedEventArgs;
class MeltTempCommandEventArgs;
class SensorEventArgs;
} // namespace Halyx

// The engine side of the page's experiment-control panel: starting and stopping recordings, the
// sampling options, conditions, runs and sensors, and the page events that keep the panel in step with
// the experiment control and the hardware. At most one exists; it survives resets. Data-engine worker only.
class ExperimentControlViewModel : public ViewModelBase
{
public:
    explicit ExperimentControlViewModel(const QUuid& viewModelId);
    ~ExperimentControlViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void OnSubsystemReset() override;
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement&) override {}
    void OnViewModelCreated(ViewModelBase* viewModel) override;
    void OnViewModelDeleted(ViewModelBase* viewModel) override;
    void StopExperiment() override;
    void OnDataSourceReplaced(ZData::IRepository& repository,
                              ZData::ZDataSourceReplacedEventArgs& args) override;

    // --- Sampling options and scope mode (ExperimentControlViewModel.cpp, ExperimentControlScope.cpp) ---
    bool ApplySamplingOptions(const SamplingOptions& options);
    // Disarms the start (0) or stop (1) condition; false while the experiment is not idle.
    bool ClearCondition(int32_t which);
    void AdjustSampleRatesForScope();
    void AdjustSampleRateForScope(const QUuid& sensorEuid);
    // With onlyScopeUsable, the on-board sensors that scope mode made unusable stay so.
    void ReenableSensors(bool onlyScopeUsable);

    int32_t GetScopeCount() const { return mScopeCount; }
    int32_t GetBarGraphCount() const { return mBarGraphCount; }
    int32_t GetScopeRecordingCount() const { return mScopeRecordingCount; }

    // --- Requests and conditions (ExperimentControlRequests.cpp) ---
    bool SetTimeCondition(int32_t action, const ZPhysicalQuantity& threshold);
    bool SetMeasurementCondition(int32_t action, const QUuid& measurementEuid,
                                 const ZPhysicalQuantity& threshold, int32_t behavior, bool keepPreStartData,
                                 int32_t preStartSeconds);

    // --- Recording (ExperimentControlRecording.cpp) ---
    bool StartRecording(bool runningCode, bool remoteRecording, const SamplingOptions& options,
                        int32_t& runNumber);
    bool StopRecording();
    void RaiseExperimentTimeChanged();

    // --- Panel texts and the sensor announcement (ExperimentControlTexts.cpp) ---
    bool AnnounceSensors();
    void RaiseSamplingOptionsUpdated();
    QString BuildSamplingOptionsText();
    QString BuildSensorSamplingOptionsText(Halyx::ISensor& sensor);
    QString BuildSensorCapabilitiesText(Halyx::ISensor& sensor);
    QString BuildScopeSamplingOptionsText(bool enabled, const QUuid& sensorEuid, const QUuid& measurementEuid,
                                          const SamplingRate& rate);
    // The sensor's measurements as the panel lists them for triggers; appended to the array.
    void BuildTriggerMeasurementList(Halyx::ISensor& sensor, bool triggerCapableOnly, JsonValue& list);
    bool HasTimerMeasurements();
    bool SensorsAnnounced() const { return mSensorsAnnounced; }

private:
    static ZExperimentSettings* ActiveSettings();
    void CacheExperimentState();
    QDomElement CachedState() const;

    // --- Subscriptions: each pair is called once by the constructor and the destructor ---
    void SubscribeControlEvents();     // ExperimentControlNotifications.cpp
    void UnsubscribeControlEvents();   // ExperimentControlNotifications.cpp
    void SubscribeHardwareEvents();    // ExperimentControlHardwareEvents.cpp
    void UnsubscribeHardwareEvents();  // ExperimentControlHardwareEvents.cpp
    void SubscribeRecordingEvents();   // ExperimentControlRecording.cpp
    void UnsubscribeRecordingEvents(); // ExperimentControlRecording.cpp
    // Adds again, after a subsystem reset, the experiment-control handlers the reset dropped.
    void ResubscribeControlEvents(); // ExperimentControlNotifications.cpp

    // --- Scope mode (ExperimentControlScope.cpp) ---
    // The first scope or FFT view: snapshot, rates, on-board sensors off, "EnteredScopeMode".
    void EnterScopeMode();
    // The last one gone: sensors back, snapshot restored, trigger state reset, "QuitScopeMode".
    void LeaveScopeMode();
    static void SetDataTimerScopeMode(bool active);
    void RaiseScopeModeEvent(const QString& eventName, bool enabled);
    // Arms, re-arms or clears the start (0) or stop (1) condition as the panel sent it.
    void ApplyCondition(int32_t which, const ConditionOptions& condition);

    // --- Requests (ExperimentControlRequests.cpp) ---
    // True when a delete call was made; the page hears the time either way.
    bool DeleteRuns(int32_t targetRuns, int32_t runNumber);
    bool SetRecordingModeAndRates(int32_t recordingMode, const SamplingRate& rate);
    bool RenameRun(int32_t runNumber, const QString& name);
    JsonValue GetAllRunInfo();
    bool SetSensorSampleRate(const QUuid& sensorEuid, const SamplingRate& rate);
    bool SetTargetSensor(const QUuid& sensorEuid);
    // False outside idle; the lists and run number are filled only by a harvest that started.
    bool HarvestInterfaceData(const QUuid& interfaceEuid, int32_t& runNumber, bool deleteLoggedData,
                              JsonValue& sensorEuids, JsonValue& sensorPeriods);
    bool HarvestSensorData(const JsonValue& sensorEuids, const JsonValue& sensorPeriods, int32_t& runNumber);
    // False for a sensor without settings; rates is then left alone.
    bool GetSensorSampleRates(const QUuid& sensorEuid, JsonValue& rates);
    // False when some EUID names no sensor; the others are switched all the same.
    bool SetSensorsTurnedOn(const JsonValue& sensorEuids, const JsonValue& states);
    void GetSensorAndMeasurementLists(const QUuid& interfaceEuid, JsonValue& reply);

    // --- Recording (ExperimentControlRecording.cpp) ---
    // Turns the control's mode changes into "RecordingStarted" and "RecordingStopped".
    void OnRecordingStateChanged(ExperimentControls::IExperimentControl& control,
                                 const ExperimentControls::ZExperimentControlEventArgs& args);
    void OnUpdateTimerElapsed(ZTimer& timer, ZTimerElapsedEventArgs& args);

    // --- Experiment-control notifications (ExperimentControlNotifications.cpp) ---
    void OnExperimentControlError(ExperimentControls::IExperimentControl& control,
                                  const ExperimentControls::ZExperimentControlErrorEventArgs& args);
    void OnExperimentControlFileOpenStarted(ExperimentControls::IExperimentControl& control,
                                            const ZEventArgs& args);
    void OnExperimentControlFileOpenComplete(ExperimentControls::IExperimentControl& control,
                                             const ZEventArgs& args);
    void OnExperimentControlReset(ExperimentControls::IExperimentControl& control, const ZEventArgs& args);
    void OnRunCreated(ExperimentControls::IExperimentControl& control,
                      const ExperimentControls::ZRunEventArgs& args);
    void OnRunDeleted(ExperimentControls::IExperimentControl& control,
                      const ExperimentControls::ZRunEventArgs& args);
    void OnRunRenamed(ZData::IDataParameterControl& parameters,
                      ZData::ZDataParameterValueChangedEventArgs& args);
    // Adds (true) or removes the handlers that the control's reset drops.
    void LinkResettableControlEvents(bool subscribe);

    // --- Hardware notifications (ExperimentControlHardwareEvents.cpp) ---
    void OnHardwareError(Halyx::IHalyx& root, Halyx::ErrorEventArgs& args);
    void OnInterfaceConnectionChanged(Halyx::IHalyx& root, Halyx::InterfaceEventArgs& args);
    void OnInterfaceRemoved(Halyx::IHalyx& root, Halyx::InterfaceRemovedEventArgs& args);
    void OnInterfaceConnected(Halyx::IHalyx& root, Halyx::InterfaceEventArgs& args);
    void OnInterfaceDisconnected(Halyx::IHalyx& root, Halyx::InterfaceEventArgs& args);
    void OnSensorConnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorDisconnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorSwitchedOn(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorSwitchedOff(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorAdded(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorRemoved(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorIdNameChanged(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnMeasurementAdded(Halyx::IHalyx& root, Halyx::MeasurementAddedEventArgs& args);
    void OnMeasurementRemoved(Halyx::IHalyx& root, Halyx::MeasurementRemovedEventArgs& args);
    void OnChannelPlugChanged(Halyx::IHalyx& root, Halyx::ChannelEventArgs& args);
    void OnAccessoryConnected(Halyx::IHalyx& root, Halyx::AccessoryChangedEventArgs& args);
    void OnAccessoryDisconnected(Halyx::IHalyx& root, Halyx::AccessoryChangedEventArgs& args);
    void OnMeltTempCommand(Halyx::IHalyx& root, Halyx::MeltTempCommandEventArgs& args);
    void OnCamerasChanged(ICameraManager& cameras);
    // Adds (true) or removes every handler of the hardware root's events.
    void LinkHardwareEvents(Halyx::IHalyx& root, bool subscribe);
    void RaiseInterfaceChanged(const QString& firstWords, Halyx::IInterface* interface, bool withEuid,
                               bool withUsb, int32_t reason);
    void RaiseAccessoryChanged(const QString& eventName, Halyx::AccessoryChangedEventArgs& args,
                               bool withRefCount);
    // "SensorIDNameChanged" for a sensor: its EUID and the qualifier that tells it from its twin.
    void RaiseSensorIdNameChanged(Halyx::ISensor& sensor, const QString& qualifier);
    void RaiseSensorToggled(Halyx::IHalyx& root, Halyx::SensorEventArgs& args, bool turnedOff);

    // --- Panel texts (ExperimentControlTexts.cpp) ---
    // The sampling options after "CanStartRecording", from the recording mode to the sensor entries.
    QString PanelSettingsText(ZExperimentSettings& settings);
    // "{runNumber:1,runName:\"Run 1\"}" per live run, separated by ", ".
    QString BuildRunInfosText();

    QDomDocument mCachedState;
    SamplingRate mScopeMaxSampleRate;
    int32_t mScopeRecordingCount = 0;
    QSet<QUuid> mScopeAdjustedSensors;
    ZNumberedObjectID mReservedPageID; // only holds its number in use
    ZNumberedObjectID mCurrentRunID;
    int32_t mLastRunNumber = 0;
    ZTimer mUpdateTimer;
    int32_t mUpdateIntervalMs = 100;
    bool mSensorsAnnounced = false;
    int32_t mScopeCount = 0;
    int32_t mBarGraphCount = 0;
};
