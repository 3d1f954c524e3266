// The bridge's services for the request handlers, view models and workbook code: the engine's reset,
// polling, zeroing, the sensor lock, adapter and calibration records, the staging folder, the
// quick-start list's hardware questions and the sensor tool's device calls.
#include "bridge/KorvoLibShim.h"

#include "core/requests/RequestParams.h"
#include "core/settings/ApplicationPaths.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QDebug>
#include <QDir>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>

namespace {
// Shared by all callers and not owned: nothing here deletes the objects. The atomics protect only
// the pointer, not the object's lifetime, so null has to be set, and running calls finished,
// before a registered object is destroyed.
std::atomic<IFirmwareHoldFlag*> gFirmwareHoldFlag{nullptr};
std::atomic<IFirmwareUpgradeDevices*> gFirmwareDevices{nullptr};
std::atomic<IAccessorySettings*> gAccessorySettings{nullptr};

// The listed sensors, copied: what the operations call on them may raise events that change the list.
QList<Halyx::ISensor*> ListedSensors(const QList<KLSSensorEntry*>& entries)
{
    // Null sensors are left out, so ZeroAllSensors can call each one without a test. Only the list
    // is copied; the sensors remain the engine's objects.
    QList<Halyx::ISensor*> sensors;
    for (const KLSSensorEntry* entry : entries) {
        if (entry->sensor != nullptr) {
            sensors.append(entry->sensor);
        }
    }
    return sensors;
}

// A sensor without an interface matches no type, so callers need no test of their own.
bool IsOnInterfaceType(const Halyx::ISensor& sensor, int32_t interfaceType)
{
    const Halyx::IInterface* interface = sensor.GetInterface();
    return interface != nullptr && interface->GetType() == interfaceType;
}
} // namespace

void KorvoLibShim::SetFirmwareHoldFlag(IFirmwareHoldFlag* holdFlag)
{
    gFirmwareHoldFlag.store(holdFlag);
}

void KorvoLibShim::SetFirmwareDevices(IFirmwareUpgradeDevices* devices)
{
    gFirmwareDevices.store(devices);
}

// Gives null until SetFirmwareDevices has been called, and again after it is called with null.
IFirmwareUpgradeDevices* KorvoLibShim::FirmwareDevices()
{
    return gFirmwareDevices.load();
}

void KorvoLibShim::SetAccessorySettings(IAccessorySettings* settings)
{
    gAccessorySettings.store(settings);
}

IAccessorySettings* KorvoLibShim::AccessorySettings()
{
    return gAccessorySettings.load();
}

void KorvoLibShim::HoldFirmwareUpdates(bool hold)
{
    // The pointer is loaded once, so the test and the call use the same object even if the flag is
    // replaced in between. With no flag registered, the request is dropped and not remembered.
    if (IFirmwareHoldFlag* holdFlag = gFirmwareHoldFlag.load()) {
        holdFlag->SetHoldFlag(hold);
    }
}

void KorvoLibShim::StartPolling()
{
    // A second start would restart the timers, and requests coming faster than the connection poll
    // would keep it from ever running.
    if (mRoot != nullptr && !mRoot->IsPolling()) {
        mRoot->StartPolling();
    }
}

// Returns the bridge to its state before a workbook: the signal generator is detached and reset
// before the engine, the firmware hold set by OnWorkbookInitialized is released, and the workbook
// flag and synced sensors are cleared.
void KorvoLibShim::ResetSubsystem()
{
    {
        // The inner block ends this lock before the accessory settings are cleared, so
        // ClearSettings does not run under it.
        QMutexLocker locker(&mMutex);
        // The model's lock is taken under mMutex: no handler of an output event may take mMutex.
        mSignalGeneratorOutput->Detach();
        mSignalGeneratorOutput->Reset();
        mDigitalChannelCount = 0;
        HoldFirmwareUpdates(false);
        // Its reset event reaches the bridge's handler while mMutex is held.
        if (mRoot != nullptr) {
            mRoot->Reset();
        }
    }
    mWorkbookInitialized = false;
    mSyncedSensorEuids.clear();
    if (IAccessorySettings* settings = gAccessorySettings.load()) {
        settings->ClearSettings();
    }
    qDebug() << "KorvoLibShim::ResetSubsystem";
}

// Sampling is stopped before firmware updates are held and the page is told about zeroing. The
// flag is set last, after these steps, and ResetSubsystem undoes both the hold and the flag.
void KorvoLibShim::OnWorkbookInitialized()
{
    if (mRoot != nullptr) {
        mRoot->StopSampling(false, false);
    }
    HoldFirmwareUpdates(true);
    RaiseSensorsAreZeroable();
    mWorkbookInitialized = true;
}

