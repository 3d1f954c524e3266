#pragma once

#include "hardware/api/IFrameMode.h"

#include <QVector>

#include <cstdint>
#include <functional>

namespace Halyx {
class ISensor;
}

// The root's trigger and frame-mode state. The sample pipeline sets the fired flags; StartSampling
// clears them and Reset returns every field but the trigger time to its constructed value. A change
// of the trigger settings while the root samples stops and starts the run once, so that the
// interfaces arm the new trigger.
class KorvoTriggerState : public Halyx::IFrameMode
{
public:
    Halyx::IMeasurement* GetTriggerMeasurement() const override { return mTriggerMeasurement; }
    bool SetTriggerMeasurement(Halyx::IMeasurement* measurement) override;
    bool IsFrameMode() const override { return mFrameMode; }
    void SetFrameMode(bool frameMode) { mFrameMode = frameMode; }
    bool IsSingleShot() const { return mSingleShot; }
    bool SetSingleShot(bool singleShot) override;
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
    bool SetTriggerMode(int32_t mode) override;
    double GetTriggerLevel() const { return mTriggerLevel; }
    bool SetTriggerLevel(double level) override;
    double GetPreTriggerTime() const { return mPreTriggerTime; }
    bool SetPreTriggerTime(double seconds) override;
    double GetPostTriggerTime() const { return mPostTriggerTime; }
    bool SetPostTriggerTime(double seconds) override;
    bool SetFrameTimes(double preSeconds, double postSeconds) override;
    // All six trigger settings with one restart.
    bool ConfigureTrigger(int32_t mode, Halyx::IMeasurement* measurement, bool singleShot, double level,
                          double preSeconds, double postSeconds);
    // The trigger settings and the sensors' period with the run stopped around both; always false.
    bool ConfigureTriggerAndPeriods(int32_t mode, Halyx::IMeasurement* measurement, bool singleShot,
                                    double level, double preSeconds, double postSeconds,
                                    const QVector<Halyx::ISensor*>& sensors, double period);
    bool SetSensorPeriods(const QVector<Halyx::ISensor*>& sensors, double period) override;
    int32_t GetTriggerOption() const { return mTriggerOption; }
    bool SetTriggerOption(int32_t option) override;
    // Stops and starts the root's run when it samples; nothing otherwise.
    void RestartSampling();
    // An interface armed its hardware trigger, so the sample buffers do not look for one.
    bool IsHardwareTriggerArmed() const { return mHardwareTriggerArmed; }
    void SetHardwareTriggerArmed(bool armed) { mHardwareTriggerArmed = armed; }
    void SetHardwareTriggerEnabled(bool enabled) override { mHardwareTriggerEnabled = enabled; }
    bool IsHardwareTriggerEnabled() const override { return mHardwareTriggerEnabled; }

    // Fast-monitor (burst) mode: sensors use their burst minimum periods.
    bool IsFastMonitor() const override { return mFastMonitor; }
    void SetFastMonitor(bool on) override { mFastMonitor = on; }

    void ClearRunFlags()
    {
        mTriggered = false;
        mPostTriggerPhase = false;
    }
    void Reset();

private:
    void StoreTrigger(int32_t mode, Halyx::IMeasurement* measurement, bool singleShot, double level,
                      double preSeconds, double postSeconds);
    // Every listed sensor gets the period, in list order.
    void ApplyPeriods(const QVector<Halyx::ISensor*>& sensors, double period);
    // Stops the root's run when it samples, makes the change, and starts the run again.
    void ChangeWithRunStopped(const std::function<void()>& change);

    Halyx::IMeasurement* mTriggerMeasurement = nullptr; // not owned; null without a trigger
    bool mFrameMode = false;
    bool mSingleShot = false;
    bool mEventsSuppressed = false;
    bool mTriggered = false;
    bool mPostTriggerPhase = false;
    bool mRestarting = false;
    bool mHardwareTriggerArmed = false;
    bool mHardwareTriggerEnabled = false;
    bool mFastMonitor = false;
    int32_t mTriggerMode = 0;
    int32_t mTriggerOption = 0;
    double mTriggerLevel = 0.0;
    double mPreTriggerTime = 0.0;
    double mPostTriggerTime = 0.0;
    double mTriggerTime = 0.0;
};
