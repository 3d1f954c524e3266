/*
 * Answers questions about the sensors, measurements, channels and outputs the hardware root knows,
 * and creates, claims and removes sensors and cart accessories. Most lookups walk lists built
 * afresh from mUnconnectedSensors, the sensors on mInterfaces and the digital interface's sensor,
 * and return the first match, so list order decides between equals. A new sensor passes from the
 * factory through KeepSpecialSensor into the unconnected list, from where ClaimUnconnectedSensor
 * can take it for a channel. The returned pointers stay owned by the root, its interfaces or its
 * lists unless a method hands them over.
 */
#include "hardware/KorvoHardware.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/interfaces/onboard/OnBoardSensorInterface.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoSensor.h"

#include <set>

namespace {

// Sensors that are not of the library answer as one whose flags follow its plain interface.
bool IsSamplingEnabled(const Halyx::ISensor* sensor)
{
    const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
    return korvo != nullptr ? korvo->IsActive() : sensor->IsTurnedOn();
}

bool IsListedForData(const Halyx::ISensor* sensor)
{
    const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
    return korvo != nullptr ? korvo->IsPlainSampledSensor() : !sensor->IsDigitalTimingSensor();
}

// A sensor that is not a KorvoSensor counts as not plugged in, so FindSensorOnChannels may still
// return it.
bool IsPluggedIn(const Halyx::ISensor* sensor)
{
    const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
    return korvo != nullptr && korvo->IsConnected();
}

QList<Halyx::IMeasurement*> VisibleMeasurements(const Halyx::ISensor* sensor)
{
    if (const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor)) {
        return korvo->GetVisibleMeasurements();
    }
    QList<Halyx::IMeasurement*> visible;
    for (Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
        if (measurement != nullptr && measurement->IsVisible()) {
            visible.append(measurement);
        }
    }
    return visible;
}

// The predicates dereference the sensor at once, so the list must hold no null. The collectors
// drop null entries of the interfaces, and AddUnconnectedSensor refuses null.
Halyx::SensorList Filtered(const Halyx::SensorList& sensors, bool (*keep)(const Halyx::ISensor*))
{
    Halyx::SensorList kept;
    for (Halyx::ISensor* sensor : sensors) {
        if (keep(sensor)) {
            kept.append(sensor);
        }
    }
    return kept;
}

// The decimal "ID" attribute of a saved element; 0 when absent or not a number.
int32_t ElementId(const QDomElement& element)
{
    bool ok = false;
    const int32_t id = element.attribute(QStringLiteral("ID")).toInt(&ok);
    return ok ? id : 0;
}

bool IsVisibleSensor(const Halyx::ISensor* sensor)
{
    return !sensor->IsDigitalTimingSensor();
}

bool IsVisibleWithData(const Halyx::ISensor* sensor)
{
    // For a sensor outside the library both tests ask the same question. For a KorvoSensor they
    // differ, and both must hold.
    return !sensor->IsDigitalTimingSensor() && IsListedForData(sensor);
}

// The sensor's id or the id of its pair partner.
bool IsOfPair(const Halyx::ISensor* sensor, int32_t id, int32_t paired)
{
    const int32_t own = sensor->GetSensorID();
    // A partner id of -1 means there is none; without that test a sensor whose own id is -1 would
    // count as a partner.
    return own == id || (paired != -1 && own == paired);
}

// The interface's channels, each once with its sensor, for the channel queries.
template <typename Match>
Halyx::ChannelList ChannelsWhere(const QVector<Halyx::IInterface*>& interfaces, Match match)
{
    // The result follows interface order and then channel order, which FindChannelOfOutput relies
    // on when it takes the first entry.
    Halyx::ChannelList found;
    for (const Halyx::IInterface* interface : interfaces) {
        for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
            if (channel != nullptr && match(*channel)) {
                found.append(channel);
            }
        }
    }
    return found;
}

} // namespace

// ---- Lists, lookups and plain values ----

QDateTime KorvoHardware::GetSamplingStartTime() const
{
    return mSamplingStartTime;
}

