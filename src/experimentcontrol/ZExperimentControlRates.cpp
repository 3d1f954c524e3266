// Sampling rates set on the hardware directly, announced around each change, and the sensor checks that
// decide whether sampling may start.
#include "experimentcontrol/ZExperimentControl.h"

#include "data/api/ISensorMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZSamplingRateEventArgs.h"
#include "hardware/api/ICustomTimer.h"
#include "hardware/api/IDigitalInterface.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QDebug>

#include <cfloat>
#include <cmath>

using namespace ExperimentControls;

namespace {

// Set while one sensor's rate is being changed: a change asked for from inside its events is refused.
int32_t gRateChangeGuard = 0;

// Holds the counter up for the length of a scope, so every return, early ones included, releases
// it. It cannot be copied because the copy's destructor would lower the counter a second time.
class RateChangeGuard
{
public:
    RateChangeGuard() { ++gRateChangeGuard; }
    ~RateChangeGuard() { --gRateChangeGuard; }
    RateChangeGuard(const RateChangeGuard&) = delete;
    RateChangeGuard& operator=(const RateChangeGuard&) = delete;
};

// Start value for finding the smallest period: any real period lies below it. It is also what
// callers get when no sensor has a usable one.
SamplingRate SlowestPossibleRate()
{
    return SamplingRate(DBL_MAX, UnitCode::Seconds);
}

SamplingRate FastestPossibleRate()
{
    return SamplingRate(DBL_MAX, UnitCode::Hertz);
}

// Fills the place in the SamplingRateChanging arguments where SamplingRateChanged carries the
// fastest rate in use, which is not known before the change.
SamplingRate UndefinedRate()
{
    return SamplingRate(0.0, UnitType(-1));
}

SamplingRate RateOfPeriod(double seconds)
{
    return SamplingRate(seconds, UnitCode::Seconds);
}

// Rates may come in hertz or seconds, so they are compared as periods only: 20 Hz becomes 0.05. A
// smaller number therefore means a faster rate.
double SecondsOf(const SamplingRate& rate)
{
    return rate.ToSeconds().GetValue().GetRealOrNaN();
}

// Turns away NaN, infinity, zero and negative periods. DBL_MAX is finite, so SlowestPossibleRate
// passes.
bool IsUsablePeriod(double seconds)
{
    return std::isfinite(seconds) && seconds > 0.0;
}

// The period the sensor runs at, when it is one; a sensor reporting none is logged and left out.
bool CurrentPeriodOf(const Halyx::ISensor& sensor, double& seconds)
{
    seconds = sensor.GetSamplePeriod(true);
    if (IsUsablePeriod(seconds)) {
        return true;
    }
    qWarning().noquote() << QStringLiteral("ExperimentControl: sensor %1 reports the period %2; left out")
                                .arg(sensor.GetName())
                                .arg(seconds);
    return false;
}

// The fastest period in use among the sensors, the slowest possible rate when none has one.
SamplingRate FastestPeriodInUse(const Halyx::SensorList& sensors)
{
    SamplingRate fastest = SlowestPossibleRate();
    for (const Halyx::ISensor* sensor : sensors) {
        double period = 0.0;
        // Sensors at 0.5, 0.1 and 2.0 seconds give 0.1. Null entries and sensors without a usable
        // period do not take part.
        if (sensor != nullptr && CurrentPeriodOf(*sensor, period) && SecondsOf(fastest) > period) {
            fastest = RateOfPeriod(period);
        }
    }
    return fastest;
}

Halyx::SensorList ConnectedSensors()
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr ? root->GetConnectedSensors() : Halyx::SensorList();
}

bool IsAttachedAndOn(const Halyx::ISensor* sensor)
{
    return sensor != nullptr && sensor->IsConnected() && sensor->IsActive();
}

} // namespace

