#pragma once

#include "hardware/api/ISensor.h"

#include <QDomElement>

namespace Halyx {
class IInterface;
}

// A sensor of the hardware library: what the root asks of the sensors it owns or announces beyond
// Halyx::ISensor. The sensor families derive from it.
class KorvoSensor : public Halyx::ISensor
{
public:
    ~KorvoSensor() override = default;
    // Stores the owning interface; null for a sensor on none.
    virtual void SetInterface(Halyx::IInterface*) {}
    // Raises MeasurementRemoved on the root for every measurement; unless keep, destroys them.
    virtual void RemoveMeasurements(bool /*keep*/) {}
    // A digital-adapter part or a sensor of id 221 that still waits for its adapter configuration.
    virtual bool IsStandaloneTimingSensor() const { return false; }
    // The sensor's state in a "Sensor" element of the experiment file (with its datasheet id as "ID").
    virtual bool SaveSettings(QDomElement&) const { return false; }
    virtual bool LoadSettings(const QDomElement&) { return false; }
    // The defaults of the sensor's model, before saved settings are read over them.
    virtual void ApplyModelDefaults() {}
};
