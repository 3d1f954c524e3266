#include "hardware/KorvoHardware.h"

#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "hardware/sensors/KorvoSensor.h"

bool KorvoHardware::IsInterfaceTypeSupported(int32_t type)
{
    Halyx::InterfaceSupportQueryEventArgs args(type);
    InterfaceSupportQuery.Raise(*this, args);
    return args.mSupported;
}

bool KorvoHardware::IsSensorSupported(int32_t id)
{
    Halyx::SensorSupportQueryEventArgs args(id);
    SensorSupportQuery.Raise(*this, args);
    return args.mSupported;
}

void KorvoHardware::AnnounceSensor(Halyx::ISensor* sensor)
{
    if (sensor == nullptr) {
        return;
    }
    Halyx::SensorEventArgs args(sensor);
    SensorAdded.Raise(*this, args);
    SensorAnnouncing.Raise(*this, args);
    for (Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
        // Every measurement the sensor does not keep to itself, whether or not its datasheet marks it
        // visible.
        if (measurement != nullptr && !measurement->IsInternal()) {
            Halyx::MeasurementAddedEventArgs added(measurement, false);
            MeasurementAdded.Raise(*this, added);
        }
    }
    SensorAnnounced.Raise(*this, args);

    if (!sensor->IsDigitalTimingSensor() && sensor->GetSensorID() != 221) {
        return;
    }
    // While an experiment's hardware is read the adapter's channels are not known yet.
    if (mLoadingSettings) {
        DeferAdapterSensor(sensor);
        return;
    }
    const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
    if (korvo != nullptr && korvo->IsStandaloneTimingSensor()) {
        AdapterConfigurationRequested.Raise(*this, args);
    }
}
