#pragma once

#include "hardware/interfaces/KorvoInterface.h"

#include <cstdint>
#include <memory>

class KX100SerialDriver;
class ISerialPort;

// The serial KX100 interface (type 10): analog inputs 0-2 (gain 1 or 10) and digital inputs 3-4. It
// is configured with short command frames and streams tagged packets, which it decodes on the poll.
class KX100Interface : public KorvoInterface
{
public:
    KX100Interface();
    ~KX100Interface() override;

    bool ConnectTo(const QString&) override;
    void PollForConnections() override {}
    bool IsInUse() const override { return true; }
    void PollForData() override;
    bool PrepareSampling() override;
    bool StartSampling(int32_t) override;
    void StopSampling() override;
    bool ReadSingleValue(Halyx::IMeasurement* measurement) override;
    double GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool burst) const override;
    bool ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                            bool) const override;
    QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor* sensor) const override;
    bool SaveSettings(QDomElement& element) const override;
    ISerialPort* GetSerialPort() const override;
    bool SetSerialPort(ISerialPort* port) override;

    // Tests replace the wait between asking for a sample and reading it.
    void SetSleep(void (*sleep)(int)) { mSleep = sleep; }

    static constexpr int kRxCapacity = 2048;

private:
    bool Configure();
    bool StopDevice();
    void ReportOverflow(const char* message);
    // Hands the changed inputs of an edge record to the digital interface.
    void HandleEdges(uint8_t states, double time);
    KorvoSensor* SensorOn(int channel) const;

    std::unique_ptr<KX100SerialDriver> mDriver;
    uint8_t mDigitalStates = 0;
    uint8_t mRxBuffer[kRxCapacity] = {};
    uint32_t mRxLength = 0;
    uint32_t mSingleSample = 0;
    uint32_t mAnalogCount = 0;
    int32_t mEntryChannel[3] = {};
    uint32_t mDigitalCount = 0;
    int32_t mDigitalEntryChannel[2] = {};
    double mEntryScale[3] = {1, 1, 1};
    KorvoSensor* mEntrySensor[5] = {};
    void (*mSleep)(int) = nullptr;
};
