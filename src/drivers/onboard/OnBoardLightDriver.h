#pragma once

#include "drivers/onboard/IioValueDriver.h"
#include "drivers/onboard/OnBoardDriverInterfaces.h"

// The computer's own ambient-light sensor in lux, as a sample-and-hold stream. A reading that fails
// sets the held value to 0 and delivers nothing.
class OnBoardLightDriver : public IioValueDriver<ILightDriver>
{
public:
    // The sensors are not owned and outlive the driver; a null clock is the steady clock.
    explicit OnBoardLightDriver(IIioSensors* sensors, OnBoardClock clock = {});

    bool IsPresent() override { return mLink.IsPresent(); }

private:
    bool ReadSensor() override;

    bool mValueErrorLogged = false;
};
