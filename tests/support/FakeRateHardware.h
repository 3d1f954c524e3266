#pragma once

#include "FakeHardware.h"

#include <cmath>
#include <string>
#include <vector>

// Sensors with a range of sampling periods and a root that lists them, for the experiment settings.

// A sensor with a period range; the hardware may round a period it is given.
class FakeRateSensor : public FakeHardwareSensor
{
public:
    FakeRateSensor(double fastest, double slowest, double defaultPeriod)
        : mFastest(fastest), mBurstFastest(fastest), mSlowest(slowest), mDefault(defaultPeriod)
    {
        mSamplePeriod = defaultPeriod;
    }
    double GetMinimumPeriod(bool, bool burst) const override { return burst ? mBurstFastest : mFastest; }
    double GetMaximumPeriod() const override { return mSlowest; }
    double GetDefaultSamplePeriod() const override { return mDefault; }
    int32_t SetSamplePeriod(double period) override
    {
        mSamplePeriod = mRoundTo > 0.0 ? std::ceil(period / mRoundTo) * mRoundTo : period;
        return 0;
    }
    QVector<Halyx::ISensor*> GetLinkedSensors() const override { return mLinked; }
    bool IsFirstSensorOnInterface() const override { return mMain; }

    double mFastest;
    double mBurstFastest;
    double mSlowest;
    double mDefault;
    double mRoundTo = 0.0;
    bool mMain = true;
    QVector<Halyx::ISensor*> mLinked;
};

// Lists the sensors it holds as connected; those turned on are the sensors that are on.
class FakeRateRoot : public FakeHardwareRoot
{
public:
    Halyx::ISensor* FindSensorByUuid(const QUuid& uid) const override
    {
        for (Halyx::ISensor* sensor : mSensors) {
            if (sensor->GetEUID() == uid) {
                return sensor;
            }
        }
        return nullptr;
    }
    Halyx::SensorList GetConnectedSensors() const override { return mSensors; }
    Halyx::SensorList GetConnectedEnabledSensors() const override
    {
        Halyx::SensorList on;
        for (Halyx::ISensor* sensor : mSensors) {
            if (sensor->IsActive()) {
                on.append(sensor);
            }
        }
        return on;
    }
    QVector<Halyx::IInterface*> GetInterfaces() const override { return mInterfaces; }
    bool IsSampling() const override { return mSampling; }
    int32_t StopSampling(bool, bool) override
    {
        mCalls.push_back("stop");
        mSampling = false;
        return 0;
    }
    int32_t StartSampling(bool) override
    {
        mCalls.push_back("start");
        mSampling = true;
        return 0;
    }

    bool mSampling = false;
    std::vector<std::string> mCalls;
    QVector<Halyx::IInterface*> mInterfaces;
};
