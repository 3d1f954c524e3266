#include "hardware/KorvoHardware.h"

#include "core/xml/XmlAttributes.h"
#include "datasheets/ZDatasheetDatabase.h"

#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>

#include <algorithm>

void KorvoHardware::Reset()
{
    qDebug() << "KorvoHardware::Reset";
    mDiscoveryPollCount = 0;
    if (mSampling) {
        StopSampling(false, false);
    }
    const bool wasPolling = IsPolling();
    if (wasPolling) {
        StopPolling();
    }
    mTriggerState.Reset();

    DeleteUnconnectedSensors();
    TearDownModulonDigitalInterface();
    ClearMonitoredMeasurementId();

    // The ignored device names survive a reset.
    const QList<QString> ignoredNames = mIgnoredDeviceNames;
    mTearingDown = true;
    DeleteListedInterfaces();
    mTearingDown = false;
    DeleteRemovedInterfaces();

    delete mDigitalInterface;
    mDigitalInterface = nullptr;
    DeleteParkedSensors();
    DeleteAccessories();

    ReleaseAllDevices();
    ReleaseScannedDevices();
    mInterfaces.clear();

    delete mSensor33002;
    mSensor33002 = nullptr;

    // A serial interface object waits for its device again.
    if (mCurrentHardwarType == 9 || mCurrentHardwarType == 10) {
        CreateInterface(mCurrentHardwarType, 0);
    }
    mNextDemoNumber = 1;

    HardwareReset.Raise(*this);
    if (wasPolling) {
        StartPolling();
    }
    mIgnoredDeviceNames = ignoredNames;
}

// ---- Teardown steps shared with shutdown ----

void KorvoHardware::ForgetSensor(Halyx::ISensor* sensor)
{
    if (sensor == nullptr) {
        return;
    }
    if (sensor == mSensor33002) {
        mSensor33002 = nullptr;
    }
    // A later sensor at the same address must not inherit its digital channel or its deferral.
    mSensorChannelMap.remove(sensor);
    mDeferredAdapterSensors.removeAll(sensor);
}

void KorvoHardware::ForgetInterface(Halyx::IInterface* interface)
{
    if (interface == nullptr) {
        return;
    }
    if (interface == mReconnectingInterface) {
        mReconnectingInterface = nullptr;
    }
    for (auto it = mAccessoryInterfaces.begin(); it != mAccessoryInterfaces.end(); ++it) {
        if (it.value().interface == interface) {
            it.value() = {};
        }
    }
    for (Halyx::ISensor* sensor : interface->GetSensors()) {
        ForgetSensor(sensor);
    }
    // Sensors it parked or let go to the unconnected list must not name it any more.
    const auto letGo = [interface](Halyx::ISensor* sensor) {
        if (sensor != nullptr && sensor->GetInterface() == interface) {
            if (auto* korvo = dynamic_cast<KorvoSensor*>(sensor)) {
                korvo->SetInterface(nullptr);
            }
        }
    };
    // Its channels go with it: a parked sensor placed on them later would sit on freed memory.
    const Halyx::ChannelList channels = interface->GetChannels();
    for (auto it = mParkedSensors.begin(); it != mParkedSensors.end(); ++it) {
        Halyx::ChannelList& recorded = it.value();
        if (std::any_of(recorded.cbegin(), recorded.cend(), [&channels](Halyx::IInterfaceChannel* channel) {
                return channels.contains(channel);
            })) {
            recorded.clear();
        }
        letGo(it.key());
    }
    for (Halyx::ISensor* sensor : mUnconnectedSensors) {
        letGo(sensor);
    }
}

void KorvoHardware::ForgetSensorsTakenOff(const Halyx::IInterface* interface,
                                          const QVector<Halyx::ISensor*>& sensors)
{
    const QVector<Halyx::ISensor*> remaining = interface->GetSensors();
    for (Halyx::ISensor* sensor : sensors) {
        // Only the pointer is compared: the sensor may be gone.
        if (sensor != nullptr && !remaining.contains(sensor) && !mUnconnectedSensors.contains(sensor) &&
            !mParkedSensors.contains(sensor) && FindInterfaceOfSensor(sensor) == nullptr) {
            ForgetSensor(sensor);
        }
    }
}

void KorvoHardware::RemoveAllSensorsOf(Halyx::IInterface* interface)
{
    const QVector<Halyx::ISensor*> sensors = interface->GetSensors();
    interface->ResetInterface();
    ForgetSensorsTakenOff(interface, sensors);
}

void KorvoHardware::DeleteUnconnectedSensors()
{
    while (!mUnconnectedSensors.isEmpty()) {
        Halyx::ISensor* sensor = mUnconnectedSensors.takeFirst();
        if (auto* korvo = dynamic_cast<KorvoSensor*>(sensor)) {
            korvo->SetInterface(nullptr);
            korvo->RemoveMeasurements(false);
        }
        mUnconnectedSensors.removeAll(sensor);
        mParkedSensors.remove(sensor);
        Halyx::SensorEventArgs args(sensor);
        SensorRemoved.Raise(*this, args);
        ForgetSensor(sensor);
        delete sensor;
    }
}

