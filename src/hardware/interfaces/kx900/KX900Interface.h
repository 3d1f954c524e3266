#pragma once

#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/kx900/KX900BlockDecoder.h"
#include "hardware/interfaces/kx900/KX900ChannelMap.h"
#include "hardware/interfaces/kx900/KX900SampleClock.h"

#include <QByteArray>
#include <QDomElement>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

class KX900Driver;
class KorvoOutput;
class KorvoSensor;
class UsbDriver;

// The universal interfaces, large (type 13) and small (type 22): one class for both, the model chosen
// by the type. All device traffic goes through the KX900Driver it owns.
class KX900Interface : public KorvoInterface, private IKX900BlockSink
{
public:
    explicit KX900Interface(int32_t type);
    ~KX900Interface() override;

    UsbDriver* GetUsbDriver() const override;
    // Attaches the device and brings it to a known idle state (null only detaches); always true.
    bool SetUsbDriver(UsbDriver* driver) override;
    bool IsInUse() const override { return true; }
    // Reads the plug word and handles each changed bit: sensors found on the ports and analog inputs by
    // their ids, unplugged sensors removed, the rear-panel accessory identified.
    void PollForConnections() override;
    bool IsLargeModel() const { return mLargeModel; }

    KX900Driver& Driver() { return *mDriver; }

    // ---- Calibration, sensor-resident data and the expansion port (KX900InterfaceCalibration.cpp) ----
    // Reads the device's analog calibration into the ADC offsets (and the small model's output offsets);
    // false, with the offsets at 0, when the record cannot be read or is implausible.
    bool Calibrate();
    // The calibrated conversion constants (ADC offsets, output-current offset, test gain).
    void ApplyCalibration(KX900AnalogSettings& settings) const;
    bool ReadSensorDatasheet(int32_t channelIndex, QDomElement& sensorElement) override;
    bool ReadFactoryCalibration(int32_t channelIndex, int32_t count, QVector<double>& parameters) override;
    bool ReadUserCalibration(int32_t channelID, int32_t length, QByteArray& bytes) override;
    using KorvoInterface::WriteUserCalibration;
    bool WriteUserCalibration(int32_t channelID, int32_t length, const uint8_t* bytes) override;
    // Asks the device for the accessory's id: true when the expansion accessory sits on the rear panel.
    bool IsExpansionAccessoryPresent() override;
    bool IsExpansionPortActive() const override { return mExpansionPortActive; }
    void SetExpansionPortActive(bool active) override;
    int32_t GetExpansionChannelBase() const override;
    bool OpenSettings(const QDomElement& element) override;
    bool SaveSettings(QDomElement& element) const override;
    // Plug detection's rear-panel bit: the accessory's id, and whether the bit is now set.
    void OnRearPanelAccessory(uint16_t id, bool present);

private:
    bool CalibrateLargeModel();
    bool CalibrateSmallModel();
    // Raised on the root's ExpansionPortActivated event, or on ExpansionPortRestored for a loaded file.
    void RaiseExpansionPortEvent(bool active, bool accessoryPresent, bool restored = false);
    // The root's connect (or disconnect) and plug (or unplug) events for the sensors on the channels
    // that only exist with the accessory.
    void RaiseExpansionChannelEvents(bool arrived);
    // The sensor-bus port a sensor command goes to; -1 without a device or for another channel.
    int32_t SensorBusPort(int32_t channel) const;
    bool SendSensorMemoryCommand(int32_t port, uint8_t first, uint8_t second, uint16_t size);

    double mAdcOffset[2] = {0, 0};
    double mIoutOffset = 0;
    bool mTestGainActive = false;
    bool mExpansionPortActive = false;
    // ---- end of calibration block ----

public:
    // ---- Sampling, channel queries and sensor transfers ----
    bool PrepareSampling() override;
    // Starts the stream at the USB frame (0xFFFE: at once); true when the device streams.
    bool StartSampling(int32_t startFrame) override;
    void StopSampling() override;
    // Decodes what the stream brought since the last poll, for at most the decoder's budget.
    void PollForData() override;
    bool ReadSingleValue(Halyx::IMeasurement* measurement) override;
    double GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool burst) const override;
    void UpdateScanList(Halyx::ISensor*, Halyx::ISensor*) override;
    bool ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                            bool) const override;
    // False only for a gain input while a mirror channel holds a sensor.
    bool IsChannelAvailable(int32_t channelIndex) const override;
    bool IsGainInput(int32_t channelID, int32_t, int32_t) const override;
    // The sensors on the other analog channels, which share the analog clock.
    QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor* sensor) const override;
    // The parts-status number of the sensor; -1 (all bits set) when it cannot be read.
    int32_t ReadSensorStatus(const Halyx::ISensor* sensor) override;
    int32_t ReadSensorId(int32_t channelID, int32_t, int32_t) override;
    bool ReadSensorPort(int32_t channelID, int32_t length, uint8_t* bytes) override;
    bool WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes) override;
    bool ReadChannel(int32_t channelID, int32_t length, uint8_t* bytes) override;
    bool ResetSensor(int32_t channelID) override;
    bool WriteChannelWord(int32_t channelID, int32_t value, int32_t) override;
    bool SendSensorCommand(Halyx::ISensor* sensor, int32_t parameter, int32_t byteCount) override;

    bool IsStreaming() const { return mStreaming; }
    const std::vector<uint8_t>& ScanList() const { return mScanList; }
    // The analog conversion settings of the last preparation (offsets, gains, clock).
    const KX900AnalogSettings& AnalogSettings() { return mDecoder.Settings(); }
    // Tests inject their clock into the decoder's poll budget.
    KX900BlockDecoder& Decoder() { return mDecoder; }

