#pragma once

#include <QMap>
#include <QUuid>

namespace Halyx {
class IInterface;
class IMeasurement;
class IOutput;
class ISensor;
} // namespace Halyx

// The result table of hardware matching: per kind of hardware object, a saved EUID to the live object
// of the hardware root that stands for it now, and per saved EUID whether that object is a substitute.
// It never owns the objects; entries are valid while the root keeps them.
class ZHardwareMapper
{
public:
    ZHardwareMapper() = default;
    virtual ~ZHardwareMapper();

    void SetInterface(const QUuid& euid, Halyx::IInterface* interface);
    void SetAccessory(const QUuid& euid, Halyx::IInterface* interface);
    void SetSensor(const QUuid& euid, Halyx::ISensor* sensor);
    void SetMeasurement(const QUuid& euid, Halyx::IMeasurement* measurement);
    void SetOutput(const QUuid& euid, Halyx::IOutput* output);
    void SetSubstitute(const QUuid& euid, bool substitute);

    // False for an EUID that was never flagged.
    bool IsSubstitute(const QUuid& euid) const;
    // Null when the EUID has no interface entry.
    Halyx::IInterface* GetInterface(const QUuid& euid) const;

    bool ContainsInterface(const QUuid& euid) const;
    bool ContainsAccessory(const QUuid& euid) const;
    bool ContainsSensor(const QUuid& euid) const;
    bool ContainsMeasurement(const QUuid& euid) const;
    bool ContainsOutput(const QUuid& euid) const;

    bool HasInterfaces() const;
    bool HasAccessories() const;
    bool HasSensors() const;
    bool HasMeasurements() const;
    bool HasOutputs() const;
    // Whether any of the five object maps has an entry; the substitute flags do not count.
    bool HasAny() const;

    const QMap<QUuid, Halyx::IInterface*>& GetInterfaceMap() const { return mInterfaceMap; }
    const QMap<QUuid, Halyx::IInterface*>& GetAccessoryMap() const { return mAccessoryMap; }
    const QMap<QUuid, Halyx::ISensor*>& GetSensorMap() const { return mSensorMap; }
    const QMap<QUuid, Halyx::IMeasurement*>& GetMeasurementMap() const { return mMeasurementMap; }
    const QMap<QUuid, Halyx::IOutput*>& GetOutputMap() const { return mOutputMap; }

    // Empties the five object maps; the substitute flags stay until they are written again.
    void Clear();

private:
    QMap<QUuid, Halyx::IInterface*> mInterfaceMap;     // not owned; accessory pairings too
    QMap<QUuid, Halyx::IInterface*> mAccessoryMap;     // not owned; written by the export only
    QMap<QUuid, Halyx::ISensor*> mSensorMap;           // not owned
    QMap<QUuid, Halyx::IMeasurement*> mMeasurementMap; // not owned
    QMap<QUuid, Halyx::IOutput*> mOutputMap;           // not owned
    QMap<QUuid, bool> mSubstituteMap;
};