// The order is fixed: refuse nested calls, check mode and values, let handlers cancel, set the
// sensor, then announce the result. With apply false the sensor is left alone, but both events are
// still raised and the requested rate is announced as adopted.
int32_t ZExperimentControl::ApplySensorSamplingRate(Halyx::ISensor* sensor, const SamplingRate& rate,
                                                    bool apply, void* context)
{
    // Tested before the guard is created, as the guard would otherwise make every call refuse
    // itself.
    if (gRateChangeGuard != 0) {
        return kEcNotSupported;
    }
    const RateChangeGuard guard;
    if (mMode == kModeWaiting || mMode == kModeRecording || mMode == kModePlayback) {
        return kEcIgnored;
    }
    if (sensor == nullptr || !IsUsablePeriod(SecondsOf(rate))) {
        ReportError(kEcInvalidParameterValue, __FILE__, __LINE__);
        return kEcInvalidParameterValue;
    }
    const QUuid sensorId = sensor->GetEUID();
    ZSamplingRateEventArgs changing(sensorId, UndefinedRate(), rate, context);
    SamplingRateChanging.Raise(*this, changing);
    if (changing.mCancel) {
        return kEcIgnored;
    }
    SamplingRate adopted = rate;
    if (apply) {
        sensor->SetSamplePeriod(SecondsOf(adopted));
        // The sensor may settle on another period than the one asked for, so the value is read
        // back and announced instead of the request.
        adopted = RateOfPeriod(sensor->GetSamplePeriod(true));
    }
    // Worked out after the sensor was set, so the new period already counts.
    const SamplingRate fastestInUse = FastestPeriodInUse(ConnectedSensors());
    // Noted before the event, so a handler calling GetLastAppliedRate gets this change and not the
    // one before.
    mRateChangeSensorId = sensorId;
    mLastAppliedRate = RateOfPeriod(sensor->GetSamplePeriod(true));
    ZSamplingRateEventArgs changed(sensorId, fastestInUse, adopted, context);
    SamplingRateChanged.Raise(*this, changed);
    return kEcOk;
}

// Each sensor goes through ApplySensorSamplingRate and so raises its own pair of events, which
// handlers can cancel one by one. The result is kEcOk even if some or all sensors kept their rate.
int32_t ZExperimentControl::SetCommonSamplingRate(const SamplingRate& rate, bool apply)
{
    if (mMode == kModeWaiting || mMode == kModeRecording || mMode == kModePlayback) {
        return kEcIgnored;
    }
    const SamplingRate period = rate.ToSeconds();
    if (!IsUsablePeriod(SecondsOf(period))) {
        ReportError(kEcInvalidParameterValue, __FILE__, __LINE__);
        return kEcInvalidParameterValue;
    }
    // A sensor that refuses keeps its rate; the others still change.
    for (Halyx::ISensor* sensor : ConnectedSensors()) {
        // A null entry comes back with an error code, so the sensor is used below only when it
        // exists.
        if (ApplySensorSamplingRate(sensor, period, apply, nullptr) == kEcOk) {
            mRateChangeSensorId = sensor->GetEUID();
            mLastAppliedRate = RateOfPeriod(sensor->GetSamplePeriod(true));
        }
    }
    // A null id marks a common change: GetLastAppliedRate then returns the stored rate, that of
    // the last sensor that changed, instead of asking one sensor.
    mRateChangeSensorId = QUuid();
    return kEcOk;
}

namespace {

// Follows the data source to its measurement and on to the sensor; a gap anywhere along the way
// gives null.
Halyx::ISensor* SensorOfDataSource(const QUuid& dataSourceId)
{
    const ZDataRepository* repository = ZDataRepository::GetInstance();
    ZData::ISensorMeasurement* source =
        repository != nullptr ? repository->GetSensorMeasurement(dataSourceId) : nullptr;
    Halyx::IMeasurement* measurement = source != nullptr ? source->GetHardwareMeasurement() : nullptr;
    return measurement != nullptr ? measurement->GetSensor() : nullptr;
}

} // namespace

