#include "core/constants/ProcessConstants.h"

#include "core/values/SamplingRate.h"

#include <limits>

const SamplingRate& GetHighestSamplingRate()
{
    static const SamplingRate rate(std::numeric_limits<double>::max(), UnitCode::Hertz);
    return rate;
}

const SamplingRate& GetNoSamplingRate()
{
    static const SamplingRate rate(0.0, UnitCode::None);
    return rate;
}

const SamplingRate& GetLongestSamplingPeriod()
{
    static const SamplingRate rate(std::numeric_limits<double>::max(), UnitCode::Seconds);
    return rate;
}

const SamplingRate& GetDefaultSamplingRate()
{
    static const SamplingRate rate(20.0, UnitCode::Hertz);
    return rate;
}
