#pragma once

#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>

namespace Halyx {

class IInterfaceChannel;
class IOutput;
class ISensor;

// A hardware interface (a device or a wireless unit that sensors sit on), as the engine reads it.
class IInterface
{
public:
    virtual ~IInterface() = default;
    // The datasheet name of the interface type.
    virtual QString GetName() const = 0;
    virtual QString GetSerialNumber() const { return QString(); }
    // The device's own label (a wireless device's name); empty when it has none.
    virtual QString GetDeviceLabel() const { return QString(); }
    virtual int32_t GetType() const = 0;
    virtual int32_t GetSubType() const { return 0; }
    // Whether the device label names the device, so that its sensors may be labelled with it.
    virtual bool HasDeviceLabel() const { return false; }
    // A demonstration device that stands in for hardware.
    virtual bool IsVirtualDevice() const { return false; }
    virtual QUuid GetEUID() const { return QUuid(); }
    virtual QVector<ISensor*> GetSensors() const { return {}; }
    // The channels in the interface's order.
    virtual QVector<IInterfaceChannel*> GetChannels() const { return {}; }
    // When the device started logging on its own, in milliseconds since the epoch; 0 when it did not.
    virtual int64_t GetLogStartTime() const { return 0; }
    virtual QVector<IOutput*> GetOutputs() const { return {}; }
    // The kind of accessory fitted to a cart; 0 when none and for every other interface.
    virtual int32_t GetAccessoryDeviceType() const { return 0; }
    // Looks once for new or lost device connections.
    virtual void PollForConnections() {}
    // Only an interface that is busy with its own device work answers true.
    virtual bool IsBusy() const { return false; }
};

// One channel (port) of an interface and the sensor on it.
class IInterfaceChannel
{
public:
    virtual ~IInterfaceChannel() = default;
    virtual IInterface* GetInterface() const = 0;
    // Null when no sensor is on the channel.
    virtual ISensor* GetSensor() const = 0;
    // The channel's number on the device.
    virtual int32_t GetChannelID() const = 0;
    // Null when the channel carries no output.
    virtual IOutput* GetOutput() const { return nullptr; }
    // 1 digital, 2 analog, 3 sensor-bus port, 4 output, 0 anything else.
    virtual int32_t GetKind() const { return 0; }
};

} // namespace Halyx
