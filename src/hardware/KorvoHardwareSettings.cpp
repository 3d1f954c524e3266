/*
 * Writes the hardware setup into an XML section and rebuilds it from one. A load first clears what
 * is present: sensors leave their channels, ports and scanned devices are released, and interfaces
 * are removed. It then reads the unconnected sensors, the derivative settings and the interfaces,
 * in that order. Adapter sensors deferred meanwhile wait in mDeferredAdapterSensors until
 * SettingsLoaded has been raised. mLoadingSettings is true throughout and is reset on the failure
 * paths too.
 */
#include "hardware/KorvoHardware.h"

#include "core/xml/XmlAttributes.h"
#include "drivers/api/ISerialPort.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "hardware/api/IInterface.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/interfaces/stressstrain/StressStrainInterface.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>
#include <QSet>

#include <exception>
#include <memory>

namespace {

// More elements of a kind than any lab holds are refused: the section is outside input.
constexpr int kMaxSectionElements = 1024;
// Accepted saved indexes run from 1 to this value, which also keeps the cast to int32_t lossless.
constexpr uint32_t kMaxDemoNumber = 999;

} // namespace

// A null section counts as success: nothing is written and 0 is returned.
int32_t KorvoHardware::SaveSettings(QDomElement& section)
{
    if (section.isNull()) {
        return 0;
    }
    WriteIntAttribute(section, QStringLiteral("Version"), 1);
    WriteIntAttribute(section, QStringLiteral("VirtualWirelessSensorIndex"), mNextDemoNumber);

    QDomElement halyx = CreateChildElement(section, QStringLiteral("HalyxSettings"));
    mDerivativeSettings.Save(halyx);

    // The element is written even when the list is empty; entries that are not a KorvoSensor are
    // left out.
    QDomElement unconnected = CreateChildElement(section, QStringLiteral("UnconnectedSensor"));
    for (const Halyx::ISensor* sensor : mUnconnectedSensors) {
        if (const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor)) {
            QDomElement element = CreateChildElement(unconnected, QStringLiteral("Sensor"));
            korvo->Save(element);
        }
    }
    for (const Halyx::IInterface* interface : mInterfaces) {
        if (interface != nullptr && interface->IsConcreteInterface()) {
            QDomElement element = CreateChildElement(section, QStringLiteral("Interface"));
            interface->SaveSettings(element);
        }
    }
    // LoadInterface keeps the type 15 interface in this member without adding it to mInterfaces,
    // so it needs its own write.
    if (mDigitalInterface != nullptr) {
        QDomElement element = CreateChildElement(section, QStringLiteral("Interface"));
        mDigitalInterface->SaveSettings(element);
    }
    return 0;
}

// Rebuilds the saved hardware without devices; the devices arrive anew at the next connection poll.
// An exception from an interface's or sensor's load is logged and reported as failure (1); what was
// loaded until then stays.
int32_t KorvoHardware::LoadSettings(const QDomElement& section)
{
    mLoadingSettings = true;
    // Leftovers of an earlier load must not be counted among the sensors this load defers.
    mDeferredAdapterSensors.clear();
    try {
        int version = 0;
        ReadIntAttribute(section, QStringLiteral("Version"), version);
        mSettingsVersion = version;
        // Without the attribute the counter keeps its current value. With it, "42" gives 42, while
        // "0", "1000" or text that is no number gives 1.
        if (section.hasAttribute(QStringLiteral("VirtualWirelessSensorIndex"))) {
            const QString text = section.attribute(QStringLiteral("VirtualWirelessSensorIndex"));
            uint32_t number = 0;
            if (!XmlTextToUInt(text, number) || number == 0 || number > kMaxDemoNumber) {
                qWarning() << "Hardware settings: virtual wireless index" << text << "replaced by 1";
                number = 1;
            }
            mNextDemoNumber = static_cast<int32_t>(number);
        }

        // Sensors go first because they are found through the channels of interfaces that still
        // exist; the interfaces are removed only after the devices are released.
        WithdrawChannelSensors();
        ReleaseAllDevices();
        ReleaseScannedDevices();
        // Removal changes mInterfaces, so the loop walks a copy. The contains check skips an
        // interface that went away together with an earlier one; its pointer is compared but not
        // followed.
        const QVector<Halyx::IInterface*> current = mInterfaces;
        for (Halyx::IInterface* interface : current) {
            if (interface != mModulonDigitalInterface && mInterfaces.contains(interface)) {
                RemoveInterface(interface, true, false);
            }
        }
        // The shared adapter outlives the load and is only emptied, since unconnected timing
        // sensors and type 1 elements load into it again.
        if (mModulonDigitalInterface != nullptr) {
            RemoveAllSensorsOf(mModulonDigitalInterface);
        }

        LoadUnconnectedSensors(section);

        const QDomElement halyx = section.firstChildElement(QStringLiteral("HalyxSettings"));
        if (!halyx.isNull()) {
            mDerivativeSettings.Open(halyx);
        }

        int count = 0;
        QVector<StressStrainInterface*> stressStrain;
        for (QDomElement element = section.firstChildElement(QStringLiteral("Interface")); !element.isNull();
             element = element.nextSiblingElement(QStringLiteral("Interface"))) {
            // Skipped elements count too: the 1024th is still read, the 1025th ends the loop.
            if (++count > kMaxSectionElements) {
                qWarning() << "Hardware settings: interfaces beyond" << kMaxSectionElements << "ignored";
                break;
            }
            Halyx::IInterface* loaded = LoadInterface(element);
            if (auto* apparatus = dynamic_cast<StressStrainInterface*>(loaded)) {
                stressStrain.append(apparatus);
            }
        }

        // The count is taken before the event, so a sensor that a handler defers stays queued.
        // With three deferred and one added by a handler, the first three are handled and the
        // fourth remains.
        const int deferred = mDeferredAdapterSensors.size();
        SettingsLoaded.Raise(*this);
        HandleDeferredAdapterSensors(deferred);
        // Their partner sensors are loaded with the other interfaces, so each apparatus binds them last,
        // in load order.
        for (StressStrainInterface* apparatus : stressStrain) {
            // Event handlers and the deferred step have run since the apparatus was loaded, so one
            // no longer listed must not be touched.
            if (mInterfaces.contains(apparatus)) {
                apparatus->ApplySavedSensors();
            }
        }
    } catch (const std::exception& error) {
        qWarning() << "Hardware settings could not be read:" << error.what();
        mLoadingSettings = false;
        return 1;
    } catch (...) {
        qWarning() << "Hardware settings could not be read: unknown exception";
        mLoadingSettings = false;
        return 1;
    }
    mLoadingSettings = false;
    return 0;
}

