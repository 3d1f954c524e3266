// Reads and queries of one input.
#include "data/bundles/ZDataBundle.h"

uint32_t ZDataBundle::GetInputValue(uint32_t, uint32_t, ZStoredValue&) const
{
    return 6;
}
uint32_t ZDataBundle::GetInputValues(uint32_t, uint32_t, uint32_t&, std::vector<ZStoredValue>&) const
{
    return 6;
}
uint32_t ZDataBundle::GetInputValueCount(uint32_t) const
{
    return 0;
}
bool ZDataBundle::InputHasSource(uint32_t) const
{
    return false;
}
bool ZDataBundle::IsInputConnected(uint32_t) const
{
    return false;
}
ZDataToken ZDataBundle::GetInputDataTokenAt(uint32_t) const
{
    return ZDataToken();
}
ZDataToken ZDataBundle::GetInputDataToken(uint32_t) const
{
    return ZDataToken();
}
UnitType ZDataBundle::GetInputUnit(uint32_t) const
{
    return -1;
}
uint32_t ZDataBundle::GetInputSourceType(uint32_t) const
{
    return 0;
}
ZData::IDataSource* ZDataBundle::GetInputDataSource(uint32_t) const
{
    return nullptr;
}
ZData::IDataInfo* ZDataBundle::GetInputDataInfo(uint32_t) const
{
    return nullptr;
}
