#pragma once

#include "hardware/api/ISensor.h"

#include <QVector>

namespace Halyx {
class IInterface;
class IInterfaceChannel;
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
};