bool KorvoHardware::ClearMonitoredMeasurementId()
{
    // The null id stands for no monitored measurement.
    mMonitoredMeasurementId = QUuid();
    return true;
}

QUuid KorvoHardware::GetMonitoredMeasurementId() const
{
    return mMonitoredMeasurementId;
}

QVector<Halyx::IInterface*> KorvoHardware::GetInterfaces() const
{
    return mInterfaces;
}

bool KorvoHardware::GetInterfaceList(QVector<Halyx::IInterface*>& interfaces) const
{
    interfaces = mInterfaces;
    return true;
}

// Created on first request. Code that only wants to look, such as CollectSensors, tests
// mDigitalInterface itself, so that a query does not bring the interface into being.
Halyx::IDigitalInterface* KorvoHardware::GetDigitalInterface()
{
    if (mDigitalInterface == nullptr) {
        mDigitalInterface = new KorvoDigitalInterface;
    }
    return mDigitalInterface;
}

void KorvoHardware::ReleaseDigitalInterface()
{
    delete mDigitalInterface;
    // Cleared so that the next GetDigitalInterface builds a new one. Pointers handed out before
    // are dead from here on.
    mDigitalInterface = nullptr;
}

void KorvoHardware::CollectSensors(Halyx::SensorList& sensors) const
{
    // Replaces whatever the caller's list held. Unconnected sensors come first, then those on
    // interfaces, then the digital interface's sensor, and the searches by id prefer them in that
    // order.
    sensors = mUnconnectedSensors;
    Halyx::SensorList connected;
    CollectConnectedSensors(connected);
    sensors += connected;
    if (mDigitalInterface != nullptr && mDigitalInterface->GetSensor() != nullptr) {
        sensors.append(mDigitalInterface->GetSensor());
    }
}

void KorvoHardware::CollectConnectedSensors(Halyx::SensorList& sensors) const
{
    sensors.clear();
    for (const Halyx::IInterface* interface : mInterfaces) {
        for (Halyx::ISensor* sensor : interface->GetSensors()) {
            if (sensor != nullptr) {
                sensors.append(sensor);
            }
        }
    }
}

// Unlike GetSensors, this leaves out the digital interface's sensor; a caller that needs its
// measurements adds them, as StartSampling does.
void KorvoHardware::CollectVisibleMeasurements(QVector<Halyx::IMeasurement*>& measurements) const
{
    measurements.clear();
    Halyx::SensorList sensors = mUnconnectedSensors;
    Halyx::SensorList connected;
    CollectConnectedSensors(connected);
    sensors += connected;
    for (const Halyx::ISensor* sensor : sensors) {
        for (Halyx::IMeasurement* measurement : VisibleMeasurements(sensor)) {
            measurements.append(measurement);
        }
    }
}

Halyx::SensorList KorvoHardware::GetSensors() const
{
    Halyx::SensorList sensors;
    CollectSensors(sensors);
    return sensors;
}

Halyx::SensorList KorvoHardware::GetConnectedSensors() const
{
    Halyx::SensorList sensors;
    CollectConnectedSensors(sensors);
    return sensors;
}

Halyx::SensorList KorvoHardware::GetConnectedEnabledSensors() const
{
    return Filtered(GetConnectedSensors(), IsSamplingEnabled);
}

Halyx::SensorList KorvoHardware::GetConnectedVisibleSensors() const
{
    return Filtered(GetConnectedSensors(), IsVisibleSensor);
}

Halyx::SensorList KorvoHardware::GetVisibleSensors() const
{
    return Filtered(GetSensors(), IsVisibleSensor);
}

Halyx::SensorList KorvoHardware::GetVisibleSensorsWithData() const
{
    return Filtered(GetSensors(), IsVisibleWithData);
}

Halyx::SensorList KorvoHardware::GetUnconnectedSensors() const
{
    return mUnconnectedSensors;
}

