/*
 * Keeps the matching results in one map per kind of object, keyed by saved EUID, with the
 * substitute flags in a map of their own. Matching writes through the Set methods, where a
 * repeated EUID replaces its earlier entry, and later lookups go through the getters. The maps
 * hold borrowed pointers, so nothing here deletes a hardware object.
 */
#include "hardware/matching/ZHardwareMapper.h"

ZHardwareMapper::~ZHardwareMapper()
{
    Clear();
}

void ZHardwareMapper::SetInterface(const QUuid& euid, Halyx::IInterface* interface)
{
    mInterfaceMap.insert(euid, interface);
}

void ZHardwareMapper::SetAccessory(const QUuid& euid, Halyx::IInterface* interface)
{
    mAccessoryMap.insert(euid, interface);
}

void ZHardwareMapper::SetSensor(const QUuid& euid, Halyx::ISensor* sensor)
{
    mSensorMap.insert(euid, sensor);
}

void ZHardwareMapper::SetMeasurement(const QUuid& euid, Halyx::IMeasurement* measurement)
{
    mMeasurementMap.insert(euid, measurement);
}

void ZHardwareMapper::SetOutput(const QUuid& euid, Halyx::IOutput* output)
{
    mOutputMap.insert(euid, output);
}

// Independent of the object maps: a flag can be set before, after or without an entry for the same
// EUID.
void ZHardwareMapper::SetSubstitute(const QUuid& euid, bool substitute)
{
    mSubstituteMap.insert(euid, substitute);
}

bool ZHardwareMapper::IsSubstitute(const QUuid& euid) const
{
    return mSubstituteMap.value(euid, false);
}

// Null can also be a stored value; ContainsInterface tells that apart from a missing entry.
Halyx::IInterface* ZHardwareMapper::GetInterface(const QUuid& euid) const
{
    return mInterfaceMap.value(euid, nullptr);
}

bool ZHardwareMapper::ContainsInterface(const QUuid& euid) const
{
    return mInterfaceMap.contains(euid);
}

bool ZHardwareMapper::ContainsAccessory(const QUuid& euid) const
{
    return mAccessoryMap.contains(euid);
}

bool ZHardwareMapper::ContainsSensor(const QUuid& euid) const
{
    return mSensorMap.contains(euid);
}

bool ZHardwareMapper::ContainsMeasurement(const QUuid& euid) const
{
    return mMeasurementMap.contains(euid);
}

bool ZHardwareMapper::ContainsOutput(const QUuid& euid) const
{
    return mOutputMap.contains(euid);
}

// Counts entries, not live objects, so an EUID mapped to null is enough for true.
bool ZHardwareMapper::HasInterfaces() const
{
    return !mInterfaceMap.isEmpty();
}

bool ZHardwareMapper::HasAccessories() const
{
    return !mAccessoryMap.isEmpty();
}

bool ZHardwareMapper::HasSensors() const
{
    return !mSensorMap.isEmpty();
}

bool ZHardwareMapper::HasMeasurements() const
{
    return !mMeasurementMap.isEmpty();
}

bool ZHardwareMapper::HasOutputs() const
{
    return !mOutputMap.isEmpty();
}

bool ZHardwareMapper::HasAny() const
{
    return HasInterfaces() || HasAccessories() || HasSensors() || HasMeasurements() || HasOutputs();
}

// Forgets the pointers only.
void ZHardwareMapper::Clear()
{
    mInterfaceMap.clear();
    mAccessoryMap.clear();
    mSensorMap.clear();
    mMeasurementMap.clear();
    mOutputMap.clear();
}
