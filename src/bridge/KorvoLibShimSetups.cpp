// Sensors the page configured by hand are remembered before an experiment opens and configured again
// the same way when their adapter, channel or interface comes back.
#include "bridge/KorvoLibShim.h"

#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

namespace {

constexpr int32_t kDigitalChannelType = 1;
constexpr int32_t kAnalogChannelType = 2;
constexpr int32_t kDigitalInterfaceType = 1;
constexpr int32_t kKX700InterfaceType = 22;
constexpr int32_t kLaserSwitchInterfaceType = 1048;
constexpr int32_t kDigitalChannelIndex = 198;
constexpr int32_t kChannelAdapterId = 221;

// Gives -1 for a missing interface, so setups saved without one share a group type that
// RestoreSavedSetupForChannel and RestoreSavedSetupForAdapter look up in the same way.
int32_t TypeOf(const Halyx::IInterface* interface)
{
    return interface != nullptr ? interface->GetType() : -1;
}

// Only a KX700 analog channel or a channel adapter gives its new sensor a gain.
bool TakesSavedGain(int32_t channelIndex, int32_t adapterId)
{
    return channelIndex == 98 || channelIndex == 99 || adapterId == kChannelAdapterId;
}

} // namespace

// Completes a partly filled setup and files it under the interface the sensor will come back with.
// The caller has already set the channel number, the type code and the two origin flags; the laser
// switch flag, the constants or the gain, and the group are settled here. The setup is taken by
// value, so the caller's copy stays as it was.
void KorvoLibShim::SaveSensorSetup(const Halyx::ISensor& sensor, KLSSavedSensorSetup setup)
{
    const QVector<Halyx::IInterfaceChannel*> channels = sensor.GetChannels();
    const Halyx::IInterface* key = sensor.GetInterface();
    if (TypeOf(key) == kDigitalInterfaceType) {
        // A sensor on an adapter's channels comes back with the adapter's interface.
        for (const KLSSensorEntry* entry : mSensors) {
            if (entry->adapterConfiguration != nullptr && entry->adapterConfiguration->sensor == &sensor) {
                // An adapter entry that has lost its own sensor leaves the key null, and the setup
                // then lands in the group of type -1.
                key = entry->sensor != nullptr ? entry->sensor->GetInterface() : nullptr;
                break;
            }
        }
    }
    // Must follow the key replacement above, because the type tested is that of the adapter's
    // interface. A sensor with exactly one channel, of id 3, on an interface of type 1048 sets the
    // flag; with two channels it stays false.
    setup.laserSwitch = TypeOf(key) == kLaserSwitchInterfaceType && channels.size() == 1 &&
                        channels.first() != nullptr && channels.first()->GetChannelID() == 3;
    // A setup carries either the sensor's constants or its gain index, depending on its origin.
    // ApplySavedSetup later passes the constants on as timer properties.
    if (setup.fromDigitalChannel) {
        for (const Halyx::IMeasurement* constant : sensor.GetConstants()) {
            if (constant != nullptr) {
                setup.values.append(constant->GetConstantValue());
            }
        }
    } else {
        setup.gainIndex = sensor.GetGain();
    }
    // The address serves only as a map key and is not turned back into a pointer here. The
    // interface may be gone by the time a setup is restored, which is why the group also stores
    // the interface type and the restore methods search by that type.
    const quintptr identity = reinterpret_cast<quintptr>(key);
    auto group = mSavedSensorSetups.find(identity);
    if (group == mSavedSensorSetups.end()) {
        group = mSavedSensorSetups.insert(identity, KLSSavedSetupGroup{TypeOf(key), {}});
    }
    group->setups.append(setup);
}

// Walks the root's sensors and saves a setup for those with a usable first channel. With clear
// false the new setups are added behind the ones already held, without a check for duplicates.
void KorvoLibShim::CaptureSensorSetups(bool clear)
{
    // Clearing comes before the root check, so old setups go even when there is no root to capture
    // from.
    if (clear) {
        mSavedSensorSetups.clear();
    }
    if (mRoot == nullptr) {
        return;
    }
    for (const Halyx::ISensor* sensor : mRoot->GetSensors()) {
        if (sensor == nullptr) {
            continue;
        }
        const QVector<Halyx::IInterfaceChannel*> channels = sensor->GetChannels();
        const Halyx::IInterfaceChannel* first = channels.isEmpty() ? nullptr : channels.first();
        if (first == nullptr) {
            continue;
        }
        // This test and the digital one below are independent. A group 6 sensor whose first
        // channel is digital and has an interface is saved twice, once with fromDigitalChannel
        // false and once with it true, and the restore methods tell the two apart by that flag.
        if (sensor->IsInGroup6()) {
            KLSSavedSensorSetup setup;
            setup.savedSensorId = sensor->GetSensorID();
            const bool analog = first->GetChannelType() == kAnalogChannelType;
            // The type code is what PruneSavedSetups sorts by later; it can differ from the
            // interface type under which the setup is grouped.
            setup.typeCode = analog ? kKX700InterfaceType : 2;
            setup.onDigitalInterface = !analog;
            setup.channelNumber = first->GetChannelID();
            SaveSensorSetup(*sensor, setup);
        }
        const Halyx::IInterface* interface = first->GetInterface();
        if (first->GetChannelType() == kDigitalChannelType && interface != nullptr) {
            KLSSavedSensorSetup setup;
            setup.savedSensorId = sensor->GetSensorID();
            setup.fromDigitalChannel = true;
            setup.channelNumber = first->GetChannelID();
            setup.onDigitalInterface = interface->GetType() == kDigitalInterfaceType;
            setup.typeCode = interface->GetType();
            SaveSensorSetup(*sensor, setup);
        }
    }
}