// Every sensor on a channel loses its measurements and is announced as removed; one the interface
// no longer holds afterwards is deleted after its event.
void KorvoHardware::WithdrawChannelSensors()
{
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface == nullptr) {
            continue;
        }
        // One sensor can sit on several channels. With the same sensor on two channels, both are
        // cleared but SensorRemoved is raised once.
        QVector<Halyx::ISensor*> withdrawn;
        for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
            Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
            if (sensor == nullptr) {
                continue;
            }
            if (!withdrawn.contains(sensor)) {
                withdrawn.append(sensor);
                if (auto* korvo = dynamic_cast<KorvoSensor*>(sensor)) {
                    korvo->RemoveMeasurements(false);
                }
                Halyx::SensorEventArgs args(sensor);
                SensorRemoved.Raise(*this, args);
            }
            // Clearing follows the event, so handlers still find the sensor on this channel.
            channel->ClearSensor();
        }
        // Ownership is decided by what the interface reports after clearing: a sensor still in its
        // list or on one of its channels must stay alive.
        const QVector<Halyx::ISensor*> held = interface->GetSensors();
        QSet<Halyx::ISensor*> stillHeld(held.begin(), held.end());
        for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
            if (channel != nullptr && channel->GetSensor() != nullptr) {
                stillHeld.insert(channel->GetSensor());
            }
        }
        for (Halyx::ISensor* sensor : withdrawn) {
            if (!stillHeld.contains(sensor)) {
                ForgetSensor(sensor);
                delete sensor;
            }
        }
    }
}

// The serial ports are owned here: each is stopped before it is deleted, and the list is cleared
// so that no dangling pointer remains.
void KorvoHardware::ReleaseAllDevices()
{
    for (ISerialPort* port : mUsbSerialPorts) {
        port->Stop();
        delete port;
    }
    mUsbSerialPorts.clear();
    UsbDriverMgrList::ReleaseDriver(this, nullptr);
    mSerialPortManagers->ReleasePort(*this);
}

// The Bluetooth LE scanners let go of the devices they hold connected.
void KorvoHardware::ReleaseScannedDevices()
{
    if (IBLEScanner* relay = mRelayScanner.Existing()) {
        relay->DetachConnectedSinks();
    }
    if (mDongleScanner != nullptr) {
        mDongleScanner->DetachConnectedSinks();
    }
}

// A missing UnconnectedSensor element is a null element without children, so the loop simply does
// not run.
void KorvoHardware::LoadUnconnectedSensors(const QDomElement& section)
{
    const QDomElement unconnected = section.firstChildElement(QStringLiteral("UnconnectedSensor"));
    int count = 0;
    for (QDomElement element = unconnected.firstChildElement(QStringLiteral("Sensor")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("Sensor"))) {
        if (++count > kMaxSectionElements) {
            qWarning() << "Hardware settings: unconnected sensors beyond" << kMaxSectionElements << "ignored";
            return;
        }
        int id = 0;
        ReadIntAttribute(element, QStringLiteral("ID"), id);
        KorvoSensor* sensor = NewSensorFromDatasheet(id);
        if (sensor == nullptr) {
            qWarning() << "Hardware settings: unknown sensor id" << id << "skipped";
            continue;
        }
        // Defaults come before Open, so that saved values are applied on top of them.
        sensor->ApplyModelDefaults();
        ModulonDigitalInterface* adapter = nullptr;
        if (sensor->IsDigitalTimingSensor()) {
            adapter = GetModulonDigitalInterface(true);
            adapter->AddAdapter(sensor, 0);
        }
        try {
            sensor->Open(element);
        } catch (...) {
            // Nothing but the adapter and the special-sensor slot knows it yet: it is not leaked.
            if (adapter != nullptr) {
                adapter->ForgetAdapterSensor(sensor);
            }
            ForgetSensor(sensor);
            delete sensor;
            // Rethrowing ends the whole load: LoadSettings logs the exception and returns 1, while
            // sensors added earlier stay.
            throw;
        }
        // The sensor is listed and announced only after Open has succeeded, so the catch block
        // above can delete it without undoing either.
        AddUnconnectedSensor(sensor);
        AnnounceSensor(sensor);
    }
}

