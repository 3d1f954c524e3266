#pragma once

#include <QUuid>
#include <QVector>

#include <cstdint>

namespace Halyx {
class IInterface;
class IMeasurement;
class IOutput;
class ISensor;
} // namespace Halyx

// Interface types that matching treats apart: the cart, whose accessory is described beside it, and the
// wireless Actuon, whose ports take any sensor.
constexpr int32_t kRovanInterfaceType = 1029;
constexpr int32_t kWirelessActuonInterfaceType = 1057;

// Channel kinds: 1 digital, 2 analog and 3 sensor-bus port take sensors; 4 carries an output.
constexpr int32_t kDigitalChannelKind = 1;
constexpr int32_t kSensorBusPortKind = 3;
constexpr int32_t kOutputChannelKind = 4;

// The hardware a saved artefact needs, as plain values. Every Paired pointer is borrowed from the
// hardware root and null until matching pairs the description with a live object.

struct MeasurementDescription
{
    QUuid EUID;
    int32_t ID = 0; // measurement ID within the sensor's datasheet
    Halyx::IMeasurement* Paired = nullptr;
};

struct SensorDescription
{
    QUuid EUID;
    int32_t ID = 0;       // datasheet sensor ID
    int32_t Channel = -1; // number of the channel the sensor sat on; -1 unknown
    QVector<MeasurementDescription> Measurements;
    Halyx::ISensor* Paired = nullptr;
};

struct OutputDescription
{
    QUuid EUID;
    int32_t ID = 0;
    int32_t Channel = -1;
    Halyx::IOutput* Paired = nullptr;
};

struct InterfaceDescription
{
    QUuid EUID;
    int32_t Type = 0;
    int32_t SubType = 0;
    QVector<SensorDescription> Sensors;
    QVector<OutputDescription> Outputs;
    // Expected sensor ID per sensor-bus port, 0 for a port expected empty (wireless matching only).
    QVector<int32_t> Ports;
    Halyx::IInterface* Paired = nullptr;
};

// A wireless accessory; an interface and its accessory that are one device share the EUID.
struct AccessoryDescription
{
    QUuid EUID;
    int32_t Type = 0;
    int32_t SubType = 0;
    int32_t AccessoryDeviceType = 0; // 0: none
    Halyx::IInterface* Paired = nullptr;
};
