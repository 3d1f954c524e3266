/*
 * Turns the page's sampling options from JSON into typed values, and judges and labels sampling
 * rates. ReadSamplingOptions builds its result from nested readers that throw on a missing or
 * wrongly typed key, so a caller gets either a complete set or none. The rate functions compare
 * periods in seconds, which lets one test serve rates given as a time or as a frequency.
 */
#include "viewmodels/experimentcontrol/ExperimentControlSamplingOptions.h"

#include "core/requests/RequestParams.h"
#include "viewmodels/experimentcontrol/ExperimentControlTexts.h"

#include <cmath>
#include <limits>

using namespace RequestParams;

namespace {

// One row of the display table. The bounds are rates but are compared as periods, so first is the
// slowest rate of the row and second the fastest.
struct RateDisplayRange
{
    SamplingRate first;
    SamplingRate second;
    // The unit to show, which need not be that of the bounds: the row from 0.00001 to 0.999 Hz is
    // shown in seconds.
    int32_t unit;
};

// Matched as periods in seconds: first >= rate >= second, in this order.
const RateDisplayRange kRateDisplayRanges[] = {
    {SamplingRate(23.999, UnitCode::Hours), SamplingRate(1.0, UnitCode::Hours), UnitCode::Hours},
    {SamplingRate(59.999, UnitCode::Minutes), SamplingRate(1.0, UnitCode::Minutes), UnitCode::Minutes},
    {SamplingRate(59.999, UnitCode::Seconds), SamplingRate(0.999, UnitCode::Seconds), UnitCode::Seconds},
    {SamplingRate(0.00001, UnitCode::Hertz), SamplingRate(0.999, UnitCode::Hertz), UnitCode::Seconds},
    {SamplingRate(1.0, UnitCode::Hertz), SamplingRate(999.999, UnitCode::Hertz), UnitCode::Hertz},
    {SamplingRate(1000.0, UnitCode::Hertz), SamplingRate(999999.999, UnitCode::Hertz), UnitCode::KiloHertz},
    {SamplingRate(1000000.0, UnitCode::Hertz), SamplingRate(999999999.999, UnitCode::Hertz),
     UnitCode::MegaHertz},
    {SamplingRate(1000000000.0, UnitCode::Hertz), SamplingRate(999999999999.999, UnitCode::Hertz),
     UnitCode::GigaHertz},
};

double PeriodSeconds(const SamplingRate& rate)
{
    return rate.ToSeconds().GetValue().GetRealOrNaN();
}

SamplingRate ReadRate(const JsonValue& object)
{
    // JSON numbers are read as doubles, so the unit code is cut to an integer before the cast.
    const auto unit = static_cast<UnitType>(TruncateToInt(Number(object, "UnitType")));
    return SamplingRate(Number(object, "Value"), unit);
}

ConditionOptions ReadCondition(const JsonValue& object, bool isStart)
{
    ConditionOptions condition;
    condition.Enabled = Bool(object, "Enabled");
    condition.Type = Int(object, "Type");
    condition.TriggerMode = Int(object, "TriggerMode");
    condition.MeasurementEUID = QUuid::fromString(QString::fromStdString(Text(object, "MeasurementEUID")));
    const JsonValue& threshold = Object(object, "Threshold");
    // The key must be there, but its value may be of any kind. Anything but a number, null
    // included, marks the threshold invalid instead of refusing the request, and its unit is then
    // not read.
    const JsonValue& value = Required(threshold, "Value");
    if (value.is_number()) {
        const auto unit = static_cast<UnitType>(TruncateToInt(Number(threshold, "UnitType")));
        condition.Threshold = ZPhysicalQuantity(value.get<double>(), unit);
    } else {
        condition.Threshold.SetValidFlag(false);
    }
    // These two keys are required of a start condition only. A stop condition without them is
    // accepted and keeps the defaults.
    if (isStart) {
        condition.PreRecordTime = Number(object, "PreRecordTime");
        condition.TriggerOnSensor = Bool(object, "TriggerOnSensor");
    }
    return condition;
}

} // namespace

SamplingOptions ReadSamplingOptions(const JsonValue& params)
{
    const JsonValue& source = Object(params, "SamplingOptions");
    SamplingOptions options;
    options.StartCondition = ReadCondition(Object(source, "StartCondition"), true);
    options.StopCondition = ReadCondition(Object(source, "StopCondition"), false);
    options.CommonRate = ReadRate(Object(source, "CommonSampleRate"));
    options.RecordingMode = Int(source, "RecordingMode");
    options.UseCommonSampleRate = Bool(source, "UseCommonSampleRate");
    options.TargetSensor = QUuid::fromString(QString::fromStdString(Text(source, "TargetSensor")));
    for (const JsonValue& element : Array(source, "SensorsSamplingOptions")) {
        // Each element is a [key, entry] pair; the key is not used.
        if (!element.is_array() || element.size() < 2 || !element[1].is_object()) {
            throw RequestParamError("SensorsSamplingOptions",
                                    "SensorsSamplingOptions: each element must be a [key, entry] pair");
        }
        const JsonValue& entry = element[1];
        const QUuid euid = QUuid::fromString(QString::fromStdString(Text(entry, "SensorEUID")));
        const SamplingRate rate = ReadRate(Object(entry, "CurrentRate"));
        // A sensor listed twice keeps its last rate, since QMap::insert replaces the earlier
        // entry.
        options.SensorRates.insert(euid, DescribeSensorSampling(euid, rate));
    }
    return options;
}

bool IsUsableSamplingRate(const SamplingRate& rate)
{
    const double period = PeriodSeconds(rate);
    const int group = GetUnitGroup(rate.GetUnitType());
    // The comparisons also turn away NaN and infinity, so callers may use the period without
    // further tests.
    return rate.IsValid() && (group == UnitCode::TimeGroup || group == UnitCode::FrequencyGroup) &&
           std::isfinite(period) && period > 0.0;
}

// A rate of 90 s lies between 60 s and 3599.94 s and is shown in minutes, 0.25 Hz is a period of 4
// s and is shown in seconds, and 2000 Hz is shown in kilohertz.
int32_t PickRateDisplayUnit(const SamplingRate& rate)
{
    const double period = PeriodSeconds(rate);
    // A period of 1 s would also fit the seconds row, which reaches down to 0.999 s. Testing it
    // first shows it as 1 Hz.
    if (std::fabs(period - 1.0) <= std::numeric_limits<double>::epsilon()) {
        return UnitCode::Hertz;
    }
    // The first matching row wins. The sub-hertz row also catches what falls between the rows
    // above it, such as 59.9995 s.
    for (const RateDisplayRange& range : kRateDisplayRanges) {
        if (PeriodSeconds(range.first) >= period && period >= PeriodSeconds(range.second)) {
            return range.unit;
        }
    }
    // Reached by NaN, by a period of 0 and by periods above 100000 s, such as 30 hours.
    return UnitCode::Seconds;
}
