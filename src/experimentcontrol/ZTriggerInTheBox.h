#pragma once

#include "data/analysis/ZUnitConverter.h"
#include "experimentcontrol/ZTrigger.h"

class ZTriggerManager;

namespace Halyx {
class IFrameMode;
class IMeasurement;
} // namespace Halyx

// The trigger the sensor interface executes: a condition's settings mapped onto the hardware root's one
// trigger state (mode, measurement, stop after one frame, level in the measurement's unit, times before
// and after the trigger in seconds). At most one exists; the trigger managers share it. Deleting it
// switches the trigger state off. Data-engine worker only.
class ZTriggerInTheBox : public ZTrigger
{
public:
    // Takes over the manager's settings.
    explicit ZTriggerInTheBox(ZTriggerManager* owner);
    ~ZTriggerInTheBox() override;

    // Stop and restart sampling around a reconfiguration.
    int32_t BeginUpdate() override;
    int32_t EndUpdate() override;
    void SetActive(bool active) override;
    int32_t SetOneShot(bool oneShot) override;
    int32_t SetFrameMode(uint32_t mode) override;
    // 7 when the trigger state refuses the level.
    int32_t SetThreshold(const ZPhysicalQuantity& threshold) override;
    int32_t SetBehavior(int32_t behavior) override;
    int32_t AddDataBundle(ZData::IDataBundle* bundle) override;
    int32_t SetDataBundle(ZData::IDataBundle* bundle, int32_t inputIndex) override;
    int32_t SetSamplingRate(const SamplingRate& rate) override;
    // 3 when the trigger state takes the times only unconverted, 7 when it refuses them.
    int32_t SetBuffers(const std::pair<ZDuration, ZDuration>& buffers) override;
    void CopyFrom(const Conditions::ICondition& other) override;

    ZTriggerManager* GetOwner() const { return mOwner; }
    // Another user takes over when the owner goes.
    void SetOwner(ZTriggerManager* owner) { mOwner = owner; }

private:
    static Halyx::IFrameMode* TriggerState();
    // The trigger mode the state gets: the behavior while active, Immediate otherwise.
    int32_t TriggerMode() const;
    // The hardware measurement behind the main input; null when there is none.
    Halyx::IMeasurement* InputMeasurement() const;

    ZTriggerManager* mOwner; // not owned
    ZUnitConverter mLevelConverter;
    bool mWasSampling = false;
};
