#pragma once

#include <cstdint>

class KorvoSensor;

// Makes the sensor object of a datasheet id; the caller owns what it returns. The sensor families
// register theirs; tests give fakes.
class ISensorFactory
{
public:
    virtual ~ISensorFactory() = default;
    // Null for an id the datasheets do not know.
    virtual KorvoSensor* NewSensor(int32_t id) = 0;
};
