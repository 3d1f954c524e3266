#pragma once

#include "data/adapters/ZDataParameterBaseAdapter.h"

// The value of a run parameter in one run, as a data set of one point.
class ZDataParameterMeasurementRunAdapter : public ZDataParameterBaseAdapter
{
public:
    ZDataParameterMeasurementRunAdapter() : ZDataParameterBaseAdapter(kReader, nullptr, 0) {}
    ZDataParameterMeasurementRunAdapter(Access* access, int32_t number)
        : ZDataParameterBaseAdapter(kReader, access, number)
    {
    }

private:
    static constexpr Reader kReader{&Access::FindRunDataInfo, &Access::GetRunValueText, &Access::GetRunValue};
};
