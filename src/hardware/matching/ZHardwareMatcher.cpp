/*
 * Turns the XML list of required hardware into descriptions and looks for a live partner for each.
 * LoadRequiredHardware fills the maps and has to run before Match, which fetches the candidate
 * interfaces and sensors from the root, runs the exact, partial and score passes and falls back to
 * creation while descriptions are left over. The shared tests write what they find into the Paired
 * pointers of the descriptions. The Record helpers carry those pointers into the mapper and take
 * recorded sensors out of the pool, so that a later description cannot claim them from there.
 */
#include "hardware/matching/ZHardwareMatcher.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/xml/XmlAttributes.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "hardware/matching/ZHardwareMapper.h"

#include <QDebug>
#include <QDomElement>

namespace {

// A block program names a few dozen objects; more elements than this of one kind are refused, which
// also bounds the duplicate searches while reading.
constexpr int kMaxElementsPerKind = 1024;

// A missing or malformed attribute gives the null QUuid, so interface elements without a usable
// EUID share one map key and the last of them wins.
QUuid ReadEuid(const QDomElement& element, const QString& name)
{
    return QUuid(element.attribute(name));
}

// Base 10; a missing attribute gives the fallback, an unparsable one 0.
int32_t ReadInt(const QDomElement& element, const QString& name, int32_t fallback = 0)
{
    if (!element.hasAttribute(name)) {
        return fallback;
    }
    // Unparsable text gives 0 even when a fallback was passed: a sensor without a Channel
    // attribute gets -1, which TestSensor does not check, but Channel="x" becomes channel 0 and is
    // checked.
    int32_t value = 0;
    return XmlTextToInt(element.attribute(name).trimmed(), value) ? value : 0;
}

// Calls read for every direct child element of that name, in document order, up to the limit.
template <typename Read> void ForEachChild(const QDomNode& parent, const QString& name, Read read)
{
    int count = 0;
    for (QDomElement element = parent.firstChildElement(name); !element.isNull();
         element = element.nextSiblingElement(name)) {
        // Element 1025 of a kind triggers the warning and ends the loop; the 1024 before it have
        // been read already and stay. The count starts anew with each call, so every kind has its
        // own limit.
        if (++count > kMaxElementsPerKind) {
            qWarning().noquote() << "ZHardwareMatcher: refused the" << name << "elements after the first"
                                 << kMaxElementsPerKind;
            return;
        }
        read(element);
    }
}

} // namespace

ZHardwareMatcher::ZHardwareMatcher() = default;

ZHardwareMatcher::~ZHardwareMatcher() = default;

// Does nothing here. CreateForDescription calls it right after raising ErrorEvent, so a derived
// class can deal with the barred description.
void ZHardwareMatcher::OnInterfaceNotCreatable(InterfaceDescription&) {}

void ZHardwareMatcher::SetHardwareConstructor(IHardwareConstructor* constructor)
{
    mHardwareConstructor = constructor;
}

// The list is only searched with contains, so adding a type twice changes nothing.
void ZHardwareMatcher::AddNonCreatableType(int32_t type)
{
    mNonCreatableTypes.append(type);
}

// The accessories kept here still count in NothingLeft, so a Match after Clear can go as far as
// the creation step for them alone.
void ZHardwareMatcher::Clear()
{
    mInterfaces.clear();
    mSensorOwners.clear();
}

Halyx::IHalyx* ZHardwareMatcher::Root()
{
    return Halyx::GetHalyx();
}

