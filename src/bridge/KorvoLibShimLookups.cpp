// Lookups of the bridge: sensors and measurements by EUID and id, the sensors the tool view models pick,
// interfaces by type, adapter channels and the matching of newly plugged digital channels.
#include "bridge/KorvoLibShim.h"

#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"

#include <QDomElement>
#include <QMutexLocker>
#include <QStringList>

namespace {

// The first three values are compared with IInterface::GetType(), the last with
// ISensor::GetSensorID(). They are different kinds of number, so none may be used in the other
// comparison.
constexpr int32_t kModulonDigitalInterfaceType = 1;
constexpr int32_t kKX700InterfaceType = 22;
constexpr int32_t kMeltTempInterfaceType = 1065;
constexpr int32_t kToolSensorModel = 2079;

// Null is accepted because AdapterOf gives null for a null channel, so SelectBeamletChannels can
// pass that answer straight in.
bool IsPhotogatePartner(const Halyx::ISensor* sensor)
{
    return sensor != nullptr && (sensor->GetSensorID() == 266 || sensor->GetSensorID() == 2055);
}

// GetDigitalAdapter also fills in a port number. It is dropped here because the callers only
// compare which adapter a channel belongs to.
const Halyx::ISensor* AdapterOf(const Halyx::IInterfaceChannel* channel)
{
    int32_t port = 0;
    return channel != nullptr ? channel->GetDigitalAdapter(port) : nullptr;
}

} // namespace

// An entry whose adapterConfiguration is set is passed over, so its EUID gives null here although
// the entry is in mSensors. An entry that is returned has a non-null sensor, and IsCooldownActive
// relies on that.
KLSSensorEntry* KorvoLibShim::FindSensorByEuid(const QUuid& euid) const
{
    for (KLSSensorEntry* entry : mSensors) {
        if (entry->adapterConfiguration == nullptr && entry->sensor != nullptr &&
            entry->sensor->GetEUID() == euid) {
            return entry;
        }
    }
    return nullptr;
}

// Ownership is found by asking each listed sensor for its measurements and comparing pointers; the
// first sensor that holds the measurement wins. Unlike FindSensorByEuid, this also considers
// entries with an adapterConfiguration. Each call may fetch the measurement list of every sensor,
// so callers test the cheaper conditions first.
KLSSensorEntry* KorvoLibShim::FindSensorEntryOfMeasurement(const KLSMeasurement& measurement) const
{
    for (KLSSensorEntry* entry : mSensors) {
        if (entry->sensor != nullptr &&
            entry->sensor->GetMeasurements(false).contains(measurement.measurement)) {
            return entry;
        }
    }
    return nullptr;
}

KLSMeasurement* KorvoLibShim::FindMeasurementBySensorEuid(const QUuid& sensorEuid,
                                                          int32_t measurementId) const
{
    // Requests ask this for every value they show: the index answers without walking the lists. A
    // measurement hidden or moved since the index was made, or shown since, is left to the walk.
    if (!mMeasurementIndexValid) {
        RebuildMeasurementIndex();
    }
    // For a key that is not in the index, value() gives a null pointer, which leads to the walk
    // below.
    KLSMeasurement* indexed = mMeasurementIndex.value(qMakePair(sensorEuid, measurementId));
    if (indexed != nullptr && !indexed->measurement->IsInternal()) {
        const Halyx::ISensor* owner = indexed->measurement->GetSensor();
        // The sensor is asked again because the measurement may have moved since the index was
        // made. A measurement that names no sensor is taken as still matching its key.
        if (owner == nullptr || owner->GetEUID() == sensorEuid) {
            return indexed;
        }
    }
    // The walk does not test IsInternal(), so an internal measurement that its sensor still lists
    // can be returned from here. What the walk finds is not added to the index.
    return WalkForMeasurement(sensorEuid, measurementId);
}

