#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/util/ZColor.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/ISensor.h"
#include "hardware/sensors/ISensorHost.h"

#include <QByteArray>
#include <QDomElement>
#include <QPair>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>

class IFirmwareDeviceEntry;
class KorvoInterfaceChannel;
class KorvoOutput;
class KorvoSensor;
struct FirmwareComponentList;

namespace Halyx {
class IHalyx;
class SensorEventArgs;
} // namespace Halyx

// The base of every interface family: one device with its ordered channels, the sensors and outputs
// on them, its datasheet definition and its settings in the experiment file. It owns its channels and
// the outputs on them; the root owns the sensors, which the base deletes only after telling the root
// (IInterfaceRoot::OnSensorDeleting). The families override what their device supports; everything else
// answers what an interface without a device would.
class KorvoInterface : public ISensorHost, public Halyx::IHardwareAsset, public ZEventHandlerHost
{
public:
    KorvoInterface();
    ~KorvoInterface() override;
    KorvoInterface(const KorvoInterface&) = delete;
    KorvoInterface& operator=(const KorvoInterface&) = delete;

    // ---- Halyx::IHardwareAsset ----
    uint32_t IncrementUsageCount() override { return ++mUsageCount; }
    uint32_t DecrementUsageCount() override { return mUsageCount > 0 ? --mUsageCount : 0; }
    uint32_t GetUsageCount() const override { return mUsageCount; }

    // ---- Halyx::IInterface, as the base answers ----
    QString GetName() const override { return mName; }
    QString GetDeviceLabel() const override { return mDeviceLabel; }
    int32_t GetType() const override { return mType; }
    int32_t GetSubType() const override { return mSubType; }
    // A label of its own, or a virtual device's "xxx-nnn".
    bool HasDeviceLabel() const override;
    QUuid GetEUID() const override { return mEUID; }
    QVector<Halyx::ISensor*> GetSensors() const override;
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override { return mChannels; }
    // A USB driver, a serial port or a wireless driver is attached.
    bool IsConnected() const override;
    // Takes the named USB device from whichever interface holds it (an empty name only lets this
    // interface's device go); true when a device is attached afterwards, or for the empty name.
    bool ConnectTo(const QString& deviceName) override;
    // The root's label for a direct USB connection or for none; else the device's own name.
    QString GetConnectionName() const override;
    // The attached USB driver's connection kind when it is 1 (direct) or 2 (tunnelled), else 0.
    virtual int32_t GetUsbDriverKind() const;
    // A wireless driver, or a USB driver whose requests travel over Bluetooth LE.
    virtual bool IsBluetoothConnection() const;
    // The battery's charge in percent, with whether it charges and is full where asked; -1, the flags
    // untouched, for a device without battery.
    virtual int32_t GetBatteryLevel(bool* /*charging*/, bool* /*full*/) const { return -1; }
    int32_t GetBatteryPercent() const override { return GetBatteryLevel(nullptr, nullptr); }
    bool PrepareSampling() override { return true; }
    bool StartSampling(int32_t) override { return true; }
    // Active sensors settle their derivatives.
    void StopSampling() override;
    bool SaveSettings(QDomElement& element) const override;
    bool OpenIdentity(const QDomElement& element) override;
    bool OpenSettings(const QDomElement& element) override;
    void UpdateScanList(Halyx::ISensor*, Halyx::ISensor*) override {}

    // ---- State the root's factory and settings set ----
    void StoreDeviceLabel(const QString& label) override { mDeviceLabel = label; }
    void SetType(int32_t type) { mType = type; }
    void SetSubType(int32_t subType) { mSubType = subType; }
    void SetFactoryFlags(bool handheldLogger, bool builtInOutputs, bool linkAdapter);
    bool IsHandheldLogger() const { return mIsHandheldLogger; }
    bool HasBuiltInOutputs() const { return mHasBuiltInOutputs; }
    bool IsLinkAdapter() const { return mIsLinkAdapter; }
    bool IsMutuallyExclusive() const { return mMutuallyExclusive; }
    // Types 16-18, 20-22 and the wireless types stand alone.
    bool IsStandaloneDevice() const;
    void SetColor(ZColor color) override;
    virtual bool SupportsStoredCalibration() const { return false; }
    // The families' own items of a saved Channel element.
    virtual void OpenChannelSettings(int32_t /*index*/, const QDomElement& /*element*/) {}
    virtual void SaveChannelSettings(int32_t /*index*/, QDomElement& /*element*/) const {}

