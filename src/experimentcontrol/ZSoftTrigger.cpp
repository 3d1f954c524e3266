#include "experimentcontrol/ZSoftTrigger.h"

#include "experimentcontrol/ConditionTester.h"
#include "experimentcontrol/ZFrameControl.h"
#include "experimentcontrol/ZTriggerManager.h"

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kIgnored = 5;

} // namespace

ZSoftTrigger::ZSoftTrigger(ZTriggerManager* owner, ZFrameControl* frameControl)
    : mFrameControl(frameControl), mTester(std::make_unique<Conditions::NoTest>()), mOwner(owner)
{
    CopyFrom(*owner);
    Triggered.AddHandler(MakeDelegate(owner, &ZTriggerManager::OnTriggerFired));
}

// The frame control's trigger adapter must not outlive the trigger it tests.
ZSoftTrigger::~ZSoftTrigger()
{
    if (mFrameControl != nullptr) {
        mFrameControl->ForgetTrigger(this);
    }
}

QString ZSoftTrigger::GetOwnerName() const
{
    return QString::asprintf("Soft trigger( %p )", static_cast<const void*>(this));
}

int32_t ZSoftTrigger::SetFrameMode(uint32_t mode)
{
    ZCondition::SetFrameMode(mode);
    if (mFrameControl != nullptr) {
        mFrameControl->SetFrameMode(static_cast<int32_t>(mode));
    }
    return kOk;
}

int32_t ZSoftTrigger::SetThreshold(const ZPhysicalQuantity& threshold)
{
    ZCondition::SetThreshold(threshold);
    // The tester keeps what it was primed with: an edge tester keeps its previous value.
    if (mTester != nullptr) {
        mTester->SetComparisonValue(threshold.GetValue());
    }
    return kOk;
}

int32_t ZSoftTrigger::SetBehavior(int32_t behavior)
{
    ZCondition::SetBehavior(behavior);
    switch (behavior) {
    case Conditions::kBehaviorNone:
    case Conditions::kBehaviorPositiveEdge:
    case Conditions::kBehaviorNegativeEdge:
    case Conditions::kBehaviorIsAbove:
    case Conditions::kBehaviorIsBelow:
        mTester = Conditions::ConditionTester::Create(behavior, GetThreshold().GetValue());
        break;
    default:
        // Immediate, Equals and unknown codes keep the tester there is.
        break;
    }
    return kOk;
}

int32_t ZSoftTrigger::AddDataBundle(ZData::IDataBundle* bundle)
{
    if (mFrameControl != nullptr) {
        mFrameControl->AddDataBundle(bundle);
    }
    return kOk;
}

int32_t ZSoftTrigger::RemoveDataBundle(ZData::IDataBundle* bundle)
{
    if (mFrameControl != nullptr) {
        mFrameControl->RemoveDataBundle(bundle);
    }
    return kOk;
}

int32_t ZSoftTrigger::SetDataBundle(ZData::IDataBundle* bundle, int32_t inputIndex)
{
    if (bundle == nullptr) {
        return kIgnored;
    }
    if (mFrameControl != nullptr) {
        mFrameControl->AddDataBundle(bundle);
        mFrameControl->SetTriggerInput(bundle, inputIndex, this);
    }
    return kOk;
}

int32_t ZSoftTrigger::SetSamplingRate(const SamplingRate& rate)
{
    ApplyRateToTargets(rate, mOwner != nullptr ? mOwner->GetSettingsId() : 0, false);
    return kOk;
}

bool ZSoftTrigger::Test(const ZStoredValue& value)
{
    if (!IsActive()) {
        return true;
    }
    return mTester != nullptr && mTester->Test(value);
}

int64_t ZSoftTrigger::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    // Inactive, the trigger passes every value; active, its tester searches the block in one pass.
    if (!IsActive()) {
        return ZCondition::FindFirstPassing(values, count);
    }
    return mTester != nullptr ? mTester->FindFirstPassing(values, count) : -1;
}

int32_t ZSoftTrigger::SetBuffers(const std::pair<ZDuration, ZDuration>& buffers)
{
    ZCondition::SetBuffers(buffers);
    if (mFrameControl != nullptr) {
        mFrameControl->SetBufferLengths(buffers.first.GetValue().GetRealOrNaN(),
                                        buffers.second.GetValue().GetRealOrNaN());
    }
    return kOk;
}

void ZSoftTrigger::Fire(double time)
{
    ZCondition::Fire(time);
    if (mTester != nullptr) {
        mTester->Reset();
    }
    if (IsOneShot()) {
        Disarm();
    }
}

void ZSoftTrigger::Disarm()
{
    mTester.reset();
}

void ZSoftTrigger::CopyFrom(const Conditions::ICondition& other)
{
    ZCondition::CopyFrom(other);
    SetOneShot(IsOneShot());
    SetThreshold(GetThreshold());
    SetBuffers(GetBuffers());
    SetFrameMode(GetFrameMode());
    ZData::IDataBundle* bundle = nullptr;
    int32_t index = 0;
    TakeInputsOf(other, bundle, index);
    // An inactive trigger fires at the first value its adapter sees.
    SetBehavior(IsActive() ? GetBehavior() : Conditions::kBehaviorImmediate);
    if (const auto* condition = dynamic_cast<const ZCondition*>(&other)) {
        SetTargetSensors(condition->GetTargetSensors());
    }
}
