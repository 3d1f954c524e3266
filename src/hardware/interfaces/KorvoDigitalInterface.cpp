/*
 * Keeps the user's custom timers as measurements of one events sensor that it owns, and works out
 * which digital inputs of the connected interfaces carry timing probes. The sensor is made when
 * the first timer is added or saved timers are opened. A digital event goes through the root to
 * the sensor of its channel and then to the events sensor. Each timer is saved with a list of
 * tests that name channels by id, and loading looks those ids up among the channels connected at
 * that moment, so interfaces have to be connected before settings are opened.
 */
#include "hardware/interfaces/KorvoDigitalInterface.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "hardware/api/ICustomTimer.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/MeasurementEventArgs.h"
#include "hardware/api/ISensor.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/sampling/KorvoDigitalEvent.h"

#include <QDebug>
#include <QDomDocument>

namespace {

constexpr int32_t kEventsSensorId = 21000;
const int32_t kTimingProbes[] = {21022, 22016, 22020, 22128, 22133};

// Probe 21022 matches only when countsDigitalInput is set; 22016 and the other ids match either
// way. HasTimingProbe passes false, the two counting methods pass true.
bool IsTimingProbe(int32_t probe, bool countsDigitalInput)
{
    for (int32_t id : kTimingProbes) {
        if (probe == id && (countsDigitalInput || id != 21022)) {
            return true;
        }
    }
    return false;
}

// Null and disconnected entries are left out here, so callers use the pointers without checking
// them.
QVector<Halyx::IInterface*> ConnectedInterfaces()
{
    QVector<Halyx::IInterface*> connected;
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        for (Halyx::IInterface* interface : root->GetInterfaces()) {
            if (interface != nullptr && interface->IsConnected()) {
                connected.append(interface);
            }
        }
    }
    return connected;
}

// The interface must not be null. Channel type 1 is the digital kind.
QVector<Halyx::IInterfaceChannel*> DigitalChannelsOf(const Halyx::IInterface* interface)
{
    QVector<Halyx::IInterfaceChannel*> channels;
    for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
        if (channel != nullptr && channel->GetChannelType() == 1) {
            channels.append(channel);
        }
    }
    return channels;
}

// QString::toInt gives 0 for a missing or unreadable attribute, so the two cannot be told apart
// from a real 0 here.
int IntOf(const QDomElement& element, const QString& name)
{
    return element.attribute(name).toInt();
}

} // namespace

KorvoDigitalInterface::~KorvoDigitalInterface()
{
    DeleteEventsSensor();
}

void KorvoDigitalInterface::DeleteEventsSensor()
{
    // The member is cleared first, so a handler that calls back into this object during the steps
    // below finds no events sensor instead of one that is being taken down.
    Halyx::ISensor* sensor = mEventsSensor;
    mEventsSensor = nullptr;
    if (sensor == nullptr) {
        return;
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    // Subscribers (the bridge's sensor list among them) let go of the sensor before it is deleted.
    if (root != nullptr) {
        root->RemoveSensorMeasurements(sensor, false);
    }
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::SensorEventArgs args(sensor);
        halyx->SensorRemoved.Raise(*halyx, args);
    }
    // The last notice before the delete, given while the pointer is still valid.
    if (root != nullptr) {
        root->OnSensorDeleting(sensor);
    }
    delete sensor;
}

// The caller owns the result. Nothing is announced here: AddCustomTimer raises SensorAdded itself,
// and OpenSettings announces the sensor after its timers are in place.
Halyx::ISensor* KorvoDigitalInterface::MakeEventsSensor()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    QDomElement element;
    if (root == nullptr || database == nullptr || !database->GetSensorElement(kEventsSensorId, element)) {
        qDebug() << "KorvoDigitalInterface: no datasheet for the events sensor" << kEventsSensorId;
        return nullptr;
    }
    return root->MakeSensorFromElement(element);
}