// Builds the map from sensor EUID and measurement id to list entry in one pass, leaving out
// entries without a measurement or an owning sensor. The map holds the raw entry pointers and
// FindMeasurementBySensorEuid dereferences them, so mMeasurementIndexValid has to be false before
// an entry is freed.
void KorvoLibShim::RebuildMeasurementIndex() const
{
    mMeasurementIndex.clear();
    for (KLSMeasurement* entry : mMeasurements) {
        const KLSSensorEntry* owner =
            entry->measurement != nullptr ? FindSensorEntryOfMeasurement(*entry) : nullptr;
        if (owner != nullptr) {
            // The first in list order answers, as the walk would.
            const auto key = qMakePair(owner->sensor->GetEUID(), entry->measurement->GetID());
            // If two entries share a sensor and the id 3, the second is ignored; a plain insert
            // would let it replace the first.
            if (!mMeasurementIndex.contains(key)) {
                mMeasurementIndex.insert(key, entry);
            }
        }
    }
    // Set even when nothing was indexed, so that an empty list does not cause a rebuild on each
    // lookup.
    mMeasurementIndexValid = true;
}

// Compares the id first, since finding the owner means searching the sensors. A matching id on
// another sensor does not end the walk, because ids are only looked up together with a sensor's
// EUID.
KLSMeasurement* KorvoLibShim::WalkForMeasurement(const QUuid& sensorEuid, int32_t measurementId) const
{
    for (KLSMeasurement* entry : mMeasurements) {
        if (entry->measurement == nullptr || entry->measurement->GetID() != measurementId) {
            continue;
        }
        const KLSSensorEntry* owner = FindSensorEntryOfMeasurement(*entry);
        if (owner != nullptr && owner->sensor->GetEUID() == sensorEuid) {
            return entry;
        }
    }
    return nullptr;
}

// The same walk keyed by the measurement's own EUID, without the index. Both EUIDs have to fit: a
// known measurement asked for under another sensor gives null.
KLSMeasurement* KorvoLibShim::FindMeasurementByEuids(const QUuid& sensorEuid,
                                                     const QUuid& measurementEuid) const
{
    for (KLSMeasurement* entry : mMeasurements) {
        if (entry->measurement == nullptr || entry->measurement->GetEUID() != measurementEuid) {
            continue;
        }
        const KLSSensorEntry* owner = FindSensorEntryOfMeasurement(*entry);
        if (owner != nullptr && owner->sensor->GetEUID() == sensorEuid) {
            return entry;
        }
    }
    return nullptr;
}

// Works in two ways, depending on euid. A non-null euid is only checked for being listed; picks is
// not applied to it, so a sensor of another model also gives true. A null euid is filled with the
// first listed sensor that has an interface and satisfies picks. On false, euid is unchanged.
// Since picks is a plain function pointer, the lambdas passed in cannot capture anything.
bool KorvoLibShim::ResolveToolSensor(QUuid& euid, bool (*picks)(const Halyx::ISensor&)) const
{
    if (!euid.isNull()) {
        return FindSensorByEuid(euid) != nullptr;
    }
    for (const KLSSensorEntry* entry : mSensors) {
        const Halyx::ISensor* sensor = entry->sensor;
        // The interface test has to stay before picks, because the test passed by
        // ResolveMeltTempSensor dereferences the interface unchecked.
        if (sensor != nullptr && sensor->GetInterface() != nullptr && picks(*sensor)) {
            euid = sensor->GetEUID();
            return true;
        }
    }
    return false;
}

bool KorvoLibShim::ResolveToolSensorByModel(QUuid& euid) const
{
    return ResolveToolSensor(
        euid, [](const Halyx::ISensor& sensor) { return sensor.GetSensorID() == kToolSensorModel; });
}

bool KorvoLibShim::ResolveMeltTempSensor(QUuid& euid) const
{
    return ResolveToolSensor(euid, [](const Halyx::ISensor& sensor) {
        return sensor.GetInterface()->GetType() == kMeltTempInterfaceType;
    });
}

// An unknown sensor, or one without an interface, counts as not cooling down.
bool KorvoLibShim::IsCooldownActive(const QUuid& euid) const
{
    const KLSSensorEntry* entry = FindSensorByEuid(euid);
    const Halyx::IInterface* interface = entry != nullptr ? entry->sensor->GetInterface() : nullptr;
    return interface != nullptr && interface->IsMeltTempCoolingDown();
}