bool KorvoHardware::AreAllSensorsTurnedOff() const
{
    for (const Halyx::ISensor* sensor : GetSensors()) {
        if (sensor->IsTurnedOn()) {
            return false;
        }
    }
    return true;
}

Halyx::ISensor* KorvoHardware::FindSensorById(int32_t id) const
{
    // This sensor is kept in a member of its own and may be in none of the lists, so the search
    // below could miss it. With none created the answer is null.
    if (id == 33002) {
        return mSensor33002;
    }
    for (Halyx::ISensor* sensor : GetSensors()) {
        if (sensor->GetSensorID() == id) {
            return sensor;
        }
    }
    return nullptr;
}

Halyx::ISensor* KorvoHardware::FindSensorByUuid(const QUuid& id) const
{
    for (Halyx::ISensor* sensor : GetSensors()) {
        if (sensor->GetEUID() == id) {
            return sensor;
        }
    }
    return nullptr;
}

Halyx::IMeasurement* KorvoHardware::FindMeasurementByUuid(const QUuid& id) const
{
    for (const Halyx::ISensor* sensor : GetSensors()) {
        if (const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor)) {
            if (Halyx::IMeasurement* measurement = korvo->GetMeasurementByEUID(id)) {
                return measurement;
            }
            // A library sensor has already searched its own measurements; the generic walk below
            // is for other sensors.
            continue;
        }
        for (Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
            if (measurement != nullptr && measurement->GetEUID() == id) {
                return measurement;
            }
        }
    }
    return nullptr;
}

QVector<Halyx::IMeasurement*> KorvoHardware::GetAllMeasurements() const
{
    QVector<Halyx::IMeasurement*> measurements;
    CollectVisibleMeasurements(measurements);
    return measurements;
}

// Two of the same id count as well as one of each. With id 100 and partner 200, connected sensors
// 100 and 200 give true, 100 and 100 give true, and a single 200 gives false.
bool KorvoHardware::HasTwoPairedSensors(int32_t id) const
{
    const int32_t paired = ZDatasheetDatabase::GetPairedSensorId(id);
    int count = 0;
    for (const Halyx::ISensor* sensor : GetConnectedSensors()) {
        // The count goes up only for a sensor that matches, because && skips its right side
        // otherwise.
        if (IsOfPair(sensor, id, paired) && ++count >= 2) {
            return true;
        }
    }
    return false;
}

bool KorvoHardware::ArePairedSensorsSplit(int32_t id) const
{
    const int32_t paired = ZDatasheetDatabase::GetPairedSensorId(id);
    const Halyx::IInterface* first = nullptr;
    for (const Halyx::IInterface* interface : mInterfaces) {
        for (const Halyx::ISensor* sensor : interface->GetSensors()) {
            if (sensor == nullptr || !IsOfPair(sensor, id, paired)) {
                continue;
            }
            // The first interface with a match is remembered, and a match on another one proves
            // the split. Two matches on one interface, or a single match, leave the answer false.
            if (first == nullptr) {
                first = interface;
            } else if (interface != first) {
                return true;
            }
        }
    }
    return false;
}

Halyx::IInterface* KorvoHardware::FindInterfaceByUuid(const QUuid& id) const
{
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface->GetEUID() == id) {
            return interface;
        }
    }
    return nullptr;
}

Halyx::IInterface* KorvoHardware::FindInterfaceByName(const QString& name) const
{
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface->GetConnectionName() == name) {
            return interface;
        }
    }
    return nullptr;
}

// Type 0 matches every type. With unattachedOnly, interfaces that are connected are left out.
QVector<Halyx::IInterface*> KorvoHardware::GetMatchedInterfaces(int32_t type, bool unattachedOnly) const
{
    QVector<Halyx::IInterface*> matched;
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface->IsListedInterface() && (type == 0 || interface->GetType() == type) &&
            !(unattachedOnly && interface->IsConnected())) {
            matched.append(interface);
        }
    }
    return matched;
}

