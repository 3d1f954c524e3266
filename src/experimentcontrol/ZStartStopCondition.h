#pragma once

#include "experimentcontrol/ZCondition.h"

// A condition that starts or stops a run's data; it fires once per arming.
class ZStartStopCondition : public Conditions::ZCondition
{
public:
    bool IsStart() const { return mIsStart; }
    bool GetUseHardwareTriggering() const { return mUseHardwareTriggering; }
    void SetUseHardwareTriggering(bool use) { mUseHardwareTriggering = use; }
    void CopyFrom(const ZStartStopCondition& other);

protected:
    explicit ZStartStopCondition(bool isStart);

private:
    bool mUseHardwareTriggering = false;
    bool mIsStart;
};

class ZStartCondition : public ZStartStopCondition
{
public:
    ZStartCondition() : ZStartStopCondition(true) {}
};

class ZStopCondition : public ZStartStopCondition
{
public:
    ZStopCondition() : ZStartStopCondition(false) {}
};
