#include "hardware/KorvoHardware.h"

#include "drivers/api/UsbDriverMgrList.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/ISensor.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"

// ---- Lists, lookups and plain values ----

QDateTime KorvoHardware::GetSamplingStartTime() const
{
    return mSamplingStartTime;
}

bool KorvoHardware::ClearMonitoredMeasurementId()
{
    mMonitoredMeasurementId = QUuid();
    return true;
}

QUuid KorvoHardware::GetMonitoredMeasurementId() const
{
    return mMonitoredMeasurementId;
}

QVector<Halyx::IInterface*> KorvoHardware::GetInterfaces() const
{
    return mInterfaces;
}

Halyx::IDigitalInterface* KorvoHardware::GetDigitalInterface()
{
    if (mDigitalInterface == nullptr) {
        mDigitalInterface = new KorvoDigitalInterface;
    }
    return mDigitalInterface;
}

void KorvoHardware::ReleaseDigitalInterface()
{
    delete mDigitalInterface;
    mDigitalInterface = nullptr;
}

Halyx::SensorList KorvoHardware::GetSensors() const
{
    Halyx::SensorList sensors = mUnconnectedSensors;
    sensors += GetConnectedSensors();
    if (mDigitalInterface != nullptr && mDigitalInterface->GetSensor() != nullptr) {
        sensors.append(mDigitalInterface->GetSensor());
    }
    return sensors;
}

Halyx::SensorList KorvoHardware::GetConnectedSensors() const
{
    Halyx::SensorList sensors;
    for (const Halyx::IInterface* interface : mInterfaces) {
        for (Halyx::ISensor* sensor : interface->GetSensors()) {
            if (sensor != nullptr) {
                sensors.append(sensor);
            }
        }
    }
    return sensors;
}

Halyx::SensorList KorvoHardware::GetUnconnectedSensors() const
{
    return mUnconnectedSensors;
}

Halyx::ISensor* KorvoHardware::FindSensorById(int32_t id) const
{
    if (id == 33002) {
        return mSensor33002;
    }
    for (Halyx::ISensor* sensor : GetSensors()) {
        if (sensor->GetSensorID() == id) {
            return sensor;
        }
    }
    return nullptr;
}

Halyx::ISensor* KorvoHardware::FindSensorByUuid(const QUuid& id) const
{
    for (Halyx::ISensor* sensor : GetSensors()) {
        if (sensor->GetEUID() == id) {
            return sensor;
        }
    }
    return nullptr;
}

Halyx::IInterface* KorvoHardware::FindInterfaceByUuid(const QUuid& id) const
{
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface->GetEUID() == id) {
            return interface;
        }
    }
    return nullptr;
}

Halyx::IInterface* KorvoHardware::FindInterfaceByName(const QString& name) const
{
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface->GetDeviceName() == name) {
            return interface;
        }
    }
    return nullptr;
}

QVector<Halyx::IVideoSensor*> KorvoHardware::GetEmptyListA() const
{
    return {};
}

Halyx::SensorList KorvoHardware::GetEmptyListB() const
{
    return {};
}

QVector<Halyx::IVideoMeasurement*> KorvoHardware::GetEmptyListC() const
{
    return {};
}

Halyx::IFrameMode* KorvoHardware::GetTriggerState()
{
    return &mTriggerState;
}

void KorvoHardware::ResumeConnectionPolling()
{
    mConnectionPollPaused = false;
    mConnectionHold = false;
}

void* KorvoHardware::GetReservedPointer() const
{
    return nullptr;
}

ZDerivativeSettings* KorvoHardware::GetDerivativeSettings()
{
    return &mDerivativeSettings;
}

bool KorvoHardware::OpenUsbDevices()
{
    return false;
}

bool KorvoHardware::ReleaseUsbDrivers()
{
    return UsbDriverMgrList::ReleaseAllDrivers(*this);
}