// An interface's sensors go with it: subscribers hear of both before the delete, wired or wireless.
void KorvoHardware::ReleaseChannelSensors(Halyx::IInterface* interface)
{
    // Records of its channels go before the channels do.
    ForgetInterface(interface);
    if (auto* korvo = dynamic_cast<KorvoInterface*>(interface)) {
        korvo->ReleaseChannels();
    }
}

void KorvoHardware::DeleteInterfaceAnnounced(Halyx::IInterface* interface, bool removalRaised)
{
    ReleaseChannelSensors(interface);
    for (Halyx::ISensor* sensor : interface->GetSensors()) {
        if (sensor != nullptr) {
            Halyx::SensorEventArgs args(sensor);
            SensorRemoved.Raise(*this, args);
        }
    }
    if (!removalRaised) {
        Halyx::InterfaceRemovedEventArgs args(interface, false);
        InterfaceRemoved.Raise(*this, args);
    }
    delete interface;
}

void KorvoHardware::TearDownModulonDigitalInterface()
{
    if (mModulonDigitalInterface == nullptr) {
        return;
    }
    Halyx::IInterface* digital = mModulonDigitalInterface;
    RemoveAllSensorsOf(digital);
    const bool listed = mInterfaces.removeAll(digital) + mRemovedInterfaces.removeAll(digital) > 0;
    mModulonDigitalInterface = nullptr;
    if (listed) {
        DeleteInterfaceAnnounced(digital);
    } else {
        delete digital;
    }
}

// Last first. A wired interface is announced as removed while it still holds its sensors, so that
// subscribers can find them on it; then it lets go of them and of its device before it goes.
void KorvoHardware::DeleteListedInterfaces()
{
    while (!mInterfaces.isEmpty()) {
        Halyx::IInterface* interface = mInterfaces.takeLast();
        const bool wired = interface->GetType() < 1024;
        if (wired) {
            Halyx::InterfaceRemovedEventArgs args(interface, false);
            InterfaceRemoved.Raise(*this, args);
            RemoveAllSensorsOf(interface);
            interface->SetUsbDriver(nullptr);
            interface->SetSerialPort(nullptr);
        }
        DeleteInterfaceAnnounced(interface, wired);
    }
}

void KorvoHardware::DeleteRemovedInterfaces()
{
    while (!mRemovedInterfaces.isEmpty()) {
        Halyx::IInterface* interface = mRemovedInterfaces.takeFirst();
        RemoveAllSensorsOf(interface);
        DeleteInterfaceAnnounced(interface);
    }
    // Their sensors are announced before they go.
    DeleteDetachedInterfaces();
}

void KorvoHardware::DeleteParkedSensors()
{
    for (auto it = mParkedSensors.begin(); it != mParkedSensors.end(); it = mParkedSensors.erase(it)) {
        ForgetSensor(it.key());
        delete it.key();
    }
}

void KorvoHardware::DeleteAccessories()
{
    for (auto it = mAccessoryInterfaces.begin(); it != mAccessoryInterfaces.end();
         it = mAccessoryInterfaces.erase(it)) {
        delete it.key();
    }
}

// ---- Accessories, digital adapters, outputs ----

namespace {

// Only accessories with an output of their own are recorded by the root.
bool IsRecordedAccessoryKind(const Halyx::IHardwareAccessory* accessory)
{
    return accessory != nullptr && (accessory->GetKind() == 7 || accessory->GetKind() == 12);
}

} // namespace

// Takes an accessory off its interface; with record the root keeps it until it is given back.
bool KorvoHardware::AttachAccessory(Halyx::IHardwareAccessory* accessory, bool record)
{
    if (!IsRecordedAccessoryKind(accessory) || accessory->GetInterface() == nullptr) {
        return false;
    }
    Halyx::IInterface* interface = accessory->GetInterface();
    if (Halyx::IInterfaceChannel* channel = interface->FindChannelByOutput(accessory->GetOutput())) {
        if (record) {
            mAccessoryInterfaces[accessory] = {channel->GetInterface(), channel};
        }
        interface->RemoveChannelDevice(channel, record);
        return true;
    }
    if (interface->RemoveOutput(accessory->GetOutput())) {
        if (record) {
            mAccessoryInterfaces[accessory] = {};
        } else {
            mAccessoryInterfaces.remove(accessory);
            delete accessory;
        }
        return true;
    }
    return false;
}

// Gives a recorded accessory back to its interface while that is listed; otherwise it stays recorded.
bool KorvoHardware::RemoveAccessory(Halyx::IHardwareAccessory* accessory)
{
    if (!IsRecordedAccessoryKind(accessory) || !mAccessoryInterfaces.contains(accessory)) {
        return false;
    }
    const AccessoryEntry entry = mAccessoryInterfaces.value(accessory);
    Halyx::IInterface* interface = entry.interface != nullptr ? entry.interface : accessory->GetInterface();
    if (interface == nullptr || !mInterfaces.contains(interface)) {
        return true;
    }
    if (accessory->GetOutput() == nullptr) {
        return false;
    }
    // Back on the channel it came off while the cart still has that channel; else only announced.
    Halyx::IInterfaceChannel* channel =
        entry.channel != nullptr && interface->GetChannels().contains(entry.channel) ? entry.channel
                                                                                     : nullptr;
    return interface->AddOutput(accessory->GetOutput(), channel);
}