int32_t ZExperimentControl::SetSensorSamplingRate(const QUuid& dataSourceId, const SamplingRate& rate,
                                                  bool apply)
{
    if (mMode != kModeIdle && mMode != kModeMonitoring) {
        return kEcNotSupported;
    }
    Halyx::ISensor* sensor = SensorOfDataSource(dataSourceId);
    if (sensor == nullptr) {
        return kEcNotSupported;
    }
    // Every refusal is reported as kEcHardwareError, including a change cancelled by a handler or
    // asked for from inside another change.
    return ApplySensorSamplingRate(sensor, rate, apply, nullptr) == kEcOk ? kEcOk : kEcHardwareError;
}

SamplingRate ZExperimentControl::GetSensorSamplingRate(const QUuid& dataSourceId) const
{
    const Halyx::ISensor* sensor = SensorOfDataSource(dataSourceId);
    // An unknown sensor gives DBL_MAX hertz, which callers have to tell apart from a real rate.
    return sensor != nullptr ? RateOfPeriod(sensor->GetSamplePeriod(true)) : FastestPossibleRate();
}

SamplingRate ZExperimentControl::GetCommonSamplingRate() const
{
    return FastestPeriodInUse(ConnectedSensors());
}

int32_t ZExperimentControl::GetLastAppliedRate(SamplingRate& rate) const
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    const Halyx::ISensor* sensor = root != nullptr && !mRateChangeSensorId.isNull()
                                       ? root->FindSensorByUuid(mRateChangeSensorId)
                                       : nullptr;
    // The sensor's present period is preferred, as it may have moved since. The stored rate serves
    // when the sensor is no longer found or the last change was a common one.
    rate = sensor != nullptr ? RateOfPeriod(sensor->GetSamplePeriod(true)) : mLastAppliedRate;
    return kEcOk;
}

// Sets the sensor without events, guard or mode check, unlike ApplySensorSamplingRate. On success
// rate holds what the sensor adopted, in the caller's unit: asked for 20 Hz, a sensor that settles
// on 0.1 seconds gives back 10 Hz. On failure rate is unchanged.
int32_t ZExperimentControl::SetSensorPeriod(Halyx::ISensor* sensor, SamplingRate& rate)
{
    if (sensor == nullptr || !IsUsablePeriod(SecondsOf(rate))) {
        ReportError(kEcInvalidParameterValue, __FILE__, __LINE__);
        return kEcInvalidParameterValue;
    }
    if (sensor->SetSamplePeriod(SecondsOf(rate)) != 0) {
        return kEcHardwareError;
    }
    SamplingRate adopted = RateOfPeriod(sensor->GetSamplePeriod(true));
    adopted.ConvertTo(rate.GetUnitType());
    rate = adopted;
    return kEcOk;
}

// Being connected is enough here: a sensor that is switched off counts too, while CheckSensors
// requires it to be active as well. Digital timing sensors alone do not suffice.
bool ZExperimentControl::HasUsableSensor() const
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return false;
    }
    for (const Halyx::ISensor* sensor : root->GetSensors()) {
        if (sensor != nullptr && sensor->IsConnected() && !sensor->IsDigitalTimingSensor()) {
            return true;
        }
    }
    for (const Halyx::ISensor* extra : root->GetEmptyListB()) {
        if (extra != nullptr && extra->IsConnected()) {
            return true;
        }
    }
    return false;
}

