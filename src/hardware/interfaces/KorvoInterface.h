#pragma once

#include "core/util/ZColor.h"
#include "hardware/api/IInterface.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// An interface of the hardware library: what the root asks of the interfaces it owns beyond
// Halyx::IInterface. The interface families derive from it; each operation answers what an interface
// without channels would.
class KorvoInterface : public Halyx::IInterface
{
public:
    // The channel that holds the sensor; null when none does.
    virtual Halyx::IInterfaceChannel* FindChannelBySensor(const Halyx::ISensor* sensor) const
    {
        for (Halyx::IInterfaceChannel* channel : GetChannels()) {
            if (channel != nullptr && sensor != nullptr && channel->GetSensor() == sensor) {
                return channel;
            }
        }
        return nullptr;
    }
    // Sensor-resident values a measurement reads and writes; each answers false without a device.
    virtual bool WriteSensorPort(int32_t /*channelID*/, int32_t /*length*/, const uint8_t* /*bytes*/)
    {
        return false;
    }
    virtual bool ReadSensorPort(int32_t /*channelID*/, int32_t /*length*/, uint8_t* /*bytes*/) { return false; }
    // The 8-byte constant stored on a wireless device, little-endian.
    virtual bool ReadStoredConstant(uint8_t* /*eightBytes*/) { return false; }
    virtual bool WriteStoredConstant(double) { return false; }
    virtual bool DeleteStoredConstant() { return false; }
    // Selects range index range of the sensor's n-th range measurement.
    virtual bool SetRange(int32_t /*channelID*/, int32_t /*measurementIndex*/, int32_t /*range*/) { return false; }
    virtual bool CanUseHardwareTrigger(const Halyx::IMeasurement*, bool& veryFast) const
    {
        veryFast = false;
        return false;
    }
    // The user calibration block kept on the sensor of a channel; a read fills bytes with what came.
    // Writing no data stores the calibration the interface keeps for that channel.
    virtual bool ReadUserCalibration(int32_t /*channelID*/, int32_t /*length*/, QByteArray& /*bytes*/)
    {
        return false;
    }
    virtual bool WriteUserCalibration(int32_t /*channelID*/, int32_t /*length*/, const uint8_t* /*bytes*/)
    {
        return false;
    }
    virtual bool DeleteUserCalibration(int32_t /*channelID*/) { return false; }
    // The second device command of a wireless sensor (1: restore its factory calibration).
    virtual bool SendDeviceCommand2(int32_t /*value*/) { return false; }
    // Takes the sensor off the channel (null: the interface looks for it); with keep the sensor is
    // parked with the root, else deleted. The two values say why it goes.
    virtual void RemoveSensorFromChannel(Halyx::IInterfaceChannel*, bool /*keep*/, int32_t, int32_t) {}
    // Marks the channel's sensor as unplugged without taking it away.
    virtual void UnplugSensorFromChannel(Halyx::IInterfaceChannel*, bool) {}
    // Keeps the sensor for its own channels or parks it with the root.
    virtual void ReleaseSensor(Halyx::ISensor*, bool) {}
    // Takes sensors of the wired sensor bus.
    virtual bool SupportsModulonSensors() const { return false; }
    // The interface's own test that its sensors are settled.
    virtual bool IsReady() const { return false; }
    // A cart that reports an accessory fitted.
    virtual bool IsAccessoryAttached() const { return false; }

    // What a sensor asks of the interface that serves it.
    // Sensors of this interface that share the sensor's sample period.
    virtual QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor* /*sensor*/) const { return {}; }
    // The channel is connected, usable and, with plug detection, holds a plugged sensor.
    virtual bool IsChannelSensorConnected(const Halyx::IInterfaceChannel* /*channel*/) const { return true; }
    virtual bool IsMeltTempCoolingDown() const { return false; }
    // The device label's prefix for channel names; empty when the interface has none.
    virtual QString GetChannelLabelPrefix() const { return QString(); }
    // The interface's own colour; false when it has none.
    virtual bool GetColor(ZColor& /*color*/) const { return false; }
};

// One channel of a KorvoInterface, with the properties the root filters on.
class KorvoInterfaceChannel : public Halyx::IInterfaceChannel
{
public:
    // The position of the channel among those of its number; 0 for the first.
    virtual int32_t GetOrdinal() const { return 0; }
    virtual bool IsEnabled() const { return true; }
    // Some sensor lists the channel among those it needs.
    virtual bool IsOccupied() const { return false; }
    // An analog channel on the expansion ports 41-44.
    virtual bool IsExpansionPort() const { return false; }
    // The channel holds a value of its own (a digital channel's state).
    virtual bool HasValue() const { return false; }
    // Lets go of the channel's sensor without deleting it.
    virtual void ClearSensor() {}
};
