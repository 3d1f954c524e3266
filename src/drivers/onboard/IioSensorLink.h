#pragma once

#include "platform/sensors/IIioSensors.h"

#include <QString>
#include <QVector>

#include <functional>

// Milliseconds of a monotonic clock.
using OnBoardClock = std::function<double()>;

// What the on-board drivers share: the sensor looked up once at construction (present), held only
// while used (acquired), and a sample-and-hold stream at the requested period on the driver's clock.
class IioSensorLink
{
public:
    // A null layer is a computer without on-board sensors; a null clock is the steady clock.
    IioSensorLink(IIioSensors* sensors, IioSensorKind kind, OnBoardClock clock);

    bool IsPresent() const { return mPresent; }
    bool IsAcquired() const { return mAcquired; }
    // Looks the sensor up when not held; false when it is not there.
    bool Acquire();
    void Release();
    // The held device is still there.
    bool IsDevicePresent();
    IioReadResult Read(IioChannel channel, double& value);

    // Starts the stream once the sensor is held; false without it or for a period in seconds that is
    // not a positive number.
    bool StartStream(double samplePeriod);
    void StopStream();
    bool IsSampling() const { return mSampling; }
    double GetSamplePeriod() const { return mSamplePeriod; }
    // Appends the newest reading once when not sampling; while sampling once per period slot that
    // has passed, at most 64 a call, a backlog left for later calls.
    template <class Sample> void AppendDue(QVector<Sample>& out, const Sample& newest)
    {
        for (int due = TakeDue(); due > 0; --due) {
            out.append(newest);
        }
    }

private:
    int TakeDue();

    IIioSensors* mSensors; // not owned; outlives the driver
    IioSensorKind mKind;
    OnBoardClock mClock;
    QString mDevice;              // the held device while acquired
    double mNextSampleTime = 0.0; // ms on mClock
    double mSamplePeriod = 1.0;   // s
    bool mPresent = false;
    bool mAcquired = false;
    bool mSampling = false;
};