bool ZExperimentControl::CheckSensors(bool withoutExcluded, bool skipExtra, bool skipTimers) const
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return false;
    }
    const Halyx::SensorList sensors =
        withoutExcluded ? root->GetConnectedVisibleSensors() : root->GetConnectedSensors();
    // A sensor held back by its interface keeps the whole experiment from starting.
    for (const Halyx::ISensor* sensor : sensors) {
        if (sensor != nullptr && sensor->IsBlockedByInterface()) {
            return false;
        }
    }
    for (const Halyx::ISensor* sensor : sensors) {
        if (IsAttachedAndOn(sensor)) {
            return true;
        }
    }
    if (!skipExtra) {
        for (const Halyx::ISensor* extra : root->GetEmptyListB()) {
            if (IsAttachedAndOn(extra)) {
                return true;
            }
        }
    }
    if (skipTimers) {
        return false;
    }
    if (Halyx::IDigitalInterface* digital = root->GetDigitalInterface()) {
        // A timer counts through the sensor of its measurement, which has to be connected and
        // active like any other.
        for (const Halyx::ICustomTimer* timer : digital->GetCustomTimers()) {
            const Halyx::IMeasurement* measurement = timer != nullptr ? timer->GetMeasurement() : nullptr;
            if (measurement != nullptr && IsAttachedAndOn(measurement->GetSensor())) {
                return true;
            }
        }
    }
    return false;
}

QVector<SamplingRate> ZExperimentControl::GetAvailableSamplingRates(Halyx::ISensor* sensor, bool capAtOneHour,
                                                                    bool burstWhenFastMonitoring)
{
    QVector<SamplingRate> rates;
    if (sensor == nullptr) {
        return rates;
    }
    double slowest = sensor->GetMaximumPeriod();
    // The burst limit applies only if the caller asks for it and the active settings are in
    // FastMonitor mode; it affects the fastest period alone.
    const bool burst = burstWhenFastMonitoring &&
                       GetActiveSettings()->GetRecordingMode() == ZExperimentSettings::FastMonitor;
    const double fastest = sensor->GetMinimumPeriod(true, burst);
    // A range the sensor cannot have would offer rates it cannot take.
    if (!IsUsablePeriod(slowest) || !IsUsablePeriod(fastest) || fastest > slowest) {
        qWarning().noquote()
            << QStringLiteral("ExperimentControl: sensor %1 reports the period range %2 to %3; left out")
                   .arg(sensor->GetName())
                   .arg(fastest)
                   .arg(slowest);
        return rates;
    }
    // Applied after the range check, so a sensor whose fastest period is above 3600 seconds gets
    // an empty list without a warning. For a range of 0.01 to 7200, entries slower than 3600 drop
    // out.
    if (capAtOneHour && slowest > 3600.0) {
        slowest = 3600.0;
    }
    for (const SamplingRate& rate : ZExperimentSettings::GetStandardRatesTable()) {
        const double period = SecondsOf(rate);
        // Both limits belong to the range, so a rate exactly at the sensor's fastest or slowest
        // period is offered.
        if (period <= slowest && period >= fastest) {
            rates.append(rate);
        }
    }
    return rates;
}

int32_t ZExperimentControl::GetNextFasterCommonRate(SamplingRate& rate)
{
    return StepCommonRate(rate, &ZExperimentSettings::NextFasterListRate);
}

int32_t ZExperimentControl::GetNextSlowerCommonRate(SamplingRate& rate)
{
    return StepCommonRate(rate, &ZExperimentSettings::NextSlowerListRate);
}

// Shared by both directions, which differ only in the step function. The settings are looked up in
// the map directly, so a page without its own gets kEcItemDoesNotExist and no entry is created.
// kEcIgnored means that the step function found no rate to move to.
int32_t ZExperimentControl::StepCommonRate(SamplingRate& rate,
                                           bool (*step)(const QVector<SamplingRate>&, SamplingRate&))
{
    const ZExperimentSettings* active = mSettingsMap.value(mActiveSettingsId, nullptr);
    if (active == nullptr) {
        return kEcItemDoesNotExist;
    }
    const QVector<SamplingRate> allowed = active->GetAllowedCommonRates();
    return step(allowed, rate) ? kEcOk : kEcIgnored;
}
