#pragma once

#include <QUuid>

#include <cstdint>

namespace Halyx {

// The choice of the two sensors a stress-strain apparatus combines, by their EUIDs.
class IStressStrainInterface
{
public:
    // False when no sensor has the EUID (the side is then cleared) or the sensor measures no force.
    virtual bool SetForceSensor(const QUuid& sensorEuid) = 0;
    // False when no sensor has the EUID (the side is then cleared) or the sensor measures no angle.
    virtual bool SetRotaryMotionSensor(const QUuid& sensorEuid) = 0;
    // Both EUIDs; false unless both sides are chosen.
    virtual bool GetSensorEUIDs(QUuid& force, QUuid& rotary) const = 0;
    // The side's sensor and its type; true when it is chosen and available.
    virtual bool GetForceSensor(QUuid& euid, int32_t& sensorType) const = 0;
    virtual bool GetRotaryMotionSensor(QUuid& euid, int32_t& sensorType) const = 0;

protected:
    ~IStressStrainInterface() = default;
};

} // namespace Halyx
