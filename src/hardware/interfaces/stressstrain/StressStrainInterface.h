#pragma once

#include "hardware/api/IStressStrainInterface.h"
#include "hardware/interfaces/KorvoInterface.h"

#include <QMutex>
#include <QUuid>
#include <QVector>

namespace Halyx {
class IDataStreamProvider;
class IMeasurement;
class MeasurementRemovedEventArgs;
class ZNewDataEventArgs;
} // namespace Halyx

// The stress-strain apparatus (type 30): a virtual interface over a force sensor and a rotary motion
// sensor that other interfaces sample. It pairs their values in arrival order, scales them, and feeds
// the pairs to its own sensor 4000 on channel 0. The chosen sensors are saved as their EUIDs.
class StressStrainInterface : public KorvoInterface, public Halyx::IStressStrainInterface
{
public:
    static constexpr int32_t kSensorId = 4000;
    static constexpr int32_t kForceMeasurementType = 7;
    static constexpr int32_t kAngleMeasurementType = 14;

    StressStrainInterface();
    ~StressStrainInterface() override;

    // Both partners are chosen, on sensors that are available.
    bool IsConnected() const override;
    bool IsInUse() const override { return true; }
    Halyx::IStressStrainInterface* GetStressStrainInterface() override { return this; }
    // Pairs the values received so far and feeds them to the own sensor.
    void PollForData() override;
    bool PrepareSampling() override;
    // Only the own sensor's channel can be connected, and only while both partners are.
    bool IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const override;
    // The force and rotary sensors while both are active; otherwise none.
    QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor* sensor) const override;
    bool OpenSettings(const QDomElement& element) override;
    bool SaveSettings(QDomElement& element) const override;
    // Zeroes both partners; false when one is missing.
    bool ResetSensor(int32_t channelID) override;

    // Chooses the two sensors read from the saved settings; true when both are found.
    virtual bool ApplySavedSensors();

    // Halyx::IStressStrainInterface.
    bool SetForceSensor(const QUuid& sensorEuid) override;
    bool SetRotaryMotionSensor(const QUuid& sensorEuid) override;
    bool GetSensorEUIDs(QUuid& force, QUuid& rotary) const override;
    bool GetForceSensor(QUuid& euid, int32_t& sensorType) const override;
    bool GetRotaryMotionSensor(QUuid& euid, int32_t& sensorType) const override;

    QUuid GetSavedForceEuid() const { return mSavedForceEuid; }
    QUuid GetSavedRotaryEuid() const { return mSavedRotaryEuid; }

private:
    struct Side
    {
        Halyx::IMeasurement* measurement = nullptr; // not owned
        QVector<double> values;                     // under mValuesLock
    };
    bool SetSide(bool force, const QUuid& sensorEuid);
    Side& SideOf(bool force) { return force ? mForce : mRotary; }
    static Halyx::ISensor* SensorOf(const Side& side);
    static bool IsAvailable(const Halyx::ISensor* sensor);
    void Follow(bool force, Halyx::IMeasurement* measurement);
    void AnnounceOwnSensor(bool connected);
    bool GetSide(const Side& side, QUuid& euid, int32_t& sensorType) const;
    void ZeroPartner(const Side& side, bool& done) const;

    void OnPartnerSensorConnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnPartnerSensorDisconnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnPartnerChange(Halyx::ISensor* sensor, bool connected);
    void OnMeasurementRemoved(Halyx::IHalyx& root, Halyx::MeasurementRemovedEventArgs& args);
    // On the thread that processes the partner's samples.
    void OnForceData(Halyx::IDataStreamProvider& source, Halyx::ZNewDataEventArgs& args);
    void OnRotaryData(Halyx::IDataStreamProvider& source, Halyx::ZNewDataEventArgs& args);
    void AppendValues(bool force, const Halyx::ZNewDataEventArgs& args);

    Side mForce;
    Side mRotary;
    mutable QMutex mValuesLock;
    QUuid mSavedForceEuid;
    QUuid mSavedRotaryEuid;
};