// A measurement without a timer is skipped, so a position in this list need not be the position of
// the measurement in the sensor.
QVector<Halyx::ICustomTimer*> KorvoDigitalInterface::GetCustomTimers() const
{
    QVector<Halyx::ICustomTimer*> timers;
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mEventsSensor == nullptr || root == nullptr) {
        return timers;
    }
    for (Halyx::IMeasurement* measurement : mEventsSensor->GetMeasurements()) {
        if (Halyx::ICustomTimer* timer = root->GetCustomTimer(measurement)) {
            timers.append(timer);
        }
    }
    return timers;
}

Halyx::ICustomTimer* KorvoDigitalInterface::AddCustomTimer(const QString& name)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (root == nullptr) {
        return nullptr;
    }
    // SensorAdded goes out only for the call that makes the sensor; a second timer joins the
    // existing one quietly. After a failure the member stays null, so the next call tries again.
    if (mEventsSensor == nullptr) {
        mEventsSensor = MakeEventsSensor();
        if (mEventsSensor == nullptr) {
            return nullptr;
        }
        if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
            Halyx::SensorEventArgs args(mEventsSensor);
            halyx->SensorAdded.Raise(*halyx, args);
        }
    }
    // If the root cannot add the measurement the result is null, but the events sensor made above
    // is kept for the next timer.
    Halyx::IMeasurement* measurement = root->AddCustomTimerMeasurement(mEventsSensor, name, true);
    return measurement != nullptr ? root->GetCustomTimer(measurement) : nullptr;
}

bool KorvoDigitalInterface::RemoveCustomTimer(Halyx::IMeasurement* measurement, bool keep)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mEventsSensor == nullptr || measurement == nullptr || root == nullptr) {
        return false;
    }
    // The lookup goes by id and the root gets the sensor's own measurement object. An id the
    // events sensor does not have gives false.
    Halyx::IMeasurement* own = mEventsSensor->GetMeasurementByID(measurement->GetID());
    return own != nullptr && root->RemoveSensorMeasurement(mEventsSensor, own, keep);
}

bool KorvoDigitalInterface::ShowCustomTimer(Halyx::IMeasurement* measurement)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mEventsSensor == nullptr || measurement == nullptr || root == nullptr) {
        return false;
    }
    // Same lookup as in RemoveCustomTimer, so an unknown id is refused before the root is asked.
    Halyx::IMeasurement* own = mEventsSensor->GetMeasurementByID(measurement->GetID());
    return own != nullptr && root->ShowSensorMeasurement(mEventsSensor, own);
}

QVector<Halyx::IInterfaceChannel*> KorvoDigitalInterface::GetDigitalChannels() const
{
    QVector<Halyx::IInterfaceChannel*> channels;
    for (Halyx::IInterface* interface : ConnectedInterfaces()) {
        channels += DigitalChannelsOf(interface);
    }
    return channels;
}

// Stops at the first conflict among the connected interfaces. Outside type 1, any nonzero probe
// type on a digital channel of another interface is a conflict, whether or not it is a timing
// probe.
bool KorvoDigitalInterface::CanUseTimingSensor(const Halyx::IInterface* interface,
                                               const Halyx::ISensor* sensor) const
{
    for (Halyx::IInterface* other : ConnectedInterfaces()) {
        // Tested before the comparison with the given interface, so a type 1 interface is judged
        // by its adapters even when it is the one being asked about.
        if (other->GetType() == 1) {
            // Inputs of one adapter at a time: the sensor's own, or the adapter it sits on.
            auto* adapters = dynamic_cast<ModulonDigitalInterface*>(other);
            const Halyx::ISensor* adapter = sensor;
            // A sensor plugged into an adapter is judged as that adapter, found from the sensor's
            // first channel. Without a holder the sensor itself is compared.
            if (adapters != nullptr && sensor != nullptr && !sensor->GetChannels().isEmpty()) {
                const ModulonDigitalInterface::Adapter* holder =
                    adapters->FindAdapterOfChannel(sensor->GetChannels().first());
                adapter = holder != nullptr ? holder->mSensor : sensor;
            }
            if (adapters != nullptr && adapters->HasOtherAdapterInUse(adapter)) {
                return false;
            }
            continue;
        }
        if (other == interface) {
            continue;
        }
        for (Halyx::IInterfaceChannel* channel : DigitalChannelsOf(other)) {
            if (channel->GetProbeType() != 0) {
                return false;
            }
        }
    }
    return true;
}

