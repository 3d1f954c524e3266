#include "drivers/onboard/OnBoardTempDriver.h"

OnBoardTempDriver::OnBoardTempDriver(IIioSensors* sensors, OnBoardClock clock)
    : mLink(sensors, IioSensorKind::AmbientTemperature, std::move(clock))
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

bool OnBoardTempDriver::IsReady()
{
    return ReadSensor();
}

bool OnBoardTempDriver::ReadSamples(QVector<double>& out)
{
    if (!ReadSensor()) {
        return false;
    }
    mLink.AppendDue(out, mLastSample);
    return true;
}
