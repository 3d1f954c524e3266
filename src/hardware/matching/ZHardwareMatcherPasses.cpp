/*
 * Pairs the descriptions waiting in mAccessories and mInterfaces with the live interfaces of a
 * MatchState, in three passes. The exact pass wants the same model with its outputs and sensors,
 * the partial pass is content with one matching sensor, and the scoring pass takes the best
 * candidate of the same type. A pairing goes to Record, and its live interface leaves
 * state.interfaces so that no other description can take it. A settled description leaves its map;
 * what stays there is input for a later pass.
 */
#include "hardware/matching/ZHardwareMatcher.h"

#include "core/ids/SharedEnums.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "hardware/matching/IHardwareConstructor.h"
#include "hardware/matching/ZHardwareMapper.h"

#include <QSet>

namespace {

bool SameModel(const Halyx::IInterface* interface, int32_t type, int32_t subType)
{
    return interface->GetType() == type && interface->GetSubType() == subType;
}

bool AllPaired(const InterfaceDescription& description)
{
    for (const SensorDescription& sensor : description.Sensors) {
        if (sensor.Paired == nullptr) {
            return false;
        }
    }
    for (const OutputDescription& output : description.Outputs) {
        if (output.Paired == nullptr) {
            return false;
        }
    }
    return true;
}

// The kind test is a range, so it relies on the sensor channel kinds being numbered from
// kDigitalChannelKind to kSensorBusPortKind with no other kind between them.
bool HasFreeSensorChannel(const Halyx::IInterface* interface)
{
    for (const Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
        if (channel != nullptr && channel->GetChannelType() >= kDigitalChannelKind &&
            channel->GetChannelType() <= kSensorBusPortKind && channel->GetSensor() == nullptr) {
            return true;
        }
    }
    return false;
}

bool HasFreeOutputChannel(const Halyx::IInterface* interface)
{
    // Tells a candidate whose output channels are all taken from one that has none; only the
    // second can still qualify through the accessory test below.
    bool anyOutputChannel = false;
    for (const Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
        if (channel != nullptr && channel->GetChannelType() == kOutputChannelKind) {
            anyOutputChannel = true;
            if (channel->GetOutput() == nullptr) {
                return true;
            }
        }
    }
    // A cart without an accessory has room for the accessory's output.
    return !anyOutputChannel && interface->GetType() == kRovanInterfaceType &&
           interface->GetAccessoryType() == 0;
}

// A wireless Actuon whose channel holds another sensor than the one described for that channel number.
bool ActuonChannelsConflict(const InterfaceDescription& description, const Halyx::IInterface* candidate)
{
    const QVector<Halyx::IInterfaceChannel*> channels = candidate->GetChannels();
    // Channels already compared, by index. Two descriptions for channel 1 are checked against two
    // different channels numbered 1, if the candidate has them, and not both against the first.
    QSet<int> used;
    for (const SensorDescription& sensor : description.Sensors) {
        for (int i = 0; i < channels.size(); ++i) {
            if (used.contains(i) || channels[i] == nullptr || channels[i]->GetChannelID() != sensor.Channel) {
                continue;
            }
            used.insert(i);
            const Halyx::ISensor* present = channels[i]->GetSensor();
            if (present != nullptr && present->GetSensorID() != sensor.ID) {
                return true;
            }
            break;
        }
    }
    return false;
}

} // namespace

