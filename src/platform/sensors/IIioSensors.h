#pragma once

#include <QString>

// The computer's own sensors as the on-board drivers see them.
enum class IioSensorKind
{
    Accelerometer,
    Light,
    AmbientTemperature
};

// One value a sensor reports: acceleration in g per axis, illuminance in lux, temperature in degrees
// Celsius.
enum class IioChannel
{
    AccelX,
    AccelY,
    AccelZ,
    Illuminance,
    Temperature
};

enum class IioReadResult
{
    Ok,
    // The channel's files are gone or cannot be read.
    Missing,
    // The files are there but hold no usable number (text, empty, out of range).
    Invalid
};

// The industrial-I/O devices of the computer: finds the device that carries a kind of sensor and reads
// its channels in physical units. Devices are named by their folder name ("iio:device0").
class IIioSensors
{
public:
    virtual ~IIioSensors() = default;
    // The first device with the kind's channels, or an empty name when the computer has none.
    virtual QString FindDevice(IioSensorKind kind) = 0;
    // The device is still there.
    virtual bool IsDevicePresent(const QString& device) = 0;
    virtual IioReadResult ReadChannel(const QString& device, IioChannel channel, double& value) = 0;
};
