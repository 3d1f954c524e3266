#pragma once

#include "drivers/api/ISoundDriver.h"
#include "drivers/onboard/OnBoardDrivers.h"
#include "hardware/interfaces/KorvoInterface.h"

#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

class IIdleTimeSource;
class ZInactivityListener;

namespace Halyx {
class IHalyx;
class SensorEventArgs;
} // namespace Halyx

// The computer's own sensors as one interface (type 23): accelerometer, microphone, temperature and
// ambient light, one channel each, each read through its driver. Its sensors appear switched off; the
// microphone captures only while its sensor is on, and in frame mode its waveform goes straight to the
// measurements. All calls come from the data-engine worker and the thread raising the root's events.
class OnBoardSensorInterface : public KorvoInterface
{
public:
    static constexpr int32_t kType = 23;

    // The drivers are not owned and outlive the interface; a null idle source is the installed one.
    explicit OnBoardSensorInterface(const OnBoardDriverSet& drivers, IIdleTimeSource* idleSource = nullptr);
    ~OnBoardSensorInterface() override;

    bool IsConnected() const override { return true; }
    void PollForConnections() override;
    void Resume() override;
    void SetSoundSamplingParameters(double samplePeriod, double frameDuration, int32_t triggerKind,
                                    double triggerLevel) override;
    void PollForData() override;
    bool PrepareSampling() override;
    bool StartSampling(int32_t startTime) override;
    void StopSampling() override;
    // Feeds one sample of the measurement's sensor as a single read; false when none came.
    bool ReadSingleValue(Halyx::IMeasurement* measurement) override;
    // The microphone's period snapped to the nearest rate its driver offers; others unchanged.
    double GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool burst) const override;
    bool ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                            bool flag) const override;
    // The temperature channel follows its driver's readiness.
    bool IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const override;
    bool OpenSettings(const QDomElement& element) override;

    // The sample rates the microphone offers; empty without one.
    void GetSoundSampleRates(QVector<int32_t>& rates) const;

private:
    Halyx::ISensor* ChannelSensor(int index) const;
    // Makes the sensor of the id on the channel, announced and switched off.
    void AddChannelSensor(int index, int32_t sensorID);
    void SetUpSoundSensor();
    void DetectTemperatureSensor();
    void DeliverSoundFrame(Halyx::ISensor* sensor, const std::vector<SoundSample>& samples);
    bool Feed(Halyx::ISensor* sensor, const QByteArray& bytes, bool singleRead);
    void OnSoundSensorTurnedOn(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorTurnedOff(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);

    OnBoardDriverSet mDrivers; // given; set into the fields below at the first connection poll
    mutable QVector<int32_t> mSampleRates;
    IAccelerometerDriver* mAccelerometerDriver = nullptr; // not owned
    ISoundDriver* mSoundDriver = nullptr;                 // not owned
    ITemperatureDriver* mTemperatureDriver = nullptr;     // not owned
    ILightDriver* mLightDriver = nullptr;                 // not owned
    std::unique_ptr<ZInactivityListener> mInactivityListener;
    bool mFirstPoll = true;
    bool mSoundReconnectPending = false;
};