// Either a timing probe or a sensor of datasheet group 16 is enough. Without the database only the
// probes are looked at.
bool KorvoDigitalInterface::HasTimingProbe() const
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    for (Halyx::IInterfaceChannel* channel : GetDigitalChannels()) {
        if (IsTimingProbe(channel->GetProbeType(), false)) {
            return true;
        }
        Halyx::ISensor* sensor = channel->GetSensor();
        if (sensor != nullptr && database != nullptr &&
            database->IsSensorInGroup(sensor->GetSensorID(), 16)) {
            return true;
        }
    }
    return false;
}

// Looks at probes alone and includes 21022, so the result can be 0 while HasTimingProbe is true
// because of a group 16 sensor, or 1 for a lone 21022 while HasTimingProbe is false.
int32_t KorvoDigitalInterface::CountTimingProbes() const
{
    int32_t count = 0;
    for (Halyx::IInterfaceChannel* channel : GetDigitalChannels()) {
        count += IsTimingProbe(channel->GetProbeType(), true) ? 1 : 0;
    }
    return count;
}

// The interface is not required to be connected, unlike in CountTimingProbes. A null interface
// counts 0.
int32_t KorvoDigitalInterface::CountInterfaceTimingProbes(const Halyx::IInterface* interface,
                                                          bool includeAdapters) const
{
    int32_t count = 0;
    if (interface == nullptr) {
        return count;
    }
    QVector<Halyx::IInterfaceChannel*> channels = DigitalChannelsOf(interface);
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (includeAdapters && root != nullptr && root->HasModulonDigitalInterface()) {
        const ModulonDigitalInterface* adapters = root->GetModulonDigitalInterface(false);
        // Adapters are looked for on all channels, not just the digital ones. One timing probe on
        // the interface itself and two on the inputs of an 1129 adapter give 3.
        for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
            Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
            if (sensor != nullptr && sensor->GetSensorID() == 1129) {
                channels += adapters->GetAdapterChannels(sensor);
            }
        }
    }
    // The list may hold entries from the adapters that were not filtered for null, hence the
    // check.
    for (Halyx::IInterfaceChannel* channel : channels) {
        count += channel != nullptr && IsTimingProbe(channel->GetProbeType(), true) ? 1 : 0;
    }
    return count;
}

QVector<Halyx::ISensor*> KorvoDigitalInterface::GetTimingSensors() const
{
    QVector<Halyx::ISensor*> sensors;
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (root == nullptr || halyx == nullptr) {
        return sensors;
    }
    for (Halyx::ISensor* sensor : halyx->GetSensors()) {
        // The contains check keeps a sensor that is listed more than once from being returned
        // twice.
        if (sensor != nullptr && sensor->GetSensorID() != 21000 && !sensors.contains(sensor) &&
            (root->IsDigitalCounterSensor(sensor) || sensor->IsPhotogateTimer())) {
            sensors.append(sensor);
        }
    }
    return sensors;
}

// The result is true in each case, even without a root, so it does not tell whether a sensor took
// the event.
bool KorvoDigitalInterface::ProcessDigitalEvent(const KorvoDigitalEvent& event)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (root == nullptr) {
        return true;
    }
    if (Halyx::ISensor* sensor = event.mChannel != nullptr ? event.mChannel->GetSensor() : nullptr) {
        root->ProcessSensorDigitalEvent(sensor, event);
    }
    // Reached also for an event without a channel, or on a channel without a sensor, because a
    // custom timer can test inputs that have no sensor of their own.
    if (mEventsSensor != nullptr) {
        root->ProcessSensorDigitalEvent(mEventsSensor, event);
    }
    return true;
}

