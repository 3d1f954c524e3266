/*
 * Finds one kind of sensor through the IIioSensors layer, holds its device name between Acquire
 * and Release, and works out how many samples a stream owes. StartStream sets the first slot to
 * the current clock time, and TakeDue then moves that slot forward as the clock passes it.
 */
#include "drivers/onboard/IioSensorLink.h"

#include <QElapsedTimer>

#include <cmath>
#include <memory>
#include <utility>

namespace {
constexpr int kMaxSamplesPerRead = 64;
} // namespace

IioSensorLink::IioSensorLink(IIioSensors* sensors, IioSensorKind kind, OnBoardClock clock)
    : mSensors(sensors), mKind(kind), mClock(std::move(clock))
{
    if (!mClock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        mClock = [timer] { return static_cast<double>(timer->nsecsElapsed()) / 1e6; };
    }
    // Whether the computer has the sensor is decided once; it is held only while used.
    mPresent = mSensors != nullptr && !mSensors->FindDevice(mKind).isEmpty();
}

bool IioSensorLink::Acquire()
{
    if (!mAcquired && mSensors != nullptr) {
        mDevice = mSensors->FindDevice(mKind);
        mAcquired = !mDevice.isEmpty();
    }
    return mAcquired;
}

void IioSensorLink::Release()
{
    mDevice.clear();
    mAcquired = false;
}

bool IioSensorLink::IsDevicePresent()
{
    return mAcquired && mSensors->IsDevicePresent(mDevice);
}

IioReadResult IioSensorLink::Read(IioChannel channel, double& value)
{
    if (!mAcquired) {
        return IioReadResult::Missing;
    }
    return mSensors->ReadChannel(mDevice, channel, value);
}

bool IioSensorLink::StartStream(double samplePeriod)
{
    // The negated comparison also turns away NaN, which a plain test for zero or less would let
    // through.
    if (!mPresent || !Acquire() || !(samplePeriod > 0.0) || !std::isfinite(samplePeriod)) {
        return false;
    }
    mNextSampleTime = mClock();
    mSamplePeriod = samplePeriod;
    mSampling = true;
    return true;
}

void IioSensorLink::StopStream()
{
    mSampling = false;
    mSamplePeriod = 1.0;
}

int IioSensorLink::TakeDue()
{
    if (!mSampling) {
        return 1;
    }
    const double now = mClock();
    int due = 0;
    // With a period of 0.1 s, a call 250 ms after the start finds the slots at 0, 100 and 200 ms
    // and returns 3. The slot advances by whole periods, not to now, so late calls cause no drift.
    while (mNextSampleTime < now && due < kMaxSamplesPerRead) {
        ++due;
        mNextSampleTime += mSamplePeriod * 1000.0;
    }
    return due;
}