// Selects a port kind on a cart, or clears it when the cart already carries it. Never reports success.
bool KorvoHardware::SetAccessoryPortKind(int32_t kind, Halyx::IInterface* interface)
{
    if (interface == nullptr || interface->GetType() != kCartTypeCode ||
        (kind != 2 && kind != 3 && kind != 5)) {
        return false;
    }
    if (interface->GetAccessoryType() == kind) {
        interface->SetAccessoryKind(0);
    } else {
        interface->SelectAccessoryKind(kind);
    }
    return false;
}

bool KorvoHardware::AnyInterfaceBusy() const
{
    for (const Halyx::IInterface* interface : mInterfaces) {
        if (interface != nullptr && interface->IsBusy()) {
            return true;
        }
    }
    return false;
}

// Only outputs that are on and set to something follow the new value.
void KorvoHardware::SetInterfaceOutputValue(Halyx::IInterface* interface, double value)
{
    if (interface == nullptr || !mInterfaces.contains(interface)) {
        return;
    }
    for (Halyx::IOutput* output : interface->GetOutputs()) {
        if (output != nullptr && output->IsEnabled() && output->GetAmplitude() != 0.0) {
            output->SetAmplitude(value);
        }
    }
}

// Two photogates on inputs 0 and 1 of a photogate adapter measure their spacing; the answer false
// says the spacing was set.
bool KorvoHardware::GetPhotogateSpacing(const Halyx::ChannelList& channels, int32_t sensorId,
                                        int32_t measurementId, double& spacing)
{
    if (channels.size() <= 1 || channels.at(0) == nullptr || channels.at(1) == nullptr) {
        return true;
    }
    ModulonDigitalInterface* digital = GetModulonDigitalInterface(true);
    int32_t firstInput = -1;
    int32_t secondInput = -1;
    ModulonDigitalInterface::Adapter* adapter = digital->FindAdapterPort(channels.at(0), firstInput);
    digital->FindAdapterPort(channels.at(1), secondInput);
    if (adapter == nullptr || adapter->mSensor == nullptr || firstInput != 0 || secondInput != 1) {
        return true;
    }
    const int32_t adapterId = adapter->mSensor->GetSensorID();
    if (adapterId != 266 && adapterId != 2055) {
        return true;
    }
    QDomElement sensor;
    if (!ZDatasheetDatabase::GetInstance()->GetSensorElement(sensorId, sensor)) {
        return true;
    }
    for (QDomElement measurement = sensor.firstChildElement(QStringLiteral("Measurement"));
         !measurement.isNull(); measurement = measurement.nextSiblingElement(QStringLiteral("Measurement"))) {
        int id = -1;
        int isSpacing = 0;
        if (ReadIntAttribute(measurement, QStringLiteral("ID"), id) && id == measurementId &&
            ReadIntAttribute(measurement, QStringLiteral("IsPhotogateSpacing"), isSpacing) &&
            isSpacing != 0) {
            spacing = 0.015;
            digital->ReadFactorySpacing(adapter->mSensor, spacing);
            return false;
        }
    }
    return true;
}

bool KorvoHardware::AttachSensorToModulonDigitalInterface(Halyx::IInterfaceChannel* holder)
{
    ModulonDigitalInterface* digital = GetModulonDigitalInterface(false);
    auto* sensor = holder != nullptr ? dynamic_cast<KorvoSensor*>(holder->GetSensor()) : nullptr;
    if (sensor == nullptr) {
        return false;
    }
    digital->AddAdapter(sensor, holder->GetChannelID());
    return true;
}

// A wireless device's new settings may change its tag, which the qualifiers show.
void KorvoHardware::OnInterfaceSettingsChanged(Halyx::IInterface* interface, bool changed)
{
    if (interface != nullptr && changed && interface->GetBLEDriver() != nullptr) {
        UpdateInterfaceQualifiers(2, true);
    }
}

void KorvoHardware::ApplyToAllInterfaces(Halyx::ISensor* added, Halyx::ISensor* removed)
{
    AssignSamplingPhases();
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface != nullptr) {
            interface->UpdateScanList(added, removed);
        }
    }
}

bool KorvoHardware::DetachSensorFromDigitalInterfaces(Halyx::ISensor* sensor)
{
    if (dynamic_cast<KorvoSensor*>(sensor) == nullptr || mModulonDigitalInterface == nullptr) {
        return false;
    }
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface != nullptr && interface->GetType() == 1 &&
            mModulonDigitalInterface->IndexOfAdapter(sensor) != -1) {
            mModulonDigitalInterface->ForgetAdapterSensor(sensor);
            mModulonDigitalInterface->UpdateAdapterLabels();
            return true;
        }
    }
    return false;
}
