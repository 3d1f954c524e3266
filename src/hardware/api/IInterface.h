#pragma once

#include "core/util/ZColor.h"

#include <QByteArray>
#include <QDomElement>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <cstdint>

class ISerialPort;
class KorvoBLEDriver;
class UsbDriver;

namespace Halyx {

class ICustomTimer;
class IHardwareAccessory;
class IInterfaceChannel;
class IMeasurement;
class IOutput;
class ISensor;
class IStressStrainInterface;
class ISpectrometerSettings;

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
    // Only a wireless interface keeps a label of its own (and takes it as its prefix too).
    virtual void SetDeviceLabel(const QString&) {}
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

    // What the hardware root calls. Each answers what an interface without a device would.
    // Connects to the named device (a serial interface: the port's name); an empty name disconnects.
    // False when the device does not answer.
    virtual bool ConnectTo(const QString&) { return false; }
    // The short text that tells like interfaces apart and that channels, sensors and outputs put before
    // their names; the root stores it.
    virtual QString GetChannelLabelPrefix() const { return QString(); }
    virtual void StoreDeviceLabel(const QString&) {}
    // The colour the interface's sensors give their measurements.
    virtual void SetColor(ZColor) {}
    virtual QVector<IOutput*> GetOutputs() const { return {}; }
    virtual bool IsConnected() const { return false; }
    virtual void PollForConnections() {}
    virtual void PollForData() {}
    virtual void SendKeepAlive() {}
    // The computer is about to sleep.
    virtual void OnPowerChange() {}
    virtual void Resume() {}
    virtual bool PrepareSampling() { return false; }
    // 0xFFFE starts at once, else the USB frame number at which to start.
    virtual bool StartSampling(int32_t) { return false; }
    virtual void StopSampling() {}
    // The capture settings of a sound input in scope mode; other interfaces ignore them.
    virtual void SetSoundSamplingParameters(double /*periodSeconds*/, double /*postTriggerSeconds*/,
                                            int32_t /*triggerMode*/, double /*threshold*/)
    {
    }
    virtual UsbDriver* GetUsbDriver() const { return nullptr; }
    // Attaches the driver, or detaches with null.
    virtual bool SetUsbDriver(UsbDriver*) { return false; }
    virtual ISerialPort* GetSerialPort() const { return nullptr; }
    virtual bool SetSerialPort(ISerialPort*) { return false; }
    virtual KorvoBLEDriver* GetBLEDriver() const { return nullptr; }
    // False only for a placeholder that waits for its wireless device.
    virtual bool IsListedInterface() const { return true; }
    // How the device is reached, for the user: its advertised name on a wireless link.
    virtual QString GetConnectionName() const { return QString(); }
    // Whether the device runs its cooldown now (only devices with a heater report one).
    virtual bool IsMeltTempCoolingDown() const { return false; }
    virtual bool IsConcreteInterface() const { return true; }
    // Asks to stay in the root's list without its device.
    virtual bool IsInUse() const { return false; }
    virtual void OnRestored() {}
    virtual bool SaveSettings(QDomElement&) const { return false; }
    virtual bool OpenIdentity(const QDomElement&) { return false; }
    virtual bool OpenSettings(const QDomElement&) { return false; }
    // Makes a sensor of the id on the listed channels (more when it has more inputs); null when none
    // is made. With flags 0 it is announced.
    virtual ISensor* AddSensor(const QVector<IInterfaceChannel*>& /*channels*/, int32_t /*sensorID*/,
                               int32_t /*reserved*/, int32_t /*flags*/)
    {
        return nullptr;
    }
    // The versions and serial number of a wireless probe; false on interfaces without one.
    virtual bool ReadOdoProbeInfo(int32_t& /*version1*/, int32_t& /*version2*/, QString& /*serial*/)
    {
        return false;
    }
    // Sends the active ISE measurement of its sensor to the device; false where the device keeps none.
    virtual bool StoreISEMeasurementID() { return false; }
    // Puts a sensor of this interface on the listed channels; false when it belongs elsewhere.
    virtual bool MoveSensor(ISensor*, const QVector<IInterfaceChannel*>&) { return false; }
    // Takes every sensor off the channels and announces the removals.
    virtual void ResetInterface() {}
    virtual void UpdateScanList(ISensor*, ISensor*) {}
    // Switches the outputs off; false when the interface has none to switch.
    virtual bool ResetOutputVoltages() { return false; }
    // Takes the output off the channel; keep records it for a return. False when nothing was taken.
    virtual bool RemoveChannelDevice(IInterfaceChannel*, bool /*keep*/) { return false; }
    // The first channel that carries the output; null when none does.
    virtual IInterfaceChannel* FindChannelByOutput(const IOutput*) const { return nullptr; }
    // Lets go of an output it holds without a channel; false when it does not hold it.
    virtual bool RemoveOutput(IOutput*) { return false; }
    // Takes an output (back) onto the channel, or without a channel only announces it.
    virtual bool AddOutput(IOutput*, IInterfaceChannel*) { return false; }
    // The kind of accessory fitted to a cart; 0 when none.
    virtual int32_t GetAccessoryType() const { return 0; }
    // A cart that reports an accessory fitted.
    virtual bool IsAccessoryConnected() const { return false; }
    virtual QVector<IHardwareAccessory*> GetAccessories(int32_t) const { return {}; }
    virtual bool SetAccessoryKind(int32_t) { return false; }
    virtual bool SetAccessoryType(int32_t) { return false; }
    virtual void SelectAccessoryKind(int32_t) {}
    virtual bool AddChannelOutput(int32_t, bool) { return false; }
    // A launcher or dropper cart's trigger (source 1 distance, 2 time) and its value, sent to the cart
    // when sampling is set up; a vector display's quantity and signed full scale, sent at once (mode 0
    // sends the last ones again); firing the fitted launcher or dropper. Only wireless carts do them.
    virtual bool SetAccessoryTrigger(int32_t /*source*/, double /*value*/) { return false; }
    virtual bool SetAccessoryCalibration(int32_t /*mode*/, double /*value*/) { return false; }
    virtual bool SendAccessoryResetCommand() { return false; }
    virtual bool ExportLogData(bool) { return false; }
    // Device information for the page; only the wireless families know more than these answers.
    virtual QString GetFirmwareVersion() const { return QString(); }
    // The link's state and counters, for support.
    virtual QString GetStatistics() const { return QString(); }
    virtual int32_t GetBatteryPercent() const { return 0; }
    virtual bool IsBatteryLow() const { return false; }
    // Reached over the air rather than by cable (the classic Bluetooth interface).
    virtual bool IsWireless() const { return false; }
    // Logging on the device's own. StartDataLogging takes the sample periods in microseconds per
    // channel in display order; EstimateLoggingTime periods in seconds per channel position and
    // answers how long the device can log at them.
    virtual bool StartDataLogging(const QVector<double>& /*periodsMicroseconds*/, bool /*deferred*/)
    {
        return false;
    }
    virtual int64_t EstimateLoggingTime(const QVector<double>& /*periodsSeconds*/) const { return 0; }
    virtual bool HasLogData() const { return false; }
    virtual bool EraseLoggedData(bool /*erase*/) { return false; }
    // After a harvest: whether the device's log may go (the harvest read all of it); then the end of
    // the harvest, which with deleteLog also erases the log. Only the wireless interfaces log.
    virtual bool PrepareLoggedDataDelete() { return false; }
    virtual bool FinishLoggedDataHarvest(bool /*deleteLog*/) { return false; }
    virtual bool RequestTimeSync() { return false; }
    virtual bool IsBusy() const { return false; }

