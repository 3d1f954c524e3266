// Measurement availability, channels and the measurement list of a sensor: plug detection and parts
// masks, moving onto other channels, showing and hiding measurements, custom timers, constants,
// removal and display order.
#include "hardware/sensors/IDigitalAdapters.h"
#include "hardware/sensors/ISensorHost.h"
#include "hardware/sensors/KorvoSensor.h"

#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/macros/KorvoMacroCustomTimer.h"
#include "hardware/macros/KorvoMacroList.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/ISensorRoot.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoMeasurement.h"

#include <vector>

namespace {

// Unit code of a custom timer's seconds.
constexpr int32_t kCustomTimerUnit = 256;

// Internal measurements raise nothing here, although the callers have already set their
// availability flag. The same goes for a sensor that has no root.
void RaiseAvailability(Halyx::IHalyx* root, KorvoMeasurement* measurement, bool available)
{
    if (root == nullptr || measurement->IsInternal()) {
        return;
    }
    Halyx::MeasurementEventArgs args(measurement);
    (available ? root->MeasurementAvailable : root->MeasurementUnavailable).Raise(*root, args);
}

// The number in keep travels to the listeners unchanged. The removal methods pass true or false,
// which arrive as 1 or 0, while SetMeasurementState hands its own reason through.
void RaiseRemoved(Halyx::IHalyx* root, KorvoMeasurement* measurement, int32_t keep)
{
    if (root != nullptr) {
        Halyx::MeasurementRemovedEventArgs args(measurement, keep);
        root->MeasurementRemoved.Raise(*root, args);
    }
}

void RaiseAdded(Halyx::IHalyx* root, KorvoMeasurement* measurement, bool returned)
{
    if (root != nullptr) {
        Halyx::MeasurementAddedEventArgs args(measurement, returned);
        root->MeasurementAdded.Raise(*root, args);
    }
}

void RaiseShown(Halyx::IHalyx* root, KorvoMeasurement* measurement)
{
    if (root != nullptr) {
        Halyx::MeasurementEventArgs args(measurement);
        root->MeasurementAnnounced.Raise(*root, args);
    }
}

} // namespace

// Availability.

void KorvoSensor::UpdateMeasurementAvailability()
{
    // One channel with plug detection and no sensor detected is enough to make all measurements
    // unavailable. Channels of another class or without plug detection have no say, so a sensor
    // with no channels at all counts as available.
    bool available = true;
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        const auto* korvo = dynamic_cast<const KorvoInterfaceChannel*>(channel);
        if (korvo != nullptr && korvo->HasPlugDetect() && !korvo->IsSensorDetected()) {
            available = false;
        }
    }
    Halyx::IHalyx* root = Root();
    for (KorvoMeasurement* measurement : mMeasurements) {
        // The flag is set and the event raised on each call, whether or not the state differs from
        // before, so listeners must accept repeats.
        measurement->SetAvailable(available);
        RaiseAvailability(root, measurement, available);
    }
}

void KorvoSensor::UpdatePartsAvailability()
{
    if (mInterface == nullptr || mStatusReadSize == 0 || !IsConnected()) {
        return;
    }
    const auto parts = static_cast<uint32_t>(mInterface->ReadSensorStatus(this));
    if (parts == mPartsMask) {
        return;
    }
    Halyx::IHalyx* root = Root();
    // Two differences against the last status select what changed. With an old mask of binary 0110
    // and a new status of 0011, gone is 0100 and came is 0001, while the shared bit 0010 is in
    // neither.
    const uint32_t gone = mPartsMask & ~parts;
    const uint32_t came = parts & ~mPartsMask;
    std::vector<KorvoMeasurement*> concerned;
    if (gone != 0) {
        // Despite its name, MarkUnavailable serves both directions: it is given the changed bits
        // and a list to fill, and the loop after it sets the actual availability.
        mMacros->MarkUnavailable(gone, concerned);
        for (KorvoMeasurement* measurement : concerned) {
            measurement->SetAvailable(false);
            RaiseAvailability(root, measurement, false);
        }
    }
    if (came != 0) {
        mMacros->MarkUnavailable(came, concerned);
        for (KorvoMeasurement* measurement : concerned) {
            measurement->SetAvailable(true);
            RaiseAvailability(root, measurement, true);
        }
    }
    mPartsMask = parts;
}