    // ---- Channels, sensors and outputs ----
    // Reads the channels, the name and the two flags of the type's Interface element; false, with
    // nothing changed, when the datasheets have none.
    bool LoadInterfaceDefinition(int32_t type);
    // Appends a channel the interface owns from now on.
    void AppendChannel(Halyx::IInterfaceChannel* channel);
    // Each sensor once, in display order or at the position of its last channel.
    void CollectSensors(QVector<Halyx::ISensor*>& sensors) const;
    virtual Halyx::IInterfaceChannel* FindChannelByOutput(const Halyx::IOutput* output) const;
    // The outputs of every channel that carries one, in channel order.
    QVector<Halyx::IOutput*> CollectChannelOutputs() const;
    // Removes every sensor, then deletes the channels and outputs.
    void ResetInterface() override;
    // Deletes the sensors, outputs (left at 0 V) and channels.
    void ReleaseChannels();
    // The sensor on the channel is unplugged: removed and deleted when it can be, else only reported.
    bool OnSensorUnplugged(int32_t channelIndex);
    // Takes the channel's sensor off every channel of this interface; hold parks it with the root,
    // keep keeps its measurements and its channels for a return, neither deletes it.
    virtual bool RemoveChannelSensor(Halyx::IInterfaceChannel* channel, bool keepMeasurements, bool holdOnly,
                                     Halyx::IInterfaceChannel* probeChannel);
    virtual bool RemoveSensorClearingProbes(Halyx::IInterfaceChannel* channel, bool keepMeasurements);
    // Puts a sensor of the id on the listed channels (more when it has more inputs); null when none
    // can be placed. With flags 0 it is announced.
    Halyx::ISensor* AddSensor(const QVector<Halyx::IInterfaceChannel*>& channels, int32_t sensorID,
                              int32_t reserved, int32_t flags) override;
    bool AddChannelOutput(int32_t outputType, bool claimAccessory) override;
    bool RemoveChannelDevice(Halyx::IInterfaceChannel* channel, bool keep) override;
    virtual bool AddOutput(Halyx::IOutput* output, Halyx::IInterfaceChannel* channel);
    // Switches on or off the outputs that follow sampling on channels first to last.
    void SwitchSamplingOutputs(int32_t first, int32_t last, bool on);
    // Types 3-8, 13, 16, 17, 22, 25, 26, 28 and the wireless types take sensor-bus sensors.
    static bool TypeTakesModulonSensors(int32_t type);

