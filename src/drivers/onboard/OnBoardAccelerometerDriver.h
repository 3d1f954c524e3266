#pragma once

#include "drivers/onboard/IioSensorLink.h"
#include "drivers/onboard/OnBoardDriverInterfaces.h"

// The computer's own three-axis accelerometer: the sensor gives its reading on demand only, so the
// driver makes the stream itself, repeating the newest reading once per sample period that has passed.
class OnBoardAccelerometerDriver : public IAccelerometerDriver
{
public:
    // The sensors are not owned and outlive the driver; a null clock is the steady clock.
    explicit OnBoardAccelerometerDriver(IIioSensors* sensors, OnBoardClock clock = {});

    void Disconnect() override { mLink.Release(); }
    // False without an accelerometer or for a period that is not positive.
    bool StartSampling(double samplePeriod) override { return mLink.StartStream(samplePeriod); }
    bool StopSampling() override
    {
        mLink.StopStream();
        return true;
    }
    bool ReadSamples(QVector<AccelerometerSample>& out) override;
    bool IsPresent() override { return mLink.IsPresent(); }

private:
    bool ReadSensor();

    IioSensorLink mLink;
    AccelerometerSample mLastSample;
};