// Removes and hands out the first setup that matches, in the order of saving within a group.
// Groups are keyed by interface, so several can have the same type, and the search goes on to the
// next one when a group has no match. On false, taken is left untouched.
bool KorvoLibShim::TakeSavedSetup(int32_t interfaceType,
                                  const std::function<bool(const KLSSavedSensorSetup&)>& matches,
                                  KLSSavedSensorSetup& taken)
{
    for (auto group = mSavedSensorSetups.begin(); group != mSavedSensorSetups.end(); ++group) {
        if (group->interfaceType != interfaceType) {
            continue;
        }
        for (int i = 0; i < group->setups.size(); ++i) {
            if (matches(group->setups[i])) {
                taken = group->setups.takeAt(i);
                if (group->setups.isEmpty()) {
                    // Erasing invalidates the iterator, so the method has to return before the
                    // loop advances it.
                    mSavedSensorSetups.erase(group);
                }
                return true;
            }
        }
    }
    return false;
}

// Finishes a sensor that has just been configured. The timer properties are sent whether or not a
// gain is wanted or the sensor is found; for a setup that did not come from a digital channel,
// SaveSensorSetup added no values.
void KorvoLibShim::ApplySavedSetup(const KLSSavedSensorSetup& setup, const QUuid& sensorEuid, bool withGain)
{
    if (withGain) {
        Halyx::ISensor* sensor = mRoot != nullptr ? mRoot->FindSensorByUuid(sensorEuid) : nullptr;
        if (sensor != nullptr && sensor->SupportsGain()) {
            sensor->SetGain(setup.gainIndex);
        }
    }
    SetTimerProperties(setup.savedSensorId, sensorEuid, setup.values);
}

// True means that a saved setup was used up, not that the sensor was configured, since the setup
// has already left the list when the configuration is tried.
bool KorvoLibShim::RestoreSavedSetupForAdapter(KLSSensorEntry* entry)
{
    if (entry == nullptr || entry->sensor == nullptr || mSavedSensorSetups.isEmpty()) {
        return false;
    }
    Halyx::ISensor* adapter = entry->sensor;
    const bool isAdapter = adapter->IsDigitalTimingSensor();
    if (!isAdapter && !adapter->UsesRangeCommand()) {
        return false;
    }
    KLSSavedSensorSetup setup;
    if (!TakeSavedSetup(
            TypeOf(adapter->GetInterface()),
            [isAdapter](const KLSSavedSensorSetup& saved) {
                // A digital timing adapter takes only setups made from a digital channel, and a
                // range command adapter only the others. Both need a setup that was saved on a
                // digital interface.
                return saved.fromDigitalChannel == isAdapter && saved.onDigitalInterface;
            },
            setup)) {
        return false;
    }
    // A setup that cannot be applied now is dropped: the page is not asked again for it.
    const int32_t adapterId = adapter->GetSensorID();
    QUuid created;
    if (ConfigureAdapterAsSensor(entry, setup.savedSensorId, -1, setup.laserSwitch, created)) {
        // There is no channel index here, so only the adapter's id can allow the gain.
        ApplySavedSetup(setup, created, TakesSavedGain(-1, adapterId));
    }
    return true;
}

