#pragma once

#include "hardware/interfaces/KorvoInterface.h"

#include <array>
#include <cstdint>
#include <memory>

class ISerialPort;
class KX300Driver;
class UsbDriver;

namespace Halyx {
class IHalyx;
class SensorEventArgs;
} // namespace Halyx

// The KX300 interface (type 9): three analog inputs with selectable gain, a built-in voltage and
// current sensor, a fourth analog input, four digital inputs and a signal generator, on a serial line
// or USB. A 32-byte configuration block sets up a run; the device then streams small tagged packets
// that this class turns into sensor samples and digital edge events.
class KX300Interface : public KorvoInterface
{
public:
    static constexpr int32_t kType = 9;
    static constexpr int kRxBufferBytes = 2048;
    static constexpr int kConfigBytes = 32;
    static constexpr int kMaxAnalogEntries = 5;
    static constexpr int kMaxDigitalEntries = 4;

    KX300Interface();
    ~KX300Interface() override;

    QVector<Halyx::IOutput*> GetOutputs() const override;
    // The driver's connect: the serial driver opens the port and reads the identification.
    bool ConnectTo(const QString&) override;
    void PollForConnections() override {}
    UsbDriver* GetUsbDriver() const override;
    bool SetUsbDriver(UsbDriver* driver) override;
    ISerialPort* GetSerialPort() const override;
    bool SetSerialPort(ISerialPort* port) override;
    bool IsInUse() const override { return true; }
    void PollForData() override;
    bool PrepareSampling() override;
    bool StartSampling(int32_t startTime) override;
    void StopSampling() override;
    bool ReadSingleValue(Halyx::IMeasurement* measurement) override;
    double GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool burst) const override;
    bool ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                            bool) const override;
    QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor* sensor) const override;
    bool GetOutputStatus(const KorvoOutput* output, int32_t reading, double& value) const override;
    bool ApplyOutputSettings(KorvoOutput* output) override;
    bool SetOutputWaveform(KorvoOutput* output) override;
    bool SetOutputFrequency(KorvoOutput* output) override;
    bool SetOutputVoltage(KorvoOutput* output) override;
    bool SaveSettings(QDomElement& element) const override;

    // The block the last preparation built, checksum included; for the device and its tests.
    const std::array<uint8_t, kConfigBytes>& LastConfiguration() const { return mConfig; }
    KX300Driver* GetDriver() const { return mDriver.get(); }
    // Decodes received bytes as the poll does; for tests and benchmarks that feed the stream directly.
    void DecodeReceived(const uint8_t* bytes, int length);

    // The 8-bit checksum of the first 31 bytes as the device checks it.
    static uint8_t Checksum(const uint8_t* block);

private:
    Halyx::ISensor* SensorOn(int channel) const;
    KorvoOutput* GeneratorOutput() const;
    bool HasSensorOnAnalogInputs(int32_t id) const;
    // Builds the configuration block into mConfig; false when the sensors need more entries than the
    // block has slots.
    bool BuildConfiguration();
    bool SendConfiguration(const uint8_t* block);
    // Decodes whole packets from the start of the buffer, keeping an incomplete one.
    void DecodeBuffer();
    void FeedSample(Halyx::ISensor* sensor, const void* bytes, int length);
    void ReportOverflow();
    void OnSensorAdded(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorRemoved(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void SetOutputLimitFor(Halyx::SensorEventArgs& args, double volts);

    std::unique_ptr<KX300Driver> mDriver;
    uint8_t mDigitalStates = 15;
    std::unique_ptr<uint8_t[]> mRxBuffer;
    uint32_t mRxLength = 0;
    uint32_t mTickPeriodUs = 100000;
    uint32_t mAnalogCount = 0;
    std::array<int32_t, 10> mEntryCodes{};
    std::array<double, kMaxAnalogEntries> mEntryScale{};
    std::array<Halyx::ISensor*, kMaxAnalogEntries + kMaxDigitalEntries> mEntrySensor{};
    std::array<uint32_t, 4> mDigitalMode{};
    std::array<uint8_t, kConfigBytes> mConfig{};
    bool mSampling = false;
};
