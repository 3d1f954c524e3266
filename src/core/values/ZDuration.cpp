#include "core/values/ZDuration.h"

#include "core/values/UnitConversionTable.h"

namespace {

const UnitConversionTable& DurationTable()
{
    static const UnitConversionTable table{
        {UnitCode::Hours, UnitCode::Seconds, [](double x) { return x * 3600.0; }},
        {UnitCode::Minutes, UnitCode::Seconds, [](double x) { return x * 60.0; }},
        {UnitCode::Seconds, UnitCode::Hours, [](double x) { return x * 0.0002777777777777778; }},
        {UnitCode::Seconds, UnitCode::Minutes, [](double x) { return x * 0.016666666666666666; }},
        {UnitCode::Seconds, UnitCode::Seconds, [](double x) { return x; }},
        {UnitCode::Seconds, UnitCode::Microseconds, [](double x) { return x * 1000000.0; }},
        {UnitCode::Seconds, UnitCode::Milliseconds, [](double x) { return x * 1000.0; }},
        {UnitCode::Milliseconds, UnitCode::Seconds, [](double x) { return x * 0.001; }},
        {UnitCode::Microseconds, UnitCode::Seconds, [](double x) { return x * 0.000001; }},
    };
    return table;
}

} // namespace

bool ZDuration::ConvertTo(UnitType unit)
{
    return DurationTable().Convert(*this, unit);
}