// ---- Not built yet: each answers as a root whose sensors and interfaces offer nothing more ----

bool KorvoHardware::ExportLoggedData(const Halyx::SensorList&, bool)
{
    return false;
}

bool KorvoHardware::HasMultipleWirelessConnections() const
{
    return false;
}

Halyx::IOutput* KorvoHardware::AttachAccessoryOutput(int32_t, Halyx::IInterface*)
{
    return nullptr;
}

bool KorvoHardware::SelectCartAccessory(int32_t, Halyx::IInterface*)
{
    return false;
}

Halyx::ISensor* KorvoHardware::CreateSensorFromElement(const QDomElement&)
{
    return nullptr;
}

Halyx::ISensor* KorvoHardware::AddSensorById(int32_t id)
{
    return CreateSensorById(id);
}

Halyx::ISensor* KorvoHardware::CreateSensorById(int32_t)
{
    return nullptr;
}

bool KorvoHardware::DisconnectSensor(Halyx::ISensor*, bool, bool)
{
    return false;
}

bool KorvoHardware::RemoveSensorByUuid(const QUuid&)
{
    return false;
}

bool KorvoHardware::DeleteAccessoryByUuid(const QUuid&)
{
    return false;
}

bool KorvoHardware::AreAllSensorsTurnedOff() const
{
    for (const Halyx::ISensor* sensor : GetSensors()) {
        if (sensor->IsTurnedOn()) {
            return false;
        }
    }
    return true;
}

Halyx::SensorList KorvoHardware::GetConnectedEnabledSensors() const
{
    return {};
}

Halyx::SensorList KorvoHardware::GetConnectedVisibleSensors() const
{
    return {};
}

Halyx::SensorList KorvoHardware::GetVisibleSensors() const
{
    return {};
}

Halyx::SensorList KorvoHardware::GetVisibleSensorsWithData() const
{
    return {};
}

Halyx::IMeasurement* KorvoHardware::FindMeasurementByUuid(const QUuid&) const
{
    return nullptr;
}

Halyx::IOutput* KorvoHardware::FindOutputByUuid(const QUuid&) const
{
    return nullptr;
}

QVector<Halyx::IMeasurement*> KorvoHardware::GetAllMeasurements() const
{
    return {};
}

bool KorvoHardware::IsRestoredSensorKey(const QString&) const
{
    return false;
}

bool KorvoHardware::HasTwoPairedSensors(int32_t) const
{
    return false;
}

bool KorvoHardware::ArePairedSensorsSplit(int32_t) const
{
    return false;
}

Halyx::IInterfaceChannel* KorvoHardware::FindChannelForSensorType(int32_t) const
{
    return nullptr;
}

Halyx::IInterfaceChannel* KorvoHardware::GetModulonDigitalAdapter() const
{
    return nullptr;
}

Halyx::ChannelList KorvoHardware::GetChannelsWithSensorId(int32_t) const
{
    return {};
}

Halyx::ChannelList KorvoHardware::GetChannelsOfSensor(const Halyx::ISensor*) const
{
    return {};
}

Halyx::ChannelList KorvoHardware::GetChannelsListingSensor(const Halyx::ISensor*) const
{
    return {};
}

Halyx::IInterfaceChannel* KorvoHardware::FindChannelOfOutput(const Halyx::IOutput*) const
{
    return nullptr;
}

QVector<Halyx::IOutput*> KorvoHardware::GetOutputsOfType(int32_t, QVector<Halyx::IInterface*>&) const
{
    return {};
}

void KorvoHardware::GetMicrophoneSampleRates(QVector<int32_t>& rates) const
{
    rates.clear();
}

bool KorvoHardware::UpdateWirelessInterfaces()
{
    return true;
}

bool KorvoHardware::IsKind5OutputEnabled() const
{
    return false;
}

QVector<double> KorvoHardware::GetSensorValueUnion() const
{
    return {};
}
