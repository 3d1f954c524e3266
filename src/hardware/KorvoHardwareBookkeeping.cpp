/*
 * Moves interfaces and sensors between the lists that decide who holds them, and raises events as
 * they go. An interface leaves mInterfaces either for mRemovedInterfaces, where it is kept, or for
 * mDetachedInterfaces, where a queued call deletes it later, so code still running on it can
 * return first. A sensor sits on an interface's channel, in mUnconnectedSensors, or in
 * mParkedSensors together with the channels it should return to. Removal parks or deletes a
 * sensor, and ReconnectSensor brings back only parked ones. For digital timing sensors, the
 * adapter index saved in mSensorChannelMap at removal is used up when the sensor is restored.
 */
#include "hardware/KorvoHardware.h"

#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/interfaces/modulon/ModulonInterface.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>

// ---- Interfaces taken out of use ----

void KorvoHardware::RemoveInterface(Halyx::IInterface* interface, bool disconnect, bool keep)
{
    // An interface that is no longer listed is ignored, so calling this twice in a row does not
    // queue the same object twice for deletion.
    if (interface == nullptr || !mInterfaces.contains(interface)) {
        return;
    }
    if (!mTearingDown) {
        mInterfaces.removeAll(interface);
        UpdateInterfaceQualifiers(1, false);
    }
    bool kept = false;
    // keep only counts together with disconnect: a call with disconnect false and keep true leaves
    // kept false, and outside teardown the interface goes on to the deletion list.
    if (disconnect) {
        interface->ConnectTo(QString());
        interface->SetUsbDriver(nullptr);
        // While tearing down, the interface stays listed and its remover deletes it.
        if (keep && !mTearingDown) {
            mRemovedInterfaces.append(interface);
            kept = true;
        }
    }
    // Accessory handling is part of the notification: without a subscriber to InterfaceRemoved,
    // the channel loop and the port kind update are skipped too.
    if (InterfaceRemoved.HasHandlers()) {
        for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
            if (channel == nullptr || channel->GetChannelType() != 4 || channel->GetOutput() == nullptr) {
                continue;
            }
            auto* accessory = dynamic_cast<Halyx::IHardwareAccessory*>(channel->GetOutput());
            // The short circuit matters: AttachAccessory is tried only on a real accessory, and
            // when it returns false the device is taken off the channel instead. All of this
            // happens before the event is raised.
            if (accessory == nullptr || !AttachAccessory(accessory, keep)) {
                interface->RemoveChannelDevice(channel, keep);
            }
        }
        if (interface->GetAccessoryType() != 0) {
            SetAccessoryPortKind(interface->GetAccessoryType(), interface);
        }
        Halyx::InterfaceRemovedEventArgs args(interface, true);
        InterfaceRemoved.Raise(*this, args);
    }
    // Out of every list: the root still owns it, and deletes it once the caller's call has returned.
    // The shared adapter interface stays the root's for its whole life; it only leaves the list.
    if (!mTearingDown && !kept && interface != mModulonDigitalInterface) {
        mDetachedInterfaces.append(interface);
        ScheduleDetachedDeletion();
    }
}

void KorvoHardware::RemoveDetachedInterfaces()
{
    // Works on a copy because the loop takes entries out of mInterfaces while it runs.
    const QVector<Halyx::IInterface*> interfaces = mInterfaces;
    for (Halyx::IInterface* interface : interfaces) {
        // An interface that is connected, in use or the shared digital adapter stays listed.
        if (interface->IsConnected() || interface->IsInUse() || interface == mModulonDigitalInterface) {
            continue;
        }
        mInterfaces.removeAll(interface);
        UpdateInterfaceQualifiers(1, false);
        Halyx::InterfaceRemovedEventArgs args(interface, true);
        InterfaceRemoved.Raise(*this, args);
        // The caller is an interface at work on a channel: the delete waits until it has returned.
        mDetachedInterfaces.append(interface);
    }
    ScheduleDetachedDeletion();
}