// Builds the same list in the same order as CollectSensors, except that sensors on interfaces not
// marked as listed are passed over.
Halyx::SensorList KorvoHardware::GetMatchedSensors() const
{
    Halyx::SensorList sensors = mUnconnectedSensors;
    for (const Halyx::IInterface* interface : mInterfaces) {
        if (!interface->IsListedInterface()) {
            continue;
        }
        for (Halyx::ISensor* sensor : interface->GetSensors()) {
            if (sensor != nullptr) {
                sensors.append(sensor);
            }
        }
    }
    if (mDigitalInterface != nullptr && mDigitalInterface->GetSensor() != nullptr) {
        sensors.append(mDigitalInterface->GetSensor());
    }
    return sensors;
}

QVector<Halyx::IVideoSensor*> KorvoHardware::GetEmptyListA() const
{
    return {};
}

Halyx::SensorList KorvoHardware::GetEmptyListB() const
{
    return {};
}

QVector<Halyx::IVideoMeasurement*> KorvoHardware::GetEmptyListC() const
{
    return {};
}

Halyx::IFrameMode* KorvoHardware::GetTriggerState()
{
    // Points at a member: it lives as long as the root, and the caller must not delete it.
    return &mTriggerState;
}

void KorvoHardware::ResumeConnectionPolling()
{
    mConnectionPollPaused = false;
    mConnectionHold = false;
}

void* KorvoHardware::GetReservedPointer() const
{
    return nullptr;
}

ZDerivativeSettings* KorvoHardware::GetDerivativeSettings()
{
    return &mDerivativeSettings;
}

bool KorvoHardware::OpenUsbDevices()
{
    return false;
}

bool KorvoHardware::ReleaseUsbDrivers()
{
    return UsbDriverMgrList::ReleaseDriver(this, nullptr);
}

void KorvoHardware::GetMicrophoneSampleRates(QVector<int32_t>& rates) const
{
    // Cleared first, so the caller gets an empty list when there is no onboard interface. Only the
    // first such interface is asked.
    rates.clear();
    for (const Halyx::IInterface* interface : mInterfaces) {
        if (const auto* onboard = dynamic_cast<const OnBoardSensorInterface*>(interface)) {
            onboard->GetSoundSampleRates(rates);
            return;
        }
    }
}

QVector<double> KorvoHardware::GetSensorValueUnion() const
{
    // The set drops duplicates and sorts: lists of 5, 1 and 2, 1 give 1, 2, 5.
    std::set<double> values;
    for (const Halyx::ISensor* sensor : GetSensors()) {
        if (const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor)) {
            for (double value : korvo->GetValueList()) {
                values.insert(value);
            }
        }
    }
    return QVector<double>(values.begin(), values.end());
}

// ---- Wireless interfaces ----

bool KorvoHardware::HasMultipleWirelessConnections() const
{
    int overTheAir = 0;
    int cabled = 0;
    for (const Halyx::IInterface* interface : mInterfaces) {
        const int32_t type = interface->GetType();
        if (type < 1024 || type > 1278) {
            continue;
        }
        if (interface->GetBLEDriver() != nullptr) {
            if (interface->GetUsbDriver() != nullptr) {
                ++cabled;
            } else {
                ++overTheAir;
            }
        }
        // Two links over the air are multiple, and so is one over the air beside a cabled one;
        // cabled ones alone are not. The test runs after each interface with running counts, so
        // the order of the list does not matter: cabled then wireless gives true just as wireless
        // then cabled does.
        if (overTheAir > 1 || (overTheAir == 1 && cabled > 0)) {
            return true;
        }
    }
    return false;
}

bool KorvoHardware::UpdateWirelessInterfaces()
{
    for (Halyx::IInterface* interface : mInterfaces) {
        if (dynamic_cast<BLEInterface*>(interface) != nullptr) {
            interface->RequestTimeSync();
        }
    }
    // Set even when no wireless interface was found to ask.
    mTimeSyncPending = true;
    return true;
}

