#pragma once

#include "hardware/api/ICalibration.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Stand-ins for the hardware library: a root, an interface with channels, a sensor and its measurements,
// every answer a public field the test sets. A measurement raises its stream's new data on Emit.

class FakeHardwareSensor;

class FakeHardwareInterface : public Halyx::IInterface
{
public:
    QString GetName() const override { return mName; }
    QString GetDeviceLabel() const override { return mDeviceLabel; }
    int32_t GetType() const override { return mType; }
    bool HasDeviceLabel() const override { return mHasDeviceLabel; }
    bool IsVirtualDevice() const override { return mVirtual; }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override { return mChannels; }
    int64_t GetLogStartTime() const override { return mLogStartTime; }

    QString mName = QStringLiteral("Interface");
    QString mDeviceLabel;
    int32_t mType = 7;
    bool mHasDeviceLabel = false;
    bool mVirtual = false;
    QVector<Halyx::IInterfaceChannel*> mChannels; // not owned
    int64_t mLogStartTime = 0;
};

class FakeInterfaceChannel : public Halyx::IInterfaceChannel
{
public:
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }
    int32_t GetChannelID() const override { return mChannelID; }

    Halyx::IInterface* mInterface = nullptr;
    Halyx::ISensor* mSensor = nullptr;
    int32_t mChannelID = 1;
};

class FakeHardwareMeasurement : public Halyx::IMeasurement,
                                public Halyx::ICalibration,
                                public Halyx::IDataStreamProvider
{
public:
    FakeHardwareMeasurement() = default;
    ~FakeHardwareMeasurement() override = default;

    // ---- IMeasurementInfo ----
    QString GetName() const override { return mName; }
    QString GetShortName() const override { return mShortName; }
    QString GetSymbol() const override { return mSymbol; }
    QString GetChannelLabel() const override { return mChannelLabel; }
    bool GetChannelFlag() const override { return mChannelFlag; }
    int32_t GetID() const override { return mID; }
    int32_t GetMeasurementType() const override { return mMeasurementType; }
    QUuid GetEUID() const override { return mEUID; }
    Halyx::IDataStreamProvider* GetDataStreamProvider() override { return this; }
    Halyx::ISensor* GetSensor() const override;
    int32_t GetUnitType() const override { return mUnitType; }
    int32_t GetDefaultUnit() const override { return mDefaultUnit; }
    int32_t GetNativeUnit() const override { return mNativeUnit; }
    void SetCurrentUnit(int32_t unit) override { mUnitType = unit; }
    bool IsVisible() const override { return mVisible; }
    bool IsInternal() const override { return mInternal; }
    bool IsAvailable() const override { return mAvailable; }
    int32_t GetIndependentKind() const override { return mIndependentKind; }
    bool IsPeriodic() const override { return mPeriodic; }
    double GetSamplePeriod() const override { return mSamplePeriod; }
    bool IsZeroable() const override { return mRegularNow; }
    double GetPeriodHundredth() const override { return mSamplePeriod / 100.0; }
    double GetMinimum() const override { return mMinimum; }
    double GetMaximum() const override { return mMaximum; }
    double GetTypicalMinimum() const override { return mTypicalMinimum; }
    double GetTypicalMaximum() const override { return mTypicalMaximum; }
    double GetResolution() const override { return mResolution; }
    double GetPrecision() const override { return mPrecision; }
    double GetAccuracy() const override { return mAccuracy; }
    int32_t GetOutputFormatMode() const override { return mOutputFormatMode; }
    bool IsEnabled() const override { return mEnabled; }
    bool IsISE() const override { return mISE; }
    bool HasPreferredColor() const override { return mHasPreferredColor; }
    ZColor GetPreferredColor() const override { return mPreferredColor; }

    // ---- IMeasurement ----
    Halyx::ICalibration* GetCalibration() override { return this; }

    // ---- ICalibration: records what the engine asked ----
    bool SetMeasurementType(int32_t type, const QString& text) override
    {
        mCalibrationType = type;
        mCalibrationTypeText = text;
        return mAcceptsType;
    }
    void SetUnit(int32_t unit) override { mCalibrationUnit = unit; }
    void SetCustomUnit(const QString& text) override { mCalibrationCustomUnit = text; }

    // Raises one block of (time, value) pairs on the stream.
    void Emit(const std::vector<std::pair<double, double>>& pairs)
    {
        std::vector<double> flat;
        for (const auto& pair : pairs) {
            flat.push_back(pair.first);
            flat.push_back(pair.second);
        }
        Halyx::ZNewDataEventArgs args(flat.data(), static_cast<int32_t>(pairs.size()), this);
        NewDataEvent.Raise(*this, args);
    }
    void ChangePreferredColor(bool use, ZColor colour)
    {
        Halyx::MeasurementPreferredColorChangedEventArgs args(this, mHasPreferredColor, use, mPreferredColor,
                                                              colour);
        mHasPreferredColor = use;
        mPreferredColor = colour;
        PreferredColorChanged.Raise(*this, args);
    }
    void ChangeDigits(int32_t digits)
    {
        mPrecision = digits;
        Halyx::MeasurementNumFmtDigitsCountChangedEventArgs args(this, mOutputFormatMode, digits);
        NumFmtDigitsCountChanged.Raise(*this, args);
    }

    QString mName = QStringLiteral("Voltage");
    QString mShortName = QStringLiteral("V");
    QString mSymbol = QStringLiteral("U");
    QString mChannelLabel;
    bool mChannelFlag = false;
    int32_t mID = 1;
    int32_t mMeasurementType = 21;
    QUuid mEUID = QUuid::createUuid();
    FakeHardwareSensor* mSensor = nullptr; // not owned
    int32_t mUnitType = 0x1500;
    int32_t mDefaultUnit = 0x1500;
    int32_t mNativeUnit = 0x1500;
    bool mVisible = true;
    bool mInternal = false;
    bool mAvailable = true;
    int32_t mIndependentKind = 1;
    bool mPeriodic = true;
    double mSamplePeriod = 0.1;
    bool mRegularNow = true;
    double mMinimum = -10.0;
    double mMaximum = 10.0;
    double mTypicalMinimum = -5.0;
    double mTypicalMaximum = 5.0;
    double mResolution = 1e-3;
    double mPrecision = 2.0;
    double mAccuracy = 0.01;
    int32_t mOutputFormatMode = 1;
    bool mEnabled = true;
    bool mISE = false;
    bool mHasPreferredColor = false;
    ZColor mPreferredColor;
    bool mAcceptsType = true;
    int32_t mCalibrationType = -1;
    QString mCalibrationTypeText;
    int32_t mCalibrationUnit = -1;
    QString mCalibrationCustomUnit;
};

