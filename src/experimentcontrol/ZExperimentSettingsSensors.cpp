/*
 * Keeps the sensor side of the experiment settings in step with the hardware: it creates, parks
 * and brings back settings per sensor as sensors come and go, and decides whether one shared rate
 * or one active sensor governs sampling. Sensor events first update mSensorSettings and mParked,
 * then choose the target and active sensor, and raise a settings change. SetActiveSensorSettings
 * is the central switch: it pairs a null mActiveSensor with the common rate in mCommonRate.
 * Settings join mSensorSettings through JoinSensorSettings and must pass LeaveSensorSettings
 * before they are parked or cleared.
 */
#include "core/constants/ProcessConstants.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "experimentcontrol/ExperimentControlState.h"
#include "experimentcontrol/SensorPeriodRange.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"

#include <QDebug>

#include <cmath>
#include <limits>

namespace {

// A null database counts as "not in the group", so the sensor is then handled like an ordinary
// one. The add, remove and restore handlers return early for group 30, without raising a change.
bool InGroup30(const Halyx::ISensor* sensor)
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    return database != nullptr && database->IsSensorInGroup(sensor->GetSensorID(), 30);
}

Halyx::IHalyx* Root()
{
    return Halyx::GetHalyx();
}

// Gives null for a null uid as well as for no root, so callers can pass mTargetSensor while no
// target is chosen and test just the result.
Halyx::ISensor* FindSensor(const QUuid& uid)
{
    Halyx::IHalyx* root = Root();
    return root != nullptr && !uid.isNull() ? root->FindSensorByUuid(uid) : nullptr;
}

// Takes a pointer to a list getter so that the root is checked before the call; no root counts as
// 0 sensors, which the remove and restore handlers treat like nothing being connected.
int CountOf(Halyx::SensorList (Halyx::IHalyx::*list)() const)
{
    Halyx::IHalyx* root = Root();
    return root != nullptr ? (root->*list)().size() : 0;
}

Halyx::SensorList OnSensors()
{
    Halyx::IHalyx* root = Root();
    return root != nullptr ? root->GetConnectedEnabledSensors() : Halyx::SensorList();
}

// Asks about the settings that are active in the control, which need not be the object calling
// this. Without active settings the answer is false.
bool ActiveSettingsMonitorFastHere()
{
    const ZExperimentSettings* active = ZExperimentControl::GetInstance()->GetActiveSettings();
    return active != nullptr && active->GetRecordingMode() == ZExperimentSettings::FastMonitor;
}

bool IsAutoSelect()
{
    return ZExperimentControl::GetInstance()->IsAutoSelectSensor();
}

// The sensor's default period, or the default rate for a period the sensor cannot mean.
SamplingRate DefaultRateOf(const Halyx::ISensor& sensor)
{
    const double period = sensor.GetDefaultSamplePeriod();
    if (!std::isfinite(period) || period <= 0.0) {
        return GetDefaultSamplingRate();
    }
    SamplingRate rate(period, UnitCode::Seconds);
    // A period of 1 s is turned into 1 Hz, the same interval in another unit; 0.5 s stays 0.5 s
    // and is not rewritten as 2 Hz.
    return ZExperimentSettings::AreRatesEqual(rate, SamplingRate(1.0, UnitCode::Seconds))
               ? SamplingRate(1.0, UnitCode::Hertz)
               : rate;
}

} // namespace

// Attaches this object to settings that enter mSensorSettings, so that their changes are passed on
// as changes of the experiment. LeaveSensorSettings undoes it by removing the same two delegates.
void ZExperimentSettings::JoinSensorSettings(ZSensorSettings* settings)
{
    // A sensor settings that joins may have been fitted for another state of the active page.
    const bool burst = ActiveSettingsMonitorFastHere();
    if (!settings->IsFitFor(burst)) {
        settings->UpdateAvailableRates(burst);
    }
    settings->SettingsChanged.AddHandler(MakeDelegate(this, &ZExperimentSettings::OnSensorSettingsChanged));
    settings->RateChanged.AddHandler(MakeDelegate(this, &ZExperimentSettings::OnSensorSettingsRateChanged));
}

