#include "drivers/onboard/OnBoardAccelerometerDriver.h"

#include <QDebug>

OnBoardAccelerometerDriver::OnBoardAccelerometerDriver(IIioSensors* sensors, OnBoardClock clock)
    : mLink(sensors, IioSensorKind::Accelerometer, std::move(clock))
{
}

// A vanished device is let go and looked up again at the next read. An axis that cannot be read
// keeps its previous value; the reading counts only when z was read.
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
            mAxisErrorLogged[i] = false;
        } else if (result == IioReadResult::Invalid && !mAxisErrorLogged[i]) {
            mAxisErrorLogged[i] = true;
            qWarning().noquote() << kErrors[i];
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
