#include "drivers/onboard/OnBoardTempDriver.h"

OnBoardTempDriver::OnBoardTempDriver(IIioSensors* sensors, OnBoardClock clock)
    : IioValueDriver(sensors, IioSensorKind::AmbientTemperature, std::move(clock))
{
}

// A vanished device is let go and looked up again; a value that cannot be read leaves the last one.
bool OnBoardTempDriver::ReadSensor()
{
    if (!mLink.IsPresent() || !mLink.Acquire()) {
        return false;
    }
    if (!mLink.IsDevicePresent()) {
        mLink.Release();
        return false;
    }
    double value = 0.0;
    if (mLink.Read(IioChannel::Temperature, value) != IioReadResult::Ok) {
        return false;
    }
    mLastSample = value;
    return true;
}
