/*
 * Fills the gaps that matching left by having the hardware constructor make accessories,
 * interfaces, sensors and outputs for the remaining descriptions. CreateMissing handles
 * accessories first, then lets CreateForDescription decide for each interface whether to use pool
 * sensors, complete a paired interface or make a new one. CompleteSensors and CreateMissingOutputs
 * add what is lacking and rerun the shared tests to bind it. The steps share the MatchState, whose
 * madeAnything flag and created list shape the result of Match, and they rely on CreateMissing
 * having checked the constructor for null.
 */
#include "hardware/matching/ZHardwareMatcher.h"

#include "core/ids/SharedEnums.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/ISensor.h"
#include "hardware/matching/IHardwareConstructor.h"
#include "hardware/matching/ZHardwareMapper.h"

#include <QMap>

namespace {

constexpr int32_t kTwoChannelGroupsType = 22;

using ChannelGroup = QMap<int32_t, Halyx::IInterfaceChannel*>; // by channel number

// The digital, analog and sensor-bus port channels a missing sensor may be created on.
struct ChannelGroups
{
    // Indexed by channel kind minus kDigitalChannelKind, which needs the three kinds to have
    // consecutive values.
    ChannelGroup groups[3];

    explicit ChannelGroups(const Halyx::IInterface* interface)
    {
        if (interface == nullptr) {
            return;
        }
        const int limit = interface->GetType() == kTwoChannelGroupsType ? 2 : 4;
        for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
            if (channel == nullptr) {
                continue;
            }
            const int kind = channel->GetChannelType();
            if (kind < kDigitalChannelKind || kind > kSensorBusPortKind) {
                continue;
            }
            ChannelGroup& group = groups[kind - kDigitalChannelKind];
            // The limit applies to digital and analog channels in the order the interface reports
            // them; ports have none. If type 22 reports digital channels 0 to 3, only 0 and 1 are
            // kept, and number 3 is not found among the digital ones. When a number repeats within
            // a group, the first channel stays.
            if ((kind == kSensorBusPortKind || group.size() < limit) &&
                !group.contains(channel->GetChannelID())) {
                group.insert(channel->GetChannelID(), channel);
            }
        }
    }

    // The first group, digital before analog before ports, that has the channel number; null if none.
    const ChannelGroup* GroupOf(int32_t number) const
    {
        for (const ChannelGroup& group : groups) {
            if (group.contains(number)) {
                return &group;
            }
        }
        return nullptr;
    }
};

// QMap iterates in ascending key order, so the first free channel is the one with the lowest
// number. Null means that the group is full.
Halyx::IInterfaceChannel* LowestFreeChannel(const ChannelGroup& group)
{
    for (Halyx::IInterfaceChannel* channel : group) {
        if (channel->GetSensor() == nullptr) {
            return channel;
        }
    }
    return nullptr;
}

int CountPairedSensors(const InterfaceDescription& description)
{
    int count = 0;
    for (const SensorDescription& sensor : description.Sensors) {
        count += sensor.Paired != nullptr ? 1 : 0;
    }
    return count;
}

} // namespace

void ZHardwareMatcher::CreateMissing(MatchState& state)
{
    if (mHardwareConstructor == nullptr) {
        return;
    }
    // keys() returns a copy, so each step may remove the entry it works on. The interface keys are
    // fetched only after this loop, because CreateAccessory can erase an interface description and
    // mInterfaces[key] would insert an empty one for an erased key.
    for (const QUuid& key : mAccessories.keys()) {
        CreateAccessory(key, state);
    }
    for (const QUuid& key : mInterfaces.keys()) {
        CreateForDescription(key, state);
    }
}