bool KorvoDigitalInterface::IsInputUsedByTimer(const Halyx::IInterfaceChannel* channel) const
{
    for (Halyx::ICustomTimer* timer : GetCustomTimers()) {
        for (int i = 0; i < timer->GetTestCount(); ++i) {
            Halyx::IInterfaceChannel* tested = nullptr;
            int32_t kind = 0;
            if (timer->GetTest(i, tested, kind) && tested == channel) {
                return true;
            }
        }
    }
    return false;
}

void KorvoDigitalInterface::UpdateMeasurementAvailability()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (root == nullptr) {
        return;
    }
    for (Halyx::ICustomTimer* timer : GetCustomTimers()) {
        bool available = true;
        // One unusable channel settles the answer, so the loop ends there.
        for (int i = 0; i < timer->GetTestCount() && available; ++i) {
            Halyx::IInterfaceChannel* channel = nullptr;
            int32_t kind = 0;
            // A test without a channel does not hold the timer back, and a timer with no tests
            // stays available.
            if (!timer->GetTest(i, channel, kind) || channel == nullptr) {
                continue;
            }
            // A channel without plug detection cannot report an empty socket, so for it only the
            // connection of its interface counts.
            const bool unplugged = root->HasPlugDetect(channel) && !channel->IsSensorDetected();
            const bool gone = channel->GetInterface() == nullptr || !channel->GetInterface()->IsConnected();
            available = !unplugged && !gone;
        }
        Halyx::IMeasurement* measurement = timer->GetMeasurement();
        if (measurement == nullptr) {
            continue;
        }
        // The root is told first, so handlers of the event find the new state. The event goes out
        // on each call, also when the availability did not change.
        root->SetMeasurementAvailable(measurement, available);
        if (halyx != nullptr) {
            Halyx::MeasurementEventArgs args(measurement);
            (available ? halyx->MeasurementAvailable : halyx->MeasurementUnavailable).Raise(*halyx, args);
        }
    }
}

// ---- Settings ----

bool KorvoDigitalInterface::SaveSettings(QDomElement& element) const
{
    element.setAttribute(QStringLiteral("Type"), 15);
    QDomDocument document = element.ownerDocument();
    QDomElement channel = document.createElement(QStringLiteral("Channel"));
    channel.setAttribute(QStringLiteral("Index"), 0);
    // Written even when there are no timers. OpenSettings fails without a Channel element but
    // accepts one that has no Sensor.
    element.appendChild(channel);
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mEventsSensor == nullptr || root == nullptr) {
        return false;
    }
    QDomElement sensor = document.createElement(QStringLiteral("Sensor"));
    sensor.setAttribute(QStringLiteral("ID"), kEventsSensorId);
    sensor.setAttribute(QStringLiteral("Name"), mEventsSensor->GetName());
    sensor.setAttribute(QStringLiteral("EUID"), mEventsSensor->GetEUID().toString());
    channel.appendChild(sensor);
    for (Halyx::IMeasurement* measurement : mEventsSensor->GetMeasurements(false)) {
        QDomElement saved = document.createElement(QStringLiteral("Measurement"));
        root->SaveMeasurement(measurement, saved);
        // The result can be ignored: a timer without tests gets no list, and OpenSettings treats a
        // missing list as nothing to load.
        SaveEventList(measurement, saved);
        sensor.appendChild(saved);
    }
    return false;
}

bool KorvoDigitalInterface::SaveEventList(Halyx::IMeasurement* measurement, QDomElement& element) const
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    Halyx::ICustomTimer* timer = root != nullptr ? root->GetCustomTimer(measurement) : nullptr;
    if (timer == nullptr || timer->GetTestCount() == 0) {
        return false;
    }
    QDomElement list = element.ownerDocument().createElement(QStringLiteral("EventList"));
    for (int i = 0; i < timer->GetTestCount(); ++i) {
        Halyx::IInterfaceChannel* channel = nullptr;
        int32_t kind = 0;
        if (!timer->GetTest(i, channel, kind)) {
            continue;
        }
        QDomElement event = element.ownerDocument().createElement(QStringLiteral("Event"));
        event.setAttribute(QStringLiteral("EventType"), kind);
        // This is the channel's id, not its position, because BuildChannelMap uses the id as its
        // key when the list is read back.
        event.setAttribute(QStringLiteral("Index"), channel != nullptr ? channel->GetChannelID() : 0);
        list.appendChild(event);
    }
    element.appendChild(list);
    return true;
}