// Several sensors may share an interface, so the interfaces are gathered once each before any
// export. The first failure ends the work, and interfaces before it have already exported. With no
// sensors, or none on an interface, the answer is true.
bool KorvoHardware::ExportLoggedData(const Halyx::SensorList& sensors, bool flag)
{
    QVector<Halyx::IInterface*> interfaces;
    for (const Halyx::ISensor* sensor : sensors) {
        Halyx::IInterface* interface = sensor != nullptr ? sensor->GetInterface() : nullptr;
        if (interface != nullptr && !interfaces.contains(interface)) {
            interfaces.append(interface);
        }
    }
    for (Halyx::IInterface* interface : interfaces) {
        if (!interface->ExportLogData(flag)) {
            return false;
        }
    }
    return true;
}

// ---- Sensor creation and removal ----

KorvoSensor* KorvoHardware::NewSensorFromDatasheet(int32_t id)
{
    // The sensor families read the datasheet's element of the id.
    KorvoSensor* sensor = mSensorFactory->NewSensor(id);
    if (sensor != nullptr) {
        KeepSpecialSensor(sensor);
    }
    return sensor;
}

KorvoSensor* KorvoHardware::NewSensorFromElement(const QDomElement& element)
{
    const int32_t id = ElementId(element);
    KorvoSensor* sensor = mSensorFactory->NewSensor(id);
    // A sensor that carries its own datasheet is one the database does not know: a plain sensor reads it.
    QDomElement known;
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    // An id the database does know but the factory cannot build gives null rather than a plain
    // sensor, and so does an element without a usable id, which ElementId turns into 0.
    if (sensor == nullptr && id > 0 && database != nullptr && !database->GetSensorElement(id, known)) {
        sensor = new KorvoSensor;
    }
    if (sensor == nullptr) {
        return nullptr;
    }
    if (!sensor->ParseDatasheet(element)) {
        // Deleted before KeepSpecialSensor could record it, so mSensor33002 is never left pointing
        // at a sensor that failed to parse.
        delete sensor;
        return nullptr;
    }
    KeepSpecialSensor(sensor);
    return sensor;
}

void KorvoHardware::KeepSpecialSensor(KorvoSensor* sensor)
{
    if (sensor->GetSensorID() != 33002) {
        return;
    }
    // The root owns the one it replaces only while nothing else holds it.
    if (mSensor33002 != nullptr && mSensor33002 != sensor && !GetSensors().contains(mSensor33002) &&
        !mParkedSensors.contains(mSensor33002)) {
        delete mSensor33002;
    }
    // If the earlier sensor is still in a list or parked it lives on there, but FindSensorById
    // answers with the newest one from now on.
    mSensor33002 = sensor;
}

Halyx::ISensor* KorvoHardware::CreateSensorById(int32_t id)
{
    KorvoSensor* sensor = NewSensorFromDatasheet(id);
    if (sensor == nullptr) {
        return nullptr;
    }
    if (sensor->IsDigitalTimingSensor()) {
        // The sensor is on no channel yet, so -1 takes the place of the channel id that
        // AttachSensorToModulonDigitalInterface passes.
        GetModulonDigitalInterface(true)->AddAdapter(sensor, -1);
    }
    AddUnconnectedSensor(sensor);
    AnnounceSensor(sensor);
    return sensor;
}

Halyx::ISensor* KorvoHardware::AddSensorById(int32_t id)
{
    return CreateSensorById(id);
}

// Unlike NewSensorFromElement, which parses the element as a datasheet, this builds the sensor
// from the datasheet of its id and then opens the saved element on it. There is no plain sensor to
// fall back on: if the factory has none for the id, the answer is null.
Halyx::ISensor* KorvoHardware::CreateSensorFromElement(const QDomElement& element)
{
    KorvoSensor* sensor = NewSensorFromDatasheet(ElementId(element));
    if (sensor == nullptr) {
        return nullptr;
    }
    if (sensor->IsDigitalTimingSensor()) {
        GetModulonDigitalInterface(true)->AddAdapter(sensor, -1);
    }
    // Opened before it joins the list, because AddUnconnectedSensor raises SensorChanged and
    // subscribers should meet the sensor with its saved state.
    sensor->Open(element);
    AddUnconnectedSensor(sensor);
    AnnounceSensor(sensor);
    return sensor;
}

