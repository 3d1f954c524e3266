#pragma once

#include "hardware/FakeMatchHardware.h"

#include <QSet>

#include <cstdlib>

// Every object of the fake hardware world, so that a matcher's pairing can be checked against it.
inline QSet<const void*> MatchedObjects(const MatchWorld& world)
{
    QSet<const void*> objects;
    for (Halyx::IInterface* interface : world.Interfaces()) {
        objects.insert(interface);
        for (Halyx::IOutput* output : interface->GetOutputs()) {
            objects.insert(output);
        }
    }
    for (Halyx::ISensor* sensor : world.Sensors()) {
        objects.insert(sensor);
        for (Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
            objects.insert(measurement);
        }
    }
    return objects;
}

// Aborts when an entry of the map is not one of the objects.
template <typename Map> void CheckMatchedEntries(const Map& map, const QSet<const void*>& objects)
{
    for (auto* object : map) {
        if (!objects.contains(object)) {
            std::abort();
        }
    }
}
