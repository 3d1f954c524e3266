#pragma once

#include "platform/camera/CameraFrameSink.h"
#include "platform/camera/ICameraDevices.h"

#include <QCameraInfo>
#include <QList>
#include <QThread>

#include <functional>
#include <memory>

class QCamera;
class CameraVideoSurface;

// The computer's cameras on the multimedia library. The camera objects live on a thread of their own
// with an event loop, so callers on any thread (request workers, the GUI thread at sleep and wake)
// reach them the same way; frames arrive there, are converted and kept as the newest one.
class QtCameraDevices : public ICameraDevices
{
public:
    QtCameraDevices();
    ~QtCameraDevices() override;

    bool ListCameras(QStringList& names) override;
    bool Open(int index) override;
    void Close() override;
    int Start() override;
    void Stop() override;
    bool LatestFrame(CameraFrame& frame) override;

private:
    // Runs work on the camera thread and waits for it.
    void OnCameraThread(const std::function<void()>& work);
    void ReleaseCamera(); // on the camera thread

    QThread mThread;
    QObject* mContext = nullptr;            // owned; lives on mThread
    QCamera* mCamera = nullptr;             // owned; lives on mThread
    CameraVideoSurface* mSurface = nullptr; // owned; lives on mThread
    QList<QCameraInfo> mCameras;            // the last enumeration; Open picks from it
    CameraFrameSink mSink;
    bool mUnavailableLogged = false;
};
