#pragma once

#include "drivers/onboard/IioValueDriver.h"
#include "drivers/onboard/OnBoardDriverInterfaces.h"

// The computer's own ambient-temperature sensor in degrees Celsius, as a sample-and-hold stream. It is
// ready while its device is there and gives a value, which the interface checks on every connection
// poll to plug and unplug the temperature sensor.
class OnBoardTempDriver : public IioValueDriver<ITemperatureDriver>
{
public:
    // The sensors are not owned and outlive the driver; a null clock is the steady clock.
    explicit OnBoardTempDriver(IIioSensors* sensors, OnBoardClock clock = {});

    bool IsReady() override { return ReadSensor(); }

private:
    bool ReadSensor() override;
};
