#pragma once

#include "data/adapters/ZDataParameterBaseAdapter.h"

// The value of a trial parameter in one trial, as a data set of one point.
class ZDataParameterMeasurementTrialAdapter : public ZDataParameterBaseAdapter
{
public:
    ZDataParameterMeasurementTrialAdapter() : ZDataParameterBaseAdapter(kReader, nullptr, 0) {}
    ZDataParameterMeasurementTrialAdapter(Access* access, int32_t number)
        : ZDataParameterBaseAdapter(kReader, access, number)
    {
    }

private:
    static constexpr Reader kReader{&Access::FindTrialDataInfo, &Access::GetTrialValueText,
                                    &Access::GetTrialValue};
};