void KorvoSensor::RefreshPartsMask()
{
    if (mStatusReadSize == 0 || mInterface == nullptr) {
        return;
    }
    // Every bit counts as changed, so each measurement concerned is announced once.
    mPartsMask = ~static_cast<uint32_t>(mInterface->ReadSensorStatus(this));
    // The status is read again here and compared with the inverted mask. If it reads 3 both times,
    // the mask is 0xFFFFFFFC, so gone is 0xFFFFFFFC, came is 3, and the mask ends as 3.
    UpdatePartsAvailability();
}

// Channels.

bool KorvoSensor::ReplaceChannels(const QVector<Halyx::IInterfaceChannel*>& from,
                                  const QVector<Halyx::IInterfaceChannel*>& to)
{
    // The two lists are matched by position: the channel at from[k] is to be replaced by the one
    // at to[k]. Empty lists or lists of unequal length are refused.
    if (from.isEmpty() || from.size() != to.size()) {
        return false;
    }
    // The new layout is built in a copy, so a channel of the wrong class makes the method return
    // false before any channel or mChannels has been altered.
    QVector<Halyx::IInterfaceChannel*> next = mChannels;
    for (int i = 0; i < mChannels.size(); ++i) {
        // Channels of this sensor that are not named in from stay where they are. Entries of from
        // that this sensor does not hold are ignored.
        const int k = from.indexOf(mChannels[i]);
        if (k < 0) {
            continue;
        }
        if (dynamic_cast<KorvoInterfaceChannel*>(mChannels[i]) == nullptr ||
            dynamic_cast<KorvoInterfaceChannel*>(to[k]) == nullptr) {
            return false;
        }
        next[i] = to[k];
    }
    // Probe types are taken before any channel changes, and an old channel that the sensor keeps under
    // another position is not emptied, so two channels that change places both keep the sensor.
    QVector<int32_t> probes(mChannels.size(), 0);
    for (int i = 0; i < mChannels.size(); ++i) {
        if (next[i] != mChannels[i]) {
            probes[i] = static_cast<KorvoInterfaceChannel*>(mChannels[i])->GetProbeType();
        }
    }
    for (int i = 0; i < mChannels.size(); ++i) {
        if (next[i] == mChannels[i]) {
            continue;
        }
        // The unchecked casts in this loop rely on the first loop, which tested both the old and
        // the new channel of each position that differs.
        auto* replacement = static_cast<KorvoInterfaceChannel*>(next[i]);
        replacement->SetSensor(this);
        if (probes[i] != 0) {
            replacement->SetProbeType(probes[i]);
        }
        auto* old = static_cast<KorvoInterfaceChannel*>(mChannels[i]);
        // When the first and second channel change places, next still contains both, so neither is
        // cleared. When the first moves to a third channel, next no longer contains it and it
        // loses its sensor and probe type.
        if (!next.contains(old)) {
            old->SetSensor(nullptr);
            old->SetProbeType(0);
        }
    }
    mChannels = next;
    // The new channels may report another plug state, so availability is worked out again once
    // mChannels holds them.
    UpdateMeasurementAvailability();
    return true;
}

void KorvoSensor::RemoveChannel(Halyx::IInterfaceChannel* channel)
{
    // Only the sensor's own list changes. The channel object is neither deleted nor told that the
    // sensor has let go of it.
    const int index = mChannels.indexOf(channel);
    if (index >= 0) {
        mChannels.remove(index);
    }
}

// The measurement list.

bool KorvoSensor::SetMeasurementState(int32_t id, bool enabled, bool visible, bool notifyChanged,
                                      int32_t reason)
{
    KorvoMeasurement* measurement = FindMeasurement(id);
    if (measurement == nullptr) {
        return false;
    }
    // Taken before SetInternal overwrites it, since the added event further down depends on
    // whether the measurement was hidden until now.
    const bool wasInternal = measurement->IsInternal();
    measurement->SetInternal(!visible);
    measurement->SetVisible(visible);
    measurement->SetDisabled(!enabled);
    if (measurement->IsISE()) {
        measurement->SetDefaultMeasurement(visible);
    }
    Halyx::IHalyx* root = Root();
    // Enabled and visible raises the announced event if notifyChanged is set, otherwise the added
    // event, and that only for a measurement that was internal. Disabled and hidden raises the
    // removed event. The two mixed combinations change the flags without an event.
    if (enabled && visible) {
        if (notifyChanged) {
            RaiseShown(root, measurement);
        } else if (wasInternal) {
            RaiseAdded(root, measurement, true);
        }
    } else if (!enabled && !visible) {
        RaiseRemoved(root, measurement, reason);
    }
    return true;
}