void KorvoLibShim::SetSensorsLocked(bool locked)
{
    mSensorsLocked = locked;
}

// The request form of the call above. It answers true for locking and unlocking alike, since the
// answer confirms the request and not the lock's state.
void KorvoLibShim::SetSensorsLocked(const JsonValue& params, JsonValue& result)
{
    SetSensorsLocked(RequestParams::Bool(params, "enabled"));
    result = true;
}

// Passing false withdraws an earlier cancel request. The lock makes the change wait for whoever
// holds mHarvestMutex.
void KorvoLibShim::CancelLoggedDataImport(bool cancel)
{
    QMutexLocker locker(&mHarvestMutex);
    mHarvestCancelRequested.store(cancel);
}

// One connected, turned-on sensor that supports zeroing is enough for "isZeroable:1"; with none,
// or an empty list, the page gets "isZeroable:0".
void KorvoLibShim::RaiseSensorsAreZeroable()
{
    const bool zeroable = std::any_of(mSensors.cbegin(), mSensors.cend(), [](const KLSSensorEntry* entry) {
        const Halyx::ISensor* sensor = entry->sensor;
        return sensor != nullptr && sensor->SupportsZeroOnStart() && sensor->IsConnected() &&
               sensor->IsTurnedOn();
    });
    // Skipped while no view-model handler exists.
    RaisePageEvent(QStringLiteral("SensorsAreZeroable"),
                   QStringLiteral("isZeroable:%1").arg(zeroable ? 1 : 0));
}

// True means at least one sensor was zeroed, not all of them: if two support zeroing and one
// fails, the answer is still true. False also covers the case where no sensor supports zeroing.
bool KorvoLibShim::ZeroAllSensors()
{
    bool zeroed = false;
    for (Halyx::ISensor* sensor : ListedSensors(mSensors)) {
        // Every one is zeroed, whatever the others answered.
        if (sensor->SupportsZeroOnStart() && sensor->Zero()) {
            zeroed = true;
        }
    }
    return zeroed;
}

// Setting enabled takes the adapter off the list of GetSensorsAwaitingDatasheet, with no
// adapterConfiguration stored. An entry that already has a configuration is not found by
// FindSensorByEuid and gives false.
bool KorvoLibShim::DismissAdapterSensor(const QUuid& sensorEuid)
{
    KLSSensorEntry* entry = FindSensorByEuid(sensorEuid);
    if (entry == nullptr) {
        return false;
    }
    QMutexLocker lists(&mListsMutex);
    // Only this write is under mListsMutex; the lookup above runs before the lock is taken.
    entry->enabled = true;
    return true;
}

bool KorvoLibShim::MarkCalibrationRecommended(const QUuid& sensorEuid)
{
    // Asks the engine and not mSensors, so the sensor need not be in the bridge's list.
    const Halyx::ISensor* sensor = mRoot != nullptr ? mRoot->FindSensorByUuid(sensorEuid) : nullptr;
    const Halyx::IInterface* interface = sensor != nullptr ? sensor->GetInterface() : nullptr;
    // Without an interface there is no name to keep the record under.
    if (interface == nullptr) {
        return false;
    }
    // The index operator creates the list for a device's first record. Marking the same sensor
    // twice stores its id twice, which changes nothing for FindPairableSensor, as it only asks
    // whether the id is present.
    mCalibrationRecommended[CalibrationRecordKey(*interface)].append(sensor->GetSensorID());
    return true;
}

void KorvoLibShim::SetExperimentStagingPath(const QString& folder)
{
    // A relative folder would resolve against wherever the process happens to run.
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        qDebug() << "KorvoLibShim: staging folder refused, not an absolute path:" << folder;
        return;
    }
    ::SetExperimentStagingPath(QDir(QDir::cleanPath(folder)));
    CreateStagingSubfolders();
}

// Asks the engine's interface list, so an interface counts even without a sensor or a connection.
// HasSensorOnInterfaceType needs a listed sensor on it.
bool KorvoLibShim::HasInterfaceOfType(int32_t interfaceType) const
{
    if (mRoot == nullptr) {
        return false;
    }
    // Kept in a local so that both iterators below belong to the same vector.
    const QVector<Halyx::IInterface*> interfaces = mRoot->GetInterfaces();
    return std::any_of(interfaces.cbegin(), interfaces.cend(),
                       [interfaceType](const Halyx::IInterface* interface) {
                           return interface != nullptr && interface->GetType() == interfaceType;
                       });
}

