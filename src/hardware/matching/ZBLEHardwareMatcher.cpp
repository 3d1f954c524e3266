/*
 * Collects plain descriptions of one arriving device and compares them with the interfaces the
 * hardware root already holds. The Add methods fill the description maps, an interface before its
 * sensors; Match then lists the idle interfaces of the described type, pairs accessories first and
 * interfaces second, and takes each pairing out of both the descriptions and the candidates. If a
 * description stays unpaired, Narrow drops the candidates that cannot fit and the application
 * picks among the rest. Match uses up descriptions as it pairs them, so another attempt needs them
 * added again.
 */
#include "hardware/matching/ZBLEHardwareMatcher.h"

#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/ISensor.h"
#include "hardware/matching/ZHardwareMapper.h"

ZBLEHardwareMatcher::ZBLEHardwareMatcher(bool queryFlag) : mQueryFlag(queryFlag) {}

ZBLEHardwareMatcher::~ZBLEHardwareMatcher() = default;

bool ZBLEHardwareMatcher::AddInterface(const QUuid& euid, int32_t type, int32_t subType)
{
    InterfaceDescription description;
    description.EUID = euid;
    description.Type = type;
    description.SubType = subType;
    mInterfaces.insert(euid, description);
    return true;
}

bool ZBLEHardwareMatcher::AddAccessory(const QUuid& euid, int32_t type, int32_t subType,
                                       int32_t accessoryDeviceType)
{
    AccessoryDescription description;
    description.EUID = euid;
    description.Type = type;
    description.SubType = subType;
    description.AccessoryDeviceType = accessoryDeviceType;
    mAccessories.insert(euid, description);
    return true;
}

// The channel is stored unchecked; Match leaves an index outside the port range out of the
// expected ports, while the sensor itself stays described.
bool ZBLEHardwareMatcher::AddSensor(const QUuid& interfaceEuid, const QUuid& sensorEuid, int32_t sensorId,
                                    int32_t channel)
{
    SensorDescription description;
    description.EUID = sensorEuid;
    description.ID = sensorId;
    description.Channel = channel;
    return AppendSensorDescription(interfaceEuid, description);
}

void ZBLEHardwareMatcher::AddOutput(const QUuid& interfaceEuid, const QUuid& outputEuid, int32_t outputId,
                                    int32_t channel)
{
    OutputDescription description;
    description.EUID = outputEuid;
    description.ID = outputId;
    description.Channel = channel;
    AppendOutputDescription(interfaceEuid, description);
}

// The strict comparison, used for pairing without a question: each port must agree in being filled
// and in the sensor ID. With Ports {0, 5}, a candidate holding sensor 5 on its second channel and
// nothing on the first matches; one with both channels filled, or both empty, does not.
bool ZBLEHardwareMatcher::PortsMatch(const InterfaceDescription& description,
                                     const Halyx::IInterface* candidate)
{
    const QVector<Halyx::IInterfaceChannel*> channels = candidate->GetChannels();
    // One index serves both lists below, so a candidate with too few channels has to leave here;
    // surplus channels are not looked at.
    if (channels.size() < description.Ports.size()) {
        return false;
    }
    for (int j = 0; j < description.Ports.size(); ++j) {
        const Halyx::ISensor* present = channels[j] != nullptr ? channels[j]->GetSensor() : nullptr;
        const bool expected = description.Ports[j] != 0;
        // The ID is read only when a sensor is expected, and by then the first test has
        // established that one is present.
        if (expected != (present != nullptr) ||
            (expected && present->GetSensorID() != description.Ports[j])) {
            return false;
        }
    }
    return true;
}

// Looser than PortsMatch, for the list offered to the application. With Ports {0, 5} on sensor-bus
// ports, an empty second port or an additional sensor on the first is accepted; sensor 7 on the
// second is a conflict.
bool ZBLEHardwareMatcher::PortsConflict(const InterfaceDescription& description,
                                        const Halyx::IInterface* candidate)
{
    const QVector<Halyx::IInterfaceChannel*> channels = candidate->GetChannels();
    if (channels.size() < description.Ports.size()) {
        return true;
    }
    for (int j = 0; j < description.Ports.size(); ++j) {
        const Halyx::IInterfaceChannel* channel = channels[j];
        if (channel == nullptr || channel->GetChannelType() != kSensorBusPortKind ||
            description.Ports[j] == 0) {
            continue;
        }
        const Halyx::ISensor* present = channel->GetSensor();
        if (present != nullptr && present->GetSensorID() != description.Ports[j]) {
            return true;
        }
    }
    return false;
}

void ZBLEHardwareMatcher::Narrow(InterfaceDescription& description,
                                 QVector<Halyx::IInterface*>& candidates) const
{
    // Match has already removed the paired accessories, so this is the first one still without a
    // partner. Kind 0 makes no demand in the test below.
    int32_t accessoryKind = 0;
    if (!mAccessories.isEmpty()) {
        accessoryKind = mAccessories.first().AccessoryDeviceType;
    }
    // Runs backwards so that removing an entry does not shift the ones still to be visited.
    for (int i = candidates.size() - 1; i >= 0; --i) {
        Halyx::IInterface* candidate = candidates[i];
        bool keep = false;
        // For the cart the fitted accessory decides, not subtype, outputs or ports: if kind 3 is
        // wanted, carts with kind 3 or nothing fitted stay and one with kind 4 goes.
        if (description.Type == kRovanInterfaceType) {
            const int32_t fitted = candidate->GetAccessoryType();
            keep = candidate->GetType() == kRovanInterfaceType &&
                   (accessoryKind == 0 || fitted == 0 || fitted == accessoryKind);
        } else {
            keep = candidate->GetType() == description.Type &&
                   candidate->GetSubType() == description.SubType &&
                   TestOutputs(description, candidate, true) && !PortsConflict(description, candidate);
        }
        if (!keep) {
            candidates.remove(i);
        }
    }
}

