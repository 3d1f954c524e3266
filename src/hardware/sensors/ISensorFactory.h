#pragma once

class KorvoSensor;

// Makes the sensor object that a datasheet "Sensor" element is parsed into; the caller owns it. The
// sensor families register theirs; tests give fakes.
class ISensorFactory
{
public:
    virtual ~ISensorFactory() = default;
    // An empty sensor, not yet parsed; null when no sensor can be made.
    virtual KorvoSensor* NewSensor() = 0;
};
