#pragma once

#include "drivers/onboard/IioSensorLink.h"

#include <memory>

class IAccelerometerDriver;
class ILightDriver;
class ISoundDriver;
class ITemperatureDriver;
class OnBoardAccelerometerDriver;
class OnBoardLightDriver;
class OnBoardTempDriver;

// The drivers of the computer's own sensors as the on-board interface is given them; none is owned
// by the interface, and a null driver is a sensor the computer does not have.
struct OnBoardDriverSet
{
    IAccelerometerDriver* accelerometer = nullptr;
    ISoundDriver* sound = nullptr;
    ITemperatureDriver* temperature = nullptr;
    ILightDriver* light = nullptr;
};

// Owns the computer's own sensor drivers for as long as the hardware root that uses them: the
// accelerometer, temperature and light drivers over the industrial-I/O devices, and the sound driver
// given. Destroying it stops and joins the sound driver's capture.
class OnBoardDrivers
{
public:
    // A null layer is a computer without those sensors; a null sound driver one without a microphone.
    OnBoardDrivers(std::shared_ptr<IIioSensors> sensors, std::unique_ptr<ISoundDriver> sound,
                   OnBoardClock clock = {});
    ~OnBoardDrivers();
    OnBoardDrivers(const OnBoardDrivers&) = delete;
    OnBoardDrivers& operator=(const OnBoardDrivers&) = delete;

    OnBoardDriverSet Drivers() const;

private:
    std::shared_ptr<IIioSensors> mSensors;
    std::unique_ptr<OnBoardAccelerometerDriver> mAccelerometer;
    std::unique_ptr<OnBoardTempDriver> mTemperature;
    std::unique_ptr<OnBoardLightDriver> mLight;
    std::unique_ptr<ISoundDriver> mSound;
};