int ZBLEHardwareMatcher::Match(const QString& deviceName, Halyx::IInterface** out)
{
    if (out != nullptr) {
        *out = nullptr;
    }
    // Every caller describes exactly one interface; without one there is nothing to look for.
    if (mInterfaces.isEmpty()) {
        return 0;
    }
    // Copied now because pairing removes descriptions from the map, while the result lookup and
    // the query still need these values.
    const QUuid key = mInterfaces.firstKey();
    const int32_t type = mInterfaces.first().Type;
    const int32_t subType = mInterfaces.first().SubType;
    Halyx::IHalyx* root = Root();
    if (root == nullptr) {
        return 0;
    }
    ZHardwareMapper mapper;
    QVector<Halyx::ISensor*> pool;

    QVector<Halyx::IInterface*> candidates;
    // A placeholder waiting for its device (the caller itself, maybe) is no candidate.
    for (Halyx::IInterface* interface : root->GetMatchedInterfaces(type, false)) {
        if (interface != nullptr && !interface->IsBusy()) {
            candidates.append(interface);
        }
    }
    if (candidates.isEmpty()) {
        return 0;
    }

    // The first candidate sets the port count for the whole search; the candidates were all
    // requested by the same type.
    int portCount = 0;
    for (const Halyx::IInterfaceChannel* channel : candidates.first()->GetChannels()) {
        portCount += channel != nullptr && channel->GetChannelType() == kSensorBusPortKind ? 1 : 0;
    }
    for (InterfaceDescription& description : mInterfaces) {
        // Ports start at 0, meaning expected empty. With four ports and sensor 5 on channel 1 the
        // list becomes {0, 5, 0, 0}; a later sensor on the same channel replaces the earlier one.
        description.Ports = QVector<int32_t>(portCount, 0);
        // A device-given port index counts only inside the port range.
        for (const SensorDescription& sensor : description.Sensors) {
            if (sensor.Channel >= 0 && sensor.Channel < portCount) {
                description.Ports[sensor.Channel] = sensor.ID;
            }
        }
    }

    QUuid lastAccessory;
    int32_t lastAccessoryKind = 0;
    bool anyAccessoryPaired = false;
    // Walks a copy of the keys, since paired entries are removed from the map inside the loop.
    for (const QUuid& accessoryKey : mAccessories.keys()) {
        AccessoryDescription& accessory = mAccessories[accessoryKey];
        const int found = TestAccessory(accessory, candidates, false);
        if (found < 0) {
            continue;
        }
        // Remembered because the description is removed below, while the interface pass may still
        // need the kind for the same EUID.
        lastAccessory = accessory.EUID;
        lastAccessoryKind = accessory.AccessoryDeviceType;
        anyAccessoryPaired = true;
        // Taken out of the list so that no later description can pair with the same object.
        Halyx::IInterface* interface = candidates.takeAt(found);
        Record(accessory, mapper, false);
        mAccessories.remove(accessoryKey);
        auto sameDevice = mInterfaces.find(accessoryKey);
        if (sameDevice != mInterfaces.end() && interface->GetType() == sameDevice->Type &&
            interface->GetSubType() == sameDevice->SubType) {
            Record(*sameDevice, mapper, pool, false);
            mInterfaces.erase(sameDevice);
        }
    }

    for (const QUuid& descriptionKey : mInterfaces.keys()) {
        InterfaceDescription& description = mInterfaces[descriptionKey];
        // Stays 0 when no accessory shares this EUID; a candidate with one fitted then fails the
        // test below.
        int32_t expectedAccessory = 0;
        if (mAccessories.contains(descriptionKey)) {
            expectedAccessory = mAccessories.value(descriptionKey).AccessoryDeviceType;
        } else if (anyAccessoryPaired && lastAccessory == descriptionKey) {
            expectedAccessory = lastAccessoryKind;
        }
        for (int i = 0; i < candidates.size(); ++i) {
            Halyx::IInterface* candidate = candidates[i];
            // Each candidate is tested from a clean state, without pairings from the one before.
            ClearPairings(description);
            if (candidate->GetType() != description.Type || candidate->GetSubType() != description.SubType ||
                !TestOutputs(description, candidate, true) || !PortsMatch(description, candidate) ||
                candidate->GetAccessoryType() != expectedAccessory) {
                continue;
            }
            description.Paired = candidate;
            Record(description, mapper, pool, false);
            // The description reference is invalid from here on, so the loop has to end without
            // touching it again.
            mInterfaces.remove(descriptionKey);
            candidates.remove(i);
            break;
        }
        // Also drops what the last rejected candidate may have left behind.
        if (mInterfaces.contains(descriptionKey)) {
            ClearPairings(mInterfaces[descriptionKey]);
        }
    }

    if (mInterfaces.isEmpty()) {
        if (out != nullptr) {
            *out = mapper.GetInterface(key);
        }
        return 1;
    }

    Narrow(mInterfaces.first(), candidates);
    if (candidates.isEmpty()) {
        return 0;
    }
    Halyx::InterfaceMatchQueryEventArgs args(type, subType, deviceName, candidates, mQueryFlag);
    root->InterfaceMatchQuery.Raise(*root, args);
    // Read straight after the event, so a handler must choose before it returns. The index refers
    // to the narrowed list: with two candidates, 1 picks the second, -1 gives 7 and 2 gives 0.
    const int selection = args.mSelection;
    if (selection < 0) {
        return 7;
    }
    if (selection >= candidates.size()) {
        return 0;
    }
    if (out != nullptr) {
        *out = candidates[selection];
    }
    return 6;
}
