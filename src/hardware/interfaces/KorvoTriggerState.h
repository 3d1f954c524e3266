#pragma once

#include "hardware/api/IFrameMode.h"

#include <cstdint>

// The root's trigger and frame-mode state. The sample pipeline sets the fired flags; StartSampling
// clears them and Reset returns every field but the trigger time to its constructed value.
class KorvoTriggerState : public Halyx::IFrameMode
{
public:
    Halyx::IMeasurement* GetTriggerMeasurement() const override { return mTriggerMeasurement; }
    void SetTriggerMeasurement(Halyx::IMeasurement* measurement) { mTriggerMeasurement = measurement; }
    bool IsFrameMode() const override { return mFrameMode; }
    void SetFrameMode(bool frameMode) { mFrameMode = frameMode; }
    bool IsSingleShot() const { return mSingleShot; }
    void SetSingleShot(bool singleShot) { mSingleShot = singleShot; }
    bool AreEventsSuppressed() const { return mEventsSuppressed; }
    void SetEventsSuppressed(bool suppressed) { mEventsSuppressed = suppressed; }
    // Set by the sample pipeline when the trigger condition is met.
    bool IsTriggered() const { return mTriggered; }
    void SetTriggered(bool triggered) { mTriggered = triggered; }
    // The sample poll has handled the trigger and waits for the capture to complete.
    bool IsPostTriggerPhase() const { return mPostTriggerPhase; }
    void SetPostTriggerPhase(bool handled) { mPostTriggerPhase = handled; }
    bool IsRestarting() const { return mRestarting; }
    void SetRestarting(bool restarting) { mRestarting = restarting; }
    double GetTriggerTime() const { return mTriggerTime; }
    void SetTriggerTime(double seconds) { mTriggerTime = seconds; }
    // 2 rising, 3 falling; any other mode fires at the first eligible sample.
    int32_t GetTriggerMode() const { return mTriggerMode; }
    void SetTriggerMode(int32_t mode) { mTriggerMode = mode; }
    double GetTriggerLevel() const { return mTriggerLevel; }
    void SetTriggerLevel(double level) { mTriggerLevel = level; }
    double GetPreTriggerTime() const { return mPreTriggerTime; }
    void SetPreTriggerTime(double seconds) { mPreTriggerTime = seconds; }
    double GetPostTriggerTime() const { return mPostTriggerTime; }
    void SetPostTriggerTime(double seconds) { mPostTriggerTime = seconds; }
    // An interface armed its hardware trigger, so the sample buffers do not look for one.
    bool IsHardwareTriggerArmed() const { return mHardwareTriggerArmed; }
    void SetHardwareTriggerArmed(bool armed) { mHardwareTriggerArmed = armed; }

    // Fast-monitor (burst) mode: sensors use their burst minimum periods.
    bool IsFastMonitor() const { return mFastMonitor; }
    void SetFastMonitor(bool on) { mFastMonitor = on; }

    void ClearRunFlags()
    {
        mTriggered = false;
        mPostTriggerPhase = false;
    }
    void Reset()
    {
        const double triggerTime = mTriggerTime;
        *this = KorvoTriggerState();
        mTriggerTime = triggerTime;
    }

private:
    Halyx::IMeasurement* mTriggerMeasurement = nullptr; // not owned; null without a trigger
    bool mFrameMode = false;
    bool mSingleShot = false;
    bool mEventsSuppressed = false;
    bool mTriggered = false;
    bool mPostTriggerPhase = false;
    bool mRestarting = false;
    bool mHardwareTriggerArmed = false;
    bool mFastMonitor = false;
    int32_t mTriggerMode = 0;
    double mTriggerLevel = 0.0;
    double mPreTriggerTime = 0.0;
    double mPostTriggerTime = 0.0;
    double mTriggerTime = 0.0;
};