KorvoMeasurement* KorvoSensor::AddCustomTimerMeasurement(const QString& name, bool announce)
{
    auto* measurement = new KorvoMeasurement;
    // The ID is one more than the current count and also goes into the default name: with three
    // measurements present, the new one gets ID 4 and is called "Custom Timer #4".
    const int32_t id = static_cast<int32_t>(mMeasurements.size()) + 1;
    measurement->SetSensor(this);
    measurement->SetID(id);
    measurement->SetMeasurementType(1, QString());
    measurement->SetVisible(true);
    measurement->SetUnit(kCustomTimerUnit);
    measurement->SetName(name.isEmpty() ? QStringLiteral("Custom Timer #%1").arg(id) : name);
    auto* macro = new KorvoMacroCustomTimer(measurement);
    macro->GetSampleBuffer()->SetMeasurement(measurement);
    Halyx::IHalyx* root = Root();
    // The trigger state becomes null when there is no root or when the root's trigger state is of
    // another class.
    macro->GetSampleBuffer()->SetTriggerState(
        root != nullptr ? dynamic_cast<KorvoTriggerState*>(root->GetTriggerState()) : nullptr);
    measurement->SetMacro(macro);
    // The measurement joins the list before the events go out, so a handler that looks through the
    // sensor's measurements finds it.
    mMeasurements.append(measurement);
    if (announce && root != nullptr) {
        Halyx::SensorEventArgs args(this);
        // The added event is framed by the two sensor events, and their order matters to listeners
        // that treat them as start and end. With announce false the measurement is added silently.
        root->SensorAnnouncing.Raise(*root, args);
        RaiseAdded(root, measurement, false);
        root->SensorAnnounced.Raise(*root, args);
    }
    ResolveMacros();
    return measurement;
}

bool KorvoSensor::RemoveMeasurement(KorvoMeasurement* measurement, bool hideOnly)
{
    const int index = mMeasurements.indexOf(measurement);
    if (index < 0) {
        return false;
    }
    Halyx::IHalyx* root = Root();
    if (hideOnly) {
        // Hiding keeps the object in the list, so ShowMeasurement can bring it back. Hiding one
        // that is already internal succeeds without a second event.
        if (!measurement->IsInternal()) {
            measurement->SetInternal(true);
            RaiseRemoved(root, measurement, true);
        }
        return true;
    }
    // Listeners are told first, while the pointer in the event is still valid and still in the
    // list. The list owns the measurement, so the caller's pointer is dead after a full removal.
    RaiseRemoved(root, measurement, false);
    mMeasurements.remove(index);
    delete measurement;
    ResolveMacros();
    return true;
}

bool KorvoSensor::ShowMeasurement(KorvoMeasurement* measurement)
{
    if (!mMeasurements.contains(measurement)) {
        return false;
    }
    if (measurement->IsInternal()) {
        measurement->SetInternal(false);
        RaiseShown(Root(), measurement);
    }
    return true;
}

void KorvoSensor::RemoveMeasurements(bool keep)
{
    Halyx::IHalyx* root = Root();
    for (KorvoMeasurement* measurement : mMeasurements) {
        RaiseRemoved(root, measurement, keep);
    }
    if (!keep) {
        // The list is copied and emptied so that the macros are resolved without these
        // measurements while the objects still exist. They are deleted last. With keep true only
        // the events are raised.
        const QVector<KorvoMeasurement*> measurements = mMeasurements;
        mMeasurements.clear();
        ResolveMacros();
        qDeleteAll(measurements);
    }
}

void KorvoSensor::RaiseMeasurementEvents()
{
    Halyx::IHalyx* root = Root();
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (!measurement->IsInternal()) {
            RaiseShown(root, measurement);
        }
    }
}

