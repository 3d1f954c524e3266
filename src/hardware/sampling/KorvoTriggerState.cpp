/*
 * Stores the trigger settings and, when the root is sampling, stops and restarts the run so that
 * they take effect. The single setters store first and restart afterwards, while the calls that
 * also touch sensor periods stop the run, make the change and start it again. mRestarting is up
 * during the stop and the start, so code called from either can tell this pause from an ordinary
 * end of the run.
 */
#include "hardware/sampling/KorvoTriggerState.h"

#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"
#include "hardware/sensors/KorvoMeasurement.h"

void KorvoTriggerState::RestartSampling()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    // Without a root, or with an idle one, the stored settings simply wait for the next start.
    if (root == nullptr || !root->IsSampling()) {
        return;
    }
    mRestarting = true;
    root->StopSampling(false, false);
    root->StartSampling(false);
    mRestarting = false;
}

namespace {

// Only a measurement of ours carries the values a trigger is tested on.
Halyx::IMeasurement* OwnMeasurementOrNull(Halyx::IMeasurement* measurement)
{
    // dynamic_cast gives null for a null pointer as well, so passing null clears the trigger
    // measurement.
    return dynamic_cast<KorvoMeasurement*>(measurement) != nullptr ? measurement : nullptr;
}

} // namespace

bool KorvoTriggerState::SetTriggerMeasurement(Halyx::IMeasurement* measurement)
{
    mTriggerMeasurement = OwnMeasurementOrNull(measurement);
    RestartSampling();
    return true;
}

bool KorvoTriggerState::SetSingleShot(bool singleShot)
{
    mSingleShot = singleShot;
    RestartSampling();
    return true;
}

bool KorvoTriggerState::SetTriggerMode(int32_t mode)
{
    // The new value is not compared with the old one, so setting the same mode again also restarts
    // a running root.
    mTriggerMode = mode;
    RestartSampling();
    return true;
}

bool KorvoTriggerState::SetTriggerOption(int32_t option)
{
    mTriggerOption = option;
    RestartSampling();
    return true;
}

bool KorvoTriggerState::SetTriggerLevel(double level)
{
    mTriggerLevel = level;
    RestartSampling();
    return true;
}

bool KorvoTriggerState::SetPreTriggerTime(double seconds)
{
    mPreTriggerTime = seconds;
    RestartSampling();
    return true;
}

bool KorvoTriggerState::SetPostTriggerTime(double seconds)
{
    mPostTriggerTime = seconds;
    RestartSampling();
    return true;
}

bool KorvoTriggerState::SetFrameTimes(double preSeconds, double postSeconds)
{
    mPreTriggerTime = preSeconds;
    mPostTriggerTime = postSeconds;
    RestartSampling();
    return true;
}

// Stores without a restart, so that the caller decides when the run stops and six settings cost
// one restart instead of six.
void KorvoTriggerState::StoreTrigger(int32_t mode, Halyx::IMeasurement* measurement, bool singleShot,
                                     double level, double preSeconds, double postSeconds)
{
    mTriggerMode = mode;
    mTriggerMeasurement = OwnMeasurementOrNull(measurement);
    mSingleShot = singleShot;
    mTriggerLevel = level;
    mPreTriggerTime = preSeconds;
    mPostTriggerTime = postSeconds;
}

bool KorvoTriggerState::ConfigureTrigger(int32_t mode, Halyx::IMeasurement* measurement, bool singleShot,
                                         double level, double preSeconds, double postSeconds)
{
    StoreTrigger(mode, measurement, singleShot, level, preSeconds, postSeconds);
    RestartSampling();
    return true;
}

void KorvoTriggerState::ApplyPeriods(const QVector<Halyx::ISensor*>& sensors, double period)
{
    for (Halyx::ISensor* sensor : sensors) {
        if (sensor != nullptr) {
            sensor->SetSamplePeriod(period);
        }
    }
}

void KorvoTriggerState::ChangeWithRunStopped(const std::function<void()>& change)
{
    // The flag goes up even when nothing samples, and it covers the change itself as well.
    mRestarting = true;
    Halyx::IHalyx* root = Halyx::GetHalyx();
    // Remembered before the stop, so that a root that was idle is not started by a mere change of
    // settings.
    const bool wasSampling = root != nullptr && root->IsSampling();
    if (wasSampling) {
        root->StopSampling(false, false);
    }
    change();
    if (wasSampling) {
        root->StartSampling(false);
    }
    mRestarting = false;
}

bool KorvoTriggerState::ConfigureTriggerAndPeriods(int32_t mode, Halyx::IMeasurement* measurement,
                                                   bool singleShot, double level, double preSeconds,
                                                   double postSeconds,
                                                   const QVector<Halyx::ISensor*>& sensors, double period)
{
    ChangeWithRunStopped([&] {
        StoreTrigger(mode, measurement, singleShot, level, preSeconds, postSeconds);
        ApplyPeriods(sensors, period);
    });
    return false;
}

bool KorvoTriggerState::SetSensorPeriods(const QVector<Halyx::ISensor*>& sensors, double period)
{
    ChangeWithRunStopped([&] { ApplyPeriods(sensors, period); });
    return true;
}

void KorvoTriggerState::Reset()
{
    // The assignment overwrites every field, mRestarting included, so the trigger time has to be
    // carried across it by hand.
    const double triggerTime = mTriggerTime;
    *this = KorvoTriggerState();
    mTriggerTime = triggerTime;
}
