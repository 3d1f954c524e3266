#pragma once

#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QDomElement>
#include <QList>
#include <QUuid>
#include <QVector>

#include <cstdint>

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

    // Reads the sensor from its datasheet "Sensor" element; false when the element does not describe one.
    virtual bool Parse(const QDomElement&) { return false; }
    // Restores the settings a saved "Sensor" element holds.
    virtual bool LoadSettings(const QDomElement&) { return true; }
    // Raises MeasurementAdded on the root again for the measurements it kept while it was away.
    virtual void RaiseMeasurementEvents() {}
    // Some channel reports the sensor as physically present.
    virtual bool IsPluggedIn() const { return false; }
    // Turned on and enabled for sampling.
    virtual bool IsSamplingEnabled() const { return IsTurnedOn(); }
    // Offered for data: not a digital-adapter part, not excluded by itself or by its datasheet flags.
    virtual bool IsListedForData() const { return !IsDigitalTimingSensor(); }
    virtual QList<Halyx::IMeasurement*> GetVisibleMeasurements() const
    {
        QList<Halyx::IMeasurement*> visible;
        for (Halyx::IMeasurement* measurement : GetMeasurements()) {
            if (measurement != nullptr && measurement->IsVisible()) {
                visible.append(measurement);
            }
        }
        return visible;
    }
    // One of its own measurements by id; null when none has it.
    virtual Halyx::IMeasurement* FindMeasurement(const QUuid& id) const
    {
        for (Halyx::IMeasurement* measurement : GetMeasurements()) {
            if (measurement != nullptr && measurement->GetEUID() == id) {
                return measurement;
            }
        }
        return nullptr;
    }
    // The numbers the sensor offers to choose from; the sensors of this program offer none.
    virtual QVector<double> GetValueList() const { return {}; }
    // Whether the datasheet lists the sensor's id in that sensor group.
    virtual bool IsInSensorGroup(int32_t group) const;
    // The mark of a sensor taken away from its channel; cleared when it is placed again.
    virtual bool IsRemoved() const { return false; }
    virtual void SetRemoved(bool) {}
    // Set while a digital-adapter part is held apart from its adapter.
    virtual void SetTimingSensorDetached(bool) {}
};