// The kinds are read in order of dependence, whatever their order in the XML: sensors and outputs
// attach to interfaces already in the map, and measurements find theirs through mSensorOwners,
// which the sensor step fills. An element whose owner is unknown is dropped without a message. A
// null node leaves the maps as they were.
void ZHardwareMatcher::LoadRequiredHardware(const QDomNode& hardware)
{
    if (hardware.isNull()) {
        return;
    }
    ForEachChild(hardware, QStringLiteral("Interface"), [this](const QDomElement& element) {
        InterfaceDescription description;
        description.EUID = ReadEuid(element, QStringLiteral("EUID"));
        description.Type = ReadInt(element, QStringLiteral("Type"));
        description.SubType = ReadInt(element, QStringLiteral("SubType"));
        // Replacing an earlier description also discards the sensors and outputs that a previous
        // load attached to it.
        mInterfaces.insert(description.EUID, description);
    });
    ForEachChild(hardware, QStringLiteral("HWAccessory"), [this](const QDomElement& element) {
        AccessoryDescription description;
        description.EUID = ReadEuid(element, QStringLiteral("EUID"));
        description.Type = ReadInt(element, QStringLiteral("Type"));
        description.SubType = ReadInt(element, QStringLiteral("SubType"));
        description.AccessoryDeviceType = ReadInt(element, QStringLiteral("AccessoryDeviceType"));
        mAccessories.insert(description.EUID, description);
    });
    ForEachChild(hardware, QStringLiteral("Sensor"), [this](const QDomElement& element) {
        const QUuid owner = ReadEuid(element, kInterfaceEUIDKey);
        SensorDescription description;
        description.EUID = ReadEuid(element, QStringLiteral("EUID"));
        description.ID = ReadInt(element, QStringLiteral("ID"));
        description.Channel = ReadInt(element, QStringLiteral("Channel"), -1);
        // The owner is noted only for a sensor that was appended. The duplicate check covers a
        // single interface, so the same EUID under a second interface is appended there too; the
        // owner entry then points to the later one, which receives the measurements.
        if (AppendSensorDescription(owner, description)) {
            mSensorOwners.insert(description.EUID, owner);
        }
    });
    ForEachChild(hardware, QStringLiteral("Measurement"), [this](const QDomElement& element) {
        const QUuid sensorEuid = ReadEuid(element, kSensorEUIDKey);
        const auto owner = mSensorOwners.constFind(sensorEuid);
        if (owner == mSensorOwners.constEnd()) {
            return;
        }
        auto interface = mInterfaces.find(owner.value());
        if (interface == mInterfaces.end()) {
            return;
        }
        QVector<SensorDescription>& sensors = interface->Sensors;
        // Sensor EUIDs are unique within an interface, so at most one entry fits. The return
        // inside ends the work for this element only, not the loop over the Measurement elements.
        for (int i = sensors.size() - 1; i >= 0; --i) {
            if (sensors[i].EUID == sensorEuid) {
                MeasurementDescription description;
                description.EUID = ReadEuid(element, QStringLiteral("EUID"));
                description.ID = ReadInt(element, QStringLiteral("ID"));
                sensors[i].Measurements.append(description);
                return;
            }
        }
    });
    ForEachChild(hardware, QStringLiteral("Output"), [this](const QDomElement& element) {
        OutputDescription description;
        description.EUID = ReadEuid(element, QStringLiteral("EUID"));
        description.ID = ReadInt(element, QStringLiteral("ID"));
        description.Channel = ReadInt(element, QStringLiteral("Channel"), -1);
        AppendOutputDescription(ReadEuid(element, kInterfaceEUIDKey), description);
    });
}

bool ZHardwareMatcher::AppendSensorDescription(const QUuid& interfaceEuid, const SensorDescription& sensor)
{
    auto interface = mInterfaces.find(interfaceEuid);
    if (interface == mInterfaces.end()) {
        return false;
    }
    for (const SensorDescription& listed : interface->Sensors) {
        if (listed.EUID == sensor.EUID) {
            return false;
        }
    }
    interface->Sensors.append(sensor);
    return true;
}

bool ZHardwareMatcher::AppendOutputDescription(const QUuid& interfaceEuid, const OutputDescription& output)
{
    auto interface = mInterfaces.find(interfaceEuid);
    if (interface == mInterfaces.end()) {
        return false;
    }
    interface->Outputs.append(output);
    return true;
}

