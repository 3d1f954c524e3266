#include "experimentcontrol/ZTrigger.h"

#include "experimentcontrol/ZExperimentControl.h"
#include "hardware/api/ISensor.h"

void ZTrigger::SelectInputSensor(int32_t settingsId)
{
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    ZExperimentSettings* active = control != nullptr ? control->GetActiveSettings() : nullptr;
    if (active == nullptr) {
        return;
    }
    ZData::IDataBundle* bundle = nullptr;
    int32_t index = 0;
    GetDataBundle(bundle, index);
    Halyx::ISensor* sensor = nullptr;
    FindInputSensor(bundle, index, sensor);
    if (sensor == nullptr) {
        return;
    }
    const ZExperimentSettings* running = control->GetRunningSettings();
    if (settingsId == static_cast<int32_t>(active->GetId()) ||
        (running != nullptr && settingsId == static_cast<int32_t>(running->GetId()))) {
        active->SetActiveSensorByUid(sensor->GetEUID(), false);
    }
}

void ZTrigger::ApplyRateToTargets(const SamplingRate& rate, int32_t settingsId, bool storeFirst)
{
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    ZExperimentSettings* active = control != nullptr ? control->GetActiveSettings() : nullptr;
    if (active == nullptr) {
        return;
    }
    if (storeFirst) {
        ZCondition::SetSamplingRate(rate);
    }
    // The settings write back what the sensors adopted; the condition keeps the rate it was given.
    SamplingRate applied(rate);
    active->SetSensorRates(GetTargetSensors(), applied);
    if (!storeFirst) {
        ZCondition::SetSamplingRate(rate);
    }
    if (!GetTargetSensors().contains(active->GetActiveSensor())) {
        SelectInputSensor(settingsId);
    }
}

double ZTrigger::PeriodInSeconds(const SamplingRate& rate)
{
    return rate.ToSeconds().GetValue().GetRealOrNaN();
}

void ZTrigger::TakeInputsOf(const Conditions::ICondition& manager, ZData::IDataBundle*& bundle,
                            int32_t& index)
{
    bundle = nullptr;
    index = 0;
    manager.GetDataBundle(bundle, index);
    SetDataBundle(bundle, index);
    for (ZData::IDataBundle* further : GetFurtherBundles().keys()) {
        AddDataBundle(further);
    }
}