// Prefers an interface already recorded under the same EUID with accessory type 0, and otherwise
// uses the paired one or makes a new one. The description leaves the map only when handled is set.
void ZHardwareMatcher::CreateAccessory(const QUuid& key, MatchState& state)
{
    AccessoryDescription& accessory = mAccessories[key];
    bool handled = false;
    Halyx::IInterface* recorded = state.mapper.GetInterface(accessory.EUID);
    if (recorded != nullptr && recorded->GetAccessoryType() == 0) {
        if (accessory.Paired == nullptr) {
            accessory.Paired = recorded;
        }
        if (accessory.AccessoryDeviceType != accessory.Paired->GetAccessoryType()) {
            mHardwareConstructor->ApplyAccessoryType(accessory.Paired, accessory.AccessoryDeviceType);
            handled = true;
        }
    } else {
        if (accessory.Paired == nullptr) {
            accessory.Paired = mHardwareConstructor->CreateInterface(accessory.Type, accessory.SubType);
            if (accessory.Paired != nullptr) {
                // Set before the accessory type is applied, because the interface exists even if
                // that step fails. It then stays in Paired, so another run does not make a second
                // one.
                state.madeAnything = true;
                accessory.Paired->PollForConnections();
            }
        }
        handled = accessory.Paired != nullptr &&
                  mHardwareConstructor->ApplyAccessoryType(accessory.Paired, accessory.AccessoryDeviceType) !=
                      nullptr;
    }
    if (!handled) {
        return;
    }
    // Copied out because the accessory reference dangles once its entry is removed.
    Halyx::IInterface* interface = accessory.Paired;
    Record(accessory, state.mapper, true);
    mAccessories.remove(key);
    state.madeAnything = true;
    // An interface description with the same key, type and subtype asks for the device just
    // handled. It is dropped after its own pairings are recorded, so the interface loop does not
    // make that device again.
    auto sameDevice = mInterfaces.find(key);
    if (sameDevice != mInterfaces.end() && interface->GetType() == sameDevice->Type &&
        interface->GetSubType() == sameDevice->SubType) {
        Record(*sameDevice, state.mapper, state.pool, false);
        mInterfaces.erase(sameDevice);
    }
}

void ZHardwareMatcher::CreateForDescription(const QUuid& key, MatchState& state)
{
    InterfaceDescription& description = mInterfaces[key];
    const bool wireless = IsBLEInterfaceType(description.Type);
    const bool barred = mNonCreatableTypes.contains(description.Type);
    // Without outputs, a description that is not wireless needs only its sensors: the pool is
    // tried first and just the leftovers are created. A barred wireless type gets pool sensors at
    // most.
    if (description.Outputs.isEmpty()) {
        if (description.Type == kWirelessActuonInterfaceType && description.Paired != nullptr) {
            CompleteSensors(description, state);
        } else if (wireless && !barred) {
            CreateInterfaceFor(key, state);
        } else if (!description.Sensors.isEmpty()) {
            int paired = 0;
            int unpaired = 0;
            PairSensorsFromPool(description, state.pool, paired, unpaired);
            if (paired > 0) {
                Record(description, state.mapper, state.pool, false);
            }
            if (unpaired > 0 && !wireless) {
                CompleteSensors(description, state);
            }
        }
        return;
    }
    if (description.Paired != nullptr) {
        if (CountPairedSensors(description) < description.Sensors.size() &&
            (!wireless || description.Type == kWirelessActuonInterfaceType)) {
            CompleteSensors(description, state);
        }
        CreateMissingOutputs(description, state);
    } else if (barred) {
        ZHardwareMatcherErrorEventArgs args(0, description.Type);
        ErrorEvent.Raise(*this, args);
        OnInterfaceNotCreatable(description);
    } else {
        CreateInterfaceFor(key, state);
    }
}

// If creation fails, the description stays in the map. Otherwise sensors already present on the
// new interface are paired first, so that only the rest must be made. Removing the entry comes
// last because it invalidates the description reference.
void ZHardwareMatcher::CreateInterfaceFor(const QUuid& key, MatchState& state)
{
    InterfaceDescription& description = mInterfaces[key];
    Halyx::IInterface* interface =
        mHardwareConstructor->CreateInterface(description.Type, description.SubType);
    if (interface == nullptr) {
        return;
    }
    state.madeAnything = true;
    interface->PollForConnections();
    QVector<Halyx::ISensor*> sensors = interface->GetSensors();
    for (SensorDescription& sensor : description.Sensors) {
        if (sensor.Paired == nullptr) {
            const int found = TestSensor(sensor, sensors, QUuid(), true);
            if (found >= 0) {
                sensors.remove(found);
            }
        }
    }
    const bool wireless = IsBLEInterfaceType(description.Type);
    if (wireless) {
        if (description.Type == kWirelessActuonInterfaceType) {
            // Must precede CompleteSensors, which takes its channels from description.Paired; with
            // null it would find none and make only free sensors.
            description.Paired = interface;
            CompleteSensors(description, state);
        }
        TestSensors(description, interface);
        TestOutputs(description, interface, false);
    }
    description.Paired = interface;
    state.created.append(interface);
    ZHardwareMatcherCreateEventArgs args(0, interface->GetType(), interface->GetEUID());
    CreateEvent.Raise(*this, args);
    if (!wireless) {
        CompleteSensors(description, state);
    }
    CreateMissingOutputs(description, state);
    Record(description, state.mapper, state.pool, true);
    mInterfaces.remove(key);
}