void KorvoHardware::AddUnconnectedSensor(Halyx::ISensor* sensor)
{
    // A second entry for the same pointer would let one sensor be claimed twice, since
    // ClaimUnconnectedSensor takes out one entry at a time.
    if (sensor == nullptr || mUnconnectedSensors.contains(sensor)) {
        return;
    }
    mUnconnectedSensors.append(sensor);
    Halyx::SensorEventArgs args(sensor);
    SensorChanged.Raise(*this, args);
}

// Takes the first match out of the list without raising an event, and the caller becomes
// responsible for the sensor. Null means none matched.
Halyx::ISensor* KorvoHardware::ClaimUnconnectedSensor(int32_t id)
{
    for (int i = 0; i < mUnconnectedSensors.size(); ++i) {
        const int32_t own = mUnconnectedSensors.at(i)->GetSensorID();
        // Id 22128 also accepts a range of other ids: with 21020 and 21033 in the list, 21020
        // falls between the two ranges and 21033 is claimed. Asking for 21033 itself matches only
        // that id.
        const bool matches =
            own == id || (id == 22128 && ((own >= 21001 && own <= 21010) || (own >= 21030 && own <= 21035)));
        if (matches) {
            return mUnconnectedSensors.takeAt(i);
        }
    }
    return nullptr;
}

bool KorvoHardware::DisconnectSensor(Halyx::ISensor* sensor, bool keep, bool flag)
{
    auto* korvo = dynamic_cast<KorvoSensor*>(sensor);
    if (korvo != nullptr && korvo->IsConnected()) {
        // Marked as removed before the event, and the event comes before RemoveSensorImpl, so
        // subscribers hear of the disconnection while the sensor still exists.
        korvo->SetRemoved(true);
        Halyx::SensorEventArgs args(sensor);
        SensorDisconnected.Raise(*this, args);
    }
    return RemoveSensorImpl(sensor, keep, true, flag);
}

// Searches the parked sensors only; a sensor that is unconnected or on an interface gives false.
bool KorvoHardware::RemoveSensorByUuid(const QUuid& id)
{
    for (auto it = mParkedSensors.begin(); it != mParkedSensors.end(); ++it) {
        Halyx::ISensor* sensor = it.key();
        if (sensor->GetEUID() != id) {
            continue;
        }
        // A sensor of this id may also be held as an adapter by the Modulon digital interface, so
        // it is taken off there before it is deleted.
        if (sensor->GetSensorID() == 1129) {
            DetachSensorFromDigitalInterfaces(sensor);
            Halyx::SensorEventArgs args(sensor);
            SensorRemoved.Raise(*this, args);
        }
        // A subscriber may have changed the parked sensors: take it by key, not by iterator.
        UnparkSensor(sensor);
        DeleteSensor(sensor);
        // The loop must end here: the map has changed, and the iterator may no longer be valid.
        return true;
    }
    return false;
}

// ---- Channels and outputs ----

Halyx::ChannelList KorvoHardware::GetChannelsWithSensorId(int32_t id) const
{
    return ChannelsWhere(mInterfaces, [id](const Halyx::IInterfaceChannel& channel) {
        return channel.GetSensor() != nullptr && channel.GetSensor()->GetSensorID() == id;
    });
}

Halyx::ChannelList KorvoHardware::GetChannelsOfSensor(const Halyx::ISensor* sensor) const
{
    // Without this test a null sensor would match every channel that has no sensor.
    if (sensor == nullptr) {
        return {};
    }
    return ChannelsWhere(mInterfaces, [sensor](const Halyx::IInterfaceChannel& channel) {
        return channel.GetSensor() == sensor;
    });
}

