/*
 * Watches stored data for a condition and fires it at the first value that passes. One adapter
 * tests each change while its condition is active and forwards nothing; the other must be armed,
 * disarms itself at a hit and from then on hands notifications to the base class. Both let
 * FindFirstPassing pick the value, then read that value's time by index and hand it to Fire.
 */
#include "experimentcontrol/ValueTestingAdapters.h"

#include "core/ids/SharedEnums.h"
#include "data/api/DataSetEventArgs.h"
#include "experimentcontrol/ConditionTester.h"
#include "experimentcontrol/ZCondition.h"

#include <cmath>
#include <limits>

namespace {

// An imaginary time has no real number to report, so the condition still fires, with NaN as its
// time.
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

ConditionTesterAdapter::ConditionTesterAdapter(Conditions::ICondition* condition) : mCondition(condition) {}

void ConditionTesterAdapter::OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args)
{
    if (args.ChangeKind == DataChangeKind::Deleted || mCondition == nullptr || !mCondition->IsActive() ||
        !IsTestableRange(args)) {
        return;
    }
    // LastIndex is inclusive: indices 10 to 14 give a first index of 10 and a count of 5.
    TestRange(sender, static_cast<uint32_t>(args.FirstIndex),
              static_cast<uint32_t>(args.LastIndex - args.FirstIndex) + 1);
}

void ConditionTesterAdapter::TestStoredAfter(double elapsedTime)
{
    if (mCondition == nullptr || !mCondition->IsActive() || mUpstream == nullptr) {
        return;
    }
    // Walks back from the newest value, so it counts on times that rise with the index. With times
    // 1, 2, 3, 4 and an elapsedTime of 2, first drops from 4 to 2 and two values are tested; the
    // one exactly at 2 is left out.
    const uint32_t count = mUpstream->GetCount();
    uint32_t first = count;
    ZStoredValue time;
    while (first > 0 && mUpstream->GetElapsedIndependentValue(first - 1, time) == 0 && !time.IsImaginary() &&
           time.GetValue() > elapsedTime) {
        --first;
    }
    if (first < count) {
        TestRange(*mUpstream, first, count - first);
    }
}

void ConditionTesterAdapter::TestRange(const ZData::IDataRead& source, uint32_t first, uint32_t count)
{
    source.GetValues(first, count, mValues);
    const uint32_t read = std::min<uint32_t>(count, static_cast<uint32_t>(mValues.size()));
    const int64_t passing = mCondition->FindFirstPassing(mValues.data(), read);
    if (passing >= 0) {
        ZStoredValue time;
        // The result counts from the start of the block: first 10 and passing 3 read the time of
        // value 13.
        source.GetIndependentValue(first + static_cast<uint32_t>(passing), time);
        mCondition->Fire(TimeOf(time));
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
        // Values are read one at a time and tested a few at a time, in order.
        constexpr uint32_t kBatch = 64;
        ZStoredValue batch[kBatch];
        const auto last = static_cast<uint32_t>(args.LastIndex);
        for (auto index = static_cast<uint32_t>(args.FirstIndex); index <= last;) {
            const uint32_t count = std::min<uint32_t>(kBatch, last - index + 1);
            for (uint32_t k = 0; k < count; ++k) {
                sender.GetValue(index + k, batch[k]);
            }
            const int64_t passing = mTrigger->FindFirstPassing(batch, count);
            if (passing >= 0) {
                const uint32_t at = index + static_cast<uint32_t>(passing);
                // Both flags are set before Fire, so a handler that calls Arm during the event
                // keeps the trigger armed for the next change.
                mArmed = false;
                mPassing = true;
                ZStoredValue time;
                const ZData::IDataRead& timeSource = mUpstream != nullptr ? *mUpstream : sender;
                timeSource.GetIndependentValue(at, time);
                mTrigger->Fire(TimeOf(time));
                break;
            }
            index += count;
        }
    }
    // The change that fired the trigger is itself forwarded, whole, including the values before
    // the passing one. Nothing clears mPassing, so forwarding goes on while the trigger is armed
    // again.
    if (mPassing) {
        ZDataAdapter::OnDataChanged(sender, args);
    }
}