// Searches through the listed sensors and not the engine's interface list, so an interface with no
// listed sensor is not found. The accessory type is a value of its own, separate from GetType().
Halyx::IInterface* KorvoLibShim::FindInterfaceByAccessoryType(int32_t accessoryType) const
{
    for (const KLSSensorEntry* entry : mSensors) {
        Halyx::IInterface* interface = entry->sensor != nullptr ? entry->sensor->GetInterface() : nullptr;
        if (interface != nullptr && interface->GetAccessoryType() == accessoryType) {
            return interface;
        }
    }
    return nullptr;
}

// With connectedOnly false, the first interface of the type is returned whether it is connected or
// not; with true, unconnected ones are passed over and the search goes on.
Halyx::IInterface* KorvoLibShim::FindKX700Interface(bool connectedOnly) const
{
    if (mRoot == nullptr) {
        return nullptr;
    }
    for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
        if (interface != nullptr && interface->GetType() == kKX700InterfaceType &&
            (!connectedOnly || interface->IsConnected())) {
            return interface;
        }
    }
    return nullptr;
}

// A null answer may go straight into GetAdapterChannels, which then returns an empty list;
// ResolvePendingDigitalChannel and SelectBeamletChannels both depend on this.
Halyx::IInterface* KorvoLibShim::FindModulonDigitalInterface() const
{
    if (mRoot == nullptr) {
        return nullptr;
    }
    for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
        if (interface != nullptr && interface->GetType() == kModulonDigitalInterfaceType) {
            return interface;
        }
    }
    return nullptr;
}

Halyx::IInterfaceChannel* KorvoLibShim::FindOutputChannel(const Halyx::IOutput* output, int32_t channelId)
{
    // The leading :: selects the free function. Without it the name would mean this member, which
    // would call itself without end.
    return ::FindOutputChannel(output, channelId);
}

// The two lists run in parallel: kept[i] is the channel at index positions[i] of the interface.
// For channels on adapters A, B, A and a search for A, kept gets two channels and positions gets 0
// and 2. The positions are appended without clearing, so callers pass an empty vector. With all
// set, the adapter is ignored and may be null.
QVector<Halyx::IInterfaceChannel*> KorvoLibShim::GetAdapterChannels(const Halyx::IInterface* interface,
                                                                    const Halyx::ISensor* adapter,
                                                                    QVector<int32_t>& positions, bool all)
{
    QVector<Halyx::IInterfaceChannel*> kept;
    if (interface == nullptr) {
        return kept;
    }
    const QVector<Halyx::IInterfaceChannel*> channels = interface->GetChannels();
    for (int32_t position = 0; position < channels.size(); ++position) {
        Halyx::IInterfaceChannel* channel = channels[position];
        // The null test on adapter matters: without it, a null adapter would match each channel
        // that has no adapter.
        if (channel != nullptr && (all || (adapter != nullptr && AdapterOf(channel) == adapter))) {
            kept.append(channel);
            positions.append(position);
        }
    }
    return kept;
}

// The first waiting entry whose adapter carries the channel decides the answer, and later entries
// are not tried. On failure the entry stays in the waiting list, so a later call can try again.
bool KorvoLibShim::ResolvePendingDigitalChannel(Halyx::IInterfaceChannel* channel)
{
    if (channel == nullptr) {
        return false;
    }
    const Halyx::IInterface* digital = FindModulonDigitalInterface();
    // A copy: a sensor move raises events whose handlers may change the waiting list.
    const QList<KLSSensorEntry*> waiting = mSensorsAwaitingChannel;
    for (KLSSensorEntry* entry : waiting) {
        QVector<int32_t> positions;
        const QVector<Halyx::IInterfaceChannel*> channels =
            GetAdapterChannels(digital, entry->sensor, positions, false);
        if (!channels.contains(channel)) {
            continue;
        }
        bool resolved = true;
        // A channel that already has a sensor needs no move and counts as resolved. Otherwise the
        // sensor on the adapter's first channel is moved here: with channels 0 and 1 and a plug in
        // 1, the sensor leaves 0 for 1. If the plugged channel is itself the first, there is no
        // sensor to move and the result is false. first() is valid because the list contains the
        // channel.
        if (channel->GetSensor() == nullptr) {
            Halyx::ISensor* moving = channels.first()->GetSensor();
            resolved = moving != nullptr && moving->ReplaceChannels({channels.first()}, {channel});
        }
        if (resolved) {
            // Locked only for the removal, after ReplaceChannels has returned, so handlers of the
            // events it raises do not run under this lock.
            QMutexLocker lists(&mListsMutex);
            mSensorsAwaitingChannel.removeOne(entry);
        }
        return resolved;
    }
    return false;
}