// Takes the first candidate that passes every test, so the order of the list decides between
// equals. The caller has to drop the returned index from its own list, otherwise the next
// description could pair with the same sensor. After a failure Paired keeps its former value,
// though measurement pointers may have been set on the way.
int ZHardwareMatcher::TestSensor(SensorDescription& description, const QVector<Halyx::ISensor*>& candidates,
                                 const QUuid& interfaceFilter, bool checkChannel)
{
    for (int i = 0; i < candidates.size(); ++i) {
        Halyx::ISensor* candidate = candidates[i];
        if (candidate == nullptr || candidate->GetSensorID() != description.ID) {
            continue;
        }
        // A candidate that reports no owning interface passes the filter; only one known to belong
        // to another interface is skipped.
        if (!interfaceFilter.isNull()) {
            Halyx::IInterface* owner = candidate->GetInterface();
            if (owner != nullptr && owner->GetEUID() != interfaceFilter) {
                continue;
            }
        }
        // The channel counts only when the description has one, and the candidate must then sit on
        // exactly one channel with that number. For Channel 2, a sensor on channels 2 and 3 is
        // passed over; for Channel -1 the same sensor is accepted.
        if (checkChannel && description.Channel >= 0) {
            const QVector<Halyx::IInterfaceChannel*> channels = candidate->GetChannels();
            if (channels.size() != 1 || channels[0] == nullptr ||
                channels[0]->GetChannelID() != description.Channel) {
                continue;
            }
        }
        if (!description.Measurements.isEmpty() && !TestMeasurements(description, candidate)) {
            continue;
        }
        description.Paired = candidate;
        return i;
    }
    return -1;
}

// Succeeds when each wanted measurement finds a partner of its own; the sensor may offer more than
// is asked for, and internal measurements are not considered. On failure the pairings made before
// the missing one stay set.
bool ZHardwareMatcher::TestMeasurements(SensorDescription& description, Halyx::ISensor* sensor)
{
    if (sensor == nullptr) {
        return false;
    }
    QList<Halyx::IMeasurement*> remaining;
    for (Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
        if (measurement != nullptr && !measurement->IsInternal()) {
            remaining.append(measurement);
        }
    }
    for (MeasurementDescription& wanted : description.Measurements) {
        int found = -1;
        for (int i = 0; i < remaining.size() && found < 0; ++i) {
            if (remaining[i]->GetID() == wanted.ID) {
                found = i;
            }
        }
        if (found < 0) {
            return false;
        }
        // Taking the partner out of the list means that two wanted measurements with the same ID
        // need two such measurements on the sensor.
        wanted.Paired = remaining.takeAt(found);
    }
    return true;
}

// The channel is looked up through the root, so nothing can be paired without one. Unlike in
// TestSensor, a Channel of -1 is compared like any other number and does not stand for any
// channel.
int ZHardwareMatcher::TestOutput(OutputDescription& description, const QVector<Halyx::IOutput*>& outputs)
{
    Halyx::IHalyx* root = Root();
    if (root == nullptr) {
        return -1;
    }
    for (int i = 0; i < outputs.size(); ++i) {
        Halyx::IOutput* output = outputs[i];
        if (output == nullptr || static_cast<int32_t>(output->GetOutputType()) != description.ID) {
            continue;
        }
        Halyx::IInterfaceChannel* channel = root->FindChannelOfOutput(output);
        if (channel != nullptr && channel->GetChannelID() == description.Channel) {
            description.Paired = output;
            return i;
        }
    }
    return -1;
}

