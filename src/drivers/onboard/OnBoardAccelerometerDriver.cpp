#include "drivers/onboard/OnBoardAccelerometerDriver.h"

#include <cstdio>

OnBoardAccelerometerDriver::OnBoardAccelerometerDriver(IIioSensors* sensors, OnBoardClock clock)
    : mLink(sensors, IioSensorKind::Accelerometer, std::move(clock))
{
}

// A vanished device is let go and looked up again at the next read. An axis that cannot be read
// keeps its previous value; the reading counts only when z was read as a number.
bool OnBoardAccelerometerDriver::ReadSensor()
{
    if (!mLink.IsPresent() || !mLink.Acquire()) {
        return false;
    }
    if (!mLink.IsDevicePresent()) {
        mLink.Release();
        return false;
    }
    static const char* const kErrors[3] = {"ACCELERATION_X_G error!", "ACCELERATION_Y_G error!",
                                           "ACCELERATION_Z_G error!"};
    const IioChannel channels[3] = {IioChannel::AccelX, IioChannel::AccelY, IioChannel::AccelZ};
    double* axes[3] = {&mLastSample.x, &mLastSample.y, &mLastSample.z};
    IioReadResult result = IioReadResult::Missing;
    for (int i = 0; i < 3; ++i) {
        double value = 0.0;
        result = mLink.Read(channels[i], value);
        if (result == IioReadResult::Ok) {
            *axes[i] = value;
        } else if (result == IioReadResult::Invalid) {
            // On standard output at every read, not in the application log.
            std::printf("%s\n", kErrors[i]);
            std::fflush(stdout);
        }
    }
    return result == IioReadResult::Ok;
}

bool OnBoardAccelerometerDriver::ReadSamples(QVector<AccelerometerSample>& out)
{
    if (!ReadSensor()) {
        return false;
    }
    mLink.AppendDue(out, mLastSample);
    return true;
}
