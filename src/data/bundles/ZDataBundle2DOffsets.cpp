#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepositoryInternals.h"
#include "data/bundles/ZDataBundle2D.h"

#include <cmath>

// With a time measurement on one input, its values are the other input's time stamps: an offset of the
// time axis moves the independent values of the other input's data set.

ZDataInput* ZDataBundle2D::OtherInput(uint32_t input) const
{
    if (input == 0) {
        return mDependentInput;
    }
    return input == 1 ? mIndependentInput : nullptr;
}

bool ZDataBundle2D::IsTimeInput(uint32_t input) const
{
    const ZDataInput* target = input < 2 ? GetInputAt(input) : nullptr;
    return target != nullptr && target->GetDataSource() != nullptr &&
           target->GetDataSource()->GetDataSourceType() == DataMeasSourceType::Time;
}

uint32_t ZDataBundle2D::SetInputOffset(uint32_t input, double value)
{
    if (input >= 2) {
        return DataErrorCode::InputIndexInvalid;
    }
    return IsTimeInput(input) ? ApplyTimeOffset(input, value, false)
                              : ZDataBundle::SetInputOffset(input, value);
}

uint32_t ZDataBundle2D::AdjustInputOffset(uint32_t input, double value)
{
    if (input >= 2) {
        return DataErrorCode::InputIndexInvalid;
    }
    return IsTimeInput(input) ? ApplyTimeOffset(input, value, true)
                              : ZDataBundle::AdjustInputOffset(input, value);
}

bool ZDataBundle2D::InputHasPlainChain(uint32_t input) const
{
    // Only the time axis takes an offset in this bundle.
    if (!IsTimeInput(input)) {
        return false;
    }
    const ZDataInput* other = OtherInput(input);
    const ZData::IDataInfo* info = other != nullptr ? other->GetDataInfo() : nullptr;
    if (info == nullptr || !info->IndependentSupportsDataOffset()) {
        return false;
    }
    for (const int32_t type :
         {DataAdapterType::QuickCalc, DataAdapterType::Smooth, DataAdapterType::Offset}) {
        if (FindInputAdapter(other, type) != nullptr) {
            return false;
        }
    }
    return true;
}

double ZDataBundle2D::GetInputZeroOffset(uint32_t input) const
{
    if (input >= 2) {
        return 0.0;
    }
    if (!IsTimeInput(input)) {
        return ZDataBundle::GetInputZeroOffset(input);
    }
    const ZDataInput* other = OtherInput(input);
    const ZData::IDataInfo* info = other != nullptr ? other->GetDataInfo() : nullptr;
    const double shown =
        GetInputAt(input)->ConvertToDisplayUnit(info != nullptr ? info->GetIndependentDataOffset() : 0.0);
    return std::isfinite(shown) ? shown : std::nan("");
}

uint32_t ZDataBundle2D::ApplyTimeOffset(uint32_t input, double value, bool add)
{
    const ZDataInput* time = GetInputAt(input);
    ZDataInput* other = OtherInput(input);
    if (other == nullptr || !other->CanEdit()) {
        return DataErrorCode::NoDataConnection;
    }
    double offset = time->ConvertToSourceUnit(value);
    if (add) {
        const ZData::IDataInfo* info = other->GetDataInfo();
        offset += info != nullptr ? info->GetIndependentDataOffset() : 0.0;
    }
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository == nullptr) {
        return DataErrorCode::InvalidValue;
    }
    const ZData::IDataSource* source = other->GetDataSource();
    return repository->SetIndependentOffset(source != nullptr ? source->GetEUID() : QUuid(),
                                            other->GetDataSetID(), offset);
}
