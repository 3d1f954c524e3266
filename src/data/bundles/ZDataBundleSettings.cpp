// The bundle's settings and its inputs' settings.
#include "data/bundles/ZDataBundle.h"

void ZDataBundle::SetAlignmentMode(int32_t mode)
{
    mAlignmentMode = mode;
}
void ZDataBundle::SetLengthMode(int32_t mode)
{
    mLengthMode = mode;
}
void ZDataBundle::SetGenericTokenMode(int32_t mode)
{
    mGenericTokenMode = mode;
}
void ZDataBundle::SetPreviewReadMode(bool on)
{
    mPreviewReadMode = on;
}
void ZDataBundle::SetInputUnit(uint32_t, UnitType) {}
void ZDataBundle::SetInputUnitOf(ZDataInput*, UnitType) {}
void ZDataBundle::RemoveInput(uint32_t) {}
void ZDataBundle::RemoveInputAt(uint32_t) {}
void ZDataBundle::RemoveAllInputs() {}
void ZDataBundle::BeginUpdate()
{
    mUpdateSuspended = true;
}
void ZDataBundle::EndUpdate()
{
    mUpdateSuspended = false;
}
void ZDataBundle::SetBurstMode(int32_t mode)
{
    mBurstMode = mode;
}
int32_t ZDataBundle::GetReadAccessKind() const
{
    return 0;
}
void ZDataBundle::ApplyReadAccessKinds() {}