bool ZHardwareMatcher::TestOutputs(InterfaceDescription& description, Halyx::IInterface* interface,
                                   bool strict)
{
    if (interface == nullptr) {
        return false;
    }
    QVector<Halyx::IOutput*> outputs = interface->GetOutputs();
    // A strict test refuses an interface that has outputs when the description asks for none. Once
    // the description names at least one, surplus outputs on the interface pass even in strict
    // mode.
    if (strict && description.Outputs.isEmpty() && !outputs.isEmpty()) {
        return false;
    }
    for (OutputDescription& wanted : description.Outputs) {
        const int found = TestOutput(wanted, outputs);
        if (found < 0) {
            return false;
        }
        // The list is local; shrinking it keeps one output from answering two descriptions.
        outputs.remove(found);
    }
    return true;
}

// Tests every described sensor anew, including those already paired, and overwrites their partners
// with sensors of this interface. It stops at the first one without a match, leaving those before
// it re-paired and the rest as they were. A description without sensors passes on any interface.
bool ZHardwareMatcher::TestSensors(InterfaceDescription& description, Halyx::IInterface* interface)
{
    if (interface == nullptr) {
        return false;
    }
    QVector<Halyx::ISensor*> sensors = interface->GetSensors();
    for (SensorDescription& wanted : description.Sensors) {
        const int found = TestSensor(wanted, sensors, QUuid(), true);
        if (found < 0) {
            return false;
        }
        sensors.remove(found);
    }
    return true;
}

// The type and the accessory type must agree in both modes; anySubtype loosens the subtype alone.
int ZHardwareMatcher::TestAccessory(AccessoryDescription& description,
                                    const QVector<Halyx::IInterface*>& interfaces, bool anySubtype)
{
    for (int i = 0; i < interfaces.size(); ++i) {
        Halyx::IInterface* interface = interfaces[i];
        if (interface != nullptr && interface->GetType() == description.Type &&
            (anySubtype || interface->GetSubType() == description.SubType) &&
            interface->GetAccessoryType() == description.AccessoryDeviceType) {
            description.Paired = interface;
            return i;
        }
    }
    return -1;
}

// Failed tests leave pointers behind. A stale one would make Record write a partner that was not
// accepted and make PairSensorsFromPool skip the sensor.
void ZHardwareMatcher::ClearPairings(InterfaceDescription& description)
{
    description.Paired = nullptr;
    for (SensorDescription& sensor : description.Sensors) {
        sensor.Paired = nullptr;
        for (MeasurementDescription& measurement : sensor.Measurements) {
            measurement.Paired = nullptr;
        }
    }
    for (OutputDescription& output : description.Outputs) {
        output.Paired = nullptr;
    }
}

void ZHardwareMatcher::Record(const AccessoryDescription& description, ZHardwareMapper& mapper,
                              bool substitute)
{
    if (description.Paired != nullptr) {
        mapper.SetInterface(description.EUID, description.Paired);
        mapper.SetSubstitute(description.EUID, substitute);
    }
}

// Outputs are recorded only together with their interface, but sensors also without one, because
// PairSensorsFromPool can pair them while the interface itself has no partner.
void ZHardwareMatcher::Record(const InterfaceDescription& description, ZHardwareMapper& mapper,
                              QVector<Halyx::ISensor*>& pool, bool substitute)
{
    if (description.Paired != nullptr) {
        mapper.SetInterface(description.EUID, description.Paired);
        mapper.SetSubstitute(description.EUID, substitute);
        for (const OutputDescription& output : description.Outputs) {
            if (output.Paired != nullptr) {
                mapper.SetOutput(output.EUID, output.Paired);
                mapper.SetSubstitute(output.EUID, substitute);
            }
        }
    }
    for (const SensorDescription& sensor : description.Sensors) {
        if (sensor.Paired != nullptr) {
            RecordSensor(sensor, mapper, pool, substitute);
        }
    }
}