// Looks in the list of sensors assigned to a channel, where GetChannelsOfSensor compares only the
// channel's current sensor.
Halyx::ChannelList KorvoHardware::GetChannelsListingSensor(const Halyx::ISensor* sensor) const
{
    if (sensor == nullptr) {
        return {};
    }
    return ChannelsWhere(mInterfaces, [sensor](const Halyx::IInterfaceChannel& channel) {
        return channel.GetAssignedSensors().contains(const_cast<Halyx::ISensor*>(sensor));
    });
}

Halyx::IInterfaceChannel* KorvoHardware::FindChannelOfOutput(const Halyx::IOutput* output) const
{
    // A null output would otherwise match the first channel without one.
    if (output == nullptr) {
        return nullptr;
    }
    const Halyx::ChannelList found =
        ChannelsWhere(mInterfaces, [output](const Halyx::IInterfaceChannel& channel) {
            return channel.GetOutput() == output;
        });
    return found.isEmpty() ? nullptr : found.first();
}

Halyx::IInterfaceChannel* KorvoHardware::FindChannelForSensorType(int32_t kind) const
{
    if (kind == 5) {
        return nullptr;
    }
    for (const Halyx::IInterface* interface : mInterfaces) {
        if (interface->GetType() == 1057) {
            continue;
        }
        for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
            const auto* korvo = dynamic_cast<const KorvoInterfaceChannel*>(channel);
            // A channel qualifies only when it is empty, has ordinal 0, is of the wanted kind, and
            // is enabled and not occupied. Kind 2 also rules out the channels that
            // IsChannelID41To44 reports. The first that passes wins, in interface order.
            if (korvo != nullptr && korvo->GetSensor() == nullptr && korvo->GetOrdinal() == 0 &&
                korvo->GetChannelType() == kind && korvo->IsEnabled() && !korvo->IsOccupied() &&
                !(kind == 2 && korvo->IsChannelID41To44())) {
                return channel;
            }
        }
    }
    return nullptr;
}

// Finds a sensor that is assigned to a channel but not plugged in. Both indexes are written only
// on success, so the caller must look at the result first. channelIndex is the position in
// GetChannels(), null entries included, and not a channel id.
Halyx::ISensor* KorvoHardware::FindSensorOnChannels(int32_t id, int& interfaceIndex, int& channelIndex) const
{
    for (int i = 0; i < mInterfaces.size(); ++i) {
        const auto* korvo = dynamic_cast<const KorvoInterface*>(mInterfaces.at(i));
        const bool takesBusSensors = korvo != nullptr && korvo->SupportsModulonSensors();
        const Halyx::ChannelList channels = mInterfaces.at(i)->GetChannels();
        for (int c = 0; c < channels.size(); ++c) {
            Halyx::ISensor* sensor = channels.at(c) != nullptr ? channels.at(c)->GetSensor() : nullptr;
            if (sensor == nullptr || IsPluggedIn(sensor)) {
                continue;
            }
            const auto* sensorOfLibrary = dynamic_cast<const KorvoSensor*>(sensor);
            const bool matches =
                sensor->GetSensorID() == id || (id == 221 && takesBusSensors && sensorOfLibrary != nullptr &&
                                                sensorOfLibrary->IsInSensorGroup(6));
            if (matches) {
                interfaceIndex = i;
                channelIndex = c;
                return sensor;
            }
        }
    }
    return nullptr;
}

Halyx::IOutput* KorvoHardware::FindOutputByUuid(const QUuid& id) const
{
    for (const Halyx::IInterface* interface : mInterfaces) {
        for (Halyx::IOutput* output : interface->GetOutputs()) {
            if (output != nullptr && output->GetEUID() == id) {
                return output;
            }
        }
    }
    // A second pass, so that an output directly on any interface is found before one that belongs
    // to an accessory, even an accessory of an earlier interface.
    for (const Halyx::IInterface* interface : mInterfaces) {
        for (const Halyx::IHardwareAccessory* accessory : interface->GetAccessories(0)) {
            Halyx::IOutput* output = accessory != nullptr ? accessory->GetOutput() : nullptr;
            if (output != nullptr && output->GetEUID() == id) {
                return output;
            }
        }
    }
    return nullptr;
}

