// Alignment of the inputs on one axis, in timed steps.
#include "data/bundles/ZDataBundle.h"

int32_t ZDataBundle::GetAlignedCount() const
{
    return mAlignedCount;
}
void ZDataBundle::CompleteAlignment(uint32_t, bool) {}
double ZDataBundle::GetAlignmentInterval()
{
    return 1.0;
}
double ZDataBundle::GetNominalInterval()
{
    return 0.0;
}
void ZDataBundle::RefreshAlignmentMode()
{
    mActiveAlignmentMode = mAlignmentMode;
}
void ZDataBundle::SelectDrivingInput() {}
ZDataInput* ZDataBundle::ChooseInterpolationMaster() const
{
    return nullptr;
}
bool ZDataBundle::RefreshInputCacheUse()
{
    return false;
}
void ZDataBundle::QueueAlignmentRequest(uint32_t, uint32_t, int32_t, int32_t, int32_t, uint32_t) {}
void ZDataBundle::OnAlignTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    AlignStep();
}
void ZDataBundle::AlignStep() {}
void ZDataBundle::CompleteAlignmentNow() {}
void ZDataBundle::FinishAlignmentRequest() {}