void ZExperimentSettings::LeaveSensorSettings(ZSensorSettings* settings)
{
    settings->SettingsChanged.RemoveHandler(
        MakeDelegate(this, &ZExperimentSettings::OnSensorSettingsChanged));
    settings->RateChanged.RemoveHandler(
        MakeDelegate(this, &ZExperimentSettings::OnSensorSettingsRateChanged));
}

void ZExperimentSettings::ClearSensorSettings()
{
    // Handlers come off while the pointers can still be reached through the collection. mRateGroup
    // is emptied along with it because its entries are keyed by the same uids.
    for (ZSensorSettings* settings : mSensorSettings) {
        LeaveSensorSettings(settings);
    }
    mRateGroup.clear();
    mSensorSettings.Clear();
}

ZSensorSettings* ZExperimentSettings::GetActiveSensorSettings() const
{
    // A uid without settings in the map gives null just like no active sensor, so callers must
    // test the result even when mActiveSensor is set.
    return mActiveSensor.isNull() ? nullptr : mSensorSettings.value(mActiveSensor, nullptr);
}

Halyx::ISensor* ZExperimentSettings::GetActiveSensor() const
{
    const ZSensorSettings* settings = GetActiveSensorSettings();
    return settings != nullptr ? settings->GetSensor() : nullptr;
}

// A null uid clears the target. Another uid is taken only if its sensor is found and turned on;
// otherwise the earlier target stays and the caller gets no sign of it.
void ZExperimentSettings::SetTargetSensor(const QUuid& uid)
{
    if (!uid.isNull()) {
        const Halyx::ISensor* sensor = FindSensor(uid);
        if (sensor == nullptr || !sensor->IsTurnedOn()) {
            return;
        }
        qDebug().noquote() << "ZExperimentSettings::SetTargetSensor :" << sensor->GetName();
    }
    mTargetSensor = uid;
}

// With auto-select and a single enabled sensor the answer is no, even if settings of a second,
// disabled sensor are still in the map. Otherwise it takes mode 0, 2 or 4, at least one allowed
// common rate and at least two sensor settings.
bool ZExperimentSettings::CanUseCommonRate() const
{
    if (IsAutoSelect() && OnSensors().size() == 1) {
        return false;
    }
    const int mode = ExperimentControlState::Mode();
    return (mode == 0 || mode == 2 || mode == 4) && !mAllowedCommonRates.isEmpty() &&
           mSensorSettings.size() > 1;
}

void ZExperimentSettings::SetUseCommonRate(bool on)
{
    // Switching off is accepted whenever it is a change; switching on must also pass
    // CanUseCommonRate().
    if (on == mUseCommonRate || (on && !CanUseCommonRate())) {
        return;
    }
    mUseCommonRate = on;
    // Both directions drop the target and the active sensor, so after switching off no sensor is
    // active until a caller picks one, as OnSensorAvailabilityChanged does. No rate is assigned
    // here.
    mTargetSensor = QUuid();
    mActiveSensor = QUuid();
    RaiseCommonRateChanged();
}

void ZExperimentSettings::SetActiveSensorSettings(ZSensorSettings* settings, bool apply)
{
    if (settings != nullptr) {
        const QUuid uid = settings->GetSensor() != nullptr ? settings->GetSensor()->GetEUID() : QUuid();
        // Settings that are already active, or whose uid is not in the map, change nothing and
        // raise nothing. A caller that needs the event for them must clear the active sensor
        // first.
        if (uid == mActiveSensor || !mSensorSettings.contains(uid)) {
            return;
        }
        mActiveSensor = uid;
        mUseCommonRate = false;
        if (apply) {
            // With apply set, the sensors leave the common rate from the same starting point: if
            // mCommonRate is 10 Hz, each one is asked for 10 Hz and can then be changed on its
            // own.
            for (ZSensorSettings* each : mSensorSettings) {
                each->SetSamplingRate(SamplingRate(mCommonRate));
            }
        }
    } else {
        SamplingRate shared;
        // A rate that all sensors already share becomes the common one; otherwise the active
        // sensor is handed to UpdateCommonRate. This must come before mActiveSensor is cleared
        // below, since GetActiveSensorSettings looks the settings up by that uid.
        if (apply && AllSensorsShareOneRate(shared)) {
            mCommonRate = shared;
        } else if (ZSensorSettings* active = GetActiveSensorSettings()) {
            UpdateCommonRate(ActiveSensorGivenUp, active->GetSensor());
        }
        mActiveSensor = QUuid();
        mUseCommonRate = true;
        // The common rate goes to each sensor whether or not apply is set; in this branch apply
        // only affects how mCommonRate is chosen.
        for (ZSensorSettings* each : mSensorSettings) {
            each->ApplySamplingRate(mCommonRate, false);
        }
    }
    SettingsArgs args(mId);
    ActiveSensorChanged.Raise(*this, args);
}