int ZHardwareMatcher::CompleteSensors(InterfaceDescription& description, MatchState& state)
{
    const int alreadyPaired = CountPairedSensors(description);
    const ChannelGroups channels(description.Paired);
    IHardwareConstructor& constructor = *mHardwareConstructor;
    // Records at once, because CreateForDescription does not call Record after completing the
    // sensors of an existing interface.
    auto pair = [&](SensorDescription& sensor, Halyx::ISensor* made) {
        sensor.Paired = made;
        TestMeasurements(sensor, made);
        RecordSensor(sensor, state.mapper, state.pool, true);
    };

    int created = 0;
    bool secondRound = false;
    // The first round serves only sensors whose own channel is free, so that a displaced one
    // cannot take a channel another description names. With digital channels 1 to 3 and 1
    // occupied, sensors wanting 1 and 2 end up on 3 and 2; in a single round the first would have
    // taken 2.
    for (SensorDescription& sensor : description.Sensors) {
        if (sensor.Paired != nullptr) {
            continue;
        }
        const ChannelGroup* group = channels.GroupOf(sensor.Channel);
        Halyx::IInterfaceChannel* channel = group != nullptr ? group->value(sensor.Channel) : nullptr;
        Halyx::ISensor* made = nullptr;
        if (channel != nullptr && channel->GetSensor() == nullptr) {
            made = constructor.CreateSensor(description.Paired, sensor.ID, sensor.Channel);
        }
        if (made == nullptr) {
            secondRound = true;
            continue;
        }
        pair(sensor, made);
        ++created;
    }
    if (secondRound) {
        for (SensorDescription& sensor : description.Sensors) {
            if (sensor.Paired != nullptr) {
                continue;
            }
            Halyx::ISensor* made = nullptr;
            // A full group leads to a sensor without an interface, which still counts as created.
            if (const ChannelGroup* group = channels.GroupOf(sensor.Channel)) {
                Halyx::IInterfaceChannel* free = LowestFreeChannel(*group);
                made = free != nullptr
                           ? constructor.CreateSensor(description.Paired, sensor.ID, free->GetChannelID())
                           : constructor.CreateSensor(nullptr, sensor.ID, -1);
            }
            if (made != nullptr) {
                pair(sensor, made);
                ++created;
                continue;
            }
            // The last resort: a free sensor, which does not count as a completion.
            made = constructor.CreateSensor(nullptr, sensor.ID, 0);
            if (made != nullptr) {
                pair(sensor, made);
            }
        }
    }
    if (created > 0) {
        state.madeAnything = true;
    }
    // Retests only when the sum covers every sensor: of three, one paired and two created reach 3,
    // while a last-resort sensor in place of one leaves it at 2.
    if (description.Paired != nullptr && created + alreadyPaired == description.Sensors.size() &&
        TestSensors(description, description.Paired)) {
        TestOutputs(description, description.Paired, false);
    }
    return created;
}

int ZHardwareMatcher::CreateMissingOutputs(InterfaceDescription& description, MatchState& state)
{
    if (description.Paired == nullptr) {
        return 0;
    }
    int alreadyPaired = 0;
    int created = 0;
    for (const OutputDescription& output : description.Outputs) {
        if (output.Paired != nullptr) {
            ++alreadyPaired;
        } else if (mHardwareConstructor->CreateOutput(description.Paired, output.ID) != nullptr) {
            ++created;
        }
    }
    if (created > 0) {
        state.madeAnything = true;
    }
    // CreateOutput results are only counted above; this test sets the Paired pointers, by type and
    // channel. With three outputs, one paired and one created give 2, and the test is skipped.
    if (alreadyPaired + created == description.Outputs.size()) {
        TestOutputs(description, description.Paired, false);
    }
    return created;
}
