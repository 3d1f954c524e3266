#pragma once

#include "core/events/ZEvent.h"
#include "data/adapters/ZDataAdapter.h"

#include <vector>

namespace Conditions {
class ICondition;
class ZCondition;
} // namespace Conditions

// What both value-testing adapters answer about their kind: rank 45 (upstream of a frame adapter),
// no parameters, deleted by the chain that removes them.
class ValueTestingAdapter : public ZDataAdapter
{
public:
    static constexpr uint32_t kRank = 45;

    ZDataAdapter* Clone() const override { return nullptr; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

protected:
    ValueTestingAdapter() : ZDataAdapter(kRank) {}
};

// Tests the new values of its input for a start or stop condition and fires it at the first value that
// passes. Reads each change as one block; forwards nothing.
class ConditionTesterAdapter : public ValueTestingAdapter
{
public:
    explicit ConditionTesterAdapter(Conditions::ICondition* condition);

    // The condition is going away while the adapter may still wait for its chain's release.
    void ForgetCondition() { mCondition = nullptr; }
    // Tests the values already stored whose recording-clock time lies after the given one, as if they had
    // just arrived: what a condition armed in the middle of a delivered block would otherwise miss.
    void TestStoredAfter(double elapsedTime);

    int32_t GetAdapterType() const override { return DataAdapterType::ConditionTester; }

protected:
    void OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args) override;

private:
    // Fires the condition at the first of these values that passes.
    void TestRange(const ZData::IDataRead& source, uint32_t first, uint32_t count);

    Conditions::ICondition* mCondition; // not owned
    std::vector<ZStoredValue> mValues;  // reused block of the changed values
};

// Fires a software trigger at the first passing value once armed, and from then on passes the chain's
// notifications downstream, so that what lies below hears of data only from the first trigger on.
class SoftTriggerAdapter : public ValueTestingAdapter
{
public:
    explicit SoftTriggerAdapter(Conditions::ICondition* trigger);
    ~SoftTriggerAdapter() override;

    // Raised by the destructor, so that the frame control forgets the adapter.
    ZEvent<SoftTriggerAdapter&> mDeletedEvent;

    // The next passing value fires the trigger.
    void Arm() { mArmed = true; }
    bool IsArmed() const { return mArmed; }
    bool IsPassing() const { return mPassing; }

    int32_t GetAdapterType() const override { return DataAdapterType::SoftTrigger; }

protected:
    void OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args) override;

private:
    Conditions::ICondition* mTrigger; // not owned
    bool mArmed = false;
    bool mPassing = false;
};
