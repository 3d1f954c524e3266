#pragma once

#include "core/events/ZEvent.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataMeasurement.h"

#include <QList>
#include <QString>

namespace Halyx {
class IVideoRecorder;
class IVideoSensor;
} // namespace Halyx

namespace ZData {

class IDataInfo;
class IVideoFileDataSource;
class IVideoSnapshotDataSource;

// A camera in the data engine: its runs are video files or snapshot sets rather than values. Both the
// video-file source and the snapshot source answer it; each hands out its own narrower interface.
class IVideoDataSource : public IDataMeasurement
{
public:
    ~IVideoDataSource() override = default;

    // Stores a new measurement name and raises VideoNameChanged (name kind 4).
    virtual void SetVideoName(const QString& name) = 0;
    // Every run's file set or snapshot set, in group-kind then group-number order.
    virtual void GetAllFileSets(QList<IDataInfo*>& sets) const = 0;
    // Null without a video sensor.
    virtual Halyx::IVideoRecorder* GetRecorder() const = 0;
    virtual Halyx::IVideoSensor* GetVideoSensor() const = 0;
    // Each answers the source itself when it is of that kind, else null.
    virtual IVideoFileDataSource* GetVideoFileDataSource() = 0;
    virtual IVideoSnapshotDataSource* GetVideoSnapshotDataSource() = 0;

    // After those of IDataMeasurement.
    ZEvent<IDataSource&, ZNameChangedEventArgs&> VideoNameChanged;
};

} // namespace ZData