int ZHardwareMatcher::MatchExact(MatchState& state)
{
    int paired = 0;
    // keys() returns a copy, which lets the loop remove entries while it walks them.
    for (const QUuid& key : mAccessories.keys()) {
        AccessoryDescription& accessory = mAccessories[key];
        const int found = TestAccessory(accessory, state.interfaces, false);
        if (found < 0) {
            continue;
        }
        Halyx::IInterface* interface = state.interfaces.takeAt(found);
        Record(accessory, state.mapper, false);
        mAccessories.remove(key);
        ++paired;
        // One device can be described twice under the same key, as accessory and as interface.
        // When the model agrees, the same live interface settles both and the count rises by 2.
        auto sameDevice = mInterfaces.find(key);
        if (sameDevice != mInterfaces.end() && SameModel(interface, sameDevice->Type, sameDevice->SubType)) {
            sameDevice->Paired = interface;
            int newlyPaired = 0;
            int unpaired = 0;
            PairSensorsFromPool(*sameDevice, state.pool, newlyPaired, unpaired);
            Record(*sameDevice, state.mapper, state.pool, false);
            mInterfaces.erase(sameDevice);
            ++paired;
        }
        ReleaseWirelessSensors(interface, state.pool);
    }

    for (const QUuid& key : mInterfaces.keys()) {
        InterfaceDescription& description = mInterfaces[key];
        for (int i = 0; i < state.interfaces.size(); ++i) {
            Halyx::IInterface* candidate = state.interfaces[i];
            // Each try starts without pairings, so those a failed candidate left behind cannot
            // count for the next one.
            ClearPairings(description);
            if (candidate == nullptr || !SameModel(candidate, description.Type, description.SubType) ||
                !TestOutputs(description, candidate, true) || !TestSensors(description, candidate)) {
                continue;
            }
            description.Paired = candidate;
            Record(description, state.mapper, state.pool, false);
            mInterfaces.remove(key);
            state.interfaces.remove(i);
            ReleaseWirelessSensors(candidate, state.pool);
            ++paired;
            break;
        }
        // Still present means that no candidate passed; the leftovers of the last try must not
        // reach a later pass.
        if (mInterfaces.contains(key)) {
            ClearPairings(mInterfaces[key]);
        }
    }
    return paired;
}

int ZHardwareMatcher::MatchPartial(MatchState& state)
{
    int paired = 0;
    for (const QUuid& key : mInterfaces.keys()) {
        InterfaceDescription& description = mInterfaces[key];
        if (IsBLEDeviceInterfaceType(description.Type)) {
            continue;
        }
        for (int i = 0; i < state.interfaces.size(); ++i) {
            Halyx::IInterface* candidate = state.interfaces[i];
            ClearPairings(description);
            if (candidate == nullptr || !SameModel(candidate, description.Type, description.SubType) ||
                !TestOutputs(description, candidate, true)) {
                continue;
            }
            // A local list, shortened with every hit so that one live sensor serves at most one
            // description.
            QVector<Halyx::ISensor*> sensors = candidate->GetSensors();
            int found = 0;
            // The first round asks for the described channel as well, the second drops that
            // demand. Sensors in their described place are thus claimed before one that moved can
            // take them.
            for (const bool checkChannel : {true, false}) {
                for (SensorDescription& sensor : description.Sensors) {
                    if (sensor.Paired != nullptr) {
                        continue;
                    }
                    const int index = TestSensor(sensor, sensors, QUuid(), checkChannel);
                    if (index >= 0) {
                        sensors.remove(index);
                        ++found;
                    }
                }
            }
            // A description without sensors stops here too, whatever its outputs say.
            if (found == 0) {
                continue;
            }
            description.Paired = candidate;
            Record(description, state.mapper, state.pool, false);
            // With 2 of 3 sensors found, the description stays in the map with Paired set, which
            // keeps MatchByScore from giving it a second interface. With 3 of 3 it is removed, and
            // the reference to it must not be used after that.
            if (found == description.Sensors.size()) {
                mInterfaces.remove(key);
            }
            state.interfaces.remove(i);
            ReleaseWirelessSensors(candidate, state.pool);
            ++paired;
            break;
        }
        auto left = mInterfaces.find(key);
        if (left != mInterfaces.end() && left->Paired == nullptr) {
            ClearPairings(*left);
        }
    }
    return paired;
}