void ZExperimentSettings::SetActiveSensorByUid(const QUuid& uid, bool apply)
{
    // An unknown uid is ignored. Passing it on as null settings would switch to the common rate
    // instead.
    if (!uid.isNull() && !mSensorSettings.contains(uid)) {
        return;
    }
    SetActiveSensorSettings(uid.isNull() ? nullptr : mSensorSettings.value(uid), apply);
}

// Parked settings are tried first, so a returning sensor gets its former ones back, and only a
// plain sampled sensor gets new ones. The number of connected sensors then decides: a sole sensor
// that is turned on becomes active, while among several the newcomer is fitted to the rate already
// in use.
void ZExperimentSettings::OnSensorAdded(Halyx::ISensor* sensor)
{
    if (sensor == nullptr || InGroup30(sensor)) {
        return;
    }
    const QUuid uid = sensor->GetEUID();
    // Taken before the steps below can change the mode, so that the test for a new active sensor
    // sees the mode at arrival.
    const bool wasCommon = mUseCommonRate;
    ZSensorSettings* settings = mParked.take(uid);
    if (settings != nullptr) {
        settings->RebindSensor(sensor);
        JoinSensorSettings(settings);
    } else if (!sensor->IsPlainSampledSensor()) {
        RaiseSettingsChanged();
        return;
    } else {
        settings = new ZSensorSettings(static_cast<int32_t>(mId), sensor);
        settings->SetOwner(this);
        JoinSensorSettings(settings);
    }
    // Linked before the insert, so the new settings are not linked to themselves.
    for (ZSensorSettings* existing : mSensorSettings) {
        existing->LinkSensorSettings(settings);
    }
    // A second arrival of one uid replaces its settings.
    mRateGroup.remove(uid);
    delete mSensorSettings.value(uid, nullptr);
    mSensorSettings.insert(uid, settings);
    UpdateCommonRate(SensorAdded, sensor);

    Halyx::IHalyx* root = Root();
    if (root != nullptr && !root->GetSensors().isEmpty()) {
        const int connected = root->GetConnectedSensors().size();
        if (connected == 1) {
            mCommonRate = DefaultRateOf(*sensor);
            mUseCommonRate = false;
            SetTargetSensor(uid);
            // Copied from mTargetSensor and not from uid, so a sensor that SetTargetSensor turned
            // down does not become active by this step.
            mActiveSensor = mTargetSensor;
        } else if (connected > 1) {
            if (!wasCommon && sensor->IsFirstSensorOnInterface()) {
                SetTargetSensor(uid);
                mActiveSensor = mTargetSensor;
            }
            SensorPeriodRange range;
            const bool ranged = SensorPeriodRange::Read(*sensor, true, range);
            SamplingRate reference;
            // The rate to follow comes from the active sensor, else from the common rate if that
            // may be used, else from the first settings, which are made active on the way.
            if (const ZSensorSettings* active = GetActiveSensorSettings()) {
                reference = active->GetSamplingRate();
            } else if (CanUseCommonRate()) {
                reference = mCommonRate;
            } else {
                SetActiveSensorByUid(mSensorSettings.firstKey(), false);
                const ZSensorSettings* first = mSensorSettings.first();
                reference = first->GetSamplingRate();
            }
            // Periods are compared, so larger means slower: with a reference of 100 Hz (0.01 s)
            // and a fastest period of 0.02 s, the newcomer gets 0.02 s. Without a readable range
            // the reference is used as it is.
            if (ranged && range.fastest > PeriodOf(reference)) {
                reference = SamplingRate(range.fastest, UnitCode::Seconds);
            }
            settings->ApplySamplingRate(reference, false);
        }
    } else {
        mActiveSensor = QUuid();
        mTargetSensor = QUuid();
    }
    RaiseSettingsChanged();
}

