#pragma once

namespace Halyx {
class ISensor;
}

// The range of sampling periods a sensor reports, in seconds. Device answers are not trusted: a range
// with a fastest period that is not a positive finite number, a slowest period that is negative or not
// finite, or a fastest period slower than the slowest is refused (and logged), and the sensor is then
// left out of every rate range.
struct SensorPeriodRange
{
    double fastest = 0.0;
    double slowest = 0.0; // 0: the sensor has no slowest period

    // Slowest period with "none" read as no limit.
    double SlowestOrLimit() const;
    // Reads the sensor's range with interface limits applied; false (and one log line) when refused.
    static bool Read(const Halyx::ISensor& sensor, bool burst, SensorPeriodRange& range);
};
