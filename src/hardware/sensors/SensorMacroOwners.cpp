/*
 * Forwards each question the macros ask through IMacroOwners to the KorvoMeasurement or
 * KorvoSensor passed along with it. The forwarding object has no state of its own, so one instance
 * can answer for all of them. InstallSensorMacroOwners creates that instance and registers its
 * address.
 */
#include "hardware/sensors/SensorMacroOwners.h"

#include "hardware/macros/IMacroOwners.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

namespace {

class SensorMacroOwners final : public IMacroOwners
{
public:
    Halyx::IMeasurement* AsMeasurement(KorvoMeasurement* measurement) const override { return measurement; }
    const Halyx::IMeasurement* AsMeasurement(const KorvoMeasurement* measurement) const override
    {
        return measurement;
    }
    KorvoMeasurementMacro* GetMacro(const KorvoMeasurement* measurement) const override
    {
        return measurement->GetMacro();
    }
    bool IsInternal(const KorvoMeasurement* measurement) const override { return measurement->IsInternal(); }
    KorvoSensor* GetKorvoSensor(const KorvoMeasurement* measurement) const override
    {
        return measurement->GetKorvoSensor();
    }
    void NewData(KorvoMeasurement* measurement, const double* pairs, int32_t count) const override
    {
        measurement->NewData(pairs, count);
    }
    KorvoMeasurement* FindMeasurement(const KorvoSensor* sensor, int32_t id) const override
    {
        return sensor->FindMeasurement(id);
    }
    int32_t GetSensorID(const KorvoSensor* sensor) const override { return sensor->GetSensorID(); }
    void SetPreTriggerDelivered(KorvoSensor* sensor, bool delivered) const override
    {
        sensor->SetPreTriggerDelivered(delivered);
    }
};

} // namespace

void InstallSensorMacroOwners()
{
    // Built on the first call and kept until the program exits, so the registered pointer stays
    // valid. Later calls register the same address again, which makes repeated calls harmless.
    static const SensorMacroOwners owners;
    InstallMacroOwners(&owners);
}