// The settings are parked, not deleted, so they are still there when the sensor comes back. What
// stays connected decides the mode: no sensor, a single one that is off, or several with fewer
// than two enabled lead to the common rate; a single one that is on, or two enabled ones and more,
// lead to an active sensor.
void ZExperimentSettings::OnSensorRemoved(Halyx::ISensor* sensor)
{
    if (sensor == nullptr || InGroup30(sensor)) {
        return;
    }
    const QUuid uid = sensor->GetEUID();
    if (mSensorSettings.contains(uid)) {
        ZSensorSettings* settings = mSensorSettings.take(uid);
        mRateGroup.remove(uid);
        LeaveSensorSettings(settings);
        // One uid has at most one parked settings object. An older one is deleted first because
        // the insert would overwrite the pointer to it; deleting null does nothing.
        delete mParked.value(uid, nullptr);
        mParked.insert(uid, settings);
        settings->UnlinkAll();
        UpdateCommonRate(SensorRemovedOrBack, sensor);
        for (ZSensorSettings* each : mSensorSettings) {
            each->UpdateAvailableRates();
        }
        const int n = CountOf(&Halyx::IHalyx::GetConnectedSensors);
        if (n == 0) {
            mUseCommonRate = true;
            SetActiveSensorByUid(QUuid(), true);
        } else if (n == 1) {
            mUseCommonRate = false;
            if (!mSensorSettings.isEmpty()) {
                const QUuid last = mSensorSettings.lastKey();
                const Halyx::ISensor* remaining = FindSensor(last);
                if (remaining == nullptr || !remaining->IsTurnedOn()) {
                    SetActiveSensorByUid(QUuid(), true);
                    mTargetSensor = QUuid();
                } else {
                    SetActiveSensorByUid(last, false);
                    mTargetSensor = last;
                }
            }
        } else if (OnSensors().size() < 2) {
            mUseCommonRate = true;
            SetActiveSensorByUid(QUuid(), true);
        } else {
            mUseCommonRate = false;
            if (!mSensorSettings.isEmpty()) {
                const QUuid last = mSensorSettings.lastKey();
                SetActiveSensorByUid(last, false);
                mTargetSensor = last;
            }
        }
    }
    RaiseSettingsChanged();
}

// Brings back parked settings and makes no new ones: for a uid that is not parked it only raises a
// change. With two or more connected sensors the count test below leaves the active sensor and the
// mode alone.
void ZExperimentSettings::OnSensorRestored(Halyx::ISensor* sensor)
{
    if (sensor == nullptr || InGroup30(sensor)) {
        return;
    }
    const QUuid uid = sensor->GetEUID();
    if (mParked.contains(uid)) {
        ZSensorSettings* settings = mParked.take(uid);
        if (settings != nullptr) {
            settings->RebindSensor(sensor);
            JoinSensorSettings(settings);
        }
        mRateGroup.remove(uid);
        delete mSensorSettings.value(uid, nullptr);
        mSensorSettings.insert(uid, settings);
        const int n = CountOf(&Halyx::IHalyx::GetConnectedSensors);
        if (n == 0) {
            mUseCommonRate = true;
            SetActiveSensorByUid(QUuid(), false);
        } else if (n == 1) {
            mUseCommonRate = false;
            if (!mSensorSettings.isEmpty()) {
                SetActiveSensorByUid(mSensorSettings.lastKey(), false);
            }
        }
        UpdateCommonRate(SensorRemovedOrBack, sensor);
        for (ZSensorSettings* each : mSensorSettings) {
            each->UpdateAvailableRates();
        }
    }
    RaiseSettingsChanged();
}