// Returns null for a type 15 element, for a type that yields no interface and for a type 1057
// interface left without sensors. Otherwise the result is the loaded interface, which LoadSettings
// checks for a stress-strain apparatus.
Halyx::IInterface* KorvoHardware::LoadInterface(const QDomElement& element)
{
    int type = 0;
    int subtype = 0;
    ReadIntAttribute(element, QStringLiteral("Type"), type);
    ReadIntAttribute(element, QStringLiteral("SubType"), subtype);

    if (type == 15) {
        if (mDigitalInterface == nullptr) {
            mDigitalInterface = new KorvoDigitalInterface;
        }
        mDigitalInterface->OpenIdentity(element);
        mDigitalInterface->OpenSettings(element);
        return nullptr;
    }

    // Saved hardware is rebuilt without the hardware-type check; type 1 loads into the shared adapter.
    Halyx::IInterface* interface = type > 0 ? NewInterface(type, subtype, true) : nullptr;
    if (interface == nullptr) {
        qWarning() << "Hardware settings: no interface of type" << type << "skipped";
        return nullptr;
    }
    // The shared adapter survives the clearing in LoadSettings, so appending it here could list it
    // twice.
    if (type != 1) {
        mInterfaces.append(interface);
        mRemovedInterfaces.removeAll(interface);
        UpdateInterfaceQualifiers(0, false);
        UpdateRovanColors(interface);
    }
    UpdateCurrentHardwareType(type);

    // Identity is read before InterfaceAdded and the settings after it, so handlers see an
    // identified interface whose saved settings are not yet applied.
    interface->OpenIdentity(element);
    Halyx::InterfaceEventArgs added(interface);
    InterfaceAdded.Raise(*this, added);
    interface->OpenSettings(element);

    if (IsWirelessTypeCode(type)) {
        // Whether sensors exist is known only after OpenSettings. InterfaceAdded has been raised
        // by then, so the interface leaves through RemoveInterface rather than a plain delete.
        if (type == 1057 && interface->GetSensors().isEmpty()) {
            RemoveInterface(interface, true, false);
            return nullptr;
        }
        if (!interface->IsVirtualDevice()) {
            TagVirtualWirelessInterface(interface);
        }
    }
    AnnounceInterfaceOutputs(interface);
    return interface;
}

// The tag becomes the device label first. For kCartTypeCode the qualifiers are then refreshed as a
// group; other types get the tag directly as their qualifier.
void KorvoHardware::TagVirtualWirelessInterface(Halyx::IInterface* interface)
{
    const QString tag = TakeVirtualTag();
    interface->SetDeviceLabel(tag);
    if (interface->GetType() == kCartTypeCode) {
        RefreshRovanQualifiers();
    } else {
        SetInterfaceQualifier(interface, tag);
    }
}

// Adapter sensors announced during the load ask for their configuration now, or are removed again
// while the connection hold is set.
void KorvoHardware::HandleDeferredAdapterSensors(int count)
{
    // The batch is copied and taken off the list before handling, as RemoveSensor or an event
    // handler may change the list. If handlers shortened it, qMin limits the removal: with a count
    // of 3 and two entries left, two are removed.
    const Halyx::SensorList deferred = mDeferredAdapterSensors.mid(0, count);
    mDeferredAdapterSensors.remove(0, qMin(count, mDeferredAdapterSensors.size()));
    for (Halyx::ISensor* sensor : deferred) {
        const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
        if (korvo == nullptr || !korvo->IsStandaloneTimingSensor()) {
            continue;
        }
        if (mConnectionHold) {
            RemoveSensor(sensor, false, false);
        } else {
            Halyx::SensorEventArgs args(sensor);
            AdapterConfigurationRequested.Raise(*this, args);
        }
    }
}

// Each sensor is queued at most once, in order of first arrival, so a repeated announcement does
// not lead to a second configuration request.
void KorvoHardware::DeferAdapterSensor(Halyx::ISensor* sensor)
{
    if (!mDeferredAdapterSensors.contains(sensor)) {
        mDeferredAdapterSensors.append(sensor);
    }
}