    // The wireless melt-temperature device: its step program (steps separated by ";"), the go-ahead a
    // prompt step waits for, and its calibration and cooldown. Every other interface answers false.
    virtual bool SetMeltTempProfile(const QString&) { return false; }
    virtual bool ContinueMeltTempProfile() { return false; }
    virtual bool StartMeltTempCalibration() { return false; }
    virtual bool StartMeltTempCooldown() { return false; }
    // Stops the running calibration or cooldown.
    virtual bool StopMeltTempOperation() { return false; }
    // The wireless device's custom command 1 with two value bytes; every other interface answers false.
    virtual bool SendMeltTempSetting(int32_t /*a*/, int32_t /*b*/) { return false; }
    // The wireless counter's two settings; every other interface answers false.
    virtual bool SetCounterSettings(double, double) { return false; }
    // The wireless counter's command byte (its beeps: 1 on, 0 off); every other interface answers false.
    virtual bool SendCounterCommand(int32_t /*value*/) { return false; }
    // One-touch calibrations of wireless sensors: the carbon-dioxide module's zero point, and the
    // device's first and second custom commands (the second with 1 restores the factory calibration,
    // with 0 calibrates the ethanol sensor). Every other interface answers false.
    virtual bool CalibrateCO2Zero() { return false; }
    virtual bool SendDeviceCommand1(int32_t /*value*/) { return false; }
    virtual bool SendDeviceCommand2(int32_t /*value*/) { return false; }
    // The programmable wireless devices. The LED matrix unit: one LED by column and row (0 to 4) and its
    // drive byte, and a word of LED bits or colour with a drive byte. The motor unit: a servo, the two
    // steppers, the power ports (a port mask, a 16-bit value and 8 data bytes), and its stored program:
    // run or stop, store (one byte 0 erases), and its status. Every other interface answers false.
    virtual bool SetLedPixel(int32_t /*column*/, int32_t /*row*/, int32_t /*value*/) { return false; }
    virtual bool SetLedColor(uint32_t /*color*/, int32_t /*value*/) { return false; }
    virtual bool SetServo(int32_t /*mode*/, double /*angleOrSpeed*/, double /*seconds*/) { return false; }
    virtual bool SetStepper(bool /*on1*/, double /*speed1*/, double /*acceleration1*/, double /*distance1*/,
                            bool /*on2*/, double /*speed2*/, double /*acceleration2*/, double /*distance2*/,
                            int32_t /*unitIndex*/)
    {
        return false;
    }
    virtual bool SendDeviceData(int32_t /*mask*/, int32_t /*value*/, const QByteArray& /*bytes*/)
    {
        return false;
    }
    virtual bool ExecuteKorvocode(bool /*run*/, int32_t /*program*/) { return false; }
    // The motor unit: all its outputs off; its accessory LEDs, where each LED whose bit is set in the mask
    // takes that bit of the values; and the status of its steppers (steps to go and speed of each) and
    // servos (busy flags). A status that cannot be read answers false.
    virtual bool SendDeviceCommand3() { return false; }
    virtual bool SendAccessoryCommand(int32_t /*mask*/, int32_t /*values*/) { return false; }
    virtual bool ReadStepperInfo(int32_t& /*stepsToGo1*/, int32_t& /*stepsToGo2*/, int32_t& /*speed1*/,
                                 int32_t& /*speed2*/)
    {
        return false;
    }
    virtual bool ReadServoInfo(bool& /*busy1*/, bool& /*busy2*/) { return false; }
    virtual bool UploadActuonCode(const uint8_t* /*bytes*/, int32_t /*size*/) { return false; }
    virtual bool ReadKorvocodeStatus(bool& /*running*/, int32_t& /*code*/, bool& /*flag*/) { return false; }
    // The stress-strain apparatus's choice of its two sensors; null on every other interface.
    virtual IStressStrainInterface* GetStressStrainInterface() { return nullptr; }
    // A spectrometer's settings; null on every other interface.
    virtual ISpectrometerSettings* GetSpectrometerSettings() { return nullptr; }
};