KorvoDigitalInterface::ChannelMap KorvoDigitalInterface::BuildChannelMap() const
{
    ChannelMap map;
    for (Halyx::IInterfaceChannel* channel : GetDigitalChannels()) {
        // QMap::insert replaces an earlier entry, so if two connected interfaces have a digital
        // channel of the same id, the later interface in the list gets the test.
        map.insert(channel->GetChannelID(), channel);
    }
    return map;
}

bool KorvoDigitalInterface::OpenSettings(const QDomElement& element)
{
    const QDomElement channel = element.firstChildElement(QStringLiteral("Channel"));
    if (channel.isNull()) {
        return false;
    }
    const QDomElement sensor = channel.firstChildElement(QStringLiteral("Sensor"));
    // Nothing was saved for the events sensor, so the present one and its timers are left alone.
    if (sensor.isNull()) {
        return true;
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    // Made before the old sensor is taken down, so that a failure can still return with nothing
    // changed.
    Halyx::ISensor* events = MakeEventsSensor();
    if (events == nullptr || root == nullptr) {
        // Nothing of the element can be restored without it; the timers the root has stay.
        qDebug() << "KorvoDigitalInterface: the saved custom timers cannot be restored";
        delete events;
        return false;
    }
    // The earlier sensor goes once, through the root, before the saved one takes its place.
    DeleteEventsSensor();
    mEventsSensor = events;
    root->OpenSensorIdentity(mEventsSensor, sensor);
    bool result = true;
    if (!sensor.firstChildElement(QStringLiteral("Measurement")).isNull()) {
        const ChannelMap map = BuildChannelMap();
        for (QDomElement saved = sensor.firstChildElement(QStringLiteral("Measurement")); !saved.isNull();
             saved = saved.nextSiblingElement(QStringLiteral("Measurement"))) {
            Halyx::IMeasurement* measurement = root->AddCustomTimerMeasurement(
                mEventsSensor, saved.attribute(QStringLiteral("Name")), false);
            if (measurement == nullptr) {
                continue;
            }
            root->OpenMeasurement(measurement, saved);
            // A timer saved without tests has no list to fail.
            if (!saved.firstChildElement(QStringLiteral("EventList")).isNull()) {
                // The call stands on the left of the && on purpose: the other way round, one
                // failed list would keep the lists of all later timers from being loaded.
                result = LoadEventList(measurement, saved, map) && result;
            }
        }
    }
    // Announced last, so listeners meet the sensor with its identity, timers and tests already
    // restored.
    root->AnnounceSensor(mEventsSensor);
    return result;
}

bool KorvoDigitalInterface::LoadEventList(Halyx::IMeasurement* measurement, const QDomElement& element,
                                          const ChannelMap& map)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    Halyx::ICustomTimer* timer = root != nullptr ? root->GetCustomTimer(measurement) : nullptr;
    const QDomElement list = element.firstChildElement(QStringLiteral("EventList"));
    if (timer == nullptr || list.isNull()) {
        return false;
    }
    bool result = true;
    for (QDomElement event = list.firstChildElement(QStringLiteral("Event")); !event.isNull();
         event = event.nextSiblingElement(QStringLiteral("Event"))) {
        const int32_t kind = IntOf(event, QStringLiteral("EventType"));
        Halyx::IInterfaceChannel* channel = map.value(IntOf(event, QStringLiteral("Index")), nullptr);
        // An unknown channel is reported but does not end the loop. Of three events whose second
        // names a missing channel, the first and third become tests and the result is false.
        if (channel == nullptr) {
            result = false;
            continue;
        }
        // Both directions are set up: the channel is given the timer, and the timer is given the
        // channel as one of its tests.
        channel->AddDigitalEvent(timer);
        timer->AddTest(channel, kind);
    }
    return result;
}