class FakeHardwareSensor : public Halyx::ISensor
{
public:
    explicit FakeHardwareSensor(int measurementCount = 1, Halyx::IInterface* owner = nullptr)
        : mInterface(owner)
    {
        for (int i = 0; i < measurementCount; ++i) {
            mOwned.push_back(std::make_unique<FakeHardwareMeasurement>());
            mOwned.back()->mSensor = this;
            mOwned.back()->mID = i + 1;
        }
    }
    QString GetName() const override { return mName; }
    QUuid GetEUID() const override { return mEUID; }
    double GetSamplePeriod(bool) const override { return mSamplePeriod; }
    int32_t GetSensorID() const override { return mSensorID; }
    QList<Halyx::IMeasurement*> GetMeasurements(bool = true) const override
    {
        QList<Halyx::IMeasurement*> list;
        for (const auto& measurement : mOwned) {
            list.append(measurement.get());
        }
        return list;
    }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    bool IsConnected() const override { return mConnected; }
    bool IsTurnedOn() const override { return mTurnedOn; }
    bool IsPhotogateTimer() const override { return mPhotogateTimer; }
    bool IsInGroup22() const override { return mInGroup22; }

    FakeHardwareMeasurement& At(int index) { return *mOwned.at(static_cast<size_t>(index)); }

    std::vector<std::unique_ptr<FakeHardwareMeasurement>> mOwned;
    Halyx::IInterface* mInterface; // not owned
    QString mName = QStringLiteral("Sensor");
    QUuid mEUID = QUuid::createUuid();
    double mSamplePeriod = 0.1;
    int32_t mSensorID = 100;
    bool mConnected = true;
    bool mTurnedOn = true;
    bool mPhotogateTimer = false;
    bool mInGroup22 = false;
};

