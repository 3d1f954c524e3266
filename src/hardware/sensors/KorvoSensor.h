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
class IInterfaceChannel;
} // namespace Halyx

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
    // A part that plugs into a digital adapter of the sensor bus, by its datasheet id.
    bool IsDigitalAdapterPart() const
    {
        const int32_t id = GetSensorID();
        return id == 266 || id == 1128 || id == 1129 || id == 2055;
    }
    // A digital-adapter part or a sensor of id 221 that still waits for its adapter configuration.
    virtual bool IsStandaloneTimingSensor() const { return false; }

    // Sampling: raw sample n is stamped n x period + offset (seconds).
    virtual void SetSamplePeriod(double /*seconds*/) {}
    virtual double GetSampleTimeOffset() const { return 0.0; }
    virtual void SetSampleTimeOffset(double /*seconds*/) {}
    // The datasheet's "Class"; 0 for sensors that are never staggered.
    virtual int32_t GetDatasheetClass() const { return 0; }
    // Every channel that holds it reports it present, and it is not marked disconnected.
    virtual bool IsPluggedIn() const { return false; }
    // Enabled and switched on.
    virtual bool IsSamplingEnabled() const { return IsEnabled() && IsTurnedOn(); }
    // Its post-trigger capture is full; cleared by PrepareForSampling.
    virtual bool IsCaptureComplete() const { return false; }
    // Resets its measurements and counters for a run.
    virtual bool PrepareForSampling() { return true; }
    // The channels it occupies, in its own order; empty on no interface.
    virtual QVector<Halyx::IInterfaceChannel*> GetChannels() const { return {}; }

    // The sensor's state in a "Sensor" element of the experiment file (with its datasheet id as "ID").
    virtual bool SaveSettings(QDomElement&) const { return false; }
    virtual bool LoadSettings(const QDomElement&) { return false; }
    // The defaults of the sensor's model, before saved settings are read over them.
    virtual void ApplyModelDefaults() {}

    // Reads the sensor from a datasheet-form "Sensor" element; false when it does not describe one.
    virtual bool Parse(const QDomElement&) { return false; }
    // Raises MeasurementAdded on the root again for the measurements it kept while it was away.
    virtual void RaiseMeasurementEvents() {}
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