void KorvoSensor::NotifyConstantChanged(KorvoMeasurement* constant)
{
    if (constant == nullptr || !mMeasurements.contains(constant)) {
        return;
    }
    // A range constant affects other measurements: those whose range measurement ID equals this
    // constant's ID take their digits from the chosen range. This is done before the events, so
    // listeners see the updated digits.
    if (constant->IsRange()) {
        const int index = constant->GetRangeIndex();
        for (KorvoMeasurement* measurement : mMeasurements) {
            if (measurement->GetRangeMeasurementID() == constant->GetID()) {
                measurement->ApplyRangeDigits(constant, index);
            }
        }
    }
    if (Halyx::IHalyx* root = Root()) {
        Halyx::SensorConstantEventArgs args(this, constant);
        root->SensorConstantChanged.Raise(*root, args);
        if (constant->IsRange()) {
            root->MeasurementConstantChanged.Raise(*root, args);
        }
    }
}

// Removal and display order.

bool KorvoSensor::CanRemove()
{
    if (mPinned || mUsageCount != 0) {
        return false;
    }
    Halyx::IHalyx* root = Root();
    // The query starts with permission granted, and a handler can withdraw it through mMayRemove.
    // Without a root the answer stays yes unless a later check refuses.
    Halyx::SensorQueryEventArgs query(this, true);
    if (root != nullptr) {
        root->SensorQuery.Raise(*root, query);
    }
    bool allowed = query.mMayRemove;
    if (IsDigitalTimingSensor()) {
        auto* hardware = dynamic_cast<ISensorRoot*>(root);
        // A digital timing sensor also has to stay while an adapter channel belonging to it holds
        // a sensor or has a probe type set.
        if (hardware != nullptr && hardware->HasModulonDigitalInterface()) {
            for (Halyx::IInterfaceChannel* input :
                 hardware->GetDigitalAdapters(false)->GetAdapterChannels(this)) {
                if (input != nullptr && (input->GetSensor() != nullptr || input->GetProbeType() != 0)) {
                    allowed = false;
                }
            }
        }
    }
    if (IsPhotogateTimer() && !IsOnExpansionPort()) {
        allowed = false;
    }
    return allowed;
}

int32_t KorvoSensor::GetDisplayOrder() const
{
    if (mInterface == nullptr || !mInterface->HasSensorDisplayOrder()) {
        return -1;
    }
    // A sensor with a single channel asks it directly. Otherwise the interface's channels are
    // searched, and the first that holds this sensor decides. The result is -1 where no order is
    // known.
    if (mChannels.size() == 1) {
        return mChannels.first() != nullptr ? mChannels.first()->GetSensorDisplayOrder() : -1;
    }
    for (Halyx::IInterfaceChannel* channel : mInterface->GetChannels()) {
        if (channel != nullptr && channel->GetSensor() == this) {
            return channel->GetSensorDisplayOrder();
        }
    }
    return -1;
}

bool KorvoSensor::IsFirstInDisplayOrder() const
{
    if (mInterface == nullptr) {
        return false;
    }
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (channel == nullptr || channel->GetSensor() != this) {
            continue;
        }
        // Zero means first and a positive order means not first. A negative order decides nothing,
        // so the next channel is tried, and finally the sensor's index on the interface.
        const int32_t order = channel->GetSensorDisplayOrder();
        if (order == 0) {
            return true;
        }
        if (order > 0) {
            return false;
        }
    }
    return mInterface->GetSensorIndex(this) == 0;
}

bool KorvoSensor::IsFirstSensorOnInterface() const
{
    // The question matters for wireless interfaces alone; on other types, or with no interface,
    // each sensor counts as first. The same holds for a wireless interface with one channel.
    if (mInterface == nullptr || !IsWirelessInterfaceType(mInterface->GetType())) {
        return true;
    }
    const QVector<Halyx::IInterfaceChannel*> channels = mInterface->GetChannels();
    if (channels.size() == 1) {
        return true;
    }
    if (channels.isEmpty()) {
        return false;
    }
    // With a display order, the first channel holding this sensor must have order 0. Without one,
    // the sensor must sit on the interface's first channel.
    if (mInterface->HasSensorDisplayOrder()) {
        for (Halyx::IInterfaceChannel* channel : channels) {
            if (channel != nullptr && channel->GetSensor() == this) {
                return channel->GetSensorDisplayOrder() == 0;
            }
        }
        return false;
    }
    return channels.first() != nullptr && channels.first()->GetSensor() == this;
}