// Callers pass paired descriptions only. The sensor need not be in the pool, as with a newly
// created one; removeOne then changes nothing.
void ZHardwareMatcher::RecordSensor(const SensorDescription& description, ZHardwareMapper& mapper,
                                    QVector<Halyx::ISensor*>& pool, bool substitute)
{
    pool.removeOne(description.Paired);
    mapper.SetSensor(description.EUID, description.Paired);
    mapper.SetSubstitute(description.EUID, substitute);
    for (const MeasurementDescription& measurement : description.Measurements) {
        if (measurement.Paired != nullptr) {
            mapper.SetMeasurement(measurement.EUID, measurement.Paired);
            mapper.SetSubstitute(measurement.EUID, substitute);
        }
    }
}

// The counts cover only sensors without a partner on entry: of four sensors with one paired
// before, two found in the pool give paired 2 and unpaired 1.
void ZHardwareMatcher::PairSensorsFromPool(InterfaceDescription& description, QVector<Halyx::ISensor*>& pool,
                                           int& paired, int& unpaired)
{
    // For a BLE partner the pool is narrowed to the sensors of that interface. Otherwise the
    // filter stays null, and a sensor of any interface will do if ID, channel and measurements
    // fit.
    QUuid filter;
    if (description.Paired != nullptr && IsBLEInterfaceType(description.Paired->GetType())) {
        filter = description.Paired->GetEUID();
    }
    paired = 0;
    unpaired = 0;
    for (SensorDescription& sensor : description.Sensors) {
        // A sensor paired by an earlier pass keeps its partner.
        if (sensor.Paired != nullptr) {
            continue;
        }
        const int found = TestSensor(sensor, pool, filter, true);
        if (found < 0) {
            ++unpaired;
        } else {
            pool.remove(found);
            ++paired;
        }
    }
}

// Keeps the sensors of a BLE interface from being handed to the description of another one.
// Sensors already gone from the pool do no harm.
void ZHardwareMatcher::ReleaseWirelessSensors(Halyx::IInterface* interface, QVector<Halyx::ISensor*>& pool)
{
    if (interface == nullptr || !IsBLEInterfaceType(interface->GetType())) {
        return;
    }
    for (Halyx::ISensor* sensor : interface->GetSensors()) {
        pool.removeOne(sensor);
    }
}

// Creation is skipped as soon as both maps are empty, so a run without descriptions gives 1.
// Without a root the candidate lists stay empty, but the creation step can still run.
int ZHardwareMatcher::Match(ZHardwareMapper& mapper)
{
    MatchState state{mapper, {}, {}, {}, false};
    Halyx::IHalyx* root = Root();
    if (root != nullptr) {
        // A placeholder waiting for its device is no candidate, nor are its sensors.
        state.interfaces = root->GetMatchedInterfaces(0, false);
        state.pool = root->GetMatchedSensors();
    }
    const int exact = MatchExact(state);
    if (NothingLeft()) {
        return 1;
    }
    const int partial = MatchPartial(state);
    if (NothingLeft()) {
        return 2;
    }
    const int scored = MatchByScore(state);
    if (NothingLeft()) {
        return 3;
    }
    CreateMissing(state);
    // The order of these checks ranks the outcomes. With exact 0, partial 2 and scored 0, the
    // result is 4 if the creation step made something and 0 if not; with exact 1 it is 3 in both
    // cases.
    if (exact != 0 || scored != 0) {
        return 3;
    }
    if (!state.madeAnything) {
        return 0;
    }
    if (partial != 0) {
        return 4;
    }
    // Reached only when something was made and no pass reported a pairing. The created list holds
    // interfaces made for interface descriptions, so a run that made only accessories or sensors
    // returns 5 without raising the event.
    if (root != nullptr) {
        for (Halyx::IInterface* interface : state.created) {
            Halyx::InterfaceMatchFailedEventArgs args(
                interface->GetType(), interface->GetSubType(),
                ZHWResourceInfo::GetInstance()->GetInterfaceTypeName(interface->GetType()), interface);
            root->InterfaceMatchFailed.Raise(*root, args);
        }
    }
    return 5;
}
