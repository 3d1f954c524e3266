/*
 * Maps one condition's settings onto the hardware root's trigger state. Setters that keep a value
 * store it in ZCondition first and push it afterwards, so getters used while pushing already see
 * the new value. CopyFrom, which the constructor runs, replays a whole condition through these
 * setters between BeginUpdate and EndUpdate, so sampling is stopped while the hardware changes.
 * The trigger state is looked up again at each use and may be null; some setters then skip the
 * hardware step, others report 7.
 */
#include "experimentcontrol/ZTriggerInTheBox.h"

#include "core/numerics/FloatChecks.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZFrameControl.h"
#include "experimentcontrol/ZTriggerManager.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kInvalidParameterValue = 3;
constexpr int32_t kIgnored = 5;
constexpr int32_t kInvalidCondition = 7;
constexpr double kTolerance = 2.220446049250313e-16;

// Converts a copy because ConvertTo works in place; the caller's duration keeps its unit.
double SecondsOf(const ZDuration& duration)
{
    ZDuration copy(duration);
    copy.ConvertTo(UnitCode::Seconds);
    return copy.GetValue().GetRealOrNaN();
}

} // namespace

ZTriggerInTheBox::ZTriggerInTheBox(ZTriggerManager* owner) : mOwner(owner)
{
    // The owner must not be null here. Virtual calls inside CopyFrom reach this class's own
    // overrides, so the settings are pushed before the constructor returns.
    CopyFrom(*owner);
}

ZTriggerInTheBox::~ZTriggerInTheBox()
{
    if (Halyx::IFrameMode* state = TriggerState()) {
        state->SetTriggerMode(Conditions::kBehaviorNone);
        state->SetTriggerMeasurement(nullptr);
    }
}

Halyx::IFrameMode* ZTriggerInTheBox::TriggerState()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr ? root->GetTriggerState() : nullptr;
}

int32_t ZTriggerInTheBox::TriggerMode() const
{
    // SetActive and SetBehavior both send this value, so a behavior chosen while inactive is
    // stored but reaches the hardware only once the condition is active.
    return IsActive() ? GetBehavior() : Conditions::kBehaviorImmediate;
}

Halyx::IMeasurement* ZTriggerInTheBox::InputMeasurement() const
{
    ZData::IDataBundle* bundle = nullptr;
    int32_t index = 0;
    GetDataBundle(bundle, index);
    Halyx::IMeasurement* measurement = nullptr;
    FindInputHardwareMeasurement(bundle, index, measurement);
    return measurement;
}

int32_t ZTriggerInTheBox::BeginUpdate()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    mWasSampling = root != nullptr && root->IsSampling();
    if (mWasSampling) {
        root->StopSampling(false, true);
    }
    return kOk;
}

int32_t ZTriggerInTheBox::EndUpdate()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root != nullptr) {
        root->StartSampling(true);
    }
    mWasSampling = root != nullptr && root->IsSampling();
    return kOk;
}

void ZTriggerInTheBox::SetActive(bool active)
{
    // Stored first, because TriggerMode reads the active flag.
    ZCondition::SetActive(active);
    if (Halyx::IFrameMode* state = TriggerState()) {
        state->SetTriggerMode(TriggerMode());
    }
}

int32_t ZTriggerInTheBox::SetOneShot(bool oneShot)
{
    ZCondition::SetOneShot(oneShot);
    if (Halyx::IFrameMode* state = TriggerState()) {
        state->SetSingleShot(oneShot);
    }
    return kOk;
}

int32_t ZTriggerInTheBox::SetFrameMode(uint32_t mode)
{
    for (ZData::IDataBundle* bundle : GetDataBundles()) {
        ZFrameControl::SetBundleFrameMode(bundle, static_cast<int32_t>(mode));
    }
    return kOk;
}

