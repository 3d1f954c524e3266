#pragma once

#include <QStringList>

#include <atomic>
#include <cstdint>

// The step program of the melt-temperature apparatus and where it stands. The interface feeds the
// steps to the device one at a time while sampling; the device's completion event arrives on the
// transport thread, hence the atomic.
struct MeltTempProfile
{
    QStringList mSteps;
    int32_t mStepIndex = -1;
    bool mReady = false;
    std::atomic<int32_t> mPendingDeviceEvent{0};
    uint32_t mHoldUntil = 0;
    bool mCalibrating = false;
    bool mCoolingDown = false;
};
