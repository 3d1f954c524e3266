#pragma once

#include "drivers/onboard/IioSensorLink.h"

#include <QVector>

#include <utility>

// The part the on-board drivers of one value share: the sensor link, the newest value and its
// sample-and-hold stream. ReadSensor, the driver's own, refreshes the value.
template <class Interface> class IioValueDriver : public Interface
{
public:
    IioValueDriver(IIioSensors* sensors, IioSensorKind kind, OnBoardClock clock)
        : mLink(sensors, kind, std::move(clock))
    {
    }

    void Disconnect() override { mLink.Release(); }
    bool StartSampling(double samplePeriod) override { return mLink.StartStream(samplePeriod); }
    bool StopSampling() override
    {
        mLink.StopStream();
        return true;
    }
    bool ReadSamples(QVector<double>& out) override
    {
        if (!ReadSensor()) {
            return false;
        }
        mLink.AppendDue(out, mLastSample);
        return true;
    }

protected:
    virtual bool ReadSensor() = 0;

    IioSensorLink mLink;
    double mLastSample = 0.0;
};
