#include "core/values/SamplingRate.h"

#include "core/format/ZNumberFormatter.h"
#include "core/values/IUnitInfoSource.h"
#include "core/values/UnitConversionTable.h"

#include <cmath>

namespace {

// Every factor follows the SI definitions (1 Hz = 1/s); the 30 pairs are all there is.
const UnitConversionTable& RateTable()
{
    static const UnitConversionTable table{
        {UnitCode::Seconds, UnitCode::Seconds, [](double x) { return x; }},
        {UnitCode::Seconds, UnitCode::Milliseconds, [](double x) { return x * 1000.0; }},
        {UnitCode::Seconds, UnitCode::Microseconds, [](double x) { return x * 1000000.0; }},
        {UnitCode::Seconds, UnitCode::Minutes, [](double x) { return x * 0.016666666666666666; }},
        {UnitCode::Seconds, UnitCode::Hours, [](double x) { return x * 0.0002777777777777778; }},
        {UnitCode::Seconds, UnitCode::Days, [](double x) { return x / 86400.0; }},
        {UnitCode::Seconds, UnitCode::Hertz, [](double x) { return 1.0 / x; }},
        {UnitCode::Seconds, UnitCode::KiloHertz, [](double x) { return 1.0 / (x * 1000.0); }},
        {UnitCode::Seconds, UnitCode::MegaHertz, [](double x) { return 1.0 / (x * 1000000.0); }},
        {UnitCode::Seconds, UnitCode::GigaHertz, [](double x) { return 1.0 / (x * 1e9); }},
        {UnitCode::Milliseconds, UnitCode::Seconds, [](double x) { return x * 0.001; }},
        {UnitCode::Milliseconds, UnitCode::Hertz, [](double x) { return 1.0 / (x * 0.001); }},
        {UnitCode::Microseconds, UnitCode::Seconds, [](double x) { return x * 1e-6; }},
        {UnitCode::Microseconds, UnitCode::Hertz, [](double x) { return 1000000.0 / x; }},
        {UnitCode::Minutes, UnitCode::Seconds, [](double x) { return x * 60.0; }},
        {UnitCode::Hours, UnitCode::Seconds, [](double x) { return x * 3600.0; }},
        {UnitCode::Hours, UnitCode::Days, [](double x) { return x / 24.0; }},
        {UnitCode::Days, UnitCode::Seconds, [](double x) { return x * 86400.0; }},
        {UnitCode::Hertz, UnitCode::Hertz, [](double x) { return x; }},
        {UnitCode::Hertz, UnitCode::Seconds, [](double x) { return 1.0 / x; }},
        {UnitCode::Hertz, UnitCode::Microseconds, [](double x) { return 1000000.0 / x; }},
        {UnitCode::Hertz, UnitCode::KiloHertz, [](double x) { return x * 0.001; }},
        {UnitCode::Hertz, UnitCode::MegaHertz, [](double x) { return x * 1e-6; }},
        {UnitCode::Hertz, UnitCode::GigaHertz, [](double x) { return x * 1e-9; }},
        {UnitCode::KiloHertz, UnitCode::Hertz, [](double x) { return x * 1000.0; }},
        {UnitCode::KiloHertz, UnitCode::Seconds, [](double x) { return 1.0 / (x * 1000.0); }},
        {UnitCode::MegaHertz, UnitCode::Hertz, [](double x) { return x * 1000000.0; }},
        {UnitCode::MegaHertz, UnitCode::Seconds, [](double x) { return 1.0 / (x * 1000000.0); }},
        {UnitCode::GigaHertz, UnitCode::Hertz, [](double x) { return x * 1e9; }},
        {UnitCode::GigaHertz, UnitCode::Seconds, [](double x) { return 1.0 / (x * 1e9); }},
    };
    return table;
}

// The unit a rate with this period (in seconds) is shown in.
UnitType DisplayUnitOfPeriod(double p)
{
    if (std::isnan(p)) {
        return UnitCode::Seconds;
    }
    if (p <= 1.0) {
        if (p > 0.001) {
            return UnitCode::Hertz;
        }
        if (p > 1e-6) {
            return UnitCode::KiloHertz;
        }
        return p > 1e-9 ? UnitCode::MegaHertz : UnitCode::GigaHertz;
    }
    if (p > 60.0 && p < 3600.0) {
        return UnitCode::Minutes;
    }
    if (p >= 3600.0 && p < 86400.0) {
        return UnitCode::Hours;
    }
    return p >= 86400.0 ? UnitCode::Days : UnitCode::Seconds;
}

} // namespace

bool SamplingRate::ConvertTo(UnitType unit)
{
    if (unit == mUnitType) {
        return true;
    }
    return RateTable().Convert(*this, unit);
}

SamplingRate SamplingRate::ToHertz() const
{
    SamplingRate copy(*this);
    copy.ConvertTo(UnitCode::Hertz);
    return copy;
}

SamplingRate SamplingRate::ToSeconds() const
{
    SamplingRate copy(*this);
    copy.ConvertTo(UnitCode::Seconds);
    return copy;
}

QString SamplingRate::ToDisplayText(int mode, int digits) const
{
    SamplingRate period(*this);
    period.ConvertTo(UnitCode::Seconds);
    const UnitType unit = DisplayUnitOfPeriod(period.GetValue().GetRealOrNaN());
    SamplingRate shown(*this);
    // The table has no frequency to minutes, hours or days; the period in seconds has them all.
    if (!shown.ConvertTo(unit)) {
        shown = period;
        shown.ConvertTo(unit);
    }
    ZNumberFormatter formatter(1.0, mode, digits);
    return QStringLiteral("%1 %2").arg(formatter.Format(shown.GetValue().GetRealOrNaN()),
                                       GetLocalizedUnitName(unit));
}

QString SamplingRate::ToDebugString() const
{
    return QStringLiteral("{Value: ") + QString::number(mValue.GetValue(), 'g', 6) +
           QStringLiteral(", UnitType: ") + QString::number(mUnitType) + QLatin1Char('}');
}