void KorvoHardware::ScheduleDetachedDeletion()
{
    // Without an event dispatcher on this thread a queued call could not be delivered, so the
    // interfaces simply wait in mDetachedInterfaces until a later call gets past this check.
    if (mDetachedInterfaces.isEmpty() || QAbstractEventDispatcher::instance() == nullptr) {
        return;
    }
    // This object is the context of the queued call. Qt drops pending calls when their context is
    // destroyed, so the lambda cannot run with a dangling this once the member is gone.
    if (!mDetachedDeletion) {
        mDetachedDeletion = std::make_unique<QObject>();
    }
    QMetaObject::invokeMethod(
        mDetachedDeletion.get(), [this] { DeleteDetachedInterfaces(); }, Qt::QueuedConnection);
}

void KorvoHardware::DeleteDetachedInterfaces()
{
    // Each entry is taken off before its handlers run, and the list is tested again on every pass,
    // so interfaces added by a handler are dealt with in the same run. If several calls were
    // queued, the first empties the list and the others find nothing to do.
    while (!mDetachedInterfaces.isEmpty()) {
        Halyx::IInterface* interface = mDetachedInterfaces.takeFirst();
        // Taken back into use before its turn came: a list owns it again.
        if (mInterfaces.contains(interface) || mRemovedInterfaces.contains(interface)) {
            continue;
        }
        // Its sensors go with it (a wireless unit's built-in ones): subscribers hear of each first.
        for (Halyx::ISensor* sensor : interface->GetSensors()) {
            if (sensor == nullptr) {
                continue;
            }
            Halyx::SensorEventArgs args(sensor);
            SensorRemoved.Raise(*this, args);
        }
        // Has to come before the delete, while the pointer still refers to a live object.
        ForgetInterface(interface);
        delete interface;
    }
}

void KorvoHardware::DeleteModulonDigitalInterface()
{
    if (mModulonDigitalInterface == nullptr) {
        return;
    }
    // The reset needs the live object, so it comes first. Both lists then drop the pointer before
    // the delete. mDetachedInterfaces needs no such step, because both removers leave this
    // interface out of it.
    mModulonDigitalInterface->ResetInterface();
    mInterfaces.removeAll(mModulonDigitalInterface);
    mRemovedInterfaces.removeAll(mModulonDigitalInterface);
    delete mModulonDigitalInterface;
    // The null makes a second call return at once and lets TakeOffDigitalAdapter skip its work.
    mModulonDigitalInterface = nullptr;
}

bool KorvoHardware::TakeOffRemovedList(Halyx::IInterface* interface)
{
    return mRemovedInterfaces.removeAll(interface) > 0;
}

void KorvoHardware::RestoreInterfaceSensors(Halyx::IInterface* interface,
                                            const Halyx::SensorChannelMap& saved, bool keep)
{
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        Halyx::ISensor* sensor = it.key();
        if (sensor == nullptr) {
            continue;
        }
        // Passing true for keep means the timer is parked or left with its interface's removal
        // code, rather than deleted here.
        if (sensor->IsPhotogateTimer()) {
            RemoveSensor(sensor, true, false);
            continue;
        }
        // A digital timing sensor is carried over only if at least one of its adapter channels has
        // a sensor, an assigned sensor or a value. With none of these it is skipped and does not
        // join the unconnected sensors.
        if (sensor->IsDigitalTimingSensor()) {
            bool inUse = false;
            for (Halyx::IInterfaceChannel* channel :
                 GetModulonDigitalInterface(true)->GetAdapterChannels(sensor)) {
                const auto* korvo = dynamic_cast<const KorvoInterfaceChannel*>(channel);
                if (channel != nullptr &&
                    (channel->GetSensor() != nullptr || !channel->GetAssignedSensors().isEmpty() ||
                     (korvo != nullptr && korvo->HasValue()))) {
                    inUse = true;
                }
            }
            if (!inUse) {
                continue;
            }
        }
        const auto* korvoSensor = dynamic_cast<const KorvoSensor*>(sensor);
        const bool keepsItself = dynamic_cast<ModulonInterface*>(interface) != nullptr ||
                                 dynamic_cast<BLEInterface*>(interface) != nullptr;
        // Group 3 sensors on a Modulon or BLE interface are released through that interface; the
        // rest become unconnected sensors of the root.
        if (korvoSensor != nullptr && korvoSensor->IsInSensorGroup(3) && keepsItself) {
            dynamic_cast<KorvoInterface*>(interface)->ReleaseSensor(sensor, false);
        } else {
            AddUnconnectedSensor(sensor);
        }
    }

    if (dynamic_cast<KorvoInterface*>(interface) == nullptr) {
        return;
    }
    // The channels are fetched before the removal and used after it. That works because
    // RemoveInterface at most queues the interface for deletion and does not delete it within the
    // call.
    const Halyx::ChannelList channels = interface->GetChannels();
    RemoveInterface(interface, true, keep);
    for (Halyx::IInterfaceChannel* channel : channels) {
        // The sensor is read before ClearSensor empties the channel, since the event below still
        // needs it.
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        if (sensor == nullptr) {
            continue;
        }
        if (auto* korvo = dynamic_cast<KorvoInterfaceChannel*>(channel)) {
            korvo->ClearSensor();
        }
        Halyx::SensorEventArgs args(sensor);
        SensorDisconnected.Raise(*this, args);
    }
}

