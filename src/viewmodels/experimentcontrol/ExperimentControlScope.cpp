// Scope mode of the experiment-control panel: while scopes or FFT views exist every active sensor runs
// at the fastest rate it and the scope allow, the computer's own sensors rest, and the data timer
// follows no sensor stream.
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include "data/api/IDataTimer.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDebug>

#include <cmath>

namespace {

// On-board sensors of this id keep sampling in scope mode.
constexpr int32_t kScopeUsableOnboardSensorId = 2014;
constexpr int32_t kPlainTriggerMode = 1;

// Tells which sensors scope mode leaves enabled: those outside group 22, and the one exempt id
// within it.
bool ScopeLeavesUsable(const Halyx::ISensor& sensor)
{
    return !sensor.IsInGroup22() || sensor.GetSensorID() == kScopeUsableOnboardSensorId;
}

QString ScopeRateLogText(const SamplingRate& rate)
{
    return rate.ToHertz().ToText();
}

} // namespace

// The state must be cached before anything else happens, because the steps after it overwrite
// rates and switch sensors off. LeaveScopeMode opens that cached state again.
void ExperimentControlViewModel::EnterScopeMode()
{
    CacheExperimentState();
    qDebug().noquote() << "ExperimentControlViewModel::OnViewModelCreated First scope created, switched to "
                          "scope mode.";
    AdjustSampleRatesForScope();
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        for (Halyx::ISensor* sensor : root->GetSensors()) {
            if (sensor != nullptr && !ScopeLeavesUsable(*sensor)) {
                sensor->SetEnabled(false);
            }
        }
    }
    SetDataTimerScopeMode(true);
    RaiseScopeModeEvent(QStringLiteral("EnteredScopeMode"), true);
}

// Undoes EnterScopeMode: sensors are enabled first, then the cached state is opened, and the timer
// and trigger are reset after that.
void ExperimentControlViewModel::LeaveScopeMode()
{
    // Passing false includes the sensors that EnterScopeMode switched off.
    ReenableSensors(false);
    // Forgetting the ids lets the next scope session raise each sensor's rate again, since
    // AdjustSampleRateForScope does so only once per id.
    mScopeAdjustedSensors.clear();
    qDebug().noquote() << "ExperimentControlViewModel::OnViewModelDeleted Last scope destroyed, restoring "
                          "cached state";
    mScopeRecordingCount = 0;
    if (ZExperimentControl* control = ZExperimentControl::GetInstance()) {
        control->Open(CachedState());
    }
    SetDataTimerScopeMode(false);
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (Halyx::IFrameMode* trigger = root != nullptr ? root->GetTriggerState() : nullptr) {
        // The trigger is put into fixed plain settings, not into those it had before scope mode.
        trigger->SetTriggerMode(kPlainTriggerMode);
        trigger->SetFastMonitor(false);
        trigger->SetTriggerMeasurement(nullptr);
        trigger->SetPostTriggerTime(0.0);
    }
    RaiseScopeModeEvent(QStringLiteral("QuitScopeMode"), false);
}

// Does nothing when the repository, its run control or the timer is missing.
void ExperimentControlViewModel::SetDataTimerScopeMode(bool active)
{
    ZDataRepository* repository = ZDataRepository::GetInstance();
    ZData::IRepositoryRunControl* runs = repository != nullptr ? repository->GetRunControl() : nullptr;
    if (ZData::IDataTimer* timer = runs != nullptr ? runs->GetDataTimer() : nullptr) {
        timer->SetHardwareIndependent(active);
    }
}

void ExperimentControlViewModel::RaiseScopeModeEvent(const QString& eventName, bool enabled)
{
    // The text is built with null ids and a rate of 20 Hz on entering and leaving alike; only the
    // flag differs.
    const QString options =
        BuildScopeSamplingOptionsText(enabled, QUuid(), QUuid(), SamplingRate(20.0, UnitCode::Hertz));
    RaiseViewModelEvent(eventName,
                        QStringLiteral("%1: %2").arg(QStringLiteral("ScopeSamplingOptions"), options));
}

