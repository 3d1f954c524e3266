#include "data/bundles/ZDataBundle2D.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataSource.h"

ZDataInput* ZDataBundle2D::OtherInput(uint32_t input) const
{
    switch (input) {
    case 0:
        return mDependentInput;
    case 1:
        return mIndependentInput;
    default:
        return nullptr;
    }
}

bool ZDataBundle2D::IsTimeInput(uint32_t input) const
{
    const ZDataInput* target = input < 2 ? GetInputAt(input) : nullptr;
    return target != nullptr && target->GetDataSource() != nullptr &&
           target->GetDataSource()->GetDataSourceType() == DataMeasSourceType::Time;
}

uint32_t ZDataBundle2D::SetInputOffset(uint32_t input, double value)
{
    return ZDataBundle::SetInputOffset(input, value);
}

uint32_t ZDataBundle2D::AdjustInputOffset(uint32_t input, double value)
{
    return ZDataBundle::AdjustInputOffset(input, value);
}

bool ZDataBundle2D::InputHasPlainChain(uint32_t input) const
{
    return ZDataBundle::InputHasPlainChain(input);
}

double ZDataBundle2D::GetInputZeroOffset(uint32_t input) const
{
    return ZDataBundle::GetInputZeroOffset(input);
}

uint32_t ZDataBundle2D::ApplyTimeOffset(uint32_t, double, bool)
{
    return DataErrorCode::InvalidOperation;
}
