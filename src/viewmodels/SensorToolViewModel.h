#pragma once

#include "core/threads/ZTimer.h"
#include "viewmodels/ViewModelBase.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace Halyx {
class IHalyx;
class ISensor;
class InterfaceEventArgs;
class InterfaceStateChangedEventArgs;
class MeltTempCommandEventArgs;
class SensorEventArgs;
} // namespace Halyx

// The tool panels of two wireless devices: the melt-temperature apparatus (its profile, calibration,
// cool-down, prompts and timed camera images) and the counting tube (its voltage mode, beeps and the
// automatic stop after one interval or a ramp). The one permanent view model: deleting it from the
// page keeps it. Data-engine worker only, like every view model.
class SensorToolViewModel : public ViewModelBase
{
public:
    static constexpr int32_t kType = 16;

    explicit SensorToolViewModel(const QUuid& viewModelId);
    ~SensorToolViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement& element) override;
    void OnExperimentControlChanged(ExperimentControls::IExperimentControl& control,
                                    const ExperimentControls::ZExperimentControlEventArgs& args) override;

    void OnSensorConnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnMeltTempCommand(Halyx::IHalyx& root, Halyx::MeltTempCommandEventArgs& args);
    void OnInterfaceStateChanged(Halyx::IHalyx& root, Halyx::InterfaceStateChangedEventArgs& args);
    void OnCountComplete(Halyx::IHalyx& root, Halyx::InterfaceEventArgs& args);
    void OnStopTimerElapsed(ZTimer& timer, ZTimerElapsedEventArgs& args);
    void OnCaptureTimerElapsed(ZTimer& timer, ZTimerElapsedEventArgs& args);

    // What the panel runs now, for the engine's own checks.
    bool IsCapturing() const { return mCaptureTimer != nullptr && mCaptureTimer->IsActive(); }
    int CaptureIntervalMs() const { return mCaptureTimer != nullptr ? mCaptureTimer->Interval() : 0; }
    bool IsStopPending() const { return mStopTimer.IsActive(); }
    bool IsCameraStarted() const { return mCameraStarted; }
    bool HasCaptureStep() const { return mProfileHasCaptureStep; }

private:
    void GetMeltTempState(const JsonValue& params, JsonValue& result);
    void SetMeltTempProfile(const JsonValue& params, JsonValue& result);
    void SetMeltTempCamera(const JsonValue& params, JsonValue& result);
    void GetGMCounterState(const JsonValue& params, JsonValue& result);
    void SetGMCounterMode(const JsonValue& params, JsonValue& result);
    void SetGMCounterBeeps(const JsonValue& params, JsonValue& result);
    void SetGMCounterRecordOneInterval(const JsonValue& params, JsonValue& result);

    // The keys of the melt-temperature state shared by functions 0 and 1.
    JsonValue MeltTempState(const QUuid& sensorEuid) const;
    void SendProfile(const QUuid& sensorEuid) const;
    void UpdateCaptureStep();
    bool ApplyGMCounterSettings();
    // Subscribed root; the handlers leave it only while it is still the process's root.
    void JoinRoot();
    void LeaveRoot();
    bool StartCamera();
    void StartCapture(int32_t periodSeconds);
    void StopCapture();
    void CaptureImage();
    void RaiseSensorEvent(const QString& eventName, const QUuid& sensorEuid, const QString& more = QString());

    QUuid mMeltTempSensorEUID;
    QUuid mVideoMeasurementEUID;
    QString mMeltTempProfile = QStringLiteral("5:250;1:600;2;0:1200,270");
    int32_t mCameraIndex = -1;
    int32_t mCurrentProfileStepIndex = -1;
    bool mCameraStarted = false;
    bool mProfileHasCaptureStep = false;
    std::unique_ptr<ZTimer> mCaptureTimer;
    QUuid mGMCounterSensorEUID;
    int32_t mGMCounterMode = 0;
    double mDCValue = 5.0058e2;
    double mInitValue = 5.0058e2;
    double mFinalValue = 698.0;
    bool mStopForRamp = true;
    bool mBeepsEnabled = true;
    bool mRecordOneInterval = false;
    bool mGMCounterSettingsPending = false;
    ZTimer mStopTimer{0};
    bool mProfileNotYetSent = true;

    Halyx::IHalyx* mRoot = nullptr; // not owned
};
