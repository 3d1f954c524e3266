#include "drivers/onboard/OnBoardLightDriver.h"

#include <QDebug>

OnBoardLightDriver::OnBoardLightDriver(IIioSensors* sensors, OnBoardClock clock)
    : IioValueDriver(sensors, IioSensorKind::Light, std::move(clock))
{
}

// The device is kept when it does not answer. A value that is not a number is refused like a missing
// one: a made-up 0 lux would look like a dark room.
bool OnBoardLightDriver::ReadSensor()
{
    if (!mLink.IsPresent() || !mLink.Acquire() || !mLink.IsDevicePresent()) {
        return false;
    }
    double value = 0.0;
    const IioReadResult result = mLink.Read(IioChannel::Illuminance, value);
    if (result != IioReadResult::Ok) {
        mLastSample = 0.0;
        if (result == IioReadResult::Invalid && !mValueErrorLogged) {
            mValueErrorLogged = true;
            qWarning() << "On-board light sensor gave a value that is not a number; refused";
        }
        return false;
    }
    mValueErrorLogged = false;
    mLastSample = value;
    return true;
}