    // ---- Firmware of the device, from the firmware-upgrade manager's entry ----
    QString GetFirmwareVersion() const override;
    virtual bool IsFirmwareUpdateAvailable() const;
    virtual bool GetFirmwareComponents(FirmwareComponentList& components) const;
    virtual bool RegisterFirmwareDevice();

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
    // A sensor that cannot go is held by the root as disconnected (detach: without this interface);
    // any other leaves with its measurements kept and its channels remembered. Never deletes it.
    virtual void ReleaseSensor(Halyx::ISensor* sensor, bool detach);
    // Puts the replacement (or nothing) where the channel's sensor was; keep remembers the old
    // sensor's channels, else it is deleted.
    virtual bool ReplaceChannelSensor(Halyx::IInterfaceChannel* channel, Halyx::ISensor* replacement,
                                      bool keepMeasurements);
    // Puts a sensor of this interface on the listed channels of this interface, in channel order.
    bool MoveSensor(Halyx::ISensor* sensor, const QVector<Halyx::IInterfaceChannel*>& channels) override;
    // A family's connection poll found a sensor of the id on the channel: the present one of that id
    // is refreshed, another is released, and a new one is made from its datasheet and announced.
    // queryRaised, when given, is set when the root's subscribers were asked about a sensor on the way
    // (whether it may go, whether it is supported); their answers may have changed other channels.
    void IdentifySensor(int32_t channelIndex, int32_t sensorID, bool forceNew, bool announceConnection,
                        bool* queryRaised = nullptr);
    // Stored and factory calibrations of the channel's sensor; false when it has none or they fail.
    bool ApplyFactoryCalibration(int32_t channelIndex);
    virtual bool IsChannelAvailable(int32_t /*channelIndex*/) const { return true; }
    // Reads the factory values of count calibrations kept on the channel's sensor, four each.
    virtual bool ReadFactoryCalibration(int32_t /*channelIndex*/, int32_t /*count*/,
                                        QVector<double>& /*parameters*/)
    {
        return false;
    }
    // The datasheet a sensor carries itself, into a Sensor element.
    virtual bool ReadSensorDatasheet(int32_t /*channelIndex*/, QDomElement& /*sensorElement*/)
    {
        return false;
    }
    // Takes sensors of the wired sensor bus.
    virtual bool SupportsModulonSensors() const { return TypeTakesModulonSensors(mType); }
    // The interface's own test that its sensors are settled.
    virtual bool IsReady() const { return false; }
    // The universal interface's expansion port: the rear-panel accessory and the channels it brings.
    virtual bool IsExpansionAccessoryPresent() { return false; }
    virtual bool IsExpansionPortActive() const { return false; }
    virtual void SetExpansionPortActive(bool /*active*/) {}
    virtual int32_t GetExpansionChannelBase() const { return 0; }

    // What a sensor asks of the interface that serves it.
    // Sensors of this interface that share the sensor's sample period.
    virtual QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor* /*sensor*/) const { return {}; }
    virtual bool IsMeltTempCoolingDown() const { return false; }
    // The interface's own colour; false when it has none.
    virtual bool GetColor(ZColor& color) const
    {
        color = mColor;
        return mColor.GetValue() != 0;
    }

    // Sampling, zeroing and sensor commands a sensor asks of the interface that serves it; each
    // answers what an interface without a device would.
    // The period the device can sample the sensor at nearest to the one asked for; 0 when it cannot.
    virtual double GetSupportedSamplePeriod(const Halyx::ISensor* /*sensor*/, double period,
                                            bool /*burst*/) const
    {
        return period;
    }
    virtual bool SendChannelCommand(Halyx::ISensor*, int32_t /*command*/) { return false; }
    // The tare command of the sensor on the channel.
    virtual bool ResetSensor(int32_t /*channelID*/) { return false; }
    // Reads one raw sample of the measurement's sensor and feeds it as a single read.
    virtual bool ReadSingleValue(Halyx::IMeasurement*) { return false; }
    virtual bool WriteUserCalibration(int32_t /*channelID*/, const uint8_t* /*bytes*/, int32_t /*length*/)
    {
        return false;
    }
    // The sensor's present-parts mask; -1 when it cannot be read.
    virtual int32_t ReadSensorStatus(const Halyx::ISensor*) { return -1; }
    // One raw sample of length bytes from the channel.
    virtual bool ReadChannel(int32_t /*channelID*/, int32_t /*length*/, uint8_t* /*bytes*/) { return false; }
    // A mode or gain command with its parameter to the sensor, of byteCount parameter bytes.
    virtual bool SendSensorCommand(Halyx::ISensor*, int32_t /*parameter*/, int32_t /*byteCount*/)
    {
        return false;
    }
    virtual bool HasSensorDisplayOrder() const { return mHasSensorDisplayOrder; }
    // The sensor's position among the occupied channels; -1 when it holds none.
    virtual int32_t GetSensorIndex(const Halyx::ISensor* sensor) const;

    // ---- What its channels ask of it ----
    // The channel is this interface's, a device is attached, and a plug-detecting channel has a sensor.
    virtual bool IsChannelReady(const Halyx::IInterfaceChannel* channel) const
    {
        return IsOwnChannel(channel) && IsConnected() && ChannelDetects(channel);
    }
    // The port of the digital adapter the sensor sits on; -1 on an interface without adapters.
    virtual int32_t GetDigitalAdapterPort(const Halyx::ISensor* /*sensor*/) const { return -1; }
    virtual QString GetHardwareSerialNumber() const { return QString(); }
    // The computer's power state changed; a device that must hear of it overrides this.
    void OnPowerChange() override {}
    // The text channels and outputs put before their names.
    QString GetChannelLabelPrefix() const override { return mDeviceLabel; }
    // The channel is connected, usable and, with plug detection, holds a plugged sensor.
    virtual bool IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const;
    virtual bool IsOutputUsable(const Halyx::IInterfaceChannel*) const { return true; }
    // Places a sensor of that id on the channel; null when none can be made.
    virtual Halyx::ISensor* AddSensorToChannel(Halyx::IInterfaceChannel* channel, int32_t sensorID,
                                               int32_t flags);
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

