/*
 * Builds the accelerometer, temperature and light drivers over one shared sensor layer, takes over
 * the sound driver, and hands all four out as plain pointers.
 */
#include "drivers/onboard/OnBoardDrivers.h"

#include "drivers/api/ISoundDriver.h"
#include "drivers/onboard/OnBoardAccelerometerDriver.h"
#include "drivers/onboard/OnBoardLightDriver.h"
#include "drivers/onboard/OnBoardTempDriver.h"

#include <utility>

OnBoardDrivers::OnBoardDrivers(std::shared_ptr<IIioSensors> sensors, std::unique_ptr<ISoundDriver> sound,
                               OnBoardClock clock)
    : mSensors(std::move(sensors)),
      mAccelerometer(std::make_unique<OnBoardAccelerometerDriver>(mSensors.get(), clock)),
      mTemperature(std::make_unique<OnBoardTempDriver>(mSensors.get(), clock)),
      mLight(std::make_unique<OnBoardLightDriver>(mSensors.get(), clock)), mSound(std::move(sound))
{
}

// Defined here, where the driver types are complete; the header only declares them, and unique_ptr
// needs the full type to delete.
OnBoardDrivers::~OnBoardDrivers() = default;

OnBoardDriverSet OnBoardDrivers::Drivers() const
{
    return {mAccelerometer.get(), mSound.get(), mTemperature.get(), mLight.get()};
}
