#pragma once

#include "drivers/onboard/IioSensorLink.h"
#include "drivers/onboard/OnBoardDriverInterfaces.h"

// The computer's own ambient-light sensor in lux, as a sample-and-hold stream. A reading that fails
// sets the held value to 0 and delivers nothing.
class OnBoardLightDriver : public ILightDriver
{
public:
    explicit OnBoardLightDriver(IIioSensors* sensors, OnBoardClock clock = {});

    void Disconnect() override { mLink.Release(); }
    bool StartSampling(double samplePeriod) override { return mLink.StartStream(samplePeriod); }
    bool StopSampling() override
    {
        mLink.StopStream();
        return true;
    }
    bool ReadSamples(QVector<double>& out) override;
    bool IsPresent() override { return mLink.IsPresent(); }

private:
    bool ReadSensor();

    IioSensorLink mLink;
    double mLastSample = 0.0;
    bool mValueErrorLogged = false;
};