// Settings are neither created nor parked here; only the target, the active sensor and the rates
// move. The target may be gone or off by now, so it is looked up first and targetOn steers both
// branches.
void ZExperimentSettings::OnSensorAvailabilityChanged(Halyx::ISensor* sensor, bool available)
{
    if (sensor == nullptr) {
        return;
    }
    Halyx::ISensor* target = FindSensor(mTargetSensor);
    const bool targetOn = target != nullptr && target->IsTurnedOn();
    if (available) {
        if (targetOn) {
            if (target->GetLinkedSensors().contains(sensor)) {
                SensorPeriodRange range;
                ZSensorSettings* active = GetActiveSensorSettings();
                if (active != nullptr &&
                    SensorPeriodRange::Read(*target, ActiveSettingsMonitorFastHere(), range)) {
                    // The active rate is moved to the nearer limit of the target's range: with
                    // 0.01 s to 10 s, a period of 0.002 s becomes 0.01 s, 60 s becomes 10 s and 1
                    // s stays.
                    const double r = PeriodOf(active->GetSamplingRate());
                    if (r < range.fastest) {
                        active->SetSamplingRate(SamplingRate(range.fastest, UnitCode::Seconds));
                    } else if (r > range.SlowestOrLimit()) {
                        active->SetSamplingRate(SamplingRate(range.SlowestOrLimit(), UnitCode::Seconds));
                    }
                }
            }
        } else if (sensor->IsPlainSampledSensor()) {
            mTargetSensor = sensor->GetEUID();
        }
    } else if (mActiveSensor.isNull() || !targetOn) {
        const Halyx::SensorList on = OnSensors();
        // A single enabled sensor under auto-select is left to the last step of this method, which
        // also ends the common rate for it.
        if (on.size() > 1 || (on.size() == 1 && !IsAutoSelect())) {
            mTargetSensor = on.last()->GetEUID();
            SetActiveSensorByUid(mTargetSensor, false);
        }
    }
    RaiseSettingsChanged();
    UpdateCommonRate(available ? SensorAvailable : SensorUnavailable, sensor);
    const Halyx::SensorList on = OnSensors();
    if (IsAutoSelect() && on.size() == 1) {
        SetUseCommonRate(false);
        if (on.first()->IsPlainSampledSensor()) {
            mTargetSensor = on.first()->GetEUID();
        }
        // For a sensor that is already active SetActiveSensorByUid would end without an event, so
        // the change is raised here. A null target takes the other path and brings back the common
        // rate.
        if (!mTargetSensor.isNull() && mSensorSettings.contains(mTargetSensor) &&
            mTargetSensor == mActiveSensor) {
            RaiseSettingsChanged();
        } else {
            SetActiveSensorByUid(mTargetSensor, false);
        }
    }
}

bool ZExperimentSettings::AddSensorByUid(const QUuid& uid)
{
    Halyx::ISensor* sensor = FindSensor(uid);
    if (uid.isNull() || mSensorSettings.contains(uid) || sensor == nullptr) {
        return false;
    }
    OnSensorAdded(sensor);
    // OnSensorAdded may already have made this sensor active, and SetActiveSensorSettings ignores
    // active settings. Clearing first lets the second call take effect and raise its event. If no
    // settings were made, the second call gets null and the common rate stays.
    SetActiveSensorSettings(nullptr, false);
    SetActiveSensorSettings(mSensorSettings.value(uid, nullptr), false);
    return true;
}

bool ZExperimentSettings::RemoveSensorByUid(const QUuid& uid)
{
    Halyx::ISensor* sensor = FindSensor(uid);
    if (uid.isNull() || !mSensorSettings.contains(uid) || sensor == nullptr) {
        return false;
    }
    OnSensorRemoved(sensor);
    return true;
}