int32_t ZTriggerInTheBox::SetThreshold(const ZPhysicalQuantity& threshold)
{
    ZCondition::SetThreshold(threshold);
    // Without a hardware measurement the number goes out in its own unit. With one, 1.5 V against
    // a measurement in millivolts is sent as 1500.
    ZStoredValue level = threshold.GetValue();
    // The interface compares raw readings in the measurement's own unit.
    if (const Halyx::IMeasurement* measurement = InputMeasurement()) {
        mLevelConverter.SetBaseUnit(threshold.GetUnitType());
        mLevelConverter.SetConverterUnit(measurement->GetUnitType());
        mLevelConverter.ConvertFromBaseUnit(level);
    }
    Halyx::IFrameMode* state = TriggerState();
    // A refused level stays stored in the condition; only the result tells the caller.
    return state != nullptr && state->SetTriggerLevel(level.GetRealOrNaN()) ? kOk : kInvalidCondition;
}

int32_t ZTriggerInTheBox::SetBehavior(int32_t behavior)
{
    ZCondition::SetBehavior(behavior);
    Halyx::IFrameMode* state = TriggerState();
    return state != nullptr && state->SetTriggerMode(TriggerMode()) ? kOk : kInvalidCondition;
}

int32_t ZTriggerInTheBox::AddDataBundle(ZData::IDataBundle* bundle)
{
    ZCondition::AddDataBundle(bundle);
    if (bundle == nullptr) {
        return kIgnored;
    }
    ZFrameControl::SetBundleFrameMode(bundle, static_cast<int32_t>(GetFrameMode()));
    return kOk;
}

int32_t ZTriggerInTheBox::SetDataBundle(ZData::IDataBundle* bundle, int32_t inputIndex)
{
    ZCondition::SetDataBundle(bundle, inputIndex);
    if (Halyx::IFrameMode* state = TriggerState()) {
        state->SetTriggerMeasurement(InputMeasurement());
    }
    return kOk;
}

int32_t ZTriggerInTheBox::SetSamplingRate(const SamplingRate& rate)
{
    // The settings id comes from the current owner, which is why a departing owner has to hand
    // over through SetOwner.
    ApplyRateToTargets(rate, mOwner != nullptr ? mOwner->GetSettingsId() : 0, true);
    return kOk;
}

int32_t ZTriggerInTheBox::SetBuffers(const std::pair<ZDuration, ZDuration>& buffers)
{
    Halyx::IFrameMode* state = TriggerState();
    if (state == nullptr) {
        return kInvalidCondition;
    }
    // Buffers of 200 ms and 1 s are tried as 0.2 and 1. If that is refused, the plain numbers 200
    // and 1 are tried, and success there still returns 3.
    if (state->SetFrameTimes(SecondsOf(buffers.first), SecondsOf(buffers.second))) {
        return kOk;
    }
    return state->SetFrameTimes(buffers.first.GetValue().GetRealOrNaN(),
                                buffers.second.GetValue().GetRealOrNaN())
               ? kInvalidParameterValue
               : kInvalidCondition;
}

void ZTriggerInTheBox::CopyFrom(const Conditions::ICondition& other)
{
    // The steps below read the settings back through the getters, so the base copy has to come
    // first.
    ZCondition::CopyFrom(other);
    BeginUpdate();
    SetOneShot(IsOneShot());
    SetThreshold(GetThreshold());
    SetBuffers(GetBuffers());
    ZData::IDataBundle* bundle = nullptr;
    int32_t index = 0;
    TakeInputsOf(other, bundle, index);
    SetFrameMode(GetFrameMode());
    // This also sends the copied behavior, because SetActive pushes TriggerMode; no separate
    // SetBehavior call is needed.
    SetActive(IsActive());
    if (const auto* condition = dynamic_cast<const ZCondition*>(&other)) {
        SetTargetSensors(condition->GetTargetSensors());
    }
    Halyx::ISensor* sensor = nullptr;
    FindInputSensor(bundle, index, sensor);
    SamplingRate rate = GetSamplingRate();
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    // A period of zero counts as no rate and is not sent to the sensor.
    if (sensor != nullptr && control != nullptr &&
        CompareWithTolerance(PeriodInSeconds(rate), 0.0, kTolerance) != 0) {
        // A sensor that refuses leaves the rate as it was.
        if (control->SetSensorPeriod(sensor, rate) == kOk) {
            ZCondition::SetSamplingRate(rate);
        }
    }
    EndUpdate();
}