// One channel (port) of an interface and the sensor on it. The root's fakes implement only what they
// use: every operation past the first three answers what a channel without interface would.
class IInterfaceChannel
{
public:
    virtual ~IInterfaceChannel() = default;
    virtual IInterface* GetInterface() const = 0;
    // Null when no sensor is on the channel.
    virtual ISensor* GetSensor() const = 0;
    // Places the sensor on the channel; null empties it and tells the root.
    virtual void SetSensor(ISensor*) {}
    // The sensor of the digital adapter that holds the channel, and the channel's port on it; null
    // (port untouched) on any interface but the digital adapters'.
    virtual ISensor* GetDigitalAdapter(int32_t& /*port*/) const { return nullptr; }
    // True where the channel's definition has no plug detection, so nothing tells when a sensor is plugged.
    virtual bool LacksPlugDetect() const { return false; }
    // The output the channel carries; null when none.
    virtual IOutput* GetOutput() const { return nullptr; }
    // Switches the channel's output off and announces it gone; false without output.
    virtual bool WithdrawOutput() { return false; }
    // Announces the channel's output again and switches it on; false without output.
    virtual bool RestoreOutput() { return false; }
    // The display name, prefixed with the interface's device label where that tells channels apart.
    virtual QString GetName() const { return QString(); }
    virtual QString GetProbeName() const { return QString(); }
    // 0 other, 1 digital, 2 analog, 3 sensor-bus port, 4 output.
    virtual int32_t GetChannelType() const { return 0; }
    // The datasheet sensor id of the probe set on the channel; 0 for none.
    virtual int32_t GetProbeType() const { return 0; }
    // The channel's number on the device.
    virtual int32_t GetChannelID() const = 0;
    virtual int32_t GetSensorDisplayOrder() const { return -1; }
    virtual bool IsSensorConnected() const { return false; }
    // The sensors that may be chosen for the channel, as ids and names in the same order.
    virtual bool GetSensorChoices(QVector<int32_t>& /*ids*/, QStringList& /*names*/, bool /*flag*/) const
    {
        return false;
    }
    // Asks the interface for a sensor of that id on this channel; null when none comes.
    virtual ISensor* SetSensorID(int32_t) { return nullptr; }
    virtual void SetProbeType(int32_t) {}
    virtual bool IsSensorDetected() const { return false; }
    virtual void SetSensorDetected(bool) {}
    virtual bool IsGainInput(int32_t, int32_t) const { return false; }
    virtual int32_t ReadSensorId(int32_t, int32_t) { return -1; }
    virtual bool WriteChannelWord(int32_t, int32_t) { return false; }
    // The custom timers whose tests the channel's digital events feed (not owned).
    virtual bool AddDigitalEvent(ICustomTimer*) { return true; }
    virtual QVector<ICustomTimer*> GetDigitalEvents() const { return {}; }
    virtual bool RemoveDigitalEvent(ICustomTimer*) { return false; }
    virtual void ClearDigitalEvents() {}
    virtual bool HasDigitalEvents() const { return false; }
    // The auxiliary inputs of the larger universal interface.
    virtual bool IsKX900AuxiliaryChannel() const { return false; }
    virtual bool IsKX900AuxiliaryAnalogChannel() const { return false; }
    virtual bool IsKX900AuxiliaryDigitalChannel() const { return false; }
    // Takes over the other channel's probe and digital events (a sensor moved between adapter ports).
    virtual void TakeOverFrom(IInterfaceChannel*) {}
    // An analog channel on the expansion ports 41-44.
    virtual bool IsChannelID41To44() const { return false; }
    virtual bool IsAnalogInputChannel() const { return false; }

    // What the root asks beyond the channel's own operations.
    // The sensors that list the channel among those they need.
    virtual QVector<ISensor*> GetAssignedSensors() const { return {}; }
    // Empties the channel without telling anyone; the sensor is then no longer the channel's.
    virtual void ClearSensor() {}
};

// The first of the interface's channels with that number; null when it has none.
inline IInterfaceChannel* FindChannelByNumber(const IInterface& interface, int32_t channelNumber)
{
    for (IInterfaceChannel* channel : interface.GetChannels()) {
        if (channel != nullptr && channel->GetChannelID() == channelNumber) {
            return channel;
        }
    }
    return nullptr;
}

} // namespace Halyx
