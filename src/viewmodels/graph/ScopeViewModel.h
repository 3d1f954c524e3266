#pragma once

#include "core/values/SamplingRate.h"
#include "core/values/ZDuration.h"
#include "core/values/ZPhysicalQuantity.h"
#include "viewmodels/graph/GraphViewModel.h"

#include <QUuid>

#include <cstdint>

class ZEventArgs;

// The page's trigger settings of a scope: what triggers, at which threshold and mode, how frames are
// delivered, how long a frame lasts after the trigger, and the sample period.
struct ScopeTriggerOptions
{
    QUuid triggerMeasurementEUID;
    ZPhysicalQuantity threshold{0.0, UnitType(0)};
    int32_t triggerMode = 1;
    int32_t frameMode = 1;
    ZDuration preTriggerLength{0.0, UnitType(UnitCode::Seconds)};
    ZDuration postTriggerLength{0.0035, UnitType(UnitCode::Seconds)};
    bool oneShot = false;
    SamplingRate sampleRate{0.05, UnitType(UnitCode::Seconds)};
};

// The oscilloscope display (type 2): a graph whose frames of sensor data start at a trigger. It keeps
// the trigger options, programs the hardware root's trigger state and the triggering sensor's period,
// and lets only the sensors it shows deliver data once recording starts. Lives on the data-engine worker.
class ScopeViewModel : public GraphViewModel
{
public:
    explicit ScopeViewModel(const QUuid& viewModelId);
    // For displays built on the scope: the given type, default trigger options, no time-axis lock.
    ScopeViewModel(const QUuid& viewModelId, int32_t viewModelType);
    ~ScopeViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement& element) override;
    void ConnectToDataInterface(const QUuid& axisId, int32_t runNumber, JSONRPCResponse& response) override;
    void ConfigureDataBundle(ZData::IDataBundle* bundle) override;
    bool UsesIndexForUserDataOnTime() const override { return false; }

    virtual void OnRecordingStarting(ExperimentControls::IExperimentControl& control, const ZEventArgs& args);
    virtual void SetDependentAxisWithPeriod(const QUuid& axisId, const QUuid& measurementId, int32_t unitType,
                                            const QUuid& plotAreaId, JSONRPCResponse& response);
    virtual void UpdateActiveSensors(const QUuid& triggerMeasurementId);
    // Always true; the outputs are the period in use and the triggering sensor's period limits (seconds).
    virtual bool ApplyTriggerOptions(const ScopeTriggerOptions& options, SamplingRate& rate,
                                     ZDuration& slowest, ZDuration& fastest, int32_t frameMode);
    virtual void SetBundleFrameMode(int32_t frameMode);
    virtual int32_t GetBundleFrameMode() const;
    virtual void SetHardwareTriggerMode(int32_t triggerMode);
    virtual int32_t ChooseFrameMode(const ScopeTriggerOptions& options) const;

    const ScopeTriggerOptions& GetTriggerOptions() const { return mTriggerOptions; }

protected:
    ScopeTriggerOptions mTriggerOptions;

private:
    void SetTriggerOptions(const JsonValue& params, JSONRPCResponse& response);
    void EnableActiveSensorUpdates(bool enable);
    ZData::IDataBundle* FirstDataInterface() const;
};