// Appends to what the array already holds; a value of another type is replaced by an empty array
// first. Without an engine root the argument is left untouched. Sensors with no links get no
// object.
void KorvoLibShim::GetAssociatedSensorList(JsonValue& array) const
{
    if (mRoot == nullptr) {
        return;
    }
    if (!array.is_array()) {
        array = JsonValue::array();
    }
    for (const Halyx::ISensor* sensor : mRoot->GetSensors()) {
        if (sensor == nullptr) {
            continue;
        }
        const QVector<Halyx::ISensor*> associated = sensor->GetLinkedSensors();
        if (associated.isEmpty()) {
            continue;
        }
        JsonValue euids = JsonValue::array();
        for (const Halyx::ISensor* other : associated) {
            if (other != nullptr) {
                euids.push_back(other->GetEUID().toString().toStdString());
            }
        }
        array.push_back({{"sensorEUID", sensor->GetEUID().toString().toStdString()},
                         {"associatedSensors", std::move(euids)}});
    }
}

// MarkCalibrationRecommended stores under this key and FindPairableSensor reads with it, so a
// change in the order of choices would hide earlier records. An empty label or connection name
// falls through to the next choice, so a device whose label is filled in later gets a different
// key.
QString KorvoLibShim::CalibrationRecordKey(const Halyx::IInterface& interface)
{
    // Per device: its id text, or a wireless device's own name; the type's name only as a last resort.
    if (interface.HasDeviceLabel() && !interface.GetDeviceLabel().isEmpty()) {
        return interface.GetDeviceLabel();
    }
    if (interface.GetBLEDriver() != nullptr && !interface.GetConnectionName().isEmpty()) {
        return interface.GetConnectionName();
    }
    return interface.GetName();
}

// Finds the first ready sensor whose calibration has not yet been recommended. sensorEuid is
// written only on success, but sensorId is overwritten for each sensor looked at, so after false
// it holds the id of the last one and not a match.
bool KorvoLibShim::FindPairableSensor(const QUuid& interfaceEuid, QUuid& sensorEuid, int32_t& sensorId) const
{
    if (mRoot == nullptr) {
        return false;
    }
    for (const Halyx::ISensor* sensor : mRoot->GetSensors()) {
        if (sensor == nullptr) {
            continue;
        }
        const int32_t id = sensor->GetSensorID();
        sensorId = id;
        const Halyx::IInterface* interface = sensor->GetInterface();
        // A sensor without an interface is never ready.
        if (interface == nullptr || !sensor->IsConnected() || !sensor->IsTurnedOn() ||
            !CanRecommendCalibration(id)) {
            continue;
        }
        // A null interfaceEuid means that a sensor on any interface will do.
        if (!interfaceEuid.isNull() && interface->GetEUID() != interfaceEuid) {
            continue;
        }
        // value() gives an empty list for an unknown key and adds nothing to the map. Records are
        // kept by device and sensor id, so two sensors with the same id on one device share one
        // record.
        if (mCalibrationRecommended.value(CalibrationRecordKey(*interface)).contains(id)) {
            continue;
        }
        sensorEuid = sensor->GetEUID();
        return true;
    }
    return false;
}