private:
    // ---- IKX900BlockSink: what the decoder hands over ----
    bool HasSensor(int32_t channel) override;
    bool IsSameSensor(int32_t channelA, int32_t channelB) override;
    bool IsRotarySensor(int32_t channel) override;
    double FirstSampleTime(int32_t channel) override;
    void DeliverValues(int32_t channel, const double* values, int32_t count) override;
    void DeliverBytes(int32_t channel, const uint8_t* bytes, int32_t length) override;
    void DeliverSensorBusData(int32_t port, const uint8_t* bytes, int32_t length) override;
    void OnDigitalEdge(double time, int32_t channel, int32_t newState) override;
    void OnTriggerPosition(uint32_t sampleIndex) override;
    void OnTriggerOccurred() override;
    void OnStreamError(KX900StreamError::Enum error) override;

    Halyx::ISensor* SensorOn(int32_t channel) const;
    KorvoSensor* KorvoSensorOn(int32_t channel) const;
    // Bit c set: channel ordinal c holds a sensor.
    uint64_t SensorChannelMask() const;
    // The ordinal of the channel that holds the sensor; -1 when none of this interface does.
    int32_t ChannelOf(const Halyx::ISensor* sensor) const;
    void SendPeriod(int32_t channel, double period);
    // A sensor's period as the device takes it: from 60 s on 1 s with a decimation, else as it is.
    void SendDecimatedPeriod(int32_t channel, Halyx::ISensor* sensor, double period);
    double GainOf(const Halyx::ISensor* sensor) const;
    void PrepareDigitalChannels();
    void PrepareAnalogChannels();
    bool PrepareSensorBusPorts();
    bool PrepareHardwareTrigger();
    void PrepareAnalogTrigger(int32_t channel, double slope, double intercept);
    // The sensor-bus trigger fired in this block: read back the samples around it.
    void CaptureSensorBusTrigger(int32_t port, KorvoSensor* sensor);
    // Analog code to offset-corrected, channel-scaled volts for a single read.
    double SingleReadVolts(int32_t channel, uint32_t raw, double divisor);
    void RaiseChannelEvents(Halyx::IInterfaceChannel* channel, bool plugged);

    KX900BlockDecoder mDecoder;
    mutable KX900SampleClock mSampleClock;
    mutable std::vector<uint8_t> mScanList;
    bool mStreaming = false;

private:
    // The channel a plug-word bit (0-11) stands for; -1 for none.
    int32_t PlugBitChannel(int bit) const;
    // True when identifying the channel's sensor asked the root's subscribers about a sensor.
    bool OnPlugBitChanged(int bit, bool set);

    std::unique_ptr<KX900Driver> mDriver;
    const bool mLargeModel;
    const KX900ChannelMap mChannelMap;
    int32_t mUsbProductId = 0;
    uint32_t mPlugStatus = 0;

    // ---- Outputs and the over-current watch (KX900InterfaceOutputs.cpp) ----
public:
    // The output channels' outputs in channel order, then, on the large model, the auxiliary digital ones.
    QVector<Halyx::IOutput*> GetOutputs() const override;
    // Only reading 1 of a power output is answered: the over-current flag of output 1.
    bool GetOutputStatus(const KorvoOutput* output, int32_t reading, double& value) const override;
    // Powers the output as its mode says and, when it is enabled, sends every setting; then switches it.
    // False only for an output on no channel of this interface.
    bool ApplyOutputSettings(KorvoOutput* output) override;
    // Each sends one setting as a device parameter of the output's channel; false without a device, for an
    // output on no channel (or on a channel the setting does not apply to) and for values with no code.
    bool SetOutputPowerMode(KorvoOutput* output);
    bool SetOutputWaveform(KorvoOutput* output) override;
    bool SetOutputFrequency(KorvoOutput* output) override;
    bool SetOutputDutyCycle(KorvoOutput* output) override;
    bool SetOutputPhase(KorvoOutput* output) override;
    bool SetOutputVoltage(KorvoOutput* output) override;
    bool SetOutputOffset(KorvoOutput* output) override;
    bool SetOutputCurrentLimit(KorvoOutput* output) override;
    bool SetOutputSweepType(KorvoOutput* output) override;
    bool SetOutputSweepStart(KorvoOutput* output) override;
    bool SetOutputSweepEnd(KorvoOutput* output) override;
    bool SetOutputSweepStep(KorvoOutput* output) override;
    bool SetOutputSweepDuration(KorvoOutput* output) override;
    // The auxiliary digital outputs go to 0 V.
    bool ResetOutputVoltages() override;
    bool IsAnyOutputEnabled() const;
    // The large model's expansion-port channels serve only while the port is on and its accessory is there.
    bool IsOutputUsable(const Halyx::IInterfaceChannel* channel) const override;
    // The over-current watch of output 1 (large model): reads the device's flag and tells the output's
    // subscribers when it changed.
    void PollOvercurrent();
    // The watch as the data poll runs it: at most once a second by the root's clock.
    void PollOvercurrentIfDue();

private:
    // The ordinal of the channel that carries the output; -1 for none.
    int32_t OutputOrdinal(const KorvoOutput* output) const;
    // That ordinal when it is an output channel and a device is attached; -1 otherwise.
    int32_t OutputChannelFor(const KorvoOutput* output) const;
    bool SendOutputParameter(int32_t ordinal, uint16_t code, uint32_t value);
    // After an attach every output, output channels first, sends its settings again.
    void ReapplyOutputs();
    // Outputs on digital channels take at most 5 V.
    void LimitDigitalOutputs();

    bool mOvercurrent = false;
    uint32_t mLastOvercurrentPoll = 0;
    // ---- end of outputs ----
};
