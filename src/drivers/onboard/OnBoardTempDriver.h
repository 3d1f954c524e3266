#pragma once

#include "drivers/onboard/IioSensorLink.h"
#include "drivers/onboard/OnBoardDriverInterfaces.h"

// The computer's own ambient-temperature sensor in degrees Celsius, as a sample-and-hold stream. It is
// ready while its device is there and gives a value, which the interface checks on every connection
// poll to plug and unplug the temperature sensor.
class OnBoardTempDriver : public ITemperatureDriver
{
public:
    explicit OnBoardTempDriver(IIioSensors* sensors, OnBoardClock clock = {});

    void Disconnect() override { mLink.Release(); }
    bool StartSampling(double samplePeriod) override { return mLink.StartStream(samplePeriod); }
    bool StopSampling() override
    {
        mLink.StopStream();
        return true;
    }
    bool ReadSamples(QVector<double>& out) override;
    bool IsReady() override;

private:
    bool ReadSensor();

    IioSensorLink mLink;
    double mLastSample = 0.0;
};
