#pragma once

#include <QByteArray>
#include <QStringList>

#include <memory>

// One captured frame as the capture layer hands it over: 32-bit pixels (B, G, R, A in memory),
// rows stored bottom-up, width × 4 bytes per row.
struct CameraFrame
{
    QByteArray pixels;
    int width = 0;
    int height = 0;
};

// The computer's video cameras: enumeration, selection and capture.
class ICameraDevices
{
public:
    virtual ~ICameraDevices() = default;
    // Friendly names in enumeration order (a camera without a name gives an empty text); false
    // when the enumeration failed.
    virtual bool ListCameras(QStringList& names) = 0;
    virtual bool Open(int index) = 0;
    virtual void Close() = 0;
    // 0 when capture runs, an error code otherwise; a camera that already captures does not start again.
    virtual int Start() = 0;
    virtual void Stop() = 0;
    // The latest frame; false when there is none.
    virtual bool LatestFrame(CameraFrame& frame) = 0;
};

// The system's cameras on the multimedia library.
std::unique_ptr<ICameraDevices> CreateSystemCameraDevices();