bool KorvoLibShim::RestoreSavedSetupForChannel(Halyx::IInterfaceChannel* channel)
{
    if (channel == nullptr || mSavedSensorSetups.isEmpty()) {
        return false;
    }
    const int32_t type = TypeOf(channel->GetInterface());
    const int32_t number = channel->GetChannelID();
    // Channel 6 of a KX700 interface is configured through index 198, while channel 6 of another
    // interface type keeps index 6. The search below still compares the real channel number,
    // because that is what was saved.
    const int32_t index =
        type == kKX700InterfaceType && (number == 6 || number == 7) ? kDigitalChannelIndex : number;
    KLSSavedSensorSetup setup;
    if (!TakeSavedSetup(
            type,
            [number](const KLSSavedSensorSetup& saved) {
                // Setups flagged as on a digital interface are left for
                // RestoreSavedSetupForAdapter, and those not from a digital channel for
                // RestoreSavedSetupsForInterface.
                return saved.channelNumber == number && !saved.onDigitalInterface && saved.fromDigitalChannel;
            },
            setup)) {
        return false;
    }
    QUuid created;
    if (ConfigureChannelAsSensor(index, setup.savedSensorId, -1, created)) {
        ApplySavedSetup(setup, created, TakesSavedGain(index, -1));
    }
    return true;
}

// Restores as many setups as it can from one group, unlike the channel and adapter methods, which
// take a single one. It stops after the first group of this type that gave a sensor; further
// groups of the type wait for another call.
bool KorvoLibShim::RestoreSavedSetupsForInterface(const Halyx::IInterface* interface)
{
    if (interface == nullptr || mSavedSensorSetups.isEmpty()) {
        return false;
    }
    const int32_t type = interface->GetType();
    for (auto group = mSavedSensorSetups.begin(); group != mSavedSensorSetups.end(); ++group) {
        if (group->interfaceType != type) {
            continue;
        }
        bool restored = false;
        // The one saved last comes back first; a setup that fails stays for a later attempt.
        for (int i = group->setups.size() - 1; i >= 0; --i) {
            const KLSSavedSensorSetup setup = group->setups[i];
            if (setup.fromDigitalChannel || setup.onDigitalInterface) {
                continue;
            }
            int32_t index = setup.channelNumber;
            // Saved channel 2 becomes index 98 and channel 3 becomes 99, the two indexes for which
            // TakesSavedGain allows the gain. Channel 1 keeps its number and gets no gain.
            if (type == kKX700InterfaceType && (index == 2 || index == 3)) {
                index = index == 2 ? 98 : 99;
            }
            QUuid created;
            if (ConfigureChannelAsSensor(index, setup.savedSensorId, -1, created)) {
                ApplySavedSetup(setup, created, TakesSavedGain(index, -1));
                // The loop runs from the back, so this removal does not shift the setups still to
                // be visited.
                group->setups.removeAt(i);
                restored = true;
            }
        }
        if (restored) {
            if (group->setups.isEmpty()) {
                mSavedSensorSetups.erase(group);
            }
            return true;
        }
    }
    return false;
}

// Drops saved setups that compete with sensors already present under the root, so that they are
// not configured on top of those.
void KorvoLibShim::PruneSavedSetups()
{
    if (mSavedSensorSetups.isEmpty() || mRoot == nullptr) {
        return;
    }
    bool photogate = false;
    int32_t photogateId = -1;
    bool busSensor = false;
    for (const Halyx::ISensor* sensor : mRoot->GetSensors()) {
        if (sensor == nullptr) {
            continue;
        }
        // The channel adapter also uses the range command but is not counted as a bus sensor, so
        // its presence alone removes no setups.
        if (sensor->IsPhotogateTimer()) {
            photogate = true;
            photogateId = sensor->GetSensorID();
        } else if (sensor->UsesRangeCommand() && sensor->GetSensorID() != kChannelAdapterId) {
            busSensor = true;
        }
    }
    if (!photogate && !busSensor) {
        return;
    }
    for (auto group = mSavedSensorSetups.begin(); group != mSavedSensorSetups.end();) {
        QList<KLSSavedSensorSetup>& setups = group->setups;
        for (int i = setups.size() - 1; i >= 0; --i) {
            const KLSSavedSensorSetup& setup = setups[i];
            // Bus-sensor setups give way to a loaded bus sensor, digital ones to a loaded photogate timer.
            const bool busSetup =
                setup.typeCode == 2 || (setup.typeCode == kKX700InterfaceType && !setup.fromDigitalChannel);
            // With type code 22 the origin decides: from a digital channel it is a digital setup,
            // otherwise a bus setup. A code such as 1048 fits neither test and is kept.
            const bool digitalSetup =
                setup.typeCode == 1 || (setup.typeCode == kKX700InterfaceType && setup.fromDigitalChannel);
            // A digital setup for the same sensor id as the photogate timer found above survives.
            if ((busSetup && busSensor) ||
                (digitalSetup && photogate && setup.savedSensorId != photogateId)) {
                setups.removeAt(i);
            }
        }
        // The loop header has no increment because erase already returns the next group.
        group = setups.isEmpty() ? mSavedSensorSetups.erase(group) : std::next(group);
    }
}

void KorvoLibShim::OnSettingsLoaded(Halyx::IHalyx&)
{
    PruneSavedSetups();
}
