#pragma once

namespace Halyx {

class ISensor;

// The root's single digital interface, which carries the digital-event sensor of the computer.
class IDigitalInterface
{
public:
    virtual ~IDigitalInterface() = default;
    // Its sensor; null when it holds none.
    virtual ISensor* GetSensor() const { return nullptr; }
};

} // namespace Halyx