QVector<Halyx::IOutput*> KorvoHardware::GetOutputsOfType(int32_t kind,
                                                         QVector<Halyx::IInterface*>& interfaces) const
{
    QVector<Halyx::IOutput*> outputs;
    for (Halyx::IInterface* interface : mInterfaces) {
        for (Halyx::IOutput* output : interface->GetOutputs()) {
            if (output != nullptr && static_cast<int32_t>(output->GetOutputType()) == kind) {
                outputs.append(output);
                // Kept in step with outputs: entry i is the interface of output i, and an
                // interface with two matching outputs appears twice. The list is not cleared here,
                // so it must come in empty for the positions to agree.
                interfaces.append(interface);
            }
        }
    }
    return outputs;
}

bool KorvoHardware::IsKind5OutputEnabled() const
{
    return !ChannelsWhere(mInterfaces, [](const Halyx::IInterfaceChannel& channel) {
                const Halyx::IOutput* output = channel.GetOutput();
                return output != nullptr && output->GetOutputType() == 5 && output->IsEnabled();
            }).isEmpty();
}

Halyx::IInterfaceChannel* KorvoHardware::GetModulonDigitalAdapter() const
{
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface->GetType() == 1) {
            const auto* digital = dynamic_cast<const ModulonDigitalInterface*>(interface);
            // The first interface of type 1 decides. If it has no free input the answer is null,
            // and later interfaces are not tried.
            return digital != nullptr ? digital->FindFreeInput() : nullptr;
        }
    }
    return nullptr;
}

// ---- Cart accessories ----

Halyx::IOutput* KorvoHardware::AttachAccessoryOutput(int32_t kind, Halyx::IInterface* interface)
{
    if ((kind != 7 && kind != 12) || interface == nullptr || interface->GetType() != kCartTypeCode ||
        !interface->GetOutputs().isEmpty()) {
        return nullptr;
    }
    auto* cart = dynamic_cast<KorvoInterface*>(interface);
    if (cart == nullptr || !cart->AddChannelOutput(kind, true)) {
        return nullptr;
    }
    const QVector<Halyx::IOutput*> outputs = cart->GetOutputs();
    if (outputs.isEmpty() || outputs.first() == nullptr) {
        return nullptr;
    }
    Halyx::IOutput* output = outputs.first();
    // Named before OutputAdded is raised, so subscribers see the final name.
    output->SetName(ZHWResourceInfo::GetInstance()->GetInterfaceString(
        kind == 7 ? QStringLiteral("VentiqAccessory") : QStringLiteral("RoteloAccessory")));
    Halyx::OutputChangedEventArgs args(interface, true);
    OutputAdded.Raise(*output, args);
    return output;
}

bool KorvoHardware::SelectCartAccessory(int32_t kind, Halyx::IInterface* interface)
{
    if ((kind != 2 && kind != 3 && kind != 5) || interface == nullptr ||
        interface->GetType() != kCartTypeCode) {
        return false;
    }
    auto* cart = dynamic_cast<KorvoInterface*>(interface);
    if (cart == nullptr) {
        return false;
    }
    // The cart's own answer is passed on. The kind is set by a different call depending on whether
    // an accessory is connected, and choosing the same kind again does not clear it, as
    // SetAccessoryPortKind would.
    return cart->IsAccessoryConnected() ? cart->SetAccessoryType(kind) : cart->SetAccessoryKind(kind);
}

bool KorvoHardware::DeleteAccessoryByUuid(const QUuid& id)
{
    for (auto it = mAccessoryInterfaces.begin(); it != mAccessoryInterfaces.end(); ++it) {
        if (it.key() != nullptr && it.key()->GetEUID() == id) {
            // Copied out first, because erasing the entry ends the iterator. The entry goes before
            // the delete, so the map never holds a freed key.
            Halyx::IHardwareAccessory* accessory = it.key();
            mAccessoryInterfaces.erase(it);
            delete accessory;
            return true;
        }
    }
    return false;
}