// ---- Sensors taken off, parked and placed again ----

bool KorvoHardware::RemoveSensor(Halyx::ISensor* sensor, bool keep, bool)
{
    // The unnamed third argument has no effect; hold and clearProbe are both false on this route.
    return RemoveSensorImpl(sensor, keep, false, false);
}

// Hold keeps the sensor with the root as disconnected; clearProbe empties its channel's probe.
bool KorvoHardware::RemoveSensorImpl(Halyx::ISensor* sensor, bool keep, bool hold, bool clearProbe)
{
    if (sensor == nullptr) {
        return false;
    }
    auto* korvo = dynamic_cast<KorvoSensor*>(sensor);

    // An unconnected sensor has no channel to leave, so it is handled entirely here: unlisted,
    // announced, then parked or deleted.
    if (mUnconnectedSensors.contains(sensor)) {
        if (korvo != nullptr && sensor->IsDigitalTimingSensor()) {
            korvo->SetTimingSensorDetached(true);
        }
        mUnconnectedSensors.removeAll(sensor);
        if (korvo != nullptr) {
            korvo->RemoveMeasurements(keep);
        }
        // Raised before the sensor may be deleted, so handlers receive a valid pointer.
        if (SensorRemoved.HasHandlers()) {
            Halyx::SensorEventArgs args(sensor);
            SensorRemoved.Raise(*this, args);
        }
        if (keep) {
            // Parked with no channels, so a later ReconnectSensor does not try to place it and
            // puts it back among the unconnected sensors.
            mParkedSensors.insert(sensor, {});
        } else {
            DeleteSensor(sensor);
        }
        return true;
    }

    if (Halyx::IInterface* interface = FindInterfaceOfSensor(sensor)) {
        auto* owner = dynamic_cast<KorvoInterface*>(interface);
        // A snapshot from before the removal, which ForgetSensorsTakenOff receives afterwards as
        // the earlier state.
        const QVector<Halyx::ISensor*> sensors = interface->GetSensors();
        if (korvo == nullptr) {
            if (owner != nullptr) {
                owner->RemoveChannelSensor(nullptr, false, false, nullptr);
            }
        } else {
            // Must precede the channel removal, so that the adapter index is saved while the
            // sensor is still in place.
            TakeOffDigitalAdapter(sensor);
            if (owner != nullptr) {
                Halyx::IInterfaceChannel* channel = owner->FindChannelBySensor(sensor);
                owner->RemoveChannelSensor(channel, keep, hold, clearProbe ? channel : nullptr);
            }
        }
        ForgetSensorsTakenOff(interface, sensors);
        return true;
    }

    // Reached when the sensor is neither unconnected nor on a listed interface. Removing an
    // unconnected sensor with keep true parks it; a second call with keep false ends here and
    // deletes it.
    return !keep && DeleteParkedSensor(sensor);
}

bool KorvoHardware::DetachSensorFromInterface(Halyx::ISensor* sensor, bool flag)
{
    if (sensor == nullptr) {
        return false;
    }
    auto* korvo = dynamic_cast<KorvoSensor*>(sensor);
    if (Halyx::IInterface* interface = FindInterfaceOfSensor(sensor)) {
        auto* owner = dynamic_cast<KorvoInterface*>(interface);
        if (korvo != nullptr) {
            TakeOffDigitalAdapter(sensor);
        }
        if (owner != nullptr) {
            owner->RemoveSensorClearingProbes(owner->FindChannelBySensor(sensor), flag);
        }
        return true;
    }
    // flag acts like keep here: when it is true, a parked sensor is left alone and the result is
    // false.
    return !flag && DeleteParkedSensor(sensor);
}

