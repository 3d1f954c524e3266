#pragma once

#include "core/events/ZEvent.h"
#include "hardware/api/HardwareEventArgs.h"

#include <QList>
#include <QUuid>
#include <QVector>

#include <cstdint>

#include <atomic>

namespace Halyx {

class IInterfaceChannel;
class ISensor;
class IVideoAnalysisSensor;

// The hardware root as the engine sees it.
class IHalyx
{
public:
    virtual ~IHalyx() = default;
    // Stops sampling and parks every interface for a sleep of the computer; nothing when suspended.
    virtual void Suspend() = 0;
    // Undoes Suspend; nothing unless suspended.
    virtual void Resume() = 0;
    // Back to the start state: wired interfaces removed, scanners reset.
    virtual void Reset() = 0;
    // The sensor with that id, connected or not; null when there is none.
    virtual ISensor* FindSensorByUuid(const QUuid& id) const = 0;
    // The connected sensors: those of every interface, then the root's own. A root that discovers
    // nothing lists none and finds none.
    virtual QList<ISensor*> GetSensors() const { return {}; }
    // The sensor with that sensor id (33002 is the built-in special sensor); null when there is none.
    virtual ISensor* FindSensorById(int32_t) const { return nullptr; }
    // The channels that hold the sensor, in the order of interfaces and channels.
    virtual QVector<IInterfaceChannel*> GetChannelsOfSensor(const ISensor*) const { return {}; }
    // Whether sensors of that sensor id sit on more than one interface.
    virtual bool ArePairedSensorsSplit(int32_t) const { return false; }
    // The video-analysis sensors; the root itself offers none.
    virtual QList<IVideoAnalysisSensor*> GetVideoAnalysisSensors() const { return {}; }

    // The events the data engine follows, in the root's declaration order; each is raised with the
    // root as sender on the thread of the code that raises it.
    ZEvent<IHalyx&, InterfaceSubtypeChangedEventArgs&> InterfaceSubtypeChanged;
    // First event of a sensor's announcement.
    ZEvent<IHalyx&, SensorEventArgs&> SensorAdded;
    ZEvent<IHalyx&, SensorEventArgs&> SensorConnected;
    ZEvent<IHalyx&, SensorEventArgs&> SensorDisconnected;
    // A sensor's identity, name or qualifier changed.
    ZEvent<IHalyx&, SensorEventArgs&> SensorChanged;
    // May the sensor be removed? Answered through the argument.
    ZEvent<IHalyx&, SensorQueryEventArgs&> SensorQuery;
    ZEvent<IHalyx&, VideoSensorEventArgs&> VideoSensorAdded;
    ZEvent<IHalyx&, VideoSensorRemovedEventArgs&> VideoSensorRemoved;
    ZEvent<IHalyx&, VideoSensorEventArgs&> VideoSensorChanged;
    ZEvent<IHalyx&, VideoSensorQueryEventArgs&> VideoSensorQuery;
    ZEvent<IHalyx&, VideoSensorConnectionEventArgs&> VideoSensorConnected;
    ZEvent<IHalyx&, VideoSensorConnectionEventArgs&> VideoSensorDisconnected;
    ZEvent<IHalyx&, MeasurementAddedEventArgs&> MeasurementAdded;
    ZEvent<IHalyx&, MeasurementRemovedEventArgs&> MeasurementRemoved;
    // A visible measurement of a sensor is announced again after it was hidden.
    ZEvent<IHalyx&, MeasurementEventArgs&> MeasurementAnnounced;
    ZEvent<IHalyx&, MeasurementEventArgs&> MeasurementAvailable;
    ZEvent<IHalyx&, MeasurementEventArgs&> MeasurementUnavailable;
    ZEvent<IHalyx&, MeasurementQueryEventArgs&> MeasurementQuery;
    // Second and last events of a sensor's announcement, around its measurements.
    ZEvent<IHalyx&, SensorEventArgs&> SensorAnnouncing;
    ZEvent<IHalyx&, SensorEventArgs&> SensorAnnounced;
    ZEvent<IHalyx&, SensorEventArgs&> SensorEventA;
    ZEvent<IHalyx&, SensorEventArgs&> SensorEventB;
    ZEvent<IHalyx&, VideoMeasurementEventArgs&> VideoMeasurementAdded;
    ZEvent<IHalyx&, VideoMeasurementRemovedEventArgs&> VideoMeasurementRemoved;
    ZEvent<IHalyx&, VideoMeasurementEventArgs&> VideoMeasurementChanged;
};

// The hardware root for areas that cannot link the hardware library; the root registers itself.
inline std::atomic<IHalyx*>& HalyxInstance()
{
    static std::atomic<IHalyx*> instance{nullptr};
    return instance;
}
inline IHalyx* GetHalyx()
{
    return HalyxInstance().load();
}

} // namespace Halyx