// Rates a candidate, or gives -1 when it cannot serve. The base of 100000 lets a candidate win
// with no part matched; the same subtype, two sensors and one output make 100000 + 10 + 300 + 1500
// = 101810. One output outweighs nine sensors, 1500 against 1350. The pairings are a side effect
// on the description, so the caller clears them before each call and keeps those of the winner.
int ZHardwareMatcher::ScoreCandidate(InterfaceDescription& description, Halyx::IInterface* candidate) const
{
    if (description.Type == kWirelessActuonInterfaceType && ActuonChannelsConflict(description, candidate)) {
        return -1;
    }
    int score = 100000;
    if (candidate->GetSubType() == description.SubType) {
        score += 10;
    }
    QVector<Halyx::ISensor*> sensors = candidate->GetSensors();
    int sensorsPassed = 0;
    for (SensorDescription& sensor : description.Sensors) {
        const int index = TestSensor(sensor, sensors, QUuid(), true);
        if (index >= 0) {
            sensors.remove(index);
            score += 150;
            ++sensorsPassed;
        }
    }
    QVector<Halyx::IOutput*> outputs = candidate->GetOutputs();
    int outputsPassed = 0;
    for (OutputDescription& output : description.Outputs) {
        const int index = TestOutput(output, outputs);
        if (index >= 0) {
            outputs.remove(index);
            score += 1500;
            ++outputsPassed;
        }
    }
    // Having matched no sensor is acceptable as long as a channel is free to take one; a single
    // matched sensor is enough without a free channel.
    if (!description.Sensors.isEmpty() && sensorsPassed == 0 && !HasFreeSensorChannel(candidate)) {
        return -1;
    }
    if (!description.Outputs.isEmpty() && outputsPassed == 0 && !HasFreeOutputChannel(candidate)) {
        return -1;
    }
    return score;
}

int ZHardwareMatcher::MatchByScore(MatchState& state)
{
    int paired = 0;
    for (const QUuid& key : mAccessories.keys()) {
        AccessoryDescription& accessory = mAccessories[key];
        int chosen = -1;
        int fallback = -1;
        // The search ends at the first interface that already has the accessory. Until then the
        // last one seen with accessory type 0 is kept as the fallback.
        for (int i = 0; i < state.interfaces.size() && chosen < 0; ++i) {
            const Halyx::IInterface* interface = state.interfaces[i];
            if (interface == nullptr || interface->GetType() != accessory.Type) {
                continue;
            }
            if (interface->GetAccessoryType() == accessory.AccessoryDeviceType) {
                chosen = i;
            } else if (interface->GetAccessoryType() == 0) {
                fallback = i;
            }
        }
        if (chosen < 0) {
            chosen = fallback;
        }
        if (chosen < 0) {
            continue;
        }
        Halyx::IInterface* interface = state.interfaces.takeAt(chosen);
        accessory.Paired = interface;
        // Only the fallback can differ here, so the type is applied to an interface that had no
        // accessory.
        if (mHardwareConstructor != nullptr &&
            interface->GetAccessoryType() != accessory.AccessoryDeviceType) {
            mHardwareConstructor->ApplyAccessoryType(interface, accessory.AccessoryDeviceType);
        }
        Record(accessory, state.mapper, false);
        mAccessories.remove(key);
        ++paired;
        ReleaseWirelessSensors(interface, state.pool);
        auto sameDevice = mInterfaces.find(key);
        if (sameDevice != mInterfaces.end() && SameModel(interface, sameDevice->Type, sameDevice->SubType)) {
            Record(*sameDevice, state.mapper, state.pool, false);
            mInterfaces.erase(sameDevice);
        }
    }

    for (const QUuid& key : mInterfaces.keys()) {
        InterfaceDescription& description = mInterfaces[key];
        if (description.Paired != nullptr) {
            continue;
        }
        int winner = -1;
        int best = 0;
        InterfaceDescription winning;
        for (int i = 0; i < state.interfaces.size(); ++i) {
            Halyx::IInterface* candidate = state.interfaces[i];
            if (candidate == nullptr || candidate->GetType() != description.Type) {
                continue;
            }
            ClearPairings(description);
            const int score = ScoreCandidate(description, candidate);
            // A strict comparison keeps the first of equal candidates, and -1 never beats the
            // starting 0.
            if (score > best) {
                best = score;
                winner = i;
                // The copy keeps this candidate's pairings, which the next round's ClearPairings
                // would wipe.
                winning = description;
            }
        }
        if (winner < 0) {
            ClearPairings(description);
            continue;
        }
        description = winning;
        description.Paired = state.interfaces.takeAt(winner);
        ReleaseWirelessSensors(description.Paired, state.pool);
        Record(description, state.mapper, state.pool, true);
        // Only a complete description is removed and counted, so the return value can be lower
        // than the number of interfaces taken.
        if (AllPaired(description)) {
            mInterfaces.remove(key);
            ++paired;
        }
    }
    return paired;
}