bool KorvoHardware::ReassignSensor(Halyx::ISensor* sensor, Halyx::IInterface* interface,
                                   const Halyx::ChannelList& channels)
{
    auto* korvo = dynamic_cast<KorvoSensor*>(sensor);
    if (korvo == nullptr) {
        return false;
    }
    // A sensor already settled on a channel stays where it is.
    for (const Halyx::IInterface* holder : mInterfaces) {
        const auto* ready = dynamic_cast<const KorvoInterface*>(holder);
        for (const Halyx::IInterfaceChannel* channel : holder->GetChannels()) {
            if (channel != nullptr && channel->GetSensor() == sensor && korvo->IsConnected() &&
                korvo->IsInSensorGroup(3) && ready != nullptr && ready->IsReady()) {
                return false;
            }
        }
    }

    auto* target = dynamic_cast<KorvoInterface*>(interface);
    // With nowhere to go, the sensor moves from parked to unconnected. The false result therefore
    // does not mean that nothing changed.
    if (target == nullptr || channels.isEmpty()) {
        UnparkSensor(sensor);
        korvo->RaiseMeasurementEvents();
        if (!mUnconnectedSensors.contains(sensor)) {
            mUnconnectedSensors.append(sensor);
        }
        return false;
    }

    // Taken off the list before the move and put back only if the move fails and it was listed
    // before. A sensor that came from another channel is not added on failure.
    const bool wasUnconnected = TakeUnconnectedSensor(sensor);
    const bool placed = target->MoveSensor(sensor, channels);
    if (!placed && wasUnconnected) {
        mUnconnectedSensors.append(sensor);
    }
    if (sensor->GetSensorID() == 1129) {
        RestoreDigitalChannel(sensor);
    }
    if (placed) {
        TakeUnconnectedSensor(sensor);
        UnparkSensor(sensor);
        Halyx::SensorEventArgs args(sensor);
        SensorReattached.Raise(*this, args);
        // SensorConnected follows SensorReattached only for a sensor that was marked as removed
        // and is now connected.
        if (korvo->IsRemoved()) {
            korvo->SetRemoved(false);
            if (korvo->IsConnected()) {
                SensorConnected.Raise(*this, args);
            }
        }
    }
    return placed;
}

bool KorvoHardware::ReconnectSensor(Halyx::ISensor* sensor)
{
    auto* korvo = dynamic_cast<KorvoSensor*>(sensor);
    // Only a parked sensor comes back; an unconnected one stays listed rather than being lost.
    if (korvo == nullptr || !mParkedSensors.contains(sensor)) {
        return false;
    }
    TakeUnconnectedSensor(sensor);
    korvo->SetTimingSensorDetached(false);
    // take both reads the channels and ends the parking, so from here on the sensor must land on a
    // channel or in mUnconnectedSensors.
    const Halyx::ChannelList channels = mParkedSensors.take(sensor);

    auto* owner = dynamic_cast<KorvoInterface*>(sensor->GetInterface());
    bool placed = false;
    if (owner != nullptr && !channels.isEmpty()) {
        placed = owner->MoveSensor(sensor, channels);
        if (sensor->IsDigitalTimingSensor()) {
            RestoreDigitalChannel(sensor);
        }
    }
    // A placement the interface refuses leaves the sensor unconnected, never on no list.
    if (!placed) {
        korvo->RaiseMeasurementEvents();
        if (!mUnconnectedSensors.contains(sensor)) {
            mUnconnectedSensors.append(sensor);
        }
    }
    if (SensorReattached.HasHandlers()) {
        Halyx::SensorEventArgs args(sensor);
        SensorReattached.Raise(*this, args);
    }
    // True means the sensor was parked and has been brought back, even if it ended up unconnected.
    return true;
}

bool KorvoHardware::ContainsSensor(const QUuid& id, Halyx::ISensor* sensor) const
{
    if (sensor == nullptr) {
        return false;
    }
    if (FindSensorByUuid(id) == sensor) {
        return true;
    }
    // Parked sensors are checked separately, and the pointer and the ID must both match.
    return mParkedSensors.contains(sensor) && sensor->GetEUID() == id;
}