protected:
    // Called while releasing the channels, just before the channel's output is deleted.
    virtual void OnChannelOutputReleased(const Halyx::IOutput*) {}
    // One sensor of a mutually exclusive interface is on at a time.
    void OnSensorTurnedOn(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    // Raises one of the root's sensor events; nothing without a root.
    static void RaiseSensorEvent(int32_t which, Halyx::ISensor* sensor);
    // The sensor leaves every root list and map, then is deleted.
    static void DeleteSensor(Halyx::ISensor* sensor);
    IFirmwareDeviceEntry* FindFirmwareEntry() const;
    bool IsOwnChannel(const Halyx::IInterfaceChannel* channel) const;
    bool ChannelDetects(const Halyx::IInterfaceChannel* channel) const;

    struct RemovalOptions
    {
        bool keepMeasurements;
        bool holdOnly;
        bool clearAllProbes;
        Halyx::IInterfaceChannel* probeChannel;
    };
    bool TakeSensorOff(Halyx::IInterfaceChannel* channel, const RemovalOptions& options);
    // A sensor of several inputs that a one-channel sensor replaces: removed and deleted when it may go,
    // else held as disconnected with none of its channels left on it.
    void TakeOffMultiInputSensor(Halyx::ISensor* sensor);
    // The sensor takes the first inputs channels of the list, in order, and what comes with them.
    void AttachSensor(const QVector<Halyx::IInterfaceChannel*>& channels, Halyx::ISensor* sensor,
                      int32_t inputs);
    // A sensor of the id that some interface still holds on a channel while it is disconnected comes to
    // this channel; false when there is none.
    bool TakeBackDisconnectedSensor(int32_t channelIndex, int32_t sensorID, Halyx::ISensor* present);
    // A sensor of the id that the root holds on no interface (restored from an experiment, or held as
    // disconnected) comes to this channel with its settings; false when none waits.
    bool TakeBackUnconnectedSensor(int32_t channelIndex, int32_t sensorID);
    // Puts a sensor that already exists on one channel of this interface, with its parts and factory
    // calibration; the root is known to be there.
    void SeatKnownSensor(int32_t channelIndex, Halyx::ISensor* sensor);
    // The channels that hold the sensor, the root's record first.
    QVector<Halyx::IInterfaceChannel*> ChannelsHolding(Halyx::ISensor* sensor) const;
    // A sensor of the range-by-command group on an analog channel reads measurement 4 as raw bits.
    static void ApplyRawDigitalLayout(QDomElement& sensorElement);
    // Entries of a channel's sensor list: every member of a datasheet sensor group, or one sensor by
    // its id (left out when it has no name).
    static void AppendGroupSensors(int32_t group, QVector<QPair<QString, int32_t>>& sensors);
    static void AppendNamedSensor(int32_t id, QVector<QPair<QString, int32_t>>& sensors);

    uint32_t mUsageCount = 0;
    QString mName;
    int32_t mLinkState = 0; // the family's; the base only starts it at 0
    int32_t mType = 0;
    int32_t mSubType = 0;
    QVector<Halyx::IInterfaceChannel*> mChannels; // owned, in datasheet order
    QUuid mEUID;
    bool mIsHandheldLogger = false;
    bool mHasBuiltInOutputs = false;
    bool mIsLinkAdapter = false;
    bool mHasSensorDisplayOrder = false;
    QString mDeviceLabel;
    bool mMutuallyExclusive = false;
    ZColor mColor{0};
};
