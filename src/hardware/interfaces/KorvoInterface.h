#pragma once

#include "core/util/ZColor.h"
#include "hardware/api/IInterface.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>

class KorvoInterfaceChannel;
class KorvoOutput;
class KorvoSensor;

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
    virtual bool ReadSensorPort(int32_t /*channelID*/, int32_t /*length*/, uint8_t* /*bytes*/)
    {
        return false;
    }
    // The 8-byte constant stored on a wireless device, little-endian.
    virtual bool ReadStoredConstant(uint8_t* /*eightBytes*/) { return false; }
    virtual bool WriteStoredConstant(double) { return false; }
    virtual bool DeleteStoredConstant() { return false; }
    // Selects range index range of the sensor's n-th range measurement.
    virtual bool SetRange(int32_t /*channelID*/, int32_t /*measurementIndex*/, int32_t /*range*/)
    {
        return false;
    }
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
    virtual bool IsMeltTempCoolingDown() const { return false; }
    // The interface's own colour; false when it has none.
    virtual bool GetColor(ZColor& /*color*/) const { return false; }

    // Sampling, zeroing and sensor commands a sensor asks of the interface that serves it; each
    // answers what an interface without a device would.
    // The period the device can sample at nearest to the one asked for; 0 when it cannot.
    virtual double GetSupportedSamplePeriod(double period, bool /*burst*/) const { return period; }
    virtual bool SendChannelCommand(Halyx::ISensor*, int32_t /*command*/) { return false; }
    // The tare command of the sensor on the channel.
    virtual bool ResetSensor(int32_t /*channelID*/) { return false; }
    // Reads one raw sample of the measurement's sensor and feeds it as a single read.
    virtual bool ReadSingleValue(Halyx::IMeasurement*) { return false; }
    virtual bool WriteUserCalibration(int32_t /*channelID*/, const uint8_t* /*bytes*/, int32_t /*length*/)
    {
        return false;
    }
    virtual bool SetAccessoryCalibration(int32_t, int32_t) { return false; }
    // The sensor's present-parts mask; -1 when it cannot be read.
    virtual int32_t ReadSensorStatus(const Halyx::ISensor*) { return -1; }
    virtual bool HasSensorDisplayOrder() const { return false; }
    // The sensor's position among the interface's sensors; -1 when it holds none.
    virtual int32_t GetSensorIndex(const Halyx::ISensor*) const { return -1; }

    // ---- What its channels ask of it ----
    // The text channels and outputs put before their names.
    virtual QString GetChannelLabelPrefix() const { return GetDeviceLabel(); }
    // The channel is connected, usable and, with plug detection, holds a plugged sensor.
    virtual bool IsChannelSensorConnected(const Halyx::IInterfaceChannel* /*channel*/) const { return true; }
    // Places a sensor of that id on the channel; null when none can be made.
    virtual KorvoSensor* AddSensorToChannel(KorvoInterfaceChannel*, int32_t /*sensorID*/, int32_t /*flags*/)
    {
        return nullptr;
    }
    // The sensors selectable on a channel, as (name, sensor id).
    virtual bool ListChannelSensors(int32_t /*channelID*/, QVector<QPair<QString, int32_t>>&, bool) const
    {
        return false;
    }
    virtual bool IsGainInput(int32_t /*channelID*/, int32_t, int32_t) const { return false; }
    virtual int32_t ReadSensorId(int32_t /*channelID*/, int32_t, int32_t) { return 0; }
    virtual bool WriteChannelWord(int32_t /*channelID*/, int32_t, int32_t) { return false; }

    // ---- What its outputs ask of it: each sends the output's current setting to the device ----
    virtual bool GetOutputStatus(const KorvoOutput*, int32_t /*reading*/, double& /*value*/) const
    {
        return false;
    }
    // Sends every setting and switches the output as its enabled flag says.
    virtual bool ApplyOutputSettings(KorvoOutput*) { return false; }
    virtual bool SetOutputWaveform(KorvoOutput*) { return false; }
    virtual bool SetOutputFrequency(KorvoOutput*) { return false; }
    virtual bool SetOutputDutyCycle(KorvoOutput*) { return false; }
    virtual bool SetOutputPhase(KorvoOutput*) { return false; }
    virtual bool SetOutputScale(KorvoOutput*) { return false; }
    virtual bool SetOutputVoltage(KorvoOutput*) { return false; }
    virtual bool SetOutputOffset(KorvoOutput*) { return false; }
    virtual bool SetOutputVoltageLimit(KorvoOutput*) { return false; }
    virtual bool SetOutputCurrentLimit(KorvoOutput*) { return false; }
    virtual bool SetOutputSweepType(KorvoOutput*) { return false; }
    virtual bool SetOutputSweepStart(KorvoOutput*) { return false; }
    virtual bool SetOutputSweepEnd(KorvoOutput*) { return false; }
    virtual bool SetOutputSweepStep(KorvoOutput*) { return false; }
    virtual bool SetOutputSweepDuration(KorvoOutput*) { return false; }
};
