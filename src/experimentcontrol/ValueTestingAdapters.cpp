#include "experimentcontrol/ValueTestingAdapters.h"

#include "core/ids/SharedEnums.h"
#include "data/api/DataSetEventArgs.h"
#include "experimentcontrol/ICondition.h"

#include <cmath>
#include <limits>

namespace {

constexpr uint32_t kExcludedFlag = 0x20000;
constexpr uint32_t kHighFlags = 0x10000000;

double TimeOf(const ZStoredValue& time)
{
    return time.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : time.GetValue();
}

// A stretch that names no value (last -1, or last before first) is not tested.
bool IsTestableRange(const ZData::ZDataChangedEventArgs& args)
{
    return args.FirstIndex >= 0 && args.LastIndex >= args.FirstIndex;
}

} // namespace

void ValueTestingAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    descriptor.mOperation = AdapterOperation::None;
    descriptor.mAdapterType = GetAdapterType();
    descriptor.mRank = static_cast<int32_t>(kRank);
    descriptor.mParameter1 = QVariant(0);
    descriptor.mParameter2 = QVariant(0);
    descriptor.mParameter3 = QVariant();
}

bool IsTestableValue(const ZStoredValue& value)
{
    const uint32_t attribute = value.GetAttribute();
    const uint32_t state = value.GetState();
    return (attribute & kExcludedFlag) == 0 && attribute < kHighFlags && state != ZStoredValue::StateEmpty &&
           state != ZStoredValue::StateImaginary && !std::isnan(value.GetValue());
}

ConditionTesterAdapter::ConditionTesterAdapter(Conditions::ICondition* condition) : mCondition(condition) {}

void ConditionTesterAdapter::OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args)
{
    if (args.ChangeKind == DataChangeKind::Deleted || mCondition == nullptr || !mCondition->IsActive() ||
        !IsTestableRange(args)) {
        return;
    }
    const auto first = static_cast<uint32_t>(args.FirstIndex);
    uint32_t count = static_cast<uint32_t>(args.LastIndex - args.FirstIndex) + 1;
    sender.GetValues(first, count, mValues);
    const uint32_t read = std::min<uint32_t>(count, static_cast<uint32_t>(mValues.size()));
    for (uint32_t i = 0; i < read; ++i) {
        const ZStoredValue& value = mValues[i];
        if (IsTestableValue(value) && mCondition->Test(value)) {
            ZStoredValue time;
            sender.GetIndependentValue(first + i, time);
            mCondition->Fire(TimeOf(time));
            return;
        }
    }
}

SoftTriggerAdapter::SoftTriggerAdapter(Conditions::ICondition* trigger) : mTrigger(trigger) {}

SoftTriggerAdapter::~SoftTriggerAdapter()
{
    if (mDeletedEvent.HasHandlers()) {
        mDeletedEvent.Raise(*this);
    }
}

void SoftTriggerAdapter::OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args)
{
    if (mArmed && mTrigger != nullptr && IsTestableRange(args)) {
        for (auto index = static_cast<uint32_t>(args.FirstIndex);
             index <= static_cast<uint32_t>(args.LastIndex); ++index) {
            ZStoredValue value;
            sender.GetValue(index, value);
            if (IsTestableValue(value) && mTrigger->Test(value)) {
                mArmed = false;
                mPassing = true;
                ZStoredValue time;
                const ZData::IDataRead& timeSource = mUpstream != nullptr ? *mUpstream : sender;
                timeSource.GetIndependentValue(index, time);
                mTrigger->Fire(TimeOf(time));
                break;
            }
        }
    }
    if (mPassing) {
        ZDataAdapter::OnDataChanged(sender, args);
    }
}