// ---- Small steps ----

Halyx::IInterface* KorvoHardware::FindInterfaceOfSensor(const Halyx::ISensor* sensor) const
{
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface->GetSensors().contains(const_cast<Halyx::ISensor*>(sensor))) {
            return interface;
        }
    }
    return nullptr;
}

void KorvoHardware::TakeOffDigitalAdapter(Halyx::ISensor* sensor)
{
    if (!sensor->IsDigitalTimingSensor() || mModulonDigitalInterface == nullptr) {
        return;
    }
    // Saves the adapter position before it is forgotten: a sensor at index 2 is stored with 2, and
    // RestoreDigitalChannel later passes that 2 to SetAdapterSensor. A negative index means there
    // is no position to save.
    const int index = mModulonDigitalInterface->IndexOfAdapter(sensor);
    if (index >= 0) {
        mSensorChannelMap.insert(sensor, index);
    }
    mModulonDigitalInterface->ForgetAdapterSensor(sensor);
}

void KorvoHardware::RestoreDigitalChannel(Halyx::ISensor* sensor)
{
    ModulonDigitalInterface* digital = GetModulonDigitalInterface(true);
    if (mSensorChannelMap.contains(sensor)) {
        // take removes the saved index as it is used, so an old position is not applied again.
        // Without one, the sensor is added as a new adapter.
        digital->SetAdapterSensor(sensor, mSensorChannelMap.take(sensor));
    } else {
        digital->AddAdapter(sensor, 0);
    }
}

bool KorvoHardware::DeleteParkedSensor(Halyx::ISensor* sensor)
{
    // The type test comes first, so a sensor of another type stays parked instead of being
    // unlisted without being deleted.
    if (dynamic_cast<KorvoSensor*>(sensor) == nullptr || !UnparkSensor(sensor)) {
        return false;
    }
    DeleteSensor(sensor);
    return true;
}

void KorvoHardware::DeleteSensor(Halyx::ISensor* sensor)
{
    ForgetSensor(sensor);
    delete sensor;
}

bool KorvoHardware::UnparkSensor(Halyx::ISensor* sensor)
{
    return mParkedSensors.remove(sensor) > 0;
}

bool KorvoHardware::TakeUnconnectedSensor(Halyx::ISensor* sensor)
{
    return mUnconnectedSensors.removeOne(sensor);
}

Halyx::ISensor* KorvoHardware::TakeUnconnectedSensorById(int32_t id)
{
    // The first match in list order wins. For id 221, a group 6 sensor listed ahead of one whose
    // ID is 221 is the one returned. It leaves the list, so the caller must place it or list it
    // again.
    for (int i = 0; i < mUnconnectedSensors.size(); ++i) {
        Halyx::ISensor* sensor = mUnconnectedSensors.at(i);
        const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
        // For 221 the candidate itself must be a sensor of group 6.
        const bool matches =
            sensor->GetSensorID() == id || (id == 221 && korvo != nullptr && korvo->IsInSensorGroup(6));
        if (matches) {
            return mUnconnectedSensors.takeAt(i);
        }
    }
    return nullptr;
}

void KorvoHardware::RecordSensorChannels(Halyx::ISensor* sensor, const Halyx::ChannelList& channels)
{
    if (sensor != nullptr) {
        // A second record for the same sensor replaces the first. ReconnectSensor later passes
        // these channels to MoveSensor.
        mParkedSensors.insert(sensor, channels);
    }
}

void KorvoHardware::ClearChannelSensor(int interfaceIndex, int channelIndex)
{
    // Both indexes are checked against the current sizes: with three interfaces, 0 to 2 pass and
    // anything else is ignored.
    if (interfaceIndex < 0 || interfaceIndex >= mInterfaces.size()) {
        return;
    }
    const Halyx::ChannelList channels = mInterfaces.at(interfaceIndex)->GetChannels();
    if (channelIndex < 0 || channelIndex >= channels.size()) {
        return;
    }
    if (auto* channel = dynamic_cast<KorvoInterfaceChannel*>(channels.at(channelIndex))) {
        channel->ClearSensor();
    }
}