bool ZExperimentSettings::KeepOnlySensor(const QUuid& uid)
{
    // Every other sensor's settings are parked, the last one's included.
    const QList<QUuid> uids = mSensorSettings.keys();
    // Loops over a copy of the keys because take() changes the map on the way. A uid that is not
    // in the map matches nothing, so then all settings are parked.
    for (int i = uids.size() - 1; i >= 0; --i) {
        if (uids[i] == uid) {
            continue;
        }
        ZSensorSettings* settings = mSensorSettings.take(uids[i]);
        mRateGroup.remove(uids[i]);
        LeaveSensorSettings(settings);
        delete mParked.value(uids[i], nullptr);
        mParked.insert(uids[i], settings);
        settings->UnlinkAll();
    }
    mUseCommonRate = true;
    SetActiveSensorByUid(QUuid(), true);
    RaiseSettingsChanged();
    return true;
}

// Acts only once no interface is left, by going over to the common rate; sensor settings are not
// parked here.
void ZExperimentSettings::OnInterfaceRemoved()
{
    Halyx::IHalyx* root = Root();
    if (root == nullptr || root->GetInterfaces().isEmpty()) {
        SetActiveSensorByUid(QUuid(), true);
    }
}

void ZExperimentSettings::OnSensorSettingsChanged(ZSensorSettings&,
                                                  ExperimentControls::ZExperimentSensorSettingsEventArgs&)
{
    RaiseSettingsChanged();
}

void ZExperimentSettings::OnSensorSettingsRateChanged(ZExperimentControl&,
                                                      Conditions::ZSensorSamplingRateEventArgs& incoming)
{
    RaiseSettingsChanged();
    // The event is sent on through the control with the same sensor and rates and with this object
    // added, so a listener can tell which settings it came from.
    Conditions::ZSensorSamplingRateEventArgs args(incoming.mSensor, incoming.mFirstRate, incoming.mSecondRate,
                                                  this);
    SensorSamplingRateChanged.Raise(*ZExperimentControl::GetInstance(), args);
}

void ZExperimentSettings::OnSensorRateRequest(ZExperimentControl&,
                                              Conditions::ZSensorSamplingRateEventArgs& args)
{
    const int mode = ExperimentControlState::Mode();
    // While these settings are the running ones in mode 1 or 2, the request is only marked as
    // deferred: no change is raised and mApplyToHardware stays as the sender set it.
    if ((mode == 1 || mode == 2) && ExperimentControlState::RunningSettings() == this) {
        args.mDeferred = true;
        return;
    }
    RaiseSettingsChanged();
    if (mode != 4) {
        args.mApplyToHardware = true;
    }
}

void ZExperimentSettings::OnSensorRateLimitsChanged(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    if (sensor == nullptr || !sensor->IsPlainSampledSensor()) {
        return;
    }
    SensorPeriodRange range;
    ZSensorSettings* settings = mSensorSettings.value(sensor->GetEUID(), nullptr);
    if (settings != nullptr && SensorPeriodRange::Read(*sensor, true, range)) {
        // With a new fastest period of 0.01 s, a period of 0.05 s stays and only the list of rates
        // is renewed, while 0.005 s is too fast and becomes 0.01 s. A NaN period fails the
        // comparison and is replaced as well.
        if (PeriodOf(settings->GetSamplingRate()) >= range.fastest) {
            settings->UpdateAvailableRates();
        } else {
            settings->SetSamplingRate(SamplingRate(range.fastest, UnitCode::Seconds));
        }
    }
    RaiseSettingsChanged();
}

void ZExperimentSettings::OnSensorPeriodChanged(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (!IsActiveSettings() || args.mSensor == nullptr) {
        return;
    }
    if (ZSensorSettings* settings = mSensorSettings.value(args.mSensor->GetEUID(), nullptr)) {
        SamplingRate rate(args.mSensor->GetSamplePeriod(true), UnitCode::Seconds);
        // The period arrives in seconds but the settings keep their own unit: 0.1 s becomes 10 Hz
        // if the current rate is in hertz.
        rate.ConvertTo(settings->GetSamplingRate().GetUnitType());
        settings->SetSamplingRate(rate);
    }
    RaiseSettingsChanged();
}