// Picks count channels out of the adapter's first three, using the BeamletChannels attribute. The
// result is appended to, so it must come in empty for the final size test to work. For false the
// result is emptied, so a caller never gets a partial selection.
bool KorvoLibShim::SelectBeamletChannels(const Halyx::ISensor* adapter, const QDomElement& sensorElement,
                                         const QVector<Halyx::IInterfaceChannel*>& adapterChannels,
                                         int32_t count, QVector<Halyx::IInterfaceChannel*>& result,
                                         Halyx::ISensor** partner) const
{
    if (partner != nullptr) {
        *partner = nullptr;
    }
    const bool hasParts = sensorElement.hasAttribute(QStringLiteral("BeamletChannels"));
    const QStringList parts = sensorElement.attribute(QStringLiteral("BeamletChannels"))
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    bool wanted[3] = {false, false, false};
    // For one channel, the attribute "2" selects index 2; anything else, or no attribute, selects
    // index 0.
    if (count == 1) {
        const bool third = hasParts && parts.size() == 1 && parts[0].trimmed() == QLatin1String("2");
        wanted[third ? 2 : 0] = true;
    } else if (count == 2) {
        // For two channels, index 0 is fixed and only the second part is read: "0,2" gives indexes
        // 0 and 2, while "0,1" or no attribute gives 0 and 1.
        const bool third = hasParts && parts.size() == 2 && parts[1].trimmed() == QLatin1String("2");
        wanted[0] = true;
        wanted[third ? 2 : 1] = true;
    } else if (count >= 3) {
        wanted[0] = wanted[1] = wanted[2] = true;
    }
    // There is only a choice when the adapter has more channels than needed. With three channels
    // and a count of 3, nothing is appended and the method returns false.
    if (adapterChannels.size() > count) {
        for (int32_t position = 0; position < 3 && position < adapterChannels.size(); ++position) {
            if (!wanted[position]) {
                continue;
            }
            Halyx::IInterfaceChannel* channel = adapterChannels[position];
            if (position == 2 && channel != nullptr && !channel->LacksPlugDetect()) {
                // A plugged partner adapter lends its channel in place of the third one. Adapter
                // channels live on the sensor-bus digital interface.
                QVector<int32_t> positions;
                for (Halyx::IInterfaceChannel* candidate :
                     GetAdapterChannels(FindModulonDigitalInterface(), nullptr, positions, true)) {
                    const Halyx::ISensor* owner = AdapterOf(candidate);
                    // The adapter's own channels are excluded, so only another adapter can lend
                    // one. The first match is used and reported through partner; if there is none,
                    // the adapter's own third channel stays selected.
                    if (owner != adapter && IsPhotogatePartner(owner)) {
                        channel = candidate;
                        if (partner != nullptr) {
                            *partner = const_cast<Halyx::ISensor*>(owner);
                        }
                        break;
                    }
                }
            }
            result.append(channel);
        }
    }
    if (result.size() == count) {
        return true;
    }
    result.clear();
    return false;
}

// GetSensorsAwaitingDatasheet filters on the same four ids but spells them out separately, so a
// new adapter id has to be considered in both places.
bool KorvoLibShim::NeedsChannelConfiguration(int32_t sensorId)
{
    return sensorId == 221 || sensorId == 266 || sensorId == 1129 || sensorId == 2055;
}

// The listed ids are accepted without asking the sensor; any other id needs at least one of the
// three capabilities in the default branch.
bool KorvoLibShim::IsConfigurableSensor(const Halyx::ISensor& sensor)
{
    switch (sensor.GetSensorID()) {
    case 1130:
    case 1131:
    case 2047:
    case 2048:
    case 21036:
    case 21130:
    case 21131:
    case 23012:
    case 23013:
    case 2033:
    case 2045:
    case 2049:
    case 2075:
    case 2084:
    case 2090:
    case 236:
    case 267:
        return true;
    default:
        return sensor.SupportsZeroOnStart() || sensor.CanChangeSign() || sensor.SupportsGain();
    }
}

// FindPairableSensor filters on these ids, whereas MarkCalibrationRecommended records any id it is
// given.
bool KorvoLibShim::CanRecommendCalibration(int32_t sensorId)
{
    return sensorId == 2041 || sensorId == 2042 || sensorId == 2097;
}
