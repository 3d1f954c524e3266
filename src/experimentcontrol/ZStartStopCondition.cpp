#include "experimentcontrol/ZStartStopCondition.h"

ZStartStopCondition::ZStartStopCondition(bool isStart) : ZCondition(QUuid()), mIsStart(isStart)
{
    SetOneShot(true);
}

void ZStartStopCondition::CopyFrom(const ZStartStopCondition& other)
{
    ZCondition::CopyFrom(other);
    mUseHardwareTriggering = other.mUseHardwareTriggering;
}