// Applies AdjustSampleRateForScope to the connected, active sensors. Fast monitoring is on for the
// whole loop.
void ExperimentControlViewModel::AdjustSampleRatesForScope()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return;
    }
    // Listed by id first: adjusting one sensor raises events that may take another away.
    QVector<QUuid> active;
    for (Halyx::ISensor* sensor : root->GetConnectedSensors()) {
        if (sensor != nullptr && sensor->IsActive()) {
            active.append(sensor->GetEUID());
        }
    }
    // With fast monitoring on, the interfaces accept the sensors' burst periods.
    Halyx::IFrameMode* trigger = root->GetTriggerState();
    // Only what was switched on here is switched off again, so fast monitoring that was already on
    // stays on.
    const bool raiseFastMonitor = trigger != nullptr && !trigger->IsFastMonitor();
    if (raiseFastMonitor) {
        trigger->SetFastMonitor(true);
    }
    for (const QUuid& euid : active) {
        AdjustSampleRateForScope(euid);
    }
    if (raiseFastMonitor) {
        trigger->SetFastMonitor(false);
    }
}

// Picks a rate for one sensor and writes it to both the settings entry and the sensor. The rate is
// raised at most once per sensor until LeaveScopeMode clears the set; other calls write the
// sensor's current period back. The id is looked up anew because the sensor may have gone since it
// was listed.
void ExperimentControlViewModel::AdjustSampleRateForScope(const QUuid& sensorEuid)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::ISensor* sensor = root != nullptr ? root->FindSensorByUuid(sensorEuid) : nullptr;
    if (sensor == nullptr) {
        qDebug().noquote() << "ExperimentControlViewModel::AdjustSampleRateForScope : no sensor"
                           << sensorEuid.toString() << "any more, skipped";
        return;
    }
    SamplingRate rate(sensor->GetSamplePeriod(true), UnitCode::Seconds);
    if (ViewModelHandler::IsLoadInProgress()) {
        // While a load is in progress the sensor keeps its period, and marking it here stops later
        // calls from raising it.
        mScopeAdjustedSensors.insert(sensorEuid);
    } else if (mScopeRecordingCount == 0 && !mScopeAdjustedSensors.contains(sensorEuid)) {
        mScopeAdjustedSensors.insert(sensorEuid);
        qDebug().noquote() << "ExperimentControlViewModel::AdjustSampleRateForScope : " +
                                  ScopeRateLogText(rate);
        const SamplingRate fastest(sensor->GetMinimumPeriod(true, true), UnitCode::Seconds);
        const double fastestSeconds = fastest.GetValue().GetRealOrNaN();
        const double scopeSeconds = mScopeMaxSampleRate.ToSeconds().GetValue().GetRealOrNaN();
        // A period of 0 or none at all gives the sensor no limit of its own.
        if (IsUsableSamplingRate(fastest) && std::isfinite(scopeSeconds) && fastestSeconds > scopeSeconds) {
            // The longer period wins. With a sensor limit of 0.001 s and a scope limit of 0.0001 s
            // the sensor runs at 0.001 s; with a scope limit of 0.01 s it runs at 0.01 s.
            rate = fastest;
        } else {
            rate = mScopeMaxSampleRate;
        }
    }
    qDebug().noquote() << "ExperimentControlViewModel::AdjustSampleRateForScope : " + ScopeRateLogText(rate);
    // A sensor that does not sample keeps its own period rather than getting 0.
    if (!IsUsableSamplingRate(rate)) {
        return;
    }
    // Changes only the unit the settings will show. The sensor itself gets seconds, converted back
    // below.
    rate.ConvertTo(PickRateDisplayUnit(rate));
    if (ZExperimentSettings* settings = ActiveSettings()) {
        if (ZSensorSettings* sensorSettings = settings->GetSensorSettings().value(sensorEuid)) {
            sensorSettings->SetSamplingRate(rate);
        }
        settings->SetActiveSensorByUid(sensorEuid, false);
    }
    // Done even without settings or an entry, so the hardware follows the scope in any case.
    sensor->SetSamplePeriod(rate.ToSeconds().GetValue().GetRealOrNaN());
}

// Enables sensors and clears the disabled flag of their measurements. With onlyScopeUsable true,
// the sensors that scope mode rests are passed over; with false, all are enabled.
void ExperimentControlViewModel::ReenableSensors(bool onlyScopeUsable)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return;
    }
    for (Halyx::ISensor* sensor : root->GetSensors()) {
        if (sensor == nullptr || (onlyScopeUsable && !ScopeLeavesUsable(*sensor))) {
            continue;
        }
        sensor->SetEnabled(true);
        for (Halyx::IMeasurement* measurement : sensor->GetMeasurements(false)) {
            measurement->SetDisabled(false);
        }
    }
}