inline Halyx::ISensor* FakeHardwareMeasurement::GetSensor() const
{
    return mSensor;
}

// A hardware root that lists the sensors and channels the test gives it, knows whether sensors of a kind
// are split over several interfaces, and raises its events as the hardware library does. Installed as
// the process's root for its lifetime.
class FakeHardwareRoot : public Halyx::IHalyx
{
public:
    FakeHardwareRoot() { Halyx::HalyxInstance().store(this); }
    ~FakeHardwareRoot() override
    {
        Halyx::IHalyx* self = this;
        Halyx::HalyxInstance().compare_exchange_strong(self, nullptr);
    }
    void Suspend() override {}
    void Resume() override {}
    void Reset() override {}
    Halyx::ISensor* FindSensorByUuid(const QUuid& id) const override
    {
        for (Halyx::ISensor* sensor : mSensors) {
            if (sensor->GetEUID() == id) {
                return sensor;
            }
        }
        return nullptr;
    }
    Halyx::SensorList GetSensors() const override { return mSensors; }
    QVector<Halyx::IVideoSensor*> GetEmptyListA() const override { return mVideoSensors; }
    Halyx::ISensor* FindSensorById(int32_t id) const override
    {
        for (Halyx::ISensor* sensor : mSensors) {
            if (sensor->GetSensorID() == id) {
                return sensor;
            }
        }
        return nullptr;
    }
    QVector<Halyx::IInterfaceChannel*> GetChannelsOfSensor(const Halyx::ISensor* sensor) const override
    {
        QVector<Halyx::IInterfaceChannel*> found;
        for (Halyx::IInterfaceChannel* channel : mChannels) {
            if (channel->GetSensor() == sensor) {
                found.append(channel);
            }
        }
        return found;
    }
    bool ArePairedSensorsSplit(int32_t) const override { return mSplit; }

    // A sensor's arrival: found, change begins, each visible measurement added, change ends.
    void Announce(FakeHardwareSensor& sensor)
    {
        Halyx::SensorEventArgs args(&sensor);
        SensorAdded.Raise(*this, args);
        SensorAnnouncing.Raise(*this, args);
        for (const auto& measurement : sensor.mOwned) {
            if (measurement->mVisible) {
                Halyx::MeasurementAddedEventArgs added(measurement.get(), false);
                MeasurementAdded.Raise(*this, added);
            }
        }
        SensorAnnounced.Raise(*this, args);
    }
    void Remove(Halyx::IMeasurement& measurement, bool keep)
    {
        Halyx::MeasurementRemovedEventArgs args(&measurement, keep);
        MeasurementRemoved.Raise(*this, args);
    }
    // The handlers the root's events hold, over every event the repository follows.
    int SubscriptionCount() const
    {
        return InterfaceSubtypeChanged.HandlerCount() + SensorAdded.HandlerCount() +
               SensorConnected.HandlerCount() + SensorDisconnected.HandlerCount() +
               SensorChanged.HandlerCount() + SensorQuery.HandlerCount() + VideoSensorAdded.HandlerCount() +
               VideoSensorRemoved.HandlerCount() + VideoSensorChanged.HandlerCount() +
               VideoSensorQuery.HandlerCount() + VideoSensorConnected.HandlerCount() +
               VideoSensorDisconnected.HandlerCount() + MeasurementAdded.HandlerCount() +
               MeasurementRemoved.HandlerCount() + MeasurementAnnounced.HandlerCount() +
               MeasurementAvailable.HandlerCount() + MeasurementUnavailable.HandlerCount() +
               MeasurementQuery.HandlerCount() + SensorAnnouncing.HandlerCount() +
               SensorAnnounced.HandlerCount() + SensorEventA.HandlerCount() + SensorEventB.HandlerCount() +
               VideoMeasurementAdded.HandlerCount() + VideoMeasurementRemoved.HandlerCount() +
               VideoMeasurementChanged.HandlerCount();
    }

    Halyx::SensorList mSensors;                   // not owned
    QVector<Halyx::IVideoSensor*> mVideoSensors;  // not owned
    QVector<Halyx::IInterfaceChannel*> mChannels; // not owned
    bool mSplit = false;
};