// Whether the sensor is turned on does not matter here, in contrast to HasSensorWithId.
bool KorvoLibShim::HasSensorOnInterfaceType(int32_t interfaceType) const
{
    return std::any_of(mSensors.cbegin(), mSensors.cend(), [interfaceType](const KLSSensorEntry* entry) {
        return entry->sensor != nullptr && IsOnInterfaceType(*entry->sensor, interfaceType);
    });
}

// The sensor has to be turned on and have an interface even when kAnyInterfaceType is passed; that
// value only drops the comparison of types.
bool KorvoLibShim::HasSensorWithId(int32_t sensorId, int32_t interfaceType) const
{
    return std::any_of(mSensors.cbegin(), mSensors.cend(), [=](const KLSSensorEntry* entry) {
        const Halyx::ISensor* sensor = entry->sensor;
        if (sensor == nullptr || sensor->GetSensorID() != sensorId || !sensor->IsTurnedOn() ||
            sensor->GetInterface() == nullptr) {
            return false;
        }
        return interfaceType == kAnyInterfaceType || IsOnInterfaceType(*sensor, interfaceType);
    });
}

// The type and the measurement have to be found on the same sensor: a match of the type on one and
// of the id on another gives false.
bool KorvoLibShim::HasMeasurementOnInterfaceType(int32_t interfaceType, int32_t measurementId) const
{
    return std::any_of(mSensors.cbegin(), mSensors.cend(), [=](const KLSSensorEntry* entry) {
        const Halyx::ISensor* sensor = entry->sensor;
        if (sensor == nullptr || !IsOnInterfaceType(*sensor, interfaceType)) {
            return false;
        }
        const QList<Halyx::IMeasurement*> measurements = sensor->GetMeasurements(false);
        return std::any_of(measurements.cbegin(), measurements.cend(),
                           [=](const Halyx::IMeasurement* measurement) {
                               return measurement != nullptr && measurement->GetID() == measurementId;
                           });
    });
}

// The tool calls below start here and turn a null answer into false, so their callers cannot tell
// an unknown sensor from a request the interface turned down.
Halyx::IInterface* KorvoLibShim::FindToolInterface(const QUuid& sensorEuid) const
{
    const KLSSensorEntry* entry = FindSensorByEuid(sensorEuid);
    return entry != nullptr && entry->sensor != nullptr ? entry->sensor->GetInterface() : nullptr;
}

bool KorvoLibShim::ConfirmToolProfileStep(const QUuid& sensorEuid)
{
    Halyx::IInterface* interface = FindToolInterface(sensorEuid);
    return interface != nullptr && interface->ContinueMeltTempProfile();
}

// Switching off uses the same stop call as SetToolCooldownRunning, so there is no separate stop
// for calibration and cooldown.
bool KorvoLibShim::SetToolCalibrationRunning(const QUuid& sensorEuid, bool on)
{
    Halyx::IInterface* interface = FindToolInterface(sensorEuid);
    if (interface == nullptr) {
        return false;
    }
    return on ? interface->StartMeltTempCalibration() : interface->StopMeltTempOperation();
}

bool KorvoLibShim::SetToolCooldownRunning(const QUuid& sensorEuid, bool on)
{
    Halyx::IInterface* interface = FindToolInterface(sensorEuid);
    if (interface == nullptr) {
        return false;
    }
    return on ? interface->StartMeltTempCooldown() : interface->StopMeltTempOperation();
}

// Adds the closing ";" if it is absent: "10;20" is sent as "10;20;", while "10;20;" goes out
// unchanged. An empty profile stays empty and does not become a lone ";".
bool KorvoLibShim::SetToolProfile(const QUuid& sensorEuid, const QString& profile)
{
    Halyx::IInterface* interface = FindToolInterface(sensorEuid);
    if (interface == nullptr) {
        return false;
    }
    // The device reads each step up to its ";", the last one included.
    const bool terminated = profile.isEmpty() || profile.endsWith(QLatin1Char(';'));
    return interface->SetMeltTempProfile(terminated ? profile : profile + QLatin1Char(';'));
}

// Translates the mode into a pair of values. With 40 and 90, mode 0 sends 0 and 0, mode 1 sends 40
// and 40 and ignores the second value, and any other mode sends 40 and 90.
bool KorvoLibShim::SetToolOutputLevels(const QUuid& sensorEuid, int32_t mode, double first, double second)
{
    Halyx::IInterface* interface = FindToolInterface(sensorEuid);
    if (interface == nullptr) {
        return false;
    }
    // The device tells a ramp from a held level by the two values alone.
    switch (mode) {
    case 0:
        return interface->SetCounterSettings(0.0, 0.0);
    case 1:
        return interface->SetCounterSettings(first, first);
    default:
        return interface->SetCounterSettings(first, second);
    }
}
