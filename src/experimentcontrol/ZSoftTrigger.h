#pragma once

#include "data/api/IDataBundleOwner.h"
#include "experimentcontrol/ZTrigger.h"

#include <memory>

namespace Conditions {
class ConditionTester;
}
class ZFrameControl;
class ZTriggerManager;

// The trigger the engine executes itself: its manager's settings turned into a value test, which the
// software-trigger adapter on the trigger input asks about every new value, and into the settings of
// the frame control of one run (bundles, trigger input, buffer lengths, frame mode).
// Data-engine worker only.
class ZSoftTrigger : public ZTrigger, public ZData::IDataBundleOwner
{
public:
    // Takes over the manager's settings; the manager hears of every firing.
    ZSoftTrigger(ZTriggerManager* owner, ZFrameControl* frameControl);
    ~ZSoftTrigger() override;

    int32_t SetFrameMode(uint32_t mode) override;
    int32_t SetThreshold(const ZPhysicalQuantity& threshold) override;
    int32_t SetBehavior(int32_t behavior) override;
    int32_t AddDataBundle(ZData::IDataBundle* bundle) override;
    int32_t RemoveDataBundle(ZData::IDataBundle* bundle) override;
    int32_t SetDataBundle(ZData::IDataBundle* bundle, int32_t inputIndex) override;
    int32_t SetSamplingRate(const SamplingRate& rate) override;
    bool Test(const ZStoredValue& value) override;
    int64_t FindFirstPassing(const ZStoredValue* values, uint32_t count) override;
    int32_t SetBuffers(const std::pair<ZDuration, ZDuration>& buffers) override;
    void Fire(double time) override;
    void CopyFrom(const Conditions::ICondition& other) override;

    void Arm() {}
    // Drops the value test: an active trigger then fails every value until SetBehavior builds a new one.
    void Disarm();

    ZFrameControl* GetFrameControl() const { return mFrameControl; }
    const Conditions::ConditionTester* GetTester() const { return mTester.get(); }

    // IDataBundleOwner
    QString GetOwnerName() const override;
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }

private:
    ZFrameControl* mFrameControl; // not owned: the manager keeps its frame controls
    std::unique_ptr<Conditions::ConditionTester> mTester;
    ZTriggerManager* mOwner; // not owned
};
