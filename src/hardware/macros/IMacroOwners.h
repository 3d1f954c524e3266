#pragma once

#include <atomic>
#include <cstdint>

class KorvoMeasurement;
class KorvoMeasurementMacro;
class KorvoSensor;

namespace Halyx {
class IMeasurement;
}

// What the macros ask of the measurements that own them and of those measurements' sensors. Macros
// hold their owners by the sensor layer's types without knowing them; the sensor layer implements
// this and installs it whenever it makes a sensor or a measurement, so it is in place before a macro
// can hold either.
class IMacroOwners
{
public:
    virtual ~IMacroOwners() = default;

    virtual Halyx::IMeasurement* AsMeasurement(KorvoMeasurement* measurement) const = 0;
    virtual const Halyx::IMeasurement* AsMeasurement(const KorvoMeasurement* measurement) const = 0;
    virtual KorvoMeasurementMacro* GetMacro(const KorvoMeasurement* measurement) const = 0;
    // Asked at every sample, so it is one call rather than AsMeasurement and the measurement's own.
    virtual bool IsInternal(const KorvoMeasurement* measurement) const = 0;
    virtual KorvoSensor* GetKorvoSensor(const KorvoMeasurement* measurement) const = 0;
    // The measurement's new-data delivery.
    virtual void NewData(KorvoMeasurement* measurement, const double* pairs, int32_t count) const = 0;
    virtual KorvoMeasurement* FindMeasurement(const KorvoSensor* sensor, int32_t id) const = 0;
    virtual int32_t GetSensorID(const KorvoSensor* sensor) const = 0;
    virtual void SetPreTriggerDelivered(KorvoSensor* sensor, bool delivered) const = 0;
};

// The installed owners; asked for only with a measurement or sensor in hand, so always set by then.
inline std::atomic<const IMacroOwners*>& MacroOwnersInstance()
{
    static std::atomic<const IMacroOwners*> instance{nullptr};
    return instance;
}
inline void InstallMacroOwners(const IMacroOwners* owners)
{
    MacroOwnersInstance().store(owners);
}
inline const IMacroOwners& MacroOwners()
{
    return *MacroOwnersInstance().load();
}
