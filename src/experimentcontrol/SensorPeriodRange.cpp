/*
 * Takes a sensor's fastest and slowest sampling period, refuses a pair that cannot form a range,
 * and fills the caller's struct only after both have passed.
 */
#include "experimentcontrol/SensorPeriodRange.h"

#include "hardware/api/ISensor.h"

#include <QDebug>

#include <cmath>
#include <limits>

double SensorPeriodRange::SlowestOrLimit() const
{
    return slowest > 0.0 ? slowest : std::numeric_limits<double>::max();
}

bool SensorPeriodRange::Read(const Halyx::ISensor& sensor, bool burst, SensorPeriodRange& range)
{
    const double fastest = sensor.GetMinimumPeriod(true, burst);
    const double slowest = sensor.GetMaximumPeriod();
    const bool fastestOk = std::isfinite(fastest) && fastest > 0.0;
    const bool slowestOk = std::isfinite(slowest) && slowest >= 0.0;
    // The order is checked only against a slowest period above 0: 0.001 s with 0 passes, 0.5 s
    // with 0.1 s is refused, and equal periods pass.
    if (!fastestOk || !slowestOk || (slowest > 0.0 && fastest > slowest)) {
        qWarning().noquote() << QStringLiteral(
                                    "Sensor %1 reports the period range %2 s to %3 s; left out of the "
                                    "rate range")
                                    .arg(sensor.GetName())
                                    .arg(fastest)
                                    .arg(slowest);
        return false;
    }
    range.fastest = fastest;
    range.slowest = slowest;
    return true;
}
