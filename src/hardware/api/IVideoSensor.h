#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>

namespace Halyx {

// The recorder of a video sensor: writes the video file of a run, started at once or held back
// until a trigger.
class IVideoRecorder
{
public:
    virtual ~IVideoRecorder() = default;
    virtual bool IsReady() const = 0;
    virtual bool IsAvailable() const = 0;
    // Starts a recording that waited for the trigger of a pre-start run.
    virtual void Trigger() = 0;
    virtual void StartRecording(const QString& fileName) = 0;
    // Appended to the file name, with its dot (".mp4").
    virtual QString GetFileExtension() const = 0;
    // Seconds between the start of the video and the start of the run.
    virtual double GetSyncOffset() const = 0;
    // A deferred start waits for Trigger; the pre-start switch keeps frames from before the trigger.
    virtual void SetDeferredStart(bool deferred) = 0;
    virtual void SetPreStart(bool preStart) = 0;
    // The repository makes a snapshot source, not a video-file source, for such a recorder.
    virtual bool IsSnapshotOnly() const = 0;
};

// A camera that the hardware library offers as a sensor.
class IVideoSensor
{
public:
    virtual ~IVideoSensor() = default;
    // The device's text; it names the video files, so it is cleaned before it does.
    virtual QString GetName() const = 0;
    virtual int32_t GetGenericType() const = 0;
    // The id of the sensor; the data source made for it takes it as its EUID.
    virtual QUuid GetEUID() const = 0;
    // Null for a sensor that cannot record.
    virtual IVideoRecorder* GetRecorder() const = 0;
    virtual int32_t GetUnit() const = 0;

    // What a snapshot source asks of the sensor of its video measurement.
    virtual bool IsAvailable() const = 0;
    virtual bool IsReady() const = 0;
    virtual void SetPaused(bool paused) = 0;
    virtual void SetArmed(bool armed) = 0;
    virtual void StartCapture() = 0;
    virtual double GetSyncOffset() const = 0;
};

} // namespace Halyx
